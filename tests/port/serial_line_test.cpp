// The rig check: the real program on one end of a null-modem cable, the simulated printer on the
// other end's serial device, telling the prelude from the transfer by the line's silence.
#include "../support/null_modem.h"
#include "../support/sim_download.h"

#include <gtest/gtest.h>

#include <termios.h>

namespace {

// Line settings a user might have set with stty on the printer's end.
void SetUsersSettings(int fd) {
    termios t = {};
    tcgetattr(fd, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CSTOPB;
    t.c_iflag |= IXOFF;
    tcsetattr(fd, TCSANOW, &t);
}

bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

struct TSerialCase {
    const char *name;
    size_t size;
    std::vector<std::string> options;
};

struct TSerialOutcome {
    std::string failure;
    int status = -1, simStatus = -1;
    std::string out, err, json;
    TReport report;
    termios before = {}, during = {}, after = {};
    Bytes image;
};

TSerialOutcome RunOverTheCable(const TSerialCase &c) {
    TSerialOutcome o;
    try {
        TTempDir dir;
        TNullModem cable;
        o.image = RandomImage(c.size, uint32_t(c.size));
        std::string image = dir / "image.bin";
        WriteFile(image, o.image);
        SetUsersSettings(cable.BFd());
        tcgetattr(cable.BFd(), &o.before);

        std::vector<std::string> args = {"--device", cable.B(),        "--json", "--timeout",
                                         "40",       "--expect-image", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        TPrinterSim sim(args);
        if (sim.Ready() != cable.B())
            throw std::runtime_error("printer-sim did not start: " + sim.Out() +
                                     sim.Process().Err());
        tcgetattr(cable.BFd(), &o.during);

        auto program = StartDownload(cable.A(), image);
        o.status = program->Wait(90);
        o.out = program->Out();
        o.err = program->Err();
        o.simStatus = sim.Finish(20);
        o.json = sim.Json();
        o.report = sim.Report();
        tcgetattr(cable.BFd(), &o.after);
    } catch (const std::exception &e) {
        o.failure = e.what();
    }
    return o;
}

// Every byte value crosses the cable (XON and XOFF among them); a printer that takes data slower
// than the program sends holds it back through the cable.
TEST(SerialLine, ADownloadOverANullModemCableVerifiesAndTheLineIsPutBack) {
    const std::vector<TSerialCase> cases = {
        {"blocks and a tail", 2 * kBlock + 2345, {}},
        {"a slow printer", 4 * kBlock + 321, {"--rate", "60000"}},
    };
    auto outcomes = RunAll(cases, RunOverTheCable);
    for (size_t i = 0; i < cases.size(); ++i) {
        const TSerialOutcome &o = outcomes[i];
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, FinishText(o.image));
        EXPECT_EQ(o.simStatus, 0) << o.json;
        EXPECT_EQ(o.report.Text("verdict"), "verified") << o.json;
        EXPECT_EQ(o.report.Int("connections"), 2) << o.json;
        EXPECT_EQ(o.report.Int("prelude.bytes"), 5) << o.json;
        EXPECT_EQ(o.report.Int("transfer.bytes"), (long long)(kHeader + cases[i].size + 2));
        EXPECT_GE(o.report.Number("pause_seconds"), 2.9) << o.json;

        // While it listens: byte-transparent, with the user's speed, framing and IXOFF.
        EXPECT_EQ(cfgetispeed(&o.during), speed_t(B9600));
        EXPECT_TRUE(o.during.c_cflag & CSTOPB);
        EXPECT_TRUE(o.during.c_iflag & IXOFF);
        EXPECT_FALSE(o.during.c_iflag & (IXON | ICRNL | ISTRIP));
        EXPECT_FALSE(o.during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
        // Afterwards: as the user left it.
        EXPECT_TRUE(SameSettings(o.after, o.before));
    }
}

} // namespace
