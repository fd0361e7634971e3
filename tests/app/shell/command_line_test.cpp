/*
 * Checks what parseCommandLine() makes of argument lists: the options it fills in, or the one-line
 * error that takes their place. The tests therefore assert that options is set before reading it,
 * and print the error when it is not. Most go through tables of cases. One test carries the result
 * further, through argumentDomain() into PerfHarness, to show that launch arguments reach the code
 * that reads them; the harness keeps what was installed for the whole process, so that test clears
 * it again.
 */
#include "app/shell/command_line.h"

#include "app/model/perf_harness.h"
#include "app/services/desktop_stand_ins.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(CommandLine, OptionsInBothFormsAndFlags) {
    struct Case {
        std::vector<std::string> arguments;
        std::string world, settings;
        bool headless;
    };
    // In the joined form the name ends at the first equals sign, so "--settings=a=b.json" gives
    // "a=b.json". A lone "-" is accepted as a value, and of two settings the later wins.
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
    // With no --server the field stays empty, so a caller can tell that nothing was chosen.
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{}).options->server, "");
}

TEST(CommandLine, MistakesAreNamedInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // An option name is not swallowed as the value before it: "--settings --world w.json"
    // complains about --settings. An unknown option is named without its value, so both spellings
    // of "--setting" give the same message.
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
    // The argc and argv form skips the program name; otherwise "quillotone" would be reported as
    // an unexpected argument.
    const char* argv[] = {"quillotone", "--settings"};
    EXPECT_EQ(parseCommandLine(2, argv).error, "--settings needs a value");
}

// The program's own entry: a login start, a launch argument the model reads, and one it refuses.
TEST(CommandLine, LoginStartAndLaunchArgumentsReachTheModel) {
    // Launch arguments have a single dash and mix freely with the program's own options; "12" is
    // taken as the value of -QuillPerfStrips and not as a stray word.
    const char* argv[] = {"quillotone", "--at-login", "-QuillPerfStrips", "12", "--server", "simulated"};
    const ParsedCommandLine parsed = parseCommandLine(int(std::size(argv)), argv);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->atLogin);
    EXPECT_EQ(parsed.options->server, "simulated");
    PerfHarness::install(std::make_shared<FixedLaunchArguments>(parsed.options->argumentDomain(argv[0])));
    EXPECT_EQ(PerfHarness::stripCount(), 12);
    EXPECT_FALSE(PerfHarness::demoShots());

    // A value that reads as no count is the model's to ignore, not the command line's to refuse.
    const char* demo[] = {"quillotone", "-QuillPerfStrips", "-5", "-QuillDemoShots", "YES"};
    const ParsedCommandLine quiet = parseCommandLine(int(std::size(demo)), demo);
    ASSERT_TRUE(quiet.options) << quiet.error;
    // Replaces the arguments installed above, so the count of 12 cannot linger: "-5" passes the
    // parser as a value, and the harness then reports no count.
    PerfHarness::install(std::make_shared<FixedLaunchArguments>(quiet.options->argumentDomain(demo[0])));
    EXPECT_EQ(PerfHarness::stripCount(), std::nullopt);
    // Cleared so that tests running later in this process do not see these arguments.
    PerfHarness::install(nullptr);

    // Ties the parser's list to the harness: a name added to the list that is neither of these two
    // fails here.
    for (const char* name : launchArgumentNames)
        EXPECT_TRUE(name == PerfHarness::argument || name == PerfHarness::demoShotsArgument) << name;

    const char* refused[] = {"quillotone", "--at-login", "-QuillPerfStrip", "12"};
    const ParsedCommandLine wrong = parseCommandLine(int(std::size(refused)), refused);
    EXPECT_FALSE(wrong.options);
    EXPECT_EQ(wrong.error, "unknown option -QuillPerfStrip");
    // Unlike the options with two dashes, a launch argument has no joined form, and the message
    // says how to write it.
    const char* equals[] = {"quillotone", "-QuillPerfStrips=12"};
    EXPECT_EQ(parseCommandLine(2, equals).error, "-QuillPerfStrips takes its value as the next argument");
}

}  // namespace
}  // namespace quill
