/*
 * Builds the console from the model and keeps its banner, limit notice, events drawer and sheets
 * in step with it. A change of look replaces the whole content through buildContent(), while the
 * view, its context and its three transitions live on. Each sync method compares what the model
 * wants with what is there and starts a motion or opens or closes a sheet; place(), columnFrame()
 * and placeDrawer() turn sizes and progress into geometry. A motion restarts from the place
 * reached so far, so a start value is worked out before the flag for its direction is changed.
 * Sheets open while the view is visible, and showEvent() catches up on those asked for earlier.
 */
#include "app/console/main_view.h"

#include "app/console/add_app_sheet.h"
#include "app/console/balloon.h"
#include "app/console/banners.h"
#include "app/console/console_scenes.h"
#include "app/console/edge_glow.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/console/not_running_tray.h"
#include "app/console/output_bus.h"
#include "app/console/strips_view.h"
#include "app/equalizer/equalizer_sheet.h"
#include "app/kit/chrome.h"
#include "app/kit/console_transition.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/setup/calibration_sheet.h"
#include "app/strips/strip_meters.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayoutItem>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace quill {

// The device alert's place in the column: as tall as the room the banner takes now, spacing included,
// and empty, so the column adds no spacing of its own around it. The banner is placed over it.
class AlertSlot : public QLayoutItem {
public:
    // Holds the view by reference and reads its motion and banner state whenever the layout asks
    // for a size. It keeps no size of its own beyond the last rectangle it was given.
    explicit AlertSlot(MainView& view) : view_(view) {}
    // The column may not exist yet when the size is asked for; the width is then taken as 0.
    QSize sizeHint() const override { return QSize(0, room(view_.column_ ? view_.column_->width() : 0)); }
    QSize minimumSize() const override { return sizeHint(); }
    // The same height as the hint and the minimum, so the layout cannot stretch the slot to use up
    // spare room.
    QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, sizeHint().height()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return true; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return room(w); }
    QRect geometry() const override { return rect_; }
    void setGeometry(const QRect& r) override {
        // Stored before columnFrame() runs, because that method reads it back through geometry()
        // to place the banner.
        rect_ = r;
        view_.columnFrame();
    }

private:
    int room(int w) const {
        const ConsoleTransition& t = *view_.columnMotion_;
        // 0 is the height the room had when the motion began, 1 the height it is going to.
        double k = t.progress();
        // Under reduce motion the column does not slide: the room opens at once for a banner that fades
        // in, and closes once a leaving one has faded out.
        if (t.reduced()) k = view_.alertPresent_ || !t.running() ? 1 : 0;
        // With a banner 48 tall and a column spacing of 10 the target is 58. Halfway through
        // opening from 0 the room is 29, and the rows below have moved down by as much.
        return int(std::round(ConsoleTransition::mix(view_.alertRoomFrom_, view_.alertTarget(w), k)));
    }
    MainView& view_;
    QRect rect_;
};

namespace {

// A picture of the look that was, fading out over the new one.
class LookFade : public QWidget {
public:
    // The picture is owned, the motion is borrowed from the view. The opacity is read from it at
    // each paint, so the view need only call update() on every frame.
    LookFade(QPixmap picture, ConsoleTransition& motion, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), motion_(motion) {
        setObjectName("lookFade");
        // Clicks go through to the new console, which can be used while the old look is still
        // fading.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    double opacity() const { return 1 - motion_.progress(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity());
        // The source is given in the pixmap's own pixels and the target in points. A grab at a
        // device pixel ratio of 2 therefore still fills the view exactly, and one taken before a
        // resize is stretched to the new size.
        p.drawPixmap(rect(), picture_, QRectF(picture_.rect()));
    }

private:
    QPixmap picture_;
    ConsoleTransition& motion_;
};

}  // namespace

// Uses the interface state shared by the whole process; the other constructor lets a caller pass
// its own.
MainView::MainView(AudioModel& model, QWidget* parent) : MainView(model, ConsoleInterfaceState::shared(), parent) {}

// Creates what outlives a change of look, connects the motions, builds the first content and then
// follows the model. The motions' handlers can run while content is being built or replaced, so
// they check the pointers they use.
MainView::MainView(AudioModel& model, ConsoleInterfaceState& interface, QWidget* parent)
    : QWidget(parent), model_(model), interface_(interface),
      context_(new ConsoleContext(this, ConsoleMetrics::base, model.compactStrips())),
      columnMotion_(new ConsoleTransition(ConsoleTransition::columnMilliseconds, ConsoleTransition::easeOut(), this)),
      drawerMotion_(new ConsoleTransition(ConsoleTransition::drawerMilliseconds, ConsoleTransition::easeOut(), this)),
      lookMotion_(new ConsoleTransition(ConsoleTransition::columnMilliseconds, ConsoleTransition::easeInOut(), this)) {
    setObjectName("mainView");
    // The banner and the drawer fade under reduce motion; the sky key's change is then at once.
    columnMotion_->setFadesUnderReducedMotion(true);
    drawerMotion_->setFadesUnderReducedMotion(true);
    // Each frame makes the layout ask for its sizes again and apply them at once. That calls
    // AlertSlot::setGeometry(), which in turn moves the banner, so rows and banner stay together.
    connect(columnMotion_, &ConsoleTransition::frame, this, [this] {
        if (!columnLayout_) return;
        columnLayout_->invalidate();
        columnLayout_->activate();
    });
    connect(drawerMotion_, &ConsoleTransition::frame, this, &MainView::placeDrawer);
    // A closing drawer is kept until its motion ends and removed here; an open one is put in its
    // final place.
    connect(drawerMotion_, &ConsoleTransition::finished, this, [this] {
        if (leavingDrawer_) {
            leavingDrawer_->hide();
            leavingDrawer_->deleteLater();
            leavingDrawer_ = nullptr;
        }
        placeDrawer();
    });
    connect(lookMotion_, &ConsoleTransition::frame, this, [this] {
        if (lookFade_) lookFade_->update();
    });
    connect(lookMotion_, &ConsoleTransition::finished, this, [this] {
        if (lookFade_) {
            lookFade_->hide();
            lookFade_->deleteLater();
            lookFade_ = nullptr;
        }
    });
    // The banner has to stay until its slide is over, and is told here that it may go. If a new
    // alert came in the meantime, alertPresent_ is true again and the banner stays.
    connect(columnMotion_, &ConsoleTransition::finished, this, [this] {
        if (alert_ && !alertPresent_) alert_->finishLeaving();
        columnFrame();
    });

    setMinimumSize(minimumWidth, minimumHeight);
    setAcceptDrops(true);
    // Built before the connections below, whose handlers work on the content.
    buildContent();

    connect(&model_, &AudioModel::skyChanged, this, &MainView::rebuildIfLookChanged);
    connect(&interface_, &ConsoleInterfaceState::porcelainChanged, this, &MainView::rebuildIfLookChanged);
    connect(&model_, &AudioModel::compactStripsChanged, this, [this] { context_->setCompactStrips(model_.compactStrips()); });
    // The limit notice is a row of the column without any motion, so it needs no transition.
    connect(&model_, &AudioModel::limitNoticeChanged, this, &MainView::syncSections);
    connect(&model_, &AudioModel::showingEventsChanged, this, [this] { syncDrawer(true); });
    connect(&model_, &AudioModel::edgeAlertPulseChanged, this, [this] {
        if (glow_) glow_->setPulse(model_.edgeAlertPulse());
    });
    // One handler serves the four flags. It compares every flag with its sheet, so it does no harm
    // that it cannot tell which one changed.
    for (auto signal : {&AudioModel::showingCalibrationChanged, &AudioModel::showingScenesChanged, &AudioModel::showingHelpChanged,
                        &AudioModel::showingAddChanged})
        connect(&model_, signal, this, &MainView::syncSheets);
    // Without a rebuild, an open sheet stays if the model still names the same entry.
    connect(&model_, &AudioModel::equalizerForChanged, this, [this] { syncEqualizer(false); });
}

MainView::~MainView() {
    // The sheets belong to the window; they go with the view that presented them.
    for (QDialog* d : {calibration_.data(), scenes_.data(), help_.data(), add_.data(), static_cast<QDialog*>(equalizer_.data())})
        if (d) {
            // Cut off first, so that no signal from a dialog being deleted reaches this view
            // during its own destruction. This covers the handler from syncSheets() too, as it was
            // connected with the view as its context.
            d->disconnect(this);
            delete d;
        }
}

// MARK: geometry

bool MainView::isFullScreen(QSizeF size, std::optional<QSizeF> screen) {
    if (!screen) return false;
    // One point of slack on each side: on a screen of 1920 by 1080, a view of 1919 by 1079 still
    // counts as full screen.
    return size.width() >= screen->width() - 1 && size.height() >= screen->height() - 1;
}

bool MainView::isFullScreen(QSizeF size, const QScreen* screen) {
    // Compared with the whole screen, not the part that panels leave free, so a merely maximised
    // window beside a panel does not count.
    return isFullScreen(size, screen ? std::optional<QSizeF>(QSizeF(screen->geometry().size())) : std::nullopt);
}

bool MainView::isFullScreen() const {
    // The screen the window is on, not the primary one: a second monitor may be of another size.
    const QWidget* w = window();
    return isFullScreen(QSizeF(size()), w ? w->screen() : screen());
}

// Gives one name for each of the four combinations, such as "porcelain-light" or "machined-dark".
// rebuildIfLookChanged() compares it with the name of the look that was built.
QString MainView::lookID(bool sky, bool porcelain) {
    return QString(porcelain ? "porcelain-" : "machined-") + (sky ? "light" : "dark");
}

QMargins MainView::groundMargins(bool fullScreen) {
    // In a window the ground stops short of the right and bottom edges; on a full screen it fills
    // the view.
    return QMargins(0, 0, fullScreen ? 0 : windowSide, fullScreen ? 0 : windowBelow);
}

QMargins MainView::columnMargins(bool fullScreen) {
    const QMargins g = groundMargins(fullScreen);
    // Measured from the view's edges, so the ground's own margins are added in. On a full screen
    // this gives 22, 34, 20 and 10.
    return QMargins(22, 34, g.right() + 20, g.bottom() + 10);
}

// MARK: content

void MainView::buildContent() {
    // The rebuild can be set off by the sky key, which is itself part of this content. Deleting it
    // later keeps the key alive until its click has been handled.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    builtLook_ = lookID(model_.sky(), interface_.porcelain());
    content_ = new QWidget(this);
    content_->setObjectName("consoleContent");
    // The old ground goes with the old content. Cleared here so that buildGround() does not delete
    // it as well.
    ground_ = nullptr;
    buildGround();
    glow_ = new EdgeGlow(model_.edgeAlertPulse(), content_);

    column_ = new QWidget(content_);
    column_->setObjectName("consoleColumn");
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(10);
    header_ = new HeaderBar(model_, column_);
    // The old look is pictured before the key switches it, while it is still drawn in its own colours.
    connect(header_->skyToggle(), &SkyToggle::aboutToToggle, this, [this] {
        // A picture is taken only if a fade will be seen. It waits in lookPicture_ until
        // rebuildIfLookChanged() collects it.
        if (!Console::reduceMotion() && isVisible() && content_) lookPicture_ = content_->grab();
    });
    columnLayout_->addWidget(header_);
    // The banners follow the model themselves and hide while it holds nothing for them.
    notice_ = new NoticeBanner(model_, column_);
    columnLayout_->addWidget(notice_);
    alert_ = new DeviceAlertBanner(model_, column_);
    alert_->setLingers(true);
    connect(alert_, &DeviceAlertBanner::alertChanged, this, [this] { syncAlert(true); });
    // The layout owns the slot once it is added. The banner itself is never given to the layout,
    // which would otherwise fix its position and allow no slide.
    alertSlot_ = new AlertSlot(*this);
    columnLayout_->addItem(alertSlot_);
    syncAlert(false);
    limit_ = nullptr;
    bus_ = new OutputBus(model_, column_);
    columnLayout_->addWidget(bus_);
    strips_ = new StripsView(model_, column_);
    // The one row with a stretch factor, so the strips get the height that the other rows leave.
    columnLayout_->addWidget(strips_, 1);
    meter_ = new MasterMeter(model_.meters(), MasterMeter::height(std::max(height(), minimumHeight)), column_);
    columnLayout_->addWidget(meter_);
    tray_ = new NotRunningTray(model_, column_);
    columnLayout_->addWidget(tray_);
    // A child of the content and not of the column, so it can be drawn anywhere over the view.
    balloon_ = new Balloon(model_, content_);
    static_cast<StripsView*>(strips_.data())->setBalloon(balloon_);
    static_cast<NotRunningTray*>(tray_.data())->setBalloon(balloon_);
    // Needs the output bus in the layout already, because the notice is inserted at its position.
    syncSections();
    // Any slide of the old drawer ends before its pointers are dropped. With drawer_ empty,
    // syncDrawer() makes a fresh drawer in the new look if the model is showing events.
    drawerMotion_->finish();
    drawer_ = leavingDrawer_ = nullptr;
    drawerIn_ = false;
    syncDrawer(false);
    place();
    // A child created after its parent became visible stays hidden until it is shown.
    content_->show();
    // The sheet is a separate window that the new content does not replace, so it is closed and
    // opened again in the new look.
    syncEqualizer(true);
}

// Also called by place() when the view enters or leaves full screen, since the ground is built for
// one of the two. The new ground goes below its siblings, which are already there in that case.
void MainView::buildGround() {
    if (ground_) delete ground_;
    builtFullScreen_ = isFullScreen();
    if (interface_.porcelain()) ground_ = new PorcelainGround(content_, builtFullScreen_);
    else ground_ = new ChassisBackground(content_, builtFullScreen_);
    ground_->setObjectName("consoleGround");
    ground_->lower();
    ground_->show();
}

void MainView::rebuildIfLookChanged() {
    // Taken out even if the look turns out to be unchanged, so an old picture cannot turn up in a
    // later change.
    QPixmap picture = std::exchange(lookPicture_, QPixmap());
    if (lookID(model_.sky(), interface_.porcelain()) == builtLook_) return;
    // Ends a fade still under way before lookFade_ is given a new overlay.
    lookMotion_->finish();
    buildContent();
    // No picture means no fade: the new look is simply there. This is the case when the change did
    // not come from the sky key.
    if (picture.isNull()) return;
    // A child of the view itself, so it lies above the new content as a whole.
    lookFade_ = new LookFade(std::move(picture), *lookMotion_, this);
    lookFade_->setGeometry(rect());
    lookFade_->show();
    lookFade_->raise();
    lookMotion_->start(true);
}

void MainView::syncSections() {
    if (!columnLayout_) return;
    // The limit notice sits below the banners, above the output bus, while the model has one.
    const auto& text = model_.limitNotice();
    // Three cases follow: the text is gone, an existing row gets new words, or a new row is made.
    // With neither text nor row, nothing happens.
    if (!text && limit_) {
        columnLayout_->removeWidget(limit_);
        limit_->hide();
        limit_->deleteLater();
        limit_ = nullptr;
    } else if (text && limit_) {
        static_cast<LimitNoticeRow*>(limit_.data())->setText(QString::fromStdString(*text));
    } else if (text) {
        limit_ = new LimitNoticeRow(QString::fromStdString(*text), column_);
        // Inserting at the bus's index pushes the bus down one place.
        columnLayout_->insertWidget(columnLayout_->indexOf(bus_), limit_);
        limit_->show();
    }
}

double MainView::alertTarget(int width) const {
    if (!alertPresent_ || !alert_) return 0;
    const int h = alert_->hasHeightForWidth() ? alert_->heightForWidth(width) : alert_->sizeHint().height();
    // The spacing is part of the target because the layout adds none around an empty item. Without
    // it the banner would touch the row below.
    return std::max(h, alert_->minimumSizeHint().height()) + columnLayout_->spacing();
}

double MainView::alertRoom() const { return alertSlot_ ? alertSlot_->geometry().height() : 0; }

void MainView::syncAlert(bool animated) {
    if (!alert_) return;
    const bool present = model_.deviceAlert().has_value();
    // From wherever the column and the banner stand now, also part way through a slide.
    const double k = columnMotion_->progress();
    alertRoomFrom_ = alertSlot_->geometry().height();
    // Uses the old alertPresent_, so it must come before the next line. A banner withdrawn halfway
    // through its entry gets 0.5 here and leaves from there, without jumping to full opacity
    // first.
    presenceFrom_ = ConsoleTransition::mix(presenceFrom_, alertPresent_ ? 1.0 : 0.0, k);
    alertPresent_ = present;
    // A hidden view takes on the new state without a slide.
    columnMotion_->start(animated && isVisible());
}

void MainView::columnFrame() {
    if (!alert_ || !alertSlot_) return;
    const double k = columnMotion_->progress();
    const double presence = ConsoleTransition::mix(presenceFrom_, alertPresent_ ? 1.0 : 0.0, k);
    const QRect slot = alertSlot_->geometry();
    if (alert_->isHidden()) return;
    // The banner comes down from under the header, its own height, as it fades in (under reduce motion it
    // only fades); it leaves the same way.
    const int w = slot.width();
    const int h = alert_->hasHeightForWidth() ? alert_->heightForWidth(w) : alert_->sizeHint().height();
    // The banner keeps its full height and is only shifted. With a height of 48 and a presence of
    // 0.25 it sits 36 above its slot.
    const int top = slot.top() - (columnMotion_->reduced() ? 0 : int(std::round((1 - presence) * h)));
    alert_->setGeometry(slot.left(), top, w, std::max(h, alert_->minimumSizeHint().height()));
    alert_->setPresence(presence);
    // Kept below the header in the stacking order, so the part that has not come down yet is
    // covered.
    alert_->stackUnder(header_);
}

void MainView::syncDrawer(bool animated) {
    if (!content_) return;
    const bool want = model_.showingEvents();
    // drawer_ is set exactly while the drawer is meant to be open; one on its way out is held in
    // leavingDrawer_ instead.
    if (want == (drawer_ != nullptr)) return;
    // From where the drawer stands now, also part way through its slide.
    drawerFrom_ = ConsoleTransition::mix(drawerFrom_, drawerIn_ ? 1.0 : 0.0, drawerMotion_->progress());
    // Changed only after the start value above was worked out with the old direction.
    drawerIn_ = want;
    if (want) {
        if (leavingDrawer_) {
            // Opened again on its way out: the same drawer comes back.
            drawer_ = std::exchange(leavingDrawer_, nullptr);
            drawer_->setEnabled(true);
            drawer_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        } else {
            drawer_ = makeEventsDrawer(model_, content_);
            // A new drawer starts from outside, whatever value the previous one left.
            drawerFrom_ = 0;
            drawer_->show();
        }
    } else {
        // At most one drawer is leaving at a time; an earlier one is dropped at once.
        if (leavingDrawer_) {
            leavingDrawer_->hide();
            leavingDrawer_->deleteLater();
        }
        // Inert on its way out.
        leavingDrawer_ = std::exchange(drawer_, nullptr);
        leavingDrawer_->setEnabled(false);
        leavingDrawer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    place();
    // It moves in from the trailing edge and fades in (under reduce motion it only fades); it leaves the
    // same way.
    drawerMotion_->start(animated && isVisible());
}

// Places whichever drawer there is, the open one before the leaving one. It serves both resizes
// and frames of the slide.
void MainView::placeDrawer() {
    QWidget* drawer = drawer_ ? drawer_.data() : leavingDrawer_.data();
    if (!drawer) return;
    const QMargins g = groundMargins();
    const int w = std::max(drawer->width(), drawer->sizeHint().width());
    // The same right margin as the column's, so the two end on one line.
    const int x = width() - (g.right() + 20) - w;
    const double shown = ConsoleTransition::mix(drawerFrom_, drawerIn_ ? 1.0 : 0.0, drawerMotion_->progress());
    // The full distance takes the drawer's left edge to the view's right edge, just out of sight.
    // In a view 1200 wide with x at 880, half shown means 160 further right, at 1040.
    const int away = drawerMotion_->reduced() ? 0 : int(std::round((1 - shown) * (width() - x)));
    drawer->setGeometry(x + away, 94, w, height() - 94 - (g.bottom() + 10));
    ConsoleTransition::setOpacity(drawer, shown);
    drawer->raise();
}

// Gives everything its geometry and restores the stacking order, from the ground up through glow,
// column, drawer and balloon to the fading picture. The raise() calls depend on their order, as
// each puts its widget on top.
void MainView::place() {
    if (!content_) return;
    content_->setGeometry(rect());
    // Done before the ground is placed, because it may swap the widget for a new one.
    if (isFullScreen() != builtFullScreen_) buildGround();
    const QRect groundRect = rect().marginsRemoved(groundMargins());
    ground_->setGeometry(groundRect);
    glow_->setGeometry(rect());
    // The glow covers the whole view but is told where the ground lies, which in a window is
    // smaller.
    glow_->setBand(groundRect);
    glow_->raise();
    column_->setGeometry(rect().marginsRemoved(columnMargins()));
    column_->raise();
    if (meter_) meter_->setMeterHeight(MasterMeter::height(height()));
    placeDrawer();
    if (balloon_) {
        balloon_->setGeometry(rect());
        balloon_->raise();
    }
    if (lookFade_) {
        lookFade_->setGeometry(rect());
        lookFade_->raise();
    }
}

void MainView::resizeEvent(QResizeEvent*) {
    // The context hears of the new size before the parts are placed.
    context_->setWindowSize(QSizeF(size()));
    place();
}

void MainView::showEvent(QShowEvent*) {
    place();
    // Sheets asked for while the view was hidden were held back by the visibility checks and open
    // now.
    syncSheets();
    syncEqualizer(false);
}

// MARK: sheets

QWidget* MainView::sheetWindow() { return window(); }

QDialog* MainView::sheet(Sheet which) const {
    switch (which) {
        case Sheet::calibration: return calibration_;
        case Sheet::scenes: return scenes_;
        case Sheet::help: return help_;
        case Sheet::add: return add_;
        case Sheet::equalizer: return equalizer_.data();
    }
    return nullptr;
}

void MainView::syncSheets() {
    const bool shown = isVisible();
    // The calibration sheet opens when its flag turns on; it clears the flag itself when it closes.
    const bool calibration = model_.showingCalibration();
    // Reacts to the flag turning on, not to its being on, so further calls do not open a second
    // sheet.
    if (calibration && !calibrationWanted_ && shown) {
        calibration_ = CalibrationSheet::present(model_, sheetWindow());
        InterfaceThemeRoot::install(calibration_);
    } else if (!calibration && calibration_ && calibration_->isVisible()) {
        calibration_->reject();
    }
    // A request made while hidden is not noted as seen. The call from showEvent() therefore still
    // finds the flag newly on and opens the sheet.
    if (shown || !calibration) calibrationWanted_ = calibration;

    // Binds one flag to one dialog in both directions: the flag opens and closes the dialog, and
    // closing the dialog clears the flag.
    auto bind = [this, shown](QPointer<QDialog>& slot, bool wanted, const std::function<QDialog*()>& make,
                              void (AudioModel::*clear)(bool), const bool& (AudioModel::*flag)() const) {
        if (wanted && !slot && shown) {
            QDialog* dialog = make();
            // Deletion empties the QPointer, which is what allows the sheet to be opened again.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            InterfaceThemeRoot::install(dialog);
            AudioModel* m = &model_;
            connect(dialog, &QDialog::finished, this, [m, clear, flag] {
                // Clears the flag only if it is still on, so a sheet closed because the model
                // turned it off does not set it again.
                if ((m->*flag)()) (m->*clear)(false);
            });
            // Stored before open(), so a further call made while the dialog is opening finds the
            // slot taken.
            slot = dialog;
            dialog->open();
        } else if (!wanted && slot && slot->isVisible()) {
            slot->reject();
        }
    };
    bind(scenes_, model_.showingScenes(), [this] { return makeScenesSheet(model_, sheetWindow()); }, &AudioModel::setShowingScenes,
         &AudioModel::showingScenes);
    bind(help_, model_.showingHelp(), [this] { return new HelpSheet(model_.openSetupGuide, sheetWindow(), model_.desktop); },
         &AudioModel::setShowingHelp, &AudioModel::showingHelp);
    bind(add_, model_.showingAdd(), [this] { return new AddAppSheet(model_, sheetWindow()); }, &AudioModel::setShowingAdd,
         &AudioModel::showingAdd);
}

void MainView::syncEqualizer(bool rebuild) {
    const auto& wanted = model_.equalizerFor();
    // A sheet belongs to one entry. It is replaced when the model names another, or when the look
    // was rebuilt.
    const bool replace = rebuild || (wanted && equalizerEntry_ && !(*wanted == *equalizerEntry_));
    if (equalizer_ && (replace || !wanted)) {
        // Closed without clearing the model's entry when a new sheet takes its place.
        if (wanted) equalizer_->disconnect(&model_);
        equalizer_->reject();
        // Let go at once, so the part below can open the next sheet in the same call.
        equalizer_ = nullptr;
        equalizerEntry_.reset();
    }
    if (wanted && !equalizer_ && isVisible()) {
        equalizer_ = EqualizerSheet::present(model_, sheetWindow(), context_->metrics());
        if (equalizer_) InterfaceThemeRoot::install(equalizer_);
        // Remembered for the comparison above, which decides whether a later change needs a new
        // sheet.
        equalizerEntry_ = wanted;
    }
}

// MARK: drops

void MainView::dragEnterEvent(QDragEnterEvent* event) {
    // Only checks that there are URLs, which is enough to let the drag go on. What they contain is
    // judged at the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainView::dropEvent(QDropEvent* event) {
    // The model decides here, so a drag that was let in can still be turned down.
    if (model_.acceptDrop(*event->mimeData(), std::nullopt)) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace quill
