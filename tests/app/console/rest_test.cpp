// The console at rest: nothing plays, nothing is routed, no pointer and no animation. Once the opening
// glows and meters have settled no timer of the console runs and the meter store has stopped polling;
// nor once a strip's celebration of a new route is over and the music has stopped.
#include "app/kit/frame_clock.h"
#include "app/strips/channel_strip.h"
#include "core/hardware/text_case.h"
#include "app/model/meter_store.h"
#include "tests/app/console/console_fixture.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QTimer>

namespace quill::test {
namespace {

class Resting : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // No saved routes: nothing can go live without the engine saying so.
        open({});
    }

    // Every object of the console that holds a running timer or animation, by class and name.
    std::vector<std::string> busy() const {
        std::vector<std::string> out;
        auto* dispatcher = QAbstractEventDispatcher::instance();
        for (QObject* o : host->findChildren<QObject*>()) {
            const auto* timer = qobject_cast<QTimer*>(o);
            const auto* animation = qobject_cast<QAbstractAnimation*>(o);
            const bool running = (timer && timer->isActive()) ||
                                 (animation && animation->state() == QAbstractAnimation::Running) ||
                                 !dispatcher->registeredTimers(o).isEmpty();
            if (running) {
                const QObject* owner = timer || animation ? o->parent() : o;
                out.push_back(std::string(owner->metaObject()->className()) + " " + owner->objectName().toStdString());
            }
        }
        return out;
    }
};

// Nothing plays.
class Rest : public Resting {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = ConsoleFixture::world();
        for (auto& p : w.processes) p.runningOutput = false;
        return w;
    }
};

TEST_F(Rest, NoTimerOfTheConsoleRunsAndTheMetersSleep) {
    console();
    model->meters().start();
    for (int i = 0; i < 40; ++i) {
        settle(0.1);
        QTest::qWait(50);  // animations run on Qt's clock
    }
    EXPECT_EQ(busy(), std::vector<std::string>{});
    EXPECT_FALSE(FrameClock::shared().running()) << "nothing moves: no frames";
    EXPECT_TRUE(model->meters().isRunning());
    EXPECT_FALSE(model->meters().isPolling());
}

// The player is routed while the console is up: its strip pops its icon and sweeps its band. Once they
// are over, no timer of the console runs while the music plays on (its meters move on the shared frame
// clock), nor after it stops.
TEST_F(Resting, AStripsPopAndSweepEndAtRest) {
    console();
    model->setOutput(std::string(kUSB), entry(kPlayer));
    settle(0.05);
    QTest::qWait(50);
    ChannelStrip* player = nullptr;
    for (ChannelStrip* strip : view->findChildren<ChannelStrip*>())
        if (strip->entry().id() == TextCase::lowercased(kPlayer)) player = strip;
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->sweeping()) << "the routing was celebrated";
    for (int i = 0; i < 20; ++i) {  // the sweep and its fade last 1.25 s
        settle(0.1);
        QTest::qWait(50);
    }
    EXPECT_EQ(busy(), std::vector<std::string>{}) << "while the music plays";
    for (const auto& p : world().processes)
        if (const auto id = server->processID(p.pid)) server->setProcessOutput(id, false);
    model->refresh();
    for (int i = 0; i < 20; ++i) {
        settle(0.1);
        QTest::qWait(50);
    }
    EXPECT_EQ(busy(), std::vector<std::string>{});
    EXPECT_FALSE(FrameClock::shared().running()) << "nothing moves: no frames";
}

}  // namespace
}  // namespace quill::test
