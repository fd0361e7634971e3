#pragma once
// The equaliser sheet's drawn pieces: the chassis plate, the response curve panel, the dB scale, the
// band, bass and preamp faders with their band meters, and the row of band faders with the spectrum
// overlay drawn behind them. Geometry and rules come from equalizer_laws; these only draw and route
// input. Colours are read from the console palette at paint time.

#include "app/equalizer/equalizer_laws.h"
#include "app/kit/input_kit.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace quill {

namespace ChassisPlate {
void paint(QPainter& painter, const QRectF& rect);
}

namespace EQTrackPaint {
void paint(QPainter& painter, const QRectF& track, float value, const ConsoleMetrics& metrics);
void cap(QPainter& painter, const QRectF& cap);
}

namespace BandMeterPaint {
void paint(QPainter& painter, const QRectF& rect, const BandMeterReading& reading);
}

namespace SpectrumPaint {
QPainterPath curve(const std::vector<QPointF>& points, double bottom, bool closed);
void paint(QPainter& painter, const QRectF& area, const std::vector<float>& levels, double top, double height);
}

class ResponseCurveView : public QWidget {
    Q_OBJECT
public:
    explicit ResponseCurveView(QWidget* parent = nullptr);
    void set(const EqualizerSetting& setting, double sampleRate);
    const std::vector<QPointF>& points() const { return points_; }
    QRectF plotRect() const { return QRectF(rect()).adjusted(8, 8, -8, -8); }
    static void paintGrid(QPainter& painter, const QRectF& area);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void resample();
    EqualizerSetting setting_;
    double sampleRate_ = 48000;
    std::vector<QPointF> points_;
};

class DBScaleView : public QWidget {
    Q_OBJECT
public:
    DBScaleView(double height, const ConsoleMetrics& metrics, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double height_;
    ConsoleMetrics metrics_;
};

// One vertical equaliser fader: typed readout, track with its cap, an optional band meter, the label.
// It edits one dB value through `get` and `set`; every input ends in the change rule of the laws.
class EQFader : public QWidget, public AccessibleValueControl {
    Q_OBJECT
public:
    struct Binding {
        std::function<float()> get;
        std::function<void(float)> set;
    };
    EQFader(QString label, QString spokenLabel, Binding value, double height, const ConsoleMetrics& metrics,
            const QString& nudgeID, bool hasMeter, QWidget* parent = nullptr);

    float value() const { return value_.get(); }
    float step() const { return EQFaderLaw::step(height_, metrics_); }
    void setMeter(const BandMeterReading& reading);
    const std::optional<BandMeterReading>& meter() const { return meter_; }
    // The binding changed elsewhere: show it.
    void refresh();
    void nudge(float change);
    void typeValue();

    TypedValueField* readout() const { return readout_; }
    QRectF trackRect() const;
    QRectF meterRect() const;
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QString accessibleName() const override { return spokenLabel_; }
    QString accessibleValue() const override;
    void accessibleIncrement() override { nudge(step()); }
    void accessibleDecrement() override { nudge(-step()); }
    QStringList accessibleActions() const override;
    void accessibleAction(const QString& name) override;
    static inline const QString resetActionName = QStringLiteral("Reset to 0 dB");

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void write(std::optional<float> v);
    void dragTo(QMouseEvent* event);
    double contentWidth() const;
    QString label_, spokenLabel_;
    Binding value_;
    double height_;
    ConsoleMetrics metrics_;
    std::optional<BandMeterReading> meter_;
    TypedValueField* readout_;
    EQDrag drag_;
    bool pressing_ = false;
    bool swallowRelease_ = false;
    QPointF pressAt_;
};

// The 25 band faders side by side, with the spectrum overlay painted behind them (so clicks reach the
// faders). The sheet gives it the faders and the overlay's levels.
class BandRow : public QWidget {
    Q_OBJECT
public:
    BandRow(double trackHeight, const ConsoleMetrics& metrics, QWidget* parent = nullptr);
    void addFader(EQFader* fader);
    const std::vector<EQFader*>& faders() const { return faders_; }
    // None hides the overlay.
    void setSpectrum(std::optional<std::vector<float>> levels);
    bool spectrumShown() const { return spectrum_.has_value(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double trackHeight_;
    ConsoleMetrics metrics_;
    std::vector<EQFader*> faders_;
    std::optional<std::vector<float>> spectrum_;
};

}  // namespace quill
