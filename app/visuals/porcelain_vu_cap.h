#pragma once
// The porcelain pivot cap of a VU needle: a round cap shaded from the token set's light cap colour to
// its dark one, filling the square it is given (14 x 14 points on the console's meters).

#include <QPainter>
#include <QRectF>

#include "app/visuals/porcelain_visual_tokens.h"

namespace quill {

struct PorcelainVUCap {
    bool dark = false;  // the lacquer set

    const PorcelainVisualTokens& tokens() const { return PorcelainVisualTokens::pick(dark); }
    void paint(QPainter& painter, const QRectF& rect) const;

    friend bool operator==(const PorcelainVUCap&, const PorcelainVUCap&) = default;
};

}  // namespace quill
