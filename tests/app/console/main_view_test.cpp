// The console's root view on the simulated world: its sheets follow the model's flags, a look change
// rebuilds the content and leaves the flag sheets open, drops of other files change nothing, and the
// sections between the header and the output bus come and go in their order.
#include "app/console/edge_glow.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/console/strips_view.h"
#include "app/kit/console_transition.h"
#include "app/strips/search_field.h"
#include "app/equalizer/equalizer_sheet.h"
#include "app/setup/calibration_sheet.h"
#include "tests/app/console/console_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <fstream>

namespace quill::test {
namespace {

using Sheet = MainView::Sheet;

// Runs the root view against the model in both directions: a test changes a flag or value, lets
// events run and looks at the widgets, or closes a widget and looks at the flag. Guarded pointers
// (QPointer) turn null when their object is deleted, which is how the tests tell a deleted sheet
// or header from a hidden one. In this namespace the class name hides the palette that the
// header's tests call Console.
class Console : public ConsoleFixture {};

TEST_F(Console, EachFlagOpensItsSheetWindowModalAndClosingItClearsTheFlag) {
    MainView& v = console();
    struct Case {
        const char* name;
        Sheet sheet;
        std::function<void(bool)> set;
        std::function<bool()> get;
        QSize size;  // empty: not fixed here
    };
    AudioModel& m = *model;
    // A default QSize is invalid and so counts as empty, which makes the calibration case skip the
    // size check.
    const Case cases[] = {
        {"help", Sheet::help, [&](bool on) { m.setShowingHelp(on); }, [&] { return m.showingHelp(); }, QSize(560, 600)},
        {"scenes", Sheet::scenes, [&](bool on) { m.setShowingScenes(on); }, [&] { return m.showingScenes(); }, QSize(560, 520)},
        {"add", Sheet::add, [&](bool on) { m.setShowingAdd(on); }, [&] { return m.showingAdd(); }, QSize(480, 580)},
        {"calibration", Sheet::calibration, [&](bool on) { m.setShowingCalibration(on); }, [&] { return m.showingCalibration(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(true);
        QApplication::processEvents();
        QPointer<QDialog> sheet = v.sheet(c.sheet);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // The parent is the window and not the view's content, so replacing the content does not
        // delete an open sheet.
        EXPECT_EQ(sheet->parentWidget(), v.window());
        if (!c.size.isEmpty()) {
            EXPECT_EQ(sheet->size(), c.size);
        }
        // Telling the same value again opens no second sheet.
        c.set(true);
        // The same pointer shows that the sheet was neither doubled nor closed and opened anew.
        EXPECT_EQ(v.sheet(c.sheet), sheet.data());

        // From the sheet to the flag; the second half of the loop goes the other way, from the
        // flag to the sheet.
        sheet->reject();
        QApplication::processEvents();
        EXPECT_FALSE(c.get()) << "closing the sheet clears its flag";
        EXPECT_FALSE(sheet) << "a closed sheet is gone";

        // The model closing the flag closes the sheet.
        c.set(true);
        QApplication::processEvents();
        sheet = v.sheet(c.sheet);
        ASSERT_TRUE(sheet);
        c.set(false);
        QApplication::processEvents();
        // Hidden is enough here, since the object may still be waiting for its deletion.
        EXPECT_FALSE(sheet && sheet->isVisible());
    }
}

TEST_F(Console, TheEqualiserSheetFollowsTheEntryAndClosingItClearsIt) {
    MainView& v = console();
    model->openEqualizer(entry(kPlayer), std::nullopt);
    QApplication::processEvents();
    QPointer<QDialog> sheet = v.sheet(Sheet::equalizer);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // This sheet grows with the console: 940 by 660 passes through the context's scale, and int()
    // drops any fraction.
    EXPECT_EQ(sheet->size(), QSize(int(v.context()->metrics().pt(940)), int(v.context()->metrics().pt(660))));
    sheet->reject();
    QApplication::processEvents();
    // This sheet hangs on an optional entry instead of a flag, so closing it must leave the entry
    // empty.
    EXPECT_FALSE(model->equalizerFor().has_value());
}

TEST_F(Console, ALookChangeRebuildsTheContentAndKeepsTheFlagSheetsOpen) {
    MainView& v = console();
    model->setShowingHelp(true);
    QApplication::processEvents();
    QPointer<QDialog> help = v.sheet(Sheet::help);
    ASSERT_TRUE(help);
    // Guarded pointers to the old content, header and strips show later that these were deleted
    // and not just hidden.
    QPointer<QWidget> before = v.content();
    QPointer<HeaderBar> header = v.headerBar();
    QPointer<StripsView> strips = qobject_cast<StripsView*>(v.stripsView());
    ASSERT_TRUE(strips);
    // Typed text marks the old strips area: finding the field empty afterwards shows that a new
    // one was built.
    strips->searchRow()->field()->setText(QStringLiteral("radio"));
    EXPECT_EQ(v.builtLookID(), "machined-dark");

    // Through the sky key, as a user would.
    click(header->skyToggle());
    // Deletions put off with deleteLater wait for this kind of event. Delivering it now lets the
    // guarded pointers turn null before they are read.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(model->sky());
    EXPECT_EQ(v.builtLookID(), "machined-light");
    EXPECT_FALSE(before) << "the old content is gone";
    EXPECT_FALSE(header);
    ASSERT_TRUE(v.headerBar());
    EXPECT_TRUE(v.headerBar()->isVisible());
    EXPECT_TRUE(help && help->isVisible()) << "the help sheet stays open";
    EXPECT_TRUE(model->showingHelp());
    auto* rebuilt = qobject_cast<StripsView*>(v.stripsView());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_FALSE(strips) << "the old strips area is gone";
    EXPECT_TRUE(rebuilt->searchRow()->field()->text().isEmpty()) << "the strips' search starts empty again";

    // The other half of the look changes while the sky stays light, and the help sheet must
    // outlive this rebuild too.
    ThemeState::shared().setInterface(Interface::porcelain);
    QApplication::processEvents();
    EXPECT_EQ(v.builtLookID(), "porcelain-light");
    EXPECT_TRUE(help && help->isVisible());
    model->setSky(false);
}

TEST_F(Console, TheContextCarriesTheScaleAndTheNarrowFlag) {
    MainView& v = console(QSize(1180, 900));
    EXPECT_EQ(v.context()->metrics(), ConsoleMetrics(QSizeF(1180, 900)));
    EXPECT_EQ(ConsoleContext::find(v.headerBar()), v.context());
    host->resize(1880, 1400);
    QApplication::processEvents();
    EXPECT_EQ(v.context()->metrics(), ConsoleMetrics(QSizeF(1880, 1400)));
    // Makes sure the resize really moved the scale, as the comparison above would also hold if
    // both sizes gave the same factor.
    EXPECT_GT(v.context()->metrics().factor, 1.0);
    model->setCompactStrips(true);
    // No events are processed in between: the flag must reach the context within the model's call.
    EXPECT_TRUE(v.context()->compactStrips());
    EXPECT_TRUE(StripContext::compactFor(v.stripsView()));
}

TEST_F(Console, DroppingAFileThatIsNotAnApplicationChangesNothing) {
    MainView& v = console();
    const auto routesBefore = manager->settings().file().routes;
    const auto notRunningBefore = model->notRunning().size();
    const std::filesystem::path file = folder / "notes.txt";
    // The content is that of a desktop entry but the name ends in .txt, so content alone must not
    // make it an application. Running its command would create /tmp/never, which must not exist
    // before the test.
    std::ofstream(file) << "[Desktop Entry]\nName=Notes\nExec=touch /tmp/never\n";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDropEvent drop(QPointF(400, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&v, &drop);
    settle(0.5);
    EXPECT_EQ(manager->settings().file().routes, routesBefore);
    EXPECT_EQ(model->notRunning().size(), notRunningBefore);
    EXPECT_FALSE(std::filesystem::exists("/tmp/never"));
}

TEST_F(Console, BannersAndTheLimitNoticeStackBetweenTheHeaderAndTheOutputBus) {
    MainView& v = console();
    model->setLimitNotice(std::string("Too many pairs"));
    model->setNotice(Notice("Something to say", false));
    model->setDeviceAlert(DeviceAlert({CallModeNote{"headset", "Headset", "Low quality while in a call"}}, loop.uptime()));
    QApplication::processEvents();
    // Positions are final only once the column's transition has ended.
    v.columnTransition()->finish();
    ASSERT_TRUE(v.noticeBanner() && v.deviceAlertBanner() && v.limitNoticeRow());
    EXPECT_FALSE(v.noticeBanner()->isHidden());
    EXPECT_FALSE(v.deviceAlertBanner()->isHidden());
    // In this order, ten points apart.
    const std::vector<QWidget*> order = {v.headerBar(), v.noticeBanner(), v.deviceAlertBanner(), v.limitNoticeRow(),
                                         v.outputBus()};
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_EQ(order[i]->y(), order[i - 1]->geometry().bottom() + 1 + 10) << i;

    model->setNotice(std::nullopt);
    model->setLimitNotice(std::nullopt);
    QApplication::processEvents();
    // The two are put away differently: the banner stays as a hidden widget, while the limit
    // notice's row is reported as null.
    EXPECT_TRUE(v.noticeBanner()->isHidden()) << "a banner without a value takes no room";
    EXPECT_EQ(v.limitNoticeRow(), nullptr);
    EXPECT_FALSE(v.deviceAlertBanner()->isHidden());
}

TEST_F(Console, TheGlowFlashesOnlyForALaterArrivalAndLiesOverTheGround) {
    // Set before the view is built, so 3 is the count it starts from and not a new arrival.
    model->setEdgeAlertPulse(3);
    MainView& v = console();
    ASSERT_NE(v.edgeGlow(), nullptr);
    EXPECT_EQ(v.edgeGlow()->band(), QRectF(v.ground()->geometry()));
    run(1.0);
    EXPECT_EQ(v.edgeGlow()->red(), 0) << "a counter already above 0 when built shows nothing";
    // The step from 3 to 4 starts the flash: near full strength half a second later and back to
    // exactly 0 after three more.
    model->setEdgeAlertPulse(4);
    run(0.5);
    EXPECT_GT(v.edgeGlow()->red(), 0.9);
    run(3.0);
    EXPECT_EQ(v.edgeGlow()->red(), 0);
}

TEST_F(Console, TheGroundAndColumnLeaveTheWindowMarginsOutsideFullScreen) {
    MainView& v = console(QSize(1180, 900));
    ASSERT_FALSE(v.isFullScreen());
    // The ground comes to 1146 by 860 and the column, with its wider margins, to 1104 by 816.
    EXPECT_EQ(v.ground()->geometry(), QRect(0, 0, 1180 - 34, 900 - 40));
    EXPECT_EQ(v.column()->geometry(), QRect(22, 34, 1180 - 22 - 54, 900 - 34 - 50));
    EXPECT_EQ(v.masterMeter()->height(), 90);
    EXPECT_EQ(v.masterMeter()->width(), v.column()->width()) << "the master meter spans the column";
}

// The window's own screen decides, not the primary one: on a second, smaller monitor a window that
// fills it is full screen although it is smaller than the primary screen.
TEST_F(Console, FullScreenIsJudgedOnTheWindowsOwnScreen) {
    const auto screens = QGuiApplication::screens();
    // The second screen comes from the configuration that main writes when no platform, or plain
    // offscreen, is chosen; with another platform the machine needs two screens itself.
    ASSERT_GE(screens.size(), 2) << "the test program configures two screens";
    QScreen* second = screens[1];
    ASSERT_LT(second->geometry().width(), screens[0]->geometry().width());
    // Built by hand because the window must be moved to the second screen before it is sized and
    // shown.
    host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new MainView(*model, host.get());
    layout->addWidget(view);
    // Asking for the id creates the native window; before that windowHandle() would be null.
    host->winId();
    host->windowHandle()->setScreen(second);
    host->setGeometry(second->geometry());
    host->show();
    QApplication::processEvents();
    ASSERT_EQ(view->size(), second->geometry().size());
    // The second screen is 1280 by 1000 in main's configuration, so judged against the primary
    // one, 1920 by 1200, this would be false.
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_EQ(view->ground()->geometry(), view->rect());
    EXPECT_EQ(view->column()->geometry(), view->rect().marginsRemoved(QMargins(22, 34, 20, 10)));
}

}  // namespace
}  // namespace quill::test
