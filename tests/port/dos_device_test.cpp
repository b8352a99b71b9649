// The DOS device names, read the same way by the POSIX device map and by the
// Windows identity of a device, and the Windows paths that name a device.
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

// Windows opens a device for these whatever folder or extension they carry:
// the trace and the image must never open them to find out.
TEST(DosDevice, WindowsPathsNameADeviceByTheirLastComponentAlone) {
    struct Case {
        const char *path, *device;
    } cases[] = {
        {"LPT1", "LPT1"},
        {"lpt1:", "LPT1"},
        {"\\\\.\\LPT1", "LPT1"},
        {"dir\\lpt1.txt", "LPT1"},
        {"C:\\any\\Lpt1.TXT", "LPT1"},
        {"C:/any/com9.log", "COM9"},
        {"C:lpt2", "LPT2"},
        {"com3 .bin", "COM3"},
        {"CON", "CON"},
        {"con.txt", "CON"},
        {"nul", "NUL"},
        {"Aux:", "AUX"},
        {"prn.", "PRN"},
        {"conout$", "CONOUT$"},
        {"\\\\.\\COM12", "COM12"},
        {"\\\\.\\com12:", "COM12"},
        {"\\\\?\\PhysicalDrive0", "PHYSICALDRIVE0"},
        // Files: a longer or other name, a device name as a folder, a file under \\?\.
        {"COM10", ""},
        {"LPT0", ""},
        {"lpt1x.txt", ""},
        {"console.bin", ""},
        {"firmware.lpt1", ""},
        {"C:\\lpt1\\fw.bin", ""},
        {"\\\\?\\C:\\fw.bin", ""},
        {"\\\\.\\pipe\\fw", ""},
        {"\\\\.\\", ""},
        {"C:", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::WindowsDeviceOfPath(c.path), c.device) << c.path;
}

} // namespace
