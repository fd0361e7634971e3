// Setup-guide rules: when the guide is offered, the verdict of a check, and the test sounds.
#include "core/rules/onboarding.h"
#include "core/rules/probe_reading.h"
#include "core/rules/test_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace quill;

namespace {

// The five expectations after the first change one argument at a time from the passing call (0,
// false, 0), so a failure points at the condition that broke. A negative first argument still
// offers the guide, which means the rule can't be a plain comparison with zero.
TEST(OnboardingTest, OfferedOnlyToNewUsersAtAHandLaunch) {
    EXPECT_TRUE(Onboarding::shouldShow(0, false, 0));
    EXPECT_TRUE(Onboarding::shouldShow(-3, false, 0));
    EXPECT_FALSE(Onboarding::shouldShow(1, false, 0));
    EXPECT_FALSE(Onboarding::shouldShow(2, false, 0));
    EXPECT_FALSE(Onboarding::shouldShow(0, true, 0));
    EXPECT_FALSE(Onboarding::shouldShow(0, false, 1));
    EXPECT_EQ(Onboarding::completedKey, "onboardingCompletedVersion");
}

TEST(OnboardingTest, StepsFromRawValues) {
    EXPECT_EQ(Onboarding::allSteps.front(), Onboarding::Step::welcome);
    // stepFromRaw returns an optional, and an empty one is unequal to any step, so this comparison
    // also fails when a listed step can't be read back.
    for (auto step : Onboarding::allSteps) EXPECT_EQ(Onboarding::stepFromRaw(static_cast<int>(step)), step);
    EXPECT_EQ(Onboarding::stepFromRaw(2), Onboarding::Step::testTone);
    EXPECT_FALSE(Onboarding::stepFromRaw(4));
    EXPECT_FALSE(Onboarding::stepFromRaw(-1));
}

// Rows are ordered like the rules, and the early ones also meet the condition of a later rule. A
// tap that was refused wins even though sound was heard, and a heard sound wins although no
// process was found and no frames arrived. Reordering the checks in verdict() therefore changes an
// expected result here.
TEST(ProbeReadingTest, FirstMatchingRuleGivesTheVerdict) {
    struct Case {
        const char* name;
        bool tapRefused, ownProcessFound;
        std::uint64_t frames;
        bool heard;
        const char* otherError;  // null for none
        PermissionState verdict;
    };
    const std::vector<Case> cases{
        {"refused beats heard", true, true, 50000, true, nullptr, PermissionState::refused()},
        {"heard with no frames", false, false, 0, true, nullptr, PermissionState::granted()},
        {"error before missing process", false, false, 0, false, "The output went away.",
         PermissionState::inconclusive("The output went away.")},
        {"own process missing", false, false, 20000, false, nullptr,
         PermissionState::inconclusive("Quillotone's own test sound didn't start, so there was nothing to check with. "
                                       "Make sure an output is connected, then check again.")},
        {"too few frames", false, true, 9599, false, nullptr,
         PermissionState::inconclusive("The check ended before the system delivered any audio. Check again.")},
        {"enough silent frames", false, true, 9600, false, nullptr, PermissionState::waiting()},
    };
    for (const auto& c : cases) {
        ProbeReading reading{c.tapRefused, c.ownProcessFound, c.frames, c.heard, std::nullopt};
        // Assigned separately because building a std::string from a null pointer is undefined. A
        // null row has to leave the optional empty.
        if (c.otherError) reading.otherError = c.otherError;
        EXPECT_EQ(reading.verdict(), c.verdict) << c.name;
    }
}

TEST(ProbeReadingTest, StatesCompareByCaseAndText) {
    EXPECT_EQ(PermissionState::inconclusive("a"), PermissionState::inconclusive("a"));
    EXPECT_NE(PermissionState::inconclusive("a"), PermissionState::inconclusive("b"));
    EXPECT_NE(PermissionState::checking(), PermissionState::unknown());
    for (auto s : {PermissionState::unknown(), PermissionState::checking(), PermissionState::waiting(),
                   PermissionState::refused(), PermissionState::inconclusive("x")}) {
        EXPECT_FALSE(s.isGranted());
    }
    EXPECT_TRUE(PermissionState::granted().isGranted());
}

// The top byte is widened before its shift: as a plain int, a value of 0x80 or more moved up 24
// bits would run into the sign bit. Nothing checks the bounds, so callers assert the buffer's size
// before reading.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
// Samples begin after the 44-byte header, with 4 bytes a frame and the left channel first. The
// cast restores the sign: bytes 01 80 read as 0x8001, which becomes -32767.
std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t frame, int channel) {
    return static_cast<std::int16_t>(le16(wav, 44 + frame * 4 + channel * 2));
}

TEST(TestToneTest, HeaderBytes) {
    // Three frames of 4 bytes make 12 data bytes, and the chunk size is 36 + 12 = 48, or 0x30. The
    // rate is 0xAC44 = 44100, and the byte rate 0x2B110 = 176400 is 44100 * 4.
    const std::vector<std::uint8_t> expected{
        'R', 'I', 'F', 'F', 0x30, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0};
    EXPECT_EQ(TestTone::wavHeader(3), expected);
    // This many frames at 4 bytes each don't fit a 32-bit size field, so the header must throw
    // instead of wrapping to a small size.
    EXPECT_THROW(TestTone::wavHeader(0xffffffffu), std::length_error);
}

TEST(TestToneTest, SamplesAreRoundedAwayFromZeroAndClamped) {
    const auto data = TestTone::wav({1.0, -1.0, 0.5, -0.5, 3.0, -7.0, NAN, 1e-5});
    ASSERT_EQ(data.size(), 44u + 8 * 4);
    // Half of 32767 is 16383.5, which goes to 16384 on either side of zero. Values beyond 1 stop
    // at 32767 in both directions, so -32768 doesn't occur. NaN becomes silence, and 1e-5 scales
    // to about 0.33 and rounds to 0.
    const std::vector<std::int16_t> expected{32767, -32767, 16384, -16384, 32767, -32767, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sampleAt(data, i, 0), expected[i]) << i;
        EXPECT_EQ(sampleAt(data, i, 1), expected[i]) << i;
    }
    EXPECT_EQ(le32(data, 40), 32u);
}

TEST(TestToneTest, SizesOfTheTwoSounds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t size, chunk, dataSize;
    };
    // The probe has 52920 frames (1.2 s), so 211680 data bytes, plus 36 for the chunk field and 44
    // for the file. The chime has 74970 frames (1.7 s), giving 299880 by the same sums.
    const std::vector<Case> cases{
        {"probe", TestTone::probeWAV(), 211724, 211716, 211680},
        {"chime", TestTone::chimeWAV(), 299924, 299916, 299880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.data.size(), c.size);
        EXPECT_EQ(le32(c.data, 4), c.chunk);
        EXPECT_EQ(le32(c.data, 40), c.dataSize);
        EXPECT_EQ(std::memcmp(c.data.data() + 36, "data", 4), 0);
        EXPECT_EQ(le32(c.data, 44), 0u);  // sin 0 in both channels
    }
    EXPECT_EQ(TestTone::chimeSeconds, 1.7);
}

TEST(TestToneTest, ProbeToneIsAFaintThousandHertzSine) {
    const auto probe = TestTone::probeSamples();
    ASSERT_EQ(probe.size(), 52920u);
    // Sample 11 lies almost at the sine's crest, since a quarter cycle takes 11.025 samples, and
    // 52919 is the last index.
    for (std::size_t n : {std::size_t{1}, std::size_t{11}, std::size_t{52919}}) {
        EXPECT_DOUBLE_EQ(probe[n], std::sin(n * 2 * M_PI * 1000 / 44100) * 0.0005) << n;
    }
    // Written as 16-bit, the probe's peak is round(0.0005 * 32767) = 16.
    const auto data = TestTone::probeWAV();
    std::int16_t peak = 0;
    for (std::size_t f = 0; f < probe.size(); ++f) peak = std::max<std::int16_t>(peak, sampleAt(data, f, 0));
    EXPECT_EQ(peak, 16);
}

TEST(TestToneTest, ChimeNotesSitOnTheProbeTone) {
    const auto chime = TestTone::chimeSamples();
    // Notes last 19845 samples (0.45 s): the first starts at 22050, the second at 41895, and the
    // tail begins at 61740. The indices checked below follow from these.
    ASSERT_EQ(chime.size(), 74970u);
    auto probe = [](std::size_t n) { return std::sin(n * 2 * M_PI * 1000 / 44100) * 0.0005; };
    // Before the first note, at each note's first sample (zero envelope) and through the tail:
    // only the probe tone.
    for (std::size_t n : {std::size_t{0}, std::size_t{22049}, std::size_t{22050}, std::size_t{41895},
                          std::size_t{61740}, std::size_t{74969}}) {
        EXPECT_DOUBLE_EQ(chime[n], probe(n)) << n;
    }
    // Inside the first note, past its fade: peak 0.2 with the decay.
    const std::size_t j = 1000;
    // Sample 1000 is past the 441-sample fade, so only the decay applies: exp(-0.111) leaves about
    // 0.179 of the 0.2 peak.
    const double note = std::sin(j * 2 * M_PI * 880 / 44100) * std::exp(-2.2 * j / 19845.0) * 0.2;
    EXPECT_NEAR(chime[22050 + j], probe(22050 + j) + note, 1e-12);
    // In the second note's fade-in, the envelope is edge / 441 of the peak.
    const std::size_t k = 100;
    const double fading = std::sin(k * 2 * M_PI * 1318.51 / 44100) * std::exp(-2.2 * k / 19845.0) * (100.0 / 441) * 0.2;
    EXPECT_NEAR(chime[41895 + k], probe(41895 + k) + fading, 1e-12);
    double peak = 0;
    for (double x : chime) peak = std::max(peak, std::fabs(x));
    // A note can add at most 0.0005 of probe tone to its 0.2. The fade ends with the decay already
    // at about 0.952, or 0.1905, so the lower bound leaves little room for a longer fade or a
    // faster decay.
    EXPECT_LT(peak, 0.2006);
    EXPECT_GT(peak, 0.19);
}

}  // namespace
