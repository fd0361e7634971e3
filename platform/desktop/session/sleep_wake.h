#pragma once
// Sleep and wake of the machine. The program's source is logind's PrepareForSleep signal on the system
// bus (true before sleeping, false after waking); tests drive a source directly.

#include <functional>
#include <memory>

namespace quill::desktop {

class SleepWakeSource {
public:
    virtual ~SleepWakeSource() = default;
    std::function<void()> willSleep;
    std::function<void()> didWake;
    // Delivers one change as the system would.
    void prepareForSleep(bool sleeping) {
        if (sleeping && willSleep) willSleep();
        if (!sleeping && didWake) didWake();
    }
};

// logind's signal when the system bus answers; without one it never fires.
std::unique_ptr<SleepWakeSource> makeLogindSleepWake();

}  // namespace quill::desktop
