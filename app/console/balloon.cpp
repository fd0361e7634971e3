#include "app/console/balloon.h"

#include "app/model/audio_model.h"

#include <QLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quill {

Balloon::Balloon(AudioModel& model, QWidget* parent)
    : QWidget(parent), model_(model),
      motion_(new ConsoleTransition(Spring::publication(), this)) {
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

void Balloon::setArea(Kind kind, QWidget* viewport, std::function<std::vector<Member>()> members) {
    areas_[kind] = Area{viewport, std::move(members)};
}

bool Balloon::listening() {
    // Nothing moves in a console nobody sees.
    if (!model_.publication().value_or(false) || !parentWidget() || !parentWidget()->isVisible()) return false;
    if (!recording_) {
        // A new publication: every view is noted where it stands, moving ones where they are drawn now;
        // then whatever moves lands, to go on from there.
        recording_ = true;
        standing_.clear();
        fading_.clear();
        for (const Flight& f : flights_) {
            const Departure here{f.id, f.picture, frameNow(f), opacityNow(f), f.kind};
            if (f.view) standing_[f.view] = here;
            else if (here.opacity > 0) fading_.push_back(here);
        }
        for (const auto& [kind, area] : areas_) {
            if (!area.members) continue;
            for (const Member& m : area.members())
                if (m.view && !standing_.count(m.view) && m.view->isVisibleTo(parentWidget()))
                    standing_[m.view] = Departure{m.id, QPixmap(), frameOf(m.view), 1.0, kind};
        }
        motion_->finish();
    }
    return true;
}

void Balloon::publishing() { listening(); }

QRectF Balloon::frameOf(const QWidget* view) const { return QRectF(view->mapTo(parentWidget(), QPoint(0, 0)), view->size()); }

QRectF Balloon::clipOf(Kind kind) const {
    auto it = areas_.find(kind);
    if (it == areas_.end() || !it->second.viewport) return QRectF();
    return frameOf(it->second.viewport);
}

QPixmap Balloon::picture(QWidget* view) {
    const qreal ratio = view->devicePixelRatioF();
    QPixmap pixmap(view->size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // Not grab(), which lays the window's background under a view that has none of its own.
    view->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

void Balloon::arriving(const std::string& id, QWidget* view, Kind kind) {
    if (!view || !listening()) return;
    arrivals_.push_back(Arrival{id, view, kind});
}

void Balloon::leaving(const std::string& id, QWidget* view, Kind kind) {
    if (!view || !listening()) return;
    if (auto it = standing_.find(view); it != standing_.end() && !it->second.picture.isNull()) {
        // Leaving while it moved: from where it is drawn.
        departures_.push_back(it->second);
        standing_.erase(it);
        return;
    }
    standing_.erase(view);
    // A view nobody sees leaves without a picture.
    if (!view->isVisible() || view->visibleRegion().isEmpty()) return;
    departures_.push_back(Departure{id, picture(view), frameOf(view), 1.0, kind});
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

QRectF Balloon::fitted(const QSizeF& size, const QRectF& slot) {
    if (size.isEmpty()) return QRectF(slot.center(), QSizeF());
    const double k = std::min(slot.width() / size.width(), slot.height() / size.height());
    const QSizeF fit = size * k;
    return QRectF(slot.center() - QPointF(fit.width() / 2, fit.height() / 2), fit);
}

void Balloon::commit(bool animated) {
    std::vector<Arrival> arrivals = std::move(arrivals_);
    std::vector<Departure> departures = std::move(departures_);
    std::map<const QWidget*, Departure> standing = std::move(standing_);
    // Pictures still leaving go on fading where they are; they are nobody's partner.
    const std::vector<Departure> fading = std::move(fading_);
    arrivals_.clear();
    departures_.clear();
    standing_.clear();
    fading_.clear();
    const bool recorded = recording_;
    recording_ = false;
    if (!animated || !recorded) return;

    std::vector<Flight> flights;
    for (const auto& [kind, area] : areas_) {
        if (!area.members) continue;
        const QRectF clip = clipOf(kind);
        for (const Member& m : area.members()) {
            QWidget* view = m.view;
            if (!view || !view->isVisibleTo(parentWidget())) continue;
            if (QWidget* parent = view->parentWidget(); parent && parent->layout()) parent->layout()->activate();
            const QRectF to = frameOf(view);
            auto arrival = std::find_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) { return a.view == view; });
            if (arrival == arrivals.end()) {
                // It stays: it moves when its frame changed, or comes back to full from a fade.
                auto was = standing.find(view);
                if (was == standing.end()) continue;
                const Departure& from = was->second;
                const bool moved = std::abs(from.frame.x() - to.x()) > 0.5 || std::abs(from.frame.y() - to.y()) > 0.5 ||
                                   std::abs(from.frame.width() - to.width()) > 0.5 ||
                                   std::abs(from.frame.height() - to.height()) > 0.5;
                if (!moved && from.opacity >= 1) continue;
                if (!clip.isEmpty() && !clip.intersects(from.frame) && !clip.intersects(to)) continue;
                flights.push_back(Flight{m.id, picture(view), from.frame, to, from.opacity, 1, view, kind, clip});
                continue;
            }
            if (!clip.isEmpty() && !clip.intersects(to)) continue;  // scrolled out of sight: it is simply there
            // Its partner: the same kind of view leaving (a strip changing groups), else a tray icon for a
            // strip or a strip for a tray icon.
            auto partner = std::find_if(departures.begin(), departures.end(),
                                        [&](const Departure& d) { return d.id == m.id && d.kind == kind; });
            if (partner == departures.end())
                partner = std::find_if(departures.begin(), departures.end(), [&](const Departure& d) { return d.id == m.id; });
            Flight in{m.id, picture(view), shrunk(to, kind), to, 0, 1, view, kind, clip};
            if (partner == departures.end()) {
                flights.push_back(in);
                continue;
            }
            const Departure out = *partner;
            departures.erase(partner);
            if (out.kind == kind) {
                // One view travelling between the two frames: the one going fades out on the way.
                in.from = out.frame;
                in.clip = QRectF();
                flights.push_back(Flight{out.id, out.picture, out.frame, to, out.opacity, 0, nullptr, kind, QRectF()});
            } else if (kind == Kind::strip) {
                // Out of the tray: the strip grows from the icon's slot; the icon shrinks away in it.
                in.from = fitted(to.size(), out.frame);
                in.clip = QRectF();
                flights.push_back(Flight{out.id, out.picture, out.frame, shrunk(out.frame, out.kind), out.opacity, 0,
                                         nullptr, out.kind, clipOf(out.kind)});
            } else {
                // Into the tray: the strip shrinks into the icon's slot while the icon grows in it.
                flights.push_back(Flight{out.id, out.picture, out.frame, fitted(out.frame.size(), to), out.opacity, 0,
                                         nullptr, out.kind, QRectF()});
            }
            flights.push_back(in);
        }
    }
    for (const Departure& d : fading) departures.push_back(d);
    for (const Departure& d : departures)
        flights.push_back(Flight{d.id, d.picture, d.frame, shrunk(d.frame, d.kind), d.opacity, 0, nullptr, d.kind, clipOf(d.kind)});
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
        if (f.clip.isEmpty()) p.setClipping(false);
        else p.setClipRect(f.clip);
        p.setOpacity(opacityNow(f));
        p.drawPixmap(r, f.picture, QRectF(f.picture.rect()));
    }
}

}  // namespace quill
