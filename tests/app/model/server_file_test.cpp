// A file the audio server keeps for the program (PipeWire's JACK give-back file) that cannot be written is
// told as a failed save is: the same notice, naming the file and why, and a notice when it is written again.
// What the server did outside the program's asking (a default output put back) is told in the console's
// notice (each seen in turn, none covering another) and the events log, each once.
#include "tests/app/model/model_fixture.h"

#include "core/hardware/ca_property.h"

#include <algorithm>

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

TEST_F(ServerFile, WhatTheServerDidIsToldOnceInTheConsoleAndTheEventsLog) {
    makeModel();
    const std::string first = "The desktop's default output was set to Quillotone's own output for Tunewell, which carries only "
                              "Tunewell's sound; Built-in Speakers is the default output again.";
    const std::string second = "The desktop's default output was set to Quillotone's own output for Harbour, which carries only "
                               "Harbour's sound; the desktop chooses the default output again.";
    server->postNotice(first);
    server->postNotice(second);
    manager->reconcile();
    // Both are seen, in turn: the first stands, the second waits until it goes.
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->text, first);
    model->dismissNotice();
    ASSERT_TRUE(model->notice()) << "the second notice was lost";
    EXPECT_EQ(model->notice()->text, second);
    model->dismissNotice();
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(std::count_if(announcer->said.begin(), announcer->said.end(), [&](const auto& a) { return a.first == first; }), 1);
    EXPECT_EQ(std::count_if(announcer->said.begin(), announcer->said.end(), [&](const auto& a) { return a.first == second; }), 1);
    auto told = [&](const std::string& text) {
        return std::count_if(manager->events().entries().begin(), manager->events().entries().end(),
                             [&](const LoggedEvent& e) { return e.message == text; });
    };
    EXPECT_EQ(told(first), 1);
    EXPECT_EQ(told(second), 1);
    manager->reconcile();
    EXPECT_EQ(told(second), 1) << "taken once";
    EXPECT_EQ(CAProperty::string(kSystemObject, CAProperty::address(hal::kServerNotice)), "");
}

}  // namespace
}  // namespace quill::test
