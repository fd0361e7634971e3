// The setup guide's pages driven with QTest events on the real widgets, in both interfaces: status
// texts, the footer's buttons, the chime page's button and question, the dots, and Return.
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/setup/setup_guide_controller.h"
#include "app/setup/setup_guide_rows.h"
#include "app/setup/setup_guide_view.h"
#include "tests/app/setup/guide_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

namespace quill::test {
namespace {

using Step = Onboarding::Step;

// Shows a real SetupGuideView on the fixture's model and reaches its widgets by object name. The
// helpers process pending Qt events before they look, so a test can change the model and read the
// page on the next line without waiting itself.
class GuidePagesTest : public GuideFixture {
protected:
    void SetUp() override {
        GuideFixture::SetUp();
        makeModel();
        view = std::make_unique<SetupGuideView>(*model);
        view->show();
    }
    void TearDown() override {
        // The view works on the model by reference, so it has to go before the base class resets
        // the model. The interface is put back too, since a test may have left the process in
        // porcelain.
        view.reset();
        ThemeState::shared().setInterface(Interface::current);
        GuideFixture::TearDown();
    }

    // Returns the first visible widget of type W with this name, or null. A change of page may
    // rebuild the widgets, so look a widget up again after such a step instead of keeping the
    // pointer.
    template <class W = QAbstractButton>
    W* find(const char* name) const {
        settleWidgets();
        // Hidden widgets can share the name, so the first match alone would not do.
        for (W* w : view->findChildren<W*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    QString statusText() const {
        auto* row = find<StatusRow>("status");
        return row ? row->text() : QStringLiteral("(none)");
    }
    bool shows(const QString& text) const {
        settleWidgets();
        for (QLabel* l : view->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    }
    // The assertion ends only this helper when the button is missing; the calling test records the
    // failure and goes on.
    void click(const char* name) {
        auto* b = find(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settleWidgets();
    }
    // Reads the "lit" property that marks the emphasised button. The named button must be on the
    // page, as the result of find() is used directly.
    bool lit(const char* name) const { return find(name)->property("lit").toBool(); }

    std::unique_ptr<SetupGuideView> view;
};

// Goes through the four steps in each interface and checks the footer, then the wordmark, which
// shows on the welcome page but not on the done page where the inner loop ends.
TEST_F(GuidePagesTest, FooterOnEveryPageInBothInterfaces) {
    struct Case { Step step; bool skip; bool back; QString primary; };
    const Case cases[] = {
        {Step::welcome, true, false, "Continue"},
        {Step::permission, true, true, "Continue Anyway"},
        {Step::testTone, true, true, "Continue"},
        {Step::done, false, true, "Open Quillotone"},
    };
    for (Interface look : {Interface::current, Interface::porcelain}) {
        ThemeState::shared().setInterface(look);
        // Keeps the permission page short of a grant, which is why its row expects "Continue
        // Anyway"; once granted the button reads "Continue".
        server->setTapPermission(hal::TapPermission::zeros);
        for (const auto& c : cases) {
            SCOPED_TRACE(int(c.step));
            model->go(c.step);
            EXPECT_EQ(find("skip") != nullptr, c.skip);
            EXPECT_EQ(find("back") != nullptr, c.back);
            ASSERT_NE(find("primary"), nullptr);
            EXPECT_EQ(find("primary")->text(), c.primary);
            EXPECT_TRUE(find("primary")->isEnabled());
            EXPECT_EQ(find<StepDots>("")->accessibleName(), StepDots::label(c.step));
        }
        EXPECT_EQ(find<QWidget>("wordmark"), nullptr);
        model->go(Step::welcome);
        auto* mark = find<QWidget>("wordmark");
        ASSERT_NE(mark, nullptr);
        // The porcelain class must appear in porcelain and must not appear in the current
        // interface, so one comparison covers both directions.
        EXPECT_EQ(qobject_cast<SetupPorcelainWordmark*>(mark) != nullptr, look == Interface::porcelain)
            << mark->metaObject()->className() << " " << SetupPorcelain::isOnNow();
    }
    EXPECT_EQ(StepDots::label(Step::testTone), "Step 3 of 4");
    EXPECT_EQ(StepDots::label(Step::welcome), "Step 1 of 4");
}

// The done page says where the mixer is on this desktop: the tray icon, else the Window menu's item.
TEST_F(GuidePagesTest, TheDonePageNamesWhereTheMixerIs) {
    for (bool tray : {true, false}) {
        audio.desktopOffers.tray = tray;
        // Each pass sets the tray flag first and then builds a fresh view. The new view is
        // constructed before the assignment destroys the old one, so for a moment both are
        // attached to the same model.
        view = std::make_unique<SetupGuideView>(*model);
        view->show();
        model->go(Step::done);
        SCOPED_TRACE(tray ? "tray" : "no tray");
        EXPECT_TRUE(shows(tray ? QStringLiteral("The tray icon has a small mixer for everyday changes: volume, mute and output per app.")
                               : QStringLiteral("Window \u203A Mixer (Meta+Ctrl+Alt+M) opens a small mixer for everyday changes: "
                                                "volume, mute and output per app.")));
    }
}

// Follows one check from start to verdict and back out of the page. The emphasis moves with it:
// "openSettings" is lit while permission is still wanted, and "primary" takes over once it is
// granted.
TEST_F(GuidePagesTest, PermissionPageFollowsTheCheck) {
    // Set before the click, because entering the permission page starts a check at once.
    server->setTapPermission(hal::TapPermission::zeros);
    click("primary");  // Continue
    EXPECT_EQ(model->step(), Step::permission);
    EXPECT_EQ(statusText(), "Checking…");
    ASSERT_NE(find("checkAgain"), nullptr);
    EXPECT_FALSE(find("checkAgain")->isEnabled());
    EXPECT_TRUE(lit("openSettings"));
    click("openSettings");
    EXPECT_EQ(audio.settingsOpened, 1);
    EXPECT_FALSE(lit("primary"));

    run(1.5);
    EXPECT_EQ(statusText(), "Waiting for permission.");
    EXPECT_TRUE(find("checkAgain")->isEnabled());
    click("checkAgain");
    EXPECT_EQ(statusText(), "Waiting for permission… (checking again)");

    server->setTapPermission(hal::TapPermission::granted);
    // Longer than the 2.5 s between the watch's own checks, so the grant does not hang on the
    // check that the click started.
    run(4.0);
    EXPECT_EQ(statusText(), "Allowed. Quillotone can hear apps.");
    EXPECT_EQ(find("checkAgain"), nullptr);
    EXPECT_EQ(find("openSettings"), nullptr);
    EXPECT_EQ(find("primary")->text(), "Continue");
    EXPECT_TRUE(lit("primary"));
    click("back");
    EXPECT_EQ(model->step(), Step::welcome);
}

// Checks the mapping from state to text, mark and lamp without going through a page. The checking
// flag turns unknown into "Checking…" but only adds a suffix to waiting, so that earlier verdict
// stays readable during a re-check.
TEST_F(GuidePagesTest, StatusRowTexts) {
    const QString granted = "Granted here.";
    const QString fewFrames = ProbeReading::tooFewFramesText;
    struct Case { PermissionState state; bool checking; QString text; bool pending; };
    const Case cases[] = {
        {PermissionState::unknown(), false, "Not checked yet.", true},
        {PermissionState::unknown(), true, "Checking…", true},
        {PermissionState::checking(), false, "Checking…", true},
        {PermissionState::granted(), false, granted, false},
        {PermissionState::waiting(), true, "Waiting for permission… (checking again)", true},
        {PermissionState::waiting(), false, "Waiting for permission.", true},
        {PermissionState::refused(), false, "The system refused. Allow Quillotone to hear apps, then check again.", false},
        {PermissionState::inconclusive(fewFrames.toStdString()), false, fewFrames, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusRow::text(c.state, c.checking, granted), c.text);
        bool pending = false;
        // Takes no checking flag: pending follows from the state alone. Granted and refused are
        // settled verdicts; the other states here, inconclusive included, count as pending.
        StatusRow::porcelainMark(c.state, &pending);
        EXPECT_EQ(pending, c.pending) << c.text.toStdString();
    }
    bool pending = false;
    EXPECT_EQ(StatusRow::porcelainMark(PermissionState::inconclusive("x"), &pending), SetupPorcelain::waiting());
    // The lamp tells apart two states that are both pending: muted before any check, amber after
    // one that reached no verdict.
    EXPECT_EQ(StatusRow::lampColor(PermissionState::unknown()), Console::muted());
    EXPECT_EQ(StatusRow::lampColor(PermissionState::inconclusive("x")), Console::amber());
}

// Plays the chime three times: answered no, answered yes, and left without a grant. Only the yes
// lights the primary button.
TEST_F(GuidePagesTest, ChimePageButtonQuestionAndAnswers) {
    model->go(Step::testTone);
    EXPECT_EQ(statusText(), "(none)");
    EXPECT_EQ(find("question"), nullptr);
    auto* picker = find<QComboBox>("speaker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), "Speakers");
    EXPECT_EQ(picker->accessibleName(), "Speaker for the test chime");
    // Choosing the DAC in the picker.
    picker->setFocus();
    // The picker starts on the default output, Speakers, and the DAC is next in the fake's list,
    // so one step down selects it and must reach the model.
    QTest::keyClick(picker, Qt::Key_Down);
    settleWidgets();
    EXPECT_EQ(model->outputUID(), kDacUID);

    click("play");
    EXPECT_EQ(find("play")->text(), "Playing…");
    EXPECT_FALSE(find("play")->isEnabled());
    run(2.0);
    EXPECT_EQ(statusText(), "Quillotone's tap heard the chime.");
    auto* question = find<QLabel>("question");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Did you hear it on USB DAC?");
    EXPECT_FALSE(lit("primary"));
    click("no");
    EXPECT_EQ(model->heard(), std::optional<bool>(false));
    EXPECT_TRUE(find<QLabel>("answer")->text().startsWith("Quillotone played the chime and heard it, so the sound was sent to USB DAC."));
    EXPECT_FALSE(lit("primary"));
    // Playing again discards the earlier answer, so the "no" text is gone before the new verdict
    // arrives.
    click("play");
    EXPECT_EQ(find<QLabel>("answer"), nullptr);
    run(2.0);
    click("yes");
    EXPECT_EQ(find<QLabel>("answer")->text(), "All set.");
    EXPECT_TRUE(lit("primary"));

    // A waiting verdict shows its status and no question.
    server->setTapPermission(hal::TapPermission::zeros);
    click("play");
    run(2.0);
    EXPECT_EQ(statusText(), "Waiting for permission.");
    EXPECT_EQ(find("question"), nullptr);
}

// The play button depends on whether a check is running and on the chosen output, but not on
// whether that output is still in the list.
TEST_F(GuidePagesTest, PlayButtonDisabledCasesAndUnknownSpeaker) {
    model->go(Step::testTone);
    EXPECT_TRUE(find("play")->isEnabled());
    // Started directly on the model, since the chime page itself begins no silent check.
    model->checkPermission();  // a silent check still running
    EXPECT_FALSE(find("play")->isEnabled());
    run(1.5);
    EXPECT_TRUE(find("play")->isEnabled());
    model->setOutputUID("");
    EXPECT_FALSE(find("play")->isEnabled());
    // An output missing from the list keeps the button enabled, and the view falls back to "that
    // speaker" for its name. The chime still gets a verdict that brings up the question.
    model->setOutputUID("gone");
    EXPECT_TRUE(find("play")->isEnabled());
    EXPECT_EQ(view->outputName(), "that speaker");
    click("play");
    run(2.0);
    EXPECT_EQ(find<QLabel>("question")->text(), "Did you hear it on that speaker?");
}

// Four presses lead through the whole guide. No virtual time is run in between, so the second
// press leaves the permission page without waiting for a check to finish. The fourth completes the
// guide: it calls finished, stores the version and returns the model to the welcome page.
TEST_F(GuidePagesTest, ReturnPressesThePrimaryButton) {
    int finished = 0;
    model->finished = [&] { ++finished; };
    view->activateWindow();
    const auto pressReturn = [this] {
        QTest::keyClick(view.get(), Qt::Key_Return);
        settleWidgets();
    };
    pressReturn();
    EXPECT_EQ(model->step(), Step::permission);
    pressReturn();
    EXPECT_EQ(model->step(), Step::testTone);
    pressReturn();
    EXPECT_EQ(model->step(), Step::done);
    pressReturn();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(model->step(), Step::welcome);
    EXPECT_EQ(preferences.integer(Onboarding::completedKey), 1);
}

// The controller: one window for the process; Skip Setup stores the version, closes and shows the
// console; the close control stores nothing.
TEST_F(GuidePagesTest, ControllerKeepsOneWindow) {
    // The controller makes its own model and window, so the fixture's pair is dropped first, the
    // view before the model it works on.
    view.reset();
    model.reset();
    SetupGuideController controller(preferences);
    int consoles = 0;
    controller.showConsole = [&] { ++consoles; };
    controller.show(audio);
    auto* window = controller.window();
    auto* first = controller.model();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(560, 500));
    EXPECT_EQ(window->windowTitle(), "Set Up Quillotone");
    EXPECT_TRUE(controller.isVisible());
    first->go(Step::permission);
    // Closing stops the watch but keeps the step, so the next show() returns to the permission
    // page with the same window and model and starts a new check.
    window->close();
    EXPECT_FALSE(controller.isVisible());
    EXPECT_FALSE(first->isWatching());
    EXPECT_EQ(preferences.writeCount(), 0);
    controller.show(audio);
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.model(), first);
    EXPECT_EQ(first->step(), Step::permission);
    EXPECT_TRUE(first->isWatching());
    EXPECT_TRUE(first->checking());

    settleWidgets();
    // find() searches the fixture's view, which is gone here, so the button is looked up in the
    // controller's window instead.
    QAbstractButton* skip = nullptr;
    for (auto* b : window->findChildren<QAbstractButton*>("skip"))
        if (b->isVisible()) skip = b;
    ASSERT_NE(skip, nullptr);
    QTest::mouseClick(skip, Qt::LeftButton, {}, skip->rect().center());
    EXPECT_EQ(consoles, 1);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(preferences.integer(Onboarding::completedKey), 1);
    // Skipping counts as completing, so the guide opens on its first page again and not on the
    // permission page where it was left.
    controller.show(audio);
    EXPECT_EQ(controller.model()->step(), Step::welcome);
}

// Only a whole number counts as a version: 2.0 reads as 2, while 1.5, the string "1" and true all
// read as 0.
TEST_F(GuidePagesTest, StoredVersionThatIsNoIntegerReadsAsZero) {
    struct Case { desktop::PreferenceValue stored; int expected; };
    const Case cases[] = {{1, 1}, {2.0, 2}, {1.5, 0}, {"1", 0}, {true, 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        desktop::MemoryPreferenceStore store;
        store.set(std::string(Onboarding::completedKey), c.stored);
        EXPECT_EQ(SetupGuideController::completedVersion(store), c.expected);
        // With these other arguments the guide shows at launch exactly when the version read is
        // below 1: a stored 2.0 keeps it away, a stored 1.5 brings it up.
        EXPECT_EQ(SetupGuideController::shouldShowAtLaunch(store, false, 0), c.expected < 1);
    }
}

}  // namespace
}  // namespace quill::test
