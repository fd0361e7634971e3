#pragma once
// The hand-feel every value control shares beyond dragging: the scroll wheel nudges the control under
// the pointer (one application-wide filter serves them all), the arrow keys nudge the focused control,
// Return opens its typed-value field, and the accessibility actions name the same operations.

#include "app/kit/state/fine_adjust.h"
#include "app/kit/state/color.h"

#include <QAccessibleWidget>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QKeyEvent;
class QLineEdit;

namespace quill {

// The system beep. Tests count it through the hook.
namespace Beep {
void play();
void setHook(std::function<void()> hook);  // none restores the desktop's beep
}  // namespace Beep

// Which control owns the scroll wheel, and the filter that turns vertical wheel events over it into
// steps. Pixel deltas (trackpads) accumulate 6 points a step; angle deltas (notched wheels) give one step
// per event. Mainly horizontal gestures and everything while no control owns the wheel pass on untouched.
// In a view that scrolls, down or sideways, the wheel scrolls the view, as desktop toolkits do: the control
// under the pointer takes it only when it has keyboard focus, or when the pointer has rested on it for
// `restSeconds` and the wheel has not scrolled the view for `scrollHoldSeconds`, so a scroll that passes
// over a fader, or goes on after a pause, leaves it where it is. A wheel event no control takes counts as
// a scroll of the view.
class NudgeMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(int steps)>;
    static constexpr double pointsPerStep = 6;
    static constexpr double restSeconds = 0.5;
    static constexpr double scrollHoldSeconds = 1.5;

    static NudgeMonitor& shared();

    // The last control entered wins; its filter is installed on the first call. `control` is the widget
    // the pointer entered, which tells whether it sits in a view that scrolls.
    void registerNudge(const QString& id, Handler handler, QWidget* control = nullptr);
    // Releases the wheel only when `id` owns it.
    void unregisterNudge(const QString& id);

    std::optional<QString> owner() const { return owner_; }
    double accumulated() const { return accumulated_; }
    // True when the event was used (and so is not passed on).
    bool handleScroll(double dx, double dy, bool precise);
    // Whether a wheel event at this point of the screen scrolls the view the owning control is in instead
    // of nudging it; a scroll that passes on starts the rest again.
    bool scrollsTheView(const QPointF& globalPosition);

    // Seconds of a steady clock; tests give their own (none puts the steady clock back).
    void setClock(std::function<double()> clock);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NudgeMonitor();
    Handler handler_;
    std::optional<QString> owner_;
    QPointer<QWidget> control_;
    double enteredAt_ = 0;
    double scrolledAt_ = -1e9;  // when the wheel last scrolled a view past a control
    double accumulated_ = 0;
    bool installed_ = false;
    std::function<double()> clock_;
};

// Makes a widget a wheel target while the pointer is over it.
namespace Nudgeable {
void attach(QWidget* widget, const QString& id, NudgeMonitor::Handler nudge);
}  // namespace Nudgeable

// Lets a mainly vertical wheel scroll a view sideways while the view scrolls only sideways.
namespace SidewaysWheel {
void attach(QAbstractScrollArea* area);
}  // namespace SidewaysWheel

// Arrow keys and Return on a focused control. Up +1 and Down -1 everywhere; Left -1 and Right +1 only on
// horizontal controls; Alt asks for the finest step. Returns whether the key was used.
namespace KeyControl {
bool handle(QKeyEvent* event, bool vertical, const std::function<void()>& typeValue,
            const std::function<void(int steps, bool fine)>& nudge);
}  // namespace KeyControl

// A readout that opens into a text field on a double-click (or when its owner opens it): pre-filled
// with the shown text and focused. Return applies (a rejected text beeps and stays open), Escape and
// losing focus close it unapplied.
class TypedValueField : public QWidget {
    Q_OBJECT
public:
    using Apply = std::function<bool(const QString& text)>;
    explicit TypedValueField(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setFont(const QFont& font);
    // The readout's colour; the open field always uses the console text colour.
    void setColour(std::optional<Color> colour) { colour_ = colour; update(); }
    void setAlignment(Qt::Alignment alignment);
    void setApply(Apply apply) { apply_ = std::move(apply); }

    bool editing() const { return editing_; }
    void setEditing(bool editing);
    QLineEdit* field() const { return field_; }
    QSize sizeHint() const override;

signals:
    void editingChanged(bool editing);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void submit();
    QString text_;
    QFont font_;
    std::optional<Color> colour_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    Apply apply_;
    bool editing_ = false;
    QLineEdit* field_ = nullptr;
};

// What the accessibility layer asks of a value control (the long fader, the detent slider).
class AccessibleValueControl {
public:
    virtual ~AccessibleValueControl() = default;
    virtual QString accessibleName() const = 0;
    virtual QString accessibleValue() const = 0;
    virtual void accessibleIncrement() = 0;
    virtual void accessibleDecrement() = 0;
    // Named actions beyond increment and decrement: "Reset to 0 dB", "Type a value" ...
    virtual QStringList accessibleActions() const = 0;
    virtual void accessibleAction(const QString& name) = 0;
};

// A level display read out as one element: its name and the spoken level.
class AccessibleLevelDisplay {
public:
    virtual ~AccessibleLevelDisplay() = default;
    virtual QString accessibleName() const = 0;
    virtual QString accessibleValue() const = 0;
};

inline const QString typeValueActionName = QStringLiteral("Type a value");

class ValueControlAccessible : public QAccessibleWidget {
public:
    ValueControlAccessible(QWidget* widget, AccessibleValueControl* control);
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    int childCount() const override { return 0; }  // one element; its parts are not read out
    QAccessibleInterface* child(int) const override { return nullptr; }

private:
    AccessibleValueControl* control_;
};

class LevelDisplayAccessible : public QAccessibleWidget {
public:
    LevelDisplayAccessible(QWidget* widget, AccessibleLevelDisplay* display);
    QString text(QAccessible::Text t) const override;
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

private:
    AccessibleLevelDisplay* display_;
};

// Installs the factory that gives value controls their accessibility interface (once per process).
void installKitAccessibility();

}  // namespace quill
