/*
 * Filters the whole application's key events: each release leaves its scan code and timestamp
 * behind, and the next ShortcutOverride is compared with them. A repeat that matches a watched,
 * non-repeating action is claimed before Qt can trigger the shortcut.
 */
#include "app/shell/held_chords.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

namespace quill {

HeldChords::HeldChords(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

HeldChords::~HeldChords() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void HeldChords::watch(QAction* action) {
    if (action) actions_.emplace_back(action);
}

bool HeldChords::repeats(const QKeyEvent& press) const {
    if (press.isAutoRepeat()) return true;
    // Zero means nothing to compare: no release seen yet, an unknown scan code, or a press without
    // a timestamp.
    return press.timestamp() != 0 && releasedKey_ != 0 && press.nativeScanCode() == releasedKey_ &&
           press.timestamp() == releasedAt_;
}

bool HeldChords::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyRelease: {
            const auto* release = static_cast<QKeyEvent*>(event);
            releasedKey_ = release->nativeScanCode();
            releasedAt_ = release->timestamp();
            break;
        }
        case QEvent::ShortcutOverride: {
            auto* press = static_cast<QKeyEvent*>(event);
            if (!repeats(*press)) break;
            // The keypad modifier is dropped so that a chord pressed on the keypad still equals
            // the action's shortcut.
            const QKeyCombination pressed(press->modifiers() & ~Qt::KeypadModifier, Qt::Key(press->key()));
            const bool chord = std::any_of(actions_.begin(), actions_.end(), [&](const QPointer<QAction>& a) {
                // An action destroyed since watch() reads as null and is skipped. Only the first
                // key combination of the shortcut counts.
                return a && !a->autoRepeat() && !a->shortcut().isEmpty() && a->shortcut()[0] == pressed;
            });
            if (!chord) break;
            // Taken as the focused widget's own key: the chord's action does not run again.
            press->accept();
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quill
