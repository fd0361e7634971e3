#pragma once
// The program's fixed identifiers.

#include <string_view>

namespace quill {

struct Names {
    // Subsystem of every logger, start of the manager's queue label; always protected from routing.
    static constexpr std::string_view bundleID = "com.quillotone.app";
    // First part of every private aggregate device's name; name of the settings folder.
    static constexpr std::string_view appName = "Quillotone";
    // Start of every private aggregate device's UID: such devices are never offered as outputs.
    static constexpr std::string_view aggregateUIDPrefix = "com.quillotone.app.agg.";
    // Start of every process tap's name.
    static constexpr std::string_view tapNamePrefix = "Quillotone Tap";
};

}  // namespace quill
