/*
 * Plays the splash as a chain of timed steps on the main queue: in from the left, a hold, out to
 * the right, then the window is hidden and deleted. SplashController makes the window and queues
 * the steps; SplashView blends between two looks by the time elapsed and repaints from a timer
 * while a move lasts. The view holds only a reference to its SplashState, so the queued steps
 * share ownership of it.
 */
#include "app/shell/splash.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/shell/shell_icons.h"
#include "platform/dispatch/dispatch.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <memory>

namespace quill {

SplashState::Look SplashState::look(Stage s, bool reduceMotion) const {
    Look l{};
    // Each row is scale, offset, opacity and blur. Left and right lie the same distance either
    // side of the centre, both fully transparent.
    switch (s) {
        case Stage::left: l = {0.6, -travel, 0, 10}; break;
        case Stage::centre: l = {1.0, 0, 1, 0}; break;
        case Stage::right: l = {1.2, travel, 0, 10}; break;
    }
    // The stage's opacity is read before the look is replaced, so right becomes {1, 0, 0, 0}: a
    // fade in place.
    if (reduceMotion) l = {1.0, 0, l.opacity, 0};
    return l;
}

SplashView::SplashView(SplashState& state, bool reduceMotion, QWidget* parent)
    : QWidget(parent), state_(state), reduceMotion_(reduceMotion) {
    // With both ends equal the view rests at the look of the current stage until the first
    // animate().
    from_ = to_ = state_.look(state_.stage, reduceMotion_);
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        // The 50 ms past the duration leave room for a last frame at full progress, which
        // progress() holds at its end value.
        if (clock_.elapsed() > duration_ * 1000 + 50) frames_.stop();
    });
}

double SplashView::progress(Curve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case Curve::easeIn: return t * t * t;
        case Curve::easeInOut: return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
        case Curve::spring: {
            // A damped spring (damping fraction 0.78) whose response is the whole duration.
            constexpr double zeta = 0.78;
            const double omega = 2 * M_PI;  // one response period over the duration
            const double wd = omega * std::sqrt(1 - zeta * zeta);
            const double x = t * 1.6;  // settles within the duration
            // Starts at 0, passes 1 by about 2 percent and swings back. At t = 1 the exponent is
            // 0.78 * 2 pi * 1.6, about 7.84, which leaves a factor near 0.0004, so the stop is not
            // seen as a jump.
            return 1 - std::exp(-zeta * omega * x) * (std::cos(wd * x) + zeta * omega / wd * std::sin(wd * x));
        }
    }
    return t;
}

void SplashView::animate(SplashState::Stage stage, Curve curve, double duration) {
    // Must come first, while the old target, curve and clock still stand: a move begun halfway
    // through another then starts from what is on screen.
    from_ = shown();
    state_.stage = stage;
    to_ = state_.look(stage, reduceMotion_);
    curve_ = curve;
    duration_ = duration;
    clock_.start();
    frames_.start();
    update();
}

SplashState::Look SplashView::shown() const {
    // The clock is invalid until the first animate(), and a zero duration would divide by zero;
    // both give the target look.
    if (!clock_.isValid() || duration_ <= 0) return to_;
    const double p = progress(curve_, clock_.elapsed() / 1000.0 / duration_);
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    // Because the spring passes 1, opacity going from 0 to 1 would exceed 1 and blur going from 10
    // to 0 would turn negative, so these two are limited. Scale and offset keep the overshoot,
    // which is the visible bounce.
    return {mix(from_.scale, to_.scale), mix(from_.offset, to_.offset), std::clamp(mix(from_.opacity, to_.opacity), 0.0, 1.0),
            std::max(0.0, mix(from_.blur, to_.blur))};
}

void SplashView::paintEvent(QPaintEvent*) {
    const auto look = shown();
    if (look.opacity <= 0.001) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Icon (96) and wordmark (58) side by side, 18 apart, inside a 40 margin.
    const double wordSize = 58;
    const QSizeF word = Wordmark(nullptr, wordSize).sizeHint();
    const QSizeF content(96 + 18 + word.width(), std::max(96.0, word.height()));
    const QPointF centre(width() / 2.0 + look.offset, height() / 2.0);
    auto draw = [&](QPainter& p) {
        p.setOpacity(look.opacity);
        // Painter transforms apply to the drawing in reverse order: the content is centred on the
        // origin, scaled, then moved into place, so it grows about its own middle.
        p.translate(centre);
        p.scale(look.scale, look.scale);
        p.translate(-content.width() / 2, -content.height() / 2);
        const QRectF icon(0, (content.height() - 96) / 2, 96, 96);
        QPainterPath iconShape;
        // The inset of 6 follows the tile's own margin in the icon, 6 percent of 96 or 5.76, so
        // the shadow matches the tile and not the full square.
        iconShape.addRoundedRect(icon.adjusted(6, 6, -6, -6), 18, 18);
        Effects::shadow(p, iconShape, QColor(0, 0, 0, int(0.7 * 255)), 14, QPointF(0, 12));
        // Drawn at twice its place of 96, so detail holds when the look scales it up or the
        // display is dense.
        p.drawImage(icon, ShellIcons::application(192));
        Wordmark::paint(p, QRectF(96 + 18, (content.height() - word.height()) / 2, word.width(), word.height()), wordSize);
    };
    if (look.blur > 0.5) {
        Effects::blurred(painter, rect(), look.blur, draw);
    } else {
        draw(painter);
    }
}

QRect SplashController::screenFrame() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return QRect(0, 0, 1440, 900);
}

void SplashController::run(double hold, bool quick, std::function<void()> done) {
    const bool reduceMotion = Console::reduceMotion();
    const QRect frame = screenFrame();
    auto state = std::make_shared<SplashState>();
    // Has to be set before the view is made, since its constructor already takes a look from the
    // state.
    state->travel = travel(frame);
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                            Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                            Qt::NoDropShadowWindowHint);
    window->setObjectName("splash");
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setFocusPolicy(Qt::NoFocus);
    window->setGeometry(band(frame));
    auto* view = new SplashView(*state, reduceMotion, window);
    view->setGeometry(window->rect());
    window->show();
    last_ = window;
    // The view is a child of the window, so testing this guard also covers the raw view pointer in
    // the steps below. A later run replaces last_ but not this guard.
    QPointer<QWidget> guard(window);
    const Timing t = timing(quick);
    auto& queue = dispatch::mainQueue();
    queue.asyncAfter(0.05, [guard, view, state, reduceMotion, t, hold, &queue, done = std::move(done)]() mutable {
        if (guard) view->animate(SplashState::Stage::centre, reduceMotion ? SplashView::Curve::easeInOut : SplashView::Curve::spring,
                                 reduceMotion ? 0.3 : t.moveIn);
        // Steps keep the timing of the full animation even when reduced motion shortens the fades
        // to 0.3. A quick run with a hold of 1 ends after 0.05 + 0.45 + 1 + 0.4 = 1.9 seconds.
        queue.asyncAfter(t.moveIn + hold, [guard, view, state, reduceMotion, t, &queue, done = std::move(done)]() mutable {
            if (guard) view->animate(SplashState::Stage::right, reduceMotion ? SplashView::Curve::easeInOut : SplashView::Curve::easeIn,
                                     reduceMotion ? 0.3 : t.moveOut);
            queue.asyncAfter(t.moveOut, [guard, state, done = std::move(done)] {
                if (guard) {
                    guard->hide();
                    guard->deleteLater();
                }
                // Called even if the window was deleted early, so that whoever waits for the end
                // of the splash still goes on.
                if (done) done();
            });
        });
    });
}

}  // namespace quill
