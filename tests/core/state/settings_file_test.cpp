#include "core/state/settings_file.h"

#include "tests/core/state/printers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quill {
namespace {

using json::Json;

SettingsFile read(const std::string& text) {
    auto f = SettingsFile::decode(text);
    EXPECT_TRUE(f) << text;
    return f.value_or(SettingsFile{});
}

TEST(SettingsFile, EmptyObjectReadsAsDefaults) {
    SettingsFile f = read("{}");
    EXPECT_EQ(f, SettingsFile{});
    EXPECT_EQ(f.version, 1);
    EXPECT_TRUE(f.alignOutputs);
    EXPECT_TRUE(f.anchorOutput);
    EXPECT_EQ(f.routeClock, "auto");
    EXPECT_EQ(f.everythingElse, "");
    EXPECT_EQ(f.clockMaster, "");
}

TEST(SettingsFile, WritingDefaultsGivesSeventeenSortedKeys) {
    Json written = SettingsFile{}.toJson();
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"alignOutputs", "anchorMovedSystemOutput", "anchorOutput", "clockMaster",
                                              "everythingElse", "paused", "rememberSolo", "routeClock", "routes",
                                              "scenes", "showLock", "soloSafe", "soloed", "speakerDelays", "strips",
                                              "userHidden", "version"}));
    std::string text = SettingsFile{}.encode();
    EXPECT_EQ(text.substr(0, 26), "{\n  \"alignOutputs\": true,\n");
    EXPECT_EQ(SettingsFile::decode(text), SettingsFile{});
}

TEST(SettingsFile, WholeFileFailuresTable) {
    for (const char* text : {"", "not json", "[]", "\"text\"", "12", R"({"routes": "x"})", R"({"routes": {}})",
                             R"({"scenes": 5})", R"({"scenes": {"a": 1}})", "{\"a\": 1", "{\"x\": \"\xc3\x28\"}"}) {
        EXPECT_FALSE(SettingsFile::decode(text)) << text;
    }
    // null is missing, not unreadable
    EXPECT_TRUE(SettingsFile::decode(R"({"routes": null, "scenes": null})"));
}

TEST(SettingsFile, KeyByKeyLeniencyTable) {
    struct Case { const char* text; void (*check)(const SettingsFile&); };
    Case cases[] = {
        {R"({"routes": [{"bundleID": "a", "deviceUID": "1"}, {"bundleID": "b"}, {"bundleID": "c", "deviceUID": "3"}]})",
         [](const SettingsFile& f) {
             ASSERT_EQ(f.routes.size(), 2u);
             EXPECT_EQ(f.routes[0].bundleID, "a");
             EXPECT_EQ(f.routes[1].bundleID, "c");
         }},
        {R"({"userHidden": "com.x", "paused": true})", [](const SettingsFile& f) {
             EXPECT_TRUE(f.userHidden.empty());
             EXPECT_TRUE(f.paused);
         }},
        {R"({"userHidden": ["a", 1]})", [](const SettingsFile& f) { EXPECT_TRUE(f.userHidden.empty()); }},
        {R"({"speakerDelays": {"": 10, "zero": 0, "neg": -5, "text": "9", "big": 4000, "frac": 2.5, "ok": 7}})",
         [](const SettingsFile& f) {
             EXPECT_EQ(f.speakerDelays, (std::map<std::string, int>{{"big", 1000}, {"ok", 7}}));
         }},
        {R"({"strips": {"Com.App": {"colour": "rose"}, "com.plain": {"link": 12}, "com.bad": 3}})",
         [](const SettingsFile& f) {
             EXPECT_EQ(f.strips, (std::map<std::string, StripStyle>{{"com.app", StripStyle(StripColour::rose, std::nullopt)}}));
         }},
        {R"({"routeClock": "Speaker "})", [](const SettingsFile& f) { EXPECT_EQ(f.routeClock, "speaker"); }},
        {R"({"routeClock": "wobbly"})", [](const SettingsFile& f) { EXPECT_EQ(f.routeClock, "auto"); }},
        {R"({"routeClock": 3})", [](const SettingsFile& f) { EXPECT_EQ(f.routeClock, "auto"); }},
        {R"({"anchorPrevious": "", "anchoredTo": "dev"})", [](const SettingsFile& f) {
             EXPECT_FALSE(f.anchorPrevious);
             EXPECT_EQ(f.anchoredTo, "dev");
             EXPECT_FALSE(f.toJson().contains("anchorPrevious"));
         }},
        {R"({"version": 7})", [](const SettingsFile& f) { EXPECT_EQ(f.toJson()["version"], 7); }},
        {R"({"version": 7.5, "paused": 1})", [](const SettingsFile& f) {
             EXPECT_EQ(f.version, 1);
             EXPECT_FALSE(f.paused);
         }},
        {R"({"soloSafe": {"a": true, "b": "yes"}})", [](const SettingsFile& f) { EXPECT_TRUE(f.soloSafe.empty()); }},
        {R"({"soloSafe": {"a": true, "b": false}})",
         [](const SettingsFile& f) { EXPECT_EQ(f.soloSafe, (std::map<std::string, bool>{{"a", true}, {"b", false}})); }},
        {R"({"duck": {"enabled": true, "depthDB": 100}})", [](const SettingsFile& f) {
             ASSERT_TRUE(f.duck);
             EXPECT_TRUE(f.duck->enabled);
             EXPECT_EQ(f.duck->depthDB, 30.0f);
         }},
        {R"({"duck": [1]})", [](const SettingsFile& f) { EXPECT_FALSE(f.duck); }},
        {R"({"alignOutputs": false, "anchorOutput": "no", "showLock": true, "clockMaster": "m", "everythingElse": "anchor"})",
         [](const SettingsFile& f) {
             EXPECT_FALSE(f.alignOutputs);
             EXPECT_TRUE(f.anchorOutput);
             EXPECT_TRUE(f.showLock);
             EXPECT_EQ(f.clockMaster, "m");
             EXPECT_EQ(f.everythingElse, "anchor");
         }},
        {R"({"scenes": [{"name": "Live"}, {"name": "  "}, {"routes": []}], "unknown": {"x": 1}})",
         [](const SettingsFile& f) {
             ASSERT_EQ(f.scenes.size(), 1u);
             EXPECT_EQ(f.scenes[0].name, "Live");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(read(c.text));
    }
}

TEST(SettingsFile, RoundTripsEveryField) {
    SettingsFile f;
    f.version = 3;
    f.routes.push_back(AppRoutePreference("com.a", "A", "dev", "Dev", 0.7f));
    f.userHidden = {"com.h"};
    f.paused = true;
    f.scenes.push_back(ConsoleScene{Uuid::random(), "Live", f.routes, 1'700'000'000.25});
    f.soloSafe = {{"com.a", true}};
    f.rememberSolo = true;
    f.soloed = {"com.a"};
    f.duck = DuckSettings(true, {"com.call"}, 12.5f);
    f.strips = {{"com.a", StripStyle(StripColour::lime, 2)}};
    f.alignOutputs = false;
    f.speakerDelays = {{"dev", 20}};
    f.routeClock = "fixed";
    f.anchorOutput = false;
    f.everythingElse = "dev";
    f.anchorPrevious = "prev";
    f.anchoredTo = "dev";
    f.anchorMovedSystemOutput = true;
    f.showLock = true;
    f.clockMaster = "dev";
    EXPECT_EQ(SettingsFile::decode(f.encode()), f);
}

TEST(SettingsFile, NonFiniteDuckDepthIsWrittenAsTheDefault) {
    SettingsFile f;
    f.duck = DuckSettings(true, {}, 12);
    f.duck->depthDB = NAN;  // assigning the field does not clamp
    auto back = SettingsFile::decode(f.encode());
    ASSERT_TRUE(back && back->duck);
    EXPECT_EQ(back->duck->depthDB, 12.0f);
}

}  // namespace
}  // namespace quill
