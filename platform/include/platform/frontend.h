// What the framework asks of the screen. A front-end draws forms, gauges and
// boxes; the terminal one and the windowed one each live in files of their
// own, and the start-up chooses one.
#pragma once

#include <Forms.hpp>

#include <memory>

class TCGauge;

namespace Platform {

// No call of a front-end throws (noexcept, so the compiler holds every
// front-end to it): a front-end may live in a module with a C++ runtime of its
// own, and an exception must never cross from one runtime into the other.
class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;
    // The form becomes visible with its visible controls drawn.
    virtual void ShowForm(TForm &Form) noexcept = 0;
    virtual void HideForm(TForm &Form) noexcept = 0;
    // Redraw the gauge now, without the message loop; called only when its
    // whole percentage changed.
    virtual void GaugeChanged(TCGauge &Gauge) noexcept = 0;
    // Modal boxes; they return when dismissed, or when the run is interrupted
    // (the caller checks). An error's text already carries its full stop.
    virtual void ShowMessage(const AnsiString &Text, const AnsiString &Caption) noexcept = 0;
    virtual void ShowError(const AnsiString &Text, const AnsiString &Caption) noexcept = 0;
    // The run was interrupted (signal or window closed); Text says how far it got.
    virtual void ShowInterrupted(const AnsiString &Text, const AnsiString &Caption) noexcept {
        ShowError(Text, Caption);
    }
    // A line for the user that must not hold the run (a terminal takes it
    // when it can): never a box.
    virtual void ShowNotice(const AnsiString &Text, const AnsiString &Caption) noexcept {
        ShowError(Text, Caption);
    }
    // The messages ("Checksum: XXXX", "Finish") that could not be written
    // where they go (a full disk, a closed pipe), each with the system's
    // reason; "" when every one was written.
    virtual AnsiString LostOutput() const noexcept { return AnsiString(); }
    // What stopped the run when the front-end itself did (its window was
    // closed), told instead of the signal that carried it; else "".
    virtual AnsiString StopReason() const noexcept { return AnsiString(); }
    // Dispatches until the application terminates, or returns at once where
    // there is nothing left to show.
    virtual void RunLoop(TApplication &App) noexcept = 0;
};

// The front-end in use; the terminal one on stdout/stderr until one is set.
TFrontEnd &FrontEnd();
void SetFrontEnd(std::unique_ptr<TFrontEnd> FrontEnd);

// The terminal front-end on the standard output and error (platform/terminal.h).
std::unique_ptr<TFrontEnd> CreateTerminalFrontEnd();

// The start-up's choice for this build and session.
std::unique_ptr<TFrontEnd> ChooseFrontEnd();

} // namespace Platform
