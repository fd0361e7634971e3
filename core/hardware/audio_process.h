#pragma once
// One audio-server process object as the engine sees it.

#include "core/hardware/hash_combine.h"

#include <cstdint>
#include <string>

namespace quill {

struct AudioProcess {
    uint32_t objectID = 0;
    int32_t pid = -1;          // -1 when unreadable
    std::string bundleID;      // empty when unreadable
    std::string name;          // display name
    bool isRunningOutput = false;
    bool isExcluded = false;   // never routed, listed or ducked
    bool isRunningInput = false;

    friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
};

}  // namespace quill

template <>
struct std::hash<quill::AudioProcess> {
    size_t operator()(const quill::AudioProcess& p) const {
        return quill::hashFields(p.objectID, p.pid, p.bundleID, p.name, p.isRunningOutput, p.isExcluded,
                                 p.isRunningInput);
    }
};
