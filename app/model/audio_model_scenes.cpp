// Scene operations of the model: save, recall, rename, delete, move, export and import. The list lives
// in the settings store and every rule on it is a pure SceneBook function; here is only which rule runs,
// with what, and what the user is told. The prompt's alerts and the file panels are desktop services.

#include "app/model/audio_model.h"
#include "core/rules/platform_words.h"

#include "core/manager/route_manager.h"
#include "platform/files/atomic_file.h"
#include "core/state/scene_book.h"
#include "core/state/scene_file.h"
#include "core/state/settings.h"
#include "platform/files/bounded_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quill {

namespace {

// Adds an "s" for any number but one: "1 app", "0 apps", "3 scenes".
std::string counted(long n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

// Only the routes are compared, so two scenes with different names and equal routes are both
// current.
bool AudioModel::isCurrent(const ConsoleScene& scene) const { return scene.routes == currentRoutes_; }

// The shortcut belongs to the place in the list, not to the scene, so moving or deleting scenes
// can change it. A scene that isn't in the list, or whose place has no digit, gets no label.
std::optional<std::string> AudioModel::shortcutLabel(const ConsoleScene& scene) const {
    for (size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i].id != scene.id) continue;
        if (auto digit = SceneBook::shortcutDigit(long(i))) return PlatformWords::chord(PlatformWords::control | PlatformWords::option, std::to_string(*digit));
        return std::nullopt;
    }
    return std::nullopt;
}

void AudioModel::recallScene(const ConsoleScene& scene) {
    // A gesture before the recall must not merge with one after it: its "before" would predate the
    // recall, and undoing it would silently put part of the old console back.
    endUndoGesture();
    // One step of its own, so that the next Undo puts the console back as it was before the recall.
    int n = 0;
    // n is filled inside the step and read by announce afterwards, which relies on the step having
    // run by the time this call returns.
    undoableConsoleWide("Recall Scene “" + scene.name + "”", [&] { n = manager_->recall(scene); });
    refresh();
    announce("Scene " + scene.name + " recalled, " + counted(n, "app"));
}

// Looks the digit up in the stored list and returns false when no scene answers to it, leaving the
// console untouched.
bool AudioModel::recallScene(int digit) {
    auto scene = SceneBook::scene(digit, manager_->settings().file().scenes);
    if (!scene) return false;
    recallScene(*scene);
    return true;
}

// Returns the stored scene, or nothing after a notice has said why. A pending settings save is
// flushed before the routes are read.
std::optional<ConsoleScene> AudioModel::saveScene(const std::string& named) {
    Settings& settings = manager_->settings();
    settings.flush();
    const SettingsFile& file = settings.file();
    // An empty name is refused as such even when the list is full.
    if (!SceneBook::cleanName(named)) {
        setNotice(Notice(std::string(sceneNameRefused), false));
        return std::nullopt;
    }
    // The name has already passed cleanName, so a refusal here is reported as a full list.
    auto saved = SceneBook::saving(named, file.routes, file.scenes, manager_->exclusions(), dispatch::now());
    if (!saved) {
        setNotice(Notice("Couldn't save the scene: Quillotone keeps at most " + std::to_string(SceneBook::maxScenes) +
                             ". Delete one first.",
                         false));
        return std::nullopt;
    }
    // The store changes first and refreshScenes follows, so that the model's list is brought up to
    // date with it. Deleting, renaming, moving and importing keep the same order.
    settings.setScenes(saved->scenes);
    refreshScenes();
    return saved->saved;
}

// Starts one past the number of scenes and counts up to a free name. With three scenes, one of
// them called "Scene 4", it tries "Scene 4", finds it taken and gives "Scene 5". The list is
// finite, so the loop ends.
std::string AudioModel::defaultSceneName() const {
    const auto& scenes = manager_->settings().file().scenes;
    for (size_t k = scenes.size() + 1;; ++k) {
        std::string name = "Scene " + std::to_string(k);
        if (!SceneBook::index(name, scenes)) return name;
    }
}

Alert AudioModel::saveScenePrompt() const {
    Alert ask;
    ask.message = "Save Scene";
    ask.informative = "Saves every app's outputs, levels, mute, balance and equalizers under this name.";
    ask.buttons = {"Save", "Cancel"};
    ask.field = AlertField{defaultSceneName(), "Work, Music, Call…", 240, 24};
    return ask;
}

// Asks for a name, and asks again before an existing scene is replaced. Both alerts go on only for
// their first button, index 0; any other answer leaves the scenes as they are.
void AudioModel::promptSaveScene() {
    if (!services_.alerts) return;
    const AlertAnswer answer = services_.alerts->run(saveScenePrompt());
    if (answer.button != size_t(0)) return;
    // Cleaned before the lookup below, so the replace question is asked about the cleaned name
    // that is then passed to saveScene.
    const auto name = SceneBook::cleanName(answer.text);
    if (!name) {
        setNotice(Notice(std::string(sceneNameRefused), false));
        return;
    }
    if (SceneBook::index(*name, manager_->settings().file().scenes)) {
        Alert replace;
        replace.message = "Replace the scene “" + *name + "”?";
        replace.informative = "It will hold the console as it is now. Its shortcut stays the same.";
        replace.buttons = {"Replace", "Cancel"};
        if (services_.alerts->run(replace).button != size_t(0)) return;
    }
    saveScene(*name);
}

void AudioModel::deleteScene(const ConsoleScene& scene) {
    Settings& settings = manager_->settings();
    settings.setScenes(SceneBook::deleting(scene.id, settings.file().scenes));
    refreshScenes();
}

// On false nothing was stored and no notice was set, so telling the user is up to the caller.
bool AudioModel::renameScene(const ConsoleScene& scene, const std::string& to) {
    Settings& settings = manager_->settings();
    auto renamed = SceneBook::renaming(scene.id, to, settings.file().scenes);
    if (!renamed) return false;
    settings.setScenes(std::move(*renamed));
    refreshScenes();
    return true;
}

void AudioModel::moveScene(const ConsoleScene& scene, long by) {
    Settings& settings = manager_->settings();
    settings.setScenes(SceneBook::moving(scene.id, by, settings.file().scenes));
    refreshScenes();
}

void AudioModel::exportScenes() {
    // A copy, so the bytes written and the number in the closing notice describe the same list
    // even if the settings change while the dialog is open.
    const auto scenes = manager_->settings().file().scenes;
    if (scenes.empty() || !services_.saveDialogs) return;
    const auto bytes = SceneFile::encode(scenes);
    if (!bytes) return;
    SaveRequest request;
    request.title = "Export Scenes";
    request.fileName = std::string(exportFileName);
    request.directory = AppIdentity::desktopDirectory();
    request.plainText = false;
    request.json = true;
    const auto path = services_.saveDialogs->runSave(request);
    if (!path || path->empty()) return;
    // Cleared so that a code left by an earlier call can't be reported as the reason for this
    // failure. Zero after a failed write means no reason is known, and a general text is used.
    errno = 0;
    if (!AtomicFile::write(*path, *bytes)) {
        // Taken at once, because building the notice may itself change errno.
        const int code = errno;
        setNotice(Notice("Couldn't save the scenes file: " +
                             std::string(code ? std::strerror(code) : "the file could not be written."),
                         false));
        return;
    }
    setNotice(Notice("Exported " + counted(long(scenes.size()), "scene") + ".", false));
}

void AudioModel::importScenes() {
    if (!services_.openDialogs) return;
    OpenRequest request;
    request.title = "Import Scenes";
    request.directory = AppIdentity::desktopDirectory();
    request.json = true;
    const auto path = services_.openDialogs->runOpen(request);
    if (!path || path->empty()) return;
    // Stays empty both when the file can't be read within the size limit and when its bytes don't
    // decode, so one notice serves both cases. The reason for a failed read goes to the log. The
    // stored scenes are touched only after this test.
    std::optional<SceneFile::Decoded> decoded;
    const FileBytes read = readBoundedFile(*path, SceneFile::maxFileBytes);
    if (read.bytes) {
        decoded = SceneFile::decode(*read.bytes);
    } else {
        logger().error("scenes file %s %s", path->c_str(), read.reason().c_str());
    }
    if (!decoded) {
        setNotice(Notice("Couldn't read " + std::filesystem::path(*path).filename().string() +
                             " as Quillotone scenes. Nothing was changed.",
                         false));
        return;
    }
    Settings& settings = manager_->settings();
    auto merged = SceneBook::merging(decoded->scenes, decoded->unreadable, settings.file().scenes, manager_->exclusions());
    // Only the scenes are moved out of merged; its result is a separate member and is still whole
    // for the notice below.
    settings.setScenes(std::move(merged.scenes));
    refreshScenes();
    setNotice(Notice(merged.result.sentence(), false));
}

}  // namespace quill
