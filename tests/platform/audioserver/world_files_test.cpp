// World files as a hostile or careless user might write them: every bound is checked with the
// offending key named, sources must be regular files, and nothing blocks or throws anything else.
#include "platform/audioserver/signal_source.h"
#include "platform/audioserver/world_description.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace quill::hal;
namespace fs = std::filesystem;

// Feeds world descriptions to the loader, inline and as files, and looks for the expected words in
// the error that comes back. errorOf turns a load into text: the message of a runtime_error, or a
// fixed phrase in parentheses for another exception or for none, and since neither phrase holds an
// expected key, both fail the search. The bounds tests parse JSON in memory for worldFromJSON,
// while the file tests put each object in a fresh temporary folder and go through loadWorld. The
// last test hands a SourceRenderer its source directly, with no world around it.
std::string errorOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "(another exception)";
    }
    return "(no error)";
}

// Wraps the fields in a world of one device, which is why the expected keys start with devices[0].
std::string device(const std::string& fields) { return R"({"devices": [{"uid": "d", )" + fields + "}]}"; }

TEST(WorldBounds, ValuesOutsideTheirRangeAreRefusedNamingTheKey) {
    struct Case { std::string json; const char* key; };
    // Several numbers would look valid if cut to 32 bits: 4294967297 is 2^32 + 1 and would become
    // 1, 4294967312 would become 16, and -4294967297 would become -1. The range must therefore be
    // checked before narrowing. Outputs of 200 and 57 channels are each allowed, but their sum of
    // 257 is not, so the error names the list and not an entry. Buffer sizes 513 and 63 miss the
    // device's own range of 64 to 512 by one.
    const Case cases[] = {
        {device(R"("outputs": [{"channels": 100000}])"), "devices[0].outputs[0].channels"},
        {device(R"("outputs": [{"channels": 4294967297}])"), "devices[0].outputs[0].channels"},
        {device(R"("outputs": [{"channels": 200}, {"channels": 57}])"), "devices[0].outputs"},
        {device(R"("outputs": [{"latency": 1000001}])"), "devices[0].outputs[0].latency"},
        {device(R"("sampleRate": 1e12)"), "devices[0].sampleRate"},
        {device(R"("sampleRate": 999)"), "devices[0].sampleRate"},
        {device(R"("sampleRate": 0)"), "devices[0].sampleRate"},
        {device(R"("sampleRates": [48000, 768001])"), "devices[0].sampleRates"},
        {device(R"("sampleRates": [[44100, 1e300]])"), "devices[0].sampleRates"},
        {device(R"("callModeRate": 1e9)"), "devices[0].callModeRate"},
        {device(R"("callModeChannels": 0)"), "devices[0].callModeChannels"},
        {device(R"("bufferFrameRange": [0, 512])"), "devices[0].bufferFrameRange"},
        {device(R"("bufferFrameRange": [512, 256])"), "devices[0].bufferFrameRange"},
        {device(R"("bufferFrameRange": [14, 65537])"), "devices[0].bufferFrameRange"},
        {device(R"("bufferFrameRange": [14.5, 512])"), "devices[0].bufferFrameRange"},
        {device(R"("bufferFrameRange": [64, 512], "bufferFrames": 513)"), "devices[0].bufferFrames"},
        {device(R"("bufferFrameRange": [64, 512], "bufferFrames": 63)"), "devices[0].bufferFrames"},
        {device(R"("bitsPerChannel": 4294967312)"), "devices[0].bitsPerChannel"},
        {device(R"("outputLatency": 4294967296)"), "devices[0].outputLatency"},
        {device(R"("volume": 1.5)"), "devices[0].volume"},
        {device(R"("acousticGain": 1e300)"), "devices[0].acousticGain"},
        {device(R"("volumeElements": [0, 1, 4294967297])"), "devices[0].volumeElements"},
        {R"({"processes": [{"pid": 4294967297}]})", "processes[0].pid"},
        {R"({"processes": [{"pid": -4294967297}]})", "processes[0].pid"},
        {R"({"processes": [{"pid": 1, "source": {"kind": "tone", "frequency": 1e12}}]})", "processes[0].source.frequency"},
        {R"({"processes": [{"pid": 1, "source": {"kind": "noise", "seed": 4294967296}}]})", "processes[0].source.seed"},
    };
    for (const auto& c : cases) {
        // A syntax error in a case would throw nlohmann's own exception, which is no
        // runtime_error, so a mistyped case fails here and does not pass as a refusal.
        std::string error = errorOf([&] { worldFromJSON(nlohmann::json::parse(c.json)); });
        EXPECT_NE(error.find(c.key), std::string::npos) << c.json << "\n" << error;
    }
}

TEST(WorldBounds, ValuesAtTheEdgesOfTheirRangesAreAccepted) {
    // The second device reaches the channel limit as a sum, 128 + 128 = 256, and has a buffer
    // range of a single size, [1, 1]. The two pids are the ends of a signed 32-bit integer.
    WorldSpec world = worldFromJSON(nlohmann::json::parse(R"({
        "devices": [{"uid": "wide", "outputs": [{"channels": 256, "latency": 1000000}], "sampleRate": 768000,
                     "sampleRates": [1000, [1000, 768000]], "bufferFrameRange": [1, 65536], "bufferFrames": 65536,
                     "bitsPerChannel": 64, "volume": 1, "callModeRate": 1000, "callModeChannels": 256},
                    {"uid": "low", "outputs": [{"channels": 128}, {"channels": 128}], "sampleRate": 1000,
                     "bufferFrameRange": [1, 1], "bufferFrames": 1, "volume": 0}],
        "processes": [{"pid": 2147483647}, {"pid": -2147483648, "source": {"kind": "tone", "frequency": 768000}}]})"));
    ASSERT_EQ(world.devices.size(), 2u);
    EXPECT_EQ(world.devices[0].outputChannels(), 256u);
    EXPECT_EQ(world.devices[0].bufferFrames, 65536u);
    EXPECT_EQ(world.devices[0].sampleRate, 768000.0);
    EXPECT_EQ(world.devices[1].outputChannels(), 256u);
    EXPECT_EQ(world.devices[1].bufferFrames, 1u);
    EXPECT_EQ(world.processes[0].pid, 2147483647);
    EXPECT_EQ(world.processes[1].pid, -2147483648);
}

class WorldFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/quill-world-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    // A symbolic link in the folder is removed as a link; its target, such as /dev/zero, is not
    // touched.
    void TearDown() override { fs::remove_all(folder); }
    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the path is returned or the file resized.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
    // Writes a world whose only process plays the given WAV and returns the world file's path. The
    // source path is pasted in without JSON escaping, so it must hold no quote or backslash.
    std::string wavWorld(const fs::path& source) {
        return write("wav.json", R"({"processes": [{"pid": 7, "source": {"kind": "wav", "path": ")" + source.string() + R"("}}]})")
            .string();
    }
    fs::path folder;
};

TEST_F(WorldFiles, WhatIsNotAReasonableFileIsAClearError) {
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the world file's path
        const char* error;
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directories(folder / "w"); return (folder / "w").string(); }, "not a regular file"},
        {"named pipe", [&] { ::mkfifo((folder / "fifo").c_str(), 0600); return (folder / "fifo").string(); }, "not a regular file"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", folder / "zero"); return (folder / "zero").string(); },
         "not a regular file"},
        {"missing", [&] { return (folder / "none.json").string(); }, "cannot be read"},
        {"17 MB", [&] {
             auto p = write("big.json", "{}");
             // Growing a file this way fills it with zero bytes without writing them out here. 17u
             // << 20 is 17825792 bytes, one MB past the limit.
             fs::resize_file(p, 17u << 20);
             return p.string();
         }, "larger than 16 MB"},
        {"deeply nested", [&] { return write("deep.json", std::string(100000, '[') + std::string(100000, ']')).string(); },
         "nests deeper"},
        {"not JSON", [&] { return write("text.json", "devices: none").string(); }, "not JSON"},
        {"WAV source that is a folder", [&] {
             fs::create_directories(folder / "music");
             return wavWorld(folder / "music");
         }, "processes[0].source.path"},
        {"/dev/zero as a WAV source", [&] { return wavWorld("/dev/zero"); }, "is not a regular file"},
        {"WAV of 300 MB", [&] {
             auto p = write("huge.wav", "RIFF");
             // The four bytes of RIFF at the start do not matter to the outcome: the size alone
             // must refuse it.
             fs::resize_file(p, 300u << 20);
             return wavWorld(p);
         }, "larger than 256 MB"},
        {"missing WAV", [&] { return wavWorld(folder / "gone.wav"); }, "processes[0].source.path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made outside errorOf, so that a set-up step that throws fails the test and is not taken
        // for the loader's answer.
        const std::string path = c.make();
        std::string error = errorOf([&] { loadWorld(path); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(WorldFiles, AWavThatIsNotARegularFilePlaysSilence) {
    fs::create_directories(folder / "music");
    // Reading /dev/zero never reaches an end, so a renderer that tried to load it whole would hang
    // here. An exception from the constructor would fail the test too: a bad source has to end in
    // silence.
    for (const std::string& path : {(folder / "music").string(), std::string("/dev/zero"), (folder / "gone.wav").string()}) {
        SourceSpec spec;
        spec.kind = SourceSpec::Kind::wav;
        spec.path = path;
        SourceRenderer renderer(spec);
        EXPECT_FALSE(renderer.hasAudio()) << path;
    }
}

}  // namespace
