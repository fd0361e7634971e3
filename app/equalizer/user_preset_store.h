#pragma once
// The one owner of the user's equaliser presets, kept under "userEQPresets" in the preferences. Every
// change goes through commit(): the list is published, then written whole. Main thread only.
//
// Reading is element by element, so one unreadable preset does not take the others with it; whatever
// the load could not read is logged, and the stored value is copied to "userEQPresets.unreadable" before
// the first commit replaces it.

#include "app/equalizer/presets/saved_preset.h"
#include "platform/desktop/preference_store.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace quill {

class UserPresetStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view defaultsKey = UserPresets::defaultsKey;
    static constexpr size_t maxNameLength = UserPresets::maxNameLength;

    // The store over the installed preferences, made on first use.
    static UserPresetStore& shared();

    explicit UserPresetStore(desktop::PreferenceStore& defaults, QObject* parent = nullptr);

    const std::vector<SavedPreset>& presets() const { return presets_; }

    static std::optional<std::string> cleanName(std::string_view name) { return UserPresets::cleanName(name); }
    static bool isBuiltInName(std::string_view name) { return UserPresets::isBuiltInName(name); }

    // The first preset whose name matches, the given name untrimmed.
    std::optional<SavedPreset> preset(std::string_view named) const;
    // Stores the setting's normalised bands, bass and preamp under the cleaned name, in place of a preset
    // of the same name (keeping its id and place) or at the end. None when the name is refused.
    std::optional<SavedPreset> save(std::string_view name, const EqualizerSetting& setting);
    // Removes every preset with that id; writes nothing when none has it. (`delete` is a C++ keyword.)
    void remove(const Uuid& id);
    // Renames a preset. Refuses (false) a refused name, an unknown id, and a name another preset has.
    bool rename(const Uuid& id, std::string_view newName);

    // What a store over `defaults` starts with.
    static std::vector<SavedPreset> load(const desktop::PreferenceStore& defaults);

signals:
    void presetsChanged();

private:
    struct Loaded {
        std::vector<SavedPreset> presets;
        bool lostAnything = false;
    };
    static Loaded read(const desktop::PreferenceStore& defaults);
    void commit(std::vector<SavedPreset> presets);

    desktop::PreferenceStore& defaults_;
    std::vector<SavedPreset> presets_;
    // Whether the stored value still has to be copied aside before it is first replaced.
    bool keepUnreadable_ = false;
};

}  // namespace quill
