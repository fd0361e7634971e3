// The simulated applications' sounds, made by recurrences, against the same sounds worked out sample
// by sample with sin, pow and exp as they were first written: every test and `make run` stand on them.
#include "platform/audioserver/signal_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quill::hal;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The band, one sample at a time.
void musicFrame(double t, uint32_t seed, float amplitude, float& left, float& right) {
    if (t < 0) { left = right = 0; return; }
    double bpm = 92.0 + 8.0 * (seed % 5);
    double beat = 60.0 / bpm;
    double root = 196.0 * std::pow(2.0, double(seed % 7) / 12.0);
    static constexpr int progression[4] = {0, 7, 9, 5};
    auto bar = int64_t(t / (4 * beat));
    int chord = progression[bar % 4];
    bool minor = chord == 9;
    double inBeat = std::fmod(t, beat);
    double bassHz = root * std::pow(2.0, (chord - 12) / 12.0);
    double bass = std::sin(kTwoPi * bassHz * t) * std::exp(-3.0 * inBeat / beat);
    double pad = 0;
    for (int step : {0, minor ? 3 : 4, 7}) pad += std::sin(kTwoPi * root * std::pow(2.0, (chord + step) / 12.0) * t);
    pad *= 0.12 * (0.8 + 0.2 * std::sin(kTwoPi * 0.5 * t));
    double eighth = beat / 2;
    auto e = uint64_t(t / eighth);
    double melody = 0;
    float pick = noiseSample(e, seed * 7919u + 1);
    if (pick > -0.5f) {
        static constexpr int scale[6] = {0, 2, 4, 7, 9, 12};
        int note = scale[int((pick + 1.0f) * 2.999f)] + 12;
        double inNote = std::fmod(t, eighth);
        melody = std::sin(kTwoPi * root * std::pow(2.0, (chord % 12 + note) / 12.0) * t) * std::exp(-5.0 * inNote / eighth);
    }
    double l = 0.45 * bass + 0.8 * pad + 0.55 * melody;
    double r = 0.45 * bass + 1.0 * pad + 0.35 * melody;
    left = float(l * amplitude * 0.7);
    right = float(r * amplitude * 0.7);
}

float reference(const SourceSpec& s, double t, int channel) {
    if (s.kind == SourceSpec::Kind::tone) return s.amplitude * float(std::sin(kTwoPi * s.frequency * t));
    float l, r;
    musicFrame(t, s.seed, s.amplitude, l, r);
    return channel == 0 ? l : r;
}

// The largest difference from the reference over `seconds` rendered in blocks of `block` frames from
// `start`, and the loudest sample (so that a silent source cannot pass).
struct Compared {
    double worst = 0, loudest = 0;
};
Compared compare(const SourceSpec& spec, double start, double seconds, uint32_t block, double rate = 48000) {
    SourceRenderer renderer(spec);
    Compared out;
    std::vector<float> stereo(2 * size_t(block));
    const auto total = uint64_t(seconds * rate);
    for (uint64_t first = 0; first < total; first += block) {
        std::fill(stereo.begin(), stereo.end(), 0.0f);
        const double at = start + double(first) / rate;
        renderer.render(at, rate, block, 1.0f, stereo.data());
        for (uint32_t f = 0; f < block; ++f)
            for (int c = 0; c < 2; ++c) {
                const float want = reference(spec, at + double(f) / rate, c);
                out.worst = std::max(out.worst, double(std::abs(stereo[2 * f + c] - want)));
                out.loudest = std::max(out.loudest, double(std::abs(want)));
            }
    }
    return out;
}

TEST(SignalSource, TheBandAndTheToneSoundAsTheyDidSampleForSample) {
    struct Case {
        const char* what;
        SourceSpec::Kind kind;
        uint32_t seed;
        double frequency, start;
        uint32_t block;
    } cases[] = {
        // Every tempo and key the seeds give, across many bars, beats and eighths; blocks of the sizes
        // devices ask for, starting at host times like a machine's uptime and at the world's start.
        {"music, seed 0", SourceSpec::Kind::music, 0, 0, 0, 512},
        {"music, seed 1", SourceSpec::Kind::music, 1, 0, 12345.678, 480},
        {"music, seed 2", SourceSpec::Kind::music, 2, 0, 98765.4321, 4096},
        {"music, seed 3", SourceSpec::Kind::music, 3, 0, 3.2, 64},
        {"music, seed 4", SourceSpec::Kind::music, 4, 0, 777.777, 1024},
        {"music, seed 5", SourceSpec::Kind::music, 5, 0, 86400.25, 256},
        {"music, seed 6 from before its start", SourceSpec::Kind::music, 6, 0, -0.3, 333},
        {"tone", SourceSpec::Kind::tone, 0, 440, 54321.123, 512},
        {"high tone", SourceSpec::Kind::tone, 0, 15000, 9.75, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceSpec spec;
        spec.kind = c.kind;
        spec.seed = c.seed;
        spec.frequency = c.frequency;
        spec.amplitude = 0.8f;
        const Compared d = compare(spec, c.start, 6, c.block);
        EXPECT_GT(d.loudest, 0.2);
        EXPECT_LT(d.worst, 2.5e-7) << "float samples differ only in their last bits";
    }
}

}  // namespace
