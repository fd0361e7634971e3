#pragma once
// The program's command line. An unknown option, a value missing or given where none is taken, or a
// stray argument is an error named in one line, found before anything is read or written.

#include <optional>
#include <string>
#include <vector>

namespace quill {

struct CommandLine {
    std::string world;     // --world FILE: a simulated world instead of the demo world
    std::string settings;  // --settings FILE: this settings file instead of the user's
    bool headless = false; // --headless: the engine without a window
    bool atLogin = false;  // --at-login: started as a login item (no window, splash or strum)
    std::string server;    // --server simulated|pipewire: that server; empty chooses (see main)
};

struct ParsedCommandLine {
    std::optional<CommandLine> options;
    std::string error;  // one line, naming the offending argument, when `options` is unset
};

// Each option takes "--name VALUE" or "--name=VALUE"; a flag takes neither form of value.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);  // argv[0] is the program

}  // namespace quill
