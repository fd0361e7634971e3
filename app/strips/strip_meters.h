#pragma once
// What the router sends to the speakers. StripMeter stands beside a strip's fader: the application's
// left and right as two segmented bars with a red-zone glow and a clip lamp; it watches only its own
// meter cell, so a meter tick redraws only the strips whose reading changed. MasterMeter runs along
// the bottom of the console: everything routed, on two needle dials with their own glows and lamps.
// Neither keeps state; a click on a clip lamp goes back to the meter store.

#include "app/kit/meters.h"
#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"

#include <QPointer>
#include <QWidget>

namespace quill {

class MeterStore;
class StripMeterCell;
class VUMeter;

class StripMeter : public StereoSegmentMeter {
    Q_OBJECT
public:
    // The glow and its lamp are placed in `parent`, beside the meter.
    StripMeter(MeterStore& meters, StripMeterCell* cell, const AppEntry& entry, double height, QWidget* parent);

    static double width(const ConsoleMetrics& m) { return m.pt(16); }
    void setEntry(const AppEntry& entry);
    void setMeterHeight(double height);
    RedZoneGlow* redZone() const { return glow_; }
    QSize sizeHint() const override;

private:
    void follow();
    MeterStore& meters_;
    QPointer<StripMeterCell> cell_;
    AppEntry entry_;
    double height_;
    RedZoneGlow* glow_;
};

class MasterMeter : public QWidget {
    Q_OBJECT
public:
    static inline const QString help = QStringLiteral(
        "Master: everything Quillotone routes, left and right as the speakers get them (each side its own "
        "channel); 0 dBFS reads +3. Glows red from -3 dBFS; click a clip lamp to clear it.");

    MasterMeter(MeterStore& meters, double height, QWidget* parent = nullptr);
    // The meter's height in the console for a window height: a tenth, to the nearest point, at least 90.
    static double height(double windowHeight);
    using QWidget::height;
    void setMeterHeight(double height);
    VUMeter* dial(int side) const { return side == 0 ? left_ : right_; }
    RedZoneGlow* redZone(int side) const { return side == 0 ? leftGlow_ : rightGlow_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void follow();
    MeterStore& meters_;
    double height_;
    ConsoleMetrics metrics_;
    VUMeter* left_;
    VUMeter* right_;
    RedZoneGlow* leftGlow_;
    RedZoneGlow* rightGlow_;
};

}  // namespace quill
