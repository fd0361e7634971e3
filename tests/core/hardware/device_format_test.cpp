/*
 * Pins the wording and arithmetic of DeviceFormat against literal strings, with no audio server
 * involved. makeFormat supplies rate, channel count and transport, and the tests then set the
 * sample and latency fields they need. The longer texts repeat the pieces checked on their own, so
 * a change to one short text shows up in several tests. Values that are missing or out of range
 * become a dash or drop out of the line.
 */
#include "core/hardware/device_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill {
namespace {

DeviceFormat makeFormat(double rate, int channels, std::string transport = "usb") {
    // Fields not set here keep their defaults, which the tests rely on to mean "not reported".
    DeviceFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.transport = std::move(transport);
    return f;
}

TEST(DeviceFormat, RateTextRoundsHalfAwayFromZero) {
    // 22050 gives 22.05, which sits on the half and goes up to 22.1; 11025 gives 11.025, which
    // rounds to 11.0 and loses the zero decimal.
    const std::pair<double, const char*> cases[] = {
        {48000, "48 kHz"},   {44100, "44.1 kHz"}, {22050, "22.1 kHz"}, {16000, "16 kHz"}, {88200, "88.2 kHz"},
        {11025, "11 kHz"},   {0, "—"},            {-44100, "—"},       {std::numeric_limits<double>::quiet_NaN(), "—"},
    };
    for (auto [rate, text] : cases) EXPECT_EQ(DeviceFormat::rateText(rate), text) << rate;
}

TEST(DeviceFormat, ChannelAndFormatTexts) {
    const std::pair<int, const char*> cases[] = {{0, "— ch"}, {-1, "— ch"}, {1, "Mono"}, {2, "Stereo"}, {6, "6 ch"}};
    for (auto [n, text] : cases) EXPECT_EQ(DeviceFormat::channelText(n), text);

    DeviceFormat f = makeFormat(48000, 2);
    EXPECT_EQ(f.formatText(), std::nullopt);
    EXPECT_EQ(f.formatLine(), "48 kHz · Stereo");
    f.bitsPerChannel = 32;
    f.isFloat = true;
    EXPECT_EQ(f.formatLine(), "48 kHz · Stereo · 32-bit float");
    f.isFloat = false;
    f.bitsPerChannel = 24;
    EXPECT_EQ(f.formatText(), "24-bit");
}

TEST(DeviceFormat, LatencyClampsNegativeFieldsAndNeedsARate) {
    DeviceFormat f = makeFormat(0, 2);
    EXPECT_EQ(f.latencyLine(), "Buffer —");
    EXPECT_EQ(f.latencyMilliseconds(), std::nullopt);

    f.sampleRate = 48000;
    f.deviceLatencyFrames = 480;
    // 480 frames at 48000 Hz are 10 ms; here the zero decimal stays, unlike in rateText.
    EXPECT_EQ(f.latencyLine(), "10.0 ms");

    f.bufferFrames = 512;
    f.deviceLatencyFrames = -100;  // ignored, not subtracted
    f.safetyOffsetFrames = 0;
    f.streamLatencyFrames = 0;
    EXPECT_EQ(f.totalLatencyFrames(), 512);
    // 512 / 48 is 10.67, shown as 10.7; subtracting the 100 would have given 412 frames and 8.6
    // ms.
    EXPECT_EQ(f.latencyLine(), "Buffer 512 · 10.7 ms");
    EXPECT_DOUBLE_EQ(*f.latencyMilliseconds(), 512.0 / 48);
}

TEST(DeviceFormat, CallModeIsBluetoothBelow44100) {
    struct Case {
        const char* transport;
        double rate;
        bool callMode;
    };
    // A zero or negative rate counts as unknown, not as low, so it must not report call mode.
    const Case cases[] = {
        {"bluetooth-le", 16000, true}, {"bluetooth", 24000, true}, {"bluetooth", 44100, false},
        {"usb", 16000, false},         {"bluetooth", 0, false},    {"bluetooth-le", -8000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeFormat(c.rate, 1, c.transport).isCallMode(), c.callMode) << c.transport << " " << c.rate;
    EXPECT_EQ(makeFormat(16000, 1, "bluetooth").callModeLine(), "Call mode · 16 kHz Mono");
}

// The lists fit a cut at half the sample rate that also drops a band lying exactly on it: at 16000
// Hz the half is 8000 and 8k is listed, while at 24000 Hz 10k stays below 12000 and is kept.
TEST(DeviceFormat, CallModeDetailNamesTheBandsLeftFlat) {
    EXPECT_EQ(makeFormat(16000, 1, "bluetooth").callModeDetail("Buds"),
              "Buds switched to call quality (16 kHz mono) because an app is using its microphone. Music sent to "
              "it sounds thin until the call ends; the equalizer's 8k, 10k, 12.5k bands are left flat.");
    EXPECT_EQ(makeFormat(24000, 1, "bluetooth").callModeDetail("Buds"),
              "Buds switched to call quality (24 kHz mono) because an app is using its microphone. Music sent to "
              "it sounds thin until the call ends; the equalizer's 12.5k band is left flat.");
    EXPECT_EQ(makeFormat(8000, 1).skippedBandLabels(),
              (std::vector<std::string>{"4k", "5k", "6.3k", "8k", "10k", "12.5k"}));
    EXPECT_TRUE(makeFormat(48000, 2).skippedBandLabels().empty());
    EXPECT_TRUE(makeFormat(0, 2).skippedBandLabels().empty());
    // callModeDetail does not test isCallMode itself, and without skipped bands the equalizer
    // clause disappears.
    EXPECT_EQ(makeFormat(48000, 2, "bluetooth").callModeDetail("X"),
              "X switched to call quality (48 kHz stereo) because an app is using its microphone. Music sent to it "
              "sounds thin until the call ends.");
}

TEST(DeviceFormat, SummaryAddsBufferLatencyAndCallMode) {
    DeviceFormat f = makeFormat(48000, 2);
    f.bitsPerChannel = 32;
    f.isFloat = true;
    f.bufferFrames = 512;
    f.deviceLatencyFrames = 24;
    f.safetyOffsetFrames = -8;
    f.streamLatencyFrames = 0;
    // The total counts the negative offset as 0, so 24 + 0 + 0 + 512 = 536 frames and 536 / 48 =
    // 11.2 ms, while the breakdown still prints the raw -8.
    EXPECT_EQ(f.summary("DAC"),
              "DAC: 48 kHz · Stereo · 32-bit float. Buffer 512 frames. Reported output latency 11.2 ms (536 frames: "
              "device 24, safety offset -8, stream 0, buffer 512).");
    EXPECT_EQ(makeFormat(0, 0).summary("Gone"), "Gone: — · — ch.");
    EXPECT_EQ(makeFormat(16000, 1, "bluetooth-le").summary("Buds"),
              "Buds: 16 kHz · Mono. Buds switched to call quality (16 kHz mono) because an app is using its "
              "microphone. Music sent to it sounds thin until the call ends; the equalizer's 8k, 10k, 12.5k bands "
              "are left flat.");
}

}  // namespace
}  // namespace quill
