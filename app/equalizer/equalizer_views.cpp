/*
 * Draws the equaliser's response curve, dB scale, faders, band meters and spectrum overlay, and
 * turns mouse, keyboard, typed and accessibility input into writes of a fader's dB value. A fader
 * keeps no copy of that value: it reads it through its binding's get, and after a set it reads it
 * back to redraw. The paint helpers hold no state, and layers that seldom change go through
 * Effects::cached so frequent meter updates stay cheap. The track offset pt(12) + 5 is repeated in
 * the fader, the scale and the band row, and must stay equal in all three for them to line up.
 */
#include "app/equalizer/equalizer_views.h"

#include "app/kit/chrome.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "core/rules/control_scale.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quill {

using Paint::qcolor;

// MARK: plate

void ChassisPlate::paint(QPainter& p, const QRectF& rect) {
    p.fillRect(rect, Paint::vertical(Gradient::even({Console::chassisLit(), Console::chassisDark()}), rect));
    // The border comes after the fill, which covers the whole rectangle and would hide it.
    Shapes::innerBorder(p, rect, 0, 1, Paint::vertical(Console::bevel(), rect));
}

// MARK: response curve

ResponseCurveView::ResponseCurveView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Frequency response"));
    repaintOnThemeChange(this);
    // Gives the view a curve for the default setting, so it has points before the first set().
    resample();
}

void ResponseCurveView::set(const EqualizerSetting& setting, double sampleRate) {
    // An unchanged setting and rate cost nothing here, so callers may pass the current state as
    // often as they like.
    if (setting == setting_ && sampleRate == sampleRate_) return;
    setting_ = setting;
    sampleRate_ = sampleRate;
    // Both the spoken summary and resample() read the members, so these must be assigned first.
    setAccessibleDescription(QString::fromStdString(ResponseCurveText::summary(setting_)));
    resample();
    update();
}

// The points are in pixels of the plot area, so a new size makes the old ones wrong.
void ResponseCurveView::resizeEvent(QResizeEvent*) { resample(); }

// Computes the curve in coordinates local to the plot, with 0,0 at its top left; paintEvent
// translates the painter by the same corner before using them.
void ResponseCurveView::resample() {
    const QRectF area = plotRect();
    points_ = EQCurve::points(setting_, sampleRate_, area.width(), area.height());
}

void ResponseCurveView::paintGrid(QPainter& p, const QRectF& area) {
    const double w = area.width(), h = area.height(), c = h / 2;
    p.save();
    p.translate(area.topLeft());
    QPainterPath minor;
    // Each factor scales the half height less 8 px, measured from the middle. With h = 216, c is
    // 108 and the factor 0.4 gives y = 108 + 0.4 * 100 = 148.
    for (double k : {0.8, 0.4, -0.4, -0.8}) {
        minor.moveTo(0, c + k * (c - 8));
        minor.lineTo(w, c + k * (c - 8));
    }
    // Fractions of the width, a third of it apart, so the vertical lines follow any resize.
    for (double k : {0.23299000144533963, 0.5663233347786729, 0.8996566681120063}) {
        minor.moveTo(w * k, 0);
        minor.lineTo(w * k, h);
    }
    p.setPen(QPen(qcolor(Console::muted(), 0.18), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(minor);
    p.setPen(QPen(qcolor(Console::muted(), 0.45), 1));
    p.drawLine(QPointF(0, c), QPointF(w, c));
    QFont font = KitFonts::monospaced(8, QFont::Medium);
    p.setFont(font);
    p.setPen(qcolor(Console::muted()));
    const double ascent = QFontMetricsF(font).ascent();
    // drawText places text by its baseline, so the ascent is added to turn the intended top edge
    // of each label into a baseline.
    for (auto label : CurveGrid::frequencyLabels)
        p.drawText(QPointF(EQCurve::x(CurveGrid::frequency(label), w) + 3, h - 12 + ascent),
                   QString::fromUtf8(label.data(), int(label.size())));
    for (auto label : CurveGrid::dbLabels)
        p.drawText(QPointF(3, EQCurve::y(CurveGrid::value(label), h) - 11 + ascent),
                   QString::fromUtf8(label.data(), int(label.size())));
    p.restore();
}

void ResponseCurveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = plotRect();
    // The well and the grid change only with the size and the look.
    Effects::cached(p, QRectF(rect()), {"eq-curve-ground"}, 0, [](QPainter& q, const QRectF& r) {
        InsetWell::paint(q, r, 10);
        // This inset must match plotRect(), or the curve would no longer lie on its grid.
        paintGrid(q, r.adjusted(8, 8, -8, -8));
    });
    // front() and back() below are undefined on an empty vector.
    if (points_.empty()) return;
    p.save();
    p.translate(area.topLeft());
    const double c = area.height() / 2;
    QPainterPath fill;
    // The fill starts and ends on the middle line rather than the bottom, so a raised stretch is
    // shaded down to the middle and a lowered one up to it.
    fill.moveTo(points_.front().x(), c);
    for (const QPointF& pt : points_) fill.lineTo(pt);
    fill.lineTo(points_.back().x(), c);
    fill.closeSubpath();
    // The gradient spans the plot, not the path, so a given height has the same tint whatever the
    // curve's shape.
    QLinearGradient shade(0, 0, 0, area.height());
    shade.setColorAt(0, qcolor(Console::cyan(), 0.28));
    shade.setColorAt(1, qcolor(Console::cyan(), 0.02));
    p.fillPath(fill, shade);
    QPainterPath line;
    line.moveTo(points_.front());
    for (size_t i = 1; i < points_.size(); ++i) line.lineTo(points_[i]);
    // A disabled setting keeps its shape on show, but with a muted line and no glow.
    QPen pen(qcolor(setting_.enabled ? Console::cyan() : Console::muted()), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    if (setting_.enabled) {
        // The glow (a shadow of radius 5 at 0.8): a wide translucent stroke under the line, since a blur
        // of a new path after every edit costs more than the whole panel.
        p.strokePath(line, QPen(qcolor(Console::cyan(), 0.16), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    p.strokePath(line, pen);
    p.restore();
}

// MARK: dB scale

DBScaleView::DBScaleView(double height, const ConsoleMetrics& metrics, QWidget* parent)
    : QWidget(parent), height_(height), metrics_(metrics) {
    repaintOnThemeChange(this);
    // sizeHint() reads height_ and metrics_, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

QSize DBScaleView::sizeHint() const {
    // The height is rounded up so that a fractional track height is not cut off at the bottom.
    return QSize(int(metrics_.pt(24)), int(std::ceil(metrics_.pt(12) + 5 + height_)));
}

void DBScaleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(KitFonts::monospaced(metrics_.font(9), QFont::Medium));
    p.setPen(qcolor(Console::muted()));
    // Skips the space that a fader gives to its readout and gap, so that the labels stand beside
    // the tracks.
    const double top = metrics_.pt(12) + 5;
    for (auto label : DBScaleLaw::labels) {
        const QRectF frame(0, top + DBScaleLaw::offset(label, height_, metrics_), metrics_.pt(24), metrics_.pt(12));
        p.drawText(frame, Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(label.data(), int(label.size())));
    }
}

// MARK: track, cap, meter

void EQTrackPaint::cap(QPainter& p, const QRectF& r) {
    const QPainterPath shape = Shapes::continuousRect(r, 3);
    Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, 0.7f), 3, QPointF(0, 3));
    p.fillPath(shape, Paint::vertical(Gradient::even({Color::white(0.88), Color::white(0.5), Color::white(0.28)}), r));
    // The 1.5 px line is centred on the cap, so it marks the exact point where the bar from the
    // middle ends.
    const QRectF line(r.left(), r.center().y() - 0.75, r.width(), 1.5);
    QPainterPath linePath;
    linePath.addRect(line);
    Effects::shadow(p, linePath, qcolor(Console::cyan()), 2);
    p.fillRect(line, qcolor(Console::cyan()));
    // Drawn last, so the border also runs over the ends of the cyan line.
    Shapes::innerBorder(p, r, 3, 1, Paint::vertical(Console::bevel(), r));
}

void EQTrackPaint::paint(QPainter& p, const QRectF& track, float value, const ConsoleMetrics& m) {
    const double h = track.height(), cx = track.center().x();
    const QRectF slot(cx - m.pt(6) / 2, track.top(), m.pt(6), h);
    p.fillPath(Shapes::capsule(slot), qcolor(Console::well()));
    Shapes::innerCapsuleBorder(p, slot, 1, Paint::vertical(Console::insetBevel(), slot));
    p.fillRect(QRectF(cx - m.pt(16) / 2, track.top() + h / 2, m.pt(16), 1), qcolor(Console::muted(), 0.7));
    const double capH = EQFaderLaw::capHeight(m);
    const double capTop = track.top() + EQFaderLaw::capTop(value, h, m);
    const double centre = capTop + capH / 2, middle = track.top() + h / 2;
    // The bar joins the middle of the track to the cap's centre, whichever is higher. With the
    // middle at 100, a centre at 60 gives a bar from 60 to 100, and a centre at 130 gives one from
    // 100 to 130. When they coincide there is no bar.
    const double length = std::abs(centre - middle);
    if (length > 0) {
        const QRectF bar(cx - 1, std::min(centre, middle), 2, length);
        const QPainterPath barPath = Shapes::capsule(bar);
        Effects::shadow(p, barPath, qcolor(Console::cyan(), 0.7), 3);
        p.fillPath(barPath, qcolor(Console::cyan(), 0.9));
    }
    const double capW = EQFaderLaw::capWidth(m);
    // The cap goes on top, covering the end of the bar beneath it.
    cap(p, QRectF(cx - capW / 2, capTop, capW, capH));
}

void BandMeterPaint::paint(QPainter& p, const QRectF& r, const BandMeterReading& reading) {
    // The trough and the full coloured bar are drawn once per size and look, then copied: the meters
    // repaint 25 times a second.
    Effects::cached(p, r, {"eq-meter-trough"}, 0, [](QPainter& q, const QRectF& rect) {
        q.fillPath(Shapes::capsule(rect), qcolor(Console::well()));
        Shapes::innerCapsuleBorder(q, rect, 1, Paint::vertical(Console::insetBevel(), rect));
    });
    const double lit = BandMeterBar::lit(reading, r.height());
    if (lit > 0) {
        p.save();
        // Clipping the full bar, rather than drawing a shorter one, keeps each colour at its own
        // height. For a meter 100 px high with lit = 30, only the lowest 30 px show. The restore
        // below must come before the peak line, which may lie above the lit part.
        p.setClipRect(QRectF(r.left(), r.bottom() - lit, r.width(), lit), Qt::IntersectClip);
        Effects::cached(p, r, {"eq-meter-fill"}, 0, [](QPainter& q, const QRectF& rect) {
            q.fillPath(Shapes::capsule(rect), Paint::linear(BandMeterBar::stops(), rect.bottomLeft(), rect.topLeft()));
        });
        p.restore();
    }
    if (const auto raise = BandMeterBar::peakRaise(reading, r.height())) {
        const double f = BandMeterReading::fraction(reading.peak);
        // The line's lower edge sits at the peak's height, and its colour comes from the peak's
        // own fraction, not from the lit level.
        p.fillRect(QRectF(r.left(), r.bottom() - *raise - 1.5, r.width(), 1.5), qcolor(BandMeterBar::colour(f)));
    }
}

// MARK: spectrum

QPainterPath SpectrumPaint::curve(const std::vector<QPointF>& pts, double bottom, bool closed) {
    QPainterPath path;
    if (pts.empty()) return path;
    if (closed) {
        path.moveTo(pts[0].x(), bottom);
        path.lineTo(pts[0]);
    } else {
        path.moveTo(pts[0]);
    }
    for (size_t k = 1; k < pts.size(); ++k) path.quadTo(pts[k - 1], (pts[k - 1] + pts[k]) / 2);
    // The loop stops at the midpoint before the last point, so this covers the remaining half
    // step.
    path.lineTo(pts.back());
    if (closed) {
        path.lineTo(pts.back().x(), bottom);
        path.closeSubpath();
    }
    return path;
}

void SpectrumPaint::paint(QPainter& p, const QRectF& area, const std::vector<float>& levels, double top, double height) {
    std::vector<QPointF> pts = SpectrumOverlayLaw::points(levels, area.width(), top, height);
    // The law's points are relative to the area, while the painter is not translated here.
    for (QPointF& pt : pts) pt += area.topLeft();
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0, qcolor(Console::cyan(), 0.16));
    shade.setColorAt(1, qcolor(Console::cyan(), 0.03));
    // The fill closes at the foot of the tracks, not of the whole area, which also holds the
    // labels.
    p.fillPath(curve(pts, area.top() + top + height, true), shade);
    p.strokePath(curve(pts, 0, false), QPen(qcolor(Console::cyan(), 0.4), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// MARK: fader

EQFader::EQFader(QString label, QString spokenLabel, Binding value, double height, const ConsoleMetrics& metrics,
                 const QString& nudgeID, bool hasMeter, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), spokenLabel_(std::move(spokenLabel)), value_(std::move(value)),
      height_(height), metrics_(metrics), readout_(new TypedValueField(this)) {
    // Whether meter_ holds a value decides the fader's width and whether it shows a meter at all;
    // setMeter() never creates one later.
    if (hasMeter) meter_ = BandMeterReading{};
    setFocusPolicy(Qt::StrongFocus);
    installKitAccessibility();
    repaintOnThemeChange(this);
    readout_->setFont(KitFonts::monospaced(metrics_.font(9), QFont::DemiBold));
    readout_->setToolTip(QStringLiteral("Double-click to type a value"));
    // Text that does not parse is refused with false and leaves the binding alone. A value equal
    // to the current one skips the set, but the refresh still replaces the typed text with the
    // standard readout.
    readout_->setApply([this](const QString& text) {
        const auto v = EQFaderLaw::typed(text.toStdString());
        if (!v) return false;
        if (*v != this->value()) value_.set(*v);
        refresh();
        return true;
    });
    // The label is part of the identifier, which tells apart faders given the same nudgeID.
    Nudgeable::attach(this, nudgeID + QStringLiteral(".eq.") + label_, [this](int steps) { nudge(step() * float(steps)); });
    // This calls the binding's get, so it must be callable before the fader is constructed.
    refresh();
}

double EQFader::contentWidth() const {
    return EQFaderLaw::trackWidth(metrics_) + (meter_ ? 2 + BandMeterBar::width : 0);
}

QSize EQFader::sizeHint() const {
    // Adds up the column from top to bottom: readout, gap of 5, track, gap of 5, label.
    return QSize(int(std::ceil(contentWidth())) + 2,
                 int(std::ceil(metrics_.pt(12) + 5 + height_ + 5 + metrics_.pt(10))));
}

QSize EQFader::minimumSizeHint() const { return QSize(int(std::ceil(contentWidth())), sizeHint().height()); }

QRectF EQFader::trackRect() const {
    // Centres the track and meter as a pair, so a track with a meter sits left of the widget's
    // centre. A content width of 32 in a widget 40 wide starts at x = 4.
    const double left = (width() - contentWidth()) / 2;
    return QRectF(left, metrics_.pt(12) + 5, EQFaderLaw::trackWidth(metrics_), height_);
}

QRectF EQFader::meterRect() const {
    const QRectF t = trackRect();
    return QRectF(t.right() + 2, t.top(), BandMeterBar::width, height_);
}

void EQFader::resizeEvent(QResizeEvent*) {
    readout_->setGeometry(0, 0, width(), int(metrics_.pt(12)));
}

void EQFader::setMeter(const BandMeterReading& reading) {
    // A fader built without a meter ignores readings, and an unchanged reading causes no repaint.
    if (!meter_ || *meter_ == reading) return;
    meter_ = reading;
    // Only the meter's own rectangle is marked, which lets paintEvent skip the label.
    update(meterRect().toAlignedRect());
}

void EQFader::refresh() {
    const float v = value();
    readout_->setText(QString::fromStdString(EQFaderLaw::readout(v, step())));
    readout_->setColour(v == 0 ? Console::muted() : Console::text());
    update();
}

// Takes the result of a change rule, where no value means there is nothing to write. The refresh
// reads the value back through get, so the fader shows what the binding holds rather than what was
// asked for.
void EQFader::write(std::optional<float> v) {
    if (!v) return;
    value_.set(*v);
    refresh();
}

void EQFader::nudge(float change) { write(EQFaderLaw::change(value(), value() + change, step())); }

void EQFader::typeValue() {
    // Brings the readout up to date first, so that editing starts from the current value.
    refresh();
    readout_->setEditing(true);
}

QString EQFader::accessibleValue() const {
    QString text = QString::fromStdString(ControlScale::dbText(value(), step(), " decibels"));
    // The level is spoken only while the meter is live.
    if (meter_ && meter_->live) text += QStringLiteral(", band level ") + SegmentMeter::spoken(meter_->bar);
    return text;
}

QStringList EQFader::accessibleActions() const { return {resetActionName, typeValueActionName}; }

void EQFader::accessibleAction(const QString& name) {
    if (name == resetActionName && value() != 0) write(0.0f);
    else if (name == typeValueActionName) typeValue();
}

void EQFader::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track with its cap, drawn once per value, size and look and then copied.
    const QRectF track = trackRect();
    const double pad = 12;
    const ConsoleMetrics m = metrics_;
    const float v = value();
    // The key holds the value in thousandths, so 3.5 becomes 3500. It names no particular fader,
    // so anything else that affects the drawing must be added to it, or a stale image could be
    // shown. The padding leaves room for the cap and its shadow outside the track.
    Effects::cached(p, track, {"eq-track", int(std::lround(v * 1000)), int(std::lround(m.factor * 1000))}, pad,
                    [v, m](QPainter& q, const QRectF& rect) { EQTrackPaint::paint(q, rect, v, m); });
    if (meter_) BandMeterPaint::paint(p, meterRect(), *meter_);
    const QRectF labelRect(0, trackRect().bottom() + 5, width(), metrics_.pt(10));
    // A repaint limited to the meter does not reach the label, so its text is not laid out again.
    if (!event->rect().intersects(labelRect.toAlignedRect())) return;
    p.setFont(KitFonts::monospaced(metrics_.font(9), QFont::DemiBold));
    p.setPen(qcolor(Console::muted()));
    p.drawText(labelRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, label_);
}

void EQFader::dragTo(QMouseEvent* event) {
    // The distance is measured from the press point, not from the previous event, so drag_ gets
    // the whole movement each time. The modifiers are read afresh too, so a key pressed or let go
    // in mid-drag is passed on.
    const QPointF d = event->position() - pressAt_;
    const auto mods = event->modifiers();
    write(drag_.event(pressAt_.y() - trackRect().top(), d.x(), d.y(), FineAdjust::optionHeld(mods),
                      FineAdjust::isHeld(mods), value(), height_, metrics_, step()));
}

void EQFader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !trackRect().contains(event->position())) {
        // The base handler ignores the event, which lets it go on to the parent.
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    pressing_ = true;
    pressAt_ = event->position();
    // A press is handed on as a drag of zero distance, so drag_ sees the gesture from its start.
    dragTo(event);
}

void EQFader::mouseMoveEvent(QMouseEvent* event) {
    if (pressing_) dragTo(event);
}

void EQFader::mouseReleaseEvent(QMouseEvent*) {
    // Qt sends press, release, double-click, release. The last release belongs to a double-click
    // that has already been dealt with, so it must not end a drag again.
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    if (!pressing_) return;
    pressing_ = false;
    // end() closes the gesture and reports whether this release should bring the value to 0, which
    // still goes through the change rule.
    if (drag_.end()) write(EQFaderLaw::change(value(), 0, step()));
}

void EQFader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!trackRect().contains(event->position())) return;
    // Closes any open gesture and drops its answer, since the reset below is done here.
    drag_.end();
    pressing_ = false;
    swallowRelease_ = true;
    if (value() != 0) write(0.0f);
}

void EQFader::keyPressEvent(QKeyEvent* event) {
    // Keys that the control does not use go to the base class, so the dialog around it can still
    // receive them.
    const bool used = KeyControl::handle(event, true, [this] { typeValue(); }, [this](int steps, bool fine) {
        write(EQFaderLaw::keyNudge(value(), steps, fine, step()));
    });
    if (!used) QWidget::keyPressEvent(event);
}

// MARK: band row

BandRow::BandRow(double trackHeight, const ConsoleMetrics& metrics, QWidget* parent)
    : QWidget(parent), trackHeight_(trackHeight), metrics_(metrics) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    repaintOnThemeChange(this);
}

// Faders must be added in band order, since the sheet finds a band's fader by its index in
// faders_. The equal stretch gives them equal shares of the width, and top alignment keeps their
// tracks level with the overlay.
void BandRow::addFader(EQFader* fader) {
    faders_.push_back(fader);
    // The cast relies on the constructor having installed a QHBoxLayout.
    static_cast<QHBoxLayout*>(layout())->addWidget(fader, 1, Qt::AlignTop);
}

void BandRow::setSpectrum(std::optional<std::vector<float>> levels) {
    if (levels == spectrum_) return;
    spectrum_ = std::move(levels);
    // Only the band of the tracks: the readouts and labels above and below stay as they are.
    const double top = metrics_.pt(12) + 5;
    // The margin of 2 px above and below takes in the stroke's thickness and the rounding. With a
    // top of 17 and tracks 150 high, it repaints y from 15 to 169.
    update(QRect(0, int(top) - 2, width(), int(std::ceil(trackHeight_)) + 4));
}

void BandRow::paintEvent(QPaintEvent*) {
    if (!spectrum_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Qt paints child widgets after their parent, which is what puts the faders in front of this
    // drawing.
    SpectrumPaint::paint(p, QRectF(rect()), *spectrum_, metrics_.pt(12) + 5, trackHeight_);
}

}  // namespace quill
