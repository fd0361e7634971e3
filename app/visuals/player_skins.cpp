/*
 * Paints the skins from the values computed for a frame, along with the gradient, text, key and
 * disc helpers they share. paint() picks the style, works out its values and passes them to that
 * skin's painter. The CD and laser disc painters lay their rows out from measured text widths,
 * then draw back to front, and both use paintOpticalDisc, whose face is cached while the print on
 * it is drawn anew at the current angle. Those two painters save and restore the painter's state
 * around their work, because the helpers they call may change its pen and font.
 */
#include "app/visuals/player_skins.h"

#include "app/visuals/player_paint.h"
#include "app/visuals/player_symbols.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quill {

using namespace PlayerPaint;

// MARK: helpers

QConicalGradient PlayerPaint::clockwise(QPointF centre, const std::vector<QColor>& colors) {
    // Three colours land at stops 1, 0.5 and 0, which reverses Qt's counter-clockwise run. Stops 0
    // and 1 meet at the right-hand side, so a seamless turn needs equal first and last colours.
    QConicalGradient g(centre, 0);
    const size_t n = colors.size();
    for (size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? double(i) / double(n - 1) : 0;
        g.setColorAt(1 - t, colors[i]);
    }
    return g;
}

QLinearGradient PlayerPaint::topToBottom(const QRectF& rect, const std::vector<QColor>& colors) {
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    const size_t n = colors.size();
    // A single colour goes to stop 0, which avoids dividing by n - 1 = 0.
    for (size_t i = 0; i < n; ++i) g.setColorAt(n > 1 ? double(i) / double(n - 1) : 0, colors[i]);
    return g;
}

QRectF PlayerPaint::centred(QPointF centre, double w, double h) {
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

void PlayerPaint::glowingText(QPainter& p, const QString& text, const QFont& font, QPointF centre, const QColor& color,
                              const QColor& glow, double glowRadius) {
    const QFontMetricsF m(font);
    const QRectF box = centred(centre, m.horizontalAdvance(text) + 2, m.height());
    if (glow.alpha() > 0 && glowRadius > 0) {
        // The blurred layer reaches two radii past the text on each side, 8 points for the CD's
        // radius of 4, to give the glow room to fade.
        const double pad = glowRadius * 2;
        Effects::blurred(p, box.adjusted(-pad, -pad, pad, pad), glowRadius, [&](QPainter& g) {
            g.setFont(font);
            g.setPen(glow);
            g.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
        });
    }
    // The font and pen stay set on the painter after the call, so a caller that draws on must set
    // its own or restore the state.
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}

QFont PlayerSkins::markerFont(double size) {
    QFont f = KitFonts::system(size);
    // Qt tries the families in order, so the system face is used for text when the first is not
    // installed.
    f.setFamilies({QStringLiteral("Marker Felt"), f.family()});
    f.setStyleHint(QFont::Cursive);
    return f;
}

// MARK: shared parts

void PlayerSkins::paintDeckKey(QPainter& p, QPointF topLeft, std::string_view symbol, bool down) {
    // Only the drawn key moves, not its layout slot, so its neighbours stay put. The symbol
    // follows because it is centred on this rectangle.
    const QRectF key(topLeft + QPointF(0, down ? 3 : 0), QSizeF(keyWidth, keyHeight));
    const QPainterPath shape = Shapes::continuousRect(key, 4);
    // The shadow's offset shrinks from 3 to 1 as the key sinks, so the key looks closer to the
    // deck.
    if (down) Effects::shadow(p, shape, grey(0, 0.10), 2, QPointF(0, 1));
    else Effects::shadow(p, shape, grey(0, 0.45), 2, QPointF(0, 3));
    p.fillPath(shape, topToBottom(key, {rgb(0.92, 0.92, 0.94), rgb(0.7, 0.7, 0.73)}));
    // A bold 11-point symbol is about 11 points high.
    PlayerSymbols::paint(p, symbol, key.center(), 10, rgb(0.2, 0.2, 0.22));
}

namespace {

// The standard named colours of the disc's rainbow.
const std::vector<QColor>& rainbow() {
    // The first and last entries are the same red, which closes the seam where the conical
    // gradient starts and ends.
    static const std::vector<QColor> colors = {
        rgb(1.0, 0.231, 0.188, 0.35), rgb(1.0, 0.584, 0.0, 0.25),   rgb(1.0, 0.8, 0.0, 0.30),
        rgb(0.204, 0.78, 0.349, 0.25), rgb(0.196, 0.678, 0.902, 0.35), rgb(0.0, 0.478, 1.0, 0.30),
        rgb(0.686, 0.322, 0.871, 0.30), rgb(1.0, 0.231, 0.188, 0.35),
    };
    return colors;
}

// Silver and rainbow, one layer with its shadow, made once per diameter.
void paintDiscFace(QPainter& p, QPointF centre, double d) {
    const QRectF frame = centred(centre, d, d);
    // The key holds the diameter in sixteenths of a point, 136 giving 2176. Anything else the
    // drawing came to depend on would have to join the key, or a stale face would be reused.
    Effects::cached(p, frame, {"player.discFace", int(std::lround(d * 16))}, 14, [d](QPainter& g, const QRectF& r) {
        const QPainterPath circle = Shapes::circle(r);
        Effects::shadow(g, circle, grey(0, 0.45), 6, QPointF(0, 6));
        // The face and its overlay are blended in a layer of their own, so the overlay meets only the
        // silver and the shadow lies under the finished face.
        QImage layer(g.device()->width(), g.device()->height(), QImage::Format_ARGB32_Premultiplied);
        const double dpr = g.device()->devicePixelRatioF();
        // The layer is sized in device pixels, so the ratio must be set before a painter opens on
        // it for both painters to share one coordinate scale.
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            // This painter lives in its own block so that it has finished with the layer before
            // the layer is drawn below.
            QPainter l(&layer);
            l.setRenderHint(QPainter::Antialiasing);
            l.setTransform(g.transform());
            QRadialGradient silver(r.center(), d / 2);
            // The silver starts 2 points from the centre, as a fraction of the radius: for a
            // diameter of 136 that is 2 / 68 = 0.029, with the darker stop halfway from there to
            // the rim.
            const double start = std::clamp(2 / (d / 2), 0.0, 1.0);
            silver.setColorAt(start, grey(0.95));
            silver.setColorAt(start + (1 - start) / 2, grey(0.72));
            silver.setColorAt(1, grey(0.86));
            l.fillPath(circle, silver);
            l.setCompositionMode(QPainter::CompositionMode_Overlay);
            l.fillPath(circle, clockwise(r.center(), rainbow()));
        }
        g.save();
        // The layer was painted through this same transform, so drawing it under the transform
        // again would apply it twice.
        g.resetTransform();
        g.drawImage(QPointF(0, 0), layer);
        g.restore();
    });
}

}  // namespace

void PlayerSkins::paintOpticalDisc(QPainter& p, QPointF centre, double d, double spinTurn, const QImage* icon) {
    paintDiscFace(p, centre, d);
    p.save();
    p.translate(centre);
    // With the origin already at the disc's centre, the icon circles the hub instead of turning in
    // place.
    p.rotate(spinTurn);
    if (icon != nullptr && !icon->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon spans 0.15 d to 0.37 d above the centre, so its inner edge just touches the hub
        // ring, whose radius is 0.15 d.
        p.drawImage(centred(QPointF(0, -0.26 * d), 0.22 * d, 0.22 * d), *icon);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0.55, 0.6));
    p.drawEllipse(centred({}, 0.3 * d, 0.3 * d));
    p.setBrush(grey(0, 0.85));
    p.drawEllipse(centred({}, 0.1 * d, 0.1 * d));
    p.restore();
    // The rim: a 1-point ring inside the edge.
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(1, 0.6), 1));
    // The pen straddles the outline, so a diameter of d - 1 puts the ring's outer edge exactly on
    // the disc's edge.
    p.drawEllipse(centred(centre, d - 1, d - 1));
    p.restore();
}

// MARK: CD player

void PlayerSkins::paintCD(QPainter& p, const CDValues& v, const QImage* icon) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Tray and disc (150 high), then the plate (110 high): 260 in all, centred in the 300-point frame.
    const QPointF trayCentre(190, 95);
    p.fillPath(Shapes::continuousRect(centred(trayCentre, 250, 150), 6), rgb(0.1, 0.1, 0.11));
    paintOpticalDisc(p, trayCentre, 136, v.spinTurn(), icon);

    const QPointF plateCentre(190, 225);
    const QRectF plate = centred(plateCentre, 360, 110);
    p.fillPath(Shapes::continuousRect(plate, 8), topToBottom(plate, {rgb(0.2, 0.2, 0.22), rgb(0.07, 0.07, 0.08)}));

    // The display widens with its text; the key block follows it within the centred row.
    const QFont font = KitFonts::monospaced(17, QFont::Medium);
    const QFontMetricsF m(font);
    const QString text = QString::fromStdString(v.display);
    const double textW = m.horizontalAdvance(text);
    // Twelve segments of 8 with eleven gaps of 2 make 118 points, the least width the display's
    // content can have.
    const double barW = CDValues::segments * 8 + (CDValues::segments - 1) * 2;
    const double contentW = std::max(textW, barW);
    const double displayW = contentW + 20;
    // Text height, a gap of 4, the bar's 6, and padding of 10 above and below.
    const double displayH = m.height() + 4 + 6 + 20;
    const double keysW = 2 * keyWidth + 6;
    const double keysH = 2 * keyHeight + 6;
    const double rowW = displayW + 16 + keysW;
    const double left = plateCentre.x() - rowW / 2;
    const QRectF display(left, plateCentre.y() - displayH / 2, displayW, displayH);
    p.fillPath(Shapes::continuousRect(display, 4), Qt::black);
    const QColor ice = rgb(0.35, 0.85, 1.0);
    // The helper centres its text, so half the text width is added to start it at the left
    // padding, in line with the bar even when the bar is wider.
    glowingText(p, text, font, QPointF(display.left() + 10 + textW / 2, display.top() + 10 + m.height() / 2), ice, ice, 4);
    const double barTop = display.top() + 10 + m.height() + 4;
    for (int i = 0; i < CDValues::segments; ++i) {
        QColor c = ice;
        // With 9 lit, segments 0 to 8 keep full colour and 9 to 11 are dimmed.
        if (i >= v.lit) c.setAlphaF(0.15f);
        p.fillRect(QRectF(display.left() + 10 + i * 10, barTop, 8, 6), c);
    }
    const double keysLeft = display.right() + 16;
    const double keysTop = plateCentre.y() - keysH / 2;
    paintDeckKey(p, QPointF(keysLeft, keysTop), "play.fill", v.playDown);
    paintDeckKey(p, QPointF(keysLeft + keyWidth + 6, keysTop), "pause.fill", v.pauseDown);
    paintDeckKey(p, QPointF(keysLeft, keysTop + keyHeight + 6), "backward.end.fill", false);
    paintDeckKey(p, QPointF(keysLeft + keyWidth + 6, keysTop + keyHeight + 6), "eject.fill", false);
    p.restore();
}

// MARK: laser disc player

void PlayerSkins::paintLaserDisc(QPainter& p, const LaserDiscValues& v, const QImage* icon) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The disc keeps its 210-point layout height; the plate row overlaps it by 30 and starts at 180.
    const QPointF plateCentre(190, 240);
    const QRectF plate = centred(plateCentre, 370, 120);
    const QPainterPath plateShape = Shapes::continuousRect(plate, 6);
    Effects::shadow(p, plateShape, grey(0, 0.5), 8, QPointF(0, 8));
    p.fillPath(plateShape, topToBottom(plate, {grey(0.86), grey(0.62)}));

    // This comes to 244: the slot runs from 230 to 234, and the row starts 10 below it.
    const double rowTop = plateCentre.y() - 30 + 20 + 4 + 10;  // padding, slot, spacing
    p.fillRect(centred(QPointF(190, rowTop - 10 - 2), 330, 4), grey(0.35));

    const QFont font = KitFonts::monospaced(13, QFont::DemiBold);
    const QFontMetricsF m(font);
    const QString text = QString::fromStdString(v.display);
    const double textW = m.horizontalAdvance(text);
    const double displayW = textW + 16;
    const double displayH = m.height() + 10;
    const double rowH = std::max(displayH, keyHeight);
    // Display, lamp and two keys with gaps of 14 between them, so the display width plus 146. The
    // steps of `x` below must add up to this sum, or the row is no longer centred.
    const double rowW = displayW + 14 + 8 + 14 + keyWidth + 14 + keyWidth;
    const double rowCentreY = rowTop + rowH / 2;
    double x = 190 - rowW / 2;
    const QRectF display(x, rowCentreY - displayH / 2, displayW, displayH);
    p.fillPath(Shapes::continuousRect(display, 3), Qt::black);
    const QColor amber = rgb(1.0, 0.62, 0.15);
    glowingText(p, text, font, display.center(), amber, rgb(1.0, 0.62, 0.15, 0.8), 3);
    x = display.right() + 14;
    const QRectF lamp(x, rowCentreY - 4, 8, 8);
    const QColor green = rgb(0.204, 0.78, 0.349);
    if (v.lampLit) Effects::shadow(p, Shapes::circle(lamp), rgb(0.204, 0.78, 0.349, 0.8), 4);
    // The amber pen left by glowingText would otherwise outline the lamp.
    p.setPen(Qt::NoPen);
    p.setBrush(v.lampLit ? green : grey(0.3));
    p.drawEllipse(lamp);
    x = lamp.right() + 14;
    paintDeckKey(p, QPointF(x, rowCentreY - keyHeight / 2), "play.fill", v.playDown);
    paintDeckKey(p, QPointF(x + keyWidth + 14, rowCentreY - keyHeight / 2), "eject.fill", false);

    // The disc seen at an angle, above the plate.
    p.save();
    p.translate(190, 105);
    // Squashing about the disc's centre makes it 210 x 0.42 = 88.2 high, from about 61 to 149,
    // clear of the plate's top at 180. The disc spins inside this transform, so the icon follows
    // the ellipse.
    p.scale(1, 0.42);
    paintOpticalDisc(p, QPointF(0, 0), 210, v.spinTurn(), icon);
    p.restore();
    p.restore();
}

// MARK: all four

void PlayerSkins::paint(QPainter& p, PlayerStyle style, const PlayerSkinInputs& in, std::optional<NeedleAngles> needles) {
    switch (style) {
        case PlayerStyle::gramophone:
            paintGramophone(p, GramophoneValues::at(in.time, in.level, in.playing), in.icon);
            return;
        case PlayerStyle::cassette: {
            CassetteValues v = CassetteValues::at(in.time, in.level, in.playing);
            // Eased angles replace just the needles; the reels and keys keep the values for this
            // frame.
            if (needles) {
                v.leftNeedle = needles->left;
                v.rightNeedle = needles->right;
            }
            paintCassette(p, v, in.title);
            return;
        }
        case PlayerStyle::cd: paintCD(p, CDValues::at(in.time, in.level, in.playing), in.icon); return;
        case PlayerStyle::laserDisc:
            paintLaserDisc(p, LaserDiscValues::at(in.time, in.level, in.playing), in.icon);
            return;
    }
}

}  // namespace quill
