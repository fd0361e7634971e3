// Saving the settings to a disk that is full: the console shows one notice naming the file and why,
// keeps every change in memory, and saves (and says so) once there is room again. The disk is a small
// tmpfs mounted over the test's folder where the test may mount one; else the folder is made read-only
// (which binds only a user other than root).
#include "app/console/banners.h"
#include "app/console/body_pieces.h"
#include "core/state/settings_file.h"
#include "tests/app/console/console_fixture.h"

#include <sys/mount.h>

#include <fstream>
#include <sstream>

namespace quill::test {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SaveNotice : public ConsoleFixture {
protected:
    void TearDown() override {
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        ConsoleFixture::TearDown();
    }

    // Makes saving into the folder fail; false when neither way works here.
    bool breakTheDisk() {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0) {
            mounted = true;
            // Fill it: the next save finds no room.
            std::ofstream filler(folder / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
            problem = "cannot be written because the disk is full";
            return true;
        }
        if (::geteuid() == 0) return false;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::replace);
        problem = "cannot be written because its folder is read-only";
        return true;
    }
    void mendTheDisk() {
        if (mounted) std::filesystem::remove(folder / "filler");
        else std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }

    QString bannerText() const {
        auto* banner = static_cast<NoticeBanner*>(view->noticeBanner());
        return banner->isVisible() ? banner->textView()->text() : QString();
    }

    bool mounted = false;
    std::string problem;
};

TEST_F(SaveNotice, AFullDiskShowsTheNoticeOnceLosesNothingAndSavesWhenThereIsRoom) {
    MainView& v = console();
    if (!breakTheDisk()) GTEST_SKIP() << "no tmpfs can be mounted and root writes to a read-only folder";
    const std::filesystem::path file = manager->settings().url();

    click(v.headerBar()->powerButton());
    settle(0.5);
    ASSERT_TRUE(model->paused());
    const QString told = bannerText();
    EXPECT_TRUE(told.startsWith("Couldn't save your settings: ")) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromStdString(file.string() + " " + problem))) << told.toStdString();
    EXPECT_TRUE(manager->settings().file().paused) << "the change is held in memory";

    // Told once: dismissed, the same trouble does not raise it again; every change is still held.
    click(static_cast<NoticeBanner*>(v.noticeBanner())->dismissKey());
    manager->settings().remove(kPlayer);
    model->refresh();
    model->retryFailedSaves();
    settle(0.2);
    EXPECT_TRUE(bannerText().isEmpty());
    EXPECT_FALSE(SettingsFile::decode(contents(file)).has_value() &&
                 SettingsFile::decode(contents(file))->paused) << "nothing reached the disk yet";

    // Room again: the next housekeeping retry saves everything held and says so.
    mendTheDisk();
    model->retryFailedSaves();
    settle(0.2);
    EXPECT_EQ(bannerText().toStdString(), std::string(AudioModel::savedAgainText));
    const auto saved = SettingsFile::decode(contents(file));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->paused);
    ASSERT_EQ(saved->routes.size(), 1u);
    EXPECT_EQ(saved->routes[0].bundleID, kRadio);
    EXPECT_FALSE(manager->settings().saveProblem());
}

}  // namespace
}  // namespace quill::test
