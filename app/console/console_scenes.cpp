#include "app/console/console_scenes.h"

#include "app/kit/chrome.h"
#include "app/model/audio_model.h"

#include <QDialog>
#include <QWidget>

namespace quill {

QWidget* makeScenesMenuKey(AudioModel&, QWidget* parent) {
    auto* key = new ConsoleKey(QStringLiteral("SCENES"), parent);
    key->setObjectName("scenesMenuKey");
    key->setToolTip(QStringLiteral("Scenes"));
    return key;
}

QDialog* makeScenesSheet(AudioModel&, QWidget* window) {
    auto* sheet = new QDialog(window);
    sheet->setObjectName("scenesSheet");
    sheet->setWindowTitle(QStringLiteral("Scenes"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(560, 520);
    return sheet;
}

QWidget* makeEventsDrawer(AudioModel&, QWidget* parent) {
    auto* drawer = new QWidget(parent);
    drawer->setObjectName("eventsDrawer");
    drawer->setFixedWidth(360);
    return drawer;
}

}  // namespace quill
