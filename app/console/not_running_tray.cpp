/*
 * Shows the console's applications that are not running as a row of icons, each opening a popover
 * with a full channel strip for setting the application up in advance. The tray rebuilds on two
 * model signals, matching icons to the model's list by application id so that surviving ones keep
 * their widget. Around each rebuild it informs the balloon in a fixed order: publishing first,
 * leaving while the old icon is still in the row, arriving once the new row is laid out. An icon
 * owns its hover animation and its popover, and the popover deletes itself when hidden.
 */
#include "app/console/not_running_tray.h"
#include "app/kit/app_icon_pictures.h"
#include "app/kit/plain_text.h"

#include "app/console/balloon.h"
#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/channel_strip.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_layout.h"
#include "app/strips/strip_popover.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// MARK: popover

TrayPopover::TrayPopover(AudioModel& model, const AppEntry& entry, QWidget* anchor)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The strip inside sees the console's scale but never the narrow form.
    const ConsoleMetrics metrics = ConsoleMetricsSource::metricsFor(anchor);
    auto* holder = new QWidget(this);
    // The context is attached to the holder before the strip is created, so it is in place when
    // the strip's constructor runs.
    new StripContext(holder, metrics, false);
    strip_ = new ChannelStrip(model, entry, holder);
    const StripLayout layout(metrics, false);
    const int w = int(std::round(layout.width()));
    // The height follows the number of outputs the entry has now; nothing here resizes the popover
    // afterwards.
    const int h = int(std::round(layout.height(int(entry.outputs().size()), metrics.pt(220))));
    strip_->setGeometry(0, 0, w, h);
    // The margin counts on both sides, the arrow once, because it sits on a single edge.
    resize(w + 2 * margin, h + 2 * margin + arrowLength);
    // Below the icon, its arrow on the top edge; above it, the arrow below, when the screen has no room
    // underneath (the tray lies along the bottom of the window).
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    const QPoint above = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    const QScreen* screen = anchor->screen();
    // Goes above only when it does not fit below and does fit above; with too little room either
    // way it stays below. With a usable screen from 0 to 1079, a height of 500 and an icon from
    // 1000 to 1040, below would end at 1540, so it moves above and starts at 500.
    arrowOnTop_ = !screen || below.y() + height() <= screen->availableGeometry().bottom() ||
                  above.y() - height() < screen->availableGeometry().top();
    // An arrow on top pushes the strip down by its length; an arrow below leaves the top margin
    // alone.
    holder->setGeometry(margin, (arrowOnTop_ ? arrowLength : 0) + margin, w, h);
    move(below.x() - width() / 2, arrowOnTop_ ? below.y() : above.y() - height());
    repaintOnThemeChange(this);
}

void TrayPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point insets keep the one-point outline inside the widget and on whole pixels.
    const QRectF body = arrowOnTop_ ? QRectF(rect()).adjusted(0.5, arrowLength + 0.5, -0.5, -0.5)
                                    : QRectF(rect()).adjusted(0.5, 0.5, -0.5, -arrowLength - 0.5);
    QPainterPath shape = Shapes::continuousRect(body, StripPopover::cornerRadius);
    QPainterPath arrow;
    const double cx = width() / 2.0;
    // The arrow's base lies half a point inside the body, so the union below yields one outline
    // with no line between the two.
    const double base = arrowOnTop_ ? arrowLength + 1 : height() - arrowLength - 1;
    const double tip = arrowOnTop_ ? 0.5 : height() - 0.5;
    arrow.moveTo(cx - arrowLength, base);
    arrow.lineTo(cx, tip);
    arrow.lineTo(cx + arrowLength, base);
    arrow.closeSubpath();
    shape = shape.united(arrow);
    if (ConsoleInterface::porcelain()) {
        p.fillPath(shape, Console::sky() ? QColor(250, 247, 240) : QColor(28, 26, 24));
        p.strokePath(shape, QPen(Paint::qcolor(Porcelain::text(), 0.25), 1));
    } else {
        p.fillPath(shape, Paint::vertical(Gradient::even({Console::panelTop(), Console::panelBottom()}), body));
        p.strokePath(shape, QPen(Paint::qcolor(Console::hairline()), 1));
    }
}

void TrayPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Closing hides the widget, which leads to hideEvent and so to its deletion.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Every way of dismissing the popover ends here, a click outside included. Deletion is deferred
// because the widget is still handling its own event.
void TrayPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    deleteLater();
}

// MARK: icon

TrayIcon::TrayIcon(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : QAbstractButton(parent), model_(model), entry_(entry), hover_(new ConsoleTransition(Spring::hover(), this)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    // The target is read on each frame, so a change of hover redirects the motion. The last frame
    // sets the target itself rather than a mix, leaving no rounding remainder in the scale.
    connect(hover_, &ConsoleTransition::frame, this, [this](double k) {
        const double target = hovering_ ? hoverScale : 1.0;
        scale_ = k == 1 ? target : ConsoleTransition::mix(scaleFrom_, target, k);
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &TrayIcon::openPopover);
    // Fetches the image again once the pictures are loaded, using the entry held at that moment,
    // which may be newer than the constructor's.
    AppIconPictures::shared().whenLoaded(this, [this] {
        image_ = StripIcon::image(entry_.identity, side * 3);
        update();
    });
    // entry_ already holds this entry, so the identities match; it is the still empty image that
    // makes this first call fetch one.
    setEntry(entry);
}

void TrayIcon::setEntry(const AppEntry& entry) {
    // Compared before entry_ is overwritten, otherwise a new identity would go unnoticed and the
    // old picture would stay. A republished entry with the same identity keeps its image.
    if (!(entry.identity == entry_.identity) || image_.isNull()) image_ = StripIcon::image(entry.identity, side * 3);
    entry_ = entry;
    setToolTip(description());
    setAccessibleName(description());
    update();
}

QString TrayIcon::description() const {
    const QString name = qs(entry_.identity.name);
    // Both values are filled in by one arg call, so a percent sign and digit inside an
    // application's name is not taken for a placeholder.
    if (setUp()) return QStringLiteral("%1 plays on %2 when it starts").arg(name, qs(model_.outputName(entry_)));
    return name + QStringLiteral(": click to choose its speaker");
}

QSize TrayIcon::sizeHint() const {
    // Room for the hover scale and the shadow.
    const int px = int(std::ceil(side * hoverScale)) + 4;
    return QSize(px, px);
}

void TrayIcon::setHovering(bool hovering) {
    // A repeated enter or leave must not restart the motion.
    if (hovering == hovering_) return;
    // Set before the start below, because the frame handler reads it and the first frame may come
    // at once. Starting from the present scale means that a pointer leaving halfway shrinks the
    // icon from there, without a jump.
    hovering_ = hovering;
    // From where it stands; at once under reduce motion.
    scaleFrom_ = scale_;
    hover_->start(true);
}

void TrayIcon::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void TrayIcon::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void TrayIcon::openPopover() {
    // One popover per icon: further requests are ignored while it is there.
    if (popover_) return;
    popover_ = new TrayPopover(model_, entry_, this);
    popover_->show();
}

QMenu* TrayIcon::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu belongs to the given parent and may outlast the icon, so the icon is checked again
    // when the row is chosen.
    QPointer<TrayIcon> self(this);
    connect(menu->addAction(QStringLiteral("Set Up %1\u2026").arg(PlainText::mnemonicSafe(qs(entry_.identity.name)))), &QAction::triggered, menu,
            [self] {
                if (self) self->openPopover();
            });
    // This row works on a copy of the entry and on the model, not on the icon, so it still works
    // if the icon has gone by then.
    const AppEntry entry = entry_;
    AudioModel* model = &model_;
    connect(menu->addAction(QStringLiteral("Remove from Console")), &QAction::triggered, menu,
            [model, entry] { model->hide(entry); });
    return menu;
}

void TrayIcon::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup does not wait for a choice, so the menu is left to free itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TrayIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Sits one point above the middle, which leaves more room below for the shadow. Moving the
    // origin there makes the hover scale grow from the icon's centre.
    const QPointF centre = QRectF(rect()).center() - QPointF(0, 1);
    p.translate(centre);
    p.scale(scale_, scale_);
    const QRectF square(-side / 2.0, -side / 2.0, side, side);
    Effects::shadow(p, Shapes::continuousRect(square.adjusted(1, 1, -1, -1), side * 0.22), QColor(0, 0, 0, 115), 3,
                    QPointF(0, 2));
    // The opacity covers the picture alone: the shadow is drawn before it and the lamp after it,
    // both at full strength. The scale was set outside this pair, so the lamp still grows with the
    // icon.
    p.save();
    p.setOpacity(iconOpacity());
    p.drawImage(square, image_);
    p.restore();
    if (lampShown()) LED::paint(p, square.bottomRight() - QPointF(3, 3), true, Console::cyan(), 6);
}

// MARK: tray

NotRunningTray::NotRunningTray(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(trayHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    // Passed as a function rather than a colour, so the text can ask for the colour again after a
    // change of theme.
    const auto muted = [] { return Paint::qcolor(Console::muted()); };
    auto* title = new TextView(QStringLiteral("NOT RUNNING"), KitFonts::tracked(KitFonts::system(9, QFont::Bold), 1.2), muted,
                               1, this);
    auto* hint = new TextView(QStringLiteral("Click to set up"), KitFonts::system(9), muted, 1, this);
    for (TextView* t : {title, hint}) {
        // Fixed at their natural size, so a narrow window takes its room from the scrolling row.
        t->setFixedSize(t->sizeHint());
        titles->addWidget(t);
    }
    row->addLayout(titles);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(2, 4, 2, 4);
    rowLayout_->setSpacing(9);
    // Makes the row as wide as its icons; with widgetResizable off, what does not fit scrolls
    // instead of being squeezed.
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    empty_ = new TextView(QStringLiteral("Every app on the console is open"), KitFonts::system(10), muted, 1, row_);
    rowLayout_->addWidget(empty_, 0, Qt::AlignVCenter);
    scroll_->setWidget(row_);
    // Has to follow setWidget, which switches the widget's background fill on. Filled backgrounds
    // would cover the well painted by the tray.
    row_->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    row->addWidget(scroll_, 1, Qt::AlignVCenter);
    scroll_->setFixedHeight(trayHeight - 4);

    // Both signals may come for one change; a second pass over the same list finds its icons by id
    // and keeps them.
    connect(&model_, &AudioModel::notRunningChanged, this, &NotRunningTray::rebuild);
    connect(&model_, &AudioModel::listsPublished, this, &NotRunningTray::rebuild);
    repaintOnThemeChange(this);
    rebuild();
}

std::vector<TrayIcon*> NotRunningTray::icons() const {
    std::vector<TrayIcon*> out;
    for (const auto& [id, icon] : icons_) out.push_back(icon);
    return out;
}

TrayIcon* NotRunningTray::icon(const std::string& id) const {
    for (const auto& [key, icon] : icons_)
        if (key == id) return icon;
    return nullptr;
}

// isHidden tells whether the text was hidden on purpose, so the answer holds even before the
// window is shown, when isVisible would be false.
QString NotRunningTray::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

void NotRunningTray::setBalloon(Balloon* balloon) {
    balloon_ = balloon;
    if (!balloon) return;
    // The area is the viewport, the part of the row that can be seen. The callback reads icons_ at
    // each call, so it reports the present icons without registering again after a rebuild.
    balloon->setArea(Balloon::Kind::trayIcon, scroll_->viewport(), [this] {
        std::vector<Balloon::Member> out;
        for (const auto& [id, icon] : icons_) out.push_back(Balloon::Member{id, icon});
        return out;
    });
}

void NotRunningTray::rebuild() {
    // Comes before any change, while the old icons are still in their places.
    if (balloon_) balloon_->publishing();
    // Icons are kept by application id, so an open popover survives a republished list.
    std::vector<std::pair<std::string, TrayIcon*>> next;
    std::vector<TrayIcon*> arrived;
    // Collects the icons in the model's order, looking them up in the old list. From A, B, C to C,
    // A, D, the icons C and A are reused, D is created and B is left for the loop below.
    for (const AppEntry& e : model_.notRunning()) {
        TrayIcon* icon = this->icon(e.id());
        if (icon) {
            icon->setEntry(e);
        } else {
            icon = new TrayIcon(model_, e, row_);
            arrived.push_back(icon);
        }
        next.emplace_back(e.id(), icon);
    }
    for (const auto& [id, icon] : icons_)
        if (std::none_of(next.begin(), next.end(), [&](const auto& n) { return n.second == icon; })) {
            // The balloon is told first, while the icon still has its place in the layout; removal
            // and retirement follow.
            if (balloon_) balloon_->leaving(id, icon, Balloon::Kind::trayIcon);
            rowLayout_->removeWidget(icon);
            retire(icon);
        }
    icons_ = std::move(next);
    empty_->setVisible(icons_.empty());
    // All icons are taken out and added again because addWidget appends, and this is what puts
    // kept icons into the new order. Taking a widget out of a layout neither hides nor deletes it.
    for (const auto& [id, icon] : icons_) rowLayout_->removeWidget(icon);
    for (const auto& [id, icon] : icons_) {
        rowLayout_->addWidget(icon, 0, Qt::AlignVCenter);
        // A child added to a visible parent stays hidden until shown. Icons in flight are skipped,
        // so the rebuild does not show them in the row during their journey.
        if (!balloon_ || !balloon_->inFlight(icon)) icon->show();
    }
    // Lays the row out now instead of at the next event loop pass, so arriving icons have their
    // final places when the balloon hears of them.
    rowLayout_->activate();
    row_->adjustSize();
    if (balloon_)
        for (TrayIcon* icon : arrived) balloon_->arriving(icon->entry().id(), icon, Balloon::Kind::trayIcon);
}

void NotRunningTray::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsoleWell::paint(p, QRectF(rect()), 12);
}

}  // namespace quill
