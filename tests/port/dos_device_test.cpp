// The DOS device names, read the same way by the POSIX device map and by the
// Windows identity of a device.
#include <platform/dos_device.h>

#include <gtest/gtest.h>

namespace {

TEST(DosDevice, LptAndComNamesAreReadInAnySpellingAndNothingElse) {
    struct Case {
        const char *name, *dos;
    } cases[] = {
        {"LPT1", "LPT1"},
        {"lpt2:", "LPT2"},
        {"\\\\.\\COM3", "COM3"},
        {"\\\\.\\com12:", "COM12"},
        {"COM999", "COM999"},
        {"Com1:", "COM1"},
        {"COM1000", ""},
        {"LPT0", ""},
        {"COM01", ""},
        {"COM1x", ""},
        {"COM-1", ""},
        {"COM", ""},
        {"LPT1::", ""},
        {"PRN", ""},
        {"/dev/usb/lp0", ""},
        {"\\\\.\\", ""},
        {"", ""},
        {"LPT 1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::DosDeviceName(c.name), c.dos) << c.name;
}

} // namespace
