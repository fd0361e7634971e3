#pragma once
// The console's top row: wordmark, status display (which opens and closes the events drawer), "Set Up
// App", the power key, the scenes menu, the clear-solo key, the Now Playing, visualiser and sky keys and
// the More menu, on a drag area that moves the title-less window. Plain points, not scaled.

#include "app/kit/chrome.h"
#include "app/model/app_entry.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace quill {

class ConsoleTransition;

class AudioModel;
class MoreMenu;
class WindowDragArea;
class ClearSoloButton;

// A console key whose label is a symbol, optionally followed by a tracked text, in a colour of its own.
class HeaderKey : public ConsoleKey {
    Q_OBJECT
    Q_PROPERTY(bool symbolOnly READ symbolOnly WRITE setSymbolOnly)
public:
    struct Label {
        QString symbol;
        QString text;
        Color colour;
        double fontSize = 12;
        double symbolSize = 13;
        double tracking = 1;
        QSize frame;  // a fixed label frame for symbol-only keys; empty for text keys
    };
    HeaderKey(const Label& label, QWidget* parent = nullptr, ConsoleButtonStyle style = {});
    void setLabel(const Label& label);
    const Label& label() const { return label_; }
    // Symbol only, in the frame of the symbol keys: how a text key gives way in a short header. The
    // text stays its accessible name; the tooltip says what the key does.
    void setSymbolOnly(bool on);
    bool symbolOnly() const { return symbolOnly_; }
    static constexpr QSize symbolFrame{26, 22};
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Label label_;
    bool symbolOnly_ = false;
};

// One line saying what the router does, on a well, with a lamp; the model's status values drawn as
// given. Clicking anywhere on it emits clicked().
class StatusDisplayView : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double fontSize = 10;
    static constexpr double smallestScale = 0.8;
    explicit StatusDisplayView(StatusDisplay status, QWidget* parent = nullptr);
    void setStatus(const StatusDisplay& status);
    const StatusDisplay& status() const { return status_; }
    // The text as drawn: upper-cased.
    QString shownText() const;
    // The least width that still shows the whole text: shrunk to 0.8 of its size, as it may be before
    // it is cut.
    double wholeWidth() const { return naturalWidth(status_, smallestScale); }
    Color textColour() const;
    Color lampColour() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A change of text: the old text fades out as the new one fades in, and the display eases to its new
    // width (0.25 s, ease-in-out); under reduce motion it only cross-fades.
    ConsoleTransition* textTransition() const { return fade_; }
    // The text on its way out while it fades; none at rest.
    const std::optional<StatusDisplay>& fadingStatus() const { return fading_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double naturalWidth(const StatusDisplay& status, double scale = 1) const;
    void paintText(QPainter& p, const StatusDisplay& status, double opacity) const;
    StatusDisplay status_;
    std::optional<StatusDisplay> fading_;
    double widthFrom_ = 0;
    ConsoleTransition* fade_;
};

class PowerButton : public HeaderKey {
    Q_OBJECT
public:
    PowerButton(bool on, std::function<void()> toggle, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }

private:
    bool on_ = true;
    std::function<void()> toggle_;
};

class PlayerButton : public HeaderKey {
    Q_OBJECT
public:
    explicit PlayerButton(AudioModel& model, QWidget* parent = nullptr);
};

class VisualsButton : public HeaderKey {
    Q_OBJECT
public:
    explicit VisualsButton(AudioModel& model, QWidget* parent = nullptr);

private:
    void sync();
    AudioModel& model_;
};

class SkyToggle : public HeaderKey {
    Q_OBJECT
public:
    explicit SkyToggle(AudioModel& model, QWidget* parent = nullptr);

Q_SIGNALS:
    // Just before the key switches the look, which it does with a 0.35 s animation.
    void aboutToToggle();

private:
    void sync();
    AudioModel& model_;
};

class HeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 50;
    static constexpr int spacing = 10;
    static inline const QString pausedText = QStringLiteral("Paused \u00B7 apps play as usual");
    static inline const QString helpSuffix = QStringLiteral(" \u00B7 Click for the events log.");

    explicit HeaderBar(AudioModel& model, QWidget* parent = nullptr);

    // How far an item's drawing reaches beyond its face on each side (a key's shadow, the wordmark's
    // glow): the row keeps the faces `spacing` apart.
    static QMargins overflow(const QWidget* item);

    // The status display's text and tooltip for the model now.
    static QString statusText(const AudioModel& model);
    static QString statusHelp(const AudioModel& model);

    // The keys with a text that give way, one after the other, to a header too short for the whole row:
    // they show only their symbol (their property "symbolOnly"), so that the wordmark, every key and the
    // status stay whole and apart.
    std::vector<QWidget*> keysGivingWay() const { return {visuals_, setUp_, scenes_, power_}; }
    // The width the row takes with the keys as they are now and the status text whole.
    int neededWidth() const;

    StatusDisplayView* statusDisplay() const { return status_; }
    HeaderKey* setUpKey() const { return setUp_; }
    PowerButton* powerButton() const { return power_; }
    QWidget* scenesMenu() const { return scenes_; }
    ClearSoloButton* clearSoloButton() const { return clearSolo_; }
    PlayerButton* playerButton() const { return player_; }
    VisualsButton* visualsButton() const { return visuals_; }
    SkyToggle* skyToggle() const { return sky_; }
    MoreMenu* moreMenu() const { return more_; }
    WindowDragArea* dragArea() const { return drag_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void giveWay();
    AudioModel& model_;
    WindowDragArea* drag_;
    QWidget* wordmark_;
    StatusDisplayView* status_;
    HeaderKey* setUp_;
    PowerButton* power_;
    QWidget* scenes_;
    ClearSoloButton* clearSolo_;
    PlayerButton* player_;
    VisualsButton* visuals_;
    SkyToggle* sky_;
    MoreMenu* more_;
};

}  // namespace quill
