// The strip menu on the model: what each item shows for each kind of application, and that each item
// makes its one model call (an undo step only for also-play, remove and forget), heard on the devices.
#include "app/kit/plain_text.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_menu.h"
#include "tests/app/strips/strip_fixture.h"

#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>

namespace quill::test {
namespace {

// Searches depth first: an entry's own text is tested before its submenu is entered, so items at
// any depth are found and the first match in menu order wins. The whole text must match. Null
// means there is no such item, which the table test uses to prove that a row is absent.
QAction* find(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = find(a->menu(), text)) return inner;
    }
    return nullptr;
}

constexpr const char* kSpotify = "com.spotify.client";
const QString alsoPlay = QStringLiteral("Also Play on Its Usual Output");
// This sentence and the two below are compared whole with the tooltip of the also-play item. The
// two that give a reason for a disabled item must also stand in the menu as a row of their own;
// this one belongs to an enabled item and must have no such row.
const QString keepPlaying = QStringLiteral("Keep playing where the system would play it, as well as on its outputs");
const QString chooseFirst = QStringLiteral("Choose a speaker first: it already plays on its usual output");
const QString twice = QStringLiteral("It already plays on the default output, so it would play there twice");

class Menu : public StripFixture {
protected:
    void SetUp() override {
        // Set before the base SetUp, because that is where the model is opened. Neither route made
        // there names this application, so its row has no saved preference.
        running->apps = {app(700, kSpotify, "Spotify")};  // open, never given a speaker
        StripFixture::SetUp();
    }
    StripMenu* make(const AppEntry& e) {
        // The host is the Qt parent, yet the tests hold the key in a unique_ptr. The key goes at
        // the end of the test body and leaves the host's children as it does, so TearDown does not
        // delete it a second time.
        auto* key = new StripMenu(*model, e, host.get());
        key->show();
        return key;
    }
    // Opens the menu as a click does and finds an item.
    QAction* item(StripMenu* key, const QString& text) {
        // A second click on a menu that is already open could close it, so several items in a row
        // are looked up in the same open menu.
        if (!key->menu()->isVisible()) click(key);
        QAction* a = find(key->menu(), text);
        // An ASSERT would need a function returning void, so a missing item is only recorded here
        // and the null still goes back to the caller.
        EXPECT_NE(a, nullptr) << text.toStdString();
        return a;
    }
    static AppEntry onOutput(AppEntry e, const std::string& uid) {
        // The entry is a copy, so the model's own row keeps its device. It must already have a
        // preference, as this dereferences it; an application never given a speaker cannot be
        // passed in.
        e.preference->deviceUID = uid;
        return e;
    }
};

// An item's tooltip that names the application shows the name as text, never as markup, as the
// program shows every tooltip.
TEST_F(Menu, AnItemsTooltipShowsTheNameAsText) {
    PlainText::installToolTips();
    AppEntry hostile = entry(kPlayer);
    hostile.identity.name = "<img src=missing.png><b>Loud</b>";
    std::unique_ptr<StripMenu> key(make(hostile));
    QAction* remove = item(key.get(), QStringLiteral("Remove from Console"));
    ASSERT_NE(remove, nullptr);
    // The action itself keeps the raw name. Escaping happens when the tip is shown, which is why
    // the same name is expected with &lt; and &gt; in QToolTip's text further down.
    ASSERT_TRUE(remove->toolTip().contains(QStringLiteral("<img src=missing.png>")));
    QMenu* menu = key->menu();
    const QPoint at = menu->actionGeometry(remove).center();
    // The event carries the point twice, in the menu's coordinates and on the screen. The centre
    // of the action's rectangle makes this item the one under the pointer.
    QHelpEvent help(QEvent::ToolTip, at, menu->mapToGlobal(at));
    QApplication::sendEvent(menu, &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Take &lt;img src=missing.png&gt;&lt;b&gt;Loud"))) << QToolTip::text().toStdString();
    QToolTip::hideText();
    menu->close();
}

TEST_F(Menu, ItemsForEachKindOfApplication) {
    struct Case {
        const char* what;
        // A function rather than a ready entry, so that each row is built inside the loop, after
        // the default device has been withdrawn for the cases that need it unknown.
        std::function<AppEntry()> row;
        bool defaultKnown;
        bool alsoOn, alsoEnabled;
        QString tip;
        bool duckEnabled, forgetEnabled;
    };
    // The player's row gives two answers: on the known default device also-play is refused, but
    // with no default known nothing shows that its speaker is the default, so it is offered. A row
    // on System Default is refused both times, since it follows the default whatever device that
    // is.
    const Case cases[] = {
        {"never given a speaker", [&] { return entry(kSpotify); }, true, false, false, chooseFirst, false, false},
        {"on the default device", [&] { return entry(kPlayer); }, true, false, false, twice, true, true},
        {"on System Default", [&] { return onOutput(entry(kRadio), std::string(AppRoutePreference::systemDefaultUID)); },
         true, false, false, twice, true, true},
        {"on another device", [&] { return entry(kRadio); }, true, false, true, keepPlaying, true, true},
        {"already also playing", [&] {
             AppEntry e = entry(kPlayer);
             e.preference->muteMode = MuteMode::never;
             return e;
         }, true, true, true, keepPlaying, true, true},
        {"default device unknown", [&] { return entry(kPlayer); }, false, false, true, keepPlaying, true, true},
        {"System Default, default device unknown",
         [&] { return onOutput(entry(kRadio), std::string(AppRoutePreference::systemDefaultUID)); }, false, false, false, twice,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.defaultKnown) model->setDefaultOutputUID(std::nullopt);
        std::unique_ptr<StripMenu> key(make(c.row()));
        const QString name = QString::fromStdString(key->entry().identity.name);
        EXPECT_EQ(key->toolTip(), "More for " + name);
        QAction* also = item(key.get(), alsoPlay);
        EXPECT_EQ(also->isChecked(), c.alsoOn);
        EXPECT_EQ(also->isEnabled(), c.alsoEnabled);
        EXPECT_EQ(also->toolTip(), c.tip);
        // A disabled item's reason has to be readable without hovering, so the tooltip's sentence
        // is looked up again as a menu row, itself disabled because it is text and not a command.
        QAction* reasonRow = find(key->menu(), c.tip);
        if (c.alsoEnabled) {
            EXPECT_EQ(reasonRow, nullptr) << "no text row without a reason";
        } else {
            ASSERT_NE(reasonRow, nullptr);
            EXPECT_FALSE(reasonRow->isEnabled());
        }
        EXPECT_EQ(item(key.get(), "Duck Under Calls")->isEnabled(), c.duckEnabled);
        QAction* forget = item(key.get(), "Forget " + name);
        EXPECT_EQ(forget->isEnabled(), c.forgetEnabled);
        EXPECT_TRUE(forget->property("quillDestructive").toBool());
        for (const char* always : {"Solo Safe", "Is a Call App", "Remove from Console", "None", "Not Linked"})
            EXPECT_TRUE(item(key.get(), always)->isEnabled()) << always;
        EXPECT_TRUE(item(key.get(), "None")->isChecked()) << "no colour yet";
        EXPECT_TRUE(item(key.get(), "Not Linked")->isChecked());
        EXPECT_EQ(item(key.get(), "Remove from Console")->toolTip(),
                  "Take " + name + " off the console. Its saved speakers keep working.");
        EXPECT_EQ(item(key.get(), "Solo Safe")->toolTip(),
                  "On: another app's solo never silences " + name + ". On by default for call apps.");
        key->menu()->hide();
        // Puts the default device back for the next case, as some cases take it away and the model
        // is shared by the whole loop.
        model->setDefaultOutputUID(std::string(kSpeakers));
    }

    // A call application: marked, and ducking it is off the table.
    model->setDuckable(true, entry(kRadio));
    // Ducking was switched on just before, so the call mark has something to clear; without that
    // the last check would pass on a row that was never duckable.
    model->setCallApp(true, entry(kRadio));
    std::unique_ptr<StripMenu> key(make(entry(kRadio)));
    EXPECT_TRUE(item(key.get(), "Is a Call App")->isChecked());
    EXPECT_FALSE(item(key.get(), "Duck Under Calls")->isEnabled());
    EXPECT_FALSE(item(key.get(), "Duck Under Calls")->isChecked()) << "the mark is cleared by the model";
}

TEST_F(Menu, EachItemMakesItsModelCall) {
    std::unique_ptr<StripMenu> radio(make(entry(kRadio)));
    const float before = tone(kSpeakers, 0.1, kRadioHz);
    // The radio's process plays to the speakers, but its route sends it to the USB DAC. Listening
    // at 660 Hz keeps it apart from the player, which sounds on the same speakers at 440 Hz. This
    // silence is the baseline for also-play below.
    ASSERT_LT(before, 0.01f) << "tapped: silent at its usual device";
    ASSERT_GT(radioLevel(), 0.05f);
    const int steps = model->undoState().undoCount;

    item(radio.get(), "Rose")->trigger();
    item(radio.get(), "Link 3")->trigger();
    EXPECT_EQ(model->stripStyle(entry(kRadio)), StripStyle(StripColour::rose, 3)) << "a colour keeps the link";
    item(radio.get(), "None")->trigger();
    EXPECT_EQ(model->stripStyle(entry(kRadio)), StripStyle(std::nullopt, 3)) << "None keeps the link";
    item(radio.get(), "Solo Safe")->trigger();
    EXPECT_TRUE(model->isSoloSafe(entry(kRadio)));
    item(radio.get(), "Duck Under Calls")->trigger();
    EXPECT_TRUE(model->isDuckable(entry(kRadio)));
    item(radio.get(), "Is a Call App")->trigger();
    EXPECT_TRUE(model->isCallApp(entry(kRadio)));
    EXPECT_EQ(model->undoState().undoCount, steps) << "looks, solo and ducking marks are no undo steps";

    item(radio.get(), alsoPlay)->trigger();
    settle();
    EXPECT_EQ(model->undoState().undoName, "Radio Also Plays on Usual Output");
    EXPECT_EQ(saved(kRadio)->muteMode, MuteMode::never);
    EXPECT_GT(tone(kSpeakers, 0.1, kRadioHz), 0.05f) << "heard on its usual device as well";
    EXPECT_GT(radioLevel(), 0.05f);
    // trigger() leaves the menu open, so it is hidden by hand. item() then clicks it open again,
    // and the check mark is read from a menu opened after the change.
    radio->menu()->hide();
    EXPECT_TRUE(item(radio.get(), alsoPlay)->isChecked());
    item(radio.get(), alsoPlay)->trigger();
    settle();
    EXPECT_EQ(model->undoState().undoName, "Radio Stops Playing on Usual Output");
    EXPECT_LT(tone(kSpeakers, 0.1, kRadioHz), 0.01f);

    std::unique_ptr<StripMenu> player(make(entry(kPlayer)));
    item(player.get(), "Forget Player")->trigger();
    settle();
    EXPECT_EQ(model->undoState().undoName, "Forget Player");
    EXPECT_FALSE(saved(kPlayer));
    item(radio.get(), "Remove from Console")->trigger();
    settle();
    EXPECT_EQ(model->undoState().undoName, "Remove Radio from Console");
    // Hidden ids are kept in lower case, so the id goes through the same conversion before it is
    // looked up.
    EXPECT_TRUE(model->hiddenIDs().count(TextCase::lowercased(kRadio)));
    // The four steps are also-play on, also-play off, Forget and Remove; the marks and looks set
    // before them added none.
    EXPECT_EQ(model->undoState().undoCount, steps + 4);
}

}  // namespace
}  // namespace quill::test
