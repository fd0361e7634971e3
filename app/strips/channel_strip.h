#pragma once
// One application's column on the console: scribble strip, output block, EQ key, bass and balance
// sliders, and the fader block (long fader, strip meter, typed dB readout, mute, solo, link, colour and
// menu keys). Every edit is one model call; the strip keeps only mirrors of the level and bass its own
// controls drag, and the state of its connect sweep.
//
// Scale and narrow flag come from the nearest StripContext of the parent it is built with (the console's,
// or the tray popover's own with narrow off). The rows are placed with StripLayout's numbers, so a strip
// given StripLayout::height(outputs, fader) is exactly filled; the fader takes what is left, within the
// fader range.
//
// The output block: outputBlock() is a widget of exactly StripLayout::outputsHeight(outputs) at the
// strip's content width, between the scribble strip and the EQ row. The output list is its only child,
// filling it; the strip resizes both when the number of outputs changes and hands the list every row.

#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_layout.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quill {

class AudioModel;
class LongFader;
class DetentSlider;
class TypedValueField;
class GlowingScribble;
class StripMeter;
class MuteKey;
class SoloKey;
class BalanceRow;
class LinkKey;
class ColourKey;
class StripMenu;
class StripColourCap;
class ConnectSweep;
class StripKey;
class EqKey;
class VolumeReadout;
class OutputList;

class ChannelStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double sweepSeconds = 0.9;
    static constexpr double popSeconds = 0.25;
    static constexpr double sweepEndSeconds = 0.95;
    static constexpr double fadeSeconds = 0.3;

    ChannelStrip(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);
    ~ChannelStrip() override;

    const AppEntry& entry() const;
    // The strips area hands in the republished row (the strip also follows the model by itself).
    void setEntry(const AppEntry& entry);

    StripLayout layout() const { return StripLayout(metrics_, compact_); }
    const ConsoleMetrics& metrics() const { return metrics_; }
    bool compact() const { return compact_; }
    // The fader's height in the current geometry.
    double faderHeight() const { return faderHeight_; }
    // The height that lays the strip out with a fader of `fader` points.
    double heightFor(double fader) const;

    // Mirrors of the dragged values.
    double volume() const { return volume_; }
    float bass() const { return bass_; }
    bool typingVolume() const;
    // The readout's text, and what a Return on the open field does with `text` (true: applied).
    QString readoutText() const;
    bool applyTypedVolume(const QString& text);
    QString readoutHelp() const;
    QString equalizerHelp() const;
    QString accessibleLabel() const;
    bool lit() const;
    // What the controls of an application left out past the limit of saved apps tell, being off.
    static QString leftOutReason();

    // The connect sweep and the icon's pop.
    void celebrate();
    bool sweeping() const { return sweeping_; }
    double sweepProgress() const;
    bool popped() const { return pop_; }

    // The pieces, for the strips area, the tests and the snapshots.
    GlowingScribble* scribble() const { return scribble_; }
    QWidget* outputBlock() const { return outputs_; }
    OutputList* outputList() const { return outputList_; }
    StripKey* eqKey() const;
    DetentSlider* bassSlider() const { return bassSlider_; }
    BalanceRow* balanceRow() const { return balance_; }
    LongFader* fader() const { return fader_; }
    StripMeter* meter() const { return meter_; }
    TypedValueField* readout() const;
    MuteKey* muteKey() const { return mute_; }
    SoloKey* soloKey() const { return solo_; }
    LinkKey* linkKey() const { return link_; }
    ColourKey* colourKey() const { return colour_; }
    StripMenu* stripMenu() const { return menu_; }
    StripColourCap* colourCap() const { return cap_; }
    ConnectSweep* sweep() const { return sweepView_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void entryChanged(const AppEntry& before);
    void styleChanged();
    void showLeftOut();
    void relayout();
    void restyle(const ConsoleMetrics& metrics, bool compact);
    void showVolume();
    void placeKey(QWidget* key, double x, double y, double rowHeight);
    void tickSweep();

    AudioModel& model_;
    StripEntry* entry_;
    ConsoleMetrics metrics_;
    bool compact_;
    double volume_ = 1.0;
    float bass_ = 0;
    double faderHeight_ = 0;

    bool sweeping_ = false;
    bool pop_ = false;
    double sweepStart_ = -1;  // uptime the sweep's animation began; below 0 before the first turn
    double fadeStart_ = -1;   // uptime the sweep began to fade
    QTimer frames_;

    GlowingScribble* scribble_;
    QWidget* outputs_;
    OutputList* outputList_;
    EqKey* eq_;
    DetentSlider* bassSlider_;
    BalanceRow* balance_;
    LongFader* fader_;
    StripMeter* meter_;
    VolumeReadout* readout_;
    MuteKey* mute_;
    SoloKey* solo_;
    LinkKey* link_;
    ColourKey* colour_;
    StripMenu* menu_;
    StripColourCap* cap_;
    ConnectSweep* sweepView_;
};

}  // namespace quill
