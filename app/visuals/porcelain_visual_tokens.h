#pragma once
// The porcelain vocabulary the visualiser and the console's VU meters share: two fixed colour sets,
// light porcelain and dark lacquer, and the visualiser's ground in the porcelain look.

#include <QColor>

#include <utility>

namespace quill {

struct PorcelainVisualTokens {
    QColor groundTop;
    QColor groundBottom;
    QColor panelTop;
    QColor panelBottom;
    QColor chip;
    QColor text;
    QColor secondary;
    QColor gold;
    QColor goldHairline;
    QColor over;
    QColor capLight;
    QColor capDark;
    QColor shadow;

    static const PorcelainVisualTokens& porcelain();
    static const PorcelainVisualTokens& lacquer();
    static const PorcelainVisualTokens& pick(bool dark) { return dark ? lacquer() : porcelain(); }
    // (top, bottom) of the visualiser's ground: porcelain when light, black when black, else lacquer.
    static std::pair<QColor, QColor> visualsGround(bool light, bool black);

    friend bool operator==(const PorcelainVisualTokens&, const PorcelainVisualTokens&) = default;
};

}  // namespace quill
