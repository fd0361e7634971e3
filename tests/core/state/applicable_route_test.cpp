/*
 * Checks which saved routes apply at a given moment and which process stands for each. Processes
 * are first grouped under an application by identifier, either by one lookup per application or by
 * a single sweep held in ProcessGroups, and both must agree. Settings::applicable then joins the
 * groups with the devices present, the default output and the application's own output, and gives
 * one entry per route and device. Settings::routedWhenPlaying answers a related question without
 * looking at processes. The helpers at the top build small records that differ only in what a test
 * is about.
 */
#include "core/state/settings.h"

#include "core/state/process_groups.h"
#include "tests/core/state/printers.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

AudioProcess process(const std::string& bundleID, bool playing = true, const std::string& name = "App") {
    // The counter runs on through the whole program, so two processes never compare equal merely
    // because their names match, and a test can tell exactly which one was picked.
    static uint32_t nextID = 100;
    AudioProcess p;
    p.objectID = nextID++;
    p.pid = static_cast<int32_t>(p.objectID);
    p.bundleID = bundleID;
    p.name = name;
    p.isRunningOutput = playing;
    return p;
}

AudioDevice device(const std::string& uid) {
    AudioDevice d;
    // Derived from the length of the UID, which gives the three devices below different numbers:
    // 8, 6 and 3. Two devices with the same UID share one.
    d.id = static_cast<uint32_t>(uid.size());
    d.uid = uid;
    d.name = uid + " name";
    d.outputChannels = 2;
    return d;
}

RouteOutput output(const std::string& uid) {
    RouteOutput o;
    o.uid = uid;
    o.name = uid;
    return o;
}

// The first UID fills the record's own device fields and the others go into extraOutputs, which
// stays unset when there are none. whenTapped is the default because never makes the application
// skip its own device.
AppRoutePreference route(const std::string& bundleID, const std::string& first, std::vector<std::string> extras = {},
                         MuteMode mode = MuteMode::whenTapped) {
    std::vector<RouteOutput> outs;
    for (const auto& e : extras) outs.push_back(output(e));
    return AppRoutePreference(bundleID, bundleID, first, first, 1.0f, true, mode,
                              extras.empty() ? std::nullopt : std::optional(outs));
}

// Keeps order and repeats, so a comparison also catches a device that was listed twice or in the
// wrong place.
std::vector<std::string> deviceUIDs(const std::vector<ApplicableRoute>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.device.uid);
    return out;
}

const Exclusions kExclusions = Exclusions::standard();
const std::vector<AudioDevice> kDevices{device("speakers"), device("phones"), device("usb")};

TEST(ProcessGroups, BelongsTable) {
    struct Case { const char* process; const char* app; bool belongs; };
    // A process belongs if its identifier equals the application's, ignoring case, or continues it
    // after a dot. A release channel directly after that dot (beta, Insiders, nightly) marks a
    // separate application, but further on, as in helper.beta, it does not matter. The dot keeps
    // com.apps out of com.app, and an empty application owns nothing.
    Case cases[] = {
        {"com.app", "com.app", true},          {"COM.App", "com.app", true},
        {"com.app.helper", "com.app", true},   {"com.app.helper.beta", "com.app", true},
        {"com.app..renderer", "com.app", true}, {"com.app.beta", "com.app", false},
        {"com.app.Insiders", "com.app", false}, {"com.app.nightly.helper", "com.app", false},
        {"com.apps", "com.app", false},        {"com.app", "", false},
        {"", "", false},                       {"com.app.", "com.app", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Settings::belongs(c.process, c.app), c.belongs) << c.process << " / " << c.app;
}

TEST(ProcessGroups, LeaveOutProtectedAndPhoneProcesses) {
    auto pref = route("com.quillsip", "speakers");
    // The first is left out through its identifier, for its name is the plain default; the second
    // through its name, QuillSIP. Only the worker remains.
    std::vector<AudioProcess> all{process("com.quillsip.phone"), process("com.quillsip.helper", true, "QuillSIP"),
                                  process("com.quillsip.worker")};
    auto group = Settings::processes(pref, all, kExclusions);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].bundleID, "com.quillsip.worker");
}

// The groups found in one sweep are the groups found one application at a time, member for member and
// in the same order, for identifiers in any case, with release channels, empty pieces, protected and
// phone processes, and letters beyond ASCII.
TEST(ProcessGroups, OneSweepFindsWhatEachLookupFinds) {
    const std::vector<AudioProcess> all{
        process("com.app"),           process("COM.App.Helper"),       process("com.app.beta"),
        process("com.app..renderer"), process("com.app.nightly.tool"), process("com.app."),
        process("com.apps"),          process("org.x.y.z"),            process("ORG.X"),
        process("org.x.Insiders.y"),  process("com.quillsip.phone"),   process("com.app.voip", true, "QuillSIP"),
        process("com.apple.audio.x"), process(""),                     process("ÉDITEUR.App"),
        process("éditeur.app.aide"),  process("com.app.helper", false)};
    const ProcessGroups groups(all, kExclusions);
    // Besides plain matches the list asks for parents such as org and com, for identifiers in
    // other letter case, for a trailing dot, and for an application that has no process.
    for (const char* app : {"com.app", "COM.APP", "com.app.helper", "com.app.beta", "com.apps", "org.x", "org.x.y",
                            "org.x.insiders", "org", "com", "", "Éditeur.app", "com.apple.audio", "com.app.", "absent"}) {
        AppRoutePreference pref = route(app, "speakers");
        const auto expected = Settings::processes(pref, all, kExclusions);
        // Compares whole processes in order, so a group with the right members in another order
        // fails too.
        EXPECT_EQ(groups.of(app), expected) << app;
        EXPECT_EQ(groups.isEmptyFor(app), expected.empty()) << app;
    }
    // Its applicable routes are the same as well.
    const std::vector<AppRoutePreference> prefs{route("com.app", "usb", {"phones"}), route("ORG.X", "speakers"),
                                                route("com.apps", "usb")};
    // The first call takes the plain process list and the second the finished groups; all other
    // arguments are the same.
    const auto one = Settings::applicable(prefs, all, kDevices, kExclusions, std::string("speakers"), std::nullopt);
    const auto swept = Settings::applicable(prefs, groups, kDevices, kExclusions, std::string("speakers"), std::nullopt);
    // Must stop the test on a mismatch, as the loop indexes both lists by the length of the first.
    ASSERT_EQ(one.size(), swept.size());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].process, swept[i].process);
        EXPECT_EQ(one[i].device.uid, swept[i].device.uid);
    }
}

TEST(ApplicableRoutes, SkipsDisabledProtectedEmptyAndProcesslessRoutes) {
    auto disabled = route("com.off", "speakers");
    disabled.enabled = false;
    // Each route falls out for its own reason: switched off, protected, empty identifier, no
    // process, and a process that belongs to the phone. All but com.gone have a process in the
    // list, so a lack of processes cannot hide a broken check.
    std::vector<AppRoutePreference> prefs{disabled, route("com.quillotone.app", "speakers"), route("", "speakers"),
                                          route("com.gone", "speakers"), route("com.phoneonly", "speakers")};
    std::vector<AudioProcess> procs{process("com.off"), process("com.quillotone.app"), process(""),
                                    process("com.phoneonly.x", true, "QuillSIP")};
    EXPECT_TRUE(Settings::applicable(prefs, procs, kDevices, kExclusions, std::string("speakers"), std::nullopt).empty());
}

TEST(ApplicableRoutes, HiddenApplicationsWithSavedRoutesAreStillRouted) {
    auto entries = Settings::applicable({route("com.hidden", "usb")}, {process("com.hidden")}, kDevices,
                                        kExclusions.adding("com.hidden"), std::nullopt, std::nullopt);
    EXPECT_EQ(deviceUIDs(entries), std::vector<std::string>{"usb"});
}

TEST(ApplicableRoutes, RepresentativeProcess) {
    auto pref = route("com.app", "usb");
    auto quietHelper = process("com.app.helper", false);
    auto quietMain = process("COM.APP", false);
    auto playingHelper = process("com.app.renderer", true);
    auto pick = [&](std::vector<AudioProcess> procs) {
        auto entries = Settings::applicable({pref}, procs, kDevices, kExclusions, std::nullopt, std::nullopt);
        EXPECT_EQ(entries.size(), 1u);
        // An empty process stands in when there is no entry, so a failure is reported without
        // reading past the end.
        return entries.empty() ? AudioProcess{} : entries[0].process;
    };
    // A playing process wins even though it is last in the list. If none plays, the one whose
    // identifier equals the application's is taken, in any letter case, and otherwise a helper.
    EXPECT_EQ(pick({quietHelper, quietMain, playingHelper}), playingHelper);
    EXPECT_EQ(pick({quietHelper, quietMain}), quietMain);
    EXPECT_EQ(pick({quietHelper}), quietHelper);
}

TEST(ApplicableRoutes, OutputsTable) {
    struct Case {
        const char* name;
        AppRoutePreference pref;
        std::optional<std::string> defaultOutput;
        std::optional<std::string> appOutput;
        std::vector<std::string> devices;
    };
    const std::string sys(AppRoutePreference::systemDefaultUID);
    // Five outcomes are covered: the system default is replaced by the current default output and
    // merged with the same device named explicitly; it gives nothing when there is no default;
    // absent devices are dropped; a never-muted application skips the device it already plays on,
    // which is its own output if known and otherwise the default; any other mute mode, or none,
    // keeps them all.
    Case cases[] = {
        {"system default and the same device give one entry", route("com.a", sys, {"speakers"}), "speakers",
         std::nullopt, {"speakers"}},
        {"without a default output only the explicit one", route("com.a", sys, {"speakers"}), std::nullopt,
         std::nullopt, {"speakers"}},
        {"disconnected outputs are left out", route("com.a", "gone", {"away"}), "speakers", std::nullopt, {}},
        {"never-muted apps skip their own device", route("com.a", "speakers", {"phones"}, MuteMode::never),
         "speakers", std::nullopt, {"phones"}},
        {"the app's own output wins over the default", route("com.a", "speakers", {"phones"}, MuteMode::never),
         "speakers", "phones", {"speakers"}},
        {"muted when tapped keeps every output", route("com.a", "speakers", {"phones"}), "speakers", std::nullopt,
         {"speakers", "phones"}},
        {"unset mute mode keeps every output", [] {
             // The helper cannot make a route without a mute mode, so the field is cleared here.
             auto p = route("com.a", "speakers", {"phones"});
             p.muteMode.reset();
             return p;
         }(), "speakers", std::nullopt, {"speakers", "phones"}},
    };
    for (const auto& c : cases) {
        auto entries = Settings::applicable({c.pref}, {process("com.a")}, kDevices, kExclusions, c.defaultOutput, c.appOutput);
        EXPECT_EQ(deviceUIDs(entries), c.devices) << c.name;
    }
    auto entries = Settings::applicable({route("com.a", sys)}, {process("com.a")}, kDevices, kExclusions,
                                        std::string("usb"), std::nullopt);
    ASSERT_EQ(entries.size(), 1u);
    // The entry keeps the marker in its output and the real device beside it, so a caller can
    // still tell that the route follows the default.
    EXPECT_EQ(entries[0].output.uid, sys);
    EXPECT_EQ(entries[0].device.uid, "usb");
}

TEST(ApplicableRoutes, FirstDeviceOfARepeatedUIDAndOnlyTheFirstHundredPreferences) {
    // Same UID under another name, so the name reveals which of the two was chosen.
    auto twin = device("speakers");
    twin.name = "second";
    auto entries = Settings::applicable({route("com.a", "speakers")}, {process("com.a")}, {device("speakers"), twin},
                                        kExclusions, std::nullopt, std::nullopt);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].device.name, "speakers name");

    std::vector<AppRoutePreference> prefs;
    std::vector<AudioProcess> procs;
    // The number is part of the last piece of the identifier, so com.app1 does not take in
    // com.app10 and each route finds just its own process. The first 100 of the 120 are kept,
    // com.app0 to com.app99.
    for (int i = 0; i < 120; ++i) {
        prefs.push_back(route("com.app" + std::to_string(i), "usb"));
        procs.push_back(process("com.app" + std::to_string(i)));
    }
    auto many = Settings::applicable(prefs, procs, kDevices, kExclusions, std::nullopt, std::nullopt);
    ASSERT_EQ(many.size(), 100u);
    EXPECT_EQ(many.back().preference.bundleID, "com.app99");
}

// The applications routed as soon as they play, whether or not they play now: each saved route that is
// on, keeps the application off its own output while routed and has an output present now.
TEST(ApplicableRoutes, RoutedWhenPlayingTable) {
    AppRoutePreference off = route("com.off", "usb");
    off.enabled = false;
    struct Case {
        const char* what;
        AppRoutePreference preference;
        std::optional<std::string> defaultUID;
        std::set<std::string> routed;
    };
    // Identifiers come back in lower case, as com.App shows. One present output is enough, be it
    // the first or an extra, but the default output does not stand in for one that is gone. A
    // never-muted application is left out altogether here, even with a device other than its own.
    const Case cases[] = {
        {"an output present", route("com.App", "usb"), std::nullopt, {"com.app"}},
        {"no output present", route("com.app", "gone"), "speakers", {}},
        {"an extra output present", route("com.app", "gone", {"phones"}), std::nullopt, {"com.app"}},
        {"System Default with a default output", route("com.app", "@system-default"), "speakers", {"com.app"}},
        {"System Default without one", route("com.app", "@system-default"), std::nullopt, {}},
        {"never muted: it plays on its own output too", route("com.app", "usb", {}, MuteMode::never), std::nullopt, {}},
        {"always muted", route("com.app", "usb", {}, MuteMode::always), std::nullopt, {"com.app"}},
        {"turned off", off, std::nullopt, {}},
        {"protected", route("com.quillotone.app", "usb"), std::nullopt, {}},
    };
    // One preference per call, so a row cannot be satisfied by the route of another.
    for (const Case& c : cases)
        EXPECT_EQ(Settings::routedWhenPlaying({c.preference}, kDevices, kExclusions, c.defaultUID), c.routed) << c.what;
}

}  // namespace
}  // namespace quill
