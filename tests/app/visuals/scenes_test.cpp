// Every scene in every shape draws, at odd sizes, in silence, loud and from bad input, without a
// non-finite point; a few scene rules read from the recorded operations; a few real pixels.

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"
#include "recording_device.h"

namespace quill {
namespace {

using testing::DrawOp;
using testing::RecordingDevice;

// Seconds between prepared frames; fifteen steps make one second.
constexpr double step = 1.0 / 15;

// Music-like input: a kick every half second, busy mids, a swaying stereo waveform.
VisualsSnapshot loudSnapshot(int frame) {
    // The loops below index the vectors that empty() provides, and the left and right waves are
    // written up to the length of the mono wave, so they must be at least that long.
    VisualsSnapshot s = VisualsSnapshot::empty();
    // Eight frames at 15 a second are about 0.53 s; the kick lasts for the first two, so frames 0,
    // 1, 8 and 9 have it.
    const bool kick = frame % 8 < 2;
    for (std::size_t i = 0; i < s.levels.size(); ++i) {
        // The ten lowest bands jump between 0.9 and 0.05 with the kick, while the others sway
        // between 0.05 and 0.45.
        const double base = i < 10 ? (kick ? 0.9 : 0.05) : 0.25 + 0.2 * std::sin(frame * 0.7 + i);
        s.levels[i] = static_cast<float>(base);
    }
    for (std::size_t j = 0; j < s.wave.size(); ++j) {
        s.wave[j] = static_cast<float>(0.6 * std::sin(j * 0.21 + frame));
        s.waveLeft[j] = static_cast<float>(0.5 * std::sin(j * 0.17 + frame));
        s.waveRight[j] = static_cast<float>(0.4 * std::sin(j * 0.29 - frame));
    }
    s.sides = {0.6f, 0.4f};
    return s;
}

// Mixes NaN, infinite, negative and huge values with vectors of differing lengths: five levels,
// three wave samples, 300 left samples and one side. Scenes must therefore cope with short input
// as well as with bad numbers.
VisualsSnapshot badSnapshot() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    VisualsSnapshot s;
    s.levels = {nan, inf, -1, 1e30f, 0.5f};
    s.wave = {nan, inf, -inf};
    s.waveLeft = std::vector<float>(300, 5);
    s.sides = {inf};
    return s;
}

enum class Sound { silent, loud, bad };

struct Drawn {
    int ops = 0;
    int nonFinite = 0;
};

// Runs a second of frames of the mode, then records one draw of the given shape.
Drawn drawScene(VisualMode mode, const std::string& shape, QSizeF size, Sound sound,
                VisualTheme theme = VisualTheme::night) {
    VisualsEngine engine;
    VisualSettings settings(mode);
    settings.shape = shape;
    settings.theme = theme;
    // A fractional count, so scenes that need a whole number of things have to round it
    // themselves.
    settings.count = 3.5;
    VisualInput in;
    in.settings = settings;
    VisualFrame frame;
    for (int i = 0; i < 15; ++i) {
        in.snapshot = sound == Sound::loud ? loudSnapshot(i) : sound == Sound::bad ? badSnapshot() : VisualsSnapshot::empty();
        // With bad input the clock is NaN on frames 0, 3, 6, 9 and 12, the very first included.
        // The last frame, 14, has a finite time again.
        const double time = sound == Sound::bad && i % 3 == 0 ? std::nan("") : i * step;
        frame = engine.prepare(size, time, in);
    }
    // The device is at least one pixel each way, while the engine was given the raw size, so the 0
    // by 0 case still reaches the scene as an empty area.
    RecordingDevice device(std::max(1, static_cast<int>(size.width())), std::max(1, static_cast<int>(size.height())));
    {
        QPainter painter(&device);
        engine.draw(painter, frame, mode);
    }
    engine.finish(in, size.width() * size.height() * 4);
    return {static_cast<int>(device.ops.size()), device.nonFinitePoints()};
}

TEST(Scenes, EveryModeAndShapeDrawsAtOddSizesAndInputs) {
    // An empty area, a very large one, an ordinary window and a strip three units wide.
    const QSizeF sizes[] = {{0, 0}, {4000, 3000}, {1040, 720}, {3, 900}};
    for (VisualMode mode : VisualModes::allCases) {
        std::vector<std::string> shapes;
        for (std::string_view s : VisualModes::shapes(mode)) shapes.emplace_back(s);
        // An unknown shape name must still draw something, under the same checks as the known
        // ones.
        shapes.emplace_back("Not A Shape");
        for (const std::string& shape : shapes) {
            for (QSizeF size : sizes) {
                for (Sound sound : {Sound::silent, Sound::loud, Sound::bad}) {
                    const Drawn drawn = drawScene(mode, shape, size, sound);
                    EXPECT_EQ(drawn.nonFinite, 0) << toWord(mode) << " " << shape << " " << size.width() << "×"
                                                  << size.height() << " sound " << static_cast<int>(sound);
                    EXPECT_GE(drawn.ops, 1) << toWord(mode) << " " << shape;
                }
            }
        }
        // One run per mode in the sky theme, with an empty shape name; the loops above use the
        // default night theme.
        const Drawn sky = drawScene(mode, "", {1040, 720}, Sound::loud, VisualTheme::sky);
        EXPECT_EQ(sky.nonFinite, 0) << toWord(mode);
    }
}

TEST(Scenes, ForestHasFiveTreesMoreThanTheCount) {
    for (double count : {1.0, 3.0, 6.0}) {
        VisualsEngine engine;
        VisualSettings settings(VisualMode::forest);
        settings.count = count;
        settings.glow = 0;  // no halos: one fill per tree's band
        settings.freeze = true;  // no lightning
        VisualInput in;
        in.settings = settings;
        const VisualFrame frame = engine.prepare({800, 600}, 0, in);
        RecordingDevice device(800, 600);
        {
            QPainter painter(&device);
            // Calls the scene directly, so that anything draw() adds around it stays out of the
            // count.
            engine.drawForest(painter, frame);
        }
        int fills = 0;
        for (const DrawOp& op : device.ops) fills += op.filled() && !op.stroked() ? 1 : 0;
        // A count of 3 gives 3 + 5 trees and one ground, 9 fills. Stroked paths were left out
        // above.
        EXPECT_EQ(fills, static_cast<int>(count) + 5 + 1) << count;  // the trees and the ground
    }
}

// A single frozen prepare leaves the maze ungenerated, and drawing it in that state must record
// nothing rather than index empty walls.
TEST(Scenes, MazeDrawsNothingUntilItExists) {
    VisualsEngine engine;
    VisualSettings settings(VisualMode::maze);
    settings.freeze = true;
    VisualInput in;
    in.settings = settings;
    const VisualFrame frame = engine.prepare({800, 600}, 0, in);
    RecordingDevice device(800, 600);
    {
        QPainter painter(&device);
        engine.drawMaze(painter, frame);
    }
    EXPECT_TRUE(device.ops.empty());
    EXPECT_TRUE(engine.maze.isEmpty());
}

TEST(Scenes, SceneStateSurvivesModeChanges) {
    VisualsEngine engine;
    VisualInput in;
    in.settings = VisualSettings(VisualMode::maze);
    for (int i = 0; i < 30; ++i) engine.prepare({400, 300}, i * step, in);
    // A copy, so it can be compared after the engine has moved on.
    const VMazeWalker muncher = engine.maze.muncher;
    in.settings = VisualSettings(VisualMode::tree);
    for (int i = 30; i < 60; ++i) engine.prepare({400, 300}, i * step, in);
    EXPECT_EQ(engine.maze.muncher, muncher);
    in.settings = VisualSettings(VisualMode::maze);
    // The clock ran on through the tree frames, so this is one ordinary step of 1/15 s, enough to
    // move the muncher from where it was left.
    engine.prepare({400, 300}, 60 * step, in);
    EXPECT_FALSE(engine.maze.muncher == muncher);
}

// A few real draws: the scene paints over its background, also at the largest size.
TEST(Scenes, PaintsPixels) {
    struct Case {
        VisualMode mode;
        QSize size;
    } cases[] = {{VisualMode::circuit, {4000, 3000}}, {VisualMode::rings, {1040, 720}}, {VisualMode::disco, {1040, 720}}};
    for (const Case& c : cases) {
        VisualsEngine engine;
        VisualInput in;
        in.settings = VisualSettings(c.mode);
        VisualFrame frame;
        for (int i = 0; i < 10; ++i) {
            in.snapshot = loudSnapshot(i);
            frame = engine.prepare(QSizeF(c.size), i * step, in);
        }
        // The constructor leaves the pixels uninitialised, so what the checks read has to come
        // from draw().
        QImage image(c.size, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            engine.draw(painter, frame, c.mode);
        }
        // The rings leave the top left corner to the background, so its blue must be within 2 of
        // the upper background colour.
        if (c.mode == VisualMode::rings) {
            const QColor top = VisualsEngine::background(false, false).first;
            EXPECT_NEAR(qBlue(image.pixel(0, 0)), top.blue(), 2);
        }
        int lit = 0;
        // Looks at every seventh pixel both ways to stay quick at 4000 by 3000. At 1040 by 720
        // that is 149 × 103 samples, of which more than 50 must be brighter than grey 60.
        for (int y = 0; y < c.size.height(); y += 7) {
            for (int x = 0; x < c.size.width(); x += 7) lit += qGray(image.pixel(x, y)) > 60 ? 1 : 0;
        }
        EXPECT_GT(lit, 50) << toWord(c.mode);
    }
}

}  // namespace
}  // namespace quill
