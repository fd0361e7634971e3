#include "app/console/main_view.h"

#include "app/console/console_scenes.h"
#include "app/console/edge_glow.h"
#include "app/console/header_bar.h"
#include "app/console/help_sheet.h"
#include "app/equalizer/equalizer_sheet.h"
#include "app/kit/chrome.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/setup/calibration_sheet.h"
#include "app/strips/strip_meters.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>

namespace quill {

namespace {

// The console's middle sections, until their own views are built: empty views that keep their places.
QWidget* section(const char* name, QWidget* parent, int height = 0) {
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    if (height >= 0) w->setFixedHeight(height);
    return w;
}

QWidget* makeNoticeBanner(AudioModel&, QWidget* parent) { return section("noticeBanner", parent); }
QWidget* makeDeviceAlertBanner(AudioModel&, QWidget* parent) { return section("deviceAlertBanner", parent); }
QWidget* makeLimitNoticeRow(const QString&, QWidget* parent) { return section("limitNoticeRow", parent); }
QWidget* makeOutputBus(AudioModel&, QWidget* parent) { return section("outputBus", parent); }
QWidget* makeStripsView(AudioModel&, QWidget* parent) {
    QWidget* w = section("stripsView", parent, -1);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return w;
}
QWidget* makeNotRunningTray(AudioModel&, QWidget* parent) { return section("notRunningTray", parent); }

QDialog* makeAddAppSheet(AudioModel&, QWidget* window) {
    auto* sheet = new QDialog(window);
    sheet->setObjectName("addAppSheet");
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(480, 580);
    return sheet;
}

}  // namespace

MainView::MainView(AudioModel& model, QWidget* parent) : MainView(model, ConsoleInterfaceState::shared(), parent) {}

MainView::MainView(AudioModel& model, ConsoleInterfaceState& interface, QWidget* parent)
    : QWidget(parent), model_(model), interface_(interface),
      context_(new ConsoleContext(this, ConsoleMetrics::base, model.compactStrips())) {
    setObjectName("mainView");
    setMinimumSize(minimumWidth, minimumHeight);
    setAcceptDrops(true);
    buildContent();

    connect(&model_, &AudioModel::skyChanged, this, &MainView::rebuildIfLookChanged);
    connect(&interface_, &ConsoleInterfaceState::porcelainChanged, this, &MainView::rebuildIfLookChanged);
    connect(&model_, &AudioModel::compactStripsChanged, this, [this] { context_->setCompactStrips(model_.compactStrips()); });
    for (auto signal : {&AudioModel::noticeChanged, &AudioModel::deviceAlertChanged, &AudioModel::limitNoticeChanged})
        connect(&model_, signal, this, &MainView::syncSections);
    connect(&model_, &AudioModel::showingEventsChanged, this, &MainView::syncDrawer);
    connect(&model_, &AudioModel::edgeAlertPulseChanged, this, [this] {
        if (glow_) glow_->setPulse(model_.edgeAlertPulse());
    });
    for (auto signal : {&AudioModel::showingCalibrationChanged, &AudioModel::showingScenesChanged, &AudioModel::showingHelpChanged,
                        &AudioModel::showingAddChanged})
        connect(&model_, signal, this, &MainView::syncSheets);
    connect(&model_, &AudioModel::equalizerForChanged, this, [this] { syncEqualizer(false); });
}

MainView::~MainView() {
    // The sheets belong to the window; they go with the view that presented them.
    for (QDialog* d : {calibration_.data(), scenes_.data(), help_.data(), add_.data(), static_cast<QDialog*>(equalizer_.data())})
        if (d) {
            d->disconnect(this);
            delete d;
        }
}

// MARK: geometry

bool MainView::isFullScreen(QSizeF size, std::optional<QSizeF> screen) {
    if (!screen) return false;
    return size.width() >= screen->width() - 1 && size.height() >= screen->height() - 1;
}

bool MainView::isFullScreen(QSizeF size, const QScreen* screen) {
    return isFullScreen(size, screen ? std::optional<QSizeF>(QSizeF(screen->geometry().size())) : std::nullopt);
}

bool MainView::isFullScreen() const {
    // The screen the window is on, not the primary one: a second monitor may be of another size.
    const QWidget* w = window();
    return isFullScreen(QSizeF(size()), w ? w->screen() : screen());
}

QString MainView::lookID(bool sky, bool porcelain) {
    return QString(porcelain ? "porcelain-" : "machined-") + (sky ? "light" : "dark");
}

QMargins MainView::groundMargins(bool fullScreen) {
    return QMargins(0, 0, fullScreen ? 0 : windowSide, fullScreen ? 0 : windowBelow);
}

QMargins MainView::columnMargins(bool fullScreen) {
    const QMargins g = groundMargins(fullScreen);
    return QMargins(22, 34, g.right() + 20, g.bottom() + 10);
}

// MARK: content

void MainView::buildContent() {
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    builtLook_ = lookID(model_.sky(), interface_.porcelain());
    content_ = new QWidget(this);
    content_->setObjectName("consoleContent");
    ground_ = nullptr;
    buildGround();
    glow_ = new EdgeGlow(model_.edgeAlertPulse(), content_);

    column_ = new QWidget(content_);
    column_->setObjectName("consoleColumn");
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(10);
    header_ = new HeaderBar(model_, column_);
    columnLayout_->addWidget(header_);
    notice_ = alert_ = limit_ = nullptr;
    bus_ = makeOutputBus(model_, column_);
    columnLayout_->addWidget(bus_);
    strips_ = makeStripsView(model_, column_);
    columnLayout_->addWidget(strips_, 1);
    meter_ = new MasterMeter(model_.meters(), MasterMeter::height(std::max(height(), minimumHeight)), column_);
    columnLayout_->addWidget(meter_, 0, Qt::AlignLeft);
    tray_ = makeNotRunningTray(model_, column_);
    columnLayout_->addWidget(tray_);
    syncSections();
    drawer_ = nullptr;
    syncDrawer();
    place();
    content_->show();
    syncEqualizer(true);
}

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
    if (lookID(model_.sky(), interface_.porcelain()) != builtLook_) buildContent();
}

void MainView::syncSections() {
    if (!columnLayout_) return;
    // Between the header and the output bus, in this order: notice, device alert, limit notice.
    auto keep = [this](QPointer<QWidget>& slot, bool wanted, const std::function<QWidget*()>& make, QWidget* after) {
        if (!wanted) {
            if (slot) {
                columnLayout_->removeWidget(slot);
                slot->hide();
                slot->deleteLater();
                slot = nullptr;
            }
            return;
        }
        if (slot) return;
        slot = make();
        columnLayout_->insertWidget(columnLayout_->indexOf(after) + 1, slot);
        slot->show();
    };
    keep(notice_, model_.notice().has_value(), [this] { return makeNoticeBanner(model_, column_); }, header_);
    keep(alert_, model_.deviceAlert().has_value(), [this] { return makeDeviceAlertBanner(model_, column_); },
         notice_ ? notice_.data() : header_.data());
    const auto limit = model_.limitNotice();
    keep(limit_, limit.has_value(), [this, limit] { return makeLimitNoticeRow(QString::fromStdString(*limit), column_); },
         alert_ ? alert_.data() : notice_ ? notice_.data() : header_.data());
}

void MainView::syncDrawer() {
    if (!content_) return;
    if (model_.showingEvents() && !drawer_) {
        drawer_ = makeEventsDrawer(model_, content_);
        drawer_->show();
        place();
    } else if (!model_.showingEvents() && drawer_) {
        drawer_->hide();
        drawer_->deleteLater();
        drawer_ = nullptr;
    }
}

void MainView::place() {
    if (!content_) return;
    content_->setGeometry(rect());
    if (isFullScreen() != builtFullScreen_) buildGround();
    const QRect groundRect = rect().marginsRemoved(groundMargins());
    ground_->setGeometry(groundRect);
    glow_->setGeometry(rect());
    glow_->setBand(groundRect);
    glow_->raise();
    column_->setGeometry(rect().marginsRemoved(columnMargins()));
    column_->raise();
    if (meter_) meter_->setMeterHeight(MasterMeter::height(height()));
    if (drawer_) {
        const QMargins g = groundMargins();
        const int w = std::max(drawer_->width(), drawer_->sizeHint().width());
        drawer_->setGeometry(width() - (g.right() + 20) - w, 94, w, height() - 94 - (g.bottom() + 10));
        drawer_->raise();
    }
}

void MainView::resizeEvent(QResizeEvent*) {
    context_->setWindowSize(QSizeF(size()));
    place();
}

void MainView::showEvent(QShowEvent*) {
    place();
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
    if (calibration && !calibrationWanted_ && shown) {
        calibration_ = CalibrationSheet::present(model_, sheetWindow());
        InterfaceThemeRoot::install(calibration_);
    } else if (!calibration && calibration_ && calibration_->isVisible()) {
        calibration_->reject();
    }
    if (shown || !calibration) calibrationWanted_ = calibration;

    auto bind = [this, shown](QPointer<QDialog>& slot, bool wanted, const std::function<QDialog*()>& make,
                              void (AudioModel::*clear)(bool), const bool& (AudioModel::*flag)() const) {
        if (wanted && !slot && shown) {
            QDialog* dialog = make();
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            InterfaceThemeRoot::install(dialog);
            AudioModel* m = &model_;
            connect(dialog, &QDialog::finished, this, [m, clear, flag] {
                if ((m->*flag)()) (m->*clear)(false);
            });
            slot = dialog;
            dialog->open();
        } else if (!wanted && slot && slot->isVisible()) {
            slot->reject();
        }
    };
    bind(scenes_, model_.showingScenes(), [this] { return makeScenesSheet(model_, sheetWindow()); }, &AudioModel::setShowingScenes,
         &AudioModel::showingScenes);
    bind(help_, model_.showingHelp(), [this] { return new HelpSheet(model_.openSetupGuide, sheetWindow()); },
         &AudioModel::setShowingHelp, &AudioModel::showingHelp);
    bind(add_, model_.showingAdd(), [this] { return makeAddAppSheet(model_, sheetWindow()); }, &AudioModel::setShowingAdd,
         &AudioModel::showingAdd);
}

void MainView::syncEqualizer(bool rebuild) {
    const auto& wanted = model_.equalizerFor();
    const bool replace = rebuild || (wanted && equalizerEntry_ && !(*wanted == *equalizerEntry_));
    if (equalizer_ && (replace || !wanted)) {
        // Closed without clearing the model's entry when a new sheet takes its place.
        if (wanted) equalizer_->disconnect(&model_);
        equalizer_->reject();
        equalizer_ = nullptr;
        equalizerEntry_.reset();
    }
    if (wanted && !equalizer_ && isVisible()) {
        equalizer_ = EqualizerSheet::present(model_, sheetWindow(), context_->metrics());
        if (equalizer_) InterfaceThemeRoot::install(equalizer_);
        equalizerEntry_ = wanted;
    }
}

// MARK: drops

void MainView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainView::dropEvent(QDropEvent* event) {
    if (model_.acceptDrop(*event->mimeData(), std::nullopt)) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace quill
