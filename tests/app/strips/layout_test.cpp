// The strip's geometry formulas.
#include "app/strips/strip_layout.h"
#include "app/model/app_entry.h"

#include <gtest/gtest.h>

namespace quill::test {
namespace {

// Checks the strip's height formulas with plain numbers, without any widget or model. A height is
// a fixed part plus the fader plus extra rows for further outputs, and a group is as high as its
// tallest strip plus 38. The tables spell the sums out term by term, so a failing case shows which
// part moved.
TEST(StripLayoutTest, WorkedExampleAndHeightTable) {
    const StripLayout wide(ConsoleMetrics::base, false);
    EXPECT_EQ(wide.fixedHeight(1), 222);
    EXPECT_EQ(wide.height(1, 130), 352);
    // The tallest strip counts, not the sum: 222 fixed + 130 fader = 352, and 352 + 38 for the
    // group = 390.
    EXPECT_EQ(wide.groupHeightForOutputCounts({1, 1}), 390);
    EXPECT_EQ(wide.groupHeightForOutputCounts({}), 16 + 6 + 16) << "an empty group";
    EXPECT_EQ(wide.groupHeight({}), 38);

    // fader is the length asked for, and the layout holds it between 130 and 320. Asking for 50
    // gives 222 + 130 = 352, asking for 1000 gives 222 + 320 = 542.
    struct Case {
        double factor;
        bool compact;
        int outputs;
        double fader;
        double height;
    };
    const Case cases[] = {
        {1, false, 1, 50, 352},     // shorter than the range: the shortest fader
        {1, false, 1, 1000, 542},   // longer: the longest
        {1, false, 0, 130, 352},    // no outputs count as one
        {1, false, 2, 130, 352 + 4 + 22 + 2 * (2 + 16)},
        {1, false, 3, 130, 352 + 2 * (4 + 22) + 3 * (2 + 16)},
        {1, false, 4, 130, 352 + 3 * (4 + 22) + 3 * (2 + 16)},  // three to four: only the more row
        {1, true, 1, 130, 222 - 4 + 78 + 130},                 // narrow: margins of 8, 78 under the fader
        {1, true, 2, 130, 222 - 4 + 78 + 130 + 4 + 22},        // the more row, never a level row
        {1, true, 4, 130, 222 - 4 + 78 + 130 + 4 + 22},
        // Factor 1.5: every term rounded on its own (pt(14)+3+pt(16) = 21+3+24, pt(22) = 33).
        {1.5, false, 1, 0, (24 + 6 + 33) + 66 + 30 + 2 * 48 + 5 * 9 + 2 * 15 + 195},
        {1.5, false, 2, 0, (24 + 6 + 33) + 66 + 30 + 2 * 48 + 5 * 9 + 2 * 15 + 195 + 6 + 33 + 2 * (3 + 24)},
        {1.5, true, 1, 0, (24 + 6 + 33) + 66 + 30 + 2 * 48 + 5 * 9 + (3 * 30 + 3 * 9) + 2 * 12 + 195},
    };
    for (const Case& c : cases) {
        const StripLayout layout(ConsoleMetrics::withFactor(c.factor), c.compact);
        EXPECT_EQ(layout.height(c.outputs, c.fader), c.height)
            << "factor " << c.factor << (c.compact ? " narrow " : " wide ") << c.outputs << " outputs";
    }
    // A narrow strip puts 78 more under the fader but saves 4 in margins, so one output needs 222
    // - 4 + 78 + 130 = 426.
    const StripLayout narrow(ConsoleMetrics::base, true);
    EXPECT_EQ(narrow.faderBlockExtra(), 78);
    EXPECT_EQ(narrow.width(), 112);
    EXPECT_EQ(wide.width(), 180);
}

TEST(StripLayoutTest, GroupHeightTakesTheTallestStripByItsOutputs) {
    AppRoutePreference two("com.example.two", "Two", "A", "Speakers A", 1.0f);
    RouteOutput extra;
    extra.uid = "B";
    extra.name = "Speakers B";
    two.extraOutputs = std::vector<RouteOutput>{extra};
    const AppEntry notSetUp(AppIdentity("com.example.one", "One"), std::nullopt, false, true, false, {});
    const AppEntry withTwo(AppIdentity("com.example.two", "Two"), two, true, true, true, {});
    const StripLayout wide;
    // An application that isn't set up has no outputs and is measured as if it had one.
    EXPECT_EQ(wide.groupHeight({notSetUp}), 390);
    // The second output adds a chip row of 4 + 22 and two level rows of 2 + 16, so the group grows
    // from 390 to 452.
    EXPECT_EQ(wide.groupHeight({notSetUp, withTwo}), 390 + 4 + 22 + 2 * (2 + 16));
    EXPECT_EQ(StripLayout(ConsoleMetrics::base, true).groupHeight({withTwo}), 222 - 4 + 78 + 130 + 4 + 22 + 38);
}

}  // namespace
}  // namespace quill::test
