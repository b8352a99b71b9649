// The kind of a device node, told from its stat and sysfs alone: the stand-in
// and the port's rules both take it from here, so a serial line of any driver
// is one whose queue both count. Nodes are made with mknod in a mount
// namespace of the test's own and only ever stat'ed, never opened.
#include <platform/device_class.h>

#include "../support/mount_namespace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Platform::TDeviceClass;

namespace {

class DeviceClass : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TMountNamespace::Allowed())
            GTEST_SKIP() << "laying out sysfs needs root for a mount namespace (CI runs as root)";
        ASSERT_TRUE(mounts_.Enter({"/sys/dev", "/tmp"}));
        fs::create_directories("/sys/dev/char");
    }

    // A node `major:minor` under /tmp, and sysfs's link for it to `place` ("" for none).
    static struct stat Node(unsigned major, unsigned minor, const std::string &place) {
        const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
        const std::string path = "/tmp/" + numbers;
        EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)), 0) << path;
        if (!place.empty())
            fs::create_symlink(place, "/sys/dev/char/" + numbers);
        struct stat st = {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st;
    }

private:
    TMountNamespace mounts_;
};

TEST_F(DeviceClass, SerialLinesOfAnyDriverAreToldApartFromVirtualTerminals) {
    struct Case {
        unsigned major, minor;
        const char *place;
        TDeviceClass expected;
    } cases[] = {
        {4, 64, "../../devices/pnp0/00:04/tty/ttyS0", TDeviceClass::SerialLine},
        {188, 0, "", TDeviceClass::SerialLine}, // ttyUSB: known by number, sysfs or not
        // A UART driver with a major of its own (ttyXR, ttymxc, ...): sysfs files it as a tty
        {245, 0, "../../devices/pci0000:00/0000:00:1c.0/0000:02:00.0/tty/ttyXR0",
         TDeviceClass::SerialLine},
        {5, 0, "../../devices/virtual/tty/tty", TDeviceClass::PseudoTerminal},
        {229, 0, "../../devices/virtual/tty/hvc0", TDeviceClass::PseudoTerminal},
        {136, 3, "", TDeviceClass::PseudoTerminal},
        {6, 0, "../../devices/platform/parport_pc.956/parport/parport0/parport0/lp/lp0",
         TDeviceClass::LinePrinter},
        {180, 0, "", TDeviceClass::UsbPrinter},
        {180, 96, "../../devices/virtual/usbmisc/hiddev0", TDeviceClass::Device},
        {1, 3, "../../devices/virtual/mem/null", TDeviceClass::Device},
        {246, 0, "", TDeviceClass::Device}, // nothing known of it: no count is promised
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::DeviceClassOf(Node(c.major, c.minor, c.place)), c.expected)
            << c.major << ":" << c.minor << " at " << c.place;
}

TEST_F(DeviceClass, FilesFifosAndFoldersAreNotDevices) {
    std::ofstream("/tmp/capture.bin") << "x";
    ASSERT_EQ(mkfifo("/tmp/fifo", 0600), 0);
    struct stat file = {}, fifo = {}, folder = {};
    ASSERT_EQ(stat("/tmp/capture.bin", &file), 0);
    ASSERT_EQ(stat("/tmp/fifo", &fifo), 0);
    ASSERT_EQ(stat("/tmp", &folder), 0);
    EXPECT_EQ(Platform::DeviceClassOf(file), TDeviceClass::File);
    EXPECT_EQ(Platform::DeviceClassOf(fifo), TDeviceClass::Fifo);
    EXPECT_EQ(Platform::DeviceClassOf(folder), TDeviceClass::Other);
}

} // namespace
