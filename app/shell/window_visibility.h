#pragma once
// Whether one window can really be seen: shown, not minimised, exposed on screen (Qt's stand-in for
// "not covered by other windows") and the application not hidden. The flag changes only through
// update() and the window's close; the hook runs only on a change.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quill {

class WindowVisibility : public QObject {
    Q_OBJECT
public:
    explicit WindowVisibility(QObject* parent = nullptr);
    ~WindowVisibility() override;

    bool visible() const { return visible_; }
    std::function<void(bool)> onChange;

    // Tracks `window` (not owned; the tracker never keeps it alive) and checks it at once.
    void attach(QWidget* window);
    void update();
    QWidget* window() const { return window_; }

    // "Hide Quillotone" and "Show All": every tracker re-checks.
    static void setApplicationHidden(bool hidden);
    static bool applicationHidden();
    // Exposure as the window system reports it; tests replace it.
    static std::function<bool(const QWidget&)>& exposure();
    // Run when the window manager gives back a tracked window (de-minimised or mapped again) while the
    // application counts as hidden: the user brought the application back by the desktop's own means.
    static std::function<void()>& broughtBack();

signals:
    void visibleChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publish(bool value);
    void confirmShownAgain();
    void watchHandle();
    QPointer<QWidget> window_;
    bool visible_ = false;
};

}  // namespace quill
