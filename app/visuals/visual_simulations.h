#pragma once
// The state of the visualiser's moving scenes and one step of each simulation, kept apart from
// painting. Every step takes the scene time step and the sound values it follows; random choices
// come from the engine's shared generator, in a fixed order, so a run can be replayed.

#include <string_view>
#include <vector>

#include "app/visuals/visual_frame.h"

namespace quill {

struct VPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const VPoint&, const VPoint&) = default;
};

// One short-lived particle: a shot of the rocks scene, a fleck of the shore's foam.
struct VParticle {
    double x = 0, y = 0;    // normalised position
    double vx = 0, vy = 0;  // per second of scene time
    double age = 0;
    double life = 0;
    int band = 0;
};

struct VRock {
    double x = 0, y = 0;    // normalised centre, up to r outside 0...1
    double vx = 0, vy = 0;  // unit drift direction
    double r = 0;           // fraction of the smaller canvas side
    double angle = 0;
    double spin = 0;
    int sides = 7;
    int band = 0;
    int seed = 0;
};

struct VRocks {
    static constexpr int maximumRocks = 40;
    static constexpr double shotGap = 0.12;

    std::vector<VRock> rocks;
    std::vector<VParticle> shots;
    double shipAngle = -1.5707963267948966;  // pointing up
    double fired = -10;                      // scene time of the last shot
    double clock = 0;

    static int minimumRocks(double count);
    static VRock newRock(VRandom& rng);
    static VRock fragment(const VRock& parent, VRandom& rng);
    void step(double dt, double count, double mids, double loud, bool beatFired, VRandom& rng);
};

struct VStar {
    double x = 0, y = 0;  // -1...1 on the projection plane
    double z = 1;         // depth, 1 far ... 0.03 near
    int band = 0;
};

struct VBloom {
    double x = 0, y = 0;  // normalised centre
    double age = 0;
    double life = 0;
    int band = 0;
    int petals = 5;
    double angle = 0;
};

struct VBolt {
    std::vector<VPoint> points;  // normalised
    double age = 0;
    int band = 0;
};

struct VMazeWalker {
    int cellX = 1;
    int cellY = 1;
    int dx = 1;
    int dy = 0;
    double t = 0;  // progress toward the next cell
    int band = 0;
    friend bool operator==(const VMazeWalker&, const VMazeWalker&) = default;
};

struct VMaze {
    static constexpr int cols = 21;
    static constexpr int rows = 15;

    std::vector<bool> walls;    // empty before the first generation
    std::vector<bool> pellets;
    int pelletCount = 0;
    VMazeWalker muncher{1, 1, 1, 0, 0, 0};
    std::vector<VMazeWalker> ghosts;
    double mouth = 0;  // half-angle of the muncher's mouth
    int seed = 1;
    int eaten = 0;

    bool isEmpty() const { return walls.empty(); }
    // Outside the grid counts as wall.
    bool isWall(int x, int y) const;
    void generate(int seed);
    void step(VMazeWalker& walker, double distance, VRandom& rng) const;
    void choose(VMazeWalker& walker, VRandom& rng) const;
    // One step of the scene: the muncher runs with the bass, eats, the ghosts wander.
    void advance(double dt, double bass, double loud, double realTime, VRandom& rng);
};

namespace VSimulation {

inline constexpr int starCount = 360;
inline constexpr int maximumFoam = 260;

// The value at an index, or the fallback when the list has none.
double at(const std::vector<double>& list, int index, double fallback);

void stepStars(std::vector<VStar>& stars, double dt, double bass, double loud, VRandom& rng);
int maximumBlooms(double count);
void stepBlooms(std::vector<VBloom>& blooms, double dt, double count, double loud, bool beatFired, VRandom& rng);
void stepLava(std::vector<double>& blobPhase, double dt, const std::vector<double>& shown);
void stepCircuit(double& flight, std::vector<double>& tracePhase, double dt, double bass,
                 const std::vector<double>& shown);
void stepFoam(std::vector<VParticle>& foam, double dt, std::string_view shape, double loud,
              const std::vector<double>& shown, VRandom& rng);
void stepStorm(std::vector<VBolt>& bolts, double& sheet, double& sheetX, double dt, bool flashAdmitted,
               double beatStrength, VRandom& rng);

}  // namespace VSimulation
}  // namespace quill
