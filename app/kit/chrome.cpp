/*
 * Draws the console's chrome with QPainter and keeps the widgets' sizes in step with what they
 * draw. Most pieces put the drawing in a static function that takes a painter, a rectangle and the
 * state to show, and the widget's paint event calls it with its own members. Size hints use the
 * same fonts and proportions as the drawing, so the two have to change together. The chassis is
 * the moving part: a new state from its music driver sets a target, a timer eases the shown values
 * towards it, and each step marks a cached picture stale for the next paint event to redraw.
 */
#include "app/kit/chrome.h"

#include "app/kit/paint.h"
#include "app/kit/plain_text.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"

#include <QAccessible>
#include <QCursor>
#include <QFontDatabase>
#include <QPainter>
#include <QPaintEvent>
#include <QToolTip>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quill {

using Paint::qcolor;

// The widget is the context of both connections, so they end when it is destroyed. Each call adds
// connections of its own; one call, from the constructor, is enough.
void repaintOnThemeChange(QWidget* widget) {
    QObject::connect(&ThemeState::shared(), &ThemeState::changed, widget, [widget] { widget->update(); });
    QObject::connect(&ConsoleInterfaceState::shared(), &ConsoleInterfaceState::porcelainChanged, widget,
                     [widget] { widget->update(); });
}

void setLiveToolTip(QWidget* widget, const QString& text) {
    // Read before it is replaced: the old text is what tells below whether the tooltip on screen
    // is this widget's.
    const QString was = widget->toolTip();
    if (text == was) return;
    widget->setToolTip(text);
    if (PlainText::refreshShownToolTip(widget)) return;
    // A tooltip the widget showed by itself, as Qt does without the program's filter.
    if (!was.isEmpty() && QToolTip::isVisible() && QToolTip::text() == was)
        QToolTip::showText(QCursor::pos(), text, widget);
}

// MARK: surfaces

Surface::Surface(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

// The contents margins follow the bleed, so a layout inside the widget places its children on the
// surface and not over the room left for shadows.
void Surface::setBleed(const QMargins& bleed) {
    bleed_ = bleed;
    setContentsMargins(bleed);
    update();
}

// A widget of 200 by 100 with a bleed of 10 on each side has its surface at (10, 10), 180 by 80.
QRectF Surface::surfaceRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(bleed_)); }

void Surface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintSurface(p, surfaceRect());
}

// MARK: chassis

void StaticChassis::paint(QPainter& p, const QRectF& rect, bool inset) {
    const QPainterPath shape = Shapes::continuousRect(rect, cornerRadius);
    // Drawn before the fill, which covers the part of the shadow that lies under the body.
    if (!inset) Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, 0.7f), 26, QPointF(0, 20));
    p.fillPath(shape, Paint::vertical(Gradient::even({Console::chassisLit(), Console::chassisDark()}), rect));
    Shapes::innerBorder(p, rect, cornerRadius, 1.6, Paint::vertical(Console::bevel(), rect));
    // The dark groove sits 5 points further in, so its radius is 20 - 5 = 15 and its corners stay
    // concentric with the rim's.
    Shapes::innerBorder(p, rect.adjusted(5, 5, -5, -5), 15, 1, QColor::fromRgbF(0, 0, 0, 0.55f));
}

// The idle driver stands in for a null one, so the state can be read here without a check. Later
// states arrive as the signal's argument, and the driver is not asked again.
ChassisBackground::ChassisBackground(QWidget* parent, bool inset, MusicGlowDriver* music)
    : QWidget(parent), inset_(inset), music_(music ? music : &MusicGlowDriver::idle()) {
    // A plain repaint would only copy the cached picture in its old colours, so the cache is
    // marked stale first.
    connect(&ThemeState::shared(), &ThemeState::changed, this, [this] {
        dirty_ = true;
        update();
    });
    connect(music_, &MusicGlowDriver::stateChanged, this, &ChassisBackground::follow);
    timer_.setParent(this);  // found among the widget's children, as every timer of the console
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, &ChassisBackground::tick);
    const auto& s = music_->state();
    // All three looks start equal: the first paint shows the driver's present state without easing
    // into it.
    shown_ = to_ = from_ = Look{s.left, s.right, s.beat, s.hue, s.active ? 1.0 : 0.0};
}

void ChassisBackground::setInset(bool inset) {
    if (inset == inset_) return;
    inset_ = inset;
    dirty_ = true;
    update();
}

// A negative margin counts as 0, so the chassis shape never reaches beyond the widget.
void ChassisBackground::setMargin(double margin) {
    margin_ = std::max(margin, 0.0);
    dirty_ = true;
    update();
}

void ChassisBackground::resizeEvent(QResizeEvent*) { dirty_ = true; }

// Starts the easing from what is on screen rather than from the last target, so a state that
// arrives halfway through an ease causes no jump. The one clock restarts for all five values.
void ChassisBackground::follow(const MusicGlowState& s) {
    from_ = shown_;
    to_ = Look{s.left, s.right, s.beat, s.hue, s.active ? 1.0 : 0.0};
    // With reduced motion the target shows at once. The timer has to stop too, or a tick of an
    // ease already under way would mix the values again.
    if (Console::reduceMotion()) {
        shown_ = to_;
        timer_.stop();
        dirty_ = true;
        update();
        return;
    }
    // Restarted before the tick below: on a clock already past 1.5 s that tick would jump to the
    // target and stop the timer.
    clock_.restart();
    if (!timer_.isActive()) timer_.start();
    tick();
}

// Computes the shown look from the time since the last state, not from the number of ticks, so
// late or dropped ticks do not slow the easing. Each value has its own duration: the levels follow
// almost at once, the hue drifts.
void ChassisBackground::tick() {
    // A clock that was never started counts as long past every duration, which gives the target
    // itself.
    const double t = clock_.isValid() ? clock_.elapsed() / 1000.0 : 1e9;
    // Fast at first, then settling. For a level going from 0 to 0.8, after 0.03 s of its 0.06 s x
    // is 0.5, the factor is 1 - 0.25 = 0.75 and the level shown is 0.6.
    auto easeOut = [t](double duration) {
        double x = std::clamp(t / duration, 0.0, 1.0);
        return 1 - (1 - x) * (1 - x);
    };
    // Slow at both ends: a quarter of the way through the time the factor is 0.125, halfway it is
    // 0.5.
    auto easeInOut = [t](double duration) {
        double x = std::clamp(t / duration, 0.0, 1.0);
        return x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;
    };
    auto mix = [](double a, double b, double k) { return a + (b - a) * k; };
    shown_.left = float(mix(from_.left, to_.left, easeOut(0.06)));
    shown_.right = float(mix(from_.right, to_.right, easeOut(0.06)));
    shown_.beat = float(mix(from_.beat, to_.beat, easeOut(0.12)));
    shown_.hue = mix(from_.hue, to_.hue, easeInOut(1.5));
    shown_.active = mix(from_.active, to_.active, easeInOut(0.8));
    // 1.5 s is the longest duration above, so by now every value has reached its target. A longer
    // ease would need this limit raised with it, or it would stop short.
    if (t >= 1.5) timer_.stop();
    dirty_ = true;
    update();
}

// Turns levels and beat into widths, radii and opacities. With left 0.4, right 0.8 and beat 0.5,
// the energy is 0.15 + 0.4 = 0.55, which makes the rim 8.3 wide with a blur of 7.2. The left
// weight is 0.24 + 0.125 = 0.365 and the right one 0.605; off the sky look the rim's opacities
// become 0.915 and, capped from 1.155, 1.
MusicChassisLook MusicChassisLook::derive(float left, float right, float beat, double hue, double active, bool inset) {
    // Mixes the three colour channels only; the opacities of both colours are left out.
    auto blend = [](const Color& a, const Color& b, double k) {
        return Color::rgb(a.red + (b.red - a.red) * k, a.green + (b.green - a.green) * k, a.blue + (b.blue - a.blue) * k);
    };
    // The finite check comes first because std::clamp lets a NaN through.
    const double k = std::isfinite(active) ? std::clamp(active, 0.0, 1.0) : 0.0;
    const Color hueColor = MusicGlowDriver::color(hue);
    MusicChassisLook look{};
    // At rest the palette's colour is taken as it is, so the hue has no say and the blend's loss
    // of opacity does not apply.
    look.gold = k > 0 ? blend(Console::gold(), hueColor, k) : Console::gold();
    look.halo = k > 0 ? blend(Console::goldHalo(), hueColor, k) : Console::goldHalo();
    const double e = 0.3 * beat + 0.5 * std::max(left, right);
    const double mL = 0.6 * left + 0.25 * beat;
    const double mR = 0.6 * right + 0.25 * beat;
    const double base = Console::sky() ? 0.45 : 0.55;
    look.energy = e;
    look.rimWidth = 6 * e + 5;
    look.rimBlur = 4 * e + 5;
    look.rimLeading = std::min(mL + base, 1.0);
    look.rimTrailing = std::min(mR + base, 1.0);
    look.lineLeading = std::min(0.05 * mL + 0.95, 1.0);
    look.lineTrailing = std::min(0.05 * mR + 0.95, 1.0);
    look.goldShadowOpacity = inset ? 0 : 0.3 * e + 0.55;
    look.goldShadowRadius = 6 * e + 9;
    look.haloShadowOpacity = inset ? 0 : 0.3 * e + 0.3;
    look.haloShadowRadius = 10 * e + 24;
    return look;
}

void ChassisBackground::paint(QPainter& p, const QRectF& rect, bool inset, const Look& state) {
    const auto look = MusicChassisLook::derive(state.left, state.right, state.beat, state.hue, state.active, inset);
    const QPainterPath shape = Shapes::continuousRect(rect, StaticChassis::cornerRadius);

    // The glow body: only its two shadows show, around the chassis. Their radius and colour follow the
    // music, and the chassis keeps its own picture: the window-sized blurs are not kept.
    Effects::shadow(p, shape, qcolor(look.halo, look.haloShadowOpacity), look.haloShadowRadius, {}, false);
    Effects::shadow(p, shape, qcolor(look.gold, look.goldShadowOpacity), look.goldShadowRadius, {}, false);
    StaticChassis::paint(p, rect, inset);

    // The rim glow leans to the louder side and glows inwards only.
    p.save();
    // The blurred border spreads to both sides of the edge; the clip cuts off the outer half.
    p.setClipPath(shape, Qt::IntersectClip);
    Effects::blurred(p, rect, look.rimBlur, [&](QPainter& layer) {
        QLinearGradient g(rect.topLeft(), rect.topRight());
        g.setColorAt(0, qcolor(look.halo, look.rimLeading));
        g.setColorAt(1, qcolor(look.halo, look.rimTrailing));
        Shapes::innerBorder(layer, rect, StaticChassis::cornerRadius, look.rimWidth, g);
    });
    p.restore();

    // The sharp line goes on last, after the clip is lifted, so the glow cannot soften it.
    QLinearGradient line(rect.topLeft(), rect.topRight());
    line.setColorAt(0, qcolor(look.gold, look.lineLeading));
    line.setColorAt(1, qcolor(look.gold, look.lineTrailing));
    Shapes::innerBorder(p, rect, StaticChassis::cornerRadius, 1.5, line);
}

// Redraws the cache only when it is stale or its pixel size no longer fits, then copies the
// exposed parts. Comparing in device pixels also catches a move to a screen of another scale,
// where the widget's own size stays the same.
void ChassisBackground::paintEvent(QPaintEvent* event) {
    const double dpr = devicePixelRatioF();
    if (dirty_ || cache_.size() != size() * dpr) {
        cache_ = QPixmap(size() * dpr);
        // Lets the painter below work in the widget's coordinates while the picture holds device
        // pixels.
        cache_.setDevicePixelRatio(dpr);
        cache_.fill(Qt::transparent);
        QPainter c(&cache_);
        c.setRenderHint(QPainter::Antialiasing);
        paint(c, QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_), inset_, shown_);
        dirty_ = false;
    }
    QPainter p(this);
    // The target is in widget coordinates, the source in the cache's pixels: at a ratio of 2, the
    // rectangle (10, 20) of 30 by 40 is copied from (20, 40), 60 by 80.
    Paint::eachRect(p, event->region(), [&](const QRect& r) {
        p.drawPixmap(r, cache_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toRect());
    });
}

// MARK: panels and wells

BevelPanel::BevelPanel(QWidget* parent, double cornerRadius, bool lit)
    : Surface(parent), cornerRadius_(cornerRadius), lit_(lit) {}

// The radius enters the cache key in sixteenths of a point, 14 as 224. A further parameter that
// alters the drawing has to join the key, or one panel could be given another's picture.
void BevelPanel::paint(QPainter& painter, const QRectF& rect, double r, bool lit) {
    // Drawn once per size, radius and look, then copied: a panel repaints under every meter tick of
    // what it holds, and its strokes and glows cost far more than the copy.
    Effects::cached(painter, rect, {"bevelPanel", int(std::lround(r * 16)), lit ? 1 : 0}, 36,
                    [r, lit](QPainter& p, const QRectF& rect) {
                        const QPainterPath shape = Shapes::continuousRect(rect, r);
                        Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, 0.55f), 10, QPointF(0, 6));
                        if (lit) Effects::shadow(p, shape, qcolor(Console::cyan(), 0.18), 14);
                        p.fillPath(shape, Paint::vertical(Gradient::even({Console::panelTop(), Console::panelBottom()}), rect));
                        Shapes::innerBorder(p, rect, r, 1, qcolor(Console::hairline(), 0.7));
                        Shapes::innerBorder(p, rect, r, 1.2, Paint::vertical(Console::bevel(), rect));
                        if (lit) {
                            Effects::blurred(p, rect, 0.6, [&](QPainter& layer) {
                                Shapes::innerBorder(layer, rect, r, 1, qcolor(Console::cyan(), 0.55));
                            });
                        }
                    });
}

InsetWell::InsetWell(QWidget* parent, double cornerRadius) : Surface(parent), cornerRadius_(cornerRadius) {}

void InsetWell::paint(QPainter& p, const QRectF& rect, double r) {
    p.fillPath(Shapes::continuousRect(rect, r), qcolor(Console::well()));
    Shapes::innerBorder(p, rect, r, 1.2, Paint::vertical(Console::insetBevel(), rect));
}

// MARK: console key

ConsoleKey::ConsoleKey(const QString& text, QWidget* parent, ConsoleButtonStyle style)
    : QAbstractButton(parent), style_(style) {
    setText(text);
    // Tab reaches the key, but a click does not take the keyboard focus away from where it was.
    setFocusPolicy(Qt::TabFocus);
    repaintOnThemeChange(this);
}

// The compact flag changes the font and padding, so layouts must ask for the size hint again.
void ConsoleKey::setStyle(const ConsoleButtonStyle& style) {
    style_ = style;
    updateGeometry();
    update();
}

namespace {
// Shared by measuring and painting, so the label is drawn in the font its key was sized for.
QFont keyFont(bool compact) { return KitFonts::system(compact ? 10.5 : 11, QFont::DemiBold); }
}  // namespace

// Label, padding and shadow margins added up: a label 40 wide and 14 high makes a regular key of
// 40 + 20 + 8 = 68 by 14 + 12 + 10 = 36, whose face is then 60 by 26.
QSize ConsoleKey::sizeHint() const {
    QFontMetricsF m(keyFont(style_.compact));
    const double h = style_.compact ? 6 : 10, v = style_.compact ? 3 : 6;
    const QMargins s = shadowMargins();
    return QSize(int(std::ceil(m.horizontalAdvance(text()) + 2 * h)) + s.left() + s.right(),
                 int(std::ceil(m.height() + 2 * v)) + s.top() + s.bottom());
}

QRectF ConsoleKey::faceRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

// Tests the rounded face at rest, so the shadow margin and the cut corners do not press the key,
// and the 1 point shift of a pressed face does not move the area that reacts.
bool ConsoleKey::hitButton(const QPoint& pos) const { return Shapes::continuousRect(faceRect(), style_.cornerRadius).contains(pos); }

void ConsoleKey::paintFace(QPainter& p, const QRectF& faceIn, const QString& label, const ConsoleButtonStyle& style,
                           bool pressed, bool enabled) {
    const Color tint = style.tint.value_or(Console::cyan());
    const bool sky = Console::sky();
    const QRectF face = pressed ? faceIn.translated(0, 1) : faceIn;
    const double r = style.cornerRadius;
    const QPainterPath shape = Shapes::continuousRect(face, r);
    p.save();
    // Multiplied into the painter's opacity rather than set outright, so a fade applied by the
    // caller still holds.
    p.setOpacity(p.opacity() * (enabled ? 1.0 : 0.4));
    // Pressing moves the face down by 1 and pulls its shadow in from 4 to 1, which together read
    // as the key sinking.
    Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, pressed ? 0.3f : 0.6f), pressed ? 1 : 4, QPointF(0, pressed ? 1 : 4));
    if (style.lit) Effects::shadow(p, shape, qcolor(tint, 0.45), 8);
    const double top = sky ? (pressed ? 0.86 : 0.98) : (pressed ? 0.16 : 0.24);
    const double bottom = sky ? (pressed ? 0.76 : 0.86) : (pressed ? 0.09 : 0.12);
    p.fillPath(shape, Paint::vertical(Gradient::even({Color::white(top), Color::white(bottom)}), face));
    Shapes::innerBorder(p, face, r, 1, Paint::vertical(Console::bevel(), face));
    if (style.lit) Shapes::innerBorder(p, face, r, 1, qcolor(tint, 0.8));
    p.setFont(keyFont(style.compact));
    p.setPen(style.lit ? qcolor(tint) : (sky ? QColor(Qt::black) : QColor(Qt::white)));
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, label);
    p.restore();
}

void ConsoleKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFace(p, faceRect(), text(), style_, isDown(), isEnabled());
}

// MARK: lamp

LED::LED(QWidget* parent, bool on, std::optional<Color> color, double size)
    : QWidget(parent), on_(on), color_(color), size_(size) {
    setAccessibleName(QString());
    // The diameter is fixed at construction, so one call settles the widget's size; a new colour
    // or state needs only a repaint.
    setFixedSize(sizeHint());
}

void LED::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
}

// 0.9 of the diameter is the glow radius used in painting, with a fifth more to spare. For a lamp
// of 7 that is 7.56, rounded up to 8, so the widget is 7 + 16 = 23 square.
double LED::margin(double size) { return std::ceil(0.9 * size * 1.2); }

QSize LED::sizeHint() const {
    const int side = int(std::ceil(size_ + 2 * margin(size_)));
    return QSize(side, side);
}

void LED::paint(QPainter& p, QPointF centre, bool on, const Color& color, double size) {
    const QRectF r(centre.x() - size / 2, centre.y() - size / 2, size, size);
    const QPainterPath shape = Shapes::circle(r);
    if (on) Effects::shadow(p, shape, qcolor(color, 0.9), 0.9 * size);
    // The gradient's centre lies above the middle, at 30% of the height, so the lamp seems lit
    // from above even when it is off.
    QRadialGradient g(QPointF(r.left() + 0.5 * size, r.top() + 0.3 * size), 0.7 * size);
    g.setColorAt(0, on ? QColor(Qt::white) : QColor::fromRgbF(0.25f, 0.25f, 0.25f));
    g.setColorAt(1, on ? qcolor(color) : QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    p.fillPath(shape, g);
}

void LED::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(rect()).center(), on_, color_.value_or(Console::green()), size_);
}

// MARK: wordmark

QPainterPath Swash::path(const QRectF& r) {
    const double w = r.width(), h = r.height();
    QPainterPath path;
    path.moveTo(r.left() + 0.04 * w, r.center().y() + 0.25 * h);
    // The control points lie outside the rectangle, at 130% and -40% of its height, to bend the
    // line into an S; the curve itself stays within.
    path.cubicTo(QPointF(r.left() + 0.35 * w, r.bottom() + 0.30 * h), QPointF(r.left() + 0.70 * w, r.top() - 0.40 * h),
                 QPointF(r.right() - 0.02 * w, r.top() + 0.10 * h));
    return path;
}

Wordmark::Wordmark(QWidget* parent, double size) : QWidget(parent), size_(size) {
    setAccessibleName(QStringLiteral("Quillo Tone"));
    repaintOnThemeChange(this);
}

// Takes the first of the listed faces that is installed. The point size comes from the system
// font, so every face follows the same size conversion.
QFont Wordmark::font(double size) {
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"SnellRoundhand-Black", "SnellRoundhand-Bold", "BrushScriptMT"}) {
        if (installed.contains(QString::fromLatin1(name))) {
            QFont f(QString::fromLatin1(name));
            f.setPointSizeF(KitFonts::system(size).pointSizeF());
            return f;
        }
    }
    QFont f = KitFonts::system(size, QFont::Black);
    f.setItalic(true);
    return f;
}

namespace {
const QString wordmarkText = QStringLiteral("Quillo Tone");
// The lettering is set as wide as its swash: a face wider than the script ones (the heavy italic
// fallback) is narrowed to it, so the mark takes the same room whatever is installed.
double letteringScale(const QFontMetricsF& m, double size) { return std::min(1.0, 5.2 * size / m.horizontalAdvance(wordmarkText)); }
}  // namespace

// The lettering is never wider than 5.2 sizes, so the width is always 5.8 sizes: 156 + 18 = 174
// for a size of 30. The height repeats the stack in paint(), plus half a size for the glow.
QSize Wordmark::sizeHint() const {
    QFontMetricsF m(font(size_));
    const double width = std::max(m.horizontalAdvance(wordmarkText) * letteringScale(m, size_), 5.2 * size_) + size_ * 0.6;
    const double height = m.height() - 0.12 * size_ + 0.35 * size_ + size_ * 0.5;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Half of the 0.6 sizes that sizeHint() adds, rounded down so both sides together never exceed it:
// 7 each for a size of 25, out of 15.
QMargins Wordmark::glowMargins() const {
    const int side = int(std::floor(size_ * 0.3));
    return QMargins(side, 0, side, 0);
}

void Wordmark::paint(QPainter& p, const QRectF& rect, double size) {
    const bool sky = Console::sky();
    const QFont f = font(size);
    QFontMetricsF m(f);
    const double squeeze = letteringScale(m, size);
    const double textWidth = m.horizontalAdvance(wordmarkText) * squeeze;
    const double swashHeight = 0.35 * size;
    const double stack = m.height() - 0.12 * size + swashHeight;
    // Lettering and swash are centred as one block; the swash overlaps the text box by 0.12 sizes.
    const double top = rect.center().y() - stack / 2;
    QPainterPath letters;
    letters.addText(QPointF(0, top + m.ascent()), f, wordmarkText);
    // The scale applies first and the shift second, so the shift is not squeezed along with the
    // letters.
    const QPainterPath text = QTransform::fromTranslate(rect.center().x() - textWidth / 2, 0).scale(squeeze, 1).map(letters);
    const QRectF textBox(rect.center().x() - textWidth / 2, top, textWidth, m.height());

    Effects::shadow(p, text, QColor::fromRgbF(0, 0, 0, sky ? 0.25f : 0.8f), 2, QPointF(0, 3));
    Effects::shadow(p, text, qcolor(Console::cyan(), sky ? 0.35 : 0.55), 0.25 * size);
    const Gradient fill = sky ? Gradient::even({Console::text(), Color::rgb(0.247, 0.29, 0.333), Console::cyan()})
                              : Gradient::even({Color::white(1), Color::white(0.78), Console::cyan().withOpacity(0.95)});
    p.fillPath(text, Paint::vertical(fill, textBox));

    const QRectF swashBox(rect.center().x() - 2.6 * size, textBox.bottom() - 0.12 * size, 5.2 * size, swashHeight);
    const QPainterPath swash = Swash::path(swashBox);
    QPainterPathStroker stroker;
    // The line thins with the mark down to a size of 25 and stays at 1.5 below that.
    stroker.setWidth(std::max(0.06 * size, 1.5));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setMiterLimit(10);
    // The stroke becomes an outline, so it can take a shadow and a gradient fill as the letters
    // do.
    const QPainterPath stroke = stroker.createStroke(swash);
    Effects::shadow(p, stroke, qcolor(Console::cyan(), 0.8), 0.12 * size);
    QLinearGradient g(swashBox.topLeft(), swashBox.topRight());
    g.setColorAt(0, qcolor(Console::cyan(), 0));
    g.setColorAt(0.5, qcolor(Console::cyan()));
    g.setColorAt(1, sky ? qcolor(Console::text(), 0) : QColor::fromRgbF(1, 1, 1, 0));
    p.fillPath(stroke, g);
}

void Wordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), size_);
}

// MARK: section label

SectionLabel::SectionLabel(const QString& text, QWidget* parent, double size) : QWidget(parent), text_(text), size_(size) {
    // The name keeps the text as it was given; only the drawn label is in capitals.
    setAccessibleName(text);
    repaintOnThemeChange(this);
}

QFont SectionLabel::font(double size) { return KitFonts::tracked(KitFonts::monospaced(size, QFont::DemiBold), 0.12 * size); }

// Measures the capitals, since they are what is drawn and usually run wider than the text as
// given.
QSize SectionLabel::sizeHint() const {
    QFontMetricsF m(font(size_));
    return QSize(int(std::ceil(m.horizontalAdvance(shown(text_)))) + 1, int(std::ceil(m.height())));
}

void SectionLabel::paint(QPainter& p, const QRectF& rect, const QString& text, double size, Qt::Alignment alignment) {
    p.setFont(font(size));
    p.setPen(qcolor(Console::muted()));
    p.drawText(rect, int(alignment) | Qt::TextSingleLine, shown(text));
}

void SectionLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, rect(), text_, size_, Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace quill
