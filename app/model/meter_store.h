#pragma once
// The main-thread poller of the routes' peak cells: one observable cell per strip, the master reading
// with its red-zone glows, the limiter line of the events log and, while the visualiser is open, its
// snapshot. Started and stopped by the shell as console surfaces show and hide.

#include "app/model/app_entry.h"
#include "core/route/dsp/visuals_snapshot.h"
#include "core/rules/master_level.h"
#include "core/rules/meter_glow.h"
#include "core/rules/visuals_source.h"
#include "core/state/limiter_event_gate.h"
#include "core/state/strip_meter_tick.h"
#include "platform/dispatch/dispatch.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quill {

class RouteManager;

// One strip's reading; a change redraws only the views of that strip.
class StripMeterCell : public QObject {
    Q_OBJECT
public:
    explicit StripMeterCell(StripReading reading = StripReading::silent, QObject* parent = nullptr)
        : QObject(parent), reading_(std::move(reading)) {}
    const StripReading& reading() const { return reading_; }
    void setReading(const StripReading& reading) {
        reading_ = reading;
        Q_EMIT readingChanged();
    }
Q_SIGNALS:
    void readingChanged();

private:
    StripReading reading_;
};

class MeterStore : public QObject {
    Q_OBJECT
public:
    struct MasterReading {
        float left = 0;
        float right = 0;
        MeterGlow glowLeft;
        MeterGlow glowRight;
        bool operator==(const MasterReading&) const = default;
    };
    static constexpr double defaultInterval = 0.05;

    explicit MeterStore(std::shared_ptr<RouteManager> manager, std::optional<int> syntheticStrips,
                        QObject* parent = nullptr);
    ~MeterStore() override;

    // Started, the store polls while anything can move a meter and sleeps when nothing can: no live
    // route, every reading and glow at rest, no synthetic strips, the visualiser closed.
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr || asleep_; }
    bool isPolling() const { return timer_ != nullptr; }
    // A sleeping store polls again when a route is live (the model calls it on every refresh).
    void wakeIfLive();
    void setVisualsOpen(bool open);
    bool visualsOpen() const { return visualsOpen_; }

    StripMeterCell* cell(const AppEntry& entry);
    float level(const AppEntry& entry) const;
    MasterLevel::Channels stereoLevel(const AppEntry& entry) const;
    MeterGlow glow(const AppEntry& entry) const;
    void clearClip(const AppEntry& entry);
    void clearMasterClip();

    const MasterReading& master() const { return master_; }
    const VisualsSnapshot& visuals() const { return visuals_; }
    const VisualsSource& visualsSource() const { return visualsSource_; }
    void setVisualsSource(VisualsSource source) { visualsSource_ = std::move(source); }
    const StripReadings& readings() const { return readings_; }
    double interval() const { return interval_; }

    // One poll, as the timer runs it.
    void tick();

    static std::string key(const AppEntry& entry);

Q_SIGNALS:
    void masterChanged();

private:
    void setMaster(const MasterReading& reading);
    void schedule();
    void noteLimiter(const StripReadings& frame, double now);

    StripReadings readings_;
    MasterReading master_;
    VisualsSnapshot visuals_ = VisualsSnapshot::empty();
    VisualsSource visualsSource_;
    bool visualsOpen_ = false;
    std::shared_ptr<RouteManager> manager_;
    std::unordered_map<std::string, StripMeterCell*> cells_;  // children of the store
    std::shared_ptr<dispatch::RepeatingTimer> timer_;
    bool asleep_ = false;
    double interval_ = defaultInterval;
    LimiterEventGate limiterEvents_;
    std::optional<int> syntheticStrips_;
    std::vector<std::pair<int, std::string>> synthetic_;  // the harness's sounding strips and their keys
    StripPeaks fresh_;
    std::vector<std::pair<StripMeterCell*, StripReading>> publish_;
    std::vector<MasterLevel::Channels> levels_;
};

}  // namespace quill
