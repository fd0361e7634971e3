// The not-running tray on the model: its texts, set-up and merely installed applications, the
// context menu, and the popover's strip, always full-width.
#include "app/console/body_pieces.h"
#include "app/console/not_running_tray.h"
#include "app/strips/channel_strip.h"
#include "app/strips/strip_layout.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/console/body_fixture.h"

#include <QEnterEvent>
#include <QMenu>

namespace quill::test {
namespace {

// Builds a NotRunningTray over the fixture's model and works its icons the way a user would: by
// menu, click and hover. An icon comes from a saved route whose application is not running, or
// from the catalogue of installed applications. SetUp puts one music application into that
// catalogue, and the first test finds the tray empty until the model has loaded it. Changes made
// through the settings reach the tray by way of the model, so the tests settle before they look
// for icons again.
class Tray : public BodyFixture {
protected:
    void SetUp() override {
        BodyFixture::SetUp();
        catalogue->add("com.example.tunes", "Tunes", "public.app-category.music");
        catalogue->scanned = {"/apps/com.example.tunes.desktop"};
    }
};

TEST_F(Tray, ItListsSetUpAndInstalledMediaAppsEachWithItsLookAndHelp) {
    open();
    NotRunningTray tray(*model, host.get());
    EXPECT_TRUE(tray.icons().empty());
    EXPECT_EQ(tray.emptyText(), "Every app on the console is open");
    EXPECT_EQ(tray.height(), 48);

    manager->settings().replaceRoutes({route("com.example.gone", kUSB, "USB DAC", "Gone")}, manager->exclusions());
    // Brings in Tunes from the catalogue, while Gone comes from its saved route, hence two icons.
    model->loadInstalledApps();
    settle(0.2);
    ASSERT_EQ(tray.icons().size(), 2u);
    EXPECT_EQ(tray.emptyText(), "");

    struct Case { const char* id; double opacity; bool lamp; const char* help; };
    // A set-up application is opaque, has its lamp lit and names its speaker. One that is merely
    // installed is dimmed, has no lamp and invites a click.
    const Case cases[] = {
        {"com.example.gone", 1.0, true, "Gone plays on USB DAC when it starts"},
        {"com.example.tunes", 0.75, false, "Tunes: click to choose its speaker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TrayIcon* icon = tray.icon(c.id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->iconOpacity(), c.opacity);
        EXPECT_EQ(icon->lampShown(), c.lamp);
        EXPECT_EQ(icon->toolTip(), c.help);
        EXPECT_EQ(icon->accessibleName(), c.help);
    }
}

TEST_F(Tray, TheContextMenuOpensTheStripOrTakesTheAppOffTheConsole) {
    open({route("com.example.gone", kUSB, "USB DAC", "Gone")});
    NotRunningTray tray(*model, host.get());
    showHost();
    TrayIcon* icon = tray.icon("com.example.gone");
    ASSERT_NE(icon, nullptr);

    // Made without a parent, so the test owns the menu and can trigger its actions without showing
    // it.
    std::unique_ptr<QMenu> menu(icon->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Set Up Gone\u2026");
    EXPECT_EQ(menu->actions()[1]->text(), "Remove from Console");
    menu->actions()[0]->trigger();
    ASSERT_NE(icon->popover(), nullptr) << "the same popover as a click";
    EXPECT_EQ(icon->popover()->strip()->entry().id(), "com.example.gone");
    icon->popover()->close();
    // Runs the event loop, so that whatever closing leaves to it is done before the icon is asked
    // again. The click that follows shows that a closed popover can be opened anew.
    QApplication::processEvents();
    EXPECT_EQ(icon->popover(), nullptr);
    click(icon);
    ASSERT_NE(icon->popover(), nullptr);
    icon->popover()->close();

    // Comes last because it takes the icon out of the tray: the icon pointer must not be used
    // after this.
    menu->actions()[1]->trigger();
    settle(0.2);
    EXPECT_EQ(tray.icon("com.example.gone"), nullptr);
    EXPECT_EQ(model->undoState().undoName, "Remove Gone from Console");
    EXPECT_TRUE(saved("com.example.gone")) << "its route is kept";
}

TEST_F(Tray, ThePopoverStripIsFullWidthInNarrowModeAndHoverGrowsTheIcon) {
    // Two outputs, which is why the expected strip height below is worked out for 2.
    open({alsoOn(route("com.example.gone", kUSB, "USB DAC", "Gone"), kPhones, "Phones")});
    context->setMetrics(ConsoleMetrics::withFactor(1.3));
    // Narrow is set on the context and on the model alike, so the popover's strip has to stay wide
    // against both.
    context->setCompact(true);
    model->setCompactStrips(true);
    NotRunningTray tray(*model, host.get());
    showHost();
    TrayIcon* icon = tray.icon("com.example.gone");
    ASSERT_NE(icon, nullptr);
    icon->openPopover();
    ChannelStrip* strip = icon->popover()->strip();
    const ConsoleMetrics m = ConsoleMetrics::withFactor(1.3);
    const StripLayout wide(m, false);
    EXPECT_FALSE(strip->compact());
    EXPECT_EQ(strip->metrics(), m);
    EXPECT_EQ(strip->width(), int(std::round(wide.width())));
    EXPECT_EQ(strip->height(), int(std::round(wide.height(2, m.pt(220)))));
    // One pixel of tolerance, as widgets are laid out in whole pixels.
    EXPECT_NEAR(strip->faderHeight(), m.pt(220), 1);
    icon->popover()->close();

    // With reduced motion the icon takes its new size at once, so the scale can be compared right
    // after each event. The switch outlives this test unless it is turned off again at the end.
    desktop::ReduceMotion::setForTesting(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), icon->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(icon, &enter);
    EXPECT_TRUE(icon->hovering());
    EXPECT_DOUBLE_EQ(icon->scale(), TrayIcon::hoverScale);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(icon, &leave);
    EXPECT_DOUBLE_EQ(icon->scale(), 1.0);
    desktop::ReduceMotion::setForTesting(false);
}

TEST_F(Tray, ThePopoverOpensBelowItsIconOrAboveWhenTheScreenHasNoRoomUnderneath) {
    open({route("com.example.gone", kUSB, "USB DAC", "Gone")});
    // The stretch above the tray pushes it to the bottom of the host, so the host's height decides
    // how far down the screen the icon sits: near 300 there is room underneath, near 1190 there is
    // not.
    column->addStretch(1);
    NotRunningTray* tray = put(new NotRunningTray(*model, host.get()));
    showHost();
    struct Case { int hostHeight; bool below; };
    for (Case c : {Case{300, true}, Case{1190, false}}) {
        SCOPED_TRACE(c.hostHeight);
        host->setGeometry(0, 0, 1200, c.hostHeight);
        QApplication::processEvents();
        TrayIcon* icon = tray->icon("com.example.gone");
        ASSERT_NE(icon, nullptr);
        icon->openPopover();
        TrayPopover* popover = icon->popover();
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(popover->arrowOnTop(), c.below);
        // The icon's rectangle in screen coordinates, the same ones the popover's geometry uses.
        const QRect anchor(icon->mapToGlobal(QPoint(0, 0)), icon->size());
        if (c.below) EXPECT_GE(popover->geometry().top(), anchor.bottom());
        else EXPECT_LE(popover->geometry().bottom(), anchor.top());
        // Closed before the next round, which must open a popover placed for the new height.
        popover->close();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace quill::test
