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
    // Launch arguments, "-Name VALUE" as given, in order (-QuillPerfStrips N, -QuillDemoShots YES); the model
    // reads them as its defaults, so the value is checked there, not here.
    std::vector<std::string> launchArguments;

    // The program's name followed by the launch arguments: the list the model reads its defaults from.
    std::vector<std::string> argumentDomain(const std::string& program) const;
};

// The launch arguments the model reads, by name (without the dash).
inline constexpr const char* launchArgumentNames[] = {"QuillPerfStrips", "QuillDemoShots"};

struct ParsedCommandLine {
    std::optional<CommandLine> options;
    std::string error;  // one line, naming the offending argument, when `options` is unset
};

// Each option takes "--name VALUE" or "--name=VALUE"; a flag takes neither form of value; a launch
// argument takes "-Name VALUE" only.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);  // argv[0] is the program

}  // namespace quill
