/*
 * Hosts one skin as a widget: setFrame stores a frame's inputs, and paintEvent later hands them to
 * PlayerSkins::paint with the needle angles of that moment. The needle ease runs on a steady
 * clock, apart from the time passed in with the frame. While it moves under the cassette style, a
 * 16 ms timer asks for repaints; otherwise repaints follow from the setters.
 */
#include "app/visuals/player_skin_view.h"

#include <QRegion>

#include <QEasingCurve>
#include <QPainter>
#include <chrono>

namespace quill {

double NeedleEase::at(double now) const {
    // Written as a negation so that a NaN difference also lands on the target; a start of minus
    // infinity gives an infinite difference and does the same.
    if (!(now - start < duration)) return to;
    if (now <= start) return from;
    // The standard ease-out: a cubic Bezier through (0, 0), (0, 0), (0.58, 1), (1, 1).
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return from + (to - from) * curve.valueForProgress((now - start) / duration);
}

void NeedleEase::aim(double target, double now) {
    if (target == to) return;
    // The angle must be read before `to` and `start` change, since at() works from all three;
    // otherwise a needle caught mid-ease would jump.
    from = at(now);
    to = target;
    start = now;
}

void NeedleEase::jump(double target) {
    from = to = target;
    start = -std::numeric_limits<double>::infinity();
}

PlayerSkinView::PlayerSkinView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setScale(1);
    needleTimer_.setInterval(16);
    connect(&needleTimer_, &QTimer::timeout, this, [this] {
        // The repaint below still follows the stop, so the last tick draws the needles at their
        // final angle.
        if (!needle_.moving(steadyNow())) needleTimer_.stop();
        update();
    });
}

double PlayerSkinView::steadyNow() const {
    if (steady_) return steady_();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PlayerSkinView::setScale(double scale) {
    scale_ = scale;
    // The margins are not scaled: at 0.88 the width is ceil(334.4) + 60 = 395.
    setFixedSize(int(std::ceil(PlayerSkins::width * scale)) + 2 * overflowSide,
                 int(std::ceil(PlayerSkins::height * scale)) + overflowTop + overflowSide);
    update();
}

void PlayerSkinView::placeFrame(QPointF frameTopLeft) {
    move(int(std::lround(frameTopLeft.x())) - overflowSide, int(std::lround(frameTopLeft.y())) - overflowTop);
}

void PlayerSkinView::keepClearOf(const QWidget* control) {
    if (control == nullptr || control->parentWidget() != parentWidget()) {
        clearMask();
        return;
    }
    // Both geometries are in the parent's coordinates while a mask is in the widget's own, hence
    // the shift by -pos().
    setMask(QRegion(rect()).subtracted(QRegion(control->geometry().translated(-pos()))));
}

QRectF PlayerSkinView::frameRect() const {
    return QRectF(overflowSide, overflowTop, PlayerSkins::width * scale_, PlayerSkins::height * scale_);
}

void PlayerSkinView::setStyle(PlayerStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

void PlayerSkinView::setFrame(double time, double level, bool playing, const QString& title, const QImage& icon) {
    time_ = time;
    level_ = level;
    playing_ = playing;
    title_ = title;
    icon_ = icon;
    const double target = CassetteValues::at(time, level, playing).leftNeedle;
    const double now = steadyNow();
    // The first reading shows at once; later ones ease in.
    if (firstFrame_) needle_.jump(target);
    else needle_.aim(target, now);
    firstFrame_ = false;
    // The ease is kept up to date under the other styles too, but they draw no needles and need no
    // timer.
    if (style_ == PlayerStyle::cassette && needle_.moving(now) && !needleTimer_.isActive()) needleTimer_.start();
    update();
}

NeedleAngles PlayerSkinView::needles() const {
    const double left = needle_.at(steadyNow());
    // The same ratio as in CassetteValues::at, so the right needle stays in step during an ease.
    return {left, left * 0.96};
}

void PlayerSkinView::paintFrame(QPainter& p) const {
    PlayerSkinInputs in;
    in.time = time_;
    in.level = level_;
    in.playing = playing_;
    in.icon = icon_.isNull() ? nullptr : &icon_;
    in.title = title_;
    PlayerSkins::paint(p, style_, in, needles());
}

void PlayerSkinView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Translating before scaling keeps the margins at their unscaled size, matching frameRect().
    p.translate(frameRect().topLeft());
    p.scale(scale_, scale_);
    paintFrame(p);
}

}  // namespace quill
