#pragma once
// The desktop's running applications for the benchmarks and snapshot pages: the processes of a simulated
// world that the harness lists, each under its name and bundle.

#include "app/model/desktop_services.h"
#include "platform/audioserver/world_description.h"

#include <vector>

namespace quill::test {

struct WorldRunningApps final : RunningApplications {
    std::vector<RunningApplication> apps;
    std::vector<RunningApplication> list() const override { return apps; }
    int32_t ownPid() const override { return 1; }

    void add(const hal::ProcessSpec& process) {
        RunningApplication a;
        a.pid = process.pid;
        a.bundleID = process.bundleID;
        a.localizedName = process.appName;
        apps.push_back(a);
    }
};

}  // namespace quill::test
