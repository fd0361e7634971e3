// The header bar on the simulated world: the status display's texts and tooltip while routing and
// paused, the power key, the status display opening and closing the events drawer, and the keys.
#include "app/console/header_bar.h"
#include "app/console/more_menu.h"
#include "app/strips/strip_keys.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/window_drag_area.h"
#include "tests/app/console/console_fixture.h"

#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

namespace quill::test {
namespace {

// Drives the header from both ends: a test clicks a key or sets the model, lets events or
// simulated time run, then reads texts, colours and geometry back from the widgets. The view, the
// model and the simulated sound come from the base fixture. A look change replaces the header, so
// a test that makes one has to ask the view for the header again instead of keeping its old
// pointer.
class Header : public ConsoleFixture {};

// The status display's tooltip counts the applications routed; opened as the desktop opens it (through
// the program's tooltip filter) and left on screen while one goes back to the system, it counts them now.
TEST_F(Header, TheStatusTooltipOnScreenFollowsTheCountOfRoutedApps) {
    MainView& v = console();
    StatusDisplayView* status = v.headerBar()->statusDisplay();
    settle(0.5);
    model->refresh();
    ASSERT_EQ(model->summary(), "Routing 2 apps");
    const QPoint at = status->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, status->mapToGlobal(at));
    // Sent through the application object so that application-wide event filters see it; calling
    // the widget's own handler would bypass them.
    QApplication::sendEvent(status, &help);
    // The tooltip's text may carry markup and line breaks. Passing it through a document and
    // collapsing the white space leaves the bare words, read afresh on each call.
    auto onScreen = [] {
        QTextDocument doc;
        doc.setHtml(QToolTip::text());
        return doc.toPlainText().simplified().toStdString();
    };
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(onScreen(), "Routing 2 apps \u00B7 Click for the events log.");
    // Taking the radio's output away ends its route, so the count falls from 2 to 1 while the
    // tooltip stays open.
    model->setOutput(std::nullopt, entry(kRadio));
    settle(0.5);
    model->refresh();
    QApplication::processEvents();
    ASSERT_EQ(model->summary(), "Routing 1 app");
    // A tooltip that had closed would have no text to compare, so its visibility is required
    // first.
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(onScreen(), "Routing 1 app \u00B7 Click for the events log.") << "the tooltip kept the count it opened with";
    // The tooltip belongs to the whole program, so it is hidden here or it could still be up when
    // the next test starts.
    QToolTip::hideText();
}

TEST_F(Header, PausedAndRoutingTextsOfTheStatusDisplayAndThePowerKey) {
    MainView& v = console();
    HeaderBar* h = v.headerBar();
    StatusDisplayView* status = h->statusDisplay();
    // The expected texts are built from the model's own summary: the display shows it in capitals,
    // the tooltip keeps its case.
    const QString summary = QString::fromStdString(model->summary());
    EXPECT_EQ(status->shownText(), summary.toUpper());
    EXPECT_EQ(status->toolTip(), summary + " \u00B7 Click for the events log.");
    EXPECT_EQ(status->lampColour(), Console::green());
    EXPECT_EQ(status->textColour(), Console::cyan());
    EXPECT_EQ(h->powerButton()->text(), "ROUTING");
    EXPECT_EQ(h->powerButton()->toolTip(), "Pause all routing. Your choices are kept.");
    EXPECT_EQ(h->powerButton()->accessibleName(), "Routing on");

    // Measured before the pause as a baseline. Without it the check for under 0.01 further down
    // would also pass if the radio had never played on the DAC.
    const float before = tone(kUSB, 0.1, kRadioHz);
    ASSERT_GT(before, 0.05f) << "the radio plays on the DAC while routing";
    click(h->powerButton());
    settle(0.5);
    ASSERT_TRUE(model->paused());
    EXPECT_EQ(status->shownText(), "PAUSED \u00B7 APPS PLAY AS USUAL");
    EXPECT_TRUE(status->toolTip().startsWith(QString::fromStdString(model->summary())));
    EXPECT_EQ(status->toolTip(), "Paused. Every app plays where the system sends it. \u00B7 Click for the events log.");
    EXPECT_EQ(status->lampColour(), Console::amber());
    EXPECT_EQ(status->textColour(), Console::amber());
    // The key's text names the present state, while its tooltip names what a click would do.
    EXPECT_EQ(h->powerButton()->text(), "PAUSED");
    EXPECT_EQ(h->powerButton()->toolTip(), "Resume routing");
    EXPECT_EQ(h->powerButton()->accessibleName(), "Routing paused");
    EXPECT_EQ(h->powerButton()->buttonStyle().tint, Console::amber());
    EXPECT_LT(tone(kUSB, 0.1, kRadioHz), 0.01f) << "paused, the radio leaves the DAC";

    // No route is set again before the tone is measured, so its return shows that the pause kept
    // the user's choices.
    click(h->powerButton());
    settle(0.5);
    EXPECT_FALSE(model->paused());
    EXPECT_EQ(h->powerButton()->text(), "ROUTING");
    EXPECT_GT(tone(kUSB, 0.1, kRadioHz), 0.05f);
}

TEST_F(Header, PorcelainDrawsTheStatusInInkWhileTheLampKeepsItsColour) {
    // Set before the console is built, so the header is made in this look from the start and no
    // rebuild is involved.
    ThemeState::shared().setInterface(Interface::porcelain);
    MainView& v = console();
    model->setPaused(true);
    StatusDisplayView* status = v.headerBar()->statusDisplay();
    EXPECT_EQ(status->textColour(), Porcelain::text());
    EXPECT_EQ(status->lampColour(), Console::amber());
}

TEST_F(Header, ClickingTheStatusDisplayTwiceOpensAndClosesTheEventsDrawer) {
    MainView& v = console();
    click(v.headerBar()->statusDisplay());
    QApplication::processEvents();
    EXPECT_TRUE(model->showingEvents());
    ASSERT_TRUE(v.eventsDrawer());
    EXPECT_TRUE(v.eventsDrawer()->isVisible());
    // This waits in real time; read earlier, the drawer's position could be one from the middle of
    // the slide.
    QTest::qWait(400);  // it slides in from the trailing edge
    EXPECT_EQ(v.eventsDrawer()->geometry().top(), 94);
    // The 34 is the ground's right margin and the 20 the column's distance from the ground. The
    // last 1 is there because QRect::right() is the last column inside the rectangle, not the edge
    // after it.
    EXPECT_EQ(v.eventsDrawer()->geometry().right(), v.width() - 34 - 20 - 1);
    click(v.headerBar()->statusDisplay());
    QApplication::processEvents();
    EXPECT_FALSE(model->showingEvents());
    // A closed drawer is reported as null, not as a hidden widget.
    EXPECT_EQ(v.eventsDrawer(), nullptr);
}

TEST_F(Header, TheKeysActOnTheModel) {
    MainView& v = console();
    HeaderBar* h = v.headerBar();
    click(h->setUpKey());
    EXPECT_TRUE(model->showingAdd());
    // The Add sheet is window modal, so its flag is cleared before other keys of this window are
    // tried.
    model->setShowingAdd(false);

    // Without a Now Playing hook the key does nothing; with one it calls it.
    click(h->playerButton());
    int players = 0;
    model->openPlayer = [&] { ++players; };
    click(h->playerButton());
    EXPECT_EQ(players, 1);

    int opened = 0;
    // The hook counts in a local variable held by reference, so it is valid only while this test
    // body runs.
    model->openVisuals = [&] { ++opened; };
    model->closeVisuals = [] {};
    EXPECT_EQ(h->visualsButton()->label().colour, Console::textDim());
    click(h->visualsButton());
    EXPECT_TRUE(model->visualsOn());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(h->visualsButton()->label().colour, Console::cyan());
    EXPECT_TRUE(h->visualsButton()->buttonStyle().lit);
    EXPECT_TRUE(h->visualsButton()->toolTip().startsWith("Visualizer on"));

    EXPECT_EQ(h->skyToggle()->label().symbol, "sun.max.fill");
    EXPECT_EQ(h->skyToggle()->toolTip(), "Switch to the Sky look");
    click(h->skyToggle());
    QApplication::processEvents();
    EXPECT_TRUE(model->sky());
    // The look change has replaced the header, so h must not be used from here on.
    HeaderBar* rebuilt = v.headerBar();
    EXPECT_EQ(rebuilt->skyToggle()->label().symbol, "moon.stars.fill");
    EXPECT_EQ(rebuilt->skyToggle()->toolTip(), "Switch to the night console");
    model->setSky(false);
}

// Both looks, both skies, in every direction of the switch: after each switch every key of the rebuilt
// header carries the colours of the look it now shows, and is drawn at full opacity.
TEST_F(Header, EveryKeyTakesTheColoursOfTheLookItShowsAfterEachSwitch) {
    MainView& v = console();
    // Takes the expected sky from the model at the time of the call, so the same check serves
    // after any step.
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        // The rebuild has to finish before the header is fetched, or the pointer could be to the
        // outgoing one.
        QApplication::processEvents();
        HeaderBar* h = v.headerBar();
        const bool sky = model->sky();
        // A failed ASSERT leaves this lambda, not the test, so the later switches are still tried.
        ASSERT_EQ(Console::sky(), sky) << "the palette follows the model";
        struct Key {
            HeaderKey* key;
            Color label;
        };
        // The colours are asked for here, after the switch, so that they come from the palette now
        // in force.
        const Key keys[] = {
            {h->setUpKey(), Console::text()},
            {h->powerButton(), Console::green()},
            {h->playerButton(), Console::cyan()},
            {h->visualsButton(), model->visualsOn() ? Console::cyan() : Console::textDim()},
            {h->skyToggle(), sky ? Console::cyan() : Console::amber()},
        };
        for (const Key& k : keys) {
            SCOPED_TRACE(k.key->objectName().toStdString());
            EXPECT_EQ(k.key->label().colour, k.label);
            EXPECT_TRUE(k.key->isEnabled()) << "a disabled key is drawn faded";
            // An opacity effect on a parent fades the key as well, so the walk goes up from the
            // key to just below the root view.
            for (QWidget* w = k.key; w != nullptr && w != &v; w = w->parentWidget())
                if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) {
                    EXPECT_EQ(fade->opacity(), 1.0) << w->objectName().toStdString() << " is faded";
                }
        }
        EXPECT_EQ(h->powerButton()->buttonStyle().tint, Console::green());
        EXPECT_EQ(h->skyToggle()->buttonStyle().lit, sky);
    };
    check("night, machined");
    click(v.headerBar()->skyToggle());
    check("night to sky by the key");
    click(v.headerBar()->skyToggle());
    check("sky to night by the key");
    // With the two clicks above, these six steps cover the eight single changes between the four
    // looks: both sky directions in each interface and both interface directions under each sky.
    // Each step starts from the look the one before it left, so their order matters.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"porcelain, night", [] { ThemeState::shared().setInterface(Interface::porcelain); }},
        {"porcelain, night to sky", [&] { model->setSky(true); }},
        {"porcelain to machined, sky", [] { ThemeState::shared().setInterface(Interface::current); }},
        {"machined to porcelain, sky", [] { ThemeState::shared().setInterface(Interface::porcelain); }},
        {"porcelain, sky to night", [&] { model->setSky(false); }},
        {"porcelain to machined, night", [] { ThemeState::shared().setInterface(Interface::current); }},
    };
    for (const auto& [when, step] : steps) {
        step();
        check(when);
    }
}

// At the console's default size the row leaves the status display room for a whole sentence at full
// size: the faces of neighbouring keys stand 10 points apart, their shadows and the wordmark's glow
// reaching over the spacing rather than widening it.
TEST_F(Header, TheStatusDisplayShowsAWholeSentenceAtTheDefaultSize) {
    MainView& v = console(QSize(1180, 900));
    HeaderBar* h = v.headerBar();
    StatusDisplayView* status = h->statusDisplay();
    for (const QString& text : {QStringLiteral("Choose where each app plays"), HeaderBar::pausedText}) {
        SCOPED_TRACE(text.toStdString());
        // Sets the display directly, past the model, so a later status update from the model would
        // overwrite it.
        status->setStatus({text.toStdString(), false});
        // Ends the change of text at once, so that the width below is measured for the new text.
        status->textTransition()->finish();
        QApplication::processEvents();
        EXPECT_GE(status->width(), status->sizeHint().width()) << "shrunk or cut at 1180 points";
    }
    QWidget* keys[] = {h->setUpKey(), h->powerButton(), h->scenesMenu(), h->clearSoloButton(),
                       h->playerButton(), h->visualsButton(), h->skyToggle(), h->moreMenu()};
    for (size_t i = 0; i + 1 < std::size(keys); ++i) {
        // Faces are compared, not widgets, since a widget also holds room for its shadow. A key at
        // x 100, 60 wide, with 6 of overflow on the right has its face end at 100 + 60 - 6 = 154;
        // with 10 of spacing the next face must start at 164, wherever its own widget begins.
        const int faceRight = keys[i]->geometry().right() + 1 - HeaderBar::overflow(keys[i]).right();
        const int nextLeft = keys[i + 1]->x() + HeaderBar::overflow(keys[i + 1]).left();
        EXPECT_EQ(nextLeft - faceRight, HeaderBar::spacing) << keys[i]->objectName().toStdString();
    }
    const int statusRight = status->geometry().right() + 1;
    // The flexible space has one spacing on each side, hence two spacings plus its own 8: with a
    // spacing of 10, at least 28 points.
    EXPECT_GE(h->setUpKey()->x() + HeaderBar::overflow(h->setUpKey()).left() - statusRight, 2 * HeaderBar::spacing + 8)
        << "the flexible space keeps 8 points";
}

// At the console's minimum width, in every look and with every kind of status, the row fits: the
// wordmark whole, every key at its ideal size (text keys give way to their symbols, VISUALIZER first),
// the status's whole text (shrunk to 0.8 at most), nothing overlapping and nothing past the edge.
TEST_F(Header, AtTheMinimumWidthEverythingIsWholeAndApart) {
    struct Look {
        bool porcelain, sky;
    } looks[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Look& look : looks) {
        ThemeState::shared().setInterface(look.porcelain ? Interface::porcelain : Interface::current);
        model->setSky(look.sky);
        // The look is set before this call, so the new view is built in it.
        MainView& v = console(QSize(MainView::minimumWidth, MainView::minimumHeight));
        HeaderBar* h = v.headerBar();
        StatusDisplayView* status = h->statusDisplay();
        for (const QString& text : {QStringLiteral("Choose where each app plays"), HeaderBar::pausedText,
                                    QStringLiteral("Routing 2 apps")}) {
            SCOPED_TRACE(std::string(look.porcelain ? "porcelain" : "machined") + (look.sky ? " sky, " : " night, ") +
                         text.toStdString());
            status->setStatus({text.toStdString(), false});
            status->textTransition()->finish();
            // Resizing to the present size would send no resize event, so the width goes up by one
            // and back, ending where it began.
            h->resize(h->width() + 1, h->height());  // as a resize of the window lays the row out again
            h->resize(h->width() - 1, h->height());
            QApplication::processEvents();
            QWidget* wordmark = h->findChild<QWidget*>(QStringLiteral("wordmark"));
            ASSERT_NE(wordmark, nullptr);
            EXPECT_EQ(wordmark->width(), wordmark->sizeHint().width()) << "the wordmark whole";
            // The ideal width may have a fraction while widgets have whole widths: for 231.6 a
            // width of 231 is enough.
            EXPECT_GE(status->width(), int(std::floor(status->wholeWidth()))) << "the status's whole text";
            std::vector<QWidget*> row{wordmark, status, h->setUpKey(), h->powerButton(), h->scenesMenu(), h->clearSoloButton(),
                                      h->playerButton(), h->visualsButton(), h->skyToggle(), h->moreMenu()};
            // Carries the end of the last face along the row. The next face may touch it but not
            // start before it; shadows may overlap, as the overflow is taken off first.
            int right = 0;
            for (QWidget* item : row) {
                const QRect face = item->geometry().marginsRemoved(HeaderBar::overflow(item));
                EXPECT_GE(face.left(), right) << item->objectName().toStdString() << " overlaps the one before";
                right = face.right() + 1;
                // The status may be narrower than its ideal width, and the wordmark has been
                // checked above.
                if (item != status && item != wordmark) {
                    EXPECT_EQ(item->width(), item->sizeHint().width()) << item->objectName().toStdString();
                }
            }
            // This measures the last key's whole widget, its overflow included, unlike the faces
            // in the loop.
            EXPECT_LE(h->moreMenu()->geometry().right(), h->width()) << "within the header";
        }
        // These two are read once per look, with the last and shortest status still showing, so
        // VISUALIZER gives way even then.
        EXPECT_TRUE(h->visualsButton()->symbolOnly()) << "too short for VISUALIZER";
        EXPECT_FALSE(h->powerButton()->symbolOnly()) << "ROUTING keeps its word";
        // The window takes the view and its header with it, so v and h end here and the next look
        // starts with a new window.
        host.reset();
    }
    // A wide console shows every key's text.
    ThemeState::shared().setInterface(Interface::current);
    model->setSky(false);
    MainView& wide = console(QSize(1400, 900));
    for (QWidget* key : wide.headerBar()->keysGivingWay())
        EXPECT_FALSE(key->property("symbolOnly").toBool()) << key->objectName().toStdString();
}

TEST_F(Header, TheDragAreaMovesTheWindow) {
    MainView& v = console();
    HeaderBar* h = v.headerBar();
    EXPECT_EQ(h->height(), HeaderBar::barHeight);
    // Four points left of the key's widget, at half the height, lies in the flexible space.
    // childAt gives null where there is no child, which the message allows for.
    QWidget* under = h->childAt(h->setUpKey()->geometry().left() - 4, h->height() / 2);
    ASSERT_EQ(under, static_cast<QWidget*>(h->dragArea()))
        << "the free space of the row is the drag area, not " << (under ? under->objectName().toStdString() : "nothing");
    // The press alone counts as a drag; no movement or release is needed.
    QTest::mousePress(under, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(h->dragArea()->drags(), 1);
}

}  // namespace
}  // namespace quill::test
