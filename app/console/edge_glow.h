#pragma once
// The red band that glows around the inside edge of the console's ground when an audio device arrives:
// each change of the model's edge-alert counter after the view was built runs one flash (three rises,
// then a fade; under reduced motion the glow shows at once, stays and fades). Clicks pass through.
//
// The glow's strength is a function of the dispatch clock, so tests step it in virtual time; a repaint
// timer runs only while a flash is under way.

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace quill {

class EdgeGlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int pulses = 3;
    static constexpr double pulseSeconds = 0.5;
    static constexpr double steadySeconds = 2.0;
    static constexpr double reducedFadeSeconds = 0.6;

    // `pulse` is the counter's value when the view is built: it never flashes by itself.
    explicit EdgeGlow(int pulse, QWidget* parent = nullptr, double cornerRadius = 22);

    // The band's frame inside this view (the ground's frame); the glow's shadows may spread beyond it.
    void setBand(const QRectF& band);
    QRectF band() const { return band_; }
    double cornerRadius() const { return cornerRadius_; }

    // A changed counter starts one flash.
    void setPulse(int pulse);
    int pulse() const { return pulse_; }
    void flash();

    // The strength now, 0 (invisible) to 1.
    double red() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    enum class Curve { easeInOut, easeOut, none };
    struct Animation {
        double start = 0;
        double from = 0;
        double to = 0;
        double duration = 0;
        int halfCycles = 1;  // more than one: back and forth, ending on `to` when odd
        Curve curve = Curve::none;
    };
    double valueAt(double time) const;
    void animateTo(double value, double duration, Curve curve, int halfCycles = 1);
    void tick();
    const QPixmap& sprite();

    int pulse_;
    double cornerRadius_;
    QRectF band_;
    Animation animation_;
    QTimer frames_;
    QPixmap sprite_;
    QString spriteKey_;
};

}  // namespace quill
