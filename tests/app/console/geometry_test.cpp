// The console's plain geometry: the full-screen test, the master meter's height, the look identities
// and the margins of the ground and the column.
#include "app/console/main_view.h"
#include "app/strips/strip_meters.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// The two axes are judged apart, and either may fall short by one point at most: 1439 x 898 fails
// on its height alone. A window larger than the screen, 1600 x 1000, still counts.
TEST(ConsoleGeometry, FullScreenIsTheScreenLessAtMostOnePointEachWay) {
    const QSizeF screen(1440, 900);
    struct Case { QSizeF size; bool full; };
    const Case cases[] = {
        {{1440, 900}, true},  {{1439, 899}, true},  {{1439, 900}, true}, {{1440, 899}, true},
        {{1438, 899}, false}, {{1439, 898}, false}, {{1438, 898}, false}, {{1600, 1000}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainView::isFullScreen(c.size, screen), c.full) << c.size.width() << " x " << c.size.height();
    // An empty size and a null screen pointer both mean no screen, and both must answer false.
    EXPECT_FALSE(MainView::isFullScreen(QSizeF(1440, 900), std::optional<QSizeF>())) << "no screen, no full screen";
    EXPECT_FALSE(MainView::isFullScreen(QSizeF(1440, 900), static_cast<const QScreen*>(nullptr)));
}

TEST(ConsoleGeometry, MasterMeterIsATenthOfTheWindowRoundedAndAtLeastNinety) {
    // Halves round up: 905 gives 90.5 and so 91, while 904 gives 90.4 and so 90. A window of 700
    // would give 70, which the floor lifts to 90.
    const std::pair<double, double> cases[] = {{900, 90}, {905, 91}, {904, 90}, {1234, 123}, {1235, 124}, {700, 90}, {0, 90}};
    for (const auto& [window, meter] : cases) EXPECT_EQ(MasterMeter::height(window), meter) << window;
}

TEST(ConsoleGeometry, LookIdentities) {
    EXPECT_EQ(MainView::lookID(false, false), "machined-dark");
    EXPECT_EQ(MainView::lookID(true, false), "machined-light");
    EXPECT_EQ(MainView::lookID(false, true), "porcelain-dark");
    EXPECT_EQ(MainView::lookID(true, true), "porcelain-light");
}

TEST(ConsoleGeometry, MarginsInAWindowAndInFullScreen) {
    // The column keeps 20 points to the ground's right edge and 10 to its bottom in both states:
    // 54 - 34 and 50 - 40 here.
    EXPECT_EQ(MainView::groundMargins(false), QMargins(0, 0, 34, 40));
    EXPECT_EQ(MainView::columnMargins(false), QMargins(22, 34, 54, 50));
    EXPECT_EQ(MainView::groundMargins(true), QMargins(0, 0, 0, 0));
    EXPECT_EQ(MainView::columnMargins(true), QMargins(22, 34, 20, 10));
}

}  // namespace
}  // namespace quill
