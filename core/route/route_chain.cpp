/*
 * Owns one route's cells and kernels and joins them in the state record that the IO cycle runs on.
 * The constructor stores the cells' addresses in that record and then builds the kernels, so the
 * chain must stay in place for as long as a callback holds a copy. Setters write cells and the
 * cycle reads them through those addresses.
 */
#include "core/route/route_chain.h"

#include "core/equalizer/equalizer.h"
#include "core/route/dsp/alignment.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

float clampedVolume(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, GainCell::maxGain); }

std::vector<double> equalizerCentres() { return {Equalizer::centres().begin(), Equalizer::centres().end()}; }

}  // namespace

RouteChain::RouteChain(const RouteChainSettings& s)
    : gain(clampedVolume(s.volume)), balance(s.balance), visualsGate(s.visualsAnalysis),
      loudness(s.loudnessTarget.has_value(), s.loudnessTarget.value_or(Loudness::defaultTarget)), pair_(s.equalizer) {
    const double rate = s.sampleRate > 0 ? s.sampleRate : 48000;
    const int channels = 2;  // a route counts at least two device channels and equalises at most two
    state_.loudnessCell = loudness.pointer();
    state_.firstInput = std::max(s.firstInput, 0);
    state_.volume = gain.pointer();
    state_.fade = fade.pointer();
    state_.duck = duck.pointer();
    state_.balance = balance.pointer();
    state_.frames = meter.framesPointer();
    state_.inputPeak = meter.peakPointer();
    state_.shape = meter.shapePointer();
    state_.channelMode = s.channelMode;
    state_.visualsGate = visualsGate.pointer();
    state_.bandMeterGate = bandMeterGate.pointer();
    state_.peakLeft = meter.peakLeftPointer();
    state_.peakRight = meter.peakRightPointer();
    // A constructor that throws never reaches its destructor, so kernels already built have to be
    // freed here.
    try {
        if (pair_) {
            state_.equalizer = EqualizerKernel(pair_->a(), channels, rate);
            state_.compare = EqualizerCompareKernel(*pair_, channels, rate);
        }
        state_.visuals = AnalyserKernel(rate);
        state_.bandMeter = AnalyserKernel(rate, equalizerCentres());
        state_.spectrum = AnalyserKernel(rate, equalizerCentres());
        state_.mix = MixKernel(rate);
        state_.loudness = LoudnessKernel(rate);
        if (s.crossover) state_.crossover = CrossoverKernel(*s.crossover, rate);
        const double delay = std::isfinite(s.delaySeconds) ? std::clamp(s.delaySeconds, 0.0, Alignment::maxDelaySeconds) : 0.0;
        state_.delay = DelayKernel(Alignment::frames(delay, rate));
    } catch (...) {
        deallocate();
        throw;
    }
}

RouteChain::~RouteChain() { deallocate(); }

// Runs again from the destructor after a teardown, so each kernel must accept being freed twice.
void RouteChain::deallocate() {
    state_.equalizer.deallocate();
    state_.compare.deallocate();
    state_.spectrum.deallocate();
    state_.visuals.deallocate();
    state_.bandMeter.deallocate();
    state_.mix.deallocate();
    state_.loudness.deallocate();
    state_.delay.deallocate();
    state_.crossover.deallocate();
}

void RouteChain::setVisualsAnalysis(bool on) {
    // Repeating the current setting must not wipe levels already gathered.
    if (on == visualsGate.isOn()) return;
    // The reset comes while the gate is still closed, before the cycle starts feeding the
    // analyser.
    if (on) state_.visuals.reset();
    visualsGate.setOn(on);
}

void RouteChain::setBandMeter(bool on) {
    if (on == bandMeterGate.isOn()) return;
    if (on) {
        state_.bandMeter.reset();
        state_.spectrum.reset();
    }
    bandMeterGate.setOn(on);
}

bool RouteChain::isFadedOut() const {
    // Without a mix kernel the answer is true; with one still fading it is false. Only after a
    // finished fade does the delay line decide, since it may still hold sound to play.
    if (!state_.mix.exists() || !state_.mix.isFadedOut()) return !state_.mix.exists();
    return !state_.delay.exists() || state_.delay.isDrained();
}

}  // namespace quill
