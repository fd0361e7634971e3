// The simulated server's audio: process taps, private aggregate devices, IO callbacks, the two clocks,
// device recorders and the microphones' hearing.
#include "platform/audioserver/simulated_audio_server.h"

#include "platform/audioserver/simulated_world.h"

#include <algorithm>
#include <chrono>

namespace quill::hal {

uint64_t SimulatedAudioServer::World::hostNow() const {
    if (clock == Clock::manual) return virtualHost;
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SimulatedAudioServer::World::resetTimeline(SimDevice& d) {
    d.originHost = hostNow();
    d.position = 0;
}

void SimulatedAudioServer::World::applyRate(SimDevice& d, double rate) {
    if (d.spec.sampleRate == rate) return;
    d.spec.sampleRate = rate;
    resetTimeline(d);
    notify(d.id, kNominalSampleRate);
    for (ObjectID id : deviceOrder) {
        SimDevice* a = device(id);
        if (a != nullptr && a->aggregate && a->master == d.id) notify(id, kNominalSampleRate);
    }
}

void SimulatedAudioServer::World::prepareBuffers(SimDevice&) {}
void SimulatedAudioServer::World::startThread(SimDevice&) {}
void SimulatedAudioServer::World::stopThreads(std::vector<std::thread>&, SimDevice&) {}
void SimulatedAudioServer::World::runCycle(SimDevice&) noexcept {}
uint64_t SimulatedAudioServer::World::nextCycleHost(const SimDevice& d) const { return d.originHost; }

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

bool SimulatedAudioServer::World::tapMutes(const SimProcess&) const { return false; }

Status SimulatedAudioServer::createProcessTap(const TapDescription&, ObjectID*) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::destroyProcessTap(ObjectID) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::createAggregateDevice(const nlohmann::json&, ObjectID*) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::destroyAggregateDevice(ObjectID) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::createIOProcIDWithBlock(IOProcID*, ObjectID, dispatch::Queue*, IOBlock) {
    return kUnsupportedOperationError;
}
Status SimulatedAudioServer::destroyIOProcID(ObjectID, IOProcID) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::deviceStart(ObjectID, IOProcID) { return kUnsupportedOperationError; }
Status SimulatedAudioServer::deviceStop(ObjectID, IOProcID) { return kUnsupportedOperationError; }
uint64_t SimulatedAudioServer::currentHostTime() {
    std::lock_guard lock(w_->mutex);
    return w_->hostNow();
}
Status SimulatedAudioServer::playSound(const std::vector<uint8_t>&, const std::string&, SoundID*) {
    return kUnsupportedOperationError;
}
Status SimulatedAudioServer::stopSound(SoundID) { return kUnsupportedOperationError; }
bool SimulatedAudioServer::isSoundPlaying(SoundID) { return false; }

void SimulatedAudioServer::setTapPermission(TapPermission permission, Status refusal) {
    std::lock_guard lock(w_->mutex);
    w_->tapPermission = permission;
    w_->tapRefusal = refusal;
}
void SimulatedAudioServer::scriptShortCycles(ObjectID, uint32_t, uint32_t) {}
void SimulatedAudioServer::stallIO(ObjectID, double) {}
void SimulatedAudioServer::raiseOverload(ObjectID, uint32_t) {}
void SimulatedAudioServer::setOverloadEvery(ObjectID, uint32_t) {}
Clock SimulatedAudioServer::clock() const { return w_->clock; }
void SimulatedAudioServer::renderCycles(uint32_t) {}
void SimulatedAudioServer::renderSeconds(double) {}
Recording SimulatedAudioServer::recording(ObjectID, double) const { return {}; }
Recording SimulatedAudioServer::recordingSince(ObjectID, uint64_t) const { return {}; }
std::vector<TapInfo> SimulatedAudioServer::taps() const { return {}; }
std::optional<nlohmann::json> SimulatedAudioServer::aggregateDescription(ObjectID) const { return std::nullopt; }
size_t SimulatedAudioServer::ioProcCount(ObjectID) const { return 0; }
uint64_t SimulatedAudioServer::cyclesRun(ObjectID) const { return 0; }

}  // namespace quill::hal
