/*
 * Builds the scenes views behind plain QWidget and QDialog pointers, so that callers such as the
 * header bar need none of the views' own headers. The menu key and the sheet share one theme
 * state.
 */
#include "app/console/console_scenes.h"

#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/scenes/events_drawer.h"
#include "app/scenes/scenes_menu.h"
#include "app/scenes/scenes_sheet.h"

#include <QDialog>
#include <QWidget>

namespace quill {

QWidget* makeScenesMenuKey(AudioModel& model, QWidget* parent) {
    auto* key = new ScenesMenu(model, ThemeState::shared(), parent);
    key->setObjectName("scenesMenuKey");
    return key;
}

QDialog* makeScenesSheet(AudioModel& model, QWidget* window) {
    return new ScenesSheet(model, ThemeState::shared(), window);
}

QWidget* makeEventsDrawer(AudioModel& model, QWidget* parent) {
    return new EventsDrawer(model, model.events(), parent);
}

}  // namespace quill
