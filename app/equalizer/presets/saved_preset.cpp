/*
 * Turns saved presets into JSON bytes and back, and applies the rules for their names. cleanName
 * and loadedName both ask isBuiltInName, which relies on namesMatch, so a name refused on saving
 * is also one that is changed on loading. decode keeps what it can and notes the positions of the
 * rest, while encode gives the whole list or nothing. No state is kept between calls.
 */
#include "app/equalizer/presets/saved_preset.h"

#include "core/equalizer/equalizer.h"
#include "core/state/json_coding.h"
#include "core/state/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>

namespace quill::UserPresets {

namespace {

// Composition makes an "e" followed by a combining acute accent equal to the single character "é".
// If ICU reports an error, the text is returned as it came and compared in that form.
std::string composed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::string(s);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
    const icu::UnicodeString result = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    result.toUTF8String(out);
    return out;
}

// One missing or unreadable field, or one bad gain, rejects the whole element. The number of gains
// is not checked, so an empty array passes.
std::optional<SavedPreset> element(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto idText = json::readString(value, "id");
    const auto name = json::readString(value, "name");
    const auto bass = json::readFloat(value, "bassDB");
    const auto preamp = json::readFloat(value, "preampDB");
    const json::Json* gains = json::member(value, "gainsDB");
    if (!idText || !name || !bass || !preamp || !gains || !gains->is_array()) return std::nullopt;
    const auto id = Uuid::parse(*idText);
    if (!id) return std::nullopt;
    SavedPreset preset{*id, *name, {}, *bass, *preamp};
    preset.gainsDB.reserve(gains->size());
    for (const auto& g : *gains) {
        const auto v = json::asFloat(g);
        if (!v) return std::nullopt;
        preset.gainsDB.push_back(*v);
    }
    return preset;
}

}  // namespace

bool namesMatch(std::string_view a, std::string_view b) { return text::lower(composed(a)) == text::lower(composed(b)); }

bool isBuiltInName(std::string_view name) {
    for (const auto& preset : Equalizer::presets())
        if (namesMatch(name, preset.name)) return true;
    return false;
}

std::optional<std::string> cleanName(std::string_view name) {
    // The first trim keeps leading blanks from using up the limit; the second removes a blank the
    // cut may leave at the end. 23 letters, a space and one more letter are cut to 24 characters
    // and end as the 23 letters. The built-in check comes last because the cut itself can produce
    // such a name.
    const std::string cut = text::trimWhitespace(text::prefixCharacters(text::trimWhitespace(name), maxNameLength));
    if (cut.empty() || isBuiltInName(cut)) return std::nullopt;
    return cut;
}

std::string loadedName(const std::string& stored) {
    if (!isBuiltInName(stored)) return stored;
    // The suffix has 7 characters, which leaves 17 for the stored name: "Flat" becomes "Flat
    // (mine)".
    return text::prefixCharacters(stored, maxNameLength - mineSuffix.size()) + std::string(mineSuffix);
}

Decoded decode(std::string_view bytes) {
    Decoded out;
    const auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_array()) {
        out.unreadable = true;
        return out;
    }
    size_t index = 0;
    for (const auto& value : *parsed) {
        if (auto preset = element(value))
            out.presets.push_back(std::move(*preset));
        else
            out.droppedElements.push_back(index);
        // Counts good and bad elements alike, so a dropped index is a position in the stored
        // array: with the second of three unreadable, two presets are kept and droppedElements
        // holds 1.
        ++index;
    }
    return out;
}

std::optional<std::string> encode(const std::vector<SavedPreset>& presets) {
    try {
        json::Json list = json::Json::array();
        for (const auto& p : presets) {
            json::Json gains = json::Json::array();
            for (float g : p.gainsDB) gains.push_back(json::number(g));
            json::Json object = json::Json::object();
            object["id"] = p.id.string();
            object["name"] = p.name;
            object["gainsDB"] = std::move(gains);
            object["bassDB"] = json::number(p.bassDB);
            object["preampDB"] = json::number(p.preampDB);
            list.push_back(std::move(object));
        }
        // An indent of -1 writes everything on one line, and replace turns invalid UTF-8 in a name
        // into U+FFFD instead of throwing.
        return list.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    } catch (const std::exception&) {
        // One failure gives up the whole list, so no shortened list can be written over the stored
        // one.
        return std::nullopt;
    }
}

SavedPreset make(const Uuid& id, std::string name, const EqualizerSetting& setting) {
    const EqualizerSetting n = setting.normalized();
    return SavedPreset{id, std::move(name), n.gainsDB, n.bassDB, n.preampDB};
}

}  // namespace quill::UserPresets
