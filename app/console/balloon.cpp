#include "app/console/balloon.h"

#include "app/model/audio_model.h"

#include <QLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quill {

Balloon::Balloon(AudioModel& model, QWidget* parent)
    : QWidget(parent), model_(model),
      motion_(new ConsoleTransition(ConsoleTransition::listMilliseconds, ConsoleTransition::spring(), this)) {
    setObjectName("balloon");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    connect(motion_, &ConsoleTransition::frame, this, [this] {
        // Only what the travelling pictures covered last frame and cover now.
        QRect now;
        for (const Flight& f : flights_) now |= frameNow(f).toAlignedRect().adjusted(-2, -2, 2, 2);
        update(now | painted_);
        painted_ = now;
    });
    connect(motion_, &ConsoleTransition::finished, this, &Balloon::land);
    // After the views' own handlers: they have laid out what the publication brought.
    connect(&model_, &AudioModel::listsPublished, this, &Balloon::commit);
}

bool Balloon::listening() {
    // Nothing travels in a console nobody sees.
    if (!model_.publication().value_or(false) || !parentWidget() || !parentWidget()->isVisible()) return false;
    if (!recording_) {
        // A new publication: whatever travels now stops where it stands and goes on from there.
        recording_ = true;
        interrupted_.clear();
        for (const Flight& f : flights_)
            if (f.view) interrupted_[f.id] = Departure{f.id, f.picture, frameNow(f), opacityNow(f), f.kind};
        motion_->finish();
    }
    return true;
}

QRectF Balloon::frameOf(const QWidget* view) const { return QRectF(view->mapTo(parentWidget(), QPoint(0, 0)), view->size()); }

void Balloon::arriving(const std::string& id, QWidget* view, Kind kind) {
    if (!view || !listening()) return;
    arrivals_.push_back(Arrival{id, view, kind});
}

void Balloon::leaving(const std::string& id, QWidget* view, Kind kind) {
    if (!view || !listening()) return;
    if (auto it = interrupted_.find(id); it != interrupted_.end()) {
        departures_.push_back(it->second);
        interrupted_.erase(it);
        return;
    }
    // A view nobody sees leaves without a picture.
    if (!view->isVisible() || view->visibleRegion().isEmpty()) return;
    departures_.push_back(Departure{id, view->grab(), frameOf(view), 1.0, kind});
}

bool Balloon::inFlight(const QWidget* view) const {
    return std::any_of(flights_.begin(), flights_.end(), [view](const Flight& f) { return f.view == view; });
}

QRectF Balloon::shrunk(const QRectF& frame, Kind kind) {
    const double k = kind == Kind::strip ? stripScale : iconScale;
    const QSizeF size = frame.size() * k;
    if (kind == Kind::strip)  // anchored at the middle of the bottom edge
        return QRectF(frame.center().x() - size.width() / 2, frame.bottom() - size.height(), size.width(), size.height());
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void Balloon::commit(bool animated) {
    std::vector<Arrival> arrivals = std::move(arrivals_);
    std::vector<Departure> departures = std::move(departures_);
    arrivals_.clear();
    departures_.clear();
    interrupted_.clear();
    recording_ = false;
    if (!animated || (arrivals.empty() && departures.empty())) return;

    std::vector<Flight> flights;
    for (const Arrival& a : arrivals) {
        QWidget* view = a.view;
        if (!view || view->isHidden()) continue;
        if (QWidget* parent = view->parentWidget(); parent && parent->layout()) parent->layout()->activate();
        if (view->visibleRegion().isEmpty()) continue;  // scrolled out of sight: it is simply there
        const QRectF to = frameOf(view);
        auto partner = std::find_if(departures.begin(), departures.end(), [&](const Departure& d) { return d.id == a.id; });
        Flight in{a.id, view->grab(), to, to, 0, 1, view, a.kind};
        if (partner != departures.end()) {
            // One view travelling between the two frames: the one going fades out on the way.
            in.from = partner->frame;
            flights.push_back(Flight{partner->id, partner->picture, partner->frame, to, partner->opacity, 0, nullptr, partner->kind});
            departures.erase(partner);
        } else {
            in.from = shrunk(to, a.kind);
        }
        flights.push_back(in);
    }
    for (const Departure& d : departures)
        flights.push_back(Flight{d.id, d.picture, d.frame, shrunk(d.frame, d.kind), d.opacity, 0, nullptr, d.kind});
    if (flights.empty()) return;

    flights_ = std::move(flights);
    for (const Flight& f : flights_)
        if (f.view) {
            // A tray icon keeps its place in the row while it is hidden.
            QSizePolicy policy = f.view->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            f.view->setSizePolicy(policy);
            f.view->hide();
        }
    setGeometry(parentWidget()->rect());
    show();
    raise();
    painted_ = rect();
    motion_->start(true);
}

void Balloon::land() {
    std::vector<Flight> flights = std::move(flights_);
    flights_.clear();
    for (const Flight& f : flights)
        if (f.view) {
            f.view->show();
            QSizePolicy policy = f.view->sizePolicy();
            policy.setRetainSizeWhenHidden(false);
            f.view->setSizePolicy(policy);
        }
    painted_ = QRect();
    hide();
}

QRectF Balloon::frameNow(const Flight& f) const { return ConsoleTransition::mix(f.from, f.to, motion_->progress()); }

double Balloon::opacityNow(const Flight& f) const {
    return std::clamp(ConsoleTransition::mix(f.fromOpacity, f.toOpacity, motion_->progress()), 0.0, 1.0);
}

void Balloon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Flight& f : flights_) {
        const QRectF r = frameNow(f);
        if (r.width() <= 0 || r.height() <= 0) continue;
        p.setOpacity(opacityNow(f));
        p.drawPixmap(r, f.picture, QRectF(f.picture.rect()));
    }
}

}  // namespace quill
