#include "core/hardware/output_latency.h"

#include "core/hardware/devices.h"
#include "core/hardware/property_fallback.h"
#include "core/route/route.h"

namespace quill::Devices {

double latencySeconds(uint32_t deviceFrames, uint32_t safetyFrames, uint32_t bufferFrames, uint32_t streamFrames,
                      double rate) {
    if (!(rate > 0)) return 0;
    return (double(deviceFrames) + double(safetyFrames) + double(bufferFrames) + double(streamFrames)) / rate;
}

double outputLatencySeconds(uint32_t deviceID) {
    using PropertyFallback::valueOr;
    uint32_t device = valueOr<uint32_t>(deviceID, CAProperty::address(hal::kLatency, hal::kScopeOutput), 0);
    uint32_t safety = valueOr<uint32_t>(deviceID, CAProperty::address(hal::kSafetyOffset, hal::kScopeOutput), 0);
    uint32_t buffer = Route::plannedBufferFrames(deviceID);
    auto streams = PropertyFallback::arrayOrEmpty<uint32_t>(deviceID, CAProperty::address(hal::kStreams, hal::kScopeOutput));
    uint32_t stream = streams.empty() ? 0 : valueOr<uint32_t>(streams.front(), CAProperty::address(hal::kLatency), 0);
    return latencySeconds(device, safety, buffer, stream, sampleRate(deviceID));
}

}  // namespace quill::Devices
