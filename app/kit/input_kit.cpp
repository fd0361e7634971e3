/*
 * Carries wheel, key, typed and assistive input to the kit's controls. A NudgeTracker registers
 * its control with the shared NudgeMonitor when the pointer enters and removes it on leave or
 * hide. The monitor filters the application's events and turns wheel movement into signed steps
 * for the control registered last, unless the scroll view around it should move instead.
 * TypedValueField swaps its painted text for a line edit and keeps that open until a value is
 * accepted or the edit is given up. Assistive clients reach a widget through the interface it
 * implements, which one factory looks up.
 */
#include "app/kit/input_kit.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "core/state/key_nudge.h"

#include <QAccessible>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace quill {

// MARK: beep

namespace {
std::function<void()>& beepHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void Beep::play() {
    // An empty hook means the real beep, so setHook({}) brings it back.
    if (beepHook()) beepHook()();
    else QApplication::beep();
}

void Beep::setHook(std::function<void()> hook) { beepHook() = std::move(hook); }

// MARK: wheel

NudgeMonitor::NudgeMonitor() { setClock({}); }

NudgeMonitor& NudgeMonitor::shared() {
    // Never deleted, so a tracker destroyed late in shutdown can still unregister.
    static NudgeMonitor* monitor = new NudgeMonitor();
    return *monitor;
}

void NudgeMonitor::setClock(std::function<double()> clock) {
    if (!clock) {
        // The default is a steady clock in seconds, which a change of the system time does not
        // disturb.
        clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    clock_ = std::move(clock);
    // Times from two clocks can't be compared, so both marks start afresh. The scroll mark is put
    // far in the past, so that no hold is in force at the start.
    enteredAt_ = clock_();
    scrolledAt_ = -1e9;
}

// The latest registration replaces the one before. It restarts the rest time and drops any part of
// a step gathered over the previous control, which would otherwise count towards this one.
void NudgeMonitor::registerNudge(const QString& id, Handler handler, QWidget* control) {
    owner_ = id;
    handler_ = std::move(handler);
    control_ = control;
    enteredAt_ = clock_();
    accumulated_ = 0;
    // Installed at the first registration that finds an application object, and once only; a
    // second filter is never needed, whichever control is registered.
    if (!installed_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        installed_ = true;
    }
}

void NudgeMonitor::unregisterNudge(const QString& id) {
    // A late call from a control that has already been replaced must not remove the one registered
    // now.
    if (!owner_ || *owner_ != id) return;
    owner_.reset();
    handler_ = nullptr;
    control_ = nullptr;
    accumulated_ = 0;
}

namespace {
// Whether the view scrolls now, down or sideways (a bar it never shows is not the user's to scroll).
bool scrolls(const QAbstractScrollArea* area, Qt::Orientation orientation) {
    const bool vertical = orientation == Qt::Vertical;
    const QScrollBar* bar = vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
    const Qt::ScrollBarPolicy policy = vertical ? area->verticalScrollBarPolicy() : area->horizontalScrollBarPolicy();
    return policy != Qt::ScrollBarAlwaysOff && bar->maximum() > bar->minimum();
}

// The nearest view around `control` that the wheel scrolls now, down or sideways.
QAbstractScrollArea* scrollingView(QWidget* control) {
    // The search starts at the parent, so a control is not taken for its own view. A scroll area
    // with nothing to scroll is passed over for one further out.
    for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (area && (scrolls(area, Qt::Vertical) || scrolls(area, Qt::Horizontal))) return area;
    }
    return nullptr;
}
}  // namespace

// Tells whether the wheel belongs to the view around the control. A control with focus, or with no
// scrolling view around it, takes the wheel at once.
bool NudgeMonitor::scrollsTheView(const QPointF& globalPosition) {
    QWidget* control = control_;
    if (control == nullptr || scrollingView(control) == nullptr || control->hasFocus()) return false;
    const double now = clock_();
    // The pointer has stayed on the control, and the view has not moved under it meanwhile. A control the
    // view carried away from under a still pointer is not under it any more.
    const bool rested = now - enteredAt_ >= restSeconds && now - scrolledAt_ >= scrollHoldSeconds &&
                        control->rect().contains(control->mapFromGlobal(globalPosition).toPoint());
    if (rested) return false;
    // Each event passed on renews the hold, so one long scroll stays with the view even after the
    // pointer has been on the control for restSeconds. The part of a step gathered so far is
    // dropped.
    scrolledAt_ = now;
    accumulated_ = 0;
    return true;
}

// Returns true when the wheel was used, which also keeps the event from going further. That
// includes a precise movement too small for a step yet.
bool NudgeMonitor::handleScroll(double dx, double dy, bool precise) {
    if (!handler_) return false;
    if (!(std::fabs(dx) < std::fabs(dy))) return false;  // not mainly vertical (ties included)
    if (precise) {
        accumulated_ += dy;
        // If pointsPerStep were 10, deltas of 6 and 7 would add up to 13: one step, with 3 kept
        // for the next event. Rounding goes towards zero, so -13 gives -1 and keeps -3.
        const int steps = int(std::trunc(accumulated_ / pointsPerStep));
        if (steps != 0) {
            // Subtracted before the handler runs, because a handler that registers again sets the
            // sum to 0 and a later subtraction would spoil it.
            accumulated_ -= steps * pointsPerStep;
            auto handler = handler_;  // the handler may re-enter register/unregister
            handler(steps);
        }
    } else {
        auto handler = handler_;
        // Without pixel deltas, one event is one step, whatever its size. dy can't be 0 here,
        // having passed the test above.
        handler(dy > 0 ? 1 : -1);
    }
    return true;
}

bool NudgeMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    // A wheel no control takes goes to the view: the view is not still, and a control that came under
    // the pointer as it moved waits for the hold like one the wheel passed over.
    if (!handler_) {
        scrolledAt_ = clock_();
        return QObject::eventFilter(watched, event);
    }
    // A control that is off takes no wheel: the view under it scrolls.
    if (control_ != nullptr && !control_->isEnabled()) {
        scrolledAt_ = clock_();
        return QObject::eventFilter(watched, event);
    }
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Passed on, the event reaches the control, which ignores it, and then its parents up to the view;
    // each sees it here again and passes it on as well, the view's scroll being that recent.
    if (scrollsTheView(wheel->globalPosition())) return false;
    // Pixel deltas are preferred where the device reports them; the angle serves only when there
    // are none.
    const QPoint pixels = wheel->pixelDelta();
    if (!pixels.isNull()) return handleScroll(pixels.x(), pixels.y(), true);
    const QPoint angle = wheel->angleDelta();
    return handleScroll(angle.x(), angle.y(), false);
}

namespace {

// Lets a plain vertical wheel move a view that scrolls only sideways. It is the area's child, so
// the pointer it holds does not outlive the area.
class SidewaysWheelFilter : public QObject {
public:
    explicit SidewaysWheelFilter(QAbstractScrollArea* area) : QObject(area), area_(area) {
        // Wheel events over a scroll area arrive at its viewport, so the filter sits there and not
        // on the area.
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Asked at each event, since the ranges change with the content and the size.
        if (event->type() != QEvent::Wheel || scrolls(area_, Qt::Vertical) || !scrolls(area_, Qt::Horizontal))
            return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint d = wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
        // A mainly sideways movement, or a tie, already means what it should to the view and goes
        // the normal way.
        if (!(std::abs(d.x()) < std::abs(d.y()))) return QObject::eventFilter(watched, event);
        // The horizontal bar takes a vertical step as a step sideways (down is to the right).
        QCoreApplication::sendEvent(area_->horizontalScrollBar(), event);
        return true;
    }

private:
    QAbstractScrollArea* area_;
};

// Ties a control's registration to the pointer. As the widget's child it goes when the widget
// does, and its destructor then takes the handler out of the monitor.
class NudgeTracker : public QObject {
public:
    NudgeTracker(QWidget* widget, QString id, NudgeMonitor::Handler nudge)
        : QObject(widget), id_(std::move(id)), nudge_(std::move(nudge)) {
        widget->setAttribute(Qt::WA_Hover);
        widget->installEventFilter(this);
    }
    ~NudgeTracker() override { NudgeMonitor::shared().unregisterNudge(id_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        // The handler is copied at each entry, so the tracker keeps its own for the next one.
        case QEvent::Enter: NudgeMonitor::shared().registerNudge(id_, nudge_, static_cast<QWidget*>(watched)); break;
        case QEvent::Leave:
        // Hiding counts as leaving; a control hidden under the pointer must not keep the wheel.
        case QEvent::Hide: NudgeMonitor::shared().unregisterNudge(id_); break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString id_;
    NudgeMonitor::Handler nudge_;
};

}  // namespace

void Nudgeable::attach(QWidget* widget, const QString& id, NudgeMonitor::Handler nudge) {
    // Not stored anywhere: the widget is its parent and deletes it.
    new NudgeTracker(widget, id, std::move(nudge));
}

void SidewaysWheel::attach(QAbstractScrollArea* area) { new SidewaysWheelFilter(area); }

// MARK: keys

bool KeyControl::handle(QKeyEvent* event, bool vertical, const std::function<void()>& typeValue,
                        const std::function<void(int, bool)>& nudge) {
    // Returns whether the key was used; the caller passes an unused key on.
    std::optional<KeyNudge::Arrow> arrow;
    switch (event->key()) {
    case Qt::Key_Up: arrow = KeyNudge::Arrow::up; break;
    case Qt::Key_Down: arrow = KeyNudge::Arrow::down; break;
    case Qt::Key_Left: arrow = KeyNudge::Arrow::left; break;
    case Qt::Key_Right: arrow = KeyNudge::Arrow::right; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!typeValue) return false;
        typeValue();
        return true;
    default: return false;
    }
    // An arrow may have no steps in this orientation, and is then left for others.
    auto steps = KeyNudge::steps(*arrow, vertical);
    if (!steps) return false;
    nudge(*steps, FineAdjust::optionHeld(event->modifiers()));
    return true;
}

// MARK: typed value

TypedValueField::TypedValueField(QWidget* parent) : QWidget(parent), font_(KitFonts::system(11)) {
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(QString());
    field_->setAccessibleName(typeValueActionName);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    field_->hide();
    // The filter sees Escape, Return and the loss of focus before the line edit does.
    field_->installEventFilter(this);
    setFont(font_);
    setAlignment(alignment_);
}

// Leaves an open edit alone: the user's typing stays, and the new text shows once the field
// closes.
void TypedValueField::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void TypedValueField::setFont(const QFont& font) {
    font_ = font;
    field_->setFont(font);
    updateGeometry();
    update();
}

void TypedValueField::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    field_->setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    update();
}

QSize TypedValueField::sizeHint() const {
    QFontMetricsF m(font_);
    return QSize(int(std::ceil(m.horizontalAdvance(text_))) + 2, int(std::ceil(m.height())));
}

void TypedValueField::setEditing(bool editing) {
    if (editing == editing_) return;
    // Set before the field is hidden. Hiding a focused field sends FocusOut, and its handler would
    // otherwise close the field a second time.
    editing_ = editing;
    if (editing_) {
        // Opens filled with the shown value and focused.
        QPalette palette = field_->palette();
        palette.setColor(QPalette::Text, Paint::qcolor(Console::text()));
        field_->setPalette(palette);
        field_->setText(text_);
        field_->selectAll();
        field_->setGeometry(rect());
        field_->show();
        // Focus comes after show(), since a hidden widget can't hold it yet.
        field_->setFocus(Qt::OtherFocusReason);
    } else {
        field_->hide();
    }
    update();
    emit editingChanged(editing_);
}

void TypedValueField::submit() {
    if (!editing_) return;
    // The value is applied while the field is still open, so the owner can set the new text before
    // it shows. A refusal, or no apply function, beeps and leaves the typing in place.
    if (apply_ && apply_(field_->text())) {
        setEditing(false);
    } else {
        Beep::play();
    }
}

bool TypedValueField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                setEditing(false);
                return true;
            }
            // Used here, so it never reaches the control (which would open the field again).
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                submit();
                return true;
            }
        }
        // Losing focus closes the field without applying what was typed.
        if (event->type() == QEvent::FocusOut && editing_) {
            auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A popup (the field's own context menu) takes focus only for a moment.
            if (reason != Qt::PopupFocusReason) setEditing(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TypedValueField::paintEvent(QPaintEvent*) {
    // The line edit's background is transparent, so text painted here would show through it.
    if (editing_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(Paint::qcolor(colour_.value_or(Console::text())));
    p.drawText(rect(), int(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine, text_);
}

void TypedValueField::mouseDoubleClickEvent(QMouseEvent*) { setEditing(true); }

void TypedValueField::resizeEvent(QResizeEvent*) { field_->setGeometry(rect()); }

// MARK: accessibility

ValueControlAccessible::ValueControlAccessible(QWidget* widget, AccessibleValueControl* control)
    : QAccessibleWidget(widget, QAccessible::Slider), control_(control) {}

QString ValueControlAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return control_->accessibleName();
    if (t == QAccessible::Value) return control_->accessibleValue();
    return QAccessibleWidget::text(t);
}

QStringList ValueControlAccessible::actionNames() const {
    QStringList names{increaseAction(), decreaseAction()};
    names += control_->accessibleActions();
    return names;
}

// A name the control doesn't list goes to Qt's own handling and never reaches accessibleAction().
void ValueControlAccessible::doAction(const QString& name) {
    if (name == increaseAction()) control_->accessibleIncrement();
    else if (name == decreaseAction()) control_->accessibleDecrement();
    else if (control_->accessibleActions().contains(name)) control_->accessibleAction(name);
    else QAccessibleWidget::doAction(name);
}

LevelDisplayAccessible::LevelDisplayAccessible(QWidget* widget, AccessibleLevelDisplay* display)
    : QAccessibleWidget(widget, QAccessible::Indicator), display_(display) {}

QString LevelDisplayAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return display_->accessibleName();
    if (t == QAccessible::Value) return display_->accessibleValue();
    return QAccessibleWidget::text(t);
}

namespace {
QAccessibleInterface* kitFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    // The interface is looked up on the widget itself; one that had both would be presented as a
    // slider, since this test comes first. Returning null leaves the object to Qt's other
    // factories.
    if (auto* control = dynamic_cast<AccessibleValueControl*>(object)) return new ValueControlAccessible(widget, control);
    if (auto* display = dynamic_cast<AccessibleLevelDisplay*>(object)) return new LevelDisplayAccessible(widget, display);
    return nullptr;
}
}  // namespace

void installKitAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(kitFactory);
}

}  // namespace quill
