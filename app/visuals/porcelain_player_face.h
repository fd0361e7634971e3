#pragma once
// The Now Playing window in the porcelain interface: a fixed 440 x 420 page with the heading, a row of
// style keys, the skin at 88 % on a raised panel and a one-line caption. The face only lays these out:
// the player view gives it the stored style word, the caption, the ink and the skin, and stores the
// word a key writes.

#include "app/kit/porcelain.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/visuals/player_skin_view.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace quill {

// One style key: the style's word, filled when selected, outlined otherwise; dimmed while pressed.
class PorcelainStyleKey : public PorcelainPickerKey {
    Q_OBJECT
public:
    PorcelainStyleKey(const QString& word, PorcelainInk ink, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    void setInk(PorcelainInk ink) { ink_ = ink; update(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QColor labelColor(const PorcelainInk& ink, bool selected);
    static QColor fillColor(const PorcelainInk& ink);  // of the selected key

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}  // the stored word decides

private:
    PorcelainInk ink_;
};

class PorcelainStylePicker : public QWidget {
    Q_OBJECT
public:
    // `write` stores a style's exact word (the two-way binding's setter).
    PorcelainStylePicker(std::string styleRaw, PorcelainInk ink, std::function<void(const std::string&)> write,
                         QWidget* parent = nullptr);
    // The binding's current word: the key with exactly that word is selected, any other word selects none.
    void setStyleRaw(const std::string& styleRaw);
    void setInk(PorcelainInk ink);
    const std::vector<PorcelainStyleKey*>& keys() const { return keys_; }

private:
    std::vector<PorcelainStyleKey*> keys_;
    std::function<void(const std::string&)> write_;
};

class PorcelainPlayerFace : public QWidget {
    Q_OBJECT
public:
    static constexpr int faceWidth = 440;
    static constexpr int faceHeight = 420;
    static constexpr double skinScale = 0.88;

    PorcelainPlayerFace(std::string styleRaw, QString caption, PorcelainInk ink,
                        std::function<void(const std::string&)> write, QWidget* parent = nullptr);

    void setStyleRaw(const std::string& styleRaw) { picker_->setStyleRaw(styleRaw); }
    void setCaption(const QString& caption);
    void setInk(PorcelainInk ink);
    // Hosts the skin (the device) on the panel, at 88 %.
    void hostSkin(PlayerSkinView* skin);

    PorcelainStylePicker* picker() const { return picker_; }
    const QString& caption() const { return caption_; }
    const PorcelainInk& ink() const { return ink_; }
    QRectF panelRect() const { return panel_; }
    QRectF captionRect() const { return captionRect_; }
    // The caption as it fits: shrunk down to 70 % of 20 points, then cut at its end.
    struct FittedCaption {
        QFont font;
        QString text;
    };
    static FittedCaption fitCaption(const QString& caption, double width);
    static QColor captionColor(const PorcelainInk& ink);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override { layoutFace(); }

private:
    void layoutFace();
    QString caption_;
    PorcelainInk ink_;
    PorcelainHeading* heading_;
    PorcelainStylePicker* picker_;
    PlayerSkinView* skin_ = nullptr;
    QRectF panel_;
    QRectF captionRect_;
};

}  // namespace quill
