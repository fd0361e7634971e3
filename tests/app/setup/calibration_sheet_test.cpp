// The calibration sheet end to end on the application model: the simulated microphone hears each
// speaker after its own acoustic delay; the user ticks, starts, applies or closes with QTest events.
#include "app/setup/calibration_sheet.h"
#include "app/setup/setup_guide_rows.h"

#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "platform/desktop/microphone_access.h"
#include "tests/app/model/model_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

// Drives the calibration sheet with mouse and key events and checks its row texts, its buttons and
// the delays that reach the model. The fixture gives the simulated microphone a different acoustic
// delay for each of two outputs, then each sheet test opens the sheet over a plain console widget,
// ticks both rows, starts and lets simulated time pass. The helpers that find rows or click
// process Qt events first, so they read the sheet after its pending updates. The last test needs
// no open sheet and checks how a row state maps to its Porcelain mark.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace quill::test {
namespace {

class CalibrationSheetTest : public ModelFixture {
protected:
    // Adds a built-in microphone to the small world and makes it the default input. The
    // hearsOutputs flag lets it pick up what the outputs play, at the delays given in SetUp.
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        hal::DeviceSpec mic;
        mic.uid = "BuiltInMic";
        mic.name = "Microphone";
        mic.transport = hal::kTransportBuiltIn;
        mic.inputStreams = {hal::StreamSpec{1, 0}};
        mic.hearsOutputs = true;
        w.devices.push_back(mic);
        w.defaultInput = "BuiltInMic";
        return w;
    }
    // The base set-up comes first because the server is used below. Microphone access is granted
    // before makeModel, so the model never sees another authorization.
    void SetUp() override {
        ModelFixture::SetUp();
        desktop::MicrophoneAccess::set(desktop::MicrophoneAuthorization::authorized);
        ThemeState::shared().setInterface(Interface::current);
        makeModel();
        // A quiet room: the player's tone would drown the clicks.
        server->setProcessOutput(process(501), false);
        // Speakers are heard after 20 ms and the USB device after 50 ms. The 30 ms between them is
        // the delay that applying must give the speakers.
        server->setHearing(device(kSpeakers), 0.020, 0.5f);
        server->setHearing(device(kUSB), 0.050, 0.5f);
        console = std::make_unique<QWidget>();
        console->resize(940, 900);
        console->show();
    }
    // The sheet closes before its console is destroyed, and the events in between let the deletion
    // happen. The pointer is null when a test has already closed the sheet. The look is shared
    // state that outlives the test, so it is put back.
    void TearDown() override {
        if (sheet) sheet->close();
        QApplication::processEvents();
        console.reset();
        ThemeState::shared().setInterface(Interface::current);
        ModelFixture::TearDown();
    }
    void open() {
        model->setShowingCalibration(true);
        sheet = CalibrationSheet::present(*model, console.get());
        QApplication::processEvents();
    }
    // Looks the row up afresh on each call and accepts only a visible one. The result is null when
    // no such row is shown; tick and status use it unchecked, so they need a row that is on
    // screen.
    QWidget* line(const std::string& uid) const {
        QApplication::processEvents();
        for (auto* w : sheet->findChildren<QWidget*>(QString::fromStdString("row:" + uid)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    QCheckBox* tick(const std::string& uid) const { return line(uid)->findChild<QCheckBox*>("tick"); }
    QString status(const std::string& uid) const { return line(uid)->findChild<TwoLineLabel*>("status")->text(); }
    static void click(QAbstractButton* b) {
        QApplication::processEvents();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        QApplication::processEvents();
    }
    // Sums the IO callbacks over all devices, so zero means that neither a speaker nor the
    // microphone is still in use.
    size_t ioProcs() const {
        size_t n = 0;
        for (hal::ObjectID id : server->deviceIDs()) n += server->ioProcCount(id);
        return n;
    }
    void runAndPaint(double seconds) {
        run(seconds);
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> console;
    // Turns null by itself when the sheet is destroyed, which is how the tests see that closing
    // deletes it.
    QPointer<CalibrationSheet> sheet;
};

TEST_F(CalibrationSheetTest, MeasuresAndAppliesTheDelays) {
    for (Interface look : {Interface::current, Interface::porcelain}) {
        SCOPED_TRACE(int(look));
        ThemeState::shared().setInterface(look);
        open();
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->width(), 460);
        EXPECT_EQ(status(kSpeakers), "Not measured");
        EXPECT_FALSE(sheet->startButton()->isEnabled());
        EXPECT_FALSE(sheet->applyButton()->isEnabled());
        click(tick(kSpeakers));
        click(tick(kUSB));
        EXPECT_EQ(status(kUSB), "Ready");
        EXPECT_TRUE(sheet->startButton()->isEnabled());

        click(sheet->startButton());
        // During a run the rows and Start are locked, while the first button stays enabled as the
        // way out. Speakers are measured one at a time: the first listens and the second waits.
        EXPECT_EQ(sheet->startButton()->text(), "Measuring…");
        EXPECT_FALSE(sheet->startButton()->isEnabled());
        EXPECT_FALSE(tick(kUSB)->isEnabled());
        EXPECT_TRUE(sheet->firstButton()->isEnabled());
        EXPECT_EQ(status(kSpeakers), "Listening…");
        EXPECT_EQ(status(kUSB), "Waiting");
        // Return does nothing while Apply is disabled.
        QTest::keyClick(sheet, Qt::Key_Return);
        EXPECT_TRUE(sheet->cal().running());

        // Both measurements run one after the other, so this must be long enough for two.
        runAndPaint(12.5);
        EXPECT_FALSE(sheet->cal().running());
        // The slowest output sets the reference: 50 - 20 = 30 ms for the speakers and 50 - 50 = 0
        // ms for the USB device.
        EXPECT_EQ(status(kSpeakers), "20 ms measured, delay 30 ms");
        EXPECT_EQ(status(kUSB), "50 ms measured, delay 0 ms");
        ASSERT_TRUE(sheet->applyButton()->isEnabled());
        QTest::keyClick(sheet, Qt::Key_Return);  // Apply, the default action
        QApplication::processEvents();
        EXPECT_EQ(model->speakerDelay(kSpeakers), 30);
        EXPECT_EQ(model->speakerDelay(kUSB), 0);
        EXPECT_FALSE(model->alignOutputs());
        auto* message = sheet->findChild<QLabel*>("message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), "Calibrated: USB DAC 0 ms, Speakers 30 ms");
        // Applying keeps the sheet open, but the first button now only finishes and Apply is
        // disabled, so the same result can't be applied twice.
        EXPECT_EQ(sheet->firstButton()->text(), "Done");
        EXPECT_EQ(sheet->firstButton()->accessibleName(), "Done");
        EXPECT_FALSE(sheet->applyButton()->isEnabled());
        EXPECT_TRUE(sheet->isVisible());

        click(sheet->firstButton());
        QApplication::processEvents();
        EXPECT_TRUE(sheet.isNull());  // deleted once closed
        EXPECT_FALSE(model->showingCalibration());
        // Clears the one delay that is not zero, so the second look starts from the same model.
        model->setSpeakerDelay(0, kSpeakers);
    }
}

// Escape acts as the first button: mid-way it stops the measurement and leaves no IO callback; the
// next sheet starts from fresh rows without a message.
TEST_F(CalibrationSheetTest, ClosingMidwayStopsTheMeasurement) {
    open();
    click(tick(kSpeakers));
    click(tick(kUSB));
    click(sheet->startButton());
    runAndPaint(2.0);
    // Shows that callbacks exist mid-way; without this the zero after Escape would prove nothing.
    EXPECT_GT(ioProcs(), 0u);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(ioProcs(), 0u);
    EXPECT_FALSE(model->showingCalibration());
    // Long enough for the rest of the run, so a step that survived the closing would show up as a
    // callback or a changed delay.
    runAndPaint(12.0);
    EXPECT_EQ(ioProcs(), 0u);
    EXPECT_EQ(model->speakerDelay(kSpeakers), 0);

    open();
    EXPECT_EQ(status(kSpeakers), "Not measured");
    EXPECT_EQ(sheet->findChild<QLabel*>("message"), nullptr);
    EXPECT_EQ(sheet->firstButton()->text(), "Cancel");
    EXPECT_EQ(sheet->firstButton()->accessibleName(), "Cancel calibration");
}

// States without a result yet are pending, and those with one, good or bad, are not. Idle is
// pending too but has the none colour, so colour alone doesn't tell whether a row is finished.
TEST_F(CalibrationSheetTest, PorcelainMarks) {
    using RS = CalibrationModel::RowState;
    struct Case { RS state; Color colour; bool pending; };
    const Case cases[] = {
        {RS::idle(), SetupPorcelain::none(), true},
        {RS::waiting(), SetupPorcelain::waiting(), true},
        {RS::measuring(), SetupPorcelain::waiting(), true},
        {RS::measured(SpeakerLatency{0.01, 0, 6}), SetupPorcelain::good(), false},
        {RS::failed("x"), SetupPorcelain::bad(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalibrationSheet::markColour(c.state), c.colour);
        EXPECT_EQ(CalibrationSheet::markPending(c.state), c.pending);
    }
}

}  // namespace
}  // namespace quill::test
