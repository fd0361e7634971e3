// A run killed with SIGKILL while it routes a player: the session manager plays the player on its own
// sink again within a second, by itself; the next start clears what the killed run left in the metadata.
// A JACK application, which nothing relinks, gets its links back at the next start from the give-back
// file, which holds them before any is taken down: while it cannot be written, the links stay.
// The killed run is this program again, started for one test of its own.
#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"
#include "tests/support/path_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace quill;
using namespace quill::hal;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kToneRMS = 0.5 / 1.4142135623730951;

std::filesystem::path readyFile() { return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "routing.ready"; }
std::filesystem::path stateFolder() { return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "Quillotone"; }
std::filesystem::path giveBackFile() { return stateFolder() / "jack-links.json"; }

bool eventually(const std::function<bool()>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Taps the process of this pid (muted when tapped) and plays the tap on the DAC, as a route does.
void routeOnTheDAC(PipeWireAudioServer& server, int pid) {
    ObjectID process = 0;
    ASSERT_TRUE(eventually([&] {
        try {
            process = Processes::objectID(pid);
        } catch (const CAError&) {
        }
        return process != 0;
    }, 10));
    TapDescription tap;
    tap.processes = {process};
    tap.uuid = "5E1F7A2C-0000-4000-8000-0000000000AA";
    ObjectID tapID = 0, aggregate = 0;
    ASSERT_EQ(server.createProcessTap(tap, &tapID), kNoError);
    nlohmann::json description = {{"name", "crash"}, {"uid", "com.quillotone.app.agg.crash"}, {"master", "usb-dac"},
                                  {"subdevices", {{{"uid", "usb-dac"}}}}, {"taps", {{{"uid", tap.uuid}}}}};
    ASSERT_EQ(server.createAggregateDevice(description, &aggregate), kNoError);
    IOProcID proc = 0;
    ASSERT_EQ(server.createIOProcIDWithBlock(&proc, aggregate, nullptr,
                                             [](const AudioTimeStamp&, const AudioBufferList& in, const AudioTimeStamp&,
                                                AudioBufferList& out, const AudioTimeStamp&) {
                                                 if (in.numberBuffers == 0 || out.numberBuffers == 0) return;
                                                 const AudioBuffer& from = in.buffers[in.numberBuffers - 1];
                                                 AudioBuffer& to = out.buffers[0];
                                                 if (from.data == nullptr || to.data == nullptr) return;
                                                 std::memcpy(to.data, from.data, std::min(from.dataByteSize, to.dataByteSize));
                                             }),
              kNoError);
    ASSERT_EQ(server.deviceStart(aggregate, proc), kNoError);
}

// The run that gets killed: taps the player (muted when tapped) and plays the tap on the DAC, says so,
// and waits.
TEST(Crash, RoutingRunThatGetsKilled) {
    const char* pidText = std::getenv("QUILL_TEST_ROUTED_PID");
    if (pidText == nullptr) GTEST_SKIP() << "started by KilledRunLeavesNoApplicationSilent";
    log::Store::shared().setEcho(false);
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    hal::install(server);
    ASSERT_NO_FATAL_FAILURE(routeOnTheDAC(*server, std::atoi(pidText)));
    // The tap is in effect once its sink is there: the player moved onto it (a target in the metadata), a
    // JACK player's links kept in the give-back file, or the file named as one that cannot be written.
    std::string problem;
    eventually([&] {
        server->sync();
        problem = CAProperty::string(kSystemObject, CAProperty::address(kServerFileProblem));
        return !problem.empty() || std::filesystem::is_regular_file(giveBackFile()) ||
               !test::streamsTargetingTapSinks().empty();
    }, 10);
    // Says so, with the file the server could not write (if any) and whether that was logged.
    bool logged = false;
    for (const auto& line : log::Store::shared().lines())
        if (!problem.empty() && line.text.find(problem) != std::string::npos) logged = true;
    std::ofstream(readyFile().string() + ".part") << "ready\n" << problem << "\n" << (logged ? "logged" : "not logged") << "\n";
    std::filesystem::rename(readyFile().string() + ".part", readyFile());
    std::this_thread::sleep_for(std::chrono::seconds(60));  // killed long before
}

// The run that gets killed while it holds the default output on the speakers, as the hold does.
TEST(Crash, HoldingRunThatGetsKilled) {
    if (std::getenv("QUILL_TEST_HOLD") == nullptr) GTEST_SKIP() << "started by AKilledRunsHoldOfTheDefaultOutputIsUndone";
    log::Store::shared().setEcho(false);
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    hal::install(server);
    ObjectID speakers = 0;
    ASSERT_TRUE(eventually([&] {
        server->sync();
        auto d = Devices::findByUID("speakers");
        speakers = d ? d->id : 0;
        return speakers != 0;
    }, 10));
    CAProperty::setValue<uint32_t>(kSystemObject, CAProperty::address(kDefaultOutputDevice), speakers);
    std::ofstream(readyFile().string() + ".part") << "ready\n";
    std::filesystem::rename(readyFile().string() + ".part", readyFile());
    std::this_thread::sleep_for(std::chrono::seconds(60));  // killed long before
}

// This program again, running only the test `filter` with `variable` set in its environment (started by the
// command `wrapper` when one is given: its last word runs the program); its pid, 0 on failure.
pid_t startRun(const std::string& filter, std::string variable, std::vector<std::string> wrapper = {}) {
    std::filesystem::remove(readyFile());
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    wrapper.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    wrapper.push_back("--gtest_filter=" + filter);
    std::vector<char*> argv;
    for (auto& word : wrapper) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return 0;
    if (const char* children = std::getenv("QUILL_PIPEWIRE_CHILDREN")) std::ofstream(children, std::ios::app) << child << "\n";
    return child;
}

// This program again, running only RoutingRunThatGetsKilled for the player of this pid.
pid_t startRoutingRun(int player, std::vector<std::string> wrapper = {}) {
    return startRun("Crash.RoutingRunThatGetsKilled", "QUILL_TEST_ROUTED_PID=" + std::to_string(player), std::move(wrapper));
}

// Where nobody chose a default output, the session manager picked a headset (its priority the highest). A
// run that holds the default on the speakers is killed: within 2 s the headset is the default in effect
// again, every application plays there, a new one too, and no default is configured, as before.
TEST(Crash, AKilledRunsHoldOfTheDefaultOutputIsUndone) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    if (std::getenv("QUILL_TEST_HOLD") != nullptr || std::getenv("QUILL_TEST_ROUTED_PID") != nullptr) GTEST_SKIP();
    test::Probe probe;
    ASSERT_TRUE(probe.addSink("headset", "USB Headset", 3000));
    ASSERT_TRUE(test::pickedAsDefault("headset")) << "the headset is not the default\n" << test::metadata();
    auto inEffectIs = [](const std::string& name) { return test::defaultInEffect() == name; };
    auto heardOn = [&](const std::string& sink) {
        if (!probe.record(sink)) return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        uint64_t from = probe.frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return test::steadyToneRMS(probe.recorded(from, probe.frames()), 440, probe.rate());
    };
    const int player = probe.startClient({"paplay", probe.toneFile(440)});
    ASSERT_GT(player, 0);
    ASSERT_TRUE(eventually([&] { return heardOn("headset") > 0.5 * kToneRMS; }, 10)) << "the player is not on the headset";

    pid_t child = startRun("Crash.HoldingRunThatGetsKilled", "QUILL_TEST_HOLD=1");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(readyFile()); }, 20)) << "the holding run did not start";
    EXPECT_TRUE(eventually([&] { return inEffectIs("speakers"); }, 5)) << "not held: " << test::defaultInEffect();
    EXPECT_TRUE(eventually([&] { return heardOn("speakers") > 0.5 * kToneRMS; }, 5)) << "the player did not follow the hold";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto killed = Clock::now();
    EXPECT_TRUE(eventually([&] { return inEffectIs("headset"); }, 2)) << "the hold outlived the run: " << test::defaultInEffect();
    EXPECT_TRUE(eventually([&] { return heardOn("headset") > 0.5 * kToneRMS; }, 2)) << "the player is not back on the headset";
    std::printf("after the kill: the player heard on the headset again after %.2f s\n",
                std::chrono::duration<double>(Clock::now() - killed).count());
    EXPECT_EQ(test::metadataOf(0).count("default.configured.audio.sink"), 0u) << "a default was configured";
    probe.stopClient(player);
    const int next = probe.startClient({"paplay", probe.toneFile(440)});
    EXPECT_TRUE(eventually([&] { return heardOn("headset") > 0.5 * kToneRMS; }, 5)) << "a new application is not on the headset";
    probe.stopClient(next);
    probe.removeSink("headset");
    EXPECT_TRUE(eventually([&] { return inEffectIs("speakers"); }, 5));
}

TEST(Crash, KilledRunLeavesNoApplicationSilent) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    if (std::getenv("QUILL_TEST_ROUTED_PID") != nullptr) GTEST_SKIP();
    test::Probe probe;
    int player = probe.startPlayer("speakers");
    ASSERT_GT(player, 0);
    auto before = probe.linksFrom("pw-cat");
    ASSERT_EQ(before.size(), 2u);

    pid_t child = startRoutingRun(player);
    ASSERT_GT(child, 0);
    auto level = [&](const std::string& sink, double seconds) {
        if (!probe.record(sink)) return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        uint64_t from = probe.frames();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return test::steadyToneRMS(probe.recorded(from, probe.frames()), 440, probe.rate());
    };
    bool ready = eventually([&] { return std::filesystem::exists(readyFile()); }, 20);
    bool moved = ready && eventually([&] {
        for (const auto& l : probe.linksFrom("pw-cat")) {
            if (l.find("speakers") != std::string::npos) return false;
        }
        return true;
    }, 5);
    double routed = level("usb-dac", 0.5);
    double left = level("speakers", 0.5);

    // Killed while the speakers are heard: the tone comes back there.
    ASSERT_TRUE(probe.record("speakers"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    uint64_t mark = probe.frames();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(ready) << "the routing run did not start";
    EXPECT_TRUE(moved) << "the tap did not take the player off the speakers";
    EXPECT_NEAR(routed, kToneRMS, 0.05) << "the routing run plays the tap on the DAC";
    EXPECT_LT(left, 0.005);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto after = probe.recorded(mark, probe.frames());
    double back = -1;
    size_t block = size_t(probe.rate() / 20) * 2;
    for (size_t at = 0; at + block <= after.size(); at += block) {
        std::vector<float> part(after.begin() + long(at), after.begin() + long(at + block));
        if (test::toneRMS(part, 440, probe.rate()) > 0.5 * kToneRMS) {
            back = double(at / 2) / probe.rate();
            break;
        }
    }
    EXPECT_GE(back, 0) << "the player stays silent after the crash";
    EXPECT_LT(back, 1.0) << "seconds until the player is heard on its own sink again";
    EXPECT_EQ(probe.linksFrom("pw-cat"), before);
    // What the killed run left on the stream: its target, naming its gone sink.
    const auto streams = probe.nodesOfName("pw-cat");
    ASSERT_EQ(streams.size(), 1u);
    const uint32_t stream = *streams.begin();
    auto leftOn = test::metadataOf(stream);
    ASSERT_TRUE(leftOn.count("target.object")) << "the killed run wrote no target\n" << test::metadata();
    EXPECT_FALSE(test::serialPresent(leftOn["target.object"]));

    // The next start moves nothing, and takes the gone sink's target away.
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    server->sync();
    EXPECT_TRUE(eventually([&] {
        const auto now = test::metadataOf(stream);
        const auto target = now.find("target.object");
        return (target == now.end() || test::serialPresent(target->second)) && !now.count("quillotone.target");
    }, 5)) << "a target naming the killed run's sink is left on the stream\n" << test::metadata();
    EXPECT_EQ(probe.linksFrom("pw-cat"), before);
    server.reset();
    dispatch::install(nullptr);
    EXPECT_TRUE(test::sessionManagerAlive());
}

// A stop while starting, or a killed run, can leave a target naming a sink of ours that is gone, without our
// mark beside it: the stream is then linked nowhere. A serial names one node for good, so the next start
// takes such a target away, whoever wrote it, and the player plays on its own output again.
TEST(Crash, AStartTakesAwayATargetNamingANodeGoneForGood) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    if (std::getenv("QUILL_TEST_ROUTED_PID") != nullptr || std::getenv("QUILL_TEST_HOLD") != nullptr) GTEST_SKIP();
    test::Probe probe;
    ASSERT_GT(probe.startPlayer("speakers"), 0);
    const auto before = probe.linksFrom("pw-cat");
    ASSERT_EQ(before.size(), 2u);
    const auto streams = probe.nodesOfName("pw-cat");
    ASSERT_EQ(streams.size(), 1u);
    const uint32_t stream = *streams.begin();
    const std::string gone = "987654321";  // the serial of no node
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", std::to_string(stream), "target.object", gone, "Spa:Id"}));
    ASSERT_TRUE(eventually([&] { return test::metadataOf(stream)["target.object"] == gone; }, 5));

    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    EXPECT_TRUE(eventually([&] {
        server->sync();
        const auto now = test::metadataOf(stream);
        const auto target = now.find("target.object");
        return target == now.end() || test::serialPresent(target->second);
    }, 5)) << "the target naming a gone node is left\n" << test::metadata();
    EXPECT_TRUE(eventually([&] { return probe.linksFrom("pw-cat") == before; }, 5)) << "not on its own output";
    server.reset();
    dispatch::install(nullptr);
}

// The user had put an application on an HDMI screen in the desktop's mixer; a run routing it is killed:
// the application's next stream plays on the screen, before the next start and after it.
TEST(Crash, AKilledRunLeavesTheUsersOutputForTheApplication) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    if (std::getenv("QUILL_TEST_ROUTED_PID") != nullptr) GTEST_SKIP();
    test::Probe probe;
    ASSERT_TRUE(probe.addSink("hdmi-tv", "HDMI TV"));
    auto level = [&](const std::string& sink) {
        if (!probe.record(sink)) return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        uint64_t from = probe.frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return test::steadyToneRMS(probe.recorded(from, probe.frames()), 440, probe.rate());
    };
    auto heardOn = [&](const std::string& sink) {
        return eventually([&] { return level(sink) > 0.8 * kToneRMS; }, 5);
    };
    auto startsOnTheScreen = [&] {
        int pid = probe.startClient({"paplay", probe.toneFile(440)});
        const bool there = pid > 0 && heardOn("hdmi-tv");
        probe.stopClient(pid);
        return there;
    };
    // What the session manager remembers, for a failure to show.
    auto memory = [] {
        std::string text;
        for (const char* file : {"stream-properties", "restore-stream"}) {
            std::ifstream in(std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "wireplumber" / file);
            if (in) text += std::string(file) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
        return text;
    };
    int first = probe.startClient({"paplay", probe.toneFile(440)});
    ASSERT_TRUE(eventually([&] { return !test::sinkInputOf(first).empty(); }, 5));
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(first), test::sinkIndexOf("hdmi-tv")));
        moved = heardOn("hdmi-tv");
    }
    ASSERT_TRUE(moved) << "the desktop's move did not take";
    probe.stopClient(first);
    ASSERT_TRUE(startsOnTheScreen()) << "the session manager did not remember the output";

    int player = probe.startClient({"paplay", probe.toneFile(440)});
    ASSERT_TRUE(heardOn("hdmi-tv"));
    pid_t child = startRoutingRun(player);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(readyFile()); }, 20)) << "the routing run did not start";
    EXPECT_TRUE(heardOn("usb-dac")) << "the routing run plays the tap on the DAC";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    probe.stopClient(player);
    EXPECT_TRUE(startsOnTheScreen()) << "after the kill\n" << memory() << test::metadata();

    // The next start, routing nothing.
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    server->sync();
    EXPECT_TRUE(startsOnTheScreen()) << "after the next start\n" << memory() << test::metadata();
    server.reset();
    dispatch::install(nullptr);
    probe.removeSink("hdmi-tv");
}

// The user had put an application on an HDMI screen, which is away (switched off) while a run routes the
// application: the run keeps the screen in its own file, since the session manager's memory cannot name an
// output that is not there. The run is killed; the screen comes back; the next start routes the
// application and quits cleanly: the application's next stream plays on the screen again.
TEST(Crash, TheOutputKeptWhileAwayIsGivenBackByTheStartAfterAKill) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    if (std::getenv("QUILL_TEST_ROUTED_PID") != nullptr) GTEST_SKIP();
    test::Probe probe;
    std::filesystem::remove_all(stateFolder());
    ASSERT_TRUE(probe.addSink("hdmi-tv", "HDMI TV"));
    auto heardOn = [&](const std::string& sink) {
        return eventually([&] {
            if (!probe.record(sink)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            uint64_t from = probe.frames();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return test::steadyToneRMS(probe.recorded(from, probe.frames()), 440, probe.rate()) > 0.8 * kToneRMS;
        }, 5);
    };
    int first = probe.startClient({"paplay", probe.toneFile(440)});
    ASSERT_TRUE(eventually([&] { return !test::sinkInputOf(first).empty(); }, 5));
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(first), test::sinkIndexOf("hdmi-tv")));
        moved = heardOn("hdmi-tv");
    }
    ASSERT_TRUE(moved) << "the desktop's move did not take";
    probe.stopClient(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the session manager saves its memory

    // The screen away; a run routes the application, keeps the screen in its file, and is killed.
    probe.removeSink("hdmi-tv");
    const auto away = stateFolder() / "remembered-outputs.json";
    int player = probe.startClient({"paplay", probe.toneFile(440)});
    ASSERT_TRUE(heardOn("speakers"));
    pid_t child = startRoutingRun(player);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(readyFile()); }, 20)) << "the routing run did not start";
    EXPECT_TRUE(eventually([&] { return std::filesystem::is_regular_file(away); }, 5)) << "the screen is not kept while away";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the session manager saves what it has now
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // The screen back; the next start routes the application and quits cleanly.
    ASSERT_TRUE(probe.addSink("hdmi-tv", "HDMI TV"));
    {
        dispatch::EventLoop loop;
        dispatch::install(&loop);
        auto server = PipeWireAudioServer::connect();
        ASSERT_TRUE(server);
        hal::install(server);
        ASSERT_NO_FATAL_FAILURE(routeOnTheDAC(*server, player));
        EXPECT_TRUE(heardOn("usb-dac")) << "the next start does not route the application";
        hal::install(nullptr);
        server.reset();
        dispatch::install(nullptr);
    }
    probe.stopClient(player);
    int next = probe.startClient({"paplay", probe.toneFile(440)});
    EXPECT_TRUE(next > 0 && heardOn("hdmi-tv")) << "the next stream does not play on the user's output";
    probe.stopClient(next);
    probe.removeSink("hdmi-tv");
    std::filesystem::remove_all(stateFolder());
}

// What a routing run says when it is ready: the file problem the server gave, and whether it was logged.
struct Ready {
    bool ready = false;
    std::string problem;
    bool logged = false;
};
Ready awaitReady(double seconds) {
    Ready r;
    r.ready = eventually([&] { return std::filesystem::exists(readyFile()); }, seconds);
    std::ifstream in(readyFile());
    std::string word, logged;
    std::getline(in, word);
    std::getline(in, r.problem);
    std::getline(in, logged);
    r.logged = logged == "logged";
    return r;
}

// A JACK application (the tests' jack_tone) with the two links it made itself, and a clean state folder.
class JackCrash : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
        if (std::getenv("QUILL_TEST_ROUTED_PID") != nullptr) GTEST_SKIP();
        log::Store::shared().setEcho(false);
        log::Store::shared().clear();
        std::filesystem::remove_all(stateFolder());
        probe_ = std::make_unique<test::Probe>();
        // The daemon takes a moment over a process that ended: what the test before left (its JACK client
        // and the sink of its killed run) is gone first, or its links would be taken for the new client's.
        ASSERT_TRUE(eventually([&] {
            return probe_->nodesNamed(test::kJackTone).empty() && probe_->nodesNamed("quillotone-tap.").empty();
        }, 10));
        jack_ = probe_->startClient(test::jackTone());
        ASSERT_GT(jack_, 0);
        ASSERT_TRUE(eventually([&] { return (before_ = links()).size() == 2; }, 10));
    }
    void TearDown() override {
        // A JACK client of PipeWire 0.3.65 shuts down on some errors of the daemon's: say so, or its links'
        // going looks like ours.
        if (HasFailure() && probe_ && probe_->finished(jack_)) {
            ADD_FAILURE() << "the JACK test client ended by itself during the test";
            jack_ = 0;
        }
        if (probe_) probe_->stopClient(jack_);
        probe_.reset();
        std::filesystem::remove_all(stateFolder());
    }
    std::set<std::string> links() { return probe_->linksFrom(test::kJackTone); }
    // A routing run of the application, killed once `whileRouted` has looked; whether it said it was ready.
    Ready routeAndKill(const std::function<void(const Ready&)>& whileRouted, std::vector<std::string> wrapper = {}) {
        pid_t child = startRoutingRun(jack_, std::move(wrapper));
        EXPECT_GT(child, 0);
        if (child <= 0) return {};
        const Ready ready = awaitReady(20);
        whileRouted(ready);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        exitedBy_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ready;
    }
    // The next start of the program: whether it gave back exactly the links the application had, and they
    // stayed when it went; `whileRunning` looks meanwhile.
    bool nextStartGivesBack(const std::function<void()>& whileRunning = [] {}) {
        dispatch::EventLoop loop;
        dispatch::install(&loop);
        auto server = PipeWireAudioServer::connect();
        const bool back = server && eventually([&] { return links() == before_; }, 5);
        whileRunning();
        server.reset();
        dispatch::install(nullptr);
        return back && links() == before_;
    }
    bool takenDown() {
        return eventually([&] {
            auto now = links();
            for (const auto& l : now)
                if (l.find("quillotone-tap.") == std::string::npos) return false;
            return !now.empty();
        }, 5);
    }

    std::unique_ptr<test::Probe> probe_;
    int jack_ = 0;
    int exitedBy_ = 0;  // the killed run's exit status when it ended by itself
    std::set<std::string> before_;
};

// A JACK application links itself, and nothing links it again: a run killed while it routes one leaves it
// unlinked (silent), and the next start gives it back exactly the links it had, and removes the temporary
// file a write cut short by the kill left.
TEST_F(JackCrash, TheNextStartGivesAKilledRunsJackApplicationItsLinksBack) {
    bool moved = false;
    const Ready ready = routeAndKill([&](const Ready& r) { moved = r.ready && takenDown(); });
    ASSERT_TRUE(ready.ready) << "the routing run did not start";
    EXPECT_TRUE(moved) << "the routing run did not take the JACK application's links";
    EXPECT_TRUE(eventually([&] { return links().empty(); }, 5));
    const auto leftover = stateFolder() / ".jack-links.json.tmp-Kx9q2Z";
    std::ofstream(leftover) << R"([{"node": "jack_tone", "outPort": "output1", "inNode": "usb)";
    EXPECT_TRUE(nextStartGivesBack([&] {
        EXPECT_FALSE(std::filesystem::exists(leftover)) << "the temporary file of the cut write is left";
        EXPECT_TRUE(std::filesystem::is_empty(stateFolder())) << "the give-back file is left";
    })) << "the next start did not give the links back, or they went with it";
}

// The give-back file cannot be written (something else at its path, its folder full or read-only): the JACK
// application is not routed and keeps its own links, the run says why in its log and to the console, and
// a kill then leaves the application as it was. A full or read-only folder is a small private file system
// mounted in the run's own mount namespace.
TEST_F(JackCrash, AJackApplicationKeepsItsLinksWhileItsGiveBackFileCannotBeWritten) {
    const std::string folder = stateFolder().string();
    auto privateMount = [&](const std::string& mount) -> std::vector<std::string> {
        return {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", mount + " && exec \"$@\"", "sh"};
    };
    struct Case {
        std::string name;
        std::function<bool()> make;
        std::vector<std::string> wrapper;
        std::string problem;
    };
    std::vector<Case> cases;
    for (const auto& object : quill::testing::refusedObjects()) {
        const std::string name = object.name;
        if (name != "folder" && name != "named pipe" && name != "link to a device") continue;
        cases.push_back({name, [object] { return object.make(giveBackFile()); }, {}, giveBackFile().string() + " " + object.refusal(giveBackFile())});
    }
    cases.push_back({"its folder full", [] { return true; },
                     privateMount("mount -t tmpfs -o size=8k tmpfs '" + folder + "' && (cat /dev/zero > '" + folder + "/fill' 2>/dev/null; true)"),
                     giveBackFile().string() + " cannot be written because the disk is full"});
    cases.push_back({"its folder read-only", [] { return true; }, privateMount("mount -t tmpfs -o ro tmpfs '" + folder + "'"),
                     giveBackFile().string() + " cannot be written because the disk is read-only"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(stateFolder());
        std::filesystem::create_directories(stateFolder());
        if (!c.make()) {
            std::printf("skipped \"%s\": cannot be made here\n", c.name.c_str());
            continue;
        }
        std::set<std::string> during;
        const Ready ready = routeAndKill([&](const Ready&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            during = links();
        }, c.wrapper);
        if (!ready.ready && !c.wrapper.empty() && exitedBy_ >= 0) {
            std::printf("skipped \"%s\": no private mount namespace here (status %d)\n", c.name.c_str(), exitedBy_);
            continue;
        }
        ASSERT_TRUE(ready.ready) << "the routing run did not start";
        EXPECT_EQ(during, before_) << "links taken down that the give-back file does not hold";
        EXPECT_EQ(ready.problem, c.problem);
        EXPECT_TRUE(ready.logged) << "not logged";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(links(), before_) << "left unlinked by the kill";
    }
}

// A give-back file left of mode 000 (by hand, or by another program), which a run cannot read, is replaced
// by one of the program's own permissions, which the next start reads: the application killed under its
// route is given its links back. (Root reads a file whatever its mode: there a file too large to read
// stands in for one.)
TEST_F(JackCrash, AGiveBackFileOfMode000IsReplacedByOneTheNextStartReads) {
    std::filesystem::create_directories(stateFolder());
    std::ofstream(giveBackFile()) << "[" << std::string(::geteuid() == 0 ? 2 << 20 : 0, ' ') << "]\n";
    ::chmod(giveBackFile().c_str(), 0);
    bool moved = false;
    routeAndKill([&](const Ready& r) { moved = r.ready && takenDown(); });
    ASSERT_TRUE(moved) << "the routing run did not take the JACK application's links";
    struct stat info {};
    ASSERT_EQ(::stat(giveBackFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "written with the permissions of the file it replaced";
    EXPECT_TRUE(nextStartGivesBack()) << "the next start did not give the links back";
}

// The next start comes while the daemon is still taking down what the killed run had (its sink and the
// application's links to it, here left standing): those links are the dead run's, not the application's
// own, and the links it had are given back all the same.
TEST_F(JackCrash, TheKilledRunsLinksStillGoingDoNotKeepTheLinksFromComingBack) {
    ASSERT_TRUE(probe_->unlinkFrom(test::kJackTone));
    const std::string dead = "quillotone-tap.a-dead-run";
    ASSERT_TRUE(probe_->addSink(dead, "Quillotone Tap"));
    ASSERT_TRUE(probe_->link(test::kJackTone, "output1", dead, "playback_FL"));
    ASSERT_TRUE(probe_->link(test::kJackTone, "output2", dead, "playback_FR"));
    std::filesystem::create_directories(stateFolder());
    std::ofstream(giveBackFile()) << R"([
 {"node": "jack_tone", "outPort": "output1", "inNode": "speakers", "inPort": "playback_FL"},
 {"node": "jack_tone", "outPort": "output2", "inNode": "speakers", "inPort": "playback_FR"}
])";
    auto given = [&] {
        auto now = links();
        return std::includes(now.begin(), now.end(), before_.begin(), before_.end());
    };
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    EXPECT_TRUE(eventually(given, 5)) << "the links it had were not given back";
    probe_->removeSink(dead);  // the daemon done with the killed run
    EXPECT_TRUE(eventually([&] { return links() == before_; }, 5));
    server.reset();
    dispatch::install(nullptr);
    EXPECT_EQ(links(), before_) << "they went with the program";
}

// Each entry of the give-back file stands alone: entries that are not links cost only themselves.
TEST_F(JackCrash, OneBadEntryOfTheGiveBackFileCostsOnlyItself) {
    ASSERT_TRUE(probe_->unlinkFrom(test::kJackTone));  // as a killed run left it
    std::filesystem::create_directories(stateFolder());
    std::ofstream(giveBackFile()) << R"([
 {"node": "jack_tone", "outPort": "output1", "inNode": "speakers", "inPort": "playback_FL"},
 {"node": "jack_tone", "outPort": 7, "inNode": "speakers", "inPort": "playback_FR"},
 "a line of someone's editor",
 {"node": "jack_tone", "outPort": "output2", "inNode": "speakers", "inPort": "playback_FR"}
])";
    EXPECT_TRUE(nextStartGivesBack()) << "the entries after the bad ones were not given back";
    bool told = false;
    for (const auto& line : log::Store::shared().lines())
        if (line.text.find("2 entries that are not links were passed over") != std::string::npos) told = true;
    EXPECT_TRUE(told);
}

// A give-back file of more links than the program keeps (10,000 entries, about a megabyte): the links
// within the bound are given back, the rest cost only themselves, and the log says how many.
TEST_F(JackCrash, AGiveBackFileOfTenThousandLinksGivesBackThoseWithinItsBound) {
    ASSERT_TRUE(probe_->unlinkFrom(test::kJackTone));
    std::filesystem::create_directories(stateFolder());
    {
        std::ofstream file(giveBackFile());
        file << R"([
 {"node": "jack_tone", "outPort": "output1", "inNode": "speakers", "inPort": "playback_FL"},
 {"node": "jack_tone", "outPort": "output2", "inNode": "speakers", "inPort": "playback_FR"})";
        for (int i = 2; i < 10000; ++i)
            file << ",\n {\"node\": \"synth-" << i << R"(", "outPort": "out_1", "inNode": "speakers", "inPort": "playback_FL"})";
        file << "\n]\n";
    }
    ASSERT_GT(std::filesystem::file_size(giveBackFile()), 256u << 10);
    EXPECT_TRUE(nextStartGivesBack()) << "the links within the bound were not given back";
    bool told = false;
    for (const auto& line : log::Store::shared().lines())
        if (line.text.find("5904 links beyond the first 4096 were passed over") != std::string::npos) told = true;
    EXPECT_TRUE(told);
}

// After a crash the application linked one port again itself: that port keeps its link, and the other gets
// back the one it had.
TEST_F(JackCrash, APortTheApplicationLinkedAgainKeepsItsLinkAndTheOtherGetsItsOwnBack) {
    ASSERT_TRUE(probe_->unlinkFrom(test::kJackTone));
    ASSERT_TRUE(probe_->link(test::kJackTone, "output1", "usb-dac", "playback_FL"));
    std::filesystem::create_directories(stateFolder());
    std::ofstream(giveBackFile()) << R"([
 {"node": "jack_tone", "outPort": "output1", "inNode": "speakers", "inPort": "playback_FL"},
 {"node": "jack_tone", "outPort": "output2", "inNode": "speakers", "inPort": "playback_FR"}
])";
    before_ = {"jack_tone:output1 -> usb-dac:playback_FL", "jack_tone:output2 -> speakers:playback_FR"};
    EXPECT_TRUE(nextStartGivesBack()) << "links now: " << links().size();
}

}  // namespace
