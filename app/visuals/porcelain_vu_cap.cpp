/*
 * Paints a needle's pivot cap as a disc with an off-centre radial gradient between two colours of
 * the chosen token set.
 */
#include "app/visuals/porcelain_vu_cap.h"

#include <QRadialGradient>

namespace quill {

void PorcelainVUCap::paint(QPainter& painter, const QRectF& rect) const {
    const PorcelainVisualTokens& t = tokens();
    // The shorter side sets the diameter, so a 20 x 14 rectangle gives a 14-point disc inset 3
    // points left and right.
    const double side = std::min(rect.width(), rect.height());
    const QRectF disc(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Lit from the upper left, as the dial's glaze is.
    QRadialGradient shade(QPointF(disc.left() + 0.35 * side, disc.top() + 0.3 * side), 0.7 * side);
    shade.setColorAt(0, t.capLight);
    shade.setColorAt(1, t.capDark);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(disc);
    painter.restore();
}

}  // namespace quill
