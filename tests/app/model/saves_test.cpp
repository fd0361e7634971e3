// Saves that fail, as the model tells them: one notice naming the file and why, the change kept in
// memory, and a notice when a retry saves it.
#include "platform/desktop/preference_store.h"
#include "tests/app/model/model_fixture.h"

#include <QDir>

#include <fstream>

namespace quill::test {
namespace {

class Saves : public ModelFixture {};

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
