// A form drawn with FLTK: a window built from the form's control tree.
#pragma once

#include <Forms.hpp>
#include <platform/form_geometry.h>

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <map>
#include <string>
#include <vector>

class TCGauge;

namespace Platform {

Fl_Color ToFlColor(TColor Color);
// The FLTK font for a framework font (family and style; the family is found by
// fontconfig, so "Arial" gives the closest installed face).
Fl_Font ToFlFont(const TFont &Font);
// The pixel size for a font height: negative is the character height itself,
// positive the cell height with its leading.
int ToFlFontSize(const TFont &Font);

// Where a container's visible children go inside its client area of W x H, by
// their Align (top, bottom, left, right, client, in that order) or their own
// Left/Top/Width/Height.
std::vector<std::pair<TControl *, TRect>> LayOut(const TWinControl &Parent, int W, int H);

// The gauge, drawn by GaugeGeometry: a bar in ForeColor over BackColor, the
// percentage in BackColor over the bar and in the font colour elsewhere. It
// shows the percentage it was last given, never the live gauge.
class TGaugeView : public Fl_Progress {
public:
    TGaugeView(int X, int Y, int W, int H, const TCGauge &Gauge, Fl_Font Face, int Size,
               Fl_Color TextColor);
    void Update(int Percent);

protected:
    void draw() override;

private:
    int percent_ = 0;
    bool showText_;
    Fl_Color fore_, back_, text_;
};

// The window for one form, sized to its client area. Controls that are not
// visible are not built; a page control shows its active page without tabs.
class TFormView : public Fl_Double_Window {
public:
    explicit TFormView(TForm &Form);
    TGaugeView *FindGauge(const TCGauge &Gauge) const;
    Fl_Font FormFont() const { return font_; }
    int FormFontSize() const { return fontSize_; }

private:
    void Build(const TWinControl &Parent, int X, int Y, int W, int H);
    std::string caption_; // the label's text, which FLTK does not copy
    Fl_Font font_;
    int fontSize_;
    Fl_Color textColor_;
    std::map<const TCGauge *, TGaugeView *> gauges_;
};

} // namespace Platform
