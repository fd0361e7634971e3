// Mute with link partners, solo, strip looks and the console-wide switches (narrow strips, pause, Open
// at Login with its approval path and the autostart entry).

#include "app/services/desktop_stand_ins.h"
#include "tests/app/model/edit_fixture.h"

#include <cstdlib>
#include <fstream>

namespace quill::test {
namespace {

// Drives AudioModel's strip commands and reads the effect back from the saved routes, the strip
// styles, the undo state, the preferences or the login item. The fixture links three applications
// in group 1, of which only two have a route, so that mute has to deal with a partner that has
// nothing saved yet. The login tests put their own item into the services and build the model
// again before using it. The last test needs no model and checks the autostart command text alone.
constexpr const char* kRadio = "com.example.radio";
constexpr const char* kSpotify = "com.spotify.client";

class Strips : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        running->apps = {app(700, kSpotify, "Spotify")};
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio")});
        // The styles are written straight to the settings and then handed to the model, so linking
        // the strips leaves no undo step to upset the counts in the tests.
        for (const char* id : {"com.example.player", kRadio, kSpotify}) manager->settings().setStyle(StripStyle(std::nullopt, 1), id);
        model->setStripStyles(manager->settings().file().strips);
    }
    // False covers both an unmuted route and no route at all, so tests that care about the
    // difference also look at saved().
    bool muted(const std::string& bundleID) const {
        auto p = saved(bundleID);
        return p && p->muted.value_or(false);
    }
};

TEST_F(Strips, MuteFollowsTheLinkGroupInOneStep) {
    // The partners do not include the application asked about.
    EXPECT_EQ(names(model->linkPartners(entry(kPlayer))), (std::vector<std::string>{"Spotify", "Radio"}));
    model->setMuted(true, entry(kPlayer));
    EXPECT_TRUE(muted(kPlayer));
    EXPECT_TRUE(muted(kRadio));
    EXPECT_TRUE(muted(kSpotify)) << "given a route on System Default first";
    EXPECT_EQ(saved(kSpotify)->deviceUID, AppRoutePreference::systemDefaultUID);
    EXPECT_EQ(model->undoState().undoName, "Mute Player");
    // Three routes changed, one of them newly made, but one undo takes all of it back.
    EXPECT_EQ(model->undoState().undoCount, 1);

    model->undo();
    EXPECT_FALSE(muted(kPlayer));
    EXPECT_FALSE(muted(kRadio));
    EXPECT_FALSE(saved(kSpotify)) << "its route was made by the step";
}

TEST_F(Strips, CtrlMutesOneStripButTheStepCoversThePartners) {
    // While the modifier is held a mute stays on the strip it was made on. Each of the two calls
    // below is therefore a step of its own, and Spotify gets no route.
    modifiers->held = true;
    model->setMuted(true, entry(kRadio));
    model->setMuted(true, entry(kPlayer));
    EXPECT_TRUE(muted(kPlayer));
    EXPECT_TRUE(muted(kRadio));
    EXPECT_FALSE(saved(kSpotify));
    EXPECT_EQ(model->undoState().undoCount, 2);

    // Unmuting follows the partners again; one that already matches is left alone.
    modifiers->held = false;
    // Only partners whose state differs are written. Radio is muted and follows; Spotify has no
    // route and counts as unmuted, so writing to it would save a System Default route for nothing.
    model->setMuted(false, entry(kPlayer));
    EXPECT_FALSE(muted(kPlayer));
    EXPECT_FALSE(muted(kRadio));
    EXPECT_FALSE(saved(kSpotify)) << "not muted already: no route made for it";
    EXPECT_EQ(model->undoState().undoName, "Unmute Player");
    // The single undo mutes both strips again, as both were changed by the same step.
    model->undo();
    EXPECT_TRUE(muted(kPlayer));
    EXPECT_TRUE(muted(kRadio));
}

TEST_F(Strips, SoloIsNeverAnUndoStep) {
    const AppEntry player = entry(kPlayer), radio = entry(kRadio);
    // The second argument asks for an exclusive solo. With false the strip joins those already
    // soloed; with true it becomes the only one, as the set below shows.
    model->toggleSolo(player, false);
    EXPECT_TRUE(model->isSoloed(player));
    EXPECT_TRUE(model->isSoloSilenced(radio));
    EXPECT_FALSE(model->isSoloSilenced(stranger("com.not.set.up", "New"))) << "no saved route";
    model->toggleSolo(radio, true);
    EXPECT_EQ(model->solo().soloed, (std::set<std::string>{kRadio}));
    model->toggleSolo(radio, true);
    EXPECT_TRUE(model->solo().soloed.empty()) << "exclusive solo of the only soloed clears it";

    model->setSoloSafe(true, radio);
    EXPECT_TRUE(model->isSoloSafe(radio));
    model->setRememberSolo(true);
    EXPECT_TRUE(model->rememberSolo());
    // Colour, like solo, solo-safe and the remember switch, must stay out of the undo history.
    model->setStripColour(StripColour::rose, player);
    model->clearSolo();
    EXPECT_TRUE(model->historySteps().done.empty());
    EXPECT_EQ(model->undoState(), AudioModel::UndoState{});
}

TEST_F(Strips, LinkGroupsOutsideOneToEightRemoveTheLinkAndKeepTheColour) {
    const AppEntry player = entry(kPlayer);
    model->setStripColour(StripColour::violet, player);
    // 0 and 9 lie just outside the valid range of 1 to 8. Group 3 is set again in each round so
    // that there is a link to remove.
    for (int group : {0, 9}) {
        model->setLink(3, player);
        EXPECT_EQ(model->stripStyle(player), StripStyle(StripColour::violet, 3));
        model->setLink(group, player);
        EXPECT_EQ(model->stripStyle(player), StripStyle(StripColour::violet, std::nullopt)) << group;
    }
    model->setStripColour(std::nullopt, player);
    // A style with neither colour nor link is erased from the settings instead of being stored
    // empty.
    EXPECT_FALSE(manager->settings().file().strips.count("com.example.player"));
    EXPECT_TRUE(model->linkPartners(player).empty());
}

TEST_F(Strips, NarrowStripsAndPause) {
    const int writes = preferences->writeCount();
    model->setCompactStrips(false);
    // False is already in force, so setting it must not cost a write.
    EXPECT_EQ(preferences->writeCount(), writes);
    model->setCompactStrips(true);
    EXPECT_EQ(preferences->boolValue("console.compactStrips"), true);

    model->setPaused(true);
    // The model passes the pause on to the manager and reports the same state itself.
    EXPECT_TRUE(manager->isPaused());
    EXPECT_TRUE(model->paused());
    model->setPaused(false);
    EXPECT_FALSE(model->paused());
}

TEST_F(Strips, OpenAtLoginAndItsApprovalPath) {
    auto item = std::make_shared<ApprovalLoginItem>();
    services.loginItem = item;
    // The services are handed over at construction, so a new login item needs a new model. The
    // reset destroys the old one first; otherwise both would exist while the new one is being
    // built.
    model.reset();
    model = std::make_unique<AudioModel>(manager, services, preferences);

    item->needsApproval = true;
    model->setLaunchAtLogin(true);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text,
              "Allow Quillotone among the desktop's autostart applications to finish turning on Open at Login.");
    EXPECT_EQ(item->settingsOpened, 1);
    // Until the desktop approves, the switch stays off even though turning it on was asked for and
    // the settings were opened.
    EXPECT_FALSE(model->launchAtLogin());

    item->refuses = true;
    model->setLaunchAtLogin(false);
    // The item's own reason is appended to the notice.
    EXPECT_EQ(model->notice()->text, "Couldn't change Open at Login: The desktop refused.");

    item->refuses = item->needsApproval = false;
    // The item is put back to not registered, so the last call starts from off and meets no
    // obstacle.
    item->current = LoginItem::Status::notRegistered;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
}

TEST_F(Strips, OpenAtLoginWritesTheAutostartEntry) {
    const std::filesystem::path config = folder / "config";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because setenv may invalidate the pointer from getenv. An unset
    // variable stays distinct from an empty one, which decides between setenv and unsetenv at the
    // end.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Must follow the setenv, since standardFolder takes its place from that variable. The space
    // in the path makes the quotes in the Exec line necessary.
    services.loginItem = std::make_shared<AutostartLoginItem>(AutostartLoginItem::standardFolder(), "/opt/quill tone/quillotone");
    model.reset();
    model = std::make_unique<AudioModel>(manager, services, preferences);

    model->setLaunchAtLogin(true);
    const auto entryFile = config / "autostart" / "com.quillotone.app.desktop";
    std::ifstream in(entryFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=\"/opt/quill tone/quillotone\" --at-login"), std::string::npos) << text;
    EXPECT_TRUE(model->launchAtLogin());
    model->setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(entryFile));
    EXPECT_FALSE(model->launchAtLogin());

    // The environment belongs to the whole process, so it is restored for later tests. The checks
    // above are EXPECTs, which carry on after a failure and still reach this.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// The program's path in the autostart entry, escaped so that a desktop reading it by the desktop-entry
// rules (string escapes, then quoting, then field codes) runs exactly that file.
TEST(AutostartEntry, ExecQuotesThePathByTheDesktopEntryRules) {
    // Two layers add up. Quoting puts a backslash before a backslash, dollar, double quote or
    // backtick, and the string layer then doubles each backslash: $ becomes \$ and then \\$, while
    // a single backslash ends as four. A percent sign is doubled so that it does not start a field
    // code. A newline needs the string layer only, and characters such as ; or & need nothing
    // inside the quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/quillotone", R"("/usr/bin/quillotone" --at-login)"},
        {"/opt/quill tone/quillotone", R"("/opt/quill tone/quillotone" --at-login)"},
        {"/home/a/100%/q", R"("/home/a/100%%/q" --at-login)"},
        {"/home/a/%u/q", R"("/home/a/%%u/q" --at-login)"},
        {R"(/x/back\slash)", R"("/x/back\\\\slash" --at-login)"},
        {R"(/x/$HOME/q)", R"("/x/\\$HOME/q" --at-login)"},
        {R"(/x/say "hi"/q)", R"("/x/say \\"hi\\"/q" --at-login)"},
        {"/x/`id`/q", R"("/x/\\`id\\`/q" --at-login)"},
        {"/x/a;b&c|d<e>f~g#h*i?j(k)l'm/q", R"("/x/a;b&c|d<e>f~g#h*i?j(k)l'm/q" --at-login)"},
        {"/x/line\nbreak/q", R"("/x/line\nbreak/q" --at-login)"},
    };
    for (const auto& [program, exec] : cases) EXPECT_EQ(AutostartLoginItem::execValue(program), exec) << program;
}

}  // namespace
}  // namespace quill::test
