#pragma once
// The console's size scale: one factor from the window size (1 at 940 x 900, at most 1.9) through which
// the console's lengths and type sizes grow. The console's root hands it to every view below it through
// a ConsoleMetricsSource, which tells them only when the factor really changed.

#include <QObject>
#include <QSizeF>

namespace quill {

struct ConsoleMetrics {
    double factor = 1.0;

    static const ConsoleMetrics base;  // factor 1

    ConsoleMetrics() = default;
    explicit ConsoleMetrics(QSizeF windowSize);
    static ConsoleMetrics withFactor(double factor);

    // Base points times the factor, rounded to a whole point (halves away from zero).
    double pt(double points) const;
    // Type grows half as fast as geometry; rounded to half points.
    double font(double size) const;
    double type() const { return (factor - 1) * 0.5 + 1; }
    bool large() const { return factor >= 1.4; }

    friend bool operator==(const ConsoleMetrics&, const ConsoleMetrics&) = default;
};

// Carries the metrics from the console's root to the views inside it. Views find the nearest source
// among their ancestors with of(); views outside any console get the base metrics.
class ConsoleMetricsSource : public QObject {
    Q_OBJECT
public:
    explicit ConsoleMetricsSource(QObject* owner);

    const ConsoleMetrics& metrics() const { return metrics_; }
    // Called on every layout; tells the views only when the factor changed.
    void setWindowSize(QSizeF size) { setMetrics(ConsoleMetrics(size)); }
    void setMetrics(const ConsoleMetrics& metrics);

    // The source that `object` or its nearest ancestor owns; none outside a console.
    static ConsoleMetricsSource* of(const QObject* object);
    static ConsoleMetrics metricsFor(const QObject* object);

signals:
    void metricsChanged(const quill::ConsoleMetrics& metrics);

private:
    ConsoleMetrics metrics_;
};

}  // namespace quill
