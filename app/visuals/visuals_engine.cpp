/*
 * Turns the settings and a sound snapshot into one drawable frame and paints it. For each frame
 * the caller runs prepare, draw and finish in that order: prepare advances the clocks, the sound
 * analysis and the current scene, draw paints from the frame and the scene state, and finish
 * reports the time spent to the planner. The planner's plan then sets the quality, halos and scale
 * of later frames. One random generator is shared by the scenes that need chance.
 */
#include "app/visuals/visuals_engine.h"

#include <QLinearGradient>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/kit/state/console_palette.h"
#include "app/visuals/porcelain_visual_tokens.h"

namespace quill {

namespace {

constexpr double defaultStep = 1.0 / 60;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// NaN, infinite and negative sides become 0, so the frame geometry stays finite.
double sizeSide(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

// Holds just what should restart the fade-in when it changes. Sliders such as count or speed are
// left out because they glide instead.
std::string styleKeyOf(const VisualInput& input) {
    const VisualSettings& s = input.settings;
    std::string key;
    key.append(toWord(s.mode)).append("|").append(s.shape).append("|");
    key.append(toWord(s.palette)).append("|").append(toWord(s.theme));
    if (input.porcelain) key.append("|porcelain");
    return key;
}

}  // namespace

// An empty clock or motion callback is replaced by a default, so both can be called without a
// check. The phases start apart (blob 2 at 4.798), so blobs and traces do not move in step.
VisualsEngine::VisualsEngine(Clock wallClock, MotionSetting reduceMotionSetting)
    : wallClock_(wallClock ? std::move(wallClock) : Clock(steadySeconds)),
      reduceMotionSetting_(reduceMotionSetting ? std::move(reduceMotionSetting) : MotionSetting(Console::reduceMotion)) {
    blobPhase.resize(bandCount);
    tracePhase.resize(bandCount);
    for (int i = 0; i < bandCount; ++i) {
        blobPhase[static_cast<std::size_t>(i)] = i * 2.399;
        tracePhase[static_cast<std::size_t>(i)] = i * 0.137;
    }
}

VisualFrame VisualsEngine::prepare(QSizeF newSize, double time, const VisualInput& input) {
    // Read before any work, since finish measures the frame's cost from here.
    frameStarted = wallClock_();
    size = QSizeF(sizeSide(newSize.width()), sizeSide(newSize.height()));

    double dt = lastTime < 0 ? defaultStep : time - lastTime;
    // A first frame, a clock that stands still or runs back, and a gap above 0.25 s all count as
    // 1/60 s. Resuming after a long pause therefore does not make the scenes leap.
    if (!std::isfinite(dt) || dt <= 0 || dt > 0.25) dt = defaultStep;
    lastTime = time;
    lastDt = dt;
    // This is a sum of the corrected steps, so it leaves out long pauses and differs from the
    // caller's time.
    realTime += dt;

    // Asks for the system setting only when more than two seconds of frame time have passed, not
    // on each frame.
    if (realTime - motionChecked > 2) {
        reduceMotion = reduceMotionSetting_();
        motionChecked = realTime;
    }

    // Out-of-range settings must not reach the scenes: counts size lists, NaN would never glide back.
    const VisualSettings target = input.settings.clamped();
    if (primed) {
        // The exponential makes the glide independent of the frame rate: a step of 1/15 s covers
        // 36% of the remaining way, the same as two steps of 1/30 s.
        const double k = 1 - std::exp(-dt / 0.15);
        count += (target.count - count) * k;
        detail += (target.detail - detail) * k;
        symmetry += (target.symmetry - symmetry) * k;
        speed += (target.speed - speed) * k;
        sensitivity += (target.sensitivity - sensitivity) * k;
        glow += (target.glow - glow) * k;
    } else {
        // The first frame takes the settings as they are; gliding from the initial values would
        // show a change nobody made.
        count = target.count;
        detail = target.detail;
        symmetry = target.symmetry;
        speed = target.speed;
        sensitivity = target.sensitivity;
        glow = target.glow;
        primed = true;
    }

    std::string key = styleKeyOf(input);
    if (key != styleKey) {
        // Sets the scene's opacity back to 0 for the fade. The first style has no predecessor and
        // does not set this.
        if (!styleKey.empty()) styleChanged = realTime;
        styleKey = std::move(key);
    }

    // Freezing holds the scene clock, the sound and the simulations. Real time, the setting glides
    // and the style fade above still run, and a frame is still built, so a new palette or theme
    // shows.
    if (!input.settings.freeze) {
        // Reduced motion slows the scenes to 35%: a 1/15 s step at speed 1 advances them by 0.023
        // s.
        const double advance = dt * speed * (reduceMotion ? 0.35 : 1.0);
        clock += advance;
        const VisualsSnapshot& snap = input.snapshot;
        // The sound has to come first: the flash gate takes this step's beat from it, and the
        // scenes below read both.
        sound.update(dt, snap.levels, snap.sides, snap.wave, snap.waveLeft, snap.waveRight, sensitivity, clock,
                     realTime, reduceMotion);
        flashGate.update(dt, realTime, sound.beatFired, reduceMotion);
        switch (input.settings.mode) {
        case VisualMode::lava: stepLava(advance); break;
        case VisualMode::starfield: stepStars(advance); break;
        case VisualMode::flowers: stepBlooms(advance); break;
        case VisualMode::circuit: stepCircuit(advance); break;
        // Turns at 0.3 per scene second in silence and 1.2 at a bass of 1.
        case VisualMode::disco: discoTurn += advance * (0.9 * sound.bass + 0.3); break;
        case VisualMode::spaceRocks: stepRocks(advance); break;
        case VisualMode::maze: stepMaze(advance); break;
        case VisualMode::ocean: stepFoam(advance, input.settings.shape); break;
        case VisualMode::forest: stepStorm(advance); break;
        // The remaining modes keep no state that needs a step here.
        default: break;
        }
    }
    return makeFrame(input);
}

// Copies the engine's state into a frame without changing it, so it must run after the updates in
// prepare.
VisualFrame VisualsEngine::makeFrame(const VisualInput& input) const {
    const VisualSettings& settings = input.settings;
    VisualFrame f;
    f.light = VisualThemes::isLight(settings.theme);
    // Full screen uses the black ground for all but the light theme.
    f.black = settings.theme == VisualTheme::black || (input.fullScreen && !f.light);

    // The hue offsets add up, in turns. The psychedelic drift of 0.07 a second alone takes about
    // 14 s of scene time for a full turn.
    double shift = settings.cycle ? clock * VisualPalettes::cycleTurnsPerSecond : 0.0;
    if (settings.mode == VisualMode::psychedelic) shift += clock * 0.07;
    if (input.glowHue && std::isfinite(*input.glowHue)) shift += *input.glowHue;
    f.colors.reserve(bandCount);
    f.colorsRGB.reserve(bandCount);
    for (int i = 0; i < bandCount; ++i) {
        const RGBComponents c = VisualPalettes::hsb(settings.palette, i, bandCount, shift, f.light).rgb();
        f.colors.push_back(QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                                            static_cast<float>(c.b), 1.0f));
        f.colorsRGB.push_back({static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 1.0f});
    }

    f.w = size.width();
    f.h = size.height();
    f.cx = f.w / 2;
    f.cy = f.h / 2;
    // A 400 × 225 canvas gives 103.5. The floor of 10 applies when the shorter side is below about
    // 22 pixels and also covers an empty canvas.
    f.radius = std::max(0.46 * std::min(f.w, f.h), 10.0);
    f.levels = sound.shown;
    f.wave = sound.wave;
    f.waveLeft = sound.waveLeft;
    f.waveRight = sound.waveRight;
    f.glow = glow;
    f.additive = !f.light;
    f.clock = clock;
    f.real = realTime;
    f.count = count;
    f.detail = detail * planner.plan.quality;
    f.symmetry = symmetry;
    f.bass = sound.bass;
    f.mids = sound.mids;
    f.highs = sound.highs;
    f.loud = sound.loud;
    f.left = sound.left;
    f.right = sound.right;
    f.balance = sound.balance;
    f.beat = sound.beat;
    f.pulse = flashGate.pulse;
    // Reduced motion suppresses the flash here, whatever the sound reports.
    f.flash = reduceMotion ? 0.0 : sound.flash;
    f.reduceMotion = reduceMotion;
    f.porcelain = input.porcelain;
    f.shape = settings.shape;
    f.palette = settings.palette;
    f.quality = planner.plan.quality;
    // With almost no glow the halos are switched off even if the plan allows them.
    f.halos = planner.plan.halos && glow > 0.02;
    f.scale = planner.plan.scale;
    return f;
}

double VisualsEngine::styleOpacity() const { return std::clamp((realTime - styleChanged) / styleFade, 0.0, 1.0); }

// The ground is painted outside the faded part, so a new style appears out of a solid background
// and the previous picture is covered. The fade multiplies the painter's own opacity, and restore
// undoes it together with whatever the scene changed.
void VisualsEngine::draw(QPainter& painter, const VisualFrame& frame, VisualMode mode) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawBackground(painter, frame);
    painter.save();
    painter.setOpacity(painter.opacity() * styleOpacity());
    drawScene(painter, frame, mode);
    painter.restore();
}

// The mode is passed apart from the frame. It has to be the one given to prepare, or the scene is
// drawn from state that this frame did not advance.
void VisualsEngine::drawScene(QPainter& p, const VisualFrame& f, VisualMode mode) {
    switch (mode) {
    case VisualMode::tree: drawTree(p, f); break;
    case VisualMode::mandala: drawMandala(p, f); break;
    case VisualMode::spiral: drawSpiral(p, f); break;
    case VisualMode::rings: drawRings(p, f); break;
    case VisualMode::julia: drawJulia(p, f); break;
    case VisualMode::psychedelic: drawPsychedelic(p, f); break;
    case VisualMode::lava: drawLava(p, f); break;
    case VisualMode::starfield: drawStarfield(p, f); break;
    case VisualMode::laser: drawLaser(p, f); break;
    case VisualMode::flowers: drawFlowers(p, f); break;
    case VisualMode::circuit: drawCircuit(p, f); break;
    case VisualMode::disco: drawDisco(p, f); break;
    case VisualMode::rainbow: drawRainbow(p, f); break;
    case VisualMode::spaceRocks: drawSpaceRocks(p, f); break;
    case VisualMode::maze: drawMaze(p, f); break;
    case VisualMode::ocean: drawOcean(p, f); break;
    case VisualMode::forest: drawForest(p, f); break;
    }
}

void VisualsEngine::finish(const VisualInput& input, double pixels) {
    const double now = wallClock_();
    const VisualPerformance performance = input.settings.performance;
    // A new performance setting, or an area that differs by more than 1, makes earlier
    // measurements meaningless, so the planner starts again from the initial plan before this
    // frame is recorded.
    if (performance != planMode || std::abs(pixels - planPixels) > 1) {
        planMode = performance;
        planPixels = pixels;
        planner.reset(VisualPerformancePlanner::initialPlan(performance, pixels, input.lowPower));
    }
    // The cost runs from the start of prepare to now, so anything the caller does between the
    // calls counts as well.
    planner.record(lastDt, now - frameStarted, realTime, performance, pixels, input.lowPower);
}

// The order of the tests is the precedence: porcelain chooses its own pair for light and black,
// and otherwise light wins over black.
std::pair<QColor, QColor> VisualsEngine::background(bool light, bool black, bool porcelain) {
    if (porcelain) return PorcelainVisualTokens::visualsGround(light, black);
    if (light) return {QColor::fromRgbF(0.93f, 0.96f, 1.0f), QColor::fromRgbF(0.74f, 0.84f, 0.95f)};
    if (black) return {QColor(0, 0, 0), QColor(0, 0, 0)};
    return {QColor::fromRgbF(0.035f, 0.04f, 0.075f), QColor::fromRgbF(0.07f, 0.05f, 0.12f)};
}

void VisualsEngine::drawBackground(QPainter& painter, const VisualFrame& frame) const {
    const auto [top, bottom] = background(frame.light, frame.black, frame.porcelain);
    QLinearGradient gradient(0, 0, 0, frame.h);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(QRectF(0, 0, frame.w, frame.h), gradient);
}

// The maze also gets real time, which drives the mouth apart from the scene speed.
void VisualsEngine::stepMaze(double dt) { maze.advance(dt, sound.bass, sound.loud, realTime, rng); }
// The count is the gliding value, so moving the slider changes the minimum number of rocks
// gradually.
void VisualsEngine::stepRocks(double dt) { rocks.step(dt, count, sound.mids, sound.loud, sound.beatFired, rng); }
void VisualsEngine::stepStars(double dt) { VSimulation::stepStars(stars, dt, sound.bass, sound.loud, rng); }
void VisualsEngine::stepBlooms(double dt) {
    VSimulation::stepBlooms(blooms, dt, count, sound.loud, sound.beatFired, rng);
}
void VisualsEngine::stepLava(double dt) { VSimulation::stepLava(blobPhase, dt, sound.shown); }
void VisualsEngine::stepCircuit(double dt) { VSimulation::stepCircuit(flight, tracePhase, dt, sound.bass, sound.shown); }
void VisualsEngine::stepFoam(double dt, std::string_view shape) {
    VSimulation::stepFoam(foam, dt, shape, sound.loud, sound.shown, rng);
}
// Takes the gate's admission, not the raw beat, so lightning obeys the same limit on flashes as
// the gate.
void VisualsEngine::stepStorm(double dt) {
    VSimulation::stepStorm(bolts, sheet, sheetX, dt, flashGate.admitted, sound.beatStrength, rng);
}

}  // namespace quill
