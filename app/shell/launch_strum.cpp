/*
 * Synthesises the strum and plays it. strumWAV() mixes six decaying strings into two channels,
 * limits and scales them, then writes a WAV header and interleaved samples. play() does that work
 * on the background queue and passes the bytes to the main queue, where the output device is
 * looked up and the sound started.
 */
#include "app/shell/launch_strum.h"

#include "app/model/launch_sound.h"
#include "core/hardware/ca_property.h"
#include "platform/audioserver/audio_server.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

#include <array>
#include <cmath>
#include <memory>

namespace quill::LaunchSound {
namespace {

struct String {
    double frequency;
};
constexpr std::array<double, 6> frequencies{82.41, 123.47, 164.81, 207.65, 246.94, 329.63};

// Low byte first, as WAV requires; put32 builds on the same order.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v & 0xffff));
    put16(out, uint16_t(v >> 16));
}
void tag(std::vector<uint8_t>& out, const char* t) { out.insert(out.end(), t, t + 4); }

}  // namespace

std::vector<uint8_t> strumWAV() {
    const int n = frames;
    std::vector<double> left(size_t(n), 0.0), right(size_t(n), 0.0);
    // A fixed seed keeps the bytes identical on every call. The strings draw from one sequence, so
    // reordering them changes the sound.
    uint32_t s = 0x9E3779B9u;
    auto draw = [&s] {
        s = s * 1664525u + 1013904223u;
        return double(s) / 4294967295.0 * 2.0 - 1.0;
    };
    for (int i = 0; i < 6; ++i) {
        // The ring holds one period, which sets the pitch: 44100 / 82.41 rounds to 535 samples.
        // Each later string starts about 24 ms after the one before.
        const int period = int(std::lround(44100.0 / frequencies[size_t(i)]));
        const int start = int(std::trunc(i * 1058.4));
        const double rho = 0.9965 + 0.0007 * i / 5.0;
        const double amplitude = 0.32 - 0.02 * i;
        const double rightShare = 0.3 + 0.4 * i / 5.0;
        std::vector<double> d(static_cast<size_t>(period));
        for (auto& v : d) v = draw();
        // Two circular averages soften the noise, taking the harshest treble off the pluck.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> smoothed(d.size());
            for (int k = 0; k < period; ++k) smoothed[size_t(k)] = (d[size_t(k)] + d[size_t((k + 1) % period)]) / 2.0;
            d = std::move(smoothed);
        }
        int k = 0;
        for (int j = start; j < n; ++j) {
            const double x = d[size_t(k)];
            // Each sample is replaced by the damped mean of itself and its neighbour, so the
            // string fades and loses treble with every trip round the ring. `x` is kept first
            // because the output needs the old value.
            d[size_t(k)] = rho * 0.5 * (x + d[size_t((k + 1) % period)]);
            left[size_t(j)] += (1.0 - rightShare) * amplitude * x;
            right[size_t(j)] += rightShare * amplitude * x;
            k = (k + 1) % period;
        }
    }
    double peak = 0;
    // Both channels share one peak, so scaling it to 0.6 keeps the stereo balance.
    for (auto* channel : {&left, &right}) {
        for (double& v : *channel) {
            v = std::tanh(1.4 * v);
            peak = std::max(peak, std::fabs(v));
        }
    }
    const double g = peak > 0 ? 0.6 / peak : 0.0;
    const uint32_t dataBytes = uint32_t(n) * 4;
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    tag(out, "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes less 8 is 36.
    put32(out, 36 + dataBytes);
    tag(out, "WAVE");
    tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    put32(out, 176400);
    put16(out, 4);
    put16(out, 16);
    tag(out, "data");
    put32(out, dataBytes);
    for (int f = 0; f < n; ++f) {
        // Fades in from 0 over 176 frames and out from frame 83790, reaching 1/39690 on the last
        // one. The fade-out figures fit the current `frames` and must change with it.
        double envelope = 1.0;
        if (f <= 175) envelope = f / 176.0;
        else if (f >= 83790) envelope = double(n - f) / 39690.0;
        for (double sample : {left[size_t(f)], right[size_t(f)]}) {
            const double v = envelope * g * sample;
            const int value = v >= 1.0 ? 32767 : int(std::trunc(std::max(v, -1.0) * 32767.0));
            put16(out, uint16_t(int16_t(value)));
        }
    }
    return out;
}

void play() {
    dispatch::backgroundQueue().async([] {
        // The shared pointer lets the queued job hold the bytes without copying them.
        auto bytes = std::make_shared<std::vector<uint8_t>>(strumWAV());
        dispatch::mainQueue().async([bytes] {
            // The default output, as the user's own sound player would choose it.
            const auto device = CAProperty::value<hal::ObjectID>(kSystemObject, CAProperty::address(hal::kDefaultOutputDevice), 0);
            std::string uid;
            try {
                uid = CAProperty::string(device, CAProperty::address(hal::kDeviceUID));
            } catch (const CAError&) {
                // Without a readable device UID the strum is skipped silently.
                return;
            }
            hal::SoundID sound = 0;
            hal::server().playSound(*bytes, uid, &sound, volume);
        });
    });
}

void playIfEnabled(const desktop::PreferenceStore& store) {
    if (isEnabled(store)) play();
}

}  // namespace quill::LaunchSound
