// The Now Playing window's pure rules: the style words, which application is shown, and the values
// every skin is drawn from.
#include "app/visuals/player_inputs.h"
#include "app/visuals/player_skin_values.h"
#include "app/visuals/player_skin_view.h"
#include "app/visuals/player_style.h"
#include "platform/desktop/preference_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace quill {
namespace {

// Checks the pure rules behind the player window with literal inputs, without a widget or an event
// loop. Stored words are turned into styles, an application is chosen from a list, a level
// function and a paused flag, and the skins' values are computed from a time, a level and a
// playing flag. Time is passed in as an argument, so no test reads a clock or waits. NeedleEase,
// tested last, keeps state between calls, so there the order of jump, aim and at matters.
TEST(PlayerStyleTest, OnlyTheExactWordsNameAStyle) {
    ASSERT_EQ(PlayerStyles::allCases.size(), 4u);
    EXPECT_EQ(PlayerStyles::allCases[0], PlayerStyle::gramophone);
    EXPECT_EQ(PlayerStyles::allCases[1], PlayerStyle::cassette);
    EXPECT_EQ(PlayerStyles::allCases[2], PlayerStyle::cd);
    EXPECT_EQ(PlayerStyles::allCases[3], PlayerStyle::laserDisc);
    // The near misses cover one difference each: letter case, a trailing space and a missing
    // space. None of them may be trimmed or folded into a match.
    const std::pair<const char*, std::optional<PlayerStyle>> cases[] = {
        {"Gramophone", PlayerStyle::gramophone}, {"Cassette", PlayerStyle::cassette}, {"CD", PlayerStyle::cd},
        {"Laser Disc", PlayerStyle::laserDisc},  {"cd", std::nullopt},                {"Laser disc", std::nullopt},
        {"", std::nullopt},                      {"Gramophone ", std::nullopt},       {"LaserDisc", std::nullopt},
    };
    for (const auto& [word, style] : cases) {
        EXPECT_EQ(playerStyleFromWord(word), style) << word;
        // shown() never fails: a word that names no style gives the gramophone, where
        // playerStyleFromWord gives nullopt.
        EXPECT_EQ(PlayerStyles::shown(word), style.value_or(PlayerStyle::gramophone)) << word;
        if (style) {
            EXPECT_EQ(toWord(*style), word);
        }
    }
}

TEST(PlayerStyleTest, StoredWordFallsBackWithoutBeingRewritten) {
    desktop::MemoryPreferenceStore store;
    EXPECT_EQ(PlayerStyles::stored(store), "Gramophone");
    // A value of the wrong type must read as the default word, not as the text "3".
    store.set("playerStyle", 3);  // another type
    EXPECT_EQ(PlayerStyles::stored(store), "Gramophone");
    store.setString("playerStyle", "cd");
    // Counted after the test's own write, so any further write would have to come from the lookup
    // itself.
    const int writes = store.writeCount();
    EXPECT_EQ(PlayerStyles::shown(PlayerStyles::stored(store)), PlayerStyle::gramophone);
    EXPECT_EQ(store.writeCount(), writes);
    EXPECT_EQ(store.string("playerStyle"), "cd");
}

// The id matters as much as the name: the level lookup below is keyed by it, while captions use
// the name.
AppEntry entry(const std::string& id, const std::string& name) { return AppEntry(AppIdentity(id, name), {}, true, true, true, {}); }

TEST(PlayerInputsTest, ShowsTheLoudestEarlierEntry) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, float>> apps;  // name, level (negative: no reading)
        bool paused;
        std::optional<std::string> shown;
        // Held as double but written with float literals such as 0.7f, because the chosen level is
        // a float widened to double. A plain 0.7 differs from 0.7f by about 1e-8 and would fail
        // EXPECT_DOUBLE_EQ.
        double level;
        bool playing;
    };
    const Case cases[] = {
        {"loudest wins", {{"A", 0.2f}, {"B", 0.7f}, {"C", 0.4f}}, false, "B", 0.7f, true},
        {"a tie shows the earlier", {{"A", 0.1f}, {"B", 0.5f}, {"C", 0.5f}}, false, "B", 0.5f, true},
        {"all silent shows the first, playing", {{"A", 0}, {"B", 0}}, false, "A", 0, true},
        {"no reading counts as 0", {{"A", -1}, {"B", 0.3f}}, false, "B", 0.3f, true},
        {"paused keeps the caption", {{"A", 0.6f}}, true, "A", 0.6f, false},
        {"nothing playing", {}, false, std::nullopt, 0, false},
        {"nothing playing while paused", {}, true, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<AppEntry> list;
        std::map<std::string, float> levels;
        for (const auto& [name, level] : c.apps) {
            list.push_back(entry("org.example." + name, name));
            // A negative level is left out of the map, so the lookup below misses and answers 0.
            // With A at -1 and B at 0.3, B wins against 0, not against -1.
            if (level >= 0) levels["org.example." + name] = level;
        }
        const PlayerInputs in = PlayerInputs::choose(
            list,
            [&](const AppEntry& e) {
                auto it = levels.find(e.identity.bundleID);
                return it == levels.end() ? 0.0f : it->second;
            },
            c.paused);
        SCOPED_TRACE(c.what);
        // This must be an ASSERT: the branch below dereferences in.shown whenever the case expects
        // an application.
        ASSERT_EQ(in.shown.has_value(), c.shown.has_value());
        EXPECT_DOUBLE_EQ(in.level, c.level);
        EXPECT_EQ(in.playing, c.playing);
        if (c.shown) {
            EXPECT_EQ(in.shown->identity.name, *c.shown);
            EXPECT_EQ(in.caption, "Now playing: " + *c.shown);
            EXPECT_EQ(in.title(), *c.shown);
        } else {
            EXPECT_EQ(in.caption, "Nothing is playing");
            EXPECT_EQ(in.title(), "No tape");
        }
    }
}

TEST(PlayerSkinValuesTest, AnglesReduceToOneTurnInDouble) {
    // 3352950 is 9313 whole turns (3352680) plus 270. A negative angle must come back positive:
    // -90 gives 270, where a plain fmod would keep -90.
    const std::pair<double, double> cases[] = {{0, 0}, {360, 0}, {3352950, 270}, {-90, 270}, {719.5, 359.5}};
    for (const auto& [raw, turn] : cases) EXPECT_NEAR(PlayerSkinValues::oneTurn(raw), turn, 1e-9) << raw;
    // About now since 2001: the label still lands within one turn at the exact remainder.
    const double time = 8.1e8 + 0.9;
    // The record turns once in 1.8 s, so 8.1e8 s is exactly 4.5e8 turns and the remaining 0.9 s is
    // half a turn, 180 degrees. The raw angle is about 1.62e11, where neighbouring floats lie
    // 16384 apart, so reducing it in float would lose the position altogether.
    const auto v = GramophoneValues::at(time, 0, true);
    EXPECT_GE(v.labelTurn(), 0);
    EXPECT_LT(v.labelTurn(), 360);
    EXPECT_NEAR(v.labelTurn(), 180, 1e-3);
}

TEST(PlayerSkinValuesTest, Gramophone) {
    // The horn grows by 0.08 times the level, with the level capped at 1: 0.5 gives 1.04, and 4
    // gives the same 1.08 as 1. It ignores the playing flag.
    const std::pair<double, double> horn[] = {{0, 1}, {0.5, 1.04}, {1, 1.08}, {4, 1.08}};
    for (const auto& [level, scale] : horn) {
        EXPECT_NEAR(GramophoneValues::at(3, level, true).hornScale, scale, 1e-12) << level;
        EXPECT_NEAR(GramophoneValues::at(3, level, false).hornScale, scale, 1e-12) << level;
    }
    EXPECT_NEAR(GramophoneValues::at(0.9, 0, true).labelTurn(), 180, 1e-9);
    // recordAngle keeps counting past a turn (1.8 s at 200 degrees a second is 360), while
    // labelTurn() is the same angle reduced, here to 0.
    EXPECT_NEAR(GramophoneValues::at(1.8, 0, true).recordAngle, 360, 1e-9);
    EXPECT_NEAR(GramophoneValues::at(1.8, 0, true).labelTurn(), 0, 1e-9);

    // Stopped, the angle is 0 whatever the time, so the record returns to its rest position
    // instead of freezing mid-turn.
    const auto still = GramophoneValues::at(0.9, 0.5, false);
    EXPECT_EQ(still.recordAngle, 0);
    EXPECT_FALSE(still.notesShown);

    const auto start = GramophoneValues::at(0, 0, true);
    // The notes are read only when notesShown is set, hence the ASSERT before indexing them.
    ASSERT_TRUE(start.notesShown);
    EXPECT_DOUBLE_EQ(start.notes[0].x, 150);
    EXPECT_DOUBLE_EQ(start.notes[0].y, -150);
    EXPECT_DOUBLE_EQ(start.notes[0].opacity, 1);
    EXPECT_NEAR(start.notes[1].phase, 1.0 / 3, 1e-12);
    // A third of a cycle ahead of note 0, note 1 is 21.333 further right, 23.333 higher and a
    // third fainter.
    EXPECT_NEAR(start.notes[1].x, 171.333, 1e-3);
    EXPECT_NEAR(start.notes[1].y, -173.333, 1e-3);
    EXPECT_NEAR(start.notes[1].opacity, 0.667, 1e-3);
    EXPECT_STREQ(start.notes[0].glyph, "\u266A");
    EXPECT_STREQ(start.notes[1].glyph, "\u266B");
    EXPECT_STREQ(start.notes[2].glyph, "\u266A");
    EXPECT_DOUBLE_EQ(start.notes[2].size, 26);
    // One cycle takes 1 / 0.45 s.
    const auto later = GramophoneValues::at(1 / 0.45, 0, true);
    // The phase has to wrap: note 0 must come back near 0, not near 1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(later.notes[size_t(i)].phase, start.notes[size_t(i)].phase, 1e-9);
}

TEST(PlayerSkinValuesTest, Cassette) {
    // The left needle runs from -45 to 45 as the level goes from 0 to 0.625, then stays there. For
    // 0.15625, a quarter of that range, it is -45 + 0.25 * 90 = -22.5. The right needle is 0.96
    // times the left: -21.6.
    const std::tuple<double, double, double> needles[] = {
        {0, -45, -43.2}, {0.3125, 0, 0}, {0.625, 45, 43.2}, {2, 45, 43.2}, {0.15625, -22.5, -21.6}};
    for (const auto& [level, left, right] : needles) {
        for (bool playing : {true, false}) {
            const auto v = CassetteValues::at(5, level, playing);
            EXPECT_NEAR(v.leftNeedle, left, 1e-9) << level;
            EXPECT_NEAR(v.rightNeedle, right, 1e-9) << level;
        }
    }
    // The reels turn at 160 degrees a second, so 2.25 s is one full turn.
    const auto rolling = CassetteValues::at(2.25, 0, true);
    EXPECT_NEAR(rolling.reelAngle, 360, 1e-9);
    EXPECT_NEAR(rolling.reelTurn(), 0, 1e-9);
    EXPECT_TRUE(rolling.playDown);
    EXPECT_FALSE(rolling.pauseDown);
    const auto stopped = CassetteValues::at(2.25, 0, false);
    EXPECT_EQ(stopped.reelAngle, 0);
    EXPECT_FALSE(stopped.playDown);
    EXPECT_TRUE(stopped.pauseDown);
}

TEST(PlayerSkinValuesTest, CDPlayer) {
    const auto v = CDValues::at(3725.5, 0, true);
    // The counter shows the time within the hour: 3725.5 less 3600 leaves 125.5, cut to 125 whole
    // seconds, or 02:05.
    EXPECT_EQ(v.seconds, 125);
    EXPECT_EQ(v.display, "TRACK 01   02:05");
    // The disc spins at 900 degrees a second: 3725.5 * 900 = 3352950, which reduces to 270.
    EXPECT_NEAR(v.spin, 3352950, 1e-6);
    EXPECT_NEAR(v.spinTurn(), 270, 1e-9);
    // Seconds are cut, not rounded: 3599.9 must still read 59:59, and the wrap to 00:00 comes at
    // exactly 3600.
    EXPECT_EQ(CDValues::at(3599.9, 0, true).display, "TRACK 01   59:59");
    EXPECT_EQ(CDValues::at(3600, 0, true).display, "TRACK 01   00:00");
    // The twelve segments fill at level 0.625, and a partly filled one stays dark: 0.3 / 0.625 *
    // 12 = 5.76 lights 5, and 0.5 gives 9.6 and lights 9.
    const std::pair<double, int> lit[] = {{0, 0}, {0.3, 5}, {0.5, 9}, {0.625, 12}, {3, 12}};
    for (const auto& [level, segments] : lit) {
        EXPECT_EQ(CDValues::at(10, level, true).lit, segments) << level;
        EXPECT_EQ(CDValues::at(10, level, false).lit, segments) << level;  // the bar follows the level when stopped
    }
    const auto stopped = CDValues::at(3725.5, 0.3, false);
    EXPECT_EQ(stopped.display, "NO DISC PLAYING");
    EXPECT_EQ(stopped.spin, 0);
    EXPECT_TRUE(stopped.pauseDown);
    EXPECT_FALSE(stopped.playDown);
}

TEST(PlayerSkinValuesTest, LaserDiscPlayer) {
    // A chapter lasts 60 s and there are 24 of them, numbered from 1. At 1500 s, 25 whole chapters
    // have passed; 25 modulo 24 is 1, so chapter 2 shows.
    const std::pair<double, int> chapters[] = {{0, 1}, {59.9, 1}, {90, 2}, {1439, 24}, {1440, 1}, {1500, 2}};
    for (const auto& [time, chapter] : chapters) EXPECT_EQ(LaserDiscValues::at(time, 0, true).chapter, chapter) << time;
    EXPECT_EQ(LaserDiscValues::at(90, 0, true).display, "SIDE A   CHAPTER 02");
    EXPECT_EQ(LaserDiscValues::at(1439, 0, true).display, "SIDE A   CHAPTER 24");
    EXPECT_NEAR(LaserDiscValues::at(0.9, 0, true).spinTurn(), 90, 1e-9);
    EXPECT_TRUE(LaserDiscValues::at(90, 0, true).lampLit);
    const auto stopped = LaserDiscValues::at(90, 0.8, false);
    EXPECT_EQ(stopped.display, "STANDBY");
    EXPECT_FALSE(stopped.lampLit);
    EXPECT_FALSE(stopped.playDown);
    EXPECT_EQ(stopped.spin, 0);
    // 0 lies outside the playing range of 1 to 24, so a stopped player cannot be mistaken for one
    // in chapter 1.
    EXPECT_EQ(stopped.chapter, 0);
}

TEST(NeedleEaseTest, EasesOutTowardEachNewAngleIn012Seconds) {
    NeedleEase ease;
    // jump sets the angle without a movement; aim starts one at the given time, and at reads the
    // angle for a time without waiting.
    ease.jump(-45);
    EXPECT_DOUBLE_EQ(ease.at(10), -45);
    ease.aim(45, 10);
    EXPECT_DOUBLE_EQ(ease.at(10), -45);
    const double mid = ease.at(10.06);
    EXPECT_GT(mid, 0);  // ease-out: past halfway at half time
    EXPECT_LT(mid, 45);
    // Sampled just after the end at 10.12, so the angle must be the target exactly rather than
    // merely close to it.
    EXPECT_DOUBLE_EQ(ease.at(10.125), 45);
    EXPECT_FALSE(ease.moving(10.125));
    // A new target mid-way starts from the angle shown then.
    ease.aim(-45, 10.06 + 0.12);
    // The move toward -45 began at 10.18 and is halfway through at 10.24, so this aim interrupts
    // it between the two ends.
    ease.aim(0, 10.24);
    const double shown = ease.at(10.24);
    EXPECT_GT(shown, -45);
    EXPECT_LT(shown, 45);
    ease.aim(0, 10.30);  // the same target does not restart
    // start is the time the current movement began. Had the repeated aim reset it to 10.30, a
    // target sent again on each frame would keep the needle from arriving.
    EXPECT_DOUBLE_EQ(ease.start, 10.24);
}

}  // namespace
}  // namespace quill
