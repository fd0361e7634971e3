#pragma once
// The program's version, as the About panel, the launch log line and the diagnostics show it.

#include <string>
#include <string_view>

namespace quill::Version {

inline constexpr std::string_view string = "0.2.0";
inline constexpr int build = 2;
// "0.2.0 (2)"
std::string display();

}  // namespace quill::Version
