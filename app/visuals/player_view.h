#pragma once
// The Now Playing window's content: the loudest playing application on the chosen skin, in the classic
// layout (style segments, skin, caption on the chassis) or, with the porcelain interface, on the
// porcelain face. The animation clock is a timer at 15 frames a second that runs only while something
// plays, motion is not reduced and the window can be seen; each frame takes the wall clock's time, so a
// resumed animation shows the pose for now rather than going on from where it stopped.

#include "app/model/app_entry.h"
#include "app/visuals/player_inputs.h"
#include "app/visuals/player_skin_view.h"
#include "app/visuals/player_style.h"

#include <QAbstractButton>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quill {

class AudioModel;
class MeterStore;
class ThemeState;
class PorcelainPlayerFace;
namespace desktop { class PreferenceStore; }

// What the player reads of the application; `changed` fires when any of it may have changed.
class PlayerFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<AppEntry> playing() const = 0;
    virtual bool paused() const = 0;
    virtual float level(const AppEntry& entry) const = 0;
    virtual AppIcon icon(const AppEntry& entry) const { return entry.identity.icon(); }
signals:
    void changed();
};

// The app model's playing list and paused flag, and the meter store's level of each playing entry.
class ModelPlayerFeed final : public PlayerFeed {
    Q_OBJECT
public:
    ModelPlayerFeed(AudioModel& model, MeterStore& meters, QObject* parent = nullptr);
    std::vector<AppEntry> playing() const override;
    bool paused() const override;
    float level(const AppEntry& entry) const override;

private:
    void watchCells();
    AudioModel& model_;
    MeterStore& meters_;
    std::vector<QMetaObject::Connection> cellWatches_;
};

// The classic window's style picker: one segment per style, titled with its word; a stored word that
// names no style selects none.
class PlayerStyleSegments : public QWidget {
    Q_OBJECT
public:
    explicit PlayerStyleSegments(QWidget* parent = nullptr);
    void setStyleRaw(const std::string& word);
    // The selected segment, or -1.
    int selected() const { return selected_; }
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;
signals:
    void picked(const std::string& word);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pick(int index);
    int selected_ = -1;
};

class PlayerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewWidth = 440;
    static constexpr int viewHeight = 420;

    // On the app model and its meter store, the shared theme and the installed preferences.
    PlayerView(AudioModel& model, MeterStore& meters, ThemeState& theme, QWidget* parent = nullptr);
    // On any feed and preference store (tests and snapshots).
    PlayerView(std::unique_ptr<PlayerFeed> feed, ThemeState& theme, desktop::PreferenceStore& preferences,
               QWidget* parent = nullptr);
    ~PlayerView() override;

    // Whether the window can be seen (its visibility tracker's flag).
    void setWindowVisible(bool visible);
    bool windowVisible() const { return windowVisible_; }

    // Wall-clock seconds since 2001-01-01 00:00 UTC.
    static double wallClock();
    void setClock(std::function<double()> clock);

    // What shows now.
    PlayerStyle style() const;
    const PlayerInputs& inputs() const { return inputs_; }
    bool porcelain() const { return face_ != nullptr; }
    bool animating() const { return timer_.isActive(); }
    double frameTime() const { return time_; }
    QTimer& animationTimer() { return timer_; }
    PlayerSkinView* skin() const { return skin_; }
    PlayerStyleSegments* segments() const { return segments_; }
    PorcelainPlayerFace* face() const { return face_; }
    // The classic layout's caption as drawn: cut at its end with an ellipsis where it is too wide.
    QString classicCaption() const;

    // Reads everything again and redraws; the model's, the store's and the preferences' changes call it.
    void refresh();
    // One tick of the animation clock.
    void tick();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void build();
    void applyLook();
    void layoutClassic();
    std::string storedStyle() const;
    void writeStyle(const std::string& word);
    bool shouldAnimate() const;
    const QImage& iconFor(const std::optional<AppEntry>& entry);

    std::unique_ptr<PlayerFeed> feed_;
    ThemeState& theme_;
    desktop::PreferenceStore& preferences_;
    int observer_ = 0;
    std::function<double()> clock_;
    QTimer timer_;
    double time_ = 0;
    bool windowVisible_ = true;
    PlayerInputs inputs_;
    PlayerSkinView* skin_ = nullptr;
    PlayerStyleSegments* segments_ = nullptr;
    PorcelainPlayerFace* face_ = nullptr;
    std::string iconKey_;
    QImage icon_;
};

}  // namespace quill
