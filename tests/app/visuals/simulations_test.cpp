// The moving scenes' simulations, run without a painter.

#include <gtest/gtest.h>

#include <cmath>

#include "app/visuals/visual_simulations.h"
#include "core/rules/visual_mode.h"

namespace quill {
namespace {

// A maze that is all wall but one corridor along row 1 and one along row 3.
VMaze corridors() {
    VMaze maze;
    maze.walls.assign(VMaze::cols * VMaze::rows, true);
    // Cells are stored row by row, at y * cols + x. The two corridors do not touch, so a walker in
    // one cannot reach the other.
    for (int y : {1, 3}) {
        for (int x = 1; x <= 19; ++x) maze.walls[static_cast<std::size_t>(y * VMaze::cols + x)] = false;
    }
    maze.pellets.assign(maze.walls.size(), false);
    for (std::size_t i = 0; i < maze.walls.size(); ++i) maze.pellets[i] = !maze.walls[i];
    // Two rows of 19 open cells. It must match the pellets set above, since the maze counts as
    // finished by comparing eaten pellets with it.
    maze.pelletCount = 38;
    return maze;
}

// The same seed must give the same walls and a different seed others, while the border, the number
// of open cells and the starting places stay the same for both seeds.
TEST(MazeSimulation, GenerationLayout) {
    VMaze a;
    a.generate(7);
    VMaze b;
    b.generate(7);
    EXPECT_EQ(a.walls, b.walls);
    VMaze c;
    c.generate(8);
    EXPECT_NE(a.walls, c.walls);

    for (const VMaze& maze : {a, c}) {
        int open = 0;
        for (int y = 0; y < VMaze::rows; ++y) {
            for (int x = 0; x < VMaze::cols; ++x) {
                const bool border = x == 0 || y == 0 || x == VMaze::cols - 1 || y == VMaze::rows - 1;
                if (border) {
                    EXPECT_TRUE(maze.isWall(x, y)) << x << "," << y;
                }
                if (!maze.isWall(x, y)) ++open;
            }
        }
        EXPECT_EQ(open, 139);
        EXPECT_EQ(maze.pelletCount, 139);
        // Row 1 and column 1 are open throughout; the regeneration test below relies on row 1 when
        // it places the muncher there.
        for (int x = 1; x <= 19; ++x) EXPECT_FALSE(maze.isWall(x, 1));
        for (int y = 1; y <= 13; ++y) EXPECT_FALSE(maze.isWall(1, y));
        EXPECT_EQ(maze.muncher, (VMazeWalker{1, 1, 1, 0, 0, 17}));
        ASSERT_EQ(maze.ghosts.size(), 3u);
        EXPECT_EQ(maze.ghosts[2], (VMazeWalker{19, 13, -1, 0, 0, 25}));
    }
    // Cells outside the grid count as walls, which keeps walkers from being sent over the edge.
    EXPECT_TRUE(a.isWall(-1, 0));
    EXPECT_TRUE(a.isWall(21, 3));
    EXPECT_TRUE(a.isWall(5, 15));
    EXPECT_TRUE(VMaze().isEmpty());
}

TEST(MazeSimulation, WalkersFollowTheCorridors) {
    const VMaze maze = corridors();
    VRandom rng(5);

    VMazeWalker deadEnd{19, 1, 1, 0, 0, 0};
    maze.choose(deadEnd, rng);
    EXPECT_EQ(deadEnd.dx, -1);  // only the way back is open

    // A straight corridor with the heading open: a draw below 0.6 keeps it and draws nothing more.
    for (std::uint64_t seed = 1; seed < 40; ++seed) {
        VRandom draws(seed);
        // The copy makes the draw that choose() will make first without disturbing the original.
        // Equal states afterwards mean choose() drew exactly once.
        VRandom peek = draws;
        const double r = peek.next();
        VMazeWalker walker{5, 1, 1, 0, 0, 0};
        maze.choose(walker, draws);
        // Holds for draws of 0.6 and above too: the only other open cell is behind the walker, and
        // turning back is left for dead ends.
        EXPECT_EQ(walker.dx, 1);
        if (r < 0.6) {
            EXPECT_EQ(draws.state, peek.state) << seed;
        } else {
            EXPECT_NE(draws.state, peek.state) << seed;
        }
    }

    VMazeWalker walker{1, 1, 1, 0, 0.8, 0};
    // 0.8 of a cell plus 2.5 makes 3.3, so the walker passes three cells, from 1 to 4, and keeps
    // 0.3.
    maze.step(walker, 2.5, rng);
    EXPECT_EQ(walker.cellX, 4);
    EXPECT_NEAR(walker.t, 0.3, 1e-12);
    VMazeWalker still = walker;
    // Zero, NaN and negative distances must leave the walker untouched.
    maze.step(walker, 0, rng);
    maze.step(walker, std::nan(""), rng);
    maze.step(walker, -1, rng);
    EXPECT_EQ(walker, still);

    VMazeWalker boxed{10, 7, 1, 0, 0, 0};  // inside the wall
    // No neighbour is open, so the walker loses its heading and stays, instead of looping in
    // search of a way out.
    maze.step(boxed, 1.5, rng);
    EXPECT_EQ(boxed.cellX, 10);
    EXPECT_EQ(boxed.dx, 0);
}

TEST(MazeSimulation, MuncherSpeedEatingAndRegeneration) {
    VMaze maze = corridors();
    maze.ghosts = {VMazeWalker{1, 3, 1, 0, 0, 3}};
    VRandom rng(9);
    // Ten steps of 0.1 s make one second: the muncher covers 2.2 cells and the ghost 1.65, three
    // quarters of that. Cell plus t is the position along the row while the heading is to the
    // right.
    for (int i = 0; i < 10; ++i) maze.advance(0.1, 0, 0, i * 0.1, rng);
    EXPECT_NEAR(maze.muncher.cellX + maze.muncher.t, 1 + 2.2, 1e-9);
    EXPECT_NEAR(maze.ghosts[0].cellX + maze.ghosts[0].t, 1 + 1.65, 1e-9);
    EXPECT_GE(maze.mouth, 0.15);

    // A step across several cells eats only where it ends.
    VMaze long_ = corridors();
    long_.ghosts.clear();
    // 2.5 / 2.2 seconds at 2.2 cells a second is 2.5 cells, from 1 to 3.5. Only the pellet in cell
    // 3 goes; those in 1 and 2 stay.
    long_.advance(2.5 / 2.2, 0, 0, 0, rng);
    EXPECT_EQ(long_.muncher.cellX, 3);
    EXPECT_EQ(long_.eaten, 1);
    EXPECT_FALSE(long_.pellets[1 * VMaze::cols + 3]);
    EXPECT_TRUE(long_.pellets[1 * VMaze::cols + 2]);
    EXPECT_TRUE(long_.pellets[1 * VMaze::cols + 1]);

    VMaze last;
    last.generate(4);
    // One pellet short of finished, so the next one eaten ends this maze. The advance then moves
    // the seed from 4 to 5, resets the count and puts the muncher back at its start.
    last.eaten = last.pelletCount - 1;
    last.muncher = VMazeWalker{2, 1, 1, 0, 0.9, 17};
    last.pellets[1 * VMaze::cols + 3] = true;
    last.advance(0.1 / 2.2 * 2, 0, 0, 0, rng);  // 0.2 cells: into (3, 1)
    EXPECT_EQ(last.seed, 5);
    EXPECT_EQ(last.eaten, 0);
    EXPECT_EQ(last.muncher, (VMazeWalker{1, 1, 1, 0, 0, 17}));
    VMaze fresh;
    fresh.generate(5);
    EXPECT_EQ(last.walls, fresh.walls);

    VMaze lazy;
    // Advancing a maze that was never generated creates it first, with seed 1.
    lazy.advance(0.01, 0, 0, 0, rng);
    EXPECT_FALSE(lazy.isEmpty());
    EXPECT_EQ(lazy.seed, 1);
}

TEST(RocksSimulation, NewRocksEnterFromAnEdge) {
    VRandom rng(3);
    for (int i = 0; i < 200; ++i) {
        const VRock rock = VRocks::newRock(rng);
        // Exact comparison works because one coordinate is set to just outside the unit square, at
        // -r or 1 + r, where the rock only touches the edge.
        const bool onEdge = rock.x == -rock.r || rock.x == 1 + rock.r || rock.y == -rock.r || rock.y == 1 + rock.r;
        EXPECT_TRUE(onEdge);
        EXPECT_GE(rock.r, 0.05);
        EXPECT_LT(rock.r, 0.09);
        EXPECT_GE(rock.sides, 7);
        EXPECT_LE(rock.sides, 11);
        // The velocity is a direction of length 1; step() applies the speed.
        EXPECT_NEAR(std::hypot(rock.vx, rock.vy), 1, 1e-12);
    }
    VRocks rocks;
    rocks.step(0.01, 1, 0, 0, false, rng);
    // The field is filled in the first step: 8 rocks for a count of 1 and 18 for 6, which fits 6 +
    // 2 × count. An absurd count must stop at 40.
    EXPECT_EQ(rocks.rocks.size(), 8u);
    VRocks many;
    many.step(0.01, 6, 0, 0, false, rng);
    EXPECT_EQ(many.rocks.size(), 18u);
    VRocks absurd;
    absurd.step(0.01, 1e12, 0, 0, false, rng);
    EXPECT_LE(absurd.rocks.size(), 40u);
}

TEST(RocksSimulation, ShotsAreSpacedAndOnlyFiredOnBeats) {
    VRandom rng(3);
    VRocks rocks;
    int shots = 0;
    for (int i = 0; i < 20; ++i) {
        const double before = rocks.fired;
        rocks.step(0.05, 1, 0, 0, true, rng);
        // fired changes with each shot, so a changed value counts one. Shots are 0.15 s apart,
        // every third step here, although each step carries a beat.
        if (rocks.fired != before) ++shots;
    }
    EXPECT_EQ(shots, 7);  // at 0.05, 0.2, 0.35, ... 0.95 s
    VRocks quiet;
    for (int i = 0; i < 100; ++i) quiet.step(0.05, 1, 0, 0, false, rng);
    EXPECT_TRUE(quiet.shots.empty());
    // The starting value, far enough back for the first beat to fire at once.
    EXPECT_EQ(quiet.fired, -10);
    EXPECT_EQ(quiet.rocks.size(), 8u);
}

TEST(RocksSimulation, HitsSplitOrRemoveRocks) {
    struct Case {
        double r;
        // A hit on radius 0.036 leaves two fragments of 0.55 times the size, 0.0198; at 0.034 the
        // rock is simply removed.
        std::size_t fragments;
    } cases[] = {{0.036, 2}, {0.034, 0}};
    for (const Case& c : cases) {
        VRandom rng(11);
        VRocks rocks;
        VRock target;
        target.x = 0.3;
        target.y = 0.3;
        target.r = c.r;
        target.sides = 8;
        rocks.rocks = {target};
        VParticle shot;
        shot.x = 0.3;
        shot.y = 0.3;
        shot.life = 1.1;
        VParticle second = shot;
        rocks.shots = {shot, second};
        // The tiny step keeps everything in place. Seven new rocks first fill the field to 8, then
        // the hit removes the target and appends its fragments, giving 9 or 7. One shot is used
        // up; the other does not hit the fragments in the same step.
        rocks.step(1e-6, 1, 0, 0, false, rng);
        ASSERT_EQ(rocks.rocks.size(), 7 + c.fragments) << c.r;
        for (std::size_t i = 7; i < rocks.rocks.size(); ++i) EXPECT_NEAR(rocks.rocks[i].r, 0.0198, 1e-12);
        EXPECT_EQ(rocks.shots.size(), 1u) << "the second shot passes on";
    }

    VRandom rng(2);
    VRocks full;
    for (int i = 0; i < 40; ++i) {
        VRock rock = VRocks::newRock(rng);
        rock.x = 0.1 + i * 0.02;
        rock.y = 0.9;
        // Numbers the rocks in order of age, so the check below can tell which one was dropped.
        rock.seed = i;
        full.rocks.push_back(rock);
    }
    full.rocks[20].x = 0.5;
    full.rocks[20].y = 0.5;
    full.rocks[20].r = 0.05;
    VParticle shot;
    shot.x = 0.5;
    shot.y = 0.5;
    shot.life = 1;
    full.shots = {shot};
    // The field is already at its cap of 40. The hit removes one rock and adds two of 0.05 × 0.55
    // = 0.0275, making 41, so the front one has to go.
    full.step(1e-6, 1, 0, 0, false, rng);
    ASSERT_EQ(full.rocks.size(), 40u);
    EXPECT_EQ(full.rocks.front().seed, 1);  // the oldest went
    EXPECT_NEAR(full.rocks.back().r, 0.0275, 1e-12);

    VRocks wrapping;
    VRock leaving;
    leaving.x = 1.06;
    leaving.y = 0.5;
    leaving.vx = 1;
    leaving.r = 0.05;
    wrapping.rocks = {leaving};
    // Nine rocks are more than the 8 wanted for a count of 1, so no new ones join.
    for (int i = 0; i < 8; ++i) wrapping.rocks.push_back(wrapping.rocks[0]);
    wrapping.step(0.2, 1, 0, 0, false, rng);  // moves 0.012 to the right
    // At 1.072 the rock is past 1 + r = 1.05, so it jumps back by 1 + 2r = 1.1 to -0.028 and
    // slides in from the left.
    EXPECT_NEAR(wrapping.rocks[0].x, 1.072 - 1.1, 1e-12);
}

TEST(SceneSimulations, StarsCrossInSilence) {
    VRandom rng(1);
    std::vector<VStar> stars(1, VStar{0.2, 0.3, 1, 4});
    // In silence z falls by 0.25 a second: 3.87 s take it from 1 to 0.0325. The next 0.02 s would
    // bring it to 0.0275, which is near enough for a rebirth.
    VSimulation::stepStars(stars, 3.87, 0, 0, rng);
    EXPECT_NEAR(stars[0].z, 0.0325, 1e-12);
    VSimulation::stepStars(stars, 0.02, 0, 0, rng);
    EXPECT_EQ(stars[0].z, 1);  // reborn far away

    std::vector<VStar> field;
    VSimulation::stepStars(field, 0.01, 0, 0, rng);
    ASSERT_EQ(field.size(), 360u);
    EXPECT_EQ(field[40].band, 7);
}

TEST(SceneSimulations, BloomsAreBornSteadilyUpToTheCap) {
    VRandom rng(17);
    std::vector<VBloom> blooms;
    int births = 0;
    for (int i = 0; i < 10000; ++i) {
        VSimulation::stepBlooms(blooms, 0.05, 1, 0, false, rng);
        // A new bloom is appended and aged within the step of its birth, so an age of exactly one
        // step marks it.
        if (!blooms.empty() && blooms.back().age == 0.05) ++births;  // born in this step
    }
    // 10000 steps of 0.05 s are 500 s, with about 0.8 births a second expected in silence. The
    // fixed seed keeps the result repeatable.
    EXPECT_NEAR(births / 500.0, 0.8, 0.08);

    std::vector<VBloom> crowded;
    for (int i = 0; i < 100; ++i) VSimulation::stepBlooms(crowded, 0.01, 1, 0, true, rng);
    // The caps of 13 for a count of 1 and 38 for 6 fit 8 + 5 × count.
    EXPECT_EQ(crowded.size(), 13u);
    std::vector<VBloom> many;
    for (int i = 0; i < 100; ++i) VSimulation::stepBlooms(many, 0.01, 6, 0, true, rng);
    EXPECT_EQ(many.size(), 38u);
}

TEST(SceneSimulations, LavaAndCircuitPhases) {
    std::vector<double> phase(33, 0);
    // Only ten levels for 33 phases. Over 2 s a full level adds 1.7, or 0.85 a second; a phase
    // without a level adds 0.5, the silent rate of 0.25.
    VSimulation::stepLava(phase, 2, std::vector<double>(10, 1.0));
    EXPECT_DOUBLE_EQ(phase[0], 1.7);
    EXPECT_DOUBLE_EQ(phase[32], 0.5);  // no level: silence

    double flight = 0;
    std::vector<double> trace(33, 0);
    VSimulation::stepCircuit(flight, trace, 4, 0, {});
    EXPECT_DOUBLE_EQ(flight, 1);  // a quarter of a row cycle per second
    EXPECT_DOUBLE_EQ(trace[5], 0.6);
    // One second at full level adds 0.75 to the flight and 0.85 to each trace, on top of the 1 and
    // 0.6 from the silent run.
    VSimulation::stepCircuit(flight, trace, 1, 1, std::vector<double>(33, 1.0));
    EXPECT_DOUBLE_EQ(flight, 1.75);
    EXPECT_DOUBLE_EQ(trace[5], 1.45);
}

TEST(SceneSimulations, FoamRatesAndCap) {
    VRandom rng(23);
    std::vector<VParticle> rocky;
    VSimulation::stepFoam(rocky, 0.5, VShape::rockyShore, 0, {}, rng);
    EXPECT_EQ(rocky.size(), 4u);  // 8 a second
    for (const VParticle& p : rocky) {
        EXPECT_LT(p.vy, -0.08 + 0.25 + 1e-12);
        EXPECT_GE(p.y, 0.5 - 0.2);
    }

    // Half a second at 4.4 a second is 2.2 particles, not a whole number, so the rate shows only
    // on average. The 2000 runs cover 1000 s, and a fresh list each time keeps the cap out of it.
    int born = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<VParticle> sandy;
        VSimulation::stepFoam(sandy, 0.5, VShape::sandyBeach, 0, {}, rng);
        born += static_cast<int>(sandy.size());
    }
    EXPECT_NEAR(born / 1000.0, 4.4, 0.1);

    // One short of the cap of 260, so the next step may fill only the last place.
    std::vector<VParticle> full(259, VParticle{0.5, 0.5, 0, 0, 0, 10, 0});
    VSimulation::stepFoam(full, 0.5, VShape::rockyShore, 1, {}, rng);
    EXPECT_EQ(full.size(), 260u);
    for (int i = 0; i < 50; ++i) VSimulation::stepFoam(full, 0.1, VShape::rockyShore, 1, {}, rng);
    EXPECT_LE(full.size(), 260u);
}

TEST(SceneSimulations, StormNeedsAnAdmittedFlash) {
    struct Case {
        const char* name;
        bool admitted;
        double strength;
        int boltsBefore;
        bool bolt;
        // A quarter of the strength for a sheet alone, half with a bolt: 0.5 gives 0.125, and 0.6
        // gives 0.15 or 0.3. Zero marks the cases where the flash must have no effect.
        double sheetAtLeast;
    } cases[] = {
        {"not admitted", false, 1.0, 0, false, 0},
        {"weak", true, 0.25, 0, false, 0},
        {"sheet", true, 0.5, 0, false, 0.125},
        {"bolt", true, 0.6, 0, true, 0.3},
        {"three bolts already", true, 0.6, 3, false, 0.15},
    };
    for (const Case& c : cases) {
        VRandom rng(31);
        std::vector<VBolt> bolts(static_cast<std::size_t>(c.boltsBefore), VBolt{{{0.5, 0}}, 0, 1});
        double sheet = 0;
        double sheetX = 0.5;
        // A rejected flash must not even draw a random number, or it would shift the random
        // sequence for whatever comes after it.
        const std::uint64_t state = rng.state;
        VSimulation::stepStorm(bolts, sheet, sheetX, 0.01, c.admitted, c.strength, rng);
        EXPECT_EQ(bolts.size(), static_cast<std::size_t>(c.boltsBefore + (c.bolt ? 1 : 0))) << c.name;
        EXPECT_GE(sheet, c.sheetAtLeast) << c.name;
        if (c.sheetAtLeast == 0) {
            EXPECT_EQ(sheet, 0) << c.name;
            EXPECT_EQ(sheetX, 0.5) << c.name;
            EXPECT_EQ(rng.state, state) << c.name;
        } else {
            EXPECT_NE(sheetX, 0.5) << c.name;
        }
        if (!c.bolt) continue;
        const VBolt& bolt = bolts.back();
        EXPECT_GE(bolt.points.size(), 10u);
        EXPECT_LE(bolt.points.size(), 15u);
        EXPECT_EQ(bolt.points.front().y, 0);
        EXPECT_NEAR(bolt.points.back().y, 0.82, 1e-12);
        // The sheet is placed at the foot of the bolt, so both light the same part of the sky.
        EXPECT_EQ(sheetX, bolt.points.back().x);
        for (const VPoint& p : bolt.points) {
            EXPECT_GE(p.x, 0.02);
            EXPECT_LE(p.x, 0.98);
        }
    }

    std::vector<VBolt> bolts{VBolt{{{0.5, 0}}, 0.4, 1}};
    double sheet = 1;
    double sheetX = 0.5;
    VRandom rng(1);
    // The bolt, at 0.4 before the step, is gone after another 0.06 s, and the sheet fades by
    // exp(-0.06 / 0.18), to about 0.72.
    VSimulation::stepStorm(bolts, sheet, sheetX, 0.06, false, 0, rng);
    EXPECT_TRUE(bolts.empty());
    EXPECT_NEAR(sheet, std::exp(-0.06 / 0.18), 1e-12);
}

}  // namespace
}  // namespace quill
