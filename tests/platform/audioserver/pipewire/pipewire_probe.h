#pragma once
// The tests' own hands on the private PipeWire daemon, apart from the server under test: a player
// process (pw-cat) linked to a sink by the test itself, a recorder on a sink's monitor ports, null sinks
// made and removed on demand, the links between named nodes, and stopping and starting the daemon.
// The daemon and its folders come from the script that runs the tests (private_daemon.sh).

#include "tests/support/tone_wav.h"

#include <pipewire/pipewire.h>
#include <pipewire/filter.h>
#include <pipewire/impl-metadata.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill::test {

// Whether the script set up a private daemon for this run.
bool privateDaemonConfigured();
// Kills the daemon at once (SIGKILL) / starts it again with the same configuration; bounded waits.
// In the desktop session WirePlumber and pipewire-pulse are started again with it.
bool killDaemon();
bool startDaemon(double timeoutSeconds = 10);
// Whether the session's WirePlumber still runs.
bool sessionManagerAlive();
// Ends the session's WirePlumber and starts it again (bounded); true once the new one has chosen a
// default output.
bool restartSessionManager(double timeoutSeconds = 30);
// Ends the session's WirePlumber (bounded); true once it is gone.
bool stopSessionManager();
// Stops the session's WirePlumber where it is (SIGSTOP) / lets it go on (SIGCONT): a session manager that
// gets to what happened meanwhile only later, as a loaded machine's does.
bool holdSessionManager(bool held);
// What a tool prints (bounded); what `pw-metadata -n default` prints.
std::string toolOutput(const std::vector<std::string>& args);
std::string metadata();
// A sink as the desktop's mixer names it to the PulseAudio bridge (its index); the PulseAudio sink input of
// a player's stream, empty when none; the name of the sink a sink input plays on, empty when none.
std::string sinkIndexOf(const std::string& name);
std::string sinkInputOf(int pid);
std::string sinkOfInput(const std::string& input);
// The streams whose target.object in the "default" metadata names one of our tap sinks there now.
std::set<uint32_t> streamsTargetingTapSinks();
// The entries of the "default" metadata for one subject (a node's id), by key.
std::map<std::string, std::string> metadataOf(uint32_t subject);
// The default output in effect: the node name default.audio.sink names, "" when none.
std::string defaultInEffect();
// A sink the session manager picks as the default by its priority, with no default configured: waited for,
// and where WirePlumber 0.4 takes its pick for in effect already (an earlier test's writes), written as it
// writes it. Whether it is the default in effect.
bool pickedAsDefault(const std::string& sink);
// Whether a node of this serial is in the graph now.
bool serialPresent(const std::string& serial);
// Runs a tool of the session (wpctl, pw-metadata) to its end, bounded; true when it exits with 0.
bool runTool(const std::vector<std::string>& args, double seconds = 5);
// Moves a sink input to a sink (its index, as sinkIndexOf gives it) as the desktop's mixer does, whose
// window is still open while the move is carried out (clients/desktop_mixer.cpp); true when the
// PulseAudio bridge took the request.
bool moveInMixer(const std::string& input, const std::string& sinkIndex);

// The tests' JACK application (clients/jack_tone.cpp), by the name its node and process have: output1
// plays a 240 Hz sine and output2 one at 720 Hz, both at peak 0.2. The command that starts it through
// pw-jack with its ports linked to the speakers, as a JACK application links itself at its start; under
// another client name, and with its ports linked to other input ports (or to none) when given.
inline constexpr const char* kJackTone = "jack_tone";
std::vector<std::string> jackTone(const std::string& clientName = kJackTone,
                                  std::vector<std::string> inputPorts = {"Built-in Speakers:playback_FL",
                                                                         "Built-in Speakers:playback_FR"});

// The RMS of the `hz` component of interleaved stereo samples (both channels averaged).
double toneRMS(const std::vector<float>& stereo, double hz, double rate);
// The same, as the median of 0.1 s blocks: a short dropout of a busy machine does not move it.
double steadyToneRMS(const std::vector<float>& stereo, double hz, double rate);

// A "default" metadata of the test's own, exported as a session manager exports its own (for a test that
// has ended the session manager): its entries of subject 0, written by the test.
class DefaultsExporter {
public:
    DefaultsExporter();
    ~DefaultsExporter();
    bool exported() const { return id_ != SPA_ID_INVALID; }
    // A JSON value, or none (the key removed).
    void set(const std::string& key, const std::optional<std::string>& value);
    // Set while another client is binding the metadata: the daemon sends the change to that client alone.
    // True once it was set so.
    bool setWhileBinding(const std::string& key, const std::string& value);

private:
    // What the daemon calls: the metadata's own methods, and a change set when a bind asks for all it holds.
    struct Calls {
        spa_interface iface{};
        DefaultsExporter* owner = nullptr;
    };
    static int addListener(void* object, spa_hook* listener, const pw_metadata_events* events, void* data);
    static int setProperty(void* object, uint32_t subject, const char* key, const char* type, const char* value);
    static int clear(void* object);
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_impl_metadata* metadata_ = nullptr;
    Calls calls_;
    pw_proxy* export_ = nullptr;
    uint32_t id_ = SPA_ID_INVALID;
    std::optional<std::pair<std::string, std::string>> atNextBind_;  // loop lock
    std::atomic<bool> setAtBind_{false};
};

class Probe {
public:
    Probe();
    ~Probe();
    bool connected() const { return core_ != nullptr; }
    bool sync(double seconds = 2);

    // A pw-cat process playing a 440 Hz tone (peak 0.5) on the sink, linked by the session manager; its pid,
    // 0 on failure.
    int startPlayer(const std::string& sinkName);
    void stopPlayer();
    // A WAV file of a tone at this frequency (peak 0.5, two minutes), made once.
    std::string toneFile(double hz);
    // Any client (paplay, aplay ...), ended with the probe; its pid, 0 on failure.
    int startClient(const std::vector<std::string>& args);
    void stopClient(int pid);
    // Whether a client ended by itself (it is then reaped).
    bool finished(int pid);
    int playerPID() const { return playerPID_; }

    // Nodes are named by their node.name, or by "#" and their id (one of several of a name).
    // Links as "node:port -> node:port", those whose output node has this name.
    std::set<std::string> linksFrom(const std::string& nodeName);
    bool link(const std::string& outNode, const std::string& outPort, const std::string& inNode, const std::string& inPort);
    // The links made into the node of this name since the recording's frame `since` (frames()), by the name
    // of their output node, with the frame at which each was seen: who put something there, and when.
    struct LinkMade {
        std::string from;
        uint64_t frame = 0;
    };
    std::vector<LinkMade> linksMadeInto(const std::string& nodeName, uint64_t since);
    // Takes down every link whose output node has this name (as a patchbay would); true once they are gone.
    bool unlinkFrom(const std::string& nodeName);
    // Makes and removes links from the output port to the input port, as fast as the daemon takes them,
    // for `seconds` (as a patchbay gone wild would); how many it made.
    int churnLinks(const std::string& outNode, const std::string& outPort, const std::string& inNode,
                   const std::string& inPort, double seconds);

    // A null sink with these names (removed with the probe or by removeSink); a priority above 0 is its
    // priority.session (the session manager makes the highest the default).
    bool addSink(const std::string& name, const std::string& description, int priority = 0);
    // The id of the node of this name, SPA_ID_INVALID when there is none.
    uint32_t nodeIDOf(const std::string& name);
    // The names of the nodes there now whose name begins with `prefix`.
    std::set<std::string> nodesNamed(const std::string& prefix);
    // The ids of the nodes there now of this very name.
    std::set<uint32_t> nodesOfName(const std::string& name);
    void removeSink(const std::string& name);
    // The node id of a sink this probe made ("#" and it names that one), SPA_ID_INVALID when none.
    uint32_t sinkID(const std::string& name);

    // Records what a sink plays (its monitor) from now on; frames() counts what arrived. Two sinks can be
    // recorded at once, in one clock: recorded(..., 1) is the second's.
    bool record(const std::string& sinkName);
    bool record(const std::string& sinkName, const std::string& secondSink);
    void stopRecording();
    uint64_t frames() const { return written_.load(); }
    // The graph's cycle, in frames, as the recorder last saw it (0 before it ran).
    uint32_t cycleFrames() const { return cycle_.load(); }
    // The interleaved stereo frames [from, to) of the recording of the first or second sink (clipped to
    // what was kept).
    std::vector<float> recorded(uint64_t from, uint64_t to, int sink = 0) const;
    double rate() const { return 48000; }

private:
    struct Node { std::string name; };
    struct Port { uint32_t node; bool output; bool monitor; std::string name; };
    struct Link { uint32_t out, in; };
    static void global(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                       const spa_dict* props);
    static void globalRemove(void* data, uint32_t id);
    static void done(void* data, uint32_t id, int seq);
    static void process(void* data, spa_io_position* position);
    uint32_t nodeID(const std::string& name) const;
    uint32_t portID(uint32_t node, bool output, const std::string& name) const;
    bool waitFor(double seconds, const std::function<bool()>& done);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreHook_{};
    spa_hook registryHook_{};
    int doneSeq_ = -1;
    mutable std::mutex mutex_;
    std::map<uint32_t, Node> nodes_;
    std::map<uint32_t, Port> ports_;
    std::map<uint32_t, Link> links_;
    struct LinkSeen {
        std::string from, to;
        uint64_t frame;
    };
    std::vector<LinkSeen> linksSeen_;  // every link as it appeared, gone or not
    std::map<std::string, pw_proxy*> sinks_;
    struct MadeLink {
        pw_proxy* proxy = nullptr;
        spa_hook hook{};
        bool removed = false;  // then ours to free: the disconnect no longer knows it
    };
    std::vector<std::unique_ptr<MadeLink>> madeLinks_;
    int playerPID_ = 0;
    std::vector<int> clients_;
    std::set<std::string> toneFiles_;

    int recordings_ = 0;
    pw_filter* recorder_ = nullptr;
    spa_hook recorderHook_{};
    void* recorderPorts_[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<float> ring_;  // two stereo sinks, preallocated
    std::atomic<uint64_t> written_{0};
    std::atomic<uint32_t> cycle_{0};
};

}  // namespace quill::test
