#include "platform/files/atomic_file.h"
#include "core/state/settings.h"

#include "platform/dispatch/virtual_loop.h"
#include "platform/log/log.h"
#include "tests/core/state/printers.h"
#include "tests/support/path_objects.h"
#include "tests/support/refusing_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <functional>
#include <sstream>

namespace quill {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

AppRoutePreference app(const std::string& id, float volume = 1.0f) {
    return AppRoutePreference(id, id + " app", "dev.a", "Speakers", volume);
}

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        log::Store::shared().setEcho(false);
        dispatch::install(&loop);
        char pattern[] = "/tmp/quill-settings-XXXXXX";
        folder = ::mkdtemp(pattern);
        url = folder / "Quillotone" / "settings.json";
    }
    void TearDown() override {
        dispatch::install(nullptr);
        fs::remove_all(folder);
    }

    // A store whose saves are noted with the virtual time they happened at.
    std::unique_ptr<Settings> open() {
        return std::make_unique<Settings>(url, [this](const fs::path& path, std::string_view bytes) {
            saves.push_back(dispatch::uptime());
            return AtomicFile::write(path, bytes);
        });
    }
    // The same, keeping the saved bytes in memory (no disk syncs for tests of many saves).
    std::unique_ptr<Settings> openInMemory() {
        return std::make_unique<Settings>(url, [this](const fs::path&, std::string_view bytes) {
            saves.push_back(dispatch::uptime());
            lastSaved = std::string(bytes);
            return AtomicFile::Outcome{};
        });
    }

    dispatch::VirtualLoop loop;
    fs::path folder;
    fs::path url;
    std::vector<double> saves;
    std::string lastSaved;
    const Exclusions exclusions = Exclusions::standard();
};

TEST_F(SettingsStore, MissingFileOpensWithDefaultsAndCreatesNothing) {
    auto store = open();
    EXPECT_EQ(store->file(), SettingsFile{});
    EXPECT_FALSE(fs::exists(url.parent_path()));
    store->setPaused(true);
    EXPECT_TRUE(SettingsFile::decode(contents(url))->paused);
}

TEST_F(SettingsStore, UnreadableFilesAreMovedAsideAndNothingElseIsLost) {
    const fs::path dir = url.parent_path();
    put(dir / "other.json", "keep me");
    for (const char* bad : {"not json", R"({"routes": "x", "paused": true})", R"({"scenes": {}})"}) {
        SCOPED_TRACE(bad);
        put(url, bad);
        auto store = open();
        EXPECT_EQ(store->file(), SettingsFile{});
        EXPECT_FALSE(fs::exists(url));
        EXPECT_EQ(contents(dir / "settings.unreadable.json"), bad);
        EXPECT_TRUE(saves.empty());
    }
    // The two older unreadable files went to time-stamped names.
    auto stamped = [](const std::string& name) {
        const std::string head = "settings.unreadable-1800000000-";
        if (name.size() != head.size() + 8 + 5 || name.rfind(head, 0) != 0 || !name.ends_with(".json")) return false;
        return std::all_of(name.begin() + head.size(), name.end() - 5,
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); });
    };
    std::vector<std::string> older;
    for (const auto& name : namesIn(dir)) {
        if (stamped(name)) older.push_back(contents(dir / name));
    }
    std::sort(older.begin(), older.end());
    EXPECT_EQ(older, (std::vector<std::string>{"not json", R"({"routes": "x", "paused": true})"}));
    EXPECT_EQ(contents(dir / "other.json"), "keep me");
    EXPECT_EQ(namesIn(dir).size(), 4u);

    // The first save writes a fresh file next to the moved ones.
    auto store = open();
    ASSERT_TRUE(store->set(app("com.a"), exclusions));
    EXPECT_EQ(SettingsFile::decode(contents(url))->routes.size(), 1u);
    EXPECT_EQ(Settings::unreadableURL(url), dir / "settings.unreadable.json");
}

TEST_F(SettingsStore, FailedWriteKeepsThePreviousGoodFile) {
    auto store = open();
    store->set(app("com.a"), exclusions);
    const std::string good = contents(url);

    // The bytes only half reach the temporary file, as if the program died before the rename.
    auto half = [](int fd, std::string_view bytes) {
        AtomicFile::writeAll(fd, bytes.substr(0, bytes.size() / 2));
        return false;
    };
    EXPECT_FALSE(AtomicFile::write(url, "{\"paused\": true}", half));
    EXPECT_EQ(contents(url), good);
    EXPECT_EQ(namesIn(url.parent_path()), std::set<std::string>{"settings.json"});

    Settings failing(url, [&](const fs::path& path, std::string_view bytes) { return AtomicFile::write(path, bytes, half); });
    failing.setPaused(true);
    EXPECT_TRUE(failing.file().paused);  // the state in memory stays valid
    EXPECT_EQ(contents(url), good);
    EXPECT_EQ(Settings(url).file().routes, std::vector<AppRoutePreference>{app("com.a")});
}

TEST_F(SettingsStore, WriteReplacesTheFileInOneStep) {
    put(url, "old");
    EXPECT_TRUE(AtomicFile::write(url, "new"));
    EXPECT_EQ(contents(url), "new");
    EXPECT_EQ(namesIn(url.parent_path()), std::set<std::string>{"settings.json"});
    EXPECT_FALSE(AtomicFile::write(folder / "missing" / "x.json", "data"));
}

bool loggedContaining(const std::string& needle) {
    for (const auto& line : log::Store::shared().lines())
        if (line.text.find(needle) != std::string::npos) return true;
    return false;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A file of ours that cannot be read is set aside untouched (moved, not copied), so nothing of it is
// lost, and the store opens at once with the defaults.
TEST_F(SettingsStore, ARegularFileThatCannotBeReadIsSetAside) {
    fs::create_directories(url.parent_path());
    put(url, "{}");
    fs::resize_file(url, 100u << 20);  // sparse: costs no disk
    struct stat before {};
    ASSERT_EQ(::lstat(url.c_str(), &before), 0);
    auto store = open();
    EXPECT_EQ(store->file(), SettingsFile{});
    EXPECT_FALSE(store->saveProblem());
    const fs::path aside = url.parent_path() / "settings.unreadable.json";
    struct stat after {};
    ASSERT_EQ(::lstat(aside.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(loggedContaining("larger than 64 MB"));
    store->setPaused(true);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(url)));
    EXPECT_TRUE(SettingsFile::decode(contents(url))->paused);
}

// Anything else at the settings path (a folder named by a slip, a device, a pipe, a socket, a link to
// one or to nothing) is not ours: it is never renamed, replaced or written through. The store keeps
// its state in memory and every save fails with the refusal as its problem.
TEST_F(SettingsStore, AnythingButAFileOfOursIsRefusedAndLeftAsItIs) {
    for (const auto& object : testing::refusedObjects()) {
        SCOPED_TRACE(object.name);
        log::Store::shared().clear();
        fs::remove_all(url.parent_path());
        fs::create_directories(url.parent_path());
        if (!object.make(url)) {
            std::printf("skipped \"%s\": cannot be made here\n", object.name);
            continue;
        }
        const testing::PathState before = testing::pathState(url);
        const std::set<std::string> names = namesIn(url.parent_path());
        saves.clear();
        auto store = open();
        EXPECT_EQ(store->file(), SettingsFile{});
        const std::string problem = url.string() + " " + object.refusal(url);
        EXPECT_EQ(store->saveProblem(), problem);
        EXPECT_TRUE(loggedContaining(object.refusal(url)));

        int told = 0;
        store->setOnSaveStatus([&] { ++told; });
        ASSERT_TRUE(store->set(app("com.a"), exclusions));
        store->setPaused(true);
        store->flush();
        EXPECT_TRUE(store->file().paused);  // held in memory
        EXPECT_EQ(store->saveProblem(), problem);
        EXPECT_EQ(told, 0) << "the same trouble is not told again";
        EXPECT_EQ(testing::pathState(url), before);
        EXPECT_EQ(namesIn(url.parent_path()), names) << "nothing set aside, nothing left behind";
        if (fs::is_symlink(url) && fs::exists(url) && fs::is_directory(url)) {
            EXPECT_EQ(namesIn(url), std::set<std::string>{"album"});
        }
        EXPECT_FALSE(fs::exists(url.parent_path() / "gone")) << "a link to nothing is not followed";
    }
}

// A save that fails keeps the change in memory and says why once; the next change and every retry try
// again, and the first save that works says so and writes everything held.
TEST_F(SettingsStore, AFailedSaveIsToldOnceAndRetriedUntilItWorks) {
    bool full = false;
    Settings store(url, [&](const fs::path& path, std::string_view bytes) {
        saves.push_back(dispatch::uptime());
        if (full) return AtomicFile::Outcome{AtomicFile::writeProblem(ENOSPC), ENOSPC};
        return AtomicFile::write(path, bytes);
    });
    std::vector<std::optional<std::string>> told;
    store.setOnSaveStatus([&] { told.push_back(store.saveProblem()); });
    store.set(app("com.a"), exclusions);
    const std::string good = contents(url);

    full = true;
    store.set(app("com.b"), exclusions);
    const std::string problem = url.string() + " cannot be written because the disk is full";
    EXPECT_EQ(told, (std::vector<std::optional<std::string>>{problem}));
    store.setPaused(true);
    store.set(app("com.c"), exclusions, true);
    loop.advance(1.0);
    store.retryFailedSave();
    EXPECT_EQ(told.size(), 1u) << "one notice for the whole trouble";
    EXPECT_EQ(contents(url), good);
    EXPECT_EQ(store.file().routes.size(), 3u);
    EXPECT_TRUE(loggedContaining(problem));

    // Without a problem a retry writes nothing.
    full = false;
    const size_t tries = saves.size();
    store.retryFailedSave();
    EXPECT_EQ(saves.size(), tries + 1);
    EXPECT_EQ(told.back(), std::nullopt);
    auto written = SettingsFile::decode(contents(url));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->routes.size(), 3u);
    EXPECT_TRUE(written->paused);
    store.retryFailedSave();
    store.flush();
    EXPECT_EQ(saves.size(), tries + 1);
    EXPECT_TRUE(loggedContaining("settings saved again"));

    // A failure at quitting time is tried once more by the flush.
    full = true;
    store.setShowLock(true);
    full = false;
    store.flush();
    EXPECT_TRUE(SettingsFile::decode(contents(url))->showLock);
}

// A settings path whose folder could never be made is told by the part of the path in the way; a folder
// that exists, or that the first save can make, is no problem. Nothing is made by asking.
TEST_F(SettingsStore, AFolderThatCannotBeMadeIsToldByWhatIsInTheWay) {
    put(folder / "afile", "a file");
    fs::create_directories(folder / "made");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    const std::string because = "cannot be saved because its folder cannot be made: ";
    struct Case {
        fs::path file;
        std::optional<std::string> problem;
    } cases[] = {
        {folder / "made" / "s.json", std::nullopt},
        {folder / "new" / "deeper" / "s.json", std::nullopt},
        {folder / "afile" / "s.json", because + (folder / "afile").string() + " is not a folder"},
        {folder / "afile" / "sub" / "s.json", because + (folder / "afile").string() + " is not a folder"},
        {folder / "dangling" / "s.json", because + (folder / "dangling").string() + " is not a folder"},
        {"s.json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(folderCannotBeMade(c.file), c.problem) << c.file;
    EXPECT_FALSE(fs::exists(folder / "new")) << "nothing is made";
}

TEST_F(SettingsStore, SavingThroughALinkReplacesItsTargetAndKeepsTheLinkAndPermissions) {
    const fs::path dotfiles = folder / "dotfiles" / "quillotone";
    put(dotfiles / "settings.json", R"({"paused": true})");
    ::chmod((dotfiles / "settings.json").c_str(), 0640);
    fs::create_directories(url.parent_path());
    fs::create_symlink("../dotfiles/quillotone/settings.json", url);

    auto store = open();
    EXPECT_TRUE(store->file().paused);
    ASSERT_TRUE(store->set(app("com.a"), exclusions));
    EXPECT_TRUE(fs::is_symlink(url));
    EXPECT_EQ(fs::read_symlink(url), "../dotfiles/quillotone/settings.json");
    auto written = SettingsFile::decode(contents(dotfiles / "settings.json"));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->paused);
    EXPECT_EQ(written->routes.size(), 1u);
    EXPECT_EQ(modeOf(dotfiles / "settings.json"), 0640u);
    // Nothing is left behind in either folder.
    EXPECT_EQ(namesIn(dotfiles), std::set<std::string>{"settings.json"});
    EXPECT_EQ(namesIn(url.parent_path()), std::set<std::string>{"settings.json"});
}

TEST_F(SettingsStore, AReadOnlyFileIsReadAndKeepsItsPermissionsWhenSaved) {
    put(url, R"({"showLock": true})");
    ::chmod(url.c_str(), 0444);
    auto store = open();
    EXPECT_TRUE(store->file().showLock);
    store->setPaused(true);
    EXPECT_EQ(modeOf(url), 0444u);
    EXPECT_TRUE(SettingsFile::decode(contents(url))->showLock);
    EXPECT_TRUE(SettingsFile::decode(contents(url))->paused);
}

// Lenient reading drops what it cannot use; the user's text is copied aside once, before the first
// save replaces the file, and the log says what was not kept.
TEST_F(SettingsStore, WhatReadingDropsIsCopiedAsideBeforeTheFirstSave) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"a field of the wrong type",
         R"({"routes": [{"bundleID": "com.a", "deviceUID": "dev.a", "volume": "loud", "balance": 0.5}]})",
         {"routes[0].volume"}},
        {"unknown keys", R"({"paused": true, "theme": "dark", "routes": [{"bundleID": "com.a", "deviceUID": "d", "colour": 1}]})",
         {"theme", "routes[0].colour"}},
        {"an unreadable element", R"({"routes": [{"bundleID": "com.a", "deviceUID": "d"}, {"bundleID": "com.b"},
            {"bundleID": "com.c", "deviceUID": "d"}]})",
         {"routes[1]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Store::shared().clear();
        fs::remove_all(url.parent_path());
        put(url, c.text);
        const fs::path aside = url.parent_path() / "settings.unreadable.json";
        {
            auto store = open();
            EXPECT_TRUE(store->keepsCopyBeforeSave());
            for (const auto& path : c.logged) EXPECT_TRUE(loggedContaining(path)) << path;
            EXPECT_FALSE(fs::exists(aside));  // nothing is copied until a save replaces the file
            store->setShowLock(true);
            EXPECT_EQ(contents(aside), c.text);
            EXPECT_TRUE(SettingsFile::decode(contents(url))->showLock);
            store->setShowLock(false);  // a second save makes no second copy
        }
        EXPECT_EQ(namesIn(url.parent_path()), (std::set<std::string>{"settings.json", "settings.unreadable.json"}));
        // What the program wrote reads back whole: no copy is pending on the next start.
        EXPECT_FALSE(open()->keepsCopyBeforeSave());
    }
}

TEST_F(SettingsStore, AFileReadWholeIsNeverCopied) {
    put(url, R"({"routes": [{"bundleID": "com.a", "deviceUID": "dev.a", "volume": 0.3, "balance": -1}],
                 "speakerDelays": {"dev.a": 1000}, "version": 7, "duck": null})");
    EXPECT_FALSE(open()->keepsCopyBeforeSave());
}

TEST_F(SettingsStore, TemporaryFilesOfInterruptedSavesAreRemovedAtStart) {
    const fs::path dir = url.parent_path();
    put(url, R"({"paused": true})");
    for (const char* name : {".settings.json.tmp-a1B2c3", ".settings.json.tmp-XXXXXX", ".settings.unreadable.json.tmp-000000"})
        put(dir / name, "half a fi");
    // Not ours: other names, a different length, a folder of the same name.
    for (const char* name : {".settings.json.tmp-a1B2c", "settings.json.tmp-a1B2c3", ".other.json.tmp-a1B2c3"})
        put(dir / name, "keep");
    fs::create_directories(dir / ".settings.json.tmp-folder");
    auto store = open();
    EXPECT_TRUE(store->file().paused);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"settings.json", ".settings.json.tmp-a1B2c", "settings.json.tmp-a1B2c3",
                                                   ".other.json.tmp-a1B2c3", ".settings.json.tmp-folder"}));
}

// A settings file of a name near the system's limit is saved like any other (the temporary name must fit
// beside it); one past the limit could never be saved, and is refused when the store opens.
TEST_F(SettingsStore, AFileOfALongNameIsSavedAndOneTooLongIsRefusedAtOnce) {
    url = folder / (std::string(245, 's') + ".json");  // 250 bytes
    auto store = open();
    EXPECT_FALSE(store->saveProblem());
    ASSERT_TRUE(store->set(app("com.a"), exclusions));
    store->setPaused(true);
    EXPECT_FALSE(store->saveProblem()) << *store->saveProblem();
    EXPECT_TRUE(SettingsFile::decode(contents(url))->paused);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{url.filename().string()});

    url = folder / (std::string(251, 's') + ".json");  // 256 bytes
    log::Store::shared().clear();
    store = open();
    const std::string refusal = "cannot be saved because its name is too long (more than 255 bytes)";
    EXPECT_EQ(store->saveProblem(), url.string() + " " + refusal);
    EXPECT_TRUE(loggedContaining(refusal));
    ASSERT_TRUE(store->set(app("com.a"), exclusions));
    EXPECT_EQ(store->saveProblem(), url.string() + " " + refusal);
}

// A file the store cannot use whose name leaves no room for the plain aside name (245 bytes or more for
// a .json name) is kept under a shorter name that fits: the first save then replaces it, and what the
// user wrote is on disk under the name the log gives. So is an older one under a long name.
TEST_F(SettingsStore, ALongNamedFileThatCannotBeUsedIsKeptUnderTheNameTheLogGives) {
    struct Kind {
        const char* name;
        std::string text;
    };
    const Kind kinds[] = {
        {"not JSON (moved aside when opened)", "{\"routes\": [ a slip"},
        {"a key the reader drops (copied aside by the first save)", R"({"paused": false, "theme": "dark"})"},
    };
    const fs::path dir = folder / "long";
    for (const size_t length : {12, 244, 245, 250, 255}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + kind.name);
            fs::remove_all(dir);
            url = dir / (std::string(length - 5, 's') + ".json");
            put(url, kind.text);
            log::Store::shared().clear();
            auto store = open();
            store->setShowLock(true);
            EXPECT_FALSE(store->saveProblem()) << *store->saveProblem();
            ASSERT_TRUE(SettingsFile::decode(contents(url)));
            EXPECT_TRUE(SettingsFile::decode(contents(url))->showLock);

            std::set<std::string> kept = namesIn(dir);
            kept.erase(url.filename().string());
            ASSERT_EQ(kept.size(), 1u);
            const std::string& name = *kept.begin();
            EXPECT_EQ(contents(dir / name), kind.text);
            EXPECT_TRUE(loggedContaining(" to " + name)) << name;
            const std::string stem = url.stem().string();
            if (length < 245) {
                EXPECT_EQ(name, stem + ".unreadable.json");
            } else {
                EXPECT_EQ(name.size(), 255u);
                EXPECT_EQ(name.substr(0, 231), stem.substr(0, 230) + "~");
                EXPECT_TRUE(name.ends_with(".unreadable.json")) << name;
            }
        }
    }

    // A second unreadable file under the longest name: the one kept before moves to a time-stamped name
    // that fits, and the new one takes the shorter name.
    const fs::path latest = Settings::unreadableURL(url);
    const std::string before = contents(latest);
    put(url, "second slip");
    log::Store::shared().clear();
    auto store = open();
    EXPECT_EQ(contents(latest), "second slip");
    std::set<std::string> older = namesIn(dir);
    older.erase(latest.filename().string());
    ASSERT_EQ(older.size(), 1u);
    const std::string& name = *older.begin();
    EXPECT_EQ(contents(dir / name), before);
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(name.find("~"), std::string::npos);
    EXPECT_NE(name.find(".unreadable-1800000000-"), std::string::npos) << name;
    EXPECT_TRUE(loggedContaining(name)) << name;
}

// While a file the store cannot use cannot be set aside either (its folder refuses), it is never saved
// over: every save says why and keeps the changes in memory, and the log never says it moved. Once the
// folder takes changes again, the next try sets it aside and saves.
TEST_F(SettingsStore, AFileThatCannotBeSetAsideIsNeverSavedOverUntilItIs) {
    struct Case {
        const char* name;
        std::string text;
        std::string why;      // what the problem says after the file's name
        std::string refusal;  // what it and the log say of the aside, before the reason
        std::string keptLine;
    };
    const Case cases[] = {
        {"not JSON", "not json", "cannot be read and ", "cannot be set aside as settings.unreadable.json because ",
         "moved aside to settings.unreadable.json before it is saved over"},
        {"a key the reader drops", R"({"theme": "dark"})", "", "cannot be copied to settings.unreadable.json because ",
         "copied to settings.unreadable.json before it is saved over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder / ("refusing " + std::string(c.name));
        url = dir / "settings.json";
        testing::RefusingFolder refusing;
        if (!refusing.make(dir, [&] { put(url, c.text); }))
            GTEST_SKIP() << "root that cannot mount writes to any folder";
        log::Store::shared().clear();
        auto store = open();
        int told = 0;
        store->setOnSaveStatus([&] { ++told; });
        const std::string problem = url.string() + " " + c.why + c.refusal + refusing.reason();
        ASSERT_TRUE(store->set(app("com.a"), exclusions));
        store->setPaused(true);
        store->retryFailedSave();
        store->flush();
        EXPECT_EQ(store->saveProblem(), problem);
        EXPECT_LE(told, 1) << "the same trouble is told once";
        EXPECT_TRUE(store->file().paused);
        EXPECT_EQ(contents(url), c.text);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"settings.json"});
        EXPECT_TRUE(loggedContaining(c.refusal + refusing.reason()));
        EXPECT_FALSE(loggedContaining("moved")) << "nothing moved";
        EXPECT_FALSE(loggedContaining(c.keptLine));

        refusing.mend();
        store->retryFailedSave();
        EXPECT_FALSE(store->saveProblem());
        EXPECT_EQ(contents(dir / "settings.unreadable.json"), c.text);
        auto saved = SettingsFile::decode(contents(url));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->routes.size(), 1u);
        EXPECT_TRUE(saved->paused);
        EXPECT_TRUE(loggedContaining(c.keptLine));
    }
}

// One call may change the safe overrides, the remember flag and the soloed list together: each of
// them reaches the file, whichever others changed with it.
TEST_F(SettingsStore, SoloChangesMadeTogetherAreAllSaved) {
    struct Step {
        std::set<std::string> soloed;
        std::map<std::string, bool> safe;
        bool remember;
    };
    const Step steps[] = {
        {{"com.b", "com.a"}, {{"com.c", true}}, true},   // all three change
        {{"com.a"}, {{"com.c", false}}, false},          // safe and remember change, soloed is emptied
        {{"com.a"}, {{"com.c", false}, {"com.d", true}}, true},
        {{"com.a"}, {}, true},                           // only the safe overrides change
    };
    auto store = open();
    for (const Step& step : steps) {
        store->setSolo(step.soloed, step.safe, step.remember);
        auto written = SettingsFile::decode(contents(url));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->soloSafe, step.safe);
        EXPECT_EQ(written->rememberSolo, step.remember);
        EXPECT_EQ(written->soloed, step.remember ? std::vector<std::string>(step.soloed.begin(), step.soloed.end())
                                                 : std::vector<std::string>{});
        EXPECT_EQ(*written, store->file());
    }
}

TEST_F(SettingsStore, SetReplacesByCaseInsensitiveIdentifierAndRefusesTheHundredFirst) {
    auto store = openInMemory();
    EXPECT_FALSE(store->set(app(""), exclusions));
    EXPECT_FALSE(store->set(app("com.quillotone.app"), exclusions));
    EXPECT_FALSE(store->set(app("com.apple.audio.thing"), exclusions));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(store->set(app("com.app" + std::to_string(i)), exclusions));
    EXPECT_TRUE(store->isFull());
    saves.clear();
    EXPECT_FALSE(store->set(app("com.new"), exclusions));
    EXPECT_TRUE(saves.empty());

    EXPECT_TRUE(store->set(app("COM.App7", 0.5f), exclusions));
    EXPECT_EQ(store->file().routes.size(), 100u);
    EXPECT_EQ(store->file().routes[7].bundleID, "COM.App7");
    EXPECT_EQ(store->preference("com.app7")->volume, 0.5f);
    EXPECT_FALSE(store->preference("com.none"));
}

TEST_F(SettingsStore, DeferredSavesWriteOnceAfterTheBurstAndImmediateSavesTakeThemAlong) {
    auto store = openInMemory();
    store->set(app("com.a", 0.1f), exclusions, true);
    loop.advance(0.2);
    store->set(app("com.a", 0.2f), exclusions, true);
    loop.advance(0.2);
    store->set(app("com.a", 0.3f), exclusions, true);
    loop.advance(0.49);
    EXPECT_TRUE(saves.empty());
    loop.advance(0.02);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_NEAR(saves[0], 1000.9, 1e-9);
    EXPECT_FALSE(store->hasPendingSave());

    saves.clear();
    store->set(app("com.b"), exclusions, true);
    store->setPaused(true);  // writes at once, with the deferred change, and cancels the pending save
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(SettingsFile::decode(lastSaved)->routes.size(), 2u);
    loop.advance(1);
    EXPECT_EQ(saves.size(), 1u);
    store->set(app("com.c"), exclusions, true);
    loop.advance(0.5);
    EXPECT_EQ(saves.size(), 2u);
}

TEST_F(SettingsStore, FlushWritesOnlyWhatIsPendingAndAReleasedStoreNeverWrites) {
    auto store = openInMemory();
    store->flush();
    EXPECT_TRUE(saves.empty());
    store->set(app("com.a"), exclusions, true);
    store->flush();
    EXPECT_EQ(saves.size(), 1u);
    loop.advance(1);
    EXPECT_EQ(saves.size(), 1u);

    store->set(app("com.b"), exclusions, true);
    store.reset();
    loop.advance(1);
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(SettingsStore, StylesAreKeptLowerCasedAndPlainStylesRemoved) {
    auto store = openInMemory();
    store->setStyle(StripStyle{}, "com.a");
    EXPECT_TRUE(saves.empty());
    store->setStyle(StripStyle(StripColour::rose, 2), "Com.A");
    EXPECT_EQ(store->style("COM.a"), StripStyle(StripColour::rose, 2));
    store->setStyle(StripStyle(StripColour::rose, 2), "com.a");
    EXPECT_EQ(saves.size(), 1u);
    store->setStyle(StripStyle{}, "com.a");
    EXPECT_EQ(saves.size(), 2u);
    EXPECT_TRUE(store->file().strips.empty());
    store->setStyle(StripStyle(StripColour::lime, std::nullopt), "");
    EXPECT_EQ(saves.size(), 2u);
}

TEST_F(SettingsStore, SpeakerDelaysAreClampedAndZeroIsNeverStored) {
    auto store = openInMemory();
    store->setSpeakerDelay(2500, "dev");
    EXPECT_EQ(store->speakerDelay("dev"), 1000);
    store->setSpeakerDelay(1000, "dev");
    EXPECT_EQ(saves.size(), 1u);
    store->setSpeakerDelay(0, "dev");
    EXPECT_EQ(store->speakerDelay("dev"), 0);
    EXPECT_TRUE(store->file().speakerDelays.empty());
    EXPECT_EQ(saves.size(), 2u);
    store->setSpeakerDelay(-3, "other");
    store->setSpeakerDelay(5, "");
    EXPECT_EQ(saves.size(), 2u);
}

TEST_F(SettingsStore, OnChangeSettersWriteOnlyWhenSomethingChanged) {
    auto store = openInMemory();
    struct Step { std::function<void(Settings&)> change; bool writes; };
    std::vector<Step> steps{
        {[](Settings& s) { s.setSolo({"com.b", "com.a"}, {{"com.c", true}}, false); }, true},
        {[](Settings& s) { s.setSolo({"com.b", "com.a"}, {{"com.c", true}}, false); }, false},
        {[](Settings& s) { s.setSolo({"com.b", "com.a"}, {{"com.c", true}}, true); }, true},
        {[](Settings& s) { s.setAlignOutputs(true); }, false},
        {[](Settings& s) { s.setAlignOutputs(false); }, true},
        {[](Settings& s) { s.setAnchorOutput(true); }, false},
        {[](Settings& s) { s.setClockMaster("m"); }, true},
        {[](Settings& s) { s.setClockMaster("m"); }, false},
        {[](Settings& s) { s.setEverythingElse(""); }, false},
        {[](Settings& s) { s.setAnchorState(std::nullopt, std::nullopt, false); }, false},
        {[](Settings& s) { s.setAnchorState(std::string(""), std::nullopt, false); }, true},
        {[](Settings& s) { s.setRouteClock(RouteClockMode::automatic); }, false},
        {[](Settings& s) { s.setRouteClock(RouteClockMode::speaker); }, true},
        {[](Settings& s) { s.setDuck(DuckSettings{}); }, true},  // an unset rule always counts as a change
        {[](Settings& s) { s.setDuck(DuckSettings{}); }, false},
        {[](Settings& s) { s.remove("com.none"); }, true},
        {[](Settings& s) { s.setScenes({}); }, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        size_t before = saves.size();
        steps[i].change(*store);
        EXPECT_EQ(saves.size() > before, steps[i].writes) << "step " << i;
    }
    EXPECT_EQ(store->file().soloed, (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_EQ(store->file().routeClock, "speaker");
}

TEST_F(SettingsStore, NonFiniteDuckDepthDoesNotStopLaterSaves) {
    auto store = open();
    DuckSettings duck(true, {"com.call"});
    duck.depthDB = NAN;
    store->setDuck(duck);
    EXPECT_EQ(store->file().duck->depthDB, DuckSettings::defaultDepthDB);
    store->setPaused(true);
    auto written = SettingsFile::decode(contents(url));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->paused);
    EXPECT_EQ(written->duck, store->file().duck);
}

TEST_F(SettingsStore, EncodingFailureIsLoggedAndLeavesTheFileAlone) {
    auto store = open();
    store->set(app("com.a"), exclusions);
    const std::string good = contents(url);
    auto broken = app("com.b");
    broken.balance = NAN;
    log::Store::shared().clear();
    store->set(broken, exclusions);
    EXPECT_EQ(contents(url), good);
    auto lines = log::Store::shared().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, log::Level::error);
    EXPECT_NE(lines.back().text.find("settings not saved"), std::string::npos);
}

TEST_F(SettingsStore, RoutesDifferingOnlyInCase) {
    put(url, R"({"routes": [{"bundleID": "com.a", "deviceUID": "1"}, {"bundleID": "COM.A", "deviceUID": "2"}]})");
    auto store = open();
    ASSERT_EQ(store->file().routes.size(), 2u);
    EXPECT_EQ(store->preference("Com.A")->deviceUID, "1");
    store->set(AppRoutePreference("com.A", "A", "3", "Three", 1), exclusions);
    EXPECT_EQ(store->file().routes[0].deviceUID, "3");
    EXPECT_EQ(store->file().routes[1].deviceUID, "2");
    store->remove("com.a");
    EXPECT_TRUE(store->file().routes.empty());
}

TEST_F(SettingsStore, ReplaceRoutesSanitises) {
    auto store = open();
    store->replaceRoutes({app("com.a"), app(""), app("COM.A"), app("com.quillotone.app"), app("com.b")}, exclusions);
    ASSERT_EQ(store->file().routes.size(), 2u);
    EXPECT_EQ(store->file().routes[1].bundleID, "com.b");
}

TEST_F(SettingsStore, ExclusionsApplyTheHiddenList) {
    put(url, R"({"userHidden": ["Com.Hidden"]})");
    auto store = open();
    EXPECT_EQ(store->exclusions().userHidden(), std::set<std::string>{"com.hidden"});
    EXPECT_TRUE(store->exclusions().isProtected("com.quillotone.app"));
    auto replaced = userHiddenApplied(Exclusions::standard().adding("com.before"), {"Com.X"});
    EXPECT_EQ(replaced.userHidden(), std::set<std::string>{"com.x"});
}

TEST(SettingsLocation, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/quill-config", 1);
    EXPECT_EQ(Settings::defaultURL(), fs::path("/tmp/quill-config/Quillotone/settings.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(Settings::defaultURL().filename(), "settings.json");
    EXPECT_TRUE(Settings::defaultURL().is_absolute());
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace quill
