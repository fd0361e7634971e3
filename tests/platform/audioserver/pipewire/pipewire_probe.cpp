/*
 * Runs and observes a private PipeWire session for tests. Free functions start, stop and freeze
 * its daemons through pid files named in the environment, and read its state by running command
 * line tools and parsing their text. The probe is a PipeWire client of its own: registry events on
 * its loop thread fill maps of nodes, ports and links, which the test thread polls until a
 * condition holds. Its recorder copies sinks' monitors into a ring addressed by a running frame
 * count, from which stretches are cut and measured as a tone. Two locks are in play, the loop's
 * and the probe's mutex; where both are needed, the loop's is taken first.
 */
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quill::test {

namespace {

using Clock = std::chrono::steady_clock;
// Length of the recording ring; sound older than this is overwritten.
constexpr double kRecordSeconds = 90;
// A player reaches the end of its file after this time, so a test has to be done with it within
// two minutes.
constexpr double kToneSeconds = 120;

// An unset variable and an empty one look the same to the callers, which take both as not
// configured.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// A missing key gives SPA_ID_INVALID, which matches no object, rather than 0, which is a valid id
// (the core's).
uint32_t toU32(const spa_dict* props, const char* key) {
    const char* v = spa_dict_lookup(props, key);
    return v == nullptr ? SPA_ID_INVALID : uint32_t(std::strtoul(v, nullptr, 10));
}

std::string text(const spa_dict* props, const char* key) {
    const char* v = spa_dict_lookup(props, key);
    return v == nullptr ? std::string() : std::string(v);
}

// Children the script must end whatever happens to this program.
void noteChild(pid_t pid) {
    // Without the variable there is no script keeping the list, and nothing is noted.
    std::string file = env("QUILL_PIPEWIRE_CHILDREN");
    if (file.empty()) return;
    std::ofstream(file, std::ios::app) << pid << "\n";
}

// Starts a program found through PATH, with no input and with both its outputs appended to one
// file. Returns 0 when it cannot be started, so callers test for 0 and not for a negative pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets several daemons write to the same log without overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added: descriptor 1 has to be open on the file before
    // it is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 0;
    noteChild(pid);
    return pid;
}

// Waits for a child that ends by itself, ending it when the time is up.
void endChildWithin(pid_t pid, Clock::time_point deadline) {
    // A pid of 0 or below would make kill and waitpid act on a group of processes, so a failed
    // spawn's 0 stops here.
    if (pid <= 0) return;
    while (Clock::now() < deadline) {
        // This wait also reaps the child, so none stays behind as a zombie.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void endChild(pid_t pid) {
    // The same guard as above: 0 would send the signal to this program's own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(3);
    // Three seconds to end cleanly on SIGTERM, then SIGKILL, which cannot be ignored, so the
    // blocking wait after it ends.
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

#ifndef QUILL_JACK_TONE
// The build may define another path; otherwise the bare name is used.
#define QUILL_JACK_TONE "jack_tone"
#endif

// Builds the command line for spawn. For example, a client name "x" with the port "a:b" gives
// pw-jack, the tone program, --name, x, a:b; the name kJackTone adds no --name option.
std::vector<std::string> jackTone(const std::string& clientName, std::vector<std::string> inputPorts) {
    std::vector<std::string> args{"pw-jack", QUILL_JACK_TONE};
    if (clientName != kJackTone) args.insert(args.end(), {"--name", clientName});
    args.insert(args.end(), inputPorts.begin(), inputPorts.end());
    return args;
}

bool privateDaemonConfigured() { return !env("QUILL_PIPEWIRE_CONF").empty(); }

// Finds the daemon by its pid file, so it works whether the script or startDaemon started it.
// SIGKILL leaves the daemon no time to remove its socket, which startDaemon does later.
bool killDaemon() {
    std::ifstream in(env("QUILL_PIPEWIRE_PIDFILE"));
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    if (kill(pid, SIGKILL) != 0) return false;
    waitpid(pid, nullptr, WNOHANG);  // ours when we started it
    return true;
}

bool startDaemon(double timeoutSeconds) {
    std::string runtime = env("PIPEWIRE_RUNTIME_DIR");
    if (!privateDaemonConfigured() || runtime.empty()) return false;
    // One deadline covers both socket waits and the ending of the old daemons between them; it is
    // not renewed at each step.
    auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
    auto waitForSocket = [&](const std::filesystem::path& socket) {
        while (!std::filesystem::exists(socket)) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    std::filesystem::path socket = std::filesystem::path(runtime) / "pipewire-0";
    std::filesystem::path pulse = std::filesystem::path(runtime) / "pulse/native";
    std::error_code ec;
    // A stale socket would satisfy waitForSocket at once, before the new daemon listens.
    std::filesystem::remove(socket, ec);  // left by a killed daemon
    // The session's other daemons end with the one they served.
    for (const char* file : {"QUILL_WIREPLUMBER_PIDFILE", "QUILL_PULSE_PIDFILE"}) {
        std::ifstream in(env(file));
        pid_t other = 0;
        if (in >> other && other > 0) endChild(other);
    }
    // Removed only after the old bridge has been told to end, so that the last wait of this
    // function looks for the new bridge's socket.
    std::filesystem::remove(pulse, ec);
    pid_t pid = spawn({"pipewire"}, env("QUILL_PIPEWIRE_LOG"));
    if (pid == 0) return false;
    // Written before the wait, so that killDaemon can find the new process even when its socket
    // does not appear in time.
    std::ofstream(env("QUILL_PIPEWIRE_PIDFILE"), std::ios::trunc) << pid << "\n";
    // The session manager and the PulseAudio bridge are clients of the daemon, so they start only
    // once there is a socket to connect to.
    if (!waitForSocket(socket)) return false;
    pid_t wireplumber = spawn({"wireplumber"}, env("QUILL_PIPEWIRE_LOG"));
    // A failed spawn writes 0 here, which the readers of the file take as no process.
    std::ofstream(env("QUILL_WIREPLUMBER_PIDFILE"), std::ios::trunc) << wireplumber << "\n";
    pid_t pulseDaemon = spawn({"pipewire-pulse"}, env("QUILL_PIPEWIRE_LOG"));
    std::ofstream(env("QUILL_PULSE_PIDFILE"), std::ios::trunc) << pulseDaemon << "\n";
    return wireplumber != 0 && pulseDaemon != 0 && waitForSocket(pulse);
}

bool stopSessionManager() {
    // The pid file is left as it is, because sessionManagerAlive reads the same file to tell
    // whether the process has gone.
    std::ifstream in(env("QUILL_WIREPLUMBER_PIDFILE"));
    pid_t old = 0;
    if (!(in >> old) || old <= 0) return false;
    // Started by the script, not by us: gone when /proc no longer has it (or it is a zombie).
    kill(old, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (sessionManagerAlive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (sessionManagerAlive()) kill(old, SIGKILL);
    // Even SIGKILL takes a moment to show in /proc, hence a second wait. In the worst case the
    // function takes about 6 s.
    deadline = Clock::now() + std::chrono::seconds(3);
    while (sessionManagerAlive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !sessionManagerAlive();
}

// Freezes the session manager with SIGSTOP, or lets it go on with SIGCONT. While frozen it still
// counts as alive, since its state is not that of a zombie, but it does not act on SIGTERM until
// continued; only SIGKILL ends it in that state.
bool holdSessionManager(bool held) {
    std::ifstream in(env("QUILL_WIREPLUMBER_PIDFILE"));
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0 || !sessionManagerAlive()) return false;
    return kill(pid, held ? SIGSTOP : SIGCONT) == 0;
}

// Returns true only once the new session manager has published a default sink, not merely when its
// process has started. Tests can then count on it handling streams.
bool restartSessionManager(double timeoutSeconds) {
    if (!stopSessionManager()) return false;
    pid_t wireplumber = spawn({"wireplumber"}, env("QUILL_PIPEWIRE_LOG"));
    if (wireplumber == 0) return false;
    std::ofstream(env("QUILL_WIREPLUMBER_PIDFILE"), std::ios::trunc) << wireplumber << "\n";
    auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
    // The time is checked between looks, and one look can take 5 s, so the function may return
    // that much after its deadline.
    while (Clock::now() < deadline) {
        // (pw-metadata waits while there is no "default" metadata: each look is bounded at 5 s.)
        if (metadata().find("default.audio.sink") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool sessionManagerAlive() {
    std::ifstream in(env("QUILL_WIREPLUMBER_PIDFILE"));
    pid_t pid = 0;
    // An empty or missing file, or the 0 of a failed spawn, reads as not alive.
    if (!(in >> pid) || pid <= 0) return false;
    // A child of ours that died is a zombie until reaped: ask /proc for its state.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name in parentheses may itself hold spaces and parentheses, so the last closing one is
    // sought. In "123 (a) b) S 1" it is followed by a space and then the state, S, at close + 2.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Runs a tool for at most 5 s and returns what it printed, errors included. The exit status is not
// reported: a tool that cannot be started gives an empty text, and one cut off at the limit gives
// what it had written so far.
std::string toolOutput(const std::vector<std::string>& args) {
    // The name depends on this process alone, so calls must not overlap: two at once would share
    // the file. Since spawn appends, the file is removed after each reading.
    std::string file = env("XDG_RUNTIME_DIR") + "/tool-" + std::to_string(::getpid()) + ".txt";
    pid_t pid = spawn(args, file);
    endChildWithin(pid, Clock::now() + std::chrono::seconds(5));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return text;
}

std::string metadata() { return toolOutput({"pw-metadata", "-n", "default"}); }

// A sink as the desktop's mixer names it to the PulseAudio bridge: by its index (the node's id), since the
// bridge can resolve a name to a sink of that name made and removed earlier.
std::string sinkIndexOf(const std::string& name) {
    // Each line starts with the index and the name. For "57 speakers ..." and the name "speakers"
    // the answer is "57".
    const std::string sinks = toolOutput({"pactl", "list", "short", "sinks"});
    std::istringstream lines(sinks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, sinkName;
        if (fields >> index >> sinkName && sinkName == name) return index;
    }
    // A sink that is not listed gives its name back, so the caller still has something to pass on.
    return name;
}

// The PulseAudio sink input of a player's stream, as the desktop's mixer names it; empty when none.
std::string sinkInputOf(int pid) {
    const std::string inputs = toolOutput({"pactl", "list", "sink-inputs"});
    // The closing quote is part of the pattern: without it pid 12 would also match pid 123.
    const size_t owner = inputs.find("application.process.id = \"" + std::to_string(pid) + "\"");
    if (owner == std::string::npos) return {};
    // The property stands inside its stream's block, so the heading it belongs to is the nearest
    // one before it. "Sink Input #83" gives "83".
    const size_t block = inputs.rfind("Sink Input #", owner);
    if (block == std::string::npos) return {};
    const size_t number = block + std::string("Sink Input #").size();
    return inputs.substr(number, inputs.find_first_of("\n", number) - number);
}

// The name of the sink a sink input plays on; empty when none.
std::string sinkOfInput(const std::string& input) {
    // Two lookups: the first list leads from the input to its sink's index, the second from that
    // index to the sink's name.
    std::string line, sink;
    std::istringstream inputs(toolOutput({"pactl", "list", "short", "sink-inputs"}));
    while (std::getline(inputs, line)) {
        std::istringstream fields(line);
        std::string index, on;
        if (fields >> index >> on && index == input) sink = on;
    }
    // When the input was not found, the sink's index is still empty and equals no index read
    // below, so the result is empty.
    std::istringstream sinks(toolOutput({"pactl", "list", "short", "sinks"}));
    while (std::getline(sinks, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name && index == sink) return name;
    }
    return {};
}

std::set<uint32_t> streamsTargetingTapSinks() {
    // Targets are written by the sink's serial.
    std::set<std::string> serials;
    // With exceptions off, text that is not JSON gives a discarded value, which is no array. No
    // serials are then collected and the result is empty.
    const auto dump = nlohmann::json::parse(toolOutput({"pw-dump"}), nullptr, false);
    if (dump.is_array()) {
        for (const auto& object : dump) {
            // Many objects have no properties; a missing key reads as an empty object, and the
            // check below skips it.
            const auto props = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
            const auto name = props.find("node.name"), serial = props.find("object.serial");
            if (name == props.end() || serial == props.end() || !name->is_string() || !serial->is_number()) continue;
            // A search from the back limited to position 0 is a test for the prefix. The serial is
            // kept as text because the metadata listing gives it as text.
            if (name->get<std::string>().rfind("quillotone-tap.", 0) == 0) serials.insert(std::to_string(serial->get<uint64_t>()));
        }
    }
    std::set<uint32_t> streams;
    std::istringstream lines(metadata());
    for (std::string line; std::getline(lines, line);) {
        // A line holding id:83 key:'target.object' value:'412' puts 83 into the result if 412 is
        // the serial of one of those sinks.
        const size_t id = line.find("id:"), value = line.find("key:'target.object' value:'");
        if (id == std::string::npos || value == std::string::npos) continue;
        const size_t from = value + std::string("key:'target.object' value:'").size();
        // The value runs up to the next single quote, and the id starts three characters after
        // "id:" begins.
        if (serials.count(line.substr(from, line.find('\'', from) - from)))
            streams.insert(uint32_t(std::strtoul(line.c_str() + id + 3, nullptr, 10)));
    }
    return streams;
}

std::map<std::string, std::string> metadataOf(uint32_t subject) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(metadata());
    // The space at the end keeps subject 5 from matching the lines of subject 50.
    const std::string id = "id:" + std::to_string(subject) + " ";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(id), key = line.find("key:'"), value = line.find("value:'");
        if (at == std::string::npos || key == std::string::npos || value == std::string::npos) continue;
        // The id has to stand as a word of its own, at the start of the line or after a space.
        if (at > 0 && line[at - 1] != ' ') continue;
        // 5 and 7 are the lengths of key:' and value:', so both positions are on the first
        // character inside the quotes.
        const size_t keyFrom = key + 5, valueFrom = value + 7;
        entries[line.substr(keyFrom, line.find('\'', keyFrom) - keyFrom)] = line.substr(valueFrom, line.find('\'', valueFrom) - valueFrom);
    }
    return entries;
}

// Reads the default sink of subject 0, whose value is a small JSON object: { "name": "usb-dac" }
// gives usb-dac. No entry gives an empty string.
std::string defaultInEffect() {
    auto values = metadataOf(0);
    auto it = values.find("default.audio.sink");
    if (it == values.end()) return {};
    const size_t from = it->second.find("\"name\"");
    // Each search starts where the last one ended, and a failed one is carried on as npos, so a
    // value without a quoted name falls through to the return, which then gives the value whole.
    const size_t open = from == std::string::npos ? from : it->second.find('"', it->second.find(':', from));
    const size_t close = open == std::string::npos ? open : it->second.find('"', open + 1);
    return close == std::string::npos ? it->second : it->second.substr(open + 1, close - open - 1);
}

bool pickedAsDefault(const std::string& sink) {
    // Deletes the configured choice first, since the session manager would prefer it to a sink it
    // picks itself.
    runTool({"pw-metadata", "-n", "default", "-d", "0", "default.configured.audio.sink"});
    auto picked = [&](double seconds) {
        // Looks once before checking the time. Each look runs a tool, so a slow one can carry the
        // wait past its limit.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);;) {
            if (defaultInEffect() == sink) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // The session manager gets 2 s to choose the sink by its own rules; only then is the default
    // in effect written directly, with 5 s to show.
    if (picked(2)) return true;
    runTool({"pw-metadata", "-n", "default", "0", "default.audio.sink", "{ \"name\": \"" + sink + "\" }", "Spa:String:JSON"});
    return picked(5);
}

// False also when the dump could not be read, so a false answer alone does not prove that the
// object has gone.
bool serialPresent(const std::string& serial) {
    const auto dump = nlohmann::json::parse(toolOutput({"pw-dump"}), nullptr, false);
    for (const auto& object : dump.is_array() ? dump : nlohmann::json::array()) {
        const auto props = object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (auto s = props.find("object.serial"); s != props.end() && s->is_number() && std::to_string(s->get<uint64_t>()) == serial)
            return true;
    }
    return false;
}

// True only when the tool ended by itself with status 0. One that could not be started, was ended
// by a signal or ran out of time gives false, and its output is dropped.
bool runTool(const std::vector<std::string>& args, double seconds) {
    pid_t pid = spawn(args, "/dev/null");
    if (pid == 0) return false;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

#ifndef QUILL_DESKTOP_MIXER
#define QUILL_DESKTOP_MIXER "desktop_mixer"
#endif

bool moveInMixer(const std::string& input, const std::string& sinkIndex) {
    // Its connection, the move, and its stay of at most 3 s, each bounded.
    return runTool({QUILL_DESKTOP_MIXER, input, sinkIndex}, 15);
}

// Measures how much of one frequency the sound holds, by correlating it with a cosine and a sine.
// Using both makes the result independent of the tone's phase, and other sound largely averages
// out.
double toneRMS(const std::vector<float>& stereo, double hz, double rate) {
    size_t n = stereo.size() / 2;
    if (n == 0) return 0;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        // The channels are averaged: a tone on only one of them reads half its level, and channels
        // in opposite phase cancel out.
        double x = 0.5 * (stereo[2 * i] + stereo[2 * i + 1]);
        double phase = 2 * std::numbers::pi * hz * double(i) / rate;
        re += x * std::cos(phase);
        im += x * std::sin(phase);
    }
    // A sine of peak A gives |sum| = A n / 2; its RMS is A / sqrt 2.
    return std::sqrt(re * re + im * im) * 2 / double(n) / std::sqrt(2.0);
}

// Takes the median level over blocks of a tenth of a second, so that a short gap or click does not
// pull the result down or up as it would an average.
double steadyToneRMS(const std::vector<float>& stereo, double hz, double rate) {
    // At 48000 Hz a block is 4800 frames, or 9600 floats, and holds 44 whole periods of a 440 Hz
    // tone. Half a second gives five blocks, and the third in order of level is the result.
    auto block = size_t(rate / 10) * 2;
    std::vector<double> levels;
    for (size_t at = 0; at + block <= stereo.size(); at += block)
        levels.push_back(toneRMS({stereo.begin() + long(at), stereo.begin() + long(at + block)}, hz, rate));
    // A recording shorter than one block is measured as a whole; an empty one gives 0.
    if (levels.empty()) return toneRMS(stereo, hz, rate);
    // Only the middle element has to be in its place. With an even count it is the upper of the
    // two middle ones.
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// ---------------------------------------------------------------------------------------------------

void Probe::global(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                   const spa_dict* props) {
    (void)permissions;
    (void)version;
    auto* self = static_cast<Probe*>(data);
    // Events arrive on the loop thread while it holds the loop's lock, so mutex_ comes second.
    // Code that takes mutex_ first and then waits for the loop's lock would deadlock with this.
    std::lock_guard lock(self->mutex_);
    std::string t = type;
    if (t == PW_TYPE_INTERFACE_Node) {
        self->nodes_[id] = Node{text(props, "node.name")};
    } else if (t == PW_TYPE_INTERFACE_Port) {
        self->ports_[id] = Port{toU32(props, "node.id"), text(props, "port.direction") == "out",
                                text(props, "port.monitor") == "true", text(props, "port.name")};
    } else if (t == PW_TYPE_INTERFACE_Link) {
        // A link is kept as its two port ids; the nodes at its ends are found through the ports.
        self->links_[id] = Link{toU32(props, "link.output.port"), toU32(props, "link.input.port")};
        auto name = [&](const char* key) {
            // The node may not be known, or not any more; the name is then "?" rather than a new
            // empty entry in the map.
            auto n = self->nodes_.find(toU32(props, key));
            return n == self->nodes_.end() ? std::string("?") : n->second.name;
        };
        // Unlike links_, this list keeps links that have gone. Each is stamped with the frames
        // recorded so far, which places it in time against the sound.
        self->linksSeen_.push_back({name("link.output.node"), name("link.input.node"), self->written_.load()});
    }
    pw_thread_loop_signal(self->loop_, false);
}

void Probe::globalRemove(void* data, uint32_t id) {
    auto* self = static_cast<Probe*>(data);
    std::lock_guard lock(self->mutex_);
    // An id belongs to at most one of the maps, and erasing a missing key does nothing, so the
    // type need not be known.
    self->nodes_.erase(id);
    self->ports_.erase(id);
    self->links_.erase(id);
    pw_thread_loop_signal(self->loop_, false);
}

void Probe::done(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Probe*>(data);
    // Only answers for the core belong to sync. The number is written under the loop's lock, which
    // sync takes to read it.
    if (id == PW_ID_CORE) self->doneSeq_ = seq;
    pw_thread_loop_signal(self->loop_, false);
}

void Probe::process(void* data, spa_io_position* position) {
    // Called on the real-time data thread, so it takes no lock and allocates nothing: it only
    // writes to the ring made in the constructor and to atomics.
    auto* self = static_cast<Probe*>(data);
    if (position == nullptr) return;
    uint32_t n = uint32_t(position->clock.duration);
    const float* in[4];
    for (int c = 0; c < 4; ++c) {
        // A port that is unused or has no buffer this cycle gives null and is recorded as silence,
        // so all channels stay aligned and the frame count goes on.
        in[c] = self->recorderPorts_[c] != nullptr
                    ? static_cast<const float*>(pw_filter_get_dsp_buffer(self->recorderPorts_[c], n))
                    : nullptr;
    }
    uint64_t at = self->written_.load();
    // One frame takes four floats: left and right of the first sink, then of the second.
    size_t capacity = self->ring_.size() / 4;
    for (uint32_t i = 0; i < n; ++i) {
        size_t slot = size_t((at + i) % capacity);
        for (int c = 0; c < 4; ++c) self->ring_[4 * slot + size_t(c)] = in[c] != nullptr ? in[c][i] : 0.0f;
    }
    self->cycle_.store(n);
    // The count is raised after the samples are in place, so a reader that sees it also finds the
    // sound. This is the only writer, so a separate load and store are enough.
    self->written_.store(at + n);
}

// Offers the daemon a "default" metadata held by this process. What is exported is a hand-made
// interface in front of the real metadata, so that addListener can step in at the moment a client
// binds it.
DefaultsExporter::DefaultsExporter() {
    static const pw_metadata_methods methods = {PW_VERSION_METADATA_METHODS, &DefaultsExporter::addListener,
                                                &DefaultsExporter::setProperty, &DefaultsExporter::clear};
    // The methods receive the address of calls_ as their object, and its owner field leads back to
    // this instance.
    calls_.iface = SPA_INTERFACE_INIT(PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, &methods, &calls_);
    calls_.owner = this;
    loop_ = pw_thread_loop_new("test-defaults", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    // Without a connection nothing is created, export_ stays null, and the wait below is skipped.
    if (core_ != nullptr) {
        spa_dict_item items[] = {{PW_KEY_METADATA_NAME, "default"}};
        spa_dict props = SPA_DICT_INIT_ARRAY(items);
        metadata_ = pw_context_create_metadata(context_, "default", pw_properties_new_dict(&props), 0);
        if (metadata_ != nullptr)
            export_ = static_cast<pw_proxy*>(pw_core_export(core_, PW_TYPE_INTERFACE_Metadata, &props, &calls_.iface, 0));
    }
    pw_thread_loop_unlock(loop_);
    // The daemon's answer is handled on the loop thread, so the lock is let go between looks. 200
    // looks 50 ms apart give it about 10 s.
    for (int i = 0; export_ != nullptr && i < 200 && id_ == SPA_ID_INVALID; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pw_thread_loop_lock(loop_);
        id_ = pw_proxy_get_bound_id(export_);
        pw_thread_loop_unlock(loop_);
    }
}

DefaultsExporter::~DefaultsExporter() {
    pw_thread_loop_lock(loop_);
    // The exported proxy goes before the metadata that its calls are passed on to, and both before
    // the connection.
    if (export_ != nullptr) pw_proxy_destroy(export_);
    if (metadata_ != nullptr) pw_impl_metadata_destroy(metadata_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    // Stopping joins the loop thread, which needs the lock to finish, so the lock is released
    // first. The context uses the loop and is destroyed before it.
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

int DefaultsExporter::addListener(void* object, spa_hook* listener, const pw_metadata_events* events, void* data) {
    auto* self = static_cast<Calls*>(object)->owner;
    pw_metadata* real = pw_impl_metadata_get_implementation(self->metadata_);
    // A client's bind asks for all we hold; until that is sent (and our answer to the daemon's ping after
    // it), a change reaches the binding client alone.
    if (self->atNextBind_) {
        pw_metadata_set_property(real, PW_ID_CORE, self->atNextBind_->first.c_str(), "Spa:String:JSON",
                                 self->atNextBind_->second.c_str());
        // Cleared so that one request changes one bind only; the flag then tells setWhileBinding
        // that it has happened.
        self->atNextBind_.reset();
        self->setAtBind_ = true;
    }
    // The listener is added after the change, so the entries it is sent at first already hold the
    // new value.
    return pw_metadata_add_listener(real, listener, events, data);
}

int DefaultsExporter::setProperty(void* object, uint32_t subject, const char* key, const char* type, const char* value) {
    auto* self = static_cast<Calls*>(object)->owner;
    return pw_metadata_set_property(pw_impl_metadata_get_implementation(self->metadata_), subject, key, type, value);
}

int DefaultsExporter::clear(void* object) {
    auto* self = static_cast<Calls*>(object)->owner;
    return pw_metadata_clear(pw_impl_metadata_get_implementation(self->metadata_));
}

void DefaultsExporter::set(const std::string& key, const std::optional<std::string>& value) {
    pw_thread_loop_lock(loop_);
    // A null type and value remove the key, which is how an absent value is passed on.
    if (metadata_ != nullptr)
        pw_impl_metadata_set_property(metadata_, PW_ID_CORE, key.c_str(), value ? "Spa:String:JSON" : nullptr,
                                      value ? value->c_str() : nullptr);
    pw_thread_loop_unlock(loop_);
}

bool DefaultsExporter::setWhileBinding(const std::string& key, const std::string& value) {
    if (!exported()) return false;
    // addListener reads these two on the loop thread, so they are set together under its lock and
    // before the binding client starts.
    pw_thread_loop_lock(loop_);
    atNextBind_ = {key, value};
    setAtBind_ = false;
    pw_thread_loop_unlock(loop_);
    // Another client binds it, as pw-metadata does.
    const int binder = spawn({"pw-metadata", "-n", "default"}, "/dev/null");
    // Waits up to about 10 s for the loop thread to report the bind.
    for (int i = 0; i < 200 && !setAtBind_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (binder > 0) {
        // The client may have ended already; it is not reaped yet, so its pid is still ours, and
        // the wait below collects it either way.
        kill(binder, SIGKILL);
        waitpid(binder, nullptr, 0);
    }
    return setAtBind_;
}

Probe::Probe() {
    pw_init(nullptr, nullptr);
    // Members named one by one: PipeWire 1.x added events (bound_props) that 0.3's headers lack.
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &Probe::done;
        return events;
    }();
    static const pw_registry_events registryEvents = {PW_VERSION_REGISTRY_EVENTS, &Probe::global, &Probe::globalRemove};
    // 90 s at 48000 frames make 4,320,000 frames of four floats, about 69 MB. The size must not
    // change later, since the recorder writes here without a lock.
    ring_.assign(size_t(kRecordSeconds * 48000) * 4, 0.0f);
    loop_ = pw_thread_loop_new("test-probe", nullptr);
    // Real-time, as the graph it records: on an ordinary thread a busy machine makes the recorder miss
    // cycles, and a sound seems to have lost them.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME,
                                                "quillotone-test-probe", nullptr),
                              0);
    pw_thread_loop_start(loop_);
    // The loop already runs, so every call on its objects from this thread needs its lock.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ != nullptr) {
        pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
    }
    pw_thread_loop_unlock(loop_);
    // The daemon answers after it has sent the objects that already exist, so the maps are filled
    // when the constructor returns.
    sync();
}

Probe::~Probe() {
    stopPlayer();
    // Goes through a copy, because stopClient erases from clients_.
    for (int pid : std::vector<int>(clients_)) stopClient(pid);
    pw_thread_loop_lock(loop_);
    if (recorder_ != nullptr) {
        // The hook goes first, so that destroying the filter calls nothing back on this object.
        spa_hook_remove(&recorderHook_);
        pw_filter_destroy(recorder_);
        recorder_ = nullptr;
    }
    for (auto& l : madeLinks_) {  // links to a stopped player or recorder: gone or going anyway
        spa_hook_remove(&l->hook);
        pw_proxy_destroy(l->proxy);
    }
    madeLinks_.clear();
    for (auto& [name, sink] : sinks_) pw_proxy_destroy(sink);
    sinks_.clear();
    if (core_ != nullptr) {
        spa_hook_remove(&registryHook_);
        // The registry is a proxy on the connection, so it has to go before the connection is
        // closed.
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        spa_hook_remove(&coreHook_);
        pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    // Called without the lock, as the loop thread has to finish before it can be joined.
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
    std::error_code ec;
    for (const auto& file : toneFiles_) std::filesystem::remove(file, ec);
}

// Polls a condition on the maps. The condition runs with mutex_ held, so it has to read the maps
// directly and must not call a method that locks or syncs, such as linksFrom.
bool Probe::waitFor(double seconds, const std::function<bool()>& ready) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (ready()) return true;
        }
        // Sleeps outside the lock, or the registry events that make the condition true could not
        // get in.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    // One last look, for a change that came during the last sleep or a time of 0.
    return ready();
}

// A round trip to the daemon: once its answer is here, events it sent earlier have been handled
// too. Must not be called with mutex_ held, since the loop thread needs it to get through those
// events.
bool Probe::sync(double seconds) {
    if (core_ == nullptr) return false;
    pw_thread_loop_lock(loop_);
    int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    pw_thread_loop_unlock(loop_);
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        pw_thread_loop_lock(loop_);
        // Numbers rise with each request, so the answer to a later one also covers this one.
        bool done = doneSeq_ >= seq;
        pw_thread_loop_unlock(loop_);
        if (done) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

uint32_t Probe::nodeID(const std::string& name) const {
    // "#57" names a node by its id, for when several share a name; any other text is taken as a
    // name and the first match wins. The caller holds mutex_.
    if (name.rfind('#', 0) == 0) {
        const uint32_t id = uint32_t(std::strtoul(name.c_str() + 1, nullptr, 10));
        return nodes_.count(id) ? id : SPA_ID_INVALID;
    }
    for (const auto& [id, n] : nodes_) {
        if (n.name == name) return id;
    }
    return SPA_ID_INVALID;
}

uint32_t Probe::portID(uint32_t node, bool output, const std::string& name) const {
    for (const auto& [id, p] : ports_) {
        // Direction is part of the key, since an input and an output of one node may have the same
        // name. The caller holds mutex_ here too.
        if (p.node == node && p.output == output && p.name == name) return id;
    }
    return SPA_ID_INVALID;
}

bool Probe::link(const std::string& outNode, const std::string& outPort, const std::string& inNode,
                 const std::string& inPort) {
    uint32_t from = SPA_ID_INVALID, to = SPA_ID_INVALID;
    // Names are resolved anew at each look, so a node or port that appears within the 5 s is still
    // found.
    bool found = waitFor(5, [&] {
        from = portID(nodeID(outNode), true, outPort);
        to = portID(nodeID(inNode), false, inPort);
        return from != SPA_ID_INVALID && to != SPA_ID_INVALID;
    });
    if (!found) return false;
    pw_thread_loop_lock(loop_);
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", from);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", to);
    // A lingering link stays when the client that made it goes away.
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "true");
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy != nullptr) {
        static const pw_proxy_events events = [] {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.removed = [](void* data) { static_cast<MadeLink*>(data)->removed = true; };
            return e;
        }();
        // Kept on the heap: the hook inside is part of PipeWire's listener list and must not move
        // when the vector grows.
        auto made = std::make_unique<MadeLink>();
        made->proxy = proxy;
        pw_proxy_add_listener(proxy, &made->hook, &events, made.get());
        madeLinks_.push_back(std::move(made));
    }
    pw_thread_loop_unlock(loop_);
    // A proxy only means that the request was sent. The link counts as made when the registry
    // lists one between these two ports.
    return proxy != nullptr && waitFor(5, [&] {
        for (const auto& [id, l] : links_) {
            if (l.out == from && l.in == to) return true;
        }
        return false;
    });
}

int Probe::churnLinks(const std::string& outNode, const std::string& outPort, const std::string& inNode,
                      const std::string& inPort, double seconds) {
    uint32_t from = SPA_ID_INVALID, to = SPA_ID_INVALID;
    if (!waitFor(5, [&] {
            from = portID(nodeID(outNode), true, outPort);
            to = portID(nodeID(inNode), false, inPort);
            return from != SPA_ID_INVALID && to != SPA_ID_INVALID;
        }))
        return 0;
    int made = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // A batch made, seen made by the daemon, then taken down: each link lives a round trip.
        std::vector<pw_proxy*> batch;
        // The lock is held only while requests are queued. Keeping it through the sync would stop
        // the loop that has to receive the answer.
        pw_thread_loop_lock(loop_);
        for (int i = 0; i < 50; ++i) {
            pw_properties* props = pw_properties_new(nullptr, nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", from);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", to);
            // These links do not linger, so destroying the proxies takes them down.
            pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
            auto* proxy = static_cast<pw_proxy*>(
                pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (proxy != nullptr) batch.push_back(proxy);
        }
        pw_thread_loop_unlock(loop_);
        sync();
        pw_thread_loop_lock(loop_);
        for (pw_proxy* proxy : batch) pw_proxy_destroy(proxy);
        pw_thread_loop_unlock(loop_);
        sync();
        // Counts the requests that got a proxy, in whole batches, so the result is normally a
        // multiple of 50.
        made += int(batch.size());
    }
    return made;
}

bool Probe::unlinkFrom(const std::string& nodeName) {
    sync();
    // Reads the maps, so it runs only under mutex_: taken explicitly below, and by waitFor at the
    // end.
    auto from = [&] {
        std::vector<uint32_t> ids;
        const uint32_t node = nodeID(nodeName);
        for (const auto& [id, l] : links_) {
            auto p = ports_.find(l.out);
            if (p != ports_.end() && p->second.node == node) ids.push_back(id);
        }
        return ids;
    };
    // The loop's lock first, then mutex_, the same order as in the events.
    pw_thread_loop_lock(loop_);
    {
        std::lock_guard lock(mutex_);
        // Removes links by their global id, whoever made them.
        for (uint32_t id : from()) pw_registry_destroy(registry_, id);
    }
    pw_thread_loop_unlock(loop_);
    return waitFor(5, [&] { return from().empty(); });
}

std::set<std::string> Probe::linksFrom(const std::string& nodeName) {
    // Synced before locking, so that the maps are up to date; with the lock held the sync could
    // not finish.
    sync();
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    // Gives "node:port", with "?" for what is no longer known. A stereo player gives two entries
    // such as "pw-cat:output_FL -> speakers:playback_FL", which can be compared after relinking,
    // when ids have changed.
    auto describe = [&](uint32_t port) {
        auto p = ports_.find(port);
        if (p == ports_.end()) return std::string("?");
        auto n = nodes_.find(p->second.node);
        return (n == nodes_.end() ? std::string("?") : n->second.name) + ":" + p->second.name;
    };
    for (const auto& [id, l] : links_) {
        auto p = ports_.find(l.out);
        if (p == ports_.end()) continue;
        auto n = nodes_.find(p->second.node);
        if (n != nodes_.end() && n->second.name == nodeName) out.insert(describe(l.out) + " -> " + describe(l.in));
    }
    return out;
}

// Lists links ever seen into the node since a frame of the recording, including those already
// gone, which linksFrom cannot show.
std::vector<Probe::LinkMade> Probe::linksMadeInto(const std::string& nodeName, uint64_t since) {
    sync();
    std::lock_guard lock(mutex_);
    std::vector<LinkMade> out;
    for (const LinkSeen& l : linksSeen_) {
        if (l.to == nodeName && l.frame >= since) out.push_back({l.from, l.frame});
    }
    return out;
}

std::string Probe::toneFile(double hz) {
    std::string file = env("XDG_RUNTIME_DIR") + "/tone-" + std::to_string(::getpid()) + "-" +
                       std::to_string(int(hz)) + ".wav";
    // Written once and used again by later players of the same frequency. The name holds whole
    // hertz only.
    if (!std::filesystem::exists(file)) {
        auto wav = toneWAV(kToneSeconds, hz, 0.5f);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    }
    // Noted even when the file was already there, so that the destructor removes it.
    toneFiles_.insert(file);
    return file;
}

int Probe::startPlayer(const std::string& sinkName) {
    // One player at a time: playerPID_ holds a single pid, and a second would share the node name
    // "pw-cat".
    stopPlayer();
    // The session manager links it, as it links any player.
    playerPID_ = startClient({"pw-cat", "-p", "--target", sinkName, toneFile(440)});
    if (playerPID_ == 0) return 0;
    // A running process is not enough: the player counts as started when a link from it to the
    // wanted sink exists. If none appears within 10 s it is ended and 0 is returned.
    if (!waitFor(10, [&] {
            for (const auto& [id, l] : links_) {
                auto out = ports_.find(l.out), in = ports_.find(l.in);
                if (out == ports_.end() || in == ports_.end()) continue;
                if (nodes_[out->second.node].name == "pw-cat" && nodes_[in->second.node].name == sinkName) return true;
            }
            return false;
        })) {
        stopPlayer();
        return 0;
    }
    return playerPID_;
}

int Probe::startClient(const std::vector<std::string>& args) {
    pid_t pid = spawn(args, env("QUILL_PIPEWIRE_LOG"));
    // Remembered so that the destructor ends it if the test does not.
    if (pid != 0) clients_.push_back(pid);
    return pid;
}

void Probe::stopClient(int pid) {
    endChild(pid);
    std::erase(clients_, pid);
}

// Tells, without waiting, whether a client has ended by itself. The look also reaps it, so the
// answer is true only once for each pid.
bool Probe::finished(int pid) {
    if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != pid) return false;
    std::erase(clients_, pid);
    return true;
}

void Probe::stopPlayer() {
    // With no player this does nothing, so it can be called at any time.
    if (playerPID_ != 0) stopClient(playerPID_);
    playerPID_ = 0;
}

uint32_t Probe::nodeIDOf(const std::string& name) {
    sync();
    std::lock_guard lock(mutex_);
    return nodeID(name);
}

std::set<std::string> Probe::nodesNamed(const std::string& prefix) {
    sync();
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [id, n] : nodes_)
        if (n.name.rfind(prefix, 0) == 0) out.insert(n.name);
    return out;
}

// Returns the ids of all nodes with this name, where nodeID would stop at the first.
std::set<uint32_t> Probe::nodesOfName(const std::string& name) {
    sync();
    std::lock_guard lock(mutex_);
    std::set<uint32_t> out;
    for (const auto& [id, n] : nodes_)
        if (n.name == name) out.insert(id);
    return out;
}

bool Probe::addSink(const std::string& name, const std::string& description, int priority) {
    pw_thread_loop_lock(loop_);
    // Its ports are left to the session manager, which makes them once: ports of the adapter's own that it
    // then makes again come and go within a moment, and a JACK client of PipeWire 0.3.65 that binds one
    // already gone is shut down by the error.
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[ FL FR ]", "device.bus", "usb",
        nullptr);
    // Without a positive priority the property is left out, and the session manager uses its own.
    if (priority > 0) pw_properties_setf(props, "priority.session", "%d", priority);
    // One named as the program's own sinks are is kept by the session manager as they are (under their
    // one media name, its volume not restored), so it leaves no entry of its name in the user's state.
    if (name.rfind("quillotone-tap.", 0) == 0) {
        pw_properties_set(props, PW_KEY_MEDIA_NAME, "Quillotone Tap");
        pw_properties_set(props, "state.restore-props", "false");
    }
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (proxy != nullptr) sinks_[name] = proxy;
    pw_thread_loop_unlock(loop_);
    // Known by its id: a node of another client may have its name.
    return proxy != nullptr && waitFor(5, [&] {
        // The bound id is invalid until the daemon has answered. The ports come later still, from
        // the session manager, so both the playback and the monitor side are waited for before the
        // sink is used.
        const uint32_t node = pw_proxy_get_bound_id(proxy);
        return node != SPA_ID_INVALID && portID(node, false, "playback_FR") != SPA_ID_INVALID &&
               portID(node, true, "monitor_FR") != SPA_ID_INVALID;
    });
}

uint32_t Probe::sinkID(const std::string& name) {
    pw_thread_loop_lock(loop_);
    auto it = sinks_.find(name);
    // Asks the proxy rather than the name map, so it is this probe's own sink even if another node
    // has the name.
    const uint32_t id = it == sinks_.end() ? SPA_ID_INVALID : pw_proxy_get_bound_id(it->second);
    pw_thread_loop_unlock(loop_);
    return id;
}

void Probe::removeSink(const std::string& name) {
    pw_thread_loop_lock(loop_);
    auto it = sinks_.find(name);
    if (it != sinks_.end()) {
        // The sink goes with its proxy, as it was not made to linger.
        pw_proxy_destroy(it->second);
        sinks_.erase(it);
    }
    pw_thread_loop_unlock(loop_);
    // Waits for the name to leave the registry, so that a sink of the same name can be added next.
    // Another node that has the name keeps this waiting for the full 5 s.
    waitFor(5, [&] { return nodeID(name) == SPA_ID_INVALID; });
}

bool Probe::record(const std::string& sinkName) { return record(sinkName, std::string()); }

bool Probe::record(const std::string& sinkName, const std::string& secondSink) {
    static const pw_filter_events events = {PW_VERSION_FILTER_EVENTS, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &Probe::process, nullptr, nullptr};
    // Only one recorder exists at a time. The frame count is not reset, so positions go on rising
    // from one recording to the next, and a caller notes the count where its stretch begins.
    stopRecording();
    // A new name each time: the last recorder may still be in the registry.
    std::string name = "quillotone-test-recorder." + std::to_string(::getpid()) + "." + std::to_string(++recordings_);
    pw_thread_loop_lock(loop_);
    recorder_ = pw_filter_new(core_, name.c_str(),
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_NODE_NAME, name.c_str(),
                                                PW_KEY_NODE_AUTOCONNECT, "false", nullptr));
    pw_filter_add_listener(recorder_, &recorderHook_, &events, this);
    static const char* const portNames[4] = {"in_FL", "in_FR", "in2_FL", "in2_FR"};
    const int ports = secondSink.empty() ? 2 : 4;
    for (int c = 0; c < 4; ++c) {
        // Ports are set before the filter connects, and unused ones are null, so the recorder's
        // callback finds all four entries valid and writes silence for the second sink when there
        // is none.
        recorderPorts_[c] = c >= ports ? nullptr
                                       : pw_filter_add_port(recorder_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS,
                                                            sizeof(uint64_t),
                                                            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                                              PW_KEY_PORT_NAME, portNames[c], nullptr),
                                                            nullptr, 0);
    }
    // With this flag the callback runs directly on the data thread, not on the loop.
    int rc = pw_filter_connect(recorder_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
    pw_thread_loop_unlock(loop_);
    // link waits for the ports to appear, which needs the loop running, so the lock is released
    // first. It also fails after 5 s if the sink does not exist.
    bool linked = rc >= 0 && link(sinkName, "monitor_FL", name, "in_FL") && link(sinkName, "monitor_FR", name, "in_FR");
    if (linked && !secondSink.empty())
        linked = link(secondSink, "monitor_FL", name, "in2_FL") && link(secondSink, "monitor_FR", name, "in2_FR");
    // On failure the recorder stays in place until the next stopRecording, which record and the
    // destructor see to.
    return linked;
}

void Probe::stopRecording() {
    pw_thread_loop_lock(loop_);
    // Does nothing without a recorder. The ring and the frame count are kept, so sound already
    // recorded can still be read afterwards.
    if (recorder_ != nullptr) {
        spa_hook_remove(&recorderHook_);
        pw_filter_destroy(recorder_);
        recorder_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
}

std::vector<float> Probe::recorded(uint64_t from, uint64_t to, int sink) const {
    uint64_t written = written_.load();
    size_t capacity = ring_.size() / 4;
    to = std::min(to, written);
    // Older frames have been overwritten. With room for 4,320,000 frames and 5,000,000 written,
    // the earliest left is frame 680,000, and an earlier start is moved up to it.
    if (written > capacity) from = std::max<uint64_t>(from, written - capacity);
    std::vector<float> out;
    // The second sink's pair starts at the third float of a frame; any value other than 1 reads
    // the first sink.
    const size_t first = sink == 1 ? 2 : 0;
    // The result is interleaved stereo and may be shorter than asked for; it is empty when the
    // start is not before the end.
    for (uint64_t f = from; f < to; ++f) {
        size_t slot = size_t(f % capacity);
        out.push_back(ring_[4 * slot + first]);
        out.push_back(ring_[4 * slot + first + 1]);
    }
    return out;
}

}  // namespace quill::test
