// The guide's permission page on the desktop's PipeWire, which asks no permission to hear other
// applications: the check passes by itself, the page says so, offers no settings to open, and the
// guide goes on to the test chime. Runs under private_daemon.sh; elsewhere it is skipped.
#ifdef QUILL_HAVE_PIPEWIRE
#include "app/kit/state/theme_state.h"
#include "app/setup/permission_probe.h"
#include "app/setup/setup_guide_model.h"
#include "app/setup/setup_guide_rows.h"
#include "app/setup/setup_guide_view.h"
#include "platform/audioserver/pipewire/pipewire_audio_server.h"
#include "platform/desktop/preference_store.h"
#include "platform/dispatch/virtual_loop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quill::test {
namespace {

// Offers no outputs and no default, and counts the requests for the privacy settings so that the
// test can show the page made none.
class NoPermissionAudio final : public GuideAudio {
public:
    std::vector<OutputChoice> outputs() const override { return {}; }
    std::optional<std::string> defaultOutputUID() const override { return std::nullopt; }
    bool noticeNeedsPermission() const override { return false; }
    void retry() override {}
    void openPrivacySettings() override { ++settingsOpened; }
    void announce(const std::string& text) override { announced.push_back(text); }
    int settingsOpened = 0;
    std::vector<std::string> announced;
};

TEST(GuideOnPipeWire, ThePermissionPagePassesByItselfAndGoesOnToTheChime) {
    if (std::getenv("QUILL_PIPEWIRE_CONF") == nullptr) GTEST_SKIP() << "needs the private daemon (private_daemon.sh)";
    // The loop lives on this stack but is installed for the whole process, so it goes in before
    // the server connects and has to be taken out again before the test returns.
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    auto server = hal::PipeWireAudioServer::connect();
    ASSERT_NE(server, nullptr) << "the private daemon answers";
    hal::install(server);
    EXPECT_FALSE(PermissionProbe::permissionNeeded());
    {
        // The inner scope destroys the view before the model, and the model before the preferences
        // and audio it was given, all while the server and loop are still installed.
        ThemeState::shared().setInterface(Interface::current);
        NoPermissionAudio audio;
        desktop::MemoryPreferenceStore preferences;
        SetupGuideModel model(audio, preferences);
        SetupGuideView view(model);
        view.show();
        model.go(Onboarding::Step::permission);
        // No virtual time is run between entering the page and the expectations, so the verdict
        // has to arrive inside go() or with these Qt events.
        QApplication::processEvents();

        EXPECT_TRUE(model.permission().isGranted()) << "no waiting, no prompt";
        EXPECT_FALSE(model.checking());
        auto* status = view.findChild<StatusRow*>("status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(), "Nothing to allow here: Quillotone can hear apps.");
        // Looks at visibility, not existence: a button that is built but hidden passes, and so
        // does one that was never made.
        for (const char* absent : {"openSettings", "checkAgain"})
            for (auto* b : view.findChildren<QAbstractButton*>(absent)) EXPECT_FALSE(b->isVisible()) << absent;
        // More than one widget may carry this name, so the click goes to a visible one; with
        // several visible, the last found is used.
        QAbstractButton* primary = nullptr;
        for (auto* b : view.findChildren<QAbstractButton*>("primary"))
            if (b->isVisible()) primary = b;
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(primary->text(), "Continue");
        QTest::mouseClick(primary, Qt::LeftButton, {}, primary->rect().center());
        QApplication::processEvents();
        EXPECT_EQ(model.step(), Onboarding::Step::testTone);
        EXPECT_EQ(audio.settingsOpened, 0);
        model.go(Onboarding::Step::welcome);
    }
    // Takes the server out of the process-wide slot before dropping the local reference, then runs
    // what is queued while the loop is still installed. Only after that is the loop removed.
    hal::install(nullptr);
    server.reset();
    loop.runPending();
    dispatch::install(nullptr);
}

}  // namespace
}  // namespace quill::test
#endif  // QUILL_HAVE_PIPEWIRE
