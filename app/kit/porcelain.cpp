/*
 * Draws the porcelain surfaces, labels, fader pieces, buttons and setup controls, and repaints a
 * window when its theme changes. Much of the drawing sits in static paint functions that take a
 * painter and a rectangle; the widgets call them from their paint events with their own stored
 * values. The Console pieces choose between porcelain and machined drawing on each call, so they
 * hold no copy of the interface setting. Palette colours are likewise read while painting, whereas
 * the ink pieces use the ink they were last given. InterfaceThemeRoot sits on a window's root
 * widget, keeps one flag for everything below it and schedules the repaints.
 */
#include "app/kit/porcelain.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/fader_law.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/state/theme_state.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quill {

using Paint::qcolor;

namespace {

void strokeInside(QPainter& p, const QRectF& r, double radius, const QColor& c) { Shapes::innerBorder(p, r, radius, 1, c); }

// Both measures are rounded up and the width gets one spare pixel, so an advance of 80.2 gives 82
// and rounding cannot cut the last letter. Size hints must pass the same font and letter case that
// the paint code uses.
QSize textSize(const QFont& f, const QString& text, int extraWidth = 0) {
    QFontMetricsF m(f);
    return QSize(int(std::ceil(m.horizontalAdvance(text))) + 1 + extraWidth, int(std::ceil(m.height())));
}

}  // namespace

QFont Porcelain::numeral(double size, QFont::Weight weight) { return KitFonts::serif(size, weight); }

// MARK: ground, panel, well

PorcelainGround::PorcelainGround(QWidget* parent, bool inset) : QWidget(parent), inset_(inset) { repaintOnThemeChange(this); }

// Leaves antialiasing to the caller, as paintEvent does before it calls this.
void PorcelainGround::paint(QPainter& p, const QRectF& rect, bool inset) {
    // An inset ground fills its frame to the edges: square corners, no shadow and no gold border.
    const double r = inset ? 0 : 8;
    const QPainterPath shape = Shapes::continuousRect(rect, r);
    if (!inset) Effects::shadow(p, shape, qcolor(Porcelain::shadow()), 16, QPointF(0, 8));
    p.fillPath(shape, Paint::linear(Gradient::even({Porcelain::groundStart(), Porcelain::groundEnd()}), rect.bottomLeft(),
                                    rect.topRight()));
    // The glow is centred on the middle of the top edge and has faded out 520 units away, whatever
    // the size of the ground, so a taller ground shows none at its foot.
    QRadialGradient bloom(QPointF(rect.center().x(), rect.top()), 520);
    const double o = Console::sky() ? 0.6 : 0.04;
    bloom.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(o)));
    bloom.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.fillPath(shape, bloom);
    if (!inset) strokeInside(p, rect, r, qcolor(Porcelain::gold(), 0.55));
}

void PorcelainGround::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shadow is painted inside the widget's own area, since a widget's painting is clipped to
    // its rectangle. With the default margin of 0 there is no room for it around the ground.
    paint(p, QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_), inset_);
}

PorcelainPanel::PorcelainPanel(QWidget* parent, bool lit) : Surface(parent), lit_(lit) {}

void PorcelainPanel::paint(QPainter& p, const QRectF& rect, bool lit) {
    const double r = Porcelain::panelRadius;
    const QPainterPath shape = Shapes::continuousRect(rect, r);
    // Two shadows lie under the panel, a wide one dropped by 8 and a tight one dropped by 1. Both
    // go down before the fill, which then covers their middle.
    Effects::shadow(p, shape, qcolor(Porcelain::shadow()), 16, QPointF(0, 8));
    Effects::shadow(p, shape, qcolor(Porcelain::shadow()), 1, QPointF(0, 1));
    p.fillPath(shape, Paint::vertical(Gradient::even({Porcelain::panelStart(), Porcelain::panelEnd()}), rect));
    strokeInside(p, rect, r, qcolor(Porcelain::gold(), 0.45));
    // The lit line runs 2 inside the gold one, and its radius shrinks by the same 2 so that the
    // corners stay parallel: an outer radius of 4 gives 2. The clamp keeps a radius under 2 from
    // going negative.
    if (lit) strokeInside(p, rect.adjusted(2, 2, -2, -2), std::max(r - 2, 0.0), qcolor(Porcelain::text(), 0.7));
}

PorcelainWell::PorcelainWell(QWidget* parent) : Surface(parent) {}

void PorcelainWell::paint(QPainter& p, const QRectF& rect) {
    const double r = Porcelain::wellRadius;
    p.fillPath(Shapes::continuousRect(rect, r), qcolor(Porcelain::chip()));
    strokeInside(p, rect, r, qcolor(Porcelain::text(), 0.14));
}

ConsolePanel::ConsolePanel(QWidget* parent, double cornerRadius, bool lit)
    : Surface(parent), cornerRadius_(cornerRadius), lit_(lit) {}

// The corner radius counts for the bevel panel alone; the porcelain panel uses its own fixed
// radius and ignores this one.
void ConsolePanel::paint(QPainter& p, const QRectF& rect, double cornerRadius, bool lit) {
    if (ConsoleInterface::porcelain()) PorcelainPanel::paint(p, rect, lit);
    else BevelPanel::paint(p, rect, cornerRadius, lit);
}

ConsoleWell::ConsoleWell(QWidget* parent, double cornerRadius) : Surface(parent), cornerRadius_(cornerRadius) {}

// As with ConsolePanel, the corner radius has no effect in porcelain.
void ConsoleWell::paint(QPainter& p, const QRectF& rect, double cornerRadius) {
    if (ConsoleInterface::porcelain()) PorcelainWell::paint(p, rect);
    else InsetWell::paint(p, rect, cornerRadius);
}

void PorcelainRule::paint(QPainter& p, const QRectF& row) {
    // Rows can call this without checking the interface first.
    if (!ConsoleInterfaceState::shared().porcelain()) return;
    // The rule takes the last unit inside the row, so a row from 0 to 30 has it from 29 to 30 and
    // the next row does not paint over it.
    p.fillRect(QRectF(row.left(), row.bottom() - 1, row.width(), 1), qcolor(Porcelain::gold(), 0.35));
}

// MARK: labels and wordmark

PorcelainSectionLabel::PorcelainSectionLabel(const QString& text, QWidget* parent, double size)
    : QWidget(parent), text_(text), size_(size) {
    setAccessibleName(text);
    repaintOnThemeChange(this);
}

// The tracking follows the size (3.52 at size 11), so a label that paint shrinks keeps its
// proportions.
QFont PorcelainSectionLabel::font(double size) { return KitFonts::tracked(KitFonts::system(size, QFont::Medium), size * 0.32); }

// Measures the upper-case text because that is what paint draws.
QSize PorcelainSectionLabel::sizeHint() const { return textSize(font(size_), text_.toUpper()); }

void PorcelainSectionLabel::paint(QPainter& p, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment) {
    QFont f = font(size);
    const QString shown = text.toUpper();
    // One line; shrinks to 70 % before it is cut.
    const double natural = QFontMetricsF(f).horizontalAdvance(shown);
    // The test for a positive width keeps an empty text in a rectangle of negative width from
    // reaching the division below.
    if (natural > rect.width() && natural > 0) {
        // A text 200 wide in a space of 160 is scaled by 0.8 and fits. In a space of 100 the scale
        // stops at 0.7, which leaves about 140, and the elision below cuts the rest.
        const double scale = std::max(0.7, rect.width() / natural);
        f = font(size * scale);
    }
    p.setFont(f);
    p.setPen(qcolor(Porcelain::secondary()));
    p.drawText(rect, int(alignment) | Qt::TextSingleLine, QFontMetricsF(f).elidedText(shown, Qt::ElideRight, rect.width()));
}

void PorcelainSectionLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), text_, size_, Qt::AlignLeft | Qt::AlignVCenter);
}

ConsoleSectionLabel::ConsoleSectionLabel(const QString& text, QWidget* parent, double size)
    : QWidget(parent), text_(text), size_(size) {
    setAccessibleName(text);
    repaintOnThemeChange(this);
    // Switching the interface changes the font and with it the size hint; a repaint alone would
    // leave the layout at the old size.
    connect(&ConsoleInterfaceState::shared(), &ConsoleInterfaceState::porcelainChanged, this, [this] { updateGeometry(); });
}

QSize ConsoleSectionLabel::sizeHint() const {
    // The factor 11 / 9 must match the one in paint, or the label is measured at one size and
    // drawn at another. The default size 9 becomes 11, and since the size is a double nothing is
    // truncated.
    if (ConsoleInterface::porcelain()) return textSize(PorcelainSectionLabel::font(size_ * 11 / 9), text_.toUpper());
    return textSize(SectionLabel::font(size_), text_.toUpper());
}

void ConsoleSectionLabel::paint(QPainter& p, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment) {
    if (ConsoleInterface::porcelain()) PorcelainSectionLabel::paint(p, rect, text, size * 11 / 9, alignment);
    else SectionLabel::paint(p, rect, text, size, alignment);
}

void ConsoleSectionLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), text_, size_, Qt::AlignLeft | Qt::AlignVCenter);
}

PorcelainWordmark::PorcelainWordmark(QWidget* parent, double size) : QWidget(parent), size_(size) {
    setAccessibleName(QStringLiteral("Quillo Tone"));
    repaintOnThemeChange(this);
}

QFont PorcelainWordmark::font(double size) { return KitFonts::tracked(KitFonts::serif(size), size * 0.18); }

// This text and the one in paintEvent are written out separately and must change together, or the
// hint measures something that is not drawn.
QSize PorcelainWordmark::sizeHint() const { return textSize(font(size_), QStringLiteral("QUILLO TONE")); }

void PorcelainWordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font(size_));
    p.setPen(qcolor(Porcelain::text()));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("QUILLO TONE"));
}

// MARK: fader and slider pieces

void PorcelainFaderCap::paint(QPainter& p, QPointF topLeft, const ConsoleMetrics& m) {
    const double w = FaderTrackLaw::capWidth(m), h = FaderTrackLaw::capHeight(m);
    const QRectF r(topLeft, QSizeF(w, h));
    const QPainterPath shape = Shapes::capsule(r);
    Effects::shadow(p, shape, qcolor(Porcelain::shadow()), 3, QPointF(0, 2));
    p.fillPath(shape, Paint::radial(Porcelain::glaze(w), r));
    // The line across the cap stops this far from both ends: a cap 40 wide with an inset of 5 gets
    // a line of 30. On a cap narrower than two insets the width is clamped to 0.
    const double inset = m.pt(5);
    p.fillRect(QRectF(r.left() + inset, r.center().y() - 0.75, std::max(w - 2 * inset, 0.0), 1.5), qcolor(Porcelain::text()));
    Shapes::innerCapsuleBorder(p, r, 1, qcolor(Porcelain::gold()));
}

// Draws the slot and its level line but not the cap. The cap belongs on top, painted afterwards,
// because the line starts beneath its middle.
void PorcelainFaderSlot::paint(QPainter& p, const QRectF& track, double capTop, const ConsoleMetrics& m) {
    const double h = FaderTrackLaw::capHeight(m);
    const double slotWidth = m.pt(6);
    const QRectF slot(track.center().x() - slotWidth / 2, track.top(), slotWidth, track.height());
    p.fillPath(Shapes::capsule(slot), qcolor(Porcelain::groove()));
    Shapes::innerCapsuleBorder(p, slot, 1, qcolor(Porcelain::text(), 0.14));
    // `capTop` counts from the top of the track, and the line runs from the middle of the cap to
    // the foot. With a track of 200, a cap top of 60 and a cap height of 40, it starts at 80 and
    // is 120 long. A cap whose middle is at or below the foot leaves no line.
    const double lineHeight = std::max(track.height() - capTop - h / 2, 0.0);
    if (lineHeight > 0)
        p.fillPath(Shapes::capsule(QRectF(track.center().x() - 1, track.top() + capTop + h / 2, 2, lineHeight)),
                   qcolor(Porcelain::level()));
}

void PorcelainKnob::paint(QPainter& p, const QRectF& r) {
    const QPainterPath shape = Shapes::circle(r);
    Effects::shadow(p, shape, qcolor(Porcelain::shadow()), 3, QPointF(0, 2));
    p.fillPath(shape, Paint::radial(Porcelain::glaze(r.width()), r));
    // The pen and brush set here would otherwise stay on the caller's painter.
    p.save();
    p.setPen(QPen(qcolor(Porcelain::gold()), 1));
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so half a unit of inset keeps the whole stroke
    // inside the knob.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

// `x` is the centre of the knob, measured from the left edge of `r` and not in painter
// coordinates. The order matters: groove, centre mark, fill, then the knob over all of them.
void PorcelainDetentTrack::paint(QPainter& p, const QRectF& r, double x, const ConsoleMetrics& m) {
    const double trackH = m.pt(5);
    const QRectF groove(r.left(), r.center().y() - trackH / 2, r.width(), trackH);
    p.fillPath(Shapes::capsule(groove), qcolor(Porcelain::groove()));
    Shapes::innerCapsuleBorder(p, groove, 1, qcolor(Porcelain::text(), 0.14));
    const double markH = m.pt(9);
    p.fillRect(QRectF(r.left() + r.width() / 2, r.center().y() - markH / 2, 1, markH), qcolor(Porcelain::secondary()));
    // The fill spans from the centre to the knob on either side. In a width of 200, an `x` of 40
    // fills from 40 to 100 and an `x` of 150 from 100 to 150; at exactly 100 nothing is filled.
    const double fillW = std::fabs(x - r.width() / 2);
    if (fillW > 0)
        p.fillPath(Shapes::capsule(QRectF(r.left() + std::min(r.width() / 2, x), r.center().y() - 1.5, fillW, 3)),
                   qcolor(Porcelain::level()));
    // The knob is as wide as the rectangle is high. An `x` closer than half that to either end
    // makes the knob stick out of `r`.
    const double d = r.height();
    PorcelainKnob::paint(p, QRectF(r.left() + x - d / 2, r.top(), d, d));
}

// MARK: ink kit

PorcelainHeading::PorcelainHeading(const QString& title, PorcelainInk ink, QWidget* parent)
    : QWidget(parent), title_(title), ink_(ink) {
    // The colours come with the ink, so a new look reaches this heading through setInk and not
    // through a theme subscription.
    setAccessibleName(title);
}

namespace {
// The same font settings as PorcelainSectionLabel::font at size 11, whose tracking is 11 * 0.32 =
// 3.52.
QFont headingFont() { return KitFonts::tracked(KitFonts::system(11, QFont::Medium), 3.52); }

// Shared by the two headings: with `rules` the title is centred between two lines, without it the
// title is left-aligned and `rule` goes unused.
void paintHeading(QPainter& p, const QRectF& rect, const QString& title, const Color& rule, const Color& ink, bool rules) {
    const QFont f = headingFont();
    const QString shown = title.toUpper();
    const double w = QFontMetricsF(f).horizontalAdvance(shown);
    p.setFont(f);
    p.setPen(qcolor(ink));
    if (!rules) {
        p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        return;
    }
    // Each line gets half of what the title and its two gaps of 12 leave over. A title of 116 in a
    // width of 300 gives lines of 80, and the title starts at 92. When there is no room the lines
    // shrink to nothing.
    const double side = std::max((rect.width() - w - 24) / 2, 0.0);
    // Rounded so that a line one unit high fills one pixel row instead of straddling two.
    const double y = std::round(rect.center().y());
    p.fillRect(QRectF(rect.left(), y, side, 1), qcolor(rule));
    p.fillRect(QRectF(rect.right() - side, y, side, 1), qcolor(rule));
    p.drawText(QRectF(rect.left() + side + 12, rect.top(), w + 1, rect.height()), Qt::AlignCenter | Qt::TextSingleLine, shown);
}
}  // namespace

// The extra width is the two gaps of 12 plus about 20 for each line, so the lines still show when
// the heading is at its hinted size.
QSize PorcelainHeading::sizeHint() const { return textSize(headingFont(), title_.toUpper(), 24 + 40); }

void PorcelainHeading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintHeading(p, rect(), title_, ink_.hairline(), ink_.secondary(), true);
}

PlayerPorcelainPanel::PlayerPorcelainPanel(PorcelainInk ink, QWidget* parent) : Surface(parent), ink_(ink) {}

void PlayerPorcelainPanel::paint(QPainter& p, const QRectF& rect, const PorcelainInk& ink) {
    // The radius of 4 is repeated in the border call below; the two must agree for the border to
    // follow the fill.
    const QPainterPath shape = Shapes::continuousRect(rect, 4);
    Effects::shadow(p, shape, qcolor(ink.shadow()), 16, QPointF(0, 8));
    p.fillPath(shape, Paint::vertical(ink.panel(), rect));
    Shapes::innerBorder(p, rect, 4, 1, qcolor(ink.hairline()));
}

namespace {
// The ring reaches 3 outside the face, so a widget that uses it has to keep at least that much
// free around its face. A radius of 999 or more asks for a capsule instead of a rounded rectangle.
void paintFocusRing(QPainter& p, const QRectF& face, double radius) {
    const QRectF ring = face.adjusted(-3, -3, 3, 3);
    // Taken from a default palette, so a palette set on the button itself does not change the
    // ring.
    const QColor colour = QPalette().color(QPalette::Highlight);
    if (radius >= 999) Shapes::innerCapsuleBorder(p, ring, 2, colour);
    else Shapes::innerBorder(p, ring, radius, 2, colour);
}
}  // namespace

PorcelainButton::PorcelainButton(const QString& text, PorcelainButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
}

namespace {
// Used for both measuring and painting, so the heavier prominent label always gets the width it
// needs.
QFont porcelainButtonFont(bool prominent) { return KitFonts::system(12, prominent ? QFont::DemiBold : QFont::Normal); }
}

QSize PorcelainButton::sizeHint() const {
    const QSize t = textSize(porcelainButtonFont(style_.prominent), text());
    // A prominent label of 60 by 16 gives 60 + 28 + 6 = 94 by 16 + 10 + 6 = 32; the 6 is the ring
    // margin on both sides.
    return QSize(t.width() + 2 * (style_.prominent ? 14 : 10) + 2 * ringMargin, t.height() + 10 + 2 * ringMargin);
}

void PorcelainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& ink = style_.ink;
    // A disabled prominent button loses its fill and is drawn outlined, but its font weight and
    // padding still follow the style, so disabling it does not move the layout.
    const bool filled = style_.prominent && isEnabled();
    const QRectF face = QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin);
    p.setOpacity(isDown() ? 0.75 : 1.0);
    if (filled) p.fillPath(Shapes::capsule(face), qcolor(ink.onFill()));
    else Shapes::innerBorder(p, face, 2, 1, qcolor(ink.hairline()));
    p.setFont(porcelainButtonFont(style_.prominent));
    p.setPen(qcolor(filled ? ink.onText() : (isEnabled() ? ink.text() : ink.secondary())));
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
    // Full opacity returns before the focus ring, so that pressing dims the face and label but not
    // the ring.
    p.setOpacity(1);
    if (hasFocus()) paintFocusRing(p, face, style_.prominent ? 999 : 2);
}

PorcelainPickerKey::PorcelainPickerKey(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    repaintOnThemeChange(this);
    setFocusPolicy(Qt::StrongFocus);
}

QSize PorcelainPickerKey::sizeHint() const {
    const QSize t = textSize(KitFonts::system(12), text());
    // The 6 is 3 on each side for the focus ring; it must match the inset of the face in
    // paintEvent.
    return QSize(t.width() + 6, t.height() + 6);
}

void PorcelainPickerKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setOpacity(isDown() ? 0.75 : 1.0);
    p.setFont(KitFonts::system(12));
    // The ink is made afresh on each paint, so this key follows the theme with no setter, unlike
    // PorcelainButton, which keeps the ink in its style.
    p.setPen(qcolor(PorcelainInk::make(Console::sky()).text()));
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
    p.setOpacity(1);
    if (hasFocus()) paintFocusRing(p, face, 2);
}

// MARK: setup porcelain

QFont SetupPorcelain::display(double size) { return KitFonts::serif(size); }
QFont SetupPorcelain::numeral(double size) { return display(size); }
QFont SetupPorcelain::readout(double size) { return KitFonts::monospaced(size); }
QFont SetupPorcelain::ui(double size, QFont::Weight weight) { return KitFonts::system(size, weight); }

SetupPorcelainHeading::SetupPorcelainHeading(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAccessibleName(text);
    repaintOnThemeChange(this);
}

QSize SetupPorcelainHeading::sizeHint() const { return textSize(headingFont(), text_.toUpper()); }

void SetupPorcelainHeading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintHeading(p, rect(), text_, SetupPorcelain::hairline(), SetupPorcelain::secondary(), false);
}

SetupPorcelainRule::SetupPorcelainRule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    // The rule takes whatever width the layout can give and stays one pixel high.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

void SetupPorcelainRule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qcolor(SetupPorcelain::hairline()));
}

SetupPorcelainPanel::SetupPorcelainPanel(QWidget* parent) : Surface(parent) {}

void SetupPorcelainPanel::paint(QPainter& p, const QRectF& rect) {
    const QPainterPath shape = Shapes::continuousRect(rect, SetupPorcelain::panelRadius);
    // The shadow is black at a strength chosen by the sky setting, not the palette's shadow colour
    // that the other panels use.
    Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, Console::sky() ? 0.1f : 0.45f), 16, QPointF(0, 8));
    p.fillPath(shape, Paint::vertical(SetupPorcelain::panel(), rect));
    Shapes::innerBorder(p, rect, SetupPorcelain::panelRadius, 1, qcolor(SetupPorcelain::hairline()));
}

SetupPorcelainButton::SetupPorcelainButton(const QString& text, QWidget* parent, bool primary, bool compact)
    : QAbstractButton(parent), primary_(primary), compact_(compact) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    repaintOnThemeChange(this);
}

namespace {
QFont setupButtonFont(bool compact) { return KitFonts::system(compact ? 11 : 12.5, QFont::Medium); }
}

QSize SetupPorcelainButton::sizeHint() const {
    const QSize t = textSize(setupButtonFont(compact_), text());
    // A label of 50 by 16 becomes 82 by 30; a compact one of 50 by 14 becomes 70 by 22.
    return QSize(t.width() + 2 * (compact_ ? 10 : 16), t.height() + 2 * (compact_ ? 4 : 7));
}

void SetupPorcelainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = rect();
    // A disabled primary button is drawn as an ordinary one: chip fill, hairline border and
    // secondary text.
    const bool primary = primary_ && isEnabled();
    const QPainterPath shape = Shapes::capsule(face);
    p.fillPath(shape, qcolor(primary ? SetupPorcelain::primaryFill() : SetupPorcelain::chip()));
    if (!primary) Shapes::innerCapsuleBorder(p, face, 1, qcolor(SetupPorcelain::inkHairline()));
    // The pressed shade lies over the fill and border but under the label, which keeps its full
    // colour.
    if (isDown()) p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.1f));
    p.setFont(setupButtonFont(compact_));
    p.setPen(qcolor(!isEnabled() ? SetupPorcelain::secondary() : primary ? SetupPorcelain::primaryText() : SetupPorcelain::text()));
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
}

SetupPorcelainStateMark::SetupPorcelainStateMark(Color color, bool pending, QWidget* parent)
    : QWidget(parent), color_(color), pending_(pending) {
    setFixedSize(9, 9);
}

// A pending mark is a ring and a settled one a solid disc, so the two differ by shape as well as
// by colour.
void SetupPorcelainStateMark::paint(QPainter& p, const QRectF& r, const Color& color, bool pending) {
    if (pending) {
        p.save();
        p.setPen(QPen(qcolor(color), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen width of 1.5, which gives the ring the same outer size as the
        // disc.
        p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
        p.restore();
    } else {
        p.fillPath(Shapes::circle(r), qcolor(color));
    }
}

void SetupPorcelainStateMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), color_, pending_);
}

// MARK: theme root

namespace {
// The key under which a root widget carries its theme root. install and visualsPorcelain look it
// up, and the constructor sets it.
constexpr const char* rootProperty = "quillInterfaceThemeRoot";
}

// Safe to repeat on the same widget: a second call returns the theme root already there and
// ignores `theme`. Without a theme the shared one is used. The root widget owns the result as its
// QObject parent, so callers must not delete it.
InterfaceThemeRoot* InterfaceThemeRoot::install(QWidget* root, ThemeState* theme) {
    if (auto* existing = qobject_cast<InterfaceThemeRoot*>(root->property(rootProperty).value<QObject*>())) return existing;
    return new InterfaceThemeRoot(root, theme ? *theme : ThemeState::shared());
}

InterfaceThemeRoot::InterfaceThemeRoot(QWidget* root, ThemeState& theme) : QObject(root), root_(root), theme_(theme) {
    root->setProperty(rootProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    // The flag takes its first value without a signal, so listeners have to read
    // visualsPorcelain() once before they rely on visualsPorcelainChanged.
    visualsPorcelain_ = theme_.interface() == Interface::porcelain;
    connect(&theme_, &ThemeState::changed, this, &InterfaceThemeRoot::rebuild);
}

void InterfaceThemeRoot::rebuild() {
    const bool porcelain = theme_.interface() == Interface::porcelain;
    // The signal goes out just when the flag flips, while the repaint below follows every theme
    // change. The flag is stored first, so a slot that calls visualsPorcelain() already gets the
    // new value.
    if (porcelain != visualsPorcelain_) {
        visualsPorcelain_ = porcelain;
        emit visualsPorcelainChanged(porcelain);
    }
    // Everything in the window reads the palettes while it paints: paint it all again.
    root_->update();
    // The search covers all descendants, not just direct children. update() merely schedules
    // painting, so Qt can merge these requests into fewer paint events.
    for (QWidget* child : root_->findChildren<QWidget*>()) child->update();
}

// Starts at the widget itself and climbs the parents, so a root installed deeper in the tree wins
// over one further up. A null widget gives false.
bool InterfaceThemeRoot::visualsPorcelain(const QWidget* widget) {
    for (const QObject* o = widget; o; o = o->parent()) {
        if (auto* root = qobject_cast<InterfaceThemeRoot*>(o->property(rootProperty).value<QObject*>()))
            return root->visualsPorcelain();
    }
    return false;
}

}  // namespace quill
