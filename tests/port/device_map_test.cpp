// The DOS device names a user or a script gives, and the devices they open.
#include <platform/devmap.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DeviceMap, DosNamesMapToDevicesAndOverrides) {
    // Both overrides are cleared first so every case below sees the default mapping, where COMn
    // opens /dev/ttyS(n-1) and LPTn opens /dev/lp(n-1): COM12 becomes /dev/ttyS11.
    unsetenv("DOSDEV_LPT1");
    unsetenv("DOSDEV_COM12");
    struct Case {
        const char *name, *path, *dos;
    } cases[] = {
        {"LPT1", "/dev/lp0", "LPT1"},
        {"lpt2:", "/dev/lp1", "LPT2"},
        {"\\\\.\\COM3", "/dev/ttyS2", "COM3"},
        {"com12", "/dev/ttyS11", "COM12"},
        {"COM-1", "COM-1", ""},
        {"LPT0", "LPT0", ""},
        {"COM1x", "COM1x", ""},
        {"/dev/usb/lp0", "/dev/usb/lp0", ""},
    };
    // A name that is not a DOS device, such as "LPT0", is kept as its own path with an empty DOS
    // name.
    for (const Case &c : cases) {
        Platform::TDevicePath d = Platform::ResolveDevice(c.name);
        EXPECT_EQ(d.Path, c.path) << c.name;
        EXPECT_EQ(d.DosName, c.dos) << c.name;
    }
    // The override is looked up by the DOS name, so "Lpt1" still reads DOSDEV_LPT1.
    setenv("DOSDEV_LPT1", "/dev/usb/lp0", 1);
    EXPECT_EQ(Platform::ResolveDevice("Lpt1").Path, "/dev/usb/lp0");
    // Set but empty is not unset: it maps LPT1 to no path.
    setenv("DOSDEV_LPT1", "", 1);
    EXPECT_EQ(Platform::ResolveDevice("LPT1").Path, "") << "an empty mapping opens nothing";
    unsetenv("DOSDEV_LPT1");
}

} // namespace
