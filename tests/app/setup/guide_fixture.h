/*
 * Builds a SetupGuideModel on the world that ChecksFixture sets up and feeds it from a
 * FakeGuideAudio, whose answers a test scripts through public fields. What the model asks for
 * comes back as counters and recorded strings, and its checkingChanged signal feeds checksStarted,
 * so a test can tell how many checks a step set off. A test sets the fake's fields, calls
 * makeModel() and then drives the model. Theme and probe settings are process-wide, so SetUp()
 * puts them back to known values before each test.
 */
#pragma once
// The setup guide on the checks' simulated world (speakers, USB DAC, microphone) under virtual time,
// with a stand-in for the application model that records what the guide asks of it.

#include "app/kit/state/theme_state.h"
#include "app/setup/guide_audio.h"
#include "app/setup/setup_guide_model.h"
#include "tests/app/setup/checks/checks_fixture.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace quill::test {

class FakeGuideAudio final : public GuideAudio {
public:
    std::vector<OutputChoice> list{OutputChoice(kSpeakersUID, "Speakers", "hifispeaker"), OutputChoice(kDacUID, "USB DAC", "hifispeaker")};
    std::optional<std::string> defaultUID = std::string(kSpeakersUID);
    bool permissionNotice = false;
    int retries = 0;
    int settingsOpened = 0;
    std::vector<std::string> announced;

    std::vector<OutputChoice> outputs() const override { return list; }
    std::optional<std::string> defaultOutputUID() const override { return defaultUID; }
    bool noticeNeedsPermission() const override { return permissionNotice; }
    // Withdraws the notice as well as counting, so a later granted check finds nothing to retry
    // until the test sets permissionNotice again.
    void retry() override {
        ++retries;
        permissionNotice = false;
    }
    void openPrivacySettings() override { ++settingsOpened; }
    void announce(const std::string& text) override { announced.push_back(text); }
    PlatformWords::Desktop desktopOffers;
    PlatformWords::Desktop desktop() const override { return desktopOffers; }
    // Replaces the list before emitting, so a slot that calls outputs() already reads the new one.
    // Assigning list directly sends no signal.
    void setOutputs(std::vector<OutputChoice> outputs) {
        list = std::move(outputs);
        emit outputsChanged();
    }
};

class GuideFixture : public ChecksFixture {
protected:
    void SetUp() override {
        ChecksFixture::SetUp();
        ThemeState::shared().setSky(false);
        ThemeState::shared().setInterface(Interface::current);
        // A replaceable function pointer shared by the whole process; restoring it keeps one
        // test's substitute out of the next.
        PermissionProbe::personalOutputUID = &PermissionProbe::defaultPersonalOutputUID;
    }
    void TearDown() override {
        // The model goes first, while the world it runs its checks on still stands.
        model.reset();
        ChecksFixture::TearDown();
    }
    SetupGuideModel& makeModel() {
        model = std::make_unique<SetupGuideModel>(audio, preferences);
        // Counts only the change to true, so a check that starts and ends adds one, not two. The
        // count is not cleared here: a second makeModel() in the same test carries on from the old
        // value.
        QObject::connect(model.get(), &SetupGuideModel::checkingChanged, [this] { checksStarted += model->checking() ? 1 : 0; });
        return *model;
    }
    // Lets the widgets' deferred rebuilds run.
    static void settleWidgets() { QApplication::processEvents(); }

    FakeGuideAudio audio;
    desktop::MemoryPreferenceStore preferences;
    std::unique_ptr<SetupGuideModel> model;
    int checksStarted = 0;
};

}  // namespace quill::test
