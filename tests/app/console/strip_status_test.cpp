// The status under each application's name on the console of a laptop's screen (1366x768) and of a
// large one (1920x1200): every status reads whole, on a second line where one cannot hold it, never cut. The applications: the player and the radio routed and playing,
// a tuner and drums playing unrouted, a call app set up but silent, and a piano set up on a speaker that
// is not connected.
#include "app/console/strips_view.h"
#include "app/strips/channel_strip.h"
#include "app/strips/scribble_strip.h"
#include "tests/app/console/console_fixture.h"

#include <cstdio>
#include <set>

namespace quill::test {
namespace {

class StripStatus : public ConsoleFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = ConsoleFixture::world();
        w.processes.push_back(processSpec(510, "com.example.tuner", "Tuner", true, kSpeakers, 550));
        w.processes.push_back(processSpec(511, "com.example.drums", "Drums", true, kSpeakers, 330));
        w.processes.push_back(processSpec(512, "com.example.piano", "Piano", true, kSpeakers, 770));
        return w;
    }

    void SetUp() override {
        ConsoleFixture::SetUp();
        std::vector<AppRoutePreference> routes = manager->settings().file().routes;
        routes.push_back(route(kCall, kSpeakers, "Speakers", "Call"));
        routes.push_back(route("com.example.piano", "Desk-1", "Desk Speakers", "Piano"));
        manager->settings().replaceRoutes(routes, manager->exclusions());
        manager->reconcile();
        model->refresh();
        run(0.2);
    }

    std::vector<ChannelStrip*> strips() const {
        std::vector<ChannelStrip*> out;
        auto* area = static_cast<StripsView*>(view->stripsView());
        for (StripGroup* group : {area->playingGroup(), area->openGroup()})
            for (ChannelStrip* s : group->strips()) out.push_back(s);
        return out;
    }
};

TEST_F(StripStatus, EveryStatusReadsWholeAtALaptopsScreenAndALargeOne) {
    const std::set<std::string> expected = {"Playing", "Playing on the system output", "Ready", "Desk Speakers isn't connected"};
    for (QSize screen : {QSize(1366, 768), QSize(1920, 1200)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        console(screen);
        settle(0.5);
        model->refresh();
        settle(0.2);
        std::set<std::string> seen;
        for (ChannelStrip* strip : strips()) {
            const ScribbleStrip* scribble = strip->scribble()->strip();
            const QString status = scribble->statusText();
            const QStringList lines = scribble->statusLines();
            SCOPED_TRACE(strip->entry().identity.name + ": " + status.toStdString());
            seen.insert(status.toStdString());
            EXPECT_EQ(lines.join(QLatin1Char(' ')).toStdString(), status.toStdString()) << "the status is cut";
            EXPECT_LE(lines.size(), 2);
            std::printf("[ figures  ] %dx%d: strip %d px wide, \"%s\"\n", screen.width(), screen.height(), strip->width(),
                        lines.join(QStringLiteral(" | ")).toUtf8().constData());
        }
        for (const std::string& s : expected) EXPECT_TRUE(seen.count(s)) << "no strip says " << s;
        view = nullptr;
        host.reset();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace quill::test
