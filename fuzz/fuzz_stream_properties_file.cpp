// Any bytes in place of WirePlumber 0.5's stream-properties file: reading never crashes, hangs or trips
// a sanitizer, and every output it finds is a name, under a key.

#include "platform/audioserver/pipewire/pipewire_graph.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, output] : quill::hal::rememberedInStreamProperties(text)) {
        if (key.empty() || output.empty()) std::abort();
    }
    // Nor does reading the levels it keeps: each under a key.
    for (const auto& key : quill::hal::keptLevelsInStreamProperties(text)) {
        if (key.empty()) std::abort();
    }
    return 0;
}
