/*
 * Draws the small painted pieces of a strip with QPainter, asking the model and the palette for
 * group and colour at the moment they are needed. The keys share one pattern: the constructor
 * picks the small key style and calls refresh(), which renews the spoken name, while labelSize()
 * and paintLabel() supply the picture inside the key's face. The link and colour keys run
 * refresh() again whenever the model reports changed strip styles, so they hold no copy that could
 * go stale. The cap and the dial instead keep the value handed to them and repaint when their
 * setters change it.
 */
#include "app/strips/strip_stand_ins.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_symbols.h"

#include <QPainter>
#include <cmath>

namespace quill {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

// MARK: colour cap

StripColourCap::StripColourCap(StripColour colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    // The cap lies over the strip's top edge; without this it would swallow clicks meant for the
    // widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

void StripColourCap::setColour(StripColour colour) {
    colour_ = colour;
    update();
}

QColor StripColourCap::shown(StripColour colour) {
    // The palette is asked on each call, so a plain repaint after a sky or night switch is enough
    // to show the other value.
    return QColor(qs(Console::sky() ? StripColours::skyHex(colour) : StripColours::nightHex(colour)));
}

void StripColourCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Follows the panel's rounded top corners.
    const QRectF r(rect());
    // The shape is 40 taller than the cap, which pushes its lower rounded corners out of the band.
    // Intersecting the two leaves rounded top corners and a straight lower edge.
    QPainterPath panel = Shapes::continuousRect(QRectF(r.left(), r.top(), r.width(), r.height() + 40), 14);
    QPainterPath band;
    band.addRect(r);
    p.fillPath(panel.intersected(band), shown(colour_));
}

// MARK: link key

LinkKey::LinkKey(AudioModel& model, const AppEntry& entry, QWidget* parent) : EntryKey(model, entry, parent) {
    setButtonStyle(smallKeyStyle(false));
    connect(&model_, &AudioModel::stripStylesChanged, this, &LinkKey::refresh);
    refresh();
}

void LinkKey::refresh() {
    setToolTip(QStringLiteral("Link ") + QString::number(group()));
    setAccessibleName(accessibleLabel());
    // The label's width depends on the digits, so going from group 9 to group 10 needs a new
    // layout as well as a repaint.
    updateGeometry();
    update();
}

// A strip that has no link reads as group 0.
int LinkKey::group() const { return model_.stripStyle(entry()).link.value_or(0); }

QString LinkKey::accessibleLabel() const { return QStringLiteral("Link ") + QString::number(group()); }

QSizeF LinkKey::labelSize() const {
    const ConsoleMetrics& m = metrics();
    const QFontMetricsF fm(KitFonts::system(m.font(10.5), QFont::Bold));
    // Symbol, a gap of 3, then the number. paintLabel() repeats the same font, symbol size and
    // gap, so a change to one must be made in both or the number is cut off or sits off centre.
    return QSizeF(StripSymbols::side(m.font(10)) + 3 + fm.horizontalAdvance(QString::number(group())), m.pt(14));
}

void LinkKey::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const ConsoleMetrics& m = metrics();
    const QSizeF size = labelSize();
    const double side = StripSymbols::side(m.font(10));
    // Symbol and number are centred on the face as one block, so the left edge is found from their
    // joint width.
    const double left = face.center().x() - size.width() / 2;
    StripSymbols::paint(p, QStringLiteral("link"), QRectF(left, face.center().y() - side / 2, side, side), ink, true);
    p.setFont(KitFonts::system(m.font(10.5), QFont::Bold));
    p.setPen(ink);
    p.drawText(QRectF(left + side + 3, face.top(), size.width() - side - 3, face.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QString::number(group()));
}

// MARK: colour key

ColourKey::ColourKey(AudioModel& model, const AppEntry& entry, QWidget* parent) : EntryKey(model, entry, parent) {
    setButtonStyle(smallKeyStyle(false));
    connect(&model_, &AudioModel::stripStylesChanged, this, &ColourKey::refresh);
    refresh();
}

void ColourKey::refresh() {
    setToolTip(QStringLiteral("Strip colour"));
    setAccessibleName(accessibleLabel());
    // A repaint is enough here: the label keeps its size whatever the colour is.
    update();
}

QString ColourKey::accessibleLabel() const { return QStringLiteral("Strip colour for ") + QString::fromStdString(entry().identity.name); }

QSizeF ColourKey::labelSize() const { return QSizeF(metrics().pt(14), metrics().pt(14)); }

void ColourKey::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const double d = metrics().pt(9);
    const QRectF dot(face.center().x() - d / 2, face.center().y() - d / 2, d, d);
    const auto colour = model_.stripStyle(entry()).colour;
    // With a colour the dot is filled without an outline; without one it is a ring in the key's
    // ink.
    if (colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(StripColourCap::shown(*colour));
    } else {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
    }
    p.drawEllipse(dot);
}

// MARK: strip menu

StripMenu::StripMenu(AudioModel& model, const AppEntry& entry, QWidget* parent) : EntryKey(model, entry, parent) {
    setButtonStyle(smallKeyStyle(false));
    setToolTip(QStringLiteral("More for this app"));
    // No connection to the model's style signal: the spoken name uses the entry alone and the dots
    // use the ink passed in.
    refresh();
}

void StripMenu::refresh() { setAccessibleName(accessibleLabel()); }

QString StripMenu::accessibleLabel() const { return QStringLiteral("More for ") + QString::fromStdString(entry().identity.name); }

QSizeF StripMenu::labelSize() const { return QSizeF(metrics().pt(14), metrics().pt(14)); }

void StripMenu::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    // The dots never get thinner than 2. Their centres lie 1.8 diameters apart, so dots of 2.5 are
    // spaced by 4.5.
    const double d = std::max(2.0, metrics().pt(2.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(face.center().x() + i * d * 1.8, face.center().y()), d / 2, d / 2);
}

// MARK: VU dial

VUMeter::VUMeter(float level, ConsoleMetrics metrics, double cornerRadius, const QString& caption, QWidget* parent)
    : QWidget(parent), level_(level), metrics_(metrics), cornerRadius_(cornerRadius), caption_(caption) {
    if (!caption.isEmpty()) setAccessibleName(QStringLiteral("VU meter ") + caption);
    repaintOnThemeChange(this);
}

void VUMeter::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    update();
}

void VUMeter::setMetrics(const ConsoleMetrics& metrics) {
    metrics_ = metrics;
    update();
}

double VUMeter::reading(float level) {
    // Written as a negated test so that NaN also lands at -20, and so that zero never reaches
    // log10. A level of 0.1 gives -20 + 3 = -17, and 1.0 gives 3.
    if (!(level > 0.0001f)) return -20;
    return std::clamp(20 * std::log10(double(level)) + 3, -20.0, 3.0);
}

void VUMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool porcelain = ConsoleInterface::porcelain();
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = porcelain ? 4 : cornerRadius_;
    const QPainterPath face = Shapes::continuousRect(r, radius);
    // Cream face, ink scale, red from 0 VU up.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0xF4, 0xEA, 0xCF));
    g.setColorAt(1, QColor(0xE2, 0xD2, 0xAA));
    p.fillPath(face, g);
    Shapes::innerBorder(p, r, radius, 1.5, QBrush(porcelain ? Paint::qcolor(Porcelain::text(), 0.5) : QColor(0, 0, 0, 120)));
    const QColor ink = porcelain ? Paint::qcolor(Porcelain::text()) : QColor(0x2A, 0x22, 0x18);
    const QColor red(0xC8, 0x2A, 0x20);
    const double sweep = 100.8;  // degrees of the arc
    const QPointF pivot(r.center().x(), r.bottom() - r.height() * 0.08);
    // The needle length is limited by the height and by the width, so a flat or a narrow dial both
    // keep the scale near the face.
    const double len = std::min(r.height() * 0.78, r.width() * 0.55);
    auto angleOf = [&](double vu) {
        // -20 ... +3 over the arc, with the scale stretched towards the top as on a VU face.
        const double t = (std::pow(10.0, vu / 20) - 0.1) / (std::pow(10.0, 3.0 / 20) - 0.1);
        return (90 + sweep / 2 - t * sweep) * M_PI / 180;
    };
    // Angles run anticlockwise from the right as in mathematics, so the sine is subtracted because
    // y grows downwards on a widget.
    auto at = [&](double angle, double l) { return QPointF(pivot.x() + std::cos(angle) * l, pivot.y() - std::sin(angle) * l); };
    const double marks[] = {-20, -10, -7, -5, -3, -1, 0, 1, 2, 3};
    p.setFont(KitFonts::system(std::max(7.0, metrics_.font(8))));
    for (double vu : marks) {
        const double a = angleOf(vu);
        p.setPen(QPen(vu >= 0 ? red : ink, 1.2));
        p.drawLine(at(a, len * 0.86), at(a, len * 0.97));
        const QString label = vu > 0 ? QStringLiteral("+%1").arg(int(vu)) : QString::number(int(vu));
        const QPointF c = at(a, len * 1.08);
        p.drawText(QRectF(c.x() - 14, c.y() - 7, 28, 14), Qt::AlignCenter, label);
    }
    p.setPen(QPen(red, 3));
    const QRectF arc(pivot.x() - len * 0.92, pivot.y() - len * 0.92, len * 1.84, len * 1.84);
    // drawArc() counts in sixteenths of a degree, anticlockwise. The arc therefore starts at +3,
    // the smaller angle, and sweeps back up to 0.
    const double a0 = angleOf(0) * 180 / M_PI, a3 = angleOf(3) * 180 / M_PI;
    p.drawArc(arc, int(a3 * 16), int((a0 - a3) * 16));
    p.setPen(ink);
    p.setFont(KitFonts::system(std::max(8.0, metrics_.font(10)), QFont::Bold));
    p.drawText(QRectF(r.left(), pivot.y() - len * 0.5, r.width(), len * 0.3), Qt::AlignCenter, QStringLiteral("VU"));
    if (!caption_.isEmpty())
        p.drawText(QRectF(r.left() + 8, r.bottom() - 20, 30, 16), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    // The needle and its pivot cap.
    p.setPen(QPen(QColor(0x1A, 0x14, 0x10), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(pivot, at(angleOf(reading(level_)), len));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x2A, 0x24));
    p.drawEllipse(pivot, 5, 5);
}

}  // namespace quill
