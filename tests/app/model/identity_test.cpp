// Application identities: resolution of helper processes, the caches, the media rule, and the scan of
// .desktop files (untrusted text) in the application folders.

#include "app/model/app_identity.h"
#include "app/model/perf_harness.h"
#include "app/services/desktop_stand_ins.h"
#include "app/services/xdg_application_catalogue.h"
#include "platform/audioserver/world_description.h"
#include "tests/app/model/fakes.h"
#include "tests/app/model/model_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quill {
namespace {

namespace fs = std::filesystem;

// The identity services are installed globally, not passed in, so each test installs its own fakes
// and TearDown takes them out again.
struct Identities : ::testing::Test {
    std::shared_ptr<test::FakeCatalogue> catalogue = std::make_shared<test::FakeCatalogue>();
    void SetUp() override {
        // Without launch arguments the harness stays off, so its made-up names cannot stand in for
        // the ones tested here.
        PerfHarness::install(nullptr);
        AppIdentity::install(catalogue, std::make_shared<test::FakeIcons>());
    }
    void TearDown() override { AppIdentity::install(nullptr, nullptr); }
};

TEST_F(Identities, HelperProcessesResolveToTheirApplicationByPrefix) {
    // The name ends in ".app" on purpose: the resolved identity is expected to drop that ending
    // and read "Driftwood".
    catalogue->add("org.driftwood.browser", "Driftwood.app");
    auto helper = AppIdentity::resolve("org.driftwood.browser.helper.renderer", "Driftwood Helper");
    // The helper's ID is shortened from the right, one part at a time, until the catalogue knows
    // it: "org.driftwood.browser.helper.renderer" ends up as "org.driftwood.browser".
    EXPECT_EQ(helper.bundleID, "org.driftwood.browser");
    EXPECT_EQ(helper.name, "Driftwood");
    EXPECT_EQ(helper.url, "/apps/org.driftwood.browser.desktop");
    EXPECT_FALSE(helper.isMedia);
    EXPECT_EQ(helper.icon().kind, AppIcon::Kind::bundle);

    // The cache answers in any case, without asking the catalogue again.
    const int asked = catalogue->lookups;
    // The fallback name "x" must not matter, since the answer stored for the same ID in lower case
    // is returned.
    auto again = AppIdentity::resolve("ORG.DRIFTWOOD.BROWSER.HELPER.RENDERER", "x");
    EXPECT_EQ(again, helper);
    EXPECT_EQ(catalogue->lookups, asked);

    // Unknown applications keep the fallback name and get the generic icon; a bare word is never looked up.
    auto unknown = AppIdentity::resolve("com.nowhere.app", "Nowhere");
    EXPECT_EQ(unknown, AppIdentity("com.nowhere.app", "Nowhere"));
    EXPECT_EQ(unknown.icon().kind, AppIcon::Kind::generic);
    // An ID without a dot has no owner to search for, so the lookup count has to stay the same.
    const int before = catalogue->lookups;
    AppIdentity::resolve("loner", "Loner");
    EXPECT_EQ(catalogue->lookups, before);

    // An application nested inside another bundle is never the result.
    catalogue->urls["com.host.app.plugin"] = "/Applications/Host.app/Contents/PlugIns/Plugin.app";
    // Added after the plug-in's URL, so the catalogue knows both IDs. The plug-in's path lies
    // inside Host.app, so it is passed over and the shorter prefix wins.
    catalogue->add("com.host.app", "Host");
    EXPECT_EQ(AppIdentity::resolve("com.host.app.plugin", "Plugin").bundleID, "com.host.app");
}

TEST_F(Identities, MediaRule) {
    // The category is in mixed case to show that it is compared without regard to case.
    catalogue->add("fm.harbour.podcasts", "Harbour", "public.app-category.MUSIC");
    catalogue->add("com.lanternforge.skyrift", "Skyrift", "public.app-category.games");
    catalogue->add("com.x.app.thing", "Thing", "public.app-category.music");
    struct Case { const char* id; std::optional<std::string> url; bool media; };
    // Cases with a URL are decided by the category of the installed bundle, those without one by
    // known IDs. A known ID also covers what follows it after a dot, so
    // "com.spotify.client.helper" is media while "com.spotify.clientx" is not.
    const Case cases[] = {
        {"fm.harbour.podcasts", "/apps/fm.harbour.podcasts.desktop", true},
        {"com.lanternforge.skyrift", "/apps/com.lanternforge.skyrift.desktop", false},
        {"com.x.app.thing", "/apps/com.x.app.thing.desktop", false},  // ".app." never counts
        {"com.spotify.client", std::nullopt, true},
        {"COM.Spotify.Client.helper", std::nullopt, true},
        {"com.spotify.clientx", std::nullopt, false},
        {"org.videolan.vlc", std::nullopt, true},
        {"com.example.notes", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppIdentity::isMediaApp(c.id, c.url), c.media) << c.id;
    AppIdentity game("com.lanternforge.skyrift", "Skyrift", "/apps/com.lanternforge.skyrift.desktop");
    EXPECT_EQ(game.category(), AppCategory::game);
    EXPECT_EQ(AppIdentity("com.example.notes", "Notes").category(), std::nullopt);
}

// Works on real files in a folder of its own under the temporary directory, since the catalogue
// tested here reads the disk.
struct DesktopFiles : Identities {
    fs::path root;
    void SetUp() override {
        Identities::SetUp();
        // The process ID keeps test programs that run at the same time out of each other's folder.
        // The removal that follows clears what an earlier run with the same ID may have left.
        root = fs::temp_directory_path() / ("quill-apps-" + std::to_string(::getpid()));
        fs::remove_all(root);
    }
    void TearDown() override {
        fs::remove_all(root);
        Identities::TearDown();
    }
    // Creates the parent folders first, because an ofstream does not, and would fail without a
    // word.
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // Each entry also has a German name and a command line. Neither may show in the result: the
    // plain Name key is the one that counts, and Exec is never run.
    static std::string entry(const std::string& name, const std::string& categories = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Nicht\nExec=rm -rf /\n" +
               (categories.empty() ? "" : "Categories=" + categories + "\n");
    }
};

TEST_F(DesktopFiles, ScanFindsBundlesThreeLevelsDeepFirstFolderWinsAndSkipsBadFiles) {
    write("system/org.a.player.desktop", entry("Player", "AudioVideo;Audio;"));
    write("system/utilities/org.b.tool.desktop", entry("tool"));
    write("system/one/two/org.c.deep.desktop", entry("Deep", "Game;"));
    // The folder "system" is the first level, so "one/two" is the third and still scanned. This
    // file lies on the fourth and is left out.
    write("system/one/two/three/org.d.deeper.desktop", entry("Deeper"));
    write("system/.hidden.desktop", entry("Hidden"));
    write("system/org.e.broken.desktop", "Name=No group\n");
    write("system/org.f.gone.desktop", entry("Gone") + "Hidden=true\n");
    // The padding is a comment line, so the entry itself is valid. It is the size alone, over the
    // limit by the length of the entry, that rules the file out.
    write("system/org.g.huge.desktop", entry("Huge") + std::string(XdgApplicationCatalogue::maxFileBytes, '#'));
    write("system/notes.txt", "x");
    write("user/org.a.player.desktop", entry("User Player"));
    write("user/org.h.alpha.desktop", entry("alpha"));
    // The order of the folders matters: an ID found in "system" hides the same ID in "user", which
    // is why "User Player" must not appear.
    auto xdg = std::make_shared<XdgApplicationCatalogue>(std::vector<fs::path>{root / "system", root / "user"});
    AppIdentity::install(xdg, nullptr);

    // The argument names an extra application that the scan also finds, so it must not be listed
    // twice.
    auto found = AppIdentity::installedApps({(root / "user/org.h.alpha.desktop").string()});
    std::vector<std::string> names;
    for (const auto& a : found) names.push_back(a.name);
    // Sorted by name without regard to case; the first folder's Player wins; the repeated extra is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Deep", "Player", "tool"}));
    EXPECT_EQ(found[2].bundleID, "org.a.player");
    EXPECT_EQ(found[2].url, (root / "system/org.a.player.desktop").string());
    EXPECT_TRUE(found[2].isMedia);   // AudioVideo comes first: an entertainment application
    EXPECT_FALSE(found[1].isMedia);  // a game
    // A file in a subfolder gets the folder name and a dash in front of its ID, as the desktop
    // entry standard has it: "utilities/org.b.tool.desktop" becomes "utilities-org.b.tool".
    EXPECT_EQ(found[3].bundleID, "utilities-org.b.tool");

    // Unreadable or oversized files give no identity.
    EXPECT_EQ(AppIdentity::fromBundle((root / "system/org.g.huge.desktop").string()), std::nullopt);
    EXPECT_EQ(AppIdentity::fromBundle((root / "system/org.e.broken.desktop").string()), std::nullopt);
    EXPECT_EQ(AppIdentity::fromBundle((root / "system/missing.desktop").string()), std::nullopt);
    fs::permissions(root / "user/org.h.alpha.desktop", fs::perms::none);
    auto unreadable = std::make_shared<XdgApplicationCatalogue>(std::vector<fs::path>{root / "user"});
    // Root can read a file whatever its permissions, so the check would fail there for no fault of
    // the catalogue.
    if (::geteuid() != 0) {
        EXPECT_EQ(unreadable->readBundle((root / "user/org.h.alpha.desktop").string()), std::nullopt);
    }

    // A helper's identifier resolves to the installed application through its file ID.
    auto helper = AppIdentity::resolve("org.a.player.gpu", "GPU");
    EXPECT_EQ(helper.name, "Player");
    // An identifier comes from outside and is used to find a file, so one with path parts must not
    // lead out of the application folders.
    EXPECT_EQ(xdg->urlForBundleIdentifier("../../etc/passwd"), std::nullopt);
}

TEST(DesktopFileText, OnlyTheDesktopEntryGroupCounts) {
    // The name in the action group comes first and must still be ignored. Spaces around the key
    // and the value are trimmed, so " Right " becomes "Right".
    auto info = XdgApplicationCatalogue::parse(
        "# comment\n[Desktop Action new]\nName=Wrong\n[Desktop Entry]\nName = Right \nIcon=right\nCategories=Video;\n",
        "org.x");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Right");
    EXPECT_EQ(info->icon, "right");
    EXPECT_EQ(info->category, "public.app-category.video");
    // Without a Name key the file ID serves as the name, so an application never has an empty one.
    EXPECT_EQ(XdgApplicationCatalogue::parse("[Desktop Entry]\nType=Application\n", "org.y")->name, "org.y");
    // The explicit length is needed because a C string would end at the zero byte: 16 bytes of
    // group line and 9 of name line make 25. A zero byte anywhere makes the file invalid.
    EXPECT_FALSE(XdgApplicationCatalogue::parse(std::string("[Desktop Entry]\nName=a\0b\n", 25), "org.z"));
    // Network gives no category, so Game decides, standing before Audio.
    EXPECT_EQ(XdgApplicationCatalogue::categoryText("Network;Game;Audio"), "public.app-category.games");
    EXPECT_EQ(XdgApplicationCatalogue::categoryText("Utility;"), std::nullopt);
}

}  // namespace
}  // namespace quill

namespace quill::test {
namespace {

// The demo world as the program runs it: its applications' .desktop files are installed applications, so
// the browser's helper process, which plays, is shown as the browser on one strip with its name and icon.
class DemoWorldIdentities : public ModelFixture {
protected:
    hal::WorldSpec world() override { return hal::demoWorld(); }
};

TEST_F(DemoWorldIdentities, TheBrowsersHelperPlaysOnTheBrowsersStrip) {
    // The folder list is empty, so the applications installed on the test machine cannot get in.
    // Only the demo world's own files count.
    auto xdg = std::make_shared<XdgApplicationCatalogue>(std::vector<std::filesystem::path>{},
                                                         SimulatedRunningApplications::desktopFiles(world()));
    services.catalogue = xdg;
    services.icons = std::make_shared<DesktopFileIcons>(xdg);
    services.running = std::make_shared<SimulatedRunningApplications>(server);
    // The identities use the catalogue through their own global, apart from the model's services,
    // so both have to be set, and before the model is made.
    AppIdentity::install(xdg, services.icons);
    makeModel();
    model->refresh();
    std::optional<AppEntry> browser;
    for (const AppEntry& e : model->playing()) {
        EXPECT_NE(e.identity.bundleID, "org.driftwood.browser.helper") << "the helper has no strip of its own";
        // The row is copied, so it stays valid whatever happens to the model's list after the
        // loop.
        if (e.identity.bundleID == "org.driftwood.browser") browser = e;
    }
    ASSERT_TRUE(browser) << "the helper plays as its application";
    EXPECT_EQ(browser->identity.name, "Driftwood");
    // The bundle kind shows that the icon was found through the desktop file. An unknown
    // application would have the generic kind.
    EXPECT_EQ(browser->identity.icon().kind, AppIcon::Kind::bundle) << "its application's icon, not a letter";
}

// Every application of the demo world is installed, also those not open now (the podcast player that
// starts later): Set Up App offers them; the phone stays protected.
TEST_F(DemoWorldIdentities, ItsApplicationsAreInstalledWhetherOpenOrNot) {
    auto xdg = std::make_shared<XdgApplicationCatalogue>(std::vector<std::filesystem::path>{},
                                                         SimulatedRunningApplications::desktopFiles(world()));
    services.catalogue = xdg;
    services.running = std::make_shared<SimulatedRunningApplications>(server);
    AppIdentity::install(xdg, nullptr);
    makeModel();
    model->loadInstalledApps();
    // The list is delivered through the event loop, so it is still missing until the pending work
    // has run.
    loop.runPending();
    std::set<std::string> installed;
    for (const AppIdentity& a : model->installed()) installed.insert(a.bundleID);
    for (const char* id : {"fm.harbour.podcasts", "com.tunewell.player", "org.driftwood.browser", "com.lanternforge.skyrift"})
        EXPECT_TRUE(installed.count(id)) << id;
    EXPECT_TRUE(Exclusions::standard().isProtected(Exclusions::phoneBundleID)) << "the phone is never offered";
}

}  // namespace
}  // namespace quill::test
