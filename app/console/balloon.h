#pragma once
// The layer over the console in which strips and tray icons move when the model publishes its lists
// with animation. Before the strips area and the tray lay out what a publication brought, the layer
// notes where each of their views stands; once the publication ends, every view whose frame changed
// moves from its old frame to its new one on the publication's spring. A strip and a tray icon of the
// same application are one view on the move: the strip travels between its frame and the icon's slot
// (drawn to fit it), while the icon only fades and scales from 0.2 about its centre in its own slot.
// Views without a partner fade and scale in or out where they stand (strips from 0.15 at their bottom
// edge, icons from 0.2 about their centre).
//
// A moving view is drawn as a picture taken once, with an opacity, clipped to the area it sits in, so
// a frame costs a few scaled pictures; the real view is hidden until it has arrived. The layer is
// hidden at rest. A publication that comes while views move takes each from where it stands.

#include "app/kit/console_transition.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quill {

class AudioModel;

class Balloon : public QWidget {
    Q_OBJECT
public:
    enum class Kind { strip, trayIcon };
    static constexpr double stripScale = 0.15, iconScale = 0.2;

    Balloon(AudioModel& model, QWidget* parent);

    struct Member {
        std::string id;
        QWidget* view;
    };
    // The views of one kind and the viewport they are seen through.
    void setArea(Kind kind, QWidget* viewport, std::function<std::vector<Member>()> members);

    // Called by the views as they follow the model's lists; heard only inside an animated publication.
    // First, before anything moves:
    void publishing();
    void arriving(const std::string& id, QWidget* view, Kind kind);
    void leaving(const std::string& id, QWidget* view, Kind kind);
    // A view on its way in, kept hidden until it arrives.
    bool inFlight(const QWidget* view) const;

    struct Flight {
        std::string id;
        QPixmap picture;
        QRectF from, to;
        double fromOpacity = 0, toOpacity = 1;
        QPointer<QWidget> view;  // the real view, shown when it has arrived; none for one that leaves
        Kind kind = Kind::strip;
        QRectF clip;  // the area it is seen through; none for a strip crossing to or from the tray
    };
    const std::vector<Flight>& flights() const { return flights_; }
    QRectF frameNow(const Flight& f) const;
    double opacityNow(const Flight& f) const;
    ConsoleTransition* transition() const { return motion_; }

    // Where a view of this kind starts or ends when it comes or goes without a partner.
    static QRectF shrunk(const QRectF& frame, Kind kind);
    // A frame of this size scaled to fit in `slot`, about its centre.
    static QRectF fitted(const QSizeF& size, const QRectF& slot);
    // A view's look, on a transparent ground.
    static QPixmap picture(QWidget* view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Arrival {
        std::string id;
        QPointer<QWidget> view;
        Kind kind;
    };
    struct Departure {
        std::string id;
        QPixmap picture;
        QRectF frame;
        double opacity;
        Kind kind;
    };
    struct Area {
        QPointer<QWidget> viewport;
        std::function<std::vector<Member>()> members;
    };
    bool listening();
    QRectF clipOf(Kind kind) const;
    void commit(bool animated);
    void land();
    QRectF frameOf(const QWidget* view) const;

    AudioModel& model_;
    ConsoleTransition* motion_;
    bool recording_ = false;
    std::vector<Arrival> arrivals_;
    std::vector<Departure> departures_;
    std::map<const QWidget*, Departure> standing_;  // where each view stood when the publication began
    std::vector<Departure> fading_;                  // pictures still leaving when it began
    std::map<Kind, Area> areas_;
    std::vector<Flight> flights_;
    QRect painted_;
};

}  // namespace quill
