#pragma once
// A start that cannot go on (a settings or preferences path that holds something other than a file of
// ours, a lock folder others can reach): one line on the terminal, and, with a display, a window that
// says the same, since a start from the desktop's menu has no terminal to read. The program then exits
// with status 1, once the window is closed or a stop signal comes.

#include "app/model/desktop_services.h"

#include <string>

class QMessageBox;

namespace quill {

struct RefusedStart {
    std::string reason;  // "the settings file /home/u/Music is a folder, not a file"
    std::string remedy;  // "move it away, or choose another file with --settings"; may be empty

    // "Quillotone cannot start: <reason>; <remedy>"
    std::string line() const;
    // "Quillotone cannot start", then the reason and the remedy as sentences, and one button, "Quit".
    Alert alert() const;
    // The window of the alert (not shown), with a warning sign.
    QMessageBox* window() const;
};

}  // namespace quill
