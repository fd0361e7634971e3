/*
 * Checks how a crossover snaps a requested frequency to one of its fixed corners and how it is put
 * into words. The constructor applies the same snapping, so its hz is a listed corner.
 */
#include "core/route/dsp/crossover.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill;

TEST(Crossover, NearestCornerWithTiesToTheLowerOne) {
    const float inf = std::numeric_limits<float>::infinity();
    // 70 lies midway between 60 and 80 and goes to 60; 1000 and -5 go to the end corners, while
    // infinities and NaN give the default of 80.
    const std::vector<std::pair<float, float>> table = {
        {70, 60}, {135, 120}, {175, 150}, {1000, 200}, {-5, 60}, {inf, 80}, {-inf, 80},
        {std::numeric_limits<float>::quiet_NaN(), 80}, {97, 100}, {90, 80}, {110, 100}, {150, 150},
    };
    for (auto [in, out] : table) EXPECT_EQ(Crossover::nearestCorner(in), out) << in;
    EXPECT_EQ(Crossover(Crossover::Role::high, 97).hz, 100);
    EXPECT_EQ(Crossover(Crossover::Role::low).hz, 80);
}

TEST(Crossover, CaptionsAndWords) {
    EXPECT_EQ(Crossover(Crossover::Role::low, 80).title(), "Low only below 80 Hz");
    EXPECT_EQ(Crossover(Crossover::Role::high, 150).title(), "High only above 150 Hz");
    EXPECT_EQ(Crossover(Crossover::Role::low, 80).chipText(), "\u226480");
    EXPECT_EQ(Crossover(Crossover::Role::high, 120).chipText(), "\u2265120");
    EXPECT_EQ(toWord(Crossover::Role::low), "low");
    EXPECT_EQ(toWord(Crossover::Role::high), "high");
    EXPECT_EQ(fromWord<Crossover::Role>("high"), Crossover::Role::high);
    for (const char* bad : {"High", "", "mid", "lowpass"}) EXPECT_FALSE(fromWord<Crossover::Role>(bad)) << bad;
}
