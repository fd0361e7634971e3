#pragma once
// Call applications: video-call and chat programs and the maker's phone. They are solo-safe unless the
// user says otherwise, so that a solo never cuts a call off. Header-only so that the settings store can
// use the solo record without linking the manager.

#include "core/rules/live_key.h"

#include <array>
#include <string>
#include <string_view>

namespace quill::CallApps {

inline constexpr std::array<std::string_view, 15> known = {
    "us.zoom.xos",
    "com.microsoft.teams2",
    "com.microsoft.teams",
    "com.hnc.discord",
    "com.apple.facetime",
    "com.tinyspeck.slackmacgap",
    "net.whatsapp.whatsapp",
    "com.skype.skype",
    "com.cisco.webexmeetingsapp",
    "cisco-systems.spark",
    "org.whispersystems.signal-desktop",
    "com.apple.ichat",
    "com.google.meet",
    "com.ringcentral.glip",
    "com.goto.gotomeeting",
};

// The maker's phone application is recognised by this fragment anywhere in the identifier.
inline constexpr std::string_view phoneFragment = "quillsip";

inline bool isAlwaysSafe(std::string_view bundleID) {
    return LiveKey::lowerCased(bundleID).find(phoneFragment) != std::string::npos;
}

// A known identifier, or one of its further processes (the identifier followed by "."), or the phone.
inline bool isCallApp(std::string_view bundleID) {
    const std::string id = LiveKey::lowerCased(bundleID);
    for (std::string_view app : known) {
        if (id == app) return true;
        if (id.size() > app.size() && id.starts_with(app) && id[app.size()] == '.') return true;
    }
    return id.find(phoneFragment) != std::string::npos;
}

}  // namespace quill::CallApps
