#pragma once
// The shell's own windows: the frameless console window (dragged by its drag area, resized from its
// edges), the floating Now Playing panel and the Undo History panel; and the saving of a window's frame
// under its autosave name in the preferences.

#include "app/kit/window_drag_area.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

namespace quill {

namespace desktop { class PreferenceStore; }

// Thin strips along the edges and corners of a frameless window that resize it.
class ResizeEdges : public QObject {
    Q_OBJECT
public:
    static constexpr int thickness = 6;
    explicit ResizeEdges(QWidget* window);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QWidget* window_;
    std::vector<QWidget*> grips_;
};

// Restores a window's frame from the preferences and saves it whenever the user moves or resizes it.
class FrameAutosave : public QObject {
    Q_OBJECT
public:
    static std::string key(const std::string& name) { return "NSWindow Frame " + name; }
    // False (and nothing changed) when nothing usable is saved.
    static bool restore(QWidget& window, const desktop::PreferenceStore& store, const std::string& name);
    static void save(const QWidget& window, desktop::PreferenceStore& store, const std::string& name);
    // From now on the frame is saved after every move and resize.
    FrameAutosave(QWidget* window, desktop::PreferenceStore& store, std::string name);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    desktop::PreferenceStore& store_;
    std::string name_;
};

class ConsoleWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int firstWidth = 1180, firstHeight = 900;  // the minimum height wins over 780
    static constexpr int minimumWidth = 940, minimumHeight = 900;  // of the content, below the menu bar
    static constexpr const char* autosaveName = "QuillotoneConsoleWindow";
    explicit ConsoleWindow(QWidget* parent = nullptr);
    // The console's root view; until one is given the window is an empty drag area.
    void setContent(QWidget* content);
    // The main menu, laid on the chassis in the band above the header bar (where the title bar of a
    // window with a full-size content view would be), drawn in the look's own colours.
    void setMenu(QMenuBar* menu);
    QMenuBar* menu() const { return menu_; }
    static constexpr int menuLeft = 14, menuTop = 6;
    QWidget* content() const { return content_; }
    WindowDragArea* dragArea() const { return drag_; }

    // The available area (without panels and docks) of the screen a frame is on: the screen holding its
    // centre, else the one it overlaps most, else the primary screen. Tests replace it.
    static std::function<QRect(const QRect& frame)>& availableArea();
    // A frame within `available`: no larger than it, and moved into it; it keeps its size and place
    // where it already fits.
    static QRect fitted(const QRect& frame, const QRect& available);
    // Fits the window to the screen it is on: the content's minimum gives way where the screen is smaller
    // (the strips scroll), and the frame is shrunk and moved into the screen. Not while maximised or
    // full screen, where the window manager sizes it.
    void fitToScreen();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeMenu();
    void colourMenu();
    QPointer<QMenuBar> menu_;
    QWidget* content_ = nullptr;
    WindowDragArea* drag_ = nullptr;
};

}  // namespace quill
