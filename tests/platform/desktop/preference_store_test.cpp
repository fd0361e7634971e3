/*
 * Checks that preferences keep their types in memory and through a JSON file, and that a file
 * which cannot be read or replaced is set aside or left alone, not overwritten. Most file tests
 * take the same path: a TempFolder gives the place, a FilePreferenceStore loads and saves there,
 * and a second store on the same path shows what really reached the disk. Failed saves keep their
 * values in memory until retryFailedSave succeeds. The last test uses the same folder helper for
 * the desktop's animation settings.
 */
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include "platform/log/log.h"
#include "tests/support/path_objects.h"
#include "tests/support/refusing_folder.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quill::desktop;
using json = nlohmann::json;

namespace {

// Owns a fresh folder and deletes it with everything inside when it goes. Declare it before the
// stores that use it: locals are destroyed in reverse order, so the folder then outlasts them.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quill-prefs-XXXXXX").string();
        // mkdtemp fills in the X's inside pattern and returns a pointer to that same buffer; path_
        // keeps its own copy.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
private:
    fs::path path_;
};

// A missing file reads as an empty string, the same as an empty one, so a comparison with known
// text also proves that the file exists.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each type is read back only as itself.
void expectOnlyType(const PreferenceStore& store, const std::string& key, const std::string& type) {
    // An accessor must give a value exactly when its type is the one named, so a call checks one
    // hit and five misses. A name that matches none of the six, like "none" for a missing key,
    // demands six misses.
    EXPECT_EQ(store.boolValue(key).has_value(), type == "bool") << key;
    EXPECT_EQ(store.number(key).has_value(), type == "number") << key;
    EXPECT_EQ(store.string(key).has_value(), type == "string") << key;
    EXPECT_EQ(store.array(key).has_value(), type == "array") << key;
    EXPECT_EQ(store.dictionary(key).has_value(), type == "dictionary") << key;
    EXPECT_EQ(store.data(key).has_value(), type == "data") << key;
}

// The values are picked to be easy to confuse: false and 0, the string "1", and a dictionary with
// a $data key, the marker under which raw bytes are stored in the file. The bytes 0xFF and 0x80
// are not valid UTF-8, so they cannot be saved as plain text. expectFilled must change together
// with this.
void fill(PreferenceStore& store) {
    store.setBool("b", false);
    store.setNumber("n", 0);
    store.setString("s", "1");
    store.setStrings("a", {"x", "y"});
    store.set("d", json{{"$data", "not data"}, {"k", true}});
    store.setData("raw", {0, 1, 2, 0xFF, 0x80});
}

void expectFilled(const PreferenceStore& store) {
    expectOnlyType(store, "b", "bool");
    expectOnlyType(store, "n", "number");
    expectOnlyType(store, "s", "string");
    expectOnlyType(store, "a", "array");
    expectOnlyType(store, "d", "dictionary");
    expectOnlyType(store, "raw", "data");
    EXPECT_EQ(store.boolValue("b"), false);
    EXPECT_EQ(store.number("n"), 0.0);
    EXPECT_EQ(store.string("s"), "1");
    EXPECT_EQ(store.strings("a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(*store.dictionary("d"), (json{{"$data", "not data"}, {"k", true}}));
    EXPECT_EQ(store.data("raw"), (PreferenceData{0, 1, 2, 0xFF, 0x80}));
    expectOnlyType(store, "missing", "none");
}

TEST(PreferenceStoreTest, TypesStayDistinctInMemoryAndThroughTheFile) {
    MemoryPreferenceStore memory;
    fill(memory);
    expectFilled(memory);

    TempFolder folder;
    const fs::path path = folder.path() / "Quillotone" / "preferences.json";
    {
        // The inner scope destroys this store before the file is opened again, so the values
        // checked below can come only from the disk.
        FilePreferenceStore file(path);
        fill(file);
        expectFilled(file);
    }
    FilePreferenceStore reopened(path);
    expectFilled(reopened);
    EXPECT_TRUE(reopened.writable());
    // Keys sorted, pretty-printed; no temporary file left behind.
    const std::string text = readFile(path);
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_NE(text.find("\n  "), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

// Values hold names from other programs (an output's identifier, an application's): one that is not UTF-8
// is saved with U+FFFD in place of what is not, and costs no save.
TEST(PreferenceStoreTest, AValueThatIsNotUTF8IsSavedReplaced) {
    TempFolder folder;
    const fs::path path = folder.path() / "Quillotone" / "preferences.json";
    {
        FilePreferenceStore file(path);
        // The byte E9 opens a three-byte UTF-8 sequence, but a space follows it, and in the list
        // below the string simply ends. Each broken start becomes one U+FFFD.
        file.setString("visualsSource", "output:Caf\xe9 Sink");
        file.setStrings("hidden", {"org.example.Caf\xe9", "org.example.Tuner"});
        EXPECT_FALSE(file.saveProblem());
    }
    FilePreferenceStore reopened(path);
    EXPECT_EQ(reopened.string("visualsSource"), "output:Caf\uFFFD Sink");
    EXPECT_EQ(reopened.strings("hidden"), (std::vector<std::string>{"org.example.Caf\uFFFD", "org.example.Tuner"}));
}

TEST(PreferenceStoreTest, IntegersAndStringListsAreStrict) {
    MemoryPreferenceStore store;
    store.setNumber("half", 12.5);
    store.setNumber("whole", 12.0);
    store.setInteger("count", 7);
    store.set("mixed", json::array({"a", 1}));
    // 12.5 has a fraction and gives nothing, while 12.0 counts as the integer 12.
    EXPECT_EQ(store.integer("half"), std::nullopt);
    EXPECT_EQ(store.integer("whole"), 12);
    EXPECT_EQ(store.integer("count"), 7);
    EXPECT_EQ(store.number("count"), 7.0);
    // One element that is not a string refuses the whole list; the others are not returned alone.
    EXPECT_EQ(store.strings("mixed"), std::nullopt);
    store.setBool("flag", true);
    EXPECT_EQ(store.integer("flag"), std::nullopt);  // a Bool is not a number
}

TEST(PreferenceStoreTest, ObserversHearEveryChangeAndRemoval) {
    MemoryPreferenceStore store;
    std::vector<std::string> heard;
    int token = store.observe([&](const std::string& key) { heard.push_back(key); });
    store.setString("interface", "porcelain");
    store.remove("interface");
    store.unobserve(token);
    store.setBool("x", true);
    // Setting and removing are heard once each, both with the key. The write of "x" comes after
    // unobserve and is not heard.
    EXPECT_EQ(heard, (std::vector<std::string>{"interface", "interface"}));
    EXPECT_FALSE(store.contains("interface"));
    // Two sets and one removal; writes are counted whether or not anyone observes.
    EXPECT_EQ(store.writeCount(), 3);
}

TEST(PreferenceStoreTest, UnreadableFileIsSetAsideNotOverwritten) {
    struct Case { const char* name; std::string text; };
    // The last two are well-formed JSON: one has an array where an object is needed, the other
    // nests 100 arrays deep.
    const std::vector<Case> cases{
        {"garbage", "{ not json"},
        {"not an object", "[1, 2]"},
        {"too deep", std::string(100, '[') + std::string(100, ']')},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const fs::path path = folder.path() / "preferences.json";
        writeFile(path, c.text);
        FilePreferenceStore store(path);
        EXPECT_FALSE(store.contains("raw")) << c.name;
        // Opening the store is enough to move the file, before anything is saved. The next save
        // therefore finds the path free.
        EXPECT_EQ(readFile(FilePreferenceStore::unreadablePath(path)), c.text) << c.name;
        store.setBool("skyTheme", true);
        EXPECT_EQ(FilePreferenceStore(path).boolValue("skyTheme"), true) << c.name;
        // A second unreadable file does not replace the first one set aside: that one moves to a
        // time-stamped name, and the latest takes the plain name.
        writeFile(path, c.text + " again");
        FilePreferenceStore again(path);
        EXPECT_EQ(readFile(FilePreferenceStore::unreadablePath(path)), c.text + " again") << c.name;
        std::vector<std::string> older;
        // The hyphen in the prefix leaves out the plain preferences.unreadable.json, so only
        // time-stamped names are collected. Exactly one is expected, with the first text.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("preferences.unreadable-")) older.push_back(readFile(entry.path()));
        EXPECT_EQ(older, std::vector<std::string>{c.text}) << c.name;
    }
}

// A regular file that cannot be read (too large, not JSON) is moved aside without blocking, and the
// store starts empty and saves anew.
TEST(PreferenceStoreTest, ARegularFileThatCannotBeReadIsMovedAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"40 MB", [](const fs::path& p) {
             writeFile(p, "{}");
             // The content starts as a valid empty object and is padded with zero bytes to
             // 41943040.
             fs::resize_file(p, 40u << 20);
         }},
        {"binary", [](const fs::path& p) {
             std::string bytes;
             // 7919 is odd, so the low byte runs through all 256 values before repeating: 0x00,
             // 0xEF and so on, sixteen rounds in 4096 bytes. The file is the same in each run.
             for (int i = 0; i < 4096; ++i) bytes += char((i * 7919) & 0xff);
             writeFile(p, bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path path = folder.path() / "preferences.json";
        c.make(path);
        quill::test::Watchdog watchdog(c.name);
        FilePreferenceStore store(path);
        EXPECT_FALSE(store.contains("skyTheme"));
        // symlink_status looks at the entry itself, so a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(FilePreferenceStore::unreadablePath(path))));
        store.setBool("skyTheme", true);
        EXPECT_FALSE(store.saveProblem());
        EXPECT_EQ(FilePreferenceStore(path).boolValue("skyTheme"), true);
    }
}

// Anything but a file of ours at the path is refused: never moved, replaced or written through; the
// values stay in memory and the refusal is the store's save problem.
TEST(PreferenceStoreTest, AnythingButAFileOfOursIsRefusedAndLeftAsItIs) {
    for (const auto& object : quill::testing::refusedObjects()) {
        SCOPED_TRACE(object.name);
        TempFolder folder;
        const fs::path path = folder.path() / "preferences.json";
        if (!object.make(path)) {
            std::printf("skipped \"%s\": cannot be made here\n", object.name);
            continue;
        }
        // Taken before the store is built, so a change made on opening is caught as well as one
        // made by a save.
        const auto before = quill::testing::pathState(path);
        quill::test::Watchdog watchdog(object.name);
        FilePreferenceStore store(path);
        EXPECT_FALSE(store.writable());
        EXPECT_EQ(store.saveProblem(), path.string() + " " + object.refusal(path));
        store.setBool("skyTheme", true);
        // An explicit retry must respect the refusal just as the ordinary save above does.
        store.retryFailedSave();
        EXPECT_EQ(store.boolValue("skyTheme"), true);
        EXPECT_EQ(quill::testing::pathState(path), before);
        // Without symlink_status, a dangling link left under this name would count as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(FilePreferenceStore::unreadablePath(path))));
        EXPECT_FALSE(fs::exists(folder.path() / "gone"));
    }
}

// A save that fails keeps the value and says why; a retry once the folder can be written saves it.
TEST(PreferenceStoreTest, AFailedSaveIsKeptAndRetried) {
    TempFolder folder;
    const fs::path path = folder.path() / "prefs" / "preferences.json";
    FilePreferenceStore store(path);
    // The obstacle comes after the store is built, so the problem reported below arises from the
    // save and not from opening.
    writeFile(folder.path() / "prefs", "a file where the folder should be");
    store.setBool("skyTheme", true);
    EXPECT_EQ(store.saveProblem(), path.string() + " cannot be written because its folder is not a folder");
    fs::remove(folder.path() / "prefs");
    fs::create_directories(folder.path() / "prefs");
    // Nothing is set again: the retry must write the value kept in memory.
    store.retryFailedSave();
    EXPECT_FALSE(store.saveProblem());
    EXPECT_EQ(FilePreferenceStore(path).boolValue("skyTheme"), true);
}

// Saves killed half-way leave temporary files; the next start removes them (its own kind only) and
// reads the last whole save.
TEST(PreferenceStoreTest, KilledSavesLeaveNoTemporaryFilesAfterTheNextStart) {
    TempFolder folder;
    const fs::path path = folder.path() / "preferences.json";
    // Puts one whole save in place first, so that there is something to read however early the
    // kills land.
    FilePreferenceStore(path).setNumber("n", 0);
    std::mt19937 random(38);
    for (int kill = 0; kill < 60; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves until it is killed. SIGKILL runs no destructors, so a save under way can
        // leave its temporary file. Should the child get through its loop, _exit ends it without
        // the exit handlers inherited from the test program.
        if (child == 0) {
            FilePreferenceStore store(path);
            for (int i = 1; i < 100000; ++i) store.setNumber("n", i);
            ::_exit(0);
        }
        // Waits 200 to 3199 microseconds, so that the kills fall at different points of a save.
        // The child is then reaped before the next one starts, which keeps two of them from
        // writing at once.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // One planted for certain, whatever the kills left; and names that are not ours stay.
    writeFile(folder.path() / ".preferences.json.tmp-Ab12Cd", "{\"n\": ");
    // "notours" has seven characters where the planted name has six, and the next entry has a
    // fitting name but is a folder. Both must survive the clean-up.
    writeFile(folder.path() / ".preferences.json.tmp-notours", "kept");
    fs::create_directories(folder.path() / ".preferences.json.tmp-Zz99Zz");
    FilePreferenceStore store(path);
    EXPECT_TRUE(store.number("n").has_value()) << "the last whole save is read";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path().filename().string());
    // Directory order is unspecified. After sorting, names with a leading dot come first, and "Z"
    // comes before "n".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".preferences.json.tmp-Zz99Zz", ".preferences.json.tmp-notours", "preferences.json"}));
}

TEST(PreferenceStoreTest, BrokenRawDataCostsOnlyItsOwnKey) {
    // "%%%" is not base64 and "QQ=" lacks a padding sign, so both keys are dropped; "QQ==" decodes
    // to the single byte 'A'.
    auto values = FilePreferenceStore::decode(R"({"raw": {"$data": "%%%"}, "short": {"$data": "QQ="}, "ok": {"$data": "QQ=="}, "skyTheme": true})");
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->contains("raw"));
    EXPECT_FALSE(values->contains("short"));
    EXPECT_EQ(values->at("ok"), json::binary({'A'}));
    EXPECT_EQ(values->at("skyTheme"), true);
}

// While an unreadable file cannot be moved aside (its folder refuses), nothing is saved over it and the
// log never says it moved; once the folder takes changes again, the next try moves it and saves.
TEST(PreferenceStoreTest, AFileThatCannotBeMovedAsideIsNeverWritten) {
    TempFolder folder;
    const fs::path locked = folder.path() / "locked";
    const fs::path path = locked / "preferences.json";
    quill::testing::RefusingFolder refusing;
    // The broken file is written by a callback because it has to exist before the folder starts
    // refusing changes.
    if (!refusing.make(locked, [&] { writeFile(path, "{ broken"); }))
        GTEST_SKIP() << "root that cannot mount writes to any folder";
    // The log is shared by the whole process, and a "moved" line from an earlier test would fail
    // the check below.
    quill::log::Store::shared().clear();
    {
        FilePreferenceStore store(path);
        EXPECT_FALSE(store.writable());
        store.setString("interface", "porcelain");
        EXPECT_EQ(store.string("interface"), "porcelain");  // kept for this run
        store.retryFailedSave();
        EXPECT_EQ(store.saveProblem(), path.string() + " cannot be read and cannot be set aside as "
                                                       "preferences.unreadable.json because " + refusing.reason());
        EXPECT_EQ(readFile(path), "{ broken");
        for (const auto& line : quill::log::Store::shared().lines())
            EXPECT_EQ(line.text.find("moved"), std::string::npos) << line.text;

        // The log is checked before this point, since the retry that follows does move the file.
        refusing.mend();
        store.retryFailedSave();
        EXPECT_FALSE(store.saveProblem());
        EXPECT_TRUE(store.writable());
    }
    EXPECT_EQ(readFile(FilePreferenceStore::unreadablePath(path)), "{ broken");
    EXPECT_EQ(FilePreferenceStore(path).string("interface"), "porcelain");
}

TEST(PreferenceStoreTest, DefaultPathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer that getenv returned. After that, old
    // serves only to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/tmp/quill-config", 1);
    EXPECT_EQ(FilePreferenceStore::defaultPath(), fs::path("/tmp/quill-config/Quillotone/preferences.json"));
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(FilePreferenceStore::defaultPath(), fs::path("/home/someone/.config/Quillotone/preferences.json"));
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

TEST(ReduceMotionTest, ReadsTheDesktopsAnimationSwitch) {
    struct Case { const char* file; std::string text; std::optional<bool> reduce; };
    // The answer has three states: reduce, do not reduce, or no word on it. A factor of 0 reduces
    // and 0.5 does not. The same key under [General] does not count, and "false" with spaces
    // around the equals sign is read as well as a bare 1.
    const std::vector<Case> cases{
        {"kdeglobals", "[KDE]\nAnimationDurationFactor=0\n", true},
        {"kdeglobals", "[KDE]\nAnimationDurationFactor=0.5\n", false},
        {"kdeglobals", "[General]\nAnimationDurationFactor=0\n", std::nullopt},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations = false\n", true},
        {"gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=1\n", false},
        {"gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        writeFile(folder.path() / c.file, c.text);
        EXPECT_EQ(ReduceMotion::readSettings(folder.path()), c.reduce) << c.file << ": " << c.text;
    }
    TempFolder empty;
    EXPECT_EQ(ReduceMotion::readSettings(empty.path()), std::nullopt);

    ReduceMotion::setForTesting(true);
    EXPECT_TRUE(ReduceMotion::isOn());
    ReduceMotion::setForTesting(false);
    EXPECT_FALSE(ReduceMotion::isOn());
    // Ends the override, which would otherwise stay in force for later tests.
    ReduceMotion::setForTesting(std::nullopt);
}

}  // namespace
