/*
 * Turns a microphone's recording of a known click pattern into playback delays for a set of
 * speakers. clickTrain renders the pattern to play, and detectArrivals searches the recording for
 * the same click shape. measure then pairs those arrivals with the times from emitted, through
 * match and latency, and yields either a latency or a failure. delays compares the latencies of
 * several speakers. Times are in seconds, and the template must be made at the recording's own
 * rate, because the two are compared sample by sample.
 */
#include "core/rules/speaker_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/hardware/names.h"

namespace quill {

// The text is built here so that what() can hand out a pointer without allocating. description()
// reads the other three members, which are declared before text_ and so are already initialised
// when it runs.
SpeakerCalibrationFailure::SpeakerCalibrationFailure(Kind kind, int clicks, double spread)
    : kind_(kind), clicks_(clicks), spread_(spread), text_(description()) {}

std::string SpeakerCalibrationFailure::description() const {
    if (kind_ == Kind::tooFewClicks) {
        return "heard " + std::to_string(clicks_) + " of " + std::to_string(SpeakerCalibration::clickCount) +
               " clicks: move the computer closer, turn the speaker up, or quiet the room";
    }
    // A spread of 0.0074 s shows as 7 ms. The finite check and the clamp come before the cast,
    // since converting NaN or a huge double to an integer is undefined.
    const double ms = std::round(spread_ * 1000);
    const long long shown = std::isfinite(ms) ? static_cast<long long>(std::clamp(ms, -1e15, 1e15)) : 0;
    return "the clicks disagreed by " + std::to_string(shown) + " ms: try again in a quieter room";
}

const char* SpeakerCalibrationFailure::what() const noexcept { return text_.c_str(); }

namespace SpeakerCalibration {

namespace {

bool usableRate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

std::vector<float> clickTemplate(double rate) {
    if (!usableRate(rate)) return {};
    // At 48,000 Hz this is 96 samples. The minimum of 8 keeps the division by length - 1 valid at
    // very low rates.
    const int length = std::max(8, static_cast<int>(std::round(rate * clickLength)));
    std::vector<float> shape(static_cast<std::size_t>(length));
    const double twoPi = 2 * std::numbers::pi;
    float peak = 0;
    for (int i = 0; i < length; ++i) {
        // The window is zero at both ends, so the tone burst starts and stops without a step.
        const double hann = 0.5 - 0.5 * std::cos(twoPi * i / (length - 1));
        shape[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(i * twoPi * clickFrequency / rate) * hann);
        peak = std::max(peak, std::fabs(shape[static_cast<std::size_t>(i)]));
    }
    // Scaled to a peak of 1, so that clickLevel alone decides how loud the click is in the train.
    if (peak > 0) {
        for (float& x : shape) x /= peak;
    }
    return shape;
}

// Start sample of each click: at 48,000 Hz the first three are 38400, 57600 and 79680.
std::vector<int> clickFrames(double rate) {
    std::vector<int> frames;
    if (!usableRate(rate)) return frames;
    for (double t : clickTimes) frames.push_back(static_cast<int>(std::round(rate * t)));
    return frames;
}

std::vector<float> clickTrain(double rate) {
    if (!usableRate(rate)) return {};
    const auto count = static_cast<long long>(std::round(rate * trainSeconds));
    std::vector<float> train(static_cast<std::size_t>(count), 0.0f);
    const auto shape = clickTemplate(rate);
    for (int frame : clickFrames(rate)) {
        // The bound on count keeps the writes inside the train. Assigning instead of adding is
        // enough at audio rates, where a 2 ms click is over long before the next one, at least 0.4
        // s later.
        for (std::size_t k = 0; k < shape.size() && frame + static_cast<long long>(k) < count; ++k) {
            train[static_cast<std::size_t>(frame) + k] = shape[k] * clickLevel;
        }
    }
    // The ramps take 960 samples at 48,000 Hz, and the cap of half the train keeps them from
    // overlapping. They leave the clicks unchanged: the first starts at 0.8 s and the last is
    // followed by 1.3 s of silence.
    const long long fadeFrames = std::min(count / 2, static_cast<long long>(std::round(rate * fade)));
    for (long long j = 0; j < fadeFrames; ++j) {
        const float gain = static_cast<float>(j) / static_cast<float>(fadeFrames);
        train[static_cast<std::size_t>(j)] *= gain;
        train[static_cast<std::size_t>(count - 1 - j)] *= gain;
    }
    return train;
}

// Slides the template along the recording, scores each position by normalised correlation, keeps
// the strongest well-separated peaks and refines each to a fraction of a sample. Unusable input
// gives an empty list, which measure later reports as too few clicks.
std::vector<double> detectArrivals(const std::vector<float>& recording, const std::vector<float>& clickShape,
                                   double rate, int expected) {
    const std::size_t m = clickShape.size();
    const std::size_t n = recording.size();
    // A peak needs a neighbour on both sides, so the recording must hold several template
    // positions. Written as !(rate > 0), the test also rejects NaN.
    if (m < 3 || n <= m + 2 || !(rate > 0) || expected <= 0) return {};
    float templateEnergy = 0;
    for (float x : clickShape) templateEnergy += x * x;
    if (!(templateEnergy > 0)) return {};

    // Window energies as one running sum.
    const std::size_t windows = n - m + 1;
    std::vector<float> energy(windows);
    double running = 0;
    for (std::size_t k = 0; k < m; ++k) running += static_cast<double>(recording[k]) * recording[k];
    for (std::size_t j = 0;; ++j) {
        // Adding the entering sample and removing the leaving one costs the same for any template
        // length. Rounding can leave the sum slightly below zero, which would break the square
        // root further down.
        energy[j] = running < 0 ? 0.0f : static_cast<float>(running);
        if (j + 1 == windows) break;
        const double in = recording[j + m];
        const double out = recording[j];
        running += in * in - out * out;
    }

    // The floor sits well above the quiet room, so correlation runs only where something sounded.
    std::vector<float> sorted = energy;
    // The median window stands for the room's noise, as the short clicks fill only a small share
    // of the windows. It is taken from a copy because nth_element reorders its input. The 1e-12
    // minimum matters for digital silence: a floor of 0 would let empty windows through to a
    // division by zero.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(windows / 2), sorted.end());
    const float floor = std::max(sorted[windows / 2] * floorRatio, 1e-12f);

    std::vector<float> correlation(windows, 0.0f);
    for (std::size_t j = 0; j < windows; ++j) {
        if (energy[j] < floor) continue;
        float dot = 0;
        for (std::size_t k = 0; k < m; ++k) dot += recording[j + k] * clickShape[k];
        // Dividing by both energies removes loudness: a scaled copy of the click scores about 1
        // whether faint or loud. Windows below the floor keep their 0.
        correlation[j] = dot / std::sqrt(templateEnergy * energy[j]);
    }

    struct Candidate {
        std::size_t lag;
        float value;
    };
    std::vector<Candidate> candidates;
    // The first and last positions are left out so that p - 1 and p + 1 exist in the refinement.
    // Using >= on one side and > on the other makes a flat top count once, at its last sample.
    for (std::size_t j = 1; j + 1 < windows; ++j) {
        const float c = correlation[j];
        if (c >= minimumCorrelation && c >= correlation[j - 1] && c > correlation[j + 1]) candidates.push_back({j, c});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.value > b.value; });

    // Half the smallest gap, 0.2 s or 9600 samples at 48,000 Hz. Because the strongest peaks are
    // taken first, a weaker ripple or echo closer than that is dropped, not counted as another
    // click.
    const auto separation = static_cast<std::size_t>(
        std::max(1.0, std::round(rate * *std::min_element(gaps.begin(), gaps.end()) * 0.5)));
    std::vector<std::size_t> kept;
    for (const Candidate& candidate : candidates) {
        if (kept.size() >= static_cast<std::size_t>(expected)) break;
        const bool clear = std::all_of(kept.begin(), kept.end(), [&](std::size_t p) {
            const std::size_t apart = p > candidate.lag ? p - candidate.lag : candidate.lag - p;
            return apart >= separation;
        });
        if (clear) kept.push_back(candidate.lag);
    }
    // Peaks were kept by strength; this restores time order.
    std::sort(kept.begin(), kept.end());

    std::vector<double> arrivals;
    arrivals.reserve(kept.size());
    for (std::size_t p : kept) {
        const double before = correlation[p - 1];
        const double at = correlation[p];
        const double after = correlation[p + 1];
        // Fits a parabola through the peak and its neighbours. With 0.6, 0.9 and 0.8, d is -0.4
        // and the offset 0.25, so the true top lies a quarter sample later.
        const double d = before - 2 * at + after;
        const double offset = d == 0 ? 0.0 : std::clamp((before - after) * 0.5 / d, -0.5, 0.5);
        arrivals.push_back((static_cast<double>(p) + offset) / rate);
    }
    return arrivals;
}

// Tries the lag of each arrival and emission pair as the common lag and counts how many clicks it
// explains. Clicks emitted at 0.8, 1.2 and 1.66 and heard at 0.95, 1.35, 1.5 and 1.81 give three
// matches at 0.15 and leave out the stray 1.5. The unequal gaps keep a pattern shifted by one
// click from fitting as well.
std::vector<double> match(const std::vector<double>& arrivals, const std::vector<double>& emittedTimes,
                          double maxLatencySeconds) {
    std::vector<double> best;
    double bestLag = std::numeric_limits<double>::infinity();
    for (double a : arrivals) {
        for (double e : emittedTimes) {
            const double lag = a - e;
            // A click can't be heard before it is played; the negated form also skips a NaN lag.
            if (!(lag >= 0 && lag <= maxLatencySeconds)) continue;
            std::vector<double> lags;
            for (double ek : emittedTimes) {
                double nearest = std::numeric_limits<double>::quiet_NaN();
                double nearestDistance = std::numeric_limits<double>::infinity();
                for (double x : arrivals) {
                    const double distance = std::fabs(x - ek - lag);
                    if (distance < nearestDistance) {
                        nearest = x;
                        nearestDistance = distance;
                    }
                }
                if (std::isfinite(nearest) && std::fabs((nearest - ek) - lag) <= matchTolerance) {
                    lags.push_back(nearest - ek);
                }
            }
            // On equal counts the smaller lag wins, so direct sound is preferred to a complete set
            // of later echoes.
            if (lags.size() > best.size() || (lags.size() == best.size() && lag < bestLag)) {
                best = std::move(lags);
                bestLag = lag;
            }
        }
    }
    return best;
}

std::optional<SpeakerLatency> latency(const std::vector<double>& lags) {
    std::vector<double> kept;
    for (double lag : lags) {
        if (std::isfinite(lag)) kept.push_back(lag);
    }
    if (kept.empty()) return std::nullopt;
    std::sort(kept.begin(), kept.end());
    const std::size_t count = kept.size();
    // Lags of 0.150, 0.151, 0.152 and 0.154 give a median of 0.1515 and a spread of 0.004. The
    // median is little moved by one outlier, while the spread exposes it.
    const double median = count % 2 == 1 ? kept[count / 2] : (kept[count / 2 - 1] + kept[count / 2]) / 2;
    return SpeakerLatency{median, kept.back() - kept.front(), static_cast<int>(count)};
}

std::variant<SpeakerLatency, SpeakerCalibrationFailure> measure(const std::vector<double>& arrivals,
                                                                const std::vector<double>& emittedTimes) {
    const auto lags = match(arrivals, emittedTimes, maxLatency);
    const int count = static_cast<int>(lags.size());
    if (count < minimumClicks) return SpeakerCalibrationFailure::tooFewClicks(count);
    const auto measured = latency(lags);
    if (!measured) return SpeakerCalibrationFailure::tooFewClicks(count);
    // match accepts lags up to 3 ms either side of the common one, so the spread can reach about 6
    // ms and this 5 ms limit can still fail.
    if (measured->spread > maximumSpread) return SpeakerCalibrationFailure::unsteady(measured->spread);
    return *measured;
}

// The offset is the train's start on the recording's clock, since measure subtracts these times
// from arrivals. An offset of 0.25 puts the first click at 1.05.
std::vector<double> emitted(double offset) {
    std::vector<double> times;
    for (double t : clickTimes) times.push_back(offset + t);
    return times;
}

// Latencies of 0.180 and 0.050 become delays of 0 and 130. A non-finite latency is left out of the
// result and can't become the largest.
std::map<std::string, int> delays(const std::map<std::string, double>& latencies) {
    std::map<std::string, int> out;
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& [uid, seconds] : latencies) {
        if (std::isfinite(seconds)) largest = std::max(largest, seconds);
    }
    for (const auto& [uid, seconds] : latencies) {
        if (!std::isfinite(seconds)) continue;
        // Clamped before the conversion: a huge difference must not overflow the integer.
        const double ms = std::round((largest - seconds) * 1000);
        out[uid] = static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(maximumDelayMilliseconds)));
    }
    return out;
}

// Lists the shortest delay first, then by name, as in "Calibrated: Desk 0 ms, Hall 130 ms". A
// device without a known name appears under its UID.
std::string summary(const std::map<std::string, int>& delayMap, const std::map<std::string, std::string>& names) {
    struct Part {
        std::string name;
        int delay;
    };
    std::vector<Part> parts;
    for (const auto& [uid, delay] : delayMap) {
        const auto named = names.find(uid);
        parts.push_back({named == names.end() ? uid : named->second, delay});
    }
    // Byte order of UTF-8 is code-point order, not the user's locale.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.delay != b.delay ? a.delay < b.delay : a.name < b.name;
    });
    std::string text = "Calibrated: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += ", ";
        text += parts[i].name + " " + std::to_string(parts[i].delay) + " ms";
    }
    return text;
}

std::optional<AudioDevice> chooseMicrophone(const std::vector<AudioDevice>& devices, std::uint32_t defaultInputID) {
    std::vector<const AudioDevice*> candidates;
    for (const AudioDevice& d : devices) {
        const std::string_view transport = d.transport;
        // Aggregates are recognised by flag, UID prefix or transport; any one of them excludes the
        // device. The prefix test on "bluetooth" also covers longer transport names that begin
        // with it.
        if (d.isInput() && !d.isAggregate && !std::string_view(d.uid).starts_with(Names::aggregateUIDPrefix) &&
            !transport.starts_with("bluetooth") && transport != "virtual" && transport != "aggregate") {
            candidates.push_back(&d);
        }
    }
    for (const AudioDevice* d : candidates) {
        if (d->transport == "built-in") return *d;
    }
    // An ID of 0 counts as no default. The search covers only the filtered list, so a Bluetooth
    // default is passed over and the first candidate is used.
    if (defaultInputID != 0) {
        for (const AudioDevice* d : candidates) {
            if (d->id == defaultInputID) return *d;
        }
    }
    if (candidates.empty()) return std::nullopt;
    return *candidates.front();
}

}  // namespace SpeakerCalibration
}  // namespace quill
