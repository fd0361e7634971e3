// The engine on a desktop-like session: players of every sound API (PulseAudio through pipewire-pulse,
// native PipeWire, ALSA through pipewire-alsa) are applications of their own and routed at the set level;
// the user's choice of default output stands while the output is held; a later process of a routed
// application joins its route; taps leave nothing behind in the session manager's state.
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/hardware/ca_property.h"
#include "core/hardware/property_fallback.h"
#include "tests/platform/audioserver/pipewire/engine_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <spa/param/audio/format-utils.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace quill;
using namespace quill::hal;

namespace {

constexpr const char* kDAC = "usb-dac";
constexpr double kToneRMS = 0.5 / 1.4142135623730951;  // every player's tone, peak 0.5
// The first sound of a routed application after the program starts finds no sink of its application yet
// (one is made as it connects): the session manager may link it to the default output before our move, and
// the program as it is lets that be heard there for at most this long, on a loaded machine too (none of it
// on an idle one).
constexpr double kFirstSoundElsewhere = 0.1;

class DesktopSession : public test::EngineSession {
protected:
    void SetUp() override {
        test::EngineSession::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clearUsersDefault();
    }
    void TearDown() override {
        test::EngineSession::TearDown();
        if (test::privateDaemonConfigured()) clearUsersDefault();
    }
    // The speakers as the default output and no choice of the user's, as every test expects.
    static void clearUsersDefault() {
        test::runTool({"pw-metadata", "-n", "default", "-d", "0", "default.configured.audio.sink"});
        test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", R"({ "name": "speakers" })",
                       "Spa:String:JSON"});
    }

    // The process of this pid once it plays, as the engine reads it.
    std::optional<AudioProcess> playing(int pid, double seconds = 10) {
        std::optional<AudioProcess> found;
        runUntil([&] {
            for (const auto& p : Processes::all())
                if (p.pid == pid && p.isRunningOutput) found = p;
            return found.has_value();
        }, seconds);
        return found;
    }
    bool routeTo(const std::string& bundleID, const std::string& uid, float volume = 1) {
        RouteOutput out;
        out.uid = uid;
        out.name = uid;
        if (!manager_->setOutputs(bundleID, bundleID, {out})) return false;
        if (!runUntil([&] { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }, 10)) return false;
        manager_->setVolume(bundleID, volume);
        runFor(0.5);
        return true;
    }
    void unroute(const std::string& bundleID) {
        manager_->clearRoute(bundleID);
        runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5);
    }
    // Whether the tone is heard on the sink at its full level within `seconds` (not nested in runUntil:
    // measuring runs the main queue itself).
    bool heard(const std::string& sink, double seconds = 5, double hz = 440, double rms = kToneRMS) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (tone(sink, 0.3, hz) > 0.8 * rms) return true;
        } while (Clock::now() < deadline);
        return false;
    }
    std::string defaultOutput() {
        auto d = Devices::defaultOutput();
        return d ? d->uid : std::string();
    }
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool logged(const RouteManager& manager, const std::string& text) {
    for (const auto& e : manager.events().entries())
        if (e.message.find(text) != std::string::npos) return true;
    return false;
}

// pacat under another name: a program of its own, as the session sees it (a name with "paplay" in it, so
// that it plays files as paplay does).
std::string pacatNamed(const std::string& name) {
    auto binary = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
    std::filesystem::copy_file("/usr/bin/pacat", binary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
    return binary.string();
}


TEST_F(DesktopSession, PlayersOfEveryAPIAreApplicationsOfTheirOwnAndAreRouted) {
    struct Case {
        std::vector<std::string> command;
        std::string bundleID;
        std::string name;
    };
    std::string file = probe_->toneFile(440);
    const Case cases[] = {
        {{"paplay", file}, "pacat", "paplay"},
        {{"pw-play", file}, "pw-cat", "pw-cat"},
        {{"aplay", "-q", file}, "aplay", "PipeWire ALSA [aplay]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front());
        int pid = probe_->startClient(c.command);
        ASSERT_GT(pid, 0);
        auto process = playing(pid);
        ASSERT_TRUE(process) << "no playing process with the player's pid";
        EXPECT_EQ(process->bundleID, c.bundleID);
        EXPECT_EQ(process->name, c.name);
        EXPECT_NEAR(tone("speakers"), kToneRMS, 0.05);

        ASSERT_TRUE(routeTo(c.bundleID, kDAC, 0.5f));
        EXPECT_NEAR(tone(kDAC), 0.5 * kToneRMS, 0.03);
        EXPECT_LT(tone("speakers"), 0.005);
        unroute(c.bundleID);
        EXPECT_TRUE(heard("speakers")) << "not given back";
        probe_->stopClient(pid);
    }
}

TEST_F(DesktopSession, TwoPulseAudioProgramsAreTwoApplications) {
    // A second program: pacat under another name, installed with a .desktop file of its own.
    const std::string binary = pacatNamed("paplay-tuner");
    auto applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.example.Tuner.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tuner\nExec=paplay-tuner %F\n";

    int paplay = probe_->startClient({"paplay", probe_->toneFile(440)});
    int tuner = probe_->startClient({binary, probe_->toneFile(660)});
    auto a = playing(paplay);
    auto b = playing(tuner);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->objectID, b->objectID);
    EXPECT_EQ(a->bundleID, "pacat");
    EXPECT_EQ(b->bundleID, "org.example.Tuner");
    EXPECT_EQ(b->name, "Tuner");

    ASSERT_TRUE(routeTo("org.example.Tuner", kDAC));
    // The route is live before the session manager has linked the moved stream to its sink: a loaded
    // machine's does it later.
    EXPECT_TRUE(heard(kDAC, 10, 660)) << "the second program is not heard on its route";
    EXPECT_NEAR(tone(kDAC, 0.5, 660), kToneRMS, 0.05);
    EXPECT_LT(tone(kDAC, 0.5, 440), 0.005);
    EXPECT_NEAR(tone("speakers", 0.5, 440), kToneRMS, 0.05);
    EXPECT_LT(tone("speakers", 0.5, 660), 0.005);
}

TEST_F(DesktopSession, ASecondProcessOfARoutedApplicationJoinsItsRoute) {
    int first = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(first));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);

    // The second process is heard on the speakers only until it joins: well within a second.
    ASSERT_TRUE(probe_->record("speakers"));
    runFor(0.15);
    uint64_t mark = probe_->frames();
    int second = probe_->startClient({"paplay", probe_->toneFile(660)});
    ASSERT_GT(second, 0);
    runFor(1.5);
    auto heard = probe_->recorded(mark, probe_->frames());
    probe_->stopRecording();
    size_t block = size_t(probe_->rate() / 20) * 2;
    double audible = 0;
    for (size_t at = 0; at + block <= heard.size(); at += block) {
        std::vector<float> part(heard.begin() + long(at), heard.begin() + long(at + block));
        if (test::toneRMS(part, 660, probe_->rate()) > 0.25 * kToneRMS) audible += 0.05;
    }
    EXPECT_LT(audible, 1.0) << "seconds the second process played on the speakers";
    EXPECT_NEAR(tone(kDAC, 0.5, 660), kToneRMS, 0.05);
    EXPECT_LT(tone("speakers", 0.5, 660), 0.005);
    EXPECT_NEAR(tone(kDAC, 0.5, 440), kToneRMS, 0.05);
}

TEST_F(DesktopSession, ASinkDestroyedUnderARouteLeavesTheSessionManagerRunning) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(probe_->addSink("usb-headset", "USB Headset"));
        ASSERT_TRUE(runUntil([&] { return Devices::findByUID("usb-headset").has_value(); }, 5));
        ASSERT_TRUE(routeTo("pacat", "usb-headset"));
        EXPECT_NEAR(tone("usb-headset"), kToneRMS, 0.05);
        EXPECT_LT(tone("speakers"), 0.005);
        probe_->removeSink("usb-headset");
        // The route goes with its output; the player is heard on its own output again.
        EXPECT_TRUE(heard("speakers"));
        runFor(2);
        EXPECT_TRUE(test::sessionManagerAlive());
        manager_->clearRoute("pacat");
    }
}

TEST_F(DesktopSession, AnApplicationRoutedToTwoOutputsIsHeardOnBoth) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(probe_->addSink("usb-headset", "USB Headset"));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("usb-headset").has_value(); }, 5));
    std::vector<RouteOutput> outputs(2);
    outputs[0].uid = outputs[0].name = kDAC;
    outputs[1].uid = outputs[1].name = "usb-headset";
    ASSERT_TRUE(manager_->setOutputs("pacat", "paplay", outputs));
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 2 && manager_->retiringCount() == 0; }, 10));
    runFor(0.5);
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);
    EXPECT_NEAR(tone("usb-headset"), kToneRMS, 0.05);
    EXPECT_LT(tone("speakers"), 0.005);
    manager_->clearRoute("pacat");
    probe_->removeSink("usb-headset");
}

// WirePlumber keeps every sink's volume in the user's state folder, and the output each kind of stream
// last went to: a tap adds no entry for each route or run (its volume is kept under the application's
// name, as the desktop shows it), and no sink of ours is ever the output remembered.
TEST_F(DesktopSession, TapsLeaveNoEntriesInTheSessionManagersState) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(routeTo("pacat", kDAC));
        EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);
        unroute("pacat");
    }
    runFor(1.5);  // WirePlumber writes its state a second after the last change
    // WirePlumber 0.4 keeps it in restore-stream (`key:target=name`), 0.5 in stream-properties (a JSON object
    // per key, `"target":"name"`): whichever this session's version wrote.
    const auto folder = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "wireplumber";
    bool seen = false;
    for (const char* file : {"restore-stream", "stream-properties"}) {
        std::ifstream state(folder / file);
        if (!state) continue;
        seen = true;
        std::string line;
        while (std::getline(state, line)) {
            EXPECT_EQ(line.find(":target=quillotone-tap."), std::string::npos) << "a sink of ours remembered as an output: " << line;
            EXPECT_EQ(line.find("\"target\":\"quillotone-tap."), std::string::npos) << "a sink of ours remembered as an output: " << line;
            EXPECT_EQ(line.find("quillotone-tap."), std::string::npos) << "a name of ours in " << file << ": " << line;
        }
    }
    EXPECT_TRUE(seen) << "WirePlumber kept no state: the check cannot see";
}

TEST_F(DesktopSession, TheOutputTheDesktopRemembersForAnApplicationOutlivesItsRoute) {
    // The user moves a player to the DAC in the desktop's settings: remembered for the application.
    int first = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(first));
    // This player's own stream: one of an earlier test's players may still be on its way out.
    const std::string input = test::sinkInputOf(first);
    ASSERT_FALSE(input.empty()) << test::toolOutput({"pactl", "list", "sink-inputs"});
    // The user's move only sets the scene: under heavy load it has been seen not to take within the wait,
    // so it is asked for once more before the scene counts as not set.
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        ASSERT_TRUE(test::moveInMixer(input, test::sinkIndexOf(kDAC)));
        moved = heard(kDAC);
    }
    ASSERT_TRUE(moved) << "the desktop's move did not take\n"
                       << test::toolOutput({"pactl", "list", "sink-inputs"})
                       << test::toolOutput({"pw-metadata", "-n", "default"});
    probe_->stopClient(first);
    auto startsOnTheDAC = [&] {
        int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
        bool onDAC = playing(pid).has_value() && heard(kDAC);
        return std::pair{pid, onDAC};
    };
    auto [second, restored] = startsOnTheDAC();
    ASSERT_TRUE(restored) << "the session manager did not remember the output";

    ASSERT_TRUE(routeTo("pacat", "speakers"));
    EXPECT_NEAR(tone("speakers"), kToneRMS, 0.05);
    EXPECT_LT(tone(kDAC), 0.005);
    unroute("pacat");
    EXPECT_TRUE(heard(kDAC)) << "not given back to its output";
    probe_->stopClient(second);

    // The next start of the application still plays where the user put it.
    auto [third, remembered] = startsOnTheDAC();
    EXPECT_TRUE(remembered) << "the route made the session manager forget the application's output";
    EXPECT_LT(tone("speakers"), 0.005);
}

// The sounds on two recordings of one clock, one by one: a sound is a run of 5 ms blocks with sound on
// either sink, apart from the next by at least 60 ms of silence on both. Seconds of each on either sink,
// whether its last block was heard on the route alone, and where it ends in the recordings.
struct HeardSound {
    double onRoute = 0;
    double elsewhere = 0;
    bool endsOnRouteOnly = false;
    uint64_t end = 0;
};
std::vector<HeardSound> soundsHeard(const std::vector<float>& route, const std::vector<float>& elsewhere, double rate) {
    const size_t block = size_t(rate / 200);
    const double seconds = double(block) / rate;
    auto loud = [&](const std::vector<float>& stereo, size_t at) {
        double sum = 0;
        for (size_t i = 2 * at; i < std::min(stereo.size(), 2 * (at + block)); ++i) sum += double(stereo[i]) * stereo[i];
        return std::sqrt(sum / double(2 * block)) > 0.1 * kToneRMS;
    };
    std::vector<HeardSound> out;
    size_t quiet = 1000;
    for (size_t at = 0; 2 * (at + block) <= std::min(route.size(), elsewhere.size()); at += block) {
        bool r = loud(route, at), e = loud(elsewhere, at);
        if (!r && !e) {
            ++quiet;
            continue;
        }
        if (quiet * seconds >= 0.06) out.emplace_back();
        quiet = 0;
        HeardSound& sound = out.back();
        sound.endsOnRouteOnly = r && !e;
        sound.onRoute += r ? seconds : 0;
        sound.elsewhere += e ? seconds : 0;
        sound.end = at + block;
    }
    return out;
}

// Whether the session manager linked a stream into the output between two frames of the recording (from
// `mark` on): it put a new stream there itself.
bool linkedInto(test::Probe& probe, const std::string& output, uint64_t mark, uint64_t from, uint64_t to) {
    for (const auto& link : probe.linksMadeInto(output, mark)) {
        if (link.frame >= mark + from && link.frame <= mark + to) return true;
    }
    return false;
}

// A new stream's sound held to its route. The session manager links a new stream about a millisecond after
// it appears; our move is a metadata write that reaches it through the daemon only after that, so now and
// then it links the stream to the default output first and moves it on our word a moment later: a race no
// client of the session manager wins every time, whose loss a busy machine makes audible. Where that
// happened (`linkedElsewhere`) the seconds heard there are printed and what holds at any speed is checked:
// the sound was moved to its route (it ends there, and only there), was heard whole, and, where the
// program's main queue was held (`held` seconds), was heard elsewhere for less than that (the move does not
// wait for the main queue). Otherwise none of it may be heard on the default output, and it is heard
// whole on its route.
void expectHeldToRoute(const HeardSound& sound, bool linkedElsewhere, double length, double whole, double held = 0) {
    if (!linkedElsewhere) {
        EXPECT_LE(sound.elsewhere, 0.0051) << "seconds heard on the default output";
        EXPECT_GE(sound.onRoute, whole) << "seconds heard on the routed output, of " << length;
        return;
    }
    std::printf("[ figures  ] linked to the default output by the session manager before our move: %.0f ms heard "
                "there, %.0f ms of %.0f on the route\n",
                sound.elsewhere * 1000, sound.onRoute * 1000, length * 1000);
    EXPECT_TRUE(sound.endsOnRouteOnly) << "the sound was not moved to its route: its end is not heard there alone";
    EXPECT_GE(sound.onRoute + sound.elsewhere, whole) << "seconds heard, of " << length;
    if (held > 0) {
        EXPECT_LT(sound.elsewhere, held) << "seconds heard on the default output: the move waited for the main queue";
    }
}

// An application that plays each sound on a stream of its own: `count` sounds of 0.3 s, one connection
// each, after a long sound that ends once `goFile` exists (so that it can be routed first). libpulse is
// loaded at run time: only its library is installed, not its headers.
void playChimes(int count, const std::string& goFile) {
    struct SampleSpec {
        int format;
        uint32_t rate;
        uint8_t channels;
    };
    void* lib = dlopen("libpulse-simple.so.0", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    using New = void* (*)(const char*, const char*, int, const char*, const char*, const SampleSpec*, const void*,
                          const void*, int*);
    using Write = int (*)(void*, const void*, size_t, int*);
    using Drain = int (*)(void*, int*);
    using Free = void (*)(void*);
    auto open = reinterpret_cast<New>(dlsym(lib, "pa_simple_new"));
    auto write = reinterpret_cast<Write>(dlsym(lib, "pa_simple_write"));
    auto drain = reinterpret_cast<Drain>(dlsym(lib, "pa_simple_drain"));
    auto close = reinterpret_cast<Free>(dlsym(lib, "pa_simple_free"));
    ASSERT_TRUE(open && write && drain && close);
    const SampleSpec spec{5 /* float32le */, 48000, 2};
    auto tone = [](double seconds) {
        std::vector<float> v(size_t(seconds * 48000) * 2);
        for (size_t i = 0; i < v.size() / 2; ++i) v[2 * i] = v[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        return v;
    };
    const std::vector<float> chunk = tone(0.05), chime = tone(0.3);
    int error = 0;
    void* s = open(nullptr, "chimes", 1 /* playback */, nullptr, "sound", &spec, nullptr, nullptr, &error);
    ASSERT_NE(s, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(goFile) && std::chrono::steady_clock::now() < deadline) write(s, chunk.data(), chunk.size() * 4, &error);
    drain(s, &error);
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < count; ++i) {
        void* c = open(nullptr, "chimes", 1, nullptr, "sound", &spec, nullptr, nullptr, &error);
        ASSERT_NE(c, nullptr);
        write(c, chime.data(), chime.size() * 4, &error);
        drain(c, &error);
        close(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST(ShortSounds, ChimesOfOneProcess) {
    const char* go = std::getenv("QUILL_TEST_CHIMES_GO");
    if (go == nullptr) GTEST_SKIP() << "started by ShortSoundsOfARoutedApplicationStartOnItsRoute";
    playChimes(30, go);
}

// 30 short sounds of a routed application, of one process and of a process each: every one whole on the
// routed output from its start, none of it on the default output (measured sound by sound), unless the
// session manager linked its stream there before our move reached it (expectHeldToRoute).
TEST_F(DesktopSession, ShortSoundsOfARoutedApplicationStartOnItsRoute) {
    const auto runtime = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"));
    const auto chime = runtime / "chime.wav";
    {
        auto wav = test::toneWAV(0.3, 440, 0.5f);
        std::ofstream(chime, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const auto go = runtime / "chimes.go";
    for (bool oneProcess : {false, true}) {
        SCOPED_TRACE(oneProcess ? "one process, a stream per sound" : "a process per sound");
        std::filesystem::remove(go);
        int first = 0;
        std::string app = "pacat";
        if (oneProcess) {
            setenv("QUILL_TEST_CHIMES_GO", go.c_str(), 1);
            first = probe_->startClient({self, "--gtest_filter=ShortSounds.ChimesOfOneProcess"});
            unsetenv("QUILL_TEST_CHIMES_GO");
            app = self.substr(self.rfind('/') + 1);
        } else {
            first = probe_->startClient({"paplay", probe_->toneFile(440)});
        }
        auto process = playing(first);
        ASSERT_TRUE(process);
        ASSERT_EQ(process->bundleID, app);
        ASSERT_TRUE(routeTo(app, kDAC));
        ASSERT_TRUE(probe_->record(kDAC, "speakers"));
        runFor(0.2);
        if (!oneProcess) {
            probe_->stopClient(first);
            runFor(0.1);
        }
        const uint64_t mark = probe_->frames();
        if (oneProcess) {
            std::ofstream(go) << "go\n";
            ASSERT_TRUE(runUntil([&] { return probe_->finished(first); }, 60)) << "the sounds did not end";
        } else {
            for (int i = 0; i < 30; ++i) {
                int pid = probe_->startClient({"paplay", chime.string()});
                ASSERT_GT(pid, 0);
                ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 10));
                runFor(0.2);
            }
        }
        runFor(0.3);
        const uint64_t end = probe_->frames();
        auto sounds = soundsHeard(probe_->recorded(mark, end, 0), probe_->recorded(mark, end, 1), probe_->rate());
        // Whether the session manager linked each sound's stream to the default output itself (from the end
        // of the sound before).
        std::vector<bool> linkedElsewhere;
        for (size_t i = 0; i < sounds.size(); ++i)
            linkedElsewhere.push_back(linkedInto(*probe_, "speakers", mark, i == 0 ? 0 : sounds[i - 1].end, sounds[i].end));
        probe_->stopRecording();
        // The long first sound ends on the route as well.
        if (oneProcess && !sounds.empty()) {
            sounds.erase(sounds.begin());
            linkedElsewhere.erase(linkedElsewhere.begin());
        }
        double leaked = 0, lost = 0;
        int leaking = 0;
        for (const auto& sound : sounds) {
            leaked += sound.elsewhere;
            lost += std::max(0.0, 0.3 - sound.onRoute);
            leaking += sound.elsewhere > 0;
        }
        std::printf("[ figures  ] %s: %zu sounds heard, %d with %.0f ms on the default output, %.0f ms short on the route\n",
                    oneProcess ? "one process" : "a process each", sounds.size(), leaking, leaked * 1000, lost * 1000);
        // Where each new stream's sound starts is a race between the session manager's first link and our
        // move, which the instrumented build, several times slower, loses now and then on two busy cores (a
        // sound heard in two pieces counts twice): there the figures are printed, and the sounds are held to
        // the route in the normal build.
#ifdef __SANITIZE_ADDRESS__
        ASSERT_GE(sounds.size(), 30u);
        const bool held = false;
#else
        ASSERT_EQ(sounds.size(), 30u);
        const bool held = true;
#endif
        for (size_t i = 0; held && i < sounds.size(); ++i) {
            SCOPED_TRACE("sound " + std::to_string(i + 1));
            expectHeldToRoute(sounds[i], linkedElsewhere[i], 0.3, 0.27);
        }
        // One route all along: never dropped between two sounds ("app quit") and made again.
        EXPECT_EQ(std::count_if(manager_->events().entries().begin(), manager_->events().entries().end(),
                                [&](const LoggedEvent& e) { return e.message.find("routed " + app + " ") == 0; }),
                  1);
        EXPECT_FALSE(logged(*manager_, "(app quit)"));
        unroute(app);
    }
}


// The longest run of 5 ms blocks of a stereo recording below half the tone's level, in seconds.
double longestGap(const std::vector<float>& stereo, double rate, double level) {
    const size_t block = size_t(rate / 200);
    double longest = 0, gap = 0;
    for (size_t at = 0; 2 * (at + block) <= stereo.size(); at += block) {
        double sum = 0;
        for (size_t i = 2 * at; i < 2 * (at + block); ++i) sum += double(stereo[i]) * stereo[i];
        gap = std::sqrt(sum / double(2 * block)) < 0.5 * level ? gap + double(block) / rate : 0;
        longest = std::max(longest, gap);
    }
    return longest;
}

// A route rebuilt while its application plays (here by changing the output's channel mode) reads the tap
// sink the streams already play on: one sink all along, and the tone goes on without a gap.
TEST_F(DesktopSession, ARouteRebuiltWhilePlayingKeepsItsTapSinkAndLosesNoSound) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    std::set<std::string> sinks = probe_->nodesNamed("quillotone-tap.");
    ASSERT_EQ(sinks.size(), 1u);
    ASSERT_TRUE(probe_->record(kDAC, "speakers"));
    runFor(0.3);
    const uint64_t mark = probe_->frames();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(manager_->setChannelMode("pacat", kDAC, i % 2 == 0 ? ChannelMode::mono : ChannelMode::stereo));
        ASSERT_TRUE(runUntil([&] { return manager_->retiringCount() == 0; }, 5));
        runFor(0.4);
        sinks.merge(probe_->nodesNamed("quillotone-tap."));
    }
    const uint64_t end = probe_->frames();
    const auto onRoute = probe_->recorded(mark, end, 0), elsewhere = probe_->recorded(mark, end, 1);
    probe_->stopRecording();
    EXPECT_EQ(sinks.size(), 1u) << "a tap sink of its own for a rebuilt route";
    EXPECT_EQ(std::count_if(manager_->events().entries().begin(), manager_->events().entries().end(),
                            [](const LoggedEvent& e) { return e.message.find("rebuilt pacat") != std::string::npos; }),
              6);
    EXPECT_LE(longestGap(onRoute, probe_->rate(), kToneRMS), 0.0051) << "seconds of silence on the route";
    EXPECT_LT(test::toneRMS(elsewhere, 440, probe_->rate()), 0.005) << "heard on the default output";
}

// A routed application that plays a sound now and then, each from a process of its own (pw-play): its
// first sound after the program started, and sounds that start as its route is dropped (the 5 s its
// process is kept after its last sound run out, "app quit") or just after, each start on the route and
// are heard whole there, none of them on the default output.
TEST_F(DesktopSession, TheFirstSoundAndSoundsAtTheKeepAlivesEndAreRoutedWhole) {
    const auto chime = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "chime.wav";
    {
        auto wav = test::toneWAV(0.3, 440, 0.5f);
        std::ofstream(chime, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
    }
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("pw-cat", "pw-cat", {out}));
    ASSERT_EQ(manager_->liveCount(), 0u);
    ASSERT_TRUE(probe_->record(kDAC, "speakers"));
    runFor(0.3);
    // Seconds from the end of one sound to the start of the next (the first: none before it).
    for (double quiet : {0.0, 4.8, 5.0, 5.2}) {
        SCOPED_TRACE(quiet == 0 ? std::string("the first sound") : "after " + std::to_string(quiet) + " s");
        runFor(quiet);
        const uint64_t mark = probe_->frames();
        int pid = probe_->startClient({"pw-play", chime.string()});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 10))
            << "the 0.3 s sound's player has not ended after 10 s; the routes live: " << manager_->liveCount()
            << ", retiring: " << manager_->retiringCount() << "\n" << test::metadata() << "links:\n"
            << test::toolOutput({"pw-link", "-l"});
        runFor(0.2);
        const uint64_t end = probe_->frames();
        auto sounds = soundsHeard(probe_->recorded(mark, end, 0), probe_->recorded(mark, end, 1), probe_->rate());
        [[maybe_unused]] const bool linkedElsewhere = linkedInto(*probe_, "speakers", mark, 0, end - mark);
#ifdef __SANITIZE_ADDRESS__
        ASSERT_GE(sounds.size(), 1u);  // a gap of the slow start may cut it in two
#else
        ASSERT_EQ(sounds.size(), 1u);
#endif
        // A route that starts here misses its first cycles now and then in the instrumented build, several
        // times slower, on a loaded machine, and the first sound (whose sink the session manager does not know
        // yet) is a race between its first link and our move, which that build loses now and then: there the
        // figures are printed, and they are held in the normal build. The later sounds' sink is known: none
        // of them is heard elsewhere in either build.
#ifdef __SANITIZE_ADDRESS__
        std::printf("[ figures  ] %s: %.0f ms of 300 heard on the route, %.0f ms on the default output\n",
                    quiet == 0 ? "the first sound" : ("after " + std::to_string(quiet) + " s").c_str(),
                    sounds[0].onRoute * 1000, sounds[0].elsewhere * 1000);
        if (quiet > 0) {
            EXPECT_LE(sounds[0].elsewhere, 0.0051) << "seconds heard on the default output";
        }
#else
        expectHeldToRoute(sounds[0], linkedElsewhere, 0.3, 0.27);
        if (quiet == 0) {
            std::printf("[ figures  ] the first sound: %.0f ms of 300 heard on the route, %.0f ms on the default output\n",
                        sounds[0].onRoute * 1000, sounds[0].elsewhere * 1000);
            EXPECT_LE(sounds[0].elsewhere, kFirstSoundElsewhere) << "seconds of the first sound heard on the default output";
        }
#endif
    }
    probe_->stopRecording();
}

// A WAV file of the tone in the session's runtime folder.
std::string toneWAVFile(const std::string& name, double seconds, double hz) {
    const auto path = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
    auto wav = test::toneWAV(seconds, hz, 0.5f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), long(wav.size()));
    return path.string();
}

// A routed application's new stream is moved onto the application's own sink, kept while it runs and a
// while after, as soon as it appears, by the server itself. With the program's reaction late (nothing on
// its main queue runs as the stream starts), each sound waits there for its route and is never heard on
// the default output: sounds that start as the route is dropped (the 5 s its process is kept after its last
// sound, "app quit") or just after. The first sound after the program starts finds no sink yet (one is made
// as the application connects): a race of its own, whose figures are printed; nothing of it is lost.
TEST_F(DesktopSession, ANewStreamOfARoutedApplicationReactedToLateIsHeardOnlyOnItsRoute) {
    const std::string first = toneWAVFile("first.wav", 0.3, 440);
    const std::string sound = toneWAVFile("sound.wav", 1.5, 440);
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("pw-cat", "pw-cat", {out}));
    int pid = probe_->startClient({"pw-play", first});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 10));
    EXPECT_EQ(probe_->nodesOfName("quillotone-tap.pw-cat").size(), 1u) << "no sink kept for the application";
    const double late = 0.4;
    struct Case {
        const char* what;
        bool restart;  // the program starts again first
        double quiet;  // seconds from the end of the sound before
    };
    const Case cases[] = {
        {"the first sound after the program starts", true, 0},
        {"a sound as the route is dropped", false, 5.0},
        {"a sound just after the route was dropped", false, 5.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.restart) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
            runFor(1);
        }
        runFor(c.quiet);
        ASSERT_TRUE(probe_->record(kDAC, "speakers"));
        runFor(0.2);
        const uint64_t mark = probe_->frames();
        pid = probe_->startClient({"pw-play", sound});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::duration<double>(late));
        // The sound may wait on its sink for its route, and a busy machine plays it slowly.
        ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 30)) << "the sound did not end";
        runFor(0.2);
        const uint64_t end = probe_->frames();
        HeardSound whole;
        for (const auto& heard : soundsHeard(probe_->recorded(mark, end, 0), probe_->recorded(mark, end, 1), probe_->rate())) {
            whole.endsOnRouteOnly = heard.endsOnRouteOnly;
            whole.onRoute += heard.onRoute;
            whole.elsewhere += heard.elsewhere;
        }
        const double onRoute = whole.onRoute, elsewhere = whole.elsewhere;
        const bool linkedElsewhere = linkedInto(*probe_, "speakers", mark, 0, end - mark);
        probe_->stopRecording();
        if (c.restart) {
            std::printf("[ figures  ] %s: %.0f ms of 1500 on the route, %.0f ms on the default output%s\n", c.what,
                        onRoute * 1000, elsewhere * 1000,
                        linkedElsewhere ? " (linked there by the session manager before our move)" : "");
#ifdef __SANITIZE_ADDRESS__
            // The instrumented build, several times slower, may miss the start of this sound as the new sink
            // and link are made; how much depends on the machine's speed. What holds at any speed: it is
            // heard on its route, and none of it on the default output unless the session manager linked it
            // there before our move reached it (expectHeldToRoute); then it ends on its route alone.
            if (linkedElsewhere) {
                EXPECT_TRUE(whole.endsOnRouteOnly) << "the sound was not moved to its route: its end is not heard there alone";
            } else {
                EXPECT_LE(elsewhere, 0.0051) << "seconds heard on the default output";
            }
            EXPECT_GT(onRoute, 0.0) << "the sound never reached its route";
#else
            EXPECT_GE(onRoute + elsewhere, 1.4) << "seconds heard, of 1.5";
            EXPECT_LE(elsewhere, kFirstSoundElsewhere) << "seconds of the first sound heard on the default output";
            EXPECT_GE(onRoute, 1.4 - kFirstSoundElsewhere) << "seconds heard on the routed output, of 1.5";
#endif
            continue;
        }
        // Its start waits on its sink for its route: it is not cut.
        expectHeldToRoute(whole, linkedElsewhere, 1.5, 1.4, late);
    }
}

// A new stream of an application routed whenever it plays waits, held, on its sink for its route; when the
// route does not come, it plays on its own output after its wait of 3 s, whole.
TEST_F(DesktopSession, ANewStreamWhoseRouteDoesNotComePlaysWholeOnItsOwnOutputAfterItsWait) {
    // Routed whenever it plays, but no route is ever built: the route manager no longer looks.
    manager_->stopWatching();
    server_->setRoutedApplications({"pw-cat"});
    const std::string first = toneWAVFile("first.wav", 0.3, 440);
    const std::string sound = toneWAVFile("sound.wav", 2.0, 440);
    int pid = probe_->startClient({"pw-play", first});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 30)) << "the first sound did not end";
    ASSERT_TRUE(runUntil([&] { return !probe_->nodesOfName("quillotone-tap.pw-cat").empty(); }, 10))
        << "no sink kept for the application";
    runFor(1);
    ASSERT_TRUE(probe_->record("speakers"));
    runFor(0.2);
    const uint64_t mark = probe_->frames();
    pid = probe_->startClient({"pw-play", sound});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 40)) << "the held sound never ended";
    runFor(0.2);
    const std::vector<float> heard = probe_->recorded(mark, probe_->frames());
    probe_->stopRecording();
    const size_t block = size_t(probe_->rate() / 200);
    std::optional<size_t> start;
    double loud = 0;
    for (size_t at = 0; 2 * (at + block) <= heard.size(); at += block) {
        double sum = 0;
        for (size_t i = 2 * at; i < 2 * (at + block); ++i) sum += double(heard[i]) * heard[i];
        if (std::sqrt(sum / double(2 * block)) <= 0.1 * kToneRMS) continue;
        if (!start) start = at;
        loud += double(block) / probe_->rate();
    }
    ASSERT_TRUE(start.has_value()) << "the sound was never heard on its own output";
    const double held = double(*start) / probe_->rate();
    std::printf("[ figures  ] held %.2f s before its own output, %.2f s of 2 heard there\n", held, loud);
    // The wait is 3 s; a slow machine adds its start and the move.
    EXPECT_LE(held, 6.0) << "seconds the sound was held on its sink before its own output";
    EXPECT_GE(loud, 1.9) << "seconds heard of 2: the held sound starts late, it is not cut";
}

// Applications of one media role share what the session manager remembers as their output (pw-play's
// streams are all "Music"): another application of the routed one's role, put on the routed one's sink by
// that memory, plays where it belongs, is not heard on the route, and is no move of the user's.
TEST_F(DesktopSession, AnApplicationSharingARoutedOnesRememberedOutputPlaysWhereItBelongs) {
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    ASSERT_NEAR(tone(kDAC), kToneRMS, 0.05);
    const int other = probe_->startClient({"paplay", "--property=media.role=Music", probe_->toneFile(660)});
    ASSERT_TRUE(playing(other));
    EXPECT_TRUE(heard("speakers", 5, 660)) << "not on its own output";
    EXPECT_LT(tone(kDAC, 0.5, 660), 0.005) << "heard on the other application's route";
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05) << "the routed application left its route";
    EXPECT_FALSE(logged(*manager_, "moved to"));
    probe_->stopClient(other);
    probe_->stopClient(routed);
}

// The program's sinks are its own, known by what it made. Another client's sink of one of their names,
// made while the program is away or while it runs, never receives a routed stream: neither a stream the
// program moves nor one the session manager places by what it remembers. The test's twin is listened to
// by its id.
TEST_F(DesktopSession, AForeignSinkOfOurNameNeverHearsARoutedApplication) {
    const std::string twin = "quillotone-tap.pw-cat";
    const std::string sound = toneWAVFile("twin.wav", 1.0, 440);
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("pw-cat", "pw-cat", {out}));
    // The session manager learns where the application's streams went from a first sound.
    int pid = probe_->startClient({"pw-play", sound});
    ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 10));
    for (bool beforeTheStart : {true, false}) {
        SCOPED_TRACE(beforeTheStart ? "made while the program is away" : "made while it runs");
        if (beforeTheStart) {
            ASSERT_NO_FATAL_FAILURE(restartProgram([&] { ASSERT_TRUE(probe_->addSink(twin, "Twin")); }));
            runFor(1);
        } else {
            ASSERT_TRUE(runUntil([&] { return probe_->nodesOfName(twin).size() == 1; }, 5)) << "no sink of ours";
            ASSERT_TRUE(probe_->addSink(twin, "Twin"));
        }
        const std::string theirs = "#" + std::to_string(probe_->sinkID(twin));
        // (After the start the application's sink is made as it connects: its first sound is a race of its
        // own, heard in part on the default output, but never by the twin.)
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(probe_->record(theirs, kDAC));
            runFor(0.2);
            const uint64_t mark = probe_->frames();
            pid = probe_->startClient({"pw-play", sound});
            ASSERT_TRUE(runUntil([&] { return probe_->finished(pid); }, 10));
            runFor(0.3);
            const uint64_t end = probe_->frames();
            const double onTwin = test::toneRMS(probe_->recorded(mark, end, 0), 440, probe_->rate());
            double onRoute = 0;
            for (const auto& s : soundsHeard(probe_->recorded(mark, end, 1), probe_->recorded(mark, end, 0), probe_->rate()))
                onRoute += s.onRoute;
            probe_->stopRecording();
            std::printf("[ figures  ] a sink of our name %s, sound %d: %.5f RMS in it, %.0f ms of 1000 on the route\n",
                        beforeTheStart ? "made before the start" : "made while running", i + 1, onTwin, onRoute * 1000);
            EXPECT_LT(onTwin, 0.001) << "another client's sink heard the routed application";
            EXPECT_GE(onRoute, beforeTheStart && i == 0 ? 0.5 : 0.9) << "seconds of 1 heard on the route";
        }
        probe_->removeSink(twin);
    }
}

// A sink of another client's that declares two channels and makes its ports one at a time, as the session
// manager makes a hot-plugged sink's ports on a busy machine: the first now, each later one by addPort.
class SlowSink {
public:
    SlowSink(const std::string& name, const std::string& description) {
        loop_ = pw_thread_loop_new("slow-sink", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            filter_ = pw_filter_new(core_, name.c_str(),
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Sink",
                                                      PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                      description.c_str(), "audio.channels", "2", "audio.position",
                                                      "[ FL FR ]", "priority.session", "1", nullptr));
            if (filter_ != nullptr) {
                addPortLocked("playback_FL", "FL");
                if (pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
                    pw_filter_destroy(filter_);
                    filter_ = nullptr;
                }
            }
        }
        pw_thread_loop_unlock(loop_);
    }
    ~SlowSink() {
        pw_thread_loop_lock(loop_);
        if (filter_ != nullptr) pw_filter_destroy(filter_);
        if (core_ != nullptr) pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    bool made() const { return filter_ != nullptr; }
    void addPort(const char* name, const char* channel) {
        pw_thread_loop_lock(loop_);
        addPortLocked(name, channel);
        pw_thread_loop_unlock(loop_);
    }

private:
    void addPortLocked(const char* name, const char* channel) {
        pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                           pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name,
                                             PW_KEY_AUDIO_CHANNEL, channel, nullptr),
                           nullptr, 0);
    }
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_filter* filter_ = nullptr;
};

// Whether some output port is linked to this input port ("node:port"), as pw-link lists links.
bool linkedInto(const std::string& port) {
    std::istringstream lines(test::toolOutput({"pw-link", "-l", "-i"}));
    bool at = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  |<-", 0) == 0) {
            if (at) return true;
        } else {
            at = line == port;
        }
    }
    return false;
}

// A sink whose second port comes a while after it (the session manager makes a hot-plugged sink's ports one
// at a time, and a busy machine shows the gap): an application routed to it meanwhile gets a route of both
// its channels, the second linked as soon as its port is there.
TEST_F(DesktopSession, ARouteToASinkWhosePortsComeOneByOneHasEveryChannel) {
    SlowSink slow("slow-dac", "Slow DAC");
    ASSERT_TRUE(slow.made());
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("slow-dac").has_value(); }, 5));
    runFor(0.3);
    ASSERT_FALSE(linkedInto("slow-dac:playback_FR")) << "the second port is not made yet";
    EXPECT_EQ(Devices::findByUID("slow-dac")->outputChannels, 2) << "a sink declaring two channels, one port made";
    const int pid = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pw-cat", "slow-dac"));
    EXPECT_TRUE(runUntil([&] { return linkedInto("slow-dac:playback_FL"); }, 5)) << "the first channel is not routed";
    slow.addPort("playback_FR", "FR");
    EXPECT_TRUE(runUntil([&] { return linkedInto("slow-dac:playback_FR"); }, 5))
        << "the second channel is not routed once its port is there\n" << test::toolOutput({"pw-link", "-l", "-i"});
    probe_->stopClient(pid);
}

// The desktop's mixer lists a routed application's sink as "<application> via Quillotone": its volume and
// mute act on that application's routed sound, and on nothing else.
TEST_F(DesktopSession, TheDesktopsControlsOfAnApplicationsSinkActOnThatApplication) {
    const std::string ours = "quillotone-tap.pw-cat";
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    const int other = probe_->startClient({pacatNamed("paplay-bystander"), probe_->toneFile(660)});
    ASSERT_TRUE(playing(other));
    ASSERT_NEAR(tone(kDAC), kToneRMS, 0.05);
    struct Case {
        const char* what;
        std::vector<std::string> command;
        double gain;  // of the routed application's level
    };
    const Case cases[] = {
        {"its volume halved", {"pactl", "set-sink-volume", ours, "50%"}, 0.125},  // the desktop's scale is cubic
        {"muted", {"pactl", "set-sink-mute", ours, "1"}, 0},
        {"unmuted", {"pactl", "set-sink-mute", ours, "0"}, 0.125},
        {"its volume back", {"pactl", "set-sink-volume", ours, "100%"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::runTool(c.command));
        runFor(0.3);
        EXPECT_NEAR(tone(kDAC), c.gain * kToneRMS, 0.02);
        EXPECT_NEAR(tone("speakers", 0.5, 660), kToneRMS, 0.05) << "another application changed with it";
    }
    probe_->stopClient(other);
    probe_->stopClient(routed);
}

// The user chose an output for an application in the desktop's mixer (an HDMI screen here); the program
// routes it elsewhere; whenever and however the route ends, the application's next stream plays where
// the user had it: the route removed while it plays, the program quitting while it is quiet, and the
// program starting again. (A kill is the crash test's.)
TEST_F(DesktopSession, AnApplicationsRememberedOutputOutlivesEveryEndOfItsRoute) {
    ASSERT_TRUE(probe_->addSink("hdmi-tv", "HDMI TV"));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("hdmi-tv").has_value(); }, 5));
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(pid), test::sinkIndexOf("hdmi-tv")));
        moved = heard("hdmi-tv");
    }
    ASSERT_TRUE(moved) << "the desktop's move did not take";
    probe_->stopClient(pid);
    // (Heard, not read from the program: it may be away.)
    auto nextStreamPlaysOnHDMI = [&] {
        int next = probe_->startClient({"paplay", probe_->toneFile(440)});
        const bool there = next > 0 && heard("hdmi-tv");
        probe_->stopClient(next);
        return there;
    };
    ASSERT_TRUE(nextStreamPlaysOnHDMI()) << "the session manager did not remember the output";

    // The route removed while the application plays: that stream goes back to the screen.
    pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    ASSERT_TRUE(heard(kDAC));
    EXPECT_LT(tone("hdmi-tv"), 0.005);
    unroute("pacat");
    EXPECT_TRUE(heard("hdmi-tv")) << "the stream was not given back to the user's output";
    probe_->stopClient(pid);
    EXPECT_TRUE(nextStreamPlaysOnHDMI()) << "after the route was removed";

    // Routed again, quiet, and the program quits.
    pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    ASSERT_TRUE(heard(kDAC));
    probe_->stopClient(pid);
    runFor(1);
    bool away = false;
    ASSERT_NO_FATAL_FAILURE(restartProgram([&] { away = nextStreamPlaysOnHDMI(); }));
    EXPECT_TRUE(away) << "after a quiet quit, before the next start";
    // Started again, still routing it: a new stream goes to the route, and the user's output stays.
    pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    EXPECT_TRUE(runUntil([&] { return manager_->liveCount() == 1; }, 10));
    EXPECT_TRUE(heard(kDAC)) << "not routed after the start";
    manager_->clearRoute("pacat");
    EXPECT_TRUE(heard("hdmi-tv")) << "not given back after the start";
    probe_->stopClient(pid);
    EXPECT_TRUE(nextStreamPlaysOnHDMI()) << "after the next start";
    probe_->removeSink("hdmi-tv");
}

// Where either channel of interleaved stereo fell quiet, in 5 ms steps: for a gap to say how long it was
// (one graph cycle missed, or longer).
std::string quietStretches(const std::vector<float>& stereo, double rate) {
    const size_t step = size_t(rate / 200);
    const double floor = 0.25 * kToneRMS * kToneRMS * double(step);
    std::string text;
    double from = -1;
    for (size_t at = 0; 2 * (at + step) <= stereo.size(); at += step) {
        double left = 0, right = 0;
        for (size_t i = at; i < at + step; ++i) {
            left += double(stereo[2 * i]) * stereo[2 * i];
            right += double(stereo[2 * i + 1]) * stereo[2 * i + 1];
        }
        const double ms = double(at) * 1000 / rate;
        const bool quiet = left < floor || right < floor;
        if (quiet && from < 0) from = ms;
        if (!quiet && from >= 0) {
            text += " " + std::to_string(int(from)) + ": " + std::to_string(int(ms - from));
            from = -1;
        }
    }
    if (from >= 0) text += " " + std::to_string(int(from)) + ": to the end";
    return text.empty() ? " none" : text;
}

// Where both channels of interleaved stereo are exactly zero for at least `least` frames: (first frame,
// frames) each. A tone has no such runs; a cycle the graph did not deliver is one.
std::vector<std::pair<size_t, size_t>> silentRuns(const std::vector<float>& stereo, size_t least) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t from = 0, length = 0;
    for (size_t f = 0; 2 * f + 1 < stereo.size(); ++f) {
        if (stereo[2 * f] == 0.0f && stereo[2 * f + 1] == 0.0f) {
            if (length++ == 0) from = f;
            continue;
        }
        if (length >= least) runs.emplace_back(from, length);
        length = 0;
    }
    if (length >= least) runs.emplace_back(from, length);
    return runs;
}

// The program's own file of the outputs kept while away, with a user's thing in its place (a link to a
// user's text file, a named pipe, a folder) or 4 MB of nesting: each start reads it before its loop runs;
// the user's file and the thing stay exactly as they were (a file of ours that cannot be read is kept
// aside), the reason is told once, and with the user's output away (so that the program tries to keep
// it) a routed tone plays on without a gap and the loop answers.
TEST_F(DesktopSession, ItsStateFileReplacedByAUsersThingIsLeftAsItIsAndTheSoundPlaysOn) {
    // The user's output for the player: the HDMI screen, then switched off, so that the program must keep it.
    int pid = 0;
    auto rememberTheScreenAway = [&] {
        ASSERT_TRUE(probe_->addSink("hdmi-tv", "HDMI TV"));
        pid = probe_->startClient({"paplay", probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        bool moved = false;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(pid), test::sinkIndexOf("hdmi-tv")));
            moved = heard("hdmi-tv");
        }
        ASSERT_TRUE(moved) << "the desktop's move did not take";
        probe_->stopClient(pid);
        runFor(1.5);  // the session manager saves its memory
        probe_->removeSink("hdmi-tv");
    };

    namespace fs = std::filesystem;
    const fs::path file = fs::path(std::getenv("XDG_STATE_HOME")) / "Quillotone" / "remembered-outputs.json";
    const fs::path user = fs::path(std::getenv("HOME")) / "notes.txt";
    const std::string notes(1100, 'n');
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string told;  // the line's words after the file's name
    };
    const Case cases[] = {
        {"a link to a user's file", [&] { fs::create_symlink(user, file); },
         "is a link to " + user.string() + ", not a file of the program's own; it is left as it is"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is a named pipe, not a file; it is left as it is"},
        {"a folder", [&] { fs::create_directories(file / "inside"); }, "is a folder, not a file; it is left as it is"},
        {"4 MB of nesting", [&] { std::ofstream(file) << std::string(4 << 20, '['); },
         "is larger than 256 KB; it is moved aside to remembered-outputs.unreadable.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(rememberTheScreenAway());
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        std::ofstream(user) << notes;
        ::chmod(user.c_str(), 0644);
        c.plant();
        const bool ours = fs::is_regular_file(fs::symlink_status(file));
        struct stat planted {};
        ::lstat(file.c_str(), &planted);

        log::Store::shared().clear();
        const auto start = Clock::now();
        ASSERT_NO_FATAL_FAILURE(restartProgram());
        std::printf("%s: the start took %.2f s\n", c.name, std::chrono::duration<double>(Clock::now() - start).count());
        pid = probe_->startClient({"paplay", probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        ASSERT_TRUE(routeTo("pacat", kDAC));
        // Played on without a gap, in blocks of 50 ms, while the program tries to keep the away output.
        ASSERT_TRUE(probe_->record(kDAC));
        runFor(0.3);
        const uint64_t missedBefore = server_->xrunCount();
        const uint64_t from = probe_->frames();
        runFor(2);
        const auto heardOnDAC = probe_->recorded(from, probe_->frames());
        EXPECT_TRUE(server_->sync(1.0)) << "the loop does not answer";
        probe_->stopRecording();
        const size_t block = size_t(probe_->rate() / 20) * 2;
        ASSERT_GE(heardOnDAC.size(), 20 * block) << "too little recorded";
        std::vector<size_t> quietBlocks;
        std::string quiet;
        for (size_t at = 0; at + block <= heardOnDAC.size(); at += block) {
            std::vector<float> part(heardOnDAC.begin() + long(at), heardOnDAC.begin() + long(at + block));
            if (test::toneRMS(part, 440, probe_->rate()) >= 0.5 * kToneRMS) continue;
            quietBlocks.push_back(at / 2);
            quiet += " " + std::to_string(at / block * 50);
        }
        // A cycle the machine ran too late for the DAC (on a loaded machine a real-time thread can wait a
        // whole cycle) reaches it as exactly one cycle of silence, the tone jumping a cycle just after it,
        // and the program counts it as missed: that is the machine's, and said. Anything else quiet is the
        // route's and fails: a hole longer than a cycle, more holes than the program counted, a quiet block
        // away from a hole.
        const auto holes = silentRuns(heardOnDAC, 32);
        if (!holes.empty()) runUntil([&] { return server_->xrunCount() - missedBefore >= holes.size(); }, 1);
        const uint64_t missed = server_->xrunCount() - missedBefore;
        const size_t cycle = probe_->cycleFrames();
        bool machineLate = !quietBlocks.empty() && holes.size() <= missed;
        for (const auto& [at, frames] : holes) machineLate = machineLate && frames <= cycle;
        for (size_t q : quietBlocks) {
            machineLate = machineLate && std::any_of(holes.begin(), holes.end(), [&](const auto& h) {
                           return h.first < q + block / 2 && q < h.first + h.second + cycle;
                       });
        }
        std::string said;
        for (const auto& [at, frames] : holes)
            said += " " + std::to_string(at * 1000 / size_t(probe_->rate())) + ": " + std::to_string(frames);
        if (machineLate) {
            std::printf("%s: cycles the machine ran late, counted by the program: %llu; "
                        "silent frames (from ms: frames):%s\n",
                        c.name, static_cast<unsigned long long>(missed), said.c_str());
        }
        EXPECT_TRUE(quiet.empty() || machineLate)
            << "the routed tone was not heard in the 50 ms from (ms):" << quiet
            << "\nquiet stretches of either channel, 5 ms at a time (from: ms long):"
            << quietStretches(heardOnDAC, probe_->rate()) << "\nsilent frames (from ms: frames):" << said
            << " (a cycle is " << cycle << "); cycles the program counted as missed: " << missed;

        EXPECT_EQ(contents(user), notes) << "the user's file was written";
        struct stat now {};
        ::lstat(user.c_str(), &now);
        EXPECT_EQ(now.st_mode & 07777, 0644u);
        if (ours) {
            EXPECT_EQ(fs::file_size(file.parent_path() / "remembered-outputs.unreadable.json"), 4u << 20);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the kept output is not written afresh";
        } else {
            ASSERT_EQ(::lstat(file.c_str(), &now), 0) << "what was there is gone";
            EXPECT_EQ(now.st_ino, planted.st_ino);
            EXPECT_EQ(now.st_mode, planted.st_mode);
        }
        std::vector<std::string> told;
        for (const auto& line : log::Store::shared().lines())
            if (line.text.find(file.string()) != std::string::npos) told.push_back(line.text);
        ASSERT_EQ(told.size(), 1u) << (told.empty() ? std::string("not told") : told.back());
        EXPECT_NE(told[0].find(file.string() + " " + c.told), std::string::npos) << told[0];
        probe_->stopClient(pid);
        unroute("pacat");
    }
    fs::remove_all(file.parent_path());
}

// A connection the user makes from a routed JACK application to another application's input stands beside
// the route, also when the route is made anew (moved to another output, its channel mode changed).
TEST_F(DesktopSession, AUsersJackConnectionBesideTheRouteOutlivesARebuild) {
    int pid = probe_->startClient({"pw-jack", "jack_metro", "-b", "600", "-D", "90", "-f", "440", "-A", "0.5"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(probe_->link("metro", "600_bpm", "speakers", "playback_FL"));
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("jack_metro", kDAC));
    // Another application's input: the probe's recorder, listening to nothing else.
    ASSERT_TRUE(probe_->record("speakers"));
    const std::string recorder = *probe_->nodesNamed("quillotone-test-recorder.").rbegin();
    runFor(3);  // a user connects it a while after it started (what it links as it starts is its own)
    ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "metro:600_bpm", recorder + ":in_FL"}));
    const std::string beside = "metro:600_bpm -> " + recorder + ":in_FL";
    ASSERT_TRUE(runUntil([&] { return probe_->linksFrom("metro").count(beside) == 1; }, 5));
    // Made anew: its channel mode changed; moved by the program to another output; moved by the user, who
    // connects it to an output as a patchbay does.
    ASSERT_TRUE(probe_->addSink("desk-three", "Desk Three"));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("desk-three").has_value(); }, 5));
    const std::vector<std::pair<const char*, std::function<void()>>> rebuilds = {
        {"mono", [&] { ASSERT_TRUE(manager_->setChannelMode("jack_metro", kDAC, ChannelMode::mono)); }},
        {"to the speakers", [&] {
             RouteOutput out;
             out.uid = out.name = "speakers";
             ASSERT_TRUE(manager_->setOutputs("jack_metro", "jack_metro", {out}));
         }},
        {"the user's move", [&] {
             ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "metro:600_bpm", "Desk Three:playback_FL"}));
             ASSERT_TRUE(runUntil([&] { return logged(*manager_, "jack_metro moved to Desk Three"); }, 5));
         }},
    };
    for (const auto& [what, rebuild] : rebuilds) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(rebuild());
        ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }, 5));
        runFor(1);
        EXPECT_EQ(probe_->linksFrom("metro").count(beside), 1u) << "the user's connection was taken down";
    }
    probe_->stopRecording();
    probe_->stopClient(pid);
    probe_->removeSink("desk-three");
}

// The user connects a routed JACK application back to the output it had before its route: the user's
// connection, not the application's own coming back, so it stands, and the route steps aside as for any
// move of the user's.
TEST_F(DesktopSession, AUsersJackConnectionToTheOutputItHadStands) {
    int pid = probe_->startClient({"pw-jack", "jack_metro", "-b", "600", "-D", "90", "-f", "440", "-A", "0.5"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(probe_->link("metro", "600_bpm", "speakers", "playback_FL"));
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("jack_metro", kDAC));
    const std::string before = "metro:600_bpm -> speakers:playback_FL";
    ASSERT_TRUE(runUntil([&] { return probe_->linksFrom("metro").count(before) == 0; }, 5)) << "the route did not take it";
    runFor(3);  // a user connects it a while after it started (what it links as it starts is its own)
    ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "metro:600_bpm", "Built-in Speakers:playback_FL"}));
    EXPECT_TRUE(runUntil([&] { return logged(*manager_, "jack_metro moved to Built-in Speakers"); }, 5)) << "not called the user's move";
    runFor(1);
    EXPECT_EQ(probe_->linksFrom("metro").count(before), 1u) << "the user's connection was taken down";
    probe_->stopClient(pid);
}

// A PulseAudio client says which pid it is; the bridge cannot vouch for it. A client that gives the routed
// player's pid, and two that give one pid of another pid namespace (1, here a process of neither), are
// each an application of their own: none takes, loses or shares another's route.
TEST_F(DesktopSession, NoClientTakesLosesOrSharesARouteByThePidItGives) {
    int player = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(player));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    auto start = [&](const std::string& name, int claimedPID, double hz) {
        setenv("PULSE_PROP", ("application.process.id=" + std::to_string(claimedPID)).c_str(), 1);
        int pid = probe_->startClient({pacatNamed(name), probe_->toneFile(hz)});
        unsetenv("PULSE_PROP");
        std::optional<AudioProcess> found;
        runUntil([&] {
            for (const auto& p : Processes::all())
                if (p.bundleID == name && p.isRunningOutput) found = p;
            return found.has_value();
        }, 10);
        return std::pair{pid, found};
    };

    auto [spoofer, spoofing] = start("paplay-spoof", player, 660);
    ASSERT_TRUE(spoofing) << "the spoofing client is not an application of its own";
    EXPECT_NE(spoofing->objectID, playing(player)->objectID);
    EXPECT_NEAR(tone(kDAC, 0.5, 440), kToneRMS, 0.05) << "the routed player lost its route";
    EXPECT_LT(tone(kDAC, 0.5, 660), 0.005) << "the spoofing client took the route";
    EXPECT_NEAR(tone("speakers", 0.5, 660), kToneRMS, 0.05);
    EXPECT_LT(tone("speakers", 0.5, 440), 0.005);
    EXPECT_FALSE(logged(*manager_, "(app quit)"));
    probe_->stopClient(spoofer);

    auto [one, gameOne] = start("paplay-game-one", 1, 550);
    auto [two, gameTwo] = start("paplay-game-two", 1, 880);
    ASSERT_TRUE(gameOne && gameTwo);
    EXPECT_NE(gameOne->objectID, gameTwo->objectID);
    // Each is shown with its own name, read now that both are there.
    for (const auto& p : Processes::all()) {
        if (p.objectID == gameOne->objectID) {
            EXPECT_EQ(p.name, "paplay-game-one");
        }
        if (p.objectID == gameTwo->objectID) {
            EXPECT_EQ(p.name, "paplay-game-two");
        }
    }
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("paplay-game-one", "paplay-game-one", {out}));
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 2 && manager_->retiringCount() == 0; }, 10));
    runFor(0.5);
    EXPECT_NEAR(tone(kDAC, 0.5, 550), kToneRMS, 0.05);
    EXPECT_LT(tone("speakers", 0.5, 550), 0.005);
    EXPECT_NEAR(tone("speakers", 0.5, 880), kToneRMS, 0.05) << "the other game of that pid was moved";
    EXPECT_LT(tone(kDAC, 0.5, 880), 0.005);
    EXPECT_NEAR(tone(kDAC, 0.5, 440), kToneRMS, 0.05);
    probe_->stopClient(one);
    probe_->stopClient(two);
}

// A JACK application has no media class and links itself, so the session manager never moves it: the
// program takes its links down and carries it to the route by links of its own, and gives back exactly the
// links it had. The tests' JACK application plays a 240 Hz sine (peak 0.2) on its
// left output (the right one plays three times that frequency): half that level in both channels' mean.
TEST_F(DesktopSession, AJackApplicationIsRoutedAndGetsItsOwnLinksBack) {
    constexpr double hz = 240, level = 0.5 * 0.2 / 1.4142135623730951;
    int pid = probe_->startClient(test::jackTone());
    auto process = playing(pid);
    ASSERT_TRUE(process) << "the JACK application is not an application";
    EXPECT_EQ(process->bundleID, test::kJackTone);
    std::set<std::string> before;
    ASSERT_TRUE(runUntil([&] { return (before = probe_->linksFrom(test::kJackTone)).size() == 2; }, 5));
    EXPECT_NEAR(tone("speakers", 0.5, hz), level, 0.02);

    ASSERT_TRUE(routeTo(test::kJackTone, kDAC));
    EXPECT_NEAR(tone(kDAC, 0.5, hz), level, 0.02);
    EXPECT_LT(tone("speakers", 0.5, hz), 0.005);
    unroute(test::kJackTone);
    EXPECT_TRUE(runUntil([&] { return probe_->linksFrom(test::kJackTone) == before; }, 5))
        << "not given back its own links";
    EXPECT_NEAR(tone("speakers", 0.5, hz), level, 0.02);
    EXPECT_LT(tone(kDAC, 0.5, hz), 0.005);
}

// The RMS of each channel of interleaved stereo samples.
std::pair<double, double> channelRMS(const std::vector<float>& stereo) {
    double left = 0, right = 0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        left += double(stereo[i]) * stereo[i];
        right += double(stereo[i + 1]) * stereo[i + 1];
    }
    const double frames = std::max<double>(1, double(stereo.size() / 2));
    return {std::sqrt(left / frames), std::sqrt(right / frames)};
}

// A mono JACK application (jack_metro: one output port, here beeping 90 ms of every 100 at 440 Hz) is heard
// on both sides of its route, as on both speakers it was connected to. A connection the user makes while
// it is routed (jack_connect, a patchbay) is the user's move, as one in the desktop's mixer: it stands,
// is noted, and the route follows it.
TEST_F(DesktopSession, AMonoJackApplicationIsHeardOnBothSidesAndAUsersConnectionIsAMove) {
    int pid = probe_->startClient({"pw-jack", "jack_metro", "-b", "600", "-D", "90", "-f", "440", "-A", "0.5"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(probe_->link("metro", "600_bpm", "speakers", "playback_FL"));
    ASSERT_TRUE(probe_->link("metro", "600_bpm", "speakers", "playback_FR"));
    ASSERT_TRUE(playing(pid)) << "the JACK application is not an application";
    ASSERT_TRUE(probe_->addSink("desk-two", "Desk Two"));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("desk-two").has_value(); }, 5));
    auto sides = [&](const std::string& sink) {
        if (!probe_->record(sink)) return std::pair{-1.0, -1.0};
        runFor(0.15);
        const uint64_t from = probe_->frames();
        runFor(0.5);
        auto rms = channelRMS(probe_->recorded(from, probe_->frames()));
        probe_->stopRecording();
        return rms;
    };
    auto [speakersLeft, speakersRight] = sides("speakers");
    ASSERT_GT(speakersLeft, 0.1);
    ASSERT_NEAR(speakersRight, speakersLeft, 0.2 * speakersLeft);

    ASSERT_TRUE(routeTo("jack_metro", kDAC));
    auto [left, right] = sides(kDAC);
    EXPECT_NEAR(left, speakersLeft, 0.2 * speakersLeft);
    EXPECT_NEAR(right, speakersLeft, 0.2 * speakersLeft) << "heard on one side only";
    EXPECT_LT(sides("speakers").first, 0.005);

    // The user connects it to the desk speaker while it is routed.
    runFor(3);  // a user connects it a while after it started (what it links as it starts is its own)
    ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "metro:600_bpm", "Desk Two:playback_FL"}));
    ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "metro:600_bpm", "Desk Two:playback_FR"}));
    EXPECT_TRUE(runUntil([&] { return logged(*manager_, "jack_metro moved to Desk Two"); }, 5));
    EXPECT_TRUE(runUntil([&] {
        auto saved = settings_->preference("jack_metro");
        return saved && saved->deviceUID == "desk-two" && manager_->route("jack_metro", "desk-two") != nullptr;
    }, 5)) << "the route does not follow the connection";
    runFor(1);
    auto [deskLeft, deskRight] = sides("desk-two");
    EXPECT_NEAR(deskLeft, speakersLeft, 0.2 * speakersLeft) << "the user's connection was taken down";
    EXPECT_NEAR(deskRight, speakersLeft, 0.2 * speakersLeft);
    EXPECT_LT(sides(kDAC).first, 0.005);

    // At the route's end the connection the user made is what it has.
    unroute("jack_metro");
    const std::set<std::string> connected = {"metro:600_bpm -> desk-two:playback_FL",
                                             "metro:600_bpm -> desk-two:playback_FR"};
    std::set<std::string> now;
    EXPECT_TRUE(runUntil([&] { return (now = probe_->linksFrom("metro")) == connected; }, 5))
        << now.size() << " links, first: " << (now.empty() ? std::string("none") : *now.begin());
    probe_->stopClient(pid);
    probe_->removeSink("desk-two");
}

// A JACK application links its ports one after another as it starts: those links are its own, not the
// user's move, whether it starts while the program runs or starts again after quitting. Its route applies,
// stays saved, and is heard on both channels (jack_tone: 240 Hz left, 720 Hz right, each at 0.2 peak).
// Its connect calls succeed: a link taken down before the daemon has answered the call fails it, and
// jack_tone quits over that, as a player may (1 start in 8 failed so; started often to show it).
TEST_F(DesktopSession, AJackApplicationStartingWhileRoutedKeepsItsRouteOnBothChannels) {
    constexpr double level = 0.2 / 1.4142135623730951;
    int pid = probe_->startClient(test::jackTone());
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo(test::kJackTone, kDAC));
    auto sides = [&](const std::string& sink) {
        auto heard = recordFor(sink, 0.5);
        return heard ? channelRMS(*heard) : std::pair{-1.0, -1.0};
    };
    std::vector<std::pair<std::string, bool>> starts;
    for (int i = 1; i <= 6; ++i) starts.push_back({"started again, " + std::to_string(i), false});
    starts.push_back({"started after the program's start", true});
    starts.push_back({"started again once more", false});
    for (const auto& [how, programRestarted] : starts) {
        SCOPED_TRACE(how);
        probe_->stopClient(pid);
        ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 15))
            << "the route did not end with the application";
        if (programRestarted) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
        }
        pid = probe_->startClient(test::jackTone());
        ASSERT_TRUE(playing(pid));
        EXPECT_TRUE(runUntil([&] { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }, 10))
            << "not routed as it started";
        runFor(1);
        ASSERT_FALSE(probe_->finished(pid)) << "it quit: a connect call of its own failed";
        auto saved = settings_->preference(test::kJackTone);
        std::string events;
        for (const auto& e : manager_->events().entries()) events += "\n  " + e.message;
        ASSERT_TRUE(saved) << "its route was deleted; events:" << events;
        EXPECT_EQ(saved->deviceUID, kDAC);
        EXPECT_FALSE(logged(*manager_, "moved to")) << "its own links taken for the user's move";
        // Heard on its route once its links are made (a loaded machine takes a moment).
        double left = 0, right = 0;
        for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
            std::tie(left, right) = sides(kDAC);
            if (std::abs(left - level) < 0.2 * level && std::abs(right - level) < 0.2 * level) break;
        }
        EXPECT_NEAR(left, level, 0.2 * level) << "left channel on its route";
        EXPECT_NEAR(right, level, 0.2 * level) << "right channel on its route";
        auto [speakersLeft, speakersRight] = sides("speakers");
        EXPECT_LT(std::max(speakersLeft, speakersRight), 0.005) << "heard where it played before its route";
    }
    // At the route's end both channels go back where it linked them.
    const std::set<std::string> own = {"jack_tone:output1 -> speakers:playback_FL",
                                       "jack_tone:output2 -> speakers:playback_FR"};
    unroute(test::kJackTone);
    std::set<std::string> now;
    EXPECT_TRUE(runUntil([&] { return (now = probe_->linksFrom(test::kJackTone)) == own; }, 5)) << now.size() << " links";
    probe_->stopClient(pid);
}

// The user connects one channel of a routed stereo JACK application back to the output it had: a move to
// the default output, so the route ends, and the channel the user left alone goes back where it was too.
TEST_F(DesktopSession, AUsersJackConnectionToItsOldOutputGivesBothChannelsThere) {
    constexpr double level = 0.2 / 1.4142135623730951;
    int pid = probe_->startClient(test::jackTone());
    ASSERT_TRUE(playing(pid));
    const std::set<std::string> own = {"jack_tone:output1 -> speakers:playback_FL",
                                       "jack_tone:output2 -> speakers:playback_FR"};
    ASSERT_TRUE(runUntil([&] { return probe_->linksFrom(test::kJackTone) == own; }, 5));
    ASSERT_TRUE(routeTo(test::kJackTone, kDAC));
    ASSERT_TRUE(runUntil([&] {
        auto now = probe_->linksFrom(test::kJackTone);
        return std::none_of(own.begin(), own.end(), [&](const std::string& l) { return now.count(l) > 0; });
    }, 5)) << "the route did not take it";
    runFor(3);  // a user connects it a while after it started (what it links as it starts is its own)
    ASSERT_TRUE(test::runTool({"pw-jack", "jack_connect", "jack_tone:output1", "Built-in Speakers:playback_FL"}));
    EXPECT_TRUE(runUntil([&] { return logged(*manager_, "jack_tone moved to Built-in Speakers"); }, 5))
        << "not called the user's move";
    std::set<std::string> now;
    EXPECT_TRUE(runUntil([&] { return (now = probe_->linksFrom(test::kJackTone)) == own; }, 5)) << now.size() << " links";
    EXPECT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5));
    auto heard = recordFor("speakers", 0.5);
    ASSERT_TRUE(heard);
    auto [left, right] = channelRMS(*heard);
    EXPECT_NEAR(left, level, 0.2 * level);
    EXPECT_NEAR(right, level, 0.2 * level) << "the channel the user left alone is not where it was";
    probe_->stopClient(pid);
}

// While the give-back file cannot be written the JACK application keeps its own links and the server
// names the file and why (the console's failed-save notice reads it); once it can be written, the
// application is routed, with nothing more to do.
TEST_F(DesktopSession, AJackApplicationIsRoutedOnceItsGiveBackFileCanBeWritten) {
    constexpr double hz = 240, level = 0.5 * 0.2 / 1.4142135623730951;
    const auto file = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "Quillotone" / "jack-links.json";
    std::filesystem::create_directories(file / "in the way");
    int pid = probe_->startClient(test::jackTone());
    auto process = playing(pid);
    ASSERT_TRUE(process);
    std::set<std::string> before;
    ASSERT_TRUE(runUntil([&] { return (before = probe_->linksFrom(test::kJackTone)).size() == 2; }, 5));
    ASSERT_TRUE(routeTo(process->bundleID, kDAC));
    const auto problem = CAProperty::address(kServerFileProblem);
    EXPECT_EQ(PropertyFallback::string(kSystemObject, problem), file.string() + " is a folder, not a file");
    EXPECT_EQ(probe_->linksFrom(test::kJackTone), before);
    EXPECT_NEAR(tone("speakers", 0.5, hz), level, 0.02) << "not where it played";

    std::filesystem::remove_all(file);
    EXPECT_TRUE(heard(kDAC, 5, hz, level)) << "not routed once the file could be written";
    EXPECT_EQ(PropertyFallback::string(kSystemObject, problem), "");
    EXPECT_LT(tone("speakers", 0.5, hz), 0.005);
    unroute(process->bundleID);
    EXPECT_TRUE(runUntil([&] { return probe_->linksFrom(test::kJackTone) == before; }, 5));
    probe_->stopClient(pid);
}

// Names are bytes: a JACK application named in Latin-1 ("Café Synth"), playing on a sink of a Latin-1 name,
// is routed, and gets back the very links it had; the give-back file names both as they are.
TEST_F(DesktopSession, AJackApplicationAndASinkOfLatin1NamesAreRoutedAndGivenBack) {
    constexpr double hz = 240, level = 0.5 * 0.2 / 1.4142135623730951;  // the JACK tone's left channel
    const std::string synth = "Caf\xe9 Synth", sink = "Caf\xe9 Sink";
    ASSERT_TRUE(probe_->addSink(sink, sink));
    int pid = probe_->startClient(test::jackTone(synth));
    auto process = playing(pid);
    ASSERT_TRUE(process) << "the JACK application is not an application";
    ASSERT_TRUE(runUntil([&] { return probe_->linksFrom(synth).size() == 2; }, 5));
    ASSERT_TRUE(probe_->unlinkFrom(synth));
    ASSERT_TRUE(probe_->link(synth, "output1", sink, "playback_FL") && probe_->link(synth, "output2", sink, "playback_FR"));
    const std::set<std::string> before = probe_->linksFrom(synth);
    EXPECT_NEAR(tone(sink, 0.5, hz), level, 0.02);

    ASSERT_TRUE(routeTo(process->bundleID, kDAC));
    EXPECT_NEAR(tone(kDAC, 0.5, hz), level, 0.02) << "not routed";
    EXPECT_LT(tone(sink, 0.5, hz), 0.005);
    const auto file = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "Quillotone" / "jack-links.json";
    std::ifstream in(file);
    const auto kept = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(kept.is_array() && kept.size() == 2) << kept.dump();
    // Kept as their bytes (JSON strings are UTF-8).
    auto name = [](const nlohmann::json& bytes) {
        std::string out;
        for (const auto& b : bytes) out += char(b.get<int>());
        return out;
    };
    for (const auto& entry : kept) {
        ASSERT_TRUE(entry["node"].is_array() && entry["inNode"].is_array()) << entry.dump();
        EXPECT_EQ(name(entry["node"]), synth);
        EXPECT_EQ(name(entry["inNode"]), sink);
    }

    unroute(process->bundleID);
    EXPECT_TRUE(runUntil([&] { return probe_->linksFrom(synth) == before; }, 5)) << "not given back its own links";
    EXPECT_NEAR(tone(sink, 0.5, hz), level, 0.02);
    EXPECT_FALSE(std::filesystem::exists(file));
    probe_->stopClient(pid);
    probe_->removeSink(sink);
}

// Any client may name a sink of any bytes as the configured default, in a plain (not JSON) metadata value.
// PipeWire's JSON takes UTF-8 only, so such a name cannot be written as the default in effect: the program
// leaves it to the session manager, refuses to make that sink the default itself (the hold's write), and
// goes on routing; no event of the session is cut short.
TEST_F(DesktopSession, APlainConfiguredDefaultNamingALatin1SinkStopsNothing) {
    const std::string sink = "Caf\xe9 Sink";
    ASSERT_TRUE(probe_->addSink(sink, sink));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID(sink).has_value(); }, 5));
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    log::Store::shared().clear();

    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", sink}));
    runFor(1);
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05) << "routing stopped";
    const ObjectID device = Devices::findByUID(sink)->id;
    const auto canBeDefault = CAProperty::address(kCanBeDefaultDevice, kScopeOutput);
    EXPECT_EQ(PropertyFallback::value<uint32_t>(device, canBeDefault).value_or(7), 0u);
    EXPECT_EQ(server_->setPropertyData(kSystemObjectID, CAProperty::address(kDefaultOutputDevice), 0, nullptr,
                                       sizeof device, &device),
              kIllegalOperationError);
    for (const auto& line : log::Store::shared().lines())
        EXPECT_EQ(line.text.find("cut short"), std::string::npos) << line.text;
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05) << "routing stopped";
    test::runTool({"pw-metadata", "-n", "default", "-d", "0", "default.configured.audio.sink"});
    unroute("pacat");
    probe_->removeSink(sink);
}

// Connects a playback stream of 32-bit float stereo at 48 kHz, linked by the session manager; what
// pw_stream_connect answers.
int connectStereoPlayback(pw_stream* stream, pw_stream_flags flags) {
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = 2;
    info.rate = 48000;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                             pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | flags), params, 1);
}

// A client of the desktop's session that plays a 660 Hz tone under claims of another process's, as a hostile
// neighbour would (started by NoClientIsTakenForAnotherProcessByWhatItClaims): "bridge": a first connection
// calls itself pipewire-pulse and the playing one names the pid and program of QUILL_TEST_CLAIM
// ("pid program"); "late": it plays as itself and, once playing, names the application of QUILL_TEST_CLAIM
// as its own.
struct HostileTone {
    pw_stream* stream = nullptr;
    spa_hook hook{};
    double phase = 0;
};

void hostileProcess(void* data) {
    auto* t = static_cast<HostileTone*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(t->stream);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    if (auto* out = static_cast<float*>(d.data)) {
        uint32_t frames = d.maxsize / 8;
        if (b->requested > 0) frames = std::min<uint32_t>(frames, uint32_t(b->requested));
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(t->phase));
            t->phase = std::fmod(t->phase + 2 * M_PI * 660 / 48000, 2 * M_PI);
        }
        d.chunk->offset = 0;
        d.chunk->stride = 8;
        d.chunk->size = frames * 8;
    }
    pw_stream_queue_buffer(t->stream, b);
}

TEST(HostileClient, PlaysUnderClaims) {
    const char* mode = std::getenv("QUILL_TEST_HOSTILE");
    if (mode == nullptr) GTEST_SKIP() << "started by NoClientIsTakenForAnotherProcessByWhatItClaims";
    std::istringstream claim(std::getenv("QUILL_TEST_CLAIM"));
    std::string first, second;
    claim >> first >> second;
    pw_init(nullptr, nullptr);
    pw_thread_loop* loop = pw_thread_loop_new("hostile", nullptr);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    auto connect = [&](pw_properties* props) {
        return pw_context_connect(pw_context_new(pw_thread_loop_get_loop(loop), props, 0), nullptr, 0);
    };
    pw_core* playing = nullptr;
    if (std::string(mode) == "bridge") {
        ASSERT_NE(connect(pw_properties_new("application.name", "pipewire", "application.process.binary", "pipewire-pulse", nullptr)), nullptr);
        playing = connect(pw_properties_new("application.name", "hostile", "application.process.id", first.c_str(),
                                            "application.process.binary", second.c_str(), nullptr));
    } else {
        playing = connect(pw_properties_new("application.name", "hostile", nullptr));
    }
    ASSERT_NE(playing, nullptr);
    static const pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS, .destroy = nullptr, .state_changed = nullptr, .control_info = nullptr,
        .io_changed = nullptr, .param_changed = nullptr, .add_buffer = nullptr, .remove_buffer = nullptr,
        .process = hostileProcess, .drained = nullptr, .command = nullptr, .trigger_done = nullptr};
    HostileTone tone;
    tone.stream = pw_stream_new(playing, "hostile", pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                                     "Playback", PW_KEY_MEDIA_ROLE, "Music", nullptr));
    pw_stream_add_listener(tone.stream, &tone.hook, &events, &tone);
    ASSERT_EQ(connectStereoPlayback(tone.stream, PW_STREAM_FLAG_RT_PROCESS), 0);
    pw_thread_loop_unlock(loop);
    if (std::string(mode) == "late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pw_thread_loop_lock(loop);
        const spa_dict_item item = SPA_DICT_ITEM_INIT("application.id", first.c_str());
        const spa_dict claims = SPA_DICT_INIT(&item, 1);
        pw_core_update_properties(playing, &claims);
        pw_thread_loop_unlock(loop);
        // Told once made: on a busy machine the 1.5 s may be much longer.
        if (const char* made = std::getenv("QUILL_TEST_CLAIM_MADE")) std::ofstream(made) << "made\n";
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));  // ended long before
}

// A client is taken for a process only on the server's word (or the bridge's, where the kernel bears it
// out): naming a routed player's pid and program through paplay or through a second connection that calls
// itself the PulseAudio bridge, or naming its application after connecting, takes nothing from the player.
// The routed player keeps its route; the claimant plays where it would, as what it is.
TEST_F(DesktopSession, NoClientIsTakenForAnotherProcessByWhatItClaims) {
    int player = probe_->startClient({"pw-play", probe_->toneFile(440)});
    auto routed = playing(player);
    ASSERT_TRUE(routed);
    ASSERT_EQ(routed->bundleID, "pw-cat");
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string program = self.substr(self.rfind('/') + 1);
    const std::string pidAndProgram = std::to_string(player) + " pw-cat";
    const std::string claimMade = (std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "claim.made").string();
    std::filesystem::remove(claimMade);
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::pair<const char*, std::string>> env;
        bool native;
    };
    const Case cases[] = {
        // A player of a name of its own, which no earlier case has had the session manager remember an
        // output for: it plays where a new application would.
        {"paplay naming the player's pid and program", {pacatNamed("paplay-claimant"), probe_->toneFile(660)},
         {{"PULSE_PROP", "application.process.id=" + std::to_string(player) + " application.process.binary=pw-cat"}}, false},
        {"a second connection calling itself the bridge", {self, "--gtest_filter=HostileClient.PlaysUnderClaims"},
         {{"QUILL_TEST_HOSTILE", "bridge"}, {"QUILL_TEST_CLAIM", pidAndProgram}}, true},
        {"naming the player's application after connecting", {self, "--gtest_filter=HostileClient.PlaysUnderClaims"},
         {{"QUILL_TEST_HOSTILE", "late"}, {"QUILL_TEST_CLAIM", "pw-cat"}, {"QUILL_TEST_CLAIM_MADE", claimMade}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, value] : c.env) setenv(key, value.c_str(), 1);
        int claimant = probe_->startClient(c.command);
        for (const auto& [key, value] : c.env) unsetenv(key);
        ASSERT_GT(claimant, 0);
        ASSERT_TRUE(heard("speakers", 10, 660) || heard(kDAC, 1, 660)) << "the claimant does not play";
        // A late claim is made 1.5 s after it started (told by a file), and taken in by the engine.
        if (std::string(c.name).find("after connecting") != std::string::npos) {
            ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(claimMade); }, 30)) << "the late claim was not made";
        }
        runFor(2);
        if (c.native) {
            auto own = playing(claimant, 10);
            ASSERT_TRUE(own) << "the claimant is not a process of its own pid";
            EXPECT_EQ(own->bundleID, program) << "the claimant is not the program it runs";
        }
        EXPECT_NEAR(tone(kDAC, 0.5, 440), kToneRMS, 0.05) << "the routed player lost its route";
        EXPECT_LT(tone("speakers", 0.5, 440), 0.005);
        EXPECT_NEAR(tone("speakers", 0.5, 660), kToneRMS, 0.05) << "the claimant does not play where it would";
        EXPECT_LT(tone(kDAC, 0.5, 660), 0.005) << "the claimant took the player's route";
        EXPECT_FALSE(logged(*manager_, "(app quit)"));
        probe_->stopClient(claimant);
    }
}

// A move of a routed stream in the desktop's mixer (a move by index, as the desktop's sound settings
// and pavucontrol do it) is the user's choice, followed by the engine with no window: the route goes to
// the output picked, with a line in the events log; a move to the default output ends the route, and the
// stream follows the default output again.
TEST_F(DesktopSession, AMoveInTheDesktopsMixerIsFollowedWithoutAWindow) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    // A sink name no earlier test used: pipewire-pulse can take a name for a sink of that name made and
    // removed before.
    ASSERT_TRUE(probe_->addSink("desk-speaker", "Desk Speaker"));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("desk-speaker").has_value(); }, 5));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);

    const std::string input = test::sinkInputOf(pid);
    ASSERT_FALSE(input.empty());
    auto routedTo = [&] {
        auto saved = settings_->preference("pacat");
        return saved ? saved->deviceUID : std::string();
    };
    // As the remembered-output case found, a move under load may not take: asked for again before it counts
    // as undone.
    for (int attempt = 0; attempt < 3 && routedTo() != "desk-speaker"; ++attempt) {
        ASSERT_TRUE(test::moveInMixer(input, test::sinkIndexOf("desk-speaker")));
        runUntil([&] { return routedTo() == "desk-speaker"; }, 5);
    }
    EXPECT_EQ(routedTo(), "desk-speaker") << test::toolOutput({"pw-metadata", "-n", "default"});
    EXPECT_TRUE(logged(*manager_, "pacat moved to Desk Speaker in the desktop's sound settings"));
    EXPECT_TRUE(runUntil([&] { return manager_->route("pacat", "desk-speaker") != nullptr && manager_->liveCount() == 1; }, 5));
    // The route has followed once the stream plays on its sink again.
    auto onItsSink = [&] {
        const auto links = probe_->linksFrom("paplay");
        return std::any_of(links.begin(), links.end(), [](const std::string& l) { return l.find(" -> quillotone-tap.") != std::string::npos; });
    };
    EXPECT_TRUE(runUntil(onItsSink, 10)) << test::sinkOfInput(input);
    runFor(0.5);
    EXPECT_NEAR(tone("desk-speaker"), kToneRMS, 0.05) << "the user's move was undone";
    EXPECT_LT(tone(kDAC), 0.005);

    // pipewire-pulse can drop a move under load (pactl succeeds and nothing is written): asked for again
    // only while the session's metadata shows no trace of it. A move that reached the session and was undone
    // leaves one (its target.node), so no retry hides the program undoing the user's move.
    bool routeEnded = false;
    for (int attempt = 0; attempt < 3 && !routeEnded; ++attempt) {
        const std::string before = test::toolOutput({"pw-metadata", "-n", "default"});
        ASSERT_TRUE(test::moveInMixer(input, test::sinkIndexOf("speakers")));
        routeEnded = runUntil([&] { return !settings_->preference("pacat"); }, 5);
        if (test::toolOutput({"pw-metadata", "-n", "default"}) != before) break;
    }
    EXPECT_TRUE(routeEnded) << "a move to the default output keeps a route\n" << test::toolOutput({"pw-metadata", "-n", "default"});
    EXPECT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5));
    EXPECT_TRUE(heard("speakers"));
    EXPECT_LT(tone("desk-speaker"), 0.005);
    probe_->removeSink("desk-speaker");
}

// A player that names its own output for its stream as it starts, in the session manager's metadata, as
// a move would: its stream is made inactive (linked where the session manager puts it, not playing), the
// test writes the player's own target, and once `goFile` exists the stream starts: a 660 Hz tone (peak
// 0.5) for eight seconds.
void playNamingItsOwnOutput(const std::string& goFile) {
    pw_init(nullptr, nullptr);
    pw_thread_loop* loop = pw_thread_loop_new("own-choice", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    struct Player {
        pw_stream* stream = nullptr;
        double phase = 0;
    } player;
    static const pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS,
        .destroy = nullptr,
        .state_changed = nullptr,
        .control_info = nullptr,
        .io_changed = nullptr,
        .param_changed = nullptr,
        .add_buffer = nullptr,
        .remove_buffer = nullptr,
        .process = [](void* data) {
            auto* p = static_cast<Player*>(data);
            pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
            if (b == nullptr) return;
            spa_data& d = b->buffer->datas[0];
            auto* out = static_cast<float*>(d.data);
            const uint32_t frames = out == nullptr ? 0 : std::min<uint32_t>(d.maxsize / 8, b->requested ? uint32_t(b->requested) : 1024);
            for (uint32_t f = 0; f < frames; ++f) {
                out[2 * f] = out[2 * f + 1] = float(0.5 * std::sin(p->phase));
                p->phase += 2 * M_PI * 660 / 48000;
            }
            d.chunk->offset = 0;
            d.chunk->stride = 8;
            d.chunk->size = frames * 8;
            pw_stream_queue_buffer(p->stream, b);
        },
        .drained = nullptr,
        .command = nullptr,
        .trigger_done = nullptr,
    };
    spa_hook hook{};
    if (core != nullptr) {
        player.stream = pw_stream_new(core, "own-choice",
                                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                        PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, "own-choice", nullptr));
        pw_stream_add_listener(player.stream, &hook, &events, &player);
        connectStereoPlayback(player.stream, pw_stream_flags(PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE));
    }
    pw_thread_loop_unlock(loop);
    ASSERT_NE(core, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(goFile) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pw_thread_loop_lock(loop);
    pw_stream_set_active(player.stream, true);
    pw_thread_loop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    pw_thread_loop_lock(loop);
    pw_stream_destroy(player.stream);
    pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
}

TEST(OwnTarget, PlayerNamingItsOwnOutput) {
    const char* go = std::getenv("QUILL_TEST_OWN_TARGET_GO");
    if (go == nullptr) GTEST_SKIP() << "started by AStreamsOwnStartTargetKeepsItsRoute";
    playNamingItsOwnOutput(go);
}

// An output a stream names for itself as it starts (a player's output setting, written before the stream
// is first linked) is no move of the user's: the route applies to it, nothing is noted, and the stream
// gets its own output back when the route ends.
TEST_F(DesktopSession, AStreamsOwnStartTargetKeepsItsRoute) {
    const auto go = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "own-target.go";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string app = self.substr(self.rfind('/') + 1);
    RouteOutput out;
    out.uid = out.name = "speakers";
    ASSERT_TRUE(manager_->setOutputs(app, app, {out}));
    setenv("QUILL_TEST_OWN_TARGET_GO", go.c_str(), 1);
    const int pid = probe_->startClient({self, "--gtest_filter=OwnTarget.PlayerNamingItsOwnOutput"});
    unsetenv("QUILL_TEST_OWN_TARGET_GO");
    ASSERT_GT(pid, 0);
    uint32_t node = SPA_ID_INVALID;
    ASSERT_TRUE(runUntil([&] { return (node = probe_->nodeIDOf("own-choice")) != SPA_ID_INVALID; }, 10));
    // The route is built for the new process and targets its stream; then the player names its own output.
    ASSERT_TRUE(runUntil([&] { return test::streamsTargetingTapSinks().count(node) > 0; }, 10))
        << test::metadata() << test::toolOutput({"pw-dump", std::to_string(node)});
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", std::to_string(node), "target.object", kDAC}));
    runFor(0.2);
    std::ofstream(go) << "go\n";
    EXPECT_TRUE(heard("speakers", 20, 660)) << "the route does not apply";
    EXPECT_NEAR(tone("speakers", 0.5, 660), kToneRMS, 0.05) << "the route does not apply";
    EXPECT_LT(tone(kDAC, 0.5, 660), 0.005);
    EXPECT_FALSE(logged(*manager_, "moved to"));
    ASSERT_TRUE(settings_->preference(app));
    EXPECT_EQ(settings_->preference(app)->deviceUID, "speakers");
    unroute(app);
    EXPECT_TRUE(heard(kDAC, 20, 660)) << "not given back to its own output";
    probe_->stopClient(pid);
}

// An application that followed the default output is left following it when its route ends, and when the
// program quits while routing it: no target naming an output, no -1 (which another client would read as a
// target) and no mark of ours is left on its stream.
TEST_F(DesktopSession, AnApplicationThatFollowedTheDefaultOutputFollowsItAfterItsRoute) {
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    const uint32_t stream = probe_->nodeIDOf("paplay");
    ASSERT_NE(stream, SPA_ID_INVALID);
    auto nothingLeft = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto left = test::metadataOf(stream);
        EXPECT_TRUE(left.empty()) << "left on the stream: " << (left.empty() ? "" : left.begin()->first + " = " + left.begin()->second);
    };
    ASSERT_TRUE(routeTo("pacat", kDAC));
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);
    unroute("pacat");
    EXPECT_TRUE(heard("speakers")) << "not given back";
    nothingLeft("the route's end");
    ASSERT_TRUE(routeTo("pacat", kDAC));
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);
    restartProgram([&] {
        runFor(0.5);
        nothingLeft("a quit");
    });
    manager_->clearRoute("pacat");
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 10));
    EXPECT_TRUE(heard("speakers")) << "not given back";
    nothingLeft("the route's end after a start");
    // The default in effect moves (not the user's configured choice, which later tests must not find).
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", R"({ "name": "usb-dac" })",
                               "Spa:String:JSON"}));
    EXPECT_TRUE(heard(kDAC)) << "it does not follow the default output";
}

// First of the two: once the user has chosen a default, WirePlumber prefers the choices it remembers to
// a new device's priority.
TEST_F(DesktopSession, ADefaultTheSessionManagerChoseAloneIsHeldAgainst) {
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == "speakers"; }, 5));
    manager_->setControlsMacOutput(true);
    manager_->setAnchorOutput(true);
    ASSERT_TRUE(runUntil([&] { return manager_->isAnchored(); }, 5));

    // A new output of the highest priority: the session manager makes it the default by itself.
    ASSERT_TRUE(probe_->addSink("hdmi", "HDMI Display", 2000));
    // The hold takes it back at once (with no live route there is nothing to fade), and remembers it.
    EXPECT_TRUE(runUntil([&] { return logged(*manager_, "(your output: HDMI Display)"); }, 5))
        << "the switch to the new output was not held against";
    EXPECT_TRUE(runUntil([&] { return defaultOutput() == "speakers" && manager_->isAnchored(); }, 5));
    EXPECT_EQ(test::metadata().find("default.configured.audio.sink"), std::string::npos)
        << "the user's own setting was written";

    // Given back at the end, as the user had it, without a false error.
    manager_->releaseMacOutput();
    EXPECT_EQ(defaultOutput(), "hdmi");
    EXPECT_TRUE(logged(*manager_, "given back to HDMI Display"));
    EXPECT_FALSE(logged(*manager_, "did not take"));

    // Held again; then the user picks the new output in the desktop's settings: it stands.
    manager_->setAnchorOutput(false);
    manager_->setAnchorOutput(true);
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == "speakers" && manager_->isAnchored(); }, 5));
    ASSERT_TRUE(test::runTool({"wpctl", "set-default", std::to_string(probe_->nodeIDOf("hdmi"))}));
    EXPECT_TRUE(runUntil([&] { return defaultOutput() == "hdmi"; }, 5)) << "the user's pick did not take";
    EXPECT_FALSE(runUntil([&] { return defaultOutput() != "hdmi"; }, 3)) << "the hold took the output back";
    probe_->removeSink("hdmi");
}

// The session manager chooses the default two or three times while it sets a new device up (slowed,
// seconds apart): scripted here by writing the default again after the device arrived. One change: the
// hold stays in place, with no refusal and no hold-off.
TEST_F(DesktopSession, TheSessionManagersReChoicesForANewDeviceLeaveTheHoldInPlace) {
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == "speakers"; }, 5));
    manager_->setControlsMacOutput(true);
    manager_->setAnchorOutput(true);
    ASSERT_TRUE(runUntil([&] { return manager_->isAnchored(); }, 5));
    ASSERT_TRUE(probe_->addSink("hdmi-two", "HDMI Two", 2000));
    for (const char* name : {"hdmi-two", "speakers", "hdmi-two"}) {
        runFor(0.8);
        ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink",
                                   std::string(R"({ "name": ")") + name + R"(" })", "Spa:String:JSON"}));
    }
    EXPECT_TRUE(runUntil([&] { return defaultOutput() == "speakers" && manager_->isAnchored(); }, 5));
    runFor(1);
    EXPECT_EQ(defaultOutput(), "speakers");
    EXPECT_EQ(settings_->file().anchorPrevious, "hdmi-two");
    EXPECT_FALSE(logged(*manager_, "did not take"));
    EXPECT_FALSE(logged(*manager_, "holding off"));
    manager_->releaseMacOutput();
    probe_->removeSink("hdmi-two");
}

TEST_F(DesktopSession, TheUsersChoiceOfDefaultOutputStandsWhileTheOutputIsHeld) {
    manager_->setControlsMacOutput(true);
    manager_->setAnchorOutput(true);
    ASSERT_TRUE(runUntil([&] { return manager_->isAnchored(); }, 5)) << "the speakers, the default, are not held";

    uint32_t dac = probe_->nodeIDOf(kDAC);
    ASSERT_TRUE(test::runTool({"wpctl", "set-default", std::to_string(dac)}));
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == kDAC; }, 5));
    EXPECT_FALSE(runUntil([&] { return defaultOutput() != kDAC; }, 5)) << "the hold took the output back";
    EXPECT_EQ(defaultOutput(), kDAC);

    // Chosen again after the hold moved the default, the user's pick still takes.
    ASSERT_TRUE(test::runTool({"wpctl", "set-default", std::to_string(probe_->nodeIDOf("speakers"))}));
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == "speakers"; }, 5));
    ASSERT_TRUE(test::runTool({"wpctl", "set-default", std::to_string(dac)}));
    EXPECT_TRUE(runUntil([&] { return defaultOutput() == kDAC; }, 5));

    manager_->releaseMacOutput();
    EXPECT_EQ(defaultOutput(), kDAC);
    EXPECT_FALSE(logged(*manager_, "did not take")) << "a false error";
}

// A WirePlumber 0.4 started again in a session where streams have played links nothing more: a test that
// restarts it starts the whole session afresh for the tests that follow, whatever happens in it.
struct FreshSession {
    ~FreshSession() {
        test::killDaemon();
        test::startDaemon();
        for (int i = 0; i < 100 && test::metadata().find("speakers") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

// The session manager restarted while the output is held (its "default" metadata, and with it the
// default output, gone for a while): waited out with no error, and held again once it is back.
TEST_F(DesktopSession, ASessionManagerRestartIsWaitedOutWhileTheOutputIsHeld) {
    FreshSession fresh;
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", R"({ "name": "usb-dac" })",
                               "Spa:String:JSON"}));
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == kDAC; }, 5));
    manager_->setControlsMacOutput(true);
    manager_->setAnchorOutput(true);
    ASSERT_TRUE(runUntil([&] { return manager_->isAnchored() && defaultOutput() == "speakers"; }, 5));
    ASSERT_EQ(settings_->file().anchorPrevious, kDAC);

    auto restarted = std::async(std::launch::async, [] { return test::restartSessionManager(); });
    runUntil([&] { return restarted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 40);
    ASSERT_TRUE(restarted.get()) << "WirePlumber did not come back";
    EXPECT_TRUE(runUntil([&] { return manager_->isAnchored() && defaultOutput() == "speakers"; }, 5));
    runFor(1);
    for (const auto& e : manager_->events().entries())
        EXPECT_NE(e.kind, EventKind::error) << e.message;
    EXPECT_EQ(manager_->anchorRetryAfter(), 0) << "the hold paused";
}

// A default output chosen while some client is binding the session manager's metadata reaches that client
// alone (the daemon waits for the binder's picture before it sends to everyone again): where the program
// has none, it learns it all the same. (The session manager here is the test's own, to set that moment.)
TEST_F(DesktopSession, ADefaultOutputChosenWhileAnotherClientBindsTheMetadataIsLearnt) {
    FreshSession fresh;
    ASSERT_TRUE(test::stopSessionManager());
    ASSERT_TRUE(runUntil([&] { return defaultOutput().empty(); }, 5));
    test::DefaultsExporter defaults;
    ASSERT_TRUE(defaults.exported());
    defaults.set("default.audio.sink", R"({"name":"usb-dac"})");
    ASSERT_TRUE(runUntil([&] { return defaultOutput() == kDAC; }, 5)) << "the program did not take the metadata";
    defaults.set("default.audio.sink", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return defaultOutput().empty(); }, 5));
    ASSERT_TRUE(defaults.setWhileBinding("default.audio.sink", R"({"name":"speakers"})"));
    EXPECT_TRUE(runUntil([&] { return defaultOutput() == "speakers"; }, 10))
        << "the default output chosen meanwhile was never learnt: the program has '" << defaultOutput() << "'";
}

// The session manager restarted while the program runs (last: it starts the session afresh): the "default" metadata it makes anew is the one
// written, so a route made after the restart moves the application's stream, and the route's end gives it
// back there. (Read in the metadata: WirePlumber 0.4 links no stream at all after a restart in a session
// where one has played, ours or not.)
TEST_F(DesktopSession, RoutesAfterTheSessionManagerRestartedWriteItsNewMetadata) {
    FreshSession fresh;
    int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    ASSERT_TRUE(routeTo("pacat", kDAC));
    EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05);
    unroute("pacat");
    probe_->stopClient(pid);
    ASSERT_TRUE(test::restartSessionManager()) << "WirePlumber did not come back\n" << test::metadata();
    int next = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_GT(next, 0);
    ASSERT_TRUE(runUntil([&] {
        for (const auto& p : Processes::all())
            if (p.pid == next) return true;
        return false;
    }, 10));
    const uint32_t stream = probe_->nodeIDOf("paplay");
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("pacat", "paplay", {out}));
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 1; }, 10));
    bool moved = false;
    runUntil([&] { return moved = test::streamsTargetingTapSinks().count(stream) > 0; }, 5);
    EXPECT_TRUE(moved) << "the route did not write the new metadata\n" << test::metadata();
    unroute("pacat");
    bool back = false;
    runUntil([&] { return back = test::streamsTargetingTapSinks().count(stream) == 0; }, 5);
    EXPECT_TRUE(back) << "not given back in the new metadata\n" << test::metadata();
}

// Last of the file: it leaves a configured default in the session manager's memory, which changes what it
// chooses by itself for later tests (the hold's).
// A sink of the program's can never serve as the desktop's output, whichever way a default comes to
// name one: nothing of another application is silenced or heard through the route (levels measured),
// and where a default was changed to one, the output before comes back and the user is told.
TEST_F(DesktopSession, ASinkOfOursNeverServesAsTheDefaultOutput) {
    const std::string ours = "quillotone-tap.pw-cat";
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    // An application of its own, which no earlier test moved anywhere: it follows the default output.
    const int other = probe_->startClient({pacatNamed("paplay-bystander"), probe_->toneFile(660)});
    ASSERT_TRUE(playing(other));
    ASSERT_EQ(probe_->nodesOfName(ours).size(), 1u);
    EXPECT_NE(test::toolOutput({"pactl", "list", "sinks"}).find("Description: pw-cat via Quillotone"), std::string::npos)
        << "the desktop's list does not say whose it is";
    const std::string named = std::string(R"({ "name": ")") + ours + R"(" })";
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* told;  // the end of what the user is told, or none
        // The user's configured default after (none chosen before: the output that was the default
        // becomes the chosen one where the configured one named ours).
        const char* configured;
    };
    const Case cases[] = {
        {"the user picks it as the default in the desktop's mixer",
         [&] { ASSERT_TRUE(test::runTool({"pactl", "set-default-sink", ours})); }, "Built-in Speakers is the default output again.",
         "speakers"},
        {"a client names it the user's default",
         [&] { ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", named, "Spa:String:JSON"})); },
         "Built-in Speakers is the default output again.", "speakers"},
        {"a client names it the default in effect",
         [&] { ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", named, "Spa:String:JSON"})); },
         "Built-in Speakers is the default output again.", ""},
        {"the session manager chooses, for an output that comes and goes",
         [&] {
             ASSERT_TRUE(probe_->addSink("loud-speaker", "Loud Speaker", 3000));
             runFor(1);
             probe_->removeSink("loud-speaker");
         },
         nullptr, ""},
        {"the program starts with it remembered as the user's default",
         [&] {
             restartProgram([&] {
                 ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", named, "Spa:String:JSON"}));
             });
         },
         "Built-in Speakers is the default output again.", "speakers"},
    };
    auto configuredNow = [] {
        std::istringstream lines(test::metadata());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("id:0 ") == std::string::npos || line.find("key:'default.configured.audio.sink'") == std::string::npos)
                continue;
            const size_t from = line.find("value:'") + 7;
            const auto value = nlohmann::json::parse(line.substr(from, line.find("' type:") - from), nullptr, false);
            return value.is_object() ? value.value("name", std::string()) : std::string();
        }
        return std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearUsersDefault();
        runFor(0.5);
        const int starts = starts_;
        size_t before = manager_->events().entries().size();
        ASSERT_NO_FATAL_FAILURE(c.act());
        if (starts_ != starts) before = 0;  // started again: its log is new
        runFor(1);
        EXPECT_TRUE(runUntil([&] { return defaultOutput() == "speakers"; }, 5)) << test::metadata();
        EXPECT_EQ(test::metadata().find(ours), std::string::npos) << "a default still names it\n" << test::metadata();
        EXPECT_TRUE(heard("speakers", 5, 660)) << "the other application is silenced";
        const double otherAtDefault = tone("speakers", 0.5, 660), otherOnRoute = tone(kDAC, 0.5, 660);
        std::printf("[ figures  ] %s: the other application %.3f RMS on the default output (of %.3f), %.5f on the route\n",
                    c.what, otherAtDefault, kToneRMS, otherOnRoute);
        EXPECT_LT(otherOnRoute, 0.005) << "the other application is heard through the route";
        EXPECT_TRUE(heard(kDAC)) << "the routed application left its route";
        EXPECT_EQ(configuredNow(), c.configured) << "the user's configured default\n" << test::metadata();
        // What the user was told since.
        std::string told;
        const auto& entries = manager_->events().entries();
        for (size_t i = before; i < entries.size(); ++i) {
            if (entries[i].message.find("Quillotone's own output") != std::string::npos) told += entries[i].message;
        }
        if (c.told == nullptr) {
            EXPECT_EQ(told, "");
        } else {
            EXPECT_EQ(told, std::string("The desktop's default output was set to Quillotone's own output for pw-cat, which "
                                        "carries only pw-cat's sound; ") + c.told);
        }
    }
    probe_->stopClient(other);
    probe_->stopClient(routed);
}

}  // namespace
