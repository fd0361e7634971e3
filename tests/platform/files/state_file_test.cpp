// The program's own state files: only a regular file at the name is read or replaced; a user's file behind
// a link, a folder or a pipe in its place stays exactly as it is, and a file of ours that cannot be used is
// kept aside. And every name made from a file's name (set aside, temporary) is whole UTF-8.
#include "platform/files/aside_file.h"
#include "platform/files/atomic_file.h"
#include "platform/files/state_file.h"

#include "tests/support/path_objects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace quill;

namespace {

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct StateFiles : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/quill-state-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        user = folder / "notes.txt";
        file = folder / "state" / "remembered-outputs.json";
        fs::create_directories(file.parent_path());
        userText = std::string(1100, 'n');
        put(user, userText);
        ::chmod(user.c_str(), 0644);
    }
    void TearDown() override {
        // Only a file of ours may have lost its modes; chmod on a link would change what it points to.
        if (fs::is_regular_file(fs::symlink_status(file))) ::chmod(file.c_str(), 0600);
        fs::remove_all(folder);
    }
    fs::path folder, user, file;
    std::string userText;
};

// Whatever is at the name that is not a regular file of ours is neither read, written through, moved nor
// removed: a user's file behind a link keeps its bytes and its mode, and the reason is given.
TEST_F(StateFiles, ALinkAFolderOrAPipeInItsPlaceIsLeftAsItIsAndNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string problem;
    };
    const Case cases[] = {
        {"link to a user's file", [&] { fs::create_symlink(user, file); },
         "is a link to " + user.string() + ", not a file of the program's own; it is left as it is"},
        {"relative link to a user's file", [&] { fs::create_symlink("../notes.txt", file); },
         "is a link to " + user.string() + ", not a file of the program's own; it is left as it is"},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is a named pipe, not a file; it is left as it is"},
        {"folder", [&] { fs::create_directories(file / "inside"); }, "is a folder, not a file; it is left as it is"},
        {"link to a folder", [&] { fs::create_directory_symlink(folder, file); },
         "is a link to a folder, not to a file; it is left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.make();
        // Something at the aside name too, which must not be moved either.
        const fs::path asideName = AsideFile::latestName(file);
        ASSERT_EQ(::mkfifo(asideName.c_str(), 0600), 0);
        const auto before = quill::testing::pathState(file);
        const auto names = namesIn(file.parent_path());

        const StateFile::Opened opened = StateFile::open(file, 64 << 10, nlohmann::json::value_t::object, 1.8e9);
        EXPECT_FALSE(opened.json);
        EXPECT_TRUE(opened.leftAlone);
        EXPECT_EQ(opened.problem, c.problem);
        const StateFile::Written written = StateFile::write(file, "{\"Output/Audio:node.name:x\": \"hdmi\"}\n");
        EXPECT_FALSE(written) << "written over what is not ours";
        StateFile::remove(file);

        EXPECT_EQ(quill::testing::pathState(file), before);
        EXPECT_EQ(namesIn(file.parent_path()), names);
        EXPECT_TRUE(S_ISFIFO(modeOf(asideName)));
        EXPECT_EQ(contents(user), userText);
        EXPECT_EQ(modeOf(user) & 07777, 0644u);
    }
}

// A file of ours that cannot be used is kept under the aside name, whole, and the state starts afresh; a
// file that nests deeply is told at once, whatever its size.
TEST_F(StateFiles, AFileOfOursThatCannotBeUsedIsSetAsideWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t limit;
        std::string why;
    };
    const Case cases[] = {
        {"4 MB of nesting", std::string(4 << 20, '['), 8 << 20, "is not JSON (or nested too deeply)"},
        {"4 MB of nesting, over the size bound", std::string(4 << 20, '['), 64 << 10, "is larger than 64 KB"},
        {"nesting just too deep", std::string(StateFile::maxDepth + 1, '[') + std::string(StateFile::maxDepth + 1, ']'),
         64 << 10, "is not JSON (or nested too deeply)"},
        {"a slip", "{\"Output/Audio:node.name:x\": ", 64 << 10, "is not JSON (or nested too deeply)"},
        {"a list, not a map", "[\"hdmi\"]", 64 << 10, "does not hold what the program keeps there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        put(file, c.bytes);
        const StateFile::Opened opened = StateFile::open(file, c.limit, nlohmann::json::value_t::object, 1.8e9);
        EXPECT_FALSE(opened.json);
        EXPECT_FALSE(opened.leftAlone);
        EXPECT_EQ(opened.problem, c.why + "; it is moved aside to remembered-outputs.unreadable.json");
        EXPECT_EQ(contents(AsideFile::latestName(file)), c.bytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        ASSERT_TRUE(StateFile::write(file, "{}\n"));
        EXPECT_EQ(modeOf(file) & 07777, 0600u);
    }

    // Unreadable by its mode (root reads any: there the case says nothing).
    if (::geteuid() != 0) {
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        put(file, "{\"kept\": \"x\"}");
        ::chmod(file.c_str(), 0);
        const StateFile::Opened opened = StateFile::open(file, 64 << 10, nlohmann::json::value_t::object, 1.8e9);
        EXPECT_EQ(opened.problem, "cannot be opened (Permission denied); it is moved aside to remembered-outputs.unreadable.json");
        ::chmod(AsideFile::latestName(file).c_str(), 0600);
        EXPECT_EQ(contents(AsideFile::latestName(file)), "{\"kept\": \"x\"}");
    }

    // One that reads well is read, and written back private.
    put(file, R"({"Output/Audio:node.name:x": "hdmi", "deep": [[[[{"a": "[[[[[[[[[[[[[[[[[["}]]]]})");
    const StateFile::Opened opened = StateFile::open(file, 64 << 10, nlohmann::json::value_t::object, 1.8e9);
    ASSERT_TRUE(opened.json) << opened.problem;
    EXPECT_EQ((*opened.json)["Output/Audio:node.name:x"], "hdmi");
    EXPECT_TRUE(opened.problem.empty());
    StateFile::remove(file);
    EXPECT_FALSE(fs::exists(file));
}

// Setting aside never renames what holds the aside name when it is not an earlier file set aside (a
// user's link, a folder, a pipe): the file is kept under a time-stamped name beside it instead.
TEST_F(StateFiles, WhatHoldsTheAsideNameIsNeitherMovedNorReplaced) {
    const fs::path latest = AsideFile::latestName(file);
    const std::function<void()> holders[] = {
        [&] { fs::create_symlink(user, latest); },
        [&] { fs::create_directories(latest / "inside"); },
        [&] { ASSERT_EQ(::mkfifo(latest.c_str(), 0600), 0); },
    };
    for (const auto& hold : holders) {
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        hold();
        const auto before = quill::testing::pathState(latest);
        put(file, "a slip");
        const AsideFile::Outcome moved = AsideFile::moveAside(file, 1.8e9);
        ASSERT_TRUE(moved) << moved.problem;
        EXPECT_NE(moved.kept, latest);
        EXPECT_EQ(contents(moved.kept), "a slip");
        EXPECT_EQ(quill::testing::pathState(latest), before);
        // A copy aside is written under a time-stamped name as well, never through the link.
        put(file, "another slip");
        const AsideFile::Outcome copied = AsideFile::copyAside(file, "another slip", 1.8e9);
        ASSERT_TRUE(copied) << copied.problem;
        EXPECT_EQ(contents(copied.kept), "another slip");
        EXPECT_EQ(quill::testing::pathState(latest), before);
        EXPECT_EQ(contents(user), userText);
    }
}

// Names made from a long name are cut at a character's edge wherever the cut falls: in a character of
// two, three or four bytes, at each of its bytes.
TEST(FittedNames, ACutNeverSplitsACharacter) {
    for (const std::string_view character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::string name(offset, 'x');
            while (name.size() < 300) name += character;
            SCOPED_TRACE(std::to_string(character.size()) + "-byte characters after " + std::to_string(offset) + " bytes");
            for (size_t room = 9; room < 40; ++room) {
                const std::string fitted = AtomicFile::fittedName(name, room);
                EXPECT_LE(fitted.size(), room);
                EXPECT_TRUE(isUtf8(fitted)) << "cut inside a character at room " << room;
            }
            // The names a file of this stem is set aside under, and the temporary names it is written through.
            const fs::path folder = fs::temp_directory_path();
            for (size_t length = 230; length <= NAME_MAX; ++length) {
                size_t edge = length - 5;
                while ((static_cast<unsigned char>(name[edge]) & 0xC0) == 0x80) --edge;
                const std::string stem = name.substr(0, edge);
                const fs::path file = folder / (stem + ".json");
                for (const fs::path& aside : {AsideFile::latestName(file), AsideFile::olderName(file, 1800000000, "0123ABCD")}) {
                    EXPECT_LE(aside.filename().string().size(), size_t(NAME_MAX));
                    EXPECT_TRUE(isUtf8(aside.filename().string())) << aside.filename();
                }
            }
        }
    }
}

TEST(FittedNames, TemporaryNamesOfLongNamesAreWholeUtf8) {
    char pattern[] = "/tmp/quill-fitted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    for (const std::string_view character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5"}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::string name(offset, 'x');
            while (name.size() + character.size() + 5 <= NAME_MAX) name += character;
            name += ".json";
            std::vector<std::string> seen;
            const auto noting = [&](int fd, std::string_view bytes) {
                for (const auto& entry : fs::directory_iterator(folder)) seen.push_back(entry.path().filename().string());
                return AtomicFile::writeAll(fd, bytes);
            };
            ASSERT_TRUE(AtomicFile::write(folder / name, "x", noting));
            for (const std::string& n : seen) EXPECT_TRUE(isUtf8(n)) << "a character is cut in " << n;
            fs::remove(folder / name);
        }
    }
    fs::remove_all(folder);
}

}  // namespace
