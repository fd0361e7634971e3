// Rows, output choices, device-alert banners and the harness's launch arguments.

#include "app/model/app_entry.h"
#include "app/model/device_alert.h"
#include "app/model/perf_harness.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// Checks plain values without a manager, a server or a clock: each test builds its input by hand
// and compares the captions, symbols or parsed numbers that come out. Tables of cases are used
// where a choice depends on several inputs, and the alert tests chain merges to follow one banner
// through arrivals, departures and call mode. Times are passed in as numbers. The presets built
// here raise one band, so that they differ from the flat curve and earn a caption.
EqualizerSetting preset(const std::string& name, bool enabled = true) {
    EqualizerSetting s = EqualizerSetting::flat();
    s.enabled = enabled;
    s.gainsDB[3] = 4;
    s.presetName = name;
    return s;
}

TEST(AppEntryValues, RowWithoutSavedRouteReadsTheDefaults) {
    AppEntry e(AppIdentity("Com.Example.Player", "Player"), std::nullopt, true, true, false, {});
    // The id is in lower case for comparing, while routeBundleID keeps the spelling it was given.
    // Once a route is saved, the spelling in the route wins, as the second row shows.
    EXPECT_EQ(e.id(), "com.example.player");
    EXPECT_EQ(e.routeBundleID(), "Com.Example.Player");
    EXPECT_TRUE(e.outputs().empty());
    EXPECT_EQ(e.volume(), 1.0);
    EXPECT_EQ(e.balance(), 0.0);
    EXPECT_FALSE(e.muted());
    EXPECT_EQ(e.equalizer(), EqualizerSetting::flat());
    EXPECT_FALSE(e.equalizerActive());
    EXPECT_EQ(e.equalizerTitle(), "EQ");
    AppRoutePreference route("COM.example.player", "Player", "usb", "USB DAC", 0.5f);
    AppEntry routed(AppIdentity("Com.Example.Player", "Player"), route, true, true, false, {});
    EXPECT_EQ(routed.routeBundleID(), "COM.example.player");
    EXPECT_EQ(routed.volume(), 0.5);
}

TEST(AppEntryValues, EqualizerCaptions) {
    // The nested optional has three cases: nothing means one output only, an empty inner value
    // means a second output without an equalizer, and a full one gives the second output its own
    // setting.
    auto entry = [](std::optional<EqualizerSetting> first, std::optional<std::optional<EqualizerSetting>> second) {
        AppRoutePreference p("a.b", "A", "one", "One", 1.0f);
        p.equalizer = std::move(first);
        if (second) {
            RouteOutput o;
            o.uid = "two";
            o.name = "Two";
            o.equalizer = *second;
            p.extraOutputs = std::vector<RouteOutput>{o};
        }
        return AppEntry(AppIdentity("a.b", "A"), p, false, false, false, {});
    };
    EqualizerSetting custom = preset("x");
    // The curve is the same as a preset's, but without a name it is captioned Custom.
    custom.presetName.reset();
    EqualizerSetting flatEnabled = EqualizerSetting::flat();
    struct Case { AppEntry entry; const char* title; };
    // Outputs that differ give Mixed, even when one of them simply has no equalizer. Two outputs
    // with equal settings show the preset's name, and a flat curve gets the bare "EQ".
    const Case cases[] = {
        {entry(preset("Loudness"), std::optional<EqualizerSetting>()), "EQ \u00B7 Mixed"},
        {entry(preset("Loudness", false), std::nullopt), "EQ \u00B7 Off"},
        {entry(custom, std::nullopt), "EQ \u00B7 Custom"},
        {entry(flatEnabled, std::nullopt), "EQ"},
        {entry(preset("Movie"), preset("Movie")), "EQ \u00B7 Movie"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.entry.equalizerTitle(), c.title);
}

TEST(OutputChoiceValues, SymbolsFollowTransportThenName) {
    struct Case { const char* transport; const char* name; const char* symbol; };
    // The transport decides first, and the name counts only for some transports: "Headphone thing"
    // on "other" still gets the waveform. For Bluetooth, names match in upper or lower case, and
    // an unknown name falls back to the loudspeaker.
    const Case cases[] = {
        {"built-in", "External Headphones", "headphones"},
        {"built-in", "MacBook Pro Speakers", "laptopcomputer"},
        {"bluetooth", "AirPods Pro", "airpods"},
        {"bluetooth-le", "Galaxy BUDS2", "headphones"},
        {"bluetooth", "Sony wh-1000XM4", "headphones"},
        {"bluetooth", "Bose QC45", "headphones"},
        {"bluetooth", "Kitchen Speaker", "hifispeaker.fill"},
        {"hdmi", "LG TV", "display"},
        {"displayport", "Monitor", "display"},
        {"airplay", "Living Room", "airplayaudio"},
        {"usb", "Focusrite", "hifispeaker.fill"},
        {"pci", "Card", "hifispeaker.fill"},
        {"virtual", "Loopback", "waveform"},
        {"other", "Headphone thing", "waveform"},
    };
    for (const auto& c : cases) {
        AudioDevice d;
        d.name = c.name;
        d.transport = c.transport;
        EXPECT_EQ(outputSymbol(d), c.symbol) << c.name;
    }
    OutputChoice a("x", "X", "waveform", 48000, true, std::nullopt);
    OutputChoice b = a;
    b.showSafetyNote = "note";
    EXPECT_NE(a, b);
    // Unequal values may share a hash by the language rules, so this checks more than equality
    // does: the note has to take part in the hash too.
    EXPECT_NE(std::hash<OutputChoice>{}(a), std::hash<OutputChoice>{}(b));
}

DeviceArrival arrival(const std::string& uid, const std::string& name,
                      DeviceArrival::Kind kind = DeviceArrival::Kind::output) {
    return DeviceArrival{uid, name, kind, "usb"};
}

// The alert is handed this function to word its departures, so the "disconnected." lines below
// come from here.
std::string gone(const DeviceArrival& d) { return d.name + " disconnected."; }

TEST(DeviceAlertValues, TitlesAndLines) {
    DeviceAlert one(DeviceChange::arrived({arrival("a", "DAC")}), gone, 0);
    EXPECT_EQ(one.title(), "New output: DAC");
    // A single device is named in the title, so there are no lines to repeat it, and the title is
    // spoken alone.
    EXPECT_TRUE(one.lines().empty());
    EXPECT_EQ(one.spoken(), "New output: DAC");
    DeviceAlert mic(DeviceChange::arrived({arrival("m", "Mic", DeviceArrival::Kind::input)}), gone, 0);
    EXPECT_EQ(mic.title(), "New input: Mic");

    // Each merge returns a new alert and leaves the one it was called on as it was.
    DeviceAlert mixed = one.merging(DeviceChange::arrived({arrival("b", "Phones")}), gone)
                            .merging(DeviceChange::departed({arrival("c", "TV")}), gone);
    EXPECT_EQ(mixed.title(), "2 new devices, 1 disconnected");
    EXPECT_EQ(mixed.lines(), (std::vector<std::string>{"New output: DAC", "New output: Phones", "TV disconnected."}));
    // The title and the lines are joined as sentences. A full stop is added where there is none,
    // but not doubled after "TV disconnected."
    EXPECT_EQ(mixed.spoken(), "2 new devices, 1 disconnected. New output: DAC. New output: Phones. TV disconnected.");
    // The id survives merging, so the result still counts as the same banner.
    EXPECT_EQ(mixed.id, one.id);
    EXPECT_EQ(mixed.newOutputs().size(), 2u);

    CallModeNote note{"bt", "Buds", "Buds switched to call quality."};
    DeviceAlert call(std::vector<CallModeNote>{note}, 0);
    EXPECT_EQ(call.title(), "Buds is in call mode");
    EXPECT_EQ(call.lines(), std::vector<std::string>{note.text});
    // The newest note for a device replaces the older one; its departure removes it.
    CallModeNote newer{"bt", "Buds", "newer"};
    auto merged = call.merging(std::vector<CallModeNote>{newer});
    EXPECT_EQ(merged.callMode, std::vector<CallModeNote>{newer});
    auto departed = merged.merging(DeviceChange::departed({arrival("bt", "Buds")}), gone);
    EXPECT_TRUE(departed.callMode.empty());
    EXPECT_EQ(departed.title(), "Buds disconnected.");
    // A device that comes back is no longer reported missing.
    auto back = departed.merging(DeviceChange::arrived({arrival("bt", "Buds")}), gone);
    EXPECT_TRUE(back.departed.empty());
    EXPECT_EQ(back.title(), "New output: Buds");
}

TEST(DeviceAlertValues, EqualityIgnoresWhenItWasShown) {
    DeviceAlert a(DeviceChange::arrived({arrival("a", "DAC")}), gone, 0);
    DeviceAlert b = a;
    b.shownAt = 100;
    EXPECT_EQ(a, b);
    // The banner lasts 8 s and the limit itself still counts as shown: from 100, it is expired at
    // 108.1 but not at 108.
    EXPECT_TRUE(b.isExpired(108.1));
    EXPECT_FALSE(b.isExpired(108));
}

TEST(PerfHarnessArguments, StripCountsAndDemoShots) {
    struct Case { std::vector<std::string> args; std::optional<int> count; bool demo; };
    // Counts above 100 are capped, up to the largest 64-bit value; a number too long for 64 bits
    // is rejected, not capped. Zero, negative numbers and trailing letters give no count, while a
    // leading plus is accepted. An argument that comes last has no value to read.
    const Case cases[] = {
        {{"q", "-QuillPerfStrips", "12"}, 12, false},
        {{"q", "-QuillPerfStrips", "250"}, 100, false},
        {{"q", "-QuillPerfStrips", "+7"}, 7, false},
        {{"q", "-QuillPerfStrips", "0"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "-5"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "twelve"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "12x"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "99999999999999999999"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "9223372036854775807"}, 100, false},
        {{"q", "-QuillPerfStrips"}, std::nullopt, false},
        {{"q", "-QuillPerfStrips", "8", "-QuillDemoShots", "YES"}, 8, true},
        {{"q", "-QuillPerfStrips", "8", "-QuillDemoShots", "yes"}, 8, true},
        {{"q", "-QuillPerfStrips", "8", "-QuillDemoShots", "1"}, 8, true},
        {{"q", "-QuillPerfStrips", "8", "-QuillDemoShots", "no"}, 8, false},
        {{"q", "-QuillDemoShots", "YES"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto count = PerfHarness::parseStripCount(PerfHarness::argumentValue(c.args, PerfHarness::argument));
        EXPECT_EQ(count, c.count) << c.args.back();
        // The demo switch matters only together with a valid strip count, so YES alone gives
        // false.
        bool demo = count && PerfHarness::parseDemoShots(PerfHarness::argumentValue(c.args, PerfHarness::demoShotsArgument));
        EXPECT_EQ(demo, c.demo) << c.args.back();
    }
}

}  // namespace
}  // namespace quill
