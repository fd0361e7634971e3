// The calibration model with a fake runner on the simulated world: rows, the microphone permission,
// the sequence with its pauses, the statuses and the delays.
#include "app/setup/calibration_model.h"

#include "platform/desktop/microphone_access.h"
#include "tests/app/setup/guide_fixture.h"

namespace quill::test {
namespace {

using Kind = CalibrationModel::RowState::Kind;

// Measures nothing: remembers each request and answers when the test says.
struct FakeMeasurer final : SpeakerMeasurer {
    struct Request { std::string speaker, microphone; Done done; };
    std::vector<Request> requests;
    int stops = 0;
    void measure(const AudioDevice& speaker, const AudioDevice& microphone, Done done) override {
        requests.push_back({speaker.uid, microphone.uid, std::move(done)});
    }
    void stop() override { ++stops; }
    void answer(double median) { requests.back().done(SpeakerLatency{median, 0.001, 6}); }
    void fail(std::string text) { requests.back().done(CalibrationProblem{std::move(text)}); }
};

class CalibrationModelTest : public GuideFixture {
protected:
    void SetUp() override {
        GuideFixture::SetUp();
        desktop::MicrophoneAccess::set(desktop::MicrophoneAuthorization::authorized);
        fake = std::make_shared<FakeMeasurer>();
        cal = std::make_unique<CalibrationModel>(fake);
    }
    void TearDown() override {
        desktop::MicrophoneAccess::waitForAnswers();
        desktop::MicrophoneAccess::set(desktop::MicrophoneAuthorization::authorized);
        cal.reset();
        GuideFixture::TearDown();
    }
    std::vector<AudioDevice> outputs() const { return Devices::outputs(); }
    void loadAll(std::set<std::string> inUse = {kSpeakersUID, kDacUID}) { cal->load(outputs(), inUse); }
    const CalibrationModel::Row& row(const std::string& uid) const {
        for (const auto& r : cal->rows())
            if (r.id == uid) return r;
        throw std::runtime_error("no row " + uid);
    }
    Kind kind(const std::string& uid) const { return row(uid).state.kind; }
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto& r : cal->rows()) ids.push_back(r.id + (r.ticked ? "+" : "-"));
        return ids;
    }

    std::shared_ptr<FakeMeasurer> fake;
    std::unique_ptr<CalibrationModel> cal;
};

TEST_F(CalibrationModelTest, RowsPutSpeakersInUseFirst) {
    cal->load(outputs(), {kDacUID});
    EXPECT_EQ(order(), (std::vector<std::string>{"dac+", "speakers-"}));
    cal->setTicked("nobody", true);
    EXPECT_FALSE(cal->isTicked("nobody"));
    EXPECT_EQ(cal->tickedCount(), 1);
    EXPECT_EQ(cal->names(), (std::map<std::string, std::string>{{kDacUID, "USB DAC"}, {kSpeakersUID, "Speakers"}}));
    cal->load({}, {});
    EXPECT_TRUE(cal->rows().empty());
    cal->start();
    EXPECT_FALSE(cal->running());
    EXPECT_TRUE(fake->requests.empty());
}

// Each answer of the microphone permission; a prompt's answer comes on another thread and lands on
// the main queue.
TEST_F(CalibrationModelTest, MicrophonePermissionAnswers) {
    using Auth = desktop::MicrophoneAuthorization;
    struct Case { Auth status; bool promptAnswer; bool runs; };
    for (const Case& c : {Case{Auth::authorized, true, true}, Case{Auth::notDetermined, true, true},
                          Case{Auth::notDetermined, false, false}, Case{Auth::denied, true, false},
                          Case{Auth::restricted, true, false}}) {
        SCOPED_TRACE(int(c.status));
        cal = std::make_unique<CalibrationModel>(fake);
        fake->requests.clear();
        desktop::MicrophoneAccess::set(c.status, c.promptAnswer);
        loadAll();
        cal->start();
        desktop::MicrophoneAccess::waitForAnswers();
        loop.runPending();
        EXPECT_EQ(cal->running(), c.runs);
        EXPECT_EQ(fake->requests.size(), c.runs ? 1u : 0u);
        if (c.runs) {
            EXPECT_EQ(fake->requests[0].microphone, kMicUID);
            EXPECT_EQ(cal->message(), std::nullopt);
        } else {
            EXPECT_EQ(cal->message(), std::string(CalibrationModel::deniedText));
            EXPECT_EQ(kind(kDacUID), Kind::idle);
        }
    }
}

TEST_F(CalibrationModelTest, NoMicrophone) {
    hal::WorldSpec world = checksWorld();
    world.devices.pop_back();
    makeServer(world);
    loadAll();
    cal->start();
    EXPECT_EQ(cal->message(), std::string(CalibrationModel::noMicrophoneText));
    EXPECT_FALSE(cal->running());
    EXPECT_EQ(kind(kDacUID), Kind::idle);
}

// The sequence: one speaker at a time, a 0.5 s pause after each result, none after a speaker that
// went away; the statuses along the way and the delays at the end.
TEST_F(CalibrationModelTest, SequenceMeasuresOneAfterAnother) {
    hal::WorldSpec world = checksWorld();
    world.devices.insert(world.devices.begin(), outputSpec("hdmi", "Display", hal::kTransportHDMI));
    makeServer(world);
    cal->load(outputs(), {kSpeakersUID, kDacUID, "hdmi"});
    EXPECT_EQ(order(), (std::vector<std::string>{"hdmi+", "speakers+", "dac+"}));
    EXPECT_EQ(cal->status(row(kDacUID)), "Ready");
    cal->start();
    EXPECT_TRUE(cal->running());
    EXPECT_EQ(kind("hdmi"), Kind::measuring);
    EXPECT_EQ(cal->status(row("hdmi")), "Listening…");
    EXPECT_EQ(cal->status(row(kDacUID)), "Waiting");
    cal->setTicked(kDacUID, false);  // ignored while running
    EXPECT_TRUE(cal->isTicked(kDacUID));

    server->removeDevice(device(kSpeakersUID));
    fake->answer(0.0123);
    EXPECT_EQ(kind("hdmi"), Kind::measured);
    run(0.49);
    EXPECT_EQ(fake->requests.size(), 1u);
    run(0.02);
    // The speakers went away: failed at once, and the DAC follows without a pause.
    EXPECT_EQ(cal->status(row(kSpeakersUID)), "Not measured: not connected");
    ASSERT_EQ(fake->requests.size(), 2u);
    EXPECT_EQ(fake->requests[1].speaker, kDacUID);
    fake->answer(0.0201);
    run(0.55);
    EXPECT_FALSE(cal->running());
    EXPECT_EQ(cal->message(), std::nullopt);
    EXPECT_EQ(cal->delays(), (std::map<std::string, int>{{"hdmi", 8}, {kDacUID, 0}}));
    EXPECT_EQ(cal->status(row("hdmi")), "12 ms measured, delay 8 ms");
    EXPECT_TRUE(cal->canApply());

    // Unticking a measured row drops its delay part and its delay.
    cal->setTicked("hdmi", false);
    EXPECT_EQ(cal->status(row("hdmi")), "12 ms measured");
    EXPECT_FALSE(cal->canApply());
    cal->setTicked("hdmi", true);
    cal->markApplied("Calibrated: done");
    EXPECT_FALSE(cal->canApply());
    EXPECT_EQ(cal->message(), std::string("Calibrated: done"));
    cal->start();
    EXPECT_FALSE(cal->applied());
    EXPECT_EQ(cal->message(), std::nullopt);
}

TEST_F(CalibrationModelTest, FewerThanTwoMeasured) {
    loadAll();
    cal->start();
    fake->fail("heard 2 of 6 clicks");
    run(0.55);
    fake->answer(0.02);
    run(0.55);
    EXPECT_FALSE(cal->running());
    EXPECT_EQ(cal->message(), std::string(CalibrationModel::fewerThanTwoText));
    EXPECT_EQ(cal->status(row(kSpeakersUID)), "Not measured: heard 2 of 6 clicks");
    EXPECT_FALSE(cal->canApply());

    // One speaker ticked and measured: no message, a delay of 0 ms and nothing to apply.
    cal->setTicked(kSpeakersUID, false);
    cal->start();
    fake->answer(0.0305);
    run(0.55);
    EXPECT_EQ(cal->message(), std::nullopt);
    EXPECT_EQ(cal->status(row(kDacUID)), "31 ms measured, delay 0 ms");
    EXPECT_EQ(cal->status(row(kSpeakersUID)), "Not measured");
    EXPECT_FALSE(cal->canApply());
}

// A cancel stops the runner and resets unfinished rows; a pause scheduled before the cancel cannot
// run into a sequence started within it, and the row under way there keeps its measurement.
TEST_F(CalibrationModelTest, CancelAndTheStaleNext) {
    loadAll();
    cal->start();
    fake->answer(0.02);  // speakers measured; the DAC's turn is due in 0.5 s
    cal->cancel();
    EXPECT_FALSE(cal->running());
    EXPECT_EQ(kind(kSpeakersUID), Kind::measured);
    EXPECT_EQ(kind(kDacUID), Kind::idle);
    EXPECT_GE(fake->stops, 1);

    run(0.2);
    cal->start();  // a new sequence within the pause
    ASSERT_EQ(fake->requests.size(), 2u);
    EXPECT_EQ(fake->requests[1].speaker, kSpeakersUID);
    run(0.55);  // the old pause falls due: nothing happens
    EXPECT_EQ(fake->requests.size(), 2u);
    EXPECT_EQ(kind(kSpeakersUID), Kind::measuring);
    EXPECT_EQ(kind(kDacUID), Kind::waiting);

    // A result of the cancelled sequence changes nothing either.
    fake->requests[0].done(SpeakerLatency{0.5, 0, 6});
    EXPECT_EQ(kind(kSpeakersUID), Kind::measuring);
    fake->answer(0.03);
    EXPECT_EQ(kind(kSpeakersUID), Kind::measured);
    run(0.55);
    EXPECT_EQ(fake->requests.size(), 3u);

    // Cancelled while measuring: rows go idle, and loading works again.
    cal->cancel();
    EXPECT_EQ(kind(kDacUID), Kind::idle);
    cal->load(outputs(), {});
    EXPECT_EQ(order(), (std::vector<std::string>{"speakers-", "dac-"}));
}

}  // namespace
}  // namespace quill::test
