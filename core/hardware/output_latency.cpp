/*
 * Estimates a device's output delay by adding up frame counts read from the audio server and
 * dividing them by the sample rate. The buffer share is the size a route would request, fitted
 * into the device's range.
 */
#include "core/hardware/output_latency.h"

#include "core/hardware/devices.h"
#include "core/hardware/property_fallback.h"

#include <algorithm>
#include <cmath>

namespace quill::Devices {

uint32_t chooseBufferFrames(uint32_t preferred, double minimum, double maximum) {
    // The {0, 0} range of a failed read ends here through maximum <= 0 and gives the preferred
    // size. The checks also guarantee the ordered bounds std::clamp needs. With 1024 preferred, a
    // range of 15 to 512 gives 512.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum || maximum <= 0) return preferred;
    double clamped = std::clamp(double(preferred), std::max(minimum, 0.0), maximum);
    return uint32_t(std::round(clamped));
}

uint32_t plannedBufferFrames(uint32_t deviceID) {
    auto range = PropertyFallback::valueOr<hal::ValueRange>(deviceID, CAProperty::address(hal::kBufferFrameSizeRange),
                                                            hal::ValueRange{0, 0});
    return chooseBufferFrames(preferredBufferFrames, range.minimum, range.maximum);
}

double latencySeconds(uint32_t deviceFrames, uint32_t safetyFrames, uint32_t bufferFrames, uint32_t streamFrames,
                      double rate) {
    if (!(rate > 0)) return 0;
    // Added as doubles so that large counts cannot wrap in 32 bits. For example 100 + 50 + 1024 +
    // 26 frames at 48000 give 0.025 s.
    return (double(deviceFrames) + double(safetyFrames) + double(bufferFrames) + double(streamFrames)) / rate;
}

double outputLatencySeconds(uint32_t deviceID) {
    using PropertyFallback::valueOr;
    uint32_t device = valueOr<uint32_t>(deviceID, CAProperty::address(hal::kLatency, hal::kScopeOutput), 0);
    uint32_t safety = valueOr<uint32_t>(deviceID, CAProperty::address(hal::kSafetyOffset, hal::kScopeOutput), 0);
    uint32_t buffer = plannedBufferFrames(deviceID);
    auto streams = PropertyFallback::arrayOrEmpty<uint32_t>(deviceID, CAProperty::address(hal::kStreams, hal::kScopeOutput));
    uint32_t stream = streams.empty() ? 0 : valueOr<uint32_t>(streams.front(), CAProperty::address(hal::kLatency), 0);
    return latencySeconds(device, safety, buffer, stream, sampleRate(deviceID));
}

}  // namespace quill::Devices
