#pragma once
// One player skin as a widget: the 380 x 300 frame (drawn at a scale, 88 % on the porcelain face) with
// room around it for the gramophone's notes, which rise beyond the frame. It paints what it is given
// and moves nothing by itself, except the cassette's needles, which ease out toward each new angle over
// 0.12 s. It takes no mouse input, so whatever lies under the notes stays usable.

#include "app/visuals/player_skins.h"
#include "app/visuals/player_style.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <limits>

namespace quill {

// The needles' ballistics: an ease-out from the angle shown when a new target arrives.
struct NeedleEase {
    static constexpr double duration = 0.12;
    double from = -45;
    double to = -45;
    double start = -std::numeric_limits<double>::infinity();

    // The angle shown at `now` (seconds of a steady clock).
    double at(double now) const;
    bool moving(double now) const { return now - start < duration; }
    // Starts a new ease from the angle shown now; the same target changes nothing.
    void aim(double target, double now);
    // Shows the target at once.
    void jump(double target);
};

class PlayerSkinView : public QWidget {
    Q_OBJECT
public:
    // Room around the frame for the notes: they rise up to 220 points above the centre (70 above the
    // frame) and drift up to 206 right of it.
    static constexpr int overflowTop = 80;
    static constexpr int overflowSide = 30;

    explicit PlayerSkinView(QWidget* parent = nullptr);

    // The frame's scale about its centre (1 in the classic window, 0.88 on the porcelain face).
    void setScale(double scale);
    double scale() const { return scale_; }
    // Places the widget so that the scaled frame's top-left corner is at `frameTopLeft` in the parent.
    void placeFrame(QPointF frameTopLeft);
    QRectF frameRect() const;  // in the widget
    // The style picker is a control above the skin's layer: the notes rising beyond the frame pass
    // behind it and never over it. `control` is a sibling; call again after either moves.
    void keepClearOf(const QWidget* control);

    void setStyle(PlayerStyle style);
    PlayerStyle style() const { return style_; }
    // One frame's inputs. The cassette needles ease toward the new level's angles.
    void setFrame(double time, double level, bool playing, const QString& title, const QImage& icon);
    double time() const { return time_; }
    double level() const { return level_; }
    bool playing() const { return playing_; }
    const QString& title() const { return title_; }
    bool hasIcon() const { return !icon_.isNull(); }

    // The needle angles as drawn now.
    NeedleAngles needles() const;
    void setSteadyClockForTesting(std::function<double()> clock) { steady_ = std::move(clock); }

    // Paints the frame as the widget does, with the painter's origin at the frame's top-left corner.
    void paintFrame(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double steadyNow() const;
    double scale_ = 1;
    PlayerStyle style_ = PlayerStyle::gramophone;
    double time_ = 0;
    double level_ = 0;
    bool playing_ = false;
    QString title_;
    QImage icon_;
    NeedleEase needle_;
    bool firstFrame_ = true;
    QTimer needleTimer_;
    std::function<double()> steady_;
};

}  // namespace quill
