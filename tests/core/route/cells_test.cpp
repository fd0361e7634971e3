/*
 * Checks the cells that hold gain, balance, on/off and meter values, each read and written through
 * methods or through a pointer to the stored value, and how each one limits what it is given.
 */
#include "core/route/cells.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill;

TEST(Cells, GainCellsClampWritesButNotTheirFirstValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The first value is taken as given, though setValue would limit 7 to 4.
    GainCell cell(7.0f);
    EXPECT_EQ(cell.value(), 7.0f);
    for (auto [in, out] : std::vector<std::pair<float, float>>{{5, 4}, {-1, 0}, {nan, 0}, {inf, 4}, {0.5f, 0.5f}}) {
        cell.setValue(in);
        EXPECT_EQ(cell.value(), out) << in;
        EXPECT_EQ(cell.pointer()->load(), out);
    }
}

TEST(Cells, BalanceIsLimitedAndNonFiniteIsCentre) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Minus infinity gives 0 here, not the nearer limit -1.
    for (auto [in, out] : std::vector<std::pair<float, float>>{{0.25f, 0.25f}, {1.5f, 1}, {-1.5f, -1}, {-inf, 0}, {nan, 0}})
        EXPECT_EQ(BalanceCell::clamp(in), out) << in;
    BalanceCell cell(3);
    // Unlike the gain cell, this one limits its first value too.
    EXPECT_EQ(cell.value(), 1);
    cell.setValue(-0.5f);
    EXPECT_EQ(cell.value(), -0.5f);
}

TEST(Cells, FlagsAndMeters) {
    FlagCell flag(true);
    EXPECT_TRUE(flag.isOn());
    flag.setOn(false);
    EXPECT_FALSE(flag.isOn());
    EXPECT_EQ(flag.pointer()->load(), 0u);

    MeterCell meter;
    EXPECT_EQ(meter.frames(), 0u);
    EXPECT_EQ(meter.peak(), 0);
    for (int i = 0; i < MeterCell::shapeSlots; ++i) EXPECT_EQ(meter.shape(i), 0u);
    meter.peakLeftPointer()->store(0.5f);
    meter.peakRightPointer()->store(0.25f);
    // Taking a peak also clears it, so the second call gives zeros.
    EXPECT_EQ(meter.takeStereoPeak(), std::make_pair(0.5f, 0.25f));
    EXPECT_EQ(meter.takeStereoPeak(), std::make_pair(0.0f, 0.0f));
    meter.peakPointer()->store(0.75f);
    EXPECT_EQ(meter.takePeak(), 0.75f);
    EXPECT_EQ(meter.takePeak(), 0.0f);
}
