/*
 * Paints a dial's face in two fills of one rounded path, first an opaque vertical gradient and
 * then a translucent radial one near the lower left corner.
 */
#include "app/visuals/porcelain_vu_dial.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace quill {

void PorcelainVUDial::paintFace(QPainter& painter, const QRectF& rect) const {
    const PorcelainVisualTokens& t = tokens();
    QPainterPath face;
    face.addRoundedRect(rect, cornerRadius, cornerRadius);

    QLinearGradient panel(rect.topLeft(), rect.bottomLeft());
    panel.setColorAt(0, t.panelTop);
    panel.setColorAt(1, t.panelBottom);
    painter.fillPath(face, panel);

    // The glaze: only the light face shows it.
    QColor glazeFrom = t.chip;
    // In the dark set both ends of the glaze have zero alpha, so the second fill changes nothing.
    glazeFrom.setAlphaF(dark ? 0.0f : 0.9f);
    QColor glazeTo = t.chip;
    glazeTo.setAlphaF(0);
    // The radius is fixed at 220 and does not scale with the rectangle.
    QRadialGradient glaze(QPointF(rect.left() + 0.1 * rect.width(), rect.top() + 0.95 * rect.height()), 220);
    glaze.setColorAt(0, glazeFrom);
    glaze.setColorAt(1, glazeTo);
    painter.fillPath(face, glaze);
}

}  // namespace quill
