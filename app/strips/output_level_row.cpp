/*
 * Shows and edits one speaker's level for one application, and paints the panel for a console
 * without applications. A level takes one of two paths: setOutput() brings the model's value in,
 * and slider moves, wheel notches and arrow keys go out through setLevel(). Both paths share
 * level_, the value on show, and pushed_, the value the model is known to hold; comparing the two
 * decides whether the model is called. showLevel() brings the slider into line with level_, and
 * the readout is painted from level_ rather than from the slider.
 */
#include "app/strips/output_level_row.h"
#include "app/kit/plain_text.h"

#include "app/kit/input_kit.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/fader_law.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_symbols.h"
#include "core/state/app_route_preference.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSlider>
#include <QWheelEvent>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
// An output without a saved volume counts as unity, 1.0.
double savedLevel(const RouteOutput& output) { return output.volume ? double(*output.volume) : 1.0; }

// The standard slider, less its own wheel and arrow keys: a wheel step would move it by a ten-thousandth,
// unseen, and would not wait for the pointer to rest as every other control of the strip does. The row
// nudges it through the input kit instead, in whole decibels.
class LevelSlider final : public QSlider {
public:
    LevelSlider(QWidget* parent, std::function<void(int steps, bool fine)> nudge)
        : QSlider(Qt::Horizontal, parent), nudge_(std::move(nudge)) {}

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override {
        // Keys the input kit does not take still reach the standard slider.
        if (!KeyControl::handle(event, false, {}, nudge_)) QSlider::keyPressEvent(event);
    }

private:
    std::function<void(int, bool)> nudge_;
};
}  // namespace

OutputLevelRow::OutputLevelRow(AudioModel& model, const AppEntry& entry, const RouteOutput& output, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), output_(output), metrics_(StripContext::metricsFor(parent)) {
    slider_ = new LevelSlider(this, [this](int steps, bool fine) { nudge(steps, fine ? finestStep : normalStep); });
    slider_->setRange(0, sliderSteps);
    slider_->setAttribute(Qt::WA_MacMiniSize);
    slider_->setAccessibleName(speakerName(output) + QStringLiteral(" level"));
    level_ = savedLevel(output);
    pushed_ = level_;
    showLevel();
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        // The slider holds whole steps while level_ may lie between them, so a value within half a
        // step of level_ is no move. With level_ at 0.33333 the slider stands at 3333, which is
        // 0.33 of a step away, and the finer level is kept.
        if (std::abs(double(v) / sliderSteps - level_) * sliderSteps < 0.5) return;  // our own setValue
        setLevel(double(v) / sliderSteps);
    });
    // The key joins application and speaker, so the same speaker in two applications has two
    // separate identities here.
    Nudgeable::attach(slider_, QString::fromStdString(entry.id() + "|" + output.uid) + QStringLiteral(".level"),
                      [this](int steps) { nudge(steps, normalStep); });
    setToolTip(PlainText::isolated(speakerName(output)) + QStringLiteral(": this speaker's own level for ") +
               PlainText::isolated(entry.identity.name));
    repaintOnThemeChange(this);
    if (auto* context = StripContext::of(parent))
        connect(context, &ConsoleMetricsSource::metricsChanged, this, [this](const ConsoleMetrics& m) {
            metrics_ = m;
            layoutParts();
            updateGeometry();
            update();
        });
}

QString OutputLevelRow::text(double g) {
    // Written as a negation so that a NaN gain also reads as silence instead of reaching the
    // logarithm.
    if (!(g > 0.0001)) return QStringLiteral("-∞ dB");
    const double d = 20 * std::log10(g);
    // Keeps a tiny negative value from printing as "-0.0 dB": a gain of 0.995 is about -0.04 dB
    // and reads "0.0 dB", while 0.5 reads "-6.0 dB".
    if (std::abs(d) < 0.05) return QStringLiteral("0.0 dB");
    return QString::asprintf("%.1f dB", d);
}

QString OutputLevelRow::speakerName(const RouteOutput& output) {
    return output.uid == AppRoutePreference::systemDefaultUID ? QStringLiteral("System Default") : qs(output.name);
}

void OutputLevelRow::setOutput(const RouteOutput& output) {
    output_ = output;
    const double v = savedLevel(output);
    // Recorded even when the level on show stays put, so the next send is measured from what the
    // model holds.
    pushed_ = v;
    if (std::abs(v - level_) > tolerance) {
        level_ = v;
        showLevel();
    }
}

void OutputLevelRow::setLevel(double level) {
    level_ = std::clamp(level, 0.0, 1.0);
    showLevel();
    // Measured from the last value sent, not the last one shown, so a slow drag adds up: from 0.5,
    // a move to 0.5006 is held back and the next one to 0.5012 is sent.
    if (std::abs(level_ - pushed_) > tolerance) {
        pushed_ = level_;
        model_.setOutputVolume(level_, output_.uid, entry_);
    }
}

void OutputLevelRow::nudge(int steps, float step) {
    // No result from the fader law leaves the level alone; a result above unity is cut to 1.0
    // before it is set.
    if (auto next = LongFaderLaw::nudged(level_, steps, step)) setLevel(std::min(*next, 1.0));
}

void OutputLevelRow::showLevel() {
    const int v = int(std::lround(level_ * sliderSteps));
    if (slider_->value() != v) {
        // Without the blocker setValue() would emit valueChanged and run the handler that treats a
        // change as the user's.
        const QSignalBlocker block(slider_);
        slider_->setValue(v);
    }
    QPalette pal = slider_->palette();
    const QColor tint = ConsoleInterface::porcelain() ? Paint::qcolor(Porcelain::text()) : Paint::qcolor(Console::cyan());
    pal.setColor(QPalette::Highlight, tint);
    slider_->setPalette(pal);
    update();
}

QSize OutputLevelRow::sizeHint() const { return QSize(int(metrics_.pt(150)), int(metrics_.pt(16))); }

void OutputLevelRow::resizeEvent(QResizeEvent*) { layoutParts(); }

void OutputLevelRow::layoutParts() {
    // Leading margin 2, the slider, 6, then the readout pt(50) wide.
    const double readoutWidth = metrics_.pt(50);
    // On a narrow row the width stops at zero instead of going negative. With pt(50) equal to 50,
    // a row 150 wide leaves 92 for the slider.
    const int sliderWidth = std::max(0, int(width() - 2 - 6 - readoutWidth));
    slider_->setGeometry(2, 0, sliderWidth, height());
}

void OutputLevelRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool porcelain = ConsoleInterface::porcelain();
    const double size = metrics_.font(10);
    p.setFont(porcelain ? Porcelain::numeral(size) : KitFonts::monospaced(size, QFont::DemiBold));
    p.setPen(porcelain ? Paint::qcolor(Porcelain::text()) : Paint::qcolor(Console::text()));
    // Must stay the same width as layoutParts() reserves, or the text would run under the slider.
    const double readoutWidth = metrics_.pt(50);
    p.drawText(QRectF(width() - readoutWidth, 0, readoutWidth, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
               text(level_));
}

// MARK: empty console

EmptyConsole::EmptyConsole(QWidget* parent) : QWidget(parent) {
    setFixedSize(380, 300);
    setAccessibleName(title);
    setAccessibleDescription(message);
    repaintOnThemeChange(this);
}

void EmptyConsole::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsolePanel::paint(p, QRectF(rect()), 14, false);
    const QFont titleFont = KitFonts::system(13, QFont::DemiBold);
    const QFont messageFont = KitFonts::system(11);
    const double symbol = 26 * 1.1;
    const double titleH = QFontMetricsF(titleFont).height();
    // Measured 340 wide because the text is drawn with 20 free on both sides of the 380 panel; a
    // change to one width needs the other, or the lines wrap differently from the measured height.
    const QRectF messageBox = QFontMetricsF(messageFont).boundingRect(QRectF(0, 0, 340, 200), Qt::TextWordWrap | Qt::AlignHCenter, message);
    const double total = symbol + 8 + titleH + 8 + messageBox.height();
    // Symbol, title and message are centred as one block, so y starts at half of the height left
    // over and moves down past each part and its gap of 8.
    double y = (height() - total) / 2;
    StripSymbols::paint(p, QStringLiteral("slider.vertical.3"), QRectF(width() / 2.0 - symbol / 2, y, symbol, symbol),
                        Paint::qcolor(Console::muted()));
    y += symbol + 8;
    p.setFont(titleFont);
    p.setPen(Paint::qcolor(Console::text()));
    p.drawText(QRectF(0, y, width(), titleH), Qt::AlignCenter, title);
    y += titleH + 8;
    p.setFont(messageFont);
    p.setPen(Paint::qcolor(Console::muted()));
    p.drawText(QRectF(20, y, width() - 40, messageBox.height()), Qt::TextWordWrap | Qt::AlignHCenter, message);
}

}  // namespace quill
