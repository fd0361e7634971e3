#pragma once
// A speaker calibration that failed: the sentence shown to the user.

#include <string>

namespace quill {

struct CalibrationProblem {
    std::string message;
    friend bool operator==(const CalibrationProblem&, const CalibrationProblem&) = default;
};

}  // namespace quill
