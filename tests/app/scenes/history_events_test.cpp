// The undo history list and the events drawer, driven with QTest events over the real model.
#include "tests/app/scenes/scenes_fixture.h"
#include "tests/support/watchdog.h"

#include "app/kit/paint.h"
#include "app/model/health_store.h"
#include "app/scenes/events_drawer.h"
#include "core/manager/health_notes.h"
#include "app/scenes/undo_history_view.h"
#include "app/strips/search_field.h"

#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>

namespace quill::test {
namespace {

// Changes the console through the model, lets queued events run, then clicks and types into two
// widgets and compares what they report with the model, the stored settings and the clipboard.
// HistoryViews builds its view before the edits in one test and after them in others, so the list
// has to show steps from both sides of its creation. Drawer starts from a fixed log: the manager
// holds it, the model's events reload from the manager, and the drawer lists what was loaded, so a
// new event needs a reload to show.
class HistoryViews : public ScenesFixture {
protected:
    // Three passes without waiting: work that one pass queues, such as a relayout after a change,
    // can still run in a later pass before the test reads rows or scroll positions.
    static void pump() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // The attribute lets Qt lay the widget out and treat it as visible without putting a window on
    // the screen. The caller owns the view and keeps it in a local, so it is gone before the
    // fixture's teardown.
    std::unique_ptr<UndoHistoryView> makeView(QSize size = QSize(340, 420)) {
        auto view = std::make_unique<UndoHistoryView>(*model);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(size);
        view->show();
        pump();
        return view;
    }

    // Three steps of different kinds: fader, balance, mute.
    void threeEdits() {
        // The order fixes the row numbers the tests use: row 0 is the start of the session, row 1
        // this fader, row 2 the balance and row 3 the mute.
        model->setVolume(0.5, entry(kPlayer));
        model->setBalance(0.3, entry(kPlayer));
        model->setMuted(true, entry(kRadio));
    }

    QStringList titles(const UndoHistoryView& view) const {
        QStringList out;
        for (const auto& r : view.rows()) out << r.title;
        return out;
    }

    void clickRow(UndoHistoryView& view, size_t index) {
        const QModelIndex item = view.indexOf(index);
        ASSERT_TRUE(item.isValid());
        // visualRect gives viewport coordinates, so a row scrolled out of sight would have its
        // centre outside the viewport and the click would miss it.
        view.list()->scrollTo(item);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(item).center());
        pump();
    }
};

TEST_F(HistoryViews, RowsMarksCountsAndTheEmptyText) {
    auto view = makeView();
    EXPECT_EQ(view->countsText(), "0 done, 0 undone (keeps 200)");
    EXPECT_TRUE(view->rows().empty());
    auto* empty = view->findChild<QLabel*>(QStringLiteral("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(),
              "Nothing to undo yet. Every fader, balance, mute, output, equalizer and hide change is listed here.");

    threeEdits();
    pump();
    EXPECT_EQ(view->countsText(), "3 done, 0 undone (keeps 200)");
    EXPECT_EQ(titles(*view), (QStringList{"Start of session", "Player Fader", "Player Balance", "Mute Radio"}));
    EXPECT_FALSE(view->rows()[0].current);
    EXPECT_TRUE(view->rows()[3].current);
    EXPECT_EQ(view->rows()[3].help, "Go back to just after Mute Radio");
    EXPECT_EQ(view->rows()[3].accessibleName, "Mute Radio, done");
    EXPECT_EQ(view->rows()[0].help, "Go back to just after Start of session");

    // Undoing the mute keeps its row but turns it into a redo target, and the current mark moves
    // back to row 2, the balance.
    model->undo();
    pump();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("counts"))->text(), "2 done, 1 undone (keeps 200)");
    const auto& undone = view->rows().back();
    EXPECT_EQ(undone.title, "Mute Radio");
    EXPECT_FALSE(undone.done);
    EXPECT_FALSE(undone.current);
    EXPECT_EQ(undone.help, "Redo up to Mute Radio");
    EXPECT_EQ(undone.accessibleName, "Mute Radio, undone");
    EXPECT_TRUE(view->rows()[2].current);
}

TEST_F(HistoryViews, ClicksUndoToTheStartAndRedoUpToARow) {
    threeEdits();
    model->setVolume(0.25, entry(kRadio));
    auto view = makeView();
    ASSERT_EQ(view->rows().size(), 5u);

    // Row 0 takes back the four steps in one click: the player's fader returns from 0.5 to 1 and
    // the radio is no longer muted.
    clickRow(*view, 0);  // Start of session
    EXPECT_EQ(model->historySteps().done.size(), 0u);
    EXPECT_EQ(model->historySteps().undone.size(), 4u);
    EXPECT_FLOAT_EQ(settings().preference(kPlayer)->volume, 1.0f);
    EXPECT_FALSE(settings().preference(kRadio)->muted);
    EXPECT_TRUE(view->rows()[0].current);
    EXPECT_EQ(titles(*view), (QStringList{"Start of session", "Player Fader", "Player Balance", "Mute Radio", "Radio Fader"}))
        << "undone rows list the next step to redo first";

    // From the start, row 3 redoes three steps and leaves the fourth undone, so the radio is muted
    // again while its volume stays 1 instead of 0.25.
    clickRow(*view, 3);  // redo up to "Mute Radio"
    EXPECT_EQ(model->historySteps().done.size(), 3u);
    EXPECT_TRUE(settings().preference(kRadio)->muted);
    EXPECT_FLOAT_EQ(settings().preference(kRadio)->volume, 1.0f);
    EXPECT_TRUE(view->rows()[3].current);

    const auto before = model->historySteps().done.size();
    clickRow(*view, 3);  // the current row
    EXPECT_EQ(model->historySteps().done.size(), before);

    clickRow(*view, 1);  // back to just after "Player Fader"
    EXPECT_EQ(model->historySteps().done.size(), 1u);
    EXPECT_FLOAT_EQ(settings().preference(kPlayer)->volume, 0.5f);
}

TEST_F(HistoryViews, ScrollsToTheNewestDoneStepOnlyWhenTheListComesIntoView) {
    // Muting and unmuting in turn makes each call a real change, so 40 calls give 40 steps and,
    // with the start row, rows 0 to 40.
    for (int i = 0; i < 40; ++i) {
        model->setMuted(i % 2 == 0, entry(kPlayer));
    }
    auto view = makeView(QSize(300, 260));
    QScrollBar* bar = view->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const QRect last = view->rowRect(40);
    // rowRect counts from the top of the list's content, not of the viewport. QRect's bottom is
    // the last pixel inside, hence the 1: a row ending at pixel 999 in a viewport 200 high asks
    // for a scroll value of 800.
    EXPECT_EQ(bar->value(), last.bottom() + 1 - view->list()->viewport()->height());
    bar->setValue(0);
    model->setMuted(true, entry(kRadio));
    pump();
    EXPECT_EQ(bar->value(), 0) << "no jump while showing";

    // A switch of look brings the list into view anew.
    ThemeState::shared().setInterface(Interface::porcelain);
    pump();
    EXPECT_TRUE(view->porcelain());
    bar = view->list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), view->rowRect(41).bottom() + 1 - view->list()->viewport()->height());
    // The interface setting is shared by the whole process, so leaving porcelain on would carry
    // over into later tests.
    ThemeState::shared().setInterface(Interface::current);
}

class Drawer : public ScenesFixture {
protected:
    void SetUp() override {
        ScenesFixture::SetUp();
        // 41 events: three errors, a café, a pattern-like message and system ticks.
        EventLog log;
        log.append(EventKind::error, "Tap refused for Player", 1000);
        log.append(EventKind::route, "Café radio routed to Speakers", 1001);
        log.append(EventKind::level, "Limiter holding (peak) on Radio", 1002);
        log.append(EventKind::error, "Couldn't build the route", 1003);
        for (int i = 0; i < 36; ++i) log.append(EventKind::system, "tick " + std::to_string(i), 1004 + i);
        log.append(EventKind::error, "Device went away", 1100);
        manager->setEvents(log);
        model->events().reload();
        drawer = std::make_unique<EventsDrawer>(*model, model->events());
        drawer->setAttribute(Qt::WA_DontShowOnScreen);
        drawer->resize(EventsDrawer::width, 600);
        drawer->show();
        QApplication::processEvents();
        model->setShowingEvents(true);
    }
    void TearDown() override {
        // The drawer is built over the model, so it has to go before the base fixture's teardown.
        drawer.reset();
        ScenesFixture::TearDown();
    }

    // Types as a user would: the old text is selected and the first key replaces it. keyClicks
    // with an empty string sends no key, so clearing needs a Backspace, or the former filter would
    // stay.
    void filter(const QString& text) {
        QLineEdit* field = drawer->searchField()->field();
        field->selectAll();
        if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        else QTest::keyClicks(field, text);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : drawer->shown()) out.push_back(e.message);
        return out;
    }

    std::unique_ptr<EventsDrawer> drawer;
};

// A busy machine: a route goes unsteady and steady again every few seconds. Each stretch of those lines
// shows as one line that counts them, so the route lines stay in sight; the count and Copy still take
// every event.
TEST_F(Drawer, ABusyMachinesUnsteadyAndSteadyLinesFoldSoTheRouteLinesStayInSight) {
    const std::string player = "Player -> Speakers", summary = "tap 48000 Hz, device 48000 Hz, buffer 512 frames, "
                                                               "short cycles 0, mismatches 0, overloads 7";
    EventLog log;
    double t = 5000;
    // One episode is two lines over five seconds: unsteady 2 seconds on, steady again 3 seconds
    // after that. t is captured by reference, so it runs on from call to call.
    const auto episodes = [&](int n) {
        for (int i = 0; i < n; ++i) {
            log.append(EventKind::error, HealthNotes::line(player, HealthNotes::unsteady, summary), t += 2);
            log.append(EventKind::route, HealthNotes::line(player, HealthNotes::steadyAgain, summary), t += 3);
        }
    };
    log.append(EventKind::route, "routed Player -> Speakers, clock: device", t);
    episodes(15);
    // Worked out before the Radio line moves the clock: the first stretch ends at 5075, the Radio
    // line takes 5076, and the first unsteady line after it comes at 5078, which is t + 3 here.
    const double secondStretch = t + 3;  // its first line, after the Radio line
    log.append(EventKind::route, "routed Radio -> USB DAC, clock: device", t += 1);
    episodes(15);
    manager->setEvents(log);
    model->events().reload();
    QApplication::processEvents();

    const auto rows = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < drawer->listModel()->rowCount(); ++r) out.push_back(drawer->listModel()->event(r).message);
        return out;
    };
    const auto folded = [&](const std::string& what, double since) {
        return player + ": audio " + what + " since " + EventLog::time(since) + ", steady again (" + summary + ")";
    };
    // Sixty-two events come down to four rows, newest first. The Radio line parts the two
    // stretches, so they are not folded into one of 30 times.
    EXPECT_EQ(rows(), (std::vector<std::string>{folded("unsteady 15 times", secondStretch),
                                                "routed Radio -> USB DAC, clock: device", folded("unsteady 15 times", 5002),
                                                "routed Player -> Speakers, clock: device"}));
    EXPECT_EQ(drawer->countText(), "62") << "every event counts";
    EXPECT_EQ(drawer->listModel()->folded(0).size(), 30u);
    const QRect routeLine = drawer->list()->visualRect(drawer->listModel()->index(3));
    EXPECT_LE(routeLine.bottom(), drawer->list()->viewport()->height()) << "the first route line is in sight";
    EXPECT_EQ(drawer->listModel()->data(drawer->listModel()->index(0), Qt::ToolTipRole).toString().toStdString(),
              folded("unsteady 15 times", secondStretch));

    QTest::mouseClick(drawer->copyKey(), Qt::LeftButton);
    ASSERT_TRUE(clipboard->text);
    EXPECT_EQ(*clipboard->text, EventLog::text(drawer->shown())) << "Copy writes out every line";
    EXPECT_EQ(std::count(clipboard->text->begin(), clipboard->text->end(), '\n'), 62);

    // Errors not ticked: the steady lines alone fold the same way.
    drawer->toggleKind(EventKind::error);
    // Hiding errors drops the 30 unsteady lines and leaves 30 steady ones and two routes, hence
    // 32. The second stretch now begins with its first steady line, 3 seconds after the unsteady
    // one.
    EXPECT_EQ(rows().front(), player + ": audio steady again 15 times since " + EventLog::time(secondStretch + 3) + " (" +
                                  summary + ")");
    EXPECT_EQ(drawer->countText(), "32 of 62");
}

// The user sends the player back to the system default: the events line names the application, as the
// line that routed it does, not by its identifier.
TEST_F(Drawer, TheLineOfARouteRemovedNamesTheApplication) {
    // The output is set first so that there is a route to remove. It was the player's one stored
    // choice, so removing it leaves no preference at all.
    model->setOutput(std::string(kUSB), entry(kPlayer));
    model->setOutput(std::nullopt, entry(kPlayer));
    ASSERT_FALSE(settings().preference(kPlayer)) << "the route is gone";
    model->events().reload();
    QApplication::processEvents();
    filter(QStringLiteral("system default"));
    ASSERT_FALSE(drawer->shown().empty());
    EXPECT_EQ(drawer->shown().front().message, "Player -> system default (route removed)");
    for (const auto& e : drawer->shown())
        EXPECT_EQ(e.message.find(kPlayer), std::string::npos) << "a line names the identifier: " << e.message;
}

TEST_F(Drawer, FiltersByTextAndKindAndCounts) {
    EXPECT_EQ(drawer->countText(), "41");
    EXPECT_EQ(drawer->shown().front().message, "Device went away") << "newest first";
    EXPECT_EQ(drawer->listModel()->event(0).message, "Device went away");
    EXPECT_EQ(drawer->searchField()->prompt(), "Filter events");

    struct Case {
        QString text;
        std::vector<std::string> listed;  // empty: every event
        QString count;
    };
    // The text is matched against the kind as well as the message: "err" finds three errors though
    // none has it in its message. Case, accents and outer spaces do not matter, and (peak) and .*
    // are plain characters, not patterns. A blank filter counts as none, so the count is a bare
    // 41.
    const Case cases[] = {
        {"err", {"Device went away", "Couldn't build the route", "Tap refused for Player"}, "3 of 41"},
        {"ERR", {"Device went away", "Couldn't build the route", "Tap refused for Player"}, "3 of 41"},
        {"cafe", {"Café radio routed to Speakers"}, "1 of 41"},
        {"  CAFÉ\t", {"Café radio routed to Speakers"}, "1 of 41"},
        {"(peak)", {"Limiter holding (peak) on Radio"}, "1 of 41"},
        {".*", {}, "0 of 41"},
        {"   ", {}, "41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        filter(c.text);
        EXPECT_EQ(drawer->countText(), c.count);
        if (!c.listed.empty()) {
            EXPECT_EQ(messages(), c.listed);
        }
    }
    filter(".*");
    EXPECT_TRUE(drawer->emptyLabel()->isVisible());
    EXPECT_EQ(drawer->emptyLabel()->text(), "No events match.");
    EXPECT_FALSE(drawer->copyKey()->isEnabled());
    filter("");

    // Kind keys: unticking errors hides them, whatever the filter; unticking all lists nothing.
    QTest::mouseClick(drawer->kindKey(EventKind::error), Qt::LeftButton);
    EXPECT_EQ(drawer->countText(), "38 of 41");
    EXPECT_FALSE(drawer->kindKey(EventKind::error)->buttonStyle().lit);
    EXPECT_EQ(drawer->kindKey(EventKind::error)->accessibleDescription(), "hidden");
    // Kind and text must both let an event through: the text matches errors alone, and those are
    // hidden, so nothing is left.
    filter("err");
    EXPECT_EQ(drawer->countText(), "0 of 41");
    filter("");
    for (EventKind k : {EventKind::route, EventKind::device, EventKind::level, EventKind::system})
        QTest::mouseClick(drawer->kindKey(k), Qt::LeftButton);
    EXPECT_EQ(drawer->countText(), "0 of 41");
    QTest::mouseClick(drawer->kindKey(EventKind::error), Qt::LeftButton);
    EXPECT_EQ(drawer->countText(), "3 of 41");
    EXPECT_TRUE(drawer->kindKey(EventKind::error)->buttonStyle().lit);
}

TEST_F(Drawer, CopyPutsTheListedEventsOldestFirstAndSaysCopiedForASecondAndAHalf) {
    filter("err");
    QTest::mouseClick(drawer->copyKey(), Qt::LeftButton);
    ASSERT_TRUE(clipboard->text);
    EXPECT_EQ(*clipboard->text, EventLog::text(drawer->shown()));
    // Lying before the first line break proves the refused tap is on the first line. Were the text
    // absent, find would return npos, the largest value, and the check would fail too.
    EXPECT_LT(clipboard->text->find("ERROR   Tap refused for Player\n"), clipboard->text->find('\n')) << "oldest first";
    EXPECT_LT(clipboard->text->find("Tap refused"), clipboard->text->find("Device went away"));
    EXPECT_TRUE(drawer->copied());
    EXPECT_EQ(drawer->copyKey()->text(), "Copied");
    EXPECT_EQ(drawer->copyKey()->symbol(), "checkmark");

    // Each click starts a reset of its own 1.5 seconds on, and a later click does not cancel it.
    // Clicks at 0, 1.0 and 1.6 are reset at 1.5, 2.5 and 3.1: at 1.6 the first has fired, at 2.4
    // the key still says Copied, and at 2.6 the second has cleared it.
    loop.advance(1.0);
    QTest::mouseClick(drawer->copyKey(), Qt::LeftButton);  // a second click: its own reset
    loop.advance(0.6);
    EXPECT_FALSE(drawer->copied()) << "the first click's reset ends it";
    EXPECT_EQ(drawer->copyKey()->text(), "Copy");
    QTest::mouseClick(drawer->copyKey(), Qt::LeftButton);
    loop.advance(0.8);
    EXPECT_TRUE(drawer->copied());
    loop.advance(0.2);
    EXPECT_FALSE(drawer->copied()) << "the second click's reset ends the third click's confirmation";

    // Runs past the third click's reset at 3.1, so the last click is alone and its 1.5 seconds can
    // be measured from both sides, at 1.49 and 1.51.
    loop.advance(2);
    QTest::mouseClick(drawer->copyKey(), Qt::LeftButton);
    loop.advance(1.49);
    EXPECT_TRUE(drawer->copied());
    loop.advance(0.02);
    EXPECT_FALSE(drawer->copied());
    EXPECT_EQ(drawer->copyKey()->text(), "Copy");
}

TEST_F(Drawer, EscAndTheCloseKeyCloseAndAnEmptyLogSaysSo) {
    EXPECT_EQ(drawer->closeKey()->toolTip(), "Close (Esc)");
    EXPECT_EQ(drawer->closeKey()->accessibleName(), "Close events");
    drawer->searchField()->field()->setFocus();
    QTest::keyClick(drawer->searchField()->field(), Qt::Key_Escape);
    EXPECT_FALSE(model->showingEvents());
    model->setShowingEvents(true);
    QTest::mouseClick(drawer->closeKey(), Qt::LeftButton);
    EXPECT_FALSE(model->showingEvents());

    manager->setEvents(EventLog());
    model->events().reload();
    EXPECT_EQ(drawer->countText(), "0");
    EXPECT_TRUE(drawer->emptyLabel()->isVisible());
    EXPECT_EQ(drawer->emptyLabel()->text(), "Nothing has happened yet.");
    EXPECT_FALSE(drawer->copyKey()->isEnabled());
}

TEST_F(Drawer, ALongMessageIsCutAtThreeLinesWithItsWholeTextInTheTooltip) {
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "word" + std::to_string(i) + " ";
    manager->note(EventKind::route, longText);
    model->events().reload();
    QApplication::processEvents();
    const QModelIndex row = drawer->listModel()->index(0);
    const LoggedEvent& event = drawer->listModel()->event(0);
    ASSERT_EQ(event.message.substr(0, 5), "word0");
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString().toStdString(), event.message);
    EXPECT_TRUE(drawer->shownMessage(0).endsWith(QStringLiteral("…")));
    EXPECT_LE(drawer->list()->visualRect(row).height(), 3 * QFontMetrics(KitFonts::system(11)).lineSpacing() + 8);
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString().toStdString(),
              EventLog::time(event.date) + ", Routes: " + event.message);

    // The pointer over the row opens its message as selectable text, showing the same cut lines.
    QTest::mouseMove(drawer->list()->viewport(), drawer->list()->visualRect(row).center());
    // Opened by a direct call as well, so the checks do not rest on the mouse move being taken as
    // a hover.
    drawer->list()->openMessage(row);
    auto* message = qobject_cast<QLabel*>(drawer->list()->indexWidget(row));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), drawer->shownMessage(0));
    EXPECT_EQ(message->toolTip().toStdString(), event.message);
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

// An app's name in an event is text: the row's tooltip (from the list's model) and the opened message's
// tooltip show the characters, and nothing reads the file the markup names.
TEST_F(Drawer, AMessageThatLooksLikeMarkupStaysTextInItsTooltips) {
    manager->note(EventKind::route, "<img src=/dev/zero> routed to Speakers");
    model->events().reload();
    QApplication::processEvents();
    const QModelIndex row = drawer->listModel()->index(0);
    // /dev/zero never ends, so a tooltip that loaded the image would hang instead of failing a
    // check. The watchdog is there for that and stays in scope to the end of the test.
    Watchdog watchdog("tooltips of an event with markup");
    QWidget* viewport = drawer->list()->viewport();
    const QPoint at = drawer->list()->visualRect(row).center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    // The escaped form is the expected one: a tooltip that reads its text as rich text then shows
    // the angle brackets as characters.
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img src=/dev/zero&gt;"))) << QToolTip::text().toStdString();
    // Grabbing paints the tooltip, which is when an image in it would be needed. QTipLabel is Qt's
    // internal tooltip class, so it is found by name.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) top->grab();
    QToolTip::hideText();
    drawer->list()->openMessage(row);
    auto* message = qobject_cast<QLabel*>(drawer->list()->indexWidget(row));
    ASSERT_NE(message, nullptr);
    QHelpEvent onMessage(QEvent::ToolTip, message->rect().center(), message->mapToGlobal(message->rect().center()));
    QApplication::sendEvent(message, &onMessage);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;img"))) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

}  // namespace
}  // namespace quill::test
