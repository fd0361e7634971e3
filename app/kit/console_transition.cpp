/*
 * Runs a timed change from 0 to 1 and reports each step through frame(), then finished(). A
 * QVariantAnimation supplies the time; its value is the progress itself under an easing curve, or
 * the share of elapsed time from which a spring computes its position. Natural ends, early
 * finishes and skipped animations all pass through end(), so each closes with the same two
 * signals.
 */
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

}  // namespace

QEasingCurve ConsoleTransition::easeOut() { return bezier(0, 0, 0.58, 1); }
QEasingCurve ConsoleTransition::easeInOut() { return bezier(0.42, 0, 0.58, 1); }

// Position of a damped swing from 0 towards 1, which may overshoot on the way. The damping has to
// be below 1, as the ringing frequency is a divisor.
double Spring::at(double seconds) const {
    if (seconds <= 0) return 0;
    if (seconds * 1000 >= milliseconds()) return 1;
    const double omega = 2 * M_PI / response;
    const double decay = damping * omega;
    const double ringing = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * seconds) * (std::cos(ringing * seconds) + decay / ringing * std::sin(ringing * seconds));
}

int Spring::milliseconds() const {
    // The swing's envelope, exp(-decay t), falls to 1/1000.
    const double decay = damping * 2 * M_PI / response;
    // A response of 0.5 and a damping of 0.8 give a decay of about 10.05, so 6907.8 / 10.05 rounds
    // up to 688 ms.
    return int(std::ceil(1000 * std::log(1000.0) / decay));
}

QRectF ConsoleTransition::mix(const QRectF& a, const QRectF& b, double k) {
    return QRectF(mix(a.x(), b.x(), k), mix(a.y(), b.y(), k), mix(a.width(), b.width(), k), mix(a.height(), b.height(), k));
}

void ConsoleTransition::setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // At full opacity the effect is removed, which spares the widget the detour of being drawn
    // through it.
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
        const double t = v.toDouble();
        // A spring runs on its own seconds and lands exactly on 1.
        progress_ = spring_ && t < 1 ? spring_->at(t * animation_.duration() / 1000.0) : t;
        Q_EMIT frame(progress_);
    });
    connect(&animation_, &QAbstractAnimation::finished, this, &ConsoleTransition::end);
}

ConsoleTransition::ConsoleTransition(const Spring& spring, QObject* parent)
    : ConsoleTransition(spring.milliseconds(), QEasingCurve(QEasingCurve::Linear), parent) {
    // The linear curve above keeps the animation's value a plain share of time, as the spring
    // needs.
    spring_ = spring;
}

// When nothing is to be animated, both closing signals are sent before this returns, so receivers
// must be connected first.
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
    // Stopping early does not emit the animation's own finished signal, hence the direct call to
    // end().
    animation_.stop();
    end();
}

bool ConsoleTransition::running() const { return animation_.state() != QAbstractAnimation::Stopped; }

// A natural end may already have sent frame(1), so receivers must accept it twice.
void ConsoleTransition::end() {
    progress_ = 1;
    Q_EMIT frame(1);
    Q_EMIT finished();
}

}  // namespace quill
