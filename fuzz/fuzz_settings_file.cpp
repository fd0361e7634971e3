// Any bytes in place of the settings file: reading never crashes, hangs or trips a sanitizer, and
// whatever is read can be written and read back without losing a route or a scene. What the program
// writes reads back whole, so a file it wrote never looks hand-edited (no copy is kept of it).

#include "core/state/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto root = quill::json::parse(bytes);
    if (!root) return 0;
    auto file = quill::SettingsFile::fromJson(*root);
    if (!file) return 0;
    (void)quill::json::notKept(*root, file->toJson());
    const std::string written = file->encode();
    auto again = quill::SettingsFile::decode(written);
    if (!again || again->routes.size() != file->routes.size() || again->scenes.size() != file->scenes.size() ||
        again->strips != file->strips || again->speakerDelays != file->speakerDelays) {
        std::abort();
    }
    if (!quill::json::notKept(*quill::json::parse(written), again->toJson()).empty()) std::abort();
    return 0;
}
