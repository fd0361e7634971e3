/*
 * Converts the interface choice to and from its word and gives its display title. The two readers
 * treat unknown words differently: interfaceFromWord() reports none, while decode() falls back to
 * the current interface, also when nothing is stored.
 */
#include "core/rules/interface.h"

namespace quill {

std::string_view toWord(Interface choice) {
    return choice == Interface::porcelain ? "porcelain" : "current";
}

std::optional<Interface> interfaceFromWord(std::string_view word) {
    if (word == "current") return Interface::current;
    if (word == "porcelain") return Interface::porcelain;
    return std::nullopt;
}

namespace InterfaceChoice {

Interface decode(const std::optional<std::string>& stored) {
    return stored && *stored == "porcelain" ? Interface::porcelain : Interface::current;
}

std::string_view title(Interface choice) {
    return choice == Interface::porcelain ? "Porcelain" : "Console";
}

}  // namespace InterfaceChoice
}  // namespace quill
