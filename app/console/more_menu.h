#pragma once
// The header bar's last key: an ellipsis in a circle that opens the console's settings and less frequent
// commands. The menu is built afresh each time it opens, from the model's and the theme's values now;
// each item writes one value or makes one call, and the menu keeps nothing.

#include <QAbstractButton>
#include <QPointer>

#include <QMenu>

namespace quill {

class AudioModel;
class ThemeState;

class MoreMenu : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double symbolSize = 17;

    MoreMenu(AudioModel& model, ThemeState& theme, QWidget* parent = nullptr);

    // The duck depth the picker marks: the nearest of 6, 12 and 18 dB, the smaller on a tie.
    static float shownDuckDepth(float depthDB);

    // A fresh menu of the values now (owned by this key, replacing the last one built).
    QMenu* buildMenu();
    // The menu last built or shown.
    QMenu* menu() const { return menu_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AudioModel& model_;
    ThemeState& theme_;
    QPointer<QMenu> menu_;
};

}  // namespace quill
