#pragma once
// The per-view owner of one visuals engine: turns the settings, the latest visuals snapshot, the music
// glow and the machine's power state into one frame's input, and republishes the engine's frame plan
// (render scale and frame rate) so the drawing view can size and pace itself. Main thread only.

#include <QObject>

#include <functional>
#include <optional>

#include "app/kit/state/music_glow.h"
#include "app/model/meter_store.h"
#include "app/visuals/visual_frame.h"
#include "app/visuals/visuals_engine.h"
#include "platform/desktop/power_state.h"

namespace quill {

class VisualsRuntime : public QObject {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(int framesPerSecond READ framesPerSecond NOTIFY framesPerSecondChanged)

public:
    using PowerReader = std::function<PowerReading()>;

    explicit VisualsRuntime(PowerReader powerReader = {}, QObject* parent = nullptr);

    VisualsEngine engine;

    double scale() const { return scale_; }
    int framesPerSecond() const { return framesPerSecond_; }

    // Asks the system at most once per second of the caller's clock; the first call always asks.
    bool lowPower(double now);
    // The palette's hue offset in turns while the glow is followed and following music: its distance
    // from the resting gold.
    static std::optional<double> glowHue(const VisualSettings& settings, bool glowActive, double hueDegrees);
    VisualInput input(const VisualSettings& settings, const VisualsSnapshot& snapshot, std::optional<double> glowHue,
                      bool fullScreen, bool porcelain, double now);
    // The same from the meter store's last snapshot and the glow driver's state (the driver may be absent).
    VisualInput input(const VisualSettings& settings, const MeterStore& meters, const MusicGlowDriver* glow,
                      bool fullScreen, bool porcelain, double now);
    // After every drawn frame: a changed plan is published one main-queue turn later, never inside the
    // frame that caused it.
    void afterFrame(double now);

    double lastPressureCheck = -10;
    bool lowPowerCached = false;

signals:
    void scaleChanged(double scale);
    void framesPerSecondChanged(int framesPerSecond);

private:
    void publish(double scale, int framesPerSecond);

    PowerReader powerReader_;
    double scale_ = 1.0;
    int framesPerSecond_ = 60;
};

}  // namespace quill
