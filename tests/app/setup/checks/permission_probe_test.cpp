// The permission check on the simulated server under virtual time: each way a check can end, what the
// chosen output plays, and that a cancelled check leaves nothing behind.
#include "app/setup/permission_probe.h"

#include "core/rules/onboarding.h"
#include "core/rules/test_tone.h"
#include "tests/app/setup/checks/checks_fixture.h"

#include <functional>
#include <optional>

namespace quill::test {
namespace {

// Runs the permission check against scripted server behaviour and compares the verdict, the time
// it took and what it left behind. Most tests go through the check helper, which starts the probe
// and moves time until the callback stores a verdict; those that must act in between call the
// probe directly. Each case installs a new server, makes a new probe on it and clears the
// verdicts. The lookup of the personal output is a static hook shared by all probes, so the
// fixture resets it before and after each test.
class ProbeTest : public ChecksFixture {
protected:
    void SetUp() override {
        ChecksFixture::SetUp();
        PermissionProbe::personalOutputUID = &PermissionProbe::defaultPersonalOutputUID;
        probe = PermissionProbe::make();
    }
    void TearDown() override {
        // Released while the server is still installed, before the base class takes it down.
        probe.reset();
        PermissionProbe::personalOutputUID = &PermissionProbe::defaultPersonalOutputUID;
        ChecksFixture::TearDown();
    }

    // Starts a check and runs until it reports (or `seconds` pass); the verdict and when it came.
    void check(PermissionProbe::Kind kind, double seconds = 3.0) {
        // Taken before the run because a verdict can come inside the call, and the callback
        // subtracts this value. The verdicts must be empty here, or the wait below ends at once.
        started = loop.uptime();
        probe->run(kind, [this](const PermissionState& v) {
            verdicts.push_back(v);
            doneAt = loop.uptime() - started;
        });
        runUntil(seconds, [this] { return !verdicts.empty(); });
    }

    // A check may build a tap, an aggregate device and IO callbacks, and play sounds; all of them
    // must be gone once it has ended or been cancelled.
    bool leftNothing() const {
        return server->taps().empty() && aggregates() == 0 && ioProcs() == 0 &&
               !server->isSoundPlaying(1) && !server->isSoundPlaying(2);
    }

    std::shared_ptr<PermissionProbe> probe;
    std::vector<PermissionState> verdicts;
    double started = 0;
    // Stays below zero, a time no report can have, until the first verdict arrives.
    double doneAt = -1;
};

// Each way a check ends: the verdict, and the moment it is reported (seconds after run).
TEST_F(ProbeTest, VerdictsOfEachOutcome) {
    const std::string coreAudioPrefix = "Core Audio couldn't start the check (";
    struct Case {
        const char* name;
        std::function<void(hal::SimulatedAudioServer&)> script;
        bool chime;
        PermissionState expected;
        // Bounds in seconds after the start. An upper bound of 0.001 is shorter than one 10 ms
        // step, so such a verdict has to come at once.
        double earliest, latest;
    };
    // The probe looks repeatedly for its own process and gives up at about 0.9 s: a process that
    // appears at 0.85 s is still found by the last look, one at 0.95 s is not. A tap that delivers
    // only zeros is watched until about 1.4 s before the verdict is waiting. A chime reports at
    // about 1.9 s even though sound is heard much earlier, so that both notes can play out.
    const Case cases[] = {
        {"heard on the first look", {}, false, PermissionState::granted(), 0.05, 0.25},
        {"chime runs to its deadline", {}, true, PermissionState::granted(), 1.89, 1.93},
        {"tap refused", [](auto& s) { s.setTapPermission(hal::TapPermission::refused); }, false,
         PermissionState::refused(), 0, 0.001},
        {"tap of zeros", [](auto& s) { s.setTapPermission(hal::TapPermission::zeros); }, false,
         PermissionState::waiting(), 1.39, 1.43},
        {"own process on the 10th look", [](auto& s) { s.setOwnProcessDelay(0.85); }, false,
         PermissionState::granted(), 0.9, 1.1},
        {"own process too late", [](auto& s) { s.setOwnProcessDelay(0.95); }, false,
         PermissionState::inconclusive(ProbeReading::noOwnSoundText), 0.89, 0.92},
        {"own process never", [](auto& s) { s.setOwnProcessDelay(std::nullopt); }, false,
         PermissionState::inconclusive(ProbeReading::noOwnSoundText), 0.89, 0.92},
        {"sound not made", [](auto& s) { s.failCall(hal::ServerCall::playSound, hal::kParamError); }, false,
         PermissionState::inconclusive(PermissionProbe::noSoundText), 0, 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeServer(checksWorld());
        probe = PermissionProbe::make();
        verdicts.clear();
        // The first two cases have no script, and calling an empty std::function would throw.
        if (c.script) c.script(*server);
        check(c.chime ? PermissionProbe::Kind::chime(kDacUID) : PermissionProbe::Kind::probe());
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0], c.expected) << PermissionProbe::printed(verdicts[0]);
        EXPECT_GE(doneAt, c.earliest);
        EXPECT_LE(doneAt, c.latest);
        EXPECT_FALSE(probe->isRunning());
        EXPECT_TRUE(leftNothing());
        EXPECT_TRUE(logged("setup check: " + PermissionProbe::printed(c.expected)));
    }

    // Any other failure to build the route names the error.
    makeServer(checksWorld());
    probe = PermissionProbe::make();
    verdicts.clear();
    // Unlike a refused tap, a failed aggregate device says nothing about permission, so the
    // verdict is inconclusive and carries the error in its text.
    server->failCall(hal::ServerCall::createAggregateDevice, hal::kUnspecifiedError);
    check(PermissionProbe::Kind::probe());
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind(), PermissionState::Kind::inconclusive);
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix.
    EXPECT_EQ(verdicts[0].text().rfind(coreAudioPrefix, 0), 0u) << verdicts[0].text();
    EXPECT_EQ(verdicts[0].text().back(), '.');
    EXPECT_TRUE(leftNothing());
}

TEST_F(ProbeTest, StalledIOEndsWithTooFewFrames) {
    probe->run(PermissionProbe::Kind::probe(), [this](const PermissionState& v) { verdicts.push_back(v); });
    // The aggregate device is created by the run, so it can only be found and stalled after the
    // start. The stall of 5 s outlasts the wait of 3 s, so the check has to end without its
    // frames.
    for (hal::ObjectID id : server->deviceIDs())
        if (server->aggregateDescription(id)) server->stallIO(id, 5.0);
    runUntil(3.0, [this] { return !verdicts.empty(); });
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0], PermissionState::inconclusive(ProbeReading::tooFewFramesText));
    // The reading can still be asked for after the verdict, and shows why it was given.
    EXPECT_LT(probe->reading().framesRouted, Onboarding::minFramesForVerdict);
}

TEST_F(ProbeTest, NoOutputReportsBeforeRunReturns) {
    hal::WorldSpec empty;
    makeServer(empty);
    probe = PermissionProbe::make();
    // The world has no devices, so neither the requested output nor a fallback exists. Time is
    // never moved here: the verdict has to be there when run returns.
    probe->run(PermissionProbe::Kind::chime("anything"), [this](const PermissionState& v) { verdicts.push_back(v); });
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0], PermissionState::inconclusive(PermissionProbe::noOutputText));
    EXPECT_FALSE(probe->isRunning());
}

// The chime's two notes reach the chosen output; a gone output falls back to the personal output,
// then to the default output.
TEST_F(ProbeTest, ChimeIsHeardOnTheChosenOrFallbackOutput) {
    struct Case {
        const char* name;
        std::string asked;
        std::optional<std::string> personal;
        // The output that must sound; the other one has to stay quiet.
        const char* plays;
    };
    const Case cases[] = {
        {"chosen output", kDacUID, std::nullopt, kDacUID},
        {"gone output, personal output", "gone", std::string(kDacUID), kDacUID},
        {"gone output, no personal output", "gone", std::nullopt, kSpeakersUID},
        {"gone output, personal output gone too", "gone", std::string("also-gone"), kSpeakersUID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeServer(checksWorld());
        probe = PermissionProbe::make();
        verdicts.clear();
        // The lambda keeps its own copy of the case's value, and TearDown restores the default. An
        // empty value means that there is no personal output.
        PermissionProbe::personalOutputUID = [p = c.personal] { return p; };
        // Marks the start of the recording, so the windows below count in seconds from the start
        // of the check.
        const uint64_t from = server->currentHostTime();
        check(PermissionProbe::Kind::chime(c.asked));
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0], PermissionState::granted());
        const hal::Recording heard = server->recordingSince(device(c.plays), from);
        // Ensures that the recording reaches past the last window, which ends at 1.35 s.
        ASSERT_GT(heard.frames(), size_t(1.8 * heard.sampleRate));
        const auto window = [&](double from, double to) {
            // The second argument of slice is a length, not an end: at 48000 Hz the window from
            // 0.55 to 0.9 starts at frame 26400 and is about 16800 frames long.
            return heard.slice(size_t(from * heard.sampleRate), size_t((to - from) * heard.sampleRate));
        };
        // The windows leave gaps between them, so each holds one note alone. Checking both
        // frequencies in both windows proves the order of the notes and that neither runs into the
        // other.
        const hal::Recording first = window(0.55, 0.9), second = window(1.0, 1.35), lead = window(0.05, 0.45);
        EXPECT_GT(first.toneLevel(0, 880), 0.02f);
        EXPECT_LT(first.toneLevel(0, 1318.51), 0.005f);
        EXPECT_GT(second.toneLevel(0, 1318.51), 0.02f);
        EXPECT_LT(second.toneLevel(0, 880), 0.005f);
        EXPECT_LT(lead.peak(0), 0.002f);  // only the near-silent probe tone before the notes
        const char* other = std::string(c.plays) == kDacUID ? kSpeakersUID : kDacUID;
        EXPECT_LT(server->recordingSince(device(other), from).peak(0), 0.001f);
    }
}

TEST_F(ProbeTest, SecondRunIsIgnored) {
    int second = 0;
    probe->run(PermissionProbe::Kind::probe(), [this](const PermissionState& v) { verdicts.push_back(v); });
    // Asks for another kind with another callback, so a second run that took over would show
    // itself both by its count and by a chime on the DAC.
    probe->run(PermissionProbe::Kind::chime(kDacUID), [&](const PermissionState&) { ++second; });
    EXPECT_TRUE(probe->isRunning());
    run(3.0);
    EXPECT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(second, 0);
    EXPECT_LT(server->recording(device(kDacUID), 3.0).peak(0), 0.001f);  // the chime never played
}

// Cancelled while looking for our own process, and while watching: nothing is left and done never
// comes; the probe is ready for the next check.
TEST_F(ProbeTest, CancelLeavesNothingAndNeverReports) {
    // The run is cancelled after 0.25 s. With a delay of 0.5 s the own process hasn't appeared by
    // then and no tap exists; with 0 the tap is already there and being watched.
    for (double delay : {0.5, 0.0}) {
        SCOPED_TRACE(delay);
        makeServer(checksWorld());
        probe = PermissionProbe::make();
        verdicts.clear();
        server->setOwnProcessDelay(delay);
        probe->run(PermissionProbe::Kind::chime(kDacUID), [this](const PermissionState& v) { verdicts.push_back(v); });
        run(0.25);
        EXPECT_EQ(server->taps().empty(), delay > 0);
        probe->cancel();
        EXPECT_FALSE(probe->isRunning());
        EXPECT_TRUE(leftNothing());
        const uint64_t from = server->currentHostTime();
        // Longer than a full chime, so a step left pending by the cancelled run would have played
        // or reported by now.
        run(3.0);
        EXPECT_TRUE(verdicts.empty());
        EXPECT_TRUE(leftNothing());
        EXPECT_LT(server->recordingSince(device(kDacUID), from).peak(0), 0.001f);
        // Uses the same probe again, to show that cancelling leaves it able to run. In the first
        // case the own process still takes 0.5 s, within the limit for finding it.
        check(PermissionProbe::Kind::probe());
        EXPECT_EQ(verdicts.size(), 1u);
    }
}

}  // namespace
}  // namespace quill::test
