/*
 * Builds an FLTK window from a framework form's control tree and converts the form's colours and
 * fonts. Constructing the window makes it FLTK's current group, so every widget that Build creates
 * with new is added to it until end(). Build asks LayOut where each visible child goes and
 * recurses into containers and into the chosen page of a page control. Gauges become TGaugeView
 * widgets, recorded in a map so that FindGauge can hand them out for Update. Radio groups become
 * an inert frame of round buttons, and fonts get FLTK slots from FL_FREE_FONT upward, cached by
 * style and family.
 */
#include "form_view.h"

#include "x11_window.h"

#include <CGauges.h>
#include <ComCtrls.hpp>
#include <ExtCtrls.hpp>

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <deque>

namespace Platform {
namespace {

// The system colours the framework names, as the original platform's classic
// scheme shows them.
const Fl_Color kButtonFace = fl_rgb_color(212, 208, 200);
const Fl_Color kWindowText = FL_BLACK;
const Fl_Color kBorder = FL_BLACK;

// FLTK reads '@' in a label as the start of a symbol; "@@" is a plain '@'.
std::string Literal(const std::string &text) {
    std::string plain;
    for (char c : text) {
        plain += c;
        if (c == '@')
            plain += '@';
    }
    return plain;
}

// Style is searched for the exact style name, so fsBold must appear as a string in the font's
// style list.
bool HasStyle(const TFont &font, const char *style) {
    return std::find(font.Style.begin(), font.Style.end(), style) != font.Style.end();
}

// A group that takes no input: what the front-end shows is for looking at only.
class TInertGroup : public Fl_Group {
public:
    using Fl_Group::Fl_Group;
    // Returning 0 for every event keeps the group and the round buttons inside it from reacting to
    // clicks or keys.
    int handle(int) override { return 0; }
};

} // namespace

Fl_Color ToFlColor(TColor Color) {
    // The high bit marks a system colour: only clWindowText gets its own colour, and every other
    // system colour falls back to the button face grey. Otherwise 0x00FF8000 splits into red 0x00,
    // green 0x80 and blue 0xFF.
    if (static_cast<unsigned>(Color) & 0x80000000u) { // a system colour
        switch (Color) {
        case clWindowText:
            return kWindowText;
        case clBtnFace:
        default:
            return kButtonFace;
        }
    }
    // 0x00BBGGRR: each cast keeps one channel's byte.
    return fl_rgb_color(static_cast<uchar>(Color & 0xFF), static_cast<uchar>((Color >> 8) & 0xFF),
                        static_cast<uchar>((Color >> 16) & 0xFF));
}

Fl_Font ToFlFont(const TFont &Font) {
    // FLTK keeps the name's pointer, so the names live as long as the program.
    static std::deque<std::string> names;
    static std::map<std::string, Fl_Font> fonts;
    bool bold = HasStyle(Font, "fsBold"), italic = HasStyle(Font, "fsItalic");
    // The first character is FLTK's style code: ' ' plain, B bold, I italic, P both.
    std::string name = std::string(1, bold ? (italic ? 'P' : 'B') : (italic ? 'I' : ' ')) +
                       (Font.Name.empty() ? std::string("sans") : Font.Name);
    auto found = fonts.find(name);
    if (found != fonts.end())
        return found->second;
    // The slot is FL_FREE_FONT plus the number of fonts made so far; slots are never reused or
    // freed.
    Fl_Font font = static_cast<Fl_Font>(FL_FREE_FONT + static_cast<int>(fonts.size()));
    // A deque keeps earlier elements in place on push_back, so the pointers already handed to
    // Fl::set_font stay valid.
    names.push_back(name);
    Fl::set_font(font, names.back().c_str());
    fonts.emplace(name, font);
    return font;
}

// For example, a Height of -11 gives 11, 16 gives 12, 1 gives 1 after the max, and 0 gives the
// default 13.
int ToFlFontSize(const TFont &Font) {
    if (Font.Height < 0)
        return -Font.Height;
    if (Font.Height > 0)
        return std::max(1, Font.Height * 8 / 10); // the cell holds about 20 % leading
    return 13;
}

// Children are scanned once per alignment in a fixed order, so every top child is placed before
// any bottom child, whatever their order in the list. Each strip is clamped to the free area left.
// Every client child gets the same remainder, and alNone children keep their own unclipped bounds.
// For example, 200 by 100 with a 30-high top child gives {0,0,200,30} and a client child
// {0,30,200,70}.
std::vector<std::pair<TControl *, TRect>> LayOut(const TWinControl &Parent, int W, int H) {
    std::vector<std::pair<TControl *, TRect>> placed;
    TRect free = {0, 0, W, H};
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient, alNone}) {
        for (int i = 0; i < Parent.ControlCount(); ++i) {
            TControl *c = Parent.Controls(i);
            if (!c->Visible || c->Align != align)
                continue;
            TRect r;
            switch (align) {
            case alTop:
                r = {free.X, free.Y, free.W, std::min(c->Height, free.H)};
                free.Y += r.H;
                free.H -= r.H;
                break;
            case alBottom:
                // The bottom strip is anchored to the free area's lower edge and shrinks only the
                // free height.
                r = {free.X, free.Y + free.H - std::min(c->Height, free.H), free.W,
                     std::min(c->Height, free.H)};
                free.H -= r.H;
                break;
            case alLeft:
                r = {free.X, free.Y, std::min(c->Width, free.W), free.H};
                free.X += r.W;
                free.W -= r.W;
                break;
            case alRight:
                r = {free.X + free.W - std::min(c->Width, free.W), free.Y,
                     std::min(c->Width, free.W), free.H};
                free.W -= r.W;
                break;
            case alClient:
                r = free;
                break;
            case alNone:
                r = {c->Left, c->Top, c->Width, c->Height};
                break;
            }
            placed.emplace_back(c, r);
        }
    }
    return placed;
}

TGaugeView::TGaugeView(int X, int Y, int W, int H, const TCGauge &Gauge, Fl_Font Face, int Size,
                       Fl_Color TextColor)
    : Fl_Progress(X, Y, W, H), showText_(Gauge.ShowText), fore_(ToFlColor(Gauge.ForeColor)),
      back_(ToFlColor(Gauge.BackColor)), text_(TextColor) {
    // draw reads this box type back to decide whether to outline the gauge.
    box(Gauge.BorderStyle == bsSingle ? FL_BORDER_BOX : FL_FLAT_BOX);
    color(back_, fore_);
    labelfont(Face);
    labelsize(Size);
    labelcolor(TextColor);
    minimum(0);
    maximum(100);
    Update(Gauge.PercentDone);
}

void TGaugeView::Update(int Percent) {
    // 150 becomes 100 and -5 becomes 0; draw uses percent_, and value() keeps Fl_Progress's own
    // value in step.
    percent_ = std::clamp(Percent, 0, 100);
    value(static_cast<float>(percent_));
}

void TGaugeView::draw() {
    TGaugeGeometry g =
        GaugeGeometry({x(), y(), w(), h()}, box() == FL_BORDER_BOX, percent_, showText_);
    if (g.Border) {
        fl_color(kBorder);
        fl_rect(x(), y(), w(), h());
    }
    const TRect &in = g.Inner;
    if (in.W <= 0 || in.H <= 0)
        return;
    fl_color(fore_);
    fl_rectf(g.Bar.X, g.Bar.Y, g.Bar.W, g.Bar.H);
    fl_color(back_);
    fl_rectf(g.Rest.X, g.Rest.Y, g.Rest.W, g.Rest.H);
    if (g.Text.empty())
        return;
    fl_font(labelfont(), labelsize());
    // The text is drawn twice, clipped once to the bar and once to the rest, so a label that
    // crosses the bar's edge changes colour exactly there.
    for (auto [part, colour] : {std::pair{g.Bar, back_}, std::pair{g.Rest, text_}}) {
        fl_push_clip(part.X, part.Y, part.W, part.H);
        fl_color(colour);
        fl_draw(g.Text.c_str(), in.X, in.Y, in.W, in.H, FL_ALIGN_CENTER, nullptr, 0);
        fl_pop_clip();
    }
}

TFormView::TFormView(TForm &Form)
    : Fl_Double_Window(Form.ClientWidth(), Form.ClientHeight()), caption_(ToUtf8(Form.Caption)),
      font_(ToFlFont(Form.Font)), fontSize_(ToFlFontSize(Form.Font)),
      textColor_(ToFlColor(Form.Font.Color)) {
    // label() stores only the pointer, which is why the text is held in caption_ for the window's
    // life.
    label(caption_.c_str());
    color(ToFlColor(Form.Color));
    labelfont(font_);
    labelsize(fontSize_);
    Build(Form, 0, 0, w(), h());
    end();
}

// A gauge that was not visible, or sat on a page that was not built, gives nullptr.
TGaugeView *TFormView::FindGauge(const TCGauge &Gauge) const {
    auto found = gauges_.find(&Gauge);
    return found == gauges_.end() ? nullptr : found->second;
}

// FLTK places every widget in window coordinates, so children are offset by
// their container's position.
void TFormView::Build(const TWinControl &Parent, int X, int Y, int W, int H) {
    // LayOut's rectangles are relative to the parent's client area; adding X and Y moves them into
    // window coordinates.
    for (auto [control, r] : LayOut(Parent, W, H)) {
        int cx = X + r.X, cy = Y + r.Y;
        // Gauges, page controls and radio groups are tested before the general container case, so
        // none of them is built as a plain container; controls that match no case get no widget.
        if (auto *gauge = dynamic_cast<TCGauge *>(control)) {
            gauges_[gauge] = new TGaugeView(cx, cy, r.W, r.H, *gauge, font_, fontSize_, textColor_);
        } else if (auto *pages = dynamic_cast<TPageControl *>(control)) {
            // The active page is used if set, else the first child that is a tab sheet; the page
            // fills the whole page control, with no tabs.
            TTabSheet *page = pages->ActivePage;
            for (int n = 0; page == nullptr && n < pages->ControlCount(); ++n)
                page = dynamic_cast<TTabSheet *>(pages->Controls(n));
            if (page && page->Visible)
                Build(*page, cx, cy, r.W, r.H);
        } else if (auto *choice = dynamic_cast<TRadioGroup *>(control)) {
            // The new group becomes FLTK's current group, so the buttons created below belong to
            // it until end().
            auto *group = new TInertGroup(cx, cy, r.W, r.H);
            group->box(FL_ENGRAVED_FRAME);
            group->copy_label(Literal(choice->Caption).c_str());
            group->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
            group->labelfont(font_);
            group->labelsize(fontSize_);
            int columns = std::max(1, static_cast<int>(choice->Columns));
            int count = choice->Items.Count();
            // For example, 5 items in 2 columns give 3 rows; item 3 lands in column 1, row 1. The
            // width loses an 8-pixel inset on each side, and the top reserves the caption's
            // height.
            int rows = std::max(1, (count + columns - 1) / columns);
            int top = fontSize_ + 4, cellW = (r.W - 16) / columns,
                cellH = std::max(1, (r.H - top - 4) / rows);
            for (int n = 0; n < count; ++n) {
                auto *button = new Fl_Round_Button(cx + 8 + n % columns * cellW,
                                                   cy + top + n / columns * cellH, cellW, cellH);
                button->copy_label(Literal(choice->Items[n]).c_str());
                button->labelfont(font_);
                button->labelsize(fontSize_);
                // An ItemIndex outside 0 to count-1 leaves every button unchecked.
                button->value(n == choice->ItemIndex);
            }
            group->end();
        } else if (auto *container = dynamic_cast<TWinControl *>(control)) {
            Build(*container, cx, cy, r.W, r.H);
        }
    }
}

} // namespace Platform
