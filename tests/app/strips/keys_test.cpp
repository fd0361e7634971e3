// The mute and solo keys, the balance row and the header's clear-solo key on the model.
#include "app/strips/strip_keys.h"
#include "tests/app/strips/strip_fixture.h"

#include <QAccessible>

namespace quill::test {
namespace {

// Puts the mute, solo, clear-solo and balance controls on the fixture's model and checks them from
// two sides: what a control shows after the model changes, and what the model does after the
// control is used. Muting is also measured as the level that arrives at the simulated output,
// which needs settle() first so that the sound has followed the change. Solo and balance are read
// from the model's state and from the saved route. Texts for assistive tools are checked apart
// from the tool tips, because the two differ on purpose.
class Keys : public StripFixture {};

// Asks Qt's accessibility layer instead of the widget, so the tests see the text an assistive tool
// would be given.
QString accessible(QWidget* w, QAccessible::Text t) { return QAccessible::queryAccessibleInterface(w)->text(t); }

TEST_F(Keys, MuteKeySilencesItsApplicationAndUnmutesIt) {
    MuteKey key(*model, entry(kPlayer), host.get());
    const float before = playerLevel();
    // Without a clearly audible start, the check for silence after the click would pass on a
    // player that never played.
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
    // The level is measured from sound, so it is compared with the one before muting within 0.02
    // and not exactly.
    EXPECT_NEAR(playerLevel(), before, 0.02f);
    EXPECT_EQ(model->undoState().undoName, "Unmute Player");
}

TEST_F(Keys, LinkedMuteKeyTellsOfItsPartnersInTheTooltipOnly) {
    MuteKey key(*model, entry(kPlayer), host.get());
    model->setLink(2, entry(kPlayer));
    model->setLink(2, entry(kRadio));
    EXPECT_EQ(key.toolTip(), "Mute Player and its linked strips (Ctrl+click: this one alone)");
    EXPECT_EQ(accessible(&key, QAccessible::Name), "Mute Player");

    // One click on the player's key has to silence the radio as well, since both are in link 2.
    click(&key);
    settle();
    EXPECT_LT(radioLevel(), 0.001f) << "the partner follows";

    // Ctrl (the model's Command) on the click: this one alone.
    modifiers->held = true;
    // The held key is simulated through the fixture's modifiers, not through the click itself.
    // Both applications are muted by now, so this click unmutes the radio alone and the player
    // must stay silent.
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
    // The margins and the padding of 12 by 6 don't scale; only the symbol does. At 1.5 the side is
    // 14 * 1.5 = 21, which makes the width 21 + 12 plus the margins.
    const QMargins s = StripKey::shadowMargins();
    // pt(14) square plus the compact key's padding.
    EXPECT_EQ(base.sizeHint(), QSize(14 + 12 + s.left() + s.right(), 14 + 6 + s.top() + s.bottom()));
    EXPECT_EQ(scaled.sizeHint(), QSize(21 + 12 + s.left() + s.right(), 21 + 6 + s.top() + s.bottom()));
    context->setMetrics(ConsoleMetrics::base);
    EXPECT_EQ(scaled.sizeHint(), base.sizeHint()) << "follows a change of scale";
}

TEST_F(Keys, SoloKeyTextsFollowTheSoloState) {
    SoloKey player(*model, entry(kPlayer), host.get());
    SoloKey radio(*model, entry(kRadio), host.get());
    EXPECT_EQ(player.help(), "Solo Player: every other routed app goes silent, except solo-safe ones. Alt+click: solo only Player.");
    EXPECT_EQ(accessible(&player, QAccessible::Name), "Solo Player");
    EXPECT_EQ(accessible(&player, QAccessible::Value), "Off");
    EXPECT_EQ(accessible(&player, QAccessible::Description), "Alt+click solos only this app.");

    click(&player);  // a plain click adds to the soloed set
    EXPECT_EQ(model->solo().soloed, (std::set<std::string>{"com.example.player"}));
    EXPECT_EQ(player.help(), "Unsolo Player. Alt+click: solo only Player.");
    EXPECT_EQ(accessible(&player, QAccessible::Value), "Soloed");
    EXPECT_TRUE(player.buttonStyle().lit);
    EXPECT_TRUE(radio.silenced());
    EXPECT_EQ(radio.toolTip(), "Silenced because another app is soloed. Click to solo Radio too; Alt+click to solo only Radio.");
    EXPECT_EQ(accessible(&radio, QAccessible::Value), "Silenced by solo");

    // Solo Safe from the context menu: no longer silenced, the lock and the sentence.
    const QSize plain = radio.sizeHint();
    radio.soloSafeAction()->trigger();
    EXPECT_TRUE(model->isSoloSafe(entry(kRadio)));
    EXPECT_FALSE(radio.silenced());
    EXPECT_TRUE(radio.soloSafeAction()->isChecked());
    EXPECT_GT(radio.sizeHint().width(), plain.width()) << "the lock beside the S";
    EXPECT_EQ(radio.toolTip(), "Solo Radio: every other routed app goes silent, except solo-safe ones. Alt+click: solo only "
                               "Radio. Solo-safe: another app's solo never silences it.");
    EXPECT_EQ(accessible(&radio, QAccessible::Value), "Off");
    EXPECT_EQ(accessible(&radio, QAccessible::Description), "Solo-safe. Alt+click solos only this app.");

    // Alt-click on one soloed together with others leaves it soloed alone.
    radio.soloSafeAction()->trigger();
    click(&radio);
    EXPECT_EQ(model->solo().soloed.size(), 2u);
    // The player is already soloed, and a plain click would unsolo it. With Alt the set is
    // replaced by the player alone instead.
    click(&player, Qt::AltModifier);
    EXPECT_EQ(model->solo().soloed, (std::set<std::string>{"com.example.player"}));
    EXPECT_EQ(model->undoState().undoCount, 0) << "solo is no undo step";
}

TEST_F(Keys, ClearSoloCountsAndClears) {
    ClearSoloButton clear(*model, host.get());
    EXPECT_FALSE(clear.isEnabled());
    EXPECT_FALSE(clear.buttonStyle().lit);
    EXPECT_EQ(clear.toolTip(), "Nothing is soloed. Use the S key on a strip to solo an app.");
    EXPECT_EQ(accessible(&clear, QAccessible::Name), "Clear solo");
    EXPECT_EQ(accessible(&clear, QAccessible::Value), "Nothing soloed");

    // The false asks for adding to the soloed set, not for soloing alone: the same call for the
    // radio below brings the count to 2.
    model->toggleSolo(entry(kPlayer), false);
    EXPECT_TRUE(clear.isEnabled());
    EXPECT_TRUE(clear.buttonStyle().lit);
    EXPECT_EQ(clear.toolTip(), "1 app is soloed; the others are silent. Click to clear solo.");
    model->toggleSolo(entry(kRadio), false);
    EXPECT_EQ(clear.toolTip(), "2 apps are soloed; the others are silent. Click to clear solo.");
    EXPECT_EQ(accessible(&clear, QAccessible::Value), "2 soloed");

    click(&clear);
    EXPECT_TRUE(model->solo().soloed.empty());
    EXPECT_FALSE(clear.isEnabled());
}

TEST_F(Keys, BalanceRowMirrorsTheModelBeyondItsTolerance) {
    BalanceRow row(*model, entry(kPlayer), host.get());
    row.resize(160, 33);
    EXPECT_EQ(row.balance(), 0);
    EXPECT_EQ(row.slider()->toolTip(), "Balance: left / right. Double-click or Alt+click for the centre; arrow keys nudge.");
    EXPECT_EQ(row.slider()->accessibleName(), "Player balance");

    // The model takes 0.0005, but the row keeps showing 0 because the difference is too small to
    // follow. The step to 0.5 is large enough and is mirrored.
    model->setBalance(0.0005, entry(kPlayer));  // from elsewhere, within the tolerance
    model->refresh();
    EXPECT_EQ(row.balance(), 0);
    model->setBalance(0.5, entry(kPlayer));
    model->refresh();
    EXPECT_FLOAT_EQ(row.balance(), 0.5f);

    // The slider's own change goes to the model as one step.
    row.slider()->setFocus();
    QTest::keyClick(row.slider(), Qt::Key_Right);
    EXPECT_GT(row.balance(), 0.5f);
    // A balance that was never saved counts as 0 here and would fail, since the row is already
    // above 0.5. The value has to be in the saved route without any settling.
    EXPECT_NEAR(saved(kPlayer)->balance.value_or(0), row.balance(), 1e-6);
    EXPECT_EQ(model->undoState().undoName, "Player Balance");
}

}  // namespace
}  // namespace quill::test
