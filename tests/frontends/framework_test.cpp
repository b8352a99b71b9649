// The framework on its own, on every system: the stored window description,
// the gauge, the error display and the report of an interruption.
#include <vcl.h>

#include <platform/frontend.h>
#include <platform/interrupt.h>

#include "../../app/Unit1.h"
#include "../support/recording_frontend.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each test starts with the interrupt state cleared and a recording front end that collects the
// percentages, errors and interruptions it is asked to show. An application is published through
// the global Application.
class Framework : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetInterrupt();
        auto screen = std::make_unique<TRecordingFrontEnd>();
        // The raw pointer is taken before ownership moves to the platform, so tests can read what
        // was recorded; TearDown replaces that front end.
        screen_ = screen.get();
        Platform::SetFrontEnd(std::move(screen));
        application_ = std::make_unique<TApplication>(nullptr);
        application_->Title = "fwdownload";
        Application = application_.get();
    }
    void TearDown() override {
        // The application is destroyed first, while the global still points at it, and then both
        // globals are cleared.
        application_.reset();
        Application = nullptr;
        Platform::SetFrontEnd(nullptr);
    }
    TRecordingFrontEnd *screen_ = nullptr;
    std::unique_ptr<TApplication> application_;
};

// The outer size exceeds the client area by 8 across and 34 down (496 − 488, 173 − 139). The form
// stays hidden after creation. The port chooser is read but not visible, and it keeps its six
// items in stored order.
TEST_F(Framework, StoredDescriptionBuildsTheWindow) {
    TForm1 *form = nullptr;
    Application->CreateForm(__classid(TForm1), &form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm, form);
    EXPECT_EQ(form->Caption, "Download Software V1.0");
    EXPECT_EQ(form->Width, 496);
    EXPECT_EQ(form->Height, 173);
    EXPECT_EQ(form->ClientWidth(), 488);
    EXPECT_EQ(form->ClientHeight(), 139);
    EXPECT_EQ(form->Position, poScreenCenter);
    EXPECT_EQ(form->Color, clBtnFace);
    EXPECT_EQ(form->Font.Name, "Arial");
    EXPECT_EQ(form->Font.Height, -13);
    EXPECT_EQ(form->Font.Charset, ANSI_CHARSET);
    EXPECT_TRUE(form->Font.Style.empty());
    EXPECT_FALSE(form->Visible) << "shown by the application, not by the description";
    EXPECT_TRUE(bool(form->OnActivate));

    EXPECT_EQ(form->PageControl1->Align, alClient);
    EXPECT_EQ(form->PageControl1->ActivePage, form->TabSheet2);
    EXPECT_FALSE(form->TabSheet2->TabVisible);
    EXPECT_EQ(form->Gauge->Parent(), form->TabSheet2);
    EXPECT_EQ(std::vector<int>(
                  {form->Gauge->Left, form->Gauge->Top, form->Gauge->Width, form->Gauge->Height}),
              std::vector<int>({24, 56, 425, 33}));
    EXPECT_EQ(form->Gauge->ForeColor, clBlue);
    EXPECT_EQ(form->Gauge->BackColor, clWhite);
    EXPECT_EQ(int(form->Gauge->MaxValue), 100);
    EXPECT_EQ(form->rdPort->Caption, "Output Port");
    EXPECT_FALSE(form->rdPort->Visible);
    EXPECT_EQ(form->rdPort->ItemIndex, 0);
    std::vector<std::string> items;
    for (int i = 0; i < form->rdPort->Items.Count(); ++i)
        items.push_back(form->rdPort->Items[i]);
    EXPECT_EQ(items, (std::vector<std::string>{"LPT1", "COM1", "COM2", "COM3", "COM4", "LPT2"}));
}

TEST_F(Framework, BrokenDescriptionsSayWhatIsWrong) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"object F: TForm\n  Colour = clRed\nend",
         "Error reading F.Colour: Property Colour does not exist"},
        {"object F: TForm\n  object G: TNoSuchThing\n  end\nend", "Class TNoSuchThing not found"},
        {"object F: TForm\n  OnActivate = Missing\nend",
         "Error reading F.OnActivate: method Missing not found"},
        {"object F: TForm\n  Width = 'wide'\nend",
         "Error reading F.Width: Invalid property value: integer expected"},
        {"object F: TForm\n  Caption = 'open\nend",
         "Error reading form description, line 2: unterminated string"},
        {"object F: TForm\n  Left = 1\n",
         "Error reading form description, line 3: identifier expected"},
    };
    for (const Case &c : cases) {
        // A fresh form for each case.
        TForm form(nullptr);
        try {
            form.ReadDescription(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EReadError &e) {
            EXPECT_EQ(e.Message, c.error);
        }
    }
}

// The range is 167772159, so Progress × 100 in 32 bits would overflow (16777215900 > 2147483647).
// 32768 steps of 5120 reach 167772160, one past MaxValue, and clamp there. Each whole percent from
// 1 to 100 is redrawn exactly once.
TEST_F(Framework, GaugeClampsAndRedrawsOnlyWhenThePercentageChanges) {
    TForm form(nullptr);
    form.ReadDescription("object F: TForm\n  object G: TCGauge\n  end\nend");
    auto *gauge = dynamic_cast<TCGauge *>(form.FindComponent("G"));
    ASSERT_NE(gauge, nullptr);
    form.Visible = true;

    gauge->MaxValue = 167772159; // wide enough to overflow 32-bit percentage arithmetic
    gauge->MinValue = 0;
    gauge->Progress = 0;
    for (int p = 0; p < 167772159; p += 5120)
        gauge->Progress = gauge->Progress + 5120;
    EXPECT_EQ(int(gauge->Progress), 167772159) << "clamped to MaxValue";
    ASSERT_EQ(screen_->Percents.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(screen_->Percents[i], int(i) + 1);

    // A value below MinValue clamps up to 0. With MaxValue equal to MinValue there is no range to
    // divide by, and 0% is shown. A MinValue above MaxValue throws.
    gauge->Progress = -5;
    EXPECT_EQ(int(gauge->Progress), 0);
    gauge->MaxValue = 0;
    EXPECT_EQ(int(gauge->PercentDone), 0) << "an empty range shows 0 %";
    EXPECT_THROW(gauge->MinValue = 1, Exception);
}

// Step by step across odd ranges, some below zero: a redraw exactly where the
// whole percentage changes, and nowhere else.
TEST_F(Framework, GaugeRedrawsAtEveryPercentageBoundaryOfAnOddRange) {
    TForm form(nullptr);
    form.ReadDescription("object F: TForm\n  object G: TCGauge\n  end\nend");
    auto *gauge = dynamic_cast<TCGauge *>(form.FindComponent("G"));
    ASSERT_NE(gauge, nullptr);
    form.Visible = true;
    struct Range {
        int min, max;
    } ranges[] = {{0, 7}, {0, 101}, {-50, 283}, {3, 5122}, {0, 100}};
    for (const Range &r : ranges) {
        SCOPED_TRACE(std::to_string(r.min) + ".." + std::to_string(r.max));
        // MinValue is first lowered to the smaller of the old and new minimum, so no assignment
        // leaves MinValue above MaxValue, which the gauge rejects.
        gauge->MinValue = std::min(r.min, int(gauge->MinValue));
        gauge->MaxValue = r.max;
        gauge->MinValue = r.min;
        gauge->Progress = r.min;
        screen_->Percents.clear();
        std::vector<int> expected;
        // Redraws are expected only where the whole percentage differs from the last one shown,
        // starting from what the gauge shows at the minimum.
        int shown = int(gauge->PercentDone);
        for (int p = r.min + 1; p <= r.max; ++p) {
            gauge->Progress = p;
            // The percentage is computed in 64 bits and rounded down. For 0..7 the steps give 14,
            // 28, 42, 57, 71, 85, 100. For −50..283, p = −46 gives 4 × 100 / 333 = 1, the first
            // redraw.
            int percent = int((static_cast<long long>(p) - r.min) * 100 / (r.max - r.min));
            if (percent != shown)
                expected.push_back(shown = percent);
        }
        EXPECT_EQ(screen_->Percents, expected);
        // Jumping back to the minimum is a single change, so the last redraw shows 0.
        gauge->Progress = r.min; // and back down at once
        EXPECT_EQ(screen_->Percents.back(), 0);
    }
}

// A full stop is added unless the message is empty or already ends in a full stop, blank or
// hyphen. A slash, or the last byte of a multibyte UTF-8 letter, still gets one. Each shown error
// leaves the exit code at 1.
TEST_F(Framework, ErrorDisplayAppendsAFullStopAfterLaterCharacters) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"Open LPT1 fault", "Open LPT1 fault."},
        {"Printer not ready.", "Printer not ready."},
        {"Cannot open file ", "Cannot open file "},
        {"Cannot open file /tmp/", "Cannot open file /tmp/."},
        {"Cannot open file a-", "Cannot open file a-"},
        {"Cannot open file caf\xC3\xA9", "Cannot open file caf\xC3\xA9."},
        {"", ""},
    };
    for (const Case &c : cases) {
        Exception e(c.message);
        Application->ShowException(&e);
    }
    ASSERT_EQ(screen_->Errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(screen_->Errors[i], cases[i].shown);
    EXPECT_EQ(Application->ExitCode, 1);
}

// Once interrupted, ShowMessage aborts and errors are no longer shown. However many errors follow,
// the interruption is reported once. The exit code 143 is 128 plus 15, SIGTERM's number.
TEST_F(Framework, InterruptedRunsReportOnceWithTheSignal) {
    Platform::Interrupt(SIGTERM);
    EXPECT_THROW(ShowMessage("Finish"), EAbort);
    Exception e("Time Out.  Printer not ready.");
    Application->ShowException(&e);
    Application->ShowException(&e);
    EXPECT_TRUE(screen_->Errors.empty());
    ASSERT_EQ(screen_->Interruptions.size(), 1u);
    EXPECT_EQ(screen_->Interruptions[0].rfind("interrupted by SIGTERM", 0), 0u);
    EXPECT_EQ(Application->ExitCode, 143);
    Platform::ResetInterrupt();
}

} // namespace
