#pragma once
// The strip's menu behind its ellipsis key: the strip colour, the link group, whether the application
// also keeps playing on its usual output, solo safety, ducking under calls, the call-app mark, taking
// the strip off the console and forgetting the application. It keeps no state: every time it opens it
// is rebuilt from the model, and every item is one model call.

#include "app/strips/strip_key.h"

#include <optional>

class QMenu;

namespace quill {

class AudioModel;

class StripMenu : public EntryKey {
    Q_OBJECT
public:
    StripMenu(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    // Why "Also Play on Its Usual Output" cannot be switched on now; none when it can (or is on).
    static std::optional<QString> alsoPlayBlockReason(const AudioModel& model, const AppEntry& entry);
    static bool alsoPlays(const AppEntry& entry);

    // The menu as it shows now (rebuilt each time it opens).
    QMenu* menu() const { return menu_; }
    void rebuild();
    // Opens the menu under the key.
    void open();

    QString accessibleLabel() const override;
    QSize sizeHint() const override;

protected:
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void paintEvent(QPaintEvent*) override;
    void refresh() override;

private:
    QMenu* menu_;
};

}  // namespace quill
