/*
 * Paints the cassette deck skin from a set of values and a title, in a fixed 380 x 300 frame. The
 * shell comes from a cached layer, while label, reels, meters and keys are painted over it on each
 * call, so the order of the calls is back to front. The parts are placed in absolute frame
 * coordinates, and the painter's state is restored at the end.
 */
#include "app/visuals/player_paint.h"
#include "app/visuals/player_skins.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

namespace quill {

using namespace PlayerPaint;

namespace {

// Layout of the 380 x 300 frame: cassette (190), meters (48) and keys (26), 14 apart, centred.
constexpr double top = 4;
// From the top: shell 4 to 194 with its centre at 99, meters 208 to 256, keys 270 to 296, which
// leaves 4 at the bottom as well.
constexpr double cassetteCentreY = top + 95;
constexpr double metersTop = top + 190 + 14;
constexpr double keysTop = metersTop + 48 + 14;

// Body and cream front panel, one layer made once.
void paintShell(QPainter& p) {
    const QRectF frame = centred(QPointF(190, cassetteCentreY), 320, 190);
    Effects::cached(p, frame, {"player.cassetteShell"}, 10, [](QPainter& g, const QRectF& r) {
        g.fillPath(Shapes::continuousRect(r, 10), topToBottom(r, {rgb(0.16, 0.16, 0.18), rgb(0.06, 0.06, 0.07)}));
        const QRectF panel = centred(r.center(), 290, 160);
        const QPainterPath shape = Shapes::continuousRect(panel, 6);
        Effects::shadow(g, shape, grey(0, 0.5), 4, QPointF(0, 4));
        g.fillPath(shape, rgb(0.93, 0.88, 0.76));
    });
}

void paintLabel(QPainter& p, const QRectF& label, const QString& title) {
    p.fillRect(label, grey(1, 0.85));
    const QFont font = PlayerSkins::markerFont(17);
    // One line; a longer title is cut at its end.
    const QString shown = QFontMetricsF(font).elidedText(title, Qt::ElideRight, label.width());
    p.setFont(font);
    p.setPen(rgb(0.1, 0.15, 0.45));
    p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, shown);
    p.fillRect(QRectF(label.left(), label.bottom() - 3, label.width(), 3), rgb(0.9, 0.3, 0.2));
}

// The origin moves to the reel's centre so the turn is about it. The tape disc is 2 * pack + 22
// wide, 74 for a pack of 26 and 58 for 18, with a hub of 26 on top.
void paintReel(QPainter& p, QPointF centre, double angle, double pack) {
    p.save();
    p.translate(centre);
    p.rotate(angle);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0.3, 0.2, 0.14));
    const double d = 2 * pack + 22;
    p.drawEllipse(centred({}, d, d));
    p.setBrush(grey(0.95));
    p.drawEllipse(centred({}, 26, 26));
    for (int n = 0; n < 6; ++n) {
        p.save();
        p.rotate(n * 60);
        // Each spoke lies 3.5 to 12.5 from the centre, inside the hub's radius of 13.
        p.fillPath(Shapes::capsule(centred(QPointF(0, -8), 3, 9)), grey(0.3));
        p.restore();
    }
    p.restore();
}

void paintMeter(QPainter& p, const QRectF& face, double angle, const QString& label) {
    const QPainterPath shape = Shapes::continuousRect(face, 5);
    p.save();
    // An upright needle reaches 57 above the bottom of a 48-high face, so the clip cuts its tip;
    // intersecting keeps any clip the caller had set.
    p.setClipPath(shape, Qt::IntersectClip);
    p.fillPath(shape, rgb(0.98, 0.9, 0.62));
    QFont font = KitFonts::system(8, QFont::Bold);
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(grey(0, 0.6));
    const QRectF text(face.left(), face.bottom() - 30 - m.height(), face.width(), m.height());
    p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("VU  ") + label);
    // The needle turns about the bottom centre of the face and shows from 19 to 57 points above it.
    p.translate(face.center().x(), face.bottom());
    p.rotate(angle);
    p.fillPath(Shapes::capsule(QRectF(-1, -19 - 38, 2, 38)), rgb(0.8, 0.1, 0.1));
    p.restore();
    // Drawn after the restore, because the face is in frame coordinates and the needle had moved
    // and turned them.
    Shapes::innerBorder(p, face, 5, 1, grey(0, 0.4));
}

}  // namespace

void PlayerSkins::paintCassette(QPainter& p, const CassetteValues& v, const QString& title) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintShell(p);
    // Label (26), 8, then the tape window (64): 98 high, centred on the cassette.
    const double stackTop = cassetteCentreY - 49;
    paintLabel(p, centred(QPointF(190, stackTop + 13), 250, 26), title);
    const QPointF window(190, stackTop + 26 + 8 + 32);
    p.fillPath(Shapes::continuousRect(centred(window, 200, 64), 14), rgb(0.15, 0.12, 0.1, 0.9));
    // Two 48-point reels 58 apart; the left one holds more tape.
    const double turn = v.reelTurn();
    // Centres 53 either side of the middle, at 137 and 243, are one 48 reel and the 58 gap apart.
    paintReel(p, QPointF(190 - 53, window.y()), turn, 26);
    paintReel(p, QPointF(190 + 53, window.y()), turn, 18);

    paintMeter(p, QRectF(190 - 119, metersTop, 110, 48), v.leftNeedle, QStringLiteral("L"));
    paintMeter(p, QRectF(190 + 9, metersTop, 110, 48), v.rightNeedle, QStringLiteral("R"));

    const std::pair<std::string_view, bool> keys[] = {
        {"backward.fill", false}, {"play.fill", v.playDown}, {"pause.fill", v.pauseDown},
        {"forward.fill", false},  {"eject.fill", false},
    };
    // Half the width of five keys and four gaps of 4, taken from the middle, centres the row on
    // 190.
    double x = 190 - (5 * keyWidth + 4 * 4) / 2;
    for (const auto& [symbol, down] : keys) {
        paintDeckKey(p, QPointF(x, keysTop), symbol, down);
        x += keyWidth + 4;
    }
    p.restore();
}

}  // namespace quill
