/*
 * Builds routes against the simulated audio server and checks both what lands on the server and
 * what the route reports. Most tests call Route::make with options from the fixture, advance time
 * by rendering cycles, and then read the route or the server. Work that arrives through the
 * dispatch loop, such as overload counts, shows up after loop.runPending(), so a test runs the
 * loop before it reads such a count. Tests of failure and teardown record the listener count
 * before the build and compare against it afterwards.
 */
#include "route_fixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace quill;
using namespace quill::routetest;

namespace {

// Turns a build into a string that can be compared with the expected error. Only RouteError is
// caught, so an exception of another type escapes and fails the test. A build that succeeds gives
// "(built)", which matches none of the expected texts and so shows up plainly in the failure
// message.
std::string errorText(const std::function<void()>& build) {
    try {
        build();
    } catch (const RouteError& e) {
        return e.description();
    }
    return "(built)";
}

// Looks for an exact match of the whole text in the "route" category. The store is shared by the
// process, so a test clears it before the build whose lines it wants to find.
bool hasLogLine(const std::string& text) {
    for (const auto& line : log::Store::shared().lines())
        if (line.category == "route" && line.text == text) return true;
    return false;
}

TEST(RouteBufferFrames, PreferredSizeClampedToTheDeviceRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double minimum, maximum; uint32_t frames; };
    // A usable range clamps the preferred 1024: {14, 512} gives 512 and {2048, 4096} gives 2048. A
    // reversed range, {0, 0}, or a NaN or infinite limit is ignored and 1024 stands. A negative
    // minimum still counts as a range, and the fractional maximum 900.5 comes back as 901.
    const Case cases[] = {
        {14, 4096, 1024}, {14, 512, 512}, {2048, 4096, 2048}, {4096, 14, 1024}, {0, 0, 1024},
        {nan, 4096, 1024}, {14, std::numeric_limits<double>::infinity(), 1024}, {-100, 900.5, 901},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Route::chooseBufferFrames(1024, c.minimum, c.maximum), c.frames) << c.minimum << " " << c.maximum;
}

TEST_F(RouteTest, RefusesProtectedAndPhoneProcessesBeforeTouchingTheServer) {
    size_t listeners = server->listenerCount();
    struct Case { std::string bundleID, name; bool primary; std::string refused; };
    // The second row differs in letter case from the usual spelling of an identifier, and the
    // error must repeat it exactly as given. The error names the bundle identifier, not the
    // process name.
    const Case cases[] = {
        {"com.apple.audio.SystemSoundServer", "Sounds", true, "com.apple.audio.SystemSoundServer"},
        {"COM.Quillotone.App", "Quillotone", true, "COM.Quillotone.App"},
        {"com.example.voip", "BareSIP", true, "com.example.voip"},
        // A further process of the application refuses the whole route with its own identifier.
        {"com.apple.coreaudiod", "coreaudiod", false, "com.apple.coreaudiod"},
    };
    for (const auto& c : cases) {
        Route::Options o = options("dac");
        AudioProcess p = o.process;
        p.objectID = 9999;
        p.bundleID = c.bundleID;
        p.name = c.name;
        // A primary case replaces the process the route is for. Otherwise the player stays the
        // main process and the refused one is merely tapped along with it, which must stop the
        // build just the same.
        if (c.primary) o.process = p; else o.alsoTapping = {p};
        EXPECT_EQ(errorText([&] { Route::make(o); }), RouteError::protectedProcess(c.refused).description());
        expectNothingLeft(listeners);
    }
}

// Each failing step of a build: the exact error, and nothing left on the server.
TEST_F(RouteTest, EveryFailedStepThrowsItsErrorAndLeavesNothingBehind) {
    size_t listeners = server->listenerCount();
    struct Case { const char* name; std::function<void()> fault; std::string error; };
    // The rows follow the build from the tap to the start of the device, so later rows have more
    // to undo: when the start fails, a tap, an aggregate device and an IO callback already exist.
    // For the tap, a bad object is reported as a failed call, while the permission status and -50
    // both become tapDenied.
    const Case cases[] = {
        {"tap: bad object", [&] { server->failCall(hal::ServerCall::createProcessTap, hal::kBadObjectError); },
         "AudioHardwareCreateProcessTap failed: '!obj'"},
        {"tap: refused", [&] { server->setTapPermission(hal::TapPermission::refused, hal::kPermissionsError); },
         RouteError::tapDenied(hal::kPermissionsError).description()},
        {"tap: other status", [&] { server->failCall(hal::ServerCall::createProcessTap, -50); },
         RouteError::tapDenied(-50).description()},
        {"aggregate", [&] { server->failCall(hal::ServerCall::createAggregateDevice, hal::kUnspecifiedError); },
         "AudioHardwareCreateAggregateDevice failed: 'what'"},
        {"IO callback", [&] { server->failCall(hal::ServerCall::createIOProc, hal::kBadDeviceError); },
         "AudioDeviceCreateIOProcIDWithBlock failed: '!dev'"},
        {"start", [&] { server->failCall(hal::ServerCall::deviceStart, hal::kIllegalOperationError); },
         "AudioDeviceStart failed: 'nope'"},
    };
    for (const auto& c : cases) {
        // Each case starts from a working server, otherwise the fault of the row before would stop
        // the build at an earlier step. The tap permission is set back separately from the
        // injected faults.
        server->clearFaults();
        server->setTapPermission(hal::TapPermission::granted);
        c.fault();
        EXPECT_EQ(errorText([&] { Route::make(options("interface")); }), c.error) << c.name;
        expectNothingLeft(listeners);
        // Runs whatever the failed build left queued, so that it cannot spill into the next case.
        loop.runPending();
    }
    // The server works again: the same build succeeds.
    server->clearFaults();
    server->setTapPermission(hal::TapPermission::granted);
    EXPECT_TRUE(Route::make(options("interface"))->isActive());
}

TEST_F(RouteTest, StepsThatMayFailWithoutEndingTheBuild) {
    size_t listeners = server->listenerCount();
    // The faults apply to any object because the aggregate device gets its ID during the build,
    // too late to name it here.
    server->failProperty(hal::kAnyObject, {hal::kBufferFrameSize}, hal::PropertyCall::set, hal::kIllegalOperationError);
    server->failProperty(hal::kAnyObject, {hal::kIOStreamUsage, hal::kScopeInput}, hal::PropertyCall::set,
                         hal::kUnspecifiedError);
    server->failCall(hal::ServerCall::addPropertyListener, hal::kUnspecifiedError);
    // Drops lines from earlier builds, so the two messages found below must come from this one.
    log::Store::shared().clear();
    auto route = Route::make(options("interface"));
    EXPECT_TRUE(route->isActive());
    EXPECT_TRUE(hasLogLine("could not set the IO buffer to 1024 frames: 'nope'; using the device default"));
    EXPECT_TRUE(hasLogLine("could not switch off 1 device input stream(s): 'what'"));
    // The device keeps its own buffer size, which is what the route reports.
    EXPECT_EQ(route->bufferFrames(), 512u);
    // No overload listener: overloads go uncounted, and there is nothing to remove later.
    EXPECT_EQ(server->listenerCount(), listeners);
    // The overload is raised and the loop is run before the count is read. Without the run, a zero
    // could just mean that the notification was still waiting.
    server->raiseOverload(route->aggregateID(), 1);
    loop.runPending();
    EXPECT_EQ(route->overloads(), 0u);
    server->renderCycles(4);
    EXPECT_TRUE(route->hasHeardSound());
}

TEST_F(RouteTest, DevicesOwnInputsAreSwitchedOffForTheRoutesCallback) {
    auto route = Route::make(options("interface"));
    EXPECT_EQ(route->destinationInputStreams(), 1);
    hal::PropertyAddress usage{hal::kIOStreamUsage, hal::kScopeInput, 0};
    // Room for the header and two 32-bit flags, one for each input stream of the aggregate device.
    // The stream count sits at byte 8 and the flags follow from byte 12.
    std::vector<uint8_t> bytes(hal::kStreamUsageHeaderBytes + 8, 0);
    hal::IOProcID proc = route->ioProcID().value_or(0);
    // The callback's ID goes in before the call, because stream usage is kept per IO callback and
    // the query has to say whose flags it wants.
    std::memcpy(bytes.data(), &proc, sizeof proc);
    uint32_t size = uint32_t(bytes.size());
    ASSERT_EQ(server->getPropertyData(route->aggregateID(), usage, 0, nullptr, &size, bytes.data()), hal::kNoError);
    uint32_t streams = 0, first = 0, second = 0;
    std::memcpy(&streams, bytes.data() + 8, 4);
    std::memcpy(&first, bytes.data() + 12, 4);
    std::memcpy(&second, bytes.data() + 16, 4);
    EXPECT_EQ(streams, 2u);  // the device's own input stream, then the tap
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
}

TEST_F(RouteTest, TapAndAggregateDeviceAreNamedAndDescribedForTheRoute) {
    Route::Options o = options("dac");
    // The helper is listed twice and the player, already the main process, once more. The route
    // must drop the repeats and put the main process first, which leaves exactly two object IDs in
    // the tap.
    o.alsoTapping = {process(helperPID, ""), o.process, process(helperPID, "")};
    o.muteMode = MuteMode::always;
    auto route = Route::make(o);

    const std::vector<uint32_t> tapped = {server->processID(playerPID), server->processID(helperPID)};
    EXPECT_EQ(route->processObjectIDs(), tapped);
    auto taps = server->taps();
    ASSERT_EQ(taps.size(), 1u);
    const hal::TapDescription& tap = taps[0].description;
    EXPECT_EQ(taps[0].id, route->tapID());
    EXPECT_EQ(tap.processes, tapped);
    EXPECT_EQ(tap.name, "Quillotone Tap - Player");
    EXPECT_TRUE(tap.stereoMixdown);
    EXPECT_TRUE(tap.isPrivate);
    EXPECT_EQ(tap.muteBehavior, hal::kTapMuted);
    EXPECT_EQ(tap.uuid, route->tapUUIDString());
    ASSERT_EQ(tap.uuid.size(), 36u);
    // 36 characters are 32 hexadecimal digits and four hyphens, at positions 8, 13, 18 and 23.
    // Lower-case letters fail the check, as the UUID is compared as plain text elsewhere.
    for (size_t i = 0; i < tap.uuid.size(); ++i) {
        char ch = tap.uuid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(ch, '-');
        else EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << tap.uuid;
    }

    const std::string uid = "com.quillotone.app.agg." + tap.uuid;
    // The flags are the numbers 1 and 0, since the JSON library does not treat true as equal to 1.
    // The outermost braces around the values of "subdevices" and "taps" make each an array with a
    // single object in it. The tap entry refers to the tap by its UUID, and drift correction is on
    // for it.
    const nlohmann::json expected = {
        {"name", "Quillotone: Player"}, {"uid", uid}, {"private", 1}, {"stacked", 0}, {"master", "dac"},
        {"subdevices", {{{"uid", "dac"}}}},
        {"taps", {{{"uid", tap.uuid}, {"drift", 1}, {"drift quality", 127}}}},
    };
    EXPECT_EQ(server->aggregateDescription(route->aggregateID()), expected);
    EXPECT_EQ(Devices::findByUID(uid).value_or(AudioDevice{}).id, route->aggregateID());
    EXPECT_EQ(route->clockSummary(), "correct to speaker (automatic)");
    EXPECT_EQ(route->bufferFrames(), Route::preferredBufferFrames);
    EXPECT_EQ(route->outputUID(), "dac");

    // Two routes of one application never share a tap or an aggregate device.
    auto second = Route::make(options("dac"));
    // Both routes are alive at this point, so equal identifiers would be a real clash on the
    // server.
    EXPECT_NE(second->tapUUIDString(), route->tapUUIDString());
    EXPECT_NE(second->aggregateID(), route->aggregateID());
}

TEST_F(RouteTest, AppsOwnDeviceRunsAtAFixedRatio) {
    Route::Options o = options("speakers");
    // The player plays on the speakers, so the route goes to the same device and needs no drift
    // correction: the aggregate's drift value is 0, against 1 for the DAC. outputUID keeps the
    // choice as it was given, while destinationUID names the actual device.
    o.outputUID = "@system-default";
    auto route = Route::make(o);
    EXPECT_EQ(route->clockChoice(), RouteClockChoice::fixed);
    EXPECT_EQ(route->clockSummary(), "fixed (same device the app plays to)");
    EXPECT_EQ(RouteClock::driftCompensation(*server->aggregateDescription(route->aggregateID())), 0);
    EXPECT_EQ(route->outputUID(), "@system-default");
    EXPECT_EQ(route->destinationUID(), "speakers");
}

TEST_F(RouteTest, ValuesAreClampedOnTheWayIn) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float volume, balance; double delay; float wantVolume, wantBalance; double wantDelay; };
    // Volume is held to 0..4, balance to -1..1 and delay to 0..1.5 seconds. Finite values go to
    // the nearer limit, so a balance of -3 becomes -1, but an infinite balance becomes 0, the
    // centre, not 1. NaN gives 0 for volume and for delay.
    const Case cases[] = {
        {9.0f, inf, 2.0, 4.0f, 0.0f, 1.5},
        {nan, -3.0f, -1.0, 0.0f, -1.0f, 0.0},
        {0.5f, 0.25f, double(nan), 0.5f, 0.25f, 0.0},
    };
    for (const auto& c : cases) {
        Route::Options o = options("dac");
        o.volume = c.volume;
        o.balance = c.balance;
        o.delaySeconds = c.delay;
        auto route = Route::make(o);
        EXPECT_EQ(route->volume(), c.wantVolume);
        EXPECT_EQ(route->balance(), c.wantBalance);
        EXPECT_EQ(route->delaySeconds(), c.wantDelay);
    }

    // The setters of a running route must apply the same limits as the options did at build time.
    auto route = Route::make(options("dac"));
    route->setVolume(9);
    EXPECT_EQ(route->volume(), 4.0f);
    route->setVolume(nan);
    EXPECT_EQ(route->volume(), 0.0f);
    route->setBalance(-inf);
    EXPECT_EQ(route->balance(), 0.0f);
    route->setBalance(1.5f);
    EXPECT_EQ(route->balance(), 1.0f);
    // The duck factor is held to 0..1. NaN becomes 1, which leaves the sound at its level, whereas
    // a NaN volume becomes 0.
    for (auto [in, out] : {std::pair{2.0f, 1.0f}, {nan, 1.0f}, {-0.5f, 0.0f}, {0.3f, 0.3f}}) {
        route->setDuckFactor(in);
        EXPECT_EQ(route->duckFactor(), out) << in;
    }
}

TEST_F(RouteTest, DestinationCountsAtLeastTwoChannels) {
    // The mono device has a single output channel, yet the route counts two; the surround device
    // keeps its eight.
    EXPECT_EQ(Route::make(options("mono"))->destinationChannels(), 2);
    auto surround = Route::make([&] {
        auto o = options("surround");
        o.equalizer = std::make_shared<EqualizerPair>(EqualizerSetting::flat(), std::nullopt);
        return o;
    }());
    EXPECT_EQ(surround->destinationChannels(), 8);
    // The equalizer's sample rate is reported when the options carry an equalizer. A route built
    // without one reads 0.
    EXPECT_EQ(surround->equalizerSampleRate(), 48000.0);
    EXPECT_EQ(Route::make(options("dac"))->equalizerSampleRate(), 0.0);
}

TEST_F(RouteTest, LoudnessTargetReadsAbsentWhileLevellingIsOff) {
    auto route = Route::make(options("dac"));
    EXPECT_EQ(route->loudnessTarget(), std::nullopt);
    EXPECT_EQ(route->measuredLoudness(), std::nullopt);
    EXPECT_EQ(route->loudnessGainDB(), 0.0f);
    route->setLoudnessTarget(-20.0f);
    EXPECT_EQ(route->loudnessTarget(), -20.0f);
    route->setLoudnessTarget(std::nullopt);
    EXPECT_EQ(route->loudnessTarget(), std::nullopt);

    Route::Options o = options("dac");
    o.loudnessTarget = -18.0f;
    auto levelled = Route::make(o);
    EXPECT_EQ(levelled->loudnessTarget(), -18.0f);
    // Loudness has no value until sound has been measured, so a second of tone is rendered first.
    server->renderSeconds(1.0);
    ASSERT_TRUE(levelled->measuredLoudness().has_value());
    // A 0.25 sine is about -15 LUFS: levelling turns it down towards -18.
    EXPECT_LT(levelled->loudnessGainDB(), 0.0f);
}

TEST_F(RouteTest, ReadOutsAfterSomeCycles) {
    auto route = Route::make(options("interface"));
    // Before the first cycle the shape is all zeros, as it describes buffers seen by the callback.
    EXPECT_EQ(route->shape(), "in 0x0ch/0f, out 0x0ch/0f");
    EXPECT_FALSE(route->hasHeardSound());
    server->renderCycles(8);

    // The two input buffers are the interface's own stereo input and the tap.
    EXPECT_EQ(route->shape(), "in 2x2ch/1024f, out 1x2ch/1024f");
    EXPECT_TRUE(route->hasHeardSound());
    EXPECT_FALSE(route->frameCountsDiffered());
    EXPECT_EQ(route->framesRouted(), 8u * 1024u);
    EXPECT_NEAR(route->readPeak(), toneAmplitude, 0.01);
    // Reading the peak also resets it, so a second read without a cycle between gives 0. The
    // stereo peak is held apart from it: it still has its value after readPeak.
    EXPECT_EQ(route->readPeak(), 0.0f);
    auto [left, right] = route->readStereoPeak();
    EXPECT_NEAR(left, toneAmplitude, 0.01);
    EXPECT_NEAR(right, toneAmplitude, 0.01);
    EXPECT_EQ(route->readStereoPeak(), std::make_pair(0.0f, 0.0f));

    // One of the next two cycles runs short, which counts both as a short cycle and as a mismatch.
    // With the eight cycles before, the sample must show 10 cycles.
    server->scriptShortCycles(route->aggregateID(), 1, 400);
    server->raiseOverload(route->aggregateID(), 1);
    server->renderCycles(2);
    loop.runPending();
    EXPECT_EQ(route->shape(), "in 2x2ch/1024f, out 1x2ch/1024f, frame counts differed");
    RouteHealthSample sample = route->healthSample(1234.5);
    RouteHealthSample expected;
    expected.tapRate = 48000;
    expected.deviceRate = 48000;
    expected.shortCycles = 1;
    expected.mismatches = 1;
    expected.overloads = 1;
    expected.limited = 0;
    expected.cycles = 10;
    expected.bufferFrames = 1024;
    expected.bluetooth = false;
    expected.clock = "correct to speaker (automatic)";
    expected.time = 1234.5;
    EXPECT_EQ(sample, expected);
}

TEST_F(RouteTest, AnalysersReadZerosWhileTheirGatesAreOff) {
    auto route = Route::make(options("dac"));
    // The tone is flowing here, so the zeros below come from the closed gates and not from
    // silence.
    server->renderCycles(20);
    EXPECT_EQ(route->bandLevels(), std::vector<float>(Analyser::bandCount, 0.0f));
    EXPECT_EQ(route->waveform(), std::vector<float>(Analyser::waveLength, 0.0f));
    EXPECT_EQ(route->visualsSnapshot(), VisualsSnapshot::empty());
    EXPECT_EQ(route->bandMeterLevels(), std::vector<float>(Equalizer::bandCount, 0.0f));
    EXPECT_EQ(route->spectrumLevels(), std::vector<float>(Equalizer::bandCount, 0.0f));

    route->setVisualsAnalysisEnabled(true);
    route->setBandMeterEnabled(true);
    server->renderCycles(20);
    auto levels = route->bandLevels();
    // Stops the test on a wrong size, before an index is taken from the list.
    ASSERT_EQ(levels.size(), size_t(Analyser::bandCount));
    // The 1 kHz band (index 17 of the third-octave bands) stands out.
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), 17);
    // The same 1 kHz tone peaks at index 13 here, because the equalizer's bands are laid out
    // differently from the analyser's.
    auto meter = route->bandMeterLevels();
    EXPECT_EQ(std::max_element(meter.begin(), meter.end()) - meter.begin(), 13);
    auto spectrum = route->spectrumLevels();
    EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 13);
    EXPECT_NE(route->visualsSnapshot(), VisualsSnapshot::empty());
    EXPECT_NE(route->waveform(), std::vector<float>(Analyser::waveLength, 0.0f));

    // Closing the gate clears the reading at once; no further cycle is rendered.
    route->setVisualsAnalysisEnabled(false);
    EXPECT_EQ(route->bandLevels(), std::vector<float>(Analyser::bandCount, 0.0f));
}

TEST_F(RouteTest, TeardownDestroysInReverseAndIsSafeTwice) {
    size_t listeners = server->listenerCount();
    auto route = Route::make(options("interface"));
    // Shows that the route did add listeners, otherwise the later check that they are gone would
    // prove nothing.
    EXPECT_GT(server->listenerCount(), listeners);
    server->renderCycles(4);
    EXPECT_FALSE(route->isFadedOut());

    route->teardown();
    EXPECT_FALSE(route->isActive());
    EXPECT_TRUE(route->isFadedOut());
    EXPECT_EQ(route->tapID(), 0u);
    EXPECT_EQ(route->aggregateID(), 0u);
    EXPECT_EQ(route->ioProcID(), std::nullopt);
    expectNothingLeft(listeners);
    // The counter survives teardown, and rendering more cycles must not move it, since the
    // callback is gone.
    uint64_t frames = route->framesRouted();
    server->renderCycles(4);
    EXPECT_EQ(route->framesRouted(), frames);

    // A second teardown finds nothing to release, and the read-outs can still be called on the
    // dead route.
    route->teardown();
    expectNothingLeft(listeners);
    EXPECT_EQ(route->bandMeterLevels(), std::vector<float>(Equalizer::bandCount, 0.0f));
}

TEST_F(RouteTest, OverloadsAreCountedOnTheMainQueueWhileTheRouteLives) {
    auto route = Route::make(options("dac"));
    hal::ObjectID aggregate = route->aggregateID();
    server->raiseOverload(aggregate, 2);
    // Raising an overload only queues the notification; the count changes when the loop runs it.
    EXPECT_EQ(route->overloads(), 0u);
    loop.runPending();
    EXPECT_EQ(route->overloads(), 2u);
    // A notification still queued when the route goes away finds nobody.
    server->raiseOverload(aggregate, 1);
    // The queued notification outlives the route, so running it must not reach into the destroyed
    // object.
    route.reset();
    loop.runPending();
}

}  // namespace
