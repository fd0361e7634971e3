/*
 * Scales lengths and type sizes by one factor and makes that factor available down a QObject tree.
 * A source registers itself as a dynamic property on its owner; a lookup climbs the parents from
 * the given object to the first source it meets, or falls back to the base metrics.
 */
#include "app/kit/state/console_metrics.h"

#include "core/rules/control_scale.h"

#include <QVariant>
#include <cmath>

namespace quill {

const ConsoleMetrics ConsoleMetrics::base{};

namespace {
constexpr const char* sourceProperty = "quillConsoleMetricsSource";
}

ConsoleMetrics::ConsoleMetrics(QSizeF windowSize)
    : factor(ControlScale::factor(windowSize.width(), windowSize.height())) {}

ConsoleMetrics ConsoleMetrics::withFactor(double factor) {
    ConsoleMetrics m;
    m.factor = factor;
    return m;
}

double ConsoleMetrics::pt(double points) const { return std::round(points * factor); }

// Doubling before the round and halving after gives half points: size 11 at factor 1.5 is 11 *
// 1.25 = 13.75, doubled 27.5, rounded 28, so 14.
double ConsoleMetrics::font(double size) const { return std::round(size * type() * 2) / 2; }

ConsoleMetricsSource::ConsoleMetricsSource(QObject* owner) : QObject(owner) {
    // Stored as a plain QObject pointer because of() reads back exactly that type before casting.
    if (owner) owner->setProperty(sourceProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

void ConsoleMetricsSource::setMetrics(const ConsoleMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    emit metricsChanged(metrics_);
}

ConsoleMetricsSource* ConsoleMetricsSource::of(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        QVariant v = o->property(sourceProperty);
        if (v.isValid()) {
            if (auto* source = qobject_cast<ConsoleMetricsSource*>(v.value<QObject*>())) return source;
        }
    }
    return nullptr;
}

ConsoleMetrics ConsoleMetricsSource::metricsFor(const QObject* object) {
    auto* source = of(object);
    return source ? source->metrics() : ConsoleMetrics::base;
}

}  // namespace quill
