/*
 * Edits lists of saved scenes by copying the list, changing the copy and returning it, so a
 * refused operation leaves the caller's list as it was. Saving and importing share one path: the
 * name is cleaned, the routes are sanitised, and a scene of the same name is overwritten in place,
 * otherwise a new one is appended while there is room. Names identify scenes there and are
 * compared in lower case; deleting, renaming and moving go by id instead.
 */
#include "core/state/scene_book.h"

#include "core/state/unicode_text.h"

#include <algorithm>
#include <set>

namespace quill::SceneBook {

namespace {
constexpr size_t kMaxRoutes = 100;  // the most applications with a saved route

std::string counted(int n) { return std::to_string(n) + (n == 1 ? " scene" : " scenes"); }

std::optional<size_t> position(const Uuid& id, const std::vector<ConsoleScene>& in) {
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i].id == id) return i;
    }
    return std::nullopt;
}
}  // namespace

std::string ImportResult::sentence() const {
    std::vector<std::string> parts;
    if (added >= 1) parts.push_back("added " + counted(added));
    if (replaced >= 1) parts.push_back("replaced " + counted(replaced) + " with the same name");
    if (skipped >= 1) parts.push_back("skipped " + counted(skipped) + " that could not be read or did not fit");
    // Reached only when all three counts are zero; a file whose scenes were all skipped still gets
    // the "skipped" part.
    if (parts.empty()) return "Imported nothing: the file has no scenes.";
    std::string out = "Imported: ";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + ".";
}

std::optional<std::string> cleanName(std::string_view name) {
    // The second trim is needed because the cut can fall just after a space: 23 letters, a space
    // and another word are cut to the letters and the space, and end as 23 characters.
    std::string cleaned = text::trimWhitespace(text::prefixCharacters(text::trimWhitespace(name), maxNameLength));
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

std::optional<size_t> index(std::string_view named, const std::vector<ConsoleScene>& in) {
    std::string wanted = text::lower(named);
    for (size_t i = 0; i < in.size(); ++i) {
        if (text::lower(in[i].name) == wanted) return i;
    }
    return std::nullopt;
}

std::vector<AppRoutePreference> sanitizedRoutes(const std::vector<AppRoutePreference>& routes,
                                                const Exclusions& exclusions) {
    std::vector<AppRoutePreference> kept;
    std::set<std::string> seen;
    for (const AppRoutePreference& r : routes) {
        // Counts the routes kept, not those looked at, so refused and repeated entries take up no
        // room.
        if (kept.size() >= kMaxRoutes) break;
        if (r.bundleID.empty() || exclusions.isProtected(r.bundleID)) continue;
        // The insertion fails for an identifier already seen in any case, so the first of several
        // routes for one application wins.
        if (!seen.insert(text::lower(r.bundleID)).second) continue;
        kept.push_back(r);
    }
    return kept;
}

std::optional<Saved> saving(std::string_view name, const std::vector<AppRoutePreference>& routes,
                            const std::vector<ConsoleScene>& into, const Exclusions& exclusions, double now) {
    auto cleaned = cleanName(name);
    if (!cleaned) return std::nullopt;
    Saved out{into, {}};
    if (auto at = index(*cleaned, into)) {
        ConsoleScene& existing = out.scenes[*at];
        // The id and the position stay, so whatever refers to the scene by either still finds it;
        // the name takes on the newly typed letter case.
        existing = ConsoleScene{existing.id, *cleaned, sanitizedRoutes(routes, exclusions), now};
        out.saved = existing;
        return out;
    }
    // Checked after the search by name, so a full list of 50 still lets an existing scene be saved
    // again.
    if (into.size() >= maxScenes) return std::nullopt;
    out.scenes.push_back(ConsoleScene{Uuid::random(), *cleaned, sanitizedRoutes(routes, exclusions), now});
    out.saved = out.scenes.back();
    return out;
}

std::vector<ConsoleScene> deleting(const Uuid& id, const std::vector<ConsoleScene>& from) {
    std::vector<ConsoleScene> out;
    std::copy_if(from.begin(), from.end(), std::back_inserter(out), [&](const ConsoleScene& s) { return s.id != id; });
    return out;
}

std::optional<std::vector<ConsoleScene>> renaming(const Uuid& id, std::string_view to, const std::vector<ConsoleScene>& in) {
    auto cleaned = cleanName(to);
    if (!cleaned) return std::nullopt;
    auto at = position(id, in);
    if (!at) return std::nullopt;
    std::string wanted = text::lower(*cleaned);
    for (size_t i = 0; i < in.size(); ++i) {
        // The scene itself is left out of the comparison, so "night" can be renamed to "Night".
        if (i != *at && text::lower(in[i].name) == wanted) return std::nullopt;
    }
    auto out = in;
    out[*at].name = *cleaned;
    return out;
}

std::vector<ConsoleScene> moving(const Uuid& id, long by, const std::vector<ConsoleScene>& in) {
    auto at = position(id, in);
    if (!at) return in;
    // Signed arithmetic, so that moving position 0 by -1 gives -1 and is refused below instead of
    // wrapping to a huge index.
    long target = static_cast<long>(*at) + by;
    if (target < 0 || target >= static_cast<long>(in.size())) return in;
    auto out = in;
    std::swap(out[*at], out[static_cast<size_t>(target)]);
    return out;
}

std::optional<int> shortcutDigit(long index) {
    if (index < 0 || index >= static_cast<long>(shortcutSlots)) return std::nullopt;
    return static_cast<int>(index) + 1;
}

std::optional<ConsoleScene> scene(int forDigit, const std::vector<ConsoleScene>& in) {
    if (forDigit < 1 || forDigit > static_cast<int>(shortcutSlots)) return std::nullopt;
    size_t at = static_cast<size_t>(forDigit - 1);
    // A valid digit may still lie beyond the list: with three scenes, 4 gives none.
    if (at >= in.size()) return std::nullopt;
    return in[at];
}

Merged merging(const std::vector<ConsoleScene>& imported, int unreadable, const std::vector<ConsoleScene>& into,
               const Exclusions& exclusions) {
    // A negative count is taken as zero, so it cannot cancel out scenes skipped below.
    Merged out{into, {0, 0, std::max(unreadable, 0)}};
    for (const ConsoleScene& scene : imported) {
        auto cleaned = cleanName(scene.name);
        if (!cleaned) {
            ++out.result.skipped;
            continue;
        }
        auto routes = sanitizedRoutes(scene.routes, exclusions);
        // Searches the growing result, not the original list, so names repeated within the import
        // meet too. With 49 scenes stored and new names x, y and X coming in, x is added as the
        // 50th, y is skipped, and X replaces x.
        if (auto at = index(*cleaned, out.scenes)) {
            ConsoleScene& existing = out.scenes[*at];
            existing = ConsoleScene{existing.id, *cleaned, std::move(routes), scene.savedAt};
            ++out.result.replaced;
        } else if (out.scenes.size() >= maxScenes) {
            ++out.result.skipped;
        } else {
            // New scenes get a fresh id rather than the file's, so an import cannot bring in an id
            // that the list already uses. The saved time is the file's.
            out.scenes.push_back(ConsoleScene{Uuid::random(), *cleaned, std::move(routes), scene.savedAt});
            ++out.result.added;
        }
    }
    return out;
}

}  // namespace quill::SceneBook
