#pragma once
// The porcelain face of a VU dial: a rounded panel gradient, a glaze that only the light face shows,
// and the printed scale on top, inked in the token set's text and over colours. The strips' VU meter
// paints it as its face and draws its scale with the colours given here.

#include <QPainter>
#include <QRectF>
#include <QString>

#include "app/visuals/porcelain_visual_tokens.h"

namespace quill {

struct PorcelainVUDial {
    static constexpr double cornerRadius = 4;

    QString caption;  // the word printed on the scale
    bool dark = false;  // the lacquer set

    const PorcelainVisualTokens& tokens() const { return PorcelainVisualTokens::pick(dark); }
    // The ink and over colours of the printed scale.
    QColor scaleInk() const { return tokens().text; }
    QColor scaleOver() const { return tokens().over; }
    // The panel and the glaze, in that order, clipped to the rounded face.
    void paintFace(QPainter& painter, const QRectF& rect) const;

    friend bool operator==(const PorcelainVUDial&, const PorcelainVUDial&) = default;
};

}  // namespace quill
