/*
 * Turns scenes into the export document and back, leaving each scene's own form to ConsoleScene.
 * Encoding is all or nothing, while decoding keeps whatever scenes it can read.
 */
#include "core/state/scene_file.h"

#include "core/state/lenient.h"

namespace quill::SceneFile {

using json::Json;

std::optional<std::string> encode(const std::vector<ConsoleScene>& scenes) {
    try {
        Json list = Json::array();
        for (const ConsoleScene& s : scenes) list.push_back(s.toJson());
        Json document = {{"format", std::string(format)}, {"version", version}, {"scenes", std::move(list)}};
        return json::dump(document);
    } catch (const json::EncodeError&) {
        // Catches failures both from converting a scene and from dumping the document, so no
        // partial text gets out.
        return std::nullopt;
    }
}

std::optional<Decoded> decode(std::string_view bytes) {
    auto root = json::parse(bytes);
    if (!root) return std::nullopt;
    const Json* list = nullptr;
    if (root->is_object()) {
        list = json::member(*root, "scenes");
    } else if (root->is_array()) {
        list = &*root;
    }
    // An empty array passes and decodes to zero scenes, which differs from none.
    if (list == nullptr || !list->is_array()) return std::nullopt;
    Decoded out;
    size_t dropped = 0;
    out.scenes = Lenient<ConsoleScene>::readList(*list, ConsoleScene::fromJson, &dropped);
    out.unreadable = static_cast<int>(dropped);
    return out;
}

}  // namespace quill::SceneFile
