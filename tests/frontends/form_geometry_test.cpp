// The window front-ends' shared rules: where a form's window goes, and the
// parts of a gauge.
#include <platform/form_geometry.h>

#include <gtest/gtest.h>

namespace {

using Platform::TPlaceBy;
using Platform::TPlacement;
using Platform::TRect;

// Form and System placements pass the form's own left and top (30, 40) or zeros through. Every
// centred position gives the same middle: (1280 − 488) / 2 = 396 across and (1024 − 139) / 2 =
// 442.5 down, rounded down to 442.
TEST(PlaceWindow, EachPositionGoesToTheFormTheSystemOrTheMiddle) {
    const TRect screen = {0, 0, 1280, 1024};
    struct Case {
        TPosition position;
        TPlacement place;
    } cases[] = {
        {poDesigned, {TPlaceBy::Form, 30, 40}},
        {poDefaultSizeOnly, {TPlaceBy::Form, 30, 40}},
        {poDefault, {TPlaceBy::System, 0, 0}},
        {poDefaultPosOnly, {TPlaceBy::System, 0, 0}},
        {poScreenCenter, {TPlaceBy::Centre, 396, 442}},
        {poDesktopCenter, {TPlaceBy::Centre, 396, 442}},
        {poMainFormCenter, {TPlaceBy::Centre, 396, 442}},
        {poOwnerFormCenter, {TPlaceBy::Centre, 396, 442}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::PlaceWindow(c.position, 30, 40, 488, 139, screen), c.place)
            << "position " << int(c.position);
}

// Centring adds the screen's own left and top to the half-difference: (1280 − 100) / 2 = 590 and
// (1000 − 50) / 2 = 475, giving 1920 + 590 and 24 + 475.
TEST(PlaceWindow, CentresOnTheScreensOwnAreaEvenWhenTheWindowIsLarger) {
    // A screen that does not start at the origin (a second monitor, a panel).
    EXPECT_EQ(Platform::PlaceWindow(poScreenCenter, 0, 0, 100, 50, {1920, 24, 1280, 1000}),
              (TPlacement{TPlaceBy::Centre, 1920 + 590, 24 + 475}));
    // A window wider and taller than the screen is not clamped: (1280 − 1400) / 2 = −60 and (1024
    // − 1100) / 2 = −38 put its top-left corner off the screen.
    EXPECT_EQ(Platform::PlaceWindow(poScreenCenter, 0, 0, 1400, 1100, {0, 0, 1280, 1024}),
              (TPlacement{TPlaceBy::Centre, -60, -38}));
}

// A border takes one pixel from each side, so 425 by 33 at 24, 56 becomes 423 by 31 at 25, 57. At
// 50% the bar gets 423 × 50 / 100 = 211.5, rounded down to 211, and the rest starts at 25 + 211 =
// 236 with the remaining 212. Without a border the split is 212 and 213. Percentages outside
// 0..100 are clamped in both the widths and the text.
TEST(GaugeGeometry, TheBarTheRestAndTheTextShareTheInnerArea) {
    const TRect bounds = {24, 56, 425, 33}; // the download form's gauge
    struct Case {
        const char *name;
        bool border;
        int percent;
        TRect inner, bar, rest;
        const char *text;
    } cases[] = {
        {"empty", true, 0, {25, 57, 423, 31}, {25, 57, 0, 31}, {25, 57, 423, 31}, "0%"},
        {"half", true, 50, {25, 57, 423, 31}, {25, 57, 211, 31}, {236, 57, 212, 31}, "50%"},
        {"full", true, 100, {25, 57, 423, 31}, {25, 57, 423, 31}, {448, 57, 0, 31}, "100%"},
        {"no border", false, 50, {24, 56, 425, 33}, {24, 56, 212, 33}, {236, 56, 213, 33}, "50%"},
        {"below zero", true, -5, {25, 57, 423, 31}, {25, 57, 0, 31}, {25, 57, 423, 31}, "0%"},
        {"above full", true, 250, {25, 57, 423, 31}, {25, 57, 423, 31}, {448, 57, 0, 31}, "100%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Platform::TGaugeGeometry g = Platform::GaugeGeometry(bounds, c.border, c.percent, true);
        EXPECT_EQ(g.Border, c.border);
        EXPECT_EQ(g.Inner, c.inner);
        EXPECT_EQ(g.Bar, c.bar);
        EXPECT_EQ(g.Rest, c.rest);
        EXPECT_EQ(g.Text, c.text);
    }
}

// A 1 by 1 gauge has no inner area left after its border, so its size is clamped to 0 rather than
// −1 and the bar and rest are empty. With the last argument false the text is empty even at 50%.
TEST(GaugeGeometry, ATinyGaugeHasNothingToDrawAndHiddenTextIsEmpty) {
    Platform::TGaugeGeometry g = Platform::GaugeGeometry({5, 5, 1, 1}, true, 50, false);
    EXPECT_EQ(g.Inner, (TRect{6, 6, 0, 0}));
    EXPECT_EQ(g.Bar.W + g.Rest.W, 0);
    EXPECT_EQ(g.Text, "");
}

} // namespace
