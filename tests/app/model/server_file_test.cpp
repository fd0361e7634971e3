// A file the audio server keeps for the program (PipeWire's JACK give-back file) that cannot be written is
// told as a failed save is: the same notice, naming the file and why, and a notice when it is written again.
#include "tests/app/model/model_fixture.h"

namespace quill::test {
namespace {

class ServerFile : public ModelFixture {};

TEST_F(ServerFile, AFileOfTheServersThatCannotBeWrittenIsToldAsAFailedSave) {
    makeModel();
    const std::string problem = "/run/state/Quillotone/jack-links.json cannot be written because the disk is full";
    server->setFileProblem(problem);
    model->retryFailedSaves();  // as the shell's one-second tick does
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, AudioModel::saveProblemText({problem}));
    model->retryFailedSaves();
    EXPECT_EQ(announcer->said.size(), 1u) << "told once";

    server->setFileProblem("");
    model->retryFailedSaves();
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, AudioModel::savedAgainText);
}

}  // namespace
}  // namespace quill::test
