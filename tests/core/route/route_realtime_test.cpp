#include "route_fixture.h"

#include "tests/support/io_allocations.h"

#include <chrono>
#include <thread>

using namespace quill;
using namespace quill::routetest;

namespace {

struct RouteRealTimeTest : RouteTest {
    void SetUp() override { start(hal::Clock::realTime); }

    // Waits (bounded) until the route's IO has run at least once.
    static bool waitForIO(const Route& route) {
        for (int i = 0; i < 2000 && route.framesRouted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return route.framesRouted() > 0;
    }
};

// Routes are built and torn down (or just released) while their IO and that of another route runs. Under
// the sanitizer build a callback that outlived its route would touch freed cells or kernels.
TEST_F(RouteRealTimeTest, TeardownWhileIORunsLeavesNoCallbackBehind) {
    size_t listeners = server->listenerCount();
    test::resetIOAllocations();
    auto steady = Route::make(options("speakers"));
    for (int round = 0; round < 30; ++round) {
        Route::Options o = options(round % 2 == 0 ? "dac" : "interface");
        o.equalizer = std::make_shared<EqualizerPair>(EqualizerSetting::flat(), std::nullopt);
        o.delaySeconds = 0.05;
        o.loudnessTarget = -14.0f;
        o.crossover = Crossover(Crossover::Role::high, 120);
        o.visualsAnalysis = true;
        auto route = Route::make(o);
        route->setBandMeterEnabled(true);
        ASSERT_TRUE(waitForIO(*route)) << "round " << round;
        if (round % 3 == 2) {
            route.reset();  // released while running: the destructor tears it down
            continue;
        }
        route->teardown();
        uint64_t frames = route->framesRouted();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        EXPECT_EQ(route->framesRouted(), frames) << "round " << round;
        route.reset();
    }
    EXPECT_TRUE(waitForIO(*steady));
    steady.reset();
    loop.runPending();
    expectNothingLeft(listeners);
    EXPECT_EQ(test::ioAllocations(), 0u);
}

}  // namespace
