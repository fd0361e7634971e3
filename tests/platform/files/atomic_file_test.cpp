// The atomic writer replaces a regular file, or makes one where nothing is; whatever else is at the path
// is left as it is and the caller is told why.
#include "platform/files/atomic_file.h"

#include "tests/support/path_objects.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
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

}  // namespace
