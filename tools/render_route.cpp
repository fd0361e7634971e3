// Renders a WAV file through one route's signal chain, for listening and for comparison with other tools.
//
//   render_route settings.json input.wav output.wav
//
// settings.json (every key optional):
//   {"volume": 1.0, "balance": 0.0, "channelMode": "stereo" | "left" | "right" | "mono",
//    "crossover": {"role": "low" | "high", "hz": 80},
//    "equalizer": {"enabled": true, "preampDB": 0, "bassDB": 0, "gainsDB": [25 numbers]},
//    "loudnessTarget": -14, "delaySeconds": 0.0}
// The input (PCM 16, 24 or 32 bit, or 32-bit float; one or two channels) plays as the application's tap;
// the output is a two-channel 32-bit float file at the same rate, as long as the input plus the limiter's
// look-ahead and the delay.

#include "core/route/route_chain.h"
#include "core/state/json_coding.h"
#include "core/state/record_coding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace quill;

namespace {

struct Audio {
    uint32_t rate = 48000;
    uint32_t channels = 2;
    std::vector<float> samples;  // interleaved
};

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::optional<Audio> readWav(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return std::nullopt;
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(&bytes[at + 4]);
        const size_t body = at + 8, available = std::min<size_t>(size, bytes.size() - body);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
            format = le16(&bytes[body]);
            channels = le16(&bytes[body + 2]);
            rate = le32(&bytes[body + 4]);
            bits = le16(&bytes[body + 14]);
            if (format == 0xFFFE && available >= 26) format = le16(&bytes[body + 24]);  // extensible: its sub-format
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            data = &bytes[body];
            dataSize = available;
        }
        at = body + size + (size & 1);
    }
    const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floats = format == 3 && bits == 32;
    if (!data || channels < 1 || channels > 2 || rate == 0 || !(pcm || floats)) {
        error = "unsupported WAV format (need PCM 16/24/32-bit or 32-bit float, one or two channels)";
        return std::nullopt;
    }
    Audio audio;
    audio.rate = rate;
    audio.channels = channels;
    const size_t width = bits / 8, count = dataSize / width / channels * channels;
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * width;
        if (floats) {
            std::memcpy(&audio.samples[i], p, 4);
        } else if (bits == 16) {
            audio.samples[i] = float(int16_t(le16(p))) / 32768.0f;
        } else if (bits == 24) {
            const int32_t v = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
            audio.samples[i] = float(v) / 8388608.0f;
        } else {
            audio.samples[i] = float(double(int32_t(le32(p))) / 2147483648.0);
        }
    }
    return audio;
}

bool writeWav(const std::string& path, const Audio& audio) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = uint32_t(audio.samples.size() * 4);
    out.write("RIFF", 4);
    put32(4 + (8 + 18) + (8 + 4) + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(18);
    put16(3);  // IEEE float
    put16(uint16_t(audio.channels));
    put32(audio.rate);
    put32(audio.rate * audio.channels * 4);
    put16(uint16_t(audio.channels * 4));
    put16(32);
    put16(0);
    out.write("fact", 4);
    put32(4);
    put32(uint32_t(audio.samples.size() / audio.channels));
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(audio.samples.data()), std::streamsize(dataBytes));
    return bool(out);
}

std::optional<RouteChainSettings> readSettings(const std::string& path, std::string& error) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto root = json::parse(text.str());
    if (!in || !root || !root->is_object()) {
        error = "the settings are not a JSON object";
        return std::nullopt;
    }
    RouteChainSettings s;
    if (auto v = json::readFloat(*root, "volume")) s.volume = *v;
    if (auto v = json::readFloat(*root, "balance")) s.balance = *v;
    if (auto v = json::readString(*root, "channelMode")) {
        const auto mode = fromWord<ChannelMode>(*v);
        if (!mode) {
            error = "unknown channelMode \"" + *v + "\"";
            return std::nullopt;
        }
        s.channelMode = *mode;
    }
    if (const auto* v = json::member(*root, "crossover")) {
        s.crossover = RecordCoding::crossover(*v);
        if (!s.crossover) {
            error = "crossover needs a \"role\" of \"low\" or \"high\"";
            return std::nullopt;
        }
    }
    if (const auto* v = json::member(*root, "equalizer")) {
        const auto setting = RecordCoding::equalizerSetting(*v);
        if (!setting) {
            error = "equalizer needs \"enabled\", \"preampDB\", \"bassDB\" and \"gainsDB\"";
            return std::nullopt;
        }
        s.equalizer = std::make_shared<EqualizerPair>(*setting, std::nullopt);
    }
    if (auto v = json::readFloat(*root, "loudnessTarget")) s.loudnessTarget = *v;
    if (auto v = json::readDouble(*root, "delaySeconds")) s.delaySeconds = *v;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s settings.json input.wav output.wav\n", argv[0]);
        return 2;
    }
    std::string error;
    auto settings = readSettings(argv[1], error);
    if (!settings) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto input = readWav(argv[2], error);
    if (!input) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    settings->sampleRate = input->rate;
    RouteChain chain(*settings);

    constexpr uint32_t cycle = 512;
    const size_t inFrames = input->samples.size() / input->channels;
    const size_t total = inFrames + size_t(MixKernel::defaultLookAhead) + size_t(chain.state().delay.frames);
    Audio output;
    output.rate = input->rate;
    output.channels = 2;
    output.samples.resize(total * 2);
    std::vector<float> tap(size_t(cycle) * input->channels);
    for (size_t start = 0; start < total; start += cycle) {
        const uint32_t n = uint32_t(std::min<size_t>(cycle, total - start));
        std::fill(tap.begin(), tap.end(), 0.0f);
        for (size_t f = 0; f < n && start + f < inFrames; ++f)
            for (uint32_t c = 0; c < input->channels; ++c)
                tap[f * input->channels + c] = input->samples[(start + f) * input->channels + c];
        hal::AudioBuffer in{input->channels, n * input->channels * 4, tap.data()};
        hal::AudioBuffer out{2, n * 8, output.samples.data() + start * 2};
        hal::AudioBufferList inList{1, &in}, outList{1, &out};
        chain.process(inList, outList);
    }
    if (!writeWav(argv[3], output)) {
        std::fprintf(stderr, "%s: could not write\n", argv[3]);
        return 1;
    }
    std::printf("rendered %zu frames at %u Hz; the limiter worked heavily in %u cycles", total, input->rate,
                chain.meter.shape(MeterCell::limited));
    if (const auto measured = chain.state().loudness.loudness(); settings->loudnessTarget && measured)
        std::printf("; measured %.1f LUFS, correction %.1f dB", double(*measured), double(chain.state().loudness.gainDB()));
    std::printf("\n");
    return 0;
}
