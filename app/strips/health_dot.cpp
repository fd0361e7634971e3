/*
 * Looks up one route key in the health store and turns the result into a lamp, a capped count and
 * a help text. Store signals and a changed key both lead to refresh, which renews tooltip,
 * accessible name, geometry and picture in one go. The static functions work on plain values; the
 * members fetch those values from the store at the moment of the call, so the key is the one thing
 * kept here. A missing level is the off state, with no help text and nothing painted.
 */
#include "app/strips/health_dot.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/health_store.h"

#include <QPainter>
#include <cmath>

namespace quill {

namespace {
QFont badgeFont() {
    QFont f = KitFonts::monospaced(HealthDot::badgeFontSize, QFont::Bold);
    return f;
}
}  // namespace

HealthDot::HealthDot(HealthStore& health, std::string key, QWidget* parent)
    : QWidget(parent), health_(health), key_(std::move(key)) {
    // The slot takes no key, so a change reported for another route refreshes this dot as well.
    for (auto signal : {&HealthStore::levelsChanged, &HealthStore::countersChanged, &HealthStore::callModeChanged,
                        &HealthStore::clocksChanged})
        connect(&health_, signal, this, &HealthDot::refresh);
    repaintOnThemeChange(this);
    refresh();
}

QString HealthDot::text(RouteHealthLevel level, bool callMode, const std::optional<std::string>& clock) {
    QString s;
    switch (level) {
    case RouteHealthLevel::good: s = QStringLiteral("Audio healthy"); break;
    case RouteHealthLevel::unsteady:
        s = callMode ? QString::fromUtf8(RouteHealth::callModeExplanation.data(), int(RouteHealth::callModeExplanation.size()))
                     : QStringLiteral("Audio unsteady: clocks disagree");
        break;
    case RouteHealthLevel::dropping: s = QStringLiteral("Audio dropping out"); break;
    }
    // An empty clock counts as none. With the clock "X" a good route gives "Audio healthy. Clock:
    // X", without a closing stop, because help joins further sentences with ". ".
    if (clock && !clock->empty()) s += QStringLiteral(". Clock: ") + QString::fromStdString(*clock);
    return s;
}

Color HealthDot::colour(RouteHealthLevel level) {
    switch (level) {
    case RouteHealthLevel::good: return Console::green();
    case RouteHealthLevel::unsteady: return Console::amber();
    case RouteHealthLevel::dropping: break;
    }
    return Console::red();
}

QString HealthDot::help(RouteHealthLevel level, const RouteCounters& counters, bool callMode,
                        const std::optional<std::string>& clock) {
    QString s = text(level, callMode, clock);
    if (counters.total() > 0) {
        s += QStringLiteral(". ") + QString::fromStdString(counters.text()) + QStringLiteral(".");
        s += countSentence(counters.total());
        if (counters.limited > 0) s += limiterSentence;
    }
    return s;
}

QString HealthDot::countSentence(uint64_t total) {
    // Below the limit the badge is already exact. At 250 it reads "99+", so the sentence adds ":
    // 250" to give the real number.
    const QString all = total < badgeLimit ? QString() : QStringLiteral(": %1").arg(total);
    return QStringLiteral(" The orange %1 beside the lamp counts them all%2; More › Reset Counters starts them again from 0.")
        .arg(badge(total), all);
}

QString HealthDot::badge(uint64_t total) {
    if (total == 0) return {};
    return total < badgeLimit ? QString::number(total) : QStringLiteral("99+");
}

void HealthDot::setKey(std::string key) {
    // The output chip sets the key on its refreshes, so an equal key must cost nothing.
    if (key == key_) return;
    key_ = std::move(key);
    refresh();
}

std::optional<RouteHealthLevel> HealthDot::level() const {
    auto it = health_.levels().find(key_);
    if (it == health_.levels().end()) return std::nullopt;
    return it->second;
}

RouteCounters HealthDot::counters() const {
    auto it = health_.counters().find(key_);
    return it == health_.counters().end() ? RouteCounters{} : it->second;
}

QString HealthDot::helpText() const {
    const auto l = level();
    if (!l) return {};
    std::optional<std::string> clock;
    if (auto it = health_.clocks().find(key_); it != health_.clocks().end()) clock = it->second;
    return help(*l, counters(), health_.callMode().count(key_) > 0, clock);
}

void HealthDot::refresh() {
    const QString help = helpText();
    setLiveToolTip(this, help);
    setAccessibleName(help);
    updateGeometry();
    update();
}

// The width follows the counters, whether or not a level is held. The height is taken from the
// badge font even without a badge, so it does not jump when the first count appears.
QSize HealthDot::sizeHint() const {
    const QString b = badgeText();
    double w = dotSide;
    if (!b.isEmpty()) w += QFontMetricsF(badgeFont()).horizontalAdvance(b) + spacing;
    return QSize(int(std::ceil(w)), int(std::ceil(std::max(dotSide, QFontMetricsF(badgeFont()).height()))));
}

void HealthDot::paintEvent(QPaintEvent*) {
    const auto l = level();
    if (!l) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    // The lamp is pinned to the right edge and the badge is right-aligned against it, so a longer
    // count grows to the left.
    const QRectF dot(width() - dotSide, cy - dotSide / 2, dotSide, dotSide);
    const QString b = badgeText();
    if (!b.isEmpty()) {
        p.setFont(badgeFont());
        p.setPen(Paint::qcolor(Console::amber()));
        p.drawText(QRectF(0, 0, dot.left() - spacing, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, b);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Paint::qcolor(colour(*l)));
    p.drawEllipse(dot);
}

}  // namespace quill
