// Any bytes in place of our JACK give-back file (jack-links.json): read as StateFile::open reads it
// (bounded JSON, an array at the top), then the links listed in it: nothing crashes, throws, hangs or trips
// a sanitizer.

#include "platform/audioserver/pipewire/pipewire_graph.h"
#include "platform/files/state_file.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto kept = quill::StateFile::parseBounded(text);
    if (!kept || !kept->is_array()) return 0;
    (void)quill::hal::jackLinksIn(*kept);
    return 0;
}
