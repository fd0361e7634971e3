/*
 * Holds a flash as one animation record that is sampled against the clock: animateTo stores it,
 * valueAt works out the strength for a given time, and paintEvent draws a cached picture of the
 * band at that opacity. The timer only asks for repaints, so a late tick does not shift the
 * timing. flash starts the rise at once and queues the fade on the main dispatch queue.
 */
#include "app/console/edge_glow.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/chrome.h"
#include "platform/dispatch/dispatch.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace quill {

namespace {
constexpr double bandWidth = 6;
constexpr double blurRadius = 6;
constexpr double spread = 56;  // the widest shadow
}  // namespace

EdgeGlow::EdgeGlow(int pulse, QWidget* parent, double cornerRadius)
    : QWidget(parent), pulse_(pulse), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    frames_.setParent(this);  // found among the widget's children, as every timer of the console
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &EdgeGlow::tick);
    repaintOnThemeChange(this);
}

void EdgeGlow::setBand(const QRectF& band) {
    if (band == band_) return;
    band_ = band;
    update();
}

void EdgeGlow::setPulse(int pulse) {
    if (pulse == pulse_) return;
    pulse_ = pulse;
    flash();
}

void EdgeGlow::flash() {
    // The queued fade may come due after the widget is gone, so it holds a guarded pointer.
    QPointer<EdgeGlow> self(this);
    if (Console::reduceMotion()) {
        animateTo(1, 0, Curve::none);
        dispatch::mainQueue().asyncAfter(steadySeconds, [self] {
            if (self) self->animateTo(0, reducedFadeSeconds, Curve::easeOut);
        });
    } else {
        // Five half cycles of 0.5 s: up, down, up, down, up. The strength stands at 1 after 2.5 s,
        // when the fade is due.
        animateTo(1, pulseSeconds, Curve::easeInOut, 2 * pulses - 1);
        // Each flash fades on its own schedule; a later flash leaves an earlier fade in place.
        dispatch::mainQueue().asyncAfter(pulseSeconds * (2 * pulses - 1), [self] {
            if (self) self->animateTo(0, pulseSeconds, Curve::easeOut);
        });
    }
}

void EdgeGlow::animateTo(double value, double duration, Curve curve, int halfCycles) {
    const double now = dispatch::uptime();
    // valueAt(now) still reads the old record here, so the new animation starts from the strength
    // reached so far.
    animation_ = Animation{now, valueAt(now), value, duration, halfCycles, curve};
    frames_.start();
    update();
}

double EdgeGlow::valueAt(double time) const {
    const Animation& a = animation_;
    if (a.duration <= 0 || a.curve == Curve::none) return a.to;
    // With 0 to 1 in five half cycles of 0.5 s, 0.75 s after the start gives u = 1.5: cycle 1 runs
    // backwards, t and p are 0.5, and so is the strength.
    const double u = std::max(0.0, (time - a.start) / a.duration);
    const int cycle = int(std::floor(u));
    if (cycle >= a.halfCycles) return a.halfCycles % 2 == 1 ? a.to : a.from;
    const double t = u - cycle;
    const double p = a.curve == Curve::easeInOut ? t * t * (3 - 2 * t) : 1 - (1 - t) * (1 - t);
    return cycle % 2 == 0 ? a.from + (a.to - a.from) * p : a.to + (a.from - a.to) * p;
}

double EdgeGlow::red() const { return std::clamp(valueAt(dispatch::uptime()), 0.0, 1.0); }

void EdgeGlow::tick() {
    const Animation& a = animation_;
    if (dispatch::uptime() >= a.start + a.duration * a.halfCycles && red() == 0) frames_.stop();
    update();
}

const QPixmap& EdgeGlow::sprite() {
    const QColor colour = Paint::qcolor(Console::edgeAlert());
    const qreal ratio = devicePixelRatioF();
    // Size, colour and pixel ratio decide the picture, so moving the band reuses it. The corner
    // radius can stay out because it is fixed at construction.
    const QString key = QStringLiteral("%1x%2:%3:%4").arg(band_.width()).arg(band_.height()).arg(colour.name(QColor::HexArgb)).arg(ratio);
    if (key == spriteKey_) return sprite_;
    spriteKey_ = key;
    const QSizeF size = band_.size() + QSizeF(2 * spread, 2 * spread);
    QPixmap pixmap((size * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The band: a rounded rectangle stroked inside its border.
    const QRectF frame(QPointF(spread, spread), band_.size());
    const QPainterPath outer = Shapes::continuousRect(frame, cornerRadius_);
    const QPainterPath inner =
        Shapes::continuousRect(frame.adjusted(bandWidth, bandWidth, -bandWidth, -bandWidth), std::max(0.0, cornerRadius_ - bandWidth));
    const QPainterPath ring = outer.subtracted(inner);
    Effects::shadow(p, ring, Paint::qcolor(Console::edgeAlert(), 0.6), 56);
    Effects::shadow(p, ring, Paint::qcolor(Console::edgeAlert(), 0.9), 28);
    Effects::shadow(p, ring, colour, blurRadius);
    p.end();
    sprite_ = pixmap;
    return sprite_;
}

void EdgeGlow::paintEvent(QPaintEvent*) {
    const double strength = red();
    if (strength <= 0 || band_.isEmpty()) return;
    QPainter p(this);
    p.setOpacity(strength);
    p.drawPixmap(band_.topLeft() - QPointF(spread, spread), sprite());
}

}  // namespace quill
