// The bounded reader on the files a hostile or careless user can put in place of an ordinary one.
#include "platform/files/bounded_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>

namespace fs = std::filesystem;
using namespace quill;

namespace {

// Puts regular files, links, folders, pipes and devices in front of readBoundedFile and checks
// that each gives either its bytes or a stated outcome, without hanging. Every test gets a fresh
// folder under /tmp, filled through the fixture and removed afterwards. Reads go through a helper
// that runs the reader on another thread, so a blocked open or read is noticed by the waiting
// test. The table test compares bytes, the missing flag and part of the reason; the later tests
// cover /proc files, a locked folder and the wording of limits.
struct BoundedFile : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/quill-bounded-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and
    // the file closed before the path is returned. A folder within the name must already exist.
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }
    // Reads within a bound; a read that blocks ends the test program rather than hang it.
    static FileBytes readWithin(const fs::path& path, uint64_t limit) {
        // The async policy forces a separate thread; a deferred task would not start, and wait_for
        // would report it as not ready. Path and limit are captured by copy.
        auto pending = std::async(std::launch::async, [=] { return readBoundedFile(path, limit); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << path << " blocked the reader";
            // A future from std::async waits for its task when destroyed, so returning here would
            // hang on the stuck read. _Exit runs no destructors, which also means the temporary
            // folder stays behind.
            std::_Exit(1);
        }
        return pending.get();
    }
    fs::path folder;
};

TEST_F(BoundedFile, ReadsOnlyARegularFileWithinItsLimit) {
    struct Case {
        const char* name;
        // Runs in the loop, just before the read. All cases share one folder, so their file names
        // must differ.
        std::function<fs::path()> make;
        std::optional<std::string> bytes;  // what is read, or nothing
        bool missing;
        const char* problem;  // part of the reason when nothing is read
    };
    const Case cases[] = {
        {"a file", [&] { return write("a.json", "{\"a\":1}"); }, "{\"a\":1}", false, ""},
        {"an empty file", [&] { return write("e.json", ""); }, "", false, ""},
        {"exactly the limit", [&] { return write("l.json", std::string(1024, 'x')); }, std::string(1024, 'x'), false, ""},
        {"a link to a file", [&] {
             write("t.json", "[]");
             fs::create_symlink(folder / "t.json", folder / "link.json");
             return folder / "link.json";
         }, "[]", false, ""},
        {"nothing there", [&] { return folder / "none.json"; }, std::nullopt, true, ""},
        {"a link to nothing", [&] {
             fs::create_symlink(folder / "gone.json", folder / "dangling.json");
             return folder / "dangling.json";
         }, std::nullopt, true, ""},
        {"one byte over", [&] { return write("big.json", std::string(1025, 'x')); }, std::nullopt, false, "is larger than 1 KB"},
        {"a sparse 200 MB file", [&] {
             auto p = write("huge.json", "{");
             // Growing the file to 209,715,200 bytes writes no data after the first byte, so the
             // case needs hardly any disk space.
             fs::resize_file(p, 200u << 20);
             return p;
         }, std::nullopt, false, "is larger than 1 KB"},
        {"a folder", [&] { fs::create_directories(folder / "dir.json"); return folder / "dir.json"; }, std::nullopt, false,
         "is a folder, not a regular file"},
        {"a named pipe with no writer", [&] {
             // EXPECT is needed because ASSERT returns without a value, which a lambda returning a
             // path cannot do. A plain blocking open of this pipe for reading would wait for a
             // writer.
             EXPECT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
             return folder / "fifo.json";
         }, std::nullopt, false, "is a named pipe, not a regular file"},
        {"a link to /dev/zero", [&] {
             fs::create_symlink("/dev/zero", folder / "zero.json");
             return folder / "zero.json";
         }, std::nullopt, false, "is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileBytes read = readWithin(c.make(), 1024);
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(read.missing, c.missing);
        // An empty expected text is found at position 0 of any reason, so cases with "" pass here
        // whatever the reason says. The check below still demands some reason whenever no bytes
        // came back, including for missing files.
        EXPECT_NE(read.reason().find(c.problem), std::string::npos) << read.reason();
        if (!c.bytes) {
            EXPECT_FALSE(read.reason().empty());
        }
    }
}

TEST_F(BoundedFile, AFileThatReportsNoSizeIsStillBoundedByWhatItGives) {
    // Files under /proc claim a size of 0 and give more: read on, and stop at the limit.
    const FileBytes whole = readWithin("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.bytes);
    EXPECT_NE(whole.bytes->find("Name:"), std::string::npos);
    // The same file holds more than 16 bytes, so the limit is passed only once reading has begun;
    // no partial content may be returned.
    const FileBytes cut = readWithin("/proc/self/status", 16);
    EXPECT_FALSE(cut.bytes);
    EXPECT_EQ(cut.problem, "is larger than 16 bytes");
}

TEST_F(BoundedFile, AFolderThatCannotBeEnteredIsAProblemNotAMissingFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root enters every folder";
    fs::create_directories(folder / "locked");
    write("locked/x.json", "{}");
    // Without search permission on the folder, opening the file inside fails with a permission
    // error, not with "no such file".
    fs::permissions(folder / "locked", fs::perms::none);
    const FileBytes read = readWithin(folder / "locked" / "x.json", 1024);
    // Restored before the checks so that TearDown can empty the folder even when one of them
    // fails.
    fs::permissions(folder / "locked", fs::perms::owner_all);
    EXPECT_FALSE(read.missing);
    EXPECT_NE(read.problem.find("cannot be opened"), std::string::npos) << read.problem;
}

TEST(SizeText, WritesLimitsAsPeopleDo) {
    // Units are powers of 1024: 64u << 20 is 67108864, or 64 * 1024 * 1024. 1000 is below one KB
    // and stays in bytes.
    EXPECT_EQ(sizeText(64u << 20), "64 MB");
    EXPECT_EQ(sizeText(64u << 10), "64 KB");
    EXPECT_EQ(sizeText(1000), "1000 bytes");
}

}  // namespace
