// Any bytes offered as a scenes file: reading never crashes, hangs or trips a sanitizer, and the
// scenes read can be exported and imported again without losing one.

#include "core/state/scene_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = quill::SceneFile::decode(bytes);
    if (!decoded) return 0;
    auto written = quill::SceneFile::encode(decoded->scenes);
    if (!written) std::abort();
    auto again = quill::SceneFile::decode(*written);
    if (!again || again->scenes.size() != decoded->scenes.size() || again->unreadable != 0) std::abort();
    return 0;
}
