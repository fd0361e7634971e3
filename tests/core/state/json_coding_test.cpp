/*
 * Checks the JSON layer beneath the saved state: writing numbers and documents, parsing text, and
 * reading single values strictly by type. It also covers the lenient readers, which drop bad
 * elements and keep the rest, and the Unicode text helpers for counting, trimming and folding.
 */
#include "core/state/json_coding.h"
#include "core/state/lenient.h"
#include "core/state/unicode_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill {
namespace {

using json::Json;

TEST(JsonCoding, FloatsAreWrittenInShortestFloatForm) {
    Json doc = Json::object();
    doc["a"] = json::number(0.1f);
    doc["b"] = json::number(-12.35f);
    doc["c"] = json::number(4.0f);
    doc["d"] = json::number(1e-7f);
    std::string text = json::dump(doc);
    // Widened to double, 0.1f would print as 0.10000000149011612. The comma in the search text
    // proves that the number ends after 0.1.
    EXPECT_NE(text.find("\"a\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\": -12.35,"), std::string::npos) << text;
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(json::asFloat((*back)["a"]), 0.1f);
    EXPECT_EQ(json::asFloat((*back)["b"]), -12.35f);
    EXPECT_EQ(json::asFloat((*back)["d"]), 1e-7f);
}

TEST(JsonCoding, NonFiniteNumbersCannotBeWritten) {
    // JSON has no spelling for NaN or infinity, so the failure comes when the value is made,
    // before any text is written.
    EXPECT_THROW(json::number(std::numeric_limits<float>::quiet_NaN()), json::EncodeError);
    EXPECT_THROW(json::number(std::numeric_limits<double>::infinity()), json::EncodeError);
}

TEST(JsonCoding, DumpSortsKeysAndIndents) {
    Json doc = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "x"}}}};
    EXPECT_EQ(json::dump(doc), "{\n  \"alpha\": {\n    \"a\": \"x\",\n    \"b\": true\n  },\n  \"zeta\": 1\n}");
    // Bytes that are not UTF-8 do not make the whole text unwritable.
    EXPECT_NO_THROW(json::dump(Json(std::string("bad \xff byte"))));
}

TEST(JsonCoding, StrictReadersTable) {
    // The odd values sit at type limits: 1e300 fits a double but not a float, and
    // 18446744073709551615 is too large for a signed 64-bit integer. A wrong type, a null and a
    // missing key all read as no value.
    auto doc = *json::parse(R"({"t": true, "i": 12, "f": 12.5, "w": 12.0, "s": "12", "n": null,
                                "big": 1e300, "neg": -3, "huge": 18446744073709551615})");
    EXPECT_EQ(json::readBool(doc, "t"), true);
    EXPECT_EQ(json::readBool(doc, "i"), std::nullopt);
    EXPECT_EQ(json::readDouble(doc, "t"), std::nullopt);  // a Bool is not a number
    EXPECT_EQ(json::readInteger(doc, "i"), 12);
    EXPECT_EQ(json::readInteger(doc, "f"), std::nullopt);  // 12.5 is not an integer
    EXPECT_EQ(json::readInteger(doc, "w"), 12);
    EXPECT_EQ(json::readInteger(doc, "s"), std::nullopt);
    EXPECT_EQ(json::readInteger(doc, "huge"), std::nullopt);
    EXPECT_EQ(json::readInteger(doc, "neg"), -3);
    EXPECT_EQ(json::readFloat(doc, "f"), 12.5f);
    EXPECT_EQ(json::readFloat(doc, "big"), std::nullopt);
    EXPECT_EQ(json::readDouble(doc, "big"), 1e300);
    EXPECT_EQ(json::readString(doc, "s"), "12");
    EXPECT_EQ(json::readString(doc, "n"), std::nullopt);
    EXPECT_EQ(json::readString(doc, "missing"), std::nullopt);
    EXPECT_EQ(json::readString(Json::array(), "s"), std::nullopt);
    // One wrong element rejects the whole array, unlike the lenient lists further down.
    EXPECT_EQ(json::asStringArray(*json::parse(R"(["a", 1])")), std::nullopt);
    EXPECT_EQ(json::asStringArray(*json::parse(R"(["a", "b"])")), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonCoding, ParseRejectsBrokenTextAndDeepNesting) {
    EXPECT_FALSE(json::parse("{").has_value());
    EXPECT_FALSE(json::parse("").has_value());
    // Reading is stricter than writing: a byte that is not UTF-8 makes the parse fail, though dump
    // accepts it.
    EXPECT_FALSE(json::parse("{\"a\": \"\xff\"}").has_value());
    // Nesting of exactly kMaxDepth is accepted and one level more is refused.
    std::string ok(json::kMaxDepth, '[');
    ok += std::string(json::kMaxDepth, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    std::string deep(json::kMaxDepth + 1, '[');
    deep += std::string(json::kMaxDepth + 1, ']');
    EXPECT_FALSE(json::parse(deep).has_value());
    // A million open brackets must end in a plain refusal, not in exhausted stack space.
    std::string hostile(1'000'000, '[');
    EXPECT_FALSE(json::parse(hostile).has_value());
}

TEST(Lenient, ListsAndMapsDropBadElementsOneByOne) {
    // An element can fail in two ways, by an exception or by an empty result, and both count as
    // dropped: "x" throws, while 2.5 and null return nothing, which makes 3.
    auto decode = [](const Json& v) -> std::optional<int> {
        if (v.is_string()) throw std::runtime_error("text");
        auto i = json::asInteger(v);
        if (!i) return std::nullopt;
        return static_cast<int>(*i);
    };
    size_t dropped = 0;
    auto list = Lenient<int>::readList(*json::parse(R"([1, "x", 2.5, 3, null])"), decode, &dropped);
    EXPECT_EQ(list, (std::vector<int>{1, 3}));
    EXPECT_EQ(dropped, 3u);
    auto map = Lenient<int>::readMap(*json::parse(R"({"a": 1, "b": false, "c": 4})"), decode);
    EXPECT_EQ(map, (std::map<std::string, int>{{"a", 1}, {"c", 4}}));
    // A value that is not an array reads as an empty list.
    EXPECT_TRUE(Lenient<int>::readList(Json::object(), decode).empty());
}

TEST(UnicodeText, CharactersWhitespaceAndFolding) {
    EXPECT_EQ(text::characterCount("e\xCC\x81"), 1u);               // e + combining acute
    EXPECT_EQ(text::characterCount("👩‍👩‍👧"), 1u);                    // one family emoji
    // Each flag is one character made of two code points, so counting code points would return
    // just the first flag.
    EXPECT_EQ(text::prefixCharacters("🇫🇷🇩🇪ab", 2), "🇫🇷🇩🇪");
    EXPECT_EQ(text::trimWhitespace("\u00A0\n live \u2028"), "live");
    // The newline is not trimmed here, so the space before it stays as well.
    EXPECT_EQ(text::trimSpacesAndTabs("\t a b \n"), "a b \n");
    EXPECT_EQ(text::lower("Com.Éxample.APP"), "com.éxample.app");
    // The last argument turns on accent folding. Case folding also turns ß into ss, so a match can
    // differ in length from the query.
    EXPECT_TRUE(text::containsIgnoringCase("Crème Brûlée", "CREME BRU", true));
    EXPECT_FALSE(text::containsIgnoringCase("Crème", "creme", false));
    EXPECT_TRUE(text::containsIgnoringCase("Straße", "STRASSE"));
}

}  // namespace
}  // namespace quill
