// Finding the printer: the texts of the port list on their own, then
// fwdownload --list and the cause of a missing LPT1 against sysfs and /dev laid
// out as the kernel and udev lay out a usblp printer, a USB serial adapter,
// on-board UARTs and a parallel port, in a mount namespace of the test's own.
#include "../support/mount_namespace.h"
#include "../support/process.h"

#include <platform/port_list.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Platform::TPortEntry;

namespace {

// ---------------------------------------------------------------------------
// The texts

TEST(SafeText, EscapesWhatIsNotPrintableAndCutsAtTheLimit) {
    struct Case {
        std::string raw;
        std::size_t limit;
        std::string safe;
    };
    const Case cases[] = {
        {"Acme Jet 500", 64, "Acme Jet 500"},
        {"\x1b]0;owned\x07\x1b[2J", 64, "\\e]0;owned\\x07\\e[2J"},
        {"a\\b\r\n\t", 64, "a\\\\b\\r\\n\\t"},
        {"%n%s%x", 64, "%n%s%x"},
        {std::string("\0\x7f\xc3\xa9", 4), 64, "\\x00\\x7F\\xC3\\xA9"},
        {"abcdefgh", 5, "abcde..."},
        {"abcd\x01", 5, "abcd..."}, // an escape is never cut in half
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::SafeText(c.raw, c.limit), c.safe) << c.safe;
}

TEST(SafeText, FiveThousandBytesOfBinaryBecomeAShortPrintableText) {
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += char(i * 7 % 256);
    std::string safe = Platform::SafeText(binary, 64);
    EXPECT_LE(safe.size(), 64u + 3u);
    for (char c : safe)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

// What the shell makes of a setting, as a user pasting it would get it.
std::string ValueAfterShell(const std::string &setting) {
    TProcess shell({"/bin/bash", "-c", "eval \"$1\"; printf %s \"$DOSDEV_LPT1\"", "bash", setting},
                   TEnvironment{});
    EXPECT_EQ(shell.Wait(), 0) << shell.Err();
    return shell.Out();
}

TEST(ShellSetting, IsPlainWhereItCanBeAndAlwaysGivesTheShellTheExactPath) {
    struct Case {
        std::string path, setting;
    };
    const Case cases[] = {
        {"/dev/usb/lp0", "DOSDEV_LPT1=/dev/usb/lp0"},
        {"/dev/serial/by-id/usb-Acme_UC-232_A1B2-if00-port0",
         "DOSDEV_LPT1=/dev/serial/by-id/usb-Acme_UC-232_A1B2-if00-port0"},
        {"/tmp/my printer", "DOSDEV_LPT1='/tmp/my printer'"},
        {"/tmp/it's $HOME", "DOSDEV_LPT1='/tmp/it'\\''s $HOME'"},
        {"/dev/serial/by-id/\x1b[2J'\\\xff",
         "DOSDEV_LPT1=$'/dev/serial/by-id/\\x1B[2J\\'\\\\\\xFF'"},
    };
    for (const Case &c : cases) {
        std::string setting = Platform::ShellSetting("DOSDEV_LPT1", c.path);
        EXPECT_EQ(setting, c.setting);
        EXPECT_EQ(ValueAfterShell(setting), c.path) << setting;
    }
}

TEST(DeviceIdText, NamesMakerModelAndSerialInEitherSpelling) {
    struct Case {
        std::string id, text;
    };
    const Case cases[] = {
        {"MFG:Acme;CMD:PCL,PJL;MDL:Jet 500;CLS:PRINTER;SN:X123;", "Acme Jet 500, serial X123"},
        // The parallel-port layer's autoprobe file: long names, one a line.
        {"CLASS:PRINTER;\nMODEL:LQ-570;\nMANUFACTURER:Acme;\nDESCRIPTION:Acme LQ-570;\n",
         "Acme LQ-570"},
        {"MFG:Acme;MDL:Acme Jet 500;", "Acme Jet 500"}, // the maker said once
        {" mfg : Acme ; mdl : Jet ;", "Acme Jet"},
        {"SERN:77;", "serial 77"},
        {"CLS:PRINTER;CMD:PCL;", ""},
        {"no fields at all", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::DeviceIdText(c.id), c.text) << c.id;
}

TEST(WherePrintersAre, NamesEachPortWithItsSettingAndSendsTheRestToTheList) {
    auto port = [](const std::string &device, const std::string &who) {
        return TPortEntry{device, "USB printer", who, "", "DOSDEV_LPT1=" + device};
    };
    struct Case {
        std::vector<TPortEntry> ports;
        std::string text;
    };
    const Case cases[] = {
        {{}, "No printer port was found."},
        {{port("/dev/usb/lp0", "Acme Jet 500, serial X123")},
         "Printers may be on: /dev/usb/lp0 (Acme Jet 500): DOSDEV_LPT1=/dev/usb/lp0"},
        {{port("/dev/usb/lp0", ""), port("/dev/usb/lp1", "Acme Jet")},
         "Printers may be on:\n"
         "/dev/usb/lp0 (USB printer): DOSDEV_LPT1=/dev/usb/lp0\n"
         "/dev/usb/lp1 (Acme Jet): DOSDEV_LPT1=/dev/usb/lp1"},
        {{port("/dev/usb/lp0", "A"), port("/dev/usb/lp1", "B"), port("/dev/usb/lp2", "C"),
          port("/dev/usb/lp3", "D"), port("/dev/usb/lp4", "E"), port("/dev/usb/lp5", "F")},
         "Printers may be on:\n"
         "/dev/usb/lp0 (A): DOSDEV_LPT1=/dev/usb/lp0\n"
         "/dev/usb/lp1 (B): DOSDEV_LPT1=/dev/usb/lp1\n"
         "/dev/usb/lp2 (C): DOSDEV_LPT1=/dev/usb/lp2\n"
         "/dev/usb/lp3 (D): DOSDEV_LPT1=/dev/usb/lp3\n"
         "(fwdownload --list shows all 6)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::WherePrintersAre(c.ports), c.text);
}

// The printer named before a run: by the port's own path or its by-id setting, never a guess.
TEST(WhoIsOn, NamesThePortsPrinterByItsPathOrItsSetting) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::vector<TPortEntry> ports = {
        {"/dev/lp0", "parallel port", "", "", "DOSDEV_LPT1=/dev/lp0"},
        {"/dev/usb/lp0", "USB printer", "Acme Jet 500, serial X123", "",
         "DOSDEV_LPT1=/dev/usb/lp0"},
        {"/dev/ttyUSB0", "USB serial adapter", "FTDI FT232R USB UART, serial A50285BI", "",
         "DOSDEV_LPT1=" + byId},
    };
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/usb/lp0", "/dev/usb/lp0: Acme Jet 500, serial X123"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0: FTDI FT232R USB UART, serial A50285BI"},
        {byId, "/dev/ttyUSB0: FTDI FT232R USB UART, serial A50285BI"},
        {"/dev/lp0", ""}, // the kernel knows no one there
        {"/dev/usb/lp1", ""},
        {"/dev/usb/lp", ""},
    };
    for (const auto &[path, who] : cases)
        EXPECT_EQ(Platform::WhoIsOn(ports, path), who) << path;
}

// ---------------------------------------------------------------------------
// The kernel's layout, in a mount namespace

void WriteText(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A symbolic link at `link` to `target`, relative as sysfs makes them.
void Link(const std::string &link, const std::string &target) {
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(fs::path(target).lexically_relative(fs::path(link).parent_path()), link);
}

// A device node. Its numbers are those of /dev/null, whatever port it stands
// for: were anything to open it by mistake, no real port would be touched.
void Node(const std::string &path) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0) << path;
}

// A class device: dir with dev, uevent, subsystem and device, the link under
// /sys/class, and its node in /dev.
void ClassDevice(const std::string &dir, const std::string &cls, const std::string &name,
                 const std::string &devname, const std::string &device, int major, int minor) {
    WriteText(dir + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    WriteText(dir + "/uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" +
                                   std::to_string(minor) + "\nDEVNAME=" + devname + "\n");
    Link(dir + "/subsystem", "/sys/class/" + cls);
    Link(dir + "/device", device);
    Link("/sys/class/" + cls + "/" + name, dir);
    Node("/dev/" + devname);
}

struct TUsbStrings {
    std::string vendor, product, maker, name, serial;
};

// A USB device on the first root hub, port `port`, with one interface.
std::string UsbDevice(int port, const TUsbStrings &usb) {
    std::string name = "1-" + std::to_string(port);
    std::string dir = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + name;
    WriteText(dir + "/idVendor", usb.vendor + "\n");
    WriteText(dir + "/idProduct", usb.product + "\n");
    WriteText(dir + "/manufacturer", usb.maker + "\n");
    WriteText(dir + "/product", usb.name + "\n");
    WriteText(dir + "/serial", usb.serial + "\n");
    WriteText(dir + "/uevent",
              "DEVTYPE=usb_device\nDEVNAME=bus/usb/001/00" + std::to_string(port + 1) + "\n");
    Link(dir + "/subsystem", "/sys/bus/usb");
    Link("/sys/bus/usb/devices/" + name, dir);
    std::string interface = dir + "/" + name + ":1.0";
    WriteText(interface + "/uevent", "DEVTYPE=usb_interface\n");
    Link(interface + "/subsystem", "/sys/bus/usb");
    Link("/sys/bus/usb/devices/" + name + ":1.0", interface);
    return interface;
}

// A printer bound to usblp: /dev/usb/lpN, its IEEE 1284 ID on the interface.
void UsbPrinter(int port, int n, const TUsbStrings &usb, const std::string &id) {
    std::string interface = UsbDevice(port, usb);
    WriteText(interface + "/ieee1284_id", id + "\n");
    std::string name = "lp" + std::to_string(n);
    ClassDevice(interface + "/usbmisc/" + name, "usbmisc", name, "usb/" + name, interface, 180, n);
}

// An adapter bound to a usb-serial driver: /dev/ttyUSBN, with udev's stable name.
void UsbSerialAdapter(int port, int n, const TUsbStrings &usb, const std::string &byId) {
    std::string interface = UsbDevice(port, usb);
    std::string name = "ttyUSB" + std::to_string(n);
    std::string serialPort = interface + "/" + name;
    Link(serialPort + "/subsystem", "/sys/bus/usb-serial");
    ClassDevice(serialPort + "/tty/" + name, "tty", name, name, serialPort, 188, n);
    if (!byId.empty())
        Link("/dev/serial/by-id/" + byId, "/dev/" + name);
}

// A 16550 port of the platform: type 0 where the kernel found no UART.
void OnBoardUart(int n, int type, const std::string &address) {
    std::string device =
        "/sys/devices/platform/serial8250/serial8250:0/serial8250:0." + std::to_string(n);
    std::string name = "ttyS" + std::to_string(n);
    std::string dir = device + "/tty/" + name;
    WriteText(dir + "/type", std::to_string(type) + "\n");
    WriteText(dir + "/port", address + "\n");
    ClassDevice(dir, "tty", name, name, device, 4, 64 + n);
}

// A parallel port with the lp driver on it, and what its autoprobe found. On
// the parport bus lpN hangs from parportN; before it, from the port's hardware.
void ParallelPort(int n, const std::string &autoprobe, bool onParportBus = true) {
    std::string parport = "parport" + std::to_string(n);
    std::string hardware = "/sys/devices/pnp0/00:0" + std::to_string(5 + n);
    std::string device = hardware + "/" + parport;
    WriteText(device + "/uevent", "DEVTYPE=parport\n");
    Link(device + "/subsystem", "/sys/bus/parport");
    Link("/sys/bus/parport/devices/" + parport, device);
    std::string parent = onParportBus ? device : hardware;
    std::string name = "lp" + std::to_string(n);
    ClassDevice(parent + "/printer/" + name, "printer", name, name, parent, 6, n);
    if (!autoprobe.empty())
        WriteText("/proc/sys/dev/parport/" + parport + "/autoprobe", autoprobe);
}

const TUsbStrings kAcmeJet{"04b8", "0005", "Acme Corp.", "Jet 500 USB", "X123"};
const std::string kAcmeJetId = "MFG:Acme;CMD:PCL,PJL;MDL:Jet 500;CLS:PRINTER;SN:X123;";
const TUsbStrings kAdapter{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
const std::string kAdapterById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// Each test runs in a mount namespace of its own, with empty tmpfs over
// /sys/class, /sys/devices, /sys/bus, /dev and /proc/sys/dev that the test then
// lays out; the test's process goes back to its first namespace at the end.
class KernelLayout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TMountNamespace::Allowed())
            GTEST_SKIP() << "laying out sysfs needs root for a mount namespace (CI runs as root)";
        ASSERT_TRUE(
            mounts_.Enter({"/sys/class", "/sys/devices", "/sys/bus", "/dev", "/proc/sys/dev"}));
        // What the test and the program need of /dev themselves.
        ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)), 0);
        ASSERT_EQ(mknod("/dev/urandom", S_IFCHR | 0666, makedev(1, 9)), 0);
        fs::create_directory_symlink("/proc/self/fd", "/dev/fd");
    }

    // fwdownload --list, checked to have opened nothing under /dev.
    std::string List() {
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        for (const char *dir : {"/dev", "/dev/usb", "/dev/serial/by-id"})
            if (fs::exists(dir))
                inotify_add_watch(watch, dir, IN_OPEN | IN_ACCESS | IN_MODIFY);
        TProcess list({FWDOWNLOAD, "--list"}, TEnvironment{});
        EXPECT_EQ(list.Wait(), 0) << list.Err();
        EXPECT_EQ(list.Err(), "");
        alignas(inotify_event) char events[8192];
        ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            auto *event = reinterpret_cast<inotify_event *>(events + at);
            std::string name = event->len ? event->name : "";
            // The child's standard input is /dev/null; directories are listed.
            if (!(event->mask & IN_ISDIR) && name != "null")
                ADD_FAILURE() << "--list opened /dev/" << name;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        close(watch);
        return list.Out();
    }

    // A download with LPT1 on `lpt1` (unset: /dev/lp0), which does not exist.
    std::string FailedRun(const char *lpt1) {
        EXPECT_FALSE(fs::exists(lpt1 ? lpt1 : "/dev/lp0"));
        // An image that can be opened: the port's opening is what fails.
        TProcess run({FWDOWNLOAD, "/dev/null"}, TEnvironment{{"DOSDEV_LPT1", TEnvValue(lpt1)},
                                                             {"FWDOWNLOAD_FRONTEND", "terminal"},
                                                             {"DISPLAY", nullptr},
                                                             {"FWDOWNLOAD_TRACE", nullptr}});
        EXPECT_EQ(run.Wait(), 1) << run.Err();
        return run.Err();
    }

private:
    TMountNamespace mounts_;
};

struct TLayout {
    std::string name;
    void (*build)();
    std::string list;  // what --list prints
    std::string where; // the cause of a failed run
    const char *lpt1;  // DOSDEV_LPT1 for the failed run (nullptr: unset)
};

const TLayout kLayouts[] = {
    {"Nothing", [] {}, "No printer port was found.\n", "No printer port was found.", nullptr},
    {"UartsOnlyWhereTheKernelFoundOne",
     [] {
         OnBoardUart(0, 4, "0x3F8");
         OnBoardUart(1, 0, "0x2F8");
         OnBoardUart(2, 0, "0x0");
     },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/ttyS0: on-board serial port (I/O 0x3F8)\n"
     "    DOSDEV_LPT1=/dev/ttyS0\n",
     "Printers may be on: /dev/ttyS0 (on-board serial port): DOSDEV_LPT1=/dev/ttyS0", nullptr},
    {"UsbPrinter", [] { UsbPrinter(1, 0, kAcmeJet, kAcmeJetId); },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/usb/lp0: USB printer, Acme Jet 500, serial X123 (USB 04b8:0005)\n"
     "    DOSDEV_LPT1=/dev/usb/lp0\n",
     "Printers may be on: /dev/usb/lp0 (Acme Jet 500): DOSDEV_LPT1=/dev/usb/lp0", nullptr},
    {"UsbPrinterWithoutIdNamedByItsUsbDevice", [] { UsbPrinter(1, 0, kAcmeJet, ""); },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/usb/lp0: USB printer, Acme Corp. Jet 500 USB, serial X123 (USB 04b8:0005)\n"
     "    DOSDEV_LPT1=/dev/usb/lp0\n",
     "Printers may be on: /dev/usb/lp0 (Acme Corp. Jet 500 USB): DOSDEV_LPT1=/dev/usb/lp0",
     nullptr},
    {"SerialAdapterByItsStableName", [] { UsbSerialAdapter(2, 0, kAdapter, kAdapterById); },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/ttyUSB0: USB serial adapter, FTDI FT232R USB UART, serial A50285BI (USB 0403:6001)\n"
     "    DOSDEV_LPT1=/dev/serial/by-id/" +
         kAdapterById + "\n",
     "Printers may be on: /dev/ttyUSB0 (FTDI FT232R USB UART): DOSDEV_LPT1=/dev/serial/by-id/" +
         kAdapterById,
     nullptr},
    {"ParallelPortsWithAndWithoutAProbedIdOnEitherKernel",
     [] {
         ParallelPort(0, "CLASS:PRINTER;\nMODEL:LQ-570;\nMANUFACTURER:Acme;\n"
                         "DESCRIPTION:Acme LQ-570;\nCOMMAND SET:ESCP;\n");
         ParallelPort(1, "");
         ParallelPort(2, "MODEL:Acme LQ-2500;\n", false);
     },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/lp0: parallel port, Acme LQ-570 (parport0)\n"
     "    DOSDEV_LPT1=/dev/lp0\n"
     "/dev/lp1: parallel port (parport1)\n"
     "    DOSDEV_LPT1=/dev/lp1\n"
     "/dev/lp2: parallel port, Acme LQ-2500 (parport2)\n"
     "    DOSDEV_LPT1=/dev/lp2\n",
     "Printers may be on:\n"
     "/dev/lp0 (Acme LQ-570): DOSDEV_LPT1=/dev/lp0\n"
     "/dev/lp1 (parallel port): DOSDEV_LPT1=/dev/lp1\n"
     "/dev/lp2 (Acme LQ-2500): DOSDEV_LPT1=/dev/lp2",
     "/dev/lp7"},
    {"EveryKindInOrder",
     [] {
         OnBoardUart(0, 4, "0x3F8");
         UsbSerialAdapter(3, 10, kAdapter, kAdapterById);
         UsbSerialAdapter(4, 2, {"2341", "0043", "", "", ""}, "");
         UsbPrinter(1, 0, kAcmeJet, kAcmeJetId);
         ParallelPort(0, "");
     },
     "Ports a printer may be on, each with the setting that sends the download there:\n"
     "/dev/lp0: parallel port (parport0)\n"
     "    DOSDEV_LPT1=/dev/lp0\n"
     "/dev/usb/lp0: USB printer, Acme Jet 500, serial X123 (USB 04b8:0005)\n"
     "    DOSDEV_LPT1=/dev/usb/lp0\n"
     "/dev/ttyUSB2: USB serial adapter (USB 2341:0043)\n"
     "    DOSDEV_LPT1=/dev/ttyUSB2\n"
     "/dev/ttyUSB10: USB serial adapter, FTDI FT232R USB UART, serial A50285BI (USB 0403:6001)\n"
     "    DOSDEV_LPT1=/dev/serial/by-id/" +
         kAdapterById +
         "\n"
         "/dev/ttyS0: on-board serial port (I/O 0x3F8)\n"
         "    DOSDEV_LPT1=/dev/ttyS0\n",
     "Printers may be on:\n"
     "/dev/lp0 (parallel port): DOSDEV_LPT1=/dev/lp0\n"
     "/dev/usb/lp0 (Acme Jet 500): DOSDEV_LPT1=/dev/usb/lp0\n"
     "/dev/ttyUSB2 (USB serial adapter): DOSDEV_LPT1=/dev/ttyUSB2\n"
     "/dev/ttyUSB10 (FTDI FT232R USB UART): DOSDEV_LPT1=/dev/serial/by-id/" +
         kAdapterById + "\n(fwdownload --list shows all 5)",
     "/dev/usb/lp9"},
};

void PrintTo(const TLayout &layout, std::ostream *out) {
    *out << layout.name;
}

class Layouts : public KernelLayout, public ::testing::WithParamInterface<TLayout> {};

TEST_P(Layouts, ListAndAFailedRunSayWhereThePrintersAre) {
    const TLayout &layout = GetParam();
    layout.build();
    EXPECT_EQ(List(), layout.list);
    EXPECT_EQ(Platform::WherePrintersAre(), layout.where);
    std::string failed = FailedRun(layout.lpt1);
    EXPECT_NE(failed.find("Open LPT1 fault."), std::string::npos) << failed;
    // The cause's lines, each as the terminal shows a line of the error.
    std::string cause = "does not exist\n";
    for (std::size_t at = 0; at <= layout.where.size();) {
        std::size_t end = std::min(layout.where.find('\n', at), layout.where.size());
        cause += "fwdownload: " + layout.where.substr(at, end - at) + "\n";
        at = end + 1;
    }
    EXPECT_NE(failed.find(cause), std::string::npos) << failed;
}

INSTANTIATE_TEST_SUITE_P(Kernel, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto &layout) { return layout.param.name; });

// A device may say anything: escape sequences that would retitle or clear the
// terminal, kilobytes of binary, printf's %n.
TEST_F(KernelLayout, HostileDeviceStringsAreShownEscapedAndBounded) {
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += char(i * 31 % 256);
    UsbPrinter(1, 0, kAcmeJet, "MFG:\x1b[2J\x1b[HEvil\x07;MDL:%n%n%s%s" + binary + ";");
    UsbSerialAdapter(2, 0, {"0403", "6001", "\x1b[31mRed", binary, "%n"},
                     "usb-\x1b[2J_evil\x7f-if00-port0");

    std::string list = List();
    EXPECT_NE(list.find("/dev/usb/lp0: USB printer, \\e[2J\\e[HEvil\\x07 %n%n%s%s"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("/dev/ttyUSB0: USB serial adapter, \\e[31mRed "), std::string::npos)
        << list;
    EXPECT_NE(list.find(", serial %n (USB 0403:6001)\n"
                        "    DOSDEV_LPT1=$'/dev/serial/by-id/usb-\\x1B[2J_evil\\x7F-if00-port0'\n"),
              std::string::npos)
        << list;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the list ends in a newline";
        EXPECT_LE(end - start, 240u) << list.substr(start, end - start);
        for (std::size_t i = start; i < end; ++i)
            ASSERT_TRUE(list[i] >= 0x20 && list[i] < 0x7f) << "byte " << int(list[i]);
        start = end + 1;
    }
    std::string where = Platform::WherePrintersAre();
    for (char c : where)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
    EXPECT_LE(where.size(), 800u) << where;
}

} // namespace
