/*
 * A progress gauge whose range setters keep MinValue <= Progress <= MaxValue. Changed tells the
 * front end only when the whole percentage changes. To skip most updates early, it caches the band
 * of progress values that map to the drawn percentage, and any range change clears that band.
 */
#include <CGauges.h>

#include <platform/frontend.h>

#include <algorithm>

// Computed in 64 bits: min 0, max 200, progress 50 gives 50 * 100 / 200 = 25; an empty range gives
// 0.
int TCGauge::GetPercentDone() const {
    long long range = static_cast<long long>(max_) - min_;
    if (range <= 0)
        return 0;
    return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 / range);
}

void TCGauge::SetMinValue(int Value) {
    if (Value > max_)
        throw Exception("Gauge value out of range: MinValue above MaxValue");
    min_ = Value;
    progress_ = std::max(progress_, min_);
    // Clears the cached band, so the next Changed recomputes it for the new range.
    sameFrom_ = sameBelow_ = 0;
    Changed();
}

void TCGauge::SetMaxValue(int Value) {
    if (Value < min_)
        throw Exception("Gauge value out of range: MaxValue below MinValue");
    max_ = Value;
    progress_ = std::min(progress_, max_);
    sameFrom_ = sameBelow_ = 0;
    Changed();
}

void TCGauge::SetProgress(int Value) {
    progress_ = std::clamp(Value, min_, max_);
    Changed();
}

void TCGauge::Changed() {
    // progress_ in [sameFrom_, sameBelow_) still maps to the drawn percentage; both start at 0, an
    // empty band.
    if (progress_ >= sameFrom_ && progress_ < sameBelow_)
        return;
    int percent = GetPercentDone();
    // Percentage k holds from the first progress whose k * range <= 100 * (progress - min).
    long long range = static_cast<long long>(max_) - min_;
    if (range > 0) {
        // For min 0, range 200 and percent 25: sameFrom_ = (5000 + 99) / 100 = 50 and sameBelow_ =
        // (5200 + 99) / 100 = 52, so 50 and 51 give 25 and 52 gives 26.
        sameFrom_ = min_ + (percent * range + 99) / 100;
        sameBelow_ = min_ + ((percent + 1) * range + 99) / 100;
    }
    if (percent == drawnPercent_)
        return;
    drawnPercent_ = percent;
    // A hidden gauge still records the percentage but does not notify.
    if (Showing())
        Platform::FrontEnd().GaugeChanged(*this);
}

// Kind handles only gkHorizontalBar here; any other Kind, like any unknown name, goes to
// TGraphicControl.
bool TCGauge::SetProperty(const AnsiString &PropName, const TStoredValue &Value) {
    if (PropName == "ForeColor")
        return ColorFromIdent(StoredIdent(Value), ForeColor);
    if (PropName == "BackColor")
        return ColorFromIdent(StoredIdent(Value), BackColor);
    if (PropName == "MinValue")
        MinValue = StoredInteger(Value);
    else if (PropName == "MaxValue")
        MaxValue = StoredInteger(Value);
    else if (PropName == "Progress")
        Progress = StoredInteger(Value);
    else if (PropName == "ShowText")
        ShowText = StoredBoolean(Value);
    else if (PropName == "Kind" && StoredIdent(Value) == "gkHorizontalBar")
        Kind = gkHorizontalBar;
    else
        return TGraphicControl::SetProperty(PropName, Value);
    return true;
}
