#pragma once
// The lamp at the trailing end of an output chip: how the live route of one application on one speaker
// is doing (green healthy, amber unsteady, red dropping out) and, beside it, the count of its glitches,
// overloads, rebuilds and limiter cycles since the counters were reset. Draws nothing while the health
// store has no level for its route key. Sizes are fixed points.

#include "app/kit/state/color.h"
#include "core/manager/route_health.h"

#include <QWidget>
#include <optional>
#include <string>

namespace quill {

class HealthStore;

class HealthDot : public QWidget {
    Q_OBJECT
public:
    static constexpr double dotSide = 6;
    static constexpr double spacing = 2;
    static constexpr double badgeFontSize = 8;
    static constexpr uint64_t badgeLimit = 100;  // from here on the badge reads "99+"
    static inline const QString limiterSentence = QStringLiteral(
        " Limiter cycles: the sound was turned down by more than 3 dB, which means too much level or Bass for this speaker.");

    HealthDot(HealthStore& health, std::string key, QWidget* parent = nullptr);

    // The sentence of a level.
    static QString text(RouteHealthLevel level, bool callMode, const std::optional<std::string>& clock);
    static Color colour(RouteHealthLevel level);
    // The whole help text: the sentence, then, when they count, the counters, what the count beside the
    // lamp is and the limiter sentence.
    static QString help(RouteHealthLevel level, const RouteCounters& counters, bool callMode,
                        const std::optional<std::string>& clock);
    // The count beside the lamp: empty at 0, "99+" from 100 on.
    static QString badge(uint64_t total);
    // What the count beside the lamp is, for the help texts of the dot and of its output chip.
    static QString countSentence(uint64_t total);

    const std::string& key() const { return key_; }
    void setKey(std::string key);
    // What the store holds for the key now.
    std::optional<RouteHealthLevel> level() const;
    RouteCounters counters() const;
    bool shown() const { return level().has_value(); }
    QString helpText() const;
    QString badgeText() const { return badge(counters().total()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    HealthStore& health_;
    std::string key_;
};

}  // namespace quill
