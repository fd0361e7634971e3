/*
 * Turns a source description into stereo samples: silence, a tone, noise, a small generated tune
 * or a WAV. A WAV is decoded once, when the renderer is constructed, and render() then resamples
 * it by interpolation; the other kinds are computed on the spot. render() adds to the caller's
 * buffer rather than overwriting it, so sources can be mixed. It keeps no position between calls:
 * the start time fixes phase, noise index, note and file position, so blocks with consecutive
 * start times join up.
 */
#include "platform/audioserver/signal_source.h"
#include "platform/audioserver/world_description.h"
#include "platform/files/bounded_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quill::hal {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Hashes the index with the salt, so any sample can be had without producing those before it. The
// top 53 bits, which a double holds exactly, are scaled to -1 to 1.
float noiseSample(uint64_t n, uint32_t salt) noexcept {
    uint64_t x = n * 0x9E3779B97F4A7C15ull ^ (uint64_t(salt) << 32 | salt);
    x ^= x >> 30; x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27; x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return float(double(x >> 11) / double(1ull << 53) * 2.0 - 1.0);
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A sine of fixed frequency stepped by rotation: two multiplies a sample instead of a sin().
struct Phasor {
    double s = 0, c = 1, ds = 0, dc = 1;
    // sin(2π hz t) at t, then at t + 1/rate, t + 2/rate, ...
    void start(double hz, double t, double rate) noexcept {
        const double phase = kTwoPi * hz * t;
        s = std::sin(phase);
        c = std::cos(phase);
        const double step = kTwoPi * hz / rate;
        ds = std::sin(step);
        dc = std::cos(step);
    }
    double next() noexcept {
        const double v = s;
        // Angle addition: sin(a + b) = sin a cos b + cos a sin b. The result waits in s2 because
        // the next line needs the old s.
        const double s2 = s * dc + c * ds;
        c = c * dc - s * ds;
        s = s2;
        return v;
    }
};

// 2^(n/12) for the semitones the band plays, worked out once per stretch rather than per sample.
double semitones(int n) noexcept { return std::pow(2.0, double(n) / 12.0); }

// A small band: bass on the beat, a soft chord, and a pentatonic melody in eighths. Rendered by
// stretches: within one bar and one eighth every pitch holds, so each voice is a phasor started from
// the exact time of the stretch's first sample, and the decays are geometric steps. The beat and
// eighth edges are found exactly as fmod() finds them (fma gives the sign of t - k × beat exactly).
void renderMusic(double start, double rate, uint32_t frames, uint32_t seed, float amplitude, float* stereo) noexcept {
    // Seed 1 gives 100 beats a minute: a beat of 0.6 s, an eighth of 0.3 s and a four-beat bar of
    // 2.4 s.
    const double bpm = 92.0 + 8.0 * (seed % 5);
    const double beat = 60.0 / bpm;
    const double eighth = beat / 2;
    const double root = 196.0 * semitones(int(seed % 7));
    static constexpr int progression[4] = {0, 7, 9, 5};
    static constexpr int scale[6] = {0, 2, 4, 7, 9, 12};
    const double bassStep = std::exp(-3.0 / (beat * rate));
    const double noteStep = std::exp(-5.0 / (eighth * rate));
    const double gain = double(amplitude) * 0.7;

    Phasor bass, pad[3], lfo, melody;
    bool voiced = false;
    double bassEnvelope = 0, noteEnvelope = 0;
    int64_t bar = -1, beats = 0, eighths = 0;
    uint64_t e = 0;
    // Before this time no bar, eighth or beat can change: the exact tests run only from just before an edge.
    double soon = -1;
    // Edges computed by multiplication can be off by rounding, so the exact tests resume a
    // microsecond early rather than risk passing an edge.
    constexpr double margin = 1e-6;
    for (uint32_t f = 0; f < frames; ++f) {
        const double t = start + double(f) / rate;
        if (t < 0) {
            // Frames before time zero are left as they are; the reset makes the first frame from
            // zero on set up a stretch.
            bar = -1;
            soon = -1;
            continue;
        }
        if (t >= soon) {
            const auto barNow = int64_t(t / (4 * beat));
            const auto eNow = uint64_t(t / eighth);
            if (barNow != bar || eNow != e || soon < 0) {
                // A new stretch: the chord or the melody's note changed.
                bar = barNow;
                e = eNow;
                const int chord = progression[bar % 4];
                const bool minor = chord == 9;
                bass.start(root * semitones(chord - 12), t, rate);
                const int steps[3] = {0, minor ? 3 : 4, 7};
                for (int k = 0; k < 3; ++k) pad[k].start(root * semitones(chord + steps[k]), t, rate);
                lfo.start(0.5, t, rate);
                // Keyed by the eighth's number, so a note is the same in whichever block it is
                // rendered. Values of -0.5 or less are rests.
                const float pick = noiseSample(e, seed * 7919u + 1);
                voiced = pick > -0.5f;
                // pick is at most 1, so the index is at most int(2 × 2.999) = 5, the last scale
                // entry; 0.2 gives int(3.6) = 3.
                if (voiced) melody.start(root * semitones(chord % 12 + scale[int((pick + 1.0f) * 2.999f)] + 12), t, rate);
                // The division can round up to a whole number just before an edge; the loops below
                // step back until the counted edge is no later than t.
                beats = int64_t(std::floor(t / beat));
                eighths = int64_t(std::floor(t / eighth));
                while (beats > 0 && std::fma(-double(beats), beat, t) < 0) --beats;
                while (eighths > 0 && std::fma(-double(eighths), eighth, t) < 0) --eighths;
                // -1 asks for the envelope to be worked out from the time since its edge, so a
                // block starting mid-note joins the decay where it stands. Halfway through a beat
                // the bass is at exp(-1.5), about 0.22.
                bassEnvelope = noteEnvelope = -1;
            }
            // fmod(t, beat) is t - k × beat for the largest k with k × beat <= t.
            while (std::fma(-double(beats + 1), beat, t) >= 0) ++beats, bassEnvelope = -1;
            while (std::fma(-double(eighths + 1), eighth, t) >= 0) ++eighths, noteEnvelope = -1;
            soon = std::min({double(bar + 1) * 4 * beat, double(e + 1) * eighth, double(beats + 1) * beat,
                             double(eighths + 1) * eighth}) -
                   margin;
        }
        if (bassEnvelope < 0) bassEnvelope = std::exp(-3.0 * std::fma(-double(beats), beat, t) / beat);
        else bassEnvelope *= bassStep;
        if (noteEnvelope < 0) noteEnvelope = std::exp(-5.0 * std::fma(-double(eighths), eighth, t) / eighth);
        else noteEnvelope *= noteStep;

        const double b = bass.next() * bassEnvelope;
        double chord = pad[0].next() + pad[1].next() + pad[2].next();
        chord *= 0.12 * (0.8 + 0.2 * lfo.next());
        const double m = voiced ? melody.next() * noteEnvelope : 0;
        stereo[2 * f] += float((0.45 * b + 0.8 * chord + 0.55 * m) * gain);
        stereo[2 * f + 1] += float((0.45 * b + 1.0 * chord + 0.35 * m) * gain);
    }
}
}  // namespace

// Walks all chunks before judging the format, so fmt and data may come in either order, and a
// later one replaces an earlier one.
std::optional<WavData> decodeWAV(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    size_t at = 12;
    while (at + 8 <= size) {
        uint32_t chunk = le32(bytes + at + 4);
        const uint8_t* body = bytes + at + 8;
        size_t available = size - at - 8;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0 && chunk >= 16 && available >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            bits = le16(body + 14);
            // 0xFFFE only says that the real format code lies in the sub-format field at offset
            // 24, so 26 bytes must be present.
            if (format == 0xFFFE && chunk >= 26 && available >= 26) format = le16(body + 24);  // extensible
        } else if (std::memcmp(bytes + at, "data", 4) == 0) {
            data = body;
            dataSize = std::min<size_t>(chunk, available);
        }
        // Chunks are padded to an even length: a 5-byte body takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size_t(chunk) + (chunk & 1);
    }
    bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool flt = format == 3 && bits == 32;
    if (data == nullptr || channels == 0 || channels > WorldLimits::maxChannels || rate < WorldLimits::minRate ||
        rate > WorldLimits::maxRate || !(pcm || flt))
        return std::nullopt;
    size_t bytesPer = bits / 8;
    // Drops a partial last frame: 11 bytes of 16-bit stereo hold 5 whole samples, of which 4 are
    // kept.
    size_t count = dataSize / bytesPer / channels * channels;
    WavData wav;
    wav.sampleRate = rate;
    wav.channels = channels;
    wav.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = data + i * bytesPer;
        float v = 0;
        if (flt) {
            uint32_t u = le32(s);
            std::memcpy(&v, &u, 4);
        } else if (bits == 8) {
            v = (float(s[0]) - 128.0f) / 128.0f;
        } else if (bits == 16) {
            v = float(int16_t(le16(s))) / 32768.0f;
        } else if (bits == 24) {
            // The three bytes go to the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
            int32_t x = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
            v = float(x) / 8388608.0f;
        } else {
            v = float(double(int32_t(le32(s))) / 2147483648.0);
        }
        wav.samples[i] = v;
    }
    return wav;
}

SourceRenderer::SourceRenderer(const SourceSpec& spec) : spec_(spec) {
    if (spec.kind != SourceSpec::Kind::wav) return;
    const uint8_t* bytes = spec.data.data();
    size_t size = spec.data.size();
    // Declared at this level because bytes may point into it until decodeWAV() has run. The path
    // is read only when there is no inline data.
    FileBytes file;
    if (size == 0 && !spec.path.empty()) {
        // Only a regular file of bounded size; anything else plays silence.
        file = readBoundedFile(spec.path, WorldLimits::maxWavFileBytes);
        if (file.bytes) {
            bytes = reinterpret_cast<const uint8_t*>(file.bytes->data());
            size = file.bytes->size();
        }
    }
    // If decoding fails wav_ stays null, which hasAudio() reports as false, length() as 0 seconds
    // and render() plays as silence.
    if (auto wav = decodeWAV(bytes, size)) wav_ = std::make_shared<const WavData>(std::move(*wav));
    spec_.data.clear();  // decoded; the raw bytes are not kept
}

bool SourceRenderer::hasAudio() const {
    return spec_.kind == SourceSpec::Kind::wav ? wav_ != nullptr && wav_->frames() > 0
                                              : spec_.kind != SourceSpec::Kind::silence;
}

std::optional<double> SourceRenderer::length() const {
    // No value means the source has no end of its own, as with a looping WAV or a generated sound.
    if (spec_.kind != SourceSpec::Kind::wav || spec_.loop) return std::nullopt;
    return wav_ ? wav_->seconds() : 0.0;
}

void SourceRenderer::render(double start, double rate, uint32_t frames, float gain, float* stereo) const noexcept {
    if (rate <= 0 || gain == 0) return;
    float a = spec_.amplitude * gain;
    switch (spec_.kind) {
        case SourceSpec::Kind::silence:
            return;
        case SourceSpec::Kind::tone: {
            Phasor tone;
            tone.start(spec_.frequency, start, rate);
            for (uint32_t f = 0; f < frames; ++f) {
                float v = a * float(tone.next());
                stereo[2 * f] += v;
                stereo[2 * f + 1] += v;
            }
            return;
        }
        case SourceSpec::Kind::noise: {
            // Noise is indexed by absolute sample number: a start of 0.5 s at 48000 Hz begins at
            // 24000. Left and right use different salts, so they differ.
            auto first = int64_t(std::floor(start * rate));
            for (uint32_t f = 0; f < frames; ++f) {
                auto n = uint64_t(first + f);
                stereo[2 * f] += a * noiseSample(n, spec_.seed * 2);
                stereo[2 * f + 1] += a * noiseSample(n, spec_.seed * 2 + 1);
            }
            return;
        }
        case SourceSpec::Kind::music:
            renderMusic(start, rate, frames, spec_.seed, a, stereo);
            return;
        case SourceSpec::Kind::wav: {
            if (!wav_ || wav_->frames() == 0) return;
            const WavData& w = *wav_;
            auto length = int64_t(w.frames());
            for (uint32_t f = 0; f < frames; ++f) {
                // Position in file frames, counted from the source's own start time. A 44100 Hz
                // file played at 48000 Hz advances 0.91875 frames per output frame; negative
                // positions are not yet due.
                double pos = (start + double(f) / rate - spec_.startHostSeconds) * w.sampleRate;
                if (pos < 0) continue;
                auto i = int64_t(pos);
                double frac = pos - double(i);
                if (spec_.loop) {
                    i %= length;
                } else if (i >= length) {
                    break;
                }
                // The last frame blends into the first when looping, which keeps the seam smooth,
                // and otherwise into itself, so no read passes the end.
                int64_t j = i + 1 < length ? i + 1 : (spec_.loop ? 0 : i);
                for (uint32_t c = 0; c < 2; ++c) {
                    uint32_t src = std::min(c, w.channels - 1);
                    float x0 = w.samples[size_t(i) * w.channels + src];
                    float x1 = w.samples[size_t(j) * w.channels + src];
                    stereo[2 * f + c] += gain * spec_.volume * float(x0 + (x1 - x0) * frac);
                }
            }
            return;
        }
    }
}

}  // namespace quill::hal
