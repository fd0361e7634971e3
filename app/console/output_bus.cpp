/*
 * Draws the row of output modules and keeps it in step with the audio model. Model signals lead to
 * OutputBus::rebuild(), which matches modules to outputs by id and passes applications, format and
 * paused state on through OutputModule::set(). That method sorts the icons into staying, new and
 * leaving, aims them, and lets one ConsoleTransition per module step them together, so aim() has
 * to come before the transition starts. Leaving icons stay in a list of their own until the
 * transition reports its end. A drop travels the other way, from the module through its callback
 * to the model.
 */
#include "app/console/output_bus.h"
#include "app/kit/app_icon_pictures.h"

#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/console_transition.h"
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
// Distance between the left edges of neighbouring icons: 22 - 7 = 15, so six icons take 5 × 15 +
// 22 = 97 of the 182 points inside a module's margins.
constexpr int iconStep = BusAppIcon::side - 7;  // icons overlap by 7 points
}  // namespace

// MARK: caption

OutputFormatCaption::OutputFormatCaption(QWidget* parent) : QWidget(parent) {
    setFixedHeight(captionHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Mouse events pass through to the module, whose tooltip carries the format summary even when
    // the text here is elided.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

void OutputFormatCaption::setFormat(const std::optional<DeviceFormat>& format) {
    // The format arrives with every rebuild of the bus, so an equal one is dropped here to spare a
    // repaint.
    if (format == format_) return;
    format_ = format;
    update();
}

// Gives one line without a format and two with one; paintEvent() relies on there being a first
// line and checks for the second. In call mode the call-mode line takes the place of the format
// line, and the latency line stays.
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
        // The mark is 9.9 points wide and centred on the first line, so that line's text starts at
        // 9.9 + 4 = 13.9 and is elided to the width left. The second line starts at 0 again.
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

BusAppIcon::BusAppIcon(const AppEntry& entry, bool dimmed, QWidget* parent) : QWidget(parent), dimmed_(dimmed) {
    setFixedSize(side, side + 4);  // room below for the shadow
    // image_ is still null at this point, which makes setEntry() fetch a picture whatever the
    // identity is.
    setEntry(entry, dimmed);
    // Asks for the picture again once pictures have loaded. It reads entry_ at that moment,
    // because the icon may have been given another entry since it was built.
    AppIconPictures::shared().whenLoaded(this, [this] {
        image_ = StripIcon::image(entry_.identity, side * 3);
        update();
    });
}

void BusAppIcon::setEntry(const AppEntry& entry, bool dimmed) {
    // A change of routing alone keeps the picture; a new identity fetches another. The comparison
    // needs the old entry_, so it has to come before the assignment below.
    if (image_.isNull() || !(entry.identity == entry_.identity)) image_ = StripIcon::image(entry.identity, side * 3);
    entry_ = entry;
    dimmed_ = dimmed;
    setToolTip(qs(entry.identity.name) + (dimmed ? QStringLiteral(": set to this speaker, not routed right now")
                                                 : QStringLiteral(": routed here now")));
    update();
}

// Records the start and end of a move without moving anything; step() does that. The start is the
// present place and presence, so aiming again in the middle of a move goes on from there without a
// jump.
void BusAppIcon::aim(int x, double presence) {
    fromX_ = this->x();
    fromPresence_ = presence_;
    toX_ = x;
    toPresence_ = presence;
}

// Places the icon at progress k between the two ends set by aim(). Halfway from x 30 to x 15 is
// 22.5, which rounds to 23.
void BusAppIcon::step(double k) {
    // Exactly where it was aimed at the end, so an icon at rest is drawn plainly.
    presence_ = k == 1 ? toPresence_ : ConsoleTransition::mix(fromPresence_, toPresence_, k);
    move(k == 1 ? toX_ : int(std::round(ConsoleTransition::mix(fromX_, toX_, k))), 0);
    update();
}

void BusAppIcon::paintEvent(QPaintEvent*) {
    if (presence_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Opacity is capped at full while scale() is not, so a presence above 1 shows as a slightly
    // larger icon. At presence 0.5 a dimmed icon has opacity 0.4 × 0.5 = 0.2 and scale 0.3 + 0.7 ×
    // 0.5 = 0.65.
    p.setOpacity(opacity() * std::min(presence_, 1.0));
    const QRectF square(0, 0, side, side);
    if (presence_ != 1) {
        // Scaled about its centre as it comes and goes.
        p.translate(square.center());
        p.scale(scale(), scale());
        p.translate(-square.center());
    }
    Effects::shadow(p, Shapes::continuousRect(square.adjusted(1, 1, -1, -1), side * 0.22), QColor(0, 0, 0, 153), 2,
                    QPointF(0, 2));
    p.drawImage(square, image_);
}

// MARK: module

OutputModule::OutputModule(Drop drop, QWidget* parent)
    : QWidget(parent), drop_(std::move(drop)),
      motion_(new ConsoleTransition(Spring::publication(), this)) {
    // The lists are read afresh on each frame, so set() may move icons between them while the
    // transition runs. Staying and leaving icons and the fading text share the same k.
    connect(motion_, &ConsoleTransition::frame, this, [this](double k) {
        for (BusAppIcon* icon : icons_) icon->step(k);
        for (BusAppIcon* icon : leaving_) icon->step(k);
        if (emptyText_ && emptyFades_) ConsoleTransition::setOpacity(emptyText_, k);
    });
    connect(motion_, &ConsoleTransition::finished, this, [this] {
        for (BusAppIcon* icon : leaving_) {
            icon->hide();
            icon->deleteLater();
        }
        leaving_.clear();
        emptyFades_ = false;
    });
    setFixedWidth(moduleWidth);
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 9, 9, 9);
    column->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    // The colour is a function that reads live_, so set() has to ask for a repaint after changing
    // live_.
    symbol_ = new GlyphView(QString(), 13 * 1.1, [this] { return Paint::qcolor(live_ ? Console::cyan() : Console::text()); },
                            this);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    name_ = new TextView(QString(), KitFonts::system(11, QFont::DemiBold), [] { return Paint::qcolor(Console::text()); }, 1,
                         this);
    header->addWidget(name_, 1, Qt::AlignVCenter);
    lamp_ = new LED(this, false, std::nullopt, 6);
    header->addWidget(lamp_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // This row has no layout: the icons overlap and slide, so they are placed by hand.
    appRow_ = new QWidget(this);
    appRow_->setFixedHeight(BusAppIcon::side);
    column->addWidget(appRow_);
    caption_ = new OutputFormatCaption(this);
    column->addWidget(caption_);
    repaintOnThemeChange(this);
}

// Brings the module to a new state, reusing icons by application id. The loop takes the wanted
// icons out of icons_ or leaving_, so what is left in icons_ afterwards has no place any more.
// Going from [a, b, c] to [b, d], b moves from x 15 to 0, d is created at 15, and a and c go out
// where they stand.
void OutputModule::set(const OutputChoice& output, std::vector<AppEntry> apps, std::optional<DeviceFormat> format,
                       bool isDefault, bool paused, bool animated) {
    output_ = output;
    live_ = !paused && std::any_of(apps.begin(), apps.end(), [](const AppEntry& e) { return e.isRouted && e.isPlaying; });
    symbol_->setName(qs(output.symbol));
    symbol_->update();
    name_->setText(qs(output.name));
    lamp_->setOn(live_);

    const size_t shown = std::min(apps.size(), size_t(iconsShown));
    std::vector<std::string> ids, now;
    for (size_t i = 0; i < shown; ++i) ids.push_back(apps[i].id());
    for (BusAppIcon* icon : icons_) now.push_back(icon->entry().id());
    // Order counts too, so two applications changing places is a change and their icons slide.
    // Applications past the sixth do not count here; they affect the "+n" text.
    const bool changed = ids != now;
    // A change that does not animate lands whatever was moving first; one that does not change the icons
    // leaves their motion running.
    if (changed && !animated) motion_->finish();

    // Removes the icon from the list as well as returning it. The pass over icons_ further down
    // depends on that to find the ones to let go.
    auto take = [](std::vector<BusAppIcon*>& from, const std::string& id) -> BusAppIcon* {
        auto it = std::find_if(from.begin(), from.end(), [&](BusAppIcon* icon) { return icon->entry().id() == id; });
        if (it == from.end()) return nullptr;
        BusAppIcon* icon = *it;
        from.erase(it);
        return icon;
    };
    std::vector<BusAppIcon*> next;
    for (size_t i = 0; i < shown; ++i) {
        // A pause dims the whole row, whatever the routes are.
        const bool dimmed = paused || !apps[i].isRouted;
        BusAppIcon* icon = take(icons_, ids[i]);
        if (!icon && (icon = take(leaving_, ids[i]))) {
            // Back while it was leaving: it turns round from where it stands.
            icon->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        }
        if (icon) {
            icon->setEntry(apps[i], dimmed);
        } else {
            icon = new BusAppIcon(apps[i], dimmed, appRow_);
            icon->move(int(i) * iconStep, 0);
            // Puts the new icon straight into its starting state: gone if it is to fade in, fully
            // shown if not. Without this it would keep its initial presence of 1 and have nothing
            // to fade in from.
            icon->aim(icon->x(), animated ? 0 : 1);
            icon->step(1);
            icon->show();
        }
        next.push_back(icon);
    }
    for (BusAppIcon* icon : icons_) {
        if (animated) {
            // Inert on its way out.
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Still stepped by the frame handler from here, and deleted by the finished handler.
            leaving_.push_back(icon);
        } else {
            icon->hide();
            icon->deleteLater();
        }
    }
    icons_ = std::move(next);
    // Later icons overlap earlier ones.
    for (BusAppIcon* icon : icons_) icon->raise();
    if (changed) {
        // Every icon goes on from where it stands: to its place in the row, or out where it is.
        for (size_t i = 0; i < icons_.size(); ++i) icons_[i]->aim(int(i) * iconStep, 1);
        for (BusAppIcon* icon : leaving_) icon->aim(icon->x(), 0);
        if (animated) motion_->start(true);
        else
            for (BusAppIcon* icon : icons_) icon->step(1);
    }

    // The counter is made anew on each call and exists just while there are more than six
    // applications; overflowText() reads a null pointer as empty.
    delete overflow_;
    overflow_ = nullptr;
    const auto muted = [] { return Paint::qcolor(Console::muted()); };
    const QString empty = apps.empty() ? (isDefault ? QStringLiteral("System default output") : QStringLiteral("No apps sent here"))
                                       : QString();
    if (empty.isEmpty()) {
        delete emptyText_;
        emptyText_ = nullptr;
        emptyFades_ = false;
    } else if (emptyText_) {
        emptyText_->setText(empty);
    } else {
        emptyText_ = new TextView(empty, KitFonts::system(10), muted, 1, appRow_);
        emptyText_->setGeometry(0, 0, moduleWidth - 18, BusAppIcon::side);
        // It fades in over the icons leaving.
        emptyFades_ = motion_->running();
        // Starts from the transition's present progress, so the text does not stand at full
        // strength until the next frame.
        if (emptyFades_) ConsoleTransition::setOpacity(emptyText_, motion_->progress());
        emptyText_->show();
    }
    if (apps.size() > size_t(iconsShown)) {
        // Eight applications give "+2".
        overflow_ = new TextView(QStringLiteral("+%1").arg(qlonglong(apps.size() - iconsShown)),
                                 KitFonts::system(10, QFont::DemiBold), muted, 1, appRow_);
        // 5 × 15 + 22 - 7 + 12 = 102, five points past the right edge of the sixth icon at 97.
        // That leaves 182 - 102 = 80 points for the text.
        const int x = (iconsShown - 1) * iconStep + BusAppIcon::side - 7 + 12;
        overflow_->setGeometry(x, 0, moduleWidth - 18 - x, BusAppIcon::side);
        overflow_->show();
    }
    caption_->setFormat(format);

    const QString summary = format ? qs(format->summary(output.name)) : QString();
    const QString drag = QStringLiteral("Drag an app here from the file manager to play it on %1.").arg(qs(output.name));
    setToolTip(format ? summary + QStringLiteral("\n") + drag : drag);
    const QString count = apps.size() == 1 ? QStringLiteral("1 app") : QStringLiteral("%1 apps").arg(qlonglong(apps.size()));
    setAccessibleName(QStringLiteral("%1, %2 set to it").arg(qs(output.name), count));
    // accessibleValue() returns this same text.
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
    // Just the presence of URLs is checked here. Whether they can be used is known at the drop,
    // from the callback's result.
    if (!event->mimeData()->hasUrls()) return event->ignore();
    event->acceptProposedAction();
    setTargeted(true);
}

void OutputModule::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void OutputModule::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here as well.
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
    // The row keeps its natural width, given by the layout's SetFixedSize below, instead of being
    // squeezed into the viewport.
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

    // Icons come and go with animation only inside a publication that says so.
    const auto follow = [this] { rebuild(model_.publication().value_or(false)); };
    for (auto signal : {&AudioModel::outputsChanged, &AudioModel::defaultOutputUIDChanged, &AudioModel::pausedChanged,
                        &AudioModel::currentRoutesChanged})
        connect(&model_, signal, this, follow);
    // This signal hands rebuild() its own flag. The others go through follow, which counts as not
    // animated outside a publication.
    connect(&model_, &AudioModel::listsPublished, this, &OutputBus::rebuild);
    connect(&model_.outputInfo(), &OutputInfoStore::formatsChanged, this, follow);
    rebuild(false);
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

// Brings the modules in line with the model's outputs. Several signals lead here, so it may run
// repeatedly for one change; set() then finds the icons unchanged and leaves their motion running.
void OutputBus::rebuild(bool animated) {
    // Nothing moves in a console nobody sees.
    animated = animated && isVisible();
    // Modules are kept by output id, so a device that stays keeps its module (and a drag over it).
    std::vector<std::pair<std::string, OutputModule*>> next;
    for (const OutputChoice& output : model_.outputs()) {
        OutputModule* m = module(output.id);
        if (!m) {
            // The callback holds its own copy of the id, because it outlives this loop's reference
            // into the model's list.
            const std::string uid = output.id;
            m = new OutputModule([this, uid](const QMimeData& data) { return model_.acceptDrop(data, uid); }, row_);
        }
        const auto& formats = model_.outputInfo().formats();
        const auto format = formats.find(output.id);
        // Without a default output no module counts as the default.
        const bool isDefault = model_.defaultOutputUID() && *model_.defaultOutputUID() == output.id;
        m->set(output, model_.apps(output.id),
               format == formats.end() ? std::nullopt : std::optional<DeviceFormat>(format->second), isDefault,
               model_.paused(), animated);
        next.emplace_back(output.id, m);
    }
    // Modules whose output is gone leave the layout and are hidden at once, so they take no room
    // while they wait to be deleted.
    for (const auto& [uid, m] : modules_) {
        if (std::none_of(next.begin(), next.end(), [&](const auto& n) { return n.second == m; })) {
            rowLayout_->removeWidget(m);
            m->hide();
            m->deleteLater();
        }
    }
    modules_ = std::move(next);
    // Taking the modules out and adding them again makes the layout follow the model's order, even
    // when nothing but the order changed. The widgets themselves are kept.
    for (const auto& [uid, m] : modules_) rowLayout_->removeWidget(m);
    for (const auto& [uid, m] : modules_) {
        rowLayout_->addWidget(m, 0, Qt::AlignVCenter);
        m->show();
    }
    row_->adjustSize();
    // The scroll area is held to the row's height, with 8 points as the least.
    scroll_->setFixedHeight(std::max(row_->sizeHint().height(), 8));
}

}  // namespace quill
