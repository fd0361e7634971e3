#pragma once
// The console window's root view. It turns the window's size into the console scale and hands it, with
// the narrow-strips setting, to every view inside through its ConsoleContext; stacks the console's
// sections over a ground that carries the edge glow; shows the events drawer at the right; presents the
// console's sheets while the model's flags ask for them; takes application files dropped anywhere on the
// window; and rebuilds its whole content when the look changes (the flag sheets stay open).

#include "app/console/balloon.h"
#include "app/console/banners.h"
#include "app/console/console_context.h"
#include "app/console/edge_glow.h"
#include "app/console/header_bar.h"
#include "app/strips/strip_meters.h"
#include "app/model/app_entry.h"

#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <optional>

class QDialog;
class QScreen;
class QVBoxLayout;

namespace quill {

class AudioModel;
class Balloon;
class ConsoleInterfaceState;
class ConsoleTransition;
class DeviceAlertBanner;
class EqualizerSheet;

class MainView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 940, minimumHeight = 900;
    static constexpr int windowSide = 34, windowBelow = 40;  // room the ground leaves outside full screen

    enum class Sheet { calibration, scenes, help, add, equalizer };

    MainView(AudioModel& model, ConsoleInterfaceState& interface, QWidget* parent = nullptr);
    explicit MainView(AudioModel& model, QWidget* parent = nullptr);
    ~MainView() override;

    // Full screen: at least the screen's whole frame less one point in each direction. No screen, no.
    static bool isFullScreen(QSizeF size, const QScreen* screen);
    static bool isFullScreen(QSizeF size, std::optional<QSizeF> screenSize);
    // This view's size against the screen its window is on.
    bool isFullScreen() const;
    // The identity of the content for one look: "machined-dark", "porcelain-light", ...
    static QString lookID(bool sky, bool porcelain);
    QString builtLookID() const { return builtLook_; }

    ConsoleContext* context() const { return context_; }
    // The content of the current look and its pieces; replaced when the look changes.
    QWidget* content() const { return content_; }
    QWidget* ground() const { return ground_; }
    EdgeGlow* edgeGlow() const { return glow_; }
    QWidget* column() const { return column_; }
    HeaderBar* headerBar() const { return header_; }
    QWidget* stripsView() const { return strips_; }
    QWidget* outputBus() const { return bus_; }
    QWidget* notRunningTray() const { return tray_; }
    MasterMeter* masterMeter() const { return meter_; }
    QWidget* noticeBanner() const { return notice_; }
    DeviceAlertBanner* deviceAlertBanner() const { return alert_; }
    QWidget* limitNoticeRow() const { return limit_; }
    QWidget* eventsDrawer() const { return drawer_; }
    // The drawer on its way out, while it slides; its slide in and out.
    QWidget* leavingDrawer() const { return leavingDrawer_; }
    ConsoleTransition* drawerTransition() const { return drawerMotion_; }
    // The sky key's change of look: the old look's picture fading out over the new one, while it does.
    QWidget* lookFade() const { return lookFade_; }
    ConsoleTransition* lookTransition() const { return lookMotion_; }
    // The layer in which strips and tray icons travel.
    Balloon* balloon() const { return balloon_; }

    // The column's slide when a device alert comes, changes or goes, which also brings the banner in
    // (down from under the header, fading in) and takes it out the same way.
    ConsoleTransition* columnTransition() const { return columnMotion_; }
    // The room the alert banner takes in the column now, spacing included; 0 without a banner.
    double alertRoom() const;
    QDialog* sheet(Sheet which) const;

    // Room the ground leaves at the trailing and bottom edges, and the column's margins; plain points.
    static QMargins groundMargins(bool fullScreen);
    static QMargins columnMargins(bool fullScreen);
    QMargins groundMargins() const { return groundMargins(isFullScreen()); }
    QMargins columnMargins() const { return columnMargins(isFullScreen()); }

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void buildContent();
    void rebuildIfLookChanged();
    void buildGround();
    void syncSections();
    void syncAlert(bool animated);
    void columnFrame();
    double alertTarget(int width) const;
    friend class AlertSlot;
    void syncDrawer(bool animated);
    void placeDrawer();
    void syncSheets();
    void syncEqualizer(bool rebuild);
    void place();
    QWidget* sheetWindow();

    AudioModel& model_;
    ConsoleInterfaceState& interface_;
    ConsoleContext* context_;
    QString builtLook_;
    bool builtFullScreen_ = false;

    QPointer<QWidget> content_;
    QPointer<QWidget> ground_;
    QPointer<EdgeGlow> glow_;
    QPointer<QWidget> column_;
    QVBoxLayout* columnLayout_ = nullptr;
    QPointer<HeaderBar> header_;
    QPointer<QWidget> notice_;
    QPointer<DeviceAlertBanner> alert_;
    class AlertSlot* alertSlot_ = nullptr;
    ConsoleTransition* columnMotion_;
    bool alertPresent_ = false;
    double alertRoomFrom_ = 0, presenceFrom_ = 0;
    QPointer<QWidget> limit_;
    QPointer<QWidget> bus_;
    QPointer<QWidget> strips_;
    QPointer<MasterMeter> meter_;
    QPointer<QWidget> tray_;
    QPointer<QWidget> drawer_;
    QPointer<QWidget> leavingDrawer_;
    ConsoleTransition* drawerMotion_;
    bool drawerIn_ = false;
    double drawerFrom_ = 0;
    QPixmap lookPicture_;
    QPointer<QWidget> lookFade_;
    ConsoleTransition* lookMotion_;
    QPointer<Balloon> balloon_;

    QPointer<QDialog> calibration_;
    QPointer<QDialog> scenes_;
    QPointer<QDialog> help_;
    QPointer<QDialog> add_;
    QPointer<EqualizerSheet> equalizer_;
    std::optional<AppEntry> equalizerEntry_;
    bool calibrationWanted_ = false;
};

}  // namespace quill
