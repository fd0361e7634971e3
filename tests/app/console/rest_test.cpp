// The console at rest: nothing plays, nothing is routed, no pointer and no animation. Once the opening
// glows and meters have settled no timer of the console runs and the meter store has stopped polling.
#include "app/kit/frame_clock.h"
#include "app/model/meter_store.h"
#include "tests/app/console/console_fixture.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QTimer>

namespace quill::test {
namespace {

class Rest : public ConsoleFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = ConsoleFixture::world();
        for (auto& p : w.processes) p.runningOutput = false;
        return w;
    }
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

}  // namespace
}  // namespace quill::test
