// The setup guide's state machine on the simulated world: the pages, the permission watch, the chime
// check, the announcement and the retry, and what is stored.
#include "tests/app/setup/guide_fixture.h"

#include <QGuiApplication>

namespace quill::test {
namespace {

using Step = Onboarding::Step;

class GuideModelTest : public GuideFixture {};

TEST_F(GuideModelTest, ChoosesTheSpeakerForTheChime) {
    struct Case { std::optional<std::string> defaultUID; std::vector<OutputChoice> outputs; std::string expected; };
    const Case cases[] = {
        {std::string(kDacUID), audio.list, kDacUID},
        {std::nullopt, audio.list, kSpeakersUID},
        {std::nullopt, {}, ""},
    };
    for (const auto& c : cases) {
        audio.defaultUID = c.defaultUID;
        audio.list = c.outputs;
        EXPECT_EQ(makeModel().outputUID(), c.expected);
    }
}

// Entering the permission page checks at once and then every 2.5 s while not granted; a granted
// verdict ends the watch with one announcement.
TEST_F(GuideModelTest, PermissionWatchRechecksUntilGranted) {
    server->setTapPermission(hal::TapPermission::zeros);
    auto& m = makeModel();
    m.go(Step::permission);
    EXPECT_TRUE(m.checking());
    EXPECT_TRUE(m.isWatching());
    run(1.5);
    EXPECT_FALSE(m.checking());
    EXPECT_EQ(m.permission(), PermissionState::waiting());
    EXPECT_EQ(checksStarted, 1);
    run(1.1);  // 2.6 s: the first re-check
    EXPECT_EQ(checksStarted, 2);
    EXPECT_TRUE(m.checking());
    run(2.5);
    EXPECT_EQ(checksStarted, 3);

    // The user allows it: the next check hears sound.
    server->setTapPermission(hal::TapPermission::granted);
    audio.permissionNotice = true;
    run(5.0);
    EXPECT_EQ(m.permission(), PermissionState::granted());
    EXPECT_FALSE(m.isWatching());
    EXPECT_EQ(audio.announced, std::vector<std::string>{SetupGuideModel::allowedAnnouncement});
    EXPECT_EQ(audio.retries, 1);
    const int checks = checksStarted;
    run(6.0);
    EXPECT_EQ(checksStarted, checks);  // no re-checks once granted

    // Entering the page again checks once more: granted again, no second announcement, and a retry only
    // while a notice asks for permission.
    m.go(Step::welcome);
    m.go(Step::permission);
    run(1.5);
    EXPECT_EQ(checksStarted, checks + 1);
    EXPECT_EQ(audio.announced.size(), 1u);
    EXPECT_EQ(audio.retries, 1);
    audio.permissionNotice = true;
    m.go(Step::permission);
    run(1.5);
    EXPECT_EQ(audio.retries, 2);
    EXPECT_EQ(audio.announced.size(), 1u);
}

// Becoming active re-checks on the permission page only, while not granted and idle.
TEST_F(GuideModelTest, ActivationRechecksOnlyWhileWatchingAndIdle) {
    server->setTapPermission(hal::TapPermission::refused);
    auto& m = makeModel();
    const auto activate = [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); };
    activate();
    EXPECT_EQ(checksStarted, 0);  // not watching on the welcome page
    m.go(Step::permission);
    EXPECT_EQ(m.permission(), PermissionState::refused());  // a refused tap answers at once
    EXPECT_EQ(checksStarted, 1);
    activate();
    EXPECT_EQ(checksStarted, 2);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(checksStarted, 2);

    // While a check runs, activation starts none.
    server->setTapPermission(hal::TapPermission::zeros);
    activate();
    EXPECT_EQ(checksStarted, 3);
    EXPECT_TRUE(m.probe().isRunning());
    activate();
    EXPECT_EQ(checksStarted, 3);
    m.go(Step::testTone);
    run(2.0);
    activate();
    EXPECT_EQ(checksStarted, 3);
}

TEST_F(GuideModelTest, ChimeCheckAndLeavingItsPage) {
    auto& m = makeModel();
    m.go(Step::testTone);
    m.setOutputUID(kDacUID);
    m.setHeard(true);
    m.playChime();
    EXPECT_EQ(m.chime(), PermissionState::checking());
    EXPECT_EQ(m.heard(), std::nullopt);
    run(2.0);
    EXPECT_EQ(m.chime(), PermissionState::granted());
    EXPECT_EQ(m.permission(), PermissionState::granted());
    EXPECT_TRUE(audio.announced.empty());  // a chime never announces
    EXPECT_GT(server->recording(device(kDacUID), 2.0).toneLevel(0, 880), 0.02f);

    // A granted silent check later posts no announcement either: the permission was granted already.
    m.go(Step::permission);
    run(1.5);
    EXPECT_TRUE(audio.announced.empty());

    // Back from the test page while the chime plays: its check ends without a verdict and a silent
    // check starts at once.
    m.go(Step::testTone);
    m.playChime();
    const int checks = checksStarted;
    m.go(Step::permission);
    EXPECT_EQ(m.chime(), PermissionState::unknown());
    EXPECT_EQ(checksStarted, checks + 1);
    EXPECT_TRUE(m.checking());

    // Returning to the permission page while a silent check runs starts no second one; the watch runs.
    m.go(Step::welcome);
    m.go(Step::permission);
    EXPECT_EQ(checksStarted, checks + 1);
    EXPECT_TRUE(m.isWatching());
}

TEST_F(GuideModelTest, OnlyCompletingStoresTheVersion) {
    auto& m = makeModel();
    int finished = 0;
    m.finished = [&] { ++finished; };
    m.go(Step::permission);
    EXPECT_TRUE(m.checking());
    m.windowClosed();
    EXPECT_FALSE(m.checking());
    EXPECT_FALSE(m.isWatching());
    EXPECT_FALSE(m.probe().isRunning());
    EXPECT_EQ(m.step(), Step::permission);
    EXPECT_EQ(preferences.writeCount(), 0);
    run(6.0);
    EXPECT_EQ(checksStarted, 1);  // the cancelled check never reports and nothing re-checks

    m.go(Step::testTone);
    m.playChime();
    m.setHeard(false);
    m.complete();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(preferences.integer(Onboarding::completedKey), 1);
    EXPECT_EQ(m.step(), Step::welcome);
    EXPECT_EQ(m.chime(), PermissionState::unknown());
    EXPECT_EQ(m.heard(), std::nullopt);
    EXPECT_FALSE(m.probe().isRunning());
}

// With no output at all the check reports at once, inside the call.
TEST_F(GuideModelTest, NoOutputAnswersAtOnce) {
    makeServer(hal::WorldSpec{});
    audio.list.clear();
    audio.defaultUID.reset();
    auto& m = makeModel();
    m.go(Step::permission);
    EXPECT_FALSE(m.checking());
    EXPECT_EQ(m.permission(), PermissionState::inconclusive(PermissionProbe::noOutputText));
}

}  // namespace
}  // namespace quill::test
