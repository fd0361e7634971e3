#include "platform/audioserver/signal_source.h"
#include "platform/audioserver/world_description.h"
#include "platform/files/bounded_file.h"

#include <cmath>
#include <cstring>

namespace quill::hal {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

float noiseSample(uint64_t n, uint32_t salt) noexcept {
    uint64_t x = n * 0x9E3779B97F4A7C15ull ^ (uint64_t(salt) << 32 | salt);
    x ^= x >> 30; x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27; x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return float(double(x >> 11) / double(1ull << 53) * 2.0 - 1.0);
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A small band: bass on the beat, a soft chord, and a pentatonic melody in eighths.
void musicFrame(double t, uint32_t seed, float amplitude, float& left, float& right) noexcept {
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

}  // namespace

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
            if (format == 0xFFFE && chunk >= 26 && available >= 26) format = le16(body + 24);  // extensible
        } else if (std::memcmp(bytes + at, "data", 4) == 0) {
            data = body;
            dataSize = std::min<size_t>(chunk, available);
        }
        at += 8 + size_t(chunk) + (chunk & 1);
    }
    bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool flt = format == 3 && bits == 32;
    if (data == nullptr || channels == 0 || channels > WorldLimits::maxChannels || rate < WorldLimits::minRate ||
        rate > WorldLimits::maxRate || !(pcm || flt))
        return std::nullopt;
    size_t bytesPer = bits / 8;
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
    FileBytes file;
    if (size == 0 && !spec.path.empty()) {
        // Only a regular file of bounded size; anything else plays silence.
        file = readBoundedFile(spec.path, WorldLimits::maxWavFileBytes);
        if (file.bytes) {
            bytes = reinterpret_cast<const uint8_t*>(file.bytes->data());
            size = file.bytes->size();
        }
    }
    if (auto wav = decodeWAV(bytes, size)) wav_ = std::make_shared<const WavData>(std::move(*wav));
    spec_.data.clear();  // decoded; the raw bytes are not kept
}

bool SourceRenderer::hasAudio() const {
    return spec_.kind == SourceSpec::Kind::wav ? wav_ != nullptr && wav_->frames() > 0
                                              : spec_.kind != SourceSpec::Kind::silence;
}

std::optional<double> SourceRenderer::length() const {
    if (spec_.kind != SourceSpec::Kind::wav || spec_.loop) return std::nullopt;
    return wav_ ? wav_->seconds() : 0.0;
}

void SourceRenderer::render(double start, double rate, uint32_t frames, float gain, float* stereo) const noexcept {
    if (rate <= 0 || gain == 0) return;
    float a = spec_.amplitude * gain;
    switch (spec_.kind) {
        case SourceSpec::Kind::silence:
            return;
        case SourceSpec::Kind::tone:
            for (uint32_t f = 0; f < frames; ++f) {
                float v = a * float(std::sin(kTwoPi * spec_.frequency * (start + double(f) / rate)));
                stereo[2 * f] += v;
                stereo[2 * f + 1] += v;
            }
            return;
        case SourceSpec::Kind::noise: {
            auto first = int64_t(std::floor(start * rate));
            for (uint32_t f = 0; f < frames; ++f) {
                auto n = uint64_t(first + f);
                stereo[2 * f] += a * noiseSample(n, spec_.seed * 2);
                stereo[2 * f + 1] += a * noiseSample(n, spec_.seed * 2 + 1);
            }
            return;
        }
        case SourceSpec::Kind::music:
            for (uint32_t f = 0; f < frames; ++f) {
                float l, r;
                musicFrame(start + double(f) / rate, spec_.seed, a, l, r);
                stereo[2 * f] += l;
                stereo[2 * f + 1] += r;
            }
            return;
        case SourceSpec::Kind::wav: {
            if (!wav_ || wav_->frames() == 0) return;
            const WavData& w = *wav_;
            auto length = int64_t(w.frames());
            for (uint32_t f = 0; f < frames; ++f) {
                double pos = (start + double(f) / rate - spec_.startHostSeconds) * w.sampleRate;
                if (pos < 0) continue;
                auto i = int64_t(pos);
                double frac = pos - double(i);
                if (spec_.loop) {
                    i %= length;
                } else if (i >= length) {
                    break;
                }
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
