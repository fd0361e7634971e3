#pragma once
// What one permission check observed, and the verdict drawn from it.

#include <cstdint>
#include <optional>
#include <string>

namespace quill {

class PermissionState {
public:
    enum class Kind { unknown, checking, granted, waiting, refused, inconclusive };

    PermissionState() = default;
    static PermissionState unknown() { return {}; }
    static PermissionState checking() { return PermissionState(Kind::checking); }
    static PermissionState granted() { return PermissionState(Kind::granted); }
    static PermissionState waiting() { return PermissionState(Kind::waiting); }
    static PermissionState refused() { return PermissionState(Kind::refused); }
    static PermissionState inconclusive(std::string text) { return PermissionState(Kind::inconclusive, std::move(text)); }

    Kind kind() const { return kind_; }
    // The user-facing text of an inconclusive check; empty for the other states.
    const std::string& text() const { return text_; }
    bool isGranted() const { return kind_ == Kind::granted; }

    friend bool operator==(const PermissionState&, const PermissionState&) = default;

private:
    explicit PermissionState(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind_ = Kind::unknown;
    std::string text_;
};

struct ProbeReading {
    static constexpr const char* noOwnSoundText =
        "Quillotone's own test sound didn't start, so there was nothing to check with. "
        "Make sure an output is connected, then check again.";
    static constexpr const char* tooFewFramesText = "The check ended before the system delivered any audio. Check again.";

    bool tapRefused = false;       // the operating system denied the tap of our own process
    bool ownProcessFound = false;  // our own process was among the audio server's processes
    std::uint64_t framesRouted = 0;
    bool heardSound = false;
    std::optional<std::string> otherError;

    PermissionState verdict() const;

    friend bool operator==(const ProbeReading&, const ProbeReading&) = default;
};

}  // namespace quill
