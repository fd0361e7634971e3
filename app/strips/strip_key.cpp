/*
 * Draws and sizes the strips' small keys, takes their clicks and describes them to assistive
 * technology. A subclass gives the label's size and drawing; the base adds padding, shadow room,
 * the face and the ink colour. Mouse and key events store their modifiers before QAbstractButton
 * handles them, so a click handler can read them. A key for one application also holds a
 * StripEntry, whose change callback runs the subclass's refresh(). The first key built installs
 * the accessibility factory, which picks an interface by property or type.
 */
#include "app/strips/strip_key.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/input_kit.h"
#include "app/strips/strip_context.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

namespace quill {

StripKey::StripKey(QWidget* parent) : QAbstractButton(parent), metrics_(StripContext::metricsFor(parent)) {
    installStripAccessibility();
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
    // The context is looked up once, from the parent given here; moving the key to another parent
    // later does not change the one it follows.
    if (auto* context = StripContext::of(parent))
        connect(context, &ConsoleMetricsSource::metricsChanged, this, &StripKey::setMetrics);
}

void StripKey::setMetrics(const ConsoleMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    restyle();
    updateGeometry();
    update();
}

void StripKey::setButtonStyle(const ConsoleButtonStyle& style) {
    style_ = style;
    update();
}

QSize StripKey::sizeHint() const {
    // The compact key's padding around its label, then the room of its shadow.
    const QSizeF label = labelSize();
    const QMargins s = shadowMargins();
    const double h = style_.compact ? 6 : 10, v = style_.compact ? 3 : 6;
    // Rounded up so the label is not cut. A compact key with a 14 by 14 label gets 14 + 12 = 26 by
    // 14 + 6 = 20, plus the shadow margins.
    return QSize(int(std::ceil(label.width() + 2 * h)) + s.left() + s.right(),
                 int(std::ceil(label.height() + 2 * v)) + s.top() + s.bottom());
}

QRectF StripKey::faceRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

bool StripKey::hitButton(const QPoint& pos) const {
    // Only the rounded face takes the press; the shadow room and the cut corners do not.
    return Shapes::continuousRect(faceRect(), style_.cornerRadius).contains(pos);
}

Color StripKey::tint() const { return Console::cyan(); }

void StripKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = isDown() ? faceRect().translated(0, 1) : faceRect();
    // Works on a copy: the tint is read for this paint alone, and setting it here is what makes
    // dereferencing style.tint below valid.
    ConsoleButtonStyle style = style_;
    style.tint = tint();
    ConsoleKey::paintFace(p, faceRect(), QString(), style, isDown(), isEnabled());
    QColor ink = style.lit ? Paint::qcolor(*style.tint) : (Console::sky() ? QColor(Qt::black) : QColor(Qt::white));
    if (!isEnabled()) ink.setAlphaF(ink.alphaF() * 0.4f);
    paintLabel(p, face, ink);
}

void StripKey::mousePressEvent(QMouseEvent* event) {
    clickModifiers_ = event->modifiers();
    QAbstractButton::mousePressEvent(event);
}

void StripKey::mouseReleaseEvent(QMouseEvent* event) {
    // The click is handled on release: the modifiers held then are the ones that count.
    clickModifiers_ = event->modifiers();
    QAbstractButton::mouseReleaseEvent(event);
}

void StripKey::keyPressEvent(QKeyEvent* event) {
    // Replaces what an earlier mouse click left, so an Alt held then does not count for this key
    // press.
    clickModifiers_ = QGuiApplication::queryKeyboardModifiers();
    QAbstractButton::keyPressEvent(event);
}

EntryKey::EntryKey(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : StripKey(parent), model_(model), entry_(new StripEntry(model, entry, this)) {
    // A base constructor cannot reach the subclass's refresh(), so this only covers later changes;
    // the subclass makes the first call itself.
    entry_->onChange([this](const AppEntry&) { refresh(); });
}

const AppEntry& EntryKey::entry() const { return entry_->get(); }

void EntryKey::setEntry(const AppEntry& entry) { entry_->set(entry); }

StripKeyAccessible::StripKeyAccessible(StripKey* key) : QAccessibleWidget(key, QAccessible::Button) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
}

QString StripKeyAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name: return key()->accessibleLabel();
    case QAccessible::Value: return key()->accessibleValue();
    case QAccessible::Description: return key()->accessibleHint();
    case QAccessible::Help: return key()->helpText();
    default: return QAccessibleWidget::text(t);
    }
}

QStringList StripKeyAccessible::actionNames() const { return {pressAction()}; }

void StripKeyAccessible::doAction(const QString& name) {
    if (name == pressAction() && key()->isEnabled()) key()->click();
}

namespace {
// A readout that assistive technology skips while it only shows its value (the control beside it reads
// the same value out); once it is an open field, it is there.
class ReadoutAccessible : public QAccessibleWidget {
public:
    explicit ReadoutAccessible(TypedValueField* field) : QAccessibleWidget(field, QAccessible::StaticText) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = !static_cast<TypedValueField*>(widget())->editing();
        return s;
    }
};

// A drawing that says nothing of its own (the colour cap: the strip's label names its colour).
class DecorationAccessible : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface* stripFactory(const QString&, QObject* object) {
    // The property is tested before the type, so a key that carries it is treated as a drawing
    // too. A widget without it gives an invalid QVariant, which reads as false.
    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->property(decorationProperty).toBool())
        return new DecorationAccessible(widget);
    if (auto* key = qobject_cast<StripKey*>(object)) return new StripKeyAccessible(key);
    if (auto* field = qobject_cast<TypedValueField*>(object); field && field->property(hiddenReadoutProperty).toBool())
        return new ReadoutAccessible(field);
    // Null lets Qt go on to its other factories for objects not handled here.
    return nullptr;
}
}  // namespace

void installStripAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(stripFactory);
}

}  // namespace quill
