#include "core/rules/platform_words.h"

#include "core/route/route_error.h"
#include "core/rules/probe_reading.h"
#include "core/rules/speaker_calibration.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

using namespace PlatformWords;

TEST(PlatformWords, ChordsReadAsQtsNativeText) {
    struct Case {
        unsigned modifiers;
        const char* key;
        const char* label;
    } cases[] = {
        {control | option | command, "P", "Meta+Ctrl+Alt+P"},
        {control | option, "1", "Meta+Alt+1"},
        {control | command, "F", "Meta+Ctrl+F"},
        {option | command, "N", "Ctrl+Alt+N"},
        {command | shift, "V", "Ctrl+Shift+V"},
        {0, "Q", "Q"},
    };
    for (const Case& c : cases) EXPECT_EQ(chord(c.modifiers, c.key), c.label);
}

TEST(PlatformWords, ForeignWordsAreFoundAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::string_view> word;
    } cases[] = {
        {"Paused. Every app plays where macOS sends it.", "macOS"},
        {"Nothing leaves this Mac.", "this Mac"},
        {"Your Mac's default output", "Mac"},
        {"Mac output held on Speakers", "Mac"},
        {"Open System Settings", "System Settings"},
        {"Drag an app here from Finder", "Finder"},
        {"Scenes (\u2303\u23251)", "\u2325"},
        {"hold \u2318 to move this one alone", "\u2318"},
        {"Fine steps with \u21E7", "\u21E7"},
        {"Machined console; Macro; iMac", std::nullopt},
        {"Paused. Every app plays where the system sends it.", std::nullopt},
        {"Meta+Ctrl+Alt+P", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(foreignWord(c.text), c.word) << c.text;
}

TEST(PlatformWords, SystemLineNamesTheDistributionAndTheKernel) {
    EXPECT_EQ(systemLine("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
                         "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
    EXPECT_EQ(systemLine("NAME='Arch Linux'\n", "6.7.1"), "Arch Linux, kernel 6.7.1");
    EXPECT_EQ(systemLine("PRETTY_NAME_X=odd\nNOT_PRETTY_NAME=x\n", ""), "Linux");
    EXPECT_EQ(systemLine("", "5.10"), "Linux, kernel 5.10");
}

// The engine's own texts that reach the user: notices, setup verdicts and calibration failures.
TEST(PlatformWords, EngineTextsSayWhatIsTrueHere) {
    const std::string texts[] = {
        RouteError::tapDenied(-1).description(),
        RouteError::protectedProcess("com.apple.x").description(),
        ProbeReading::tooFewFramesText,
        SpeakerCalibrationFailure::tooFewClicks(2).description(),
        SpeakerCalibrationFailure::unsteady(0.05).description(),
    };
    for (const std::string& text : texts) EXPECT_EQ(foreignWord(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quill
