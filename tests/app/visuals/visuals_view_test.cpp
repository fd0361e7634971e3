// The visualiser's view on the real app model: settings from the stored "visuals." values, the
// controls and their captions, the Source picker, the picture's GPU/CPU switch and the overlay's fade.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

#include "app/kit/chrome.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/visuals_state.h"
#include "app/visuals/visuals_view.h"
#include "app/visuals/visuals_canvas.h"
#include "tests/app/model/model_fixture.h"

namespace quill {
namespace {
using test::kPlayer;
using test::kUSB;

// Builds the visualiser's view over the fixture's app model and checks what it reads, shows and
// stores. A test seeds preferences, the shared theme or the renderer's outcome, calls make(), then
// changes one of them and reads the result back through the view's settings, controls and
// tooltips. Preferences are the main path in both directions: a stored value moves the controls of
// a live view, and a click or pick writes the value back. Shader readiness arrives only after
// warmUp() and settle(), and fades run on real time, so those tests wait for them. The sky look,
// the interface and reduced motion are shared by the whole process and must be put back after use.
double opacityOf(const QWidget* widget) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Item texts in picker order, so comparing the vector checks the order and the number of entries
// as well as their wording.
std::vector<std::string> entries(const QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
}

class VisualsViewTest : public test::ModelFixture {
protected:
    // The base fixture goes first, then the shared log store stops echoing so the test output
    // stays readable.
    void SetUp() override {
        test::ModelFixture::SetUp();
        log::Store::shared().setEcho(false);
    }
    // The view goes first because it was built on the model, the preferences and the state, and
    // the base teardown comes last. The sky look and the reduced motion override outlive a test,
    // so they return to off here and the next test starts from the same ground.
    void TearDown() override {
        view.reset();
        ThemeState::shared().setSky(false);
        desktop::ReduceMotion::setForTesting(false);
        test::ModelFixture::TearDown();
    }
    // With routes, the manager reconciles and the model refreshes before the view exists, so its
    // first reading already finds the routed apps. Without routes that step is skipped and nothing
    // plays. A test that calls this twice resets the view first, since the old one was built on
    // the model being replaced; references from the earlier call end there.
    VisualsView& make(const std::vector<AppRoutePreference>& routes = {}) {
        makeModel(routes);
        if (!routes.empty()) {
            manager->reconcile();
            model->refresh();
            run(0.2);
        }
        view = std::make_unique<VisualsView>(*model, model->meters(), state, *preferences, renderer);
        view->resize(1040, 720);
        return *view;
    }
    // Waits for the renderer's background work before running the loop. The other way round, the
    // loop could run dry before the result was posted, and the view would not have heard of it.
    void settle() {
        renderer.waitForBackground();
        loop.runPending();
    }

    // What the renderer's build step reports; the default carries no error and counts as success.
    // It is declared before the renderer, whose lambda reads it through this when called, so a
    // test may replace it any time before warmUp().
    MetalVisualsRenderer::Outcome outcome{1, std::nullopt};
    MetalVisualsRenderer renderer{[this] { return outcome; }};
    VisualsState state;
    std::unique_ptr<VisualsView> view;
};

TEST_F(VisualsViewTest, SettingsComeFromTheStoredValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // One row of stored values, the console's look and the settings expected from them. The look
    // matters only while no theme is stored: row two takes Sky from the console, while row four
    // keeps its stored Black although the console is in Sky.
    struct Case {
        const char* what;
        std::map<std::string, desktop::PreferenceValue> stored;
        bool sky;
        VisualSettings want;
    } cases[] = {
        {"nothing stored", {}, false, VisualSettings(VisualMode::circuit, std::nullopt, VisualPalette::spectrum)},
        {"nothing stored, console in the sky look", {}, true,
         VisualSettings(VisualMode::circuit, std::nullopt, VisualPalette::spectrum, false, VisualTheme::sky)},
        {"words that name nothing",
         {{"visuals.mode", "Nonsense"}, {"visuals.palette", 3}, {"visuals.theme", "night"}, {"visuals.performance", "best"}},
         false, VisualSettings()},
        {"words that name cases",
         {{"visuals.mode", "Julia"}, {"visuals.theme", "Black"}, {"visuals.performance", "Low power"},
          {"visuals.cycle", true}, {"visuals.followGlow", true}},
         true,
         VisualSettings(VisualMode::julia, std::nullopt, VisualPalette::spectrum, true, VisualTheme::black, 1, 0.6, 6, 1,
                        1, 0.5, false, true, VisualPerformance::lowPower)},
        {"numbers out of range reach the picture clamped",
         {{"visuals.count", 99.0}, {"visuals.detail", -1.0}, {"visuals.symmetry", inf}, {"visuals.speed", 1e300},
          {"visuals.glow", 0.25}},
         false,
         VisualSettings(VisualMode::circuit, std::nullopt, VisualPalette::spectrum, false, VisualTheme::night, 6, 0, 6, 3,
                        1, 0.25)},
    };
    // The old view and model are gone before the preferences are emptied, so nothing live reacts
    // to the clearing. The look is set before make(), so the new view starts with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThemeState::shared().setSky(c.sky);
        view.reset();
        model.reset();
        for (const auto& [key, value] : preferences->values()) preferences->remove(key);
        for (const auto& [key, value] : c.stored) preferences->set(key, value);
        make();
        // In the last row a count of 99 becomes 6, a detail of -1 becomes 0, an infinite symmetry
        // gives 6 and a speed of 1e300 gives 3, while a glow of 0.25 is in range and passes
        // through.
        EXPECT_EQ(view->settings(), c.want.clamped());
        // Reading rewrote nothing.
        EXPECT_EQ(preferences->values(), (std::map<std::string, desktop::PreferenceValue>(c.stored.begin(), c.stored.end())));
    }
    // A picker bound to a word that names nothing selects no entry; the captions show the stored numbers.
    EXPECT_EQ(view->controls().mode->currentText(), "Circuit Grid");
    // The view still standing is the one from the last row, so the out of range numbers are in
    // force for the checks below. Storing the word now also shows that the picker follows a change
    // without being rebuilt.
    preferences->setString("visuals.mode", "Nonsense");
    EXPECT_EQ(view->controls().mode->currentIndex(), -1);
    // Captions format the stored number, not the clamped one the picture gets: 99 stays 99 and a
    // detail of -1 reads -100%. Infinity and 1e300 cannot be shown as a sensible number and become
    // a dash.
    EXPECT_EQ(view->controls().countCaption->text(), "Count  99");
    EXPECT_EQ(view->controls().detailCaption->text(), "Detail  -100%");
    EXPECT_EQ(view->controls().symmetryCaption->text(), "Symmetry  –");
    EXPECT_EQ(view->controls().speedCaption->text(), "Speed  –");
    EXPECT_EQ(view->controls().glowCaption->text(), "Glow  25%");
    EXPECT_EQ(view->controls().sensitivityCaption->text(), "Sensitivity  1.0×");
    // A slider cannot go past its end, so a stored 99 rests at the maximum while its caption still
    // says 99.
    EXPECT_EQ(view->controls().count->value(), view->controls().count->maximum());
}

// Percents and whole numbers round halves away from zero: 0.125 is 12.5 percent and shows 13%, and
// -2.5 shows -3. The times format keeps one decimal and shows 0.25 as 0.2×. Values that are not a
// number or are far too large give a dash.
TEST_F(VisualsViewTest, CaptionsRoundHalfAwayFromZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QString shown, want;
    } cases[] = {
        {VisualsCaption::percent(0.125), "13%"}, {VisualsCaption::percent(0.004), "0%"},
        {VisualsCaption::percent(0.6), "60%"},   {VisualsCaption::times(1.0), "1.0×"},
        {VisualsCaption::times(0.25), "0.2×"},   {VisualsCaption::whole(2.5), "3"},
        {VisualsCaption::whole(-2.5), "-3"},     {VisualsCaption::whole(nan), "–"},
        {VisualsCaption::whole(1e300), "–"},     {VisualsCaption::percent(-1e300), "–"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, c.want);
}

// Shapes are kept in one dictionary keyed by the mode's name, so a pick in one mode leaves the
// picks of the others alone.
TEST_F(VisualsViewTest, EachModeKeepsItsOwnShape) {
    VisualsView& v = make();
    preferences->setString("visuals.mode", "Psychedelic");
    EXPECT_EQ(v.shape(), "Circles");
    EXPECT_TRUE(v.controls().shapeItem->isVisibleTo(&v));
    EXPECT_EQ(entries(v.controls().shape), (std::vector<std::string>{"Circles", "Petals", "Triangles", "Stars"}));
    // Two picks in two modes, then back to the first: the shape, the settings and the picker must
    // all return to Stars, not to the Hex Grid picked last.
    v.pickShape("Stars");
    preferences->setString("visuals.mode", "Circuit Grid");
    v.pickShape("Hex Grid");
    preferences->setString("visuals.mode", "Psychedelic");
    EXPECT_EQ(v.shape(), "Stars");
    EXPECT_EQ(v.settings().shape, "Stars");
    EXPECT_EQ(v.controls().shape->currentText(), "Stars");
    EXPECT_EQ(preferences->dictionary("visuals.shapes"),
              (desktop::PreferenceValue{{"Psychedelic", "Stars"}, {"Circuit Grid", "Hex Grid"}}));

    // A mode without shapes has no Shape picker.
    preferences->setString("visuals.mode", "Julia");
    EXPECT_FALSE(v.controls().shapeItem->isVisibleTo(&v));

    // What is not a dictionary of strings reads as no choice at all; a shape the mode lacks gives its first.
    struct Stored {
        // The value as stored, and what readShapes() makes of it. One entry that is not a string
        // discards the whole dictionary, so the valid Stars beside a 3 is lost too. A shape that
        // its mode does not have is still read as it stands, because that check happens later, in
        // shape().
        desktop::PreferenceValue value;
        std::map<std::string, std::string> read;
    } stored[] = {
        {desktop::PreferenceValue::array({"Stars"}), {}},
        {desktop::PreferenceValue{{"Psychedelic", "Stars"}, {"Maze", 3}}, {}},
        {"Stars", {}},
        {desktop::PreferenceValue{{"Psychedelic", "Hex Grid"}}, {{"Psychedelic", "Hex Grid"}}},
    };
    for (const Stored& s : stored) {
        // A store of its own for each row keeps these odd values away from the live view.
        desktop::MemoryPreferenceStore store;
        store.set("visuals.shapes", s.value);
        EXPECT_EQ(VisualsView::readShapes(store), s.read) << s.value.dump();
    }
    preferences->set("visuals.shapes", desktop::PreferenceValue{{"Psychedelic", "Hex Grid"}});
    // The first view ends here and v with it, so the lines below go through the fixture's pointer.
    // The new view has to cope with the unknown shape from its first reading.
    view.reset();
    make();
    preferences->setString("visuals.mode", "Psychedelic");
    // Hex Grid belongs to another mode, so Psychedelic falls back to Circles, the first entry of
    // its own list.
    EXPECT_EQ(view->shape(), "Circles");
}

// An item whose value the mode ignores is drawn at half opacity, and the two items dim
// independently: Laser dims only the count, Flowers only the symmetry, Lava Lamp both and Julia
// neither.
TEST_F(VisualsViewTest, CountAndSymmetryDimForModesThatIgnoreThem) {
    VisualsView& v = make();
    struct Case {
        const char* mode;
        double count, symmetry;
    } cases[] = {{"Julia", 1, 1}, {"Lava Lamp", 0.5, 0.5}, {"Laser", 0.5, 1}, {"Flowers", 1, 0.5}};
    for (const Case& c : cases) {
        preferences->setString("visuals.mode", c.mode);
        EXPECT_EQ(opacityOf(v.controls().countItem), c.count) << c.mode;
        EXPECT_EQ(opacityOf(v.controls().symmetryItem), c.symmetry) << c.mode;
    }
    // Dimmed sliders still move and store.
    v.controls().count->setValue(v.controls().count->maximum());
    // The slider's top end stores 6.0, the same limit a stored 99 is clamped to for the picture.
    EXPECT_EQ(preferences->number("visuals.count"), 6.0);
    EXPECT_EQ(v.controls().countCaption->text(), "Count  6");
}

TEST_F(VisualsViewTest, ThemeFollowsTheConsoleUntilPicked) {
    ThemeState::shared().setSky(true);
    VisualsView& v = make();
    // The text of the first checked theme button, or an empty string when none is checked. It
    // reads the buttons anew at each call, so it can be used after every change.
    const auto checked = [&] {
        for (QAbstractButton* b : v.controls().themes)
            if (b->isChecked()) return b->text().toStdString();
        return std::string();
    };
    EXPECT_EQ(checked(), "Sky");
    // The hint's ink follows the look so it stays legible: black at alpha 179, about 70 percent,
    // on Sky, and white at alpha 191, about 75 percent, on Night.
    EXPECT_EQ(v.hint()->palette().color(QPalette::WindowText), QColor(0, 0, 0, 179));
    EXPECT_EQ(v.controls().themes[0]->toolTip(),
              "Night (the console's dark look), the light Sky look, or pure black. Full screen is always black, "
              "except on Sky.");
    // No theme is stored yet, so the live view moves with the console and the checked button
    // changes without a click.
    ThemeState::shared().setSky(false);
    EXPECT_EQ(checked(), "Night");
    EXPECT_EQ(v.hint()->palette().color(QPalette::WindowText), QColor(255, 255, 255, 191));

    // The wordmark is drawn in the interface in use.
    EXPECT_NE(qobject_cast<Wordmark*>(v.wordmark()), nullptr);
    // The two interfaces use different wordmark classes, so the widget is asked for again after
    // each switch and no pointer is kept across one.
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_NE(qobject_cast<PorcelainWordmark*>(v.wordmark()), nullptr);
    // Back to the current interface by hand, because TearDown resets only the sky look and the
    // motion override.
    ThemeState::shared().setInterface(Interface::current);
    EXPECT_NE(qobject_cast<Wordmark*>(v.wordmark()), nullptr);

    QTest::mouseClick(v.controls().themes[2], Qt::LeftButton);
    EXPECT_EQ(preferences->string("visuals.theme"), "Black");
    // A theme is stored now, so the console turning to Sky no longer moves the checked button or
    // the picture's theme.
    ThemeState::shared().setSky(true);
    EXPECT_EQ(checked(), "Black");
    EXPECT_EQ(v.settings().theme, VisualTheme::black);
}

TEST_F(VisualsViewTest, TheSourcePickerOffersWhatPlays) {
    VisualsView& quiet = make();
    EXPECT_TRUE(quiet.hint()->isVisibleTo(&quiet));
    EXPECT_EQ(quiet.hint()->text(),
              "Visuals follow the apps Quillotone is routing. None of them is playing right now, so this is a gentle "
              "idle pattern.");
    EXPECT_EQ(entries(quiet.controls().source), std::vector<std::string>{"Whole mix"});
    const QString tip =
        "Follow everything Quillotone routes, one app, or one output (a speaker that a route is playing to now).";
    EXPECT_EQ(quiet.controls().source->toolTip(), tip);

    // A stored source that is not playing now. The label is the extra picker entry that stands for
    // it, null where there is none, and sentence says whether the tooltip gains its explanation.
    struct Missing {
        const char* stored;
        const char* label;
        bool sentence;
    } missing[] = {
        {"app:org.example.quiet", "Chosen app (quiet)", false},
        {"out:Gone-Device", "Chosen output (not playing: following the whole mix)", true},
        {"app:", nullptr, false},  // an empty identifier follows the whole mix, and no entry selects it
    };
    for (const Missing& m : missing) {
        preferences->setString("visuals.source", m.stored);
        // An absent app is named by the last part of its identifier, so app:org.example.quiet
        // gives quiet. An absent output gets a fixed text that says the whole mix is followed, and
        // its tooltip repeats why.
        EXPECT_EQ(quiet.missingSourceLabel(), m.label ? std::optional<std::string>(m.label) : std::nullopt) << m.stored;
        if (m.label) EXPECT_EQ(quiet.controls().source->currentText().toStdString(), m.label);
        else EXPECT_EQ(quiet.controls().source->currentIndex(), -1);
        EXPECT_EQ(quiet.controls().source->toolTip(),
                  m.sentence ? tip + " The chosen output has no live route, so the Visuals follow the whole mix until "
                                     "it plays again."
                             : tip)
            << m.stored;
        // Showing a missing source must not rewrite it, so the choice is still there when the app
        // or output comes back.
        EXPECT_EQ(preferences->string("visuals.source"), m.stored);
    }

    // A stored choice reaches the meter store when the view comes on screen, and a pick at once.
    preferences->setString("visuals.source", "out:Gone-Device");
    quiet.show();
    EXPECT_EQ(model->meters().visualsSource(), VisualsSource::output("Gone-Device"));
    // Emitting activated by hand stands for a user's pick of the first entry, Whole mix. The meter
    // store must change in the same call, without the view being shown again.
    quiet.controls().source->activated(0);
    EXPECT_EQ(preferences->string("visuals.source"), "");
    EXPECT_EQ(model->meters().visualsSource(), VisualsSource::wholeMix());
}

// A single playing route gives two choices beside the whole mix: the app itself and the output it
// plays to.
TEST_F(VisualsViewTest, APlayingRoutedAppAndItsOutputAreOffered) {
    VisualsView& v = make({route(kPlayer, kUSB, "USB DAC")});
    // Stops the test when there is no source, because sources()[0] is read below.
    ASSERT_FALSE(v.sources().empty());
    EXPECT_FALSE(v.hint()->isVisibleTo(&v));
    const std::vector<std::string> shown = entries(v.controls().source);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "Whole mix");
    EXPECT_EQ(shown[1], v.sources()[0].identity.name);
    EXPECT_EQ(shown[2], "Output: USB DAC");
    // Each entry carries the stored form of its source as item data, app: or out: followed by the
    // identifier, so the text shown can change without touching what is stored.
    EXPECT_EQ(v.controls().source->itemData(1).toString().toStdString(), "app:com.example.player");
    EXPECT_EQ(v.controls().source->itemData(2).toString().toStdString(), std::string("out:") + kUSB);

    // The source is playing, so it selects its regular entry and no entry for a missing source is
    // added.
    preferences->setString("visuals.source", "app:com.example.player");
    EXPECT_EQ(v.missingSourceLabel(), std::nullopt);
    EXPECT_EQ(v.controls().source->currentIndex(), 1);
    v.controls().source->activated(2);
    EXPECT_EQ(model->meters().visualsSource(), VisualsSource::output(kUSB));
}

TEST_F(VisualsViewTest, TheGpuViewTakesOverOnceReady) {
    VisualsView& v = make();
    // Julia is one of the three modes that can draw on the GPU, so the only thing holding it back
    // here is the shaders.
    preferences->setString("visuals.mode", "Julia");
    const QString base =
        "Auto measures every frame and draws less detail, then no halos, then at a lower resolution when frames run "
        "late. Best keeps full resolution. Low power draws at half resolution, 30 frames a second.";
    EXPECT_FALSE(v.drawsOnGpu());
    EXPECT_EQ(v.controls().performance->toolTip(),
              base + " The GPU shaders are still compiling; Julia, Psychedelic and Lava Lamp draw on the CPU until then.");
    // warmUp() starts the shader build and settle() brings its result to the view. Once ready, the
    // view changes over and the tooltip drops its sentence about compiling.
    renderer.warmUp();
    settle();
    EXPECT_TRUE(v.drawsOnGpu());
    EXPECT_EQ(v.controls().performance->toolTip(), base);
    // Ready shaders are not enough: Mandala has no GPU drawing and goes back to the canvas, and
    // Lava Lamp returns to the GPU without another warm-up.
    preferences->setString("visuals.mode", "Mandala");
    EXPECT_FALSE(v.drawsOnGpu());
    preferences->setString("visuals.mode", "Lava Lamp");
    EXPECT_TRUE(v.drawsOnGpu());
}

TEST_F(VisualsViewTest, AFailedShaderLeavesEveryModeOnTheCanvas) {
    // Set before warmUp(), since the renderer reads the outcome when it builds.
    outcome = {0, MetalVisualsError{"the shader library is missing a function."}};
    VisualsView& v = make();
    preferences->setString("visuals.mode", "Psychedelic");
    renderer.warmUp();
    settle();
    EXPECT_FALSE(v.drawsOnGpu());
    // The renderer's own message closes the tooltip, so a user can see why these modes stay on the
    // CPU.
    EXPECT_TRUE(v.controls().performance->toolTip().endsWith(
        " Julia, Psychedelic and Lava Lamp draw on the CPU: the shader library is missing a function."));
}

TEST_F(VisualsViewTest, ControlsFadeUnlessMotionIsReduced) {
    VisualsView& v = make();
    v.show();
    EXPECT_EQ(v.controls().fullScreen->text(), "Full Screen");
    EXPECT_EQ(v.controls().fullScreen->shortcut(), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(v.controls().fullScreen->toolTip(),
              "Full screen (Meta+Ctrl+F). Esc leaves it; the controls hide after 3 seconds without mouse movement.");
    // The button's caption follows the state, whoever changed it, and not only its own clicks.
    state.setFullScreen(true);
    EXPECT_EQ(v.controls().fullScreen->text(), "Exit Full Screen");

    state.setControlsShown(false);
    EXPECT_TRUE(v.overlay()->isVisible());  // fading out
    // The overlay stays visible until its fade is over and is hidden only then. The fade runs on
    // real time, hence the wait with a generous limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.overlay()->isVisible(); }, 5000));
    state.setControlsShown(true);
    // Coming back, the overlay is visible at once and only its opacity climbs, so the controls can
    // be used before the fade ends.
    EXPECT_TRUE(v.overlay()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.overlayOpacity() == 1.0; }, 5000));

    // With reduced motion both directions finish inside the call, so there is nothing to wait for.
    desktop::ReduceMotion::setForTesting(true);
    state.setControlsShown(false);
    EXPECT_FALSE(v.overlay()->isVisible());
    state.setControlsShown(true);
    EXPECT_TRUE(v.overlay()->isVisible());
    EXPECT_EQ(v.overlayOpacity(), 1.0);

    // Freeze is the view's own: it reaches the picture and is never stored.
    QTest::mouseClick(v.controls().freeze, Qt::LeftButton);
    EXPECT_TRUE(v.settings().freeze);
    EXPECT_FALSE(preferences->contains("visuals.freeze"));
}

// The controls lie on a thin material over the picture: what is under them shows frosted, never as the
// sharp shapes it is (the lava lamp's base read as a block through a plain tint).
TEST_F(VisualsViewTest, TheControlsSitOnTheFrostedPicture) {
    // Stored before make(), so the view starts on Starfield, which draws on the canvas whose image
    // is needed below.
    preferences->setString("visuals.mode", "Starfield");
    preferences->setString("visuals.theme", "Black");
    VisualsView& v = make();
    state.setVisible(true);
    v.show();
    auto* canvas = qobject_cast<VisualsCanvas*>(v.picture());
    ASSERT_NE(canvas, nullptr) << "the starfield draws on the canvas";
    // Thirty frames, from 1/30 s to 1 s, give the canvas a picture without waiting for its own
    // timing.
    for (int i = 1; i <= 30; ++i) canvas->renderFrame(i / 30.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.frostedBehind(*v.panel()).isNull(); }, 5000));
    const QImage frosted = v.frostedBehind(*v.panel());
    EXPECT_EQ(frosted.size(), v.panel()->size());
    // The largest step between neighbouring pixels: sharp stars make big ones.
    const auto steepest = [](const QImage& image) {
        // Compares horizontal neighbours only and takes the largest difference in any one channel:
        // a red of 200 beside a red of 80 gives 120.
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 1; x < image.width(); ++x) {
                const QColor a = image.pixelColor(x - 1, y), b = image.pixelColor(x, y);
                most = std::max({most, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            }
        return most;
    };
    const QImage frame = canvas->image();
    // The frame may have another resolution than the widget. If it were half as large, both
    // factors would be 0.5 and a panel 300 wide would cover 150 frame pixels.
    const double sx = double(frame.width()) / canvas->width(), sy = double(frame.height()) / canvas->height();
    const QRect under(v.panel()->mapTo(&v, QPoint(0, 0)), v.panel()->size());
    const QImage sharp = frame.copy(QRect(int(under.x() * sx), int(under.y() * sy), int(under.width() * sx), int(under.height() * sy)));
    // Without strong edges under the panel, the comparison below would prove nothing about the
    // frosting.
    ASSERT_GT(steepest(sharp), 60) << "stars under the panel";
    // If the sharp steps reach 90, the frosted ones must stay below 30.
    EXPECT_LT(steepest(frosted), steepest(sharp) / 3) << "frosted, not sharp";
}

}  // namespace
}  // namespace quill
