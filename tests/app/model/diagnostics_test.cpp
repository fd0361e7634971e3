// The diagnostics report on a fixed world, clock, time zone and log; its export through the save dialog.

#include "tests/app/model/edit_fixture.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quill::test {
namespace {

// Fixes everything the report prints that could differ between runs: the time zone, two saved
// routes, one routing event and an empty log. The expected text can then be compared as a whole.
class Diagnostics : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        // The empty bundle ID gives the report a process without an identity, which it lists as
        // "(no bundle ID) excluded".
        w.processes.push_back(processSpec(510, "", "Helper", false));
        return w;
    }
    void SetUp() override {
        EditFixture::SetUp();
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid once the variable changes.
        if (const char* zone = std::getenv("TZ")) oldZone = zone;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Gain 0.5 is printed as "volume 50%". The bass of 3 and preamp of -2.5 set below appear
        // with one decimal, as "3.0 dB" and "-2.5 dB".
        AppRoutePreference tunes("com.tunes.app", "Tunes", kUSB, "USB DAC", 0.5f);
        EqualizerSetting rock = EqualizerSetting::flat();
        rock.presetName = "Rock";
        rock.bassDB = 3;
        rock.preampDB = -2.5f;
        tunes.equalizer = rock;
        AppRoutePreference quiet("com.quiet.app", "Quiet", std::string(AppRoutePreference::systemDefaultUID),
                                 std::string(AppRoutePreference::systemDefaultName), 1.0f, false, MuteMode::never);
        // A second output on this route makes the report join the two with " + ", each followed by
        // its UID in brackets.
        quiet = alsoOn(quiet, kSpeakers, "Speakers");
        makeModel({tunes, quiet});
        // Has to follow makeModel: the event log is replaced with an empty one so that the event
        // noted next is the only one in the report.
        manager->setEvents(EventLog());
        manager->note(EventKind::route, "Tunes -> USB DAC");
        // The log store is shared by the whole process, so lines left by earlier tests would
        // otherwise show up in the report.
        log::Store::shared().clear();
    }
    // Puts the zone back for later tests in the same process. The tzset call is needed as well,
    // since the C library keeps the zone it has already read.
    void TearDown() override {
        if (oldZone)
            ::setenv("TZ", oldZone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        EditFixture::TearDown();
    }
    // Empty means TZ was not set at all, in which case TearDown removes the variable instead of
    // setting it to an empty text.
    std::optional<std::string> oldZone;
};

TEST_F(Diagnostics, TheReportLineForLine) {
    // The fixed clock stands at 08:00:00, so an offset of 5 seconds is printed as 08:00:05.
    log::Store::shared().append({dispatch::now() + 5, log::Level::info, "com.quillotone.app", "app", "Tunes -> USB DAC"});
    // A line from another subsystem must be left out, so the expected log section ends after the
    // line above.
    log::Store::shared().append({dispatch::now() + 6, log::Level::info, "org.someone.else", "app", "not ours"});
    const std::string expected =
        "Quillotone 0.2.0 (2) diagnostics\n"
        "Written 2027-01-15 08:00:00\n"
        "Debian GNU/Linux 12 (bookworm), kernel 6.1.0\n"
        "Routing: on\n"
        "Solo: none; solo-safe choices: defaults\n"
        "\n"
        "Output devices\n"
        "  Speakers (system default): built-in, 2 ch, 48000 Hz, uid BuiltInSpeakers\n"
        "  USB DAC: usb, 2 ch, 48000 Hz, uid USB-DAC-1\n"
        "  Phones: bluetooth, 2 ch, 48000 Hz, uid BT-Phones\n"
        "\n"
        "Audio processes\n"
        "  Player, pid 501, com.example.Player playing\n"
        "  Browser, pid 502, org.example.browser \n"
        "  Helper, pid 510, (no bundle ID) excluded\n"
        "\n"
        "Saved routes\n"
        "  Tunes (com.tunes.app) -> USB DAC [USB-DAC-1], volume 50%, behaviour whenTapped, EQ Rock, bass 3.0 dB, "
        "preamp -2.5 dB\n"
        "  Quiet (com.quiet.app) -> System Default [@system-default] + Speakers [BuiltInSpeakers], volume 100%, "
        "behaviour never, EQ flat, disabled\n"
        "Speaker sync: automatic; own delays: none\n"
        "Route clock: auto (Automatic (recommended))\n"
        "Show Lock: off; Clock Master: automatic\n"
        "Computer output anchor: on; held now: no; master level: 1.00; everything else: previous output; auto-routed apps: 0\n"
        "\n"
        "Live routes\n"
        "\n"
        "Recent routing events\n"
        "  08:00:00  ROUTE   Tunes -> USB DAC\n"
        "\n"
        "This session's Quillotone log (the lines the system kept)\n"
        "  08:00:05  [app] Tunes -> USB DAC\n";
    // One exact comparison also covers the order of the sections, the blank lines and the empty
    // "Live routes" section, which a search for fragments would miss.
    EXPECT_EQ(model->diagnosticsReport(), expected);
}

TEST_F(Diagnostics, SoloChoicesAndAnEmptyLog) {
    manager->toggleSolo("com.tunes.app", false);
    manager->setSoloSafe("com.a.app", true);
    manager->setRememberSolo(true);
    // The solo choices are made on the manager, so it reconciles and the loop runs before the
    // report is read.
    manager->reconcile();
    run(0.1);
    // Cleared again at this point because the steps above may have logged lines of their own, and
    // the "(none kept)" text needs an empty store.
    log::Store::shared().clear();
    const std::string report = model->diagnosticsReport();
    // The line breaks at both ends of the searched text make it match a whole line and not part of
    // a longer one.
    EXPECT_NE(report.find("\nSolo: com.tunes.app (remembered); solo-safe choices: com.a.app=safe\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with("This session's Quillotone log (the lines the system kept)\n  (none kept)\n"));
}

TEST_F(Diagnostics, ALiveRouteNotSampledYet) {
    // The route goes straight into the settings, past the model, so reconcile has to be called to
    // bring it to life.
    manager->settings().replaceRoutes({route(kPlayer, kUSB, "USB DAC")}, manager->exclusions());
    manager->reconcile();
    run(0.1);
    const std::string report = model->diagnosticsReport();
    // A live route is keyed by the lower-cased bundle ID and the output UID, joined with a bar.
    // The position is kept so that the health line is looked for after this heading only.
    const auto at = report.find("\nLive routes\n  com.example.player|USB-DAC-1 -> USB DAC, 1 process(es), ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find("\n    health not sampled yet: ", at), std::string::npos) << report;
}

// Runs three exports in turn: cancelled, written, and failed. The counts of requests and revealed
// files carry over from one to the next.
TEST_F(Diagnostics, ExportThroughTheSaveDialog) {
    const std::filesystem::path config = folder / "config";
    std::filesystem::create_directories(config);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the model reads it. A folder other than "Desktop" shows that the entry is really used
    // and that $HOME is expanded.
    std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    model->exportDiagnostics();  // cancelled
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->requests[0].title, "Export Diagnostics");
    // The time in the file name is written with a dot, 08.00, where the report itself has colons.
    EXPECT_EQ(dialogs->requests[0].fileName, "Quillotone Diagnostics 2027-01-15 08.00.txt");
    EXPECT_EQ(dialogs->requests[0].directory, AppIdentity::realHomeDirectory() + "/Bureau");
    EXPECT_TRUE(dialogs->requests[0].plainText);
    // Cancelling is not an error: nothing is revealed and no notice appears.
    EXPECT_TRUE(dialogs->revealed.empty());
    EXPECT_FALSE(model->notice());

    const auto path = folder / "diagnostics.txt";
    dialogs->answer = path.string();
    model->exportDiagnostics();
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The report contains the time of writing, so this second call gives the same text only
    // because the clock stands still.
    EXPECT_EQ(written, model->diagnosticsReport());
    EXPECT_EQ(dialogs->revealed, (std::vector<std::string>{path.string()}));

    // The parent of this path is a regular file, so the write has to fail whatever rights the test
    // runs with.
    dialogs->answer = (path / "inside-a-file.txt").string();
    model->exportDiagnostics();
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->text.starts_with("Couldn't save the diagnostics file: ")) << model->notice()->text;
    // The one entry is from the successful export. A failed one must not reveal a file.
    EXPECT_EQ(dialogs->revealed.size(), 1u);
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), written)
        << "the old file is intact";

    if (kept)
        ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quill::test
