/*
 * Keeps the user's presets in memory and mirrors them to the preferences. The constructor reads
 * them once, and read() notes whether anything was lost on the way. save, remove and rename each
 * change a copy of the list and pass it to commit, which swaps it in, emits presetsChanged and
 * then writes. Listeners therefore run before the new bytes are stored.
 */
#include "app/equalizer/user_preset_store.h"

#include "platform/log/log.h"

#include <algorithm>

namespace quill {

namespace {
const log::Logger& logger() {
    static const log::Logger l("equalizer");
    return l;
}
}  // namespace

UserPresetStore& UserPresetStore::shared() {
    // Allocated once and not deleted, so no destructor runs for it at exit.
    static UserPresetStore* store = new UserPresetStore(desktop::Preferences::standard());
    return *store;
}

UserPresetStore::UserPresetStore(desktop::PreferenceStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    Loaded loaded = read(defaults_);
    presets_ = std::move(loaded.presets);
    keepUnreadable_ = loaded.lostAnything;
}

std::vector<SavedPreset> UserPresetStore::load(const desktop::PreferenceStore& defaults) {
    return read(defaults).presets;
}

UserPresetStore::Loaded UserPresetStore::read(const desktop::PreferenceStore& defaults) {
    Loaded out;
    const auto value = defaults.value(defaultsKey);
    // Nothing stored yet counts as an empty list, not as a loss.
    if (!value) return out;
    const auto bytes = defaults.data(defaultsKey);
    if (!bytes) {
        logger().error("saved equalizer presets are not stored as data; none could be read");
        out.lostAnything = true;
        return out;
    }
    UserPresets::Decoded decoded =
        UserPresets::decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (decoded.unreadable) {
        logger().error("saved equalizer presets are not a readable list (%zu bytes); none could be read",
                       bytes->size());
        out.lostAnything = true;
        return out;
    }
    for (size_t index : decoded.droppedElements)
        logger().error("saved equalizer preset %zu could not be read and was left out", index + 1);
    out.lostAnything = !decoded.droppedElements.empty();
    // The new names exist only in memory until the next commit writes them.
    for (auto& preset : decoded.presets) preset.name = UserPresets::loadedName(preset.name);
    out.presets = std::move(decoded.presets);
    return out;
}

std::optional<SavedPreset> UserPresetStore::preset(std::string_view named) const {
    for (const auto& p : presets_)
        if (UserPresets::namesMatch(p.name, named)) return p;
    return std::nullopt;
}

std::optional<SavedPreset> UserPresetStore::save(std::string_view name, const EqualizerSetting& setting) {
    const auto clean = cleanName(name);
    if (!clean) return std::nullopt;
    std::vector<SavedPreset> list = presets_;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const SavedPreset& p) { return UserPresets::namesMatch(p.name, *clean); });
    // A replaced preset keeps its id, so whoever remembers the id still finds it.
    SavedPreset made = UserPresets::make(same != list.end() ? same->id : Uuid::random(), *clean, setting);
    if (same != list.end())
        *same = made;
    else
        list.push_back(made);
    commit(std::move(list));
    return made;
}

void UserPresetStore::remove(const Uuid& id) {
    std::vector<SavedPreset> list;
    for (const auto& p : presets_)
        if (p.id != id) list.push_back(p);
    if (list.size() < presets_.size()) commit(std::move(list));
}

bool UserPresetStore::rename(const Uuid& id, std::string_view newName) {
    const auto clean = cleanName(newName);
    if (!clean) return false;
    auto target = std::find_if(presets_.begin(), presets_.end(), [&](const SavedPreset& p) { return p.id == id; });
    if (target == presets_.end()) return false;
    // Another preset with that name would be lost silently: refuse instead.
    for (const auto& p : presets_)
        if (p.id != id && UserPresets::namesMatch(p.name, *clean)) return false;
    std::vector<SavedPreset> list = presets_;
    for (auto& p : list)
        if (p.id == id) p.name = *clean;
    commit(std::move(list));
    return true;
}

void UserPresetStore::commit(std::vector<SavedPreset> presets) {
    // The list is replaced before the signal because listeners read presets() while handling it.
    // Encoding then uses the member, as the parameter has been moved from; if a listener commits
    // again, the later list is the one written here too.
    presets_ = std::move(presets);
    Q_EMIT presetsChanged();
    const auto encoded = UserPresets::encode(presets_);
    // The change stays visible for this run, while the stored value and keepUnreadable_ are left
    // as they were.
    if (!encoded) return;
    if (keepUnreadable_) {
        // The old value must be copied before setData overwrites it. Clearing the flag afterwards
        // keeps later commits from replacing that copy with a newer list.
        if (auto old = defaults_.value(defaultsKey)) defaults_.set(std::string(UserPresets::unreadableKey), *old);
        keepUnreadable_ = false;
    }
    defaults_.setData(std::string(defaultsKey), desktop::PreferenceData(encoded->begin(), encoded->end()));
}

}  // namespace quill
