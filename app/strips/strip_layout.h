#pragma once
// The one place where a channel strip's geometry is written down: its width, margin, row heights and
// fader range, and from these the height of a strip and of a group of strips. The strip lays itself
// out with these numbers and the strips area sizes its rows from the height formulas before any strip
// exists, so the two must agree exactly (the strip's tests check it). Pure arithmetic, no widgets.
//
// Every length is in points: pt(x) is x times the console factor, rounded; each member is rounded on
// its own, so sums are sums of rounded terms.

#include "app/kit/state/console_metrics.h"

#include <vector>

namespace quill {

struct AppEntry;

struct StripLayout {
    ConsoleMetrics m;
    bool compact = false;

    static constexpr int shownOutputs = 3;      // chips a wide strip shows before the more-outputs chip
    static constexpr double groupShadowRoom = 16;  // unscaled room around a group for the shadows

    explicit StripLayout(const ConsoleMetrics& metrics = ConsoleMetrics::base, bool compact = false)
        : m(metrics), compact(compact) {}

    double width() const { return m.pt(compact ? 112 : 180); }
    double inset() const { return m.pt(compact ? 8 : 10); }
    double gap() const { return m.pt(6); }
    double groupLabelGap() const { return m.pt(6); }
    double groupLabelHeight() const { return m.pt(16); }
    double outputsHeadingHeight() const { return m.pt(16); }
    double levelHeight() const { return m.pt(16); }
    double eqRowHeight() const { return m.pt(20); }
    double keyRowHeight() const { return m.pt(20); }
    double scribbleHeight() const { return m.pt(44); }
    double outputsGap() const { return m.pt(4); }
    double chipHeight() const { return m.pt(22); }
    double levelGap() const { return m.pt(2); }
    int chipsShown() const { return compact ? 1 : shownOutputs; }
    double faderMin() const { return m.pt(130); }
    double faderMax() const { return m.pt(320); }
    // The rows the narrow fader block adds under its fader (readout and two key rows).
    double faderBlockExtra() const { return compact ? 3 * keyRowHeight() + 3 * gap() : 0; }
    // The bass and balance sliders' height.
    double sliderHeight() const;

    // The output list's height for an application with n outputs: heading, the shown chips, their
    // level rows (two outputs or more, wide only) and the more-outputs row.
    double outputsHeight(int outputs) const;
    // The strip without its fader.
    double fixedHeight(int outputs) const;
    // The whole strip with a wanted fader length, held to the fader range.
    double height(int outputs, double fader) const;
    // A group of strips, each measured with the shortest fader; with the group's title and shadow room.
    double groupHeight(const std::vector<AppEntry>& entries) const;
    double groupHeightForOutputCounts(const std::vector<int>& outputCounts) const;
};

}  // namespace quill
