#pragma once
// Polls the one route whose equaliser sheet is open, 25 times a second, through the band-meter
// ballistics; the sheet sets and clears the target.

#include "core/route/dsp/band_meter_ballistics.h"
#include "platform/dispatch/dispatch.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quill {

class RouteManager;

class BandMeterStore : public QObject {
    Q_OBJECT
public:
    static constexpr double interval = 0.04;
    static constexpr double maxStep = 0.5;

    explicit BandMeterStore(std::shared_ptr<RouteManager> manager, QObject* parent = nullptr);
    ~BandMeterStore() override;

    void setTarget(const std::optional<std::string>& bundleID, const std::optional<std::string>& outputUID);
    const std::optional<std::pair<std::string, std::string>>& target() const { return target_; }
    bool isPolling() const { return timer_ != nullptr; }

    const BandMeterBallistics& display() const { return display_; }
    const BandMeterBallistics& spectrum() const { return spectrum_; }
    bool isLive() const { return isLive_; }

    // One poll, as the timer runs it.
    void tick();

Q_SIGNALS:
    void displayChanged();
    void spectrumChanged();
    void isLiveChanged();

private:
    void start();
    // Both meters at zero and not live; publishes only what was not at rest.
    void rest();
    void setDisplay(BandMeterBallistics value);
    void setSpectrum(BandMeterBallistics value);
    void setLive(bool live);

    BandMeterBallistics display_;
    BandMeterBallistics spectrum_;
    bool isLive_ = false;
    std::optional<std::pair<std::string, std::string>> target_;
    std::shared_ptr<RouteManager> manager_;
    std::shared_ptr<dispatch::RepeatingTimer> timer_;
    double lastTick_ = 0;  // uptime of the previous poll
};

}  // namespace quill
