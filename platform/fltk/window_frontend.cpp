// The windowed front-end.
//
// The download runs synchronously inside OnActivate, so the main thread is in
// FLTK only when the framework calls in: a form shown, a gauge redrawn, a box,
// the loop after a failure. While the run is between those calls (the pause,
// a stalled printer), a watcher thread takes FLTK's turn: it dispatches what
// the X server sends, so that closing the window is noticed and an uncovered
// window is redrawn. One mutex makes the two threads take turns; FLTK and Xlib
// are never used by both at once.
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
#include <platform/interrupt.h>

#include <FL/Fl.H>
#include <FL/x.H>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <vector>

namespace Platform {
namespace {

using namespace std::chrono_literals;

// How often the watcher looks at the X connection when nothing arrives.
constexpr auto kWatchTick = 50ms;

// How long the display may take to answer before the terminal takes over.
constexpr auto kOpenBound = 5s;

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

class TWindowFrontEnd : public TFrontEnd {
public:
    ~TWindowFrontEnd() override {
        StopWatcher();
        std::lock_guard lock(ui_);
        views_.clear();
        Fl::flush();
    }

    void ShowForm(TForm &Form) override {
        running_ = true; // OnActivate follows, and the run in it: closing the window stops it
        {
            std::lock_guard lock(ui_);
            auto &view = views_[&Form];
            bool centred = false;
            if (!view) {
                view = std::make_unique<TFormView>(Form);
                view->callback(OnClose, this);
                switch (Form.Position) {
                case poDesigned:
                case poDefaultSizeOnly:
                    view->position(Form.Left, Form.Top);
                    break;
                case poDefault:
                case poDefaultPosOnly:
                    break; // where the window manager puts it
                default:
                    PlaceCentred(*view);
                    centred = true;
                }
            }
            view->show();
            WaitUntilViewable(*view);
            if (centred)
                centring_.emplace_back(*view);
            TendFrames();
        }
        StartWatcher();
    }

    void HideForm(TForm &Form) override {
        if (Application && &Form == Application->MainForm) {
            running_ = false;
            StopWatcher();
        }
        std::lock_guard lock(ui_);
        if (TFormView *view = Find(Form)) {
            view->hide();
            Fl::flush();
        }
    }

    void GaugeChanged(TCGauge &Gauge) override {
        std::lock_guard lock(ui_);
        for (auto &[form, view] : views_) {
            if (TGaugeView *gauge = view->FindGauge(Gauge)) {
                gauge->Update(Gauge);
                gauge->redraw();
            }
        }
        Fl::flush(); // drawn now, not when a loop next runs
        Fl::check(); // and a close request since the last redraw is seen
        TendFrames();
    }

    // Each box is also a line on the terminal's streams, as the terminal
    // front-end writes it: scripts and logs see the same either way.
    // A box cut short by an interruption returns; the framework sees the
    // interruption and stops the run.
    void ShowMessage(const AnsiString &Text, const AnsiString &Caption) override {
        lines_->ShowMessage(Text, Caption);
        std::lock_guard lock(ui_);
        Box(Text, Caption, TBoxKind::Message);
    }

    void ShowError(const AnsiString &Text, const AnsiString &Caption) override {
        lines_->ShowError(Text, Caption);
        std::lock_guard lock(ui_);
        Box(Text, Caption, TBoxKind::Error);
    }

    // An interruption is reported on stderr only: a box would hold up the exit
    // that SIGTERM, or closing the window, asked for.
    void ShowInterrupted(const AnsiString &Text, const AnsiString &Caption) override {
        lines_->ShowInterrupted(Text, Caption);
    }

    AnsiString StopReason() const override {
        return closed_ && InterruptSignal() == SIGTERM ? "stopped by closing the window" : "";
    }

    // After a failure: the window stays, with the gauge where the transfer
    // stopped, until it is closed.
    void RunLoop(TApplication &App) override {
        running_ = false;
        StopWatcher();
        std::lock_guard lock(ui_);
        TFormView *main = App.MainForm ? Find(*App.MainForm) : nullptr;
        // A signal cuts the wait short; the timeout covers one that arrives just before it.
        while (main && main->shown() && !App.Terminated && !Interrupted()) {
            TendFrames();
            Fl::wait(0.1);
        }
        App.Terminate();
    }

private:
    TFormView *Find(const TForm &Form) const {
        auto found = views_.find(&Form);
        return found == views_.end() ? nullptr : found->second.get();
    }

    // With the lock held.
    void TendFrames() {
        std::erase_if(centring_, [](TFrameCentring &c) { return c.Tend(); });
    }

    bool Box(const std::string &text, const std::string &caption, TBoxKind kind) {
        Fl_Font font = FL_HELVETICA;
        int size = 13;
        if (TFormView *main =
                Application && Application->MainForm ? Find(*Application->MainForm) : nullptr) {
            font = main->FormFont();
            size = main->FormFontSize();
        }
        // The main window's frame may still need centring while the box is up.
        return RunMessageBox(text, caption, kind, font, size, [this] { TendFrames(); });
    }

    // The window callback: the window manager's close, or Escape.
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

    void StartWatcher() {
        if (watcher_.joinable())
            return;
        stop_ = false;
        // Signals stay with the main thread, whose blocking calls they cut short.
        sigset_t signals, previous;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals, &previous);
        watcher_ = std::thread(&TWindowFrontEnd::Watch, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void StopWatcher() {
        stop_ = true;
        if (watcher_.joinable())
            watcher_.join();
    }

    void Watch() {
        pollfd connection = {ConnectionNumber(fl_display), POLLIN, 0};
        while (!stop_) {
            poll(&connection, 1, static_cast<int>(kWatchTick.count()));
            std::unique_lock lock(ui_, std::try_to_lock);
            if (!lock) {
                // The main thread is in FLTK (a redraw, a box) and reads the events itself.
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (running_ && !stop_) {
                Fl::check();
                TendFrames();
            }
        }
    }

    std::mutex ui_; // held by whichever thread is in FLTK
    std::map<const TForm *, std::unique_ptr<TFormView>> views_;
    std::vector<TFrameCentring> centring_; // windows whose frame may still need centring
    std::atomic<bool> running_{false};     // between showing the form and its loop or close
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false}; // the window's close stopped the run
    std::thread watcher_;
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
    Fl_Window::default_xclass("fwdownload");
    uchar r, g, b;
    Fl::get_color(ToFlColor(clBtnFace), r, g, b);
    Fl::background(r, g, b);
    return std::make_unique<TWindowFrontEnd>();
}

} // namespace Platform

// The module's one entry: the program loads this library only when it wants
// the window, so a terminal run never maps FLTK or X11.
extern "C" __attribute__((visibility("default"))) Platform::TFrontEnd *FwdCreateWindowFrontEnd() {
    return Platform::CreateWindowFrontEnd().release();
}
