#pragma once
// The not-running tray: the low well along the bottom of the console with one icon per application set
// up but not running, and per installed media application not yet on the console. A click on an icon
// (or its context menu's first item) opens a popover below it holding the application's full channel
// strip, always full-width whatever the console's narrow setting, so a speaker, level or equaliser can
// be chosen before the application ever plays. The tray is drawn in plain points; the popover's strip
// at the console's scale.

#include "app/console/balloon.h"
#include "app/model/app_entry.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace quill {

class AudioModel;
class Balloon;
class ChannelStrip;
class TextView;

// The popover of a tray icon: a panel with its arrow on the top edge, pointing at the icon; it goes
// away when closed or on a click outside.
class TrayPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int arrowLength = 8;
    static constexpr int margin = 14;
    TrayPopover(AudioModel& model, const AppEntry& entry, QWidget* anchor);
    ChannelStrip* strip() const { return strip_; }
    // Below the icon with the arrow on top, unless the screen has no room there.
    bool arrowOnTop() const { return arrowOnTop_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ChannelStrip* strip_;
    bool arrowOnTop_ = true;
};

class TrayIcon : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 30;
    static constexpr double hoverScale = 1.18;

    TrayIcon(AudioModel& model, const AppEntry& entry, QWidget* parent);
    const AppEntry& entry() const { return entry_; }
    void setEntry(const AppEntry& entry);
    bool setUp() const { return entry_.preference.has_value(); }
    double iconOpacity() const { return setUp() ? 1.0 : 0.75; }
    bool lampShown() const { return setUp(); }
    // The description: tooltip and accessibility label.
    QString description() const;

    bool hovering() const { return hovering_; }
    double scale() const { return scale_; }
    ConsoleTransition* hoverTransition() const { return hover_; }

    // Opens the strip's popover (a click does the same); the one open now, if any.
    void openPopover();
    TrayPopover* popover() const { return popover_; }
    // The context menu: "Set Up <name>…" and "Remove from Console".
    QMenu* makeContextMenu(QWidget* parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);
    AudioModel& model_;
    AppEntry entry_;
    bool hovering_ = false;
    double scale_ = 1.0, scaleFrom_ = 1.0;
    ConsoleTransition* hover_;
    QImage image_;  // drawn once per application, not per frame of the hover spring
    QPointer<TrayPopover> popover_;
};

class NotRunningTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int trayHeight = 48;
    NotRunningTray(AudioModel& model, QWidget* parent = nullptr);
    std::vector<TrayIcon*> icons() const;
    TrayIcon* icon(const std::string& id) const;
    // "Every app on the console is open" while the list is empty.
    QString emptyText() const;
    // The layer in which icons travel to and from the strips; none: they come and go at once.
    void setBalloon(Balloon* balloon);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    AudioModel& model_;
    QPointer<Balloon> balloon_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    TextView* empty_;
    std::vector<std::pair<std::string, TrayIcon*>> icons_;
};

}  // namespace quill
