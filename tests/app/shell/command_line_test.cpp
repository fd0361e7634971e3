#include "app/shell/command_line.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(CommandLine, OptionsInBothFormsAndFlags) {
    struct Case {
        std::vector<std::string> arguments;
        std::string world, settings;
        bool headless;
    };
    const Case cases[] = {
        {{}, "", "", false},
        {{"--settings", "my.json"}, "", "my.json", false},
        {{"--settings=my.json"}, "", "my.json", false},
        {{"--settings=a=b.json", "--world", "w.json", "--headless"}, "w.json", "a=b.json", true},
        {{"--settings", "-"}, "", "-", false},
        {{"--settings", "first.json", "--settings", "last.json"}, "", "last.json", false},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parseCommandLine(c.arguments);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->world, c.world);
        EXPECT_EQ(parsed.options->settings, c.settings);
        EXPECT_EQ(parsed.options->headless, c.headless);
    }
}

TEST(CommandLine, ServerChoice) {
    for (const char* server : {"simulated", "pipewire"}) {
        ParsedCommandLine parsed = parseCommandLine({std::string("--server=") + server});
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->server, server);
    }
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{}).options->server, "");
}

TEST(CommandLine, MistakesAreNamedInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"--setting", "x.json"}, "unknown option --setting"},
        {{"--setting=x.json"}, "unknown option --setting"},
        {{"-s", "x.json"}, "unknown option -s"},
        {{"--settings"}, "--settings needs a value"},
        {{"--settings="}, "--settings needs a value"},
        {{"--settings", "--world", "w.json"}, "--settings needs a value"},
        {{"--world"}, "--world needs a value"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"settings.json"}, "unexpected argument settings.json"},
        {{"--world", "w.json", "stray"}, "unexpected argument stray"},
        {{"--server", "pulse"}, "--server takes simulated or pipewire, not pulse"},
        {{"--server"}, "--server needs a value"},
    };
    for (const Case& c : cases) {
        ParsedCommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
    }
    const char* argv[] = {"quillotone", "--settings"};
    EXPECT_EQ(parseCommandLine(2, argv).error, "--settings needs a value");
}

}  // namespace
}  // namespace quill
