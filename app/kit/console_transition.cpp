#include "app/kit/console_transition.h"

#include "app/kit/state/console_palette.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// A critically underdamped spring released from 0 towards 1, its time scaled to the transition.
qreal springAt(qreal t) {
    if (t >= 1) return 1;
    constexpr double response = 0.6, damping = 0.62;
    constexpr double seconds = ConsoleTransition::listMilliseconds / 1000.0;
    const double omega = 2 * M_PI / response;
    const double decay = damping * omega;
    const double ringing = omega * std::sqrt(1 - damping * damping);
    const double s = t * seconds;
    return 1 - std::exp(-decay * s) * (std::cos(ringing * s) + decay / ringing * std::sin(ringing * s));
}

}  // namespace

QEasingCurve ConsoleTransition::easeOut() { return bezier(0, 0, 0.58, 1); }
QEasingCurve ConsoleTransition::easeInOut() { return bezier(0.42, 0, 0.58, 1); }

QEasingCurve ConsoleTransition::spring() {
    QEasingCurve curve;
    curve.setCustomType(&springAt);
    return curve;
}

QRectF ConsoleTransition::mix(const QRectF& a, const QRectF& b, double k) {
    return QRectF(mix(a.x(), b.x(), k), mix(a.y(), b.y(), k), mix(a.width(), b.width(), k), mix(a.height(), b.height(), k));
}

void ConsoleTransition::setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity >= 1) {
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(opacity, 0.0));
}

ConsoleTransition::ConsoleTransition(int milliseconds, const QEasingCurve& curve, QObject* parent) : QObject(parent) {
    animation_.setDuration(milliseconds);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(curve);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        Q_EMIT frame(progress_);
    });
    connect(&animation_, &QAbstractAnimation::finished, this, &ConsoleTransition::end);
}

void ConsoleTransition::start(bool animated) {
    animation_.stop();
    reduced_ = Console::reduceMotion();
    if (!animated || (reduced_ && !fades_)) {
        end();
        return;
    }
    progress_ = 0;
    animation_.setCurrentTime(0);
    animation_.start();
    Q_EMIT frame(progress_);
}

void ConsoleTransition::finish() {
    if (!running()) return;
    animation_.stop();
    end();
}

bool ConsoleTransition::running() const { return animation_.state() != QAbstractAnimation::Stopped; }

void ConsoleTransition::end() {
    progress_ = 1;
    Q_EMIT frame(1);
    Q_EMIT finished();
}

}  // namespace quill
