#pragma once
// One application's sound carried to one output device: a private process tap, a private aggregate
// device whose only sub-device is the output and whose only tap is that tap, and a block IO callback
// on the aggregate device that runs the signal chain on the server's real-time IO thread.
//
// A route is built whole or not at all: make() returns a running route or throws a RouteError after
// destroying whatever it had created. Its device, processes, delay, clock, channel mode, crossover and
// whether it has an equaliser are fixed for its life; volume, balance, fade, duck, loudness target,
// equaliser settings and analyser gates change live through the one-writer cells. Main thread only,
// except the IO callback, which touches nothing but the cells' words and its copies of the kernels.

#include "core/hardware/audio_device.h"
#include "core/hardware/audio_process.h"
#include "core/hardware/channel_mode.h"
#include "core/hardware/exclusions.h"
#include "core/hardware/output_latency.h"
#include "core/hardware/route_clock.h"
#include "core/route/dsp/crossover.h"
#include "core/route/dsp/equalizer_pair.h"
#include "core/route/dsp/visuals_snapshot.h"
#include "core/route/mute_mode.h"
#include "core/route/route_chain.h"
#include "core/route/route_error.h"
#include "core/route/route_health_sample.h"
#include "platform/audioserver/audio_server.h"
#include "platform/log/log.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quill {

class Route final : public std::enable_shared_from_this<Route> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static constexpr uint32_t preferredBufferFrames = Devices::preferredBufferFrames;

    // What to build. Designated initialisers read best: Route::make({.process = p, .destination = d}).
    struct Options {
        AudioProcess process;                          // the primary process
        AudioDevice destination;
        float volume = 1.0f;                           // linear
        Exclusions exclusions = Exclusions::standard();
        MuteMode muteMode = MuteMode::whenTapped;
        std::vector<AudioProcess> alsoTapping;         // further processes of the same application
        std::shared_ptr<EqualizerPair> equalizer;      // null: no equaliser on this route
        float balance = 0;
        std::optional<std::string> outputUID;          // the output identity asked for; default the device UID
        bool visualsAnalysis = false;                  // initial state of the visuals gate
        std::optional<float> loudnessTarget;           // LUFS; absent: levelling off
        double delaySeconds = 0;
        RouteClockMode clock = RouteClockMode::automatic;
        ChannelMode channelMode = ChannelMode::stereo;
        std::optional<Crossover> crossover;            // absent: full range
    };

    // Builds and starts the route. Throws RouteError (or std::bad_alloc) with nothing left on the server.
    static std::shared_ptr<Route> make(const Options& options);

    Route(Passkey, const Options& options, std::vector<uint32_t> processObjectIDs);
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    // ---- Identity (fixed for the route's life) ----
    const std::string& bundleID() const { return bundleID_; }
    const std::string& processName() const { return processName_; }
    int32_t pid() const { return pid_; }
    void setPid(int32_t pid) { pid_ = pid; }
    const std::string& destinationUID() const { return destinationUID_; }
    const std::string& destinationName() const { return destinationName_; }
    const std::string& destinationTransport() const { return destinationTransport_; }
    uint32_t destinationID() const { return destinationID_; }
    int destinationChannels() const { return destinationChannels_; }
    const std::string& outputUID() const { return outputUID_; }
    MuteMode muteMode() const { return muteMode_; }
    const std::vector<uint32_t>& processObjectIDs() const { return processObjectIDs_; }
    const std::shared_ptr<EqualizerPair>& equalizerPair() const { return settings_.equalizer; }
    double delaySeconds() const { return settings_.delaySeconds; }
    ChannelMode channelMode() const { return settings_.channelMode; }
    const std::optional<Crossover>& crossover() const { return settings_.crossover; }
    RouteClockMode clockMode() const { return clockMode_; }
    // The manual part of the delay the route manager built the route with; the route never reads it.
    int manualDelayMilliseconds() const { return manualDelayMilliseconds_; }
    void setManualDelayMilliseconds(int milliseconds) { manualDelayMilliseconds_ = milliseconds; }

    // ---- What was built ----
    hal::ObjectID tapID() const { return tapID_; }
    const std::string& tapUUIDString() const { return tapUUIDString_; }
    hal::ObjectID aggregateID() const { return aggregateID_; }
    std::optional<hal::IOProcID> ioProcID() const { return ioProcID_; }
    int destinationInputStreams() const { return destinationInputStreams_; }
    RouteClockChoice clockChoice() const { return clockChoice_; }
    const std::string& clockReason() const { return clockReason_; }
    std::string clockSummary() const;
    uint32_t bufferFrames() const { return bufferFrames_; }
    uint64_t overloads() const { return overloads_; }

    // ---- Steering (the IO thread picks each change up in its next cycle) ----
    float volume() const { return chain_->gain.value(); }
    void setVolume(float volume);             // 0 ... 4.0; not-a-number gives 0
    float balance() const { return chain_->balance.value(); }
    void setBalance(float balance);           // -1 ... 1; non-finite gives 0
    float duckFactor() const { return chain_->duck.value(); }
    void setDuckFactor(float factor);         // 0 ... 1; non-finite gives 1
    void fadeOut() { chain_->fade.setValue(0); }  // ramps over 20 ms
    void fadeIn() { chain_->fade.setValue(1); }
    std::optional<float> loudnessTarget() const;  // absent while levelling is off
    void setLoudnessTarget(std::optional<float> lufs);
    bool isVisualsAnalysisEnabled() const { return chain_->visualsGate.isOn(); }
    // Switching a gate on first resets the analysers it guards.
    void setVisualsAnalysisEnabled(bool on) { chain_->setVisualsAnalysis(on); }
    bool isBandMeterEnabled() const { return chain_->bandMeterGate.isOn(); }
    void setBandMeterEnabled(bool on) { chain_->setBandMeter(on); }

    // Stops and destroys the IO callback, frees the kernels, removes the overload listener, destroys the
    // aggregate device and the tap. Safe to call more than once; the route never starts again.
    void teardown();

    // ---- Read-outs ----
    bool isActive() const { return started_; }
    // Silent, and the delay line has played out what it held (true once torn down).
    bool isFadedOut() const;
    uint64_t framesRouted() const { return chain_->meter.frames(); }
    bool hasHeardSound() const;
    bool frameCountsDiffered() const;
    // "in 2x2ch/512f, out 1x2ch/512f", with ", frame counts differed" once they did.
    std::string shape() const;
    double equalizerSampleRate() const;
    std::optional<float> measuredLoudness() const;
    float loudnessGainDB() const;
    // Read and zero.
    float readPeak();
    std::pair<float, float> readStereoPeak();
    std::vector<float> bandLevels() const;
    std::vector<float> waveform() const;
    VisualsSnapshot visualsSnapshot() const;
    std::vector<float> bandMeterLevels() const;
    std::vector<float> spectrumLevels() const;
    RouteHealthSample healthSample(double time) const;

    // The IO buffer size a route asks for: the preferred size clamped to the device's range.
    static uint32_t chooseBufferFrames(uint32_t preferred, double minimum, double maximum);
    static uint32_t plannedBufferFrames(uint32_t deviceID);

private:
    void build();
    void buildTap();
    void buildAggregate();
    void applyBufferSize();
    void watchOverloads();
    void startIO();
    void switchOffDeviceInputs(hal::IOProcID proc);
    // The visuals analyser while its gate is on, else null.
    const AnalyserKernel* visualsAnalyser() const;
    std::vector<float> bandMeterReading(const AnalyserKernel& kernel) const;

    std::string bundleID_;
    std::string processName_;
    int32_t pid_ = -1;
    std::string destinationUID_;
    std::string destinationName_;
    std::string destinationTransport_;
    std::string outputUID_;
    MuteMode muteMode_;
    std::vector<uint32_t> processObjectIDs_;
    hal::ObjectID tapID_ = 0;
    hal::ObjectID aggregateID_ = 0;
    std::optional<hal::IOProcID> ioProcID_;
    bool started_ = false;
    int destinationChannels_;
    uint32_t destinationID_;
    int destinationInputStreams_ = 0;
    // What the chain is built with (volume, balance, delay, equaliser, ... already in range); the rate
    // and the tap's first input are filled in when the IO starts.
    RouteChainSettings settings_;
    // The cells and kernels: made when the IO starts, before the device does (a route that make()
    // returned always has one); its kernels are freed by teardown(), its cells with the route.
    std::unique_ptr<RouteChain> chain_;
    int manualDelayMilliseconds_ = 0;
    log::Logger log_{"route"};
    RouteClockMode clockMode_;
    RouteClockChoice clockChoice_ = RouteClockChoice::speaker;
    std::string clockReason_;
    uint32_t bufferFrames_ = 0;
    uint64_t overloads_ = 0;
    hal::ListenerBlock overloadListener_;
    std::string tapUUIDString_;
};

}  // namespace quill
