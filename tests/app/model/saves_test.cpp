// Saves that fail, as the model tells them: one notice naming the file and why, the change kept in
// memory, and a notice when a retry saves it.
#include "platform/desktop/preference_store.h"
#include "tests/app/model/edit_fixture.h"

#include <QDir>

#include <fstream>

namespace quill::test {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Saves : public EditFixture {};

TEST_F(Saves, APreferencesSaveThatFailsIsToldKeptAndSavedByARetry) {
    start();
    const std::filesystem::path path = folder / "prefs" / "preferences.json";
    auto file = std::make_shared<desktop::FilePreferenceStore>(path);
    model = std::make_unique<AudioModel>(manager, services, file);
    std::ofstream(folder / "prefs") << "a file where the folder should be";

    model->setCompactStrips(true);
    model->retryFailedSaves();  // as the shell's one-second tick does
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, "Couldn't save your settings: " + path.string() +
                                         " cannot be written because its folder is not a folder. Your changes are kept "
                                         "while Quillotone runs and saved as soon as the file can be written.");
    EXPECT_FALSE(model->notice()->needsPermission);
    EXPECT_TRUE(model->compactStrips());
    EXPECT_EQ(announcer->said.size(), 1u) << "told once";
    model->retryFailedSaves();
    EXPECT_EQ(announcer->said.size(), 1u);

    std::filesystem::remove(folder / "prefs");
    std::filesystem::create_directories(folder / "prefs");
    model->retryFailedSaves();
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, AudioModel::savedAgainText);
    EXPECT_EQ(desktop::FilePreferenceStore(path).boolValue(AudioModel::compactStripsKey), true);
}

// The first change after the settings file became unwritable routes a music app: the suggestion its click
// raises does not cover the failed save, and neither does any later notice until the user dismisses it;
// then the same trouble is not told again, other notices show, and a save that works says so.
TEST_F(Saves, AFailingSaveOutranksEveryOtherNoticeUntilTheUserDismissesIt) {
    catalogue->add(kPlayer, "Player", "public.app-category.music");
    open();
    const std::filesystem::path file = folder / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    const std::string failed = *AudioModel::saveProblemText({file.string() + " is a folder, not a file"});

    model->setOutput(std::string(kUSB), entry(kPlayer));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, failed) << "not the equaliser suggestion of the same click";
    model->setNotice(Notice("That output isn't connected any more.", false));
    model->setNotice(std::nullopt);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, failed) << "it stands until the save works or the user dismisses it";
    model->setMuted(true, entry(kPlayer));
    model->retryFailedSaves();
    EXPECT_EQ(model->notice()->text, failed);
    // Only the permission notice, which needs the user's hand, covers it for a while.
    model->setNotice(Notice("Quillotone needs permission to hear other apps.", true));
    EXPECT_TRUE(model->notice()->needsPermission);
    model->dismissNotice();
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, failed) << "back once the permission notice goes";

    model->dismissNotice();
    EXPECT_FALSE(model->notice());
    model->setPaused(true);
    model->retryFailedSaves();
    EXPECT_FALSE(model->notice()) << "told once while the same trouble lasts";
    model->setNotice(Notice("Exported 2 scenes.", false));
    ASSERT_TRUE(model->notice()) << "a dismissed save notice holds no other back";
    model->dismissNotice();

    std::filesystem::remove_all(file);
    model->retryFailedSaves();
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, AudioModel::savedAgainText);
    const auto saved = SettingsFile::decode(contents(file));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->paused);
    ASSERT_EQ(saved->routes.size(), 1u);
    EXPECT_EQ(saved->routes[0].deviceUID, kUSB);
}

// At quit a failing save gets a last try; when that fails too, one sentence names the file.
TEST_F(Saves, AtQuitALastTryThenOneSentenceNamingTheFile) {
    open();
    EXPECT_EQ(model->lastSaveBeforeQuit(), std::nullopt) << "nothing to say while everything is saved";
    const std::filesystem::path file = folder / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    model->setPaused(true);
    const std::string home = QDir::homePath().toStdString();
    EXPECT_EQ(AudioModel::unsavedAtQuitText({home + "/q/settings.json is a folder, not a file"}),
              "Quillotone is quitting without saving your latest changes: ~/q/settings.json is a folder, not a file.");
    EXPECT_EQ(model->lastSaveBeforeQuit(),
              AudioModel::unsavedAtQuitText({file.string() + " is a folder, not a file"}));
    std::filesystem::remove(file);
    EXPECT_EQ(model->lastSaveBeforeQuit(), std::nullopt) << "the last try saved it";
    EXPECT_TRUE(SettingsFile::decode(contents(file))->paused);
}

TEST_F(Saves, TheNoticeWritesTheHomeFolderAsATildeAndJoinsBothFiles) {
    const std::string home = QDir::homePath().toStdString();
    EXPECT_EQ(AudioModel::saveProblemText({}), std::nullopt);
    EXPECT_EQ(AudioModel::saveProblemText({home + "/.config/Quillotone/settings.json cannot be written because the disk is full",
                                           home + "/.config/Quillotone/preferences.json cannot be written because the disk is full"}),
              "Couldn't save your settings: ~/.config/Quillotone/settings.json cannot be written because the disk is full; "
              "~/.config/Quillotone/preferences.json cannot be written because the disk is full. Your changes are kept while "
              "Quillotone runs and saved as soon as the file can be written.");
}

}  // namespace
}  // namespace quill::test
