// The long fader and the centre-detent slider driven by real events: values and commit counts.
#include "app/kit/controls.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "tests/app/kit/kit_fixture.h"
#include "tests/app/kit/widget_events.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

using namespace quill;
using quill::test::drag;
using quill::test::mouse;

namespace {

double db(double gain) { return 20 * std::log10(gain); }

// A fader 214 points high: 200 points of travel, a 0.5 dB step; the track's centre at x = 46.
class LongFaderTest : public test::KitTest {
protected:
    void SetUp() override {
        test::KitTest::SetUp();
        fader = std::make_unique<LongFader>(nullptr, 1.0, 214);
        fader->show();
        fader->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fader.get()));
        spy = std::make_unique<QSignalSpy>(fader.get(), &LongFader::committed);
    }
    QPointF onCap() const { return QPointF(46, FaderTrackLaw::capTop(LongFader::position(fader->gain()), 214, ConsoleMetrics::base) + 7); }
    std::unique_ptr<LongFader> fader;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(LongFaderTest, DragsOnAndOffTheCap) {
    ASSERT_EQ(fader->normalStep(), 0.5f);
    // On the cap the drag is relative: 40 points down from 0.75 is position 0.55, -5.39 dB, snapped to -5.5.
    drag(fader.get(), onCap(), {{0, 20}, {0, 40}});
    EXPECT_NEAR(db(fader->gain()), -5.5, 1e-4);
    EXPECT_EQ(spy->count(), 2);  // one commit per event that changed the value
    EXPECT_NEAR(spy->last().at(0).toDouble(), fader->gain(), 1e-12);

    // Off the cap the cap's centre jumps under the pointer: 1 - (150 - 7) / 200 is -16.8 dB, snapped to -17.
    fader->setGain(1.0);
    spy->clear();
    drag(fader.get(), QPointF(46, 150), {});
    EXPECT_NEAR(db(fader->gain()), -17.0, 1e-4);
    EXPECT_EQ(spy->count(), 1);

    // A press on the scale does nothing.
    spy->clear();
    drag(fader.get(), QPointF(10, 150), {{0, 30}});
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(LongFaderTest, FineDragsAndAltClicks) {
    // Shift-dragging 40 points moves 10 points' worth: position 0.7, -1.2 dB at the finest step.
    drag(fader.get(), onCap(), {{0, 40}}, Qt::ShiftModifier);
    EXPECT_NEAR(LongFader::position(fader->gain()), 0.7, 0.002);
    EXPECT_NEAR(db(fader->gain()), -1.2, 1e-4);

    // Alt-click that moves under 3 points resets to 0 dB, once.
    fader->setGain(0.5);
    spy->clear();
    drag(fader.get(), onCap(), {{1, 2}}, Qt::AltModifier);
    EXPECT_EQ(fader->gain(), 1.0);
    EXPECT_EQ(spy->count(), 1);

    // Alt-drag of 10 points is a fine drag, not a reset.
    fader->setGain(0.5);
    spy->clear();
    const double before = LongFader::position(0.5);
    drag(fader.get(), onCap(), {{0, 2}, {0, 10}}, Qt::AltModifier);
    EXPECT_NE(fader->gain(), 1.0);
    EXPECT_NEAR(LongFader::position(fader->gain()), before - 10.0 / (200 * 4), 0.002);
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(LongFaderTest, DoubleClickResetsOnlyAwayFromUnity) {
    test::doubleClick(fader.get(), onCap());
    EXPECT_EQ(spy->count(), 0);
    fader->setGain(std::pow(10, -12.0 / 20));  // on the step grid, so grabbing the cap changes nothing
    test::doubleClick(fader.get(), onCap());
    EXPECT_EQ(fader->gain(), 1.0);
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(LongFaderTest, ArrowsReturnAndAccessibility) {
    int typed = 0;
    fader->setOnTypeValue([&] { ++typed; });
    fader->setFocus();
    QTest::keyClick(fader.get(), Qt::Key_Up);
    EXPECT_NEAR(db(fader->gain()), 0.5, 1e-4);
    QTest::keyClick(fader.get(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_NEAR(db(fader->gain()), 0.4, 1e-4);
    EXPECT_EQ(spy->count(), 2);
    QTest::keyClick(fader.get(), Qt::Key_Left);  // not for a vertical control
    EXPECT_EQ(spy->count(), 2);
    QTest::keyClick(fader.get(), Qt::Key_Return);
    EXPECT_EQ(typed, 1);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(fader.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Volume");
    EXPECT_EQ(a->text(QAccessible::Value), "0.4 decibels");
    ASSERT_NE(a->actionInterface(), nullptr);
    const QStringList actions = a->actionInterface()->actionNames();
    EXPECT_TRUE(actions.contains("Reset to 0 dB"));
    EXPECT_TRUE(actions.contains("Type a value"));
    a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(db(fader->gain()), 1.0, 1e-4);  // 0.4 + 0.5 on the 0.5 dB grid
    a->actionInterface()->doAction("Reset to 0 dB");
    EXPECT_EQ(fader->gain(), 1.0);
    a->actionInterface()->doAction("Type a value");
    EXPECT_EQ(typed, 2);
    fader->setGain(0);
    EXPECT_EQ(a->text(QAccessible::Value), "minus infinity decibels");

    // Without a typed-value action Return travels on and the action is not offered.
    LongFader plain(nullptr, 1.0, 214);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(&plain)->actionInterface()->actionNames().contains("Type a value"));
}

// A bass slider 100 points wide (1 dB step, 1.2 dB detent zone); the track starts 17 points down.
class DetentSliderTest : public test::KitTest {
protected:
    void SetUp() override {
        test::KitTest::SetUp();
        slider = std::make_unique<DetentSlider>("Bass");
        slider->resize(100, int(DetentSlider::height(ConsoleMetrics::base)));
        slider->show();
        slider->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(slider.get()));
        spy = std::make_unique<QSignalSpy>(slider.get(), &DetentSlider::committed);
    }
    QPointF at(double x) const { return QPointF(x, slider->trackRect().center().y()); }
    std::unique_ptr<DetentSlider> slider;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(DetentSliderTest, DragsSnapToTheDetentAndTheStep) {
    struct Case { const char* name; double dx; Qt::KeyboardModifiers mods; float expected; };
    const std::vector<Case> cases{
        {"+1.1 dB", 1.1 * 100 / 24, Qt::NoModifier, 0.0f},
        {"+1.3 dB", 1.3 * 100 / 24, Qt::NoModifier, 1.0f},
        {"Shift +0.25 dB", 0.25 * 100 * 4 / 24, Qt::ShiftModifier, 0.0f},
        {"Shift +0.34 dB", 0.34 * 100 * 4 / 24, Qt::ShiftModifier, 0.3f},
    };
    for (const auto& c : cases) {
        slider->setValue(0);
        spy->clear();
        drag(slider.get(), at(50), {{c.dx, 0}}, c.mods);
        EXPECT_FLOAT_EQ(slider->value(), c.expected) << c.name;
        EXPECT_EQ(spy->count(), c.expected == 0.0f ? 0 : 1) << c.name;
    }
    // A press 30 points from the thumb jumps to the value under the pointer.
    slider->setValue(0);
    drag(slider.get(), at(80), {});
    EXPECT_FLOAT_EQ(slider->value(), 7.0f);
    // Alt-click returns to the centre and commits once; at the centre it commits nothing.
    spy->clear();
    drag(slider.get(), at(slider->thumbCentre()), {{1, 0}}, Qt::AltModifier);
    EXPECT_EQ(slider->value(), 0.0f);
    EXPECT_EQ(spy->count(), 1);
    drag(slider.get(), at(50), {{1, 0}}, Qt::AltModifier);
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(DetentSliderTest, BalanceTextsFollowTheValue) {
    DetentSlider balance("Balance", nullptr, 0, DetentSpec::balance());
    balance.resize(200, 40);
    balance.show();
    drag(&balance, QPointF(100, balance.trackRect().center().y()), {{0.07 * 100, 0}});
    EXPECT_FLOAT_EQ(balance.value(), 0.05f);
    EXPECT_EQ(balance.readout()->text(), "R 5");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&balance)->text(QAccessible::Value), "right 5 percent");
    balance.setValue(0);
    drag(&balance, QPointF(100, balance.trackRect().center().y()), {{-0.04 * 100, 0}});
    EXPECT_EQ(balance.value(), 0.0f);
    EXPECT_EQ(balance.readout()->text(), "C");
}

TEST_F(DetentSliderTest, TypedValueFieldOpensFilledBeepsOnJunkAndClosesUnapplied) {
    int beeps = 0;
    Beep::setHook([&] { ++beeps; });
    slider->setValue(3);
    slider->setFocus();
    QTest::keyClick(slider.get(), Qt::Key_Return);
    TypedValueField* field = slider->readout();
    ASSERT_TRUE(field->editing());
    EXPECT_EQ(field->field()->text(), "+3 dB");
    // The open field is drawn in the console's text colour whatever the readout's colour.
    field->setColour(Console::red());
    field->setEditing(false);
    field->setEditing(true);
    EXPECT_EQ(field->field()->palette().color(QPalette::Text), Paint::qcolor(Console::text()));
    EXPECT_TRUE(field->field()->hasFocus());

    field->field()->setText("loud");
    QTest::keyClick(field->field(), Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(field->editing());
    EXPECT_EQ(field->field()->text(), "loud");
    QTest::keyClick(field->field(), Qt::Key_Escape);
    EXPECT_FALSE(field->editing());
    EXPECT_EQ(slider->value(), 3.0f);

    // Focus moving elsewhere closes it unapplied too.
    auto* elsewhere = new QLineEdit(slider.get());
    elsewhere->show();
    field->setEditing(true);
    ASSERT_TRUE(field->field()->hasFocus());
    field->field()->setText("+5");
    elsewhere->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(elsewhere->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_FALSE(field->editing());
    EXPECT_EQ(slider->value(), 3.0f);

    // A readable value beyond the range is clamped, applied once, and the field closes.
    slider->typeValue();
    field->field()->setText("+15");
    QTest::keyClick(field->field(), Qt::Key_Return);
    EXPECT_FALSE(field->editing());
    EXPECT_EQ(slider->value(), 12.0f);
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(beeps, 1);
    // A double-click on the readout opens it as well.
    QTest::mouseDClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->editing());
    Beep::setHook(nullptr);
}

TEST_F(DetentSliderTest, KeysNudgeWithoutTheDetentAndAccessibilityActs) {
    slider->setFocus();
    QTest::keyClick(slider.get(), Qt::Key_Right);
    EXPECT_EQ(slider->value(), 1.0f);  // one step from the centre is not pulled back
    QTest::keyClick(slider.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_FLOAT_EQ(slider->value(), 0.9f);
    QTest::keyClick(slider.get(), Qt::Key_Down);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);  // 0.9 - 1 snaps to the 1 dB grid
    EXPECT_EQ(spy->count(), 3);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider.get());
    EXPECT_EQ(a->text(QAccessible::Name), "Bass");
    a->actionInterface()->doAction("Reset to centre");
    EXPECT_EQ(slider->value(), 0.0f);
    a->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(slider->value(), -1.0f);
    EXPECT_EQ(a->text(QAccessible::Value), "-1 decibels");
    a->actionInterface()->doAction("Type a value");
    EXPECT_TRUE(slider->readout()->editing());
}

}  // namespace
