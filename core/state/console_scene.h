#pragma once
// A saved console: every application's route at the moment the scene was saved.

#include "core/state/app_route_preference.h"
#include "core/state/json_coding.h"
#include "core/state/uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct ConsoleScene {
    Uuid id = Uuid::random();
    std::string name;  // 1 to 24 characters once cleaned
    std::vector<AppRoutePreference> routes;
    std::optional<double> savedAt;  // seconds since 1970 UTC

    // The routes' display names joined by ", ", or "No apps routed".
    std::string summary() const;

    // Lenient: a missing "id" gets a new one, unreadable routes are dropped; a missing, non-text or
    // (once cleaned) empty "name" makes the scene unreadable.
    static std::optional<ConsoleScene> fromJson(const json::Json& v);
    json::Json toJson() const;

    bool operator==(const ConsoleScene&) const = default;
};

// Dates in the files are seconds since 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace quill
