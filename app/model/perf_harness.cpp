/*
 * Decides from the launch arguments whether the console runs on made-up strips, and supplies the
 * settings store and outputs for that mode. install() fills one process-wide state; the first
 * query parses it through readOnce(), and later queries answer from the cached result. settings()
 * asks isOn(), so it can trigger that parsing too: install() has to come before any query meant to
 * see its arguments.
 */
#include "app/model/perf_harness.h"

#include "core/state/settings.h"
#include "core/state/uuid.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <mutex>

namespace quill::PerfHarness {

namespace {

struct State {
    std::shared_ptr<LaunchArguments> arguments;
    std::shared_ptr<TemporaryFolder> temporaryFolder;
    bool read = false;
    std::optional<int> stripCount;
    bool demoShots = false;
};

State& state() {
    static State s;
    return s;
}

// With no arguments installed the list is empty and the harness stays off. Demo shots need a valid
// strip count as well: "-QuillDemoShots YES" alone gives false.
void readOnce() {
    State& s = state();
    if (s.read) return;
    s.read = true;
    std::vector<std::string> args = s.arguments ? s.arguments->arguments() : std::vector<std::string>{};
    s.stripCount = parseStripCount(argumentValue(args, argument));
    s.demoShots = s.stripCount && parseDemoShots(argumentValue(args, demoShotsArgument));
}

}  // namespace

void install(std::shared_ptr<LaunchArguments> arguments, std::shared_ptr<TemporaryFolder> temporaryFolder) {
    State& s = state();
    // Replacing the whole state also clears the read flag and cached answers, so the next query
    // parses the new arguments.
    s = State{};
    s.arguments = std::move(arguments);
    s.temporaryFolder = std::move(temporaryFolder);
}

std::optional<int> stripCount() {
    readOnce();
    return state().stripCount;
}

bool demoShots() {
    readOnce();
    return state().demoShots;
}

std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name) {
    // A name in the last position has no value and is not matched. {"app", "-QuillPerfStrips",
    // "5", "-QuillPerfStrips", "8"} gives "8".
    std::optional<std::string> value;
    // The program name comes first and is never an argument.
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() == name.size() + 1 && a[0] == '-' && std::string_view(a).substr(1) == name) value = arguments[i + 1];
    }
    return value;
}

std::optional<int> parseStripCount(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view t = *text;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    // A whole 64-bit integer; a number beyond that range is not one, and leaves the harness off.
    uint64_t value = 0;
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so value never overflows. At 922337203685477580 a further
        // digit 7 passes, as (limit - 7) / 10 is that same number; an 8 gives one less and is
        // refused.
        if (value > (limit + (negative ? 1 : 0) - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative || value == 0) return std::nullopt;
    // Capped before the cast, so the result fits an int: "250" gives 100.
    return int(std::min<uint64_t>(value, uint64_t(maxStrips)));
}

bool parseDemoShots(const std::optional<std::string>& text) {
    if (!text) return false;
    std::string upper = *text;
    // The cast matters: toupper() is undefined for a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper == "YES" || *text == "1";
}

std::shared_ptr<Settings> settings() {
    if (!isOn()) return std::make_shared<Settings>(Settings::defaultURL());
    State& s = state();
    std::filesystem::path folder =
        s.temporaryFolder ? std::filesystem::path(s.temporaryFolder->path()) : std::filesystem::temp_directory_path();
    // Each call names a new file, so two calls give separate stores.
    auto store = std::make_shared<Settings>(folder / ("quillotone-perf-" + Uuid::random().string() + ".json"));
    // Made-up strips route nothing, so the Mac's output is not held for them either.
    store->setAnchorOutput(false);
    return store;
}

std::vector<OutputChoice> demoOutputs() {
    return {
        OutputChoice("demo-laptop", "Laptop Speakers", "laptopcomputer", 48000, true, std::nullopt),
        OutputChoice("demo-monitor", "Studio Monitors", "display", 48000, true, std::nullopt),
        OutputChoice("demo-headphones", "Headphones", "headphones", 48000, true, std::nullopt),
    };
}

}  // namespace quill::PerfHarness
