#pragma once
// Where the scenes views enter the console: the header bar's scenes menu key, the scenes sheet and the
// events drawer, built by the scenes views.

class QDialog;
class QWidget;

namespace quill {

class AudioModel;

// The header bar's scenes menu key.
QWidget* makeScenesMenuKey(AudioModel& model, QWidget* parent);
// The scenes sheet, 560 x 520, window-modal on `window`; not yet opened.
QDialog* makeScenesSheet(AudioModel& model, QWidget* window);
// The events drawer shown at the console's right.
QWidget* makeEventsDrawer(AudioModel& model, QWidget* parent);

}  // namespace quill
