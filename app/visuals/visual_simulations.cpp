/*
 * Moves the visualiser's animated scenes forward by one time step, holding positions, ages and
 * phases but painting nothing. The caller owns the scene state and the random generator and passes
 * both in, together with the step length and the sound values to follow. Rocks and the maze keep
 * their state in structs with their own step methods, while the other scenes are free functions
 * over plain lists. Because the generator is shared, adding, dropping or reordering a draw changes
 * what later draws return, in other scenes too.
 */
#include "app/visuals/visual_simulations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/visuals/vdraw_math.h"
#include "core/rules/visual_mode.h"

namespace quill {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// Counts drive list sizes: a value outside the slider's range must not make thousands of figures.
double countSetting(double count) { return VisualSettings::clamp(count, VisualSettings::countRange, 1); }

// The survivors keep their order, so the oldest entries stay at the front.
template <typename T, typename Dead>
void removeIf(std::vector<T>& list, Dead dead) {
    list.erase(std::remove_if(list.begin(), list.end(), dead), list.end());
}

// The order matters: it decides which way a drawn index points in VMaze::choose. The parts are
// whole numbers, so comparing them exactly as doubles is sound.
constexpr std::array<VPoint, 4> headings{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

}  // namespace

// MARK: rocks

int VRocks::minimumRocks(double count) { return static_cast<int>(countSetting(count) * 2) + 6; }

// Position is drawn in full first and one coordinate is then moved to an edge, so both branches
// make the same sequence of draws. At -r or 1 + r the rock sits exactly on the wrap limit, just
// outside the canvas, and drifts in, or wraps to the opposite side if it heads outward.
VRock VRocks::newRock(VRandom& rng) {
    VRock rock;
    rock.r = rng.range(0.05, 0.09);
    rock.x = rng.range(0, 1);
    rock.y = rng.range(0, 1);
    if (rng.next() < 0.5) {
        rock.x = rng.next() < 0.5 ? -rock.r : 1 + rock.r;
    } else {
        rock.y = rng.next() < 0.5 ? -rock.r : 1 + rock.r;
    }
    const double a = rng.range(0, twoPi);
    rock.vx = std::cos(a);
    rock.vy = std::sin(a);
    rock.angle = rng.range(0, 6);
    rock.spin = rng.range(-1.2, 1.2);
    rock.sides = rng.integer(5) + 7;
    rock.band = rng.integer(33);
    rock.seed = rng.integer(100000);
    return rock;
}

// Copies the parent's place and takes 0.55 of its radius; the rest is drawn afresh.
VRock VRocks::fragment(const VRock& parent, VRandom& rng) {
    VRock rock;
    // These two results are dropped on purpose of order only: removing the calls would shift the
    // draws that follow.
    rng.range(0, 1);
    rng.range(0, 1);
    const double a = rng.range(0, twoPi);
    rock.vx = std::cos(a);
    rock.vy = std::sin(a);
    rock.angle = rng.range(0, 6);
    rock.spin = rng.range(-1.2, 1.2);
    rock.sides = rng.integer(5) + 7;
    rock.band = rng.integer(33);
    rock.seed = rng.integer(100000);
    rock.x = parent.x;
    rock.y = parent.y;
    rock.r = parent.r * 0.55;
    return rock;
}

// Order of work: refill, turn the ship, drift the rocks, fire, then move shots and test hits
// against the rocks' new places. Refilling comes first, so rocks lost in this step are replaced in
// the next one.
void VRocks::step(double dt, double count, double mids, double loud, bool beatFired, VRandom& rng) {
    clock += dt;
    const std::size_t minimum = static_cast<std::size_t>(minimumRocks(count));
    while (rocks.size() < minimum) rocks.push_back(newRock(rng));

    shipAngle += dt * (mids * 1.5 + 0.5);

    const double speed = loud * 0.12 + 0.06;
    const auto wrap = [](double& v, double r) {
        // Crossing one edge brings the rock back at the other, still hidden: with r = 0.05, -0.051
        // becomes 1.049.
        if (v < -r) v += 1 + 2 * r;
        else if (v > 1 + r) v -= 1 + 2 * r;
    };
    for (VRock& rock : rocks) {
        rock.x += rock.vx * dt * speed;
        rock.y += rock.vy * dt * speed;
        wrap(rock.x, rock.r);
        wrap(rock.y, rock.r);
        rock.angle += dt * rock.spin;
    }

    // The gap is measured in scene time. As fired starts at -10, the first beat can shoot at once.
    if (beatFired && clock - fired > shotGap) {
        fired = clock;
        const double co = std::cos(shipAngle);
        const double si = std::sin(shipAngle);
        VParticle shot;
        shot.band = rng.integer(33);
        // The shot leaves from 0.03 off the centre, along the ship's heading. At speed 0.9, one
        // fired to the right passes 1.1 after about 0.63 s, so it is dropped for leaving the
        // canvas before its life of 1.1 runs out.
        shot.x = 0.5 + 0.03 * co;
        shot.y = 0.5 + 0.03 * si;
        shot.vx = 0.9 * co;
        shot.vy = 0.9 * si;
        shot.life = 1.1;
        shots.push_back(shot);
    }

    // Hits are only marked here and the list is rebuilt afterwards, which keeps indices and
    // references into rocks valid during the loops. Fragments wait in their own list, so they
    // cannot be hit in the step that makes them.
    std::vector<bool> hit(rocks.size(), false);
    std::vector<VRock> fragments;
    for (VParticle& shot : shots) {
        shot.x += dt * shot.vx;
        shot.y += dt * shot.vy;
        shot.age += dt;
        for (std::size_t k = 0; k < rocks.size(); ++k) {
            if (hit[k]) continue;
            const VRock& rock = rocks[k];
            const double ddx = shot.x - rock.x;
            const double ddy = shot.y - rock.y;
            if (ddx * ddx + ddy * ddy >= rock.r * rock.r) continue;
            hit[k] = true;
            // Ageing the shot to its full life lets the sweep below remove it; with the break, one
            // shot destroys at most one rock.
            shot.age = shot.life;
            // Limits the splitting. A new rock of 0.09 gives fragments of 0.0495, which split
            // again into 0.027, and those vanish when hit. A new rock of 0.05 gives 0.0275, which
            // does not split.
            if (rock.r > 0.035) {
                fragments.push_back(fragment(rock, rng));
                fragments.push_back(fragment(rock, rng));
            }
            break;
        }
    }
    removeIf(shots, [](const VParticle& s) {
        return s.age >= s.life || s.x < -0.1 || s.x > 1.1 || s.y < -0.1 || s.y > 1.1;
    });

    std::vector<VRock> kept;
    kept.reserve(rocks.size() + fragments.size());
    for (std::size_t k = 0; k < rocks.size(); ++k) {
        if (!hit[k]) kept.push_back(rocks[k]);
    }
    kept.insert(kept.end(), fragments.begin(), fragments.end());
    rocks = std::move(kept);
    if (rocks.size() > static_cast<std::size_t>(maximumRocks)) {
        // Drops from the front, so the oldest rocks go and the fresh fragments at the end stay: 42
        // rocks lose the first two.
        rocks.erase(rocks.begin(), rocks.end() - maximumRocks);
    }
}

// MARK: maze

bool VMaze::isWall(int x, int y) const {
    if (x < 0 || x >= cols || y < 0 || y >= rows) return true;
    const std::size_t index = static_cast<std::size_t>(y * cols + x);
    // Before the first generation the list is empty, so each cell counts as wall instead of being
    // read out of bounds.
    return index >= walls.size() || walls[index];
}

// Cells with odd coordinates are rooms. Row 1 and column 1 become open corridors, and each other
// room is joined either to its left neighbour or to the one above. Following those links leads
// back to (1, 1), so the whole maze is connected and has no loops. The 70 rooms and 69 links give
// 139 pellets.
void VMaze::generate(int newSeed) {
    seed = newSeed;
    walls.assign(cols * rows, true);
    const auto open = [this](int x, int y) { walls[static_cast<std::size_t>(y * cols + x)] = false; };
    for (int y = 1; y < rows; y += 2) {
        open(1, y);
        if (y > 1) open(1, y - 1);
        for (int x = 3; x < cols; x += 2) {
            open(x, y);
            if (y == 1) {
                open(x - 1, y);
                continue;
            }
            // The choice depends only on the seed and the room, not on the random generator, so a
            // seed gives the same maze again. Seed 1 at x = 3, y = 3 gives 101 + 100 + 14 + 0 =
            // 215. The cast comes before the multiplication so that a large seed cannot overflow
            // int.
            const std::int64_t key = static_cast<std::int64_t>(seed) * 101 + 100 + 14 * ((y - 1) / 2) + 62 * ((x - 3) / 2);
            if (VDraw::hash(key) < 0.5) open(x - 1, y);
            else open(x, y - 1);
        }
    }
    pellets.assign(walls.size(), false);
    pelletCount = 0;
    for (std::size_t i = 0; i < walls.size(); ++i) {
        pellets[i] = !walls[i];
        if (pellets[i]) ++pelletCount;
    }
    eaten = 0;
    muncher = VMazeWalker{1, 1, 1, 0, 0, 17};
    // All start in corner rooms, which are open for any seed. The ghost at (1, 13) faces the outer
    // wall and picks a heading on its first step.
    ghosts = {VMazeWalker{19, 1, -1, 0, 0, 3}, VMazeWalker{1, 13, -1, 0, 0, 14}, VMazeWalker{19, 13, -1, 0, 0, 25}};
}

// Turning back is left out unless it is the only way, as in a dead end. A walker with no open side
// gets a zero heading, which step reads as standing still.
void VMaze::choose(VMazeWalker& walker, VRandom& rng) const {
    std::array<VPoint, 4> options{};
    std::size_t optionCount = 0;
    for (const VPoint& d : headings) {
        const int nx = walker.cellX + static_cast<int>(d.x);
        const int ny = walker.cellY + static_cast<int>(d.y);
        if (!isWall(nx, ny)) options[optionCount++] = d;
    }
    if (optionCount == 0) {
        walker.dx = 0;
        walker.dy = 0;
        return;
    }
    std::array<VPoint, 4> pool{};
    std::size_t poolCount = 0;
    for (std::size_t i = 0; i < optionCount; ++i) {
        const bool reverse = options[i].x == -walker.dx && options[i].y == -walker.dy;
        if (!reverse) pool[poolCount++] = options[i];
    }
    if (poolCount == 0) {
        pool = options;
        poolCount = optionCount;
    }
    const VPoint current{static_cast<double>(walker.dx), static_cast<double>(walker.dy)};
    const bool keepable = std::find(pool.begin(), pool.begin() + static_cast<long>(poolCount), current) !=
                          pool.begin() + static_cast<long>(poolCount);
    // With the current way and one other in the pool, the walker goes straight on with a chance of
    // 0.6 + 0.4 / 2 = 0.8, since the draw below may pick the current way again. A blocked heading
    // makes no draw here.
    if (keepable && rng.next() < 0.6) return;
    const VPoint chosen = pool[static_cast<std::size_t>(rng.integer(static_cast<int>(poolCount)))];
    walker.dx = static_cast<int>(chosen.x);
    walker.dy = static_cast<int>(chosen.y);
}

void VMaze::step(VMazeWalker& walker, double distance, VRandom& rng) const {
    double d = distance;
    // An infinite distance would never be used up, so it must not enter the loop.
    while (std::isfinite(d) && d > 0) {
        int nx = walker.cellX + walker.dx;
        int ny = walker.cellY + walker.dy;
        const bool still = walker.dx == 0 && walker.dy == 0;
        if (still || isWall(nx, ny)) {
            walker.t = 0;
            choose(walker, rng);
            nx = walker.cellX + walker.dx;
            ny = walker.cellY + walker.dy;
            if ((walker.dx == 0 && walker.dy == 0) || isWall(nx, ny)) return;
        }
        const double c = walker.t;
        // Progress carries over between calls. With t = 0.7 and d = 0.5, the first 0.3 reaches the
        // next cell and the remaining 0.2 becomes progress along the heading chosen there.
        if (d < 1 - c) {
            walker.t = c + d;
            return;
        }
        walker.cellX = nx;
        walker.cellY = ny;
        walker.t = 0;
        choose(walker, rng);
        d -= 1 - c;
    }
}

void VMaze::advance(double dt, double bass, double loud, double realTime, VRandom& rng) {
    if (isEmpty()) generate(1);
    const double d = dt * (bass * 4 + 2.2);
    step(muncher, d, rng);
    const std::size_t cell = static_cast<std::size_t>(muncher.cellY * cols + muncher.cellX);
    // Checking the pellet first counts each one once, however long the muncher stays in the cell.
    if (cell < pellets.size() && pellets[cell]) {
        pellets[cell] = false;
        ++eaten;
    }
    // Uses real time, so the chewing rhythm does not follow the scene speed. The angle swings
    // between 0.15 and 0.45 in silence, and up to 1.05 at a loudness of 1.
    mouth = std::abs(std::sin(realTime * 9)) * 0.6 * (loud + 0.5) + 0.15;
    for (VMazeWalker& ghost : ghosts) step(ghost, 0.75 * d, rng);
    // generate also resets the pellets, the muncher and the ghosts, so the next maze starts
    // complete.
    if (pelletCount >= 1 && eaten >= pelletCount) generate(seed + 1);
}

// MARK: the other scenes

namespace VSimulation {

double at(const std::vector<double>& list, int index, double fallback) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)] : fallback;
}

// The first call scatters the stars over the depth range, so they do not arrive as one wave.
// Later, a star that reaches 0.03 restarts at depth 1 with a new place and band, which keeps the
// count constant. In silence the full trip takes about 3.9 s.
void stepStars(std::vector<VStar>& stars, double dt, double bass, double loud, VRandom& rng) {
    if (stars.empty()) {
        stars.reserve(starCount);
        for (int i = 0; i < starCount; ++i) {
            VStar star;
            star.x = rng.range(-1, 1);
            star.y = rng.range(-1, 1);
            star.z = rng.range(0.05, 1);
            star.band = i % 33;
            stars.push_back(star);
        }
    }
    const double approach = dt * (bass * 0.9 + 0.25 + loud * 0.2);
    for (VStar& star : stars) {
        star.z -= approach;
        if (star.z <= 0.03) {
            star.x = rng.range(-1, 1);
            star.y = rng.range(-1, 1);
            star.z = 1;
            star.band = rng.integer(33);
        }
    }
}

int maximumBlooms(double count) { return static_cast<int>(countSetting(count) * 5) + 8; }

void stepBlooms(std::vector<VBloom>& blooms, double dt, double count, double loud, bool beatFired, VRandom& rng) {
    // Adds at most one bloom a step. Without a beat the chance scales with dt: at loudness 0.5 and
    // a 1/60 s step it is 1.8 / 60 = 0.03. A full list or a beat skips that draw.
    if (blooms.size() < static_cast<std::size_t>(maximumBlooms(count)) &&
        (beatFired || rng.next() < dt * (loud * 2 + 0.8))) {
        VBloom bloom;
        bloom.band = rng.integer(33);
        bloom.x = rng.range(0.08, 0.92);
        bloom.y = rng.range(0.1, 0.9);
        bloom.life = rng.range(3.5, 7);
        bloom.petals = rng.integer(9) + 5;
        bloom.angle = rng.range(0, twoPi);
        blooms.push_back(bloom);
    }
    for (VBloom& bloom : blooms) bloom.age += dt;
    removeIf(blooms, [](const VBloom& b) { return b.age >= b.life; });
}

void stepLava(std::vector<double>& blobPhase, double dt, const std::vector<double>& shown) {
    for (std::size_t i = 0; i < blobPhase.size(); ++i) {
        // The entry's index is also its band. A band missing from the list counts as silent, so
        // the phase still moves at the idle 0.25.
        blobPhase[i] += dt * (at(shown, static_cast<int>(i), 0) * 0.6 + 0.25);
    }
}

void stepCircuit(double& flight, std::vector<double>& tracePhase, double dt, double bass,
                 const std::vector<double>& shown) {
    flight += dt * (bass * 0.5 + 0.25);
    for (std::size_t i = 0; i < tracePhase.size(); ++i) {
        tracePhase[i] += dt * (at(shown, static_cast<int>(i), 0) * 0.7 + 0.15);
    }
}

void stepFoam(std::vector<VParticle>& foam, double dt, std::string_view shape, double loud,
              const std::vector<double>& shown, VRandom& rng) {
    const double rate = shape == VShape::rockyShore ? 40 : 22;
    double expected = dt * rate * (loud + 0.2);
    // Converting NaN or an out-of-range double to int is undefined, hence this check and the cap
    // on the next line.
    if (!std::isfinite(expected) || expected < 0) expected = 0;
    int n = static_cast<int>(std::min(expected, static_cast<double>(maximumFoam)));
    // The fraction becomes a chance, so the average rate holds at any frame rate: a 1/60 s step at
    // rate 40 and loudness 0.5 expects 0.47 flecks, which gives one fleck in about 47 of 100
    // steps.
    if (expected - n > rng.next()) ++n;
    for (int k = 0; k < n; ++k) {
        if (foam.size() >= static_cast<std::size_t>(maximumFoam)) continue;
        VParticle p;
        p.band = rng.integer(33);
        p.x = rng.range(0.02, 0.98);
        p.vx = rng.range(-0.05, 0.05);
        const double extra = rng.range(0, 0.1);
        p.life = rng.range(0.6, 1.4);
        // Band 0 starts at half height and band 32 at 0.95. The negative speed sends the fleck up,
        // faster for a louder band, and the 0.5 added per second below pulls it down again.
        p.y = 0.5 + 0.45 * p.band / 32;
        p.vy = -(at(shown, p.band, 0) * 0.35 + 0.08) - extra;
        foam.push_back(p);
    }
    for (VParticle& p : foam) {
        p.vy += dt * 0.5;
        p.x += dt * p.vx;
        p.y += dt * p.vy;
        p.age += dt;
    }
    removeIf(foam, [](const VParticle& p) { return p.age >= p.life; });
}

// Ageing and fading come before the early return, so bolts and the sheet die away even when no
// flash is admitted.
void stepStorm(std::vector<VBolt>& bolts, double& sheet, double& sheetX, double dt, bool flashAdmitted,
               double beatStrength, VRandom& rng) {
    for (VBolt& bolt : bolts) bolt.age += dt;
    removeIf(bolts, [](const VBolt& b) { return b.age > 0.45; });
    sheet *= std::exp(-dt / 0.18);
    if (!flashAdmitted) return;
    // A strong beat while three bolts are alive falls through to the weaker sheet below.
    if (beatStrength > 0.55 && bolts.size() <= 2) {
        VBolt bolt;
        double x = rng.range(0.1, 0.9);
        bolt.points.push_back({x, 0});
        const int s = rng.integer(6);
        for (int j = 1; j <= s + 9; ++j) {
            x = std::min(std::max(x + rng.range(-0.06, 0.06), 0.02), 0.98);
            // The bolt has 9 to 14 segments and its last point is always at 0.82.
            bolt.points.push_back({x, j * 0.82 / (s + 9)});
        }
        sheetX = x;
        bolt.band = rng.integer(33);
        bolts.push_back(std::move(bolt));
        // Taking the larger value keeps a new beat from dimming a sheet that is still brighter.
        sheet = std::max(sheet, beatStrength * 0.5);
        return;
    }
    if (beatStrength > 0.3) {
        sheet = std::max(sheet, beatStrength * 0.25);
        sheetX = rng.range(0.1, 0.9);
    }
}

}  // namespace VSimulation
}  // namespace quill
