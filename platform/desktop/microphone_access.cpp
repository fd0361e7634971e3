/*
 * Keeps one process-wide authorization state behind a mutex and answers each request on a new
 * thread, which waitForAnswers later joins.
 */
#include "platform/desktop/microphone_access.h"

#include <mutex>
#include <thread>
#include <vector>

namespace quill::desktop::MicrophoneAccess {
namespace {

struct State {
    std::mutex mutex;
    MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
    bool promptAnswer = true;
    std::vector<std::thread> answers;
};

State& state() {
    static State* s = new State;  // never destroyed: answers may still run at exit
    return *s;
}

}  // namespace

MicrophoneAuthorization status() {
    std::lock_guard lock(state().mutex);
    return state().status;
}

void request(std::function<void(bool granted)> completion) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    bool granted = s.status == MicrophoneAuthorization::authorized;
    // The first request settles the state, so later ones get the same answer without a prompt
    // until set() changes it.
    if (s.status == MicrophoneAuthorization::notDetermined) {
        granted = s.promptAnswer;
        s.status = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    // The answer is fixed before the thread starts, so a later set() cannot alter it.
    s.answers.emplace_back([completion = std::move(completion), granted] { completion(granted); });
}

void set(MicrophoneAuthorization status, bool promptAnswer) {
    std::lock_guard lock(state().mutex);
    state().status = status;
    state().promptAnswer = promptAnswer;
}

void waitForAnswers() {
    std::vector<std::thread> answers;
    {
        std::lock_guard lock(state().mutex);
        answers.swap(state().answers);
    }
    // Joined without the lock: a completion that calls status() would otherwise wait for a mutex
    // held by the thread joining it.
    for (auto& t : answers) t.join();
}

}  // namespace quill::desktop::MicrophoneAccess
