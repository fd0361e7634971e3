/*
 * Sums rounded row heights into outputsHeight, which feeds fixedHeight and then height; both group
 * formulas take the tallest strip at the shortest fader.
 */
#include "app/strips/strip_layout.h"

#include "app/kit/state/detent_slider_law.h"
#include "app/model/app_entry.h"

#include <algorithm>

namespace quill {

double StripLayout::sliderHeight() const { return DetentSliderLaw::height(m); }

double StripLayout::outputsHeight(int n) const {
    // With a factor of 1, four outputs on a wide strip show three chips: 16 + 4 + 66 + 8 = 94,
    // plus 54 for their level rows and 26 for the more-outputs row, 174 in all. Zero outputs are
    // measured as one chip.
    const int shown = std::min(std::max(n, 1), chipsShown());
    double h = outputsHeadingHeight() + outputsGap() + shown * chipHeight() + (shown - 1) * outputsGap();
    if (n >= 2 && !compact) h += shown * (levelGap() + levelHeight());
    if (n > chipsShown()) h += outputsGap() + chipHeight();
    return h;
}

double StripLayout::fixedHeight(int n) const {
    return outputsHeight(n) + scribbleHeight() + eqRowHeight() + 2 * sliderHeight() + 5 * gap() + faderBlockExtra() +
           2 * inset();
}

double StripLayout::height(int n, double fader) const {
    return fixedHeight(n) + std::clamp(fader, faderMin(), faderMax());
}

double StripLayout::groupHeightForOutputCounts(const std::vector<int>& counts) const {
    double tallest = 0;
    for (int n : counts) tallest = std::max(tallest, height(n, faderMin()));
    return tallest + groupLabelHeight() + groupLabelGap() + groupShadowRoom;
}

double StripLayout::groupHeight(const std::vector<AppEntry>& entries) const {
    double tallest = 0;
    for (const AppEntry& e : entries) {
        // An entry without a preference counts as 0 outputs, which still gets one chip's height.
        const int n = e.preference ? int(1 + (e.preference->extraOutputs ? e.preference->extraOutputs->size() : 0)) : 0;
        tallest = std::max(tallest, height(n, faderMin()));
    }
    return tallest + groupLabelHeight() + groupLabelGap() + groupShadowRoom;
}

}  // namespace quill
