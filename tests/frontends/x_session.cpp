/*
 * Starts a private Xvfb server, reads the display number it reports, and then uses an Xlib
 * connection to find test windows by name, read their properties and geometry, ask them to close
 * and copy their pixels. TXvfb owns the server process, and its destructor resumes a stopped
 * server before terminating it. TXClient installs an error handler that ignores X errors, so
 * queries on windows that have vanished return empty or zero results. WaitFor polls a predicate
 * until a deadline, and WaitForWindow is built on it.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <sstream>
#include <thread>

namespace WindowTest {
namespace {

// Windows come and go while the tests look at them; a vanished one is not an error.
int IgnoreXError(Display *, XErrorEvent *) {
    // Returning 0 tells Xlib the error is handled, so the program carries on.
    return 0;
}

} // namespace

std::string FindOnPath(const std::string &Name) {
    const char *path = std::getenv("PATH");
    // With PATH unset, only these two directories are searched.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as between the colons of "a::b", stands for the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + Name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

bool WaitFor(const std::function<bool()> &Ready, Clock::duration Timeout) {
    auto deadline = Clock::now() + Timeout;
    for (;;) {
        // Ready is tested before the deadline check, so it runs at least once even with a zero
        // Timeout.
        if (Ready())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

TXvfb::TXvfb(const std::string &Xvfb) {
    // Xvfb writes the display number it took to -displayfd once it accepts
    // connections: here its stdout.
    std::string screen = std::to_string(ScreenW) + "x" + std::to_string(ScreenH) + "x24";
    try {
        process_ = std::make_unique<TProcess>(std::vector<std::string>{
            Xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    } catch (const std::exception &) {
        return;
    }
    // Waits up to 15 for the first line of stdout: output "3\n" gives display ":3". On time-out
    // display_ stays empty.
    if (process_->WaitFor("\n", false, 15))
        display_ = ":" + process_->Out().substr(0, process_->Out().find('\n'));
}

void TXvfb::Kill() {
    process_->Signal(SIGKILL);
    process_->Wait(5s);
}

void TXvfb::Stop() {
    process_->Signal(SIGSTOP);
}

void TXvfb::Continue() {
    process_->Signal(SIGCONT);
}

TXvfb::~TXvfb() {
    if (process_) {
        process_->Signal(SIGCONT); // a stopped server acts on nothing else
        process_->Signal(SIGTERM);
        process_->Wait(5s); // and killed when it takes longer
    }
}

int TImage::Count(int X, int Y, int W_, int H_, const std::function<bool(TRgb)> &Test) const {
    int n = 0;
    // The loops are bounded by the image's W and H members, not by the W_ and H_ parameters. So X
    // = -5, W_ = 10 on an image 4 wide visits x = 0..3 only.
    for (int y = std::max(0, Y); y < std::min(H, Y + H_); ++y)
        for (int x = std::max(0, X); x < std::min(W, X + W_); ++x)
            n += Test(At(x, y)) ? 1 : 0;
    return n;
}

TXClient::TXClient(const std::string &Name_) {
    XSetErrorHandler(IgnoreXError);
    display_ = XOpenDisplay(Name_.c_str());
    if (display_ == nullptr)
        throw std::runtime_error("cannot open display " + Name_);
}

TXClient::~TXClient() {
    XCloseDisplay(display_);
}

std::string TXClient::Name(Window W) {
    char *name = nullptr;
    std::string text;
    // XFetchName can fail or find no name, and then text stays empty.
    if (XFetchName(display_, W, &name) && name)
        text = name;
    if (name)
        XFree(name);
    return text;
}

std::pair<std::string, std::string> TXClient::Class(Window W) {
    XClassHint hint = {};
    std::pair<std::string, std::string> names;
    if (XGetClassHint(display_, W, &hint)) {
        names = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

bool TXClient::Viewable(Window W) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, W, &attributes) && attributes.map_state == IsViewable;
}

void TXClient::Collect(Window Parent, const std::string &Name_, int Depth,
                       std::vector<Window> &Found) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, Parent, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        // A matching viewable window is taken without searching its children. Any other window is
        // searched further while Depth allows.
        if (Name(children[i]) == Name_ && Viewable(children[i]))
            Found.push_back(children[i]);
        else if (Depth > 0)
            Collect(children[i], Name_, Depth - 1, Found); // inside a manager's frame
    }
    if (children)
        XFree(children);
}

std::vector<Window> TXClient::FindWindows(const std::string &Name_) {
    std::vector<Window> found;
    // Depth 2 examines three levels below the root: the root's children, their children, and one
    // level more.
    Collect(DefaultRootWindow(display_), Name_, 2, found);
    return found;
}

Window TXClient::WaitForWindow(const std::string &Name_, Clock::duration Timeout) {
    Window window = 0;
    WaitFor(
        [&] {
            auto found = FindWindows(Name_);
            // Two or more matches count as not found, so the wait continues until exactly one
            // remains.
            window = found.size() == 1 ? found[0] : 0;
            return window != 0;
        },
        Timeout);
    return window;
}

TGeometry TXClient::Geometry(Window W) {
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display_, W, &attributes);
    int x = 0, y = 0;
    Window child;
    // Maps W's origin to root coordinates. The child window result is not used.
    XTranslateCoordinates(display_, W, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::optional<std::string> TXClient::TextProperty(Window W, const char *Property) {
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // The length 65536 is in 32-bit units. The property is not deleted after reading.
    if (XGetWindowProperty(display_, W, XInternAtom(display_, Property, False), 0, 65536, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success ||
        data == nullptr || type == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char *>(data), items);
    XFree(data);
    return text;
}

std::vector<long> TXClient::LongsProperty(Window W, const char *Property) {
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, W, XInternAtom(display_, Property, False), 0, 64, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data && format == 32)
        values.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + items);
    if (data)
        XFree(data);
    return values;
}

void TXClient::RequestClose(Window W) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = W;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created W.
    XSendEvent(display_, W, False, NoEventMask, &event);
    // Flushes the request to the server now instead of leaving it in the output buffer.
    XFlush(display_);
}

TImage TXClient::Grab(Window W) {
    TGeometry g = Geometry(W);
    TImage image;
    XImage *pixels =
        XGetImage(display_, DefaultRootWindow(display_), g.X, g.Y, static_cast<unsigned>(g.W),
                  static_cast<unsigned>(g.H), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return image;
    image.W = g.W;
    image.H = g.H;
    image.Pixels.reserve(static_cast<size_t>(g.W) * static_cast<size_t>(g.H));
    for (int y = 0; y < g.H; ++y) {
        for (int x = 0; x < g.W; ++x) {
            unsigned long p = XGetPixel(pixels, x, y);
            // Splits each pixel value as 0xRRGGBB into its red, green and blue bytes.
            image.Pixels.push_back({static_cast<int>((p >> 16) & 0xFF),
                                    static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)});
        }
    }
    XDestroyImage(pixels);
    return image;
}

} // namespace WindowTest
