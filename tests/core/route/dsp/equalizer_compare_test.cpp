/*
 * Checks the A/B comparison of two equalizer settings. One slot is the setting being heard; the
 * other sits in an optional record whose showingB flag tells which slot is heard. The operations
 * take the heard setting and the record and return a new pair of both, so the tests compare return
 * values.
 */
#include "core/route/dsp/equalizer_compare.h"

#include <gtest/gtest.h>

using namespace quill;

namespace {

EqualizerSetting named(const char* name, float firstGain) {
    EqualizerSetting s;
    s.gainsDB[0] = firstGain;
    s.presetName = name;
    return s;
}

}  // namespace

TEST(EqualizerCompare, TheRecordAlwaysHoldsANormalisedOtherSlot) {
    EqualizerSetting raw;
    // Two gains are filled up to 25; 0.07 moves to the grid value 0.05 and 30 is limited to 12.
    raw.gainsDB = {0.07f, 30};
    const EqualizerCompare c(raw, true);
    EXPECT_EQ(c.other.gainsDB.size(), 25u);
    EXPECT_EQ(c.other.gainsDB[0], 0.05f);
    EXPECT_EQ(c.other.gainsDB[1], 12);
    const EqualizerCompare empty;
    EXPECT_EQ(empty.other, EqualizerSetting::flat());
    EXPECT_FALSE(empty.showingB);
}

TEST(EqualizerCompare, SlotsFollowTheHeardSettingAndTheRecord) {
    const EqualizerSetting heard = named("H", 1), other = named("O", 2);
    // The pair is in the order A, B. Without a record both slots hold the heard setting.
    EXPECT_EQ(EqualizerCompare::slotSettings(heard, std::nullopt), std::make_pair(heard, heard));
    EXPECT_EQ(EqualizerCompare::slotSettings(heard, EqualizerCompare(other, false)), std::make_pair(heard, other));
    EXPECT_EQ(EqualizerCompare::slotSettings(heard, EqualizerCompare(other, true)), std::make_pair(other, heard));
}

TEST(EqualizerCompare, SwitchingAndSelecting) {
    const EqualizerSetting heard = named("H", 1), other = named("O", 2);

    auto [h1, c1] = EqualizerCompare::switched(heard, EqualizerCompare(other, false));
    EXPECT_EQ(h1, other);
    // The setting heard until now moves into the record and the flag flips, so a second switch
    // would restore the start.
    EXPECT_EQ(c1, EqualizerCompare(heard, true));

    auto [h2, c2] = EqualizerCompare::switched(heard, std::nullopt);
    // With no record, B starts as a copy of A: the sound stays the same and only the flag changes.
    EXPECT_EQ(h2, heard);
    EXPECT_EQ(c2, EqualizerCompare(heard, true));

    // Selecting the slot already heard changes nothing; the other one switches.
    auto same = EqualizerCompare::selecting(true, heard, EqualizerCompare(other, true));
    EXPECT_EQ(same.first, heard);
    EXPECT_EQ(same.second, EqualizerCompare(other, true));
    auto flip = EqualizerCompare::selecting(false, heard, EqualizerCompare(other, true));
    EXPECT_EQ(flip.first, other);
    EXPECT_EQ(flip.second, EqualizerCompare(heard, false));

    auto b = EqualizerCompare::selecting(true, heard, std::nullopt);
    EXPECT_EQ(b.second, EqualizerCompare(heard, true));
    // Choosing A without a record still creates one, with equal slots.
    auto a = EqualizerCompare::selecting(false, heard, std::nullopt);
    EXPECT_EQ(a.first, heard);
    EXPECT_EQ(a.second, EqualizerCompare(heard, false));
    EXPECT_FALSE(EqualizerCompare::slotsDiffer(a.first, a.second));
}

TEST(EqualizerCompare, CopyingAToB) {
    const EqualizerSetting heard = named("H", 1), other = named("O", 2);
    auto showingA = EqualizerCompare::copyingAToB(heard, EqualizerCompare(other, false));
    EXPECT_EQ(showingA.first, heard);
    EXPECT_EQ(showingA.second, EqualizerCompare(heard, false));

    // While B is heard, the copy replaces the heard setting itself with A's, and B stays selected.
    auto showingB = EqualizerCompare::copyingAToB(heard, EqualizerCompare(other, true));
    EXPECT_EQ(showingB.first, other);
    EXPECT_EQ(showingB.second, EqualizerCompare(other, true));
    EXPECT_FALSE(EqualizerCompare::slotsDiffer(showingB.first, showingB.second));
}

TEST(EqualizerCompare, SlotsDifferIgnoresNamesAndTheGridBelowItsStep) {
    // 1.01 falls on the same grid step as 1, and the differing names do not count.
    EXPECT_FALSE(EqualizerCompare::slotsDiffer(named("A", 1), EqualizerCompare(named("B", 1.01f), false)));
    EXPECT_TRUE(EqualizerCompare::slotsDiffer(named("A", 1), EqualizerCompare(named("A", 1.5f), false)));
    EqualizerSetting off = named("A", 1);
    // Equal gains still differ when only one slot is enabled.
    off.enabled = false;
    EXPECT_TRUE(EqualizerCompare::slotsDiffer(named("A", 1), EqualizerCompare(off, true)));
    EXPECT_FALSE(EqualizerCompare::slotsDiffer(named("A", 1), std::nullopt));
}
