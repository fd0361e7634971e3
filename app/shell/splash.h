#pragma once
// The launch splash: the application's icon and the wordmark fly in from the left, spring to rest in
// the middle of the screen, hold, and fly out to the right fading and blurring. A borderless band
// across the screen that stays on top, lets every click through and never takes focus. Each run makes
// its own window and state; two runs may overlap (a quit during the launch splash).

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace quill {

class SplashState : public QObject {
    Q_OBJECT
public:
    enum class Stage { left, centre, right };
    struct Look {
        double scale, offset, opacity, blur;
    };
    Stage stage = Stage::left;
    double travel = 700;
    // The look of a stage; under reduced motion only the opacity changes.
    Look look(Stage stage, bool reduceMotion) const;
};

class SplashView : public QWidget {
    Q_OBJECT
public:
    enum class Curve { spring, easeInOut, easeIn };
    SplashView(SplashState& state, bool reduceMotion, QWidget* parent = nullptr);
    // Moves to `stage` along `curve` over `duration` seconds.
    void animate(SplashState::Stage stage, Curve curve, double duration);
    SplashState::Look shown() const;
    // Progress of a curve at fraction t (0...1 of the duration).
    static double progress(Curve curve, double t);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SplashState& state_;
    bool reduceMotion_;
    SplashState::Look from_, to_;
    Curve curve_ = Curve::easeInOut;
    double duration_ = 0;
    QElapsedTimer clock_;
    QTimer frames_;
};

class SplashController {
public:
    struct Timing {
        double moveIn, moveOut;
    };
    static Timing timing(bool quick) { return quick ? Timing{0.45, 0.4} : Timing{0.75, 0.6}; }
    // The band across the middle of the screen's visible frame (1440 x 900 without a screen).
    static QRect band(const QRect& frame) { return QRect(frame.x(), frame.center().y() + 1 - 170, frame.width(), 340); }
    static double travel(const QRect& frame) { return std::min(frame.width() / 2.0, 700.0); }
    static QRect screenFrame();

    // Returns at once; `done` runs once on the main queue after the window has gone.
    void run(double hold, bool quick, std::function<void()> done);
    // The window of the latest run while it is up.
    QWidget* window() const { return last_; }

private:
    QPointer<QWidget> last_;
};

}  // namespace quill
