#pragma once
// One route's chain with every stage on (loudness, ramps, channel mode, crossover, all three analysers,
// equaliser with A/B compare, limiter, speaker delay, peaks), driven from a real-time thread while the
// main thread steers it. Shared by the allocation test and the RealtimeSanitizer program.

#include "core/equalizer/equalizer.h"
#include "core/route/route_chain.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace quill::testing {

class WholeChain {
public:
    static constexpr uint32_t maxFrames = 1024;

    WholeChain() : chain_(settings()) {
        chain_.setBandMeter(true);
        tapSamples_.assign(2 * maxFrames, 0.f);
        outSamples_.assign(2 * maxFrames, 0.f);
        tapBuffers_[0] = {4, 0, deviceInputs_};  // the device's own input, switched off
        tapBuffers_[1] = {2, 0, tapSamples_.data()};
        outBuffer_ = {2, 0, outSamples_.data()};
    }

    // IO thread: one cycle of `frames` output frames; every seventh cycle the tap comes up short.
    void cycle(uint32_t index, uint32_t frames) noexcept {
        const uint32_t tapFrames = index % 7 == 3 ? frames - frames / 4 : frames;
        for (uint32_t f = 0; f < tapFrames; ++f) {
            phase_ += 0.0571;
            tapSamples_[2 * f] = float(0.9 * std::sin(phase_) + (index % 50 == 0 ? 1.5 : 0.0));
            tapSamples_[2 * f + 1] = float(0.7 * std::sin(phase_ * 3.1));
        }
        tapBuffers_[0].dataByteSize = frames * 4 * 4;
        tapBuffers_[1].dataByteSize = tapFrames * 2 * 4;
        outBuffer_.dataByteSize = frames * 2 * 4;
        hal::AudioBufferList input{2, tapBuffers_};
        hal::AudioBufferList output{1, &outBuffer_};
        chain_.process(input, output);
        for (uint32_t i = 0; i < 2 * frames; ++i)
            if (!std::isfinite(outSamples_[i]) || std::fabs(outSamples_[i]) > 0.96f) bad_.store(true, std::memory_order_relaxed);
    }

    // Main thread: what the user and the manager do while the route plays.
    void steer(int step) {
        chain_.gain.setValue(0.5f + float(step % 8) * 0.25f);
        chain_.balance.setValue(float(step % 5) * 0.4f - 0.8f);
        chain_.duck.setValue(step % 3 == 0 ? 0.25f : 1.0f);
        chain_.loudness.setTarget(-30.0f + float(step % 25));
        chain_.loudness.setEnabled(step % 11 != 0);
        EqualizerSetting heard = EqualizerSetting{}.applying(Equalizer::presets()[size_t(step) % 11]);
        heard.bassDB = float(step % 13) - 6;
        heard.enabled = step % 17 != 0;
        const EqualizerSetting other = EqualizerSetting{}.applying(Equalizer::presets()[size_t(step + 5) % 11]);
        chain_.equalizerPair()->apply(heard, EqualizerCompare(other, step % 4 < 2));
        chain_.setBandMeter(step % 6 != 5);
        chain_.setVisualsAnalysis(step % 4 != 1);
        (void)chain_.meter.takeStereoPeak();
        (void)chain_.state().visuals.readSnapshot();
        (void)chain_.state().bandMeter.readLevels();
        (void)chain_.state().loudness.loudness();
        (void)chain_.isFadedOut();
    }

    bool sawBadSample() const { return bad_.load(); }
    const RouteChain& chain() const { return chain_; }

private:
    static RouteChainSettings settings() {
        RouteChainSettings s;
        s.sampleRate = 48000;
        s.volume = 1;
        s.loudnessTarget = -16;
        s.delaySeconds = 0.25;
        s.channelMode = ChannelMode::mono;
        s.crossover = Crossover(Crossover::Role::high, 80);
        EqualizerSetting a = EqualizerSetting{}.applying(Equalizer::presets()[6]);
        a.bassDB = 6;
        s.equalizer = std::make_shared<EqualizerPair>(a, EqualizerCompare(EqualizerSetting::flat(), false));
        s.visualsAnalysis = true;
        s.firstInput = 1;
        return s;
    }

    RouteChain chain_;
    float deviceInputs_[4 * maxFrames] = {};
    std::vector<float> tapSamples_, outSamples_;
    hal::AudioBuffer tapBuffers_[2];
    hal::AudioBuffer outBuffer_;
    double phase_ = 0;
    std::atomic<bool> bad_{false};
};

// Runs `cycles` cycles on a thread of real-time priority (when the system grants it) while the calling
// thread steers; `enter` and `exit` bracket each cycle on the IO thread.
template <typename Enter, typename Exit>
void playOnRealtimeThread(WholeChain& whole, int cycles, Enter enter, Exit exit) {
    std::atomic<bool> done{false};
    std::thread io([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused without privileges; runs anyway
        const uint32_t sizes[] = {512, 480, 1024, 64, 256, 1};
        for (int i = 0; i < cycles; ++i) {
            enter();
            whole.cycle(uint32_t(i), sizes[i % 6]);
            exit();
        }
        done.store(true);
    });
    for (int step = 0; !done.load(); ++step) {
        whole.steer(step);
        std::this_thread::yield();
    }
    io.join();
}

}  // namespace quill::testing
