#pragma once
// Pure operations on the list of saved scenes. Each returns a new list and never touches storage; the
// caller stores the result.

#include "core/hardware/exclusions.h"
#include "core/state/console_scene.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::SceneBook {

inline constexpr size_t maxScenes = 50;
inline constexpr size_t maxNameLength = 24;  // user-perceived characters
inline constexpr size_t shortcutSlots = 9;

struct ImportResult {
    int added = 0;
    int replaced = 0;
    int skipped = 0;
    // The sentence that reports an import to the user.
    std::string sentence() const;
    bool operator==(const ImportResult&) const = default;
};

struct Saved {
    std::vector<ConsoleScene> scenes;
    ConsoleScene saved;
};

struct Merged {
    std::vector<ConsoleScene> scenes;
    ImportResult result;
};

// Trimmed, cut to 24 characters, trimmed again; none when empty.
std::optional<std::string> cleanName(std::string_view name);
// Position of the first scene with that name, compared without regard to case.
std::optional<size_t> index(std::string_view named, const std::vector<ConsoleScene>& in);
// Routes with a bundle identifier that is neither empty, protected nor repeated (any case); at most 100.
std::vector<AppRoutePreference> sanitizedRoutes(const std::vector<AppRoutePreference>& routes,
                                                const Exclusions& exclusions);
// Saves under a name, replacing a scene of that name in place; none for an empty name or a 51st scene.
std::optional<Saved> saving(std::string_view name, const std::vector<AppRoutePreference>& routes,
                            const std::vector<ConsoleScene>& into, const Exclusions& exclusions, double now);
std::vector<ConsoleScene> deleting(const Uuid& id, const std::vector<ConsoleScene>& from);
// None for an empty name, an unknown id, or a name another scene has.
std::optional<std::vector<ConsoleScene>> renaming(const Uuid& id, std::string_view to, const std::vector<ConsoleScene>& in);
// Exchanges the scene with the one `by` places away; unchanged when either is missing.
std::vector<ConsoleScene> moving(const Uuid& id, long by, const std::vector<ConsoleScene>& in);
// Positions 0...8 answer to the digits 1...9.
std::optional<int> shortcutDigit(long index);
std::optional<ConsoleScene> scene(int forDigit, const std::vector<ConsoleScene>& in);
// Merges imported scenes by name; `unreadable` elements of the file count as skipped.
Merged merging(const std::vector<ConsoleScene>& imported, int unreadable, const std::vector<ConsoleScene>& into,
               const Exclusions& exclusions);

}  // namespace quill::SceneBook
