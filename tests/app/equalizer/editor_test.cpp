// The editor on the app model, headless: every edit path, the undo steps they make, the lifecycle rules
// (first load, output changes, outputs removed, history applied, the band-meter target), the suggestion
// and the texts the sheet shows.
#include "tests/app/equalizer/eq_fixture.h"

#include "core/equalizer/equalizer.h"

namespace quill::test {
namespace {

const EqualizerPreset& builtIn(const std::string& name) {
    for (const auto& p : Equalizer::presets())
        if (p.name == name) return p;
    throw std::logic_error("no preset " + name);
}

class Editor : public EqualizerFixture {};

TEST_F(Editor, EditsReachTheModelNormalised) {
    openRouted();
    EqualizerEditor& e = edit(kPlayer);
    EXPECT_EQ(e.outputUID(), kSpeakers);
    e.setBand(13, 3.33f);
    EXPECT_EQ(e.band(13), 3.35f);  // normalised onto the 0.05 dB grid
    EXPECT_EQ(stored(kPlayer, kSpeakers).gainsDB[13], 3.35f);
    EXPECT_EQ(e.setting().presetName, std::nullopt);
    e.setBand(30, 5);  // no such band: nothing
    EXPECT_EQ(e.band(30), 0);

    // A built-in preset keeps the bass and lowers the preamp for headroom.
    e.setBass(2);
    e.chooseBuiltIn(builtIn("Rock"));
    EXPECT_EQ(e.setting().presetName, "Rock");
    EXPECT_EQ(e.setting().bassDB, 2);
    EXPECT_EQ(stored(kPlayer, kSpeakers), e.setting());

    // Bypass twice gives the setting back; FLAT keeps the bypass state.
    const EqualizerSetting before = e.setting();
    e.toggleBypass();
    EXPECT_FALSE(stored(kPlayer, kSpeakers).enabled);
    EXPECT_EQ(e.bypassLabel(), "BYPASSED");
    e.flat();
    EXPECT_FALSE(e.setting().enabled);
    EXPECT_TRUE(e.setting().isFlat());
    EXPECT_EQ(e.setting().presetName, "Flat");
    e.toggleBypass();
    e.setBass(2);
    e.chooseBuiltIn(builtIn("Rock"));
    e.toggleBypass();
    e.toggleBypass();
    EXPECT_EQ(e.setting().normalized(), before.normalized());

    // A bass move away from a flat "Flat" curve drops the name, and coming back does not restore it.
    e.flat();
    e.setBass(3);
    EXPECT_EQ(e.setting().presetName, std::nullopt);
    e.setBass(0);
    EXPECT_TRUE(e.setting().isFlat());
    EXPECT_EQ(e.setting().presetName, std::nullopt);
    EXPECT_EQ(e.preamp(), 0);
    e.setPreamp(-20);
    EXPECT_EQ(stored(kPlayer, kSpeakers).preampDB, -12);
}

TEST_F(Editor, SavingAndChoosingUserPresets) {
    openRouted();
    EqualizerEditor& e = edit(kPlayer);
    e.setBand(0, 4);
    e.setBass(1);
    EXPECT_FALSE(e.saveCurrent("rock"));
    EXPECT_FALSE(e.saveCurrent("   "));
    EXPECT_EQ(e.setting().presetName, std::nullopt);
    EXPECT_TRUE(store.presets().empty());
    ASSERT_TRUE(e.saveCurrent("  An evening by the fire, quietly  "));
    EXPECT_EQ(e.setting().presetName, "An evening by the fire,");
    EXPECT_EQ(stored(kPlayer, kSpeakers).presetName, "An evening by the fire,");
    const SavedPreset mine = store.presets().front();

    e.flat();
    e.chooseSaved(mine);
    EXPECT_EQ(e.setting().gainsDB[0], 4);
    EXPECT_EQ(e.setting().bassDB, 1);
    EXPECT_EQ(e.setting().presetName, mine.name);
    EXPECT_EQ(stored(kPlayer, kSpeakers), e.setting());
}

TEST_F(Editor, UndoSteps) {
    openRouted({{kUSB, "USB DAC"}});
    EqualizerEditor& e = edit(kPlayer);
    const std::string eq = "Player Equalizer";

    // A drag (several writes in a moment) then a preset: two steps.
    e.setBand(2, 1);
    run(0.1);
    e.setBand(2, 1.5f);
    run(0.1);
    e.setBand(2, 2);
    e.chooseBuiltIn(builtIn("Pop"));
    EXPECT_EQ(stepNames(), (std::vector<std::string>{eq, eq}));

    // FLAT then TRY within a second: one step.
    run(1.5);
    e.flat();
    ASSERT_TRUE(e.suggestion());
    EXPECT_EQ(e.suggestion()->preset.name, "Loudness");
    e.trySuggestion();
    EXPECT_EQ(e.setting().presetName, "Loudness");
    EXPECT_FALSE(e.suggestion());  // no longer flat
    EXPECT_EQ(stepNames(), (std::vector<std::string>{eq, eq, eq}));

    // A/B and A->B: none. COPY TO ALL: one, and every output's A/B state stays.
    e.keyB();
    e.setBand(5, -6);
    e.keyA();
    e.keyAToB();
    const auto compare = model->equalizerCompare(entry(kPlayer), kSpeakers);
    ASSERT_TRUE(compare);
    run(1.5);
    const size_t steps = stepNames().size();
    e.keyB();
    e.keyA();
    e.keyAToB();
    EXPECT_EQ(stepNames().size(), steps);
    e.copyToAll();
    EXPECT_EQ(stepNames().back(), "Copy Equalizer to All Outputs of Player");
    EXPECT_EQ(stepNames().size(), steps + 1);
    EXPECT_EQ(model->equalizerCompare(entry(kPlayer), kSpeakers), compare);
    EXPECT_EQ(stored(kPlayer, kUSB), e.setting().normalized());
}

TEST_F(Editor, ABSlots) {
    openRouted();
    EqualizerEditor& e = edit(kPlayer);
    EXPECT_TRUE(e.hasABKeys());
    EXPECT_TRUE(e.aLit());
    EXPECT_FALSE(e.aToBEnabled());
    EXPECT_EQ(e.bTooltip(), "Start a second curve, B, as a copy of this one; then shape it and switch between them");
    e.keyB();  // B starts as a copy of A
    ASSERT_TRUE(e.compare());
    EXPECT_FALSE(e.aLit());
    EXPECT_FALSE(e.aToBEnabled());
    EXPECT_FALSE(e.suggestion());  // never with A/B state
    e.setBand(0, 6);
    EXPECT_TRUE(e.aToBEnabled());
    EXPECT_EQ(e.aTooltip(), "Hear curve A (Flat)");
    EXPECT_EQ(e.bTooltip(), "Hear curve B (Custom curve)");
    e.keyA();
    EXPECT_EQ(e.band(0), 0);
    e.keyAToB();
    EXPECT_FALSE(e.aToBEnabled());
    e.keyB();
    EXPECT_EQ(e.band(0), 0);
}

TEST_F(Editor, AFirstBandMoveWithoutARouteRoutesToTheSystemDefault) {
    open();
    EqualizerEditor& e = edit(kBrowser);
    ASSERT_EQ(e.outputChoices().size(), 1u);
    EXPECT_EQ(e.pickerLabel(), "System Default");
    EXPECT_EQ(e.shownOutputName(), "System Default (Speakers)");
    EXPECT_FALSE(e.bypassEnabled());
    EXPECT_EQ(e.bypassTooltip(), "Nothing to bypass: the curve is flat");
    EXPECT_FALSE(e.hasABKeys());
    EXPECT_FALSE(e.copyToAllEnabled());
    EXPECT_EQ(e.copyToAllTooltip(), "This app has one output; its equalizer already applies to it");
    EXPECT_EQ(e.pickerTooltip(), "This equalizer is for System Default (Speakers)");
    e.keyB();  // refused without a saved route: nothing changes
    EXPECT_FALSE(e.compare());
    e.toggleBypass();  // a flat curve is not stored for such an application
    EXPECT_FALSE(saved(kBrowser));
    e.toggleBypass();

    e.setBand(0, 3);
    run(0.3);
    const auto route = saved(kBrowser);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->deviceUID, "@system-default");
    EXPECT_EQ(e.outputUID(), "@system-default");
    EXPECT_TRUE(e.hasABKeys());
    EXPECT_EQ(e.outputChoices().size(), 1u);
    EXPECT_EQ(e.band(0), 3);
}

TEST_F(Editor, LifecycleRules) {
    openRouted({{kUSB, "USB DAC"}, {kPhones, "Phones"}});
    model->setEqualizer([] { auto s = EqualizerSetting::flat(); s.gainsDB[1] = 5; return s; }(), std::string(kUSB), entry(kPlayer));
    model->endUndoGesture();
    // An output the application no longer has: the first output.
    model->openEqualizer(entry(kPlayer), std::string("Gone-Device"));
    editor = std::make_unique<EqualizerEditor>(*model, *model->equalizerFor(), store, *preferences);
    EqualizerEditor& e = *editor;
    EXPECT_FALSE(model->bandMeters().target());
    e.appear();
    EXPECT_TRUE(e.loaded());
    EXPECT_EQ(e.outputUID(), kSpeakers);
    EXPECT_EQ(model->bandMeters().target(), std::make_pair(std::string(kPlayer), std::string(kSpeakers)));
    EXPECT_EQ(e.copyToAllTooltip(), "Put this equalizer on every one of Player's 3 outputs");
    EXPECT_EQ(e.pickerTooltip(), "Which of Player's 3 outputs this equalizer is for");

    // Choosing an output reloads its curve and retargets the meters.
    e.chooseOutput(kUSB);
    EXPECT_EQ(e.band(1), 5);
    EXPECT_EQ(model->bandMeters().target()->second, kUSB);
    e.keyB();
    e.setBand(2, 4);

    // History applied: the curve is re-read, the A/B state is kept as it was.
    const auto compareBefore = e.compare();
    model->undo();
    run(0.2);
    EXPECT_EQ(e.band(2), 0);
    EXPECT_EQ(e.compare(), compareBefore);

    // The edited output removed: the first remaining output, with its curve.
    model->removeOutput(kUSB, entry(kPlayer));
    run(0.3);
    EXPECT_EQ(e.outputUID(), kSpeakers);
    EXPECT_EQ(e.band(1), 0);
    EXPECT_EQ(model->bandMeters().target()->second, kSpeakers);
    // Every output gone: the system-default placeholder.
    model->forget(entry(kPlayer));
    run(0.3);
    EXPECT_EQ(e.outputUID(), "@system-default");
    EXPECT_EQ(e.outputChoices().size(), 1u);

    // Disappearing stops the meters; a later appearance keeps the state it finds.
    e.disappear();
    EXPECT_FALSE(model->bandMeters().target());
    EXPECT_FALSE(model->bandMeters().isPolling());
    e.appear();
    EXPECT_EQ(e.outputUID(), "@system-default");
}

TEST_F(Editor, SuggestionAndItsDismissal) {
    openRouted();
    EqualizerEditor& e = edit(kPlayer);
    ASSERT_TRUE(e.suggestion());
    EXPECT_EQ(e.tryLabel(), "TRY LOUDNESS");
    EXPECT_EQ(e.tryTooltip(), "Suggested for music: Loudness, fuller bass and treble when listening quietly. Nothing "
                              "changes until you click it.");
    EXPECT_EQ(e.dismissTooltip(), "Don't suggest a preset for Player again");
    e.setBand(0, 1);
    EXPECT_FALSE(e.suggestion());
    e.flat();
    EXPECT_TRUE(e.suggestion());  // back on flat
    const size_t steps = stepNames().size();
    e.dismissSuggestion();
    EXPECT_FALSE(e.suggestion());
    EXPECT_EQ(stepNames().size(), steps);
}

TEST_F(Editor, TruthLineAndMetersNote) {
    openRouted();
    EqualizerEditor& e = edit(kPlayer);
    run(0.3);
    EXPECT_TRUE(e.metersLive());
    EXPECT_EQ(e.truthLine(), "Processing Player live on Speakers. Changes are heard at once, smoothed over a fraction of a second.");
    EXPECT_EQ(e.metersNote(), "Meters: what leaves for Speakers, measured after the equalizer and the limiter, on the "
                              "25 band centres, with a one-second peak hold. Shaded behind the faders: what Player "
                              "sends, before the equalizer.");
    e.setShowSpectrum(false);
    EXPECT_FALSE(preferences->boolValue("eqSpectrumOverlay").value());
    EXPECT_EQ(e.metersNote().find("Shaded"), std::string::npos);
    e.setBand(0, 2);
    e.toggleBypass();
    EXPECT_EQ(e.truthLine(), "The equalizer is bypassed, so Player passes through unchanged.");
    model->setPaused(true);
    run(0.3);
    EXPECT_EQ(e.truthLine(), "Routing is paused, so nothing is processed until it's resumed.");
    EXPECT_FALSE(e.metersLive());
    EXPECT_EQ(e.metersNote(), "Meters idle: routing is off.");
    EXPECT_EQ(e.reading(3), (BandMeterReading{0, 0, false}));
    model->setPaused(false);
    run(0.3);
    e.disappear();
    EXPECT_EQ(e.metersNote(), "Meters idle: nothing from Player is reaching Speakers right now.");

    // Not playing: takes effect whenever it plays.
    editor.reset();
    EqualizerEditor& browser = edit(kBrowser);
    EXPECT_EQ(browser.truthLine(), "Takes effect whenever Browser plays.");
    EXPECT_EQ(browser.subtitle(), "Equalizer \u00b7 plays on System Default (Speakers)");
    EXPECT_FALSE(browser.skippedBandsNote());
}

}  // namespace
}  // namespace quill::test
