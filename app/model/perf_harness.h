#pragma once
// The synthetic-strip harness: with the launch argument "-QuillPerfStrips <n>" the console shows n
// made-up strips instead of the real applications, on a fresh temporary settings file that routes
// nothing; "-QuillDemoShots YES" swaps in a small realistic set for screenshots.

#include "app/model/desktop_services.h"
#include "app/model/app_entry.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class Settings;

namespace PerfHarness {

inline constexpr std::string_view argument = "QuillPerfStrips";
inline constexpr std::string_view demoShotsArgument = "QuillDemoShots";
inline constexpr int maxStrips = 100;
inline constexpr std::array<std::string_view, 6> demoAppNames = {"Music",      "Podcasts", "Browser",
                                                                "Video Call", "Game",     "Notes"};

// The launch arguments and temporary folder the harness reads. The arguments are read once, on the
// first use of stripCount() or demoShots() after this call.
void install(std::shared_ptr<LaunchArguments> arguments, std::shared_ptr<TemporaryFolder> temporaryFolder = nullptr);

std::optional<int> stripCount();
inline bool isOn() { return stripCount().has_value(); }
bool demoShots();

// The value of "-name <value>" in the arguments, the last one when given twice.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name);
// The strip count of an argument's text: a whole decimal integer (optional sign) above 0, capped at 100.
std::optional<int> parseStripCount(const std::optional<std::string>& text);
bool parseDemoShots(const std::optional<std::string>& text);

// The settings store to build the route manager on: the user's file, or with the harness on a new file
// "quillotone-perf-<UUID>.json" in the temporary folder, which starts with the held Mac output off.
std::shared_ptr<Settings> settings();

std::vector<OutputChoice> demoOutputs();

}  // namespace PerfHarness

}  // namespace quill
