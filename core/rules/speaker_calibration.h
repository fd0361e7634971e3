#pragma once
// The arithmetic of the speaker latency calibration: the click train played on a speaker, finding the
// clicks in the microphone's recording, pairing heard clicks with played ones, the latency with its
// checks, per-speaker delays, the choice of microphone and the summary text. No device, no clock:
// every function is pure and takes the rate, samples or times it needs.

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/hardware/audio_device.h"

namespace quill {

// One speaker's measurement.
struct SpeakerLatency {
    double median = 0;  // seconds between a click's emission and its arrival
    double spread = 0;  // largest minus smallest lag, seconds
    int clicks = 0;     // lags that went into it
    friend bool operator==(const SpeakerLatency&, const SpeakerLatency&) = default;
};

// Why one speaker's analysis failed; description() is the user-facing text.
class SpeakerCalibrationFailure : public std::exception {
public:
    enum class Kind { tooFewClicks, unsteady };
    static SpeakerCalibrationFailure tooFewClicks(int matched) { return {Kind::tooFewClicks, matched, 0}; }
    static SpeakerCalibrationFailure unsteady(double spreadSeconds) { return {Kind::unsteady, 0, spreadSeconds}; }

    Kind kind() const { return kind_; }
    int clicks() const { return clicks_; }
    double spread() const { return spread_; }
    std::string description() const;
    const char* what() const noexcept override;

    friend bool operator==(const SpeakerCalibrationFailure& a, const SpeakerCalibrationFailure& b) {
        return a.kind_ == b.kind_ && a.clicks_ == b.clicks_ && a.spread_ == b.spread_;
    }

private:
    SpeakerCalibrationFailure(Kind kind, int clicks, double spread);
    Kind kind_;
    int clicks_;
    double spread_;
    std::string text_;
};

namespace SpeakerCalibration {

inline constexpr int clickCount = 6;
inline constexpr double leadIn = 0.8;
inline constexpr std::array<double, clickCount - 1> gaps{0.4, 0.46, 0.52, 0.58, 0.64};  // all different
inline constexpr float clickLevel = 0.25f;
inline constexpr double clickLength = 0.002;
inline constexpr double clickFrequency = 3000;
inline constexpr double fade = 0.02;
inline constexpr double maxLatency = 1.0;
inline constexpr double tail = 1.3;
inline constexpr int minimumClicks = 4;
inline constexpr double maximumSpread = 0.005;
inline constexpr float minimumCorrelation = 0.4f;
inline constexpr float floorRatio = 10;
inline constexpr double matchTolerance = 0.003;
// Stored speaker delays are whole milliseconds within 0...1000.
inline constexpr int maximumDelayMilliseconds = 1000;

// Seconds from the start of the train: 0.8, 1.2, 1.66, 2.18, 2.76, 3.4.
inline constexpr std::array<double, clickCount> clickTimes = [] {
    std::array<double, clickCount> times{};
    double t = leadIn;
    times[0] = t;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        t += gaps[i];
        times[i + 1] = t;
    }
    return times;
}();
inline constexpr double trainSeconds = clickTimes.back() + clickLength + tail;  // 4.702

std::vector<float> clickTemplate(double rate);
std::vector<int> clickFrames(double rate);
std::vector<float> clickTrain(double rate);

// Arrival times in seconds from the recording's first sample, ascending, at most `expected`.
std::vector<double> detectArrivals(const std::vector<float>& recording, const std::vector<float>& clickShape,
                                   double rate, int expected);
// The lags of the clicks matched under the common lag that pairs the most clicks.
std::vector<double> match(const std::vector<double>& arrivals, const std::vector<double>& emitted,
                          double maxLatency = SpeakerCalibration::maxLatency);
std::optional<SpeakerLatency> latency(const std::vector<double>& lags);
std::variant<SpeakerLatency, SpeakerCalibrationFailure> measure(const std::vector<double>& arrivals,
                                                                const std::vector<double>& emitted);
std::vector<double> emitted(double offset);

// Device UID -> latency in seconds  to  device UID -> delay in whole milliseconds; the slowest
// speaker gets 0 and every faster one waits for it.
std::map<std::string, int> delays(const std::map<std::string, double>& latencies);

std::string summary(const std::map<std::string, int>& delays, const std::map<std::string, std::string>& names);

// A built-in microphone first, else the default input, else the first usable input. Bluetooth,
// virtual and aggregate inputs are never used.
std::optional<AudioDevice> chooseMicrophone(const std::vector<AudioDevice>& devices, std::uint32_t defaultInputID);

}  // namespace SpeakerCalibration
}  // namespace quill
