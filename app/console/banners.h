#pragma once
// The console's two banners below the header bar.
//
// NoticeBanner shows the model's single notice: a warning mark, the text (wrapping, so a long notice
// grows the banner), for a notice about the permission to hear other applications the keys "Setup
// Guide", "Open Settings" and "Try Again", and always a dismiss key. DeviceAlertBanner shows the
// settled device changes: a symbol chosen by the first arrival, the title and up to four lines, and,
// when outputs arrived, a key that sends the playing application there and an "Add to…" menu; the
// pointer resting on it holds it up, Esc and "Dismiss" hide it. It draws the machined body or, while
// the stored interface is porcelain, the porcelain body.
//
// Both follow the model by themselves: each rebuilds its content when its value changes and is hidden
// while the model holds none, so the console root only places them. Plain points, not scaled.

#include "app/model/device_alert.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QMenu;
class QShortcut;

namespace quill {

class AudioModel;
class TextView;
class GlyphView;

class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    NoticeBanner(AudioModel& model, QWidget* parent = nullptr);

    TextView* textView() const { return text_; }
    QAbstractButton* setupGuideKey() const { return guide_; }
    QAbstractButton* openSettingsKey() const { return settings_; }
    QAbstractButton* tryAgainKey() const { return retry_; }
    QAbstractButton* dismissKey() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    AudioModel& model_;
    TextView* text_;
    QAbstractButton* guide_;
    QAbstractButton* settings_;
    QAbstractButton* retry_;
    QAbstractButton* dismiss_;
};

class DeviceAlertBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownLines = 4;

    DeviceAlertBanner(AudioModel& model, QWidget* parent = nullptr);

    // The symbol image of an alert: the first arrival decides, its transport before its kind.
    static QString symbol(const DeviceAlert& alert);
    // The "Add to…" menu for these new outputs: the playing then the open applications, one section per
    // output when there are several.
    static QMenu* addMenu(AudioModel& model, const std::vector<DeviceArrival>& outputs, bool porcelain,
                          QWidget* parent);

    bool porcelain() const { return porcelain_; }
    const std::optional<DeviceAlert>& alert() const { return alert_; }
    // The pieces of the current body (none when absent).
    GlyphView* icon() const { return icon_; }
    TextView* title() const { return title_; }
    std::vector<TextView*> lines() const { return lines_; }
    QAbstractButton* routeKey() const { return route_; }
    QAbstractButton* addKey() const { return add_; }
    QMenu* menu() const;
    QAbstractButton* dismissKey() const { return dismiss_; }

    // For a banner that leaves with its owner's transition: when the alert goes, the last body stays,
    // inert, until finishLeaving() hides it.
    void setLingers(bool lingers) { lingers_ = lingers; }
    bool leaving() const { return leaving_; }
    void finishLeaving();
    // How far the banner is in, 0 to 1: its opacity while it comes and goes.
    void setPresence(double presence);
    double presence() const { return presence_; }

Q_SIGNALS:
    // After the banner followed a change of the model's alert.
    void alertChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void rebuild();
    void clearBody();
    AudioModel& model_;
    std::optional<DeviceAlert> alert_;
    std::optional<DeviceAlert> painted_;  // the alert whose body is shown, also while it leaves
    bool lingers_ = false;
    bool leaving_ = false;
    double presence_ = 1;
    bool porcelain_ = false;
    bool held_ = false;
    QWidget* body_ = nullptr;
    GlyphView* icon_ = nullptr;
    TextView* title_ = nullptr;
    std::vector<TextView*> lines_;
    QAbstractButton* route_ = nullptr;
    QAbstractButton* add_ = nullptr;
    QPointer<QMenu> menu_;
    QAbstractButton* dismiss_ = nullptr;
    QShortcut* escape_;
};

}  // namespace quill
