/*
 * Renders a tone through routes in a test audio server and measures what each device hears. Tests
 * build options, start a route and render time, then compare a device's channels with
 * toneAmplitude times the expected gain, or with near silence. Sound comes out only while the
 * server renders, so each live change to a route or its equaliser pair is followed by another
 * render before the next measurement. The returned route has to be held for as long as it should
 * play.
 */
#include "route_fixture.h"

#include "tests/support/io_allocations.h"

using namespace quill;
using namespace quill::routetest;

namespace {

// Plays for a second and measures the last half of it.
struct RouteSoundTest : RouteTest {
    // The caller must keep the returned pointer, because releasing the route ends its sound. The
    // second rendered here also lets start-up pass before the measured window begins.
    std::shared_ptr<Route> play(Route::Options o) {
        auto route = Route::make(o);
        server->renderSeconds(1.0);
        return route;
    }
    // Looks at one frequency only, so silence is checked with rms() instead, which would show a
    // sound at another pitch too.
    float tone(const std::string& uid, uint32_t channel = 0) const { return heard(uid).toneLevel(channel, toneHz); }
};

// whenTapped and always both silence the app's own device while the route lives, whereas never
// lets both devices play.
TEST_F(RouteSoundTest, RoutedAppIsHeardOnTheChosenDeviceAndItsOwnFollowsTheMuteMode) {
    struct Case { MuteMode mode; bool ownDeviceHears; };
    for (const auto& c : {Case{MuteMode::whenTapped, false}, Case{MuteMode::always, false}, Case{MuteMode::never, true}}) {
        Route::Options o = options("dac");
        o.muteMode = c.mode;
        auto route = play(o);
        std::string mode(toWord(c.mode));
        EXPECT_NEAR(tone("dac", 0), toneAmplitude, 0.01) << mode;
        EXPECT_NEAR(tone("dac", 1), toneAmplitude, 0.01) << mode;
        // The spectrum holds the tone and nothing else of note.
        EXPECT_LT(heard("dac").toneLevel(0, 3 * toneHz), 0.005f) << mode;
        if (c.ownDeviceHears) EXPECT_NEAR(tone("speakers"), toneAmplitude, 0.01) << mode;
        else EXPECT_LT(heard("speakers").rms(0), 1e-4f) << mode;
        // Releasing the route must give the sound back to the app's own device in every mode. The
        // extra second keeps sound from before the release out of the measured window.
        route.reset();
        server->renderSeconds(1.0);
        EXPECT_NEAR(tone("speakers"), toneAmplitude, 0.01) << "after " << mode;
        EXPECT_LT(heard("dac").rms(0), 1e-4f) << "after " << mode;
    }
}

TEST_F(RouteSoundTest, VolumeAndBalanceAreApplied) {
    Route::Options o = options("dac");
    o.volume = 0.5f;
    auto route = play(o);
    EXPECT_NEAR(tone("dac", 0), 0.5f * toneAmplitude, 0.005);

    // Volume is a linear factor and may exceed 1. The left side gets 2.0, the right 2.0 * 0.5 =
    // 1.0 times the tone.
    route->setVolume(2.0f);
    route->setBalance(-0.5f);  // right side at half
    server->renderSeconds(1.0);
    EXPECT_NEAR(tone("dac", 0), 2.0f * toneAmplitude, 0.01);
    EXPECT_NEAR(tone("dac", 1), toneAmplitude, 0.01);

    route->setBalance(1.0f);
    server->renderSeconds(1.0);
    EXPECT_LT(heard("dac").rms(0), 1e-4f);

    // Measures the right channel, since the balance has already silenced the left. The 0.4 s
    // window leaves out the first 0.1 s, where the fade is still under way.
    route->fadeOut();
    server->renderSeconds(0.5);
    EXPECT_LT(heard("dac", 0.4).rms(1), 1e-4f);
    EXPECT_TRUE(route->isFadedOut());
    route->fadeIn();
    server->renderSeconds(1.0);
    EXPECT_FALSE(route->isFadedOut());
    EXPECT_NEAR(tone("dac", 1), 2.0f * toneAmplitude, 0.01);
}

TEST_F(RouteSoundTest, EqualiserBandIsHeardAndFollowsLiveEdits) {
    EqualizerSetting boost = EqualizerSetting::flat();
    boost.gainsDB[13] = 6.0f;  // the 1 kHz band
    auto pair = std::make_shared<EqualizerPair>(boost, std::nullopt);
    Route::Options o = options("dac");
    o.equalizer = pair;
    auto route = play(o);
    // Decibels become an amplitude factor: 10^(6/20) is about 1.995, so the band nearly doubles
    // the tone.
    const float sixDB = std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_NEAR(tone("dac", 0), sixDB * toneAmplitude, 0.02);
    EXPECT_NEAR(tone("dac", 1), sixDB * toneAmplitude, 0.02);

    // The route shares this pair, so apply() reaches the running chain without a rebuild. At -12
    // dB about 0.251 of the tone is left.
    boost.gainsDB[13] = -12.0f;
    pair->apply(boost, std::nullopt);
    server->renderSeconds(1.0);
    EXPECT_NEAR(tone("dac", 0), std::pow(10.0f, -12.0f / 20.0f) * toneAmplitude, 0.01);
}

TEST_F(RouteSoundTest, SpeakerDelayHoldsTheSoundBackByExactlyItsFrames) {
    // The same route in a fresh world each time, so that only the delay differs.
    auto onset = [&](double delay) {
        start(hal::Clock::manual);
        Route::Options o = options("dac");
        o.delaySeconds = delay;
        auto route = Route::make(o);
        server->renderSeconds(0.5);
        hal::Recording r = server->recording(server->deviceID("dac"), 0.5);
        return r.firstFrameAbove(0, 1e-3f);
    };
    size_t direct = onset(0);
    size_t delayed = onset(0.1);
    // At 48 kHz, 0.1 s is 4800 frames. Subtracting the direct onset removes the start-up latency
    // that both runs share.
    EXPECT_LT(direct, 4800u);
    EXPECT_EQ(delayed - direct, 4800u);
}

TEST_F(RouteSoundTest, ChannelModeAndCrossoverShapeWhatTheSpeakerGets) {
    // Balance must act before the channel mode. In the other order the left signal would be copied
    // to both outputs first and the right one would still sound.
    Route::Options o = options("dac");
    o.channelMode = ChannelMode::left;
    o.balance = 1.0f;  // left silent: a speaker on the left channel hears nothing
    auto route = play(o);
    EXPECT_LT(heard("dac").rms(0), 1e-4f);
    EXPECT_LT(heard("dac").rms(1), 1e-4f);
    route.reset();

    o = options("dac");
    o.crossover = Crossover(Crossover::Role::low, 80);
    route = play(o);
    // Four octaves above the corner, a 24 dB/octave low-pass leaves almost nothing.
    EXPECT_LT(tone("dac", 0), 0.01f * toneAmplitude);
}

// Every stage of the chain, steered while it plays, on a device with its own inputs and short cycles.
TEST_F(RouteSoundTest, TheWholeChainRunsWithoutAllocatingOnTheIOThread) {
    EqualizerSetting setting = EqualizerSetting::flat();
    setting.gainsDB[10] = 4.0f;
    setting.bassDB = 3.0f;
    auto pair = std::make_shared<EqualizerPair>(setting, EqualizerCompare(EqualizerSetting::flat(), false));
    Route::Options o = options("interface");
    o.equalizer = pair;
    o.loudnessTarget = -16.0f;
    o.delaySeconds = 0.02;
    o.channelMode = ChannelMode::mono;
    o.crossover = Crossover(Crossover::Role::high, 100);
    o.visualsAnalysis = true;
    // Reset before the route exists, so its very first cycles are counted as well.
    test::resetIOAllocations();
    auto route = play(o);
    route->setBandMeterEnabled(true);
    pair->apply(EqualizerSetting::flat(), EqualizerCompare(setting, true));  // switch to slot B
    server->scriptShortCycles(route->aggregateID(), 3, 300);
    route->setVolume(3.0f);
    route->setBalance(0.4f);
    route->setDuckFactor(0.5f);
    route->fadeOut();
    server->renderSeconds(0.3);
    route->fadeIn();
    server->renderSeconds(0.5);
    // A loose floor, as loudness, ducking and the mono mix all move the level. It shows that sound
    // still passes, so the zero below does not come from an idle chain.
    EXPECT_GT(tone("interface", 0), 0.05f);
    EXPECT_EQ(test::ioAllocations(), 0u);
}

}  // namespace
