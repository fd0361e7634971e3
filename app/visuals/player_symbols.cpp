/*
 * Draws transport symbols as vector paths and renders application icons into square images.
 * PlayerSymbols::paint scales a path defined around the origin to the wanted size, so the shapes
 * stay sharp at any scale. iconImage draws a coloured tile with a glyph, a picture from the shared
 * picture store, or a plain page when neither applies.
 */
#include "app/visuals/player_symbols.h"
#include "app/kit/app_icon_pictures.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainterPath>

#include <array>

namespace quill {

namespace {

// has() answers from this list while paint() depends on unitPath(), so a new symbol must be added
// to both.
constexpr std::array<std::string_view, 6> names{"play.fill",     "pause.fill",        "backward.fill",
                                                "forward.fill", "backward.end.fill", "eject.fill"};

// The shape in a unit box (-0.5...0.5 each way, y downward).
QPainterPath unitPath(std::string_view symbol) {
    QPainterPath p;
    // `left` is the smaller x either way; the flag decides which end holds the tip.
    auto triangle = [&p](double left, double right, bool pointsRight) {
        QPolygonF t;
        if (pointsRight) t << QPointF(left, -0.5) << QPointF(right, 0) << QPointF(left, 0.5);
        else t << QPointF(right, -0.5) << QPointF(left, 0) << QPointF(right, 0.5);
        p.addPolygon(t);
        p.closeSubpath();
    };
    if (symbol == "play.fill") {
        triangle(-0.38, 0.45, true);
    } else if (symbol == "pause.fill") {
        p.addRoundedRect(QRectF(-0.36, -0.5, 0.26, 1), 0.05, 0.05);
        p.addRoundedRect(QRectF(0.1, -0.5, 0.26, 1), 0.05, 0.05);
    } else if (symbol == "forward.fill") {
        // The double arrows reach 0.62 to each side, past the unit box: at size 10 they are 12.4
        // wide.
        triangle(-0.62, 0.0, true);
        triangle(0.0, 0.62, true);
    } else if (symbol == "backward.fill") {
        triangle(-0.62, 0.0, false);
        triangle(0.0, 0.62, false);
    } else if (symbol == "backward.end.fill") {
        // The bar ends at -0.31, exactly where the triangle's tip begins.
        p.addRect(QRectF(-0.45, -0.5, 0.14, 1));
        triangle(-0.31, 0.45, false);
    } else if (symbol == "eject.fill") {
        QPolygonF t;
        t << QPointF(0, -0.5) << QPointF(0.5, 0.15) << QPointF(-0.5, 0.15);
        p.addPolygon(t);
        p.closeSubpath();
        p.addRect(QRectF(-0.5, 0.3, 1, 0.2));
    }
    // Under the default odd-even rule, an area covered by two subpaths could turn into a hole.
    p.setFillRule(Qt::WindingFill);
    return p;
}

// The symbol a demo tile shows, as a glyph of the installed faces.
QString tileGlyph(std::string_view symbol) {
    if (symbol == "music.note") return QStringLiteral("\u266A");
    if (symbol == "mic.fill") return QStringLiteral("\u25CF");
    if (symbol == "globe") return QStringLiteral("\u25CE");
    if (symbol == "video.fill") return QStringLiteral("\u25B6");
    if (symbol == "gamecontroller.fill") return QStringLiteral("\u2726");
    if (symbol == "note.text") return QStringLiteral("\u2261");
    // An unlisted name still gets a mark, a filled square, so a tile is not left blank.
    return QStringLiteral("\u25A0");
}

void paintGeneric(QPainter& p, const QRectF& r) {
    // A plain application page: a rounded tile with three bars.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.55f, 0.58f, 0.64f));
    p.drawRoundedRect(r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08),
                      r.width() * 0.18, r.width() * 0.18);
    p.setBrush(QColor::fromRgbF(0.92f, 0.93f, 0.95f));
    // The bars start at 0.30, 0.46 and 0.62 of the height, and the last ends at 0.70, which
    // centres the group.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(r.left() + r.width() * 0.26, r.top() + r.height() * (0.3 + 0.16 * i), r.width() * 0.48,
                                 r.height() * 0.08),
                          r.height() * 0.04, r.height() * 0.04);
}

}  // namespace

bool PlayerSymbols::has(std::string_view symbol) {
    for (auto n : names)
        if (n == symbol) return true;
    return false;
}

void PlayerSymbols::paint(QPainter& painter, std::string_view symbol, QPointF centre, double size, const QColor& color) {
    const QPainterPath unit = unitPath(symbol);
    // An unknown symbol yields an empty path, so nothing is drawn and the painter is left
    // untouched.
    if (unit.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving to the centre comes first; after the scaling, the offset would be multiplied by
    // `size`.
    painter.translate(centre);
    painter.scale(size, size);
    painter.fillPath(unit, color);
    painter.restore();
}

QImage PlayerSymbols::iconImage(const AppIcon& icon, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    const QRectF r(0, 0, pixels, pixels);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon.kind == AppIcon::Kind::demoTile) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(float(icon.red), float(icon.green), float(icon.blue)));
        p.drawRoundedRect(r.adjusted(pixels * 0.06, pixels * 0.06, -pixels * 0.06, -pixels * 0.06), pixels * 0.2,
                          pixels * 0.2);
        QFont f(QStringLiteral("DejaVu Sans"));
        // Half of a 1-pixel image truncates to 0, which is not a valid font size, hence the floor
        // of 1.
        f.setPixelSize(std::max(1, int(pixels * 0.5)));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, tileGlyph(icon.symbol));
        return image;
    }
    if (icon.kind == AppIcon::Kind::bundle && !icon.name.empty()) {
        // A path names a picture file, read off the main thread (the generic icon until then); anything
        // else is a name in the desktop's icon theme.
        QImage picture;
        // Any state but ready falls through to the generic page. Nothing here waits or asks again,
        // so a caller gets the real picture by calling once more after it has loaded.
        if (AppIconPictures::shared().picture(QString::fromStdString(icon.name), pixels, &picture) ==
            AppIconPictures::State::ready) {
            p.drawImage(r, picture);
            return image;
        }
    }
    paintGeneric(p, r);
    return image;
}

}  // namespace quill
