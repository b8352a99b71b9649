// The windowed front-end.
//
// The download runs synchronously inside OnActivate on the main thread, which
// never waits on the display: FLTK and Xlib are used by one drawing thread
// only, which always dispatches (so that an uncovered window is redrawn and
// closing it is noticed at once). The main thread hands it each request: a
// gauge's redraw is queued and never waited for; a form or a box is waited
// for, but a display that does not take it within a few seconds (a stopped
// server, a stalled forward) is given up, and a signal ends any wait at once.
// A display that is lost (a killed server, a dropped SSH forward) or given up
// leaves the rest of the run to the terminal, as when there was none: the
// transfer goes on and the exit status is the one the run earns.
//
// Input does nothing: the window holds no control that takes it, Escape does
// not close it, and while a box is up the other windows ignore it. Closing the
// window during the run stops the run as SIGTERM does (exit status 143, so
// that scripts see one status for "stopped from outside"), reported as the
// window having been closed; after a failure it ends the program.
#include "window_frontend.h"

#include "form_view.h"
#include "message_box.h"
#include "x11_window.h"

#include <CGauges.h>
#include <platform/form_geometry.h>
#include <platform/interrupt.h>

#include <FL/Fl.H>
#include <FL/x.H>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

using namespace std::chrono_literals;

// How often the drawing thread looks at the X connection when nothing arrives.
constexpr auto kWatchTick = 50ms;

// How long the display may take to answer before the terminal takes over:
// at the opening, and for each form or box the run hands to it.
constexpr auto kOpenBound = 5s;
constexpr std::chrono::milliseconds kDisplayBound = 5s;
// How long the end of the program waits for the drawing thread.
constexpr std::chrono::milliseconds kStopBound = 2s;

// Opens the display and waits for the server's first answer. A server that
// accepts the connection and then never answers (a dead SSH forward) would
// hold Xlib for ever, so the opening runs on a thread of its own: after
// `bound`, or an interruption, the caller goes on without the display and the
// thread is left waiting in Xlib until the program ends.
Display *OpenDisplayWithin(std::chrono::milliseconds bound) {
    auto opened = std::make_shared<std::promise<Display *>>();
    std::future<Display *> result = opened->get_future();
    sigset_t signals, previous;
    sigfillset(&signals); // signals stay with the main thread
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::thread([opened] {
        Display *display = XOpenDisplay(nullptr);
        if (display != nullptr)
            XSync(display, False); // a round trip: the server answers requests too
        opened->set_value(display);
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (auto end = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < end && !Interrupted();)
        if (result.wait_for(20ms) == std::future_status::ready)
            return result.get();
    return nullptr;
}

// The drawing thread and what it owns. Members marked "drawing thread" are
// touched by no other thread; the queue and the flags are shared under lock_.
// When the thread cannot be stopped (it waits on a display that stopped
// answering), the object is left to the program's end rather than destroyed
// under it.
class TDrawer {
public:
    TDrawer() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead_ = fds[0];
            wakeWrite_ = fds[1];
        }
        sigset_t signals, previous;
        sigfillset(&signals); // signals stay with the main thread
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        thread_ = std::thread(&TDrawer::Run, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    // Asks the thread to end and waits for it at most Bound; false when it did
    // not end (the object must then outlive the call).
    bool Stop(std::chrono::milliseconds Bound) {
        {
            std::lock_guard hold(lock_);
            quit_ = true;
        }
        Wake();
        bool ended = WaitUntil([this] { return finished_; }, Bound, false);
        if (!ended) {
            thread_.detach();
            return false;
        }
        thread_.join();
        close(wakeRead_);
        close(wakeWrite_);
        return true;
    }

    // Queues Work for the drawing thread and returns at once.
    void Post(std::function<void()> Work) {
        {
            std::lock_guard hold(lock_);
            if (quit_ || gaveUp_)
                return;
            queue_.push_back(std::move(Work));
        }
        Wake();
    }

    // Queues Work and waits until Up() holds, at most Bound (the display has
    // answered: a window is on the screen, say), then until Done() holds; an
    // interruption ends either wait. The predicates are read under the lock;
    // Work sets what they read through Changed. False when the display is
    // lost, or did not answer within Bound (it is then given up: no later
    // work runs), or when the run was interrupted first.
    bool Call(std::function<void()> Work, std::chrono::milliseconds Bound,
              const std::function<bool()> &Up, const std::function<bool()> &Done) {
        Post(std::move(Work));
        if (!WaitUntil(Up, Bound, true)) {
            if (!Interrupted())
                GiveUp();
            return false;
        }
        return WaitUntil(Done, std::chrono::milliseconds::max(), true) && !DisplayLost();
    }

    // Wakes whoever waits on the drawing thread: the display was lost.
    void Notify() {
        {
            std::lock_guard hold(lock_);
            gaveUp_ = true;
        }
        changed_.notify_all();
    }

    // For the drawing thread's work: a change the main thread may wait on.
    void Changed(const std::function<void()> &Change) {
        {
            std::lock_guard hold(lock_);
            Change();
        }
        changed_.notify_all();
    }

    bool GaveUp() {
        std::lock_guard hold(lock_);
        return gaveUp_ || DisplayLost();
    }

    // Drawing thread.
    std::map<const TForm *, std::unique_ptr<TFormView>> Views;
    std::vector<TFrameCentring> Centring; // windows whose frame may still need centring

    TFormView *Find(const TForm *Form) const {
        auto found = Views.find(Form);
        return found == Views.end() ? nullptr : found->second.get();
    }

    void TendFrames() {
        std::erase_if(Centring, [](TFrameCentring &c) { return c.Tend(); });
    }

private:
    void GiveUp() {
        std::lock_guard hold(lock_);
        gaveUp_ = true;
        queue_.clear();
    }

    void Wake() {
        char byte = 1;
        (void)!write(wakeWrite_, &byte, 1);
    }

    // Waits on the shared state until Ready() holds (under the lock), Bound
    // passes, or (if Interruptible) the run is interrupted.
    bool WaitUntil(const std::function<bool()> &Ready, std::chrono::milliseconds Bound,
                   bool Interruptible) {
        auto end = Bound == std::chrono::milliseconds::max()
                       ? std::chrono::steady_clock::time_point::max()
                       : std::chrono::steady_clock::now() + Bound;
        std::unique_lock hold(lock_);
        for (;;) {
            if (Ready())
                return true;
            if ((Interruptible && Interrupted()) || gaveUp_ || DisplayLost() ||
                std::chrono::steady_clock::now() >= end)
                return false;
            // Short waits: a signal does not notify, it only sets the flag.
            changed_.wait_for(hold, 20ms);
        }
    }

    static void OnWake(int fd, void *) {
        char drain[64];
        while (read(fd, drain, sizeof drain) > 0) {
        }
    }

    void Run() {
        Fl::add_fd(wakeRead_, FL_READ, OnWake, this);
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard hold(lock_);
                if (quit_ && queue_.empty())
                    break;
                if (!queue_.empty() && !gaveUp_) {
                    work = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (DisplayLost())
                break;
            if (work) {
                work();
                continue;
            }
            TendFrames();
            Fl::flush();
            Fl::wait(kWatchTick.count() / 1000.0);
        }
        if (!DisplayLost()) {
            Fl::remove_fd(wakeRead_);
            Views.clear();
            Fl::flush();
        } else {
            // A lost display's windows are left as they are: destroying them
            // would wait on the broken connection.
            for (auto &view : Views)
                (void)view.second.release();
        }
        Changed([this] { finished_ = true; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false, finished_ = false;
    bool gaveUp_ = false; // the display is lost or stopped answering: no more work
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
};

// The drawing thread to wake when the display is lost.
std::atomic<TDrawer *> currentDrawer{nullptr};

class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd() : drawer_(new TDrawer) { currentDrawer = drawer_; }

    ~TWindowFrontEnd() override {
        currentDrawer = nullptr;
        // A thread stuck on a display that stopped answering is left, with
        // what it uses, to the program's end; an interruption waits for it
        // only briefly.
        if (drawer_->Stop(drawer_->GaveUp() ? 0ms : Interrupted() ? kStopBound / 20 : kStopBound))
            delete drawer_;
    }

    void ShowForm(TForm &Form) noexcept override {
        running_ = true; // OnActivate follows, and the run in it: closing the window stops it
        if (Gone())
            return;
        auto shown = std::make_shared<bool>(false);
        TPosition position = Form.Position;
        TForm *form = &Form;
        drawer_->Call(
            [this, form, position, shown] {
                TFormView *view = drawer_->Find(form);
                bool centred = false;
                if (!view) {
                    auto made = std::make_unique<TFormView>(*form);
                    view = made.get();
                    drawer_->Views[form] = std::move(made);
                    view->callback(OnClose, this);
                    int X, Y, W, H;
                    Fl::screen_xywh(X, Y, W, H, 0);
                    TPlacement place = PlaceWindow(position, form->Left, form->Top, view->w(),
                                                   view->h(), {X, Y, W, H});
                    if (place.By != TPlaceBy::System)
                        view->position(place.X, place.Y);
                    centred = place.By == TPlaceBy::Centre;
                }
                view->show();
                WaitUntilViewable(*view);
                if (centred)
                    drawer_->Centring.emplace_back(*view);
                drawer_->Changed([shown] { *shown = true; });
            },
            kDisplayBound, [shown] { return *shown; }, [] { return true; });
        SwitchIfGone();
    }

    void HideForm(TForm &Form) noexcept override {
        if (Application && &Form == Application->MainForm)
            running_ = false;
        if (Gone())
            return;
        const TForm *form = &Form;
        drawer_->Post([this, form] {
            if (TFormView *view = drawer_->Find(form))
                view->hide();
            Fl::flush();
        });
    }

    // Never waits: the drawing thread redraws when it can.
    void GaugeChanged(TCGauge &Gauge) noexcept override {
        NoticeHeldSuspension();
        if (Gone()) {
            lines_->GaugeChanged(Gauge);
            return;
        }
        const TCGauge *gauge = &Gauge; // a key only: the drawing thread never reads it
        int percent = Gauge.PercentDone;
        drawer_->Post([this, gauge, percent] {
            for (auto &[form, view] : drawer_->Views)
                if (TGaugeView *shown = view->FindGauge(*gauge)) {
                    shown->Update(percent);
                    shown->redraw();
                }
            Fl::flush(); // drawn now, not when the loop next runs
        });
    }

    // Each box is also a line on the terminal's streams, as the terminal
    // front-end writes it: scripts and logs see the same either way. A box
    // cut short by an interruption returns, and the framework sees the
    // interruption; one cut short by the display's loss returns as if
    // dismissed, and the run goes on on the terminal.
    void ShowMessage(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowMessage(Text, Caption);
        Box(Text, Caption, TBoxKind::Message);
    }

    void ShowError(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowError(Text, Caption);
        Box(Text, Caption, TBoxKind::Error);
    }

    // An interruption is reported on stderr only: a box would hold up the exit
    // that SIGTERM, or closing the window, asked for.
    void ShowInterrupted(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowInterrupted(Text, Caption);
    }

    void ShowNotice(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowNotice(Text, Caption);
    }

    AnsiString LostOutput() const noexcept override { return lines_->LostOutput(); }

    AnsiString StopReason() const noexcept override {
        return closed_ && InterruptSignal() == SIGTERM ? "stopped by closing the window" : "";
    }

    // After a failure: the window stays, with the gauge where the transfer
    // stopped, until it is closed (or the display goes, or a signal comes).
    void RunLoop(TApplication &App) noexcept override {
        running_ = false;
        if (!Gone() && App.MainForm) {
            const TForm *form = App.MainForm;
            auto started = std::make_shared<bool>(false), closed = std::make_shared<bool>(false);
            drawer_->Call(
                [this, form, started, closed] {
                    drawer_->Changed([started] { *started = true; });
                    TFormView *main = drawer_->Find(form);
                    while (main && main->shown() && !Interrupted() && !DisplayLost()) {
                        drawer_->TendFrames();
                        Fl::wait(0.1);
                    }
                    drawer_->Changed([closed] { *closed = true; });
                },
                kDisplayBound, [started] { return *started; }, [closed] { return *closed; });
        }
        lines_->RunLoop(App);
        App.Terminate();
    }

private:
    bool Gone() {
        if (!gone_ && drawer_->GaveUp())
            SwitchIfGone();
        return gone_;
    }

    // Once the display is lost or stops answering, the rest of the run
    // reports on the terminal, as when no display was there: said once.
    void SwitchIfGone() {
        if (gone_ || !drawer_->GaveUp() || Interrupted())
            return;
        gone_ = true;
        lines_->ShowNotice(DisplayLost() ? "the display was lost; the run goes on here"
                                         : "the display stopped answering; the run goes on here",
                           Application ? Application->Title : AnsiString("fwdownload"));
    }

    void NoticeHeldSuspension() {
        if (int signal = TakeHeldSuspension())
            lines_->ShowNotice(HeldSuspensionText(signal),
                               Application ? Application->Title : AnsiString("fwdownload"));
    }

    void Box(const std::string &text, const std::string &caption, TBoxKind kind) {
        if (Gone())
            return;
        const TForm *mainForm = Application ? Application->MainForm : nullptr;
        auto up = std::make_shared<bool>(false), dismissed = std::make_shared<bool>(false);
        drawer_->Call(
            [this, text, caption, kind, mainForm, up, dismissed] {
                Fl_Font font = FL_HELVETICA;
                int size = 13;
                if (TFormView *main = drawer_->Find(mainForm)) {
                    font = main->FormFont();
                    size = main->FormFontSize();
                }
                // Idle runs once the box is on the screen. The main window's
                // frame may still need centring while the box is up.
                RunMessageBox(text, caption, kind, font, size, [this, up] {
                    if (!*up)
                        drawer_->Changed([up] { *up = true; });
                    drawer_->TendFrames();
                });
                drawer_->Changed([dismissed] { *dismissed = true; });
            },
            kDisplayBound, [up, dismissed] { return *up || *dismissed; },
            [dismissed] { return *dismissed; });
        SwitchIfGone();
    }

    // The window callback, on the drawing thread: the window manager's close, or Escape.
    static void OnClose(Fl_Widget *window, void *self) {
        if (Fl::event() != FL_CLOSE)
            return; // Escape is input, and input does nothing here
        auto *front = static_cast<TWindowFrontEnd *>(self);
        if (front->running_) {
            // The platform stops, closes the port and the run reports it, as
            // for SIGTERM; a signal that came first keeps its own words.
            front->closed_ = !Interrupted();
            Interrupt(SIGTERM);
        } else
            window->hide();
    }

    TDrawer *drawer_;
    bool gone_ = false;                // main thread: reporting on the terminal now
    std::atomic<bool> running_{false}; // between showing the form and its loop or close
    std::atomic<bool> closed_{false};  // the window's close stopped the run
    std::unique_ptr<TFrontEnd> lines_ = CreateTerminalFrontEnd(); // never shows a form
};

} // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd() {
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    Display *display = OpenDisplayWithin(kOpenBound);
    if (display == nullptr)
        return nullptr;
    fl_open_display(display);
    WatchForDisplayLoss(display, [] {
        if (TDrawer *drawer = currentDrawer.load())
            drawer->Notify();
    });
    Fl_Window::default_xclass("fwdownload");
    uchar r, g, b;
    Fl::get_color(ToFlColor(clBtnFace), r, g, b);
    Fl::background(r, g, b);
    return std::make_unique<TWindowFrontEnd>();
}

} // namespace Platform

// The module's one entry: the program loads this library only when it wants
// the window, so a terminal run never maps FLTK or X11.
// No exception leaves the module: its C++ runtime is not the program's. A
// window that cannot be made leaves the program to the terminal.
extern "C" __attribute__((visibility("default"))) Platform::TFrontEnd *
FwdCreateWindowFrontEnd() noexcept {
    try {
        return Platform::CreateWindowFrontEnd().release();
    } catch (...) {
        return nullptr;
    }
}
