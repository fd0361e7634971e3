/*
 * Paints the gramophone skin back to front: horn, floating notes, cabinet, record, tone arm, so a
 * later part may cover an earlier one. The moving parts follow the values passed in: the horn's
 * scale, the notes and the label's turn. The horn is a cached layer and is scaled as a whole
 * rather than redrawn. Coordinates are those of a 380 x 300 frame with its middle at 190, 150.
 */
#include "app/visuals/player_paint.h"
#include "app/visuals/player_skins.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

namespace quill {

using namespace PlayerPaint;

namespace {

const std::vector<QColor>& walnut() {
    static const std::vector<QColor> colors = {rgb(0.42, 0.24, 0.12), rgb(0.22, 0.11, 0.05)};
    return colors;
}

const std::vector<QColor>& brass() {
    static const std::vector<QColor> colors = {rgb(1.0, 0.86, 0.48), rgb(0.8, 0.58, 0.2), rgb(0.48, 0.3, 0.08)};
    return colors;
}

constexpr double hornW = 230, hornH = 190, hornPad = 24;

// A neck 14 wide at the bottom left opens to a slanted mouth; at 230 x 190 the mouth runs from
// 126.5, 0 to 230, 85.5.
QPainterPath bell(double w, double h) {
    QPainterPath path;
    path.moveTo(0, h);
    path.quadTo(0.1 * w, 0.25 * h, 0.55 * w, 0);
    path.lineTo(w, 0.45 * h);
    path.quadTo(0.35 * w, 0.55 * h, 14, h);
    path.closeSubpath();
    return path;
}

// The horn with its shadow in its padded 278 x 238 box, as one layer made once.
void paintHornLayer(QPainter& p) {
    const QRectF box(0, 0, hornW + 2 * hornPad, hornH + 2 * hornPad);
    Effects::cached(p, box, {"player.horn"}, 0, [](QPainter& g, const QRectF&) {
        // The padding leaves room in the layer for the shadow, which falls 8 below the horn.
        g.translate(hornPad, hornPad);
        const QPainterPath shape = bell(hornW, hornH);
        Effects::shadow(g, shape, grey(0, 0.5), 8, QPointF(0, 8));
        g.fillPath(shape, topToBottom(QRectF(0, 0, hornW, hornH), brass()));
        // The throat of the mouth.
        g.save();
        // About the middle of the mouth's edge, at 179.4, 41.8; 38 degrees is near the slope of
        // that edge.
        g.translate(0.78 * hornW, 0.22 * hornH);
        g.rotate(38);
        QRadialGradient throat(QPointF(0, 0), 60);
        throat.setColorAt(2.0 / 60, grey(0, 0.85));
        throat.setColorAt(1, rgb(0.4, 0.25, 0.06));
        g.setPen(Qt::NoPen);
        g.setBrush(throat);
        g.drawEllipse(centred({}, 0.5 * hornW, 0.2 * hornH));
        g.restore();
    });
}

void paintCabinet(QPainter& p) {
    const QRectF body = centred(QPointF(190, 245), 230, 80);
    const QPainterPath shape = Shapes::continuousRect(body, 8);
    Effects::shadow(p, shape, grey(0, 0.6), 10, QPointF(0, 10));
    p.fillPath(shape, topToBottom(body, walnut()));
    Shapes::innerBorder(p, body, 8, 2, rgb(0.85, 0.65, 0.3, 0.7));
    // The arm starts where the cabinet ends: 322 less 17 is 305, the body's right side.
    const QRectF arm = centred(QPointF(190 + 132, 245), 34, 6);
    p.fillPath(Shapes::capsule(arm), topToBottom(arm, brass()));
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.25, 0.12, 0.05));
    p.drawEllipse(centred(QPointF(190 + 150, 245), 12, 12));
}

// icon may be null or an empty image; the label is then plain.
void paintRecord(QPainter& p, double labelTurn, const QImage* icon) {
    p.save();
    // Seen at an angle: squashed about its centre, then moved 50 points down.
    p.translate(190, 150 + 50);
    // Set before the label's turn, so the label spins in the disc's plane and is squashed
    // afterwards; the 200-wide disc shows 68 high.
    p.scale(1, 0.34);
    const QRectF disc = centred({}, 200, 200);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.06, 0.06, 0.07));
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(1, 0.07), 1));
    for (int i = 0; i < 9; ++i) {
        // Insets run from 10 to 82, so the rings are 180 down to 36 across; the two smallest fall
        // under the 62-wide label.
        const double inset = 10 + 9 * i;
        p.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
    }
    p.save();
    p.rotate(labelTurn);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.72, 0.15, 0.12));
    p.drawEllipse(centred({}, 62, 62));
    if (icon != nullptr && !icon->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(centred({}, 40, 40), *icon);
    }
    p.setBrush(Qt::black);
    p.drawEllipse(centred({}, 5, 5));
    p.restore();
    // Outside the label's rotation, so the sheen stays still while the label turns.
    p.setPen(Qt::NoPen);
    p.setBrush(clockwise({}, {grey(1, 0), grey(1, 0.18), grey(1, 0), grey(1, 0.12), grey(1, 0)}));
    p.drawEllipse(disc);
    p.restore();
}

void paintToneArm(QPainter& p) {
    QPainterPath arm;
    arm.moveTo(280, 150);
    // Ends at 232, 196, the centre of the round head drawn last.
    arm.quadTo(272, 186, 232, 196);
    QPen pen(QBrush(topToBottom(QRectF(0, 0, 380, 300), brass())), 5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(arm, pen);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.85, 0.7, 0.4));
    p.drawEllipse(centred(QPointF(190 + 42, 150 + 46), 10, 10));
}

}  // namespace

void PlayerSkins::paintGramophone(QPainter& p, const GramophoneValues& v, const QImage* icon) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // The horn swells about the left end of its neck (24 in, 24 up in its box).
    p.save();
    const QPointF boxTopLeft(190 + 55 - (hornW / 2 + hornPad), 150 - 60 - (hornH / 2 + hornPad));
    const QPointF neck(hornPad, hornPad + hornH);
    // Moving the neck to the origin, scaling and moving back keeps that point fixed: it lies at
    // 130, 185 for any scale.
    p.translate(boxTopLeft + neck);
    p.scale(v.hornScale, v.hornScale);
    p.translate(-neck);
    paintHornLayer(p);
    p.restore();

    if (v.notesShown) {
        const QColor gold = rgb(1.0, 0.86, 0.48);
        for (const auto& note : v.notes) {
            p.save();
            p.setOpacity(std::clamp(note.opacity, 0.0, 1.0));
            glowingText(p, QString::fromUtf8(note.glyph), KitFonts::system(note.size, QFont::Bold),
                        QPointF(190 + note.x, 150 + note.y), gold, QColor(), 0);
            p.restore();
        }
    }

    paintCabinet(p);
    paintRecord(p, v.labelTurn(), icon);
    paintToneArm(p);
    p.restore();
}

}  // namespace quill
