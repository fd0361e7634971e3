/*
 * Checks the decisions of OutputAnchor as plain functions: devices, processes and settings go in,
 * and a choice, an action or a gain comes out. No server, loop or manager takes part, so each case
 * stands alone and order does not matter. The tests go from picking an anchor device, through
 * moving the default output to it and back, to the volume rules and the applications that follow
 * along. The sample devices are shared constants, and tests that need a variant copy one first.
 */
#include "core/manager/output_anchor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quill {
namespace {

// Passing 0 for outputs makes a device that cannot play, which the tests use for a microphone.
AudioDevice device(uint32_t id, std::string uid, std::string name, std::string transport, int outputs = 2) {
    AudioDevice d;
    d.id = id;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = std::move(transport);
    d.outputChannels = outputs;
    return d;
}

// The speakers and the headphones have the same transport and channel count, so a preference
// between them can rest only on id, uid or name.
const AudioDevice speakers = device(1, "spk", "MacBook Pro Speakers", "built-in");
const AudioDevice headphones = device(2, "hp", "External Headphones", "built-in");
const AudioDevice usb = device(3, "usb", "USB DAC", "usb");
const AudioDevice bluetooth = device(4, "bt", "AirPods", "bluetooth");
const AudioDevice airplay = device(5, "air", "Living Room", "airplay");
const AudioDevice hdmi = device(6, "hdmi", "Display", "hdmi");

TEST(OutputAnchor, ClockEligibility) {
    // This and the next variant copy the USB device, which is eligible itself, so the one changed
    // field must be what rules them out.
    AudioDevice aggregate = usb;
    aggregate.isAggregate = true;
    AudioDevice ours = usb;
    // The aggregate flag stays unset here, so the device has to be recognised by its uid alone.
    ours.uid = "com.quillotone.app.agg.1234";
    const AudioDevice microphone = device(9, "mic", "Mic", "usb", 0);
    EXPECT_TRUE(OutputAnchor::isClockEligible(speakers));
    EXPECT_TRUE(OutputAnchor::isClockEligible(usb));
    EXPECT_TRUE(OutputAnchor::isClockEligible(hdmi));
    EXPECT_FALSE(OutputAnchor::isClockEligible(bluetooth));
    EXPECT_FALSE(OutputAnchor::isClockEligible(airplay));
    EXPECT_FALSE(OutputAnchor::isClockEligible(aggregate));
    EXPECT_FALSE(OutputAnchor::isClockEligible(ours));
    EXPECT_FALSE(OutputAnchor::isClockEligible(microphone));
}

// The cases fix an order of choice: an eligible preferred device, then a current default that is
// built in, then the speakers, then another built-in output, then the first eligible device in
// list order. If none is left there is no anchor.
TEST(OutputAnchor, ChooseAnchor) {
    struct Case {
        const char* name;
        std::vector<AudioDevice> devices;
        // An empty preferred string counts the same as no preference, as the last case shows.
        std::optional<std::string> current, preferred;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"preferred bluetooth is ignored", {bluetooth, speakers}, std::nullopt, "bt", "spk"},
        {"preferred usb wins over built-ins", {speakers, usb}, std::nullopt, "usb", "usb"},
        {"speakers before headphones", {headphones, speakers}, std::nullopt, std::nullopt, "spk"},
        {"a built-in default stays", {speakers, headphones}, "hp", std::nullopt, "hp"},
        {"only headphones", {headphones, usb}, std::nullopt, std::nullopt, "hp"},
        {"first wired output", {bluetooth, hdmi, usb}, "bt", std::nullopt, "hdmi"},
        {"no wired output", {bluetooth, airplay}, std::nullopt, std::nullopt, std::nullopt},
        {"empty preferred is automatic", {usb, speakers}, std::nullopt, "", "spk"},
    };
    for (const auto& c : cases) {
        const auto anchor = OutputAnchor::chooseAnchor(c.devices, c.current, c.preferred);
        // Only the uid is compared, and a missing anchor must match a missing expectation.
        EXPECT_EQ(anchor ? std::optional<std::string>(anchor->uid) : std::nullopt, c.chosen) << c.name;
    }
}

TEST(OutputAnchor, PlanTable) {
    using A = AnchorAction;
    using O = std::optional<std::string>;
    const O none;
    // When anchoring is off, the old output is restored only if the current output is still the
    // one we anchored to, and the remembered one is present and different. Otherwise the memory is
    // dropped, so a choice made by someone else is left alone. With nothing remembered there is
    // nothing to do, and a busy phone delays the decision.
    struct Case {
        const char* name;
        bool wanted;
        // remembered is the output to go back to, and anchoredTo is the one the default was last
        // moved to by us. Comparing current with anchoredTo tells our own change from somebody
        // else's.
        O anchor, current, remembered, anchoredTo;
        // present says whether the remembered device still exists.
        bool present, busy;
        A action;
    };
    // The second argument of anchor is what to remember. With current "spk" and anchoredTo "spk",
    // moving to "usb" keeps "hp", because "spk" was our own doing. With current "bt" it becomes
    // "bt", which we did not choose. Being on the anchor already gives none even while the phone
    // is busy, since nothing has to move.
    const Case cases[] = {
        {"no current output", true, "spk", none, "hp", none, true, false, A::anchor("spk", "hp")},
        {"no current output, phone busy", true, "spk", none, "hp", none, true, true, A::wait()},
        {"already on the anchor", true, "spk", "spk", "hp", "spk", true, true, A::none()},
        {"phone busy", true, "spk", "bt", none, none, true, true, A::wait()},
        {"re-anchoring keeps the older output", true, "usb", "spk", "hp", "spk", true, false, A::anchor("usb", "hp")},
        {"remember the current output", true, "spk", "bt", "hp", "spk", true, false, A::anchor("spk", "bt")},
        {"wanted without an anchor: nothing remembered", true, none, "bt", none, none, true, false, A::none()},
        {"off, nothing remembered", false, "spk", "spk", none, "spk", true, false, A::none()},
        {"off, phone busy", false, "spk", "spk", "bt", "spk", true, true, A::wait()},
        {"off, not anchored by us", false, "spk", "spk", "bt", none, true, false, A::forget()},
        {"off, no current output", false, "spk", none, "bt", "spk", true, false, A::forget()},
        {"off, changed by someone else", false, "spk", "usb", "bt", "spk", true, false, A::forget()},
        {"off, remembered gone", false, "spk", "spk", "bt", "spk", false, false, A::forget()},
        {"off, nothing to give back", false, "spk", "spk", "spk", "spk", true, false, A::forget()},
        {"off, give back", false, "spk", "spk", "bt", "spk", true, false, A::restore("bt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputAnchor::plan(c.wanted, c.anchor, c.current, c.remembered, c.anchoredTo, c.present, c.busy),
                  c.action)
            << c.name;
}

TEST(OutputAnchor, EverythingElseTarget) {
    const std::vector<AudioDevice> devices = {speakers, bluetooth, device(8, "mic", "Mic", "usb", 0)};
    auto target = [&](std::string_view setting, std::optional<std::string> remembered) {
        // An empty setting follows the remembered output, while a uid names a device directly. A
        // named device that is gone gives no target and does not fall back to the remembered one.
        const auto d = OutputAnchor::everythingElseTarget(setting, remembered, "spk", devices);
        return d ? d->uid : std::string("none");
    };
    EXPECT_EQ(target("anchor", "bt"), "none");
    EXPECT_EQ(target("", std::nullopt), "none");
    EXPECT_EQ(target("", "bt"), "bt");
    EXPECT_EQ(target("", "spk"), "none");      // the anchor itself
    EXPECT_EQ(target("spk", "bt"), "none");
    EXPECT_EQ(target("bt", std::nullopt), "bt");
    EXPECT_EQ(target("gone", "bt"), "none");
    EXPECT_EQ(target("mic", "bt"), "none");    // not an output
}

TEST(OutputAnchor, PhoneBusy) {
    EXPECT_TRUE(OutputAnchor::phoneBusy(true, std::nullopt));
    EXPECT_TRUE(OutputAnchor::phoneBusy(true, 500.0));
    // Without the flag the number decides, and the limit is exclusive: 89 is busy and 90 is not.
    // With the flag set the number is ignored.
    EXPECT_TRUE(OutputAnchor::phoneBusy(false, 89.0));
    EXPECT_FALSE(OutputAnchor::phoneBusy(false, 90.0));
    EXPECT_FALSE(OutputAnchor::phoneBusy(false, std::nullopt));
}

TEST(OutputAnchor, MasterVolumeLaw) {
    const float nan = std::nanf("");
    // Mute wins over the volume readings.
    EXPECT_EQ(OutputAnchor::masterGain(0.5f, -6.0f, true), 0.0f);
    // The scalar is squared: 0.5 * 0.5 = 0.25.
    EXPECT_EQ(OutputAnchor::masterGain(0.5f, std::nullopt, false), 0.25f);
    // Without a scalar the decibels are converted: 10^(-6/20) is about 0.501. Positive values are
    // capped at 1, as the +6 case shows.
    EXPECT_NEAR(OutputAnchor::masterGain(std::nullopt, -6.0f, false), 0.501f, 0.001f);
    EXPECT_EQ(OutputAnchor::masterGain(0.0f, 0.0f, false), 0.0f);            // a scalar of 0 wins over dB
    EXPECT_EQ(OutputAnchor::masterGain(std::nullopt, 6.0f, false), 1.0f);
    // NaN is treated like a missing reading, and without a usable reading the gain is 1.
    EXPECT_EQ(OutputAnchor::masterGain(nan, nan, false), 1.0f);
    EXPECT_EQ(OutputAnchor::masterGain(std::nullopt, std::nullopt, false), 1.0f);

    // The gain is divided by the reference: 0.25 / 0.5 = 0.5. In the next case 0.8 / 0.5 = 1.6 is
    // capped at 1.
    EXPECT_EQ(OutputAnchor::relativeMaster(0.25f, 0.5f), 0.5f);
    EXPECT_EQ(OutputAnchor::relativeMaster(0.8f, 0.5f), 1.0f);
    EXPECT_EQ(OutputAnchor::relativeMaster(0.0f, 0.5f), 0.0f);
    EXPECT_EQ(OutputAnchor::relativeMaster(0.25f, std::nullopt), 1.0f);
    // A reference of zero cannot be divided by, so the result is 1, as with no reference.
    EXPECT_EQ(OutputAnchor::relativeMaster(0.25f, 0.0f), 1.0f);
    EXPECT_EQ(OutputAnchor::relativeMaster(nan, 0.5f), 1.0f);

    EXPECT_EQ(OutputAnchor::masterFactor(false, 3, 1, 0.2f), 1.0f);
    EXPECT_EQ(OutputAnchor::masterFactor(true, 1, 1, 0.2f), 1.0f);  // on the anchor itself
    // The factor applies only when it is switched on and the two device ids differ. NaN and 7 both
    // give 1, so a bad value never boosts or silences the output.
    EXPECT_EQ(OutputAnchor::masterFactor(true, 3, 1, 0.2f), 0.2f);
    EXPECT_EQ(OutputAnchor::masterFactor(true, 3, 1, nan), 1.0f);
    EXPECT_EQ(OutputAnchor::masterFactor(true, 3, 1, 7.0f), 1.0f);
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

AudioProcess process(uint32_t id, std::string bundleID, bool playing, std::string name = "App") {
    AudioProcess p;
    p.objectID = id;
    // The offset keeps the object id and the pid different, so mixing them up would show.
    p.pid = int32_t(id + 1000);
    p.bundleID = std::move(bundleID);
    p.name = std::move(name);
    p.isRunningOutput = playing;
    return p;
}

// Identifiers under com.apple are not judged as one group: Music and the Safari helper pass, while
// the Safari beta and the sound server do not.
TEST(OutputAnchor, AutoRoutable) {
    EXPECT_TRUE(OutputAnchor::autoRoutable("com.example.player"));
    EXPECT_TRUE(OutputAnchor::autoRoutable("com.apple.Music"));
    EXPECT_TRUE(OutputAnchor::autoRoutable("com.apple.safari.helper"));
    EXPECT_FALSE(OutputAnchor::autoRoutable("com.apple.safari.beta"));
    EXPECT_FALSE(OutputAnchor::autoRoutable("com.apple.systemsoundserverd"));
}

TEST(OutputAnchor, EverythingElse) {
    const Exclusions exclusions = Exclusions::standard().adding("com.example.hidden");
    AudioProcess excluded = process(9, "com.example.marked", true);
    // This process is ruled out by its own flag, whereas process 7 is ruled out through the
    // exclusions list.
    excluded.isExcluded = true;
    const std::vector<AudioProcess> processes = {
        process(1, "com.example.player.helper", true),   // maps to its application
        process(2, "com.example.player", false),
        process(3, "com.example.paused", false),
        process(4, "com.example.saved.renderer", true),  // extends a saved identifier
        process(5, "com.apple.systemsoundserverd", true),
        process(6, "com.apple.Music", true),
        process(7, "com.example.hidden", true),
        process(8, "org.example.phone", true, "QuillSIP"),
        excluded,
        process(10, "com.example.saved", true),
        process(11, "com.example.routed", false),
    };
    // The result holds sorted, lower-cased applications without duplicates. Processes 1 and 2 give
    // one entry because the playing helper counts for its application. Process 11 is silent but
    // stays because the third argument lists it, while the equally silent process 3 drops out.
    // Process 8 is playing and is left out for its name.
    const auto apps = OutputAnchor::everythingElse(processes, {"Com.Example.Saved"}, {"com.example.routed"}, exclusions);
    EXPECT_EQ(apps, (std::vector<std::string>{"com.apple.music", "com.example.player", "com.example.routed"}));
}

TEST(OutputAnchor, EverythingElseLeavesOutApplicationsASavedRouteExtends) {
    const std::vector<AudioProcess> processes = {
        process(1, "com.example.tool", true),
        process(2, "com.example.tool.beta", true),  // another edition: its own application
        process(3, "com.example.other", true),
        process(4, "com.example.other.helper", true),
    };
    const auto apps = OutputAnchor::everythingElse(
        processes, {"Com.Example.Other.Helper.Sub", "com.example.tool.BETA"}, {}, Exclusions::standard());
    // The saved helper identifier extends com.example.other, so that whole application is left
    // out. The saved beta removes only itself: com.example.tool stays although its name is a
    // prefix of the saved one.
    EXPECT_EQ(apps, (std::vector<std::string>{"com.example.tool"}));
}

}  // namespace
}  // namespace quill
