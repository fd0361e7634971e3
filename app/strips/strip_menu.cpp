/*
 * Fills a strip's pop-up menu from the model's present state and turns its actions into model
 * calls. A click on the key runs open, the menu's aboutToShow runs rebuild before anything is
 * seen, and a triggered action then calls the model with the entry the key holds at that moment.
 * Ticks, greyed items and tooltips are worked out in rebuild alone, so they show the state at
 * opening. The link group is left to a LinkPicker submenu. One style object, shared by the menus,
 * paints marked items red.
 */
#include "app/strips/strip_menu.h"
#include "app/kit/plain_text.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_colours.h"
#include "app/strips/strip_symbols.h"
#include "core/state/app_route_preference.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace quill {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The only tie between an action and its red drawing: rebuild sets this property on the action and
// the style reads it back when painting.
constexpr const char* destructiveProperty = "quillDestructive";

// Draws the menu's destructive items in red.
class DestructiveMenuStyle : public QProxyStyle {
public:
    // One for every strip's menu, released with the application.
    static DestructiveMenuStyle* shared() {
        // QWidget::setStyle takes no ownership, so the application object is made the parent. The
        // QPointer turns null when that parent deletes the style, so no dangling pointer is handed
        // out afterwards.
        static QPointer<DestructiveMenuStyle> style;
        if (!style) {
            style = new DestructiveMenuStyle;
            style->setParent(QCoreApplication::instance());
        }
        return style;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* menu = qobject_cast<const QMenu*>(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuItem && menu && item) {
            // The style option doesn't carry its QAction, so the action is looked up by the centre
            // of the item's rectangle, which is in the menu's own coordinates.
            const QAction* action = menu->actionAt(item->rect.center());
            if (action && action->property(destructiveProperty).toBool()) {
                // The option is const, so a copy is recoloured. The Disabled colour group is left
                // as it was, which keeps a greyed-out item from getting the red palette entries.
                QStyleOptionMenuItem red(*item);
                const QColor colour = Paint::qcolor(Console::red());
                for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
                    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
                        red.palette.setColor(g, role, colour);
                QProxyStyle::drawControl(element, &red, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Setting the tick here makes no model call: rebuild listens to triggered, which setChecked does
// not emit.
QAction* addToggle(QMenu* menu, const QString& title, bool on, bool enabled, const QString& tip) {
    QAction* a = menu->addAction(PlainText::mnemonicSafe(title));
    a->setCheckable(true);
    a->setChecked(on);
    a->setEnabled(enabled);
    if (!tip.isEmpty()) a->setToolTip(tip);
    return a;
}

}  // namespace

StripMenu::StripMenu(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : EntryKey(model, entry, parent), menu_(new QMenu(this)) {
    // QMenu does not show its actions' tooltips by default; without this the explanations set in
    // rebuild would stay hidden.
    menu_->setToolTipsVisible(true);
    menu_->setStyle(DestructiveMenuStyle::shared());
    connect(menu_, &QMenu::aboutToShow, this, &StripMenu::rebuild);
    connect(this, &QAbstractButton::clicked, this, &StripMenu::open);
    // Fills the menu once up front, so menu() has its items before the first opening. The refresh
    // after it is needed here because a base class constructor cannot reach this class's override.
    rebuild();
    refresh();
}

bool StripMenu::alsoPlays(const AppEntry& entry) {
    return entry.preference && entry.preference->muteMode == MuteMode::never;
}

std::optional<QString> StripMenu::alsoPlayBlockReason(const AudioModel& model, const AppEntry& entry) {
    // Tested first so that a setting already on gives no reason and can be switched off, even when
    // one of the outputs is the default one.
    if (alsoPlays(entry)) return std::nullopt;
    if (!entry.preference) return QStringLiteral("Choose a speaker first: it already plays on its usual output");
    const auto& fallback = model.defaultOutputUID();
    // An output clashes if it is the system-default marker or has the UID of the present default.
    // With default A, outputs B and A are blocked while B alone is not; with no known default only
    // the marker counts.
    for (const RouteOutput& o : entry.outputs())
        if (o.uid == AppRoutePreference::systemDefaultUID || (fallback && o.uid == *fallback))
            return QStringLiteral("It already plays on the default output, so it would play there twice");
    return std::nullopt;
}

void StripMenu::open() {
    // popup returns at once instead of waiting for a choice, and emits aboutToShow on its way, so
    // the rebuild is done before the menu appears.
    menu_->popup(mapToGlobal(faceRect().bottomLeft().toPoint()));
}

void StripMenu::rebuild() {
    menu_->clear();
    // clear removes the actions but leaves submenus alive as children of the menu. Without this
    // sweep each opening would leave another colour menu and link picker behind.
    for (QObject* child : menu_->children())
        if (qobject_cast<QMenu*>(child) || qobject_cast<QActionGroup*>(child)) child->deleteLater();

    // One copy describes the entry for the whole build. The handlers below don't use it: they ask
    // for entry() when they fire, so a row replaced while the menu is open is the one passed on.
    const AppEntry e = entry();
    const QString name = PlainText::isolated(e.identity.name);
    const StripStyle style = model_.stripStyle(e);
    QPointer<StripMenu> self(this);
    auto act = [self](auto call) {
        return [self, call] {
            if (self) call(self->model_, self->entry());
        };
    };
    // A toggle hands on the state it was switched to.
    auto actOn = [self](auto call) {
        return [self, call](bool on) {
            if (self) call(self->model_, on, self->entry());
        };
    };

    // 1. The colour picker.
    QMenu* colours = menu_->addMenu(QStringLiteral("Strip Colour"));
    // Owned by the colour submenu, so it goes when the next rebuild deletes that menu. A
    // QActionGroup is exclusive by default, so ticking one colour unticks the last.
    auto* exclusive = new QActionGroup(colours);
    // The empty choice stands for None and comes first. An empty optional equals only another
    // empty one, so None is ticked just when the style has no colour.
    std::vector<std::optional<StripColour>> choices{std::nullopt};
    for (StripColour c : StripColours::all()) choices.push_back(c);
    for (const auto& choice : choices) {
        QAction* a = colours->addAction(choice ? QString::fromUtf8(StripColours::name(*choice).data()) : QStringLiteral("None"));
        a->setCheckable(true);
        a->setChecked(style.colour == choice);
        exclusive->addAction(a);
        // The choice is captured by value because the vector it comes from is gone by the time the
        // action fires.
        connect(a, &QAction::triggered, this, act([choice](AudioModel& m, const AppEntry& en) { m.setStripColour(choice, en); }));
    }
    // 2. The link picker.
    auto* links = new LinkPicker(model_, e, menu_);
    menu_->addMenu(links);
    menu_->addSeparator();

    // 4 and 5. Also play on the usual output, and why not.
    const bool also = alsoPlays(e);
    // The same reason decides whether the toggle is enabled, replaces its tooltip and appears as a
    // greyed line below it.
    const auto reason = alsoPlayBlockReason(model_, e);
    QAction* alsoPlay = addToggle(menu_, QStringLiteral("Also Play on Its Usual Output"), also, !reason,
                               reason ? *reason : QStringLiteral("Keep playing where the system would play it, as well as on its outputs"));
    connect(alsoPlay, &QAction::triggered, this, actOn([](AudioModel& m, bool on, const AppEntry& en) { m.setAlsoPlaysOnUsualOutput(on, en); }));
    if (reason) menu_->addAction(*reason)->setEnabled(false);
    // 6. Solo safe.
    QAction* safe = addToggle(menu_, QStringLiteral("Solo Safe"), model_.isSoloSafe(e), true,
                           "On: another app's solo never silences " + name + ". On by default for call apps.");
    connect(safe, &QAction::triggered, this, actOn([](AudioModel& m, bool on, const AppEntry& en) { m.setSoloSafe(on, en); }));
    menu_->addSeparator();

    // 8 and 9. Ducking.
    const bool callApp = model_.isCallApp(e);
    // Greyed out without a preference and also for a call app; its tick still shows what the model
    // says. Switching the call-app mark changes this item at the next opening.
    QAction* duck = addToggle(menu_, QStringLiteral("Duck Under Calls"), model_.isDuckable(e), e.preference && !callApp,
                           QStringLiteral("Turn this app down while a call app plays. Needs a speaker chosen, and Auto-Duck on in the "
                                          "More menu."));
    connect(duck, &QAction::triggered, this, actOn([](AudioModel& m, bool on, const AppEntry& en) { m.setDuckable(on, en); }));
    QAction* call = addToggle(menu_, QStringLiteral("Is a Call App"), callApp, true,
                           QStringLiteral("While this app plays, apps marked Duck Under Calls are turned down. Quillotone only "
                                          "listens to it."));
    connect(call, &QAction::triggered, this, actOn([](AudioModel& m, bool on, const AppEntry& en) { m.setCallApp(on, en); }));
    menu_->addSeparator();

    // 11 and 12. Off the console, and forgotten.
    QAction* remove = menu_->addAction(QStringLiteral("Remove from Console"));
    remove->setToolTip("Take " + name + " off the console. Its saved speakers keep working.");
    connect(remove, &QAction::triggered, this, act([](AudioModel& m, const AppEntry& en) { m.hide(en); }));
    QAction* forget = menu_->addAction("Forget " + PlainText::mnemonicSafe(name));
    forget->setProperty(destructiveProperty, true);
    // Without a stored preference the item stays visible but cannot be chosen.
    forget->setEnabled(e.preference.has_value());
    connect(forget, &QAction::triggered, this, act([](AudioModel& m, const AppEntry& en) { m.forget(en); }));
}

void StripMenu::refresh() {
    setToolTip(accessibleLabel());
    setAccessibleName(accessibleLabel());
}

QString StripMenu::accessibleLabel() const { return "More for " + qs(entry().identity.name); }

QSizeF StripMenu::labelSize() const {
    const double side = StripSymbols::side(metrics().font(13));
    return QSizeF(side, side);
}

QSize StripMenu::sizeHint() const {
    // Borderless: the symbol alone, with the key row's usual room around it.
    const QMargins s = shadowMargins();
    const QSizeF label = labelSize();
    return QSize(int(std::ceil(label.width())) + s.left() + s.right(), int(std::ceil(label.height())) + s.top() + s.bottom());
}

void StripMenu::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    // Uses the shorter side, so the symbol stays square and centred: a 20 by 16 face gives a
    // 16-point symbol set in 2 points from the left.
    const double side = std::min(face.width(), face.height());
    StripSymbols::paint(p, QStringLiteral("ellipsis.circle"),
                        QRectF(face.center().x() - side / 2, face.center().y() - side / 2, side, side), ink);
}

void StripMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = Paint::qcolor(Console::textDim());
    // The button is no longer down once its click has opened the menu, so the menu's visibility is
    // what keeps the symbol bright while it is open.
    if (isDown() || menu_->isVisible()) ink = Paint::qcolor(Console::text());
    paintLabel(p, faceRect(), ink);
}

}  // namespace quill
