// What the session manager holds for the user, on a desktop-like session: the default output, whoever
// writes it, never stays one of the program's sinks (nor after the program ends); the output the user chose
// for an application survives the session manager's restart while it is routed.
#include "tests/platform/audioserver/pipewire/engine_session.h"

#include "platform/audioserver/pipewire/pipewire_graph.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pipewire/extensions/metadata.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

using namespace quill;

namespace {

constexpr const char* kDAC = "usb-dac";
constexpr double kToneRMS = 0.5 / 1.4142135623730951;  // every player's tone, peak 0.5

// pacat under another name: an application of its own, which no other test moved anywhere.
std::string pacatNamed(const std::string& name) {
    auto binary = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
    std::filesystem::copy_file("/usr/bin/pacat", binary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
    return binary.string();
}

// One entry of the "default" metadata: its subject (a node's id, or the core's for the defaults), key, type
// and value.
struct MetadataEntry {
    uint32_t subject = PW_ID_CORE;
    std::string key;
    std::string type;
    std::string value;
};

// A hostile client: a connection of its own that writes entries of the "default" metadata, all of them
// `perSecond` times a second for `seconds`, from a thread of its own.
class MetadataWriter {
public:
    MetadataWriter(std::vector<MetadataEntry> entries, double perSecond, double seconds)
        : thread_([this, entries = std::move(entries), perSecond, seconds] { run(entries, perSecond, seconds); }) {}
    // The default output in effect, written as a sink's name.
    MetadataWriter(const std::string& sinkName, double perSecond, double seconds)
        : MetadataWriter({{PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", R"({ "name": ")" + sinkName + R"(" })"}},
                         perSecond, seconds) {}
    ~MetadataWriter() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    int written() const { return written_.load(); }

private:
    struct Conn {
        pw_loop* loop = nullptr;
        pw_registry* registry = nullptr;
        uint32_t defaults = SPA_ID_INVALID;
        int done = -1;
    };
    static void global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        auto* c = static_cast<Conn*>(data);
        if (type == nullptr || props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name != nullptr && std::strcmp(name, "default") == 0) c->defaults = id;
    }
    static void coreDone(void* data, uint32_t id, int seq) {
        if (id == PW_ID_CORE) static_cast<Conn*>(data)->done = seq;
    }
    void run(const std::vector<MetadataEntry>& entries, double perSecond, double seconds) {
        static const pw_registry_events registryEvents = {.version = PW_VERSION_REGISTRY_EVENTS, .global = global, .global_remove = nullptr};
        // Filled by name: PipeWire 1.x has members that 0.3 has not.
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = coreDone;
            return events;
        }();
        Conn c;
        c.loop = pw_loop_new(nullptr);
        pw_context* context = pw_context_new(c.loop, nullptr, 0);
        pw_loop_enter(c.loop);
        pw_core* core = pw_context_connect(context, nullptr, 0);
        if (core != nullptr) {
            spa_hook coreHook{}, registryHook{};
            pw_core_add_listener(core, &coreHook, &coreEvents, &c);
            c.registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(c.registry, &registryHook, &registryEvents, &c);
            auto roundTrip = [&] {
                const int seq = pw_core_sync(core, PW_ID_CORE, 0);
                for (int i = 0; i < 50 && c.done < seq; ++i) pw_loop_iterate(c.loop, 100);
            };
            roundTrip();
            if (c.defaults != SPA_ID_INVALID) {
                auto* m = static_cast<pw_metadata*>(pw_registry_bind(c.registry, c.defaults, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
                const auto step = std::chrono::duration<double>(1 / perSecond);
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                auto next = std::chrono::steady_clock::now();
                while (next < end) {
                    for (const MetadataEntry& e : entries)
                        pw_metadata_set_property(m, e.subject, e.key.c_str(), e.type.c_str(), e.value.c_str());
                    ++written_;
                    pw_loop_iterate(c.loop, 0);
                    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
                    std::this_thread::sleep_until(next);
                }
                roundTrip();
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m));
            }
            spa_hook_remove(&registryHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registry));
            spa_hook_remove(&coreHook);
            pw_core_disconnect(core);
        }
        pw_loop_leave(c.loop);
        pw_context_destroy(context);
        pw_loop_destroy(c.loop);
    }
    std::atomic<int> written_{0};
    std::thread thread_;
};

class SessionMemory : public test::EngineSession {
protected:
    void SetUp() override {
        test::EngineSession::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        userChoosesSpeakers();
    }
    void TearDown() override {
        test::EngineSession::TearDown();
        if (test::privateDaemonConfigured()) userChoosesSpeakers();
    }
    // The user has chosen the speakers as the default output (and the session manager made them so).
    static void userChoosesSpeakers() {
        test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", R"({ "name": "speakers" })",
                       "Spa:String:JSON"});
        test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", R"({ "name": "speakers" })",
                       "Spa:String:JSON"});
    }
    static std::string metadataValue(const std::string& key) {
        std::istringstream lines(test::metadata());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("id:0 ") == std::string::npos || line.find("key:'" + key + "'") == std::string::npos) continue;
            return hal::metadataName(line.substr(line.find("value:'") + 7, line.find("' type:") - line.find("value:'") - 7));
        }
        return {};
    }
    // Seconds of a recording (interleaved stereo) in which the 660 Hz tone is heard above `level`, by blocks.
    double seconds(const std::vector<float>& frames, double block, double level) const {
        const size_t length = size_t(probe_->rate() * block) * 2;
        double heard = 0;
        for (size_t at = 0; at + length <= frames.size(); at += length) {
            std::vector<float> part(frames.begin() + long(at), frames.begin() + long(at + length));
            heard += test::toneRMS(part, 660, probe_->rate()) > level ? block : 0;
        }
        return heard;
    }
    // Whether the tone is heard on the sink at its full level within `seconds`.
    bool heard(const std::string& sink, double hz, double seconds = 5) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (tone(sink, 0.3, hz) > 0.8 * kToneRMS) return true;
        } while (Clock::now() < deadline);
        return false;
    }
    // What the user was told (the engine's event log) and what the server's log said of it, since `from`.
    std::vector<std::string> toldSince(size_t from) const {
        std::vector<std::string> told;
        const auto& entries = manager_->events().entries();
        for (size_t i = from; i < entries.size(); ++i) {
            if (entries[i].message.find("Quillotone's own output") != std::string::npos) told.push_back(entries[i].message);
        }
        return told;
    }
    static size_t logLinesAboutDefaults() {
        size_t n = 0;
        for (const auto& line : log::Store::shared().lines()) {
            if (line.text.find("default output") != std::string::npos && line.text.find("Quillotone's own output") != std::string::npos)
                ++n;
        }
        return n;
    }
    // The server's last log lines, for a failure to show what the program made of it.
    static std::string lastLogLines(size_t count = 12) {
        const auto& lines = log::Store::shared().lines();
        std::string text;
        for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) text += lines[i].text + "\n";
        return text;
    }
};

// The default in effect written to a sink of ours, by one client once, by two clients a hundred times a
// second each for ten seconds, or left naming a killed run's sink at a start: every unrouted player stays
// on (or comes back to) the user's output at its full level and nothing of it is heard through a route;
// the user is told once, and the log says little.
TEST_F(SessionMemory, TheDefaultInEffectNamingASinkOfOursIsPutBackToTheUsersOutput) {
    const int first = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(first));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    const int second = probe_->startClient({"paplay", probe_->toneFile(550)});
    ASSERT_TRUE(playing(second));
    ASSERT_TRUE(routeTo("pacat", kDAC, 2));
    const int bystander = probe_->startClient({pacatNamed("paplay-bystander"), probe_->toneFile(660)});
    ASSERT_TRUE(playing(bystander));
    ASSERT_TRUE(heard("speakers", 660));
    ASSERT_EQ(probe_->nodesOfName("quillotone-tap.pw-cat").size(), 1u);
    ASSERT_EQ(probe_->nodesOfName("quillotone-tap.pacat").size(), 1u);

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    std::unique_ptr<MetadataWriter> one, two;
    bool putBackBeforeTheStart = false;
    const Case cases[] = {
        {"one client, once",
         [&] {
             // The session manager follows the write before the program can put it back: heard through the
             // route until the put-back is carried out (0.56-0.90 s measured on Debian 12, 1.2 s on a busy
             // machine); a default never put back is heard the whole 3 s.
             ASSERT_TRUE(probe_->record(kDAC));
             runFor(0.2);
             const uint64_t mark = probe_->frames();
             ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink",
                                        R"({ "name": "quillotone-tap.pw-cat" })", "Spa:String:JSON"}));
             runFor(3);
             const double routed = seconds(probe_->recorded(mark, probe_->frames()), 0.01, 0.1 * kToneRMS);
             probe_->stopRecording();
             std::printf("[ figures  ] one write: the bystander heard %.0f ms through the route\n", routed * 1000);
             EXPECT_LE(routed, 2.0) << "seconds heard through the route after one write";
         }},
        {"one client, once, put back at once by another (as WirePlumber 0.5 may, before the program looks)",
         [&] {
             MetadataWriter({{PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", R"({ "name": "quillotone-tap.pacat" })"},
                             {PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", R"({ "name": "speakers" })"}},
                            1, 0.5)
                 .join();
         }},
        {"two clients, each 100 times a second for 10 s",
         [&] {
             ASSERT_TRUE(probe_->record("speakers", kDAC));
             runFor(0.2);
             const uint64_t mark = probe_->frames();
             one = std::make_unique<MetadataWriter>("quillotone-tap.pw-cat", 100, 10);
             two = std::make_unique<MetadataWriter>("quillotone-tap.pacat", 100, 10);
             runFor(10);
             one->join();
             two->join();
             const uint64_t stopped = probe_->frames();
             runFor(2);
             const uint64_t end = probe_->frames();
             // Every write moves the bystander (it follows the default in effect, as the session manager has
             // it): the session manager carries out each move in about as long as one write lasts, so what it
             // plays on during the writes is the writers' last word about as often as the program's. Once they
             // stop, it is put back for good at once.
             const double there = seconds(probe_->recorded(mark, stopped, 0), 0.1, 0.8 * kToneRMS);
             const double routed = seconds(probe_->recorded(mark, stopped, 1), 0.1, 0.1 * kToneRMS);
             const double routedAfter = seconds(probe_->recorded(stopped, end, 1), 0.1, 0.1 * kToneRMS);
             probe_->stopRecording();
             std::printf("[ figures  ] %d + %d writes: the bystander heard %.1f s of 10 on its output, %.1f s through "
                         "the route; %.1f s through the route after the writes stopped\n",
                         one->written(), two->written(), there, routed, routedAfter);
             EXPECT_LE(routedAfter, 0.5) << "seconds heard through the route after the writes stopped";
         }},
        {"a start with a killed run's sink as the default in effect",
         [&] {
             restartProgram([&] {
                 ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink",
                                            R"({ "name": "quillotone-tap.gone-app" })", "Spa:String:JSON"}));
                 // A session manager that chooses the default itself when the one in effect names no node
                 // (WirePlumber 0.5) has put it back before the program starts: then there is no slip to
                 // tell of. One that does not (0.4) has not within 3 s.
                 const auto until = Clock::now() + std::chrono::seconds(3);
                 while (metadataValue("default.audio.sink") != "speakers" && Clock::now() < until)
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 putBackBeforeTheStart = metadataValue("default.audio.sink") == "speakers";
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        userChoosesSpeakers();
        runFor(0.5);
        const int starts = starts_;
        size_t before = manager_->events().entries().size();
        const size_t linesBefore = logLinesAboutDefaults();
        const auto began = Clock::now();
        ASSERT_NO_FATAL_FAILURE(c.act());
        if (starts_ != starts) before = 0;  // started again: its log is new
        // How soon after the act depends on the machine's speed (the figure below): a slow one reads a burst of
        // writes late, and what it then finds is put back.
        EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "speakers"; }, 30))
            << "the default in effect is not the user's output\n" << test::metadata();
        const double mended = std::chrono::duration<double>(Clock::now() - began).count();
        // What the user is told comes once the program has seen the slip end (whoever put it back): waited
        // for, bounded for a slow machine; the checks below then give a second one time to show.
        if (!putBackBeforeTheStart) runUntil([&] { return !toldSince(before).empty(); }, 10);
        runFor(1);
        EXPECT_EQ(metadataValue("default.audio.sink"), "speakers") << test::metadata();
        EXPECT_EQ(metadataValue("default.configured.audio.sink"), "speakers") << "the user's own choice changed";
        EXPECT_TRUE(heard("speakers", 660)) << "the bystander is not heard on the user's output";
        const double atDefault = tone("speakers", 0.5, 660), onRoute = tone(kDAC, 0.5, 660);
        EXPECT_LT(onRoute, 0.005) << "the bystander is heard through a route";
        EXPECT_TRUE(heard(kDAC, 440)) << "the routed application left its route\n" << test::metadata() << "links:\n"
                                      << test::toolOutput({"pw-link", "-l"}) << "the program's log:\n" << lastLogLines();
        const auto told = toldSince(before);
        const size_t lines = logLinesAboutDefaults() - linesBefore;
        std::printf("[ figures  ] %s: the default real again %.2f s after the act began; the bystander %.3f RMS on its "
                    "output (of %.3f), %.5f on the route; %zu notices, %zu log lines\n",
                    c.what, mended, atDefault, kToneRMS, onRoute, told.size(), lines);
        if (putBackBeforeTheStart) {
            std::printf("[ figures  ] %s: the session manager put it back before the program started\n", c.what);
            EXPECT_TRUE(told.empty()) << "told of a slip the program never saw: " << told[0];
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << "one notice for one slip\n" << lastLogLines();
        EXPECT_NE(told[0].find("Built-in Speakers is the default output again."), std::string::npos) << told[0];
        EXPECT_LE(lines, 2u) << "a bounded log";
    }
    probe_->stopClient(bystander);
}

// The user's own configured default comes back, not the one in effect: the two differ while the output
// the user chose is unplugged. The session manager then falls back on the defaults the user had before,
// a sink of ours among them: the default in effect is put back to a real output, and once the user's output
// is back it is the default again.
TEST_F(SessionMemory, TheUsersOwnConfiguredDefaultComesBackEvenWhileItsOutputIsAway) {
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    const int bystander = probe_->startClient({pacatNamed("paplay-bystander"), probe_->toneFile(660)});
    ASSERT_TRUE(playing(bystander));
    // The user's choice: headphones, then unplugged.
    ASSERT_TRUE(probe_->addSink("headphones", "Headphones", 500));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("headphones").has_value(); }, 5));
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                               R"({ "name": "headphones" })", "Spa:String:JSON"}));
    ASSERT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "headphones"; }, 5)) << test::metadata();
    probe_->removeSink("headphones");
    ASSERT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "speakers"; }, 5)) << test::metadata();

    const size_t before = manager_->events().entries().size();
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                               R"({ "name": "quillotone-tap.pw-cat" })", "Spa:String:JSON"}));
    runFor(1.5);
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.configured.audio.sink") == "headphones"; }, 5))
        << "not the user's own choice\n" << test::metadata();
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "speakers"; }, 5)) << test::metadata();
    runFor(1);
    EXPECT_EQ(metadataValue("default.audio.sink"), "speakers") << test::metadata();
    EXPECT_TRUE(heard("speakers", 660)) << "the bystander is not heard on a real output";
    EXPECT_LT(tone(kDAC, 0.5, 660), 0.005) << "the bystander is heard through the route";
    const auto told = toldSince(before);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Built-in Speakers is the default output again."), std::string::npos) << told[0];

    // The user's output comes back: it is the default again.
    ASSERT_TRUE(probe_->addSink("headphones", "Headphones", 500));
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "headphones"; }, 5)) << test::metadata();
    EXPECT_TRUE(heard("headphones", 660)) << "the bystander does not follow the user's output back";
    probe_->removeSink("headphones");
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") != "quillotone-tap.pw-cat"; }, 5));
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "speakers"; }, 5)) << test::metadata();
    probe_->stopClient(bystander);
    probe_->stopClient(routed);
}

// A client sets the default in effect to a sink of ours and the program quits (cleanly, as at SIGTERM):
// a second later the default names a real output, and a new player is heard there.
TEST_F(SessionMemory, NoDefaultNamesASinkOfOursAfterTheProgramEnds) {
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    // Written just before the program quits: the running program may not have seen it yet.
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink",
                               R"({ "name": "quillotone-tap.pw-cat" })", "Spa:String:JSON"}));
    restartProgram([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(metadataValue("default.audio.sink"), "speakers") << "1 s after the program ended\n" << test::metadata();
        const int next = probe_->startClient({pacatNamed("paplay-newcomer"), probe_->toneFile(660)});
        ASSERT_GT(next, 0);
        // Measured without the program's loop, which is not there now.
        bool onSpeakers = false;
        for (int i = 0; i < 20 && !onSpeakers; ++i) {
            ASSERT_TRUE(probe_->record("speakers"));
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
            const uint64_t end = probe_->frames();
            onSpeakers = test::steadyToneRMS(probe_->recorded(end > 14400 ? end - 14400 : 0, end), 660, probe_->rate()) >
                         0.8 * kToneRMS;
            probe_->stopRecording();
        }
        EXPECT_TRUE(onSpeakers) << "a new player after the program ended is not heard on the user's output";
        probe_->stopClient(next);
    });
    probe_->stopClient(routed);
}

// WirePlumber's version as linked, as {major, minor}; {0, 0} when it cannot be told.
std::pair<int, int> sessionManagerVersion() {
    const std::string text = test::toolOutput({"wireplumber", "--version"});
    const size_t at = text.find("Linked with libwireplumber ");
    int major = 0, minor = 0;
    if (at != std::string::npos) std::sscanf(text.c_str() + at + 27, "%d.%d", &major, &minor);
    return {major, minor};
}

// The running session manager's state file of remembered outputs (0.5's or 0.4's).
std::filesystem::path sessionManagerMemoryFile() {
    const auto [major, minor] = sessionManagerVersion();
    const auto folder = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "wireplumber";
    return folder / (major == 0 && minor < 5 ? "restore-stream" : "stream-properties");
}

// The output the session manager remembers for an application, as its state file holds it (written a second
// after the last change); empty when none.
std::string rememberedFor(const std::string& application) {
    const auto file = sessionManagerMemoryFile();
    const std::string key = "Output/Audio:application.name:" + application;
    std::ifstream in(file);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    const auto remembered = file.filename() == "restore-stream" ? hal::rememberedInState(text.str())
                                                                : hal::rememberedInStreamProperties(text.str());
    auto it = remembered.find(key);
    return it == remembered.end() ? std::string() : it->second;
}
std::string rememberedForPaplay() { return rememberedFor("paplay"); }

// A client moves an unrouted application onto a sink of ours a hundred times a second for ten seconds (the
// two entries the desktop's mixer writes for a move): each move is given back, and once the client stops the
// application plays on its own output, not through the route, and the session manager does not remember our
// sink as its output.
TEST_F(SessionMemory, AnApplicationMovedOntoASinkOfOursAgainAndAgainEndsOnItsOwnOutput) {
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    const int fought = probe_->startClient({pacatNamed("paplay-fought"), probe_->toneFile(660)});
    ASSERT_TRUE(playing(fought));
    ASSERT_TRUE(heard("speakers", 660));
    // Its stream's node (the desktop's mixer numbers streams otherwise).
    uint32_t stream = SPA_ID_INVALID;
    std::string streamName;
    const auto all = nlohmann::json::parse(test::toolOutput({"pw-dump"}), nullptr, false);
    for (const auto& object : all.is_array() ? all : nlohmann::json::array()) {
        const auto props = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        const auto pid = props.find("application.process.id"), kind = props.find("media.class");
        if (pid == props.end() || kind == props.end() || *kind != "Stream/Output/Audio") continue;
        if ((pid->is_number() && pid->get<int>() == fought) || (pid->is_string() && *pid == std::to_string(fought))) {
            stream = object.value("id", SPA_ID_INVALID);
            streamName = props.value("node.name", "");
        }
    }
    ASSERT_NE(stream, SPA_ID_INVALID) << "the application's stream is not found";
    const auto sinks = probe_->nodesOfName("quillotone-tap.pw-cat");
    ASSERT_EQ(sinks.size(), 1u) << "no sink of ours";
    const uint32_t ours = *sinks.begin();
    std::string serial;
    const auto dump = nlohmann::json::parse(test::toolOutput({"pw-dump", std::to_string(ours)}), nullptr, false);
    if (dump.is_array() && !dump.empty()) {
        const auto props = dump[0].value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (auto it = props.find("object.serial"); it != props.end() && it->is_number()) serial = std::to_string(it->get<uint64_t>());
    }
    ASSERT_FALSE(serial.empty()) << "the sink of ours has no serial";
    auto toldOfIt = [] {
        size_t n = 0;
        for (const auto& line : log::Store::shared().lines()) n += line.text.find("move of paplay-fought") != std::string::npos;
        return n;
    };
    const MetadataEntry moves[] = {{stream, "target.node", "Spa:Id", std::to_string(ours)},
                                   {stream, "target.object", "Spa:Id", serial}};

    // One move, as the desktop's mixer makes it: heard through the route only until the session manager has
    // linked it back, and said to be given back only once it plays elsewhere.
    double blip = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("move " + std::to_string(i));
        ASSERT_TRUE(probe_->record(kDAC));
        runFor(0.2);
        const uint64_t from = probe_->frames();
        const size_t told = toldOfIt();
        MetadataWriter move(std::vector<MetadataEntry>(std::begin(moves), std::end(moves)), 100, 0.005);
        move.join();
        std::set<std::string> linksWhenTold;
        // Told once for the stream (the first move), and only where it plays elsewhere by then.
        if (i == 0) {
            runUntil([&] {
                if (toldOfIt() == told) return false;
                linksWhenTold = probe_->linksFrom(streamName);
                return true;
            }, 5);
        }
        runFor(0.5);
        blip = std::max(blip, seconds(probe_->recorded(from, probe_->frames()), 0.01, 0.1 * kToneRMS));
        probe_->stopRecording();
        for (const std::string& link : linksWhenTold)
            EXPECT_EQ(link.find("quillotone-tap."), std::string::npos) << "told given back while it plays on our sink: " << link;
        EXPECT_TRUE(heard("speakers", 660)) << "the application is not on its own output after the move";
    }
    std::printf("[ figures  ] one move onto the routed application's sink: heard through its route up to %.0f ms\n", blip * 1000);
    EXPECT_LE(blip, 0.1) << "seconds heard through the route after one move";
    const size_t toldBefore = toldOfIt();

    ASSERT_TRUE(probe_->record("speakers", kDAC));
    runFor(0.2);
    const uint64_t mark = probe_->frames();
    MetadataWriter fight(std::vector<MetadataEntry>(std::begin(moves), std::end(moves)), 100, 10);
    runFor(10);
    fight.join();
    const uint64_t stopped = probe_->frames();
    runFor(2);
    const uint64_t end = probe_->frames();
    // A move back takes the session manager longer than the 10 ms between two moves (the single moves above):
    // during the fight the application is where the client puts it nearly all the time. Once it stops, the
    // application is on its own output at once.
    const double there = seconds(probe_->recorded(mark, stopped, 0), 0.1, 0.8 * kToneRMS);
    const double routedThrough = seconds(probe_->recorded(mark, stopped, 1), 0.1, 0.1 * kToneRMS);
    const double routedAfter = seconds(probe_->recorded(stopped, end, 1), 0.1, 0.1 * kToneRMS);
    probe_->stopRecording();
    const size_t told = toldOfIt() - toldBefore;
    std::printf("[ figures  ] %d moves: the application heard %.1f s of 10 on its own output, %.1f s through the route; "
                "%.1f s through the route after the moves stopped; %zu log lines about it\n", fight.written(), there,
                routedThrough, routedAfter, told);
    EXPECT_LE(routedAfter, 0.5) << "seconds heard through the route after the moves stopped";

    runFor(1.5);  // the session manager saves a second after the last change
    EXPECT_TRUE(heard("speakers", 660)) << "the application is not on its own output after the fight";
    EXPECT_LT(tone(kDAC, 0.5, 660), 0.005) << "the application is heard through the route";
    EXPECT_TRUE(heard(kDAC, 440)) << "the routed application left its route";
    EXPECT_EQ(test::streamsTargetingTapSinks().count(stream), 0u) << "its target still names a sink of ours\n" << test::metadata();
    const std::string remembered = rememberedFor("paplay-fought");
    EXPECT_EQ(remembered.rfind("quillotone-tap.", 0), std::string::npos)
        << "the session manager remembers a sink of ours for it: " << remembered;
    EXPECT_LE(told, 1u) << "the user is told of a stream's move once";
    probe_->stopClient(fought);
    probe_->stopClient(routed);
}

// A level or mute the user set on "<application> via Quillotone" in the desktop's mixer acts while it is
// set; the session manager keeps it and gives it to the sink at the program's next start, where the
// console's fader cannot show it: there the sink is back at unity and the user is told once what was kept,
// also where the session manager gets to the new sink only seconds later (held while the program starts,
// as on a loaded machine).
TEST_F(SessionMemory, ALevelTheDesktopKeptForAnApplicationsSinkGoesBackToUnityWithOneNotice) {
    const std::string ours = "quillotone-tap.pw-cat";
    const int routed = probe_->startClient({"pw-play", probe_->toneFile(440)});
    ASSERT_TRUE(playing(routed));
    ASSERT_TRUE(routeTo("pw-cat", kDAC));
    ASSERT_NEAR(tone(kDAC), kToneRMS, 0.05);
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> commands;
        double gain;  // while set
        const char* told;
        bool late;  // the session manager is held for 3 s as the program makes its sink
    };
    const Case cases[] = {
        {"a level", {{"pactl", "set-sink-volume", ours, "50%"}}, 0.125, "kept a level of -18.1 dB for pw-cat via Quillotone", false},
        {"a mute", {{"pactl", "set-sink-mute", ours, "1"}}, 0, "kept a mute for pw-cat via Quillotone", false},
        {"both", {{"pactl", "set-sink-volume", ours, "50%"}, {"pactl", "set-sink-mute", ours, "1"}}, 0,
         "kept a level of -18.1 dB and a mute for pw-cat via Quillotone", false},
        {"a mute, given late", {{"pactl", "set-sink-mute", ours, "1"}}, 0, "kept a mute for pw-cat via Quillotone", true},
        {"a level, given late", {{"pactl", "set-sink-volume", ours, "50%"}}, 0.125,
         "kept a level of -18.1 dB for pw-cat via Quillotone", true},
    };
    auto toldOfLevels = [&](size_t from) {
        std::vector<std::string> told;
        const auto& entries = manager_->events().entries();
        for (size_t i = from; i < entries.size(); ++i) {
            if (entries[i].message.find("The desktop's mixer had kept") != std::string::npos) told.push_back(entries[i].message);
        }
        return told;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& command : c.commands) ASSERT_TRUE(test::runTool(command));
        runFor(0.3);
        EXPECT_NEAR(tone(kDAC), c.gain * kToneRMS, 0.02) << "the desktop's control does not act while set";
        EXPECT_TRUE(toldOfLevels(0).empty()) << "a change the user makes now is the user's, not one to undo";
        runFor(1.5);  // the session manager saves a second after the last change
        struct Hold {  // let go whatever happens
            bool held = false;
            ~Hold() {
                if (held) test::holdSessionManager(false);
            }
        } hold;
        // (Held once the program is connected: its connection needs the session manager's metadata.)
        restartProgram({}, [&] { hold.held = c.late && test::holdSessionManager(true); });
        if (c.late) {
            ASSERT_TRUE(hold.held) << "the session manager could not be held";
            runFor(3);
            hold.held = !test::holdSessionManager(false);
            ASSERT_FALSE(hold.held);
        }
        ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }, 10));
        // The kept level comes when the session manager gets to the sink; a loaded machine's, seconds later.
        runUntil([&] { return !toldOfLevels(0).empty(); }, 20);
        runFor(0.5);
        EXPECT_NEAR(tone(kDAC), kToneRMS, 0.05) << "the routed application does not play at its strip's level";
        const std::string volume = test::toolOutput({"pactl", "get-sink-volume", ours});
        EXPECT_NE(volume.find("/ 100% /"), std::string::npos) << volume;
        EXPECT_NE(test::toolOutput({"pactl", "get-sink-mute", ours}).find("Mute: no"), std::string::npos);
        const auto told = toldOfLevels(0);
        ASSERT_EQ(told.size(), 1u) << "one notice for what was kept";
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("it is back at 0 dB, unmuted"), std::string::npos) << told[0];
        // At unity, the session manager keeps unity: the next start has nothing to tell.
        runFor(1.5);
        restartProgram();
        ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 1 && manager_->retiringCount() == 0; }, 10));
        runFor(1.5);
        EXPECT_TRUE(toldOfLevels(0).empty()) << "told again of a level no longer kept";
    }
    probe_->stopClient(routed);
}

// WirePlumber 0.4 restarted in a session where streams have played links nothing more: a test that restarts
// it starts the whole session afresh for the tests that follow, whatever happens in it.
struct FreshSession {
    ~FreshSession() {
        test::killDaemon();
        test::startDaemon();
        for (int i = 0; i < 100 && test::metadata().find("speakers") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

// The user moved an application to the DAC in the desktop's mixer; the program routes it elsewhere, and the
// session manager restarts meanwhile, five times: it still remembers the DAC for the application, and its
// next stream after the program's quit plays there. WirePlumber 0.4, restarted in a session where streams
// have played, waits 20 s for "pending linkables" and then never chooses a default output again (the same
// without this program), so there it cannot show anything: it runs on 0.5 and later.
TEST_F(SessionMemory, TheUsersOutputSurvivesSessionManagerRestartsWhileRouted) {
    const auto [major, minor] = sessionManagerVersion();
    if (major == 0 && minor < 5)
        GTEST_SKIP() << "WirePlumber " << major << "." << minor << " links nothing again after a restart in a session where streams have played";
    FreshSession fresh;
    const int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(playing(pid));
    const std::string input = test::sinkInputOf(pid);
    ASSERT_FALSE(input.empty());
    ASSERT_TRUE(test::moveInMixer(input, test::sinkIndexOf(kDAC)));
    ASSERT_TRUE(heard(kDAC, 440)) << "the desktop's move did not take";
    ASSERT_TRUE(runUntil([] { return rememberedForPaplay() == kDAC; }, 5)) << "the session manager did not remember it";
    ASSERT_TRUE(routeTo("pacat", "speakers"));
    ASSERT_TRUE(heard("speakers", 440)) << "not routed";
    for (int restart = 1; restart <= 5; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        auto restarted = std::async(std::launch::async, [] { return test::restartSessionManager(40); });
        runUntil([&] { return restarted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 50);
        ASSERT_TRUE(restarted.get()) << "WirePlumber did not come back";
        runFor(3);  // written again, and saved a second after
        EXPECT_EQ(rememberedForPaplay(), kDAC) << "the user's output was lost by the restart\n" << test::metadata();
        EXPECT_TRUE(heard("speakers", 440)) << "not routed after the restart: the stream plays on "
                                            << test::sinkOfInput(input) << "\n" << test::metadata() << "links:\n"
                                            << test::toolOutput({"pw-link", "-l"}) << "the program's log:\n"
                                            << lastLogLines();
    }
    manager_->clearRoute("pacat");
    runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5);
    restartProgram();
    probe_->stopClient(pid);
    runFor(1.5);
    std::printf("[ figures  ] the user's output remembered after five restarts of the session manager and the program's "
                "quit: '%s'\n", rememberedForPaplay().c_str());
    EXPECT_EQ(rememberedForPaplay(), kDAC) << "the user's output was lost by the program's quit";
    const int next = probe_->startClient({"paplay", probe_->toneFile(440)});
    EXPECT_TRUE(heard(kDAC, 440)) << "the next stream does not play on the user's output";
    probe_->stopClient(next);
}
// The user chose the TV for an application in the desktop's mixer; the TV is switched off and the program
// routes the application meanwhile, then quits: the session manager still remembers the TV for it, while
// routed and after, and once the TV is back the application's next stream plays there. Also where the
// program's own file of away outputs cannot be written (a folder in its place).
TEST_F(SessionMemory, AnOutputAwayWhileRoutedStaysTheSessionManagersMemory) {
    namespace fs = std::filesystem;
    const fs::path awayFile = fs::path(std::getenv("XDG_STATE_HOME")) / "Quillotone" / "remembered-outputs.json";
    struct Case {
        const char* what;
        const char* app;
        bool folder;  // in place of the program's file
    };
    const Case cases[] = {{"its file writable", "paplay-tv-one", false}, {"a folder in place of its file", "paplay-tv-two", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string binary = pacatNamed(c.app);
        fs::remove_all(awayFile.parent_path());
        if (c.folder) fs::create_directories(awayFile / "inside");
        ASSERT_TRUE(probe_->addSink("hdmi-tv", "HDMI TV"));
        int pid = probe_->startClient({binary, probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        bool moved = false;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(pid), test::sinkIndexOf("hdmi-tv")));
            moved = heard("hdmi-tv", 440);
        }
        ASSERT_TRUE(moved) << "the desktop's move did not take";
        probe_->stopClient(pid);
        ASSERT_TRUE(runUntil([&] { return rememberedFor(c.app) == "hdmi-tv"; }, 5)) << "the session manager did not remember it";
        probe_->removeSink("hdmi-tv");

        // Away while routed.
        pid = probe_->startClient({binary, probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        ASSERT_TRUE(routeTo(c.app, kDAC));
        EXPECT_TRUE(heard(kDAC, 440)) << "not routed";
        runFor(1.5);  // the session manager saves a second after the last change
        EXPECT_EQ(rememberedFor(c.app), "hdmi-tv") << "lost while routed\n" << test::metadata();

        bool kept = false, playsThere = false;
        ASSERT_NO_FATAL_FAILURE(restartProgram([&] {
            probe_->stopClient(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kept = rememberedFor(c.app) == "hdmi-tv";
            // The TV is back: a new stream plays there (heard without the program, which is not there now).
            ASSERT_TRUE(probe_->addSink("hdmi-tv", "HDMI TV"));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const int next = probe_->startClient({binary, probe_->toneFile(440)});
            ASSERT_GT(next, 0);
            for (int i = 0; i < 20 && !playsThere; ++i) {
                ASSERT_TRUE(probe_->record("hdmi-tv"));
                std::this_thread::sleep_for(std::chrono::milliseconds(450));
                const uint64_t end = probe_->frames();
                playsThere = test::steadyToneRMS(probe_->recorded(end > 14400 ? end - 14400 : 0, end), 440, probe_->rate()) >
                             0.8 * kToneRMS;
                probe_->stopRecording();
            }
            probe_->stopClient(next);
        }));
        std::printf("[ figures  ] %s: the TV remembered after the quit: %s; the next stream on the TV: %s\n", c.what,
                    kept ? "yes" : "no", playsThere ? "yes" : "no");
        EXPECT_TRUE(kept) << "the session manager no longer remembers the TV after the program's quit: '"
                          << rememberedFor(c.app) << "'";
        EXPECT_TRUE(playsThere) << "the next stream does not play on the TV once it is back";
        manager_->clearRoute(c.app);
        runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5);
        probe_->removeSink("hdmi-tv");
        fs::remove_all(awayFile.parent_path());
    }
}
// The other release's memory file, left in a home shared with it (WirePlumber 0.5's on a 0.4 desktop and the
// other way round), holds another output for an application, or a sink of ours: the running session
// manager's memory of the application (the TV, away) is what it was, while routed and after the program.
// The running release's own file unreadable at a start is told once.
TEST_F(SessionMemory, AStaleMemoryFileOfAnotherReleaseChangesNothing) {
    namespace fs = std::filesystem;
    const fs::path running = sessionManagerMemoryFile();
    const bool runs05 = running.filename() == "stream-properties";
    const fs::path stale = running.parent_path() / (runs05 ? "restore-stream" : "stream-properties");
    auto staleEntry = [&](const std::string& app, const std::string& output) {
        const std::string key = "Output/Audio:application.name:" + app;
        return runs05 ? "[restore-stream]\n" + key + ":target=" + output + "\n"
                      : "[stream-properties]\n" + key + "={\"target\":\"" + output + "\"}\n";
    };
    struct Case {
        const char* what;
        const char* app;
        std::string output;  // the stale file's
    };
    const Case cases[] = {{"another output", "paplay-stale-one", kDAC},
                          {"a sink of ours", "paplay-stale-two", "quillotone-tap.paplay-stale-two"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string binary = pacatNamed(c.app);
        ASSERT_TRUE(probe_->addSink("hdmi-tv", "HDMI TV"));
        int pid = probe_->startClient({binary, probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        bool moved = false;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            ASSERT_TRUE(test::moveInMixer(test::sinkInputOf(pid), test::sinkIndexOf("hdmi-tv")));
            moved = heard("hdmi-tv", 440);
        }
        ASSERT_TRUE(moved) << "the desktop's move did not take";
        probe_->stopClient(pid);
        ASSERT_TRUE(runUntil([&] { return rememberedFor(c.app) == "hdmi-tv"; }, 5)) << "the session manager did not remember it";
        probe_->removeSink("hdmi-tv");

        ASSERT_NO_FATAL_FAILURE(restartProgram([&] { std::ofstream(stale) << staleEntry(c.app, c.output); }));
        pid = probe_->startClient({binary, probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        ASSERT_TRUE(routeTo(c.app, kDAC));
        EXPECT_TRUE(heard(kDAC, 440)) << "not routed";
        runFor(1.5);  // the session manager saves a second after the last change
        EXPECT_EQ(rememberedFor(c.app), "hdmi-tv") << "while routed\n" << test::metadata();
        std::string after;
        ASSERT_NO_FATAL_FAILURE(restartProgram([&] {
            probe_->stopClient(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            after = rememberedFor(c.app);
        }));
        std::printf("[ figures  ] a stale file naming %s: the session manager remembers '%s' after the program\n", c.what,
                    after.c_str());
        EXPECT_EQ(after, "hdmi-tv") << "after the program";
        manager_->clearRoute(c.app);
        runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5);
        fs::remove(stale);
    }

    // The running release's own file is junk at a start: said once, by its name.
    const std::string app = "paplay-stale-three";
    const std::string binary = pacatNamed(app);
    log::Store::shared().clear();
    ASSERT_NO_FATAL_FAILURE(restartProgram([&] { std::ofstream(running) << std::string(64, '\x01') << "\n"; }));
    for (int round = 0; round < 2; ++round) {
        const int pid = probe_->startClient({binary, probe_->toneFile(440)});
        ASSERT_TRUE(playing(pid));
        ASSERT_TRUE(routeTo(app, kDAC));
        probe_->stopClient(pid);
        manager_->clearRoute(app);
        runUntil([&] { return manager_->liveCount() == 0 && manager_->retiringCount() == 0; }, 5);
    }
    std::vector<std::string> told;
    for (const auto& line : log::Store::shared().lines())
        if (line.text.find(running.string()) != std::string::npos) told.push_back(line.text);
    ASSERT_EQ(told.size(), 1u) << "the unusable file is not told once";
    EXPECT_NE(told[0].find("not the session manager's memory"), std::string::npos) << told[0];
}

// While the session manager is away, a client makes a "default" metadata object of its own; the session
// manager comes back with its own, and the client's goes: a new stream of a routed application is moved
// onto its route, and a client writing our sink as the default output is put back. (Read in the metadata:
// WirePlumber 0.4 links no stream at all after a restart in a session where one has played.)
TEST_F(SessionMemory, AClientsDefaultMetadataMadeWhileTheSessionManagerIsAwayGivesWayToItsOwn) {
    FreshSession fresh;
    // A session started afresh: WirePlumber 0.4 restarted in one that has run a while chooses no default output.
    { FreshSession before; }
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID(kDAC).has_value() && defaultOutputUID() == "speakers"; }, 15));
    ASSERT_TRUE(test::stopSessionManager());
    ASSERT_TRUE(runUntil([&] { return defaultOutputUID().empty(); }, 5));
    auto other = std::make_unique<test::DefaultsExporter>();
    ASSERT_TRUE(other->exported());
    other->set("default.audio.sink", R"({"name":"usb-dac"})");
    ASSERT_TRUE(runUntil([&] { return defaultOutputUID() == kDAC; }, 5)) << "the program took no metadata meanwhile";
    auto restarted = std::async(std::launch::async, [] { return test::restartSessionManager(40); });
    runUntil([&] { return restarted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 50);
    ASSERT_TRUE(restarted.get()) << "WirePlumber did not come back";
    runFor(1);
    // (WirePlumber may write its default outputs into the client's object: its own then names none.)
    other.reset();
    runFor(1);

    const int pid = probe_->startClient({"paplay", probe_->toneFile(440)});
    ASSERT_TRUE(runUntil([&] {
        for (const auto& p : Processes::all())
            if (p.pid == pid) return true;
        return false;
    }, 10));
    // Its stream's node, by the daemon's word (the probe's connection went with the session before).
    uint32_t stream = SPA_ID_INVALID;
    runUntil([&] {
        const auto all = nlohmann::json::parse(test::toolOutput({"pw-dump"}), nullptr, false);
        for (const auto& object : all.is_array() ? all : nlohmann::json::array()) {
            const auto props = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
            const auto owner = props.find("application.process.id"), kind = props.find("media.class");
            if (owner == props.end() || kind == props.end() || *kind != "Stream/Output/Audio") continue;
            if ((owner->is_number() && owner->get<int>() == pid) || (owner->is_string() && *owner == std::to_string(pid)))
                stream = object.value("id", SPA_ID_INVALID);
        }
        return stream != SPA_ID_INVALID;
    }, 10);
    ASSERT_NE(stream, SPA_ID_INVALID) << "the application's stream is not found";
    RouteOutput out;
    out.uid = out.name = kDAC;
    ASSERT_TRUE(manager_->setOutputs("pacat", "paplay", {out}));
    ASSERT_TRUE(runUntil([&] { return manager_->liveCount() == 1; }, 10));
    const auto routed = Clock::now();
    EXPECT_TRUE(runUntil([&] { return test::streamsTargetingTapSinks().count(stream) > 0; }, 10))
        << "the routed stream was not moved in the session manager's metadata\n" << test::metadata();
    std::printf("[ figures  ] the routed stream moved %.2f s after its route was live\n",
                std::chrono::duration<double>(Clock::now() - routed).count());
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink",
                               R"({ "name": "quillotone-tap.pacat" })", "Spa:String:JSON"}));
    EXPECT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "speakers"; }, 5))
        << "a default naming our sink is not put back\n" << test::metadata();
    probe_->stopClient(pid);
}
// The session manager's memory holds a sink of ours as the configured default (a client wrote it while the
// program was not running); the user had chosen the headset before. At the start the headset is the
// configured default again and the default in effect, within a second, and the notice names it.
TEST_F(SessionMemory, AStartWithOurSinkAsTheConfiguredDefaultGivesBackTheUsersOwn) {
    const auto state = std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "wireplumber" / "default-nodes";
    auto saved = [&](const std::string& name) {
        std::ifstream in(state);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("default.configured.audio.sink=" + name) != std::string::npos;
    };
    ASSERT_TRUE(probe_->addSink("headset", "Headset", 500));
    ASSERT_TRUE(runUntil([&] { return Devices::findByUID("headset").has_value(); }, 5));
    ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", R"({ "name": "headset" })",
                               "Spa:String:JSON"}));
    ASSERT_TRUE(runUntil([&] { return metadataValue("default.audio.sink") == "headset"; }, 5)) << test::metadata();
    ASSERT_TRUE(runUntil([&] { return saved("headset"); }, 5)) << "the session manager did not save the user's choice";

    Clock::time_point started;
    ASSERT_NO_FATAL_FAILURE(restartProgram([&] {
        ASSERT_TRUE(test::runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                                   R"({ "name": "quillotone-tap.app1" })", "Spa:String:JSON"}));
        for (int i = 0; i < 50 && !saved("quillotone-tap.app1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(saved("quillotone-tap.app1")) << "the session manager did not save it";
        started = Clock::now();
    }));
    const bool back = runUntil([&] {
        return metadataValue("default.configured.audio.sink") == "headset" && metadataValue("default.audio.sink") == "headset";
    }, 10);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("[ figures  ] the user's headset configured and in effect %.2f s after the start\n", took);
    EXPECT_TRUE(back) << "not the user's own default\n" << test::metadata();
    EXPECT_LE(took, 1.0) << "later than a second after the start";
    runFor(1.5);
    EXPECT_EQ(metadataValue("default.configured.audio.sink"), "headset") << test::metadata();
    EXPECT_EQ(metadataValue("default.audio.sink"), "headset") << test::metadata();
    const auto told = toldSince(0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Headset is the default output again."), std::string::npos) << told[0];
    probe_->removeSink("headset");
}
}  // namespace
