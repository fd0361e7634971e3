// A run that is killed while a tap mutes a player leaves the player unlinked; the next start gives it
// exactly the links it had. The killed run is this program again, started for one test of its own.
#include "core/hardware/ca_property.h"
#include "core/hardware/processes.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace quill;
using namespace quill::hal;

namespace {

using Clock = std::chrono::steady_clock;

// The marker lies in the runtime folder that both processes find through the inherited
// environment. Its existence is the signal; nobody reads its content.
std::filesystem::path readyFile() { return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "tapping.ready"; }

// Sleeps between looks and runs no event loop. The condition is tested before the deadline, so it
// gets at least one try even when the time is already up.
bool eventually(const std::function<bool()>& done, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The run that gets killed: taps the player (muted when tapped), reads the tap, says so, and waits.
TEST(HeldLinks, TappingRunThatGetsKilled) {
    const char* pidText = std::getenv("QUILL_TEST_TAPPED_PID");
    // An ordinary run of the whole program has no player's pid to tap, so this test only does its
    // work in the spawned child.
    if (pidText == nullptr) GTEST_SKIP() << "started by KilledRunGivesTheLinksBackAtNextStart";
    log::Store::shared().setEcho(false);
    dispatch::EventLoop loop;
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    hal::install(server);
    ObjectID process = 0;
    // An exception of this kind and an id of 0 both mean that the player is not known yet, so the
    // look is repeated for up to 10 s.
    ASSERT_TRUE(eventually([&] {
        try {
            process = Processes::objectID(std::atoi(pidText));
        } catch (const CAError&) {
        }
        return process != 0;
    }, 10));
    TapDescription tap;
    tap.processes = {process};
    tap.uuid = "5E1F7A2C-0000-4000-8000-0000000000AA";
    ObjectID tapID = 0, aggregate = 0;
    ASSERT_EQ(server->createProcessTap(tap, &tapID), kNoError);
    // The aggregate refers to the tap by the UUID given above, so the tap has to be created first.
    nlohmann::json description = {{"name", "held"}, {"uid", "com.quillotone.app.agg.held"}, {"master", "usb-dac"},
                                  {"subdevices", {{{"uid", "usb-dac"}}}}, {"taps", {{{"uid", tap.uuid}}}}};
    ASSERT_EQ(server->createAggregateDevice(description, &aggregate), kNoError);
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProcIDWithBlock(&proc, aggregate, nullptr,
                                              [](const AudioTimeStamp&, const AudioBufferList&, const AudioTimeStamp&,
                                                 AudioBufferList&, const AudioTimeStamp&) {}),
              kNoError);
    ASSERT_EQ(server->deviceStart(aggregate, proc), kNoError);
    server->sync();
    std::ofstream(readyFile()) << "ready\n";
    // The parent waits at most 20 s for the marker and 5 s for the muting, well inside these 60 s.
    // If the parent dies first, the child still ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));  // killed long before
}

TEST(HeldLinks, KilledRunGivesTheLinksBackAtNextStart) {
    if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
    // A run that carries the variable is itself a child; without this check it could start further
    // children.
    if (std::getenv("QUILL_TEST_TAPPED_PID") != nullptr) GTEST_SKIP();
    test::Probe probe;
    int player = probe.startPlayer("speakers");
    ASSERT_GT(player, 0);
    auto before = probe.linksFrom("pw-cat");
    ASSERT_EQ(before.size(), 2u);

    // A marker left by an earlier run would count as this child's and end the wait below at once.
    std::filesystem::remove(readyFile());
    // The vector below holds a pointer into this string, so the string has to live until the spawn
    // is done.
    std::string pidVariable = "QUILL_TEST_TAPPED_PID=" + std::to_string(player);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(pidVariable.data());
    env.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=HeldLinks.TappingRunThatGetsKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    // Noted for the script, which can then end the child if this program dies before the kill
    // below.
    if (const char* children = std::getenv("QUILL_PIPEWIRE_CHILDREN")) std::ofstream(children, std::ios::app) << child << "\n";
    bool ready = eventually([&] { return std::filesystem::exists(readyFile()); }, 20);
    // Only links to the speakers count here, since a tapped player may be linked elsewhere.
    bool unlinked = ready && eventually([&] {
        for (const auto& l : probe.linksFrom("pw-cat")) {
            if (l.find("speakers") != std::string::npos) return false;
        }
        return true;
    }, 5);
    // SIGKILL lets no destructor or handler give the links back. It comes before the assertions,
    // so that a failing one does not leave the child running.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(ready) << "the tapping run did not start";
    EXPECT_TRUE(unlinked) << "the tap did not mute the player";
    EXPECT_TRUE(eventually([&] { return probe.linksFrom("pw-cat").empty(); }, 5));

    // The next start gives the links back.
    dispatch::EventLoop loop;
    // Nothing in this test runs the loop, so the links have to come back without work queued on
    // it.
    dispatch::install(&loop);
    auto server = PipeWireAudioServer::connect();
    ASSERT_TRUE(server);
    // The sets hold node and port names, not link ids, so links made anew compare equal to the old
    // ones.
    EXPECT_TRUE(eventually([&] { return probe.linksFrom("pw-cat") == before; }, 5));
    server.reset();
    EXPECT_EQ(probe.linksFrom("pw-cat"), before) << "given-back links outlive the server";
    dispatch::install(nullptr);
}

}  // namespace
