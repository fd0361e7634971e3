/*
 * Pins down the texts, payloads and equality of RouteError. Errors are made through its named
 * constructors and read back through description(), what() and the accessors, with no server
 * involved. The texts are compared in full where they are shown to the user, so a change of
 * wording has to be made here too.
 */
#include "core/route/route_error.h"

#include "platform/audioserver/codes.h"

#include <gtest/gtest.h>

using namespace quill;

namespace {

TEST(RouteErrorTest, DescriptionsAreTheUserFacingTexts) {
    // Both description() and what() must give this same text. A status that spells four printable
    // characters appears in quotes, as in 'nope', and others such as -50 appear as numbers.
    struct Case { RouteError error; const char* text; };
    const Case cases[] = {
        {RouteError::protectedProcess("com.apple.audio.Mixer"),
         "com.apple.audio.Mixer is a system audio service or Quillotone itself, and will not be routed."},
        {RouteError::noSuchProcess("Music"), "no audio process matching \"Music\""},
        {RouteError::noSuchDevice("USB DAC"), "no output device matching \"USB DAC\""},
        {RouteError::coreAudio("AudioHardwareCreateAggregateDevice", hal::status("nope")),
         "AudioHardwareCreateAggregateDevice failed: 'nope'"},
        {RouteError::coreAudio("AudioDeviceStart", -50), "AudioDeviceStart failed: -50"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(RouteErrorTest, TapDeniedExplainsThePermission) {
    const std::string expected =
        "The system is not letting Quillotone hear this app ('!hog').\n"
        "Quillotone needs permission to hear this computer's audio: allow it in\n"
        "the desktop's sound settings, then try again.";
    EXPECT_EQ(RouteError::tapDenied(hal::kPermissionsError).description(), expected);
    // A route that only ever carried silence is reported with status 0.
    EXPECT_EQ(RouteError::tapDenied(0).description().substr(0, 55), "The system is not letting Quillotone hear this app (0).");
}

TEST(RouteErrorTest, CasesCarryTheirPayload) {
    RouteError e = RouteError::coreAudio("AudioDeviceStart", hal::kBadDeviceError);
    EXPECT_EQ(e.kind(), RouteError::Kind::coreAudio);
    EXPECT_EQ(e.text(), "AudioDeviceStart");
    EXPECT_EQ(e.status(), hal::kBadDeviceError);
    EXPECT_EQ(RouteError::tapDenied(7), RouteError::tapDenied(7));
    EXPECT_FALSE(RouteError::tapDenied(7) == RouteError::tapDenied(8));
    // Equal text is not enough: the kind of error takes part in the comparison as well.
    EXPECT_FALSE(RouteError::noSuchProcess("a") == RouteError::noSuchDevice("a"));
}

}  // namespace
