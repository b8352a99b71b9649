// A front-end that remembers what the user would have seen.
#pragma once

#include <CGauges.h>
#include <platform/frontend.h>

#include <string>
#include <vector>

// Each front-end hook only appends to a public vector or bumps a counter, so a test can inspect
// afterwards everything the user would have seen.
struct TRecordingFrontEnd : Platform::TFrontEnd {
    std::vector<std::string> Messages, Errors, Interruptions;
    // One entry per GaugeChanged call with the gauge's PercentDone at that moment, so repeated
    // values are all kept.
    std::vector<int> Percents; // each gauge redraw
    int FormsShown = 0;

    void ShowForm(TForm &) noexcept override { ++FormsShown; }
    void HideForm(TForm &) noexcept override {}
    void GaugeChanged(TCGauge &Gauge) noexcept override { Percents.push_back(Gauge.PercentDone); }
    // Only the text is kept; the caption argument is ignored.
    void ShowMessage(const AnsiString &Text, const AnsiString &) noexcept override {
        Messages.push_back(Text);
    }
    void ShowError(const AnsiString &Text, const AnsiString &) noexcept override {
        Errors.push_back(Text);
    }
    void ShowInterrupted(const AnsiString &Text, const AnsiString &) noexcept override {
        Interruptions.push_back(Text);
    }
    // Returns at once, so nothing waits for user input.
    void RunLoop(TApplication &) noexcept override {}
};
