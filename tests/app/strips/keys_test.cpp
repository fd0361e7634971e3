// The mute and solo keys, the balance row and the header's clear-solo key on the model.
#include "app/strips/strip_keys.h"
#include "tests/app/strips/strip_fixture.h"

#include <QAccessible>

namespace quill::test {
namespace {

class Keys : public StripFixture {};

QString accessible(QWidget* w, QAccessible::Text t) { return QAccessible::queryAccessibleInterface(w)->text(t); }

TEST_F(Keys, MuteKeySilencesItsApplicationAndUnmutesIt) {
    MuteKey key(*model, entry(kPlayer), host.get());
    const float before = playerLevel();
    ASSERT_GT(before, 0.05f);
    EXPECT_EQ(key.toolTip(), "Mute Player");
    EXPECT_EQ(accessible(&key, QAccessible::Name), "Mute Player");
    EXPECT_EQ(accessible(&key, QAccessible::Value), "Not muted");
    EXPECT_FALSE(key.buttonStyle().lit);

    click(&key);
    settle();
    EXPECT_LT(playerLevel(), 0.001f);
    EXPECT_GT(radioLevel(), 0.05f) << "only its own application";
    EXPECT_EQ(model->undoState().undoName, "Mute Player");
    EXPECT_TRUE(key.muted()) << "the key follows the republished row";
    EXPECT_TRUE(key.buttonStyle().lit);
    EXPECT_EQ(key.toolTip(), "Unmute Player");
    EXPECT_EQ(accessible(&key, QAccessible::Value), "Muted");

    click(&key);
    settle();
    EXPECT_NEAR(playerLevel(), before, 0.02f);
    EXPECT_EQ(model->undoState().undoName, "Unmute Player");
}

TEST_F(Keys, LinkedMuteKeyTellsOfItsPartnersInTheTooltipOnly) {
    MuteKey key(*model, entry(kPlayer), host.get());
    model->setLink(2, entry(kPlayer));
    model->setLink(2, entry(kRadio));
    EXPECT_EQ(key.toolTip(), "Mute Player and its linked strips (⌘-click: this one alone)");
    EXPECT_EQ(accessible(&key, QAccessible::Name), "Mute Player");

    click(&key);
    settle();
    EXPECT_LT(radioLevel(), 0.001f) << "the partner follows";

    // Ctrl (the model's Command) on the click: this one alone.
    modifiers->held = true;
    MuteKey radioKey(*model, entry(kRadio), host.get());
    click(&radioKey);
    settle();
    EXPECT_GT(radioLevel(), 0.05f);
    EXPECT_LT(playerLevel(), 0.001f);
}

TEST_F(Keys, MuteKeyDrawsAtTheScaleOfItsSurroundings) {
    MuteKey base(*model, entry(kPlayer));  // a menu-bar row sets no scale
    context->setMetrics(ConsoleMetrics::withFactor(1.5));
    MuteKey scaled(*model, entry(kPlayer), host.get());
    const QMargins s = StripKey::shadowMargins();
    // pt(14) square plus the compact key's padding.
    EXPECT_EQ(base.sizeHint(), QSize(14 + 12 + s.left() + s.right(), 14 + 6 + s.top() + s.bottom()));
    EXPECT_EQ(scaled.sizeHint(), QSize(21 + 12 + s.left() + s.right(), 21 + 6 + s.top() + s.bottom()));
    context->setMetrics(ConsoleMetrics::base);
    EXPECT_EQ(scaled.sizeHint(), base.sizeHint()) << "follows a change of scale";
}

}  // namespace
}  // namespace quill::test
