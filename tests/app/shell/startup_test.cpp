// Start-up, the after-splash step, quitting, sleep and wake, and the metering rule, on the simulated
// server under virtual time.
#include "tests/app/shell/shell_fixture.h"

#include "app/setup/permission_probe.h"
#include "app/setup/setup_guide_controller.h"
#include "app/shell/shell_windows.h"
#include "app/visuals/visuals_window_controller.h"
#include "core/hardware/devices.h"
#include "core/rules/onboarding.h"
#include "core/state/settings_file.h"
#include "core/state/version.h"
#include "tests/support/path_objects.h"

#include <fstream>
#include <sstream>

namespace quill::test {
namespace {

class Startup : public ShellFixture {
protected:
    // A private aggregate left over from a run that crashed.
    void leaveAggregate(const std::string& suffix) {
        // The uid starts with the prefix that the leftover test looks for after the start, and the
        // suffix keeps two of them apart, as in "com.quillotone.app.agg.one".
        nlohmann::json description = {{"name", "left"}, {"uid", "com.quillotone.app.agg." + suffix}, {"private", true},
                                      {"subdevices", {{{"uid", kSpeakers}}}}};
        hal::ObjectID id = 0;
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_EQ(server->createAggregateDevice(description, &id), 0);
    }
    // The cast holds only while ownersWindows is false; with it set, the guide is a
    // SetupGuideOwner.
    const StandInSetupGuide& guide() { return static_cast<const StandInSetupGuide&>(app().setupGuide()); }
};

// The leftovers are made before the launch, so that the start-up itself finds both and counts them
// in its one log line.
TEST_F(Startup, ByHandLogsTheReasonRemovesLeftoversAndOpensTheConsoleAfterTheSplash) {
    leaveAggregate("one");
    leaveAggregate("two");
    launch();
    EXPECT_TRUE(logged("Quillotone " + Version::display() + " starting by hand"));
    EXPECT_TRUE(logged("removed 2 leftover aggregate device(s)"));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& d : Devices::all()) EXPECT_NE(d.uid.rfind("com.quillotone.app.agg.", 0), 0u) << d.uid;
    ASSERT_NE(app().splash().window(), nullptr) << "the launch splash is up";
    EXPECT_TRUE(app().splash().window()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(app().splash().window()->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // At 2.0 s there is no console yet and at 2.2 s there is, which places the end of the launch
    // splash between the two. The 2.3 s waits in other tests rest on this.
    pump(2.0);
    EXPECT_EQ(app().consoleWindow(), nullptr) << "the console waits for the splash";
    pump(0.2);
    ASSERT_NE(app().consoleWindow(), nullptr);
    EXPECT_TRUE(app().consoleWindow()->isVisible());
    // The first height is already the minimum, 900. It fits because the fixture reports a screen
    // 1200 high; the offscreen platform's own 600 would not hold it.
    EXPECT_EQ(app().consoleWindow()->minimumSize(), QSize(940, 900));
    EXPECT_EQ(app().consoleWindow()->size(), QSize(1180, 900));
    EXPECT_TRUE(app().consoleWindow()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(guide().shows(), 1) << "no saved route and no completed guide";
    EXPECT_TRUE(model().meters().isRunning());
    // The process ID stands for sound here: it is 0 as long as the program has played nothing on
    // this server.
    EXPECT_GT(server->ownProcessID(), 0u) << "the strum played";
}

TEST_F(Startup, NoLeftoversNoLineAndASavedRouteOrACompletedGuideKeepsTheGuideAway) {
    launch({route(kPlayer, kUSB, "USB DAC")});
    EXPECT_FALSE(loggedContaining("leftover"));
    pump(2.3);
    ASSERT_NE(app().consoleWindow(), nullptr);
    EXPECT_EQ(guide().shows(), 0);

    delegate_.reset();
    // The second launch passes no routes, so the completed key is the one thing left that can keep
    // the guide away.
    preferences->setInteger(std::string(Onboarding::completedKey), 1);
    launch();
    pump(2.3);
    EXPECT_EQ(guide().shows(), 0);
}

TEST_F(Startup, AtLoginOnlyTheMenuBarItemMenusKeysWatchingAndTheTimer) {
    launch({}, true);
    EXPECT_TRUE(logged("Quillotone " + Version::display() + " starting at login"));
    EXPECT_EQ(app().splash().window(), nullptr);
    // Longer than the launch splash takes, so a console opened by a hidden after-splash step would
    // have shown by now.
    pump(3.0);
    EXPECT_EQ(app().consoleWindow(), nullptr);
    EXPECT_EQ(guide().shows(), 0);
    EXPECT_EQ(server->ownProcessID(), 0u) << "no strum";
    EXPECT_EQ(status->installs, 1);
    EXPECT_NE(app().mainMenu(), nullptr);
    // The fake refuses no code unless told to, so this is the full number of keys the start-up
    // grabs.
    EXPECT_EQ(keys->grabbed.size(), 14u);
    EXPECT_TRUE(app().manager().isWatching());
    EXPECT_FALSE(model().meters().isRunning()) << "nothing can be seen";
}

TEST_F(Startup, AStrumLaunchIsHeardOnTheDefaultOutputAndSwitchedOffItIsNot) {
    launch();
    pump(0.8);
    // The limit only tells sound from silence; it says nothing about the right loudness.
    EXPECT_GT(server->recording(device(kSpeakers), 0.5).rms(0), 0.01f);
    const auto own = server->ownProcessID();
    ASSERT_GT(own, 0u);

    delegate_.reset();
    // A new server knows nothing of the first launch, so a process ID on it could come only from
    // the second. The delegate ends first because it was running on the old one.
    makeServer(world());
    preferences->setBool("playsLaunchSound", false);
    launch();
    pump(0.8);
    EXPECT_EQ(server->ownProcessID(), 0u);
}

TEST_F(Startup, QuittingTwiceEndsAtOnceAndTheSecondStageLeavesNothingBehind) {
    // Saved on the USB DAC, with the user's own output on the phones: the manager holds the output.
    hal::WorldSpec held = smallWorld();
    // An output other than the saved USB DAC, so that giving it back at the quit shows as a
    // change.
    held.defaultOutput = kPhones;
    held.defaultSystemOutput = kPhones;
    makeServer(held);
    launch({route(kPlayer, kUSB, "USB DAC")});
    pump(2.5);
    ASSERT_FALSE(app().manager().liveRoutes().empty());
    const auto holding = Devices::defaultOutput();
    ASSERT_TRUE(holding);
    model().setVolume(0.5, model().playing().front());  // a save the debounce still holds

    // The first request answers later because the quick splash comes first. A second one while
    // that is still running does not wait for it.
    EXPECT_EQ(app().applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(app().applicationShouldTerminate(), AppDelegate::TerminateReply::now);
    app().requestQuit();
    EXPECT_EQ(terminations, 1) << "the second request ends at once";
    EXPECT_TRUE(app().manager().liveRoutes().empty());
    EXPECT_FALSE(app().manager().isWatching());
    EXPECT_EQ(Devices::defaultOutput()->uid, kPhones) << "the held output is given back";
    // Read back from disk, since the settings object in memory would show 0.5 whether or not the
    // save was written.
    auto saved = Settings::load(folder / "settings.json");
    ASSERT_TRUE(saved);
    EXPECT_FLOAT_EQ(saved->routes.at(0).volume, 0.5f) << "the pending save was written";
    // Longer than the quick splash, whose end would otherwise call terminate again.
    pump(2.0);
    EXPECT_EQ(terminations, 1) << "the quick splash's answer comes too late to end twice";
}

// Quitting while a save fails: a last try, then an alert that says which file and the true reason, and
// lets the user stay ("Don't Quit", also Escape) with every change kept, or quit and lose it ("Quit"). A
// stop signal asks nothing and only logs the sentence, also when it comes while the alert is up; a save
// that works at the last try ends silently.
TEST_F(Startup, QuittingWhileASaveFailsAsksWhyAndLetsTheUserStay) {
    const std::filesystem::path file = folder / "settings.json";
    struct Fault {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        std::function<void()> mend;
        std::string problem;
    };
    const Fault faults[] = {
        {"the file locked", [&] { return std::filesystem::exists(file) && testing::setLocked(file, true); },
         [&] { testing::setLocked(file, false); }, "cannot be written because the file is locked"},
        {"a folder at its path", [&] {
             // The file has to go first, because create_directories cannot put a folder where a
             // file stands.
             std::filesystem::remove(file);
             std::filesystem::create_directories(file);
             return true;
         }, [&] { std::filesystem::remove_all(file); }, "is a folder, not a file"},
    };
    // Each fault is run with each answer, eight runs in all, and each run has its own delegate and
    // starts without a settings file.
    for (const Fault& fault : faults) {
        struct Answer {
            const char* name;
            std::optional<size_t> button;  // none: closed with Escape
            bool signalMeanwhile;          // a stop signal comes while the alert is up
            bool quits;
        };
        // The button is an index into "Don't Quit", "Quit": 0 stays and 1 quits. The last row
        // gives no button, which alone would mean staying as Escape does; it quits because of the
        // signal that came while the alert was up.
        const Answer answers[] = {
            {"Don't Quit", 0, false, false}, {"Escape", std::nullopt, false, false}, {"Quit", 1, false, true},
            {"a stop signal while it asks", std::nullopt, true, true},
        };
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(fault.name) + ", " + a.name);
            alerts->asked.clear();
            terminations = 0;
            // Started as at login, so no launch splash or console mixes with the waits below.
            launch({}, true);
            // A good save before the fault puts paused = true on disk. The false set after the
            // fault is then the change at stake, and finding false in the file later proves that
            // the held change got there.
            model().setPaused(true);  // saved
            if (!fault.make()) {
                std::printf("skipped \"%s\": cannot be made here\n", fault.name);
                // Leaves the answers of this fault, as none of them could be tried either, and
                // goes on to the next fault.
                break;
            }
            model().setPaused(false);  // held in memory
            // Queued before the request, because the alert is answered inside requestQuit.
            alerts->answers.push_back({a.button, {}});
            if (a.signalMeanwhile) alerts->during = [this] { app().requestQuit(false); };
            app().requestQuit();
            alerts->during = {};
            // Exactly one, also in the signal row: the signal brings up no second alert.
            ASSERT_EQ(alerts->asked.size(), 1u);
            const Alert& asked = alerts->asked[0];
            EXPECT_EQ(asked.message, "Quillotone couldn't save your latest changes.");
            EXPECT_EQ(asked.informative, file.string() + " " + fault.problem +
                                             ". If you quit now, they are lost. If you stay, they are kept and saved as "
                                             "soon as the file can be written.");
            EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Don't Quit", "Quit"}));
            EXPECT_EQ(asked.cancel, std::optional<size_t>(0)) << "Escape stays";
            // The same wait serves the rows that stay, where it shows that no quit follows later.
            pump(1.3);  // the quick splash, when the quit goes on
            EXPECT_EQ(terminations, a.quits ? 1 : 0);
            EXPECT_EQ(app().quitting(), a.quits);
            // The sentence about lost changes is logged just when the program really quits;
            // staying loses nothing, so it must be absent then.
            EXPECT_EQ(loggedContaining(AudioModel::unsavedAtQuitText({file.string() + " " + fault.problem})), a.quits);
            if (!a.quits) {
                // Staying, the user mends the file; the one-second retry saves what was held.
                EXPECT_TRUE(app().manager().isWatching());
                fault.mend();
                // Just over one second, enough for one retry.
                pump(1.1);
                EXPECT_FALSE(Settings::load(file)->paused);
                // No notice, or one about something else, is fine; it must just not name the old
                // problem any more.
                EXPECT_FALSE(model().notice() && model().notice()->text.find(fault.problem) != std::string::npos);
            }
            // The rows that quit still have the fault in place, and a locked file must be unlocked
            // before it can be removed. For the rows that stayed, mending twice does no harm.
            fault.mend();
            delegate_.reset();
            log::Store::shared().clear();
            std::filesystem::remove_all(file);
        }
    }

    // By a stop signal: nothing asked, the sentence logged, the program ends.
    alerts->asked.clear();
    terminations = 0;
    launch({}, true);
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    model().setPaused(true);
    // The false is what a stop signal passes: do not ask.
    app().requestQuit(false);
    EXPECT_TRUE(alerts->asked.empty());
    EXPECT_TRUE(loggedContaining(AudioModel::unsavedAtQuitText({file.string() + " is a folder, not a file"})));
    // No time is pumped in between, so the end came without the quick splash.
    EXPECT_EQ(terminations, 1);
    delegate_.reset();
    std::filesystem::remove_all(file);

    // Writable again by the time of the quit: saved, nothing asked.
    alerts->asked.clear();
    launch({}, true);
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    model().setPaused(true);
    // remove takes an empty folder, so the path is free again. No virtual time passes before the
    // quit, so the one-second retry cannot have saved the change; the last try of the quit has to.
    std::filesystem::remove(file);
    app().requestQuit();
    EXPECT_TRUE(alerts->asked.empty());
    EXPECT_TRUE(Settings::load(file)->paused);
}

// A stop signal (Ctrl-C, SIGTERM) at each step of the start: before the start-up has run (it came while
// the program was still being built), during the launch splash, as the console first shows, and after.
// Each ends the program at once, once: a pending change is on disk, every route stopped and watching
// over, and no console or guide shows later. A second signal changes nothing.
TEST_F(Startup, AStopSignalAtEveryStepOfTheStartEndsAtOnceWithEverythingSaved) {
    struct Moment {
        const char* name;
        // Runs the start from the built delegate and calls `stop` at the moment.
        std::function<void(const std::function<void()>& stop)> reach;
    };
    const Moment moments[] = {
        {"before the start-up ran", [&](const std::function<void()>& stop) {
             // The delegate is built but not started here. The start-up call that follows still
             // arrives and must start nothing.
             stop();
             app().applicationDidFinishLaunching();  // queued behind the signal
         }},
        {"during the launch splash", [&](const std::function<void()>& stop) {
             app().applicationDidFinishLaunching();
             // Well inside the launch splash, which takes over 2 s.
             pump(0.5);
             stop();
         }},
        {"as the console first shows", [&](const std::function<void()>& stop) {
             app().applicationDidFinishLaunching();
             // The signal is handed to the event loop as the console's first show event comes.
             struct OnShow : QObject {
                 std::function<void()> shown;
                 bool eventFilter(QObject* o, QEvent* e) override {
                     // The exchange empties shown before calling it, so a second show event cannot
                     // send another signal. Returning false lets the event go on to the window.
                     if (e->type() == QEvent::Show && qobject_cast<ConsoleWindow*>(o) && shown) std::exchange(shown, {})();
                     return false;
                 }
             } onShow;
             // Queued, so stop runs from the event loop after the show event has been handled, not
             // in the middle of it.
             onShow.shown = [&] { QMetaObject::invokeMethod(qApp, stop, Qt::QueuedConnection); };
             qApp->installEventFilter(&onShow);
             // Short steps, at most 4 s in all, and the loop ends as soon as the program has
             // ended. The console is due after about 2.2 s, so the limit is reached only if the
             // signal never came.
             for (int i = 0; i < 40 && terminations == 0; ++i) pump(0.1);
             qApp->removeEventFilter(&onShow);
             ASSERT_TRUE(app().consoleWindow() && app().consoleWindow()->isVisible());
         }},
        {"after the start", [&](const std::function<void()>& stop) {
             app().applicationDidFinishLaunching();
             pump(3.0);
             stop();
         }},
    };
    const std::filesystem::path file = folder / "settings.json";
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        terminations = 0;
        log::Store::shared().clear();
        // Built but not started; each moment runs the start-up itself.
        launch({route(kPlayer, kUSB, "USB DAC")}, false, false);
        bool consoleShown = false;
        m.reach([&] {
            // Noted at the signal, because in the last two moments the console is already up. The
            // later check asks that this has not changed, not that it is hidden.
            consoleShown = app().consoleWindow() && app().consoleWindow()->isVisible();
            // No time passes between this and the request, so the change can be on disk afterwards
            // only if the quit wrote it.
            settings->setPaused(true);  // a change the debounce still holds
            app().requestQuit(false);
            EXPECT_EQ(terminations, 1) << "at once, without the quick splash";
        });
        const int guides = guide().shows();
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(Settings::load(file)->paused) << "the pending change is on disk";
        EXPECT_FALSE(app().manager().isWatching());
        EXPECT_TRUE(app().manager().liveRoutes().empty());
        app().requestQuit(false);
        // Outlasts both the launch splash and the quick one, so anything either had left to do
        // would have shown by now.
        pump(3.0);
        EXPECT_EQ(terminations, 1) << "a second signal and the splashes end nothing twice";
        EXPECT_EQ(app().consoleWindow() && app().consoleWindow()->isVisible(), consoleShown) << "no console comes later";
        EXPECT_EQ(guide().shows(), guides) << "nor the setup guide";
        EXPECT_FALSE(app().manager().isWatching()) << "nothing starts again";
        int stopped = 0;
        // Each exact match adds 1. A total of 1 shows that the stop ran once in spite of the
        // second signal.
        for (const auto& line : logLines()) stopped += line == "stopped";
        EXPECT_EQ(stopped, 1);
        delegate_.reset();
    }
}

TEST_F(Startup, AQuitDuringTheLaunchSplashStopsTheAfterSplashStepAndEndsAfterTheQuickSplash) {
    launch();
    pump(0.5);
    app().requestQuit();
    EXPECT_TRUE(app().quitting());
    // The quit came at 0.5 s. After 1.0 s more the quick splash is still up, and at 1.2 s it is
    // over.
    pump(1.0);
    EXPECT_EQ(terminations, 0) << "the quick splash takes about 1.05 s";
    pump(0.2);
    EXPECT_EQ(terminations, 1);
    // Brings the total to 2.7 s since the launch, past the 2.2 s at which the console would have
    // opened without the quit.
    pump(1.0);
    EXPECT_FALSE(app().afterSplashRan());
    EXPECT_EQ(app().consoleWindow(), nullptr);
}

// A save that fails while no window is open (settings.json turned into a folder) is tried again by the
// one-second tick, with one line in the log; once the file can be written the change is on disk and the
// model says so.
TEST_F(Startup, TheHousekeepingTickRetriesAFailedSave) {
    launch({}, true);
    const std::filesystem::path file = folder / "settings.json";
    std::filesystem::remove(file);
    // The folder inside keeps the path from being empty, so a plain remove cannot clear it, and it
    // serves as the mark that a retry left the path alone.
    std::filesystem::create_directories(file / "inside");
    model().setPaused(true);
    ASSERT_TRUE(model().notice());
    EXPECT_NE(model().notice()->text.find(file.string() + " is a folder, not a file"), std::string::npos);
    // Time for two ticks, both of which fail. Together with the first failure that makes three
    // failed saves, and the log must still have a single line at the end.
    pump(2.5);
    EXPECT_TRUE(std::filesystem::exists(file / "inside")) << "never replaced";

    std::filesystem::remove_all(file);
    pump(1.1);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Decodes the raw text of the file, so the check does not lean on what the model holds in
    // memory.
    const auto saved = SettingsFile::decode(text.str());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->paused);
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->text, AudioModel::savedAgainText);
    int lines = 0;
    for (const auto& line : logLines()) lines += line.find("settings not saved") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST_F(Startup, SleepSuspendsTheManagerAndWakeResumesIt) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.5);
    ASSERT_FALSE(app().manager().liveRoutes().empty());
    // True announces the sleep and false the wake. The suspended flag follows at once, while the
    // routes get a short pump to go down.
    sleep->prepareForSleep(true);
    EXPECT_TRUE(app().manager().isSuspended());
    pump(0.2);
    EXPECT_TRUE(app().manager().liveRoutes().empty());
    sleep->prepareForSleep(false);
    EXPECT_FALSE(app().manager().isSuspended());
    // Resuming sets the flag straight away, but the routes need time to be built again.
    pump(3.0);
    EXPECT_FALSE(app().manager().liveRoutes().empty()) << "routes come back after the wake";
}

TEST_F(Startup, ASecondLaunchShowsTheConsoleUnlessQuitting) {
    launch({}, true);
    app().showRequested();
    ASSERT_NE(app().consoleWindow(), nullptr);
    EXPECT_TRUE(app().consoleWindow()->isVisible());
    // Closing hides the window and keeps the object, so the last line can still ask it whether it
    // is visible.
    app().consoleWindow()->close();
    app().requestQuit();
    // The quick splash of the quit is still running, as no time was pumped, so the request arrives
    // while the program is on its way out.
    app().showRequested();
    EXPECT_FALSE(app().consoleWindow()->isVisible());
}

// Which surfaces keep the meters running, and which let a route-manager change ask a refresh.
TEST_F(Startup, MeteringRuleAndRefreshRequestsOverTheFourSurfaces) {
    struct Case {
        const char* surface;
        bool meters;
        bool refreshOnChange;
    };
    // The player is the odd one: it keeps the meters running, but a change in the route manager
    // asks no refresh for it.
    const Case cases[] = {
        {"none", false, false}, {"console", true, true}, {"player", true, false},
        {"visualiser", true, true}, {"popover", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        launch({}, true);
        const std::string s = c.surface;
        if (s == "console") app().showWindow();
        if (s == "player") app().showPlayer();
        if (s == "visualiser") app().showVisuals();
        if (s == "popover") app().statusItemClicked(false);
        // The show events are handled first, so that the visibility is up to date when
        // refreshIfVisible looks at it.
        QApplication::processEvents();
        app().refreshIfVisible();
        EXPECT_EQ(model().meters().isRunning(), c.meters);
        // Lets a refresh queued by the opening run out. What is queued after the next call then
        // comes from the change alone.
        pump(0.5);
        app().routeManagerDidChange();
        EXPECT_EQ(model().refreshQueued(), c.refreshOnChange);
        pump(0.5);
        delegate_.reset();
    }
}

TEST_F(Startup, ClosingTheLastSurfaceStopsTheMetersAndLeavesTheProgramRunning) {
    launch({}, true);
    app().showWindow();
    QApplication::processEvents();
    ASSERT_TRUE(model().meters().isRunning());
    ASSERT_TRUE(app().consoleVisibility()->visible());
    app().consoleWindow()->close();
    // No events are processed after the close, so the tracker and the meters have to follow it
    // directly.
    EXPECT_FALSE(app().consoleVisibility()->visible());
    EXPECT_FALSE(model().meters().isRunning());
    EXPECT_EQ(terminations, 0);

    app().showVisuals();
    EXPECT_TRUE(model().meters().visualsOpen());
    // The visualiser was the last surface left, so closing it must clear both its own switches and
    // the meters.
    app().visuals().close();
    EXPECT_FALSE(model().meters().visualsOpen());
    EXPECT_FALSE(model().visualsOn());
    EXPECT_FALSE(model().meters().isRunning());
}

TEST_F(Startup, TheVisualiserAndTheGuideAreTheirOwnersWindows) {
    // Set before launch, which reads it while putting the parts together. The casts to the owner
    // types below depend on it.
    ownersWindows = true;
    launch();
    pump(2.3);
    auto& guide = static_cast<SetupGuideOwner&>(app().setupGuide());
    ASSERT_NE(guide.controller().window(), nullptr) << "no saved route: the guide opens after the splash";
    EXPECT_TRUE(guide.controller().isVisible());
    // The probe must have been given the same output as the manager holds, or the guide would test
    // a different device.
    EXPECT_EQ(PermissionProbe::personalOutputUID(), app().manager().personalDefaultOutputUID());

    auto& visuals = static_cast<VisualsWindowOwner&>(app().visuals());
    app().showVisuals();
    QApplication::processEvents();
    ASSERT_NE(visuals.controller().window(), nullptr);
    EXPECT_TRUE(app().visuals().isVisible());
    EXPECT_TRUE(model().meters().visualsOpen());
    // Moving the window is what saves its frame. The test looks only for the key, not for the
    // numbers under it.
    visuals.controller().window()->move(140, 90);
    QApplication::processEvents();
    EXPECT_TRUE(preferences->contains(FrameAutosave::key(std::string(VisualsWindowController::autosaveName))));

    // Closed through the window itself and not through visuals().close(), so the owner has to
    // notice it and switch the meters off.
    visuals.controller().window()->close();
    QApplication::processEvents();
    EXPECT_FALSE(app().visuals().isVisible());
    EXPECT_FALSE(model().meters().visualsOpen());
    EXPECT_FALSE(model().visualsOn());
}

TEST_F(Startup, HidingTheApplicationLowersEveryTrackerAndShowingAllRaisesThem) {
    launch({}, true);
    app().showWindow();
    app().showPlayer();
    QApplication::processEvents();
    ASSERT_TRUE(app().consoleVisibility()->visible());
    ASSERT_TRUE(app().playerVisibility()->visible());
    int changes = 0;
    // Receiver of the connection. It is declared after changes and so is destroyed first, which
    // cuts the connection before the counter goes.
    QObject scope;
    QObject::connect(app().consoleVisibility(), &WindowVisibility::visibleChanged, &scope, [&] { ++changes; });
    app().hideApplication();
    QApplication::processEvents();
    EXPECT_FALSE(app().consoleVisibility()->visible());
    EXPECT_FALSE(app().playerVisibility()->visible());
    EXPECT_FALSE(model().meters().isRunning());
    app().unhideApplication();
    QApplication::processEvents();
    EXPECT_TRUE(app().consoleVisibility()->visible());
    app().consoleVisibility()->update();
    // One change for hiding and one for showing again; the extra update finds the same state and
    // adds none. The player's tracker is not counted.
    EXPECT_EQ(changes, 2) << "an unchanged re-check publishes nothing";
}

TEST_F(Startup, TheConsoleFrameIsSavedAndRestoredAndABadOneIgnored) {
    launch({}, true);
    app().showWindow();
    // Above the 940 x 900 minimum and inside the 1920 x 1200 screen, so nothing has a reason to
    // adjust it and it must come back exactly.
    app().consoleWindow()->setGeometry(100, 80, 1000, 950);
    QApplication::processEvents();
    delegate_.reset();
    launch({}, true);
    app().showWindow();
    EXPECT_EQ(app().consoleWindow()->geometry(), QRect(100, 80, 1000, 950));
    delegate_.reset();

    // Replaces the good frame under the same key with a string. The delegate was ended first, so
    // none of its windows is left to save a frame over it.
    preferences->set(FrameAutosave::key(ConsoleWindow::autosaveName), "100 80 1000 950");
    launch({}, true);
    app().showWindow();
    EXPECT_EQ(app().consoleWindow()->size(), QSize(1180, 900)) << "not an array of four numbers: the first size";
}

}  // namespace
}  // namespace quill::test
