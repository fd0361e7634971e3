#pragma once
// The audio server on the Linux desktop: the AudioServer API on PipeWire (libpipewire-0.3), with a
// thread loop of its own. The engine sees the same objects, properties and statuses as on the
// simulated server; this is how PipeWire's graph maps onto them.
//
// Devices: `Audio/Sink`, `Audio/Source` and `Audio/Duplex` nodes.
//   'uid ' = node.name; 'lnam' = node.description (else node.nick, else node.name);
//   'tran' from the node's and its device's properties: bluez5 API or bluetooth bus = 'blue' ('blea' for
//     LE audio profiles), usb bus = 'usb ', HDMI/DisplayPort in the node's or profile's name = 'hdmi'/'dprt',
//     pci bus or an internal form factor = 'bltn', firewire/thunderbolt buses, a node without a device API
//     (null sinks, virtual sinks) = 'virt', anything else 0 ("other");
//   'slay'/'stm#' per scope: one stream per scope whose channels are the node's playback ports (output
//     scope) or capture ports (input scope), monitor ports left out; 'pft '/'sfmt' 32-bit float;
//   'nsrt' = the node's negotiated rate, else the graph's (settings clock.force-rate, clock.rate);
//   'nsr#' = clock.allowed-rates; writing 'nsrt' asks the graph for that rate (clock.force-rate);
//   'fsiz' = the graph's quantum, 'fsz#' = clock.min-quantum ... clock.max-quantum;
//   'ltnc' = latency.internal.rate of the node (0 when absent), 'saft' = api.alsa.headroom (0 when absent);
//   'gone' = the node is running; 'dflt'/'sflt' true for every sink (per scope for sources) unless the
//     user configured a default that is present (then false for all: see below);
//   'volm'/'vold'/'mute' in the device's scope: element 0 the loudest channel, 1... each channel, from the
//     node's Props (channelVolumes, mute); the scalar is the cube root of the linear gain, as desktop
//     volume controls show it. Read only: the program never changes a device's volume.
// Default output / input: the "default" metadata's default.audio.sink / default.audio.source, the default
//   in effect. default.configured.audio.sink is the user's own persistent choice (the desktop's sound
//   settings, wpctl set-default) and is never written here. Writing 'dOut' sets default.audio.sink only,
//   which the session manager keeps until its own choice changes (a device arrives or returns, the user
//   chooses): so a hold can take back a default the session manager changed by itself, and while a
//   configured default is present no other device can be made the default (refused, and 'dflt' reads
//   false) — the user's choice is never overridden. A newly configured default is made the default here
//   too, since after our write the session manager's remembered choice can be stale. A write returns once
//   the value reads back (bounded at 1 s): the metadata belongs to the session manager, whose echo comes
//   after the daemon's. The metadata's JSON takes UTF-8 only: a device whose name is not cannot be made
//   the default (refused, 'dflt' false) nor followed as the configured one. What our writes of 'dOut' moved
//   the default in effect away from (the session manager's pick, or what someone made it since our last
//   write) is given back at any end: by the engine at a quit, and after a kill -9 or a crash by
//   quillotone-keeper, a process started at the first such write, which writes it back once our end of
//   its socket closes, if the default still names what we held. PipeWire has no separate alert-sound
//   output, so 'sOut' reads as the default output and a write of it changes nothing.
// Process objects: one per application process among the clients that own audio streams (our own IO
//   nodes and tap sinks left out), whatever API it plays through. A process is the pair of what the
//   server vouches for and what the client says: a client that connects itself is the process the
//   server saw connect ('ppid' = pipewire.sec.pid, sandboxed or not) and runs what that process runs; a
//   client of the PulseAudio bridge (a process running PipeWire's own program, known by its file, not by
//   what it calls itself) connects through the bridge's socket, so the pid it gives
//   (application.process.id) counts only where it names a live process of this machine that runs the
//   binary the client names and holds a connection to the bridge (the kernel's socket diagnostics);
//   otherwise the client is a process of its own, known by the bridge's pid ('ppid') and its application
//   id or name (its binary, unless that was the named process's). So no client takes, loses or shares
//   another's route by the pid it gives (two sandboxed applications reporting one pid of their
//   namespaces stay two). A client is taken for what it gave when it connected (its first info): later
//   claims change nothing. Several streams and clients of one
//   process are one process. A tapped process stays 5 s after its last stream ends (not running output,
//   its identity kept), so that an application that plays each sound on a new stream keeps its route
//   between sounds and its next sound starts on it. 'pbid' = the portal's app id, else application.id, else the
//   ID of the .desktop file whose Exec program, StartupWMClass or name matches the binary, else the
//   binary, else application.name; applicationName() = that .desktop file's Name, else
//   application.name. 'piro'/'piri' = one of its output / input streams is running; 'pdv#' = the sinks
//   its output streams play on (for a stream moved onto a tap sink: the sinks it played on before) and
//   the sources its input ports are linked from. 'pmov' = the output the user moved one of its tapped
//   streams to in the desktop's mixer (below), until it is written (taken notice of).
// Process taps: a description and a tap sink of ours, a stream node of class Audio/Sink (stereo), named
//   "<application> via Quillotone" in the desktop's list of outputs: its volume and mute act on what the
//   route hears of the application (its monitor carries them), and its priority is the lowest, so the
//   session manager never makes it the default by itself. Our nodes are known by the client they belong to
//   (the daemon's word) and the ids our proxies are bound to, never by name: a node of any client may
//   carry any name. The tapped processes are the listed ones and every later process of their
//   applications (its bundle identifier a listed one's, or extending it by a dot-separated part): a
//   process that starts playing for a routed application joins the route as soon as its stream appears.
//   The tap sink's monitor ports are linked to the input ports of the IO node of every running aggregate
//   that names the tap (a stereo mixdown: the sink's own channel mixing). Mute behaviours: while the tap
//   is read (muted when tapped) or while it exists (muted), the tapped processes' output streams are moved
//   onto the tap sink by the "default" metadata's target.object (its serial), as desktop sound settings
//   move a stream; otherwise they keep playing where they play and links of ours carry them to the tap
//   sink as well. When the mute ends each stream is sent back: to a target someone gave it before it was
//   moved, else its own (target.object or node.target of its node), else where the memory's target.node
//   (below) places it: the output the user has for its kind of stream, else the default output. The taps
//   of one application share one sink, so that a rebuilt route's new tap reads the sink its streams
//   already play on and none is moved meanwhile. Each application routed whenever it plays
//   (setRoutedApplications) has its sink ready while it runs (a connection or process of it seen) and two
//   minutes after, paused while no route reads it: a new stream of it is moved there as soon as it
//   appears, before the session manager links it elsewhere, and waits with its sound held for its route
//   (3 s at most; then it is sent back, and waits no more). (A sink of another class would keep the
//   PulseAudio bridge from starting a new stream that first plays on it.)
//   The session manager's memory: WirePlumber remembers, per kind of stream (a key of its class and its
//   media role, application id, application name, media name or node name), the output named by the last
//   target written for such a stream, and gives it to the next one. Every target.object we write is
//   followed by a target.node naming the output the user has for that kind ("-1": none), which the
//   session manager places nothing by (target.object comes first) and remembers last: so what it
//   remembers is the user's, whatever we wrote and however we go (quit, crash). The user's output for a
//   kind is read from the running WirePlumber's state file at start (0.5's stream-properties where it
//   publishes its sm-settings metadata, else 0.4's restore-stream; the other release's file is never used,
//   an entry naming a node of ours is none, a file that cannot be used is told once) and followed through
//   every target other clients write (one naming a sink of ours, or nothing that is there, is nobody's
//   choice). An output that is away is written as the target.node of a node of ours with no class and no
//   ports, which takes that output's name for the moment of the write (the session manager remembers the
//   name of the node a target names, and none for a target it cannot resolve): never "-1" over it. Nothing is written there until the session manager has chosen a default output (a
//   moment more after its own start): a target it cannot resolve yet is remembered as none. Where the
//   user has no output for the kind, "-1" lets our sink go and is then taken away again, so no stream is
//   left with it. One that is not there when it must be written
//   (a screen switched off) is kept in $XDG_STATE_HOME/Quillotone/remembered-outputs.json and written
//   when it is back.
//   A target someone else writes naming a sink of ours for a stream we did not move is undone (the stream
//   sent back, a log line). A default output (in effect or configured) naming a sink of ours, or one named
//   as ours that is gone (a killed run's), is put back: the configured default to the one the user had
//   (see below), the default in effect to the user's configured output where present, else the real
//   output of the highest priority. The user's configured default before a slip found at the start is the
//   latest one the session manager keeps (its default-nodes state) that names none of ours, else the output
//   that is the default becomes the chosen one. The session manager writes the default in effect only when its own
//   choice changes, so it is written here, and checked in the daemon's echo; 'snot' tells the user once
//   per slip (slips close together are one; a log line a minute while they last). At the end no default
//   is left naming a sink of ours.
//   A JACK client's node (client.api "jack", no media class) is an output stream of its process too, but
//   links itself and is never moved by the session manager: its own links are taken down and links of
//   ours carry it to the tap sink; the links it had are given back (lingering) when the mute ends, and are
//   kept meanwhile in $XDG_STATE_HOME/Quillotone/jack-links.json, given back at the next start after a
//   crash (until then it is silent: the one case a crash of ours cannot be made safe for). The file is
//   written (0600) before any link is taken down; while it cannot be, the JACK node keeps its own links
//   and is not carried, and the system object's 'sfpb' names the file and why (tried again each second).
//   Names that are not UTF-8 are kept in it as lists of bytes; each entry is read on its own, and links
//   beyond the first 4096 cost only themselves. A connection made for a carried JACK node by another client
//   is the user's: to an output a move, to anything else it stands beside the route, also when the route
//   is made anew. The links a JACK application makes as it starts (its links carry no owner: those in its
//   node's first 3 s) are its own, as are those we gave back. At any end of its route, each port not linked
//   elsewhere since gets back the links it had.
//   A moved stream whose target someone else changes once it has played on the tap sink was moved by the
//   user in the desktop's mixer (pactl move-sink-input writes the sink's serial, or -1 for the default
//   output); before that, the target is the stream's own, named as it starts (a player's output setting):
//   it is what the stream gets back, and our target is written again. A user's pick stands, the
//   stream is neither moved back nor given back, and its process's 'pmov' names the output picked (the
//   default output's UID for -1) until the program writes 'pmov'; then its tap may move it again.
//   The "default" metadata belongs to the session manager, known by the client that made it (the
//   wireplumber program, by the daemon's word of its process): its newest is bound, another client's only
//   while there is none; when it goes, the one it makes when it comes back is bound, and our targets are
//   written there again.
//   Why no crash can strand an application: we never destroy or make a link the session manager made.
//   The session manager links a moved stream to our tap sink itself; when the sink goes (the mute ends,
//   we quit, or the process dies by any means, taking its nodes with it) its policy finds the target gone
//   and links the stream to the default output at once. Our own links die with our client. Moving needs
//   a session manager that honours target.object (WirePlumber); without one nothing links streams at all,
//   and a tapped stream keeps playing where it plays.
// Private aggregate devices: an object of our own on the sub-device's sink; its IO callbacks run as a
//   PipeWire filter node whose output ports are linked to the sink's playback ports, in PipeWire's
//   real-time data thread. Input buffers: the device's own capture streams, then one stereo buffer per
//   tap; outputs arrive zeroed. After deviceStop() or destroyIOProcID() returns, no callback runs or will.
//   'fsiz' on an aggregate is the node latency its IO node asks for.
// Overloads: a cycle whose position does not follow the previous one is an xrun; each raises 'over' on
//   the device (listeners only; a read answers 0).
// The daemon going away: every object vanishes (device and process lists empty, listeners told),
//   IO nodes are dropped, deviceStart() answers kNotRunningError; the server connects again every
//   half second and the objects come back under new ids.
// playSound(): a short playback node of our own process on the chosen sink.
// Properties PipeWire has no counterpart of read as on a simulated device without them: latencies 0,
//   no volume elements on a node without Props, 'over' 0.

#include "platform/audioserver/audio_server.h"

#include <memory>
#include <string>

namespace quill::hal {

class PipeWireAudioServer final : public AudioServer {
public:
    struct Options {
        // How long to wait for the daemon's first answer.
        double connectTimeoutSeconds = 2.0;
        // With no daemon: keep trying in the background (true) or give up (connect() returns null).
        bool waitForDaemon = false;
    };

    // A server connected to the session's daemon, or null when none answers (and waitForDaemon is off).
    static std::shared_ptr<PipeWireAudioServer> connect(const Options& options);
    static std::shared_ptr<PipeWireAudioServer> connect() { return connect(Options{}); }
    // Whether a daemon's socket is there to try (cheap; no connection is made).
    static bool daemonSocketPresent();

    ~PipeWireAudioServer() override;
    PipeWireAudioServer(const PipeWireAudioServer&) = delete;
    PipeWireAudioServer& operator=(const PipeWireAudioServer&) = delete;

    bool isConnected() const;
    // Blocks until every change the daemon has sent so far is in the objects (bounded); false on timeout
    // or without a connection.
    bool sync(double timeoutSeconds = 2.0);
    // Xruns seen by this server's IO nodes since start.
    uint64_t xrunCount() const;

    // AudioServer.
    bool hasProperty(ObjectID object, const PropertyAddress& address) override;
    Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                               const void* qualifier, uint32_t* outSize) override;
    Status getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                           const void* qualifier, uint32_t* ioSize, void* data) override;
    Status setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                           const void* qualifier, uint32_t size, const void* data) override;
    Status addPropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                               ListenerBlock block) override;
    Status removePropertyListener(ObjectID object, const PropertyAddress& address, dispatch::Queue* queue,
                                  const ListenerBlock& block) override;
    Status createProcessTap(const TapDescription& description, ObjectID* outTap) override;
    Status destroyProcessTap(ObjectID tap) override;
    Status createAggregateDevice(const nlohmann::json& description, ObjectID* outDevice) override;
    Status destroyAggregateDevice(ObjectID device) override;
    Status createIOProcIDWithBlock(IOProcID* outID, ObjectID device, dispatch::Queue* queue, IOBlock block) override;
    Status destroyIOProcID(ObjectID device, IOProcID id) override;
    Status deviceStart(ObjectID device, IOProcID id) override;
    Status deviceStop(ObjectID device, IOProcID id) override;
    uint64_t currentHostTime() override;
    std::string applicationName(int32_t pid) override;
    Status playSound(const std::vector<uint8_t>& wavData, const std::string& deviceUID, SoundID* outSound,
                     float volume = 1.0f) override;
    Status stopSound(SoundID sound) override;
    bool isSoundPlaying(SoundID sound) override;
    // Any client of the session may capture another client's output: nothing to allow.
    bool canRefuseTaps() const override { return false; }
    void setRoutedApplications(const std::set<std::string>& bundleIDs) override;
    // Leaving: what the loop's lock cannot be had for in time is left undone, except what is the user's,
    // which a connection of its own gives back meanwhile (moved streams' targets, JACK applications' links).
    void leaveWithin(double seconds) override;

    struct Impl;

private:
    explicit PipeWireAudioServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill::hal
