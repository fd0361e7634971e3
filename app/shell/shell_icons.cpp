/*
 * Paints the program's pictures at whatever pixel size is asked, with measures taken as fractions
 * of that size, so no image files are needed. The two image functions draw on a transparent
 * square; the two icon functions call them once for each listed size and gather the results in one
 * QIcon, so that Qt can pick a close size.
 */
#include "app/shell/shell_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace quill::ShellIcons {

QImage application(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this fill, rubbish would show around the
    // rounded corners.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QRectF tile(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    QLinearGradient ground(tile.topLeft(), tile.bottomLeft());
    ground.setColorAt(0, QColor(0x3a, 0x3d, 0x44));
    ground.setColorAt(1, QColor(0x12, 0x13, 0x16));
    QPainterPath shape;
    shape.addRoundedRect(tile, s * 0.2, s * 0.2);
    p.fillPath(shape, ground);
    p.setPen(QPen(QColor(0xc9, 0xa4, 0x6a), s * 0.02));
    p.drawPath(shape);
    const double knobs[] = {0.62, 0.38, 0.52};
    for (int i = 0; i < 3; ++i) {
        // Slots sit at 27, 50 and 73 percent of the tile's width, even about its middle. At size
        // 100 the tile runs from 6 to 94, so the first slot is centred at 6 + 88 * 0.27 = 29.76.
        const double x = tile.left() + tile.width() * (0.27 + 0.23 * i);
        QRectF slot(x - s * 0.025, tile.top() + tile.height() * 0.18, s * 0.05, tile.height() * 0.64);
        p.fillRect(slot, QColor(0x05, 0x05, 0x06));
        QRectF cap(x - s * 0.08, tile.top() + tile.height() * knobs[i] - s * 0.04, s * 0.16, s * 0.08);
        QLinearGradient metal(cap.topLeft(), cap.bottomLeft());
        metal.setColorAt(0, QColor(0xf3, 0xe2, 0xc4));
        metal.setColorAt(1, QColor(0xb0, 0x8d, 0x57));
        p.setPen(Qt::NoPen);
        p.setBrush(metal);
        p.drawRoundedRect(cap, s * 0.02, s * 0.02);
    }
    return image;
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(application(size)));
    return icon;
}

QImage sliders(int size, const QColor& ink) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const double knobs[] = {0.35, 0.65, 0.45};
    for (int i = 0; i < 3; ++i) {
        const double x = s * (0.25 + 0.25 * i);
        // The track is at least one pixel wide: 7 percent of 16 is 1.12, while at 14 or less the
        // floor takes over.
        p.setPen(QPen(ink, std::max(1.0, s * 0.07), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, s * 0.14), QPointF(x, s * 0.86));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(x - s * 0.11, s * knobs[i] - s * 0.06, s * 0.22, s * 0.12), s * 0.03, s * 0.03);
    }
    return image;
}

QIcon statusIcon() {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) icon.addPixmap(QPixmap::fromImage(sliders(size, QColor(0xe8, 0xe8, 0xe8))));
    // Where the platform tints mask icons only the alpha counts; elsewhere the light grey shows as
    // drawn.
    icon.setIsMask(true);
    return icon;
}

}  // namespace quill::ShellIcons
