/*
 * Draws named symbols as vectors in a square and lays out short texts that wrap and are cut with
 * an ellipsis. GlyphView is a thin widget around DeviceGlyphs::paint, which hands names it does
 * not draw itself to the strips' symbols. In TextView, lay() is the single source of the lines:
 * measuring and painting both call it, so the height asked for fits what is drawn at that width.
 * Colours come from functions called at paint time.
 */
#include "app/console/body_pieces.h"

#include "app/kit/chrome.h"
#include "app/strips/strip_symbols.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <cmath>

namespace quill {

namespace DeviceGlyphs {

// Shapes are given in fractions of a square with its origin at the top left, which at() turns into
// painter coordinates. That square is centred in the given rectangle and uses its shorter side, so
// a symbol is not stretched.
void paint(QPainter& p, const QString& name, const QRectF& sq, const QColor& c, bool bold) {
    const double s = std::min(sq.width(), sq.height());
    const QRectF r(sq.center().x() - s / 2, sq.center().y() - s / 2, s, s);
    // The line grows with the symbol but is at least 1 wide: a side of 14 gives 1.96 when bold,
    // while a side of 9 in the normal weight would give 0.9 and is raised to 1.
    const double line = std::max(1.0, s * (bold ? 0.14 : 0.1));
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == "cable.connector" || name == "cable.connector.slash") {
        // A plug: body, two prongs, cable below.
        p.drawRoundedRect(QRectF(at(0.3, 0.3), at(0.7, 0.66)), s * 0.06, s * 0.06);
        p.drawLine(at(0.42, 0.08), at(0.42, 0.3));
        p.drawLine(at(0.58, 0.08), at(0.58, 0.3));
        p.drawLine(at(0.5, 0.66), at(0.5, 0.94));
        // The unplugged form is the same plug with a diagonal across it, so both names share this
        // branch.
        if (name.endsWith(".slash")) p.drawLine(at(0.1, 0.1), at(0.9, 0.9));
    } else if (name == "wave.3.right") {
        p.setBrush(c);
        p.drawEllipse(at(0.16, 0.5), s * 0.06, s * 0.06);
        p.setBrush(Qt::NoBrush);
        // Three arcs around the dot, with radii of 0.2, 0.42 and 0.64 of the side. Qt counts
        // angles in sixteenths of a degree, anticlockwise from the right, so each arc runs from 50
        // degrees below to 50 above and opens to the right.
        for (double k : {0.2, 0.42, 0.64})
            p.drawArc(QRectF(at(0.16 - k, 0.5 - k), at(0.16 + k, 0.5 + k)), -50 * 16, 100 * 16);
    } else if (name == "mic") {
        p.drawRoundedRect(QRectF(at(0.36, 0.04), at(0.64, 0.6)), s * 0.14, s * 0.14);
        // Starts at the left and runs through the bottom to the right, a cradle under the capsule;
        // its lowest point, 0.76, is where the stand begins.
        p.drawArc(QRectF(at(0.22, 0.24), at(0.78, 0.76)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.76), at(0.5, 0.94));
    } else if (name == "xmark") {
        p.drawLine(at(0.2, 0.2), at(0.8, 0.8));
        p.drawLine(at(0.8, 0.2), at(0.2, 0.8));
    } else if (name == "rectangle.split.3x1") {
        const QRectF box(at(0.04, 0.18), at(0.96, 0.82));
        p.drawRoundedRect(box, s * 0.08, s * 0.08);
        p.drawLine(at(0.35, 0.18), at(0.35, 0.82));
        p.drawLine(at(0.65, 0.18), at(0.65, 0.82));
    } else {
        StripSymbols::paint(p, name, sq, c, bold);
    }
    p.restore();
}

}  // namespace DeviceGlyphs

GlyphView::GlyphView(QString name, double side, std::function<QColor()> colour, QWidget* parent, bool bold)
    : QWidget(parent), name_(std::move(name)), colour_(std::move(colour)), bold_(bold) {
    const int px = int(std::ceil(side));
    setFixedSize(px, px);
    // The pointer passes through to the widget behind, so a symbol does not block its parent's
    // clicks or tool tip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

void GlyphView::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
}

void GlyphView::setColour(std::function<QColor()> colour) {
    colour_ = std::move(colour);
    update();
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Calling an empty std::function would throw, so a missing colour is drawn in white.
    DeviceGlyphs::paint(p, name_, QRectF(rect()), colour_ ? colour_() : QColor(Qt::white), bold_);
}

// MARK: text

TextView::TextView(QString text, QFont font, std::function<QColor()> colour, int maxLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(std::move(colour)), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A single line has the same height at any width, so only wrapping texts ask the layout for a
    // height that depends on it.
    policy.setHeightForWidth(maxLines_ != 1);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

void TextView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The size hints depend on the text, so the layout must measure again; a repaint alone would
    // keep the old height.
    updateGeometry();
    update();
}

void TextView::setColour(std::function<QColor()> colour) {
    colour_ = std::move(colour);
    update();
}

void TextView::setFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

// Splits the text into the lines shown at this width and returns at least one, so an empty text
// still takes the height of one line.
QStringList TextView::lay(int width) const {
    const QFontMetricsF m(font_);
    // Before a layout has given a width there is nothing to wrap to, so the whole text counts as
    // one line.
    if (width <= 0) return {m.elidedText(text_, Qt::ElideRight, 1e6)};
    QStringList out;
    if (maxLines_ == 1) {
        out << m.elidedText(text_, Qt::ElideRight, width);
        return out;
    }
    QTextLayout layout(text_, font_);
    QTextOption option;
    // Breaks between words where possible, and inside a word that is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before textLength() is read, since it decides how much text the
        // line takes.
        line.setLineWidth(width);
        // With a limit of 2, this applies once one line is out: the second gets everything from
        // its start, with line breaks and runs of spaces turned into single spaces, and is elided
        // to fit. A limit of 0 never gets here.
        if (maxLines_ > 0 && out.size() == maxLines_ - 1) {
            // The last allowed line takes the rest, cut at its end.
            out << m.elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (out.isEmpty()) out << QString();
    return out;
}

int TextView::heightForWidth(int width) const {
    const QFontMetricsF m(font_);
    // Uses the same line height as paintEvent and rounds up only the sum: 3 lines of 14.5 need 44,
    // not 45.
    return int(std::ceil(m.height() * lay(width).size()));
}

QSize TextView::sizeHint() const {
    const QFontMetricsF m(font_);
    const int w = int(std::ceil(m.horizontalAdvance(text_))) + 1;
    // A wrapping text asks for 420 points at most: one that is 600 wide in a single line hints 420
    // and the height it needs when wrapped there. A one-line text asks for its full width.
    return QSize(maxLines_ == 1 ? w : std::min(w, 420), maxLines_ == 1 ? int(std::ceil(m.height())) : heightForWidth(std::min(w, 420)));
}

QSize TextView::minimumSizeHint() const {
    const QFontMetricsF m(font_);
    // A layout may squeeze the text down to about two letters and an ellipsis, one line high.
    return QSize(int(std::ceil(m.horizontalAdvance(QStringLiteral("Mm\u2026")))), int(std::ceil(m.height())));
}

void TextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(colour_ ? colour_() : QColor(Qt::white));
    const QFontMetricsF m(font_);
    double y = 0;
    // Lines are stacked from the top, so extra height stays empty below them.
    for (const QString& line : lay(width())) {
        p.drawText(QRectF(0, y, width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += m.height();
    }
}

}  // namespace quill
