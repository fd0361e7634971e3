// Which installed application a binary belongs to, from .desktop files in a folder of the test's own.
#include "platform/audioserver/pipewire/desktop_entries.h"

#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace quill::hal;

namespace {

class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("quill-desktop-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "kde");
        write("org.example.Player.desktop", "[Desktop Entry]\nName=Player\nExec=env LANG=C /opt/player/bin/playerd %U\n");
        write("kde/org.kde.Tuner.desktop", "[Desktop Entry]\nName=Tuner\nExec=\"/usr/bin/tuner app\" --x\n"
                                           "StartupWMClass=tuner-gtk\n");
        write("firefox.desktop", "[Desktop Action new]\nExec=other\n[Desktop Entry]\nName=Firefox\nExec=/usr/lib/firefox/launcher\n");
        write("org.example.Chat.desktop", "[Desktop Entry]\nName=Chat\nExec=chatter\n");
        write("hidden.desktop", "[Desktop Entry]\nName=Hidden\nExec=secret\nHidden=true\n");
        write("notes.desktop", "no group here\nExec=notes\n");
        write("huge.desktop", "[Desktop Entry]\nName=Huge\nExec=huge\n" + std::string(DesktopEntries::maxFileBytes, '#'));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

    std::filesystem::path folder_;
};

TEST_F(DesktopEntriesTest, BinariesFindTheirApplication) {
    DesktopEntries entries({folder_});
    struct Case {
        const char* binary;
        const char* id;  // empty: none
        const char* name;
    } cases[] = {
        {"/opt/player/bin/playerd", "org.example.Player", "Player"},  // Exec's program, past env
        {"tuner app", "kde-org.kde.Tuner", "Tuner"},                   // a quoted program; a file ID below a subfolder
        {"TUNER-GTK", "kde-org.kde.Tuner", "Tuner"},                   // StartupWMClass, any letter case
        {"launcher", "firefox", "Firefox"},                            // only the [Desktop Entry] group counts
        {"firefox", "firefox", "Firefox"},                             // the file ID
        {"chat", "org.example.Chat", "Chat"},                          // the file ID's last piece
        {"secret", "", ""},                                            // a hidden entry
        {"notes", "", ""},                                             // no [Desktop Entry] group
        {"huge", "", ""},                                              // over the size cap
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary);
        auto entry = entries.match(c.binary);
        if (c.id[0] == 0) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->id, c.id);
        EXPECT_EQ(entry->name, c.name);
    }
}

// Files in the applications folders are anyone's: a named pipe, a link to a device, a folder or noise
// named like a .desktop file is passed over without blocking the scan, and the real entries still count.
TEST_F(DesktopEntriesTest, HostileFilesArePassedOverWithoutBlocking) {
    ASSERT_EQ(::mkfifo((folder_ / "pipe.desktop").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder_ / "zero.desktop");
    std::filesystem::create_symlink(folder_ / "pipe.desktop", folder_ / "linkedpipe.desktop");
    std::filesystem::create_directories(folder_ / "dir.desktop");
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += char((i * 7919) & 0xff);
    write("noise.desktop", noise);
    quill::test::Watchdog watchdog("a scan of hostile .desktop files");
    DesktopEntries entries({folder_});
    for (const char* binary : {"pipe", "zero", "linkedpipe", "dir", "noise"}) EXPECT_FALSE(entries.match(binary).has_value()) << binary;
    ASSERT_TRUE(entries.match("chat").has_value());
    EXPECT_EQ(entries.match("chat")->id, "org.example.Chat");
}

}  // namespace
