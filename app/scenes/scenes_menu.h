#pragma once
// Quick access to scenes. SceneMenuItems is a menu filled from the model each time it opens: every
// scene for recall (name, four spaces and its shortcut; a check mark while it is on the console; its
// summary as tooltip), "Save Current as Scene…" and, in the header bar's menu, "Manage Scenes…".
// ScenesMenu is the header bar's "SCENES" key that opens it, labelled in the look in use.

#include "app/kit/state/porcelain_ink.h"
#include "core/state/console_scene.h"

#include <QAbstractButton>
#include <QMenu>

namespace quill {

class AudioModel;
class ThemeState;

class SceneMenuItems : public QMenu {
    Q_OBJECT
public:
    SceneMenuItems(AudioModel& model, bool showsManage, QWidget* parent = nullptr);
    // The title of a scene's item: its name, and four spaces and "⌃⌥n" for the first nine.
    static QString title(const AudioModel& model, const ConsoleScene& scene);
    // Rebuilds the items from the model now (also done each time the menu opens).
    void fill();

private:
    AudioModel& model_;
    bool showsManage_;
};

// The porcelain label of the scenes key: the stacked-tiles symbol and "SCENES", 11 points, medium,
// tracking 3.52, in the ink's text colour.
class PorcelainScenesKeyLabel {
public:
    static QSize size();
    static void paint(QPainter& painter, const QRectF& rect, const PorcelainInk& ink);
};

class ScenesMenu : public QAbstractButton {
    Q_OBJECT
    // Only the symbol, without "SCENES": how the key gives way in a short header bar.
    Q_PROPERTY(bool symbolOnly READ symbolOnly WRITE setSymbolOnly)
public:
    ScenesMenu(AudioModel& model, ThemeState& theme, QWidget* parent = nullptr);
    SceneMenuItems* menu() const { return menu_; }
    bool porcelain() const;
    QSize sizeHint() const override;
    bool symbolOnly() const { return symbolOnly_; }
    void setSymbolOnly(bool on);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeState& theme_;
    SceneMenuItems* menu_;
    bool symbolOnly_ = false;
};

}  // namespace quill
