/*
 * Checks how Processes turns the server's process objects into named entries, marks those that
 * must not be routed, and finds them by identifier, name or pid. The fixture installs seven
 * processes chosen to collide or lack data, and tests break single property reads to see the
 * fallbacks. An excluded process is flagged and stays in the lists, so callers have to look at
 * isExcluded themselves. The last test builds its own world because it needs the pid of the test
 * process.
 */
#include "core/hardware/processes.h"

#include "core/hardware/ca_property.h"

#include "simulated_world_fixture.h"

#include <unistd.h>

namespace quill {
namespace {

using namespace hal;
using testing::processSpec;

struct ProcessesTest : testing::SimulatedWorld {
    void SetUp() override {
        SimulatedWorld::SetUp();
        WorldSpec world;
        world.devices = {testing::deviceSpec("spk", "Speakers", kTransportBuiltIn, 2)};
        // The order is part of the data, since lookups return the first match. 101 and 106 share
        // an identifier apart from case, 105 has "play" as its whole identifier, and 102 and 107
        // have no application name.
        world.processes = {
            processSpec(101, "com.example.player", "Player", true),
            processSpec(102, "com.example.Player.Agent", "", false),  // a background helper
            processSpec(103, "com.apple.audio.mixer", "Mixer", true),  // protected, playing
            processSpec(104, "com.example.softphone", "QuillSIP", false),  // the phone by its name
            processSpec(105, "play", "Recorder", false),
            processSpec(106, "COM.EXAMPLE.PLAYER", "Player Two", true),
            processSpec(107, "com.example.blank", "", false),
        };
        install(world);
    }
    uint32_t object(int32_t pid) const { return server->processID(pid); }
};

TEST_F(ProcessesTest, DescribesEveryProcessWithNamesAndExclusion) {
    const auto all = Processes::all();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0], (AudioProcess{object(101), 101, "com.example.player", "Player", true, false, false}));
    // With an empty application name, the last part of the identifier is used.
    EXPECT_EQ(all[1].name, "Agent");
    EXPECT_FALSE(all[1].isExcluded);
    EXPECT_TRUE(all[2].isExcluded);
    EXPECT_TRUE(all[3].isExcluded);  // not hidden, not protected: the phone's display name
    EXPECT_FALSE(all[4].isExcluded);

    std::vector<int32_t> playing;
    for (const auto& p : Processes::playing()) playing.push_back(p.pid);
    EXPECT_EQ(playing, (std::vector<int32_t>{101, 103, 106}));  // the excluded mixer stays listed

    // The exclusions are passed in for this call, and the match ignores case, so a process that
    // was free above becomes excluded.
    const auto hidden = Processes::describe(object(101), Exclusions::standard().adding("COM.example.player"));
    EXPECT_TRUE(hidden->isExcluded);
}

TEST_F(ProcessesTest, FailedReadsFallBack) {
    server->failProperty(object(107), {kProcessBundleID}, PropertyCall::get, kUnspecifiedError);
    const auto blank = Processes::describe(object(107));
    // describe still returns an entry; without an identifier the process counts as excluded, and
    // without any name its pid serves as the label.
    EXPECT_EQ(blank->bundleID, "");
    EXPECT_EQ(blank->name, "pid 107");
    EXPECT_TRUE(blank->isExcluded);

    server->failProperty(object(107), {kProcessPID}, PropertyCall::get, kUnspecifiedError);
    server->failProperty(object(107), {kProcessIsRunningOutput}, PropertyCall::get, kUnspecifiedError);
    // A failed pid read gives -1, and that value also flows into the label "pid -1".
    EXPECT_EQ(*Processes::describe(object(107)),
              (AudioProcess{object(107), -1, "", "pid -1", false, true, false}));

    // A null string from a read that succeeded must be treated like a failed read.
    server->nullString(object(101), {kProcessBundleID});
    EXPECT_TRUE(Processes::describe(object(101))->isExcluded);
    EXPECT_EQ(Processes::describe(object(101))->name, "Player");  // the application name still answers

    server->failProperty(kSystemObjectID, {kProcessObjectList}, PropertyCall::size, kUnspecifiedError);
    EXPECT_TRUE(Processes::all().empty());
    EXPECT_EQ(Processes::findByBundleID("com.example.player"), std::nullopt);
}

TEST_F(ProcessesTest, LookupsByIdentifierAndFragment) {
    EXPECT_EQ(Processes::findByBundleID("COM.EXAMPLE.PLAYER")->pid, 101);  // the first in server order
    EXPECT_EQ(Processes::findByBundleID("com.example.player.agent")->pid, 102);
    // The identifier has to match as a whole; a shared beginning is not enough.
    EXPECT_EQ(Processes::findByBundleID("com.example"), std::nullopt);

    // 101 comes earlier and contains "play", so this fails if containment is tried before equality
    // over the full list.
    EXPECT_EQ(Processes::findByNameFragment("play")->pid, 105);    // identifier equality before containment
    EXPECT_EQ(Processes::findByNameFragment("PLAYER")->pid, 101);  // name equality first
    EXPECT_EQ(Processes::findByNameFragment("two")->pid, 106);
    // The name of 104 is "QuillSIP", so the fragment is found in its identifier; containment
    // searches both.
    EXPECT_EQ(Processes::findByNameFragment("softphone")->pid, 104);
    EXPECT_EQ(Processes::findByNameFragment("nothing"), std::nullopt);
}

TEST_F(ProcessesTest, ObjectForPID) {
    // Two failures have to stay distinguishable: a translation that succeeds but finds no object,
    // and a call that returns an error status.
    EXPECT_EQ(Processes::objectID(101), object(101));
    try {
        Processes::objectID(999);
        FAIL() << "no process object, no throw";
    } catch (const CAError& e) {
        EXPECT_EQ(e.description(), "no audio process object for pid 999");
    }
    server->failProperty(kSystemObjectID, {kTranslatePIDToProcessObject}, PropertyCall::get, kBadObjectError);
    try {
        Processes::objectID(101);
        FAIL() << "a failed translation must throw";
    } catch (const CAError& e) {
        // The number is the four characters read as one big-endian integer: 0x216F626A is
        // 560947818.
        EXPECT_EQ(e.description(), "TranslatePIDToProcessObject failed: 560947818 ('!obj')");
    }
}

TEST_F(ProcessesTest, DisplayNameFallbacks) {
    // The application name wins over the identifier. Otherwise the last non-empty part is used, so
    // "com.example." gives "example"; "..." has no such part and is returned whole, and an empty
    // identifier leads to the pid.
    const std::tuple<int32_t, const char*, const char*> cases[] = {
        {101, "anything", "Player"},
        {0, "com.example.Player", "Player"},
        {102, "com.example.Player.Agent", "Agent"},
        {-1, "com.example.", "example"},
        {-1, "...", "..."},
        {-1, "single", "single"},
        {-1, "", "pid -1"},
        {999, "", "pid 999"},
    };
    for (auto [pid, bundleID, name] : cases) EXPECT_EQ(Processes::displayName(pid, bundleID), name) << bundleID;
}

TEST(ProcessesOwn, OwnProcessIsExcludedWhateverItsIdentifier) {
    // The loop lives on this test's stack, so it must be uninstalled before the function returns;
    // the server is installed after it and removed before it.
    dispatch::VirtualLoop loop;
    dispatch::install(&loop);
    WorldSpec world;
    // The identifier matches no exclusion rule, so the pid alone must cause the exclusion.
    world.processes = {processSpec(int32_t(::getpid()), "com.example.me", "Me", true)};
    install(std::make_shared<SimulatedAudioServer>(world));
    EXPECT_TRUE(Processes::all().at(0).isExcluded);
    install(nullptr);
    dispatch::install(nullptr);
}

}  // namespace
}  // namespace quill
