/*
 * Lays out and paints a fixed page around a skin widget it is lent: heading, style keys, raised
 * panel and caption. Heading, keys and skin are child widgets, while the ground, panel and caption
 * are painted by the face beneath them. A clicked key does not select itself; it passes its word
 * to the write callback, and the selection changes when the owner calls setStyleRaw. Layout
 * depends on the widget sizes and the font but not on the caption's text, so a new caption needs a
 * repaint alone.
 */
#include "app/visuals/porcelain_player_face.h"

#include "app/kit/paint.h"
#include "app/visuals/player_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

namespace quill {

namespace {

QFont keyFont(bool selected) { return KitFonts::system(12, selected ? QFont::DemiBold : QFont::Normal); }

constexpr int ring = 3;  // room outside a key for its focus ring
constexpr double keyMinWidth = 70;

QColor qc(uint32_t hex) { return Paint::qcolor(Color::porcelainHex(hex)); }

}  // namespace

// MARK: style keys

PorcelainStyleKey::PorcelainStyleKey(const QString& word, PorcelainInk ink, QWidget* parent)
    : PorcelainPickerKey(word, parent), ink_(ink) {
    setCheckable(true);
    setAccessibleName(word);
}

// The selected label contrasts with fillColor and the others with the ground: with lacquer ink,
// dark on a light fill and light elsewhere; without it, the reverse.
QColor PorcelainStyleKey::labelColor(const PorcelainInk& ink, bool selected) {
    if (selected) return ink.lacquer ? qc(0x0B0B0B) : qc(0xF3E2C4);
    return ink.lacquer ? qc(0xF4EFE6) : qc(0x141414);
}

QColor PorcelainStyleKey::fillColor(const PorcelainInk& ink) { return ink.lacquer ? qc(0xC9A46A) : qc(0x141414); }

void PorcelainStyleKey::setSelected(bool selected) {
    if (selected == isChecked()) return;
    setChecked(selected);
    updateGeometry();
    update();
}

QSize PorcelainStyleKey::sizeHint() const {
    // The wider semibold label sets the size, so selecting a key never shifts the row.
    const QFontMetricsF m(keyFont(true));
    // A label 40 wide is widened to 70, and the ring's room of 3 at each side makes the widget 76
    // wide.
    const double w = std::max(m.horizontalAdvance(text()), keyMinWidth);
    return QSize(int(std::ceil(w)) + 2 * ring, int(std::ceil(m.height() + 10)) + 2 * ring);
}

void PorcelainStyleKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(ring, ring, -ring, -ring);
    const bool selected = isChecked();
    // The key style: the label, and what lies behind it, at 75 % while pressed.
    p.setOpacity(isDown() ? 0.75 : 1.0);
    if (selected) p.fillPath(Shapes::continuousRect(face, 2), fillColor(ink_));
    else Shapes::innerBorder(p, face, 2, 1, Paint::qcolor(ink_.hairline()));
    p.setFont(keyFont(selected));
    p.setPen(labelColor(ink_, selected));
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
    // Full opacity again, so the focus ring is not dimmed with a pressed key.
    p.setOpacity(1);
    if (hasFocus()) {
        const QRectF ringRect = face.adjusted(-ring, -ring, ring, ring);
        Shapes::innerBorder(p, ringRect, 2, 2, palette().color(QPalette::Highlight));
    }
}

// MARK: the row of keys

PorcelainStylePicker::PorcelainStylePicker(std::string styleRaw, PorcelainInk ink,
                                           std::function<void(const std::string&)> write, QWidget* parent)
    : QWidget(parent), write_(std::move(write)) {
    setAccessibleName(QStringLiteral("Style"));
    int x = 0;
    int h = 0;
    for (PlayerStyle style : PlayerStyles::allCases) {
        const std::string word(toWord(style));
        auto* key = new PorcelainStyleKey(QString::fromStdString(word), ink, this);
        key->resize(key->sizeHint());
        key->move(x, 0);
        // Steps so that the visible keys stand 6 apart, though each widget carries 3 of ring room
        // at either side. A 76 wide key at 0 shows from 3 to 73; the next widget starts at 76 and
        // shows from 79.
        x += key->width() + 6 - 2 * ring;
        h = std::max(h, key->height());
        connect(key, &QAbstractButton::clicked, this, [this, word] {
            // Pressing the selected key writes the same word again.
            if (write_) write_(word);
        });
        keys_.push_back(key);
    }
    // Takes off the gap counted after the last key and gives back its ring room.
    setFixedSize(x - 6 + 2 * ring, h);
    setStyleRaw(styleRaw);
}

void PorcelainStylePicker::setStyleRaw(const std::string& styleRaw) {
    // The key's text is what is compared, so a label has to stay the exact stored word.
    for (auto* key : keys_) key->setSelected(key->text().toStdString() == styleRaw);
}

void PorcelainStylePicker::setInk(PorcelainInk ink) {
    for (auto* key : keys_) key->setInk(ink);
}

// MARK: the face

PorcelainPlayerFace::PorcelainPlayerFace(std::string styleRaw, QString caption, PorcelainInk ink,
                                         std::function<void(const std::string&)> write, QWidget* parent)
    : QWidget(parent), caption_(std::move(caption)), ink_(ink) {
    setFixedSize(faceWidth, faceHeight);
    heading_ = new PorcelainHeading(QStringLiteral("Now Playing"), ink, this);
    picker_ = new PorcelainStylePicker(std::move(styleRaw), ink, std::move(write), this);
    setAccessibleName(caption_);
    // Comes last because the layout reads sizes from both the heading and the picker.
    layoutFace();
}

QColor PorcelainPlayerFace::captionColor(const PorcelainInk& ink) { return ink.lacquer ? qc(0xF4EFE6) : qc(0x141414); }

PorcelainPlayerFace::FittedCaption PorcelainPlayerFace::fitCaption(const QString& caption, double width) {
    QFont font = KitFonts::serif(20);
    font.setItalic(true);
    const double full = QFontMetricsF(font).horizontalAdvance(caption);
    if (full > width && full > 0) {
        // Shrink just enough to fit, down to 70 %.
        auto sized = [](double factor) {
            QFont f = KitFonts::serif(20 * factor);
            f.setItalic(true);
            return f;
        };
        // At a width of 400, a caption 500 wide gets 0.8, a size of 16; one 800 wide would need
        // 0.5 but stops at 0.7, a size of 14, and is cut below.
        double factor = std::max(0.7, width / full);
        font = sized(factor);
        // Glyph sizes do not scale exactly; step down until it fits.
        while (factor > 0.7 && QFontMetricsF(font).horizontalAdvance(caption) > width) {
            // The clamp lands on exactly 0.7, which ends the loop even when the text is still too
            // wide.
            factor = std::max(0.7, factor - 0.01);
            font = sized(factor);
        }
    }
    const QString text = QFontMetricsF(font).elidedText(caption, Qt::ElideRight, width);
    return {font, text};
}

void PorcelainPlayerFace::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    setAccessibleName(caption_);
    update();
}

// The player view passes the ink and caption on every refresh, animation ticks included, so an
// unchanged value returns before any repaint.
void PorcelainPlayerFace::setInk(PorcelainInk ink) {
    if (ink == ink_) return;
    ink_ = ink;
    heading_->setInk(ink);
    picker_->setInk(ink);
    update();
}

void PorcelainPlayerFace::hostSkin(PlayerSkinView* skin) {
    skin_ = skin;
    if (skin_ == nullptr) return;
    // The skin becomes the face's child and would be deleted with it, so the owner takes it back
    // before dropping the face. The new parent also hides it, hence the show below.
    skin_->setParent(this);
    skin_->setScale(skinScale);
    skin_->show();
    layoutFace();
}

void PorcelainPlayerFace::layoutFace() {
    // A column 10 apart, padded 20, centred in the 440 x 420 page.
    const double pad = 20, gap = 10;
    const double columnW = width() - 2 * pad;
    const double headingH = heading_->sizeHint().height();
    // The row counts without its ring room, and the picker is moved up by the same 3, so the gaps
    // are measured from the visible keys.
    const double keysH = picker_->height() - 2 * ring;
    // The skin's scaled height, 300 * 0.88 = 264, plus 8 above and below makes 280.
    const double panelH = 300 * skinScale + 16;
    QFont captionFont = KitFonts::serif(20);
    captionFont.setItalic(true);
    const double captionH = QFontMetricsF(captionFont).height();
    const double total = headingH + gap + keysH + gap + panelH + gap + captionH;
    // A column taller than the space starts at the top padding instead of above it. Of the 380
    // inside the padding, panel and gaps take 310, leaving 70 for heading, keys and caption.
    double y = pad + std::max(0.0, (height() - 2 * pad - total) / 2);
    heading_->setGeometry(int(pad), int(std::lround(y)), int(columnW), int(std::ceil(headingH)));
    y += headingH + gap;
    picker_->move(int(std::lround((width() - picker_->width()) / 2.0)), int(std::lround(y - ring)));
    y += keysH + gap;
    panel_ = QRectF(pad, y, columnW, panelH);
    if (skin_ != nullptr) {
        // Centres the scaled width, 380 * 0.88 = 334.4, on the panel: with the centre at 220, the
        // left edge is 52.8.
        skin_->placeFrame(QPointF(panel_.center().x() - 380 * skinScale / 2, panel_.top() + 8));
        skin_->keepClearOf(picker_);
        picker_->raise();
    }
    y += panelH + gap;
    captionRect_ = QRectF(pad, y, columnW, captionH);
}

void PorcelainPlayerFace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The ink's ground: bottom-leading to top-trailing, with a white bloom.
    p.fillRect(r, Paint::linear(Gradient::even({ink_.groundStart(), ink_.groundEnd()}), r.bottomLeft(), r.topRight()));
    QRadialGradient bloom(QPointF(r.center().x(), r.top()), 320);
    bloom.setColorAt(0, Paint::qcolor(ink_.bloom()));
    // Fades to the same colour at zero opacity, so the bloom thins out without shifting in hue.
    bloom.setColorAt(1, Paint::qcolor(ink_.bloom().withOpacity(0)));
    p.fillRect(r, bloom);
    PlayerPorcelainPanel::paint(p, panel_, ink_);
    // Fitted anew at each paint, so no cached font or text can lag behind the caption.
    const FittedCaption fitted = fitCaption(caption_, captionRect_.width());
    p.setFont(fitted.font);
    p.setPen(captionColor(ink_));
    p.drawText(captionRect_, Qt::AlignCenter | Qt::TextSingleLine, fitted.text);
}

}  // namespace quill
