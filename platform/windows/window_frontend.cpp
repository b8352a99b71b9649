// The windowed front-end on Windows: forms as native windows drawn with GDI.
//
// The download runs synchronously on the main thread, which blocks for
// seconds in Sleep and in writes the printer holds up. The windows therefore
// live on a thread of their own that always dispatches: they repaint when
// uncovered and closing them is noticed at once. The main thread hands that
// thread each request (show a form, redraw a gauge, a box) and waits for it,
// so the two never touch a window at the same time; the window thread draws
// from copies of the forms' state, never from the live components.
//
// Closing the main window during the run stops it as closing the console
// does (SIGTERM); after a failure it ends the program.
#include <windows.h>

#include <platform/stop.h>
#include <platform/window_frontend.h>

#include <CGauges.h>
#include <ComCtrls.hpp>
#include <platform/form_geometry.h>
#include <platform/interrupt.h>
#include <platform/terminal.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
namespace {

const char kFormClass[] = "FwdownloadForm";
const char kMessengerClass[] = "FwdownloadMessenger";
const UINT kCall = WM_APP + 1; // lParam: the std::function<void()> to run

COLORREF ToColorRef(TColor color) {
    if (color & 0x80000000)
        return GetSysColor(color & 0xFF); // a system colour: its index
    return COLORREF(color & 0xFFFFFF);    // 0x00BBGGRR, as a COLORREF is
}

// What the window thread draws of a gauge: a copy taken on the main thread.
struct TGaugeState {
    RECT Bounds = {};
    int Percent = 0;
    COLORREF Fore = 0, Back = 0;
    bool ShowText = true, Border = true;
};

struct TFormState {
    std::string Caption;
    int Width = 0, Height = 0;
    TPlacement Place;
    COLORREF Color = 0, TextColor = 0;
    std::string FontName;
    int FontHeight = 0;
    int Charset = DEFAULT_CHARSET;
    std::map<const TCGauge *, TGaugeState> Gauges;
};

// Sizes in a form's description are pixels at the form's PixelsPerInch; the
// program tells Windows it draws for the screen's own resolution (its
// manifest), so they are scaled to that, as Windows would have scaled the
// whole window, blurred, for a program that does not.
struct TScale {
    int Screen = 96, Designed = 96;
    int operator()(int Pixels) const { return MulDiv(Pixels, Screen, Designed); }
};

TScale ScaleFor(const TForm &form) {
    TScale scale;
    if (HDC screen = GetDC(nullptr)) {
        scale.Screen = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    if (scale.Screen <= 0)
        scale.Screen = 96;
    if (form.PixelsPerInch > 0)
        scale.Designed = form.PixelsPerInch;
    return scale;
}

// The gauge's rectangle in the form's client area: the offsets of its
// parents, of which a client-aligned control or a page adds none.
RECT GaugeBounds(const TCGauge &gauge, const TScale &scale) {
    int x = gauge.Left, y = gauge.Top;
    for (TWinControl *p = gauge.Parent(); p && !dynamic_cast<TForm *>(p); p = p->Parent())
        if (p->Align == alNone && !dynamic_cast<TTabSheet *>(p)) {
            x += p->Left;
            y += p->Top;
        }
    return {scale(x), scale(y), scale(x + gauge.Width), scale(y + gauge.Height)};
}

TGaugeState GaugeState(const TCGauge &gauge, const TScale &scale) {
    TGaugeState state;
    state.Bounds = GaugeBounds(gauge, scale);
    state.Percent = gauge.PercentDone;
    state.Fore = ToColorRef(gauge.ForeColor);
    state.Back = ToColorRef(gauge.BackColor);
    state.ShowText = gauge.ShowText;
    state.Border = gauge.BorderStyle == bsSingle;
    return state;
}

TFormState FormState(const TForm &form) {
    TFormState state;
    state.Caption = form.Caption;
    const TScale scale = ScaleFor(form);
    state.Width = scale(form.Width);
    state.Height = scale(form.Height);
    state.Place =
        PlaceWindow(form.Position, scale(form.Left), scale(form.Top), state.Width, state.Height,
                    {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    state.Color = ToColorRef(form.Color);
    state.TextColor = ToColorRef(form.Font.Color);
    state.FontName = form.Font.Name;
    state.FontHeight = scale(form.Font.Height);
    state.Charset = form.Font.Charset;
    for (int i = 0; i < form.ComponentCount(); ++i)
        if (auto *gauge = dynamic_cast<const TCGauge *>(form.Components(i));
            gauge && gauge->Showing())
            state.Gauges[gauge] = GaugeState(*gauge, scale);
    return state;
}

// One form's window; it lives on the window thread.
struct TView {
    HWND Window = nullptr;
    HFONT Font = nullptr;
    TFormState State;
};

class TWindowFrontEnd : public TFrontEnd {
public:
    TWindowFrontEnd() {
        windowClosed_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, ready] { WindowThread(ready); });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }

    ~TWindowFrontEnd() noexcept override {
        if (messenger_ != nullptr)
            Call([this] {
                for (auto &[form, view] : views_)
                    Destroy(view);
                views_.clear();
                DestroyWindow(messenger_);
                PostQuitMessage(0);
            });
        if (thread_.joinable())
            thread_.join();
        CloseHandle(windowClosed_);
    }

    void ShowForm(TForm &Form) noexcept override {
        running_ = true; // OnActivate follows, and the run in it: closing the window stops it
        TFormState state = FormState(Form);
        bool main = Application && Application->MainForm == &Form;
        Call([&] {
            TView &view = views_[&Form];
            view.State = std::move(state);
            if (view.Window == nullptr)
                Create(view);
            else
                SetWindowTextA(view.Window, view.State.Caption.c_str());
            if (main)
                mainWindow_ = view.Window;
            ShowWindow(view.Window, SW_SHOW);
            SetForegroundWindow(view.Window);
            UpdateWindow(view.Window);
        });
    }

    void HideForm(TForm &Form) noexcept override {
        Call([&] {
            auto found = views_.find(&Form);
            if (found != views_.end() && found->second.Window)
                ShowWindow(found->second.Window, SW_HIDE);
        });
    }

    // Redraws at once, without waiting for the main thread's message loop.
    void GaugeChanged(TCGauge &Gauge) noexcept override {
        const TGaugeState state = GaugeState(Gauge, TScale());
        Call([&] {
            for (auto &[form, view] : views_) {
                auto found = view.State.Gauges.find(&Gauge);
                if (found == view.State.Gauges.end())
                    continue;
                const RECT bounds = found->second.Bounds; // laid out, scaled, when shown
                found->second = state;
                found->second.Bounds = bounds;
                InvalidateRect(view.Window, &bounds, FALSE);
                UpdateWindow(view.Window);
            }
        });
    }

    // Each box's text also goes where the terminal front-end writes it (when
    // the program has standard streams): scripts and logs see the same either way.
    void ShowMessage(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowMessage(Text, Caption);
        Box(Text, Caption, MB_OK);
    }

    void ShowError(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowError(Text, Caption);
        Box(Text, Caption, MB_OK | MB_ICONSTOP);
    }

    // The run is over and the window about to go: only the line.
    void ShowInterrupted(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowInterrupted(Text, Caption);
    }

    void ShowNotice(const AnsiString &Text, const AnsiString &Caption) noexcept override {
        lines_->ShowNotice(Text, Caption);
    }

    AnsiString LostOutput() const noexcept override { return lines_->LostOutput(); }

    AnsiString StopReason() const noexcept override {
        return closed_ ? "stopped by closing the window" : "";
    }

    // After a failure: the window stays, with the gauge where the transfer
    // stopped, until it is closed.
    void RunLoop(TApplication &App) noexcept override {
        running_ = false;
        bool open = false;
        Call([&] { open = mainWindow_ != nullptr && IsWindowVisible(mainWindow_); });
        if (open)
            WaitForSingleObject(windowClosed_, INFINITE);
        App.Terminate();
    }

private:
    // Runs Work on the window thread and waits for it.
    void Call(const std::function<void()> &Work) {
        SendMessageA(messenger_, kCall, 0, reinterpret_cast<LPARAM>(&Work));
    }

    void Box(const AnsiString &Text, const AnsiString &Caption, UINT Type) {
        Call([&] {
            HWND owner = mainWindow_ && IsWindowVisible(mainWindow_) ? mainWindow_ : nullptr;
            MessageBoxA(owner, Text.c_str(), Caption.c_str(), Type | MB_SETFOREGROUND);
        });
    }

    void WindowThread(HANDLE ready) {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSEXA form = {};
        form.cbSize = sizeof form;
        form.lpfnWndProc = FormProc;
        form.hInstance = instance;
        form.hCursor = LoadCursor(nullptr, IDC_ARROW);
        form.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1)); // the program's own, if it has one
        if (form.hIcon == nullptr)
            form.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
        form.lpszClassName = kFormClass;
        RegisterClassExA(&form);
        WNDCLASSEXA messenger = {};
        messenger.cbSize = sizeof messenger;
        messenger.lpfnWndProc = MessengerProc;
        messenger.hInstance = instance;
        messenger.lpszClassName = kMessengerClass;
        RegisterClassExA(&messenger);
        messenger_ = CreateWindowExA(0, kMessengerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     instance, nullptr);
        SetEvent(ready);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    void Create(TView &view) {
        const TFormState &s = view.State;
        int x = s.Place.X, y = s.Place.Y;
        if (s.Place.By == TPlaceBy::System)
            x = y = CW_USEDEFAULT;
        view.Font = CreateFontA(s.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DWORD(s.Charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, s.FontName.c_str());
        view.Window =
            CreateWindowExA(0, kFormClass, s.Caption.c_str(), WS_OVERLAPPEDWINDOW, x, y, s.Width,
                            s.Height, nullptr, nullptr, GetModuleHandleA(nullptr), this);
        SetWindowLongPtrA(view.Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&view));
    }

    static void Destroy(TView &view) {
        if (view.Window)
            DestroyWindow(view.Window);
        if (view.Font)
            DeleteObject(view.Font);
        view.Window = nullptr;
        view.Font = nullptr;
    }

    static void Paint(const TView &view, HDC dc) {
        RECT client;
        GetClientRect(view.Window, &client);
        HBRUSH face = CreateSolidBrush(view.State.Color);
        FillRect(dc, &client, face);
        DeleteObject(face);
        for (const auto &[gauge, state] : view.State.Gauges)
            PaintGauge(state, view.Font, view.State.TextColor, dc);
    }

    // The parts as GaugeGeometry lays them out, in Fore, Back and the text colour.
    static void PaintGauge(const TGaugeState &state, HFONT font, COLORREF text, HDC dc) {
        const RECT &b = state.Bounds;
        TGaugeGeometry g =
            GaugeGeometry({int(b.left), int(b.top), int(b.right - b.left), int(b.bottom - b.top)},
                          state.Border, state.Percent, state.ShowText);
        auto rect = [](const TRect &r) { return RECT{r.X, r.Y, r.X + r.W, r.Y + r.H}; };
        if (g.Border) {
            HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
            FrameRect(dc, &b, black);
            DeleteObject(black);
        }
        RECT bar = rect(g.Bar), rest = rect(g.Rest);
        HBRUSH fore = CreateSolidBrush(state.Fore), back = CreateSolidBrush(state.Back);
        FillRect(dc, &bar, fore);
        FillRect(dc, &rest, back);
        DeleteObject(fore);
        DeleteObject(back);
        if (g.Text.empty())
            return;
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        for (auto [part, colour] : {std::pair{bar, state.Back}, std::pair{rest, text}}) {
            if (part.right <= part.left)
                continue;
            int saved = SaveDC(dc);
            IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
            SetTextColor(dc, colour);
            RECT box = rect(g.Inner);
            DrawTextA(dc, g.Text.c_str(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            RestoreDC(dc, saved);
        }
        SelectObject(dc, old);
    }

    static LRESULT CALLBACK MessengerProc(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kCall) {
            (*reinterpret_cast<const std::function<void()> *>(l))();
            return 0;
        }
        return DefWindowProcA(window, message, w, l);
    }

    static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            auto *create = reinterpret_cast<CREATESTRUCTA *>(l);
            SetPropA(window, "FwdownloadFrontEnd", create->lpCreateParams);
        }
        auto *self = static_cast<TWindowFrontEnd *>(GetPropA(window, "FwdownloadFrontEnd"));
        auto *view = reinterpret_cast<TView *>(GetWindowLongPtrA(window, GWLP_USERDATA));
        switch (message) {
        case WM_ERASEBKGND:
            return 1; // WM_PAINT fills the whole client area
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (view)
                Paint(*view, dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_CLOSE:
            if (self && window == self->mainWindow_) {
                if (self->running_) {
                    self->closed_ = true;
                    StopRun(SIGTERM); // ends the process: nothing more is sent
                }
                ShowWindow(window, SW_HIDE);
                SetEvent(self->windowClosed_);
                return 0;
            }
            break;
        case WM_NCDESTROY:
            RemovePropA(window, "FwdownloadFrontEnd");
            break;
        }
        return DefWindowProcA(window, message, w, l);
    }

    std::thread thread_;
    HWND messenger_ = nullptr;
    HWND mainWindow_ = nullptr; // window thread only
    HANDLE windowClosed_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> closed_{false}; // the window's close stopped the run
    std::unique_ptr<TFrontEnd> lines_ = CreateTerminalFrontEnd(); // never shows a form
    std::map<const TForm *, TView> views_;                        // window thread only
};

} // namespace

std::unique_ptr<TFrontEnd> CreateWindowFrontEnd() {
    return std::make_unique<TWindowFrontEnd>();
}

} // namespace Platform
