// The engine on the PipeWire server over the private daemon: a real player process (pw-cat) routed from
// the speakers to the USB DAC and back, what the route does to the sound as heard on the sinks' monitors,
// the thread IO callbacks run on, and the daemon dying under a live route.
#include "core/equalizer/equalizer.h"
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"
#include "tests/platform/audioserver/pipewire/engine_session.h"
#include "tests/support/io_allocations.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quill;
using namespace quill::hal;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPlayer = "pw-cat";
constexpr const char* kDAC = "usb-dac";
constexpr double kToneRMS = 0.5 / 1.4142135623730951;  // the player's tone, peak 0.5

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

class EngineOnPipeWire : public test::EngineSession {
protected:
    bool routeTo(const std::string& uid) {
        RouteOutput out;
        out.uid = uid;
        out.name = uid;
        return manager_->setOutputs(kPlayer, kPlayer, {out});
    }
    bool routed() { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }
    // Each channel's level of the tone on a sink now, for a failure to say which channel it lost.
    std::string channelLevels(const std::string& sink) {
        const auto both = recordFor(sink, 0.5);
        if (!both) return "not recorded\n";
        std::string text;
        for (size_t c = 0; c < 2; ++c) {
            std::vector<float> one(both->size());
            for (size_t i = 0; i + 1 < both->size(); i += 2) one[i] = one[i + 1] = (*both)[i + c];
            text += (c == 0 ? "left " : "right ") + std::to_string(test::steadyToneRMS(one, 440, probe_->rate())) + "\n";
        }
        return text;
    }
};

TEST_F(EngineOnPipeWire, RouteMovesThePlayerToTheDACAndGivesItBack) {
    int pid = probe_->startPlayer("speakers");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil([&] {
        auto p = Processes::findByBundleID(kPlayer);
        return p && p->pid == pid && p->isRunningOutput;
    }, 10)) << "the engine does not see the player playing";
    auto linksBefore = probe_->linksFrom(kPlayer);
    ASSERT_EQ(linksBefore.size(), 2u);
    EXPECT_NEAR(tone("speakers"), kToneRMS, 0.05);

    // Routed at half volume: on the DAC at -6 dB, gone from the speakers.
    ASSERT_TRUE(routeTo(kDAC));
    ASSERT_TRUE(runUntil([&] { return routed(); }, 10));
    manager_->setVolume(kPlayer, 0.5f);
    runFor(0.5);
    EXPECT_NEAR(tone(kDAC), 0.5 * kToneRMS, 0.03);
    EXPECT_LT(tone("speakers"), 0.005);
    for (const auto& link : probe_->linksFrom(kPlayer)) EXPECT_EQ(link.find("speakers"), std::string::npos) << link;

    // Volume, equaliser and delay are heard on the DAC.
    manager_->setVolume(kPlayer, 0.25f);
    runFor(0.3);
    EXPECT_NEAR(tone(kDAC), 0.25 * kToneRMS, 0.02);
    EqualizerSetting boost = EqualizerSetting::flat();
    boost.presetName.reset();
    const auto& centres = Equalizer::centres();
    size_t band = 0;
    for (size_t i = 0; i < centres.size(); ++i) {
        if (std::fabs(std::log(centres[i] / 440)) < std::fabs(std::log(centres[band] / 440))) band = i;
    }
    boost.gainsDB[band] = 12;
    ASSERT_TRUE(manager_->setEqualizer(boost, kPlayer, kDAC, kPlayer, false));
    runFor(0.5);
    double boosted = tone(kDAC);
    EXPECT_GT(boosted, 2.0 * 0.25 * kToneRMS) << "an equaliser band of +12 dB at 440 Hz";
    ASSERT_TRUE(manager_->setEqualizer(EqualizerSetting::flat(), kPlayer, kDAC, kPlayer, false));

    // The delay: turned on under the playing route, which is rebuilt with it, the DAC hears that much
    // silence before the sound goes on. A rebuild loses no sound, so the silence is the delay's own,
    // whatever the time the rebuild takes on a busy machine.
    ASSERT_TRUE(probe_->record(kDAC));
    runFor(0.3);
    const uint64_t mark = probe_->frames();
    manager_->setSpeakerDelay(800, kDAC);
    ASSERT_TRUE(runUntil([&] { return routed(); }, 10));
    runFor(1.5);
    const auto delayedSound = probe_->recorded(mark, probe_->frames());
    probe_->stopRecording();
    double silence = 0, longest = 0;
    for (size_t at = 0; at + 960 <= delayedSound.size(); at += 960) {
        const bool quiet = rms({delayedSound.begin() + long(at), delayedSound.begin() + long(at + 960)}) < 0.5 * 0.25 * kToneRMS;
        silence = quiet ? silence + 480 / probe_->rate() : 0;
        longest = std::max(longest, silence);
    }
    std::printf("[ figures  ] a delay of 800 ms set under a playing route: %.0f ms of silence on the DAC\n", longest * 1000);
    EXPECT_NEAR(longest, 0.8, 0.1) << "seconds of silence as the delay is set";
    // Nothing reaches the speakers through the rebuilt route either. Listening to them here also keeps the
    // teardown below well away from the moment the session manager suspends them for being idle 5 s: a
    // suspend landing as it links the player back leaves one of the two new links paused for good on
    // PipeWire 0.3 (seen in the daemon's log, 1 ms apart), a race of the desktop's own that no route causes.
    EXPECT_LT(tone("speakers"), 0.005) << "the route rebuilt with its delay";
    manager_->setSpeakerDelay(0, kDAC);

    // Torn down: the speakers play the tone again, through exactly the links it had.
    manager_->clearRoute(kPlayer);
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5));
    runFor(0.3);
    EXPECT_EQ(probe_->linksFrom(kPlayer), linksBefore);
    EXPECT_NEAR(tone("speakers"), kToneRMS, 0.05) << "each channel on the speakers 0.65 s later:\n" << channelLevels("speakers")
                                                  << "links:\n" << test::toolOutput({"pw-link", "-l"});
    EXPECT_LT(tone(kDAC), 0.005);
    EXPECT_EQ(test::ioAllocations(), 0u);
}

// Whether a thread runs under a real-time policy: the 41st field of its stat, read after the name (which
// may hold spaces).
bool realTimeThread(const std::filesystem::path& task) {
    std::ifstream in(task / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return false;
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 41 && fields >> field; ++i) {
        if (i == 41) return field == "1" || field == "2";  // SCHED_FIFO, SCHED_RR
    }
    return false;
}

bool daemonHasRealTimeThread() {
    std::ifstream in(std::getenv("QUILL_PIPEWIRE_PIDFILE"));
    int pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        if (realTimeThread(task.path())) return true;
    return false;
}

// The daemon and the players run the graph on real-time threads; a route's IO on an ordinary one is the one
// link of its path that a busy machine makes late, and what it misses is lost on the route alone.
TEST_F(EngineOnPipeWire, IOCallbacksRunOnAThreadAsRealTimeAsTheDaemons) {
    auto dac = Devices::findByUID(kDAC);
    ASSERT_TRUE(dac.has_value());
    std::atomic<pthread_t> thread{};
    std::atomic<bool> ran{false};
    IOProcID proc = 0;
    ASSERT_EQ(server_->createIOProcIDWithBlock(&proc, dac->id, nullptr,
                                               [&](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&,
                                                   AudioBufferList&, const AudioTimeStamp&) {
                                                   thread.store(pthread_self());
                                                   ran.store(true);
                                               }),
              kNoError);
    ASSERT_EQ(server_->deviceStart(dac->id, proc), kNoError);
    ASSERT_TRUE(runUntil([&] { return ran.load(); }, 10)) << "the IO callback never ran";
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(thread.load(), &policy, &param), 0);
    policy &= ~SCHED_RESET_ON_FORK;  // PipeWire asks for it beside the policy
    const bool daemon = daemonHasRealTimeThread();
    if (!daemon) std::printf("[ note     ] the daemon has no real-time thread here: nothing to match\n");
    EXPECT_EQ(policy == SCHED_FIFO || policy == SCHED_RR, daemon) << "the IO callback's scheduling policy: " << policy;
    EXPECT_EQ(server_->deviceStop(dac->id, proc), kNoError);
    EXPECT_EQ(server_->destroyIOProcID(dac->id, proc), kNoError);
}

TEST_F(EngineOnPipeWire, DaemonKilledUnderALiveRouteAndBack) {
    ASSERT_GT(probe_->startPlayer("speakers"), 0);
    ASSERT_TRUE(routeTo(kDAC));
    ASSERT_TRUE(runUntil([&] { return routed(); }, 10));
    EXPECT_GT(tone(kDAC), 0.2);

    ASSERT_TRUE(test::killDaemon());
    ASSERT_TRUE(runUntil([&] { return !server_->isConnected(); }, 10));
    // Every route goes; nothing can be built while the daemon is away.
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 10));
    EXPECT_TRUE(Devices::all().empty());
    EXPECT_TRUE(Processes::all().empty());
    ObjectID aggregate = 0;
    EXPECT_EQ(server_->createAggregateDevice({{"uid", "com.quillotone.app.agg.x"}, {"master", kDAC}}, &aggregate),
              kNotRunningError);

    probe_.reset();
    ASSERT_TRUE(test::startDaemon());
    ASSERT_TRUE(runUntil([&] { return server_->isConnected(); }, 10));
    probe_ = std::make_unique<test::Probe>();
    ASSERT_GT(probe_->startPlayer("speakers"), 0);
    ASSERT_TRUE(runUntil([&] { return routed(); }, 15)) << "the route is not rebuilt when the daemon is back";
    // The stream is moved onto the rebuilt route once the session manager, started with the daemon, has
    // settled (its memory is not written before): waited for, as a busy machine takes its time.
    const auto until = Clock::now() + std::chrono::seconds(15);
    double onDAC = 0;
    while ((onDAC = tone(kDAC)) <= 0.2 && Clock::now() < until) {
    }
    EXPECT_GT(onDAC, 0.2) << "the player is not heard on the rebuilt route within 15 s of its rebuild";
    EXPECT_LT(tone("speakers"), 0.005);
    EXPECT_EQ(test::ioAllocations(), 0u);
}

}  // namespace
