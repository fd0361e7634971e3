// The atomic writer replaces a regular file, or makes one where nothing is; whatever else is at the path
// is left as it is and the caller is told why.
#include "platform/files/atomic_file.h"

#include "tests/support/path_objects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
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

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct AtomicWrite : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/quill-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(AtomicWrite, RefusesAnythingButARegularFileAndLeavesItAsItIs) {
    for (const auto& object : quill::testing::refusedObjects()) {
        SCOPED_TRACE(object.name);
        const fs::path home = folder / object.name;
        fs::create_directories(home);
        const fs::path path = home / "settings.json";
        if (!object.make(path)) {
            std::printf("skipped \"%s\": cannot be made here\n", object.name);
            continue;
        }
        const auto before = quill::testing::pathState(path);
        const auto names = namesIn(home);
        EXPECT_EQ(AtomicFile::checkTarget(path).problem, object.refusal(path));
        errno = 0;
        const AtomicFile::Outcome outcome = AtomicFile::write(path, "{}");
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.problem, object.refusal(path));
        EXPECT_EQ(quill::testing::pathState(path), before);
        EXPECT_EQ(namesIn(home), names) << "no temporary file is left";
    }
}

TEST_F(AtomicWrite, ReplacesAFileOrALinkedFileAndMakesAMissingOne) {
    const fs::path file = folder / "a.json";
    EXPECT_TRUE(AtomicFile::checkTarget(file));
    ASSERT_TRUE(AtomicFile::write(file, "one"));
    ASSERT_TRUE(AtomicFile::write(file, "two"));
    EXPECT_EQ(contents(file), "two");
    fs::create_symlink("a.json", folder / "link.json");
    ASSERT_TRUE(AtomicFile::write(folder / "link.json", "three"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
    EXPECT_EQ(contents(file), "three");
}

TEST_F(AtomicWrite, AFailedCallSaysWhyInWordsAUserKnows) {
    const AtomicFile::Outcome missing = AtomicFile::write(folder / "none" / "a.json", "x");
    EXPECT_EQ(missing.problem, "cannot be written because its folder is missing");
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(AtomicFile::writeProblem(ENOSPC), "cannot be written because the disk is full");
    EXPECT_EQ(AtomicFile::writeProblem(EROFS), "cannot be written because the disk is read-only");
    EXPECT_EQ(AtomicFile::writeProblem(EACCES), "cannot be written because its folder is read-only");
}

// A file that cannot be replaced says whether the file itself or its folder stands in the way, the one
// thing the user has to change; nothing changes meanwhile and no temporary file is left.
TEST_F(AtomicWrite, ALockedFileIsToldFromALockedOrReadOnlyFolder) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& file)> lock;  // false: cannot be done here
        std::function<void(const fs::path& file)> unlock;
        std::string problem;
    };
    const Case cases[] = {
        {"the file locked", [](const fs::path& f) { return quill::testing::setLocked(f, true); },
         [](const fs::path& f) { quill::testing::setLocked(f, false); }, "cannot be written because the file is locked"},
        {"the folder locked", [](const fs::path& f) { return quill::testing::setLocked(f.parent_path(), true); },
         [](const fs::path& f) { quill::testing::setLocked(f.parent_path(), false); }, "cannot be written because its folder is locked"},
        {"the folder read-only", [](const fs::path& f) {
             fs::permissions(f.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
             return ::geteuid() != 0;  // root writes to it all the same
         },
         [](const fs::path& f) { fs::permissions(f.parent_path(), fs::perms::owner_all, fs::perm_options::replace); },
         "cannot be written because its folder is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.name / "settings.json";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(AtomicFile::write(file, "old"));
        if (!c.lock(file)) {
            c.unlock(file);
            std::printf("skipped \"%s\": cannot be done here\n", c.name);
            continue;
        }
        const AtomicFile::Outcome outcome = AtomicFile::write(file, "new");
        const std::set<std::string> names = namesIn(file.parent_path());
        c.unlock(file);
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(contents(file), "old");
        EXPECT_EQ(names, std::set<std::string>{"settings.json"}) << "no temporary file is left";
    }
}

// The temporary name is longer than the file's: a name or a path near the system's limits must still be
// saved, and a path past them is refused before anything is tried.
TEST_F(AtomicWrite, EveryPathThatCanBeMadeIsWrittenAndNoOtherIsTried) {
    const std::string longName = std::string(245, 'a') + ".json";  // 250 bytes: the limit is 255
    const fs::path file = folder / longName;
    ASSERT_TRUE(AtomicFile::checkTarget(file));
    ASSERT_TRUE(AtomicFile::write(file, "one")) << AtomicFile::write(file, "one").problem;
    ASSERT_TRUE(AtomicFile::write(file, "two"));
    EXPECT_EQ(contents(file), "two");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{longName}) << "no temporary file is left";

    // A temporary file of it left by a write cut short is known as one; that of another long name that
    // begins alike is not.
    std::string leftover;
    AtomicFile::write(file, "three", [&](int fd, std::string_view bytes) {
        for (const auto& name : namesIn(folder))
            if (name != longName) leftover = name;
        return AtomicFile::writeAll(fd, bytes);
    });
    ASSERT_FALSE(leftover.empty());
    EXPECT_LE(leftover.size(), size_t(NAME_MAX));
    EXPECT_TRUE(AtomicFile::isTemporaryName(file, leftover));
    EXPECT_FALSE(AtomicFile::isTemporaryName(folder / (std::string(245, 'a') + ".jsonx"), leftover));
    std::ofstream(folder / leftover) << "[{\"cut";
    EXPECT_EQ(AtomicFile::removeLeftovers(file), 1);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{longName});

    // A path just short of the system's limit, in folders of long names.
    fs::path deep = folder;
    while (deep.string().size() + 256 < PATH_MAX - 20) deep /= std::string(250, 'f');
    fs::create_directories(deep);
    const fs::path nearLimit = deep / std::string(PATH_MAX - 1 - deep.string().size() - 1, 'n');
    ASSERT_EQ(nearLimit.string().size(), size_t(PATH_MAX - 1));
    ASSERT_TRUE(AtomicFile::write(nearLimit, "near")) << AtomicFile::write(nearLimit, "near").problem;
    ASSERT_TRUE(AtomicFile::write(nearLimit, "near again"));
    EXPECT_EQ(namesIn(deep).size(), 1u);

    struct Case {
        const char* name;
        fs::path path;
        std::string refusal;
    };
    const Case refused[] = {
        {"a name of 256 bytes", folder / std::string(256, 'b'), "cannot be saved because its name is too long (more than 255 bytes)"},
        {"a path of 4096 bytes", deep / std::string(PATH_MAX - deep.string().size() - 1, 'p'),
         "cannot be saved because its path is too long (more than 4095 bytes)"},
        {"a folder of too long a name", folder / std::string(300, 'd') / "s.json",
         "cannot be saved because a folder on its path has too long a name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AtomicFile::checkTarget(c.path).problem, c.refusal);
        EXPECT_EQ(AtomicFile::write(c.path, "x").problem, c.refusal);
    }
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

// A name of `bytes` bytes ending in ".json" (when there is room for it), made of the filler.
std::string nameOf(size_t bytes, std::string_view filler) {
    const std::string extension = bytes > 5 ? ".json" : "";
    std::string name;
    while (name.size() + filler.size() + extension.size() <= bytes) name += filler;
    name.append(bytes - name.size() - extension.size(), 'a');
    return name + extension;
}

// Every length a name may have is saved, made and replaced, and each temporary file it went through
// was a name the system takes, one the start-up clean-up knows, and is gone afterwards. Near the limit
// the temporary name must leave room for its random letters.
TEST_F(AtomicWrite, AFileOfEveryNameLengthIsSavedAndLeavesNoTemporaryFile) {
    std::vector<size_t> lengths{1, 200};
    for (size_t n = 240; n <= NAME_MAX; ++n) lengths.push_back(n);
    for (const std::string_view filler : {std::string_view("s"), std::string_view("\xc3\xa9"), std::string_view("\xe2\x82\xac")}) {
        for (const size_t length : lengths) {
            const std::string name = nameOf(length, filler);
            SCOPED_TRACE(std::to_string(length) + " bytes of " + std::string(filler));
            ASSERT_EQ(name.size(), length);
            const fs::path file = folder / name;
            std::vector<std::string> temporaries;
            auto noting = [&](int fd, std::string_view bytes) {
                for (const auto& seen : namesIn(folder))
                    if (seen != name) temporaries.push_back(seen);
                return AtomicFile::writeAll(fd, bytes);
            };
            for (const char* bytes : {"made", "replaced"}) {
                const AtomicFile::Outcome outcome = AtomicFile::write(file, bytes, noting);
                ASSERT_TRUE(outcome) << outcome.problem;
                EXPECT_EQ(contents(file), bytes);
            }
            ASSERT_EQ(temporaries.size(), 2u);
            for (const std::string& temporary : temporaries) {
                EXPECT_LE(temporary.size(), size_t(NAME_MAX));
                EXPECT_TRUE(isUtf8(temporary)) << "a character is cut in " << temporary;
                EXPECT_TRUE(AtomicFile::isTemporaryName(file, temporary)) << temporary;
            }
            EXPECT_EQ(namesIn(folder), std::set<std::string>{name}) << "no temporary file is left";
            fs::remove(file);
        }
    }
}

// A file of the program's own is written private whatever the file it replaces allowed: one of mode 000
// would otherwise stay unreadable. A user's file keeps the bits it had.
TEST_F(AtomicWrite, AFileOfOurOwnIsWrittenPrivate) {
    auto mode = [](const fs::path& p) {
        struct stat info {};
        ::stat(p.c_str(), &info);
        return info.st_mode & 07777;
    };
    const fs::path own = folder / "links.json", users = folder / "settings.json";
    for (const auto& p : {own, users}) {
        std::ofstream(p) << "old";
        ::chmod(p.c_str(), 0);
    }
    ASSERT_TRUE(AtomicFile::write(own, "new", AtomicFile::Permissions::own));
    EXPECT_EQ(mode(own), 0600u);
    ASSERT_TRUE(AtomicFile::write(users, "new"));
    EXPECT_EQ(mode(users), 0u);
    ::chmod(users.c_str(), 0644);
    ASSERT_TRUE(AtomicFile::write(users, "newer"));
    EXPECT_EQ(mode(users), 0644u);
}

}  // namespace
