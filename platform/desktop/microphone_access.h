#pragma once
// Whether the program may record from a microphone. The desktop asks nobody here: the state is one the
// simulated world (or a test) sets, authorised until told otherwise. A request while the state is
// undetermined is answered on another thread, as the operating system answers its prompt; the answer
// given becomes the state.

#include <functional>

namespace quill::desktop {

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

namespace MicrophoneAccess {

MicrophoneAuthorization status();
// Calls `completion(granted)` once, on a thread of its own: true when authorised (at once, or by the
// scripted answer to the prompt while undetermined), false when denied or restricted.
void request(std::function<void(bool granted)> completion);

// The world's settings: the state, and what the prompt answers while it is undetermined.
void set(MicrophoneAuthorization status, bool promptAnswer = true);
// Waits until every answer handed out so far has been delivered (tests, and an orderly exit).
void waitForAnswers();

}  // namespace MicrophoneAccess
}  // namespace quill::desktop
