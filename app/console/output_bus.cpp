#include "app/console/output_bus.h"
#include "app/kit/app_icon_pictures.h"

#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/scribble_strip.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
QFont captionFont() { return KitFonts::system(10); }
constexpr int iconStep = BusAppIcon::side - 7;  // icons overlap by 7 points
}  // namespace

// MARK: caption

OutputFormatCaption::OutputFormatCaption(QWidget* parent) : QWidget(parent) {
    setFixedHeight(captionHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

void OutputFormatCaption::setFormat(const std::optional<DeviceFormat>& format) {
    if (format == format_) return;
    format_ = format;
    update();
}

QStringList OutputFormatCaption::lines() const {
    if (!format_) return {QStringLiteral("Format not reported")};
    return {qs(format_->isCallMode() ? format_->callModeLine() : format_->formatLine()), qs(format_->latencyLine())};
}

QColor OutputFormatCaption::firstLineColour() const {
    return Paint::qcolor(warns() ? Console::text() : Console::muted());
}

void OutputFormatCaption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = captionFont();
    const QFontMetricsF m(font);
    p.setFont(font);
    const QStringList texts = lines();
    const double lineHeight = m.height();
    double x = 0;
    if (warns()) {
        const double side = 9 * 1.1;
        DeviceGlyphs::paint(p, QStringLiteral("exclamationmark.triangle.fill"),
                            QRectF(0, (lineHeight - side) / 2, side, side), Paint::qcolor(Console::amber()), true);
        x = side + 4;
    }
    p.setPen(firstLineColour());
    p.drawText(QRectF(x, 0, width() - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               m.elidedText(texts.front(), Qt::ElideRight, width() - x));
    if (texts.size() > 1) {
        p.setPen(Paint::qcolor(Console::muted()));
        p.drawText(QRectF(0, lineHeight + 1, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(texts[1], Qt::ElideRight, width()));
    }
}

// MARK: icon

BusAppIcon::BusAppIcon(const AppEntry& entry, bool dimmed, QWidget* parent)
    : QWidget(parent), entry_(entry), dimmed_(dimmed) {
    setFixedSize(side, side + 4);  // room below for the shadow
    image_ = StripIcon::image(entry.identity, side * 3);
    AppIconPictures::shared().whenLoaded(this, [this] {
        image_ = StripIcon::image(entry_.identity, side * 3);
        update();
    });
    setToolTip(qs(entry.identity.name) + (dimmed ? QStringLiteral(": set to this speaker, not routed right now")
                                                 : QStringLiteral(": routed here now")));
}

void BusAppIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity());
    const QRectF square(0, 0, side, side);
    Effects::shadow(p, Shapes::continuousRect(square.adjusted(1, 1, -1, -1), side * 0.22), QColor(0, 0, 0, 153), 2,
                    QPointF(0, 2));
    p.drawImage(square, image_);
}

// MARK: module

OutputModule::OutputModule(Drop drop, QWidget* parent) : QWidget(parent), drop_(std::move(drop)) {
    setFixedWidth(moduleWidth);
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 9, 9, 9);
    column->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    symbol_ = new GlyphView(QString(), 13 * 1.1, [this] { return Paint::qcolor(live_ ? Console::cyan() : Console::text()); },
                            this);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    name_ = new TextView(QString(), KitFonts::system(11, QFont::DemiBold), [] { return Paint::qcolor(Console::text()); }, 1,
                         this);
    header->addWidget(name_, 1, Qt::AlignVCenter);
    lamp_ = new LED(this, false, std::nullopt, 6);
    header->addWidget(lamp_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    appRow_ = new QWidget(this);
    appRow_->setFixedHeight(BusAppIcon::side);
    column->addWidget(appRow_);
    caption_ = new OutputFormatCaption(this);
    column->addWidget(caption_);
    repaintOnThemeChange(this);
}

void OutputModule::set(const OutputChoice& output, std::vector<AppEntry> apps, std::optional<DeviceFormat> format,
                       bool isDefault, bool paused) {
    output_ = output;
    live_ = !paused && std::any_of(apps.begin(), apps.end(), [](const AppEntry& e) { return e.isRouted && e.isPlaying; });
    symbol_->setName(qs(output.symbol));
    symbol_->update();
    name_->setText(qs(output.name));
    lamp_->setOn(live_);

    for (BusAppIcon* icon : icons_) icon->deleteLater();
    icons_.clear();
    delete emptyText_;
    emptyText_ = nullptr;
    delete overflow_;
    overflow_ = nullptr;
    const auto muted = [] { return Paint::qcolor(Console::muted()); };
    if (apps.empty()) {
        emptyText_ = new TextView(isDefault ? QStringLiteral("System default output") : QStringLiteral("No apps sent here"),
                                  KitFonts::system(10), muted, 1, appRow_);
        emptyText_->setGeometry(0, 0, moduleWidth - 18, BusAppIcon::side);
        emptyText_->show();
    } else {
        const size_t shown = std::min(apps.size(), size_t(iconsShown));
        for (size_t i = 0; i < shown; ++i) {
            auto* icon = new BusAppIcon(apps[i], paused || !apps[i].isRouted, appRow_);
            icon->move(int(i) * iconStep, 0);
            icon->show();
            icons_.push_back(icon);
        }
        if (apps.size() > size_t(iconsShown)) {
            overflow_ = new TextView(QStringLiteral("+%1").arg(qlonglong(apps.size() - iconsShown)),
                                     KitFonts::system(10, QFont::DemiBold), muted, 1, appRow_);
            const int x = (iconsShown - 1) * iconStep + BusAppIcon::side - 7 + 12;
            overflow_->setGeometry(x, 0, moduleWidth - 18 - x, BusAppIcon::side);
            overflow_->show();
        }
    }
    caption_->setFormat(format);

    const QString summary = format ? qs(format->summary(output.name)) : QString();
    const QString drag = QStringLiteral("Drag an app here from the file manager to play it on %1.").arg(qs(output.name));
    setToolTip(format ? summary + QStringLiteral("\n") + drag : drag);
    const QString count = apps.size() == 1 ? QStringLiteral("1 app") : QStringLiteral("%1 apps").arg(qlonglong(apps.size()));
    setAccessibleName(QStringLiteral("%1, %2 set to it").arg(qs(output.name), count));
    setAccessibleDescription(format ? summary : QStringLiteral("Format not reported"));
    update();
}

QString OutputModule::overflowText() const { return overflow_ ? overflow_->text() : QString(); }
QString OutputModule::emptyText() const { return emptyText_ ? emptyText_->text() : QString(); }

void OutputModule::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    update();
}

void OutputModule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    ConsolePanel::paint(p, r, 12, live_);
    if (targeted_) {
        const bool porcelain = ConsoleInterface::porcelain();
        Shapes::innerBorder(p, r, porcelain ? 4 : 12, 2,
                            Paint::qcolor(porcelain ? Porcelain::text() : Console::cyan()));
    }
}

void OutputModule::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return event->ignore();
    event->acceptProposedAction();
    setTargeted(true);
}

void OutputModule::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void OutputModule::dropEvent(QDropEvent* event) {
    setTargeted(false);
    if (drop_ && drop_(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

// MARK: bus

OutputBus::OutputBus(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(new ConsoleSectionLabel(QStringLiteral("Output bus"), this, 9), 0, Qt::AlignLeft);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 4, 20, 4);
    rowLayout_->setSpacing(12);
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    scroll_->setWidget(row_);
    // After setWidget, which fills the row's background.
    row_->setAutoFillBackground(false);
    column->addWidget(scroll_);

    for (auto signal : {&AudioModel::outputsChanged, &AudioModel::defaultOutputUIDChanged, &AudioModel::pausedChanged,
                        &AudioModel::currentRoutesChanged})
        connect(&model_, signal, this, &OutputBus::rebuild);
    connect(&model_, &AudioModel::listsPublished, this, &OutputBus::rebuild);
    connect(&model_.outputInfo(), &OutputInfoStore::formatsChanged, this, &OutputBus::rebuild);
    rebuild();
}

std::vector<OutputModule*> OutputBus::modules() const {
    std::vector<OutputModule*> out;
    for (const auto& [uid, m] : modules_) out.push_back(m);
    return out;
}

OutputModule* OutputBus::module(const std::string& uid) const {
    for (const auto& [id, m] : modules_)
        if (id == uid) return m;
    return nullptr;
}

void OutputBus::rebuild() {
    // Modules are kept by output id, so a device that stays keeps its module (and a drag over it).
    std::vector<std::pair<std::string, OutputModule*>> next;
    for (const OutputChoice& output : model_.outputs()) {
        OutputModule* m = module(output.id);
        if (!m) {
            const std::string uid = output.id;
            m = new OutputModule([this, uid](const QMimeData& data) { return model_.acceptDrop(data, uid); }, row_);
        }
        const auto& formats = model_.outputInfo().formats();
        const auto format = formats.find(output.id);
        const bool isDefault = model_.defaultOutputUID() && *model_.defaultOutputUID() == output.id;
        m->set(output, model_.apps(output.id),
               format == formats.end() ? std::nullopt : std::optional<DeviceFormat>(format->second), isDefault,
               model_.paused());
        next.emplace_back(output.id, m);
    }
    for (const auto& [uid, m] : modules_) {
        if (std::none_of(next.begin(), next.end(), [&](const auto& n) { return n.second == m; })) {
            rowLayout_->removeWidget(m);
            m->hide();
            m->deleteLater();
        }
    }
    modules_ = std::move(next);
    for (const auto& [uid, m] : modules_) rowLayout_->removeWidget(m);
    for (const auto& [uid, m] : modules_) {
        rowLayout_->addWidget(m, 0, Qt::AlignVCenter);
        m->show();
    }
    row_->adjustSize();
    scroll_->setFixedHeight(std::max(row_->sizeHint().height(), 8));
}

}  // namespace quill
