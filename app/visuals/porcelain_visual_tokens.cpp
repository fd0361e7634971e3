/*
 * Holds two fixed colour sets in function-local statics, each built on first use and handed out by
 * const reference afterwards, and takes the visualiser's ground colours from them.
 */
#include "app/visuals/porcelain_visual_tokens.h"

namespace quill {

namespace {

QColor rgb(int r, int g, int b, double opacity = 1) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

}  // namespace

const PorcelainVisualTokens& PorcelainVisualTokens::porcelain() {
    // The values fill the struct by position, so reordering or inserting a field in the header
    // silently shifts these colours and the ones in lacquer().
    static const PorcelainVisualTokens tokens{
        rgb(251, 250, 247), rgb(236, 232, 223), rgb(255, 255, 255), rgb(246, 243, 236), rgb(255, 253, 248),
        rgb(20, 20, 20),    rgb(107, 101, 88),  rgb(154, 116, 64),  rgb(176, 141, 87, 0.45), rgb(200, 53, 31),
        rgb(255, 253, 248), rgb(236, 232, 223), rgb(0, 0, 0, 0.22),
    };
    return tokens;
}

const PorcelainVisualTokens& PorcelainVisualTokens::lacquer() {
    static const PorcelainVisualTokens tokens{
        rgb(12, 12, 13),    rgb(5, 5, 5),       rgb(18, 18, 18),    rgb(10, 10, 10), rgb(18, 18, 18),
        rgb(244, 239, 230), rgb(169, 157, 136), rgb(201, 164, 106), rgb(201, 164, 106, 0.45), rgb(229, 83, 61),
        rgb(42, 42, 42),    rgb(5, 5, 5),       rgb(0, 0, 0, 0.6),
    };
    return tokens;
}

std::pair<QColor, QColor> PorcelainVisualTokens::visualsGround(bool light, bool black) {
    // Light is tested first and wins when both flags are set.
    if (light) return {porcelain().groundTop, porcelain().groundBottom};
    if (black) return {QColor(0, 0, 0), QColor(0, 0, 0)};
    return {lacquer().groundTop, lacquer().groundBottom};
}

}  // namespace quill
