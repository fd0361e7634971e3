#pragma once
// A small simulated world installed as the process's audio server, for the query tests.

#include "platform/audioserver/simulated_audio_server.h"
#include "platform/dispatch/virtual_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quill::testing {

inline hal::DeviceSpec deviceSpec(std::string uid, std::string name, hal::FourCharCode transport, uint32_t outChannels,
                                  uint32_t inChannels = 0) {
    hal::DeviceSpec d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.transport = transport;
    if (outChannels) d.outputStreams = {{outChannels, 0}};
    if (inChannels) d.inputStreams = {{inChannels, 0}};
    return d;
}

inline hal::ProcessSpec processSpec(int32_t pid, std::string bundleID, std::string appName, bool playing,
                                    std::vector<std::string> outputs = {}) {
    hal::ProcessSpec p;
    p.pid = pid;
    p.bundleID = std::move(bundleID);
    p.appName = std::move(appName);
    p.runningOutput = playing;
    p.outputDevices = std::move(outputs);
    return p;
}

// Forwards to the simulated server, except that the marked devices report the aggregate-device class:
// aggregates made the way a route makes them need taps, which these tests do not use.
class MarkedAggregates final : public hal::AudioServer {
public:
    explicit MarkedAggregates(std::shared_ptr<hal::SimulatedAudioServer> sim) : sim_(std::move(sim)) {}
    std::set<hal::ObjectID> aggregates;

    bool hasProperty(hal::ObjectID o, const hal::PropertyAddress& a) override { return sim_->hasProperty(o, a); }
    hal::Status getPropertyDataSize(hal::ObjectID o, const hal::PropertyAddress& a, uint32_t qs, const void* q,
                                    uint32_t* out) override {
        return sim_->getPropertyDataSize(o, a, qs, q, out);
    }
    hal::Status getPropertyData(hal::ObjectID o, const hal::PropertyAddress& a, uint32_t qs, const void* q,
                                uint32_t* size, void* data) override {
        const hal::Status status = sim_->getPropertyData(o, a, qs, q, size, data);
        if (status == hal::kNoError && a.selector == hal::kObjectClass && aggregates.count(o) &&
            *size == sizeof(uint32_t)) {
            const uint32_t aggregate = hal::kClassAggregateDevice;
            std::memcpy(data, &aggregate, sizeof aggregate);
        }
        return status;
    }
    hal::Status setPropertyData(hal::ObjectID o, const hal::PropertyAddress& a, uint32_t qs, const void* q,
                                uint32_t size, const void* data) override {
        return sim_->setPropertyData(o, a, qs, q, size, data);
    }
    hal::Status addPropertyListener(hal::ObjectID o, const hal::PropertyAddress& a, dispatch::Queue* queue,
                                    hal::ListenerBlock b) override {
        return sim_->addPropertyListener(o, a, queue, std::move(b));
    }
    hal::Status removePropertyListener(hal::ObjectID o, const hal::PropertyAddress& a, dispatch::Queue* queue,
                                       const hal::ListenerBlock& b) override {
        return sim_->removePropertyListener(o, a, queue, b);
    }
    hal::Status createProcessTap(const hal::TapDescription& d, hal::ObjectID* out) override {
        return sim_->createProcessTap(d, out);
    }
    hal::Status destroyProcessTap(hal::ObjectID tap) override { return sim_->destroyProcessTap(tap); }
    hal::Status createAggregateDevice(const nlohmann::json& d, hal::ObjectID* out) override {
        return sim_->createAggregateDevice(d, out);
    }
    hal::Status destroyAggregateDevice(hal::ObjectID d) override { return sim_->destroyAggregateDevice(d); }
    hal::Status createIOProcIDWithBlock(hal::IOProcID* out, hal::ObjectID d, dispatch::Queue* q,
                                        hal::IOBlock b) override {
        return sim_->createIOProcIDWithBlock(out, d, q, std::move(b));
    }
    hal::Status destroyIOProcID(hal::ObjectID d, hal::IOProcID id) override { return sim_->destroyIOProcID(d, id); }
    hal::Status deviceStart(hal::ObjectID d, hal::IOProcID id) override { return sim_->deviceStart(d, id); }
    hal::Status deviceStop(hal::ObjectID d, hal::IOProcID id) override { return sim_->deviceStop(d, id); }
    uint64_t currentHostTime() override { return sim_->currentHostTime(); }
    std::string applicationName(int32_t pid) override { return sim_->applicationName(pid); }

private:
    std::shared_ptr<hal::SimulatedAudioServer> sim_;
};

struct SimulatedWorld : ::testing::Test {
    dispatch::VirtualLoop loop;
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::shared_ptr<MarkedAggregates> installed;

    // Installs the world; call once from the test or SetUp.
    void install(const hal::WorldSpec& world) {
        server = std::make_shared<hal::SimulatedAudioServer>(world);
        installed = std::make_shared<MarkedAggregates>(server);
        hal::install(installed);
    }
    void SetUp() override { dispatch::install(&loop); }
    void TearDown() override {
        hal::install(nullptr);
        dispatch::install(nullptr);
    }
    uint32_t id(const std::string& uid) const { return server->deviceID(uid); }
};

}  // namespace quill::testing
