/*
 * Turns a level into a needle position from 0 to 1, swings the needle there and paints the dial
 * around it. setLevel() sets the target and start time, and the frame clock then calls tick()
 * until the swing has run its time. Each step invalidates only the area the needle leaves and the
 * area it enters, and paintEvent() works out the position again from the clock. To keep a frame
 * cheap, the dial and border are kept as pictures for each meter, while needle and cap pictures
 * are shared between meters of the same size, look and pixel ratio. Scale marks, needle and
 * repaint areas all use the same geometry, so they must change together.
 */
#include "app/strips/vu_meter.h"

#include "app/kit/chrome.h"
#include "app/kit/frame_clock.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/visuals/porcelain_vu_cap.h"
#include "app/visuals/porcelain_vu_dial.h"
#include "platform/dispatch/dispatch.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace quill {

namespace {

void centredText(QPainter& p, QPointF centre, const QString& text) {
    // The box is only a frame to centre in. Text larger than it would still be drawn whole,
    // because clipping is off, so the text need not be measured.
    const QRectF box(centre.x() - 200, centre.y() - 100, 400, 200);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
}

double easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Fast at first and slowing to the end: halfway through the time the needle has covered 0.75
    // of the way.
    return 1 - (1 - t) * (1 - t);
}

// The repaint area, the sprites and the drawn stroke all take the length from here; if one used
// another length, the needle would be cut off or leave traces.
double needleLength(const QSizeF& size) { return 0.75 * size.height() + 4; }

}  // namespace

// MARK: geometry

double VUGeometry::clamp(double t) {
    // The negated test also turns NaN into 0, so no bad position reaches the trigonometry.
    if (!(t > 0)) return 0;
    return t > 1 ? 1 : t;
}

double VUGeometry::angle(double t) { return startAngle + clamp(t) * (endAngle - startAngle); }

// The needle is drawn pointing straight up, which is -90 degrees in these y-down angles, so adding
// 90 degrees gives the rotation from upright.
double VUGeometry::needleTurn(double t) { return angle(t) + M_PI / 2; }

QPointF VUGeometry::point(double t, double r) const {
    const double a = angle(t);
    // The pivot is at half the width and 0.95 of the height. The sine is added, not subtracted,
    // because the angles follow the screen's downward y.
    return QPointF(0.5 * size.width() + r * std::cos(a), 0.95 * size.height() + r * std::sin(a));
}

QPainterPath VUGeometry::arc(double from, double to, double r, int segments) const {
    QPainterPath path(point(from, r));
    // The arc is a chain of straight pieces, and more segments make it smoother. The product is a
    // double before the division, so no fraction is lost.
    for (int k = 1; k <= segments; ++k) path.lineTo(point(from + (to - from) * k / segments, r));
    return path;
}

QPainterPath VUNeedle::path(const QSizeF& size) {
    const QPointF pivot(0.5 * size.width(), 0.95 * size.height());
    QPainterPath path(pivot);
    path.lineTo(pivot.x(), pivot.y() - needleLength(size));
    return path;
}

// MARK: scale

double VUScale::labelSize(double height) { return std::max(9.0, std::round(0.06 * height * 2) / 2); }

bool VUScale::showsAllLabels(double height) { return 1.8 * labelSize(height) * 1.1 <= 0.178 * 0.75 * height; }

QStringList VUScale::shownLabels(double height) {
    QStringList labels;
    const bool all = showsAllLabels(height);
    const auto& marks = VUMeter::marks();
    // Dropping the odd marks leaves -20, -7, -3, 0 and +3, so both ends and the zero keep their
    // labels. paint() makes the same choice with the same test.
    for (size_t j = 0; j < marks.size(); ++j)
        if (all || j % 2 == 0) labels << marks[j].label;
    return labels;
}

void VUScale::paint(QPainter& p, const QSizeF& size) const {
    const double w = size.width(), h = size.height();
    const VUGeometry g{size};
    const double r = g.radius();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(g.arc(0, VUGeometry::redFrom, r));
    p.setPen(QPen(over, 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(g.arc(VUGeometry::redFrom, 1, r));

    const bool all = showsAllLabels(h);
    // Ticks grow with the radius but are at least 6 long; they run inwards from the arc.
    const double inner = r - std::max(0.067 * r, 6.0);
    p.setFont(KitFonts::monospaced(labelSize(h), QFont::DemiBold));
    const auto& marks = VUMeter::marks();
    for (int j = 0; j < int(marks.size()); ++j) {
        // The nine marks are evenly spaced over the arc whatever their values, so mark j sits at j
        // / 8. needlePosition() relies on the same spacing.
        const double t = j / 8.0;
        // Marks up to -1 take the normal ink; 0, +1 and +3 take the colour of the over range.
        const QColor c = j <= 5 ? ink : over;
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(g.point(t, inner), g.point(t, r));
        if (all || j % 2 == 0) centredText(p, g.point(t, 0.81 * r), marks[size_t(j)].label);
    }
    p.setPen(ink);
    p.setFont(KitFonts::monospaced(std::max(0.11 * h, 11.0), QFont::Bold));
    centredText(p, QPointF(0.5 * w, 0.95 * h - 0.45 * r), QStringLiteral("VU"));
    if (!caption.isEmpty()) {
        p.setFont(KitFonts::monospaced(std::max(0.16 * h, 12.0), QFont::Bold));
        centredText(p, QPointF(std::max(0.16 * h, 14.0), h - std::max(0.14 * h, 12.0)), caption);
    }
    p.restore();
}

// MARK: machined dial

void VUDial::paint(QPainter& p, const QRectF& rect) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath face = Shapes::continuousRect(rect, cornerRadius);
    QRadialGradient cream(QPointF(rect.center().x(), rect.top()), 260);
    cream.setColorAt(0, VUMeter::faceLight);
    cream.setColorAt(0.5, VUMeter::faceMid);
    cream.setColorAt(1, VUMeter::faceDark);
    p.fillPath(face, cream);
    // The glass: a faint tint of the accent, which follows the sky switch (`sky` only tells dials apart).
    const Color cyan = Console::cyan();
    QLinearGradient glass(rect.topLeft(), rect.bottomLeft());
    glass.setColorAt(0, Paint::qcolor(cyan, 0.15));
    glass.setColorAt(1, Paint::qcolor(cyan, 0.06));
    p.fillPath(face, glass);
    // The scale draws from a zero origin, so the painter is moved only after the face and glass,
    // which use the rectangle's own coordinates.
    p.translate(rect.topLeft());
    VUScale{caption, VUMeter::ink, VUMeter::red}.paint(p, rect.size());
    p.restore();
}

// MARK: meter

const std::array<VUMark, 9>& VUMeter::marks() {
    static const std::array<VUMark, 9> all{{{QStringLiteral("-20"), -20},
                                            {QStringLiteral("-10"), -10},
                                            {QStringLiteral("-7"), -7},
                                            {QStringLiteral("-5"), -5},
                                            {QStringLiteral("-3"), -3},
                                            {QStringLiteral("-1"), -1},
                                            {QStringLiteral("0"), 0},
                                            {QStringLiteral("+1"), 1},
                                            {QStringLiteral("+3"), 3}}};
    return all;
}

VUMeter::NeedleStyle VUMeter::needleStyle(bool sky, bool porcelain) {
    if (porcelain) {
        const PorcelainVisualTokens& t = PorcelainVisualTokens::pick(!sky);
        return {t.text, 2, t.shadow, 2, QPointF(1, -1)};
    }
    return {needleInk, 2.5, QColor(0, 0, 0, 89), 3, QPointF(0, 2)};
}

double VUMeter::needlePosition(float level) {
    // Silence, negative values and NaN rest at the left end, and log10 never sees them.
    if (!(level > 0.0001f)) return 0;
    const double vu = 20 * std::log10(double(level)) + 3;
    if (vu <= -20) return 0;
    if (vu >= 3) return 1;
    const auto& m = marks();
    for (size_t i = 0; i + 1 < m.size(); ++i) {
        // Finds the pair of marks around the reading and interpolates linearly between them. A
        // level of 0.5 reads about -3.02, which is 0.99 of the way from -5 (mark 3) to -3 (mark
        // 4), so the result is 3.99 / 8 = 0.499.
        if (m[i].vu <= vu && vu <= m[i + 1].vu) {
            const double span = m[i + 1].vu - m[i].vu;
            const double f = span > 0 ? (vu - m[i].vu) / span : 0;
            return (double(i) + f) / 8;
        }
    }
    return 0;
}

VUMeter::VUMeter(float level, ConsoleMetrics metrics, double cornerRadius, const QString& caption, QWidget* parent)
    : QWidget(parent), level_(level), metrics_(metrics), cornerRadius_(cornerRadius), caption_(caption) {
    installKitAccessibility();
    // Both ends of the swing start at the first reading, so a new meter shows it at once.
    from_ = to_ = needlePosition(level);
    repaintOnThemeChange(this);
    // The look is forgotten, not recomputed, on a theme change; the next call of porcelain() looks
    // it up again.
    connect(&ThemeState::shared(), &ThemeState::changed, this, [this] { porcelain_ = -1; });
}

bool VUMeter::porcelain() const {
    // Read from the window root once, not on every frame.
    if (porcelain_ < 0) porcelain_ = InterfaceThemeRoot::visualsPorcelain(this) ? 1 : 0;
    return porcelain_ == 1;
}

void VUMeter::showEvent(QShowEvent* event) {
    // The look comes from the window the meter sits in, which may have changed since it was last
    // shown.
    porcelain_ = -1;
    QWidget::showEvent(event);
}

double VUMeter::drawnCornerRadius() const { return porcelain() ? PorcelainVUDial::cornerRadius : cornerRadius_; }

QString VUMeter::accessibleName() const {
    return caption_.isEmpty() ? QStringLiteral("VU meter") : QStringLiteral("VU meter ") + caption_;
}

QString VUMeter::accessibleValue() const { return SegmentMeter::spoken(level_); }

double VUMeter::shownPosition() const {
    // A negative start time means that no swing is running.
    if (start_ < 0) return to_;
    const double t = (dispatch::uptime() - start_) / animationSeconds;
    if (t >= 1) return to_;
    return from_ + (to_ - from_) * easeOut(t);
}

bool VUMeter::animating() const { return start_ >= 0 && dispatch::uptime() - start_ < animationSeconds; }

void VUMeter::setLevel(float level) {
    // Stored before the early return below, so the spoken value is current even when the needle
    // does not move, as between two levels that both rest at the left end.
    level_ = level;
    const double target = needlePosition(level);
    // Also true when a swing to this same place is under way; that swing carries on without being
    // restarted.
    if (target == to_) return;
    if (Console::reduceMotion()) {
        // It jumps to each reading.
        from_ = to_ = target;
        start_ = -1;
        repaintNeedle(false);
    } else {
        // A swing that is cut short continues from where the needle is now. This has to come
        // before the target and start time are replaced, because shownPosition() reads both.
        from_ = shownPosition();
        to_ = target;
        start_ = dispatch::uptime();
        FrameClock::shared().next(this, [this] { tick(); });
    }
}

void VUMeter::finishSwing() {
    from_ = to_;
    // A tick that is still waiting finds the negative start time and returns without doing
    // anything.
    start_ = -1;
    repaintNeedle(true);
}

void VUMeter::tick() {
    if (start_ < 0) return;  // finished in between
    // Repaints before testing for the end, so the last frame, which shows the needle exactly on
    // its target, is also requested.
    repaintNeedle(true);
    if (animating()) {
        FrameClock::shared().next(this, [this] { tick(); });
    } else {
        start_ = -1;
        from_ = to_;
    }
}

void VUMeter::repaintNeedle(bool now) {
    // Joins where the needle was last painted with where it goes now, so the old needle is erased
    // and the new one appears in the same update.
    const QRect band = drawn_ | needleBounds(shownPosition());
    drawn_ = QRect();
    if (now) update(band);
    else FrameClock::shared().update(this, band);
}

QRect VUMeter::needleBounds(double position) const {
    const QSizeF size(this->size());
    const VUGeometry g{size};
    const QPointF pivot = g.pivot();
    const double a = VUGeometry::angle(position);
    const QPointF tip(pivot.x() + needleLength(size) * std::cos(a), pivot.y() + needleLength(size) * std::sin(a));
    // Room for the stroke, the blurred shadow and its offset.
    const double pad = 12;
    // The rectangle is normalized because the tip may lie left of or above the pivot, which would
    // give a negative width or height.
    QRectF band = QRectF(pivot, tip).normalized().adjusted(-pad, -pad, pad, pad);
    band |= QRectF(pivot.x() - capSide / 2 - 2, pivot.y() - capSide / 2 - 2, capSide + 4, capSide + 4);
    return band.toAlignedRect();
}

void VUMeter::paintDial(QPainter& p, const QRectF& rect, bool sky, bool porcelain) const {
    if (porcelain) {
        const PorcelainVUDial dial{caption_, !sky};
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        dial.paintFace(p, rect);
        p.translate(rect.topLeft());
        VUScale{caption_, dial.scaleInk(), dial.scaleOver()}.paint(p, rect.size());
        p.restore();
    } else {
        VUDial{cornerRadius_, caption_, sky}.paint(p, rect);
    }
}

void VUMeter::paintNeedleStrokes(QPainter& p, QPointF pivot, double length, double degrees, const NeedleStyle& look) {
    // The shadow, offset on the screen: the blur is drawn as three nested faint strokes that fade
    // outwards, without antialiasing (translucent antialiased strokes, or a turned blurred picture of the
    // needle, cost several times the rest of a frame).
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // The offset is applied before the rotation, so the shadow falls in the same direction on the
    // screen however far the needle has turned.
    p.translate(pivot + look.offset);
    p.rotate(degrees);
    QColor layer = look.shadow;
    // Each layer has a third of the shadow's opacity. They overlap along the middle and only the
    // widest reaches the rim, which gives the fade.
    layer.setAlphaF(look.shadow.alphaF() / 3);
    for (int k = 2; k >= 0; --k) {
        p.setPen(QPen(layer, look.width + look.blur * k, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        p.drawLine(QPointF(0, 0), QPointF(0, -length));
    }
    p.restore();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(pivot);
    p.rotate(degrees);
    p.setPen(QPen(look.ink, look.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    p.drawLine(QPointF(0, 0), QPointF(0, -length));
    p.restore();
}

void VUMeter::paintNeedle(QPainter& p, const QRectF& rect, double position, bool sky, bool porcelain) const {
    const NeedleStyle look = needleStyle(sky, porcelain);
    const QSizeF size = rect.size();
    const QPointF pivot = rect.topLeft() + VUGeometry{size}.pivot();
    const double length = needleLength(size);
    const double degrees = VUGeometry::needleTurn(position) * 180 / M_PI;

    paintNeedleStrokes(p, pivot, length, degrees, look);

    // The cap comes after the needle so that it covers the needle's foot.
    const QRectF cap(pivot.x() - capSide / 2, pivot.y() - capSide / 2, capSide, capSide);
    if (porcelain) {
        PorcelainVUCap{!sky}.paint(p, cap);
    } else {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(pivotInk);
        p.drawEllipse(cap);
        p.restore();
    }
}

void VUMeter::paintBorder(QPainter& p, const QRectF& rect, bool sky, bool porcelain) const {
    const double radius = porcelain ? PorcelainVUDial::cornerRadius : cornerRadius_;
    if (porcelain)
        Shapes::innerBorder(p, rect, radius, 1, QBrush(PorcelainVisualTokens::pick(!sky).goldHairline));
    else
        Shapes::innerBorder(p, rect, radius, 1.2, QBrush(Paint::vertical(Console::insetBevel(), rect)));
}

void VUMeter::paintMeter(QPainter& p, const QRectF& rect, double position, bool cached) {
    const bool sky = Console::sky();
    const bool porc = porcelain();
    const double radius = porc ? PorcelainVUDial::cornerRadius : cornerRadius_;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!cached) {
        p.setClipPath(Shapes::continuousRect(rect, radius), Qt::IntersectClip);
        paintDial(p, rect, sky, porc);
        ++dialRenders_;
        paintNeedle(p, rect, position, sky, porc);
        // The rounded clip ends here, before the border, so it cannot shave the border's outer
        // edge.
        p.restore();
        paintBorder(p, rect, sky, porc);
        return;
    }

    // The dial and its border are pictures made once per look, size and pixel ratio; the dial's picture
    // has its rounded corners already, so the needle needs the rounded clip only where it nears a corner.
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize size = rect.size().toSize();
    // Any difference in size, look or pixel ratio rebuilds both pictures together, so dial and
    // border cannot come from different looks.
    if (!dial_.valid() || dial_.size != size || dial_.sky != sky || dial_.porcelain != porc || dial_.ratio != ratio) {
        auto picture = [&](auto draw) {
            // The pixmap is allocated in device pixels but painted in widget units: 200 by 100 at
            // a ratio of 2 becomes 400 by 200 pixels.
            QPixmap pixmap(QSizeF(QSizeF(size) * ratio).toSize());
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter d(&pixmap);
            d.setRenderHint(QPainter::Antialiasing);
            draw(d, QRectF(QPointF(0, 0), QSizeF(size)));
            return pixmap;
        };
        dial_ = Cached{picture([&](QPainter& d, const QRectF& r) { paintDial(d, r, sky, porc); }), size, sky, porc, ratio};
        border_ = Cached{picture([&](QPainter& d, const QRectF& r) { paintBorder(d, r, sky, porc); }), size, sky, porc, ratio};
        ++dialRenders_;
    }
    // Only the part being repainted is copied.
    const QRectF exposed = p.hasClipping() ? p.clipBoundingRect().intersected(rect) : rect;
    {
        const QRectF source = exposed.translated(-rect.topLeft());
        // The source rectangle is in the pixmap's own pixels, hence the multiplication by the
        // ratio; the target stays in widget units.
        p.drawPixmap(exposed, dial_.pixmap, QRectF(source.topLeft() * ratio, source.size() * ratio));
    }
    const QRectF band = QRectF(needleBounds(position)).translated(rect.topLeft());
    const QSizeF corner(radius, radius);
    bool nearCorner = false;
    // Tests the needle's area against a square of the corner radius at each of the four corners.
    // Any overlap calls for the rounded clip; otherwise a plain rectangle will do.
    for (const QPointF& c : {rect.topLeft(), QPointF(rect.right() - radius, rect.top()), QPointF(rect.left(), rect.bottom() - radius),
                             QPointF(rect.right() - radius, rect.bottom() - radius)})
        nearCorner = nearCorner || band.intersects(QRectF(c, corner));
    if (nearCorner) p.setClipPath(Shapes::continuousRect(rect, radius), Qt::IntersectClip);
    else p.setClipRect(rect, Qt::IntersectClip);
    paintSprites(p, rect, position, sky, porc);
    p.restore();
    // The border is a thin ring: only the strips along the edges that are being repainted.
    const double edge = radius + 2;
    for (const QRectF& strip : {QRectF(rect.left(), rect.top(), rect.width(), edge),
                                QRectF(rect.left(), rect.bottom() - edge, rect.width(), edge),
                                QRectF(rect.left(), rect.top() + edge, edge, rect.height() - 2 * edge),
                                QRectF(rect.right() - edge, rect.top() + edge, edge, rect.height() - 2 * edge)}) {
        const QRectF part = strip.intersected(exposed);
        if (part.isEmpty()) continue;
        const QRectF source = part.translated(-rect.topLeft());
        p.drawPixmap(part, border_.pixmap, QRectF(source.topLeft() * ratio, source.size() * ratio));
    }
}

VUMeter::Sprites& VUMeter::sprites(QSize size, bool sky, bool porcelain, double ratio) {
    // A few sets: meters of different sizes do not take turns making theirs afresh.
    static std::vector<std::unique_ptr<Sprites>> sets;
    for (auto& set : sets)
        if (set->size == size && set->sky == sky && set->porcelain == porcelain && set->ratio == ratio) return *set;
    // Room is made by dropping the set that was made first, however recently it was used.
    if (sets.size() >= 4) sets.erase(sets.begin());
    auto set = std::make_unique<Sprites>();
    set->size = size;
    set->sky = sky;
    set->porcelain = porcelain;
    set->ratio = ratio;
    sets.push_back(std::move(set));
    // The set lives behind a unique_ptr, so growth of the vector does not move it. The reference
    // holds until a later call drops that set, so it should not be kept beyond one paint.
    return *sets.back();
}

void VUMeter::paintSprites(QPainter& p, const QRectF& rect, double position, bool sky, bool porc) {
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize size = rect.size().toSize();
    Sprites& sprites = VUMeter::sprites(size, sky, porc, ratio);
    auto picture = [ratio](QSize points, auto draw) {
        QImage image(QSizeF(QSizeF(points) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter d(&image);
        draw(d);
        return image;
    };
    // The needle with its shadow, turned, drawn once for each of its places: a frame only copies it, as
    // a turned picture would be resampled (by Qt's worker threads) on every frame.
    const int step = int(std::lround(VUGeometry::clamp(position) * Sprites::steps));
    auto found = sprites.needles.find(step);
    if (found == sprites.needles.end()) {
        const NeedleStyle look = needleStyle(sky, porc);
        const QSizeF box(size);
        const QPointF pivot = VUGeometry{box}.pivot();
        // Drawn at the step's exact place, not at the position asked for, because the picture
        // serves every position that rounds to it.
        const double t = double(step) / Sprites::steps;
        const double length = needleLength(box);
        const double turn = VUGeometry::needleTurn(t);
        // The tip relative to the pivot for a needle turned from upright: a turn of 0 gives (0,
        // -length), straight up.
        const QPointF tip(length * std::sin(turn), -length * std::cos(turn));
        // Half the stroke, the blur on each side and 2 spare: 1.25 + 6 + 2 is rounded up to 10 for
        // the machined needle. Too small a pad would cut the shadow off.
        const double pad = std::ceil(look.width / 2 + 2 * look.blur + 2);
        const QRectF ink = (QRectF(pivot, pivot + tip).normalized() |
                            QRectF(pivot + look.offset, pivot + look.offset + tip).normalized())
                               .adjusted(-pad, -pad, pad, pad);
        const QRect area = ink.toAlignedRect();
        const double degrees = turn * 180 / M_PI;
        Sprites::Needle needle{picture(area.size(), [&](QPainter& d) {
                                   // Moves the needle's area to the picture's origin. The same
                                   // corner is kept beside the image, so the copy below puts it
                                   // back in place.
                                   d.translate(-QPointF(area.topLeft()));
                                   paintNeedleStrokes(d, pivot, length, degrees, look);
                               }),
                               area.topLeft()};
        found = sprites.needles.emplace(step, std::move(needle)).first;
    }
    p.drawImage(rect.topLeft() + QPointF(found->second.at), found->second.image);
    if (sprites.cap.isNull()) {
        sprites.cap = picture(QSize(int(capSide) + 2, int(capSide) + 2), [&](QPainter& d) {
            // A margin of 1 around the cap leaves room for its soft edge; the same 1 is subtracted
            // when the picture is placed, so its centre falls on the pivot.
            const QRectF cap(1, 1, capSide, capSide);
            if (porc) {
                PorcelainVUCap{!sky}.paint(d, cap);
            } else {
                d.setRenderHint(QPainter::Antialiasing);
                d.setPen(Qt::NoPen);
                d.setBrush(pivotInk);
                d.drawEllipse(cap);
            }
        });
    }
    const QPointF pivot = rect.topLeft() + VUGeometry{QSizeF(size)}.pivot();
    p.drawImage(pivot - QPointF(capSide / 2 + 1, capSide / 2 + 1), sprites.cap);
}

void VUMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Read once, because the position moves with the clock: the area recorded below must belong to
    // the needle that was drawn.
    const double position = shownPosition();
    paintMeter(p, QRectF(rect()), position, true);
    // Added to the area already noted, not put in its place. A paint that covers only part of the
    // meter can leave pieces of an earlier needle, and these must still be erased by the next
    // step.
    drawn_ |= needleBounds(position);
}

}  // namespace quill
