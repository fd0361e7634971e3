// The simulated server's audio: device timelines and the two clocks, what plays and what the
// microphones hear, IO cycles, recorders and the audio faults.
//
// Every device runs IO cycles on its own timeline: the cycle at host time T delivers input captured
// during [T - B, T) and asks for output that sounds from T on (B = the buffer). A physical output
// device mixes what its processes and its callbacks (and those of aggregates built on it) play into a
// ring; positions before its current cycle become history, which is the recorder and what the
// microphones hear. Cycles run with World::mutex held, so stopping a callback under the same mutex
// means none is running and none will run.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/io_thread.h"
#include "platform/audioserver/simulated_world.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quill::hal {

namespace {

constexpr uint32_t kMaxFrames = 8192;        // largest IO buffer the simulation plans storage for
constexpr double kRealTimeLagSeconds = 0.05;  // real time: how long a ring position stays open to late mixes
// A real-time device at most this far behind runs its overdue cycles back to back, so callbacks
// miss none of them. Beyond half a second threadLoop drops the backlog instead.
constexpr uint64_t kCatchUpNanos = 500'000'000;

uint32_t totalChannels(const std::vector<const SimStream*>& streams) {
    uint32_t n = 0;
    for (const SimStream* s : streams) n += s->spec.channels;
    return n;
}


}  // namespace

// ---------------------------------------------------------------------------------------------------
// The output ring

void OutputRing::reset(uint32_t channelCount, int64_t historyFrames, int64_t futureFrames, int64_t position,
                       bool storage) {
    // With no channels planned is zero, so make() leaves capacity at zero, which the mixing
    // methods test to do nothing. Until make() runs, a ring can know its layout without holding
    // memory. validFrom marks where this timeline began, so a recording never reaches back past a
    // reset.
    channels = channelCount;
    future = futureFrames;
    planned = channelCount == 0 ? 0 : historyFrames + futureFrames;
    capacity = 0;
    finalized = position;
    validFrom = position;
    samples = {};
    if (storage) make();
}

// Calling this again is harmless: once capacity equals planned it returns and keeps what was
// mixed. The zero fill matters because mixing adds to the samples already there.
void OutputRing::make() {
    if (capacity == planned) return;
    capacity = planned;
    samples.assign(size_t(capacity) * channels, 0.0f);
}

// Positions outside finalized up to finalized + future are dropped: earlier ones are history,
// later ones would land on slots still holding old history. With capacity 150, finalized 120 and
// future 50, mixing 20 frames at 140 gives two runs of 10, at index 140 and then at index 0. The
// callback gets the ring pointer, the offset into the source (0, then 10) and the run length.
template <typename Add>
void OutputRing::mixRuns(int64_t position, uint32_t frames, Add add) noexcept {
    // The mixable part of the frames, in runs that do not cross the ring's end.
    int64_t q = std::max(position, finalized);
    const int64_t to = std::min(position + int64_t(frames), finalized + future);
    while (q < to) {
        // The remainder of a negative number is negative in C++, so the capacity is added and the
        // remainder taken again: with capacity 150, position -1 maps to 149.
        const int64_t index = ((q % capacity) + capacity) % capacity;
        const int64_t run = std::min(to - q, capacity - index);
        add(&samples[size_t(index) * channels], uint32_t(q - position), uint32_t(run));
        q += run;
    }
}

void OutputRing::mixStream(int64_t position, const float* src, uint32_t srcChannels, uint32_t firstChannel,
                           uint32_t frames) noexcept {
    // Both tests guard the arithmetic below: mixRuns divides by capacity, and channels -
    // firstChannel is unsigned and would wrap round.
    if (capacity == 0 || firstChannel >= channels) return;
    // Source channels that do not fit are left out: six channels placed at channel 2 of a
    // four-channel ring mix their first two.
    const uint32_t n = std::min(srcChannels, channels - firstChannel), stride = channels;
    mixRuns(position, frames, [&](float* out, uint32_t first, uint32_t run) {
        const float* in = src + size_t(first) * srcChannels;
        if (firstChannel == 0 && srcChannels == stride) {
            for (size_t i = 0; i < size_t(run) * stride; ++i) out[i] += in[i];  // the same layout: one pass
            return;
        }
        for (uint32_t f = 0; f < run; ++f)
            for (uint32_t c = 0; c < n; ++c) out[size_t(f) * stride + firstChannel + c] += in[size_t(f) * srcChannels + c];
    });
}

// A mono ring gets the average of left and right, so equal channels keep their level. A ring with
// more than two channels gets the sound in its first two, and the rest stay as they are.
void OutputRing::mixStereo(int64_t position, const float* stereo, uint32_t frames) noexcept {
    if (capacity == 0) return;
    const uint32_t stride = channels;
    mixRuns(position, frames, [&](float* out, uint32_t first, uint32_t run) {
        const float* in = stereo + 2 * size_t(first);
        for (uint32_t f = 0; f < run; ++f) {
            float* o = out + size_t(f) * stride;
            if (stride == 1) {
                o[0] += 0.5f * (in[2 * f] + in[2 * f + 1]);
            } else {
                o[0] += in[2 * f];
                o[1] += in[2 * f + 1];
            }
        }
    });
}

// Moves the line between history and mixable frames forward, never back. The slots that enter the
// future window held the oldest history, so they are cleared before anything is added to them.
// With history 100 and future 50, going from 0 to 10 clears positions 50 to 59, whose slots last
// stood for -100 to -91.
void OutputRing::finalize(int64_t position) noexcept {
    if (capacity == 0 || position <= finalized) return;
    int64_t from = finalized + future;
    int64_t to = position + future;
    // A jump of a whole ring or more would clear every slot at least once, so one fill replaces
    // going round, however long the device slept.
    if (to - from >= capacity) {
        std::fill(samples.begin(), samples.end(), 0.0f);
    } else {
        for (int64_t q = from; q < to; ++q) std::fill_n(frame(q), channels, 0.0f);
    }
    finalized = position;
}

float OutputRing::monoAt(int64_t position) const noexcept {
    if (!held(position)) return 0;
    const float* f = frame(position);
    return channels == 1 ? f[0] : 0.5f * (f[0] + f[1]);
}

// ---------------------------------------------------------------------------------------------------
// Timelines and storage

uint64_t SimulatedAudioServer::World::hostNow() const {
    if (clock == Clock::manual) return virtualHost;
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Positions of an aggregate count frames of its master's clock, so the master's rate converts
// them. A physical device, or an aggregate without a master, uses its own rate.
uint64_t SimulatedAudioServer::World::hostAt(const SimDevice& d, int64_t position) const {
    const SimDevice* m = masterOf(d);
    return hostAt(d, m != nullptr ? *m : d, position);
}

uint64_t SimulatedAudioServer::World::hostAt(const SimDevice& d, const SimDevice& clock, int64_t position) const {
    // The time is worked out from the origin each time, so rounding does not add up. At 48 kHz a
    // 512-frame cycle lasts 10,666,666.67 ns, yet the third cycle ends at exactly 32,000,000 ns.
    return d.originHost + uint64_t(std::llround(double(position) * 1e9 / clock.rate()));
}

void SimulatedAudioServer::World::resetTimeline(SimDevice& d) {
    if (d.aggregate) {
        // An aggregate runs on its master's clock, starting at the master's next cycle.
        if (const SimDevice* m = masterOf(d)) {
            d.originHost = m->originHost;
            d.position = m->position;
        }
        // Nothing is allocated here, since an aggregate's output is mixed into its master's ring.
        return;
    }
    d.originHost = hostNow();
    d.position = 0;
    uint32_t channels = 0;
    for (const auto& s : d.outputs) channels += s.spec.channels;
    auto history = int64_t(historySeconds * d.rate());
    // The future must hold at least a full cycle of the largest size plus the real-time lag. At 48
    // kHz half a second is 24,000 frames, so the floor of 32,768 applies; at 96 kHz the half
    // second, 48,000 frames, is larger.
    auto future = std::max<int64_t>(int64_t(0.5 * d.rate()), 4 * kMaxFrames);
    // Real time: a sleeping device's recorder takes its memory only once the device first wakes or is read.
    d.ring.reset(channels, history, future, 0, clock == Clock::manual || d.awake);
    // Aggregates copy this device's origin and position, so they must follow once both are set.
    // The recursion stops there, as the aggregate branch returns early.
    for (ObjectID id : deviceOrder) {
        SimDevice* a = device(id);
        if (a != nullptr && a->aggregate && a->master == d.id) resetTimeline(*a);
    }
}

// Setting the rate it already has keeps the recording and sends no notifications. A real change
// restarts the timeline, because hostAt divides the whole position by the current rate: frame
// 48,000 lies one second after the origin at 48 kHz but half a second at 96 kHz. The new rate is
// stored first, as the ring's length is computed from it.
void SimulatedAudioServer::World::applyRate(SimDevice& d, double rate) {
    if (d.spec.sampleRate == rate) return;
    d.spec.sampleRate = rate;
    resetTimeline(d);
    notify(d.id, kNominalSampleRate);
    // The streams' formats follow the device's rate.
    for (const auto& stream : d.outputs) notify(stream.id, kPhysicalFormat);
    for (const auto& stream : d.inputs) notify(stream.id, kPhysicalFormat);
    for (ObjectID id : deviceOrder) {
        SimDevice* a = device(id);
        if (a != nullptr && a->aggregate && a->master == d.id) notify(id, kNominalSampleRate);
    }
}

// Must be called again whenever the streams of a device change, because runProcs skips the
// callbacks when the buffer counts disagree. Storage is laid out as one block of kMaxFrames frames
// per stream, so changing the IO buffer size needs no new memory. A stereo and a mono stream
// together take 8192 * 3 floats.
void SimulatedAudioServer::World::prepareBuffers(SimDevice& d) {
    auto inputs = streamsOf(d, true);
    auto outputs = streamsOf(d, false);
    d.inputData.assign(size_t(kMaxFrames) * totalChannels(inputs), 0.0f);
    d.outputData.assign(size_t(kMaxFrames) * totalChannels(outputs), 0.0f);
    d.scratch.assign(size_t(kMaxFrames) * 2, 0.0f);
    d.inputBuffers.assign(inputs.size(), AudioBuffer{});
    d.outputBuffers.assign(outputs.size(), AudioBuffer{});
    // Resetting loses the recording and restarts the clock, so it happens just when the ring's
    // channel count no longer fits.
    if (!d.aggregate && d.hasOutputs() && d.ring.channels != totalChannels(outputs)) resetTimeline(d);
    // An aggregate's inputs begin with its master's streams, so its buffers go stale along with
    // the master's.
    for (ObjectID id : deviceOrder) {
        SimDevice* a = device(id);
        if (a != nullptr && a->aggregate && a->master == d.id) prepareBuffers(*a);
    }
}

bool SimulatedAudioServer::World::schedulable(const SimDevice& d) const {
    return !d.aggregate || masterOf(d) != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// What plays

std::unordered_set<ObjectID> SimulatedAudioServer::World::tapMutedProcesses() const {
    std::unordered_set<std::string> read;  // the taps of aggregates that run on a present master
    for (ObjectID id : deviceOrder) {
        const SimDevice* a = device(id);
        if (a == nullptr || !a->aggregate || masterOf(*a) == nullptr) continue;
        if (std::any_of(a->procs.begin(), a->procs.end(), [](const auto& p) { return p->started; }))
            read.insert(a->tapUIDs.begin(), a->tapUIDs.end());
    }
    // The muting modes differ in when they act: kTapMuted silences its processes as soon as the
    // tap exists, kTapMutedWhenTapped while an aggregate holding the tap has a started callback.
    // renderSources skips the processes returned here, while fillInputs ignores the set, so a tap
    // still captures what the speakers no longer play.
    std::unordered_set<ObjectID> muted;
    for (ObjectID id : tapOrder) {
        const SimTap* t = tap(id);
        const auto behavior = t->description.muteBehavior;
        if (behavior == kTapMuted || (behavior == kTapMutedWhenTapped && read.count(t->description.uuid) > 0))
            muted.insert(t->description.processes.begin(), t->description.processes.end());
    }
    return muted;
}

// A physical device runs for its own started callbacks, for those of an aggregate built on it, or
// because a process plays to it or records from it. An aggregate counts its own callbacks alone,
// as processes are matched with physical devices here.
bool SimulatedAudioServer::World::isRunning(const SimDevice& d) const {
    auto started = [](const SimDevice& x) {
        return std::any_of(x.procs.begin(), x.procs.end(), [](const auto& p) { return p->started; });
    };
    if (started(d)) return true;
    if (d.aggregate) return false;
    for (ObjectID id : deviceOrder) {
        const SimDevice* a = device(id);
        if (a->aggregate && a->master == d.id && started(*a)) return true;
    }
    for (ObjectID id : processOrder) {
        const SimProcess* p = process(id);
        if (runningOutput(*p)) {
            auto r = renderDevices(*p);
            if (std::find(r.begin(), r.end(), d.id) != r.end()) return true;
        }
        if (p->spec.runningInput && recordDevice(*p) == d.id) return true;
    }
    return false;
}

void SimulatedAudioServer::World::renderSources(SimDevice& d, uint64_t ioHost, uint32_t frames) {
    double start = hostSeconds(ioHost);
    const auto muted = tapMutedProcesses();
    for (ObjectID id : processOrder) {
        const SimProcess* p = process(id);
        if (!runningOutput(*p) || muted.count(id) > 0) continue;
        bool here = false;
        // A process that names no device follows the default output, which is looked up every
        // cycle, so a change of default moves its sound from the next cycle on.
        if (p->spec.outputDevices.empty()) {
            here = defaultOutput == d.id;
        } else {
            for (const auto& uid : p->spec.outputDevices) here = here || uid == d.spec.uid;
        }
        if (!here) continue;
        auto src = sources.find(id);
        if (src == sources.end() || !src->second.hasAudio()) continue;
        // render() adds to its target, so the scratch is cleared for each process; otherwise the
        // sounds of earlier processes would be mixed again. Using it here is possible because
        // runProcs, which borrows it for the microphone sound, has finished.
        std::fill_n(d.scratch.begin(), size_t(frames) * 2, 0.0f);
        src->second.render(start, d.rate(), frames, p->spec.gain, d.scratch.data());
        d.ring.mixStereo(d.position, d.scratch.data(), frames);
    }
}

void SimulatedAudioServer::World::hear(const SimDevice& in, uint64_t startHost, uint32_t frames, float* mono) const {
    std::fill_n(mono, frames, 0.0f);
    // A microphone that does not hear the outputs delivers pure silence, without even its noise.
    if (!in.spec.hearsOutputs) return;
    double rate = in.rate();
    for (ObjectID id : deviceOrder) {
        const SimDevice* out = device(id);
        if (out == nullptr || out == &in || out->aggregate || out->ring.empty() || out->spec.acousticGain == 0) continue;
        // Position on the speaker's timeline of the sound that reaches the microphone at startHost.
        double heardAt = double(int64_t(startHost - out->originHost)) * 1e-9 - out->spec.acousticDelay;
        double q = heardAt * out->rate();
        double step = out->rate() / rate;
        // The speaker is read at the microphone's rate by taking the frame at or before each
        // moment, without interpolation: a 16 kHz microphone takes every third frame of a 48 kHz
        // speaker. The small nudge keeps a product that rounding left just under a whole number
        // from falling back one frame.
        for (uint32_t f = 0; f < frames; ++f) {
            mono[f] += out->spec.acousticGain * out->ring.monoAt(int64_t(std::floor(q + step * f + 1e-6)));
        }
    }
    // The noise index counts from the world's epoch, not from the start of the buffer, so
    // consecutive buffers continue the same noise. The device id as salt keeps two microphones
    // from getting identical noise.
    auto first = uint64_t(double(startHost - epochHost) * 1e-9 * rate);
    for (uint32_t f = 0; f < frames; ++f) mono[f] += in.spec.inputNoise * noiseSample(first + f, in.id);
}

void SimulatedAudioServer::World::fillInputs(SimDevice& d, uint64_t ioHost, uint32_t frames) {
    const SimDevice* m = masterOf(d);
    const SimDevice& clockDevice = m != nullptr ? *m : d;
    double rate = clockDevice.rate();
    // Input covers the buffer that ends at ioHost: 480 frames at 48 kHz start 10 ms before it.
    uint64_t startHost = ioHost - uint64_t(std::llround(double(frames) * 1e9 / rate));
    auto streams = streamsOf(d, true);
    size_t offset = 0;
    size_t deviceStreams = clockDevice.inputs.size();
    float* mono = d.scratch.data();  // hearing is mono; the scratch is free until the taps render
    if (deviceStreams > 0) hear(clockDevice, startHost, frames, mono);
    for (size_t i = 0; i < streams.size(); ++i) {
        uint32_t ch = streams[i]->spec.channels;
        float* data = d.inputData.data() + offset;
        // The zeros serve three cases: tap rendering adds to them, a tap that is absent or not
        // stereo stays silent, and with TapPermission::zeros the tap streams keep them as their
        // content.
        std::fill_n(data, size_t(frames) * ch, 0.0f);
        // The master's streams come first and the taps follow in the order of tapUIDs, so
        // subtracting deviceStreams gives the tap's index. With two device streams, stream 3 is
        // tapUIDs[1].
        if (i < deviceStreams) {
            for (uint32_t f = 0; f < frames; ++f) std::fill_n(data + size_t(f) * ch, ch, mono[f]);
        } else if (tapPermission != TapPermission::zeros) {
            // A tap: the stereo mixdown of its processes, whatever their mute behaviour.
            const std::string& uuid = d.tapUIDs[i - deviceStreams];
            const SimTap* t = tapWithUUID(uuid);
            if (t != nullptr && ch == 2) {
                for (ObjectID pid : t->description.processes) {
                    const SimProcess* p = process(pid);
                    auto src = sources.find(pid);
                    if (p == nullptr || !runningOutput(*p) || src == sources.end()) continue;
                    src->second.render(hostSeconds(startHost), rate, frames, p->spec.gain, data);
                }
            }
        }
        // The step is the full planned block, not the frames of this cycle. prepareBuffers and
        // runProcs use the same layout, and all three must change together.
        offset += size_t(kMaxFrames) * ch;
    }
}

// Runs the started callbacks of d and mixes their output into the ring of player, which is the
// master for an aggregate and d itself otherwise. Input is filled once and shared by the
// callbacks; output storage is shared too, so each callback's output is mixed before the next one
// runs.
void SimulatedAudioServer::World::runProcs(SimDevice& d, SimDevice& player, uint64_t ioHost, uint32_t frames) {
    bool any = std::any_of(d.procs.begin(), d.procs.end(), [](const auto& p) { return p->started; });
    if (!any) return;
    auto inputs = streamsOf(d, true);
    auto outputs = streamsOf(d, false);
    if (inputs.size() != d.inputBuffers.size() || outputs.size() != d.outputBuffers.size()) return;
    fillInputs(d, ioHost, frames);

    uint32_t tapFrames = frames;
    // A scripted short cycle is used up just when callbacks run. It shortens the tap streams but
    // not the device's own, so a callback sees inputs of different lengths in one cycle; the
    // minimum keeps the script from exceeding the real cycle.
    if (d.shortCycles > 0) {
        --d.shortCycles;
        tapFrames = std::min(frames, d.shortFrames);
    }
    const SimDevice* m = masterOf(d);
    double rate = (m != nullptr ? *m : d).rate();
    uint64_t bufferNanos = uint64_t(std::llround(double(frames) * 1e9 / rate));
    AudioTimeStamp now{double(d.position), ioHost, 1.0, 0};
    AudioTimeStamp inputTime{double(d.position - frames), ioHost - bufferNanos, 1.0, 0};
    AudioTimeStamp outputTime{double(d.position), ioHost, 1.0, 0};
    size_t deviceStreams = d.aggregate ? (m != nullptr ? m->inputs.size() : 0) : inputs.size();

    for (auto& proc : d.procs) {
        if (!proc->started) continue;
        size_t offset = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            uint32_t ch = inputs[i]->spec.channels;
            // A stream without an entry in inputOn counts as on. One that is off keeps its channel
            // count and byte size but has a null data pointer, so a callback must test the
            // pointer.
            bool on = i >= proc->inputOn.size() || proc->inputOn[i] != 0;
            uint32_t n = i >= deviceStreams ? tapFrames : frames;
            d.inputBuffers[i] = AudioBuffer{ch, n * ch * 4, on ? d.inputData.data() + offset : nullptr};
            offset += size_t(kMaxFrames) * ch;
        }
        offset = 0;
        for (size_t i = 0; i < outputs.size(); ++i) {
            uint32_t ch = outputs[i]->spec.channels;
            bool on = i >= proc->outputOn.size() || proc->outputOn[i] != 0;
            float* data = d.outputData.data() + offset;
            // The previous callback's samples are still in this storage. Without the fill, a
            // callback that writes nothing would play them a second time.
            std::fill_n(data, size_t(frames) * ch, 0.0f);
            d.outputBuffers[i] = AudioBuffer{ch, frames * ch * 4, on ? data : nullptr};
            offset += size_t(kMaxFrames) * ch;
        }
        AudioBufferList in{uint32_t(d.inputBuffers.size()), d.inputBuffers.data()};
        AudioBufferList out{uint32_t(d.outputBuffers.size()), d.outputBuffers.data()};
        {
            IOBlockScope scope;
            proc->block(now, in, inputTime, out, outputTime);
        }
        uint32_t channel = 0;
        offset = 0;
        for (size_t i = 0; i < outputs.size(); ++i) {
            uint32_t ch = outputs[i]->spec.channels;
            bool on = i >= proc->outputOn.size() || proc->outputOn[i] != 0;
            // An aggregate shares its master's origin and rate, so its position means the same
            // moment in the master's ring.
            if (on) player.ring.mixStream(d.position, d.outputData.data() + offset, ch, channel, frames);
            // Streams that are off still take up their channels; otherwise the ones after them
            // would slide onto the wrong channels of the ring.
            channel += ch;
            offset += size_t(kMaxFrames) * ch;
        }
    }
    // Cycles without a started callback return earlier and are not counted, which is what
    // runManual relies on when it waits for a number of cycles.
    ++d.cycles;
    // The countdown starts at overloadEvery, so a value of 3 notifies on cycles 3, 6 and 9.
    if (d.overloadEvery > 0 && --d.overloadCountdown == 0) {
        d.overloadCountdown = d.overloadEvery;
        notify(d.id, kProcessorOverload);
    }
}

void SimulatedAudioServer::World::runCycle(SimDevice& d) {
    SimDevice* m = masterOf(d);
    if (d.aggregate && m == nullptr) return;
    SimDevice& clockDevice = d.aggregate ? *m : d;
    // At least one frame keeps the position moving, without which the loops that run cycles would
    // stay at the same moment. The upper bound matches the storage prepareBuffers plans.
    uint32_t frames = std::clamp<uint32_t>(d.bufferFrames(), 1, kMaxFrames);
    uint64_t ioHost = nextCycleHost(d);
    // This comes before any mixing, so that the frames this cycle writes are already cleared and
    // open. An aggregate leaves it to its master, whose ring it shares.
    if (!d.aggregate) d.ring.finalize(d.position - lagFrames(d));
    // During a stall neither callbacks nor sources run, but the position still advances below, so
    // the missed time stays in the ring as silence from this device.
    if (ioHost >= d.stalledUntil) {
        runProcs(d, clockDevice, ioHost, frames);
        if (!d.aggregate && d.hasOutputs()) renderSources(d, ioHost, frames);
    }
    d.position += frames;
    if (ownProcess != 0) {
        const SimProcess* own = process(ownProcess);
        // Once the process's sound has ended, the derived state is published again, but just while
        // it still shows output running, so later cycles do not repeat the work.
        if (own != nullptr && own->spec.runningOutput && hostSeconds(ioHost) >= own->soundEnd &&
            hostSeconds(nextCycleHost(d)) >= own->soundEnd) {
            auto it = derived.find(ownProcess);
            if (it != derived.end() && it->second.runningOutput) publishDerived();
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Clocks

void SimulatedAudioServer::World::runManual(uint64_t until, const std::vector<ObjectID>& counted, uint32_t cycles) {
    // Works in one of two ways: with counted devices it runs until each has completed the given
    // number of further cycles and ignores until; with none it runs up to the time until. A
    // counted device that is gone or cannot run does not hold up the end.
    std::map<ObjectID, uint64_t> target;
    for (ObjectID id : counted) target[id] = device(id)->cycles + cycles;
    auto done = [&] {
        for (const auto& [id, want] : target) {
            SimDevice* d = device(id);
            if (d != nullptr && schedulable(*d) && d->cycles < want) return false;
        }
        return true;
    };
    // The devices that can run, each with the device whose clock it keeps, looked up once: no device comes,
    // goes or changes its master while cycles run (that takes a call into the server, which waits for the
    // mutex held here). Rates and positions do change, so the times are computed afresh every cycle.
    struct Runnable {
        SimDevice* device;
        const SimDevice* clock;
    };
    std::vector<Runnable> runnable;
    for (ObjectID id : deviceOrder) {
        SimDevice* d = device(id);
        if (schedulable(*d)) runnable.push_back({d, d->aggregate ? masterOf(*d) : d});
    }
    // The bound ends the loop even if a counted device never reaches its target.
    for (uint64_t guard = 0; guard < 100'000'000; ++guard) {
        if (!counted.empty() && done()) break;
        SimDevice* next = nullptr;
        uint64_t at = 0;
        // The earliest cycle runs first, so a device that hears or feeds another finds its sound
        // in time order. On a tie the device earlier in deviceOrder wins, which keeps runs
        // repeatable.
        for (const Runnable& r : runnable) {
            const uint64_t t = hostAt(*r.device, *r.clock, r.device->position);
            if (next == nullptr || t < at) {
                next = r.device;
                at = t;
            }
        }
        // A cycle due exactly at until is left for the next call, so two adjoining calls neither
        // repeat nor lose it.
        if (next == nullptr || (counted.empty() && at >= until)) break;
        // The maximum keeps the virtual clock from running backwards when a cycle lies before the
        // current time.
        virtualHost = std::max(virtualHost, at);
        runCycle(*next);
    }
    if (counted.empty()) virtualHost = std::max(virtualHost, until);
    publishDerived();
}

void SimulatedAudioServer::renderCycles(uint32_t n) {
    std::lock_guard lock(w_->mutex);
    if (w_->clock != Clock::manual || n == 0) return;
    std::vector<ObjectID> counted;
    double fastest = 0;
    for (ObjectID id : w_->deviceOrder) {
        SimDevice* d = w_->device(id);
        if (!w_->schedulable(*d)) continue;
        if (std::any_of(d->procs.begin(), d->procs.end(), [](const auto& p) { return p->started; })) counted.push_back(id);
        const SimDevice* m = w_->masterOf(*d);
        double period = double(d->bufferFrames()) / (m != nullptr ? *m : *d).rate();
        if (fastest == 0 || period < fastest) fastest = period;
    }
    // With no callback to count, time advances by n periods of the fastest device: 512 frames at
    // 48 kHz and n = 3 give 32 ms. If no device can run, fastest is zero and time stands still.
    if (counted.empty()) {
        w_->runManual(w_->virtualHost + uint64_t(fastest * n * 1e9), {}, 0);
    } else {
        w_->runManual(0, counted, n);
    }
}

void SimulatedAudioServer::renderSeconds(double seconds) {
    std::lock_guard lock(w_->mutex);
    // Written as a negation so that NaN is refused along with zero and negative lengths.
    if (w_->clock != Clock::manual || !(seconds > 0)) return;
    w_->runManual(w_->virtualHost + uint64_t(std::llround(seconds * 1e9)), {}, 0);
}

Clock SimulatedAudioServer::clock() const { return w_->clock; }

uint64_t SimulatedAudioServer::currentHostTime() {
    std::lock_guard lock(w_->mutex);
    return w_->hostNow();
}

// In real time each device has its own thread, so an aggregate may mix into its master's ring
// after the master has moved on. At 48 kHz the last 2,400 frames stay open for that. Manual cycles
// run in time order and need no lag.
int64_t SimulatedAudioServer::World::lagFrames(const SimDevice& d) const {
    return clock == Clock::realTime ? int64_t(kRealTimeLagSeconds * d.rate()) : 0;
}

void SimulatedAudioServer::World::updateAwake() {
    if (clock != Clock::realTime) return;
    bool woke = false;
    // Physical devices first: an aggregate mixes into its master's ring, which must have caught up.
    for (bool aggregates : {false, true}) {
        for (ObjectID id : deviceOrder) {
            SimDevice* d = device(id);
            if (d->aggregate != aggregates) continue;
            auto it = derived.find(id);
            bool running = it != derived.end() && it->second.running;
            // Catching up belongs to the moment of waking: it skips the time slept, which an
            // already running device must not do.
            if (running && !d->awake) {
                catchUp(*d);
                woke = true;
            }
            d->awake = running;
        }
    }
    if (woke) wake.notify_all();
}

// Moves a device that ran no cycles to the present without running its callbacks. With 480-frame
// cycles at 48 kHz and the next one due 25 ms ago, 1,200 frames have passed, so last is 960 frames
// on and the next cycle starts at 1,440, 5 ms from now. Finalizing up to last, less the lag, makes
// the skipped time recordable.
void SimulatedAudioServer::World::catchUp(SimDevice& d) {
    if (clock != Clock::realTime || !schedulable(d)) return;
    d.ring.make();
    uint64_t now = hostNow();
    uint64_t due = nextCycleHost(d);
    if (due > now) return;
    const int64_t last = d.position + framesDueBy(d, now);
    if (!d.aggregate) d.ring.finalize(last - lagFrames(d));
    d.position = last + std::clamp<int64_t>(d.bufferFrames(), 1, kMaxFrames);
}

// Rounds the elapsed time down to whole cycles, so skipping keeps the device on its cycle grid.
// now must not be before the next cycle, as the subtraction is unsigned; both callers check that
// first.
int64_t SimulatedAudioServer::World::framesDueBy(const SimDevice& d, uint64_t now) const {
    const SimDevice* m = masterOf(d);
    const double rate = (m != nullptr ? *m : d).rate();
    const int64_t frames = std::clamp<int64_t>(d.bufferFrames(), 1, kMaxFrames);
    return int64_t(double(now - nextCycleHost(d)) * 1e-9 * rate) / frames * frames;
}

void SimulatedAudioServer::World::startThread(SimDevice& d) {
    if (clock != Clock::realTime || d.thread.joinable()) return;
    d.threadStop = false;
    // The thread keeps a reference to the device, so the device must stay at its address until the
    // thread has ended.
    d.thread = std::thread([this, &d] { threadLoop(d); });
}

// The caller receives the threads and must join them without holding the mutex, since threadLoop
// needs it to see threadStop and leave. Moving a thread out makes d.thread unjoinable at once, so
// the join must also come before releaseRetired, which would then free the device.
void SimulatedAudioServer::World::stopThreads(std::vector<std::thread>& joinable, SimDevice& d) {
    d.threadStop = true;
    wake.notify_all();
    if (d.thread.joinable()) joinable.push_back(std::move(d.thread));
}

void SimulatedAudioServer::World::threadLoop(SimDevice& d) {
    std::unique_lock lock(mutex);
    while (!d.threadStop) {
        if (!d.awake || !schedulable(d)) {
            wake.wait(lock);
            continue;
        }
        uint64_t due = nextCycleHost(d);
        uint64_t now = hostNow();
        if (due > now) {
            // Waiting on the condition variable releases the mutex and lets a stop or a wake-up
            // cut the wait short. The loop then works out everything again, so an early return or
            // a changed rate does no harm.
            wake.wait_for(lock, std::chrono::nanoseconds(due - now));
            continue;
        }
        if (now - due > kCatchUpNanos) {
            // Far behind (an IO stall, or the machine paused): skip to now; the gap plays silence.
            d.position += framesDueBy(d, now);
            continue;
        }
        runCycle(d);
    }
}

void SimulatedAudioServer::World::releaseRetired() {
    std::erase_if(retired, [](const std::unique_ptr<SimDevice>& d) { return !d->thread.joinable(); });
}

// ---------------------------------------------------------------------------------------------------
// Audio faults

void SimulatedAudioServer::setTapPermission(TapPermission permission, Status refusal) {
    std::lock_guard lock(w_->mutex);
    w_->tapPermission = permission;
    w_->tapRefusal = refusal;
}

void SimulatedAudioServer::scriptShortCycles(ObjectID device, uint32_t cycles, uint32_t tapFrames) {
    std::lock_guard lock(w_->mutex);
    if (SimDevice* d = w_->device(device)) {
        // A new script replaces what is left of the old one, and zero cycles cancels it.
        d->shortCycles = cycles;
        d->shortFrames = tapFrames;
    }
}

void SimulatedAudioServer::stallIO(ObjectID device, double seconds) {
    std::lock_guard lock(w_->mutex);
    // The end is counted from now and replaces an earlier one, so zero or a negative number of
    // seconds ends a running stall.
    if (SimDevice* d = w_->device(device)) d->stalledUntil = w_->hostNow() + uint64_t(std::max(0.0, seconds) * 1e9);
}

void SimulatedAudioServer::raiseOverload(ObjectID device, uint32_t times) {
    std::lock_guard lock(w_->mutex);
    if (w_->device(device) == nullptr) return;
    // These are notifications alone; the audio and the countdown of setOverloadEvery are
    // unaffected.
    for (uint32_t i = 0; i < times; ++i) w_->notify(device, kProcessorOverload);
}

void SimulatedAudioServer::setOverloadEvery(ObjectID device, uint32_t everyCycles) {
    std::lock_guard lock(w_->mutex);
    if (SimDevice* d = w_->device(device)) {
        // Zero turns the periodic notifications off. Any other value starts a fresh count from
        // this call.
        d->overloadEvery = everyCycles;
        d->overloadCountdown = everyCycles;
    }
}

// ---------------------------------------------------------------------------------------------------
// Recorders

namespace {
Recording extract(const SimulatedAudioServer::World& w, const SimDevice& d, int64_t from) {
    Recording r;
    r.sampleRate = d.rate();
    r.channels = d.ring.channels;
    if (d.ring.empty()) return r;
    // The ring's last slots belong to the future, so the history reaches back capacity - future
    // frames from finalized. With 240,000 frames of history and finalized at 300,000, the oldest
    // frame is 60,000, unless the timeline began later.
    int64_t oldest = std::max(d.ring.validFrom, d.ring.finalized + d.ring.future - d.ring.capacity);
    from = std::max(from, oldest);
    // Frames from finalized on are left out because they can still receive sound. The result may
    // therefore end slightly before the present in real time.
    int64_t to = d.ring.finalized;
    // An empty range still reports a host time, that of the end of the history, so the caller can
    // tell where the recorder stands.
    if (to <= from) {
        r.firstHostTime = w.hostAt(d, to);
        return r;
    }
    r.firstHostTime = w.hostAt(d, from);
    r.samples.reserve(size_t(to - from) * r.channels);
    for (int64_t p = from; p < to; ++p) {
        const float* f = d.ring.frame(p);
        r.samples.insert(r.samples.end(), f, f + r.channels);
    }
    return r;
}
}  // namespace

Recording SimulatedAudioServer::recording(ObjectID device, double seconds) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(device);
    if (d == nullptr || d->aggregate) return {};
    // A sleeping device runs no cycles, so its history would end where it fell asleep. Catching up
    // allocates its ring if needed and extends the history with silence; under the manual clock
    // this does nothing.
    if (!d->awake) w_->catchUp(*d);
    return extract(*w_, *d, d->ring.finalized - int64_t(std::max(0.0, seconds) * d->rate()));
}

Recording SimulatedAudioServer::recordingSince(ObjectID device, uint64_t hostTime) const {
    std::lock_guard lock(w_->mutex);
    SimDevice* d = w_->device(device);
    if (d == nullptr || d->aggregate) return {};
    if (!d->awake) w_->catchUp(*d);
    // The signed conversion gives a negative offset for a time before the timeline's origin, which
    // extract then raises to the oldest frame it holds.
    double seconds = double(int64_t(hostTime - d->originHost)) * 1e-9;
    // Rounding up picks the first frame at or after hostTime. The small subtraction keeps 10 ms at
    // 48 kHz on frame 480 when the product comes out a hair above it, instead of skipping to 481.
    return extract(*w_, *d, int64_t(std::ceil(seconds * d->rate() - 1e-6)));
}

}  // namespace quill::hal
