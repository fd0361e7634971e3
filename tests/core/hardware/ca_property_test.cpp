/*
 * Checks the typed property calls (read, write, size, list) and the errors they raise, together
 * with the text form of status codes. Calls go to whichever server is currently installed, so the
 * fixture installs a simulated one before each test and removes it afterwards. Failures are
 * injected per object, property and kind of call, which lets a test hit the size query and the
 * data read of one list separately.
 */
#include "core/hardware/ca_property.h"

#include "platform/audioserver/simulated_audio_server.h"

#include <gtest/gtest.h>

using namespace quill;
using namespace quill::hal;

namespace {

TEST(FourCC, PrintableCodesAreQuotedOthersAreSignedDecimal) {
    struct Case { int32_t status; const char* text; };
    // A code is quoted only if all four bytes lie between 32 and 126; spaces therefore count as
    // printable. One byte outside that range turns the whole code into a signed decimal.
    const Case cases[] = {
        {status("who?"), "'who?'"},
        {-50, "-50"},
        {0x20202020, "'    '"},
        {0x7F6F6F6F, "2138009455"},        // 127 is not printable
        {int32_t(0x8F6F6F6F), "-1888522385"},  // neither is a byte above 126: the signed value
        {0, "0"},
        {status("!obj"), "'!obj'"},
    };
    for (const auto& c : cases) EXPECT_EQ(fourCC(c.status), c.text) << c.status;
}

TEST(CAErrorTest, DescriptionsAndCheck) {
    // The status form carries the number and its four-character reading: the bytes of who? are
    // 0x77686F3F, which is 2003332927. A code that is not printable appears as the same number
    // twice. The message form is passed through with no suffix.
    EXPECT_EQ(CAError::status("AudioObjectGetPropertyData", status("who?")).description(),
              "AudioObjectGetPropertyData failed: 2003332927 ('who?')");
    EXPECT_EQ(CAError::status("AudioObjectGetPropertyData", -50).description(),
              "AudioObjectGetPropertyData failed: -50 (-50)");
    EXPECT_EQ(CAError::message("no audio process object for pid 7").description(), "no audio process object for pid 7");
    EXPECT_NO_THROW(check("TranslatePIDToProcessObject", 0));
    try {
        check("TranslatePIDToProcessObject", kBadObjectError);
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "check did not throw";
    } catch (const CAError& e) {
        EXPECT_EQ(e.kind(), CAError::Kind::status);
        EXPECT_EQ(e.statusCode(), kBadObjectError);
        // rfind with position 0 can match only at the start, which makes this a prefix check that
        // ignores the status text.
        EXPECT_EQ(e.description().rfind("TranslatePIDToProcessObject failed: ", 0), 0u);
    }
}

struct CAPropertyTest : ::testing::Test {
    std::shared_ptr<SimulatedAudioServer> server;
    ObjectID speakers = 0;
    ObjectID silent = 0;
    void SetUp() override {
        WorldSpec world;
        DeviceSpec d;
        d.uid = "spk";
        d.name = "Speakers";
        d.outputStreams = {{2, 0}};
        // Three copies that differ only in uid, so the device list is 3 * 4 = 12 bytes long; the
        // list tests below depend on that size.
        world.devices = {d, d, d};
        world.devices[1].uid = "spk2";
        world.devices[2].uid = "spk3";
        // The process has no devices set, so its device list is empty.
        ProcessSpec p;
        p.pid = 42;
        p.bundleID = "com.example.quiet";
        world.processes = {p};
        server = std::make_shared<SimulatedAudioServer>(world);
        install(server);
        // Object IDs are given out by the server, so they can be looked up only once it has been
        // built.
        speakers = server->deviceID("spk");
        silent = server->processID(42);
    }
    // The installed server is shared by the whole program, so leaving it in place would let one
    // test's injected failures reach the next.
    void TearDown() override { install(nullptr); }
};

TEST_F(CAPropertyTest, ReadsWritesAndTestsThroughTheInstalledServer) {
    EXPECT_TRUE(CAProperty::has(speakers, CAProperty::address(kNominalSampleRate)));
    // A process property on a device is reported as absent, not as an error.
    EXPECT_FALSE(CAProperty::has(speakers, CAProperty::address(kProcessPID)));
    EXPECT_EQ(CAProperty::string(speakers, CAProperty::address(kDeviceUID)), "spk");
    EXPECT_EQ(CAProperty::value<double>(speakers, CAProperty::address(kNominalSampleRate), 0.0), 48000.0);
    // The written value is read back with a default of 0, so a write that had no effect could not
    // pass as 256.
    CAProperty::setValue<uint32_t>(speakers, CAProperty::address(kBufferFrameSize), 256u);
    EXPECT_EQ(CAProperty::value<uint32_t>(speakers, CAProperty::address(kBufferFrameSize), 0u), 256u);
    EXPECT_EQ(CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices)).size(), 3u);
    EXPECT_EQ(CAProperty::dataSize(kSystemObject, CAProperty::address(kDevices)), 12u);
}

TEST_F(CAPropertyTest, FailuresThrowWithTheCallLabel) {
    struct Case { const char* name; std::function<void()> call; std::string description; };
    server->failProperty(speakers, {kObjectName}, PropertyCall::get, status("who?"));
    server->failProperty(speakers, {kNominalSampleRate}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(kSystemObject, {kDevices}, PropertyCall::size, -50);
    server->failProperty(kSystemObject, {kProcessObjectList}, PropertyCall::get, kBadObjectError);
    server->failProperty(speakers, {kBufferFrameSize}, PropertyCall::set, kIllegalOperationError);
    // Each description names the call that failed. The default of 44100 does not hide a failed
    // read: it still throws. A list makes two calls, so a failing size query reports
    // GetPropertyDataSize and a failing read reports the [array] label.
    const Case cases[] = {
        {"string", [&] { CAProperty::string(speakers, CAProperty::address(kObjectName)); },
         "AudioObjectGetPropertyData[string] failed: 2003332927 ('who?')"},
        {"value with a default", [&] { CAProperty::value<double>(speakers, CAProperty::address(kNominalSampleRate), 44100.0); },
         "AudioObjectGetPropertyData failed: 2003329396 ('what')"},
        {"array size", [&] { CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices)); },
         "AudioObjectGetPropertyDataSize failed: -50 (-50)"},
        {"array read", [&] { CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kProcessObjectList)); },
         "AudioObjectGetPropertyData[array] failed: 560947818 ('!obj')"},
        {"set", [&] { CAProperty::setValue<uint32_t>(speakers, CAProperty::address(kBufferFrameSize), 128u); },
         "AudioObjectSetPropertyData failed: 1852797029 ('nope')"},
        {"unknown object", [&] { CAProperty::dataSize(999, CAProperty::address(kDeviceUID)); },
         "AudioObjectGetPropertyDataSize failed: 560947818 ('!obj')"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // ADD_FAILURE notes the problem and lets the loop go on to the remaining cases, where
            // FAIL would end the test.
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const CAError& e) {
            EXPECT_EQ(e.description(), c.description) << c.name;
        }
    }
}

TEST_F(CAPropertyTest, NullStringThrowsTheMessageError) {
    // The call succeeds but hands back no string, so there is no status to report and the message
    // form is used. The fault applies once, and the last line of the test shows the next read
    // working.
    server->nullString(speakers, {kDeviceUID}, Repeat::once);
    try {
        CAProperty::string(speakers, CAProperty::address(kDeviceUID));
        FAIL() << "no throw";
    } catch (const CAError& e) {
        EXPECT_EQ(e.kind(), CAError::Kind::message);
        EXPECT_EQ(e.description(), "null string property");
    }
    EXPECT_EQ(CAProperty::string(speakers, CAProperty::address(kDeviceUID)), "spk");
}

TEST_F(CAPropertyTest, EmptyListMakesNoDataRead) {
    // A silent process renders to nothing; any data read of its device list would fail here.
    server->failProperty(silent, {kProcessDevices, kScopeOutput, 0}, PropertyCall::get, kUnspecifiedError);
    // Only the data read is rigged to fail, so the size query still answers with 0 bytes, and the
    // list must be returned without going further.
    EXPECT_TRUE(CAProperty::array<ObjectID>(silent, CAProperty::address(kProcessDevices, kScopeOutput)).empty());
}

TEST_F(CAPropertyTest, ListThatShrinksBeforeTheReadExposesOnlyFilledElements) {
    auto all = CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices));
    // The size query reports 12 bytes, but the read then delivers 4 fewer: 8 bytes, or two IDs.
    // Going by the first size would expose a third element that was never filled.
    server->shrinkList(kSystemObject, {kDevices}, 4, Repeat::once);
    auto shrunk = CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices));
    ASSERT_EQ(shrunk.size(), 2u);
    EXPECT_EQ(shrunk, std::vector<ObjectID>(all.begin(), all.begin() + 2));
    // 12 - 6 leaves 6 bytes, which is one whole ID and half of another; the half is dropped.
    server->shrinkList(kSystemObject, {kDevices}, 6, Repeat::once);  // not a whole element
    EXPECT_EQ(CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices)).size(), 1u);
}

TEST_F(CAPropertyTest, SizeThatIsNotWholeElementsNeverOverrunsTheList) {
    // Three 4-byte ids read as 8-byte elements: one element, and the read may fill only its 8 bytes.
    auto ids = CAProperty::array<ObjectID>(kSystemObject, CAProperty::address(kDevices));
    // 12 / 8 rounds down to one element. Rounding up would expose an element that is only half
    // filled, and offering the full 12 bytes to an 8-byte buffer would write past its end.
    auto wide = CAProperty::array<uint64_t>(kSystemObject, CAProperty::address(kDevices));
    ASSERT_EQ(wide.size(), 1u);
    // On a little-endian machine the first ID is in the low half of the wide value and the second
    // in the high half.
    EXPECT_EQ(wide[0], uint64_t(ids[0]) | uint64_t(ids[1]) << 32);
}

}  // namespace
