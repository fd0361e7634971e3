/*
 * Guards the wording of the program: key chords, the system line, the engine's messages and the
 * string literals in the sources. ForeignWords::find() decides what counts as a word of another
 * platform, and a table test first pins down what it catches and what it lets through. The last
 * test reads the source tree at run time, line by line, passing each line through literals() and
 * each literal through find(). It therefore needs the sources present where the tests run.
 */
#include "core/rules/platform_words.h"
#include "tests/support/foreign_words.h"

#include "core/route/route_error.h"
#include "core/rules/probe_reading.h"
#include "core/rules/speaker_calibration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quill {
namespace {

using namespace PlatformWords;

// The names cross over: control prints as Meta and command as Ctrl, while option prints as Alt.
// The output order is fixed, with Ctrl before Alt.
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

// Matches are whole words, so "Machined", "Macro" and "iMac" pass, while the apostrophe in "Mac's"
// ends the word and it is found. A longer phrase wins over the word inside it, as "this Mac" does
// over "Mac".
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
    for (const Case& c : cases) EXPECT_EQ(ForeignWords::find(c.text), c.word) << c.text;
}

TEST(PlatformWords, SystemLineNamesTheDistributionAndTheKernel) {
    EXPECT_EQ(systemLine("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
                         "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
    EXPECT_EQ(systemLine("NAME='Arch Linux'\n", "6.7.1"), "Arch Linux, kernel 6.7.1");
    // Keys must match in full, so neither line supplies a name and "Linux" is used. An empty
    // kernel version drops that half of the line.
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
    for (const std::string& text : texts) EXPECT_EQ(ForeignWords::find(text), std::nullopt) << text;
}

// The string literals of one line of C++, "\uXXXX" escapes decoded; what follows "//" outside a
// literal is a comment and skipped.
std::vector<std::string> literals(const std::string& line) {
    // Nothing is carried from one call to the next, so each line is read by itself.
    std::vector<std::string> found;
    for (size_t i = 0; i < line.size(); ++i) {
        // Reached only outside a literal, since the inner loop consumes each string whole. Two
        // slashes inside a string, as in a web address, do not end the scan.
        if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (line[i] == '\'' ) {  // a character literal, such as '"'
            // The search starts behind the character itself: two places on for a plain one, three
            // for an escaped one, so that an escaped apostrophe is not taken for the closing
            // quote.
            const size_t end = line.find('\'', i + (line[i + 1] == '\\' ? 3 : 2));
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        if (line[i] != '"') continue;
        std::string text;
        // Stops on the closing quote, and the outer loop then steps past it. Otherwise that quote
        // would open a new literal.
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 5 < line.size() && line[i + 1] == 'u') {
                const unsigned code = unsigned(std::stoul(line.substr(i + 2, 4), nullptr, 16));
                // Shorter UTF-8 forms are not built, and a question mark takes their place. The
                // symbols expected in the table above all lie higher and take three bytes: 0x2318
                // becomes E2 8C 98.
                if (code < 0x800) text += '?';
                else {
                    text += char(0xE0 | (code >> 12));
                    text += char(0x80 | ((code >> 6) & 0x3F));
                    text += char(0x80 | (code & 0x3F));
                }
                // Lands on the last hex digit, and the loop's own increment moves on from there.
                i += 5;
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // Keeps the character after the backslash, so an escaped quote joins the text
                // instead of ending it.
                text += line[++i];
            } else {
                text += line[i];
            }
        }
        found.push_back(text);
    }
    return found;
}

// Every text the program is built with, wherever it is shown, logged or written: the next one cannot
// name another platform either.
TEST(PlatformWords, NoTextInTheProgramsSourcesNamesAnotherPlatform) {
    namespace fs = std::filesystem;
    const fs::path root = QUILL_SOURCE_DIR;
    int files = 0;
    // The tests folder is left out, because tables such as the one above hold the very words being
    // searched for.
    for (const char* folder : {"app", "core", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& path = entry.path();
            if (path.extension() != ".cpp" && path.extension() != ".h") continue;
            ++files;
            std::ifstream in(path);
            std::string line;
            // Counting starts at 1 so the message points at the right line. ADD_FAILURE lets the
            // scan go on, so one run lists every hit.
            for (int number = 1; std::getline(in, line); ++number)
                for (const std::string& text : literals(line))
                    if (auto word = ForeignWords::find(text))
                        ADD_FAILURE() << fs::relative(path, root).string() << ":" << number << " says " << *word << ": "
                                      << text;
        }
    }
    // Without this, a wrong root with empty folders would pass by scanning nothing.
    EXPECT_GT(files, 100) << "the sources were found";
}

}  // namespace
}  // namespace quill
