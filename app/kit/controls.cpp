/*
 * Paints the long fader and the detent slider and turns mouse, wheel, key and typed input into new
 * values. The drag, nudge and reset paths ask their law for a next value, and an empty answer
 * changes nothing; a value that comes back goes through commit(), which stores it, repaints and
 * emits committed(). setGain() and setValue() store without emitting, so an owner may echo a
 * committed value without starting a loop. A drag shares drag_, pressAt_ and dragging_ between its
 * events, and press() has to come first: moves and releases without it are ignored.
 */
#include "app/kit/controls.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "core/state/key_nudge.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace quill {

using Paint::qcolor;

// MARK: fader pieces

void FaderScale::paint(QPainter& p, const QRectF& rect, const ConsoleMetrics& m) {
    // The scale only changes with its size and the look: drawn once, then copied.
    Effects::cached(p, rect, {"faderScale", int(std::lround(m.factor * 1000))}, 0,
                    [&](QPainter& ip, const QRectF& r) { draw(ip, r, m); });
}

// Places each label and tick at the height where the cap stands for that gain, so the travel has
// to come from the same law as the track's.
void FaderScale::draw(QPainter& p, const QRectF& rect, const ConsoleMetrics& m) {
    const double travel = FaderTrackLaw::capTravel(rect.height(), m);
    const double row = FaderScaleLaw::rowHeight(m);
    const QFont f = KitFonts::monospaced(m.font(10), QFont::DemiBold);
    p.setFont(f);
    const QFontMetricsF fm(f);
    for (const auto& mark : FaderScaleLaw::marks()) {
        // The row's centre is pt(14) / 2 + travel × (1 - position) below the top; taking off row /
        // 2 gives its upper edge. With pt(14) = 14, a travel of 196 and position 0.5, the centre
        // lies at 7 + 98 = 105.
        const double y = rect.top() + m.pt(14) / 2 + travel * (1 - LongFaderLaw::position(mark.gain)) - row / 2;
        const QString label = QString::fromStdString(mark.label);
        const double tickX = rect.right() - 4;
        const double labelW = fm.horizontalAdvance(label);
        p.setPen(qcolor(mark.label == "0" ? Console::text() : Console::muted()));
        // The box ends 3 left of the tick. It is 1 wider than the measured text, and right
        // alignment leaves that slack on the left.
        p.drawText(QRectF(tickX - 3 - labelW - 1, y, labelW + 1, row), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label);
        p.fillRect(QRectF(tickX, y + row / 2 - 0.5, 4, 1), qcolor(Console::muted()));
    }
}

// Painted from the back to the front: drop shadow, face, the lit line's glow, the line, and the
// border over them all.
void FaderCap::paint(QPainter& p, QPointF topLeft, const ConsoleMetrics& m) {
    const QRectF r(topLeft, QSizeF(FaderTrackLaw::capWidth(m), FaderTrackLaw::capHeight(m)));
    const QPainterPath face = Shapes::continuousRect(r, 3);
    Effects::shadow(p, face, QColor::fromRgbF(0, 0, 0, 0.6f), 3, QPointF(0, 3));
    p.fillPath(face, Paint::vertical(Gradient::even({Color::white(0.88), Color::white(0.58), Color::white(0.34)}), r));
    const QPainterPath line = [&] {
        QPainterPath path;
        // Inset by 4 at both ends and 1.5 thick around the centre. A cap narrower than 8 gets an
        // empty line instead of a negative width.
        path.addRect(QRectF(r.left() + 4, r.center().y() - 0.75, std::max(r.width() - 8, 0.0), 1.5));
        return path;
    }();
    Effects::shadow(p, line, qcolor(Console::cyan()), 2);
    p.fillPath(line, qcolor(Console::cyan()));
    Shapes::innerBorder(p, r, 3, 1, Paint::vertical(Console::bevel(), r));
}

// capTop is measured from the top of rect, so rect.top() is added wherever a painter coordinate is
// needed. The porcelain slot takes the relative value, its cap the absolute point.
void FaderTrack::paint(QPainter& p, const QRectF& rect, double position, const ConsoleMetrics& m) {
    const double capTop = FaderTrackLaw::capTop(position, rect.height(), m);
    const double capH = FaderTrackLaw::capHeight(m);
    const QPointF capAt(rect.center().x() - FaderTrackLaw::capWidth(m) / 2, rect.top() + capTop);
    if (ConsoleInterface::porcelain()) {
        PorcelainFaderSlot::paint(p, rect, capTop, m);
        PorcelainFaderCap::paint(p, capAt, m);
        return;
    }
    const double slotW = m.pt(6);
    const QRectF slot(rect.center().x() - slotW / 2, rect.top(), slotW, rect.height());
    p.fillPath(Shapes::capsule(slot), qcolor(Console::well()));
    Shapes::innerCapsuleBorder(p, slot, 1, Paint::vertical(Console::insetBevel(), slot));
    // The strip runs from the cap's centre to the bottom of the slot: at height 210 with capTop 50
    // and a cap 14 high it is 210 - 50 - 7 = 153 long. Nothing is drawn when no length is left.
    const double stripH = std::max(rect.height() - capTop - capH / 2, 0.0);
    if (stripH > 0) {
        const QRectF strip(rect.center().x() - 1, rect.top() + capTop + capH / 2, 2, stripH);
        const QPainterPath shape = Shapes::capsule(strip);
        Effects::shadow(p, shape, qcolor(Console::cyan(), 0.6), 3);
        QLinearGradient g(strip.topLeft(), strip.bottomLeft());
        g.setColorAt(0, qcolor(Console::cyan(), 0.9));
        g.setColorAt(1, qcolor(Console::cyan(), 0.15));
        p.fillPath(shape, g);
    }
    // The cap comes last because it has to cover the strip's upper end, which lies under its
    // centre.
    FaderCap::paint(p, capAt, m);
}

// MARK: long fader

LongFader::LongFader(QWidget* parent, double gain, double height, ConsoleMetrics metrics, const QString& nudgeID,
                     const QString& accessibilityName)
    : QWidget(parent), gain_(gain), metrics_(metrics), nudgeID_(nudgeID), accessibilityName_(accessibilityName) {
    // The factory has to be there before an assistive client first asks for this widget, or Qt
    // would answer with its plain widget interface.
    installKitAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Here height is the constructor's argument, not the widget's height(). Both sizes are rounded
    // up so that a fraction of a pixel is not cut off.
    setFixedSize(int(std::ceil(width(metrics_))), int(std::ceil(height)));
    // The step is worked out at the time of the nudge, not captured, because it depends on the
    // height and the metrics, and both can change later.
    Nudgeable::attach(this, nudgeID_ + QStringLiteral(".fader"), [this](int n) { nudge(n, normalStep()); });
    repaintOnThemeChange(this);
}

void LongFader::setGain(double gain) {
    if (gain == gain_) return;
    gain_ = gain;
    update();
}

void LongFader::setFaderHeight(double h) { setFixedHeight(int(std::ceil(h))); }

// Only the width follows the metrics here; the height stays what the constructor or
// setFaderHeight() made it.
void LongFader::setMetrics(const ConsoleMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    setFixedWidth(int(std::ceil(width(metrics_))));
    update();
}

// The track stands 2 to the right of the scale and takes the full height. Hit tests and drag
// coordinates are relative to this rectangle, so painting and input agree.
QRectF LongFader::trackRect() const {
    return QRectF(FaderScaleLaw::width(metrics_) + 2, 0, FaderTrackLaw::width(metrics_), height());
}

// The gain is stored before the signal goes out: a slot that reads gain() sees the new value, and
// one that hands it back to setGain() meets the equality test and stops there.
void LongFader::commit(double gain) {
    gain_ = gain;
    update();
    emit committed(gain);
}

void LongFader::nudge(int steps, float step) {
    if (auto next = nudged(gain_, steps, step)) commit(*next);
}

void LongFader::resetToUnity() {
    if (auto next = reset(gain_)) commit(*next);
}

// Typing is offered only while the owner has set an action for it. accessibleAction() tests that
// again, since the action may have been taken away after the names were listed.
QStringList LongFader::accessibleActions() const {
    QStringList names{resetActionName};
    if (onTypeValue_) names << typeValueActionName;
    return names;
}

void LongFader::accessibleAction(const QString& name) {
    if (name == resetActionName) resetToUnity();
    else if (name == typeValueActionName && onTypeValue_) onTypeValue_();
}

void LongFader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    FaderScale::paint(p, QRectF(0, 0, FaderScaleLaw::width(metrics_), height()), metrics_);
    FaderTrack::paint(p, trackRect(), position(gain_), metrics_);
}

void LongFader::mousePressEvent(QMouseEvent* event) {
    // A press on the scale or with another button does not start a drag; the base class ignores
    // it, which lets it travel on to the parent.
    if (event->button() != Qt::LeftButton || !trackRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Clears a flag left by a double-click whose release never arrived; otherwise this plain press
    // would end in a reset.
    resetOnRelease_ = false;
    press(event);
}

void LongFader::press(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    // Closes any gesture still held from before. Its answer is dropped here, because a reset
    // belongs to the release.
    drag_.end();
    pressAt_ = event->position() - trackRect().topLeft();
    const auto mods = event->modifiers();
    // A press is handled as a drag of no distance, so it can already change the gain before the
    // pointer moves.
    if (auto move = drag_.change(pressAt_.y(), 0, 0, FineAdjust::optionHeld(mods), FineAdjust::isHeld(mods),
                                 position(gain_), height(), metrics_)) {
        if (auto next = dragged(gain_, move->position, move->fine ? finestStep() : normalStep())) commit(*next);
    }
}

void LongFader::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // The distance counts from the press, not from the previous move: pressed at 40 and now at 55,
    // d.y() is 15 however many moves came between.
    const QPointF d = event->position() - trackRect().topLeft() - pressAt_;
    const auto mods = event->modifiers();
    if (auto move = drag_.change(pressAt_.y(), d.x(), d.y(), FineAdjust::optionHeld(mods), FineAdjust::isHeld(mods),
                                 position(gain_), height(), metrics_)) {
        if (auto next = dragged(gain_, move->position, move->fine ? finestStep() : normalStep())) commit(*next);
    }
}

void LongFader::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go of another button during a drag does not end it.
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    // end() both closes the drag and tells whether it was an Option-click; either that or a
    // double-click resets the gain.
    const bool optionClick = drag_.end();
    if (optionClick || resetOnRelease_) resetToUnity();
    resetOnRelease_ = false;
}

void LongFader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && trackRect().contains(event->position())) {
        // The second press is a press of the drag as well; the reset comes when it is released.
        resetOnRelease_ = true;
        // Qt sends the second press as a double-click event, not as a press, so the drag has to
        // start here. mousePressEvent() would clear the flag just set.
        press(event);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void LongFader::keyPressEvent(QKeyEvent* event) {
    // Return counts as used only when the owner has set onTypeValue_. An unused key goes to the
    // base class and so on to the parent.
    const bool used = KeyControl::handle(event, true, onTypeValue_, [this](int n, bool fine) {
        nudge(n, KeyNudge::step(normalStep(), finestStep(), fine));
    });
    if (!used) QWidget::keyPressEvent(event);
}

// MARK: detent slider

DetentSlider::DetentSlider(const QString& title, QWidget* parent, float value, const DetentSpec& rules,
                           ConsoleMetrics metrics, const QString& nudgeID, const QString& accessibilityName)
    : QWidget(parent), title_(title), value_(value), rules_(rules), metrics_(metrics), nudgeID_(nudgeID),
      accessibilityName_(accessibilityName) {
    installKitAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(int(std::ceil(height(metrics_))));
    readout_ = new TypedValueField(this);
    readout_->setAlignment(Qt::AlignRight);
    readout_->setToolTip(QStringLiteral("Double-click to type a value"));
    // Returning false keeps the field open with a beep, true closes it. Typing the value already
    // held is accepted but commits nothing.
    readout_->setApply([this](const QString& text) {
        auto typed = DetentSliderLaw::typed(rules_, text.toStdString());
        if (!typed) return false;
        if (*typed != value_) commit(*typed);
        return true;
    });
    Nudgeable::attach(this, nudgeID_ + QStringLiteral(".") + title_, [this](int n) { nudge(n, normalStep()); });
    repaintOnThemeChange(this);
    // The readout's font depends on the interface, so it is set again when that changes. With this
    // as the context, the connection ends with the slider.
    connect(&ConsoleInterfaceState::shared(), &ConsoleInterfaceState::porcelainChanged, this, [this] { refreshReadout(); });
    refreshReadout();
}

void DetentSlider::setValue(float value) {
    if (value == value_) return;
    value_ = value;
    refreshReadout();
    update();
}

void DetentSlider::setMetrics(const ConsoleMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    setFixedHeight(int(std::ceil(height(metrics_))));
    // The readout's font and text have to be set before layoutReadout(), which measures them.
    refreshReadout();
    layoutReadout();
    update();
}

// The track lies 3 below the row of the title and the readout, across the whole width. Its width
// also decides the slider's step.
QRectF DetentSlider::trackRect() const {
    return QRectF(0, metrics_.pt(14) + 3, QWidget::width(), DetentSliderLaw::trackHeight(metrics_));
}

void DetentSlider::refreshReadout() {
    const double size = metrics_.font(10.5);
    readout_->setFont(ConsoleInterface::porcelain() ? Porcelain::numeral(size) : KitFonts::monospaced(size, QFont::DemiBold));
    readout_->setText(QString::fromStdString(rules_.text(value_, normalStep())));
}

void DetentSlider::layoutReadout() {
    // At least pt(64) wide and more if the text needs it, always flush right: in a slider 200
    // wide, a readout of 64 starts at 136.
    const double w = std::max(metrics_.pt(64), double(readout_->sizeHint().width()));
    readout_->setGeometry(QRectF(QWidget::width() - w, 0, w, metrics_.pt(14)).toRect());
}

void DetentSlider::resizeEvent(QResizeEvent*) {
    // The text depends on the track's width through normalStep(), so a new width may change it; it
    // is set before it is measured.
    refreshReadout();
    layoutReadout();
}

// The readout is brought up to date before the signal, so a slot sees the value, the text and the
// thumb in agreement.
void DetentSlider::commit(float value) {
    value_ = value;
    refreshReadout();
    update();
    emit committed(value);
}

void DetentSlider::nudge(int steps, float step) {
    if (auto next = nudged(rules_, value_, steps, step)) commit(*next);
}

void DetentSlider::resetToCentre() {
    if (auto next = reset(value_)) commit(*next);
}

QString DetentSlider::accessibleValue() const { return QString::fromStdString(rules_.spoken(value_, normalStep())); }

// Typing is always offered here, unlike on the fader, because the slider owns its field.
QStringList DetentSlider::accessibleActions() const { return {resetActionName, typeValueActionName}; }

void DetentSlider::accessibleAction(const QString& name) {
    if (name == resetActionName) resetToCentre();
    else if (name == typeValueActionName) typeValue();
}

// x is the thumb's centre measured from the left edge of rect, not a painter coordinate.
void DetentSlider::paintTrack(QPainter& p, const QRectF& rect, double x, const ConsoleMetrics& m) {
    if (ConsoleInterface::porcelain()) {
        PorcelainDetentTrack::paint(p, rect, x, m);
        return;
    }
    const double w = rect.width();
    const double grooveH = m.pt(5);
    const QRectF groove(rect.left(), rect.center().y() - grooveH / 2, w, grooveH);
    p.fillPath(Shapes::capsule(groove), qcolor(Console::well()));
    Shapes::innerCapsuleBorder(p, groove, 1, Paint::vertical(Console::insetBevel(), groove));
    const double tickH = m.pt(9);
    p.fillRect(QRectF(rect.left() + w / 2, rect.center().y() - tickH / 2, 1, tickH), qcolor(Console::muted(), 0.7));
    // The bar joins the centre and the thumb on either side. At width 200, x = 130 gives a bar
    // from 100 to 130, x = 70 one from 70 to 100, and x = 100 none.
    const double barW = std::fabs(x - w / 2);
    if (barW > 0) {
        const QPainterPath bar = Shapes::capsule(QRectF(rect.left() + std::min(w / 2, x), rect.center().y() - 1.5, barW, 3));
        Effects::shadow(p, bar, qcolor(Console::cyan(), 0.6), 3);
        p.fillPath(bar, qcolor(Console::cyan(), 0.85));
    }
    const QRectF thumb(rect.left() + x - m.pt(10) / 2, rect.top(), m.pt(10), m.pt(16));
    const QPainterPath shape = Shapes::continuousRect(thumb, 2.5);
    Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, 0.6f), 2, QPointF(0, 2));
    p.fillPath(shape, Paint::vertical(Gradient::even({Color::white(0.86), Color::white(0.42)}), thumb));
    Shapes::innerBorder(p, thumb, 2.5, 1, Paint::vertical(Console::bevel(), thumb));
}

void DetentSlider::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The title's row stops 4 short of the readout and shrinks to nothing, not below, when the
    // readout fills the width.
    const QRectF labelRow(0, 0, std::max(QWidget::width() - readout_->width() - 4, 0), metrics_.pt(14));
    // A meter's glow below grazes the track's edge on every tick; the title is set only when it shows.
    if (Paint::exposes(event->region(), labelRow))
        ConsoleSectionLabel::paint(p, labelRow, title_, metrics_.font(9), Qt::AlignLeft | Qt::AlignVCenter);
    paintTrack(p, trackRect(), thumbCentre(), metrics_);
}

void DetentSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !trackRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    resetOnRelease_ = false;
    press(event);
}

void DetentSlider::press(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    drag_.end();
    pressAt_ = event->position() - trackRect().topLeft();
    const auto mods = event->modifiers();
    // Called with no distance, as on the fader, so the press alone can commit a value.
    if (auto next = drag_.change(rules_, value_, trackRect().width(), pressAt_.x(), 0, 0, FineAdjust::optionHeld(mods),
                                 FineAdjust::isHeld(mods), metrics_))
        commit(*next);
}

void DetentSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const QPointF d = event->position() - trackRect().topLeft() - pressAt_;
    const auto mods = event->modifiers();
    if (auto next = drag_.change(rules_, value_, trackRect().width(), pressAt_.x(), d.x(), d.y(),
                                 FineAdjust::optionHeld(mods), FineAdjust::isHeld(mods), metrics_))
        commit(*next);
}

void DetentSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    const bool optionClick = drag_.end();
    // The reset waits for the release; done at the press, the rest of the drag could move the
    // value off the centre again.
    if (optionClick || resetOnRelease_) resetToCentre();
    resetOnRelease_ = false;
}

void DetentSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && trackRect().contains(event->position())) {
        resetOnRelease_ = true;
        // Goes straight to press() because mousePressEvent() would clear resetOnRelease_.
        press(event);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void DetentSlider::keyPressEvent(QKeyEvent* event) {
    // False selects the horizontal arrows. The finest step depends on the track's width, so it is
    // worked out at the key press.
    const bool used = KeyControl::handle(event, false, [this] { typeValue(); }, [this](int n, bool fine) {
        nudge(n, KeyNudge::step(normalStep(), finestStep(rules_, trackRect().width()), fine));
    });
    if (!used) QWidget::keyPressEvent(event);
}

}  // namespace quill
