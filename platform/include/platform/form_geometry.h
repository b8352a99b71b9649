// Where a form's window goes and how a gauge is drawn, for every window
// front-end alike: plain arithmetic on rectangles, which each front-end turns
// into its own calls. Header-only, so that the window module needs nothing
// more from the program that loads it.
#pragma once

#include <Forms.hpp>

#include <algorithm>
#include <string>

namespace Platform {

struct TRect {
    int X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const TRect &) const = default;
};

enum class TPlaceBy {
    Form,   // at the form's own Left and Top
    System, // where the window system puts a new window (the X and Y are unused)
    Centre, // in the middle of the screen
};

struct TPlacement {
    TPlaceBy By = TPlaceBy::System;
    int X = 0, Y = 0; // the window's corner, for Form and Centre
    bool operator==(const TPlacement &) const = default;
};

// Where a window of W x H goes for a form with this Position and designed
// corner (Left, Top), on a screen whose area is Screen. poDesigned and
// poDefaultSizeOnly keep the designed corner; poDefault and poDefaultPosOnly
// leave the place to the window system; the centred positions put the window
// in the middle of the screen (poMainFormCenter and poOwnerFormCenter have no
// other form to centre on here). A window larger than the screen is centred
// all the same: its middle is the screen's.
inline TPlacement PlaceWindow(TPosition Position, int Left, int Top, int W, int H,
                              const TRect &Screen) {
    switch (Position) {
    case poDesigned:
    case poDefaultSizeOnly:
        return {TPlaceBy::Form, Left, Top};
    case poDefault:
    case poDefaultPosOnly:
        return {TPlaceBy::System, 0, 0};
    case poScreenCenter:
    case poDesktopCenter:
    case poMainFormCenter:
    case poOwnerFormCenter:
        break;
    }
    return {TPlaceBy::Centre, Screen.X + (Screen.W - W) / 2, Screen.Y + (Screen.H - H) / 2};
}

// A gauge's parts inside Bounds: a one-pixel border for a single-line style,
// the bar filled from the left in proportion to the percentage (clamped to 0
// to 100), the rest, and the percentage's text ("42%", empty when the gauge
// shows none), centred on the inner area and clipped to each part: the
// background colour over the bar, the text colour over the rest.
struct TGaugeGeometry {
    bool Border = false;
    TRect Inner, Bar, Rest;
    int Percent = 0;
    std::string Text;
};

inline TGaugeGeometry GaugeGeometry(const TRect &Bounds, bool Border, int Percent, bool ShowText) {
    TGaugeGeometry g;
    g.Border = Border;
    g.Inner = Bounds;
    if (Border)
        g.Inner = {Bounds.X + 1, Bounds.Y + 1, Bounds.W - 2, Bounds.H - 2};
    g.Inner.W = std::max(0, g.Inner.W);
    g.Inner.H = std::max(0, g.Inner.H);
    g.Percent = std::clamp(Percent, 0, 100);
    int filled = g.Inner.W * g.Percent / 100;
    g.Bar = {g.Inner.X, g.Inner.Y, filled, g.Inner.H};
    g.Rest = {g.Inner.X + filled, g.Inner.Y, g.Inner.W - filled, g.Inner.H};
    if (ShowText)
        g.Text = std::to_string(g.Percent) + "%";
    return g;
}

} // namespace Platform
