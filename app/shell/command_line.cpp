/*
 * Turns the program's arguments into a CommandLine in one left-to-right pass, stopping at the
 * first error. Each argument is tried as a launch argument, then looked up in the option table,
 * whose member pointers say where the result goes. The argc/argv form only drops the program name
 * and hands over to the vector form.
 */
#include "app/shell/command_line.h"

#include "platform/log/printable.h"

#include <string_view>

namespace quill {

namespace {

// Each table row sets exactly one of the two pointers. The parser tests `flag` first and then
// follows `value` without a null check, so a row with neither would break it.
struct Option {
    std::string_view name;
    std::string CommandLine::*value = nullptr;  // options that take a value
    bool CommandLine::*flag = nullptr;          // options that do not
};

constexpr Option kOptions[] = {
    {"--world", &CommandLine::world, nullptr},
    {"--settings", &CommandLine::settings, nullptr},
    {"--headless", nullptr, &CommandLine::headless},
    {"--at-login", nullptr, &CommandLine::atLogin},
    {"--server", &CommandLine::server, nullptr},
};

ParsedCommandLine failure(std::string error) { return {std::nullopt, std::move(error)}; }

// An argument as the one-line error repeats it: shown, not acted on by the terminal, and cut when long.
std::string shown(std::string_view argument) { return log::printable(argument, log::kPrintedValueLimit); }

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const size_t equals = argument.find('=');
        // Without an '=' the position is npos, and substr then gives the whole argument.
        const std::string_view name = std::string_view(argument).substr(0, equals);
        bool launchArgument = false;
        for (const char* known : launchArgumentNames)
            if (name.size() > 1 && name[0] == '-' && name.substr(1) == known) launchArgument = true;
        // "-QuillPerfStrips=3" ends here, because the list handed on holds name and value as
        // separate entries.
        if (launchArgument && equals != std::string::npos)
            return failure(shown(name) + " takes its value as the next argument");
        if (launchArgument) {
            // Its value is the next argument whatever it looks like ("-5" is a value here).
            if (i + 1 >= arguments.size()) return failure(shown(argument) + " needs a value");
            options.launchArguments.push_back(argument);
            options.launchArguments.push_back(arguments[++i]);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (o.name == name) option = &o;
        if (option == nullptr) {
            if (argument.size() > 1 && argument[0] == '-') return failure("unknown option " + shown(name));
            return failure("unexpected argument " + shown(argument));
        }
        // "--headless=" is refused too: the '=' alone counts as giving a value.
        if (option->flag != nullptr) {
            if (equals != std::string::npos) return failure(shown(name) + " takes no value");
            options.*(option->flag) = true;
            continue;
        }
        std::string value;
        // "--world --headless" leaves the value empty and fails below, while "--world=--headless"
        // takes "--headless" as the file name. A single dash, as in "--world -x", is accepted as a
        // value.
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) {
            // The next argument is the value unless it is another option (a value left out).
            value = arguments[++i];
        }
        if (value.empty()) return failure(shown(name) + " needs a value");
        // A repeated option overwrites the earlier one, so the last wins.
        options.*(option->value) = value;
        if (name == "--server" && value != "simulated" && value != "pipewire")
            return failure("--server takes simulated or pipewire, not " + shown(value));
    }
    return {options, {}};
}

std::vector<std::string> CommandLine::argumentDomain(const std::string& program) const {
    std::vector<std::string> domain{program};
    domain.insert(domain.end(), launchArguments.begin(), launchArguments.end());
    return domain;
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parseCommandLine(arguments);
}

}  // namespace quill
