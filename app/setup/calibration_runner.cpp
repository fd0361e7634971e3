/*
 * Runs one latency measurement at a time as a chain of steps on the main queue: measure() creates
 * both IO callbacks and starts the microphone, a delayed block starts the speaker, and a later one
 * calls finish(), which copies the recording and hands detection to the background queue. Every
 * stop() raises generation_, and each delayed block compares it with the value it captured, so
 * blocks of a superseded run do nothing. Buffers are allocated before the callbacks that use them
 * exist, and stop() destroys those callbacks before it frees the buffers.
 */
#include "app/setup/calibration_runner.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quill {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is needed
// because measure() and finish() rely on weak_from_this() and shared_from_this().
std::shared_ptr<CalibrationRunner> CalibrationRunner::make() {
    return std::shared_ptr<CalibrationRunner>(new CalibrationRunner());
}

CalibrationRunner::CalibrationRunner() : cells_(std::make_unique<Cells>()) {}

// The callbacks hold raw pointers into cells_, train_ and recording_, so they must be destroyed
// before the members are.
CalibrationRunner::~CalibrationRunner() { stop(); }

double CalibrationRunner::usableRate(uint32_t deviceID) {
    const double rate = Devices::sampleRate(deviceID);
    // Infinity would pass the test against 0, so isfinite() has to reject it before the rate sizes
    // a buffer.
    return std::isfinite(rate) && rate > 0 ? rate : fallbackRate;
}

// Stops before reporting, so isRunning() is already false inside done and done may start another
// measurement. An empty done is skipped.
void CalibrationRunner::fail(const Done& done, std::string message) {
    stop();
    if (done) done(CalibrationProblem{std::move(message)});
}

// Tells a device that this callback does not use its streams in the given scope, for example the
// input side of a headset that only plays the clicks. It is best effort: any failure leaves the
// streams as they were and the run goes on.
void CalibrationRunner::switchOffStreams(uint32_t device, hal::IOProcID proc, hal::FourCharCode scope) {
    if (Devices::streamCount(device, scope) <= 0) return;
    const hal::PropertyAddress address = CAProperty::address(hal::kIOStreamUsage, scope);
    uint32_t size = 0;
    // The stream count is read from bytes 8 to 11 below, so a shorter answer is unusable.
    if (hal::server().getPropertyDataSize(device, address, 0, nullptr, &size) != hal::kNoError || size < 16) return;
    std::vector<uint8_t> usage(size, 0);
    // The property is kept per callback, so the query must carry the callback's ID at its front.
    std::memcpy(usage.data(), &proc, sizeof proc);
    uint32_t ioSize = size;
    if (hal::server().getPropertyData(device, address, 0, nullptr, &ioSize, usage.data()) != hal::kNoError) return;
    uint32_t streams = 0;
    std::memcpy(&streams, usage.data() + 8, sizeof streams);
    // The count comes from the device, so the flags, 4 bytes each, must fit in the buffer before
    // they are cleared. The 64-bit product cannot wrap for a large count.
    if (streams == 0 || size < hal::kStreamUsageHeaderBytes + 4 * uint64_t(streams)) return;
    std::memset(usage.data() + hal::kStreamUsageHeaderBytes, 0, 4 * size_t(streams));
    hal::server().setPropertyData(device, address, 0, nullptr, size, usage.data());
}

// Each failure path goes through fail(), which undoes whatever has been set up so far.
void CalibrationRunner::measure(const AudioDevice& speaker, const AudioDevice& microphone, Done done) {
    stop();
    // Taken after stop(), which raises the counter itself; a value read before it would make this
    // run look superseded.
    const uint64_t g = ++generation_;
    const double outRate = usableRate(speaker.id);
    const double inRate = usableRate(microphone.id);

    const std::vector<float> train = SpeakerCalibration::clickTrain(outRate);
    if (train.empty()) {
        fail(done, "could not make the clicks");
        return;
    }
    trainLength_ = train.size();
    train_ = std::make_unique<float[]>(trainLength_);
    std::copy(train.begin(), train.end(), train_.get());
    // Room for the train plus 0.8 s, at the microphone's rate. At 48000 Hz the extra is 38400
    // samples; finish() is due 0.5 s beyond the train's length, which leaves about 0.3 s for a
    // late timer.
    recordCapacity_ = size_t(std::llround(inRate * (SpeakerCalibration::trainSeconds + preRoll + recordMargin)));
    recording_ = std::make_unique<float[]>(recordCapacity_);  // zeroed
    // Relaxed stores are enough: no callback exists until the procs are created below.
    cells_->framesPlayed.store(0, std::memory_order_relaxed);
    cells_->outHost.store(0, std::memory_order_relaxed);
    cells_->recorded.store(0, std::memory_order_relaxed);
    cells_->inHost.store(0, std::memory_order_relaxed);

    // The microphone's callback: the first channel of the first input buffer, appended.
    Cells* cells = cells_.get();
    // The block captures plain pointers and lengths rather than the runner, so the audio thread
    // never touches the runner's reference count or its other members.
    float* recording = recording_.get();
    const uint64_t capacity = recordCapacity_;
    hal::IOBlock record = [cells, recording, capacity](const hal::AudioTimeStamp&, const hal::AudioBufferList& input,
                                                       const hal::AudioTimeStamp& inputTime, hal::AudioBufferList&,
                                                       const hal::AudioTimeStamp&) {
        if (input.numberBuffers == 0 || input.buffers == nullptr) return;
        const hal::AudioBuffer& buffer = input.buffers[0];
        if (buffer.data == nullptr || buffer.dataByteSize == 0) return;
        uint64_t count = cells->recorded.load(std::memory_order_relaxed);
        // Only the first buffer's time is kept; it marks the moment of sample 0 in the recording.
        if (count == 0 && cells->inHost.load(std::memory_order_relaxed) == 0)
            cells->inHost.store(inputTime.hostTime, std::memory_order_release);
        const uint32_t channels = std::max<uint32_t>(1, buffer.numberChannels);
        // Samples are interleaved floats: 4096 bytes with 2 channels are 512 frames, and the loop
        // reads samples 0, 2, 4 and so on. Once the recording is full, further input is dropped.
        const uint64_t frames = buffer.dataByteSize / (uint64_t(channels) * sizeof(float));
        if (frames == 0 || count >= capacity) return;
        const float* samples = static_cast<const float*>(buffer.data);
        for (uint64_t f = 0; f < frames && count < capacity; ++f) recording[count++] = samples[f * channels];
        cells->recorded.store(count, std::memory_order_release);
    };

    // The speaker's callback: the train into every channel of every output buffer, then silence.
    const float* trainSamples = train_.get();
    const uint64_t trainLength = trainLength_;
    hal::IOBlock play = [cells, trainSamples, trainLength](const hal::AudioTimeStamp&, const hal::AudioBufferList&,
                                                           const hal::AudioTimeStamp&, hal::AudioBufferList& output,
                                                           const hal::AudioTimeStamp& outputTime) {
        const uint64_t pos = cells->framesPlayed.load(std::memory_order_relaxed);
        if (pos == 0 && cells->outHost.load(std::memory_order_relaxed) == 0)
            cells->outHost.store(outputTime.hostTime, std::memory_order_release);
        uint64_t most = 0;
        for (uint32_t b = 0; b < output.numberBuffers; ++b) {
            hal::AudioBuffer& buffer = output.buffers[b];
            if (buffer.data == nullptr) continue;
            const uint32_t channels = std::max<uint32_t>(1, buffer.numberChannels);
            const uint64_t frames = buffer.dataByteSize / (uint64_t(channels) * sizeof(float));
            if (frames == 0) continue;
            float* out = static_cast<float*>(buffer.data);
            for (uint64_t f = 0; f < frames; ++f) {
                // All buffers of one call start at the same train position. With pos 480 and 512
                // frames, each gets train samples 480 to 991 and framesPlayed becomes 992.
                const float v = pos + f < trainLength ? trainSamples[pos + f] : 0.0f;
                std::fill_n(out + f * channels, channels, v);
            }
            most = std::max(most, frames);
        }
        cells->framesPlayed.store(pos + most, std::memory_order_relaxed);
    };

    hal::IOProcID inProc = 0;
    hal::Status status = hal::server().createIOProcIDWithBlock(&inProc, microphone.id, nullptr, std::move(record));
    if (status != hal::kNoError || inProc == 0) {
        fail(done, "could not open " + microphone.name + " (" + fourCC(status) + ")");
        return;
    }
    // Stored at once, so that a later failure in this method lets stop() destroy it.
    inProc_ = inProc;
    inDevice_ = microphone.id;

    hal::IOProcID outProc = 0;
    status = hal::server().createIOProcIDWithBlock(&outProc, speaker.id, nullptr, std::move(play));
    if (status != hal::kNoError || outProc == 0) {
        fail(done, "could not open " + speaker.name + " (" + fourCC(status) + ")");
        return;
    }
    outProc_ = outProc;
    outDevice_ = speaker.id;

    // Done before either device starts. Each callback keeps just the direction it needs: the
    // speaker's its output, the microphone's its input.
    switchOffStreams(outDevice_, outProc, hal::kScopeInput);
    switchOffStreams(inDevice_, inProc, hal::kScopeOutput);

    status = hal::server().deviceStart(inDevice_, inProc);
    if (status != hal::kNoError) {
        fail(done, "could not start " + microphone.name + " (" + fourCC(status) + ")");
        return;
    }
    log_.info("calibration: %s at %f Hz, microphone %s at %f Hz", speaker.name.c_str(), outRate,
              microphone.name.c_str(), inRate);

    // The delayed blocks hold the runner weakly, so a pending timer does not keep it alive.
    std::weak_ptr<CalibrationRunner> weak = weak_from_this();
    const std::string speakerName = speaker.name;
    dispatch::mainQueue().asyncAfter(preRoll, [weak, g, done, speakerName] {
        auto self = weak.lock();
        // A stop() or a newer measure() during the pre-roll changes generation_, and the speaker
        // then stays silent.
        if (!self || self->generation_ != g || !self->outProc_) return;
        const hal::Status s = hal::server().deviceStart(self->outDevice_, *self->outProc_);
        if (s != hal::kNoError) self->fail(done, "could not play on " + speakerName + " (" + fourCC(s) + ")");
    });
    // Counted from now, like the speaker's start, so it falls 0.2 s after the train's nominal end.
    // If the speaker failed to start, fail() has raised generation_ and this block does nothing.
    dispatch::mainQueue().asyncAfter(SpeakerCalibration::trainSeconds + preRoll + settle, [weak, g, inRate, done] {
        auto self = weak.lock();
        if (self && self->generation_ == g) self->finish(g, inRate, done);
    });
}

void CalibrationRunner::finish(uint64_t, double inRate, const Done& done) {
    // Pairs with the release store in the microphone's callback: the samples below this count are
    // complete, even while the callback appends more.
    const uint64_t recorded = cells_->recorded.load(std::memory_order_acquire);
    const uint64_t outHost = cells_->outHost.load(std::memory_order_acquire);
    const uint64_t inHost = cells_->inHost.load(std::memory_order_acquire);
    std::vector<float> samples;
    if (recording_ && recorded > 0) {
        const size_t n = size_t(std::min<uint64_t>(recordCapacity_, recorded));
        samples.assign(recording_.get(), recording_.get() + n);
    }
    // Must follow the copy above, because stop() frees the recording.
    stop();
    // stop() has just raised the counter, so the value the run began with no longer matches.
    // Detection is checked against this new one.
    const uint64_t g = generation_;
    if (outHost == 0 || inHost == 0 || samples.empty()) {
        if (done) done(CalibrationProblem{"the speaker or the microphone did not start"});
        return;
    }
    // Host time is in nanoseconds here, so the timebase factor is 1.
    const double offset = double(int64_t(outHost - inHost)) / 1e9;
    auto self = shared_from_this();
    // Detection works on its own copy of the samples, so a new run can replace the buffers
    // meanwhile.
    dispatch::backgroundQueue().async([self, g, inRate, offset, done, samples = std::move(samples)] {
        const auto clickShape = SpeakerCalibration::clickTemplate(inRate);
        const auto arrivals = SpeakerCalibration::detectArrivals(samples, clickShape, inRate, SpeakerCalibration::clickCount);
        const auto result = SpeakerCalibration::measure(arrivals, SpeakerCalibration::emitted(offset));
        std::weak_ptr<CalibrationRunner> weak = self;
        dispatch::mainQueue().async([weak, g, done, result] {
            auto runner = weak.lock();
            // A stop() or measure() made during detection drops the result without calling done.
            if (!runner || runner->generation_ != g || !done) return;
            if (const auto* latency = std::get_if<SpeakerLatency>(&result)) done(*latency);
            else done(CalibrationProblem{std::get<SpeakerCalibrationFailure>(result).description()});
        });
    });
}

// Can be called at any time, also when nothing runs; it then still cancels pending blocks and a
// pending detection result.
void CalibrationRunner::stop() {
    ++generation_;
    if (outProc_) {
        hal::server().deviceStop(outDevice_, *outProc_);
        hal::server().destroyIOProcID(outDevice_, *outProc_);
        outProc_.reset();
    }
    if (inProc_) {
        hal::server().deviceStop(inDevice_, *inProc_);
        hal::server().destroyIOProcID(inDevice_, *inProc_);
        inProc_.reset();
    }
    // Freed only here, after both procs are destroyed, since the callbacks read and write this
    // memory directly.
    train_.reset();
    trainLength_ = 0;
    recording_.reset();
    recordCapacity_ = 0;
}

}  // namespace quill
