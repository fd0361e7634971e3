/*
 * Builds the errors for a route that could not start and fixes their user-facing sentence at
 * construction. The factories fill in what their kind carries, with an empty text or a status of 0
 * for the rest, and go through the private constructor. That constructor calls describe() once, so
 * what() and description() later just hand back the stored string.
 */
#include "core/route/route_error.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/exclusions.h"

namespace quill {

namespace {

std::string describe(RouteError::Kind kind, const std::string& text, int32_t status) {
    switch (kind) {
        case RouteError::Kind::protectedProcess: return ProtectedProcessError(text).description();
        case RouteError::Kind::noSuchProcess: return "no audio process matching \"" + text + "\"";
        case RouteError::Kind::noSuchDevice: return "no output device matching \"" + text + "\"";
        case RouteError::Kind::tapDenied:
            return "The system is not letting Quillotone hear this app (" + fourCC(status) +
                   ").\n"
                   "Quillotone needs permission to hear this computer's audio: allow it in\n"
                   "the desktop's sound settings, then try again.";
        case RouteError::Kind::coreAudio: return text + " failed: " + fourCC(status);
    }
    // Reached only by a value outside the enum; it keeps a return on every path.
    return {};
}

}  // namespace

// The members are initialised in declaration order, so describe() must read text_, not the
// moved-from parameter, and description_ has to stay declared last.
RouteError::RouteError(Kind kind, std::string text, int32_t status)
    : kind_(kind), text_(std::move(text)), status_(status), description_(describe(kind_, text_, status_)) {}

RouteError RouteError::protectedProcess(std::string bundleID) {
    return RouteError(Kind::protectedProcess, std::move(bundleID), 0);
}
RouteError RouteError::noSuchProcess(std::string text) { return RouteError(Kind::noSuchProcess, std::move(text), 0); }
RouteError RouteError::noSuchDevice(std::string text) { return RouteError(Kind::noSuchDevice, std::move(text), 0); }
RouteError RouteError::tapDenied(int32_t status) { return RouteError(Kind::tapDenied, {}, status); }
RouteError RouteError::coreAudio(std::string call, int32_t status) {
    return RouteError(Kind::coreAudio, std::move(call), status);
}

}  // namespace quill
