// The user-preset store: names, saving, overwriting, deleting, renaming, the stored bytes, and reading
// stored lists of which some elements cannot be read.
#include "app/equalizer/user_preset_store.h"

#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quill::test {
namespace {

using desktop::MemoryPreferenceStore;

std::string storedText(const MemoryPreferenceStore& prefs, std::string_view key = UserPresets::defaultsKey) {
    const auto data = prefs.data(key);
    if (!data) return "<none>";
    return std::string(data->begin(), data->end());
}

// Plants raw bytes under the store's key, past the store's own encoding. The tests here do this
// before they build the UserPresetStore that has to read them.
void storeText(MemoryPreferenceStore& prefs, const std::string& text) {
    prefs.setData(std::string(UserPresets::defaultsKey), desktop::PreferenceData(text.begin(), text.end()));
}

// The gain goes to band 0 alone, so gainsDB[0] is enough to tell one saved curve from another. The
// preset name is cleared, so the setting is a curve without a name of its own.
EqualizerSetting curve(float firstGain, float bass = 0, float preamp = 0) {
    EqualizerSetting s = EqualizerSetting::flat();
    s.gainsDB[0] = firstGain;
    s.bassDB = bass;
    s.preampDB = preamp;
    s.presetName.reset();
    return s;
}

// Both elements must decode although they differ in form: goodA has an upper-case id and two
// gains, goodB a lower-case id and no gains.
const char* goodA = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Late Night","gainsDB":[1,2],"bassDB":3,"preampDB":-1})";
const char* goodB = R"({"id":"7f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Podcast","gainsDB":[],"bassDB":0,"preampDB":0.5})";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(PresetNames, CleaningAndBuiltInNames) {
    struct Case { std::string typed; std::optional<std::string> clean; };
    // An empty optional means the name is refused. Trimming happens again after the cut: in the
    // third row the first 24 characters are 23 letters and a blank, so 23 letters remain. The
    // built-in check ignores case and sees the trimmed text, which is why "  rock  " is refused.
    const std::vector<Case> cases = {
        {"  Late Night  ", "Late Night"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},   // 30 keep 24
        {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw"},       // the 24th is a blank
        {"Bass", std::nullopt},
        {"  rock  ", std::nullopt},
        {"FLAT", std::nullopt},
        {"   \n\t ", std::nullopt},
        {"", std::nullopt},
        // Graphemes, not code units: 24 flags or accented letters fit, the 25th is cut.
        {repeat("\U0001F1EB\U0001F1F7", 25), repeat("\U0001F1EB\U0001F1F7", 24)},
        {repeat("e\u0301", 26), repeat("e\u0301", 24)},
    };
    for (const auto& c : cases) EXPECT_EQ(UserPresets::cleanName(c.typed), c.clean) << c.typed;
    EXPECT_TRUE(UserPresets::isBuiltInName("Classical"));
    EXPECT_FALSE(UserPresets::isBuiltInName("Rock "));  // untrimmed
    EXPECT_TRUE(UserPresets::namesMatch("Caf\u00e9", "CAFE\u0301"));  // canonical equivalence and case
}

TEST(PresetStore, SavesOverwritesByNameAndStoresCompactJSON) {
    MemoryPreferenceStore prefs;
    UserPresetStore store(prefs);
    EqualizerSetting wide = curve(30, 0.05f, -1.5f);
    // assign replaces the whole list, including the 30 dB that curve put in band 0. The list is
    // now both too long and too loud, so save has to cut it to 25 gains and clamp 20 dB to 12.
    wide.gainsDB.assign(30, 20.0f);  // 30 gains at 20 dB
    const auto first = store.save("  Late Night  ", wide);
    ASSERT_TRUE(first);
    EXPECT_NE(storedText(prefs).find("\"bassDB\":0.05,"), std::string::npos) << storedText(prefs);
    // 0.05f widened to double is 0.05000000074..., so a float written with a double's digits would
    // be found here. The comma in the search above marks the end of the number.
    EXPECT_EQ(storedText(prefs).find("0.0500000"), std::string::npos);
    EXPECT_EQ(first->name, "Late Night");
    EXPECT_EQ(first->gainsDB.size(), 25u);
    EXPECT_EQ(first->gainsDB[0], 12.0f);
    EXPECT_EQ(first->gainsDB[24], 12.0f);
    const auto second = store.save("Podcast", curve(1));
    ASSERT_TRUE(second);

    // Overwrite by name in other capitals: same id and place, the new capitals and values.
    const auto again = store.save("late night", curve(-3));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    ASSERT_EQ(store.presets().size(), 2u);
    EXPECT_EQ(store.presets()[0].name, "late night");
    EXPECT_EQ(store.presets()[0].gainsDB[0], -3.0f);
    EXPECT_EQ(store.presets()[1].name, "Podcast");

    // Compact, upper-case ids, shortest floats, one data value.
    const std::string text = storedText(prefs);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(first->id.string()), std::string::npos);
    EXPECT_EQ(first->id.string(), nlohmann::json::parse(text)[0]["id"].get<std::string>());
    EXPECT_TRUE(prefs.value(UserPresets::defaultsKey)->is_binary());

    // Refused names change nothing.
    const int writes = prefs.writeCount();
    EXPECT_FALSE(store.save("Rock", curve(2)));
    EXPECT_FALSE(store.save("   ", curve(2)));
    // Counting writes also catches a commit that stores the same bytes again, which comparing the
    // text would miss.
    EXPECT_EQ(prefs.writeCount(), writes);

    // A store over the same preferences reads the same list.
    UserPresetStore reread(prefs);
    EXPECT_EQ(reread.presets(), store.presets());
}

TEST(PresetStore, LookupDeleteAndRename) {
    MemoryPreferenceStore prefs;
    UserPresetStore store(prefs);
    const auto a = *store.save("Late Night", curve(1));
    const auto b = *store.save("Podcast", curve(2));
    EXPECT_TRUE(store.preset("LATE NIGHT"));
    // Lookup ignores case but does not trim, unlike save.
    EXPECT_FALSE(store.preset("late night "));

    // Renaming onto another preset's name is refused and keeps both.
    EXPECT_FALSE(store.rename(a.id, "podcast"));
    EXPECT_EQ(store.presets().size(), 2u);
    EXPECT_FALSE(store.rename(Uuid::random(), "Something"));
    EXPECT_FALSE(store.rename(a.id, "Voice"));
    EXPECT_TRUE(store.rename(a.id, "  Evening "));
    EXPECT_EQ(store.presets()[0].name, "Evening");
    EXPECT_TRUE(store.rename(a.id, "EVENING"));  // its own name in other capitals

    const int writes = prefs.writeCount();
    store.remove(Uuid::random());
    EXPECT_EQ(prefs.writeCount(), writes);
    store.remove(a.id);
    store.remove(b.id);
    EXPECT_TRUE(store.presets().empty());
    EXPECT_EQ(storedText(prefs), "[]");
}

TEST(PresetStore, ReadsBuiltInNamesAsMine) {
    MemoryPreferenceStore prefs;
    storeText(prefs, R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Rock","gainsDB":[1],"bassDB":0,"preampDB":0},)"
                     R"({"id":"7F9619FF-8B86-D011-B42D-00C04FC964FF","name":"classical","gainsDB":[],"bassDB":0,"preampDB":0}])");
    UserPresetStore store(prefs);
    ASSERT_EQ(store.presets().size(), 2u);
    // The stored name collides with a built-in one, so the loaded preset gets a suffix. It keeps
    // its own capitals, as "classical" shows.
    EXPECT_EQ(store.presets()[0].name, "Rock (mine)");
    EXPECT_EQ(store.presets()[1].name, "classical (mine)");
    EXPECT_NE(storedText(prefs).find("\"Rock\""), std::string::npos);  // not written back on load
    // A save commits the whole list, so the names changed on load reach the preferences here for
    // the first time.
    store.save("Podcast", curve(1));
    EXPECT_NE(storedText(prefs).find("Rock (mine)"), std::string::npos);
    EXPECT_FALSE(prefs.contains(UserPresets::unreadableKey));  // nothing was lost
}

// One unreadable element is dropped alone, logged, and the stored bytes are kept aside before the
// first commit replaces them.
TEST(PresetStore, OneUnreadableElementDoesNotWipeTheOthers) {
    struct Case { std::string name; std::string bad; };
    // Each text goes between goodA and goodB and parses as JSON, so the refusal comes from its
    // shape: a missing field, a wrong type or an id that is no UUID.
    const std::vector<Case> cases = {
        {"missing preampDB", R"({"id":"8F9619FF-8B86-D011-B42D-00C04FC964FF","name":"X","gainsDB":[],"bassDB":0})"},
        {"name not a string", R"({"id":"8F9619FF-8B86-D011-B42D-00C04FC964FF","name":5,"gainsDB":[],"bassDB":0,"preampDB":0})"},
        {"gain not a number", R"({"id":"8F9619FF-8B86-D011-B42D-00C04FC964FF","name":"X","gainsDB":[1,"2"],"bassDB":0,"preampDB":0})"},
        {"bass a Bool", R"({"id":"8F9619FF-8B86-D011-B42D-00C04FC964FF","name":"X","gainsDB":[],"bassDB":true,"preampDB":0})"},
        {"id no UUID", R"({"id":"not-a-uuid","name":"X","gainsDB":[],"bassDB":0,"preampDB":0})"},
        {"not an object", R"(42)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPreferenceStore prefs;
        // The unreadable element is second, and the log line looked for below says "preset 2":
        // positions count from 1.
        const std::string text = std::string("[") + goodA + "," + c.bad + "," + goodB + "]";
        storeText(prefs, text);
        // The log is shared between cases, so a line left by an earlier one would satisfy the
        // search below.
        log::Store::shared().clear();
        UserPresetStore store(prefs);
        ASSERT_EQ(store.presets().size(), 2u);
        EXPECT_EQ(store.presets()[0].name, "Late Night");
        EXPECT_EQ(store.presets()[1].name, "Podcast");
        bool logged = false;
        for (const auto& line : log::Store::shared().lines())
            logged = logged || line.text.find("preset 2 could not be read") != std::string::npos;
        EXPECT_TRUE(logged);
        store.save("Evening", curve(4));
        EXPECT_EQ(storedText(prefs, UserPresets::unreadableKey), text);
        EXPECT_EQ(store.presets().size(), 3u);
        // Only the first commit copies: the copy keeps the original bytes.
        store.save("Morning", curve(5));
        // By now the main key holds the rewritten list, so copying it again would replace the only
        // text that still has the unreadable element.
        EXPECT_EQ(storedText(prefs, UserPresets::unreadableKey), text);
    }
}

TEST(PresetStore, AValueThatIsNoArrayGivesAnEmptyListAndIsKeptAside) {
    // Three ways to be no list: not JSON, valid JSON with an object at the top, and an array cut
    // off after its bracket.
    for (const std::string& text : {std::string("not json"), std::string(R"({"a":1})"), std::string("[")}) {
        MemoryPreferenceStore prefs;
        storeText(prefs, text);
        UserPresetStore store(prefs);
        EXPECT_TRUE(store.presets().empty());
        store.save("Evening", curve(4));
        EXPECT_EQ(storedText(prefs, UserPresets::unreadableKey), text);
        EXPECT_EQ(store.presets().size(), 1u);
    }
    // Stored as a string, not data.
    MemoryPreferenceStore prefs;
    prefs.setString(std::string(UserPresets::defaultsKey), goodA);
    UserPresetStore store(prefs);
    EXPECT_TRUE(store.presets().empty());
    store.save("Evening", curve(4));
    EXPECT_EQ(prefs.string(UserPresets::unreadableKey), goodA);
}

TEST(PresetCoding, RoundTripsAndRefusesNonFiniteValues) {
    const std::vector<SavedPreset> list = {
        SavedPreset{*Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "A \u00e9\U0001F600", {0.05f, -12, 3.35f}, 0.1f, -0.5f}};
    const auto text = UserPresets::encode(list);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[0.05,-12.0,3.35]"), std::string::npos) << *text;
    const auto back = UserPresets::decode(*text);
    EXPECT_FALSE(back.lostAnything());
    // Neither direction pads the list: three gains go in, three are written and three come back.
    EXPECT_EQ(back.presets, list);
    std::vector<SavedPreset> bad = list;
    bad[0].bassDB = std::numeric_limits<float>::infinity();
    // JSON has no infinity, so one non-finite field makes encode return nothing for the whole
    // list.
    EXPECT_FALSE(UserPresets::encode(bad));
}

}  // namespace
}  // namespace quill::test
