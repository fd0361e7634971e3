/*
 * Feeds levels from the meter store to a strip's bars and to the two master dials. A change signal
 * only prompts follow, which reads the current values and passes them to the meters and their
 * glows. Both constructors end with follow, so a new meter need not wait for the next change.
 * Clicks on a clip lamp go the other way, to the store.
 */
#include "app/strips/strip_meters.h"
#include "app/kit/plain_text.h"

#include "app/model/meter_store.h"
#include "app/strips/vu_meter.h"

#include <algorithm>
#include <cmath>

namespace quill {

// MARK: strip meter

StripMeter::StripMeter(MeterStore& meters, StripMeterCell* cell, const AppEntry& entry, double height, QWidget* parent)
    : StereoSegmentMeter(parent), meters_(meters), cell_(cell), entry_(entry), height_(height) {
    // The callback reads entry_ when it runs, so after setEntry it clears the new entry's clip.
    // The levels still come from the cell given at construction.
    glow_ = new RedZoneGlow(this, 4, [this] { meters_.clearClip(entry_); });
    setToolTip(PlainText::isolated(entry.identity.name) + QStringLiteral(": left and right, as its speaker gets them"));
    if (cell_) connect(cell_, &StripMeterCell::readingChanged, this, &StripMeter::follow);
    follow();
}

void StripMeter::setEntry(const AppEntry& entry) {
    entry_ = entry;
    setToolTip(PlainText::isolated(entry.identity.name) + QStringLiteral(": left and right, as its speaker gets them"));
}

void StripMeter::setMeterHeight(double height) {
    height_ = height;
    updateGeometry();
}

QSize StripMeter::sizeHint() const { return QSize(int(width(StripContext::metricsFor(parent()))), int(height_)); }

void StripMeter::follow() {
    // The cell can be absent or destroyed before the meter; the last levels set then stay.
    if (!cell_) return;
    const StripReading& r = cell_->reading();
    setLevels(r.left, r.right);
    glow_->setGlow(r.glow);
}

// MARK: master meter

double MasterMeter::height(double windowHeight) { return std::max(90.0, std::round(windowHeight * 0.1)); }

MasterMeter::MasterMeter(MeterStore& meters, double height, QWidget* parent)
    : QWidget(parent), meters_(meters), height_(height), metrics_(StripContext::metricsFor(parent)) {
    left_ = new VUMeter(0, metrics_, 12, QStringLiteral("L"), this);
    right_ = new VUMeter(0, metrics_, 12, QStringLiteral("R"), this);
    auto clear = [this] { meters_.clearMasterClip(); };
    leftGlow_ = new RedZoneGlow(left_, 12, clear);
    rightGlow_ = new RedZoneGlow(right_, 12, clear);
    setToolTip(help);
    connect(&meters_, &MeterStore::masterChanged, this, &MasterMeter::follow);
    if (auto* context = StripContext::of(parent))
        connect(context, &ConsoleMetricsSource::metricsChanged, this, [this](const ConsoleMetrics& m) {
            metrics_ = m;
            left_->setMetrics(m);
            right_->setMetrics(m);
            // The gap between the dials depends on the scale, which can change without a resize.
            // The handler ignores its argument, so null will do.
            resizeEvent(nullptr);
        });
    follow();
}

void MasterMeter::setMeterHeight(double height) {
    height_ = height;
    updateGeometry();
}

// Each dial is wanted 1.6 times as wide as high: at height 90 and factor 1 that is 12 + 288 = 300.
QSize MasterMeter::sizeHint() const { return QSize(int(metrics_.pt(12) + 2 * height_ * 1.6), int(height_)); }

void MasterMeter::follow() {
    const auto& m = meters_.master();
    left_->setLevel(m.left);
    right_->setLevel(m.right);
    leftGlow_->setGlow(m.glowLeft);
    rightGlow_->setGlow(m.glowRight);
}

void MasterMeter::resizeEvent(QResizeEvent*) {
    // Two dials side by side, pt(12) apart, filling the width and the height.
    const double gap = metrics_.pt(12);
    // A width of 300 gives two dials of 144, the right one starting at 156. The floor of 0 covers
    // widths smaller than the gap.
    const double w = std::max(0.0, (width() - gap) / 2);
    left_->setGeometry(QRectF(0, 0, w, height()).toRect());
    right_->setGeometry(QRectF(w + gap, 0, w, height()).toRect());
}

}  // namespace quill
