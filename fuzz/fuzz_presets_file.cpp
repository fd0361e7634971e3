// Any bytes offered as the stored user presets: reading never crashes, hangs or trips a sanitizer;
// what is read is written and read back whole, without losing an element.

#include "app/equalizer/presets/saved_preset.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = quill::UserPresets::decode(bytes);
    for (const auto& preset : decoded.presets) {
        (void)quill::UserPresets::cleanName(preset.name);
        (void)quill::UserPresets::loadedName(preset.name);
    }
    const auto written = quill::UserPresets::encode(decoded.presets);
    if (!written) std::abort();  // decoded numbers are finite floats
    const auto again = quill::UserPresets::decode(*written);
    if (again.lostAnything() || again.presets != decoded.presets) std::abort();
    return 0;
}
