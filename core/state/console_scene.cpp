/*
 * Converts a scene to and from JSON and sums it up as text; reading cleans the name first and
 * gives up without one, while the other fields fall back to defaults.
 */
#include "core/state/console_scene.h"

#include "core/state/lenient.h"
#include "core/state/scene_book.h"

namespace quill {

using json::Json;

std::string ConsoleScene::summary() const {
    if (routes.empty()) return "No apps routed";
    std::string out;
    for (const AppRoutePreference& r : routes) {
        if (!out.empty()) out += ", ";
        out += r.displayName;
    }
    return out;
}

std::optional<ConsoleScene> ConsoleScene::fromJson(const Json& v) {
    auto rawName = json::readString(v, "name");
    if (!rawName) return std::nullopt;
    auto name = SceneBook::cleanName(*rawName);
    if (!name) return std::nullopt;  // an empty scene name
    ConsoleScene scene;
    scene.name = *name;
    if (auto idText = json::readString(v, "id")) {
        // Otherwise the random id from construction stays, so reading the same record twice gives
        // two different ids.
        if (auto id = Uuid::parse(*idText)) scene.id = *id;
    }
    if (const Json* routes = json::member(v, "routes")) {
        scene.routes = Lenient<AppRoutePreference>::readList(*routes, AppRoutePreference::fromJson);
    }
    // A stored 0 becomes 978307200 in memory; toJson() subtracts the same offset.
    if (auto saved = json::readDouble(v, "savedAt")) scene.savedAt = *saved + kReferenceDateOffset;
    return scene;
}

Json ConsoleScene::toJson() const {
    Json list = Json::array();
    for (const AppRoutePreference& r : routes) list.push_back(r.toJson());
    Json out = {{"id", id.string()}, {"name", name}, {"routes", std::move(list)}};
    // An unset date leaves the key out, which fromJson() reads back as unset.
    if (savedAt) out["savedAt"] = json::number(*savedAt - kReferenceDateOffset);
    return out;
}

}  // namespace quill
