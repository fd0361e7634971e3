#pragma once
// Inside the PipeWire server: the graph as the registry shows it, our own objects (taps, aggregates,
// IO callbacks, sounds) and what listeners have seen. Private to platform/audioserver/pipewire.
//
// Locks: the thread loop's lock (held by every PipeWire event handler and taken by callers before any
// PipeWire call), then `mutex` for the objects. Never the other way round. The IO nodes' process
// callbacks run in PipeWire's data thread and touch only their IONode's preallocated fields.

#include "platform/audioserver/pipewire/desktop_entries.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"

#include <pipewire/pipewire.h>
#include <pipewire/filter.h>
#include <pipewire/stream.h>
#include <pipewire/extensions/metadata.h>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quill::hal {

using PwProps = std::map<std::string, std::string>;

// PipeWire calls our handlers from C, in its loop thread (or its data thread): nothing thrown may leave
// one. Each is registered through `guarded` (or `guardedRealtime` in the data thread), which ends there
// whatever was thrown (logged, outside the data thread) and returns the handler's empty value.
void callbackFailed(const char* what) noexcept;  // logs it
template <auto F, bool kLogged>
struct Guarded;
template <typename R, typename... A, R (*F)(A...), bool kLogged>
struct Guarded<F, kLogged> {
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (const std::exception& e) {
            if constexpr (kLogged) callbackFailed(e.what());
        } catch (...) {
            if constexpr (kLogged) callbackFailed("an exception of unknown type");
        }
        if constexpr (!std::is_void_v<R>) return R{};
    }
};
template <auto F>
inline constexpr auto guarded = &Guarded<F, true>::call;
template <auto F>
inline constexpr auto guardedRealtime = &Guarded<F, false>::call;

// PipeWire 1.x's JSON parser stops at this nesting (0.3's follows any): JSON of ours or the session
// manager's that nests deeper names nothing, on either version, as today's session manager reads it.
inline constexpr int kJsonDepth = 512;

// Metadata values are PipeWire's own JSON, which takes UTF-8 strings only (its parser refuses other
// bytes): a node whose name is not UTF-8 cannot be named there. Neither function throws.
// The name a value gives: a JSON object's "name" ({"name": "usb-dac"}), a JSON string's text, or else the
// value itself (a plain value names a node by its bytes).
std::string metadataName(const std::string& value);
// {"name":"<name>"}; nothing for a name that is not UTF-8.
std::optional<std::string> metadataNameValue(const std::string& name);

// Whether a core error says our connection to the daemon is gone. PipeWire's client library reports every
// failure of the socket on the core as "connection error" (a hang-up is EPIPE; a client that fell too far
// behind reading gets EPROTO, its pending file descriptors over the library's bound) and stops listening;
// the daemon's own errors on the core ("unknown resource") leave the connection up.
bool connectionLost(uint32_t id, int res, const char* message);

// A property's number, or `fallback` when it has none ("-1" reads as 0xffffffff, no object's id).
uint32_t toU32(const std::string& s, uint32_t fallback = 0);

// Node names of our own IO nodes and sounds (the pid and a number follow) and tap sinks (the application
// follows). Names are for people reading the graph: any client can give its nodes any name, so ours are
// known by the ids our own proxies are bound to, and by the client they belong to, never by name.
inline constexpr const char* kIONodePrefix = "quillotone-io.";
inline constexpr const char* kTapSinkPrefix = "quillotone-tap.";
// Beside each target of ours, in the same metadata: the sink's serial we moved the stream to. A run killed
// before it gave the stream back leaves both; the next start knows by it which targets name sinks of ours
// that are gone, where a target naming any other gone output may be a user's.
inline constexpr const char* kOurTargetKey = "quillotone.target";
inline constexpr const char* kSoundNodePrefix = "quillotone-sound.";
// The tap sink's node name for a lower-cased bundle identifier (empty: one of this run alone).
std::string tapSinkName(const std::string& app);
// The tap sinks' media class: a sink of the desktop's. (The PulseAudio bridge starts a new stream only once
// it plays on a sink it lists, and it lists no other class.)
inline constexpr const char* kTapSinkClass = "Audio/Sink";
// What the session manager (WirePlumber) remembers of a stream, by a key made of its class without
// "Stream/" and the first of its media role, application id, application name, media name and node name
// ("Output/Audio:application.name:paplay"): the output its streams were last moved to, given to the
// next stream of that key. Empty when the stream has none of them.
std::string memoryKey(const PwProps& streamProps);
// The remembered outputs (node names) by key, as the session manager's state file holds them.
std::map<std::string, std::string> rememberedInState(const std::string& text);
// The same from WirePlumber 0.5's key file (stream-properties): by the same keys, a JSON object per kind
// of stream whose "target" is the output's node name. Lines it cannot read are passed over.
std::map<std::string, std::string> rememberedInStreamProperties(const std::string& text);
// The keys for which the session manager keeps a level other than unity or a mute, from either file
// (0.4's restore-stream: ":volume", ":mute" and ":channelVolumes" entries; 0.5's stream-properties: the
// object's "volume", "mute" and "channelVolumes"). Lines it cannot read are passed over.
std::set<std::string> keptLevelsInState(const std::string& text);
std::set<std::string> keptLevelsInStreamProperties(const std::string& text);
// Ours (remembered-outputs.json, a JSON object as StateFile::open gives it): the outputs kept for the
// session manager's memory while they were away, by the same keys; what is not a name is passed over.
std::map<std::string, std::string> rememberedAwayIn(const nlohmann::json& kept);
// Whether a lower-cased bundle identifier is an application's or extends it by a dot-separated part.
bool belongsTo(const std::string& app, const std::string& routed);

struct PwBound {  // a proxy we bound to follow an object's info
    pw_proxy* proxy = nullptr;
    spa_hook proxyHook{};
    spa_hook objectHook{};
};

struct PwNode {
    PipeWireAudioServer::Impl* owner = nullptr;
    uint32_t gid = 0;
    PwProps props;
    std::string mediaClass;
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    bool infoKnown = false;  // props hold the node's info, not only what the registry announced
    double rate = 0;  // negotiated format, 0 when unknown
    bool hasVolume = false;
    std::vector<float> volumes;
    bool mute = false;
    PwBound bound;
    // As a device of ours.
    ObjectID oid = 0;
    ObjectID outputStream = 0;
    ObjectID inputStream = 0;

    std::string prop(const std::string& key) const {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    }
    std::string name() const { return prop("node.name"); }
    bool isDevice() const {
        return mediaClass == "Audio/Sink" || mediaClass == "Audio/Source" || mediaClass == "Audio/Duplex" ||
               mediaClass == "Audio/Source/Virtual";
    }
    // A JACK client's node carries no media class (client.api "jack") and links itself: an application's
    // output all the same.
    bool isJack() const { return mediaClass.empty() && prop("client.api") == "jack"; }
    bool isStream() const {
        return (mediaClass.rfind("Stream/", 0) == 0 && mediaClass.find("Audio") != std::string::npos) || isJack();
    }
    bool isOutputStream() const { return mediaClass == "Stream/Output/Audio" || isJack(); }
    bool isInputStream() const { return mediaClass == "Stream/Input/Audio"; }
};

struct PwPort {
    uint32_t gid = 0;
    uint32_t node = 0;
    bool output = false;
    bool monitor = false;
    uint32_t index = 0;  // port.id
    std::string name;
    std::string channel;
};

struct PwLink {
    uint32_t gid = 0;
    uint32_t outputPort = 0;
    uint32_t inputPort = 0;
    uint32_t outputNode = 0;
    uint32_t inputNode = 0;
    std::string client;  // the client that made it (client.id)
    std::chrono::steady_clock::time_point seen;  // when it came
};

// Who a process is. A client's own pid where the server vouches for it, or where the PulseAudio bridge
// passes on a pid of a live local process that runs the binary the client names and holds a connection to
// the bridge; otherwise the connection's pid with the client's application id or name, so that no client
// can take, lose or share another's identity by the pid it gives.
struct ProcessKey {
    int32_t pid = 0;
    std::string app;  // empty for a trusted pid
    bool valid() const { return pid > 0; }
    friend auto operator<=>(const ProcessKey&, const ProcessKey&) = default;
    friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
};

// A process object. A tapped process stays a while after its last stream ended, so that a routed
// application that plays each sound on a new stream (notification sounds, games) keeps its route, and
// its next sound starts on it; its identity is kept from when its clients were there.
struct ProcessEntry {
    ProcessKey key;
    std::string bundleID;
    std::string name;
    std::optional<std::chrono::steady_clock::time_point> goneSince;
};
inline constexpr double kTappedProcessLingerSeconds = 5.0;
// How long a session manager that has just started (and chosen a default output) is given before
// anything is written into its metadata.
inline constexpr double kMemorySettleSeconds = 1.0;
// The session manager's metadata read again while no default output was heard of: after 1 s, then each
// time twice as long, this many times.
inline constexpr int kDefaultsRereads = 5;

// What a client is taken for: worked out once from what it gave when it connected, so that claims changed
// later move no process into another application.
struct ClientIdentity {
    ProcessKey key;
    std::string appID;   // the sandbox's application id (the server's or the bridge's word), else application.id
    std::string binary;  // the program: read from the process where the server vouches for its pid, else as
                         // named (nothing when the client named another process's program with its pid)
    std::string name;    // application.name
};

struct PwClient {
    uint32_t gid = 0;
    PwProps props;           // as the client has them now
    PwProps claims;          // as it gave them when it connected (its first info)
    bool claimsKnown = false;
    PwBound bound;
    mutable std::optional<ClientIdentity> identity;  // worked out once the claims are known
    mutable std::optional<std::string> bundle;        // its application's bundle identifier, likewise
    int32_t number(const char* key) const;  // of the claims; 0 when absent
    std::string text(const char* key) const;
};

struct PwDevice {
    uint32_t gid = 0;
    PwProps props;
    PwBound bound;
};

struct PwMetadata {
    PipeWireAudioServer::Impl* owner = nullptr;
    uint32_t gid = 0;
    bool isDefaults = false;
    bool isReader = false;  // bound only to read what the metadata holds now (see rereadDefaults)
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    std::map<std::string, std::string> values;                       // subject 0
    std::map<uint32_t, std::map<std::string, std::string>> subjects;  // every other subject (default only)
};

// A link we asked the daemon for. When the daemon removes it (a port went, the link was refused) the
// proxy must still be freed by us: the disconnect no longer knows it.
struct LinkProxy {
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    bool removed = false;
    void destroy();  // frees the proxy; a link that does not linger goes with it
};

// The capture side of a tap: a virtual sink of ours (a stream node of class Audio/Sink). A muted
// process's streams are moved onto it by the session manager's own targeting, so its policy puts them
// back by itself when the sink goes, however we go. Its monitor ports feed the IO nodes that read the tap.
// A JACK application moved onto a tap sink: nothing else moves it, so its own links are taken down and
// links of ours carry it to the sink; the links it had (output port name -> node and port names) are given
// back when the mute ends, and kept in a file until then, so that the next start gives them back after a
// crash.
struct JackLink {
    std::string outPort;
    std::string inNode;
    std::string inPort;
    friend auto operator<=>(const JackLink&, const JackLink&) = default;
    friend bool operator==(const JackLink&, const JackLink&) = default;
};

// The links a JACK give-back file lists (its top-level array), by node name: each entry read on its own,
// those that are not links passed over, and those beyond the program's bound too.
struct JackLinksRead {
    std::map<std::string, std::vector<JackLink>> byNode;
    size_t passedOver = 0;
    size_t beyond = 0;
};
JackLinksRead jackLinksIn(const nlohmann::json& list);

// Taps of one application share one sink: a rebuilt route's new tap reads the sink its streams already
// play on, so that none is moved (and heard elsewhere meanwhile). The last tap that holds it takes it,
// unless the program still routes the application: then the sink stays ready for its next stream.
struct TapSink {
    pw_stream* stream = nullptr;
    spa_hook hook{};
    std::string nodeName;
    std::string appName;  // the application's name, as the user reads it
    uint32_t node() const;  // its node in the graph, SPA_ID_INVALID until the daemon has made it
    // Paused while no route reads it: a stream put on it meanwhile keeps its sound until the route does.
    bool active = false;
    // When its node was first seen, and whether a level the desktop kept for it has been given back.
    std::optional<std::chrono::steady_clock::time_point> seenAt;
    bool levelGivenBack = false;
    // Whether the session manager keeps a level for its key, as known when its node's info first came:
    // then that level is given back whenever it comes.
    std::optional<bool> levelAwaited;
    void destroy();  // loop lock held
    ~TapSink() { destroy(); }
};

struct Tap {
    ObjectID id = 0;
    TapDescription description;
    std::vector<std::string> apps;  // the lower-cased bundle identifiers of its processes when made
    std::shared_ptr<TapSink> sink;
};

// A stream we moved onto a tap sink (its node id): the target it had before, given back when the mute
// ends, and the sinks it played on (still its devices while moved).
struct MovedStream {
    uint32_t target = 0;
    std::optional<std::string> previous;
    std::vector<std::string> formerSinks;
    // Played on a tap sink since: until then a target someone else writes is the stream's own, set as it
    // starts (a player's output setting), and what it gets back.
    bool landed = false;
    // What a session manager that has just started wrote as its target (its memory, restored): not the
    // user's move. The stream is placed on its tap sink again once the memory may be written.
    std::optional<std::optional<std::string>> restored;
};

struct Aggregate {
    ObjectID id = 0;
    std::string uid;
    std::string name;
    std::string masterUID;
    std::vector<std::string> tapUIDs;
    std::vector<ObjectID> tapStreams;
    uint32_t bufferFrames = 0;  // 0: the graph's quantum
    nlohmann::json description;
};

// One IO callback while it runs: a filter node with preallocated buffers.
struct IONode {
    static constexpr uint32_t kMaxFrames = 8192;
    pw_filter* filter = nullptr;
    spa_hook hook{};
    std::string nodeName;
    std::vector<void*> inputPorts;   // per input channel, streams in order
    std::vector<void*> outputPorts;  // per output channel
    std::vector<uint32_t> inputChannels;   // per input stream
    std::vector<uint32_t> outputChannels;  // per output stream
    std::vector<uint32_t> inputOn;
    std::vector<uint32_t> outputOn;
    uint32_t deviceInputStreams = 0;  // input streams before the taps
    const IOBlock* block = nullptr;
    std::vector<float> inputData;
    std::vector<float> outputData;
    std::vector<AudioBuffer> inputBuffers;
    std::vector<AudioBuffer> outputBuffers;
    // Data thread.
    std::atomic<bool> running{false};
    std::atomic<bool> busy{false};
    std::atomic<uint64_t> xruns{0};
    uint64_t reportedXruns = 0;
    uint64_t lastPosition = 0;
    uint64_t lastDuration = 0;
    bool hasPosition = false;
    // Loop side: where its ports go.
    ObjectID device = 0;
    PipeWireAudioServer::Impl* owner = nullptr;
};

struct IOProc {
    IOProcID id = 0;
    ObjectID device = 0;
    IOBlock block;
    bool started = false;
    std::vector<uint32_t> inputOn;
    std::vector<uint32_t> outputOn;
    std::unique_ptr<IONode> node;
};

struct Sound {
    SoundID id = 0;
    std::string deviceUID;
    std::vector<float> stereo;  // at the source rate
    double sourceRate = 48000;
    pw_filter* filter = nullptr;
    spa_hook hook{};
    std::string nodeName;
    void* ports[2] = {nullptr, nullptr};
    double position = 0;  // data thread
    std::atomic<bool> finished{false};
};

struct Registration {
    ObjectID object = 0;
    PropertyAddress address;
    dispatch::Queue* queue = nullptr;
    ListenerBlock block;
    std::shared_ptr<std::atomic<bool>> alive;
};

// What listeners have been told about.
struct Observed {
    std::vector<ObjectID> devices;
    std::vector<ObjectID> processes;
    ObjectID defaultOutput = 0;
    ObjectID defaultInput = 0;
    struct Device {
        double rate = 0;
        bool running = false;
        uint32_t bufferFrames = 0;
        uint32_t outputChannels = 0;
        uint32_t inputChannels = 0;
        std::vector<float> volumes;
        bool mute = false;
        friend bool operator==(const Device&, const Device&) = default;
    };
    struct Process {
        bool runningOutput = false;
        bool runningInput = false;
        std::vector<ObjectID> outputDevices;
        std::vector<ObjectID> inputDevices;
        friend bool operator==(const Process&, const Process&) = default;
    };
    std::map<ObjectID, Device> device;
    std::map<ObjectID, Process> process;
};

struct PipeWireAudioServer::Impl {
    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreHook{};
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    spa_source* timer = nullptr;      // reconnecting, xruns, finished sounds; at rest it sleeps
    bool timerArmed = false;
    spa_source* lostEvent = nullptr;  // the connection broke
    int lostError = 0;                 // how (set and read on the loop thread)
    spa_source* defaultsEvent = nullptr;  // a default or a setting changed
    spa_source* graphEvent = nullptr;     // the graph changed: looked at once the daemon's messages at hand are read
    bool graphPending = false;            // (under the loop's lock)
    int syncSeq = -1;
    int doneSeq = -1;
    int syncRounds = 0;  // the first syncs after connecting gather the objects' info
    std::atomic<bool> ready{false};  // the first picture of the graph is complete
    std::atomic<bool> connected{false};
    int ticks = 0;
    int problemTicks = 0;  // a file that cannot be written is tried again every few ticks

    mutable std::mutex mutex;  // everything below
    std::map<uint32_t, std::unique_ptr<PwNode>> nodes;
    std::map<uint32_t, PwPort> ports;
    std::map<uint32_t, PwLink> links;
    std::map<uint32_t, std::unique_ptr<PwClient>> clients;
    std::map<uint32_t, std::unique_ptr<PwDevice>> pwDevices;
    std::unique_ptr<PwMetadata> defaults;
    std::unique_ptr<PwMetadata> settings;
    // Every metadata object in the graph: its name, the client that made it (the daemon's word) and serial.
    struct MetadataGlobal {
        std::string name;
        uint32_t client = SPA_ID_INVALID;
        uint64_t serial = 0;
    };
    std::map<uint32_t, MetadataGlobal> metadataGlobals;
    std::vector<uint32_t> deviceOrder;  // node gids in order of appearance

    ObjectID nextID = 2;
    std::map<ProcessKey, ObjectID> processByKey;
    std::map<ObjectID, ProcessEntry> processEntries;
    std::vector<ObjectID> processOrder;
    std::vector<ObjectID> tapOrder;
    std::map<ObjectID, Tap> taps;
    // The applications the program routes, and a sink kept for each, tapped or not: the session manager
    // puts a new stream of one on it before linking it anywhere, by the output it remembers for the
    // application (our sink's name, learned from our targets).
    std::set<std::string> routedApps;
    std::map<std::string, std::shared_ptr<TapSink>> readySinks;
    std::map<std::string, std::chrono::steady_clock::time_point> appsLastSeen;  // routed applications seen running
    std::vector<ObjectID> aggregateOrder;
    std::map<ObjectID, Aggregate> aggregates;
    std::map<ObjectID, std::pair<ObjectID, bool>> aggregateStreams;  // tap stream -> (aggregate, input)
    std::vector<std::unique_ptr<IOProc>> procs;
    IOProcID nextProcID = 1;
    std::map<SoundID, std::unique_ptr<Sound>> sounds;
    SoundID nextSoundID = 1;
    std::vector<Registration> listeners;
    Observed observed;
    mutable DesktopEntries desktopEntries;
    std::string seenConfiguredOutput;  // the configured defaults last acted on
    std::string seenConfiguredInput;

    // Links we made for IO nodes and sounds: (output port, input port) -> proxy.
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<LinkProxy>> madeLinks;
    std::map<std::pair<uint32_t, uint32_t>, int> linkAttempts;  // a refused link is tried a few times
    std::vector<std::unique_ptr<LinkProxy>> lingering;         // links given back
    std::map<uint32_t, MovedStream> moved;  // by stream node id
    // Streams the user moved off a tap sink in the desktop's mixer, and the output picked: left where the
    // user put them until the move is taken notice of.
    std::map<uint32_t, std::string> desktopMoves;
    std::map<uint32_t, std::vector<JackLink>> jackMoved;  // by JACK node id: the links it had
    // Connections the user made for a carried JACK node to something other than an output: they stand
    // beside the route, also when the route is made anew, and are never taken down.
    std::map<uint32_t, std::vector<JackLink>> jackBeside;
    std::set<uint32_t> jackUnlinked;  // its own links we asked the daemon to take down
    std::map<uint32_t, std::chrono::steady_clock::time_point> jackSeen;  // when each JACK node was first seen
    std::set<std::pair<uint32_t, uint32_t>> jackGivenBack;  // (output, input port) of the links we gave back
    bool jackSettling = false;  // links of a carried JACK node's own are still too new to take down
    bool jackJournalRead = false;
    // What the give-back file held at the start (by node name), read before the loop ran; whether it was
    // read whole (it is removed once given back).
    std::map<std::string, std::vector<JackLink>> jackJournal;
    bool jackJournalKept = false;
    // Why the JACK give-back file cannot be written (its path and why), while it cannot: the JACK
    // applications whose links it would have to keep are left as they are meanwhile.
    std::optional<std::string> fileProblem;
    // The hold: a default output we moved on our own is given back by a process of its own (the keeper)
    // when we end without doing so (a kill -9 included). What it holds and gives back, as told to it.
    struct Keeper {
        int socket = -1;
        pid_t pid = 0;
        bool failed = false;  // it could not be started: said once
        std::string held, back;
    } keeper;
    // After our write of the default in effect (`written`, where `before` was in effect): tells the keeper.
    void tellKeeper(const std::string& before, const std::string& written);
    void endKeeper();
    std::chrono::steady_clock::time_point fileRetryAt{};
    std::atomic<uint64_t> xrunTotal{0};

    // ---- leaving (any thread) ----
    // The program is ending: every wait ends by then (steady clock, nanoseconds; 0 while not leaving).
    std::atomic<int64_t> leaveBy{0};
    // While leaving, the loop's lock could not be had in time (PipeWire's own work can hold the loop for
    // many seconds): nothing more waits for it, and nothing the loop may still touch is freed.
    std::atomic<bool> loopLost{false};
    // Set while leaving without the loop: IO cycles end at once. `inCycle` counts the cycles inside a block.
    std::atomic<bool> ioHalted{false};
    std::atomic<int> inCycle{0};
    bool leavingNow() const { return leaveBy.load() != 0; }
    std::chrono::steady_clock::time_point leaveDeadline() const;
    // The part of the time left that waits for the loop may take; the rest is for giving back without it.
    std::chrono::steady_clock::time_point loopDeadline() const;
    // `seconds`, or less when leaving: what is left of the time.
    double within(double seconds) const;
    // Runs `work` with the loop's lock held, from a thread of its own, unless the lock cannot be had soon
    // (and by `until`): then false, `work` never runs, the loop counts as lost and the IO is halted. Only
    // while leaving.
    bool runWithLoop(const std::function<void()>& work, std::chrono::steady_clock::time_point until);
    // No IO cycle enters a block from now on (bounded wait for those inside); no lock is needed.
    void haltIO();
    // Leaving without the loop: the IO stops, and what is the user's is given back through a connection
    // of its own (moved streams' own targets, JACK applications' links), within the time left.
    void leaveWithoutLoop();
    // What leaving gives back (mutex held): the metadata writes that send each moved stream where it
    // belongs (subject, key, value; none: deleted), and the links each carried JACK application had
    // (output port, input port).
    using MetadataWrite = std::tuple<uint32_t, std::string, std::optional<std::string>>;
    std::vector<MetadataWrite> targetsGivenBack();
    std::vector<std::pair<uint32_t, uint32_t>> jackLinksGivenBack() const;

    // Runs `f` with the loop's lock held and returns what it returns; while leaving, within the time left
    // (else kNotRunningError, or nothing, and `f` never runs).
    template <typename F>
    auto withLoop(F&& f) {
        using R = std::invoke_result_t<F&>;
        if (!leavingNow()) {
            struct Unlock {
                pw_thread_loop* loop;
                ~Unlock() { pw_thread_loop_unlock(loop); }
            };
            pw_thread_loop_lock(loop);
            Unlock unlock{loop};
            return f();
        }
        if constexpr (std::is_void_v<R>) {
            if (!loopLost) runWithLoop([&] { f(); }, loopDeadline());
        } else {
            std::optional<R> result;
            if (!loopLost) runWithLoop([&] { result.emplace(f()); }, loopDeadline());
            if (result) return std::move(*result);
            if constexpr (std::is_same_v<R, Status>) return kNotRunningError;
            else return R{};
        }
    }
    // The same with `mutex` held too.
    template <typename F>
    auto withLocks(F&& f) {
        return withLoop([&] {
            std::lock_guard lock(mutex);
            return f();
        });
    }

    // ---- connection (loop lock held) ----
    bool connectCore();
    void dropConnection();  // objects vanish, IO nodes go
    // Links, mutes and listeners follow a change: in one pass after every message the daemon has sent at once,
    // so that a burst of changes (a client moving a stream many times a second) costs one pass, not one each.
    void onGraphChanged();
    void flushGraph();  // the pass now, if one is due
    void graphPass();

    // ---- model (mutex held) ----
    ObjectID allocateID() { return nextID++; }
    PwNode* nodeByOID(ObjectID id) const;
    PwNode* nodeByName(const std::string& name) const;
    PwNode* nodeOfSerial(const std::string& serial) const;
    // A serial (all digits) of no node there now: the node is gone for good (serials are never reused).
    bool deadSerial(const std::string& value) const;
    // A target naming a node of ours (by serial or name), whatever it serves now.
    bool namesOwnNode(const std::string& value) const;
    // A target our mark on the stream names, or one naming a node gone for good.
    bool ourOrDeadTarget(uint32_t stream, const std::string& value) const;
    PwNode* deviceNodeByUID(const std::string& uid) const;
    Aggregate* aggregateByUID(const std::string& uid);
    const Tap* tapByUID(const std::string& uid) const;
    const PwClient* clientOf(const PwNode& n) const;
    ProcessKey keyOf(const PwNode& n) const;
    ProcessKey clientKey(const PwClient& c) const { return identityOf(c).key; }
    const ClientIdentity& identityOf(const PwClient& c) const;
    // A process that runs PipeWire's own program (the PulseAudio bridge is one): known by what it runs, not
    // by what its clients call it.
    static bool isBridge(int32_t pid);
    // Whether a process holds a connection to one of the bridge's sockets (the kernel's word).
    static bool connectedTo(int32_t pid, int32_t bridge);
    // The "default" metadata is the session manager's, found by the client that made it: any client may make
    // one of that name (one made while the session manager is away is bound only until the session
    // manager's comes). Bound afresh whenever a better one is there (loop lock and mutex held).
    bool isSessionManager(uint32_t client) const;
    void chooseDefaults();
    void bindDefaults(uint32_t gid);
    void unbindDefaults();
    // The session manager's release, as it shows in what it publishes: 5 for 0.5 and later (its settings
    // metadata), 4 before; 0 while unknown.
    int sessionManagerRelease() const;
    // Our connection's client id, known once connected: a node is ours when the daemon says it belongs to
    // this client (a node's client.id is the daemon's word, not its owner's).
    uint32_t ownClient = SPA_ID_INVALID;
    bool isOwn(const PwNode& n) const;
    // Our node: the one our proxy is bound to, else (its id not told yet) our own of this name.
    PwNode* ownNode(uint32_t bound, const std::string& name) const;
    PwNode* sinkNode(const TapSink& sink) const;  // a tap sink's node, once in the graph
    const TapSink* tapSinkAt(uint32_t gid) const;  // the tap sink whose node this is
    // Our IO nodes and tap sinks: not devices, not applications' streams. (Our sounds are streams of our
    // own process.)
    bool isOwnIONode(const PwNode& n) const;
    // Named as our IO nodes and tap sinks are: only for what a run of ours that died left behind, which is
    // no longer ours.
    static bool namedAsOurs(const PwNode& n);
    std::vector<const PwPort*> portsOf(uint32_t node, bool output, bool monitors = false) const;
    uint32_t channels(const PwNode& n, bool output) const;  // output = playback side of the device
    double graphRate() const;
    uint32_t quantum() const;
    ValueRange quantumRange() const;
    std::vector<double> allowedRates() const;
    double rateOf(const PwNode& n) const;
    FourCharCode transportOf(const PwNode& n) const;
    ObjectID defaultDevice(const char* key) const;
    // The device the user configured as default (default.configured.audio.sink/source) when it is
    // present, else empty.
    std::string configuredDefault(bool output) const;
    void followConfiguredDefault();  // loop lock and mutex held
    // Waits, with the loop's lock held, until the default `key` names `name` or the time is up.
    bool awaitDefault(const std::string& key, const std::string& name, double seconds);
    std::vector<ObjectID> deviceIDs() const;
    std::vector<ObjectID> processDevices(const ProcessKey& key, bool output) const;
    bool processRunning(const ProcessKey& key, bool output) const;
    std::string bundleID(const ProcessKey& key) const;
    std::string displayName(const ProcessKey& key) const;
    // A live local process runs this binary (and is of this machine, where the client names one).
    static bool localProcessRuns(int32_t pid, const std::string& binary, const std::string& machineID);
    void refreshProcesses();
    bool processesLinger() const;  // a tapped process stays after its streams
    std::set<ProcessKey> tapKeys(const Tap& tap) const;
    bool tapIsRead(const Tap& t) const;
    bool running(ObjectID device) const;
    Observed observe() const;
    void publish();
    void notify(ObjectID object, const PropertyAddress& address);
    void notify(ObjectID object, FourCharCode selector, FourCharCode scope = kScopeGlobal, uint32_t element = 0) {
        notify(object, PropertyAddress{selector, scope, element});
    }
    IOProc* findProc(ObjectID device, IOProcID id) const;
    std::vector<uint32_t> inputStreamChannels(ObjectID device) const;
    std::vector<uint32_t> outputStreamChannels(ObjectID device) const;
    uint32_t deviceInputStreamCount(ObjectID device) const;

    // ---- links (loop lock and mutex held) ----
    void reconcileLinks();
    std::unique_ptr<LinkProxy> makeLink(uint32_t outputPort, uint32_t inputPort, bool linger);
    void forgetLinks();
    // Moves the streams in `wanted` (stream -> tap sink node) and gives back the others moved before.
    void moveStreams(const std::map<uint32_t, uint32_t>& wanted);
    void noticeDesktopMoves();
    // Moves the JACK nodes among `wanted` onto their tap sinks by links of ours (added to `links`) and gives
    // the others back their own links.
    void moveJackNodes(const std::map<uint32_t, uint32_t>& wanted, std::set<std::pair<uint32_t, uint32_t>>& links);
    void giveBackJackLinks(const PwNode& node, const std::vector<JackLink>& had);
    // The links a JACK node had, as (output port, input port), where both ends are still there.
    std::vector<std::pair<uint32_t, uint32_t>> linkPorts(const PwNode& node, const std::vector<JackLink>& had) const;
    // Writes what `had` holds (a JACK node's id -> the links it had) to the give-back file; false (and the
    // problem noted) when it cannot be written.
    bool writeJackJournal(const std::map<uint32_t, std::vector<JackLink>>& had);
    void readJackJournal();
    void giveBackJackJournal();
    void noteFileProblem(std::optional<std::string> problem);
    std::string desktopMoveOf(const ProcessKey& key) const;
    std::shared_ptr<TapSink> makeTapSink(const std::string& app, const std::string& name);
    // The sink for a lower-cased bundle identifier: the one a tap or the ready set holds, else a new one.
    std::shared_ptr<TapSink> sinkFor(const std::string& app, const std::string& name);
    void readyRoutedSinks();
    // An application's name as the user reads it (a process of it seen), else its identifier.
    std::string appNameOf(const std::string& app) const;
    // Whether a target value (a serial, else a node name; a node id with byID) names one of our tap sinks.
    bool namesTapSink(const std::string& value, bool byID) const;
    const PwNode* tapSinkOf(const PwLink& link) const;  // the link's input node when it is a tap sink
    // A stream that nothing of ours moved onto a tap sink (a client wrote one of ours as its target): given
    // back, and said in the log.
    void giveBackStrays(const std::map<uint32_t, uint32_t>& wantedMoves);
    std::set<uint32_t> straysTold;  // by stream: said once
    // By stream given back from a sink of ours: when to place it once more. The session manager saves what a
    // stream's target was a second after the last change, and a client that keeps moving it may have the last
    // word: once the moves have stopped, ours is the last.
    std::map<uint32_t, std::chrono::steady_clock::time_point> straysSettle;
    // By stream: since when it plays on a sink of ours that nothing of ours put it on and its target does not
    // name (the session manager left a link of a move given back).
    std::map<uint32_t, std::chrono::steady_clock::time_point> strayLinkedSince;
    // A stray's move, told in the log once it is given back (it plays elsewhere), not when it is written back.
    struct StrayNote {
        std::string app;      // the stray's application
        std::string sinkApp;  // whose sink of ours it was moved onto
        bool ownOutput = false;  // given back to a target of its own
    };
    std::map<uint32_t, StrayNote> straysToTell;

    // ---- the streams' targets and the session manager's memory (loop lock and mutex held) ----
    // Nothing is written into the session manager's metadata until it knows the graph: after our start,
    // its restart or the daemon's, it must have chosen a default output (and, when it has just started, a
    // moment more): a target it cannot resolve yet is remembered as no output at all, and the user's
    // choice is lost.
    std::optional<std::chrono::steady_clock::time_point> memoryWritableFrom;
    bool everReady = false;  // the first picture of the graph was had once
    bool memoryPending = false;  // a moment is being waited out
    bool memoryWritable() const;
    bool awaitingMemory() const;  // the session manager's metadata is there, the moment not over yet
    // The daemon sends a change of the session manager's metadata made while some client is binding it to
    // that client alone: a default output it chose at such a moment never reaches us. While none has been
    // heard of though outputs are there, the metadata is read again by a reader bound for that (every bind
    // is sent all it holds), after a second and then less often, a few times.
    std::unique_ptr<PwMetadata> defaultsReader;
    std::chrono::steady_clock::time_point defaultsReadAt{};  // when the defaults were bound or last read
    std::chrono::steady_clock::time_point defaultsBoundAt{};
    static constexpr auto kDefaultsSilentFor = std::chrono::seconds(3);
    int defaultsRereads = 0;
    bool defaultsUnheard() const;
    bool defaultsRereadDue() const;  // a read again is still to come (or a reader is to be let go)
    void rereadDefaults();           // from the timer
    void dropDefaultsReader();
    // Every write of a stream's target.object is followed by a write of its target.node naming the output
    // the user has for that kind of stream (or "-1": none): the session manager remembers the last one
    // written, so what it remembers is always the user's, never a sink of ours, whenever and however we go.
    // Where the stream is to play: its target.object (a serial or "-1"), which the session manager places
    // it by first; the memory follows.
    void placeStream(uint32_t stream, const std::optional<std::string>& target);
    // Writes the user's output for the stream's kind as its target.node (once its key is known; until then
    // "-1", which remembers nothing of ours).
    void restoreMemory(uint32_t stream);
    std::set<uint32_t> memoryToRestore;  // streams written before their key was known
    // By stream: the output it had been given (by the session manager's restore or the user's mixer) when we
    // placed it, which our own target then hides; its memory is written from it.
    std::map<uint32_t, std::string> givenBeforePlacing;
    // A metadata write, remembered as ours until the daemon echoes it.
    void writeMetadata(uint32_t subject, const char* key, const std::optional<std::string>& value);
    std::vector<std::tuple<uint32_t, std::string, std::optional<std::string>>>* collectedWrites = nullptr;  // set: kept, not sent
    std::vector<std::tuple<uint32_t, std::string, std::optional<std::string>>> ownWrites;
    std::map<uint32_t, std::map<std::string, std::string>> lastOwnWrites;  // by stream: the last value of ours per key
    // The output someone else's target on the stream names (not one of ours), if any: what the session
    // manager gave it as it started, or the user's move.
    std::optional<std::string> outputGivenTo(uint32_t stream) const;
    // A target someone else wrote (value null: deleted), as the session manager takes it: the output it
    // names is the user's for the stream's kind, unless it is one of ours.
    void noteTargetWritten(uint32_t subject, const std::string& key, const char* value);
    // What the user has for a kind of stream: the session manager's state as read at start, then every
    // target written since by others; none when nothing is known.
    std::optional<std::string> rememberedFor(const std::string& key);
    std::map<std::string, std::optional<std::string>> remembered;
    bool rememberedLoaded = false;
    // The memory keys of our sinks ("Audio/Sink:media.name:<description>") for which the session manager
    // keeps a level or mute, as read at the start and as our sinks were last seen since: a new sink of
    // such a key is given it whenever the session manager gets to it.
    std::set<std::string> keptLevels;
    void loadRemembered();
    // The session manager's own files, read at start (off the loop): each release keeps its memory in a file
    // of its own, and a home may hold another release's leftovers. Only the running release's is taken, once
    // it is known; one it cannot use is told once.
    struct SessionManagerFile {
        std::map<std::string, std::string> remembered;
        std::string problem;  // "<path> <why>", empty when it is fine or missing
        std::filesystem::file_time_type written{};
    };
    SessionManagerFile memory04, memory05;
    bool memoryFileTaken = false;
    void takeSessionManagerMemory();
    // The default outputs the user configured, the latest first, as the session manager keeps them (its
    // default-nodes state), read at start.
    std::vector<std::string> configuredHistory;
    // Outputs the user has for a kind of stream that were not there when the memory had to be written
    // (a screen switched off): kept in a file of ours, and written to the memory once they are back.
    std::map<std::string, std::string> rememberedAway;
    void saveRememberedAway();
    std::string awayFileProblem;  // why its file could not be read or written, once told; empty while it works
    // The session manager remembers the name of the node a target names, and nothing for a target it cannot
    // resolve: an output that is away can only be written back through a node of that name. This one of
    // ours (no class, no ports: nothing lists or links it) takes the away output's name for the moment of
    // the write and gives it up at once, so a returning output is never taken for it. It is used once the
    // session manager has surely seen it.
    pw_filter* nameHolder = nullptr;
    std::string nameHolderName;  // its name as last set
    std::optional<std::chrono::steady_clock::time_point> nameHolderSeenAt;  // first in the graph
    bool nameHolderAwaited = false;  // a write waits for it
    // Set while it carries an away output's name: when it takes its own again.
    std::optional<std::chrono::steady_clock::time_point> nameHolderLentUntil;
    void nameHolderTakes(const std::string& name);
    bool nameHolderGivesBack();  // its own name again, once due; whether it was
    void makeNameHolder();
    void dropNameHolder();
    pw_filter* takeNameHolder();  // the holder, no longer ours to use; destroyed by the caller, our mutex not held
    const PwNode* nameHolderNode() const;
    bool nameHolderReady() const;
    // Whether the memory for the stream's kind names an output that is away (written through the holder).
    bool memoryNamesAwayOutput(uint32_t stream);
    // A node (not ours) of this name, devices first.
    PwNode* outputNamed(const std::string& name) const;
    // Where a stream goes when we let it go: a target given it before we moved it, else its own (its node's
    // target); none: the memory's target.node places it (the user's output for its kind, else the default).
    std::optional<std::string> givenBackTarget(uint32_t stream, const MovedStream* moved);
    // Streams of routed applications that wait on their application's sink for its route, since when: one
    // whose route does not come within kParkSeconds plays where it would have played.
    std::map<uint32_t, std::chrono::steady_clock::time_point> parked;
    std::set<uint32_t> parkExpired;
    // Streams a route has carried: no longer new, they stay on their tap's sink while a route is rebuilt.
    std::set<uint32_t> carriedStreams;

    // ---- the default output (loop lock and mutex held) ----
    // A default that names a sink of ours (one of this run's, or one named as ours that is gone: a killed
    // run's) is put back: the configured one to the user's own (the last one seen that named none of ours,
    // else none), the one in effect to the output the session manager would choose itself. The session
    // manager (WirePlumber 0.4) writes the default in effect only when its own choice changes, so one that
    // someone else wrote stays until it is written again: rewriting the configured one alone changes
    // nothing. Whether it took is seen in what the daemon echoes; the user is told once per slip, and
    // slips that follow one another closely (a client that keeps writing) are one, told once, with a log
    // line at most once a minute while they last.
    void guardDefaults();
    // Notes a default's value as the user's own where it names none of ours (its key, as it is now).
    // Returns the application whose sink of ours it names instead, if it does.
    std::optional<std::string> noteUsersDefault(const char* key);
    // A default naming the application's sink of ours has been seen (as it reached us, ready or not, even
    // where the next change puts it back): the slip begins, unless one is on.
    void slipSeen(const std::string& app);
    // After a burst of changes of the defaults or settings: the defaults guarded, published.
    void defaultsChanged();
    // The session manager gives a new sink of ours the level and mute the user last set on it in the
    // desktop's mixer, in an earlier run too, where the console's fader cannot show it: it goes back to
    // unity, and the user is told once per sink.
    void guardSinkLevels();
    // The application whose sink of ours a default's value names (its identifier for a gone one), or none.
    std::optional<std::string> defaultNamesOurs(const std::string& value) const;
    // Where the default in effect belongs: the user's configured output where present, else the real
    // output of the highest priority (the session manager's own choice); empty when there is none.
    std::string realDefaultOutput() const;
    // What a configured default naming ours (`current`) goes back to: found so at a start (`kept`), the latest
    // the user configured before that names none of ours (the session manager's own list); else the output
    // that is the default.
    std::optional<std::string> usersEarlierDefault(const std::string& current, bool kept) const;
    bool configuredSeen = false;  // the configured default was seen naming none of ours, or none at all
    std::map<std::string, std::string> defaultsBefore;  // by key: the last value naming none of ours
    // By key: the value naming ours that was last put back, and when (written, its echo not yet seen).
    std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> defaultFixes;
    struct DefaultSlip {
        std::string app;  // whose sink it named
        std::chrono::steady_clock::time_point since;  // or since it was last seen put back
        bool told = false;
        std::optional<int> confirmSeq;  // a round trip asked for before it is told it could not be set back
    };
    std::optional<DefaultSlip> defaultSlip;  // a default names ours now
    // Slips close together are one: the last one's end, the last log line and the slips since it.
    std::chrono::steady_clock::time_point defaultSlipEnded{};
    std::chrono::steady_clock::time_point defaultLoggedAt{};
    bool defaultBurst = false;  // a slip of this burst was told
    int slipsUnlogged = 0;
    // Texts for the user, oldest first, until the program has taken them ('snot').
    std::vector<std::string> notices;
    // Whether the program routes the stream's application (its identifier or one it extends by a part).
    bool routesApp(const PwNode& stream) const;

    // Arms the timer while it has work (no connection, an IO node, a sound playing), else disarms it
    // (loop lock and mutex held).
    void updateTimer();

    // ---- IO nodes (loop lock held, mutex not held while waiting) ----
    Status startNode(IOProc& proc);
    void stopNode(IOProc& proc);
    void stopSoundNode(Sound& s);
};

// PipeWire's dictionaries as maps.
PwProps propsFromDict(const spa_dict* dict);
void mergeProps(PwProps& into, const spa_dict* dict);

}  // namespace quill::hal
