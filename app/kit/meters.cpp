/*
 * Turns linear signal levels into lit segments and a glow strength, and paints both from pictures
 * cached by what they show. A new level is cleaned, converted to a lit count and compared with the
 * old count, so a repaint is requested through the shared frame clock only when the picture would
 * differ. Painting goes from the widget's paint event to a static paint step, which looks up the
 * cache, and on to a draw step that expects a segment count already raised to at least 2. The glow
 * is a separate widget laid over a meter: it watches the meter's events to keep its place, and it
 * keeps the clip lamp stacked above itself.
 */
#include "app/kit/meters.h"
#include "app/kit/frame_clock.h"

#include "app/kit/chrome.h"
#include "app/kit/input_kit.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace quill {

using Paint::qcolor;

// The minimum also keeps the divisor n - 1 in the threshold formula above zero, even for a zero or
// negative request.
int SegmentScale::count(int segments) { return std::max(segments, 2); }

namespace {
// Full scale, 1.0, gives 0 dB and 0.5 gives about -6.02 dB. Zero, negative and non-finite levels
// never reach the logarithm; their -120 lies below the lowest threshold, so they light nothing.
double decibels(float level) { return (std::isfinite(level) && level > 0) ? 20 * std::log10(double(level)) : -120.0; }
// With 12 segments the thresholds are 48 / 11, about 4.36 dB, apart: segment 0 lights at -48 dB
// and segment 11 at 0 dB. Needs n of at least 2.
bool litAt(double db, int i, int n) { return db >= -48.0 + 48.0 * i / (n - 1); }
}  // namespace

bool SegmentScale::lit(float level, int i, int n) { return litAt(decibels(level), i, count(n)); }

namespace {

// The values index the path and colour arrays in the stereo draw, so their order must match the
// order of the colours there.
enum Zone { green, amber, red };
// Of 12 segments, 11 is red, 9 and 10 are amber and 0 to 8 are green. Short scales lose green
// first: with 2 segments the lower one is amber.
Zone zoneOf(int i, int n) { return i == n - 1 ? red : (i >= n - 3 ? amber : green); }

Color zoneColour(Zone z) {
    switch (z) {
    case red: return Console::red();
    case amber: return Console::amber();
    default: return Console::eqGreen();
    }
}

// The stereo meter's fixed pairs, chosen by the sky look.
Color stereoZoneColour(Zone z) {
    const bool sky = Console::sky();
    switch (z) {
    case red: return sky ? Color::rgb(0.722, 0.137, 0.227) : Color::rgb(1, 0.478, 0.478);
    case amber: return sky ? Color::rgb(0.541, 0.306, 0) : Color::rgb(1, 0.71, 0.278);
    default: return sky ? Color::rgb(0.043, 0.416, 0.224) : Color::rgb(0.239, 0.863, 0.518);
    }
}

// A NaN kept as the level would never compare equal to itself, which would defeat the
// unchanged-level test in the setters. Infinity also becomes 0, so it reads as silence.
float sane(float level) { return std::isfinite(level) ? level : 0.0f; }

// The level is turned into decibels once: meters ask on every reading.
int litSegments(float level, int n) {
    n = SegmentScale::count(n);
    const double db = decibels(level);
    // Thresholds rise with the index, so the first unlit segment ends the count. A level of 0.5 on
    // 12 segments, about -6.02 dB, passes segment 9 at -8.73 dB but not segment 10 at -4.36 dB,
    // giving 10.
    int lit = 0;
    while (lit < n && litAt(db, lit, n)) ++lit;
    return lit;
}

}  // namespace

// MARK: mono

SegmentMeter::SegmentMeter(QWidget* parent, int segments) : QWidget(parent), segments_(segments) {
    installKitAccessibility();
    repaintOnThemeChange(this);
}

void SegmentMeter::setLevel(float level) {
    level = sane(level);
    if (level == level_) return;
    // The picture shows only how many segments are lit: a level that lights the same ones repaints nothing.
    const int n = SegmentScale::count(segments_);
    const bool redraw = litSegments(level, n) != litSegments(level_, n);
    // Stored even when nothing is redrawn, because level() and the spoken value report the exact
    // level and not the lit count.
    level_ = level;
    // With the needles' frames while they move; at once otherwise.
    if (redraw) FrameClock::shared().update(this);
}

void SegmentMeter::paint(QPainter& p, const QRectF& rect, float level, int segments) {
    const int n = SegmentScale::count(segments);
    // The key holds the lit count in place of the level, so one picture serves every level that
    // lights the same segments. Anything else draw() made depend on the level would show stale
    // from the cache.
    Effects::cached(p, rect, {"mono", n, litSegments(level, n)}, 8, [&](QPainter& ip, const QRectF& r) { draw(ip, r, level, n); });
}

void SegmentMeter::draw(QPainter& p, const QRectF& rect, float level, int n) {
    InsetWell::paint(p, rect, 4);
    const QRectF inner = rect.adjusted(3, 3, -3, -3);
    // A height of 120 leaves 114 inside the well; less 11 gaps of 2, that is 92 / 12, about 7.67 a
    // segment. A meter too short for its gaps gets height 0, not a negative one.
    const double h = std::max(0.0, (inner.height() - (n - 1) * 2.0) / n);
    for (int i = 0; i < n; ++i) {
        // Segment 0 is the quietest and belongs at the bottom, hence the reversed index in the
        // vertical offset.
        const QRectF seg(inner.left(), inner.top() + (h + 2) * (n - 1 - i), inner.width(), h);
        const QPainterPath shape = Shapes::continuousRect(seg, 1);
        const Color c = zoneColour(zoneOf(i, n));
        if (SegmentScale::lit(level, i, n)) {
            Effects::shadow(p, shape, qcolor(c, 0.7), 3);
            p.fillPath(shape, qcolor(c));
        } else {
            p.fillPath(shape, qcolor(c, 0.13));
        }
    }
}

void SegmentMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), level_, segments_);
}

// MARK: stereo

StereoSegmentMeter::StereoSegmentMeter(QWidget* parent, int segments) : QWidget(parent), segments_(segments) {
    installKitAccessibility();
    repaintOnThemeChange(this);
}

void StereoSegmentMeter::setLevels(float left, float right) {
    left = sane(left);
    right = sane(right);
    if (left == left_ && right == right_) return;
    const int n = SegmentScale::count(segments_);
    // Each side is compared with its own old count; a sum would miss one side rising as the other
    // falls.
    const bool redraw = litSegments(left, n) != litSegments(left_, n) || litSegments(right, n) != litSegments(right_, n);
    left_ = left;
    right_ = right;
    if (redraw) FrameClock::shared().update(this);
}

QString StereoSegmentMeter::accessibleValue() const {
    return SegmentMeter::spoken(left_) + QStringLiteral(", ") + SegmentMeter::spoken(right_);
}

void StereoSegmentMeter::paint(QPainter& p, const QRectF& rect, float left, float right, int segments) {
    const int n = SegmentScale::count(segments);
    Effects::cached(p, rect, {"stereo", n, litSegments(left, n), litSegments(right, n)}, 8,
               [&](QPainter& ip, const QRectF& r) { draw(ip, r, left, right, n); });
}

void StereoSegmentMeter::draw(QPainter& p, const QRectF& rect, float left, float right, int n) {
    InsetWell::paint(p, rect, 4);
    // The 6 is the 3-point inset on both sides and the 2 is the gap between bars: a width of 20
    // gives two bars of 6, starting at 3 and 11.
    const double w = std::max(0.0, (rect.width() - 6 - 2) / 2);
    const double h = std::max(0.0, (rect.height() - 6 - (n - 1) * 2.0) / n);
    std::array<QPainterPath, 3> litPaths;
    std::array<Color, 3> colours{stereoZoneColour(green), stereoZoneColour(amber), stereoZoneColour(red)};
    for (int i = 0; i < n; ++i) {
        const Zone z = zoneOf(i, n);
        const double y = rect.top() + 3 + (h + 2) * (n - 1 - i);
        for (int side = 0; side < 2; ++side) {
            const QRectF seg(rect.left() + 3 + side * (w + 2), y, w, h);
            const QPainterPath shape = Shapes::continuousRect(seg, 1);
            // Lit shapes are gathered by zone while unlit ones are filled at once, so the glow
            // later falls over the finished unlit segments and each colour needs one shadow, not
            // one per segment.
            if (SegmentScale::lit(side == 0 ? left : right, i, n)) litPaths[z].addPath(shape);
            else p.fillPath(shape, qcolor(colours[z], 0.13));
        }
    }
    for (int z = 0; z < 3; ++z) {
        if (litPaths[z].isEmpty()) continue;
        Effects::shadow(p, litPaths[z], qcolor(colours[z], 0.7), 3);
        p.fillPath(litPaths[z], qcolor(colours[z]));
    }
}

void StereoSegmentMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), left_, right_, segments_);
}

// MARK: red zone

ClipLamp::ClipLamp(QWidget* parent) : QAbstractButton(parent) {
    // The placement in RedZoneGlow::follow() relies on this width of 16.
    setFixedSize(16, 16);
    setToolTip(QStringLiteral("Clipped (reached 0 dBFS). Click to clear."));
    setAccessibleName(QStringLiteral("Clipped"));
    setAccessibleDescription(QStringLiteral("Clears the clip lamp"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void ClipLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4.5 margin centres the 7-point dot in 16 and leaves room around it for the shadow.
    const QPainterPath dot = Shapes::circle(QRectF(4.5, 4.5, 7, 7));
    Effects::shadow(p, dot, qcolor(Console::meterRed(), 0.9), 4);
    p.fillPath(dot, qcolor(Console::meterRed()));
}

RedZoneGlow::RedZoneGlow(QWidget* meter, double cornerRadius, std::function<void()> clearClip)
    : QWidget(meter->parentWidget() ? meter->parentWidget() : meter), meter_(meter), cornerRadius_(cornerRadius),
      clearClip_(std::move(clearClip)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Made a sibling of the glow, since Qt withholds mouse events from the children of a widget
    // that is transparent to them.
    lamp_ = new ClipLamp(parentWidget());
    lamp_->hide();
    connect(lamp_, &QAbstractButton::clicked, this, [this] {
        // The local state is cleared before the callback runs, so the callback already finds the
        // lamp hidden and the glow unclipped.
        glow_.clearClip();
        lamp_->hide();
        if (clearClip_) clearClip_();
    });
    meter->installEventFilter(this);
    repaintOnThemeChange(this);
    // Places everything for the meter's present geometry; it uses the lamp, so the lamp must exist
    // by now.
    follow();
}

float RedZoneGlow::strength() const { return Console::reduceMotion() ? glow_.steadyIntensity() : glow_.intensity; }

void RedZoneGlow::setGlow(const MeterGlow& glow) {
    // Only the strength is drawn: a glow held at full strength, or at rest, repaints nothing.
    const float before = strength();
    glow_ = glow;
    lamp_->setVisible(glow_.clipped && meter_ && meter_->isVisible());
    if (glow_.clipped) lamp_->raise();
    if (strength() != before) FrameClock::shared().update(this, inkRect());
}

QRect RedZoneGlow::inkRect() const {
    // The measurement is repeated only when one of these inputs changes, so anything new that
    // alters the glow's shape or reach belongs in the key.
    const InkKey key{size(), devicePixelRatioF(), cornerRadius_, Console::sky(), ConsoleInterface::porcelain()};
    if (!(key == inkFor_)) {
        // Drawn once at full strength; a weaker glow is the same picture faded, so it colours no more.
        QImage image(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatioF());
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p, QRectF(rect()).adjusted(margin, margin, -margin, -margin), cornerRadius_, 1);
        }
        // The bounds start inside out, so the first coloured pixel sets all four; right stays -1
        // if there is none.
        int left = image.width(), top = image.height(), right = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) == 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        const double ratio = devicePixelRatioF();
        // Pixel indexes are inclusive, so 1 is added to reach the far edge. At a ratio of 2,
        // columns 30 to 100 become 15 to 50.5, and rounding outward gives 51, so no partly covered
        // point is left out of a repaint.
        ink_ = right < 0 ? QRect()
                         : QRectF(QPointF(left, top) / ratio, QPointF(right + 1, bottom + 1) / ratio).toAlignedRect() & rect();
        inkFor_ = key;
    }
    return ink_;
}

void RedZoneGlow::follow() {
    if (!meter_) return;
    // As the meter's child the glow works in the meter's own coordinates, otherwise in those of
    // the shared parent.
    const bool own = parentWidget() == meter_;
    const QRect m = own ? meter_->rect() : meter_->geometry();
    // A 12 x 120 meter at (100, 50) gets a 52 x 160 glow at (80, 30); paintEvent() takes the same
    // margin off again to find the meter.
    setGeometry(m.adjusted(-margin, -margin, margin, margin));
    // QRect::right() is the last column inside, so the 1 makes the lamp's right edge meet the
    // meter's.
    lamp_->move(m.right() + 1 - 16, m.top());
    setVisible(meter_->isVisible() || own);
    raise();
    lamp_->setVisible(glow_.clipped && (own || meter_->isVisible()));
    // Raised after the glow, so the lamp ends on top.
    lamp_->raise();
}

bool RedZoneGlow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == meter_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: follow(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RedZoneGlow::paint(QPainter& p, const QRectF& r, double radius, float s) {
    // Written as a negation so that NaN is refused as well.
    if (!(s > 0)) return;
    // Every layer's opacity is proportional to the strength: one picture at full strength, faded.
    const double opacity = p.opacity();
    // Multiplies the caller's opacity, which is put back afterwards: strength 0.5 under 0.8 paints
    // at 0.4. Strengths above 1 count as 1.
    p.setOpacity(opacity * std::min(s, 1.0f));
    // The radius is keyed in sixteenths, so 4 and 4.02 both give 64 and share a picture.
    Effects::cached(p, r, {"glow", int(std::lround(radius * 16))}, margin,
               [&](QPainter& ip, const QRectF& rr) { draw(ip, rr, radius); });
    p.setOpacity(opacity);
}

void RedZoneGlow::draw(QPainter& p, const QRectF& r, double radius) {
    const float s = 1;
    // Half the 1.5 stroke width: insetting the outline by it puts the stroke's outer edge on the
    // meter's edge, and a radius of 4 becomes 3.25 to keep the corners concentric.
    const double h = 0.75;
    const QPainterPath outline = Shapes::continuousRect(r.adjusted(h, h, -h, -h), std::max(radius - h, 0.0));
    QPainterPathStroker stroker;
    stroker.setWidth(1.5);
    const QPainterPath stroke = stroker.createStroke(outline);
    Effects::shadow(p, stroke, qcolor(Console::meterRed(), 0.5 * s), 12);
    Effects::shadow(p, stroke, qcolor(Console::meterRed(), 0.8 * s), 6);
    p.fillPath(stroke, qcolor(Console::meterRed(), 0.9 * s));
}

void RedZoneGlow::paintEvent(QPaintEvent*) {
    // Repainted with the meter under it on every tick, mostly at rest: no painter for nothing to draw.
    const float s = strength();
    if (!(s > 0)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(rect()).adjusted(margin, margin, -margin, -margin), cornerRadius_, s);
}

}  // namespace quill
