// The notice banner and the device alert banner on the model: permission keys, the alert's symbol, a
// device arriving in the simulated world, several outputs at once, the pointer's hold and Esc.
#include "app/console/banners.h"
#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/porcelain.h"
#include "tests/app/console/body_fixture.h"

#include <QEnterEvent>
#include <QMenu>

namespace quill::test {
namespace {

// Checks that the banners follow the model and act on it. Most tests open the model, lay a banner
// out in the host with put(), show the host and then change the model's notice or plug in devices;
// the banner has to appear, change or hide by itself. Clicks on its keys go back to the model, and
// the results are read from the model's state, the saved routes and the tones recorded at the
// devices. Symbols and menus are also tested through the banner's static functions, without a
// banner on screen.
class Banners : public BodyFixture {
protected:
    // Plugs a device in and lets the model settle it into an alert.
    void plugIn(const std::vector<hal::DeviceSpec>& devices) {
        // All devices are added before the first refresh, so they arrive together and share one
        // alert. That refresh, 0.1 s later, lets the model see them; the one 1.6 s after it finds
        // them settled.
        for (const auto& d : devices) server->addDevice(d);
        refreshAfter(0.1);
        refreshAfter(1.6);
    }

    // Reads the lines under the title; the title is checked separately.
    static std::vector<std::string> shown(const DeviceAlertBanner& banner) {
        std::vector<std::string> out;
        for (TextView* line : banner.lines()) out.push_back(line->text().toStdString());
        return out;
    }

    // Delivers the event straight to the widget, so the test does not depend on where the real
    // pointer is.
    void enter(QWidget* w) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &e);
    }
    void leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(Banners, PermissionKeysArePresentOnlyForAPermissionNoticeAndEachDoesItsOneThing) {
    open();
    auto* banner = put(new NoticeBanner(*model, host.get()));
    showHost();
    EXPECT_TRUE(banner->isHidden()) << "no notice, no banner";

    struct Case { bool permission; };
    // The order matters: the permission notice comes last and is still up after the loop, and the
    // clicks below need its keys.
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.permission);
        model->setNotice(Notice("Something to read.", c.permission));
        ASSERT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->textView()->text(), "Something to read.");
        for (QAbstractButton* key : {banner->setupGuideKey(), banner->openSettingsKey(), banner->tryAgainKey()})
            EXPECT_EQ(key->isVisible(), c.permission) << key->text().toStdString();
        EXPECT_TRUE(banner->dismissKey()->isVisible());
    }
    // In order, before the dismiss key.
    QApplication::processEvents();
    // Positions are valid only after the layout has run, hence the processEvents just before.
    EXPECT_LT(banner->setupGuideKey()->x(), banner->openSettingsKey()->x());
    EXPECT_LT(banner->openSettingsKey()->x(), banner->tryAgainKey()->x());
    EXPECT_LT(banner->tryAgainKey()->x(), banner->dismissKey()->x());

    // No hook: nothing happens. With one, the guide opens.
    click(banner->setupGuideKey());
    // Counts from here, after a click made with no hook set, so the total of one belongs to the
    // second click alone.
    int guides = 0;
    model->openSetupGuide = [&] { ++guides; };
    click(banner->setupGuideKey());
    EXPECT_EQ(guides, 1);
    click(banner->openSettingsKey());
    // Comparing the whole list also shows that the guide key opened no address.
    EXPECT_EQ(opener->opened, std::vector<std::string>{std::string(AudioModel::privacyAddress)});
    click(banner->tryAgainKey());
    // Trying again clears the notice; the guide and settings clicks before it left the banner up,
    // or this key could not have been clicked.
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(banner->isHidden());

    // Dismissing changes nothing else.
    model->setNotice(Notice("Another one.", true));
    click(banner->dismissKey());
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(banner->isHidden());
    // Both totals are unchanged from before this notice, so dismissing ran neither of the other
    // actions.
    EXPECT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(guides, 1);
}

// Two things the sound server did before the console showed, told at one start (as PipeWire tells a
// default output put back and a mixer level given back): the banner shows the first, then the second
// once the first is dismissed; neither covers the other, and a user's own act clearing its notice lets
// the waiting one show as well.
TEST_F(Banners, EachNoticeOfAStartIsSeenInTurn) {
    const std::string first = "The desktop's default output was set to Quillotone's own output for Tunewell, which carries "
                              "only Tunewell's sound; Speakers is the default output again.";
    const std::string second = "The desktop's mixer had kept a mute for Tunewell via Quillotone from an earlier time; it is "
                               "back at 0 dB, unmuted, so Tunewell plays at the level its strip shows.";
    // Posted before the model opens, so both are already waiting at its first reconcile, in this
    // order.
    server->postNotice(first);
    server->postNotice(second);
    open();  // the start: the model's first reconcile takes what the server tells
    // Another reconcile while the first notice is up must not put the second one in its place.
    manager->reconcile();
    auto* banner = put(new NoticeBanner(*model, host.get()));
    showHost();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->textView()->text().toStdString(), first);
    click(banner->dismissKey());
    // Lets the waiting notice reach the banner before it is checked.
    QApplication::processEvents();
    ASSERT_TRUE(banner->isVisible()) << "the second notice of the start was lost";
    EXPECT_EQ(banner->textView()->text().toStdString(), second);
    click(banner->dismissKey());
    QApplication::processEvents();
    EXPECT_TRUE(banner->isHidden());

    // A notice that answers the user stands over one told meanwhile, which shows when the answer goes.
    model->setNotice(Notice("That output isn't connected any more.", false));
    // The same text was dismissed above, so this also shows that a notice seen once can be told
    // again.
    server->postNotice(first);
    manager->reconcile();
    EXPECT_EQ(banner->textView()->text().toStdString(), "That output isn't connected any more.");
    // Clears the notice through the model, not through the dismiss key; the waiting one has to
    // follow either way.
    model->setNotice(std::nullopt);  // the user's next act went through
    QApplication::processEvents();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->textView()->text().toStdString(), first);
}

TEST_F(Banners, TheLongNoticeWrapsAndGrowsTheBanner) {
    open();
    auto* banner = put(new NoticeBanner(*model, host.get()));
    // The width is fixed to the 700 used in both measurements, so the text alone can change the
    // height.
    banner->setFixedWidth(700);
    showHost();
    model->setNotice(Notice("Short.", false));
    QApplication::processEvents();
    const int oneLine = banner->heightForWidth(700);
    std::string long_;
    // Twelve times 70 characters, 840 in all, far more than fits in 700 pixels.
    for (int i = 0; i < 12; ++i) long_ += "This sentence is part of a notice that will not fit on a single line. ";
    model->setNotice(Notice(long_, false));
    QApplication::processEvents();
    // A margin of 20 pixels asks for real extra lines, not a rounding difference.
    EXPECT_GT(banner->heightForWidth(700), oneLine + 20);
}

TEST_F(Banners, TheSymbolIsChosenByTheFirstArrivalItsTransportBeforeItsKind) {
    using Kind = DeviceArrival::Kind;
    // Supplies the wording for a departure, which the alert needs but the symbol does not depend
    // on.
    const auto departureText = [](const DeviceArrival&) { return std::string("gone"); };
    struct Case {
        const char* symbol;
        std::vector<DeviceArrival> arrived;
        std::vector<DeviceArrival> departed;
    };
    // The second case has Bluetooth first and USB after it, and the first one decides. A USB
    // microphone gets the cable, not the microphone, since its transport is looked at before its
    // kind; only for built-in devices here does the kind choose between "mic" and
    // "hifispeaker.fill". A departure takes the slashed cable.
    const std::vector<Case> cases = {
        {"cable.connector.slash", {}, {{"d", "Old DAC", Kind::output, "usb"}}},
        {"wave.3.right", {{"b", "Buds", Kind::output, "bluetooth-le"}, {"u", "DAC", Kind::output, "usb"}}, {}},
        {"wave.3.right", {{"b", "Buds", Kind::output, "bluetooth"}}, {}},
        {"cable.connector", {{"m", "USB Microphone", Kind::input, "usb"}}, {}},
        {"cable.connector", {{"t", "Dock", Kind::output, "thunderbolt"}}, {}},
        {"airplayaudio", {{"a", "Living Room", Kind::output, "airplay"}}, {}},
        {"display", {{"h", "Screen", Kind::output, "displayport"}}, {}},
        {"display", {{"h", "TV", Kind::output, "hdmi"}}, {}},
        {"mic", {{"i", "Built-in Microphone", Kind::input, "built-in"}}, {}},
        {"hifispeaker.fill", {{"s", "Speakers", Kind::output, "built-in"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        std::optional<DeviceAlert> alert;
        if (!c.arrived.empty()) alert.emplace(DeviceChange::arrived(c.arrived), departureText, 0);
        if (!c.departed.empty()) {
            if (alert) *alert = alert->merging(DeviceChange::departed(c.departed), departureText);
            else alert.emplace(DeviceChange::departed(c.departed), departureText, 0);
        }
        EXPECT_EQ(DeviceAlertBanner::symbol(*alert).toStdString(), c.symbol);
    }
    // An alert made of call mode notes has no arrival to take a symbol from, so it shows the
    // warning triangle.
    const DeviceAlert calls(std::vector<CallModeNote>{{"b", "Buds", "Calls only"}}, 0);
    EXPECT_EQ(DeviceAlertBanner::symbol(calls).toStdString(), "exclamationmark.triangle.fill");
}

TEST_F(Banners, ANewOutputShowsFlashesAndRoutesThePlayingAppThere) {
    // Both applications are routed to the speakers and both are playing, so either could be the
    // one offered for the new device.
    open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kSpeakers, "Speakers", "Radio")});
    model->refresh();
    auto* banner = put(new DeviceAlertBanner(*model, host.get()));
    showHost();
    EXPECT_TRUE(banner->isHidden());
    // Kept as a starting value, because the check is for exactly one more pulse, not for a fixed
    // number.
    const int pulse = model->edgeAlertPulse();

    plugIn({deviceSpec("USB-2", "Second DAC", hal::kTransportUSB)});
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title()->text(), "New output: Second DAC");
    EXPECT_EQ(banner->icon()->name(), "cable.connector");
    EXPECT_EQ(model->edgeAlertPulse(), pulse + 1) << "the edge glow flashes";
    EXPECT_EQ(banner->toolTip().toStdString(), model->deviceAlert()->spoken());

    const std::optional<AppEntry> candidate = model->alertRouteCandidate();
    ASSERT_TRUE(candidate);
    // The test leaves the choice of application to the model and listens for the tone of whichever
    // it picked: 660 Hz for the radio, otherwise the player's.
    const double hz = candidate->id() == TextCase::lowercased(kRadio) ? kRadioHz : kToneHz;
    ASSERT_NE(banner->routeKey(), nullptr);
    EXPECT_EQ(banner->routeKey()->text().toStdString(), "Route " + candidate->identity.name + " here");
    EXPECT_EQ(banner->routeKey()->toolTip().toStdString(),
              "Add Second DAC to " + candidate->identity.name + "'s outputs (it is playing now)");
    ASSERT_NE(banner->addKey(), nullptr);
    EXPECT_LT(banner->routeKey()->x(), banner->addKey()->x());
    EXPECT_LT(banner->addKey()->x(), banner->dismissKey()->x());

    settle(0.3);
    // Silence before the click is what makes the tone after it proof of the new route. The gap
    // between 0.01 and 0.05 keeps stray signal from passing for sound.
    EXPECT_LT(tone("USB-2", 0.1, hz), 0.01f);
    click(banner->routeKey());
    settle(0.5);
    EXPECT_GT(tone("USB-2", 0.1, hz), 0.05f) << "the new device plays the application";
    // Routing answers the alert, so the banner goes without a dismissal.
    EXPECT_FALSE(model->deviceAlert());
    EXPECT_TRUE(banner->isHidden());
}

TEST_F(Banners, SeveralNewOutputsOfferOnlyTheMenuWhichLeavesTheBannerUp) {
    open({route(kPlayer, kSpeakers, "Speakers")});
    auto* banner = put(new DeviceAlertBanner(*model, host.get()));
    showHost();
    std::vector<hal::DeviceSpec> six;
    for (int i = 1; i <= 6; ++i)
        six.push_back(deviceSpec("USB-" + std::to_string(i), "DAC " + std::to_string(i), hal::kTransportUSB));
    plugIn(six);
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title()->text(), "6 new devices");
    // Four devices are named and the rest are counted: 4 + 2 = 6, the number in the title.
    EXPECT_EQ(shown(*banner), (std::vector<std::string>{"New output: DAC 1", "New output: DAC 2", "New output: DAC 3",
                                                        "New output: DAC 4", "and 2 more"}));
    EXPECT_EQ(banner->routeKey(), nullptr);

    // One section per output, each listing the playing then the open applications.
    QMenu* menu = banner->menu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> sections;
    QAction* radioOnSecond = nullptr;
    std::string section;
    // A separator carries its output's name and the applications follow it, so the walk remembers
    // the last separator. "Radio" can appear under several outputs; only the one under DAC 2 is
    // wanted.
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            section = a->text().toStdString();
            sections.push_back(section);
        } else if (section == "DAC 2" && a->text() == "Radio") {
            radioOnSecond = a;
        }
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"DAC 1", "DAC 2", "DAC 3", "DAC 4", "DAC 5", "DAC 6"}));
    ASSERT_NE(radioOnSecond, nullptr);
    // Triggered directly, since opening the menu would start an event loop of its own.
    radioOnSecond->trigger();
    settle(0.5);
    // Only the player was routed at the start, so this entry exists because the menu choice set
    // the radio up.
    EXPECT_TRUE(saved(kRadio));
    EXPECT_GT(tone("USB-2", 0.1, kRadioHz), 0.05f);
    EXPECT_TRUE(model->deviceAlert()) << "the banner stays for further choices";
    EXPECT_TRUE(banner->isVisible());
}

TEST_F(Banners, OneOutputsMenuAddsAndHidesAndNamesNoAppWhenNoneIsOpen) {
    open({route(kPlayer, kSpeakers, "Speakers"), route(kBrowser, kSpeakers, "Speakers", "Browser")});
    const DeviceArrival dac{"USB-DAC-1", "USB DAC", DeviceArrival::Kind::output, "usb"};
    // Made without a parent, so the test owns the menu and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(DeviceAlertBanner::addMenu(*model, {dac}, false, nullptr));
    std::vector<std::string> titles;
    for (QAction* a : menu->actions()) titles.push_back(a->text().toStdString());
    // One action per application and nothing more: with a single output this menu has no section
    // heading.
    ASSERT_EQ(titles.size(), model->playing().size() + model->openApps().size());
    EXPECT_EQ(titles.back(), "Browser") << "open applications follow the playing ones";
    // The menu was built without an alert; one is set here so that the trigger has something to
    // clear.
    model->setDeviceAlert(DeviceAlert(DeviceChange::arrived({dac}), {}, 0));
    menu->actions().back()->trigger();
    EXPECT_FALSE(model->deviceAlert());
    const auto outputs = saved(kBrowser)->outputs();
    // The speakers stay first and the DAC is added after them, so the choice extends the route and
    // does not replace it.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].uid, kUSB);

    // With these processes gone nothing is playing or open, and the menu holds one line saying so
    // instead of being empty.
    quit({501, 502, 503});
    std::unique_ptr<QMenu> empty(DeviceAlertBanner::addMenu(*model, {dac}, true, nullptr));
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_EQ(empty->actions().front()->text(), "No app is open");
}

TEST_F(Banners, ThePointerHoldsTheAlertPastEightSecondsAndEscHidesIt) {
    open({route(kPlayer, kSpeakers, "Speakers")});
    auto* banner = put(new DeviceAlertBanner(*model, host.get()));
    showHost();
    plugIn({deviceSpec("USB-2", "Second DAC", hal::kTransportUSB)});
    ASSERT_TRUE(banner->isVisible());
    enter(banner);
    // Well past the eight seconds an alert otherwise stays, so only the pointer can be keeping it.
    settle(20);
    EXPECT_TRUE(model->deviceAlert()) << "held";
    leave(banner);
    // The time starts afresh when the pointer leaves: after 7.8 s the alert is still up, and 0.4 s
    // more makes 8.2 s, past the limit. Had the 20 s under the pointer counted, it would have gone
    // at once.
    settle(7.8);
    EXPECT_TRUE(model->deviceAlert());
    settle(0.4);
    EXPECT_FALSE(model->deviceAlert());
    EXPECT_TRUE(banner->isHidden());

    // A new alert; the look switches to porcelain under it; Esc hides it.
    plugIn({deviceSpec("USB-3", "Third DAC", hal::kTransportUSB)});
    ASSERT_TRUE(banner->isVisible());
    EXPECT_FALSE(banner->porcelain());
    // The look changes while the banner is up, so its keys may be new objects; dismissKey() is
    // asked again below and no earlier pointer is reused. TearDown puts the interface back for the
    // next test.
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_TRUE(banner->porcelain());
    EXPECT_NE(qobject_cast<SetupPorcelainButton*>(banner->dismissKey()), nullptr);
    EXPECT_EQ(banner->title()->text(), "New output: Third DAC");
    // Goes to the host window, not to the banner, so Esc has to work without the banner having the
    // focus.
    QTest::keyClick(host.get(), Qt::Key_Escape);
    EXPECT_FALSE(model->deviceAlert());
    EXPECT_TRUE(banner->isHidden());
}

}  // namespace
}  // namespace quill::test
