#pragma once
// The cells and kernels of one route's signal chain, built whole at route start and freed after the IO
// callback is gone. The IO callback captures `state()` (cell addresses and kernel records) and runs
// IOCycle::run with it; the main thread steers through the cells.

#include "core/hardware/channel_mode.h"
#include "core/route/cells.h"
#include "core/route/dsp/crossover.h"
#include "core/route/dsp/equalizer_pair.h"
#include "core/route/io_cycle.h"

#include <memory>
#include <optional>

namespace quill {

struct RouteChainSettings {
    double sampleRate = 48000;                  // the device's rate; 48,000 when not above 0
    float volume = 1;                           // linear, 0 ... 4
    float balance = 0;                          // -1 ... 1
    std::optional<float> loudnessTarget;        // LUFS; none means levelling off
    double delaySeconds = 0;                    // 0 ... 1.5
    ChannelMode channelMode = ChannelMode::stereo;
    std::optional<Crossover> crossover;
    std::shared_ptr<EqualizerPair> equalizer;   // none means no equaliser on this route
    bool visualsAnalysis = false;
    int firstInput = 0;                         // the tap's first buffer in the input list
};

class RouteChain final {
public:
    // Allocates every kernel (throws std::bad_alloc, having freed what it made).
    explicit RouteChain(const RouteChainSettings& settings);
    ~RouteChain();
    RouteChain(const RouteChain&) = delete;
    RouteChain& operator=(const RouteChain&) = delete;

    GainCell gain;
    BalanceCell balance;
    GainCell fade{1.0f};
    GainCell duck{1.0f};
    MeterCell meter;
    FlagCell visualsGate;
    FlagCell bandMeterGate{false};
    LoudnessCell loudness;

    // What the IO callback captures; valid for the chain's life.
    const IOCycleState& state() const { return state_; }
    // One IO cycle.
    void process(const hal::AudioBufferList& input, hal::AudioBufferList& output) const noexcept {
        IOCycle::run(state_, input, output);
    }

    // Main thread: switching a gate on first asks for a reset of the analysers it guards.
    void setVisualsAnalysis(bool on);
    void setBandMeter(bool on);
    // The faded-out test: silent since the last cycle and the delay line drained.
    bool isFadedOut() const;

    const std::shared_ptr<EqualizerPair>& equalizerPair() const { return pair_; }

    // Frees every kernel (each reads absent from then on); the cells stay. Only once no IO callback can
    // run the chain any more. Safe to repeat.
    void deallocate();

private:
    std::shared_ptr<EqualizerPair> pair_;
    IOCycleState state_;
};

}  // namespace quill
