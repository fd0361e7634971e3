// The strips area on the model: the search row from eight strips and its count, queries of spaces,
// the placeholder rule, the content height with the style's scroll bars, and the Narrow key.
#include "app/console/strips_view.h"
#include "app/strips/channel_strip.h"
#include "app/strips/search_field.h"
#include "app/strips/strip_layout.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "tests/app/console/body_fixture.h"

#include <QLineEdit>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>

namespace quill::test {
namespace {

// Puts a StripsView on a model with seven applications and reads back what it shows. SetUp gives
// the idle applications routes before it makes the view, so two strips stand in the playing group
// and five in the open one, one short of the search row. The tests then save routes, launch and
// quit processes, type queries or change style, scale and width, and compare names, texts and
// heights with values from StripLayout. Narrow mode travels from the model to the strips' context
// over a connection made in SetUp, so the view must be driven through both.
class Strips : public BodyFixture {
protected:
    // Seven strips: Player and Radio playing, Browser and four more open.
    hal::WorldSpec world() override {
        hal::WorldSpec w = BodyFixture::world();
        // The pids run from 504 (Alpha) to 507 (Delta). Tests quit applications by these numbers
        // and launch new ones from 508 up, so a name added here shifts into their range.
        int pid = 504;
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"})
            w.processes.push_back(processSpec(pid++, std::string("org.example.") + name, name, false));
        return w;
    }

    void SetUp() override {
        BodyFixture::SetUp();
        // Open applications show while they are set up.
        std::vector<AppRoutePreference> routes;
        for (const auto& p : world().processes)
            if (!p.runningOutput) routes.push_back(route(p.bundleID, kSpeakers, "Speakers", p.appName));
        open(routes);
        // The console root hands the Narrow Strips setting to the strips' context.
        QObject::connect(model.get(), &AudioModel::compactStripsChanged, context,
                         [this] { context->setCompact(model->compactStrips()); });
        view = new StripsView(*model, host.get());
        view->resize(1100, 700);
        showHost();
    }

    // Saves a route first and starts the process second, because an idle application gets a strip
    // only while it is set up. replaceRoutes() takes the whole list, so the saved routes are
    // copied and extended; passing the new one alone would drop the others.
    void launch(int32_t pid, const std::string& name) {
        std::vector<AppRoutePreference> routes = manager->settings().file().routes;
        routes.push_back(route("org.example." + name, kSpeakers, "Speakers", name));
        manager->settings().replaceRoutes(routes, manager->exclusions());
        // Qualified because this two-argument launch() hides the fixture's own.
        BodyFixture::launch(processSpec(pid, "org.example." + name, name, false));
    }

    // Sends real key presses to the line edit instead of calling setQuery(), so the way from the
    // field to the view is tested too. The old text is cleared first, since the keys would add to
    // it.
    void type(const QString& text) {
        QLineEdit* field = view->searchRow()->field()->field();
        field->clear();
        QTest::keyClicks(field, text);
    }

    // A hidden group counts as empty, whatever strips it may still hold. isHidden() looks at the
    // group's own state, so the answer does not depend on its parents being on the screen.
    static std::vector<std::string> names(StripGroup* group) {
        std::vector<std::string> out;
        if (group->isHidden()) return out;
        for (ChannelStrip* s : group->strips()) out.push_back(s->entry().identity.name);
        return out;
    }

    StripsView* view = nullptr;
};

TEST_F(Strips, TheSearchRowShowsFromEightStripsAndCountsWhatItShows) {
    EXPECT_TRUE(view->searchRow()->isHidden()) << "seven strips";
    EXPECT_EQ(names(view->playingGroup()), (std::vector<std::string>{"Player", "Radio"}));
    EXPECT_EQ(names(view->openGroup()), (std::vector<std::string>{"Alpha", "Beta", "Browser", "Delta", "Gamma"}));

    // A query of spaces is no query: nothing filtered, no row below eight strips.
    view->setQuery(QStringLiteral("  \t "));
    EXPECT_TRUE(view->searchRow()->isHidden());
    EXPECT_EQ(names(view->openGroup()).size(), 5u);
    EXPECT_EQ(view->placeholder(), nullptr);
    view->setQuery(QString());

    launch(508, "Epsilon");
    // isVisible() also needs every parent to be shown, which showHost() in SetUp provides.
    ASSERT_TRUE(view->searchRow()->isVisible());
    EXPECT_EQ(view->searchRow()->countText(), "8 inputs");

    launch(509, "Zeta radio");
    launch(510, "RADIOLAND");
    type(QStringLiteral("rAdIo"));
    // Seven strips and three launched make ten; Radio, Zeta radio and RADIOLAND match whatever
    // their case. The total stays unfiltered.
    EXPECT_EQ(view->searchRow()->countText(), "3 of 10 inputs");
    EXPECT_EQ(names(view->playingGroup()), (std::vector<std::string>{"Radio"}));
    EXPECT_EQ(names(view->openGroup()), (std::vector<std::string>{"RADIOLAND", "Zeta radio"}));
    EXPECT_EQ(view->placeholder(), nullptr);

    // Nothing matches: both groups go and the panel quotes the trimmed query.
    type(QStringLiteral("  zzz "));
    EXPECT_EQ(view->searchRow()->countText(), "0 of 10 inputs");
    EXPECT_TRUE(view->playingGroup()->isHidden());
    EXPECT_TRUE(view->openGroup()->isHidden());
    ASSERT_EQ(view->placeholder(), view->noMatch());
    EXPECT_EQ(view->noMatch()->text(), "No app matches \u201Czzz\u201D");

    // Only open applications match: the open group alone, at the leading edge.
    type(QStringLiteral("ALPHA"));
    EXPECT_TRUE(view->playingGroup()->isHidden());
    EXPECT_EQ(names(view->openGroup()), std::vector<std::string>{"Alpha"});
    // With the playing group hidden, no gap may be left where it stood.
    EXPECT_EQ(view->openGroup()->x(), 0);

    // The row stays while a query is set, so the filter can be cleared.
    quit({508, 509, 510, 504});
    EXPECT_TRUE(view->searchRow()->isVisible());
    view->searchRow()->field()->clearKey()->click();
    EXPECT_TRUE(view->searchRow()->isHidden());
    EXPECT_EQ(view->query(), "");
}

TEST_F(Strips, ThePlaceholderFollowsWhatIsOnTheConsoleAndTheQuery) {
    // Only a set-up application that is not running: the tray shows it, the area stays empty.
    manager->settings().replaceRoutes({route("com.example.gone", kUSB, "USB DAC", "Gone")}, manager->exclusions());
    // All seven applications quit: 501 to 503 from the fixture, 504 to 507 from world(). Their
    // routes were replaced beforehand, so Gone alone is left as set up and not running.
    quit({501, 502, 503, 504, 505, 506, 507});
    ASSERT_TRUE(model->playing().empty() && model->openApps().empty());
    ASSERT_FALSE(model->notRunning().empty());

    struct Row { const char* query; bool forgotten; const char* expected; };
    // Gone is in the tray, not in the area: without a query no panel shows, and a query for its
    // very name still finds nothing. Once nothing is set up either, the empty panel wins over the
    // query.
    const Row rows[] = {
        {"", false, "none"},
        {"Gone", false, "no match"},
        {"", true, "empty"},
        {"Gone", true, "empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.query) + (r.forgotten ? " / nothing at all" : " / one not running"));
        // Forgetting the route cannot be undone within the loop, so the rows that need Gone come
        // first. The second check skips the work when an earlier row has done it.
        if (r.forgotten && !model->notRunning().empty()) {
            manager->settings().replaceRoutes({}, manager->exclusions());
            model->refresh();
            settle(0.2);
            ASSERT_TRUE(model->notRunning().empty());
        }
        view->setQuery(QString::fromUtf8(r.query));
        const QWidget* shown = view->placeholder();
        const std::string what = !shown ? "none" : shown == view->emptyConsole() ? "empty" : "no match";
        EXPECT_EQ(what, r.expected);
        EXPECT_TRUE(view->playingGroup()->isHidden());
        EXPECT_TRUE(view->openGroup()->isHidden());
    }
}

// A style whose scroll bars overlay the content and take no room.
class TransientScrollBars : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

TEST_F(Strips, TheContentFillsTheVisibleHeightLessTheScrollBarsRoomOrScrolls) {
    // The expected height comes from StripLayout over the playing and open entries together,
    // because both groups share one height.
    const double group = StripLayout(ConsoleMetrics::base, false).groupHeight([&] {
        std::vector<AppEntry> all = model->playing();
        all.insert(all.end(), model->openApps().begin(), model->openApps().end());
        return all;
    }());
    EXPECT_EQ(view->groupHeight(), group);

    struct Case { bool transient; double room; };
    for (Case c : {Case{false, 16}, Case{true, 0}}) {
        SCOPED_TRACE(c.transient);
        // setStyle() does not take ownership, so the style is held here for as long as the view
        // uses it.
        std::unique_ptr<QStyle> style;
        if (c.transient) {
            style = std::make_unique<TransientScrollBars>();
            view->setStyle(style.get());
        }
        EXPECT_EQ(view->legacyScrollBars(), !c.transient);
        view->resize(1100, 900);
        // Lets the layout settle, so that the scroll area's height read next belongs to the new
        // size.
        QApplication::processEvents();
        const double visible = view->scrollArea()->height();
        EXPECT_EQ(view->availableHeight(), visible - c.room);
        // The room must exceed the strips' own height, or the next check could not tell filling
        // the window from merely fitting the strips.
        ASSERT_GT(visible - c.room, group);
        EXPECT_EQ(view->contentHeight(), visible - c.room) << "a tall window: the strips keep to the top";
        // A fractional height is rounded up to whole pixels, so the last part of a pixel is not
        // cut off.
        EXPECT_EQ(view->scrollArea()->widget()->height(), int(std::ceil(visible - c.room)));

        view->resize(1100, 200);
        QApplication::processEvents();
        EXPECT_EQ(view->contentHeight(), group) << "a short window scrolls";
        EXPECT_GT(view->scrollArea()->verticalScrollBar()->maximum(), 0);
        // Smaller than the 16 pixels the ordinary bars take: 8 - 16 would be -8 and must come out
        // as 0, while overlaid bars leave the full 8.
        view->scrollArea()->setFixedHeight(8);
        QApplication::processEvents();
        EXPECT_EQ(view->availableHeight(), std::max(0.0, 8 - c.room)) << "never below nothing";
        // setFixedHeight() set both limits. Both are released, or the area would still be 8 pixels
        // high when the next case resizes the view.
        view->scrollArea()->setMinimumHeight(0);
        view->scrollArea()->setMaximumHeight(QWIDGETSIZE_MAX);
        // The view must let go of the style before the unique_ptr destroys it at the end of this
        // round.
        if (c.transient) view->setStyle(nullptr);
    }
}

TEST_F(Strips, TheNarrowKeySwitchesTheStripsAndItsHelp) {
    // The eighth strip brings up the search row, which holds the key.
    launch(508, "Epsilon");
    NarrowKey* key = view->searchRow()->narrowKey();
    ASSERT_TRUE(key->isVisible());
    EXPECT_EQ(key->toolTip(), "Show narrow strips, so more apps fit (Ctrl+Alt+N)");
    EXPECT_EQ(key->accessibleDescription(), "Off");
    const double wide = view->groupHeight();
    // The click changes the model's setting, and the connection made in SetUp passes it to the
    // context, from which the strips take their width.
    click(key);
    EXPECT_TRUE(model->compactStrips());
    EXPECT_TRUE(key->narrow());
    EXPECT_EQ(key->toolTip(), "Show full-width strips (Ctrl+Alt+N)");
    EXPECT_EQ(key->accessibleDescription(), "On");
    const StripLayout narrow(ConsoleMetrics::base, true);
    ASSERT_FALSE(view->playingGroup()->strips().empty());
    EXPECT_EQ(view->playingGroup()->strips().front()->width(), int(std::round(narrow.width())));
    EXPECT_NE(view->groupHeight(), wide);
    click(key);
    EXPECT_FALSE(model->compactStrips());
    EXPECT_EQ(view->playingGroup()->strips().front()->width(), int(std::round(StripLayout().width())));
}

TEST_F(Strips, TheAreaFollowsTheConsolesScale) {
    const ConsoleMetrics large = ConsoleMetrics::withFactor(1.5);
    // Set on the context directly, with no wait afterwards: the view has to follow within the
    // call.
    context->setMetrics(large);
    std::vector<AppEntry> all = model->playing();
    all.insert(all.end(), model->openApps().begin(), model->openApps().end());
    EXPECT_EQ(view->groupHeight(), StripLayout(large, false).groupHeight(all));
    ASSERT_FALSE(view->openGroup()->strips().empty());
    EXPECT_EQ(view->openGroup()->strips().front()->width(), int(std::round(StripLayout(large, false).width())));
    // The content may be taller than the strips when the window has room to spare, but never
    // shorter, at this scale too.
    EXPECT_GE(view->scrollArea()->widget()->height(), int(view->groupHeight()));
}

TEST_F(Strips, TheLimitNoticeRowCarriesItsText) {
    LimitNoticeRow row(QStringLiteral("2 routes wait for room."), host.get());
    EXPECT_EQ(row.text(), "2 routes wait for room.");
    EXPECT_EQ(row.accessibleName(), "2 routes wait for room.");
    // The theme state is shared by the whole process, so the test ends with the sky off again.
    // colour() is static and reads that state at each call, which is why one row is enough for
    // both colours.
    ThemeState::shared().setSky(true);
    EXPECT_EQ(LimitNoticeRow::colour(), Paint::qcolor(Console::text()));
    ThemeState::shared().setSky(false);
    EXPECT_EQ(LimitNoticeRow::colour(), Paint::qcolor(Console::amber()));
}

}  // namespace
}  // namespace quill::test
