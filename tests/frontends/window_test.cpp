// The windowed front-end under a real X server: the real program, the
// simulated printer, and what a user sees and does.
//
// Each test starts its own Xvfb. Every run of the program includes its real
// 3-second pause before the transfer, so the runs are few and each checks much.
// gtest first: Xlib defines macros (None, Status) that gtest's headers use as names.
#include <platform/port_list.h>

#include <gtest/gtest.h>

#include "x_session.h"

#include "../support/image.h"
#include "../support/process.h"
#include "../support/report.h"
#include "../support/temp_dir.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace WindowTest {
namespace {

const std::string kCaption = "Download Software V1.0";
const std::string kTitle = "fwdownload"; // the program's name: the boxes' caption
constexpr int kClientW = 488, kClientH = 139;
// The gauge, from the tab sheet, which fills the client area.
constexpr int kGaugeX = 24, kGaugeY = 56, kGaugeW = 425, kGaugeH = 33;

bool IsBlue(TRgb p) {
    return p.B > 200 && p.R < 60 && p.G < 60;
}
bool IsWhite(TRgb p) {
    return p.R > 245 && p.G > 245 && p.B > 245;
}
bool IsRed(TRgb p) {
    return p.R > 150 && p.G < 60 && p.B < 60;
}
bool IsDark(TRgb p) {
    return p.R < 60 && p.G < 60 && p.B < 60;
}

// The bar's filled width, from the inner row through the gauge's upper part
// (above the text).
int BarWidth(const TImage &image) {
    int y = kGaugeY + 3, filled = 0;
    for (int x = kGaugeX + 1; x < kGaugeX + kGaugeW - 1; ++x)
        filled += IsBlue(image.At(x, y)) ? 1 : 0;
    return filled;
}

class WindowFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xvfb = FindOnPath("Xvfb");
        if (xvfb.empty())
            GTEST_SKIP() << "Xvfb is not installed (tools/install-deps installs it)";
        xdotool_ = FindOnPath("xdotool");
        server_ = std::make_unique<TXvfb>(xvfb);
        ASSERT_FALSE(server_->Display().empty()) << "Xvfb did not start";
        x_ = std::make_unique<TXClient>(server_->Display());
    }

    void TearDown() override {
        if (server_)
            server_->Continue(); // a stopped server would hold the connections' goodbyes
        processes_.clear();
        x_.reset();
        server_.reset();
    }

    // An image of Size bytes; returns its path and sets checksum_ to the
    // "Checksum: XXXX" text the program shows for it.
    std::string MakeImage(size_t Size) {
        std::string path = dir_ / "image.bin";
        Bytes image = CountingImage(Size);
        WriteFile(path, image);
        checksum_ = ChecksumText(image);
        return path;
    }

    TProcess &Start(const std::vector<std::string> &Argv, const TEnvironment &Env = {}) {
        processes_.push_back(std::make_unique<TProcess>(Argv, Env));
        return *processes_.back();
    }

    // The simulated printer on a pseudo-terminal linked at the returned path.
    std::string StartPrinter(std::vector<std::string> Options, TProcess **Printer) {
        std::string link = dir_ / "lpt1";
        // The pause is for other tests to measure; a loaded machine may shorten
        // what the simulator sees of it by a few milliseconds.
        std::vector<std::string> argv = {PRINTER_SIM, "--link",      link, "--timeout",
                                         "60",        "--min-pause", "2.9"};
        argv.insert(argv.end(), Options.begin(), Options.end());
        TProcess &printer = Start(argv);
        EXPECT_TRUE(printer.WaitFor("ready:", false, 10)) << printer.Err();
        *Printer = &printer;
        return link;
    }

    TProcess &StartProgram(const std::string &Image, TEnvironment Env) {
        Env.emplace("DISPLAY", server_->Display());
        Env.emplace("FWDOWNLOAD_FRONTEND", nullptr);
        return Start({FWDOWNLOAD, Image}, Env);
    }

    // A real key press (XTEST) into the window, as a user would type it.
    void PressKey(Window W, const char *Key) {
        ASSERT_FALSE(xdotool_.empty());
        TProcess &press = Start({xdotool_, "windowfocus", "--sync", std::to_string(W), "key", Key},
                                {{"DISPLAY", server_->Display()}});
        ASSERT_EQ(press.Wait(10s), 0) << press.Err();
    }

    // The box showing Text; 0 when none appears in time.
    Window WaitForBox(const std::string &Text, Clock::duration Timeout = 15s) {
        Window box = 0;
        WaitFor(
            [&] {
                for (Window w : x_->FindWindows(kTitle))
                    if (x_->TextProperty(w, "_FWDOWNLOAD_TEXT") == Text)
                        box = w;
                return box != 0;
            },
            Timeout);
        return box;
    }

    void ExpectCentred(Window W) {
        TGeometry g = x_->Geometry(W);
        EXPECT_NEAR(g.X, (TXvfb::ScreenW - g.W) / 2, 1);
        EXPECT_NEAR(g.Y, (TXvfb::ScreenH - g.H) / 2, 1);
    }

    std::unique_ptr<TXvfb> server_;
    std::unique_ptr<TXClient> x_;
    std::vector<std::unique_ptr<TProcess>> processes_;
    TTempDir dir_{"fwd-window"};
    std::string xdotool_, checksum_;
};

// A whole download: the window, its face and gauge while the transfer runs,
// then the two boxes, each dismissed with Return, and a verified download.
TEST_F(WindowFrontEnd, DownloadShowsTheGaugeThenTheChecksumAndFinishBoxes) {
    if (xdotool_.empty())
        GTEST_SKIP() << "needs xdotool";
    std::string image = MakeImage(150000);
    TProcess *printer;
    std::string link = StartPrinter({"--rate", "30000"}, &printer); // about 5 s of transfer
    TProcess &program = StartProgram(image, {{"DOSDEV_LPT1", link}});

    Window main = x_->WaitForWindow(kCaption);
    ASSERT_NE(main, 0u) << program.Err();
    TGeometry g = x_->Geometry(main);
    EXPECT_EQ(g.W, kClientW);
    EXPECT_EQ(g.H, kClientH);
    ExpectCentred(main);
    EXPECT_EQ(x_->Class(main),
              std::make_pair(std::string("fwdownload"), std::string("Fwdownload")));

    // Mid-transfer: the bar partly filled. The framework never returns to a
    // message loop during the transfer, so what shows was flushed at once.
    TImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = x_->Grab(main);
            int bar = shot.W == kClientW ? BarWidth(shot) : 0;
            return bar > 20 && bar < kGaugeW - 60;
        },
        20s))
        << "the gauge never showed a partly filled bar";

    // The face: button-face grey, and nothing above the gauge (no tab strip,
    // no port choice).
    TRgb face = shot.At(2, 2);
    EXPECT_FALSE(IsWhite(face));
    EXPECT_TRUE(face.R > 180 && std::abs(face.R - face.B) < 30) << face.R << "," << face.B;
    EXPECT_EQ(shot.Count(0, 0, kClientW, kGaugeY, [&](TRgb p) { return !(p == face); }), 0);
    EXPECT_EQ(shot.Count(0, kGaugeY + kGaugeH, kClientW, kClientH - kGaugeY - kGaugeH,
                         [&](TRgb p) { return !(p == face); }),
              0);

    // The gauge: a single dark border, blue from the left, white to the right.
    EXPECT_EQ(shot.Count(kGaugeX, kGaugeY, kGaugeW, 1, IsDark), kGaugeW);
    EXPECT_EQ(shot.Count(kGaugeX, kGaugeY + kGaugeH - 1, kGaugeW, 1, IsDark), kGaugeW);
    EXPECT_EQ(shot.Count(kGaugeX, kGaugeY, 1, kGaugeH, IsDark), kGaugeH);
    EXPECT_EQ(shot.Count(kGaugeX + 1, kGaugeY + 1, 1, kGaugeH - 2, IsBlue), kGaugeH - 2);
    EXPECT_EQ(shot.Count(kGaugeX + kGaugeW - 2, kGaugeY + 1, 1, kGaugeH - 2, IsWhite), kGaugeH - 2);
    EXPECT_EQ(shot.Count(kGaugeX - 1, kGaugeY - 1, kGaugeW + 2, 1, IsDark), 0)
        << "the gauge is not where the form puts it";

    // The percentage: drawn in the middle of the bar, and nowhere else.
    auto isText = [](TRgb p) { return !IsBlue(p) && !IsWhite(p); };
    int middleX = kGaugeX + kGaugeW / 2;
    EXPECT_GT(shot.Count(middleX - 25, kGaugeY + 6, 50, kGaugeH - 12, isText), 20);
    EXPECT_EQ(shot.Count(kGaugeX + 1, kGaugeY + 1, 100, kGaugeH - 2, isText), 0);
    EXPECT_EQ(shot.Count(kGaugeX + kGaugeW - 101, kGaugeY + 1, 100, kGaugeH - 2, isText), 0);

    // It keeps redrawing as the transfer goes on.
    int before = BarWidth(shot);
    EXPECT_TRUE(WaitFor([&] { return BarWidth(x_->Grab(main)) > before; }, 5s));

    Window box = WaitForBox(checksum_, 30s);
    ASSERT_NE(box, 0u) << "no box with \"" << checksum_ << "\"; " << program.Err();
    ExpectCentred(box);
    EXPECT_EQ(x_->Class(box).first, "fwdownload");
    TImage boxShot = x_->Grab(box);
    EXPECT_EQ(boxShot.Count(0, 0, boxShot.W, boxShot.H, IsRed), 0) << "a message has no icon";
    PressKey(box, "Return");

    Window finish = WaitForBox("Finish");
    ASSERT_NE(finish, 0u) << program.Err();
    EXPECT_TRUE(WaitForBox(checksum_, 0s) == 0) << "the checksum box is still up";
    PressKey(finish, "Return");

    EXPECT_EQ(program.Wait(10s), 0) << program.Err();
    EXPECT_TRUE(x_->FindWindows(kCaption).empty()) << "the window closes itself after success";
    EXPECT_EQ(printer->Wait(10s), 0);
    EXPECT_NE(printer->Out().find("verdict: OK"), std::string::npos) << printer->Out();
}

// A failure: the stop box, then the window stays, with the gauge where it was,
// until it is closed; input in the meantime does nothing; exit status 1.
TEST_F(WindowFrontEnd, FailureShowsTheStopBoxAndKeepsTheWindowUntilClosed) {
    if (xdotool_.empty())
        GTEST_SKIP() << "needs xdotool";
    const std::string device = dir_ / "missing/lpt1";
    TProcess &program = StartProgram(MakeImage(1000), {{"DOSDEV_LPT1", device}});

    Window box = WaitForBox("Open LPT1 fault.\nLPT1 (" + device + ") does not exist\n" +
                            Platform::WherePrintersAre());
    ASSERT_NE(box, 0u) << program.Err();
    ExpectCentred(box);
    TImage shot = x_->Grab(box);
    int red = shot.Count(0, 0, shot.W, shot.H, IsRed);
    EXPECT_GT(red, 300) << "no stop icon";
    // The icon's cross: white inside the red disc's bounds.
    int left = shot.W, top = shot.H, right = 0, bottom = 0;
    for (int y = 0; y < shot.H; ++y)
        for (int x = 0; x < shot.W; ++x)
            if (IsRed(shot.At(x, y))) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_GT(shot.Count(left, top, right - left, bottom - top, IsWhite), 20);
    PressKey(box, "Return");
    EXPECT_TRUE(WaitFor([&] { return !x_->Viewable(box); }, 5s)) << "Return did not dismiss it";

    Window main = x_->WaitForWindow(kCaption, 1s);
    ASSERT_NE(main, 0u);
    PressKey(main, "Escape");
    // That Escape does not end the run can only be watched for a while: 500 ms.
    EXPECT_FALSE(WaitFor([&] { return !program.Running(); }, 500ms))
        << "the window must stay open after a failure";
    EXPECT_TRUE(x_->Viewable(main));
    TImage face = x_->Grab(main);
    EXPECT_EQ(BarWidth(face), 0) << "the gauge stays where the transfer stopped";

    x_->RequestClose(main);
    EXPECT_EQ(program.Wait(5s), 1);
    EXPECT_NE(program.Err().find("Open LPT1 fault."), std::string::npos);
}

// Closing the window while the printer stalls (no redraw, the main thread in
// a blocking write) stops the run as SIGTERM does: the port is closed at once.
TEST_F(WindowFrontEnd, ClosingTheWindowDuringAStalledTransferStopsTheRun) {
    TProcess *printer;
    std::string link = StartPrinter({"--stall-after", "40000", "--events"}, &printer);
    TProcess &program = StartProgram(MakeImage(150000), {{"DOSDEV_LPT1", link}});
    Window main = x_->WaitForWindow(kCaption);
    ASSERT_NE(main, 0u) << program.Err();
    ASSERT_TRUE(WaitFor([&] { return BarWidth(x_->Grab(main)) > 0; }, 15s));
    ASSERT_TRUE(printer->WaitFor("stall began", false, 30)) << printer->Out();

    // Within 5 s, not the printer's 60-second time-out: the write was not waited out.
    x_->RequestClose(main);
    EXPECT_EQ(program.Wait(5s), 143) << program.Err();
    std::string err = program.Err();
    EXPECT_NE(err.find("fwdownload: stopped by closing the window at "), std::string::npos) << err;
    EXPECT_NE(err.find("the port is closed and nothing more was sent"), std::string::npos) << err;
    // The printer sees the connection end at once (it would wait for its
    // 60-second time-out otherwise): the port was released.
    EXPECT_EQ(printer->Wait(5s), 1);
    EXPECT_NE(printer->Out().find("got the end of the connection"), std::string::npos)
        << printer->Out();
}

// SIGTERM while the checksum box waits for its click ends the run at once: the
// box goes, no "Finish" follows, and the exit status says so.
TEST_F(WindowFrontEnd, ASignalWhileTheChecksumBoxIsUpEndsTheRunWithoutFinish) {
    TProcess *printer;
    std::string link = StartPrinter({}, &printer);
    TProcess &program = StartProgram(MakeImage(20000), {{"DOSDEV_LPT1", link}});
    Window box = WaitForBox(checksum_, 30s);
    ASSERT_NE(box, 0u) << "no box with \"" << checksum_ << "\"; " << program.Err();

    program.Signal(SIGTERM); // the box is not waited out: the run ends within 5 s
    EXPECT_EQ(program.Wait(5s), 143) << program.Err();
    EXPECT_EQ(program.Out().find("Finish"), std::string::npos) << program.Out();
    EXPECT_NE(program.Err().find("interrupted by SIGTERM"), std::string::npos) << program.Err();
    EXPECT_EQ(printer->Wait(10s), 0) << "the download itself was complete";
}

// The printer's --json report, its last line.
TReport PrinterReport(const TProcess &printer) {
    std::string out = printer.Out();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return TReport(out.substr(out.rfind('\n') + 1));
}

// A display that goes away mid-transfer (a killed server, a dropped ssh -X):
// the transfer goes on to its end, the rest of the run reports on the
// terminal as when there was no display, and the status is the download's.
TEST_F(WindowFrontEnd, ADisplayKilledMidTransferLeavesTheRestOfTheRunToTheTerminal) {
    TProcess *printer;
    std::string link = StartPrinter({"--rate", "30000", "--json"}, &printer);
    TProcess &program = StartProgram(MakeImage(150000), {{"DOSDEV_LPT1", link}});
    Window main = x_->WaitForWindow(kCaption);
    ASSERT_NE(main, 0u) << program.Err();
    ASSERT_TRUE(WaitFor([&] { return BarWidth(x_->Grab(main)) > 20; }, 20s));
    x_.reset(); // the test's own connection first: Xlib would end the test with it
    server_->Kill();

    EXPECT_EQ(program.Wait(30s), 0) << program.Err();
    EXPECT_EQ(program.Out(), checksum_ + "\nFinish\n");
    std::string err = program.Err();
    EXPECT_NE(err.find("fwdownload: the display was lost; the run goes on here\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("progress: 100%"), std::string::npos) << err;
    EXPECT_EQ(printer->Wait(10s), 0);
    EXPECT_EQ(PrinterReport(*printer).Text("verdict"), "verified") << printer->Out();
}

// Lost while a box waits for its click: the run ends as the terminal would
// have ended it, with the status it earned.
struct TBoxLossCase {
    const char *Name;
    bool Download; // the checksum box of a good download, else the error box
    int ExitStatus;
};

void PrintTo(const TBoxLossCase &c, std::ostream *out) {
    *out << c.Name;
}

class DisplayKilledUnderABox : public WindowFrontEnd,
                               public ::testing::WithParamInterface<TBoxLossCase> {};

TEST_P(DisplayKilledUnderABox, EndsWithTheStatusTheRunEarned) {
    const TBoxLossCase &c = GetParam();
    TProcess *printer = nullptr;
    std::string link = c.Download ? StartPrinter({"--json"}, &printer) : dir_ / "missing/lpt1";
    TProcess &program = StartProgram(MakeImage(20000), {{"DOSDEV_LPT1", link}});
    std::string text = c.Download ? checksum_
                                  : "Open LPT1 fault.\nLPT1 (" + link + ") does not exist\n" +
                                        Platform::WherePrintersAre();
    ASSERT_NE(WaitForBox(text, 30s), 0u) << program.Err();
    x_.reset();
    server_->Kill();

    EXPECT_EQ(program.Wait(10s), c.ExitStatus) << program.Err();
    EXPECT_NE(program.Err().find("the display was lost"), std::string::npos) << program.Err();
    if (c.Download) {
        EXPECT_EQ(program.Out(), checksum_ + "\nFinish\n");
        EXPECT_EQ(printer->Wait(10s), 0);
    } else {
        EXPECT_NE(program.Err().find("fwdownload: Open LPT1 fault.\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(, DisplayKilledUnderABox,
                         ::testing::Values(TBoxLossCase{"ChecksumBox", true, 0},
                                           TBoxLossCase{"ErrorBox", false, 1}),
                         [](const auto &test) { return std::string(test.param.Name); });

// A display that stops answering (a stalled forward; the server stopped):
// the transfer never waits on it, and the boxes that would wait go to the
// terminal once it has not answered for a few seconds.
TEST_F(WindowFrontEnd, ADisplayThatStopsAnsweringNeverHoldsTheTransfer) {
    TProcess *printer;
    std::string link = StartPrinter({"--rate", "30000", "--json"}, &printer); // 5 s of transfer
    TProcess &program = StartProgram(MakeImage(150000), {{"DOSDEV_LPT1", link}});
    Window main = x_->WaitForWindow(kCaption);
    ASSERT_NE(main, 0u) << program.Err();
    ASSERT_TRUE(WaitFor([&] { return BarWidth(x_->Grab(main)) > 20; }, 20s));
    server_->Stop();

    EXPECT_EQ(printer->Wait(30s), 0) << printer->Out();
    TReport report = PrinterReport(*printer);
    EXPECT_EQ(report.Text("verdict"), "verified") << printer->Out();
    // The program gives the display up once a call waits on it for five seconds: the
    // checksum's box, after the transfer. A transfer that had waited on it would have
    // given it up before the printer had its download.
    EXPECT_EQ(program.Err().find("the display stopped answering"), std::string::npos)
        << "the transfer waited on the display: " << program.Err();
    EXPECT_EQ(program.Wait(30s), 0) << program.Err();
    EXPECT_EQ(program.Out(), checksum_ + "\nFinish\n");
    EXPECT_NE(program.Err().find("the display stopped answering; the run goes on here"),
              std::string::npos)
        << program.Err();
}

// With the display stopped, an ending signal still ends the run at once.
struct TStoppedSignalCase {
    const char *Name;
    int Signal;
};

void PrintTo(const TStoppedSignalCase &c, std::ostream *out) {
    *out << c.Name;
}

class SignalWithTheDisplayStopped : public WindowFrontEnd,
                                    public ::testing::WithParamInterface<TStoppedSignalCase> {};

TEST_P(SignalWithTheDisplayStopped, EndsTheRunAtOnce) {
    const TStoppedSignalCase &c = GetParam();
    TProcess *printer;
    std::string link = StartPrinter({"--rate", "20000"}, &printer);
    TProcess &program = StartProgram(MakeImage(150000), {{"DOSDEV_LPT1", link}});
    Window main = x_->WaitForWindow(kCaption);
    ASSERT_NE(main, 0u) << program.Err();
    ASSERT_TRUE(WaitFor([&] { return BarWidth(x_->Grab(main)) > 20; }, 20s));
    server_->Stop();

    program.Signal(c.Signal);
    // Ended at all, before a box's wait for the display (5 s) could end it; how soon is
    // measured by bench/run ("SIGTERM while the display does not answer").
    EXPECT_EQ(program.Wait(5s), 128 + c.Signal) << program.Err();
    EXPECT_NE(program.Err().find("the port is closed and nothing more was sent"), std::string::npos)
        << program.Err();
}

INSTANTIATE_TEST_SUITE_P(, SignalWithTheDisplayStopped,
                         ::testing::Values(TStoppedSignalCase{"SIGTERM", SIGTERM},
                                           TStoppedSignalCase{"SIGINT", SIGINT},
                                           TStoppedSignalCase{"SIGUSR1", SIGUSR1}),
                         [](const auto &test) { return std::string(test.param.Name); });

// With a window manager that frames windows, the frame is centred, not the
// client area. Runs where openbox is installed.
TEST_F(WindowFrontEnd, WithAWindowManagerTheFrameIsCentred) {
    std::string openbox = FindOnPath("openbox");
    if (openbox.empty())
        GTEST_SKIP() << "openbox is not installed";
    Start({openbox}, {{"DISPLAY", server_->Display()}});
    ASSERT_TRUE(WaitFor(
        // The program asks the manager's check window, which comes last.
        [&] {
            return !x_->LongsProperty(DefaultRootWindow(x_->Raw()), "_NET_SUPPORTED").empty() &&
                   !x_->LongsProperty(DefaultRootWindow(x_->Raw()), "_NET_SUPPORTING_WM_CHECK")
                        .empty();
        },
        10s));
    const std::string device = dir_ / "missing/lpt1";
    TProcess &program = StartProgram(MakeImage(1000), {{"DOSDEV_LPT1", device}});
    Window box = WaitForBox("Open LPT1 fault.\nLPT1 (" + device + ") does not exist\n" +
                            Platform::WherePrintersAre());
    ASSERT_NE(box, 0u) << program.Err();
    for (Window w : {x_->WaitForWindow(kCaption, 1s), box}) {
        ASSERT_NE(w, 0u);
        std::vector<long> frame; // left, right, top, bottom
        ASSERT_TRUE(WaitFor(
            [&] { return (frame = x_->LongsProperty(w, "_NET_FRAME_EXTENTS")).size() == 4; }, 5s));
        // The program moves a window once it knows the frame; allow for that.
        TGeometry g;
        auto centred = [&] {
            g = x_->Geometry(w);
            int frameW = g.W + int(frame[0] + frame[1]), frameH = g.H + int(frame[2] + frame[3]);
            return std::abs(g.X - frame[0] - (TXvfb::ScreenW - frameW) / 2) <= 1 &&
                   std::abs(g.Y - frame[2] - (TXvfb::ScreenH - frameH) / 2) <= 1;
        };
        EXPECT_TRUE(WaitFor(centred, 3s))
            << x_->Name(w) << " at " << g.X << "," << g.Y << " frame " << frame[0] << ","
            << frame[1] << "," << frame[2] << "," << frame[3];
        if (w != box) {
            EXPECT_EQ(g.W, kClientW);
        }
    }
    x_->RequestClose(box);
    EXPECT_TRUE(WaitFor([&] { return !x_->Viewable(box); }, 5s));
    x_->RequestClose(x_->WaitForWindow(kCaption, 1s));
    EXPECT_EQ(program.Wait(5s), 1);
}

// Where the window cannot be had, or is not wanted, the terminal is used.
class FrontEndChoice : public WindowFrontEnd {};

TEST_F(FrontEndChoice, WithoutADisplayTheTerminalShowsTheMessages) {
    std::string capture = dir_ / "capture";
    WriteFile(capture, {});
    TProcess &program =
        Start({FWDOWNLOAD, MakeImage(12000)},
              {{"DISPLAY", nullptr}, {"FWDOWNLOAD_FRONTEND", nullptr}, {"DOSDEV_LPT1", capture}});
    EXPECT_EQ(program.Wait(20s), 0) << program.Err();
    EXPECT_EQ(program.Out(), checksum_ + "\nFinish\n");
    EXPECT_NE(program.Err().find(kCaption + "\n"), std::string::npos) << program.Err();
    EXPECT_NE(program.Err().find("progress: 100%"), std::string::npos) << program.Err();
}

// A display whose server takes the connection and never answers (a dead SSH
// forward): after a bounded wait the terminal takes over and the download
// goes through. The listener never accepts; the kernel completes the
// connection, and nothing is ever read or answered.
TEST_F(FrontEndChoice, ADisplayThatNeverAnswersGivesWayToTheTerminal) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int number = -1;
    for (int n = 40; n < 100 && number < 0; ++n) {
        address.sin_port = htons(uint16_t(6000 + n));
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            number = n;
    }
    ASSERT_GE(number, 0) << "no free X11 port";
    ASSERT_EQ(listen(listener, 8), 0);

    std::string capture = dir_ / "capture";
    WriteFile(capture, {});
    TProcess &program =
        Start({FWDOWNLOAD, MakeImage(12000)}, {{"DISPLAY", "127.0.0.1:" + std::to_string(number)},
                                               {"FWDOWNLOAD_FRONTEND", nullptr},
                                               {"DOSDEV_LPT1", capture}});
    // The wait is bounded: the run ends at all (the display's five seconds, the pause).
    EXPECT_EQ(program.Wait(30s), 0) << program.Err();
    EXPECT_EQ(program.Out(), checksum_ + "\nFinish\n");
    EXPECT_NE(program.Err().find("progress: 100%"), std::string::npos) << program.Err();
    close(listener);
}

// The failure path ends at once in the terminal but waits for the user in the
// window, so a quick exit 1 tells which front-end ran.
struct TChoiceCase {
    const char *Name;
    const char *Display; // "xvfb": the test's server; nullptr: unset
    const char *Forced;  // FWDOWNLOAD_FRONTEND, nullptr: unset
    int ExitStatus;
    const char *Stderr;
};

void PrintTo(const TChoiceCase &c, std::ostream *out) {
    *out << c.Name;
}

class FrontEndChoiceTable : public WindowFrontEnd,
                            public ::testing::WithParamInterface<TChoiceCase> {};

TEST_P(FrontEndChoiceTable, ExitsAtOnceWithTheMessageOnStderr) {
    const TChoiceCase &c = GetParam();
    TEnvValue display = c.Display && std::string(c.Display) == "xvfb"
                            ? TEnvValue(server_->Display())
                            : TEnvValue(c.Display);
    TProcess &program =
        Start({FWDOWNLOAD, MakeImage(1000)}, {{"DISPLAY", display},
                                              {"FWDOWNLOAD_FRONTEND", c.Forced},
                                              {"DOSDEV_LPT1", dir_ / "missing/lpt1"}});
    EXPECT_EQ(program.Wait(5s), c.ExitStatus) << program.Err();
    EXPECT_NE(program.Err().find(c.Stderr), std::string::npos) << program.Err();
    EXPECT_TRUE(x_->FindWindows(kCaption).empty());
}

INSTANTIATE_TEST_SUITE_P(
    , FrontEndChoiceTable,
    ::testing::Values(TChoiceCase{"ForcedTerminalWithADisplay", "xvfb", "terminal", 1,
                                  "fwdownload: Open LPT1 fault.\n"},
                      TChoiceCase{"DisplayThatCannotBeOpened", ":4093", nullptr, 1,
                                  "fwdownload: Open LPT1 fault.\n"},
                      TChoiceCase{"ForcedWindowWithoutADisplay", nullptr, "window", 1,
                                  "FWDOWNLOAD_FRONTEND=window, but DISPLAY is not set"},
                      TChoiceCase{
                          "ForcedWindowOnADisplayThatCannotBeOpened", ":4093", "window", 1,
                          "FWDOWNLOAD_FRONTEND=window, but display :4093 cannot be opened"}),
    [](const auto &test) { return std::string(test.param.Name); });

} // namespace
} // namespace WindowTest
