/*
 * Paints an application's scribble strip (icon, routing lamp, name and status), the equalizer ring
 * around it, and a light band that sweeps over a rectangle. GlowingScribble gathers the entry, the
 * meter reading, and the model's pause and notice state, then passes them to ScribbleStrip and
 * AppBoxGlow. ScribbleStrip turns its inputs into status text and an icon image in rebuild(), and
 * paintEvent() draws from those stored results. Meter readings arrive often, so a change of glow
 * or level alone takes a short path without a rebuild. ConnectSweep stands apart and draws from
 * the progress and opacity it is given.
 */
#include "app/strips/scribble_strip.h"
#include "app/kit/plain_text.h"

#include "app/kit/console_transition.h"
#include "app/kit/app_icon_pictures.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_symbols.h"
#include "platform/dispatch/dispatch.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// MARK: icon

QImage StripIcon::image(const AppIdentity& identity, int pixels) {
    const AppIcon icon = identity.icon();
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (icon.kind == AppIcon::Kind::bundle && !icon.name.empty()) {
        // Until an icon file has been read (off the main thread) the tile stands in.
        QImage picture;
        // Only the ready state returns here. Any other state falls through to the tile, so the
        // caller always gets an image of the requested size to draw in the meantime.
        if (AppIconPictures::shared().picture(qs(icon.name), pixels, &picture) == AppIconPictures::State::ready)
            return picture;
    }
    // A tile: the demo application's colour, or grey for the generic icon, with the name's initial.
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tile = icon.kind == AppIcon::Kind::demoTile ? QColor::fromRgbF(float(icon.red), float(icon.green), float(icon.blue))
                                                             : QColor(120, 126, 138);
    const QRectF r(0, 0, pixels, pixels);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, tile.lighter(125));
    g.setColorAt(1, tile.darker(115));
    // The one pixel inset leaves room for the antialiased edge inside the image. The corner radius
    // follows the size: a 60 pixel tile gets 13.2.
    p.fillPath(Shapes::continuousRect(r.adjusted(1, 1, -1, -1), pixels * 0.22), g);
    p.setPen(QColor(255, 255, 255, 235));
    p.setFont(KitFonts::system(pixels * 0.42, QFont::Bold));
    const QString initial = identity.name.empty() ? QStringLiteral("?") : qs(identity.name).left(1).toUpper();
    p.drawText(r, Qt::AlignCenter, initial);
    return out;
}

// MARK: scribble strip

ScribbleStrip::ScribbleStrip(QWidget* parent)
    : QWidget(parent), metrics_(StripContext::metricsFor(parent)) {
    popFrames_ = new QTimer(this);
    // About sixty frames a second, and only while the icon is moving: setInputs() starts the timer
    // and the callback stops it.
    popFrames_->setInterval(16);
    connect(popFrames_, &QTimer::timeout, this, [this] {
        const Spring spring = inputs_.pop ? Spring::popOut() : Spring::popBack();
        // Uptime is in seconds and the spring's length in milliseconds, hence the division. The
        // repaint below still runs on the tick that stops the timer, so the last frame drawn is
        // the settled one.
        if (dispatch::uptime() - popChangedAt_ > spring.milliseconds() / 1000.0) popFrames_->stop();
        QWidget::update();
    });
    repaintOnThemeChange(this);
    rebuild();
}

// The order of the tests is the priority of the messages. A paused application with a missing
// output reads "... isn't connected", not "Paused", and only the first missing output is named.
// Without a preference, pause and notice play no part, because those tests come after that branch
// has returned.
QString ScribbleStrip::status(const AppEntry& e, bool paused, bool hasNotice) {
    if (!e.missingOutputs.empty()) return PlainText::isolated(e.missingOutputs.front().name) + QStringLiteral(" isn't connected");
    if (!e.preference) {
        if (e.isPlaying) return QStringLiteral("Playing on the system output");
        return e.isRunning ? QStringLiteral("Open") : QStringLiteral("Not running");
    }
    if (paused) return QStringLiteral("Paused");
    if (e.isRouted) return e.isPlaying ? QStringLiteral("Playing") : QStringLiteral("Ready");
    if (!e.isPlaying) return QStringLiteral("Starts when it plays");
    if (hasNotice) return QStringLiteral("Not routed — see the notice");
    return QStringLiteral("Waiting for the system");
}

double ScribbleStrip::iconScale() const {
    const double target = inputs_.pop ? 1.14 : 1.0;
    // A negative time means the pop state has not changed yet, so there is no movement to work out
    // and the target size applies at once.
    if (popChangedAt_ < 0) return target;
    // Out with a lively spring, back with a calmer one.
    const Spring spring = inputs_.pop ? Spring::popOut() : Spring::popBack();
    const double x = spring.at(dispatch::uptime() - popChangedAt_);
    // Interpolates from the size at the moment of the change. Going from 1.0 to 1.14 with the
    // spring at 0.5 gives 1.07; a spring value above 1 overshoots the target.
    return popFrom_ + (target - popFrom_) * x;
}

void ScribbleStrip::setInputs(const ScribbleInputs& inputs) {
    if (inputs == inputs_ && builds_ > 0) return;
    if (inputs.pop != inputs_.pop) {
        // Must run before inputs_ is replaced and popChangedAt_ is reset, since iconScale() reads
        // both. Taking the current size lets a pop that is reversed halfway turn back from where
        // it is instead of jumping.
        popFrom_ = iconScale();
        popChangedAt_ = dispatch::uptime();
        popFrames_->start();
    }
    // True when only glow or level differ. paintEvent() reads neither, so the new inputs are
    // stored and counted without rebuilding the text or repainting.
    const bool shown = builds_ > 0 && inputs.entry == inputs_.entry && inputs.paused == inputs_.paused &&
                       inputs.hasNotice == inputs_.hasNotice && inputs.pop == inputs_.pop;
    inputs_ = inputs;
    if (shown) ++builds_;
    else rebuild();
}

// The path for meter readings: it spares the caller from building a whole ScribbleInputs with a
// copy of the entry. No repaint is requested because this widget does not draw the glow or the
// level.
void ScribbleStrip::setGlowAndLevel(StripGlow glow, float level) {
    if (glow == inputs_.glow && level == inputs_.level) return;
    inputs_.glow = glow;
    inputs_.level = level;
    ++builds_;
}

void ScribbleStrip::setMetrics(const ConsoleMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    // The picture's pixel size comes from the metrics, so the old one is dropped and rebuild()
    // makes it again at the new size.
    icon_ = QImage();
    rebuild();
}

void ScribbleStrip::rebuild() {
    ++builds_;
    status_ = status(inputs_.entry, inputs_.paused, inputs_.hasNotice);
    setToolTip(PlainText::isolated(inputs_.entry.identity.name) + QStringLiteral(" · ") + status_);
    setAccessibleName(qs(inputs_.entry.identity.name));
    setAccessibleDescription(status_);
    // Registers once per strip, although rebuild() runs many times. The callback clears the image
    // first; otherwise the check below would find a picture for the same id and keep the tile.
    if (!iconWatched_) {
        iconWatched_ = true;
        AppIconPictures::shared().whenLoaded(this, [this] {
            icon_ = QImage();
            rebuild();
        });
    }
    // The image is kept as long as the id stays the same, so changes of status or pause do not
    // draw it again.
    if (icon_.isNull() || iconFor_ != inputs_.entry.id()) {
        iconFor_ = inputs_.entry.id();
        // Made at twice the drawn side and scaled down when painted, which leaves detail for dense
        // screens and for the popped size. A side of 30 gives a 60 pixel image.
        icon_ = StripIcon::image(inputs_.entry.identity, int(metrics_.pt(30) * 2));
    }
    QWidget::update();
}

void ScribbleStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const ConsoleMetrics& m = metrics_;
    ConsoleWell::paint(p, QRectF(rect()), 8);
    const AppEntry& e = inputs_.entry;

    // Icon with its shadow, scaled about its centre while popped, and the routing lamp on its corner.
    const double side = m.pt(30);
    const double x = m.pt(8);
    const QRectF iconRect(x, (height() - side) / 2, side, side);
    const double scale = iconScale();
    // Grows evenly around the centre: a side of 30 at scale 1.14 becomes 34.2, so each edge moves
    // out by 2.1.
    const QRectF shown(iconRect.center().x() - side * scale / 2, iconRect.center().y() - side * scale / 2, side * scale,
                       side * scale);
    Effects::shadow(p, Shapes::continuousRect(shown, side * scale * 0.22), QColor::fromRgbF(0, 0, 0, 0.7f), 3, QPointF(0, 3));
    p.drawImage(shown, icon_);
    const bool lit = lampLit(e, inputs_.paused);
    // Placed from iconRect, not from the scaled rectangle, so the lamp stays still while the icon
    // pops. Its centre is half a unit inside the icon's top right corner.
    LED::paint(p, QPointF(iconRect.right() + 3 - 3.5, iconRect.top() - 3 + 3.5), lit,
               e.isPlaying ? Console::green() : Console::cyan(), 7);

    // Name and status, the block centred in the strip's height.
    const TextBox box = textBox();
    const QFont nameFont = this->nameFont(), statusFont = this->statusFont();
    const QFontMetricsF nf(nameFont), sf(statusFont);
    const QStringList lines = statusLines();
    const double block = nf.height() + 2 + sf.height() * double(lines.size());
    // When the text is taller than the strip it starts at the top edge, so the name stays visible
    // and the status is what gets cut off.
    double y = std::max(0.0, (height() - block) / 2);
    p.setFont(nameFont);
    p.setPen(Paint::qcolor(Console::text()));
    p.drawText(QRectF(box.left, y, box.width, nf.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nf.elidedText(qs(e.identity.name), Qt::ElideRight, box.width));
    y += nf.height() + 2;
    const bool missing = !e.missingOutputs.empty();
    if (missing) {
        // This size must match the one in textBox(), which moves the status text right by the
        // symbol's side plus 3. The symbol sits beside the first status line only.
        const double s = StripSymbols::side(m.font(8));
        StripSymbols::paint(p, QStringLiteral("exclamationmark.triangle.fill"), QRectF(box.left, y + (sf.height() - s) / 2, s, s),
                            Paint::qcolor(Console::amber()), true);
    }
    p.setFont(statusFont);
    p.setPen(Paint::qcolor(missing ? Console::text() : Console::textDim()));
    for (const QString& line : lines) {
        p.drawText(QRectF(box.statusLeft, y, box.statusWidth, sf.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += sf.height();
    }
}

QFont ScribbleStrip::nameFont() const { return KitFonts::system(metrics_.font(11.5), QFont::Bold); }
QFont ScribbleStrip::statusFont() const { return KitFonts::system(metrics_.font(9.5), QFont::Medium); }

ScribbleStrip::TextBox ScribbleStrip::textBox() const {
    const ConsoleMetrics& m = metrics_;
    TextBox box;
    box.left = m.pt(8) + m.pt(30) + m.pt(8);  // after the icon
    // If pt() returns its argument unchanged, the text starts at 8 + 30 + 8 = 46, and a strip 200
    // wide leaves 200 - 8 - 46 = 146. The floor of zero covers a widget narrower than its icon and
    // margins.
    box.width = std::max(0.0, width() - m.pt(8) - box.left);
    box.statusLeft = box.left;
    if (!inputs_.entry.missingOutputs.empty()) box.statusLeft += StripSymbols::side(m.font(8)) + 3;
    box.statusWidth = std::max(0.0, box.left + box.width - box.statusLeft);
    return box;
}

namespace {
// `text` broken at words into at most `maxLines` lines of `width` in `font`; the last cut at its tail if
// it is still too long.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines) {
    const QFontMetricsF fm(font);
    if (maxLines <= 1 || fm.horizontalAdvance(text) <= width) return {fm.elidedText(text, Qt::ElideRight, width)};
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks at words where it can, but splits a single word that is wider than the line instead
    // of letting it run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's start and length are read, because it decides
        // how much text the line takes.
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            // The last allowed line takes all the remaining text, not just what the layout fitted,
            // so the ellipsis shows that something was cut.
            lines << fm.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
}  // namespace

QStringList ScribbleStrip::statusLines() const {
    // Two lines where the strip's height holds them with the name; else the one line, cut.
    const QFontMetricsF nf(nameFont()), sf(statusFont());
    // One unit of overshoot is accepted. With a name height of 14 and a status height of 12, two
    // lines need 14 + 2 + 24 = 40, so a strip of 39 still gets both.
    const int room = nf.height() + 2 + 2 * sf.height() <= height() + 1 ? 2 : 1;
    return wrapped(status_, statusFont(), textBox().statusWidth, room);
}

// MARK: glowing scribble

GlowingScribble::GlowingScribble(AudioModel& model, StripMeterCell* cell, const AppEntry& entry, QWidget* parent)
    : QWidget(parent), model_(model), cell_(cell), entry_(entry), muted_(entry.muted()), usingEQ_(entry.equalizerActive()),
      clock_([] { return dispatch::uptime(); }) {
    // Created before the glow, because later siblings are stacked on top and the ring has to
    // appear over the strip.
    strip_ = new ScribbleStrip(this);
    glow_ = new AppBoxGlow(this);
    // The starting loudness is not a change: a quiet application starts without a hold.
    loud_ = cell_ && cell_->reading().level() > loudAbove;
    if (cell_) connect(cell_, &StripMeterCell::readingChanged, this, &GlowingScribble::noteReading);
    connect(&model_, &AudioModel::pausedChanged, this, &GlowingScribble::update);
    connect(&model_, &AudioModel::noticeChanged, this, &GlowingScribble::update);
    update();
}

// Tenths are enough here: 0.31 and 0.34 both become 0.3, so small movements of the meter end in
// the early returns of the setters.
float GlowingScribble::roundedLevel(float level) { return float(std::round(double(level) * 10) / 10); }

void GlowingScribble::setEntry(const AppEntry& entry) {
    entry_ = entry;
    // Forces update() to hand over the full entry. Its other checks compare only pause, notice and
    // pop, and would miss a changed entry.
    entryShown_ = false;
    muted_ = entry_.muted();
    usingEQ_ = entry_.equalizerActive();
    update();
}

void GlowingScribble::setPop(bool pop) {
    if (pop == pop_) return;
    pop_ = pop;
    update();
}

void GlowingScribble::setMetrics(const ConsoleMetrics& metrics) { strip_->setMetrics(metrics); }

// Only a crossing of the threshold moves heldUntil_. Turning loud holds without limit; turning
// quiet starts one hold period, which further quiet readings do not extend. So a short gap in the
// sound does not end the playing state.
void GlowingScribble::noteReading() {
    const bool loud = cell_ && cell_->reading().level() > loudAbove;
    if (loud != loud_) {
        loud_ = loud;
        heldUntil_ = loud ? std::numeric_limits<double>::infinity() : clock_() + hold;
    }
    update();
}

// Recomputes everything from the current state, so each signal and setter can call it in any
// order. Without a meter cell the level counts as 0.
void GlowingScribble::update() {
    const float level = cell_ ? cell_->reading().level() : 0.0f;
    const bool loud = level > loudAbove;
    const bool routed = entry_.isRouted && !model_.paused();
    // The clock is read only while the application is quiet.
    const bool playing = entry_.isPlaying && (loud || clock_() < heldUntil_);
    const bool paused = model_.paused();
    // Only a notice that asks for permission counts; other notices leave the status text as it is.
    const bool hasNotice = model_.notice() && model_.notice()->needsPermission;
    const StripGlow glow = StripGlows::state(playing, routed, muted_, usingEQ_);
    const ScribbleInputs& shown = strip_->inputs();
    // A meter reading moves only the glow and the level; the entry is copied only when it changed.
    if (entryShown_ && shown.paused == paused && shown.hasNotice == hasNotice && shown.pop == pop_) {
        strip_->setGlowAndLevel(glow, roundedLevel(level));
    } else {
        ScribbleInputs in;
        in.entry = entry_;
        in.paused = paused;
        in.hasNotice = hasNotice;
        in.pop = pop_;
        in.glow = glow;
        in.level = roundedLevel(level);
        strip_->setInputs(in);
        entryShown_ = true;
    }
    glow_->set(glow, roundedLevel(level), ConsoleInterface::porcelain() ? 4 : 8);
}

void GlowingScribble::resizeEvent(QResizeEvent*) {
    strip_->setGeometry(rect());
    // The glow widget is larger than the strip by the margin on each side, and its paintEvent()
    // insets by the same margin, so the ring lines up with the strip's edge.
    glow_->setGeometry(rect().adjusted(-AppBoxGlow::margin, -AppBoxGlow::margin, AppBoxGlow::margin, AppBoxGlow::margin));
}

// MARK: equaliser glow

AppBoxGlow::AppBoxGlow(QWidget* parent) : QWidget(parent) {
    // Clicks and hover pass through to the widgets below, which this overlay would otherwise
    // block.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    repaintOnThemeChange(this);
}

void AppBoxGlow::set(StripGlow glow, float level, double cornerRadius) {
    if (glow == glow_ && level == level_ && cornerRadius == cornerRadius_) return;
    // Two glow states that agree on showing the equalizer look the same here, so only a switch of
    // that answer or a new corner radius needs a repaint.
    const bool redraw = StripGlows::showsEqualizer(glow) != StripGlows::showsEqualizer(glow_) || cornerRadius != cornerRadius_;
    glow_ = glow;
    level_ = level;  // the level does not change the drawing
    cornerRadius_ = cornerRadius;
    if (redraw) update();
}

void AppBoxGlow::paint(QPainter& p, const QRectF& box, StripGlow glow, double r) {
    if (!StripGlows::showsEqualizer(glow)) return;
    // Half of the 1.5 stroke width, so the outer edge of the ring falls on the box instead of
    // outside it.
    const QRectF edge = box.adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPathStroker stroker;
    stroker.setWidth(1.5);
    const QPainterPath ring = stroker.createStroke(Shapes::continuousRect(edge, r));
    Effects::shadow(p, ring, Paint::qcolor(Console::eqGreen(), 0.7), 6);
    p.fillPath(ring, Paint::qcolor(Console::eqGreen(), 0.85));
}

void AppBoxGlow::paintEvent(QPaintEvent*) {
    if (!StripGlows::showsEqualizer(glow_)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(rect()).adjusted(margin, margin, -margin, -margin), glow_, cornerRadius_);
}

// MARK: connect sweep

ConnectSweep::ConnectSweep(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ConnectSweep::set(double progress, double opacity) {
    if (progress == progress_ && opacity == opacity_) return;
    progress_ = progress;
    opacity_ = opacity;
    update();
}

// The band is 0.3 of the height: 60 for a rectangle 200 high, brightest 30 below its top and
// fading to nothing at both edges. The screen mode can only lighten what lies beneath. Save and
// restore keep the clip, opacity and mode from reaching the caller's later drawing.
void ConnectSweep::paint(QPainter& p, const QRectF& rect, double progress, double opacity) {
    if (opacity <= 0) return;
    const double h = rect.height();
    const QRectF band(rect.left(), rect.top() + bandTop(progress, h), rect.width(), 0.3 * h);
    QLinearGradient g(band.topLeft(), band.bottomLeft());
    g.setColorAt(0, Paint::qcolor(Console::cyan(), 0));
    g.setColorAt(0.5, Paint::qcolor(Console::cyan(), 0.45));
    g.setColorAt(1, Paint::qcolor(Console::cyan(), 0));
    p.save();
    p.setClipPath(Shapes::continuousRect(rect, 14));
    p.setOpacity(opacity);
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.fillRect(band, g);
    p.restore();
}

void ConnectSweep::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(rect()), progress_, opacity_);
}

}  // namespace quill
