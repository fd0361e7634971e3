/*
 * Answers a scene's questions about the current frame: how much to draw, how loud or what colour a
 * band is, and where the waveform stands. Lookups accept any index or position by wrapping it, and
 * give a neutral value when a list is empty. A small random generator, whose sequence depends only
 * on its state, sits beside them.
 */
#include "app/visuals/visual_frame.h"

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

template <typename T>
const T* wrapped(const std::vector<T>& list, int index) {
    if (list.empty()) return nullptr;
    // The signed count keeps the remainder signed, so index -1 in a list of 8 becomes 7.
    const long long count = static_cast<long long>(list.size());
    long long i = index % count;
    if (i < 0) i += count;
    return &list[static_cast<std::size_t>(i)];
}

}  // namespace

int VisualFrame::budget(double base) const {
    const double product = std::trunc(base * quality);
    // Infinity and NaN yield 1 as well, and the cap below keeps the cast within int.
    if (!std::isfinite(product) || product < 1) return 1;
    return static_cast<int>(std::min(product, 1e8));
}

double VisualFrame::level(int index) const {
    const double* value = wrapped(levels, index);
    return value ? *value : 0.0;
}

QColor VisualFrame::color(int index) const {
    const QColor* value = wrapped(colors, index);
    return value ? *value : QColor(Qt::white);
}

double VisualFrame::waveAt(double position, int side) const {
    const std::vector<double>& list = side < 0 ? waveLeft : side > 0 ? waveRight : wave;
    if (list.empty()) return 0;
    const double fraction = position - std::floor(position);
    const double scaled = std::floor(fraction * static_cast<double>(list.size()));
    const double last = static_cast<double>(list.size() - 1);
    // Rounding can lift the fraction of a tiny negative position to 1, one past the end, hence the
    // clamp. Position 1.25 in 8 samples reads index 2.
    const double index = std::isfinite(scaled) ? std::clamp(scaled, 0.0, last) : 0.0;
    return list[static_cast<std::size_t>(index)];
}

double VisualFrame::waveAtAcross(double position, double x) const {
    const double leftSample = waveAt(position, -1);
    const double rightSample = waveAt(position, 1);
    const double t = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    return leftSample + t * (rightSample - leftSample);
}

double VisualFrame::sideGain(double x) const {
    const double t = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    // With balance 0.5 the gain runs from 0.6 at the left edge through 1 to 1.4 at the right.
    return 1 + 0.8 * balance * (2 * t - 1);
}

double VisualFrame::band(int from, int to) const {
    if (to <= from) return 0;
    double sum = 0;
    for (int i = from; i < to; ++i) sum += level(i);
    return sum / (to - from);
}

double VRandom::next() {
    // The state must start non-zero, since these shifts map zero to itself.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
}

int VRandom::integer(int n) {
    if (n <= 0) return 0;
    const int drawn = static_cast<int>(std::floor(next() * n));
    return std::min(drawn, n - 1);
}

}  // namespace quill
