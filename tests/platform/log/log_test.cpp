/*
 * Checks the shared log store by writing through a Logger and reading back with lines(), which
 * gives the formatted text oldest first. The store belongs to the whole process, so the fixture
 * empties it before and after its tests, keeps echo off, and puts the capacity back to 4000 for
 * whoever runs next. The LogFormat test calls format() directly and needs no fixture.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

using namespace quill::log;

namespace {

struct LogStore : ::testing::Test {
    void SetUp() override {
        Store::shared().setEcho(false);
        Store::shared().clear();
    }
    void TearDown() override {
        Store::shared().setCapacity(4000);
        Store::shared().clear();
    }
};

TEST_F(LogStore, LinesKeepSubsystemCategoryLevelAndFormattedText) {
    Logger route("route");
    route.info("created tap %u for %s", 42u, "com.example.player");
    route.notice("%s %s", "[route]", "moved");
    route.error("could not set the IO buffer to %u frames: %s", 1024u, "'nope'");
    auto lines = Store::shared().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].subsystem, "com.quillotone.app");
    EXPECT_EQ(lines[0].category, "route");
    EXPECT_EQ(lines[0].text, "created tap 42 for com.example.player");
    EXPECT_EQ(toWord(lines[0].level), std::string("info"));
    // A notice is kept under the level word "default".
    EXPECT_EQ(toWord(lines[1].level), std::string("default"));
    EXPECT_EQ(toWord(lines[2].level), std::string("error"));
    EXPECT_EQ(lines[2].text, "could not set the IO buffer to 1024 frames: 'nope'");
    EXPECT_GT(lines[0].time, 1.6e9);
}

TEST_F(LogStore, RingKeepsOnlyTheNewestLinesInOrder) {
    Store::shared().setCapacity(3);
    Logger log("app");
    for (int i = 0; i < 5; ++i) log.info("line %d", i);
    auto lines = Store::shared().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "line 2");
    EXPECT_EQ(lines[2].text, "line 4");
    Store::shared().setCapacity(1);
    ASSERT_EQ(Store::shared().lines().size(), 1u);
    EXPECT_EQ(Store::shared().lines()[0].text, "line 4");
}

TEST(LogFormat, LongTextIsNotCut) {
    // Long enough to overrun a modest fixed buffer; 5000 characters and the "!" make 5001.
    std::string big(5000, 'x');
    EXPECT_EQ(format("%s!", big.c_str()).size(), 5001u);
    EXPECT_EQ(format("%d-%s", 7, ""), "7-");
}

}  // namespace
