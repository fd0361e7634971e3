// The console's body pieces on the demo world: both banners, the output bus, the strips area, the
// not-running tray and its popover, and the set-up sheet.
#include "tools/snapshots/snapshot.h"

#include "app/console/add_app_sheet.h"
#include "app/console/banners.h"
#include "app/console/not_running_tray.h"
#include "app/console/output_bus.h"
#include "app/console/strips_view.h"
#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/services/desktop_stand_ins.h"
#include "app/services/xdg_application_catalogue.h"
#include "app/strips/strip_context.h"
#include "core/manager/route_manager.h"
#include "core/state/settings.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/preference_store.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <filesystem>

namespace quill::snapshots {
namespace {

// The demo world on a manual clock: Tunewell on the speakers and the DAC, Skyrift on the display, one
// application set up but not running; installed applications are the demo world's own files.
struct BodyDemo {
    // Shared with the running-applications service below, and kept here so shared() can install
    // the same server again.
    std::shared_ptr<hal::SimulatedAudioServer> server;
    std::unique_ptr<AudioModel> model;
    // The order matters: the server is installed before anything that may ask for it, the identity
    // lookup before the model is made, and the routes are set only once a refresh has given the
    // model its entries.
    BodyDemo() {
        const hal::WorldSpec world = hal::demoWorld();
        server = std::make_shared<hal::SimulatedAudioServer>(world, hal::Clock::manual);
        hal::install(server);
        const std::vector<std::string> files = SimulatedRunningApplications::desktopFiles(world);
        // The folder name is the same on each run, so settings.json is removed before Settings is
        // given its path; otherwise routes saved by an earlier run could show up in the pictures.
        // A file that isn't there is no error for remove.
        const auto folder = std::filesystem::path(QDir::tempPath().toStdString()) / "quillotone-body-snapshots";
        std::filesystem::create_directories(folder);
        std::filesystem::remove(folder / "settings.json");
        auto settings = std::make_shared<Settings>(folder / "settings.json");
        auto manager = RouteManager::make(settings);
        // The folder list is empty and the demo's own desktop files are passed instead, so the
        // pages don't depend on what the machine has installed.
        auto catalogue = std::make_shared<XdgApplicationCatalogue>(std::vector<std::filesystem::path>{}, files);
        DesktopServices services;
        services.running = std::make_shared<SimulatedRunningApplications>(server);
        services.catalogue = catalogue;
        services.icons = std::make_shared<DesktopFileIcons>(catalogue);
        AppIdentity::install(catalogue, services.icons);
        static auto preferences = std::make_shared<desktop::MemoryPreferenceStore>();
        model = std::make_unique<AudioModel>(manager, services, preferences);
        model->refresh();
        // Gives a copy of the first entry with that name, or nothing, in which case the caller
        // skips its routing step. The copy doesn't follow later changes, so Tunewell is looked up
        // again after the refresh.
        auto row = [&](const std::string& name) -> std::optional<AppEntry> {
            for (const AppEntry& e : model->allEntries())
                if (e.identity.name == name) return e;
            return std::nullopt;
        };
        // Tunewell gets its outputs in two steps: setOutput picks the speakers, then addOutput
        // puts the DAC beside them.
        if (auto e = row("Tunewell")) model->setOutput(std::string("BuiltInSpeakerDevice"), *e);
        model->refresh();
        if (auto e = row("Tunewell")) model->addOutput("AppleUSBAudioEngine:Aurora:UD-2:1", *e);
        if (auto e = row("Skyrift")) model->setOutput(std::string("HDMI:StudioView:27"), *e);
        model->refresh();
        model->setUp(AppIdentity("fm.harbour.podcasts", "Harbour", std::nullopt, true), std::string("BuiltInSpeakerDevice"));
        // Clears any notice the set-up calls left behind, so a page shows one only if it sets it.
        model->setNotice(std::nullopt);
        model->setInstalled(AppIdentity::installedApps(files));
        model->refresh();
    }
    // The demo is built on the first call and then kept for the whole run, so what one page sets
    // on the model is still there for the next. The server is installed on each call, because a
    // page with a world of its own may have put another in its place.
    static AudioModel& shared() {
        static BodyDemo demo;
        hal::install(demo.server);
        return *demo.model;
    }
};

// The console's ground with the piece laid on it, 24 points in.
class Ground : public QWidget {
public:
    // The margin counts from the widget's edge, while the painted ground starts 6 in, so a piece
    // sits 18 points inside the visible ground.
    Ground() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(10);
        new StripContext(this);
        InterfaceThemeRoot::install(this);
    }
    // The cast holds because the constructor gives the page a QVBoxLayout and no page here
    // replaces it.
    QVBoxLayout* column() { return static_cast<QVBoxLayout*>(layout()); }

protected:
    // The look is read at paint time, not when the page is built. The whole widget is filled
    // first, which leaves a 6 point border round the ground: a 980 x 420 page has a ground of 968
    // x 408.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Console::sky() ? QColor(200, 204, 210) : QColor(18, 20, 24));
        const QRectF ground = QRectF(rect()).adjusted(6, 6, -6, -6);
        if (ConsoleInterface::porcelain()) PorcelainGround::paint(p, ground, false);
        else ChassisBackground::paint(p, ground, false, {});
    }
};

// Starts from the arrivals and merges departures in only when there are some, so a call with one
// argument gives a plain arrival alert. The same text function serves both steps and makes one
// sentence per device from its name.
DeviceAlert alertOf(std::vector<DeviceArrival> arrived, std::vector<DeviceArrival> departed = {}) {
    const auto text = [](const DeviceArrival& d) { return "Apps that played on " + d.name + " moved to the Mac's output"; };
    DeviceAlert alert(DeviceChange::arrived(std::move(arrived)), text, 0);
    if (!departed.empty()) alert = alert.merging(DeviceChange::departed(std::move(departed)), text);
    return alert;
}

// Runs during static initialisation, when no QApplication exists and no widget may be made. That
// is why each Page carries a function that builds its widget; the bool is only there to make the
// lambda run.
const bool registered = [] {
    Register(Page{"console-banners", QSize(980, 420), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* page = new Ground;
                      // The notice banner follows the model: one per notice, each on its own model value.
                      model.setNotice(Notice("Quillotone needs permission to hear other apps. Open Settings, turn on "
                                             "Quillotone under Screen & System Audio Recording, then choose Try Again.",
                                             true));
                      page->column()->addWidget(new NoticeBanner(model, page));
                      // The alert is set before its banner is made, as with the notice above. One
                      // arrival and no departure, so alertOf merges nothing.
                      model.setDeviceAlert(alertOf({{"USB-2", "Aurora UD-3 USB DAC", DeviceArrival::Kind::output, "usb"}}));
                      page->column()->addWidget(new DeviceAlertBanner(model, page));
                      page->column()->addStretch(1);
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-banners-more", QSize(980, 420), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* page = new Ground;
                      model.setNotice(Notice("Harbour is set up. It waits in the Not Running tray at the bottom and "
                                             "switches to its speaker by itself when it plays.",
                                             false));
                      page->column()->addWidget(new NoticeBanner(model, page));
                      // The loop adds five arrivals, D1 to D5; the departed display passed to
                      // alertOf below is the sixth device.
                      std::vector<DeviceArrival> six;
                      for (int i = 1; i <= 5; ++i)
                          six.push_back({"D" + std::to_string(i), "Desk Speaker " + std::to_string(i),
                                         DeviceArrival::Kind::output, "bluetooth"});
                      model.setDeviceAlert(alertOf(six, {{"HDMI", "StudioView 27 (HDMI)", DeviceArrival::Kind::output, "hdmi"}}));
                      page->column()->addWidget(new DeviceAlertBanner(model, page));
                      // The row takes its sentence as given, so the page needs no world with that
                      // many routes.
                      page->column()->addWidget(new LimitNoticeRow(
                          QStringLiteral("3 app-and-speaker pairs wait: Quillotone plays at most 100 routes at once."), page));
                      page->column()->addStretch(1);
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-output-bus", QSize(1000, 170), [] {
                      AudioModel& model = BodyDemo::shared();
                      // The model is shared, so a notice or alert from the banner pages would
                      // still be set here.
                      model.setNotice(std::nullopt);
                      model.setDeviceAlert(std::nullopt);
                      auto* page = new Ground;
                      page->column()->addWidget(new OutputBus(model, page));
                      page->column()->addStretch(1);
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-strips-area", QSize(1100, 700), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* page = new Ground;
                      auto* strips = new StripsView(model, page);
                      // The query is set and then cleared, so the picture shows the strips as they
                      // come back after a search, not as first built.
                      strips->setQuery(QStringLiteral("zzz"));
                      strips->setQuery(QString());
                      // The stretch of 1 gives the strips all the height the margins leave, so no
                      // empty stretch follows as on the banner pages.
                      page->column()->addWidget(strips, 1);
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-strips-no-match", QSize(700, 320), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* page = new Ground;
                      auto* strips = new StripsView(model, page);
                      strips->setQuery(QStringLiteral("Cello"));
                      page->column()->addWidget(strips, 1);
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-tray", QSize(900, 100), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* page = new Ground;
                      page->column()->addWidget(new NotRunningTray(model, page));
                      return static_cast<QWidget*>(page);
                  }});
    Register(Page{"console-tray-popover", QSize(208, 500), [] {
                      AudioModel& model = BodyDemo::shared();
                      // The tray page must outlive this function, since the popover is made from
                      // one of its icons. It is kept until the page is built again and deleted
                      // then; on the first build the delete meets null and does nothing.
                      static Ground* anchorPage = nullptr;
                      delete anchorPage;
                      anchorPage = new Ground;
                      auto* tray = new NotRunningTray(model, anchorPage);
                      anchorPage->column()->addWidget(tray);
                      TrayIcon* icon = tray->icons().empty() ? nullptr : tray->icons().front();
                      // With no icon in the tray there is nothing to open a popover on, so an
                      // empty ground is returned and the caller still gets a widget.
                      if (!icon) return static_cast<QWidget*>(new Ground);
                      auto* popover = new TrayPopover(model, icon->entry(), icon);
                      // Takes the popover off the icon and makes it a plain widget instead of a
                      // window of its own kind. Without a parent it also isn't deleted along with
                      // anchorPage.
                      popover->setParent(nullptr, Qt::Widget);
                      // Off the tray page, the popover no longer sits under the theme root that
                      // Ground installed, so it needs its own.
                      InterfaceThemeRoot::install(popover);
                      return static_cast<QWidget*>(popover);
                  }});
    Register(Page{"console-add-app-sheet", QSize(480, 580), [] {
                      AudioModel& model = BodyDemo::shared();
                      auto* sheet = new AddAppSheet(model, nullptr);
                      // Non-modal, so showing the sheet for its picture doesn't block other
                      // windows.
                      sheet->setWindowModality(Qt::NonModal);
                      return static_cast<QWidget*>(sheet);
                  }});
    return true;
}();

}  // namespace
}  // namespace quill::snapshots
