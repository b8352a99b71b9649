// POSIX: what kind of device a node is, told from the node alone (its stat and
// sysfs), never by opening it: the one classifier both the Win32 stand-in and
// the port's rules use, so that what one counts the other reports alike.
#pragma once

struct stat;

namespace Platform {

enum class TDeviceClass {
    File,           // a regular file
    Fifo,           // a named pipe
    SerialLine,     // a serial port of any driver: its kernel counts what the line has to send
    PseudoTerminal, // a pty's slave side (or another virtual terminal): no count is kept
    LinePrinter,    // the parallel port's lp driver
    UsbPrinter,     // usblp
    Device,         // any other character device
    Other           // a folder, a block device, a socket
};

TDeviceClass DeviceClassOf(const struct stat &st);

} // namespace Platform
