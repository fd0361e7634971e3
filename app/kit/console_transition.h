#pragma once
// The console's transitions: one eased progress from 0 to 1 on Qt's animation clock, which views turn
// into their own geometry and opacity. Under reduce motion, or when the change says not to animate, it
// ends at once; one made to fade under reduce motion still runs, and its views then only fade (reduced()).
// It runs only while something moves: at rest no timer is left behind.
//
// Tests drive it with animation()->setCurrentTime(ms); start() restarts from 0, so a view that is
// interrupted captures where it stands before it starts again.

#include <QEasingCurve>
#include <QObject>
#include <QRectF>
#include <QVariantAnimation>

#include <optional>

class QWidget;

namespace quill {

// A spring let go from rest at 0 towards 1: `response` is the period of its undamped swing in seconds,
// `damping` the fraction of critical damping.
struct Spring {
    double response = 0.6;
    double damping = 0.62;
    // Where it stands `seconds` after it was let go.
    double at(double seconds) const;
    // Until it has settled within 0.1 % of its travel; it ends exactly on 1 then.
    int milliseconds() const;

    // The model's published lists: strips, tray icons and the output bus's icons.
    static constexpr Spring publication() { return {0.6, 0.62}; }
    // A tray icon growing under the pointer and back.
    static constexpr Spring hover() { return {0.3, 0.55}; }
    // A strip's icon popping out when it has just been routed, and back.
    static constexpr Spring popOut() { return {0.25, 0.45}; }
    static constexpr Spring popBack() { return {0.35, 0.7}; }
};

class ConsoleTransition : public QObject {
    Q_OBJECT
public:
    static constexpr int columnMilliseconds = 350;  // the column's slide, the banner, the sky key
    static constexpr int drawerMilliseconds = 250;  // the events drawer

    static QEasingCurve easeOut();    // (0, 0, 0.58, 1)
    static QEasingCurve easeInOut();  // (0.42, 0, 0.58, 1)
    ConsoleTransition(int milliseconds, const QEasingCurve& curve, QObject* parent = nullptr);
    // On a spring's own time, for as long as it takes to settle.
    ConsoleTransition(const Spring& spring, QObject* parent = nullptr);

    // Under reduce motion this transition runs as a plain fade instead of ending at once.
    void setFadesUnderReducedMotion(bool fades) { fades_ = fades; }
    // From 0 towards 1; at once (one frame of 1, then finished) when `animated` is false or motion is
    // reduced (unless it fades then).
    void start(bool animated = true);
    // The current or last run was started under reduce motion: its views fade without moving.
    bool reduced() const { return reduced_; }
    // Ends a running transition now: one frame of 1, then finished.
    void finish();
    bool running() const;
    // The eased progress: 1 at rest.
    double progress() const { return progress_; }
    QVariantAnimation* animation() { return &animation_; }

    // a + (b - a) × k, for numbers and rectangles.
    static double mix(double a, double b, double k) { return a + (b - a) * k; }
    static QRectF mix(const QRectF& a, const QRectF& b, double k);
    // A widget's opacity through an effect while it is part way in; no effect once it is fully shown.
    static void setOpacity(QWidget* widget, double opacity);

Q_SIGNALS:
    void frame(double progress);
    void finished();

private:
    void end();
    QVariantAnimation animation_;
    std::optional<Spring> spring_;
    double progress_ = 1;
    bool fades_ = false;
    bool reduced_ = false;
};

}  // namespace quill
