// The receiving ends of the printer's line: a pseudo-terminal, a FIFO and a serial device.
//
// A line hands the session its bytes and tells it when the sender opens and closes the port.
// On a pty and a FIFO, opens and closes are watched with inotify on the device node (or the
// FIFO), so a close followed at once by a new open is still seen as two connections, which a
// hang-up alone would not show. A serial line carries no opens and closes: there a connection
// is a burst of bytes, and it ends when the line has been silent for a while.
#pragma once

#include "options.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace printer {

enum class LineEvent { opened, closed };

// Setting a line up failed (the sim cannot start).
struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Line {
public:
    virtual ~Line() = default;

    // The path a sender opens (the pty's slave device, or the FIFO).
    virtual const std::string &device() const = 0;
    // Readable when there is data; -1 after a hang-up.
    virtual int data_fd() const = 0;
    // Readable when there are opens or closes to take.
    virtual int event_fd() const = 0;

    // Appends the opens and closes seen so far, in order. Never blocks.
    virtual void take_events(std::deque<LineEvent> &out) = 0;
    // Reads what is there, up to buffer.size(); 0 when nothing is there now. Never blocks.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // Called once a close has been handled.
    virtual void after_close() {}
    // Asks the sender to stop (XOFF on a pty) and to go on (XON).
    virtual void hold_sender() = 0;
    virtual void release_sender() = 0;
    // Drops the line: the sender's writes fail from now on.
    virtual void hang_up() = 0;
};

// A pseudo-terminal pair with the slave at the kernel's default settings, or with its output
// processing off when `transparent`. `link` may be empty.
std::unique_ptr<Line> open_pty_line(const std::string &link, bool transparent = false);

// A FIFO created at `path`.
std::unique_ptr<Line> open_fifo_line(const std::string &path);

// An existing serial device (a tty), made byte-transparent on the sim's side: no input
// translation, no canonical mode, no echo, and no XON/XOFF taken from the line (IXON off: 0x11
// and 0x13 are data). Speed, framing, IXOFF and hardware flow control stay as the user set
// them; the settings are restored when the line is closed. A connection starts with the first
// byte after a silence and ends after `gap` of silence. Fails if another program holds the
// device exclusively or locked.
// The printer's side of a USB printer gadget is taken too: it reports `held` to the host while
// the sender is held (and ready again after), and fails to open for any other device when
// `held` is not `ready`.
std::unique_ptr<Line> open_serial_line(const std::string &path, std::chrono::nanoseconds gap,
                                       HeldStatus held = HeldStatus::ready);

// Puts back every line still set up (a serial device's settings and exclusive flag, the link,
// the FIFO) from a crash signal's handler: async-signal-safe, and the line is then given up.
void release_lines_in_crash() noexcept;

// How long a serial line must be silent to end a connection, for a given minimum pause: half of
// it, between 0.1 s and 1 s.
std::chrono::nanoseconds serial_gap(std::chrono::nanoseconds min_pause);

} // namespace printer
