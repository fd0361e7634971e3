#pragma once
// The interface switch shared by every window: the machined console or the porcelain interface.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

enum class Interface { current, porcelain };

namespace InterfaceChoice {

// The preference key under which the choice is stored.
inline constexpr std::string_view defaultsKey = "interface";
// The order in which a picker lists them.
inline constexpr std::array<Interface, 2> allCases{Interface::current, Interface::porcelain};

// Only the exact stored word "porcelain" turns the porcelain interface on.
Interface decode(const std::optional<std::string>& stored);
std::string_view title(Interface choice);

}  // namespace InterfaceChoice

std::string_view toWord(Interface choice);                     // "current", "porcelain"
std::optional<Interface> interfaceFromWord(std::string_view word);  // exact words only

}  // namespace quill
