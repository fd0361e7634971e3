#include "core/rules/visual_settings.h"

#include <algorithm>
#include <cmath>

namespace quill {

std::string_view toWord(VisualTheme theme) {
    switch (theme) {
    case VisualTheme::sky: return "Sky";
    case VisualTheme::black: return "Black";
    case VisualTheme::night: break;
    }
    return "Night";
}

std::optional<VisualTheme> visualThemeFromWord(std::string_view word) {
    for (VisualTheme theme : VisualThemes::allCases) {
        if (toWord(theme) == word) return theme;
    }
    return std::nullopt;
}

std::string_view toWord(VisualPerformance mode) {
    switch (mode) {
    case VisualPerformance::best: return "Best";
    case VisualPerformance::lowPower: return "Low power";
    case VisualPerformance::automatic: break;
    }
    return "Auto";
}

std::optional<VisualPerformance> visualPerformanceFromWord(std::string_view word) {
    for (VisualPerformance mode : VisualPerformances::allCases) {
        if (toWord(mode) == word) return mode;
    }
    return std::nullopt;
}

VisualSettings::VisualSettings(VisualMode mode, const std::optional<std::string>& shape, VisualPalette palette,
                               bool cycle, VisualTheme theme, double count, double detail, double symmetry,
                               double speed, double sensitivity, double glow, bool freeze, bool followGlow,
                               VisualPerformance performance)
    : mode(mode), shape(VisualModes::shape(mode, shape)), palette(palette), cycle(cycle), theme(theme),
      count(count), detail(detail), symmetry(symmetry), speed(speed), sensitivity(sensitivity), glow(glow),
      freeze(freeze), followGlow(followGlow), performance(performance) {}

double VisualSettings::clamp(double value, Range range, double fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::min(std::max(value, range.lower), range.upper);
}

VisualSettings VisualSettings::clamped() const {
    VisualSettings out = *this;
    out.shape = VisualModes::shape(mode, shape);
    out.count = clamp(count, countRange, 1);
    out.detail = clamp(detail, detailRange, 0.6);
    out.symmetry = clamp(symmetry, symmetryRange, 6);
    out.speed = clamp(speed, speedRange, 1);
    out.sensitivity = clamp(sensitivity, sensitivityRange, 1);
    out.glow = clamp(glow, glowRange, 0.5);
    return out;
}

}  // namespace quill
