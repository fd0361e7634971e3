#pragma once
// Turns one frame input (settings, the latest visuals snapshot and a few flags) into one frame and
// draws it on the CPU. Owns what persists between frames: the two clocks, the glided settings, the
// sound analysis, the flash gate, the performance planner, the style-change fade, the scenes' random
// source and the state of the moving scenes. Driven on the main thread, one cycle per frame:
// prepare, draw (or the GPU's uniforms), finish.

#include <QColor>
#include <QPainter>
#include <QSizeF>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/visuals/vdraw.h"
#include "app/visuals/visual_frame.h"
#include "app/visuals/visual_simulations.h"
#include "core/rules/flash_gate.h"
#include "core/rules/visual_performance_planner.h"
#include "core/rules/visual_sound.h"

namespace quill {

class VisualsEngine {
public:
    static constexpr int bandCount = static_cast<int>(VisualSound::bandCount);
    static constexpr int waveCount = static_cast<int>(VisualSound::waveLength);
    static constexpr double styleFade = 0.35;

    // Seconds on a monotonic clock: the frame's build cost is measured with it.
    using Clock = std::function<double()>;
    // The system's reduce-motion setting (the console's by default), read at most every 2 s of real time.
    using MotionSetting = std::function<bool()>;

    explicit VisualsEngine(Clock wallClock = {}, MotionSetting reduceMotionSetting = {});

    VisualFrame prepare(QSizeF size, double time, const VisualInput& input);
    void draw(QPainter& painter, const VisualFrame& frame, VisualMode mode);
    void finish(const VisualInput& input, double pixels);

    static std::pair<QColor, QColor> background(bool light, bool black, bool porcelain = false);
    void drawBackground(QPainter& painter, const VisualFrame& frame) const;
    // The scene's opacity after a style change: 0 at the change, 1 after 0.35 s.
    double styleOpacity() const;
    // One metaball per band for the GPU lava lamp, in the glass of a picture of this aspect (width over
    // height): (x, y, radius, colour index), centred on the picture with y up.
    std::vector<std::array<float, 4>> lavaBlobs(double aspect) const;

    const VisualFramePlan& plan() const { return planner.plan; }
    const std::vector<double>& shown() const { return sound.shown; }
    double bass() const { return sound.bass; }
    double mids() const { return sound.mids; }
    double highs() const { return sound.highs; }
    double loud() const { return sound.loud; }
    bool beatFired() const { return sound.beatFired; }
    double beatStrength() const { return sound.beatStrength; }
    bool flashAdmitted() const { return flashGate.admitted; }

    // Scene steps, each taking the scene advance (the frame step times the speed).
    void stepMaze(double dt);
    void stepRocks(double dt);
    void stepStars(double dt);
    void stepBlooms(double dt);
    void stepLava(double dt);
    void stepCircuit(double dt);
    void stepFoam(double dt, std::string_view shape);
    void stepStorm(double dt);

    // Scenes.
    void drawTree(QPainter& p, const VisualFrame& f);
    static void branch(std::vector<QPainterPath>& paths, double x, double y, double angle, double length, int depth,
                       int maxDepth, int index, double spread, const VisualFrame& f);
    void drawMandala(QPainter& p, const VisualFrame& f);
    void drawSpiral(QPainter& p, const VisualFrame& f);
    void drawRings(QPainter& p, const VisualFrame& f);
    void drawJulia(QPainter& p, const VisualFrame& f);
    void drawPsychedelic(QPainter& p, const VisualFrame& f);
    void drawRainbow(QPainter& p, const VisualFrame& f);
    void drawMaze(QPainter& p, const VisualFrame& f);
    void drawSpaceRocks(QPainter& p, const VisualFrame& f);
    void drawStarfield(QPainter& p, const VisualFrame& f);
    void drawLaser(QPainter& p, const VisualFrame& f);
    void drawDisco(QPainter& p, const VisualFrame& f);
    void drawFlowers(QPainter& p, const VisualFrame& f);
    void drawLava(QPainter& p, const VisualFrame& f);
    void drawCircuit(QPainter& p, const VisualFrame& f);
    void drawOcean(QPainter& p, const VisualFrame& f);
    void drawForest(QPainter& p, const VisualFrame& f);

    // State, in the order of the frame cycle's use.
    double lastTime = -1;  // negative: no frame yet
    double clock = 0;      // visual clock
    double realTime = 0;   // sum of the frame steps
    bool reduceMotion = false;
    double motionChecked = -10;
    VisualPerformancePlanner planner;
    VisualPerformance planMode = VisualPerformance::automatic;
    double planPixels = 0;
    double frameStarted = 0;
    double lastDt = 1.0 / 60;
    bool primed = false;
    double count = 1, detail = 0.6, symmetry = 6, speed = 1, sensitivity = 1, glow = 0.5;
    VisualSound sound;
    FlashGate flashGate;
    std::string styleKey;
    double styleChanged = -10;
    VRandom rng{0x2545F4914F6CDD1DULL};
    std::vector<VStar> stars;
    std::vector<VBloom> blooms;
    std::vector<double> blobPhase;
    std::vector<double> tracePhase;
    double flight = 0;
    double discoTurn = 0;
    VRocks rocks;
    VMaze maze;
    std::vector<VParticle> foam;
    std::vector<VBolt> bolts;
    double sheet = 0;
    double sheetX = 0.5;
    QSizeF size{800, 600};

private:
    VisualFrame makeFrame(const VisualInput& input) const;
    void drawScene(QPainter& painter, const VisualFrame& frame, VisualMode mode);

    Clock wallClock_;
    MotionSetting reduceMotionSetting_;
};

}  // namespace quill
