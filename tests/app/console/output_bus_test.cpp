// The output bus on the model: modules per output with their icons, counts, lamps and captions, and
// .desktop files dropped on a module of the demo world.
#include "app/console/body_pieces.h"
#include "app/console/output_bus.h"
#include "app/kit/chrome.h"
#include "app/kit/console_transition.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/services/desktop_stand_ins.h"
#include "app/services/xdg_application_catalogue.h"
#include "platform/desktop/reduce_motion.h"
#include "platform/audioserver/world_description.h"
#include "tests/app/console/body_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <fstream>

namespace quill::test {
namespace {

class Bus : public BodyFixture {
protected:
    // Saved routes for `count` made-up applications on the USB DAC (none of them running).
    void setOnUSB(int count, std::vector<AppRoutePreference> routes = {}) {
        for (int i = 0; i < count; ++i)
            routes.push_back(route("com.example.app" + std::to_string(i), kUSB, "USB DAC", "App " + std::to_string(i)));
        manager->settings().replaceRoutes(routes, manager->exclusions());
        manager->reconcile();
        model->refresh();
        settle(0.2);
    }
};

TEST_F(Bus, ModulesShowSixIconsAtMostAndCountTheRest) {
    open();
    OutputBus bus(*model, host.get());
    ASSERT_EQ(bus.modules().size(), model->outputs().size());
    for (size_t i = 0; i < model->outputs().size(); ++i) EXPECT_EQ(bus.modules()[i]->output(), model->outputs()[i]);

    struct Case { int apps; size_t icons; const char* overflow; const char* empty; const char* label; };
    const Case cases[] = {
        {0, 0, "", "No apps sent here", "USB DAC, 0 apps set to it"},
        {1, 1, "", "", "USB DAC, 1 app set to it"},
        {6, 6, "", "", "USB DAC, 6 apps set to it"},
        {7, 6, "+1", "", "USB DAC, 7 apps set to it"},
        {20, 6, "+14", "", "USB DAC, 20 apps set to it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apps);
        setOnUSB(c.apps);
        OutputModule* usb = bus.module(kUSB);
        ASSERT_NE(usb, nullptr);
        EXPECT_EQ(usb->icons().size(), c.icons);
        EXPECT_EQ(usb->overflowText(), c.overflow);
        EXPECT_EQ(usb->emptyText(), c.empty);
        EXPECT_EQ(usb->accessibleName(), c.label);
    }
    // The default output says so while nothing is set to it.
    EXPECT_EQ(bus.module(kSpeakers)->emptyText(), "System default output");
    EXPECT_EQ(bus.module(kSpeakers)->accessibleName(), "Speakers, 0 apps set to it");
}

TEST_F(Bus, ARoutedPlayingAppLightsTheModuleUntilTheConsoleIsPaused) {
    open({route(kPlayer, kSpeakers, "Speakers")});
    setOnUSB(1, {route(kPlayer, kSpeakers, "Speakers")});
    OutputBus bus(*model, host.get());
    OutputModule* speakers = bus.module(kSpeakers);
    OutputModule* usb = bus.module(kUSB);
    ASSERT_EQ(speakers->icons().size(), 1u);
    EXPECT_TRUE(speakers->live());
    EXPECT_TRUE(speakers->lamp()->isOn());
    EXPECT_EQ(speakers->symbol()->colour(), Paint::qcolor(Console::cyan()));
    EXPECT_EQ(speakers->icons()[0]->opacity(), 1.0);
    EXPECT_EQ(speakers->icons()[0]->toolTip(), "Player: routed here now");
    // Set up there but not running: dimmed, and the module stays dark.
    EXPECT_FALSE(usb->live());
    EXPECT_EQ(usb->icons()[0]->opacity(), 0.4);
    EXPECT_EQ(usb->icons()[0]->toolTip(), "App 0: set to this speaker, not routed right now");

    model->setPaused(true);
    settle(0.2);
    speakers = bus.module(kSpeakers);
    EXPECT_FALSE(speakers->live());
    EXPECT_FALSE(speakers->lamp()->isOn());
    EXPECT_EQ(speakers->symbol()->colour(), Paint::qcolor(Console::text()));
    ASSERT_EQ(speakers->icons().size(), 1u);
    EXPECT_EQ(speakers->icons()[0]->opacity(), 0.4);
    EXPECT_EQ(speakers->icons()[0]->toolTip(), "Player: set to this speaker, not routed right now");
}

TEST_F(Bus, TheCaptionShowsTheFormatTheCallModeWarningOrThatNoneIsReported) {
    open();
    OutputBus bus(*model, host.get());
    settle(0.3);
    // A format read from the device.
    OutputModule* speakers = bus.module(kSpeakers);
    const auto& formats = model->outputInfo().formats();
    ASSERT_TRUE(formats.count(kSpeakers));
    const DeviceFormat& f = formats.at(kSpeakers);
    EXPECT_EQ(speakers->caption()->lines(),
              (QStringList{QString::fromStdString(f.formatLine()), QString::fromStdString(f.latencyLine())}));
    EXPECT_FALSE(speakers->caption()->warns());
    EXPECT_EQ(speakers->accessibleValue().toStdString(), f.summary("Speakers"));
    EXPECT_TRUE(speakers->toolTip().startsWith(QString::fromStdString(f.summary("Speakers")) + "\n"));

    // A headset in call mode; a device that reports nothing.
    OutputModule module([](const QMimeData&) { return true; });
    DeviceFormat call;
    call.transport = "bluetooth";
    call.sampleRate = 16000;
    call.channels = 1;
    module.set(OutputChoice("bt", "Buds", "headphones"), {}, call, false, false);
    EXPECT_TRUE(module.caption()->warns());
    EXPECT_EQ(module.caption()->lines().front().toStdString(), call.callModeLine());
    EXPECT_EQ(module.caption()->firstLineColour(), Paint::qcolor(Console::text()));

    module.set(OutputChoice("x", "Mystery", "waveform"), {}, std::nullopt, false, false);
    EXPECT_EQ(module.caption()->lines(), QStringList{"Format not reported"});
    EXPECT_EQ(module.accessibleValue(), "Format not reported");
    EXPECT_EQ(module.toolTip(), "Drag an app here from the file manager to play it on Mystery.");
}

TEST_F(Bus, AppIconsFadeAndScaleInAndOutAboutTheirCentreAndTurnBackWhereInterrupted) {
    open();
    setOnUSB(2);
    auto* bus = put(new OutputBus(*model, host.get()));
    showHost();
    OutputModule* usb = bus->module(kUSB);
    ConsoleTransition* t = usb->iconTransition();
    const auto at = [t](double fraction) { t->animation()->setCurrentTime(int(std::round(fraction * t->animation()->duration()))); };
    const std::vector<BusAppIcon*> staying = usb->icons();
    ASSERT_EQ(staying.size(), 2u);
    EXPECT_FALSE(t->running()) << "nothing moves at rest";
    // The publication's spring (response 0.6 s, damping fraction 0.62) half way through its run.
    const double seconds = 0.5 * t->animation()->duration() / 1000.0;
    const double w = 2 * M_PI / 0.6, z = 0.62, wd = w * std::sqrt(1 - z * z);
    const double half = 1 - std::exp(-z * w * seconds) * (std::cos(wd * seconds) + z * w / wd * std::sin(wd * seconds));
    struct Step { double time; double k; };
    const Step steps[] = {{0, 0}, {0.5, half}, {1, 1}};

    // A third app set there comes in at the end of the row, the others untouched.
    setOnUSB(3);
    ASSERT_TRUE(t->running());
    ASSERT_EQ(usb->icons().size(), 3u);
    QPointer<BusAppIcon> third;
    for (BusAppIcon* icon : usb->icons())
        if (std::find(staying.begin(), staying.end(), icon) == staying.end()) third = icon;
    ASSERT_TRUE(third);
    const int place = third->x();
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(s.time);
        EXPECT_NEAR(third->presence(), s.k, 1e-6);
        EXPECT_NEAR(third->scale(), BusAppIcon::smallest + (1 - BusAppIcon::smallest) * s.k, 1e-6);
        EXPECT_EQ(third->x(), place);
        for (BusAppIcon* icon : staying) EXPECT_EQ(icon->presence(), 1.0);
    }
    EXPECT_FALSE(t->running());

    // It goes again: it shrinks and fades where it stands, and is gone at the end.
    setOnUSB(2);
    ASSERT_EQ(usb->icons().size(), 2u);
    ASSERT_EQ(usb->leavingIcons(), std::vector<BusAppIcon*>{third.data()});
    for (const Step s : steps) {
        SCOPED_TRACE(s.time);
        at(s.time);
        if (third) {
            EXPECT_NEAR(third->presence(), 1 - s.k, 1e-6);
        }
    }
    EXPECT_TRUE(usb->leavingIcons().empty());
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(third) << "no icon is left behind";

    // One that leaves while it is still coming in goes from where it stood; one that comes back while
    // leaving turns round.
    setOnUSB(3);
    at(0.15);
    QPointer<BusAppIcon> coming = usb->icons().back();
    const double stood = coming->presence();
    ASSERT_GT(stood, 0.0);
    ASSERT_LT(stood, 1.0);
    setOnUSB(2);
    ASSERT_EQ(usb->leavingIcons(), std::vector<BusAppIcon*>{coming.data()});
    at(0);
    EXPECT_NEAR(coming->presence(), stood, 1e-6) << "no jump";
    at(0.5);
    EXPECT_NEAR(coming->presence(), stood * (1 - half), 1e-6);
    const double back = coming->presence();
    setOnUSB(3);
    EXPECT_EQ(usb->icons().back(), coming.data());
    EXPECT_TRUE(usb->leavingIcons().empty());
    at(0);
    EXPECT_NEAR(coming->presence(), back, 1e-6);
    at(1);
    EXPECT_EQ(coming->presence(), 1.0);
    EXPECT_EQ(usb->icons().size(), 3u);

    // Under reduce motion the model publishes without animation: icons come and go at once.
    desktop::ReduceMotion::setForTesting(true);
    setOnUSB(1);
    EXPECT_FALSE(t->running());
    EXPECT_TRUE(usb->leavingIcons().empty());
    ASSERT_EQ(usb->icons().size(), 1u);
    EXPECT_EQ(usb->icons()[0]->presence(), 1.0);
    desktop::ReduceMotion::setForTesting(false);
    // And a console nobody sees does not animate.
    host->hide();
    setOnUSB(2);
    EXPECT_FALSE(t->running());
    EXPECT_EQ(usb->icons().size(), 2u);
    for (BusAppIcon* icon : usb->icons()) EXPECT_EQ(icon->presence(), 1.0);
}

// The demo world, its applications' .desktop files read by the desktop's catalogue. Tunewell plays a
// 440 Hz tone on the built-in speakers instead of its music, so the recorders can tell it apart.
class BusDrops : public BodyFixture {
protected:
    static constexpr const char* kDAC = "AppleUSBAudioEngine:Aurora:UD-2:1";
    static constexpr const char* kTunewell = "com.tunewell.player";

    hal::WorldSpec world() override {
        hal::WorldSpec w = hal::demoWorld();
        w.script.clear();
        for (auto& p : w.processes) {
            if (!p.desktopFile.empty()) known.push_back(p.desktopFile);
            if (p.bundleID == kTunewell) {
                tunewellFile = p.desktopFile;
                p.source = {};
                p.source.kind = hal::SourceSpec::Kind::tone;
                p.source.frequency = kToneHz;
                p.source.amplitude = 0.25f;
            }
        }
        return w;
    }

    void SetUp() override {
        BodyFixture::SetUp();
        auto xdg = std::make_shared<XdgApplicationCatalogue>(std::vector<std::filesystem::path>{}, known);
        AppIdentity::install(xdg, std::make_shared<FakeIcons>());
        services.catalogue = xdg;
    }

    // Drags the files over the module and drops them; whether the drop was taken.
    bool drop(OutputModule* module, const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data.setUrls(urls);
        const QPoint at = module->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(module, &enter);
        EXPECT_TRUE(module->targeted()) << "outlined while a drag hovers";
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(module, &dropped);
        EXPECT_FALSE(module->targeted());
        return dropped.isAccepted();
    }

    std::vector<std::string> known;
    std::string tunewellFile;
};

TEST_F(BusDrops, ADemoApplicationDroppedOnTheDACModuleIsSetUpAndHeardThere) {
    open();
    OutputBus bus(*model, host.get());
    OutputModule* dac = bus.module(kDAC);
    ASSERT_NE(dac, nullptr);
    settle(0.3);
    ASSERT_FALSE(tunewellFile.empty());
    EXPECT_LT(tone(kDAC, 0.1, kToneHz), 0.01f);

    // Files that are not applications change nothing, and none is ever run.
    const auto scratch = folder / "drops";
    std::filesystem::create_directories(scratch / "folder.desktop");
    std::ofstream(scratch / "notes.txt") << "[Desktop Entry]\nName=Notes\n";
    std::ofstream(scratch / "script.desktop") << "#!/bin/sh\ntouch " << (scratch / "ran").string() << "\n";
    const auto routes = manager->settings().file().routes;
    for (const std::string& path : {(scratch / "notes.txt").string(), (scratch / "folder.desktop").string(),
                                   (scratch / "missing.desktop").string(), (scratch / "script.desktop").string()}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(drop(dac, {path}));
        settle(0.2);
    }
    EXPECT_EQ(manager->settings().file().routes, routes);
    EXPECT_FALSE(std::filesystem::exists(scratch / "ran"));
    EXPECT_EQ(model->notice()->text, "That isn't an app Quillotone can read.");

    // The demo world's phone is protected: its file is read, and refused with a notice.
    const auto phone = std::find_if(known.begin(), known.end(),
                                    [](const std::string& f) { return f.find("com.quillsip.phone") != std::string::npos; });
    ASSERT_NE(phone, known.end());
    EXPECT_TRUE(drop(dac, {*phone}));
    settle(0.2);
    EXPECT_EQ(model->notice()->text, "QuillSip is part of the system's own audio and can't be routed.");
    EXPECT_EQ(manager->settings().file().routes, routes);
    EXPECT_LT(tone(kDAC, 0.1, kToneHz), 0.01f);

    EXPECT_TRUE(drop(dac, {tunewellFile}));
    settle(0.5);
    ASSERT_TRUE(saved(kTunewell));
    EXPECT_EQ(saved(kTunewell)->deviceUID, kDAC);
    EXPECT_GT(tone(kDAC, 0.1, kToneHz), 0.05f) << "the DAC plays Tunewell";
    ASSERT_EQ(bus.module(kDAC)->icons().size(), 1u);
    EXPECT_EQ(bus.module(kDAC)->icons()[0]->entry().identity.name, "Tunewell");

    // An empty drag is refused.
    QMimeData none;
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, &none, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dac, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

}  // namespace
}  // namespace quill::test
