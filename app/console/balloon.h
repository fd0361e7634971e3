#pragma once
// The layer over the console in which strips and tray icons travel. While the model publishes its
// lists with animation, the strips area and the tray tell it which views arrive and which leave; when
// the publication ends, a strip and a tray icon of the same application travel as one view between
// their two frames, cross-fading, and the others fade and scale in or out where they stand (strips
// from 0.15 at their bottom edge, icons from 0.2 about their centre), on a spring.
//
// A travelling view is drawn as a picture taken once, with an opacity, so a frame costs a few scaled
// pictures; the real view is hidden until it has arrived. The layer is hidden at rest. A publication
// that comes while views travel takes each from where it stands.

#include "app/kit/console_transition.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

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

    // Called by the views as they follow the model's lists; heard only inside an animated publication.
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
    };
    const std::vector<Flight>& flights() const { return flights_; }
    QRectF frameNow(const Flight& f) const;
    double opacityNow(const Flight& f) const;
    ConsoleTransition* transition() const { return motion_; }

    // Where a view of this kind starts or ends when it comes or goes without a partner.
    static QRectF shrunk(const QRectF& frame, Kind kind);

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
    bool listening();
    void commit(bool animated);
    void land();
    QRectF frameOf(const QWidget* view) const;

    AudioModel& model_;
    ConsoleTransition* motion_;
    bool recording_ = false;
    std::vector<Arrival> arrivals_;
    std::vector<Departure> departures_;
    std::map<std::string, Departure> interrupted_;  // where views stood when a publication cut in
    std::vector<Flight> flights_;
    QRect painted_;
};

}  // namespace quill
