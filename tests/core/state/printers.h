#pragma once
// Readable failure output for the state records: their JSON form.

#include "core/state/app_route_preference.h"

#include <ostream>

namespace quill {

inline void PrintTo(const AppRoutePreference& p, std::ostream* os) {
    try {
        *os << json::dump(p.toJson());
    } catch (const json::EncodeError&) {
        *os << "<route " << p.bundleID << " with a non-finite value>";
    }
}

inline void PrintTo(const RouteOutput& o, std::ostream* os) { *os << json::dump(o.toJson()); }

}  // namespace quill
