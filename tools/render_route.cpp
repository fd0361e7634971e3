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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace quill;

namespace {

// Putting the bytes together by shifts works in any host byte order. The top byte is widened to
// unsigned first, so 0x80 or more is not shifted into an int's sign bit.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr size_t kBlockFrames = 1 << 15;  // frames read, rendered and written at a time

// A WAV file read block by block: the chunks are looked through once, then the samples are read from
// the data chunk as they are needed.
class WavReader {
public:
    // These three are meaningful only once open() has returned true; a frame is one sample for
    // each channel.
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint64_t frames = 0;

    // Walks all the chunks before judging the format, so "fmt " and "data" may come in either
    // order. On success the file stands at the first sample, where read() carries on; on failure
    // `error` says why.
    bool open(const std::string& path, std::string& error) {
        file_.reset(std::fopen(path.c_str(), "rb"));
        unsigned char head[12];
        // The tests stop at the first failure, so the tags are compared only when all 12 bytes
        // were read.
        if (!file_ || std::fread(head, 1, 12, file_.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
            std::memcmp(head + 8, "WAVE", 4) != 0) {
            error = "not a WAV file";
            return false;
        }
        std::fseek(file_.get(), 0, SEEK_END);
        const uint64_t end = uint64_t(std::ftell(file_.get()));
        uint16_t format = 0, count = 0, bits = 0;
        uint64_t dataAt = 0, dataSize = 0;
        bool hasData = false;
        for (uint64_t at = 12; at + 8 <= end;) {
            unsigned char chunk[8];
            std::fseek(file_.get(), long(at), SEEK_SET);
            if (std::fread(chunk, 1, 8, file_.get()) != 8) break;
            const uint32_t size = le32(chunk + 4);
            // The stated size is cut to what the file holds, so a data chunk that claims more than
            // is there still plays to the file's end.
            const uint64_t body = at + 8, available = std::min<uint64_t>(size, end - body);
            if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
                unsigned char fmt[26] = {};
                const size_t got = std::fread(fmt, 1, size_t(std::min<uint64_t>(available, 26)), file_.get());
                format = le16(fmt);
                count = le16(fmt + 2);
                rate = le32(fmt + 4);
                bits = le16(fmt + 14);
                // The sub-format begins at byte 24 with the same codes as the plain tag, 1 for PCM
                // and 3 for float, so the checks below serve both. It counts only if all 26 bytes
                // came in.
                if (format == 0xFFFE && got >= 26) format = le16(fmt + 24);  // extensible: its sub-format
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                dataAt = body;
                dataSize = available;
                hasData = true;
            }
            // Chunks are padded to an even length and the size leaves the pad byte out: a 5-byte
            // chunk at 12 puts the next one at 26. The stated size is used here, not the cut one,
            // so an overlong chunk ends the walk.
            at = body + size + (size & 1);
        }
        const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
        floats_ = format == 3 && bits == 32;
        if (!hasData || count < 1 || count > 2 || rate == 0 || !(pcm || floats_)) {
            error = "unsupported WAV format (need PCM 16/24/32-bit or 32-bit float, one or two channels)";
            return false;
        }
        channels = count;
        width_ = bits / 8;
        // The divisions drop an incomplete last frame: 1003 bytes of 16-bit stereo make 250
        // frames.
        frames = dataSize / width_ / channels;
        std::fseek(file_.get(), long(dataAt), SEEK_SET);
        raw_.resize(kBlockFrames * channels * width_);
        return true;
    }

    // The next frames (at most kBlockFrames) as interleaved floats; returns how many were read.
    size_t read(float* out, size_t wanted) {
        // The frames left are counted because other chunks may follow the samples and must not be
        // read as sound. After the last frame this comes to 0, and so does the result.
        wanted = size_t(std::min<uint64_t>({wanted, kBlockFrames, frames - done_}));
        const size_t got = std::fread(raw_.data(), size_t(width_) * channels, wanted, file_.get());
        const size_t count = got * channels;
        const unsigned char* p = raw_.data();
        // Integer samples are divided by their own full scale: 16-bit 0x4000 gives 0.5 and 0x8000
        // gives -1. A 24-bit sample is placed in the top three bytes of a 32-bit word and shifted
        // back down, which carries its sign along.
        for (size_t i = 0; i < count; ++i, p += width_) {
            if (floats_) std::memcpy(&out[i], p, 4);
            else if (width_ == 2) out[i] = float(int16_t(le16(p))) / 32768.0f;
            else if (width_ == 3) out[i] = float(int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8) / 8388608.0f;
            else out[i] = float(double(int32_t(le32(p))) / 2147483648.0);
        }
        done_ += got;
        return got;
    }

private:
    File file_;
    bool floats_ = false;
    // Bytes in one sample of one channel.
    uint32_t width_ = 0;
    // Frames read so far; it never passes `frames`.
    uint64_t done_ = 0;
    // Room for one block as it stands in the file, sized by open() and reused by read().
    std::vector<unsigned char> raw_;
};

// A two-channel 32-bit float WAV file of a known length, written block by block.
class WavWriter {
public:
    // The header carries the final sizes before any sample is written and is not patched later, so
    // the caller must write exactly `frames` frames.
    bool open(const std::string& path, uint32_t rate, uint64_t frames) {
        file_.reset(std::fopen(path.c_str(), "wb"));
        if (!file_) return false;
        const uint32_t channels = 2, dataBytes = uint32_t(frames * channels * 4);
        // RIFF head 12, format chunk 26, fact chunk 12 and data head 8 bytes: 58 in all. A field
        // added below must be added here and to the RIFF size.
        unsigned char h[58];
        unsigned char* p = h;
        // The three helpers move the same pointer on, so the order of the calls is the layout of
        // the header.
        auto text = [&](const char* t) { std::memcpy(p, t, 4), p += 4; };
        auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i)); };
        auto put16 = [&](uint16_t v) { *p++ = uint8_t(v), *p++ = uint8_t(v >> 8); };
        text("RIFF");
        // All that follows this field: "WAVE", the format chunk, the fact chunk, the data head and
        // the samples, which is 50 bytes plus the samples.
        put32(4 + (8 + 18) + (8 + 4) + 8 + dataBytes);
        text("WAVE");
        text("fmt ");
        put32(18);
        put16(3);  // IEEE float
        put16(uint16_t(channels));
        put32(rate);
        put32(rate * channels * 4);
        put16(uint16_t(channels * 4));
        put16(32);
        // The length of the format extension, which is empty; this field makes the chunk 18 bytes
        // instead of 16.
        put16(0);
        text("fact");
        put32(4);
        put32(uint32_t(frames));
        text("data");
        put32(dataBytes);
        return std::fwrite(h, 1, sizeof h, file_.get()) == sizeof h;
    }
    bool write(const float* samples, size_t frames) {
        return std::fwrite(samples, sizeof(float) * 2, frames, file_.get()) == frames;
    }
    // release() gives up ownership so the file is not closed twice. The result matters, because
    // samples still buffered may fail to reach the disk only here. Call it once, after a
    // successful open().
    bool close() { return std::fclose(file_.release()) == 0; }

private:
    File file_;
};

// Starts from the defaults of RouteChainSettings and replaces what the file gives. Whenever
// nothing is returned, `error` holds the reason, which main prints after the path.
std::optional<RouteChainSettings> readSettings(const std::string& path, std::string& error) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto root = json::parse(text.str());
    // A file that could not be opened leaves `in` failed, so it is reported with the same words as
    // bad JSON.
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

// Reads the settings, opens the input, builds the chain, then renders block by block to the
// output. Exits with 2 for a wrong number of arguments and 1 for a file that cannot be used or
// written.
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
    WavReader input;
    if (!input.open(argv[2], error)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    // The rate comes from the input file and must be set before the chain is built from these
    // settings.
    settings->sampleRate = input.rate;
    RouteChain chain(*settings);

    // Frames handed to the chain at a time. A full block is exactly 64 cycles, so only the very
    // last cycle of the render can be shorter.
    constexpr uint32_t cycle = 512;
    // The chain gives sound out late by the look-ahead and the delay, so it runs that much longer
    // to let the end of the input through. The delay in frames is taken from the chain, which
    // therefore has to exist before the output is opened.
    const uint64_t total = input.frames + uint64_t(MixKernel::defaultLookAhead) + uint64_t(chain.state().delay.frames);
    WavWriter output;
    if (!output.open(argv[3], input.rate, total)) {
        std::fprintf(stderr, "%s: could not write\n", argv[3]);
        return 1;
    }
    // One block of input and output at a time; past the input's end the tap carries silence.
    std::vector<float> in(kBlockFrames * input.channels), out(kBlockFrames * 2);
    for (uint64_t start = 0; start < total; start += kBlockFrames) {
        const size_t frames = size_t(std::min<uint64_t>(kBlockFrames, total - start));
        const size_t got = input.read(in.data(), frames);
        // Past the input's end `got` falls short of `frames`, and the buffer still holds samples
        // of the block before, which would be played again if not cleared.
        std::fill(in.begin() + std::ptrdiff_t(got * input.channels), in.begin() + std::ptrdiff_t(frames * input.channels), 0.0f);
        for (size_t at = 0; at < frames; at += cycle) {
            const uint32_t n = uint32_t(std::min<size_t>(cycle, frames - at));
            // Both buffers point straight into the blocks, so nothing is copied. Sizes are in
            // bytes: a full cycle of 512 frames is 2048 for a mono tap and 4096 for the stereo
            // output.
            hal::AudioBuffer tap{input.channels, n * input.channels * 4, in.data() + at * input.channels};
            hal::AudioBuffer played{2, n * 8, out.data() + at * 2};
            hal::AudioBufferList inList{1, &tap}, outList{1, &played};
            chain.process(inList, outList);
        }
        if (!output.write(out.data(), frames)) {
            std::fprintf(stderr, "%s: could not write\n", argv[3]);
            return 1;
        }
    }
    if (!output.close()) {
        std::fprintf(stderr, "%s: could not write\n", argv[3]);
        return 1;
    }
    const uint64_t rendered = total;
    const uint32_t rate = input.rate;
    std::printf("rendered %llu frames at %u Hz; the limiter worked heavily in %u cycles", (unsigned long long)rendered, rate,
                chain.meter.shape(MeterCell::limited));
    // Read after the last cycle, so the figures stand for the end of the render; they are left out
    // when no target was set or nothing was measured.
    if (const auto measured = chain.state().loudness.loudness(); settings->loudnessTarget && measured)
        std::printf("; measured %.1f LUFS, correction %.1f dB", double(*measured), double(chain.state().loudness.gainDB()));
    std::printf("\n");
    return 0;
}
