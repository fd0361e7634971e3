/*
 * Checks the saved route of one application: its limits, the edits made to it, and its form as
 * JSON. The record holds the settings of its first output in its own fields and those of further
 * outputs in the optional list extraOutputs; the queries and edits take a UID and find which of
 * the two is meant. Reading forgives bad values key by key, and writing leaves out what is unset
 * or at its default, so the tests often compare a record with the one read back from its own JSON.
 */
#include "core/state/app_route_preference.h"

#include "tests/core/state/printers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quill {
namespace {

using json::Json;

// One raised band and no preset name are enough to make a setting that differs from flat.
EqualizerSetting boosted(float db) {
    EqualizerSetting eq;
    eq.gainsDB[3] = db;
    eq.presetName = std::nullopt;
    return eq;
}

RouteOutput output(const std::string& uid, std::optional<float> volume = std::nullopt) {
    RouteOutput o;
    o.uid = uid;
    o.name = uid + " name";
    o.volume = volume;
    return o;
}

// Empty extras become nullopt, not an empty list, because the record keeps the two apart: an empty
// list is written as [] and a missing one leaves no key.
AppRoutePreference route(std::vector<RouteOutput> extras = {}) {
    return AppRoutePreference("com.app", "App", "dev.a", "Speakers", 1.0f, true, MuteMode::whenTapped,
                              extras.empty() ? std::nullopt : std::optional(extras));
}

TEST(AppRoutePreference, ConstructorClampsVolume) {
    // Volume is kept within 0 to 4, and NaN becomes 0 instead of passing through the comparisons.
    EXPECT_EQ(AppRoutePreference("b", "n", "u", "d", 9.0f).volume, 4.0f);
    EXPECT_EQ(AppRoutePreference("b", "n", "u", "d", -1.0f).volume, 0.0f);
    EXPECT_EQ(AppRoutePreference("b", "n", "u", "d", NAN).volume, 0.0f);
    AppRoutePreference p("b", "n", "u", "d", 2.5f);
    EXPECT_EQ(p.volume, 2.5f);
    EXPECT_EQ(p.muteMode, MuteMode::whenTapped);
    EXPECT_FALSE(p.muted || p.balance || p.deviceVolume || p.equalizerCompare);
}

TEST(AppRoutePreference, OutputsDropRepeatsAndStopAtOneHundred) {
    // dev.a is the first output already, so its second appearance, with volume 0.2, is the repeat
    // to be dropped.
    auto p = route({output("dev.b"), output("dev.a", 0.2f), output("dev.c")});
    p.equalizer = boosted(3);
    auto outs = p.outputs();
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(outs[0].uid, "dev.a");
    EXPECT_EQ(outs[0].equalizer, boosted(3));
    // The missing volume proves that nothing of the repeat was merged into the first output.
    EXPECT_FALSE(outs[0].volume.has_value());

    // An edit for the repeated UID reaches the first output only.
    EXPECT_TRUE(p.setEqualizer(boosted(6), "dev.a"));
    EXPECT_EQ(p.equalizer, boosted(6).normalized());
    // Index 1 is the repeated dev.a, still in the stored list although outputs() leaves it out.
    EXPECT_FALSE((*p.extraOutputs)[1].equalizer.has_value());

    std::vector<RouteOutput> many;
    // With the first output these make 150. The limit of 100 counts that first one, so 99 extras
    // remain, extra.0 to extra.98.
    for (int i = 0; i < 149; ++i) many.push_back(output("extra." + std::to_string(i)));
    auto wide = route(many);
    auto all = wide.outputs();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.back().uid, "extra.98");
}

TEST(AppRoutePreference, QueriesAndEditsForUnknownUID) {
    auto p = route({output("dev.b")});
    const auto before = p;
    // An unknown UID reads as the defaults, while an edit returns false and must leave the record
    // untouched, which the copy taken above proves.
    EXPECT_EQ(p.equalizerFor("nope"), EqualizerSetting::flat());
    EXPECT_EQ(p.channelModeFor("nope"), ChannelMode::stereo);
    EXPECT_FALSE(p.compareFor("nope"));
    EXPECT_FALSE(p.crossoverFor("nope"));
    EXPECT_FALSE(p.setEqualizer(boosted(2), "nope"));
    EXPECT_FALSE(p.setEqualizer(boosted(2), EqualizerCompare{}, "nope"));
    EXPECT_FALSE(p.setChannelMode(ChannelMode::left, "nope"));
    EXPECT_FALSE(p.setCrossover(Crossover(Crossover::Role::low), "nope"));
    EXPECT_EQ(p, before);
}

TEST(AppRoutePreference, EditsReachTheRightOutput) {
    auto p = route({output("dev.b")});
    EXPECT_TRUE(p.setChannelMode(ChannelMode::left, "dev.b"));
    EXPECT_EQ(p.channelModeFor("dev.b"), ChannelMode::left);
    EXPECT_TRUE(p.setChannelMode(ChannelMode::stereo, "dev.b"));
    // Stereo is the default, so choosing it clears the field instead of storing it, and the key
    // disappears from the JSON.
    EXPECT_FALSE((*p.extraOutputs)[0].channelMode.has_value());
    EXPECT_FALSE(p.toJson()["extraOutputs"][0].contains("channelMode"));

    EXPECT_TRUE(p.setCrossover(Crossover(Crossover::Role::high, 120), "dev.a"));
    EXPECT_EQ(p.crossoverFor("dev.a"), Crossover(Crossover::Role::high, 120));

    EqualizerCompare compare(boosted(1), true);
    EXPECT_TRUE(p.setEqualizer(boosted(2.02f), compare, "dev.b"));
    EXPECT_EQ(p.compareFor("dev.b"), compare);
    // The setting is normalized when stored: 2.02 dB ends up equal to 2.0 dB.
    EXPECT_EQ(p.equalizerFor("dev.b"), boosted(2.0f).normalized());
    // The overload without a compare argument replaces the equalizer only.
    EXPECT_TRUE(p.setEqualizer(boosted(4), "dev.b"));
    EXPECT_EQ(p.compareFor("dev.b"), compare);  // compare state stays

    p.setEqualizerOnEveryOutput(boosted(5));
    EXPECT_TRUE(p.hasActiveEqualizer());
    EXPECT_EQ(p.equalizerFor("dev.a"), p.equalizerFor("dev.b"));
    auto bare = route();
    bare.setEqualizerOnEveryOutput(boosted(5));
    // Setting every output must not create a list of extras where there was none.
    EXPECT_FALSE(bare.extraOutputs.has_value());
}

TEST(AppRoutePreference, ActiveAndCustomEqualizer) {
    auto p = route({output("dev.b")});
    EXPECT_FALSE(p.hasCustomEqualizer());
    auto off = boosted(3);
    // A setting that is switched off still counts as custom, since it is not flat, but not as
    // active.
    off.enabled = false;
    (*p.extraOutputs)[0].equalizer = off;
    EXPECT_TRUE(p.hasCustomEqualizer());
    EXPECT_FALSE(p.hasActiveEqualizer());
}

TEST(AppRoutePreference, OutputVolumeResolvesSystemDefaultAndClamps) {
    AppRoutePreference p("b", "n", std::string(AppRoutePreference::systemDefaultUID), "System Default", 1.0f);
    // deviceVolume belongs to the first output. That output is the system default here, so the
    // value applies to spk only while spk is the current default; without a default the answer is
    // 1.
    p.deviceVolume = 0.5f;
    EXPECT_EQ(p.outputVolume("spk", std::string("spk")), 0.5f);
    EXPECT_EQ(p.outputVolume("spk", std::nullopt), 1.0f);
    p.deviceVolume = 1.7f;
    // The limit of 0 to 1 is applied when the volume is asked for. The stored value may lie
    // outside it: the reading test keeps 1.7 as it is.
    EXPECT_EQ(p.outputVolume("spk", std::string("spk")), 1.0f);
    p.deviceVolume = -0.2f;
    EXPECT_EQ(p.outputVolume("spk", std::string("spk")), 0.0f);
    auto q = route({output("dev.b", 0.3f)});
    EXPECT_EQ(q.outputVolume("dev.b", std::nullopt), 0.3f);
    // A UID that is not among the outputs plays at full volume.
    EXPECT_EQ(q.outputVolume("other", std::nullopt), 1.0f);
    EXPECT_TRUE(p.followsSystemDefault());
}

TEST(AppRoutePreference, ReadingIsLenientKeyByKey) {
    auto minimal = AppRoutePreference::fromJson(*json::parse(R"({"bundleID": "com.x", "deviceUID": "u1"})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, ([] {
                  AppRoutePreference p;
                  // Only the two identifiers are required; missing names are filled in from them.
                  p.bundleID = p.displayName = "com.x";
                  p.deviceUID = p.deviceName = "u1";
                  return p;
              }()));

    struct Case { const char* extra; void (*check)(const AppRoutePreference&); };
    // Each row adds one key to a valid record. Numbers out of range are pulled in (volume 9 to 4,
    // balance 3 to 1, loudness -50 to -30), and 97 Hz becomes 100. A value of the wrong type, or
    // an unknown word, acts as if the key were missing, so the rest of the record survives. Stereo
    // is read as unset.
    Case cases[] = {
        {R"("volume": 9)", [](const AppRoutePreference& p) { EXPECT_EQ(p.volume, 4.0f); }},
        {R"("volume": true)", [](const AppRoutePreference& p) { EXPECT_EQ(p.volume, 1.0f); }},
        {R"("balance": 3)", [](const AppRoutePreference& p) { EXPECT_EQ(p.balance, 1.0f); }},
        {R"("balance": "left")", [](const AppRoutePreference& p) { EXPECT_FALSE(p.balance); }},
        {R"("enabled": "no")", [](const AppRoutePreference& p) { EXPECT_TRUE(p.enabled); }},
        {R"("enabled": false)", [](const AppRoutePreference& p) { EXPECT_FALSE(p.enabled); }},
        {R"("muteMode": "sometimes")", [](const AppRoutePreference& p) { EXPECT_FALSE(p.muteMode); }},
        {R"("muteMode": "never")", [](const AppRoutePreference& p) { EXPECT_EQ(p.muteMode, MuteMode::never); }},
        {R"("deviceChannelMode": "stereo")", [](const AppRoutePreference& p) { EXPECT_FALSE(p.deviceChannelMode); }},
        {R"("deviceChannelMode": "Mono")", [](const AppRoutePreference& p) { EXPECT_FALSE(p.deviceChannelMode); }},
        {R"("deviceChannelMode": "mono")",
         [](const AppRoutePreference& p) { EXPECT_EQ(p.deviceChannelMode, ChannelMode::mono); }},
        {R"("deviceVolume": 1.7)", [](const AppRoutePreference& p) { EXPECT_EQ(p.deviceVolume, 1.7f); }},
        {R"("loudnessTarget": -50)", [](const AppRoutePreference& p) { EXPECT_EQ(p.loudnessTarget, -30.0f); }},
        {R"("muted": 1)", [](const AppRoutePreference& p) { EXPECT_FALSE(p.muted); }},
        {R"("deviceCrossover": {"role": "low", "hz": 97})",
         [](const AppRoutePreference& p) { EXPECT_EQ(p.deviceCrossover, Crossover(Crossover::Role::low, 100)); }},
        {R"("deviceCrossover": {"role": "sub"})", [](const AppRoutePreference& p) { EXPECT_FALSE(p.deviceCrossover); }},
        {R"("equalizerCompare": {"showingB": true})", [](const AppRoutePreference& p) {
             // A compare state without a setting gets the flat one.
             EXPECT_EQ(p.equalizerCompare, EqualizerCompare(EqualizerSetting::flat(), true));
         }},
        {R"("equalizer": {"enabled": true, "preampDB": 0, "bassDB": 0, "gainsDB": [1, "x"]})",
         [](const AppRoutePreference& p) { EXPECT_FALSE(p.equalizer); }},
        {R"("extraOutputs": [{"uid": "u2"}, {"name": "n"}, 5])", [](const AppRoutePreference& p) {
             // Checked first, as the lines after it look inside the list. Of the three entries
             // only the one with a uid is kept, and its name falls back to that uid.
             ASSERT_TRUE(p.extraOutputs);
             ASSERT_EQ(p.extraOutputs->size(), 1u);
             EXPECT_EQ((*p.extraOutputs)[0].name, "u2");
         }},
        {R"("extraOutputs": [])", [](const AppRoutePreference& p) { EXPECT_EQ(p.extraOutputs, std::vector<RouteOutput>{}); }},
        {R"("extraOutputs": {})", [](const AppRoutePreference& p) { EXPECT_FALSE(p.extraOutputs); }},
    };
    for (const auto& c : cases) {
        // The extra key is spliced in after the two required ones, so a failed read can be blamed
        // on that key alone.
        std::string text = std::string(R"({"bundleID": "com.x", "deviceUID": "u1", )") + c.extra + "}";
        auto p = AppRoutePreference::fromJson(*json::parse(text));
        ASSERT_TRUE(p) << text;
        SCOPED_TRACE(text);
        c.check(*p);
    }
    // Without both identifiers as text there is no record at all; the same goes for JSON that is
    // not an object.
    EXPECT_FALSE(AppRoutePreference::fromJson(*json::parse(R"({"bundleID": "com.x"})")));
    EXPECT_FALSE(AppRoutePreference::fromJson(*json::parse(R"({"bundleID": 5, "deviceUID": "u"})")));
    EXPECT_FALSE(AppRoutePreference::fromJson(Json::array()));
}

TEST(AppRoutePreference, FirstEqualizerIsCopiedToExtraOutputsWithoutOne) {
    auto p = route({output("dev.b"), output("dev.c")});
    p.equalizer = boosted(3);
    (*p.extraOutputs)[1].equalizer = boosted(-2);
    Json written = p.toJson();
    // Makes sure that the first extra has no equalizer key when it is read. It then takes over the
    // setting of the first output, while the second extra keeps its own -2 dB.
    written["extraOutputs"][0].erase("equalizer");
    auto read = AppRoutePreference::fromJson(written);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read->extraOutputs)[0].equalizer, boosted(3));
    EXPECT_EQ((*read->extraOutputs)[1].equalizer, boosted(-2));
    // Once copied, the settings are written out, so a second reading changes nothing.
    EXPECT_EQ(AppRoutePreference::fromJson(read->toJson()), read);
}

TEST(AppRoutePreference, WritingKeepsOptionalKeysOutUnlessSet) {
    auto p = route();
    // The constructor sets whenTapped, which would add a seventh key.
    p.muteMode.reset();
    p.equalizer = EqualizerSetting::flat();  // flat and not worth saving
    Json j = p.toJson();
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    EXPECT_EQ(keys, (std::set<std::string>{"bundleID", "deviceName", "deviceUID", "displayName", "enabled", "volume"}));
    auto back = AppRoutePreference::fromJson(j);
    ASSERT_TRUE(back);
    // A flat setting is left out of the JSON and comes back as unset; asking for it still gives
    // flat, so nothing is lost to the listener.
    EXPECT_FALSE(back->equalizer);
    EXPECT_EQ(back->equalizerFor("dev.a"), EqualizerSetting::flat());

    p.equalizer.reset();
    p.balance = 0.1f;
    p.deviceVolume = 0.7f;
    // An explicit false differs from unset, so it has to be written for the comparison at the end
    // to hold.
    p.muted = false;
    p.duck = true;
    p.loudnessTarget = -14;
    p.deviceChannelMode = ChannelMode::right;
    p.extraOutputs = std::vector<RouteOutput>{};
    p.equalizerCompare = EqualizerCompare(boosted(2), false);
    std::string text = json::dump(p.toJson());
    // The float 0.1 must not be widened to a double on the way out, which would print as
    // 0.10000000149.
    EXPECT_NE(text.find("\"balance\": 0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"extraOutputs\": []"), std::string::npos) << text;
    EXPECT_EQ(AppRoutePreference::fromJson(*json::parse(text)), p);
}

TEST(AppRoutePreference, NonFiniteValuesCannotBeWritten) {
    auto p = route();
    p.balance = NAN;
    EXPECT_THROW(p.toJson(), json::EncodeError);
}

TEST(AppRoutePreference, EqualRecordsHashEqually) {
    auto a = route({output("dev.b", 0.5f)});
    auto b = a;
    EXPECT_EQ(std::hash<AppRoutePreference>{}(a), std::hash<AppRoutePreference>{}(b));
    // Unset and false are different records. Their hashes are not compared, because unequal
    // records may share one.
    b.muted = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quill
