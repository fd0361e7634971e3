// Solo and ducking on the simulated server under virtual time: the notes, the stored state, the
// delegate, and the level heard on the devices.
#include "manager_fixture.h"

#include <cmath>
#include <limits>

namespace quill::test {
namespace {

RouteOutput usbOutput() {
    RouteOutput o;
    o.uid = kUSB;
    o.name = "USB DAC";
    return o;
}

constexpr const char* kRadio = "com.example.Radio";
constexpr const char* kZoom = "us.zoom.xos";
// The radio has its own frequency, so a reading can tell it from the player even if both reach the
// same device. Readings of the radio have to name it, as tone() otherwise listens for the player.
constexpr double kRadioHz = 660;

// The player on the USB DAC and a radio on the headphones, both playing.
class SoloAndDuck : public ManagerFixture {
protected:
    hal::WorldSpec world() override {
        auto w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, kRadioHz));
        return w;
    }
    // The player is marked for ducking only on request. In the solo tests the mark stays unset, so
    // a drop in level there can come only from solo.
    void routeBoth(bool playerDucked = false) {
        AppRoutePreference player = route(kPlayer, kUSB, "USB DAC");
        if (playerDucked) player.duck = true;
        start({player, route(kRadio, kPhones, "Phones", "Radio")});
        manager->reconcile();
        run(0.3);
        ASSERT_GT(tone(kUSB), 0.2f);
        ASSERT_GT(tone(kPhones, 0.1, kRadioHz), 0.2f);
    }
    // Needs at least one message in the log, since back() on an empty list is undefined.
    std::string last() const { return messages().back(); }
};

TEST_F(SoloAndDuck, SoloNotesInTheCallersCaseAndSilencesTheOthersWithoutRebuilding) {
    routeBoth();
    const auto playerRoute = manager->route(kPlayer, kUSB);
    const int changes = delegate->changes;
    // Neither the saved spelling nor lower case. The note repeats it as the caller wrote it, but
    // the radio is still recognised and goes on playing.
    manager->toggleSolo("COM.example.radio", false);
    EXPECT_EQ(last(), "solo COM.example.radio");
    EXPECT_EQ(delegate->changes, changes + 1);
    EXPECT_EQ(settings->file().soloed, std::vector<std::string>{});  // not remembered
    run(0.3);
    EXPECT_LT(tone(kUSB), 0.005f);
    EXPECT_GT(tone(kPhones, 0.1, kRadioHz), 0.2f);

    // Solo-safe brings the player back at once.
    manager->setSoloSafe(kPlayer, true);
    EXPECT_EQ(last(), std::string(kPlayer) + " solo-safe on");
    // The note keeps the caller's spelling while the stored key is in lower case, so that a later
    // call with another spelling finds the same entry.
    EXPECT_EQ(settings->file().soloSafe.at("com.example.player"), true);
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.2f);
    manager->setSoloSafe(kPlayer, false);
    run(0.3);
    EXPECT_LT(tone(kUSB), 0.005f);
    EXPECT_EQ(manager->route(kPlayer, kUSB), playerRoute);

    // Unsoloing the last one clears solo.
    manager->toggleSolo(kRadio, false);
    EXPECT_EQ(last(), "solo cleared");
    run(0.3);
    EXPECT_GT(tone(kUSB), 0.2f);
}

TEST_F(SoloAndDuck, ExclusiveSoloAndTheNotesOfEachChange) {
    start();
    struct Step {
        const char* id;
        bool exclusive;
        std::string note;
        std::set<std::string> soloed;
    };
    // The order matters, as each step starts from the set the one before it left. The exclusive
    // step replaces the radio by the player, and repeating it on the only soloed application
    // empties the set.
    const std::vector<Step> steps = {
        {kPlayer, false, "solo com.example.Player", {"com.example.player"}},
        {kRadio, false, "solo com.example.Radio", {"com.example.player", "com.example.radio"}},
        {kPlayer, false, "unsolo com.example.Player", {"com.example.radio"}},
        {kPlayer, true, "solo com.example.Player (only)", {"com.example.player"}},
        {kPlayer, true, "solo cleared", {}},
    };
    for (const auto& s : steps) {
        manager->toggleSolo(s.id, s.exclusive);
        EXPECT_EQ(last(), s.note);
        EXPECT_EQ(manager->solo().soloed, s.soloed) << s.note;
    }
    const size_t notes = messages().size();
    // None of these three calls may write a note. The empty identifier names no application, and
    // the last step of the table has already left the solo set empty.
    manager->toggleSolo("", false);
    manager->clearSolo();
    manager->setSoloSafe("com.example.QuillSIP.phone", false);
    EXPECT_EQ(messages().size(), notes);
}

TEST_F(SoloAndDuck, RememberSoloStoresTheSetAndTheSameValueTellsNobody) {
    start();
    manager->toggleSolo(kRadio, false);
    manager->toggleSolo(kPlayer, false);
    const int changes = delegate->changes;
    // Remembering is off at the start, so this sets the value it already has and the delegate must
    // not be told.
    manager->setRememberSolo(false);
    EXPECT_EQ(delegate->changes, changes);
    manager->setRememberSolo(true);
    EXPECT_EQ(delegate->changes, changes + 1);
    // Switching it on stores the solos that already exist. The radio was soloed first but stands
    // second: the stored list is sorted and in lower case.
    EXPECT_EQ(settings->file().soloed, (std::vector<std::string>{"com.example.player", "com.example.radio"}));
    manager->setRememberSolo(false);
    EXPECT_TRUE(settings->file().soloed.empty());
}

TEST_F(SoloAndDuck, ANewlyRoutedApplicationStartsSilentUnderAnotherSolo) {
    routeBoth();
    manager->toggleSolo(kRadio, false);
    EXPECT_TRUE(manager->setOutputs(kBrowser, "Browser", {usbOutput()}));
    server->setProcessOutput(process(502), true);
    manager->reconcile();
    ASSERT_TRUE(manager->route(kBrowser, kUSB));
    // Read straight after reconcile(), with no time passed: the new route has to begin at 0 and
    // may not be heard while it fades down.
    EXPECT_EQ(manager->route(kBrowser, kUSB)->volume(), 0.0f);
}

// ---- Ducking ----

class Ducking : public SoloAndDuck {
protected:
    hal::WorldSpec world() override {
        auto w = SoloAndDuck::world();
        // Zoom is there from the start but silent, so a call begins and ends exactly when a test
        // switches its output.
        w.processes.push_back(processSpec(504, kZoom, "Zoom", false, kSpeakers, 880));
        return w;
    }
    void enable(float depth = 12) { manager->setDuck(DuckSettings(true, {kZoom}, depth)); }
    // Length and step are both one tick, so a call covers a single timer step and the level can be
    // read after each one.
    void tick() { run(Duck::tick, Duck::tick); }
};

TEST_F(Ducking, ACallLowersTheDuckedApplicationInFourTicksAndReleasesInTwentyFour) {
    routeBoth(true);
    EXPECT_FALSE(manager->hasDuckTimer());
    const float full = tone(kUSB);
    enable();
    EXPECT_TRUE(manager->hasDuckTimer());
    server->setProcessOutput(process(504), true);
    const int changes = delegate->changes;

    // Read at the first tick (the setter asks for it), then 3.75 dB per tick.
    std::vector<float> levels;
    // Three steps of 3.75 dB reach -11.25. A fourth full step would give -15, so it stops at the
    // depth of -12, and the fifth reading shows that the level holds there. These values are exact
    // in binary, so the list can be compared without a tolerance.
    for (int i = 0; i < 5; ++i) {
        tick();
        levels.push_back(manager->duckDB());
    }
    EXPECT_EQ(levels, (std::vector<float>{-3.75f, -7.5f, -11.25f, -12.0f, -12.0f}));
    EXPECT_EQ(delegate->changes, changes + 2);  // leaving 0 dB and arriving at -12 dB
    EXPECT_TRUE(manager->duckTriggerActive());
    run(0.2, Duck::tick);
    // -12 dB is a factor of 10^(-12/20), about 0.25 of the level measured before the call.
    EXPECT_NEAR(tone(kUSB, 0.1) / full, std::pow(10.0f, -12.0f / 20), 0.02f);
    EXPECT_GT(tone(kPhones, 0.1, kRadioHz), 0.2f);  // the radio is not marked

    // The call ends: noticed at the next read, then 0.5 dB per tick.
    server->setProcessOutput(process(504), false);
    int ticks = 0;
    // Counts how long the end of the call goes unnoticed, which may take up to one detection
    // interval. The limit of 20 makes a level that is stuck fail the check below and not hang the
    // test.
    while (manager->duckDB() == -12.0f && ticks < 20) {
        tick();
        ++ticks;
    }
    EXPECT_LE(ticks, Duck::ticksPerDetection);
    // Starts at 1 because the loop above ended on the tick that made the first release step. 12 dB
    // in steps of 0.5 dB are 24 ticks, with that one included.
    int release = 1;
    while (manager->duckDB() < 0 && release < 100) {
        tick();
        ++release;
    }
    EXPECT_EQ(release, 24);
    EXPECT_EQ(delegate->changes, changes + 3);  // and back at 0 dB
    run(0.2, Duck::tick);
    EXPECT_NEAR(tone(kUSB, 0.1) / full, 1.0f, 0.03f);
}

TEST_F(Ducking, TurningDuckingOffReleasesBeforeTheTimerStops) {
    routeBoth(true);
    enable();
    server->setProcessOutput(process(504), true);
    run(0.2, Duck::tick);
    ASSERT_EQ(manager->duckDB(), -12.0f);
    // The call is still on, so it is the switch and not the end of the call that starts the
    // release. The first step gives -11.5, and the timer has to live on for the remaining 23, or
    // the player would stay lowered.
    manager->setDuck(DuckSettings(false, {kZoom}, 12));
    tick();
    EXPECT_EQ(manager->duckDB(), -11.5f);
    EXPECT_TRUE(manager->hasDuckTimer());
    run(0.7, Duck::tick);
    EXPECT_EQ(manager->duckDB(), 0.0f);
    EXPECT_FALSE(manager->hasDuckTimer());
}

TEST_F(Ducking, TheDepthIsClampedBeforeItIsStored) {
    start();
    struct Case {
        float in;
        float stored;
    };
    // The depth is held to 3 to 30 dB. Values that are not finite become 12, so minus infinity
    // does not end at the lower limit of 3. The manager's own value and the stored one must agree.
    for (const Case& c : std::vector<Case>{{50, 30}, {1, 3}, {std::numeric_limits<float>::quiet_NaN(), 12},
                                           {-std::numeric_limits<float>::infinity(), 12}, {20, 20}}) {
        enable(c.in);
        EXPECT_EQ(manager->duckSettings().depthDB, c.stored) << c.in;
        EXPECT_EQ(settings->file().duck->depthDB, c.stored) << c.in;
    }
}

TEST_F(Ducking, TriggersAndProtectedApplicationsCannotBeDucked) {
    start({route(kPlayer, kUSB, "USB DAC"), route(kZoom, kUSB, "USB DAC", "Zoom")});
    enable();
    // Zoom is a trigger, so marking it is refused and nothing is stored. Otherwise a call would
    // lower itself.
    manager->setDuckable(kZoom, true);
    EXPECT_FALSE(settings->preference(kZoom)->duck);
    manager->setDuckable(kPlayer, true);
    EXPECT_EQ(settings->preference(kPlayer)->duck, true);
    EXPECT_TRUE(manager->isDuckable(kPlayer));
    // It becomes a trigger itself: no longer duckable, though the mark stays.
    manager->setDuck(DuckSettings(true, {kZoom, kPlayer}, 12));
    EXPECT_FALSE(manager->isDuckable(kPlayer));
    // Taking the mark away works even while the player is a trigger: only setting it is refused.
    manager->setDuckable(kPlayer, false);
    EXPECT_FALSE(settings->preference(kPlayer)->duck);
    manager->setDuckable("com.example.absent", true);
    EXPECT_FALSE(settings->preference("com.example.absent"));
}

TEST_F(Ducking, AMarkedApplicationThatIsATriggerPlaysAtFullLevel) {
    AppRoutePreference player = route(kPlayer, kUSB, "USB DAC");
    // The mark is in the saved preference before the player becomes a trigger, the one order in
    // which an application can be both.
    player.duck = true;
    start({player});
    manager->reconcile();
    manager->setDuck(DuckSettings(true, {kZoom, kPlayer}, 12));
    server->setProcessOutput(process(504), true);
    run(0.3, Duck::tick);
    // The ducking level is shared and does fall to -12 dB. The exception is made on the route,
    // whose own factor stays at 1.
    EXPECT_EQ(manager->duckDB(), -12.0f);
    EXPECT_EQ(manager->route(kPlayer, kUSB)->duckFactor(), 1.0f);
}

}  // namespace
}  // namespace quill::test
