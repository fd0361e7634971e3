// The sheet's widgets driven by QTest events: the band faders' drags, clicks, keys, wheel and typing;
// the preset keys' menus and the save popover; the sheet's keys heard on the simulated speakers'
// recorder; the band meters while the sheet shows.
#include "tests/app/equalizer/eq_fixture.h"
#include "tests/app/kit/widget_events.h"

#include "app/kit/input_kit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <cmath>

namespace quill::test {
namespace {

constexpr int k1k = 13;

class Sheet : public EqualizerFixture {
protected:
    void TearDown() override {
        Beep::setHook({});
        EqualizerFixture::TearDown();
    }
    float gain(int band) const { return stored(kPlayer, kSpeakers).gainsDB[size_t(band)]; }
    void click(QAbstractButton* key) { QTest::mouseClick(key, Qt::LeftButton, {}, key->rect().center()); }
    // Centre of the track at a value, in the fader's coordinates.
    static QPointF at(EQFader* f, float value) {
        const QRectF t = f->trackRect();
        return QPointF(t.center().x(), t.top() + EQFaderLaw::capTop(value, t.height(), ConsoleMetrics::base) +
                                           EQFaderLaw::capHeight(ConsoleMetrics::base) / 2);
    }
    double toneDB() { return 20 * std::log10(tone(kSpeakers, 0.2, kQuietToneHz)); }
};

TEST_F(Sheet, SizeAndLooks) {
    openRouted();
    for (double factor : {1.0, 1.5}) {
        EqualizerSheet& s = showSheet(kPlayer, ConsoleMetrics::withFactor(factor));
        EXPECT_EQ(s.size(), QSize(int(std::lround(940 * factor)), int(std::lround(660 * factor))));
        EXPECT_TRUE(s.isModal() || s.windowModality() == Qt::WindowModal);
        EXPECT_EQ(s.bandFader(0)->label(), "50");
        EXPECT_EQ(s.bandFader(24)->label(), "12.5k");
        EXPECT_EQ(s.bandFader(k1k)->accessibleName(), "1 kilohertz");
        EXPECT_FALSE(s.bassFader()->meter());
        sheet.reset();
    }
    EqualizerSheet& s = showSheet(kPlayer);
    click(s.bypassKey());
    EXPECT_EQ(s.bypassKey()->text().trimmed(), QStringLiteral("BYPASSED"));
    EXPECT_EQ(s.panelOpacity(), 0.55);
    click(s.bypassKey());
    EXPECT_EQ(s.panelOpacity(), 1.0);
}

TEST_F(Sheet, FaderDragsClicksKeysAndWheel) {
    openRouted();
    EqualizerSheet& s = showSheet(kPlayer);
    EQFader* f = s.bandFader(k1k);
    ASSERT_EQ(f->step(), 0.5f);

    // A press below the cap moves it there at once, then follows the drag.
    mouse(f, QEvent::MouseButtonPress, at(f, -6));
    EXPECT_EQ(gain(k1k), -6);
    mouse(f, QEvent::MouseMove, at(f, -6) + QPointF(0, -f->trackRect().height()));  // far past the top
    mouse(f, QEvent::MouseButtonRelease, at(f, 12));
    EXPECT_EQ(gain(k1k), 12);
    EXPECT_EQ(f->readout()->text(), "+12.0");

    // Alt-click resets; a double-click on the track resets.
    mouse(f, QEvent::MouseButtonPress, at(f, 0), Qt::AltModifier);
    mouse(f, QEvent::MouseButtonRelease, at(f, 0) + QPointF(1, 0), Qt::AltModifier);
    EXPECT_EQ(gain(k1k), 0);
    s.editor().setBand(k1k, 5);
    doubleClick(f, at(f, 5));
    EXPECT_EQ(gain(k1k), 0);
    EXPECT_EQ(f->readout()->text(), "0.0");

    // Up and Down: the fader's step, or 0.1 dB with Alt.
    f->setFocus();
    QTest::keyClick(f, Qt::Key_Up);
    EXPECT_EQ(gain(k1k), 0.5f);
    QTest::keyClick(f, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(gain(k1k), 0.6f);
    QTest::keyClick(f, Qt::Key_Down);  // 0.1 dB, snapped to the 0.5 dB step
    EXPECT_EQ(gain(k1k), 0);

    // The wheel nudges the fader under the pointer by its step.
    enter(f);
    EXPECT_TRUE(wheel(f, QPoint(), QPoint(0, 120)));
    EXPECT_EQ(gain(k1k), 0.5f);
    leave(f);

    // BASS and PRE take the same rules, without a meter.
    s.bassFader()->setFocus();
    QTest::keyClick(s.bassFader(), Qt::Key_Down);
    EXPECT_EQ(stored(kPlayer, kSpeakers).bassDB, -0.5f);
    EXPECT_EQ(s.bassFader()->accessibleValue(), "-0.5 decibels");
}

TEST_F(Sheet, TypingIntoAFader) {
    openRouted();
    EqualizerSheet& s = showSheet(kPlayer);
    int beeps = 0;
    Beep::setHook([&] { ++beeps; });
    EQFader* f = s.bandFader(k1k);
    f->setFocus();
    QTest::keyClick(f, Qt::Key_Return);
    ASSERT_TRUE(f->readout()->editing());
    QLineEdit* field = f->readout()->field();
    for (const char* bad : {"abc", "nan", "1e999"}) {
        field->setText(QString::fromUtf8(bad));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(f->readout()->editing()) << bad;
    }
    EXPECT_EQ(beeps, 3);
    EXPECT_EQ(gain(k1k), 0);
    field->setText(QStringLiteral("+3.33"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(f->readout()->editing());
    EXPECT_EQ(gain(k1k), 3.35f);
    EXPECT_EQ(f->readout()->text(), "+3.35");

    // A double-click on the readout opens it; Esc closes it unchanged and leaves the sheet open.
    doubleClick(f->readout(), QPointF(f->readout()->width() / 2.0, 4));
    ASSERT_TRUE(f->readout()->editing());
    f->readout()->field()->setText(QStringLiteral("20"));
    QTest::keyClick(f->readout()->field(), Qt::Key_Escape);
    EXPECT_FALSE(f->readout()->editing());
    EXPECT_EQ(gain(k1k), 3.35f);
    EXPECT_TRUE(s.isVisible());
    QTest::keyClick(f, Qt::Key_Return);
    f->readout()->field()->setText(QStringLiteral("20"));
    QTest::keyClick(f->readout()->field(), Qt::Key_Return);
    EXPECT_EQ(gain(k1k), 12);
}

TEST_F(Sheet, PresetKeysAndTheirMenus) {
    openRouted();
    store.save("Late Night", [] { auto x = EqualizerSetting::flat(); x.gainsDB[0] = 3; return x; }());
    EqualizerSheet& s = showSheet(kPlayer);
    PresetRow* row = s.presetRow();
    ASSERT_FALSE(row->keys().empty());
    EXPECT_EQ(row->keys().front()->text(), "VOICE");
    ConsoleKey* mine = row->keys().back();
    EXPECT_EQ(mine->text(), QStringLiteral("\u2605 LATE NIGHT"));

    // Right-click: a built-in key has no menu; a saved key offers only "Delete Preset".
    QContextMenuEvent onBuiltIn(QContextMenuEvent::Mouse, QPoint(5, 5), row->keys().front()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row->keys().front(), &onBuiltIn);
    EXPECT_FALSE(row->contextMenu());
    QContextMenuEvent onSaved(QContextMenuEvent::Mouse, QPoint(5, 5), mine->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(mine, &onSaved);
    ASSERT_TRUE(row->contextMenu());
    const auto actions = row->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), "Delete Preset");

    // Choosing lights the key; deleting leaves the curve as it is.
    click(mine);
    EXPECT_EQ(stored(kPlayer, kSpeakers).gainsDB[0], 3);
    EXPECT_TRUE(row->keys().back()->buttonStyle().lit);
    click(row->keys().front());
    EXPECT_EQ(s.editor().setting().presetName, "Voice");
    EXPECT_TRUE(row->keys().front()->buttonStyle().lit);
    EXPECT_FALSE(row->keys().back()->buttonStyle().lit);
    actions.front()->trigger();
    EXPECT_TRUE(store.presets().empty());
    EXPECT_EQ(s.editor().setting().presetName, "Voice");
}

TEST_F(Sheet, SavePopover) {
    openRouted();
    EqualizerSheet& s = showSheet(kPlayer);
    s.editor().setBand(0, 2);
    click(s.presetRow()->saveKey());
    SavePresetPopover* pop = s.presetRow()->popover();
    ASSERT_TRUE(pop);
    EXPECT_TRUE(pop->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(pop->field()->text(), "");
    EXPECT_EQ(pop->note()->text(), "Up to 24 characters.");
    EXPECT_FALSE(pop->saveKey()->isEnabled());

    // A 25th typed character is removed at once; a pasted name is cut to 24 graphemes.
    QTest::keyClicks(pop->field(), QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    EXPECT_EQ(pop->field()->text(), "abcdefghijklmnopqrstuvwx");
    pop->field()->clear();
    QString flags;
    for (int i = 0; i < 40; ++i) flags += QStringLiteral("\U0001F1EB\U0001F1F7");
    QApplication::clipboard()->setText(flags);
    pop->field()->paste();
    EXPECT_EQ(pop->field()->text(), flags.left(24 * 4));

    pop->field()->setText(QStringLiteral("rock"));
    EXPECT_EQ(pop->note()->text(), "That name belongs to a built-in preset.");
    EXPECT_FALSE(pop->saveKey()->isEnabled());
    QTest::keyClick(pop->field(), Qt::Key_Return);
    EXPECT_TRUE(store.presets().empty());
    EXPECT_TRUE(pop->isVisible());

    pop->field()->setText(QStringLiteral("  Evening "));
    EXPECT_EQ(pop->note()->text(), "Saves the bands, bass and preamp.");
    QTest::keyClick(pop->field(), Qt::Key_Return);
    ASSERT_EQ(store.presets().size(), 1u);
    EXPECT_EQ(s.editor().setting().presetName, "Evening");
    EXPECT_EQ(stored(kPlayer, kSpeakers).presetName, "Evening");
    QApplication::processEvents();

    // With the curve named after a saved preset, SAVE… suggests that name and warns it replaces it;
    // Escape closes without saving.
    click(s.presetRow()->saveKey());
    pop = s.presetRow()->popover();
    ASSERT_TRUE(pop);
    EXPECT_EQ(pop->field()->text(), "Evening");
    EXPECT_EQ(pop->note()->text(), QStringLiteral("Replaces your saved preset \u201cEvening\u201d."));
    pop->field()->setText(QStringLiteral("EVENING"));
    EXPECT_EQ(pop->note()->text(), QStringLiteral("Replaces your saved preset \u201cEVENING\u201d."));
    QTest::keyClick(pop, Qt::Key_Escape);
    EXPECT_EQ(store.presets().front().name, "Evening");
}

TEST_F(Sheet, TheSheetIsHeardOnTheSpeakers) {
    openRouted();
    run(0.5);
    const double plain = toneDB();
    ASSERT_GT(plain, -40);
    EqualizerSheet& s = showSheet(kPlayer);

    // Band meters go live while the sheet shows.
    run(0.3);
    EXPECT_TRUE(model->bandMeters().isLive());
    EXPECT_TRUE(s.bandFader(k1k)->meter()->live);
    EXPECT_GT(s.bandFader(k1k)->meter()->bar, s.bandFader(0)->meter()->bar);
    EXPECT_TRUE(s.bandRow()->spectrumShown());
    EXPECT_EQ(s.metersLabel()->text().left(7), "Meters:");

    // "1k" at +12 dB raises the tone by 12 dB.
    EQFader* f = s.bandFader(k1k);
    f->setFocus();
    QTest::keyClick(f, Qt::Key_Return);
    f->readout()->field()->setText(QStringLiteral("12"));
    QTest::keyClick(f->readout()->field(), Qt::Key_Return);
    run(0.6);
    EXPECT_NEAR(toneDB() - plain, 12, 0.5);

    // BYPASSED gives the plain tone back; EQ IN the boost.
    click(s.bypassKey());
    run(0.6);
    EXPECT_NEAR(toneDB() - plain, 0, 0.5);
    click(s.bypassKey());
    run(0.6);
    EXPECT_NEAR(toneDB() - plain, 12, 0.5);

    // B starts as a copy; flattened, it is heard; A brings the boost back.
    click(s.bKey());
    click(s.flatKey());
    run(0.6);
    EXPECT_NEAR(toneDB() - plain, 0, 0.5);
    EXPECT_TRUE(s.aToBKey()->isEnabled());
    click(s.aKey());
    run(0.6);
    EXPECT_NEAR(toneDB() - plain, 12, 0.5);
    EXPECT_EQ(f->readout()->text(), "+12.0");

    // Spectrum off hides the overlay; closing the sheet idles the meters.
    s.spectrumBox()->setChecked(false);
    EXPECT_FALSE(s.bandRow()->spectrumShown());
    click(s.doneKey());
    EXPECT_FALSE(s.isVisible());
    run(0.2);
    EXPECT_FALSE(model->bandMeters().target());
    EXPECT_FALSE(model->bandMeters().isLive());
}

TEST_F(Sheet, TheOutputPicker) {
    openRouted({{kUSB, "USB DAC"}});
    model->setEqualizer([] { auto x = EqualizerSetting::flat(); x.gainsDB[k1k] = 6; return x; }(), std::string(kUSB),
                        entry(kPlayer));
    EqualizerSheet& s = showSheet(kPlayer);
    EXPECT_EQ(s.picker()->text(), "Speakers");
    EXPECT_EQ(s.picker()->toolTip(), "Which of Player's 2 outputs this equalizer is for");
    EXPECT_EQ(s.picker()->accessibleName(), "Output: Speakers");
    EXPECT_TRUE(s.copyKey()->isEnabled());
    click(s.picker());
    ASSERT_TRUE(s.picker()->menu());
    const auto items = s.picker()->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Speakers");
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), "USB DAC");
    EXPECT_FALSE(items[1]->isChecked());
    items[1]->trigger();
    EXPECT_EQ(s.editor().outputUID(), kUSB);
    EXPECT_EQ(s.picker()->text(), "USB DAC");
    EXPECT_EQ(s.bandFader(k1k)->readout()->text(), "+6.0");
    EXPECT_EQ(model->bandMeters().target()->second, kUSB);
}

TEST_F(Sheet, PresentedForTheModelsEntryAndClearedOnClose) {
    openRouted();
    QWidget window;
    window.resize(940, 900);
    window.show();
    EXPECT_EQ(EqualizerSheet::present(*model, &window, ConsoleMetrics::base, &store, preferences.get()), nullptr);
    model->openEqualizer(entry(kPlayer), std::nullopt);
    QPointer<EqualizerSheet> shown = EqualizerSheet::present(*model, &window, ConsoleMetrics::base, &store, preferences.get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(shown->isVisible());
    QTest::keyClick(shown, Qt::Key_Return);  // Done is the default action
    QApplication::processEvents();
    EXPECT_FALSE(model->equalizerFor());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace quill::test
