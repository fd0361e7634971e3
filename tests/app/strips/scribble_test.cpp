// The scribble strip's status, its held playing state on an injected clock, when it rebuilds, the
// routing lamp and the equaliser border; the per-output level row; the search field.
#include "app/model/meter_store.h"
#include "app/strips/output_level_row.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/search_field.h"
#include "tests/app/strips/strip_fixture.h"

#include <unicode/ubidi.h>

#include <QLineEdit>
#include <QPaintEvent>
#include <QSlider>

#include <functional>

namespace quill::test {
namespace {

// Builds an entry for one fixed app. With setUp it has a saved route to one output at full level,
// without it the preference stays empty. Each string in missing serves as both uid and name of an
// absent output. The four leading flags are all bool, so a swapped pair still compiles; keep the
// order set up, playing, running, routed.
AppEntry row(bool setUp, bool playing, bool running, bool routed, std::vector<std::string> missing = {}) {
    std::optional<AppRoutePreference> pref;
    if (setUp) pref = AppRoutePreference("org.example.App", "App", "dev", "Desk Speakers", 1.0f);
    std::vector<RouteOutput> gone;
    for (auto& name : missing) {
        RouteOutput o;
        o.uid = name;
        o.name = name;
        gone.push_back(o);
    }
    return AppEntry(AppIdentity("org.example.App", "App"), pref, playing, running, routed, gone);
}

// A text's characters in the order they are shown, left to right: Unicode's bidirectional algorithm (as
// ICU runs it) on a left-to-right paragraph, as the window's texts are.
QString shownOrder(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    // ICU keeps a pointer to the caller's UTF-16 text instead of copying it, so text has to
    // outlive bidi. Each ICU call returns early once status holds a failure, so the single check
    // after the close covers both calls.
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), UBIDI_LTR, nullptr, &status);
    // Slots start at -1, so if ICU fails nothing is appended and the result is empty.
    std::vector<int32_t> map(size_t(text.size()), -1);
    // The map gives, for each shown position, the index in the stored text. The letter a followed
    // by two Hebrew letters is stored 0, 1, 2 and shown as 0, 2, 1.
    ubidi_getVisualMap(bidi, map.data(), &status);
    ubidi_close(bidi);
    EXPECT_TRUE(U_SUCCESS(status));
    QString out;
    for (int32_t logical : map)
        if (logical >= 0) out += text[logical];
    return out;
}

// A name's direction marks end with the name: the words after it in the tooltip read as they are, whatever
// marks the name left open or closed.
TEST(ScribbleStatus, ANamesDirectionMarksEndWithTheName) {
    // An override left open, an embedding left open, a stray isolate end followed by an override,
    // and a plain right-to-left word. An override that leaked out of the name would show the
    // status after it backwards.
    for (const char* name : {"Evil\u202E", "Evil\u202Bembedded", "x\u2069\u202Ey", "\u05E9\u05D9\u05E8"}) {
        SCOPED_TRACE(name);
        ScribbleStrip strip;
        ScribbleInputs in;
        in.entry = AppEntry(AppIdentity("org.example.App", name),
                            AppRoutePreference("org.example.App", name, "dev", "Desk Speakers", 1.0f), true, true, true, {});
        strip.setInputs(in);
        EXPECT_TRUE(shownOrder(strip.toolTip()).endsWith(QStringLiteral(" \u00B7 Playing"))) << shownOrder(strip.toolTip()).toStdString();
        // U+2069 closes an isolate, so one inside the name could end an isolate around it early.
        // The tooltip is expected to hold the name without that character and with its other marks
        // intact.
        EXPECT_TRUE(strip.toolTip().contains(QString::fromUtf8(name).remove(QChar(0x2069))));
    }
}

// The cases depend on precedence, so several rows also meet the condition of a later rule. The
// first is paused and has a notice, yet the missing output wins, and only the first of the two is
// named. An app that isn't set up ignores the pause, and a notice changes the text only while the
// app is playing.
TEST(ScribbleStatus, FirstRuleThatApplies) {
    struct Case {
        AppEntry entry;
        bool paused, notice;
        const char* status;
    };
    const Case cases[] = {
        {row(true, true, true, true, {"USB DAC", "HDMI"}), true, true, "USB DAC isn't connected"},
        {row(false, true, true, false), true, false, "Playing on the system output"},
        {row(false, false, true, false), true, false, "Open"},
        {row(false, false, false, false), false, false, "Not running"},
        {row(true, true, true, true), true, false, "Paused"},
        {row(true, true, true, true), false, false, "Playing"},
        {row(true, false, true, true), false, false, "Ready"},
        {row(true, false, true, false), false, true, "Starts when it plays"},
        {row(true, true, true, false), false, true, "Not routed — see the notice"},
        {row(true, true, true, false), false, false, "Waiting for the system"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScribbleStrip::status(c.entry, c.paused, c.notice).toStdString(), c.status) << c.status;

    ScribbleStrip strip;
    ScribbleInputs in;
    in.entry = row(true, false, true, true);
    strip.setInputs(in);
    // Exact equality also shows that a plain name gets no invisible direction marks in the
    // tooltip.
    EXPECT_EQ(strip.toolTip(), "App · Ready");

    // The lamp: lit only while routed and not paused; green while playing (no hold), else cyan.
    EXPECT_TRUE(ScribbleStrip::lampLit(row(true, false, true, true), false));
    // Playing and routed, so only the pause can put the lamp out; the next check leaves routing as
    // the only reason.
    EXPECT_FALSE(ScribbleStrip::lampLit(row(true, true, true, true), true));
    EXPECT_FALSE(ScribbleStrip::lampLit(row(true, true, true, false), false));
}

// Drives a scribble through its meter cell and a hand-set clock. A test must assign cell before
// calling reading, since it starts null.
class Scribble : public StripFixture {
protected:
    // Starts from the cell's current reading so that its other fields keep their values. The right
    // side gets half the left, which makes left the louder one: 0.42 gives 0.42 and 0.21.
    void reading(float level) {
        StripReading r = cell->reading();
        r.left = level;
        r.right = level * 0.5f;
        cell->setReading(r);
    }
    // In seconds. The clock lambdas read this member at each call, so adding to it moves time
    // forward without waiting.
    double now = 1000;
    StripMeterCell* cell = nullptr;
};

TEST_F(Scribble, PlayingIsHeldForOneAndAHalfSecondsWithoutATimer) {
    cell = model->meters().cell(entry(kPlayer));
    GlowingScribble scribble(*model, cell, entry(kPlayer), host.get());
    scribble.setClock([this] { return now; });
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::none) << "quiet at the start: no hold";

    reading(0.3f);
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::playing);
    reading(0.001f);  // exactly 0.001 is quiet
    // The last loud reading and this quiet one share the same clock value, so the hold runs from
    // 1000 to 1001.5.
    EXPECT_DOUBLE_EQ(scribble.heldUntil(), now + GlowingScribble::hold);
    // 1001.4 is still a tenth of a second inside the hold.
    now += 1.4;
    reading(0.0005f);
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::playing) << "held";
    reading(0.2f);  // back within the hold: no gap
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::playing);
    reading(0);
    // The silence began at 1001.4, so the hold ends at 1002.9 and the clock now stands at 1003.0,
    // just past it.
    now += 1.6;
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::playing) << "nothing redrew it yet";
    // The new glow is there when the call returns; no event loop has to run before the check.
    scribble.update();
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::none) << "the next draw ends the hold";

    // With the equaliser in use the border shows while silent, muted or held; pausing removes it.
    AppEntry eq = entry(kPlayer);
    eq.preference->equalizer = EqualizerSetting::flat();
    eq.preference->equalizer->bassDB = 3;
    // The glow checks below mean nothing unless the model counts this setting as in use, so the
    // test stops here if it doesn't.
    ASSERT_TRUE(eq.equalizerActive());
    scribble.setEntry(eq);
    // The last reading was silent and the hold has run out, so the equaliser alone accounts for
    // the border.
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::equalizer);
    EXPECT_EQ(scribble.glow()->state(), StripGlow::equalizer);
    reading(0.5f);
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::both);
    // The scribble follows the model's pause by itself: no new entry or reading is passed in
    // before the checks.
    model->setPaused(true);
    EXPECT_EQ(scribble.strip()->inputs().glow, StripGlow::none);
    EXPECT_EQ(scribble.strip()->statusText(), "Paused");
}

TEST_F(Scribble, ReadingsInTheSameTenthDoNotRebuild) {
    cell = model->meters().cell(entry(kPlayer));
    GlowingScribble scribble(*model, cell, entry(kPlayer), host.get());
    scribble.setClock([this] { return now; });
    reading(0.42f);
    // Counted after the first reading, which moves both the level and the glow. From here on the
    // glow stays at playing, so only a change of level can add a build.
    const int builds = scribble.strip()->builds();
    EXPECT_FLOAT_EQ(scribble.strip()->inputs().level, 0.4f);
    reading(0.44f);
    // 0.44 and 0.36 both round to 0.4, the level already shown; 0.46 below rounds to 0.5 and costs
    // exactly one build.
    reading(0.36f);
    EXPECT_EQ(scribble.strip()->builds(), builds);
    reading(0.46f);
    EXPECT_FLOAT_EQ(scribble.strip()->inputs().level, 0.5f);
    EXPECT_EQ(scribble.strip()->builds(), builds + 1);
    // 0.25 is exact in binary, so this is a true half: 2.5 tenths become 3.
    EXPECT_FLOAT_EQ(GlowingScribble::roundedLevel(0.25f), 0.3f) << "halves away from zero";
    EXPECT_FLOAT_EQ(GlowingScribble::roundedLevel(0.04f), 0.0f);
}

TEST_F(Scribble, RedrawnOnlyWhenWhatItDrawsChanges) {
    cell = model->meters().cell(entry(kPlayer));
    GlowingScribble scribble(*model, cell, entry(kPlayer), host.get());
    scribble.setGeometry(0, 0, 200, 44);
    scribble.show();
    scribble.setClock([this] { return now; });
    // Lets the first paints after show happen before the filter is installed, so they aren't
    // counted.
    QApplication::processEvents();
    // Gathers the painted area of the widget it watches. Returning false lets the paint event go
    // on to that widget.
    struct Paints : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } paints;
    // Watches the inner strip only, so paints of the border widget don't count. That is how a
    // reading can change the glow and still be expected to redraw nothing here.
    scribble.strip()->installEventFilter(&paints);
    AppEntry quiet = entry(kPlayer);
    quiet.isPlaying = false;
    struct Case {
        const char* change;
        std::function<void()> apply;
        bool redrawn;
    };
    // The cases run in order on one scribble and build on each other: resuming needs the pause
    // before it, and the checks after the loop rely on the last entry set.
    const Case cases[] = {
        {"a reading that moves the level and the glow", [&] { reading(0.7f); }, false},
        {"a reading back to silence", [&] { reading(0); }, false},
        {"pausing", [&] { model->setPaused(true); }, true},
        {"resuming", [&] { model->setPaused(false); }, true},
        {"the same entry again", [&] { scribble.setEntry(entry(kPlayer)); }, false},
        {"an entry that stopped playing", [&] { scribble.setEntry(quiet); }, true},
        {"the pop", [&] { scribble.setPop(true); }, true},
    };
    for (const Case& c : cases) {
        // Delivers paints still queued from the case before, so they can't be counted for this
        // one. The second call after apply is needed because Qt queues repaints until events are
        // processed.
        QApplication::processEvents();
        paints.region = QRegion();
        c.apply();
        QApplication::processEvents();
        EXPECT_EQ(!paints.region.isEmpty(), c.redrawn) << c.change;
    }
    // The pop came last and left the entry as it was.
    EXPECT_EQ(scribble.strip()->inputs().entry, quiet);
    EXPECT_EQ(scribble.strip()->statusText(), "Ready");
}

// Player plays on Speakers and on USB DAC at 0.5, and Radio uses USB DAC too. The routes go
// straight into the settings, so the model must refresh before entries show them.
class LevelRow : public StripFixture {
protected:
    void SetUp() override {
        StripFixture::SetUp();
        const AppRoutePreference pref = alsoOn(route(kPlayer, kSpeakers, "Speakers"), kUSB, "USB DAC", 0.5f);
        manager->settings().replaceRoutes({pref, route(kRadio, kUSB, "USB DAC", "Radio")}, manager->exclusions());
        model->refresh();
    }
    // Reads the saved route, not the row, so it tells whether a change reached the model. It is
    // empty if the route has no USB output, and the tests dereference it without asking.
    std::optional<float> usbLevel() const {
        for (const RouteOutput& o : saved(kPlayer)->outputs())
            if (o.uid == kUSB) return o.volume;
        return std::nullopt;
    }
    // Index 1 relies on SetUp adding USB DAC after Speakers; at throws if the route has fewer
    // outputs.
    RouteOutput usb() const { return entry(kPlayer).outputs().at(1); }
};

// Decibels are 20 times the base-ten logarithm of the gain, to one decimal: 0.5 gives -6.02, shown
// as -6.0. Gains up to 0.0001 read as silence. 0.9945 gives -0.048, which rounds to zero and must
// not show a minus sign, while 0.994 gives -0.052 and shows as -0.1.
TEST(OutputLevelText, Table) {
    const std::pair<double, const char*> cases[] = {
        {0, "-∞ dB"},       {0.0001, "-∞ dB"},  {0.00005, "-∞ dB"}, {0.0002, "-74.0 dB"},
        {0.9945, "0.0 dB"}, {0.994, "-0.1 dB"}, {0.5, "-6.0 dB"},   {1, "0.0 dB"},
    };
    for (auto [gain, text] : cases) EXPECT_EQ(OutputLevelRow::text(gain).toStdString(), text) << gain;
}

TEST_F(LevelRow, MirrorsWithoutEchoes) {
    OutputLevelRow row(*model, entry(kPlayer), usb(), host.get());
    row.resize(160, 16);
    EXPECT_DOUBLE_EQ(row.level(), 0.5);
    EXPECT_EQ(row.readout(), "-6.0 dB");
    EXPECT_EQ(row.toolTip(), "USB DAC: this speaker's own level for Player");
    EXPECT_EQ(row.slider()->accessibleName(), "USB DAC level");
    // A level change sent to the model adds an undo step, so an unchanged count is the test's
    // proof that the row made no call.
    const int steps = model->undoState().undoCount;

    // The model republishing a level within 0.001 moves nothing and calls nothing.
    RouteOutput near = usb();
    near.volume = 0.5005f;
    row.setOutput(near);
    EXPECT_DOUBLE_EQ(row.level(), 0.5);
    // A slider move of 0.0005 is no change either.
    row.slider()->setValue(row.slider()->value() + 5);
    EXPECT_EQ(model->undoState().undoCount, steps);
    EXPECT_FLOAT_EQ(*usbLevel(), 0.5f);

    // A real move goes to the model once; the model's answer does not come back as a call.
    row.slider()->setValue(OutputLevelRow::sliderSteps / 4);
    EXPECT_FLOAT_EQ(*usbLevel(), 0.25f);
    EXPECT_EQ(model->undoState().undoName, "USB DAC Level for Player");
    const int after = model->undoState().undoCount;
    // Hands the row the model's own new value, 0.25, as a republish would.
    row.setOutput(usb());
    EXPECT_EQ(model->undoState().undoCount, after);

    // A level set elsewhere moves the slider.
    RouteOutput far = usb();
    far.volume = 0.8f;
    row.setOutput(far);
    // The level arrives as a float, and 0.8f widened to double isn't exactly 0.8, hence the
    // tolerance.
    EXPECT_NEAR(row.level(), 0.8, 1e-6);
    EXPECT_EQ(row.slider()->value(), int(0.8 * OutputLevelRow::sliderSteps));

    // One hundredth from elsewhere is shown, and not sent back.
    const int shown = model->undoState().undoCount;
    RouteOutput nudged = usb();
    nudged.volume = 0.81f;
    row.setOutput(nudged);
    EXPECT_NEAR(row.level(), 0.81, 1e-6);
    // Rounded, not cut off: 0.81 has no exact binary form, so a product just under a whole step
    // would come out one too low.
    EXPECT_EQ(row.slider()->value(), int(std::lround(0.81 * OutputLevelRow::sliderSteps)));
    EXPECT_EQ(model->undoState().undoCount, shown);
    EXPECT_FLOAT_EQ(*usbLevel(), 0.25f) << "no call: the model still holds its own value";

    // Dragged to the left end: silence.
    row.slider()->setValue(0);
    EXPECT_EQ(row.readout(), "-∞ dB");
    // Silence is saved as a level of 0; the output stays in the route.
    EXPECT_FLOAT_EQ(*usbLevel(), 0.0f);
}

// An output with no volume set shows full level, 0.0 dB. For the system default's uid the row
// shows a fixed name and ignores the stored one.
TEST_F(LevelRow, UnsetLevelAndTheSystemDefaultName) {
    RouteOutput def;
    def.uid = AppRoutePreference::systemDefaultUID;
    def.name = "whatever was stored";
    OutputLevelRow row(*model, entry(kPlayer), def, host.get());
    EXPECT_DOUBLE_EQ(row.level(), 1.0);
    EXPECT_EQ(row.readout(), "0.0 dB");
    EXPECT_EQ(row.slider()->value(), OutputLevelRow::sliderSteps);
    EXPECT_EQ(row.toolTip(), "System Default: this speaker's own level for Player");
    EXPECT_EQ(row.slider()->accessibleName(), "System Default level");
}

TEST(SearchFieldTest, ClearKeyOnlyWithText) {
    QWidget host;
    // A child counts as visible only when its parents are shown, so the host must be shown; this
    // attribute does that without putting a window on the screen.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    SearchField field(&host);
    field.resize(240, SearchField::rowHeight);
    field.show();
    EXPECT_EQ(field.prompt(), "Search apps");
    EXPECT_EQ(field.height(), 28);
    EXPECT_FALSE(field.clearKey()->isVisible());
    QTest::keyClicks(field.field(), " ");
    EXPECT_TRUE(field.clearKey()->isVisible()) << "spaces count";
    QTest::keyClicks(field.field(), "ra");
    // The leading space is kept: the text is not trimmed.
    EXPECT_EQ(field.text(), " ra");
    EXPECT_EQ(field.clearKey()->toolTip(), "Clear");
    EXPECT_EQ(field.clearKey()->accessibleName(), "Clear search");
    QTest::mouseClick(field.clearKey(), Qt::LeftButton);
    EXPECT_EQ(field.text(), "");
    EXPECT_FALSE(field.clearKey()->isVisible());
    // The prompt is an optional argument; the field above got the default.
    EXPECT_EQ(SearchField(nullptr, "Search outputs").prompt(), "Search outputs");
}

}  // namespace
}  // namespace quill::test
