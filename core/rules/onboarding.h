#pragma once
// When the setup guide is offered, and its pages.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quill::Onboarding {

inline constexpr int currentVersion = 1;
// Preference key: the guide version the user last completed (an integer; absent reads as 0).
inline constexpr std::string_view completedKey = "onboardingCompletedVersion";
// Frames a check must see before silence counts as an answer: 0.2 s at 48 kHz.
inline constexpr std::uint64_t minFramesForVerdict = 9600;

enum class Step : int { welcome = 0, permission = 1, testTone = 2, done = 3 };
inline constexpr std::array<Step, 4> allSteps{Step::welcome, Step::permission, Step::testTone, Step::done};
std::optional<Step> stepFromRaw(int raw);

// Offered at a launch by hand to someone who has not completed this version and routes nothing yet.
bool shouldShow(int completedVersion, bool launchedAtLogin, int savedRouteCount);

}  // namespace quill::Onboarding
