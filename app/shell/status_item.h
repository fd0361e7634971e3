#pragma once
// The menu-bar status item: a square icon that toggles the mixer popover on a primary click and opens
// the status menu on a secondary click (or a click with Meta, which stands for the control key). The
// desktop's tray icon is behind this interface; tests hand in a fake.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace quill {

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void install(const QIcon& icon, const QString& tooltip) = 0;
    // Where the item sits on screen, when the desktop says.
    virtual std::optional<QRect> geometry() const = 0;
    // Opens the menu under the item (at the pointer when the desktop gives no place).
    virtual void popUp(QMenu& menu) = 0;
    // Whether the desktop shows status icons at all (a plain X server or a desktop without a tray does not).
    virtual bool available() const { return true; }
    // Set by the delegate: called with true for a secondary click.
    std::function<void(bool secondary)> clicked;
};

class TrayStatusItem final : public QObject, public StatusItem {
    Q_OBJECT
public:
    TrayStatusItem();
    ~TrayStatusItem() override;
    void install(const QIcon& icon, const QString& tooltip) override;
    std::optional<QRect> geometry() const override;
    void popUp(QMenu& menu) override;
    bool available() const override;

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace quill
