#pragma once
// The engine on the PipeWire server in the tests' private session: a route manager over the server,
// the main queue run until a condition holds (bounded), and the tone as heard on a sink's monitor.
#include "core/hardware/devices.h"
#include "core/hardware/processes.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/dispatch/event_loop.h"
#include "platform/log/log.h"
#include "tests/platform/audioserver/pipewire/pipewire_probe.h"
#include "tests/support/io_allocations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace quill::test {

class EngineSession : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        if (!test::privateDaemonConfigured()) GTEST_SKIP() << "runs under private_daemon.sh";
        log::Store::shared().setEcho(false);
        dispatch::install(&loop_);
        probe_ = std::make_unique<test::Probe>();
        server_ = hal::PipeWireAudioServer::connect();
        ASSERT_TRUE(server_) << "the private PipeWire daemon does not answer";
        hal::install(server_);
        test::resetIOAllocations();
        auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
        settingsPath_ = folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
        settings_ = std::make_shared<Settings>(settingsPath_);
        manager_ = RouteManager::make(settings_);
        manager_->startWatching();
    }
    void TearDown() override {
        if (probe_) {
            EXPECT_TRUE(test::sessionManagerAlive()) << "WirePlumber is gone";
        }
        if (manager_) {
            manager_->stopWatching();
            manager_->stopAll();
            manager_.reset();
        }
        settings_.reset();
        probe_.reset();
        hal::install(nullptr);
        server_.reset();
        dispatch::install(nullptr);
    }

    // The program quits (its routes torn down, its server gone, as at a clean quit), `away` runs, and it
    // starts again on the same settings; `connected` runs once its server is connected, before its routes.
    void restartProgram(const std::function<void()>& away = {}, const std::function<void()>& connected = {}) {
        manager_->stopWatching();
        manager_->stopAll();
        manager_.reset();
        hal::install(nullptr);
        server_.reset();
        if (away) away();
        server_ = hal::PipeWireAudioServer::connect();
        ASSERT_TRUE(server_);
        if (connected) connected();
        hal::install(server_);
        manager_ = RouteManager::make(settings_);
        manager_->startWatching();
        manager_->reconcile();  // as the application does at its start
        ++starts_;
    }

    bool runUntil(const std::function<bool()>& done, double seconds) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        bool ok = false;
        auto timer = dispatch::RepeatingTimer::start(loop_.main(), 0.01, [&] {
            if (done()) ok = true;
            if (ok || Clock::now() >= deadline) loop_.stop();
        });
        loop_.run();
        timer->cancel();
        return ok;
    }
    void runFor(double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        runUntil([&] { return Clock::now() >= end; }, seconds + 1);
    }
    // The RMS of the tone at `hz` on what the sink plays over the next `seconds`.
    double tone(const std::string& sink, double seconds = 0.5, double hz = 440) {
        auto heard = recordFor(sink, seconds);
        return heard ? test::steadyToneRMS(*heard, hz, probe_->rate()) : -1;
    }
    // What the sink plays over the next `seconds` (interleaved stereo), once its recorder has settled.
    std::optional<std::vector<float>> recordFor(const std::string& sink, double seconds) {
        if (!probe_->record(sink)) return std::nullopt;
        runFor(0.15);
        const uint64_t from = probe_->frames();
        runFor(seconds);
        auto heard = probe_->recorded(from, probe_->frames());
        probe_->stopRecording();
        return heard;
    }

    // The process of this pid once it plays, as the engine reads it.
    std::optional<AudioProcess> playing(int pid, double seconds = 10) {
        std::optional<AudioProcess> found;
        runUntil([&] {
            for (const auto& p : Processes::all())
                if (p.pid == pid && p.isRunningOutput) found = p;
            return found.has_value();
        }, seconds);
        return found;
    }
    // Routes the application to the output, and waits until `live` routes run.
    bool routeTo(const std::string& bundleID, const std::string& uid, size_t live = 1) {
        RouteOutput out;
        out.uid = out.name = uid;
        if (!manager_->setOutputs(bundleID, bundleID, {out})) return false;
        if (!runUntil([&] { return manager_->liveCount() == live && manager_->retiringCount() == 0; }, 10)) return false;
        runFor(0.5);
        return true;
    }
    // The default output the engine reads, by its UID.
    std::string defaultOutputUID() {
        auto d = Devices::defaultOutput();
        return d ? d->uid : std::string();
    }

    dispatch::EventLoop loop_;
    std::unique_ptr<test::Probe> probe_;
    std::shared_ptr<hal::PipeWireAudioServer> server_;
    std::filesystem::path settingsPath_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<RouteManager> manager_;
    int starts_ = 0;  // restarts so far (a new manager may take the old one's address)
};

}  // namespace quill::test
