/*
 * Words one refused start three ways from the same reason and optional remedy: a terminal line, an
 * alert, and a message box built from that alert.
 */
#include "app/shell/refused_start.h"

#include "app/services/desktop_stand_ins.h"

#include <QMessageBox>

namespace quill {

namespace {

// Raises only an ASCII a to z, so a text that starts with a path or a multi-byte letter keeps its
// first byte; an empty text stays empty instead of becoming a lone full stop.
std::string sentence(std::string text) {
    if (text.empty()) return text;
    if (text.front() >= 'a' && text.front() <= 'z') text.front() = char(text.front() - 'a' + 'A');
    return text + ".";
}

}  // namespace

std::string RefusedStart::line() const {
    return "Quillotone cannot start: " + reason + (remedy.empty() ? "" : "; " + remedy);
}

Alert RefusedStart::alert() const {
    Alert alert;
    alert.message = "Quillotone cannot start";
    alert.informative = sentence(reason) + (remedy.empty() ? "" : " " + sentence(remedy));
    alert.buttons = {"Quit"};
    alert.cancel = 0;
    return alert;
}

QMessageBox* RefusedStart::window() const {
    QMessageBox* box = QtAlerts::box(alert());
    box->setIcon(QMessageBox::Warning);
    return box;
}

}  // namespace quill
