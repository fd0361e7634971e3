/*
 * Builds, runs and takes down one path from tapped processes to an output device on the audio
 * server. make() vets the processes, then build() creates the tap, the aggregate device around it,
 * the overload listener and the IO callback, each step using ids stored by earlier ones.
 * teardown() undoes them in the opposite order and doubles as the failure path of build(). The
 * callback works on a copy of the chain's state, while setters and read-outs go through the same
 * chain's cells and kernels, so both sides meet in chain_, which exists only from startIO() on.
 */
#include "core/route/route.h"

#include "core/equalizer/equalizer.h"
#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/hardware/names.h"
#include "core/hardware/property_fallback.h"
#include "core/route/dsp/alignment.h"
#include "core/route/dsp/analyser.h"
#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace quill {

namespace {

// A new random (version 4) UUID in the upper-case 8-4-4-4-12 form the server expects.
std::string newTapUUID() {
    // Two 32-bit draws fill the two halves of the 64-bit seed.
    std::random_device device;
    std::mt19937_64 generator((uint64_t(device()) << 32) ^ device());
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t word = generator();
        std::memcpy(bytes + i, &word, 8);
    }
    // Byte 6 gets version 4 in its upper half and byte 8 gets the variant bits 10 at its top: 0xFF
    // becomes 0x4F and 0xBF.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Each byte prints two digits, so dashes before bytes 4, 6, 8 and 10 give the groups
        // 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

const char* yesNo(bool value) { return value ? "true" : "false"; }

hal::PropertyAddress overloadAddress() { return CAProperty::address(hal::kProcessorOverload); }

double tapSampleRate(hal::ObjectID tap) {
    return PropertyFallback::valueOr<hal::StreamBasicDescription>(tap, CAProperty::address(hal::kTapFormat), {})
        .sampleRate;
}

}  // namespace

// Gathers the primary process first, then each further one whose object ID is not yet in the list:
// primary 5 with extras 5, 7, 7 gives 5, 7. The pointers refer into options, which outlives this
// call.
std::shared_ptr<Route> Route::make(const Options& options) {
    std::vector<const AudioProcess*> processes{&options.process};
    for (const AudioProcess& process : options.alsoTapping) {
        bool known = std::any_of(processes.begin(), processes.end(),
                                 [&](const AudioProcess* p) { return p->objectID == process.objectID; });
        if (!known) processes.push_back(&process);
    }
    // Refused before anything exists on the server.
    for (const AudioProcess* process : processes) {
        // One refused process refuses the whole route, even when it is only among the extra ones.
        if (options.exclusions.isProtected(process->bundleID) || Exclusions::isPhone(process->bundleID, process->name))
            throw RouteError::protectedProcess(process->bundleID);
    }
    std::vector<uint32_t> ids;
    for (const AudioProcess* process : processes) ids.push_back(process->objectID);

    // Building waits until the shared pointer owns the route, because watchOverloads() calls
    // weak_from_this(), which would still be empty inside the constructor.
    auto route = std::make_shared<Route>(Passkey(), options, std::move(ids));
    route->build();
    return route;
}

// Stores the options and brings the numbers into range, without creating anything on the server. A
// device with 6 output channels keeps 6; one reporting 0, 1 or 2 counts as 2.
Route::Route(Passkey, const Options& o, std::vector<uint32_t> processObjectIDs)
    : bundleID_(o.process.bundleID),
      processName_(o.process.name),
      pid_(o.process.pid),
      destinationUID_(o.destination.uid),
      destinationName_(o.destination.name),
      destinationTransport_(o.destination.transport),
      outputUID_(o.outputUID.value_or(o.destination.uid)),
      muteMode_(o.muteMode),
      processObjectIDs_(std::move(processObjectIDs)),
      destinationChannels_(o.destination.outputChannels >= 3 ? o.destination.outputChannels : 2),
      destinationID_(o.destination.id),
      clockMode_(o.clock) {
    // Not-a-number is tested first because std::clamp would hand it back unchanged.
    settings_.volume = std::isnan(o.volume) ? 0.0f : std::clamp(o.volume, 0.0f, GainCell::maxGain);
    settings_.balance = BalanceCell::clamp(o.balance);
    settings_.loudnessTarget = o.loudnessTarget;
    // An infinite delay becomes 0, not the maximum; only finite values are clamped.
    settings_.delaySeconds =
        std::isfinite(o.delaySeconds) ? std::clamp(o.delaySeconds, 0.0, Alignment::maxDelaySeconds) : 0.0;
    settings_.channelMode = o.channelMode;
    settings_.crossover = o.crossover;
    settings_.equalizer = o.equalizer;
    settings_.visualsAnalysis = o.visualsAnalysis;
}

Route::~Route() { teardown(); }

// The order matters: the aggregate needs the tap's UUID, the buffer size and the listener need the
// aggregate's id, and IO starts last, when all the rest is in place.
void Route::build() {
    try {
        buildTap();
        buildAggregate();
        applyBufferSize();
        watchOverloads();
        startIO();
    } catch (...) {
        // Works on a half-built route, since teardown() skips whatever has no id yet. The rethrow
        // keeps the original error for the caller of make().
        teardown();
        throw;
    }
}

void Route::buildTap() {
    hal::TapDescription description;
    description.processes = processObjectIDs_;
    description.stereoMixdown = true;
    description.name = std::string(Names::tapNamePrefix) + " - " + processName_;
    description.uuid = newTapUUID();
    description.isPrivate = true;
    description.muteBehavior = int32_t(caValue(muteMode_));
    // Our server is the newest kind: give the process its own sound back when the tap goes away.
    description.processRestoreEnabled = true;

    hal::ObjectID tap = 0;
    hal::Status status = hal::server().createProcessTap(description, &tap);
    // The id is stored only on success, so teardown() destroys a tap only if one was made. A good
    // status with id 0 counts as failure.
    if (status == hal::kNoError && tap != 0) {
        tapID_ = tap;
        tapUUIDString_ = description.uuid;
        log_.info("created tap %u for %s", tap, bundleID_.c_str());
        return;
    }
    // A bad object is reported as a plain server error; every other failure is presented as the
    // tap being denied.
    if (status == hal::kBadObjectError) throw RouteError::coreAudio("AudioHardwareCreateProcessTap", status);
    throw RouteError::tapDenied(status);
}

// Wraps the tap and the output device in one aggregate device, after choosing which of them leads
// the clock.
void Route::buildAggregate() {
    // Built on the tap's fresh UUID, so two routes to the same device get different aggregate
    // UIDs.
    std::string uid = std::string(Names::aggregateUIDPrefix) + tapUUIDString_;
    double tapRate = tapSampleRate(tapID_);
    double deviceRate = Devices::sampleRate(destinationID_);
    // Counted on the output device itself. The count later serves twice: as the index of the tap's
    // first input buffer and as the number of streams to switch off.
    destinationInputStreams_ = Devices::streamCount(destinationID_, hal::kScopeInput);

    bool bluetooth = RouteClock::transportIsBluetooth(destinationID_, destinationTransport_);
    std::vector<uint32_t> renderDevices = RouteClock::renderDevices(processObjectIDs_);
    bool render = RouteClock::isRenderDevice(destinationID_, renderDevices, RouteClock::defaultOutputID());
    // The choice and its reason are worked out from the same three inputs; change them together or
    // the summary will no longer match the clock in use.
    clockChoice_ = RouteClock::choose(clockMode_, bluetooth, render);
    clockReason_ = RouteClock::reason(clockMode_, bluetooth, render);
    std::string summary = clockSummary();
    log_.info("route clock for %s -> %s: tap %f Hz, device %f Hz, setting %s, using %s (bluetooth %s, app plays to "
              "this device %s, %ld render device(s) known)",
              bundleID_.c_str(), destinationName_.c_str(), tapRate, deviceRate, std::string(toWord(clockMode_)).c_str(),
              summary.c_str(), yesNo(bluetooth), yesNo(render), long(renderDevices.size()));
    // A rate of 0 or less means unknown and is not compared. A mismatch, such as 44100 against
    // 48000, is only logged and the route goes on.
    if (tapRate > 0 && deviceRate > 0 && tapRate != deviceRate)
        log_.error("sample rate mismatch: %f Hz -> %f Hz; aggregate converts, clock %s", tapRate, deviceRate,
                   summary.c_str());

    nlohmann::json description = RouteClock::aggregateDescription(
        std::string(Names::appName) + ": " + processName_, uid, destinationUID_, tapUUIDString_, clockChoice_);
    hal::ObjectID aggregate = 0;
    hal::Status status = hal::server().createAggregateDevice(description, &aggregate);
    // The throw reaches build(), whose teardown() then destroys the tap made before.
    if (status != hal::kNoError || aggregate == 0)
        throw RouteError::coreAudio("AudioHardwareCreateAggregateDevice", status);
    aggregateID_ = aggregate;
    log_.info("created aggregate %u -> %s: %ld output channels, %ld input streams (%ld of them the device's own)",
              aggregate, destinationName_.c_str(), long(Devices::channelCount(aggregate, hal::kScopeOutput)),
              long(Devices::streamCount(aggregate, hal::kScopeInput)), long(destinationInputStreams_));
}

uint32_t Route::chooseBufferFrames(uint32_t preferred, double minimum, double maximum) {
    return Devices::chooseBufferFrames(preferred, minimum, maximum);
}

uint32_t Route::plannedBufferFrames(uint32_t deviceID) { return Devices::plannedBufferFrames(deviceID); }

// Asks for the planned buffer size, but a refusal does not stop the route: it is logged and the
// device keeps its own size.
void Route::applyBufferSize() {
    uint32_t frames = plannedBufferFrames(aggregateID_);
    hal::PropertyAddress address = CAProperty::address(hal::kBufferFrameSize);
    try {
        CAProperty::setValue<uint32_t>(aggregateID_, address, frames);
    } catch (const CAError& error) {
        log_.error("could not set the IO buffer to %u frames: %s; using the device default", frames,
                   fourCC(error.statusCode()).c_str());
    }
    // Read back rather than assumed, as the device may run at another size than the one asked for;
    // 0 means it could not be read.
    bufferFrames_ = PropertyFallback::valueOr<uint32_t>(aggregateID_, address, 0);
}

void Route::watchOverloads() {
    // A second registration would overwrite the stored block, and teardown() could then remove
    // only the newer one.
    if (aggregateID_ == 0 || overloadListener_) return;
    // The route holds this block, so a strong pointer in it would keep the route alive for good
    // and its destructor would never run.
    std::weak_ptr<Route> weak = weak_from_this();
    hal::ListenerBlock block = hal::makeListener([weak](uint32_t, const hal::PropertyAddress*) {
        // Runs on the main queue, like the code that reads the count, so a plain integer is
        // enough.
        if (auto route = weak.lock()) route->overloads_ += 1;
    });
    // Kept only when registration succeeded, because teardown() takes a stored block as one to
    // remove. On failure the route still plays, with its overload count staying at 0.
    if (hal::server().addPropertyListener(aggregateID_, overloadAddress(), &dispatch::mainQueue(), block) ==
        hal::kNoError)
        overloadListener_ = std::move(block);
}

void Route::startIO() {
    double rate = Devices::sampleRate(aggregateID_);
    // The kernels are designed for this rate, so an unknown one falls back to 48000 instead of
    // reaching them as 0.
    settings_.sampleRate = rate > 0 ? rate : 48000;
    // The device's own streams come first in the input list: with 1 of them the tap starts at
    // index 1, with none at 0.
    settings_.firstInput = destinationInputStreams_;
    // Every block is allocated here, before the device starts.
    chain_ = std::make_unique<RouteChain>(settings_);

    // The state is captured by value, so replacing a kernel in the chain later would not reach the
    // callback; live changes have to go through the cells. The copy also does not keep the chain
    // alive, which is why teardown() ends the callback before freeing the kernels.
    hal::IOBlock block = [state = chain_->state()](const hal::AudioTimeStamp&, const hal::AudioBufferList& input,
                                                   const hal::AudioTimeStamp&, hal::AudioBufferList& output,
                                                   const hal::AudioTimeStamp&) { IOCycle::run(state, input, output); };
    hal::IOProcID proc = 0;
    hal::Status status = hal::server().createIOProcIDWithBlock(&proc, aggregateID_, nullptr, std::move(block));
    if (status != hal::kNoError || proc == 0) throw RouteError::coreAudio("AudioDeviceCreateIOProcIDWithBlock", status);
    // Stored before the device starts, so that teardown() can still destroy the callback if
    // deviceStart fails.
    ioProcID_ = proc;

    // Comes before the start, so the setting is in place from the first cycle.
    switchOffDeviceInputs(proc);

    status = hal::server().deviceStart(aggregateID_, proc);
    if (status != hal::kNoError) throw RouteError::coreAudio("AudioDeviceStart", status);
    started_ = true;
}

// The output device's own input streams come ahead of the tap in the aggregate device's input; this IO
// callback has no use for them.
void Route::switchOffDeviceInputs(hal::IOProcID proc) {
    if (destinationInputStreams_ <= 0) return;
    hal::PropertyAddress address = CAProperty::address(hal::kIOStreamUsage, hal::kScopeInput);
    uint32_t size = 0;
    // The buffer must hold the callback id at the front and the stream count at offset 8 before
    // either is touched.
    if (hal::server().getPropertyDataSize(aggregateID_, address, 0, nullptr, &size) != hal::kNoError ||
        size <= 15)
        return;
    std::vector<uint8_t> usage(size, 0);
    // The property is kept per callback, so the query has to carry the id of the one it asks
    // about.
    std::memcpy(usage.data(), &proc, sizeof proc);
    uint32_t ioSize = size;
    if (hal::server().getPropertyData(aggregateID_, address, 0, nullptr, &ioSize, usage.data()) != hal::kNoError)
        return;
    uint32_t streams = 0;
    std::memcpy(&streams, usage.data() + 8, sizeof streams);
    // At least one stream must remain for the tap: 1 own stream out of 2 goes ahead, 1 out of 1
    // leaves everything as it was. The 64-bit product keeps a huge stream count from wrapping and
    // passing the size test.
    if (uint32_t(destinationInputStreams_) >= streams || size < hal::kStreamUsageHeaderBytes + 4 * uint64_t(streams))
        return;
    // Each stream has a 4-byte flag after the header, the device's own first. Clearing 2 own
    // streams zeroes 8 bytes and leaves the tap's flag as the server reported it.
    std::memset(usage.data() + hal::kStreamUsageHeaderBytes, 0, 4 * size_t(destinationInputStreams_));
    hal::Status status = hal::server().setPropertyData(aggregateID_, address, 0, nullptr, size, usage.data());
    // Not fatal: the callback finds the tap by its index whether or not these streams are off.
    if (status != hal::kNoError)
        log_.error("could not switch off %ld device input stream(s): %s", long(destinationInputStreams_),
                   fourCC(status).c_str());
}

// Each step tests for its object and then clears the id, which makes repeated calls and half-built
// routes harmless. The callback goes first because it uses the kernels' memory, and the aggregate
// goes before the tap it contains.
void Route::teardown() {
    if (ioProcID_) {
        hal::server().deviceStop(aggregateID_, *ioProcID_);
        hal::server().destroyIOProcID(aggregateID_, *ioProcID_);
        ioProcID_.reset();
    }
    // From here on the IO thread touches nothing of the route.
    started_ = false;
    // Frees only the kernels. The chain object stays, so setters and meter read-outs still have
    // cells to work on after teardown.
    if (chain_) chain_->deallocate();
    if (overloadListener_) {
        // Removal has to name the same address, queue and block that were registered.
        hal::server().removePropertyListener(aggregateID_, overloadAddress(), &dispatch::mainQueue(),
                                             overloadListener_);
        overloadListener_.reset();
    }
    if (aggregateID_ != 0) {
        hal::server().destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    if (tapID_ != 0) {
        hal::server().destroyProcessTap(tapID_);
        tapID_ = 0;
    }
}

// ---- Steering ----

void Route::setVolume(float volume) { chain_->gain.setValue(volume); }

void Route::setBalance(float balance) { chain_->balance.setValue(balance); }

void Route::setDuckFactor(float factor) {
    chain_->duck.setValue(std::isfinite(factor) ? std::clamp(factor, 0.0f, 1.0f) : 1.0f);
}

std::optional<float> Route::loudnessTarget() const {
    if (!chain_->loudness.enabled()) return std::nullopt;
    return chain_->loudness.target();
}

void Route::setLoudnessTarget(std::optional<float> lufs) {
    if (!lufs) {
        chain_->loudness.setEnabled(false);
        return;
    }
    // The target goes in before levelling is switched on, so the IO thread does not begin with the
    // previous target.
    chain_->loudness.setTarget(*lufs);
    chain_->loudness.setEnabled(true);
}

// ---- Read-outs ----

std::string Route::clockSummary() const { return RouteClock::summary(clockChoice_, clockReason_); }

// A stopped route counts as faded out. Testing started_ first also avoids reaching into chain_
// before it exists.
bool Route::isFadedOut() const { return !started_ || chain_->isFadedOut(); }

bool Route::hasHeardSound() const { return chain_->meter.shape(MeterCell::heard) != 0; }

bool Route::frameCountsDiffered() const { return chain_->meter.shape(MeterCell::framesDiffered) != 0; }

// The first three meter slots describe the input and the next three the output.
std::string Route::shape() const {
    auto slot = [&](int index) { return std::to_string(chain_->meter.shape(index)); };
    std::string text = "in " + slot(0) + "x" + slot(1) + "ch/" + slot(2) + "f, out " + slot(3) + "x" + slot(4) +
                       "ch/" + slot(5) + "f";
    if (frameCountsDiffered()) text += ", frame counts differed";
    return text;
}

double Route::equalizerSampleRate() const {
    const EqualizerKernel& kernel = chain_->state().equalizer;
    return kernel.exists() ? kernel.sampleRate : 0;
}

std::optional<float> Route::measuredLoudness() const {
    const LoudnessKernel& kernel = chain_->state().loudness;
    // No value, rather than 0, when levelling is off, since 0 would read as a real loudness.
    if (!chain_->loudness.enabled() || !kernel.exists()) return std::nullopt;
    return kernel.loudness();
}

float Route::loudnessGainDB() const {
    const LoudnessKernel& kernel = chain_->state().loudness;
    // Here 0 dB is the true answer: with levelling off, no gain is applied.
    if (!chain_->loudness.enabled() || !kernel.exists()) return 0;
    return kernel.gainDB();
}

float Route::readPeak() { return chain_->meter.takePeak(); }

std::pair<float, float> Route::readStereoPeak() { return chain_->meter.takeStereoPeak(); }

// The pointer leads into the chain's own state and must not be kept beyond the call; the gate can
// close or teardown() can free the kernel.
const AnalyserKernel* Route::visualsAnalyser() const {
    const AnalyserKernel& kernel = chain_->state().visuals;
    return chain_->visualsGate.isOn() && kernel.exists() ? &kernel : nullptr;
}

// With the gate off this gives zeros of the usual length, so a display needs no special case and
// shows no stale levels. waveform() and visualsSnapshot() follow the same pattern.
std::vector<float> Route::bandLevels() const {
    if (const AnalyserKernel* kernel = visualsAnalyser()) return kernel->readLevels();
    return std::vector<float>(Analyser::bandCount, 0.0f);
}

std::vector<float> Route::waveform() const {
    if (const AnalyserKernel* kernel = visualsAnalyser()) return kernel->readWave();
    return std::vector<float>(Analyser::waveLength, 0.0f);
}

VisualsSnapshot Route::visualsSnapshot() const {
    if (const AnalyserKernel* kernel = visualsAnalyser()) return kernel->readSnapshot();
    return VisualsSnapshot::empty();
}

std::vector<float> Route::bandMeterLevels() const { return bandMeterReading(chain_->state().bandMeter); }

std::vector<float> Route::spectrumLevels() const { return bandMeterReading(chain_->state().spectrum); }

// One gate covers both the band meter and the spectrum. The silent result has the equaliser's band
// count, not the visuals analyser's, because both kernels are built on the equaliser's centres.
std::vector<float> Route::bandMeterReading(const AnalyserKernel& kernel) const {
    if (chain_->bandMeterGate.isOn() && kernel.exists()) return kernel.readLevels();
    return std::vector<float>(Equalizer::bandCount, 0.0f);
}

// Rates are asked of the server at the time of the call, while the counters come from the meter
// and the overload listener.
RouteHealthSample Route::healthSample(double time) const {
    RouteHealthSample sample;
    sample.tapRate = tapID_ != 0 ? tapSampleRate(tapID_) : 0;
    // The output device's rate, not the aggregate's, so that it can be compared with the tap's.
    sample.deviceRate = Devices::sampleRate(destinationID_);
    const MeterCell& meter = chain_->meter;
    sample.shortCycles = meter.shape(MeterCell::shortCycles);
    sample.mismatches = meter.shape(MeterCell::mismatches);
    sample.overloads = overloads_;
    sample.limited = meter.shape(MeterCell::limited);
    sample.cycles = meter.shape(MeterCell::cycles);
    sample.bufferFrames = bufferFrames_;
    // Goes by the stored transport name alone, whereas the clock choice also passes the device id.
    sample.bluetooth = destinationTransport_.starts_with("bluetooth");
    sample.clock = clockSummary();
    sample.time = time;
    return sample;
}

}  // namespace quill
