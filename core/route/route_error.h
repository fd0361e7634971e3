#pragma once
// Why a route could not be built, with the text the user sees.

#include <cstdint>
#include <exception>
#include <string>

namespace quill {

class RouteError : public std::exception {
public:
    enum class Kind { protectedProcess, noSuchProcess, noSuchDevice, tapDenied, coreAudio };

    static RouteError protectedProcess(std::string bundleID);
    static RouteError noSuchProcess(std::string text);
    static RouteError noSuchDevice(std::string text);
    // The operating system refused to let us hear the application (also used for a route that only
    // ever carries silence, with status 0).
    static RouteError tapDenied(int32_t status);
    static RouteError coreAudio(std::string call, int32_t status);

    Kind kind() const { return kind_; }
    // The bundle identifier, the searched text or the call name; empty for tapDenied.
    const std::string& text() const { return text_; }
    // The audio-server status of tapDenied and coreAudio; 0 otherwise.
    int32_t status() const { return status_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const RouteError& a, const RouteError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_;
    }

private:
    RouteError(Kind kind, std::string text, int32_t status);
    Kind kind_;
    std::string text_;
    int32_t status_;
    std::string description_;
};

}  // namespace quill
