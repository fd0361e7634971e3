// Any bytes in place of the settings file: reading never crashes, hangs or trips a sanitizer, and
// whatever is read can be written and read back without losing a route or a scene.

#include "core/state/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto file = quill::SettingsFile::decode(bytes);
    if (!file) return 0;
    auto again = quill::SettingsFile::decode(file->encode());
    if (!again || again->routes.size() != file->routes.size() || again->scenes.size() != file->scenes.size() ||
        again->strips != file->strips || again->speakerDelays != file->speakerDelays) {
        std::abort();
    }
    return 0;
}
