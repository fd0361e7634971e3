// The About panel, the edge glow (in virtual time) and the help sheet.
#include "app/console/about_panel.h"
#include "app/console/edge_glow.h"
#include "app/console/help_sheet.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "core/manager/route_manager.h"
#include "core/state/app_route_preference.h"
#include "platform/desktop/reduce_motion.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_loop.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace quill {
namespace {

// Drives the About panel, the edge glow and the help sheet as live widgets and reads their state
// back through accessors. The glow tests share a fixture that installs a virtual loop, so a glow
// moves only when the test advances the clock. The help tests compare the section text with the
// engine's own limits and with what each kind of desktop offers, then work the sheet's buttons,
// keys and scrolling. Reduce motion, the installed loop and the theme's interface are
// process-wide, so whatever changes them here has to put them back.
TEST(About, NameVersionBuildAndCredits) {
    AboutPanel::show();
    AboutDialog* panel = AboutPanel::current();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "About Quillotone");
    EXPECT_EQ(panel->nameLabel()->text(), "Quillotone");
    EXPECT_EQ(panel->versionLabel()->text(), "Version 0.2.0 (2)");
    EXPECT_EQ(panel->titleLabel()->text(), "Quillo Tone");
    EXPECT_EQ(panel->taglineLabel()->text(),
              "A mixing console for every app on your computer.\nNo account. No telemetry. Nothing leaves this computer.");
    // None of the script faces is installed here: the heavy system face of the same size.
    EXPECT_EQ(panel->titleLabel()->font().pointSizeF(), KitFonts::system(30).pointSizeF());
    EXPECT_EQ(panel->titleLabel()->font().weight(), QFont::Black);
    EXPECT_NE(panel->titleLabel()->graphicsEffect(), nullptr) << "the glow";
    // A second call brings the same panel forward.
    AboutPanel::show();
    EXPECT_EQ(AboutPanel::current(), panel);
    panel->close();
}

class Glow : public testing::Test {
protected:
    // The loop goes in before a test body builds its glow, so the glow's timing follows
    // loop.advance and not the real clock.
    void SetUp() override {
        dispatch::install(&loop);
        desktop::ReduceMotion::setForTesting(false);
    }
    // Runs after the test's own glows are gone but before the loop member is destroyed; leaving
    // the loop installed would have dispatch hold a dangling pointer.
    void TearDown() override {
        desktop::ReduceMotion::setForTesting(false);
        dispatch::install(nullptr);
    }
    dispatch::VirtualLoop loop;
};

TEST_F(Glow, TheFirstValueShowsNothingAndAChangeRisesThreeTimesThenFades) {
    EdgeGlow glow(4);
    EXPECT_EQ(glow.red(), 0) << "built while the counter is above 0: no glow";
    // Setting the value it was built with is not a change, so nothing starts; only the step from 4
    // to 5 below does.
    glow.setPulse(4);
    EXPECT_EQ(glow.red(), 0);
    glow.setPulse(5);
    // Up, down, up, down, up in half-second steps; full at the end of each rise, dark between.
    const std::pair<double, double> path[] = {{0.5, 1}, {0.5, 0}, {0.5, 1}, {0.5, 0}, {0.5, 1}};
    // Each step is an amount to advance, not a moment: the checks fall at 0.5, 1, 1.5, 2 and 2.5
    // s, and the last leaves the glow full.
    for (const auto& [step, value] : path) {
        loop.advance(step);
        EXPECT_NEAR(glow.red(), value, 1e-6) << loop.uptime();
    }
    // The fade starts at 2.5 s and takes half a second.
    loop.advance(0.25);
    // At 2.75 s the fade is half way. The wide bounds ask only that it is under way, whatever its
    // curve.
    EXPECT_GT(glow.red(), 0.05);
    EXPECT_LT(glow.red(), 0.95);
    loop.advance(0.25);
    EXPECT_EQ(glow.red(), 0);
}

TEST_F(Glow, ReducedMotionShowsAtOnceStaysTwoSecondsAndFadesOverSixTenths) {
    desktop::ReduceMotion::setForTesting(true);
    EdgeGlow glow(0);
    glow.setPulse(1);
    EXPECT_EQ(glow.red(), 1) << "at once, no pulsing";
    loop.advance(1.0);
    EXPECT_EQ(glow.red(), 1);
    // 1.999 s after the pulse, a millisecond before the hold ends, so the glow must still be full.
    loop.advance(0.999);
    EXPECT_EQ(glow.red(), 1);
    // Now at 2.299 s, about half way through the 0.6 s fade.
    loop.advance(0.3);
    EXPECT_GT(glow.red(), 0.05);
    EXPECT_LT(glow.red(), 0.95);
    // Reaches 2.6 s, the two seconds of hold plus the whole fade.
    loop.advance(0.301);
    EXPECT_EQ(glow.red(), 0);
}

TEST_F(Glow, ClicksPassThroughToTheControlsUnderTheBand) {
    QWidget window;
    // The window counts as visible to Qt, which childAt needs of the children, without appearing
    // on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Under"), &window);
    button->setGeometry(2, 2, 80, 30);
    // Made after the button, so it is stacked above it. In the other order the button would be hit
    // whether or not the glow let clicks through.
    auto* glow = new EdgeGlow(0, &window);
    glow->setGeometry(window.rect());
    glow->setBand(QRectF(window.rect()));
    window.show();
    glow->setPulse(1);
    // Stops at the top of the first rise, so the hit test runs while the glow is really showing.
    loop.advance(0.5);
    ASSERT_GT(glow->red(), 0.9);
    // The point lies inside both the button and the glow, which covers the whole window.
    QWidget* hit = window.childAt(10, 10);
    ASSERT_EQ(hit, button) << "the glow over it takes no clicks";
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, QPoint(10, 10)));
    EXPECT_FALSE(clicked.isEmpty());
    EXPECT_EQ(Console::edgeAlert(), Console::red());
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_EQ(Console::edgeAlert(), SetupPorcelain::bad()) << "the porcelain interface glows in its own red";
    // The theme state is shared, so the interface goes back for the tests that follow.
    ThemeState::shared().setInterface(Interface::current);
}

TEST(Help, SixteenSectionsInOrderWithTheEnginesLimits) {
    const PlatformWords::Desktop desktop{};  // named: a reference into a list made from a temporary looks dangling
    const auto& sections = HelpContent::sections(desktop);
    std::vector<QString> titles;
    for (const auto& s : sections) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<QString>{
                          "Every app is a channel strip", "Send an app to a speaker", "Many speakers at once",
                          "Equalizer and presets", "New devices", "Bass and volume", "Precise control and the keyboard",
                          "What Quillotone did", "Playing in two places", "Scenes", "Pausing",
                          "Hearing other apps", "When a speaker disconnects", "Good to know",
                          "When something goes wrong", "Privacy"}));
    // The third section, "Many speakers at once" in the list above.
    const QString& three = sections[2].body;
    // Built from the engine's constants, so changing a limit without the help text following it
    // fails here.
    const QString outputs = QStringLiteral("(up to %1); past three").arg(AppRoutePreference::maxOutputs);
    const QString budget = QStringLiteral("routes at most %1 app-and-speaker pairs").arg(RouteManager::defaultLiveRouteBudget);
    EXPECT_TRUE(three.contains(outputs)) << three.toStdString();
    EXPECT_TRUE(three.contains(budget)) << three.toStdString();
    EXPECT_TRUE(three.contains(QStringLiteral("a \u201C+N more\u201D chip")));
    // Compares addresses: the call without an argument must return the very list made for a
    // default Desktop.
    EXPECT_EQ(&HelpContent::sections(), &sections) << "built once";
}

// The sections that name the mixer's place and the sound server say what this desktop offers.
TEST(Help, TheMixersPlaceAndTheServerFollowTheDesktop) {
    // The strings are fragments of section bodies. The pausing one must end its section; the
    // others may stand anywhere in theirs.
    struct Case {
        PlatformWords::Desktop desktop;
        const char* scenes;
        const char* pausing;
        const char* server;
        const char* hearing;
    };
    const Case cases[] = {
        {{true, true}, "any app; the tray icon and the Scenes menu list them too.", "The tray icon has the same switch.",
         "Quillotone plays through the desktop's PipeWire.", "elsewhere; the desktop's PipeWire asks no permission for that."},
        {{false, true}, "the mixer (Window \u203A Mixer (Meta+Ctrl+Alt+M)) and the Scenes menu list them too.",
         "The mixer, Window \u203A Mixer (Meta+Ctrl+Alt+M), has the same switch.", "the desktop's PipeWire.",
         "the desktop's PipeWire asks no permission for that."},
        {{false, false}, "Window \u203A Mixer (Meta+Ctrl+Alt+M)", "has the same switch.",
         "Quillotone plays through a simulated sound server, not the desktop's PipeWire.",
         "elsewhere; the simulated sound server it plays through here asks no permission for that."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.desktop.tray ? "tray" : "no tray") + (c.desktop.pipewire ? ", PipeWire" : ", simulated"));
        const auto& sections = HelpContent::sections(c.desktop);
        // Keyed by title, so the lookups don't depend on section order. A missing title yields an
        // empty body, which fails the checks below.
        std::map<QString, QString> body;
        for (const auto& section : sections) body[section.title] = section.body;
        EXPECT_TRUE(body["Scenes"].contains(QString::fromUtf8(c.scenes))) << body["Scenes"].toStdString();
        EXPECT_TRUE(body["Pausing"].endsWith(QString::fromUtf8(c.pausing))) << body["Pausing"].toStdString();
        EXPECT_TRUE(body["Good to know"].contains(QString::fromUtf8(c.server))) << body["Good to know"].toStdString();
        const QString& hearing = body["Hearing other apps"];
        EXPECT_TRUE(hearing.contains(QString::fromUtf8(c.hearing))) << hearing.toStdString();
        // Works both ways: this section must name PipeWire when the desktop has it and must not
        // when the server is simulated.
        EXPECT_EQ(hearing.contains("PipeWire"), c.desktop.pipewire) << hearing.toStdString();
        for (const auto& section : sections) EXPECT_FALSE(section.body.contains("menu-bar")) << section.title.toStdString();
        EXPECT_EQ(&HelpContent::sections(c.desktop), &sections) << "built once";
    }
}

TEST(Help, TheSheetsButtonsAndKeys) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(900, 900);
    window.show();
    {
        auto* sheet = new HelpSheet({}, &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Turns null when the sheet is deleted; the raw pointer can't tell.
        QPointer<HelpSheet> guard(sheet);
        sheet->open();
        EXPECT_EQ(sheet->size(), QSize(560, 600));
        EXPECT_FALSE(sheet->setupGuideButton()->isEnabled()) << "no hook, no guide";
        EXPECT_TRUE(sheet->doneButton()->isDefault());
        QSignalSpy finished(sheet, &QDialog::finished);
        QTest::keyClick(sheet, Qt::Key_Return);
        EXPECT_FALSE(finished.isEmpty()) << "Return closes";
        // Deletion on close is deferred, so the sheet goes only once events are processed.
        QApplication::processEvents();
        EXPECT_FALSE(guard);
    }
    {
        int guides = 0;
        bool closedFirst = false;
        // Declared ahead of the sheet because the callback looks at the sheet, which doesn't exist
        // yet while its constructor arguments are made. It is captured by reference and filled in
        // before any click.
        QPointer<HelpSheet> guard;
        auto* real = new HelpSheet([&] { ++guides; closedFirst = guard && !guard->isVisible(); }, &window);
        guard = real;
        real->open();
        ASSERT_TRUE(real->setupGuideButton()->isEnabled());
        QTest::mouseClick(real->setupGuideButton(), Qt::LeftButton);
        EXPECT_EQ(guides, 1);
        EXPECT_TRUE(closedFirst) << "the sheet closes before the guide opens";
        // Delete on close isn't set on this one, so the test removes it before the guard and
        // counters its callback refers to go out of scope.
        delete real;
    }
}

TEST(Help, LongSectionsWrapAndTheColumnScrolls) {
    HelpSheet sheet({});
    sheet.show();
    // Lets the layout settle before heights and widths are read.
    QApplication::processEvents();
    QScrollArea* scroll = sheet.scrollArea();
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
    const auto bodies = scroll->widget()->findChildren<QLabel*>("helpBody");
    // One body per section title; the fixed count also keeps the loop below from passing on an
    // empty list.
    ASSERT_EQ(bodies.size(), 16);
    for (QLabel* body : bodies) {
        EXPECT_TRUE(body->wordWrap());
        // No body is wider than the visible column, so long text wraps instead of running out of
        // sight.
        EXPECT_LE(body->width(), scroll->viewport()->width());
    }
    sheet.close();
}

}  // namespace
}  // namespace quill
