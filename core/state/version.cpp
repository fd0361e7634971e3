/*
 * Joins the version text and build number for display.
 */
#include "core/state/version.h"

namespace quill::Version {

std::string display() { return std::string(string) + " (" + std::to_string(build) + ")"; }

}  // namespace quill::Version
