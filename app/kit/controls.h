#pragma once
// The console's two value controls: the long fader (a dB scale beside a track with a cap) and the
// centre-detent slider (bass and balance). Both hold the value their owner gives them, and on every
// user change that alters it they take the new value and emit committed(); there is no separate
// end-of-gesture commit. Drags, wheel and arrow nudges, resets and typed values follow the input kit.

#include "app/kit/input_kit.h"
#include "app/kit/state/console_metrics.h"
#include "app/kit/state/detent_slider_law.h"
#include "app/kit/state/fader_law.h"

#include <QWidget>
#include <functional>

namespace quill {

namespace FaderScale {
void paint(QPainter& painter, const QRectF& rect, const ConsoleMetrics& metrics);
void draw(QPainter& painter, const QRectF& rect, const ConsoleMetrics& metrics);
}
namespace FaderCap {
void paint(QPainter& painter, QPointF topLeft, const ConsoleMetrics& metrics);
}
namespace FaderTrack {
// The slot, the lit strip from the cap down, and the cap, in the interface on now.
void paint(QPainter& painter, const QRectF& rect, double position, const ConsoleMetrics& metrics);
}

class LongFader : public QWidget, public LongFaderLaw, public AccessibleValueControl {
    Q_OBJECT
public:
    using LongFaderLaw::width;
    using LongFaderLaw::gain;
    using QWidget::width;

    explicit LongFader(QWidget* parent = nullptr, double gain = 1.0, double height = 210,
                       ConsoleMetrics metrics = ConsoleMetrics::base, const QString& nudgeID = QString(),
                       const QString& accessibilityName = QStringLiteral("Volume"));

    double gain() const { return gain_; }
    // The owner's value; commits nothing.
    void setGain(double gain);
    void setFaderHeight(double height);
    void setMetrics(const ConsoleMetrics& metrics);
    const ConsoleMetrics& metrics() const { return metrics_; }
    // The owner's action that opens its typed-value field; none: Return and "Type a value" are not offered.
    void setOnTypeValue(std::function<void()> action) { onTypeValue_ = std::move(action); }

    float normalStep() const { return step(height(), metrics_); }
    // n steps at the given step: writes and commits when the gain changes.
    void nudge(int steps, float step);
    void resetToUnity();

    QRectF trackRect() const;

    QString accessibleName() const override { return accessibilityName_; }
    QString accessibleValue() const override { return QString::fromStdString(FaderScaleLaw::dbText(gain_)); }
    void accessibleIncrement() override { nudge(1, normalStep()); }
    void accessibleDecrement() override { nudge(-1, normalStep()); }
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

    static inline const QString resetActionName = QStringLiteral("Reset to 0 dB");

signals:
    void committed(double gain);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void press(QMouseEvent* event);
    void commit(double gain);
    double gain_;
    ConsoleMetrics metrics_;
    QString nudgeID_;
    QString accessibilityName_;
    std::function<void()> onTypeValue_;
    FaderDrag drag_;
    bool dragging_ = false;
    bool resetOnRelease_ = false;  // the second press of a double-click
    QPointF pressAt_;
};

class DetentSlider : public QWidget, public DetentSliderLaw, public AccessibleValueControl {
    Q_OBJECT
public:
    using DetentSliderLaw::height;
    using QWidget::height;

    explicit DetentSlider(const QString& title, QWidget* parent = nullptr, float value = 0,
                          const DetentSpec& rules = DetentSpec::bass(), ConsoleMetrics metrics = ConsoleMetrics::base,
                          const QString& nudgeID = QString(), const QString& accessibilityName = QString());

    float value() const { return value_; }
    void setValue(float value);
    void setMetrics(const ConsoleMetrics& metrics);
    const DetentSpec& rules() const { return rules_; }
    TypedValueField* readout() const { return readout_; }

    float normalStep() const { return rules_.step(trackRect().width()); }
    void nudge(int steps, float step);
    void resetToCentre();
    void typeValue() {
        refreshReadout();
        readout_->setEditing(true);
    }
    QRectF trackRect() const;
    double thumbCentre() const { return thumbX(rules_, value_, trackRect().width()); }

    QString accessibleName() const override { return accessibilityName_.isEmpty() ? title_ : accessibilityName_; }
    QString accessibleValue() const override;
    void accessibleIncrement() override { nudge(1, normalStep()); }
    void accessibleDecrement() override { nudge(-1, normalStep()); }
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;

    static inline const QString resetActionName = QStringLiteral("Reset to centre");
    static void paintTrack(QPainter& painter, const QRectF& rect, double x, const ConsoleMetrics& metrics);

signals:
    void committed(float value);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void press(QMouseEvent* event);
    void commit(float value);
    void layoutReadout();
    void refreshReadout();
    QString title_;
    float value_;
    DetentSpec rules_;
    ConsoleMetrics metrics_;
    QString nudgeID_;
    QString accessibilityName_;
    TypedValueField* readout_;
    DetentDrag drag_;
    bool dragging_ = false;
    bool resetOnRelease_ = false;
    QPointF pressAt_;
};

}  // namespace quill
