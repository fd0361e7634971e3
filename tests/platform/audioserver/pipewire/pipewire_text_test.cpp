// What the PipeWire server reads and writes of outside strings without a daemon: metadata values naming
// nodes of any bytes, and handlers that PipeWire calls, which nothing thrown may leave.
#include "platform/audioserver/pipewire/pipewire_graph.h"
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace quill::hal {
namespace {

TEST(PipeWireText, MetadataNamesAreTheBytesTheyAre) {
    struct Case {
        const char* name;
        std::string value;
        std::string named;
    };
    const Case cases[] = {
        {"the session manager's form", R"({ "name": "usb-dac" })", "usb-dac"},
        {"ours", R"({"name":"usb-dac"})", "usb-dac"},
        {"a plain value of Latin-1", "Caf\xe9 Sink", "Caf\xe9 Sink"},
        {"a UTF-8 name in JSON", "{\"name\":\"Caf\xc3\xa9 Sink\"}", "Caf\xc3\xa9 Sink"},
        {"a JSON string", "\"Caf\xc3\xa9 Sink\"", "Caf\xc3\xa9 Sink"},
        {"Latin-1 in JSON, which PipeWire's parser refuses", "{\"name\":\"Caf\xe9 Sink\"}", "{\"name\":\"Caf\xe9 Sink\"}"},
        {"escapes", R"({"name":"a\"b\\c\u00e9"})", "a\"b\\c\xc3\xa9"},
        {"other keys first", R"({"priority": [1, {"x": 2}], "name": "speakers"})", "speakers"},
        {"no name", R"({"nick": "x"})", R"({"nick": "x"})"},
        {"a name that is no string", R"({"name": 7})", R"({"name": 7})"},
        // What PipeWire 1.x's parser refuses (0.3's read on) names nothing on either version.
        {"a name cut short", "{\"name\":\"usb-d", ""},
        {"a name cut short after an escaped quote", "{\"name\":\"usb-d\\\"", ""},
        {"a JSON string cut short", "\"usb-d", ""},
        {"nested deep inside", "{\"a\":" + std::string(500, '[') + std::string(500, ']') + ", \"name\": \"x\"}", "x"},
        {"nested deeper than PipeWire's parser follows", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ", \"name\": \"x\"}", ""},
        {"left open deep inside", "{\"a\":" + std::string(100000, '[') + ", \"name\": \"x\"}", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Long values are not printed whole when they fail.
        const std::string named = metadataName(c.value);
        EXPECT_TRUE(named == (c.named.empty() ? c.value : c.named)) << named.substr(0, 80);
    }
    for (const std::string name : {"speakers", "Caf\xc3\xa9 Sink", "quote \" back\\slash", "tab\tline\nend"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(metadataNameValue(name));
        EXPECT_EQ(metadataName(*metadataNameValue(name)), name) << *metadataNameValue(name);
    }
    EXPECT_EQ(metadataNameValue("usb-dac"), "{\"name\":\"usb-dac\"}");
    for (const std::string& name : {std::string("Caf\xe9 Sink"), std::string("\xff\xfe"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(metadataNameValue(name)) << "a name PipeWire's JSON cannot hold is named";
    }
}

int throwsLogic(int) { throw std::logic_error("bad event"); }
int throwsAnything(int) { throw 42; }
int answers(int x) { return x + 1; }

TEST(PipeWireText, NothingThrownLeavesAHandler) {
    log::Store::shared().setEcho(false);
    log::Store::shared().clear();
    EXPECT_EQ(guarded<answers>(1), 2);
    EXPECT_EQ(guarded<throwsLogic>(1), 0);
    EXPECT_EQ(guarded<throwsAnything>(1), 0);
    EXPECT_EQ(guardedRealtime<throwsLogic>(1), 0);
    std::vector<std::string> lines;
    for (const auto& line : log::Store::shared().lines()) lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"a PipeWire event was cut short: bad event",
                                               "a PipeWire event was cut short: an exception of unknown type"}))
        << "the real-time handler logs nothing";
}

// The core's errors: PipeWire's client library says every failure of its socket as "connection error" (a
// hang-up as EPIPE, a reader too far behind as EPROTO); the daemon's own errors on the core leave it connected.
TEST(PipeWireText, OnlyTheSocketsFailureIsALostConnection) {
    struct Case {
        const char* what;
        uint32_t id;
        int res;
        const char* message;
        bool lost;
    };
    const Case cases[] = {
        {"the daemon hung up", PW_ID_CORE, -EPIPE, "connection error", true},
        {"too many descriptors pending", PW_ID_CORE, -EPROTO, "connection error", true},
        {"the socket reset", PW_ID_CORE, -ECONNRESET, "connection error", true},
        {"the daemon's word on a resource gone", PW_ID_CORE, -ENOENT, "unknown resource 36 op:7", false},
        {"the daemon's word with no text", PW_ID_CORE, -EINVAL, nullptr, false},
        {"a proxy's own error", 42, -EPIPE, "connection error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connectionLost(c.id, c.res, c.message), c.lost);
    }
}

// What the session manager remembers a stream by: its class without "Stream/" and the first of its role,
// application id, application name, media name and node name; nothing when it has none of them.
TEST(SessionManagersMemory, AStreamIsRememberedByTheFirstOfItsNames) {
    struct Case {
        PwProps props;
        std::string key;
    };
    const Case cases[] = {
        {{{"media.class", "Stream/Output/Audio"}, {"media.role", "Music"}, {"application.name", "pw-play"}},
         "Output/Audio:media.role:Music"},
        {{{"media.class", "Stream/Output/Audio"}, {"application.id", "org.example.Player"}, {"application.name", "Player"}},
         "Output/Audio:application.id:org.example.Player"},
        {{{"media.class", "Stream/Output/Audio"}, {"application.name", "paplay"}, {"media.name", "tone.wav"}},
         "Output/Audio:application.name:paplay"},
        {{{"media.class", "Stream/Output/Audio"}, {"node.name", "own-choice"}}, "Output/Audio:node.name:own-choice"},
        {{{"media.class", "Audio/Sink"}, {"media.name", "pacat via Quillotone"}}, "Audio/Sink:media.name:pacat via Quillotone"},
        {{{"media.class", "Stream/Output/Audio"}}, ""},
        {{{"application.name", "no class"}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(memoryKey(c.props), c.key);
}

// Its state file: keys escaped (space, '=', '[' and ']'), values as key files escape them; only targets.
TEST(SessionManagersMemory, RememberedOutputsAreReadFromItsStateFile) {
    const std::string state = "[restore-stream]\n"
                              "Output/Audio:application.name:paplay:target=hdmi-tv\n"
                              "Output/Audio:application.name:paplay:volume=0.5\n"
                              "Output/Audio:application.name:My\\s\\eApp\\s\\ox\\c:target=usb\\sdac\n"
                              "Output/Audio:media.role:Music:target=quillotone-tap.pw-cat\n"
                              "not a line of it\n"
                              ":target=\n";
    const auto remembered = rememberedInState(state);
    const std::map<std::string, std::string> expected = {
        {"Output/Audio:application.name:paplay", "hdmi-tv"},
        {"Output/Audio:application.name:My =App [x]", "usb dac"},
        {"Output/Audio:media.role:Music", "quillotone-tap.pw-cat"},
    };
    EXPECT_EQ(remembered, expected);
}

// WirePlumber 0.5's state file: the same keys, a JSON object per kind of stream whose own "target" names the
// output. Each line on its own: what cannot be read is passed over, and the rest still read.
TEST(SessionManagersMemory, RememberedOutputsAreReadFromTheNewerStateFile) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::pair<std::string, std::string>> read;
    };
    const std::string app = "Output/Audio:application.name:paplay";
    const Case cases[] = {
        {"a target among volumes",
         app + R"(={"volume":0.5, "mute":false, "channelVolumes":[0.5, 0.5], "channelMap":["FL", "FR"], "target":"usb-dac"})",
         std::pair{app, std::string("usb-dac")}},
        {"an escaped key", R"(Output/Audio:application.name:My\s\eApp\s\ox\c={"target":"hdmi"})",
         std::pair{std::string("Output/Audio:application.name:My =App [x]"), std::string("hdmi")}},
        {"escapes in the name", app + R"(={"target":"usb\\"dac\\u00e9"})", std::pair{app, std::string("usb\"dac\xc3\xa9")}},
        {"a target only inside a nested object", app + R"(={"props":{"target":"inner"}, "volume":1.0})", std::nullopt},
        {"no target", app + R"(={"volume":1.0})", std::nullopt},
        {"a target that is no string", app + R"(={"target":-1})", std::nullopt},
        {"an empty target", app + R"(={"target":""})", std::nullopt},
        {"no object", app + "=usb-dac", std::nullopt},
        {"no key", R"(={"target":"usb-dac"})", std::nullopt},
        {"a group line", "[stream-properties]", std::nullopt},
        {"an unclosed object", app + R"(={"target":"usb-dac")", std::pair{app, std::string("usb-dac")}},
        {"nesting before the target that PipeWire's parser follows",
         app + "={\"a\":" + std::string(500, '[') + std::string(500, ']') + R"(,"target":"deep"})", std::pair{app, std::string("deep")}},
        // Deeper than PipeWire 1.x's parser follows (0.3's reads on): nothing, on either version.
        {"deep nesting before the target", app + "={\"a\":" + std::string(10000, '[') + std::string(10000, ']') + R"(,"target":"deep"})",
         std::nullopt},
        {"deep nesting never closed", app + "={\"a\":" + std::string(100000, '['), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = rememberedInStreamProperties("[stream-properties]\n" + c.line + "\nOutput/Audio:media.role:Music={\"target\":\"speakers\"}\n");
        std::map<std::string, std::string> expected = {{"Output/Audio:media.role:Music", "speakers"}};
        if (c.read) expected.insert(*c.read);
        EXPECT_EQ(read, expected);
    }
}

// The keys for which either file keeps a level other than unity or a mute: what a new sink of that key is
// given by the session manager when it gets to it.
TEST(SessionManagersMemory, KeptLevelsAreReadFromEitherStateFile) {
    const std::string sink = "Audio/Sink:media.name:pw-cat via Quillotone";
    struct Case {
        const char* what;
        std::string older;  // 0.4's restore-stream entries
        std::string newer;  // 0.5's stream-properties object
        bool kept;
    };
    const Case cases[] = {
        {"a level on both channels", "volume=1.0\n" + sink + ":channelVolumes=0.125;0.125;",
         R"({"volume":1.0, "mute":false, "channelVolumes":[0.125, 0.125], "channelMap":["FL", "FR"]})", true},
        {"one channel lower", "channelVolumes=1.0;0.5;", R"({"channelVolumes":[1.0, 0.5]})", true},
        {"a mute at unity", "mute=true\n" + sink + ":channelVolumes=1.0;1.0;",
         R"({"mute":true, "channelVolumes":[1.0, 1.0]})", true},
        {"an overall level", "volume=0.5", R"({"volume":0.5})", true},
        {"unity, unmuted", "mute=false\n" + sink + ":volume=1.0\n" + sink + ":channelVolumes=1.0;1.0;",
         R"({"mute":false, "volume":1.0, "channelVolumes":[1.0, 1.0], "target":"usb-dac"})", false},
        {"only a target", "target=usb-dac", R"({"target":"usb-dac"})", false},
        {"no number", "channelVolumes=loud;", R"({"channelVolumes":["loud"], "volume":"0.5", "mute":"true"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<std::string> expected = c.kept ? std::set<std::string>{sink} : std::set<std::string>{};
        EXPECT_EQ(keptLevelsInState("[restore-stream]\n" + sink + ":" + c.older + "\n"), expected);
        EXPECT_EQ(keptLevelsInStreamProperties("[stream-properties]\n" + sink + "=" + c.newer + "\n"), expected);
    }
}

}  // namespace
}  // namespace quill::hal
