/*
 * Wraps the desktop's tray icon and reduces its activations to one callback with a
 * primary-or-secondary flag. Until install() has created the icon, geometry() returns nothing and
 * popUp() opens its menu at the pointer.
 */
#include "app/shell/status_item.h"

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>

namespace quill {

TrayStatusItem::TrayStatusItem() = default;
TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::install(const QIcon& icon, const QString& tooltip) {
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
    tray_->setToolTip(tooltip);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!clicked) return;
        const bool meta = QApplication::queryKeyboardModifiers() & Qt::MetaModifier;
        // A context activation counts as secondary whatever keys are held, while a trigger or
        // double click does so with Meta down. Other reasons, such as a middle click, match
        // neither branch and are dropped.
        if (reason == QSystemTrayIcon::Context) clicked(true);
        else if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) clicked(meta);
    });
    tray_->show();
}

std::optional<QRect> TrayStatusItem::geometry() const {
    if (!tray_) return std::nullopt;
    const QRect g = tray_->geometry();
    if (!g.isValid() || g.isEmpty()) return std::nullopt;
    return g;
}

bool TrayStatusItem::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayStatusItem::popUp(QMenu& menu) {
    const auto g = geometry();
    menu.exec(g ? g.value().bottomLeft() : QCursor::pos());
}

}  // namespace quill
