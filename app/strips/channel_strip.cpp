/*
 * Builds and runs one application's column of mixer controls on top of the audio model. An edit
 * updates the local mirror and then the model; a republished row comes back through the StripEntry
 * callback to entryChanged(), which passes it to the child widgets. Changes of style, scale or
 * size end in relayout(), which places the children by hand. The constructor's order matters: the
 * entry, scale and narrow flag must exist before children that read them, and callbacks are
 * connected after the children they touch. A timer and delayed main-queue steps drive the sweep
 * that marks a new route or speaker.
 */
#include "app/strips/channel_strip.h"

#include "app/kit/controls.h"
#include "app/kit/paint.h"
#include "app/kit/plain_text.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/output_list.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/strip_key.h"
#include "app/strips/strip_keys.h"
#include "app/strips/strip_meters.h"
#include "app/strips/strip_colours.h"
#include "app/strips/strip_menu.h"
#include "app/strips/strip_symbols.h"
#include "core/state/app_route_preference.h"
#include "core/state/settings.h"
#include "core/state/value_entry.h"
#include "platform/dispatch/dispatch.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Keeps the order of the outputs, so a mere reordering makes two lists unequal; entryChanged()
// therefore also looks for a UID that is really new.
std::vector<std::string> outputUIDs(const AppEntry& e) {
    std::vector<std::string> out;
    for (const RouteOutput& o : e.outputs()) out.push_back(o.uid);
    return out;
}

// Quadratic ease: fast at first, slow at the end. Halfway through, 0.5 gives 1 - 0.5 * 0.5 = 0.75,
// and the clamp holds late frames at 1.
double easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - (1 - t) * (1 - t);
}
}  // namespace

// The EQ key: the sliders symbol and the equaliser's caption ("EQ" in narrow strips).
class EqKey : public StripKey {
public:
    // refresh() reads the strip's entry at once, so the strip must have created its StripEntry
    // before it builds this key. A click asks the strip for its entry at that moment, not the one
    // known at construction.
    EqKey(AudioModel& model, ChannelStrip* strip) : StripKey(strip), model_(model), strip_(strip) {
        connect(this, &QAbstractButton::clicked, this, [this] { model_.openEqualizer(strip_->entry(), std::nullopt); });
        refresh();
    }
    void refresh() {
        ConsoleButtonStyle style;
        style.lit = strip_->entry().equalizerActive();
        style.cornerRadius = 10;
        style.compact = true;
        setButtonStyle(style);
        setToolTip(strip_->equalizerHelp());
        setAccessibleName(accessibleLabel());
        // The caption may have changed between the title and "EQ", and with it the width that
        // labelSize() asks for.
        updateGeometry();
        update();
    }
    QString caption() const { return strip_->compact() ? QStringLiteral("EQ") : qs(strip_->entry().equalizerTitle()); }
    QString accessibleLabel() const override { return "Equalizer for " + qs(strip_->entry().identity.name); }
    QString accessibleValue() const override {
        return qs(strip_->entry().equalizerTitle()) + (strip_->entry().equalizerActive() ? QStringLiteral(", in use") : QString());
    }

protected:
    QFont font() const { return KitFonts::system(metrics().font(10.5), QFont::DemiBold); }
    QSizeF labelSize() const override {
        const double symbol = StripSymbols::side(metrics().font(9));
        return QSizeF(symbol + 4 + QFontMetricsF(font()).horizontalAdvance(caption()), metrics().pt(20) - 6 - 6);
    }
    void paintLabel(QPainter& p, const QRectF& face, const QColor& ink) override {
        const QSizeF size = labelSize();
        const double symbol = StripSymbols::side(metrics().font(9));
        // Symbol, gap and caption are centred as one group: a label 40 wide on a face centred at
        // 50 starts at 30. The gap of 4 is also counted in labelSize(), so the two must change
        // together or the text is cut or off centre.
        const double left = face.center().x() - size.width() / 2;
        StripSymbols::paint(p, QStringLiteral("slider.vertical.3"), QRectF(left, face.center().y() - symbol / 2, symbol, symbol), ink, true);
        p.setFont(font());
        p.setPen(ink);
        p.drawText(QRectF(left + symbol + 4, face.top(), size.width() - symbol - 4, face.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption());
    }

private:
    AudioModel& model_;
    ChannelStrip* strip_;
};

// The typed readout in its well.
class VolumeReadout : public QWidget {
public:
    explicit VolumeReadout(QWidget* parent) : QWidget(parent), field_(new TypedValueField(this)) {
        field_->setProperty(hiddenReadoutProperty, true);
        repaintOnThemeChange(this);
    }
    TypedValueField* field() const { return field_; }

protected:
    // The inset leaves the painted edge of the well visible around the field: a 100 by 20 widget
    // holds a field of 92 by 14.
    void resizeEvent(QResizeEvent*) override { field_->setGeometry(rect().adjusted(4, 3, -4, -3)); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ConsoleWell::paint(p, QRectF(rect()), 4);
    }

private:
    TypedValueField* field_;
};

ChannelStrip::ChannelStrip(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : QWidget(parent), model_(model), entry_(new StripEntry(model, entry, this)),
      metrics_(StripContext::metricsFor(parent)), compact_(StripContext::compactFor(parent)) {
    const QString name = qs(entry.identity.name);
    const QString id = qs(entry.id());
    // The mirrors are filled first because the bass slider and the fader below take them as their
    // starting values.
    volume_ = entry.volume();
    bass_ = entry.equalizer().bassDB;
    StripMeterCell* cell = model_.meters().cell(entry);

    scribble_ = new GlowingScribble(model_, cell, entry, this);
    outputs_ = new QWidget(this);
    outputs_->setObjectName(QStringLiteral("outputBlock"));
    outputList_ = new OutputList(model_, entry, outputs_);
    eq_ = new EqKey(model_, this);
    bassSlider_ = new DetentSlider(QStringLiteral("Bass"), this, bass_, DetentSpec::bass(), metrics_, id, name + " bass");
    bassSlider_->setToolTip(QStringLiteral(
        "Bass for every speaker of this app: a low shelf, ±12 dB. Right-click one speaker's chip › Bass… to set just "
        "that speaker. Double-click or Alt+click for flat; Alt+drag for fine; double-click the value to type one."));
    connect(bassSlider_, &DetentSlider::committed, this, [this](float db) {
        bass_ = db;
        // this->entry() is the row as it stands when the slider commits; plain `entry` would name
        // the constructor's argument.
        model_.setBass(db, this->entry());
    });
    balance_ = new BalanceRow(model_, entry, this);
    fader_ = new LongFader(this, volume_, metrics_.pt(130), metrics_, id, name + " volume");
    connect(fader_, &LongFader::committed, this, [this](double gain) {
        volume_ = gain;
        showVolume();
        model_.setVolume(gain, this->entry());
    });
    readout_ = new VolumeReadout(this);
    // A request from the fader opens the same field as a double-click on the readout, so both ways
    // of typing end in applyTypedVolume().
    fader_->setOnTypeValue([this] { readout_->field()->setEditing(true); });
    readout_->field()->setApply([this](const QString& text) { return applyTypedVolume(text); });
    meter_ = new StripMeter(model_.meters(), cell, entry, metrics_.pt(130), this);
    mute_ = new MuteKey(model_, entry, this);
    solo_ = new SoloKey(model_, entry, this);
    link_ = new LinkKey(model_, entry, this);
    colour_ = new ColourKey(model_, entry, this);
    menu_ = new StripMenu(model_, entry, this);
    // The cap needs some colour even when the application has none. Violet then stays unseen,
    // because styleChanged() hides the cap.
    cap_ = new StripColourCap(model_.stripStyle(entry).colour.value_or(StripColour::violet), this);
    sweepView_ = new ConnectSweep(this);

    entry_->onChange([this](const AppEntry& before) { entryChanged(before); });
    connect(&model_, &AudioModel::stripStylesChanged, this, &ChannelStrip::styleChanged);
    // A repaint is enough here, since lit() asks the model about the pause while painting.
    connect(&model_, &AudioModel::pausedChanged, this, [this] { update(); });
    if (auto* context = StripContext::of(parent)) {
        // Each signal carries one half of the style, so the other half is passed on from the
        // current member. Without a context the strip keeps the values it started with.
        connect(context, &ConsoleMetricsSource::metricsChanged, this, [this](const ConsoleMetrics& m) { restyle(m, compact_); });
        connect(context, &StripContext::compactChanged, this, [this](bool c) { restyle(metrics_, c); });
    }
    frames_.setParent(this);  // found among the widget's children, as every timer of the console
    // 16 ms gives about 60 frames a second. The timer runs from the start of a sweep until its
    // fade has finished.
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &ChannelStrip::tickSweep);
    repaintOnThemeChange(this);
    showVolume();
    styleChanged();
    // Needed once here, because entryChanged() calls it only when the leftOut flag changes.
    showLeftOut();
    resize(int(layout().width()), int(heightFor(layout().faderMin())));
}

QString ChannelStrip::leftOutReason() {
    return QStringLiteral("Not routed: Quillotone remembers up to %1 apps, and your settings file sets up more. Its level, "
                          "mute, solo, bass, balance, equalizer and outputs would change nothing you hear; forget an app "
                          "to route this one.")
        .arg(Settings::maxInputs);
}

void ChannelStrip::showLeftOut() {
    // An application left out past the limit plays where the system sends it, whatever its controls say:
    // they are off, and tell why.
    const bool off = entry().leftOut;
    // Disabling outputs_ also disables the output list, its child. The colour and menu keys are
    // not in this list, so nothing here turns them off.
    for (QWidget* control : std::initializer_list<QWidget*>{fader_, readout_, bassSlider_, balance_, mute_, solo_, link_, eq_, outputs_})
        control->setEnabled(!off);
    PlainText::setOffReason(this, off ? leftOutReason() : QString());
}

ChannelStrip::~ChannelStrip() = default;

const AppEntry& ChannelStrip::entry() const { return entry_->get(); }

void ChannelStrip::setEntry(const AppEntry& entry) { entry_->set(entry); }

// Defined here and not in the header, where EqKey is only declared and its pointer cannot convert
// to StripKey.
StripKey* ChannelStrip::eqKey() const { return eq_; }
TypedValueField* ChannelStrip::readout() const { return readout_->field(); }

double ChannelStrip::heightFor(double fader) const { return layout().height(int(entry().outputs().size()), fader); }

QSize ChannelStrip::sizeHint() const { return QSize(int(layout().width()), int(heightFor(layout().faderMin()))); }

bool ChannelStrip::lit() const { return entry().isRouted && entry().isPlaying && !model_.paused(); }

bool ChannelStrip::typingVolume() const { return readout_->field()->editing(); }

// The step depends on the fader's current height, so the text can change on a resize although the
// volume did not. That is why relayout() finishes with showVolume().
QString ChannelStrip::readoutText() const { return qs(FaderScaleLaw::readout(volume_, LongFaderLaw::step(faderHeight_, metrics_))); }

// Parses the text as dB between the fader's floor and its boost limit, then converts it to a gain.
// The mirror, fader and readout are brought into line before the model is told, so they agree if
// it republishes the row during the call.
bool ChannelStrip::applyTypedVolume(const QString& text) {
    const auto db = ValueEntry::faderDB(text.toStdString(), LongFaderLaw::floorDB, float(LongFaderLaw::boostDB));
    if (!db) return false;  // the field stays open for correction; nothing is sent
    const double gain = ValueEntry::gain(*db);
    volume_ = gain;
    fader_->setGain(gain);
    showVolume();
    model_.setVolume(gain, entry());
    return true;
}

QString ChannelStrip::readoutHelp() const {
    QString help = QStringLiteral(
        "Volume: double-click here to type a level in dB; double-click or Alt+click the fader for 0 dB; Alt+drag for fine; "
        "scroll or ↑/↓ to nudge");
    if (const auto link = model_.stripStyle(entry()).link)
        help += ". Linked (Link " + QString::number(*link) + "): its partners move with it; hold Ctrl to move this one alone";
    return help;
}

QString ChannelStrip::equalizerHelp() const {
    return qs(entry().equalizerTitle()) + ": 25-band equalizer with live meters, one per output, and presets for " +
           qs(entry().identity.name);
}

QString ChannelStrip::accessibleLabel() const {
    // Parts that are not set are skipped, leaving no empty commas: an application named Player in
    // link group 2 without a colour reads "Player, Link 2".
    QStringList parts{qs(entry().identity.name)};
    const StripStyle style = model_.stripStyle(entry());
    if (style.colour) parts << qs(std::string(StripColours::name(*style.colour)));
    if (style.link) parts << "Link " + QString::number(*style.link);
    return parts.join(QStringLiteral(", "));
}

// Text and font depend on the volume, the fader height and the scale, so this must run after a
// change to any of them.
void ChannelStrip::showVolume() {
    TypedValueField* field = readout_->field();
    field->setText(readoutText());
    field->setFont(ConsoleInterface::porcelain() ? Porcelain::numeral(metrics_.font(11))
                                                 : KitFonts::monospaced(metrics_.font(11), QFont::DemiBold));
}

void ChannelStrip::styleChanged() {
    const StripStyle style = model_.stripStyle(entry());
    link_->setEntry(entry());
    // Must come before relayout(), which asks whether the link key is shown before giving it a
    // place.
    link_->setVisible(style.link.has_value());
    colour_->setEntry(entry());
    cap_->setVisible(style.colour.has_value());
    if (style.colour) cap_->setColour(*style.colour);
    readout_->setToolTip(readoutHelp());
    setAccessibleName(accessibleLabel());
    relayout();
}

// The volume and bass are compared with the previous row, not with the mirrors. If a row arrives
// because playback started while the user is dragging, its volume equals the old one and the fader
// is left alone.
void ChannelStrip::entryChanged(const AppEntry& before) {
    const AppEntry& now = entry();
    // Mirrors: the model's values replace the local copies when they change.
    if (now.volume() != before.volume()) {
        volume_ = now.volume();
        fader_->setGain(volume_);
        showVolume();
    }
    if (now.equalizer().bassDB != before.equalizer().bassDB) {
        bass_ = now.equalizer().bassDB;
        bassSlider_->setValue(bass_);
    }
    scribble_->setEntry(now);
    outputList_->setEntry(now);
    meter_->setEntry(now);
    mute_->setEntry(now);
    solo_->setEntry(now);
    balance_->setEntry(now);
    menu_->setEntry(now);
    eq_->refresh();
    // Also passes the row to the link and colour keys and lays the strip out again, which a
    // changed number of outputs needs because the rows below the output block move.
    styleChanged();
    if (now.leftOut != before.leftOut) showLeftOut();
    update();

    // The sweep when the application has just been routed or given a real speaker it did not have.
    if (model_.paused()) return;
    // Becoming routed is enough for a sweep, even with unchanged outputs; the return keeps the
    // checks below from asking for a second one.
    if (!before.isRouted && now.isRouted) return celebrate();
    const auto oldUIDs = outputUIDs(before), newUIDs = outputUIDs(now);
    if (oldUIDs == newUIDs) return;
    // Only an added speaker counts. Going from A to A and B finds B and celebrates; going from A
    // and B to A finds nothing new. The system default is passed over because it is not a
    // particular speaker.
    for (const std::string& uid : newUIDs) {
        if (uid == AppRoutePreference::systemDefaultUID) continue;
        if (std::find(oldUIDs.begin(), oldUIDs.end(), uid) == oldUIDs.end()) return celebrate();
    }
}

// The steps are timed from this call: the pop ends after 0.25 s, and at 0.95 s the sweep, complete
// since about 0.9 s, starts a fade of 0.3 s, so all is over near 1.25 s. A call during the sweep
// is ignored, while one during the fade starts afresh.
void ChannelStrip::celebrate() {
    if (Console::reduceMotion() || sweeping_) return;
    sweeping_ = true;
    // Below zero means not started: sweepProgress() returns 0 until the queued step sets the real
    // start time. Without this reset, a second sweep would begin from the end of the last one.
    sweepStart_ = -1;
    fadeStart_ = -1;
    sweepView_->set(0, 1);
    pop_ = true;
    scribble_->setPop(true);
    // Later steps find the strip gone when it was destroyed meanwhile, and do nothing.
    QPointer<ChannelStrip> self(this);
    dispatch::mainQueue().async([self] {
        if (!self) return;
        // The clock starts when the main queue reaches this step, so work finished before then
        // takes nothing from the animation.
        self->sweepStart_ = dispatch::uptime();
        self->frames_.start();
    });
    dispatch::mainQueue().asyncAfter(popSeconds, [self] {
        if (!self) return;
        self->pop_ = false;
        self->scribble_->setPop(false);
    });
    dispatch::mainQueue().asyncAfter(sweepEndSeconds, [self] {
        if (!self) return;
        self->sweeping_ = false;
        self->fadeStart_ = dispatch::uptime();
        self->tickSweep();
    });
}

// Time since the start as a share of 0.9 s, eased: after 0.45 s the share is 0.5 and the result
// 0.75.
double ChannelStrip::sweepProgress() const {
    if (sweepStart_ < 0) return 0;
    return easeOut((dispatch::uptime() - sweepStart_) / sweepSeconds);
}

void ChannelStrip::tickSweep() {
    double opacity = 1;
    if (!sweeping_) {
        // Halfway through the fade, at 0.15 s, the eased share is 0.75 and the opacity 0.25. With
        // no fade begun the opacity is 0, so a stray tick stops the timer.
        opacity = fadeStart_ < 0 ? 0 : 1 - easeOut((dispatch::uptime() - fadeStart_) / fadeSeconds);
        if (opacity <= 0) frames_.stop();
    }
    // Runs even on the tick that stops the timer, so the last thing the view receives is an
    // opacity of 0.
    sweepView_->set(sweepProgress(), std::max(0.0, opacity));
}

void ChannelStrip::restyle(const ConsoleMetrics& metrics, bool compact) {
    // Both members are stored first, because layout(), showVolume() and the EQ key's caption read
    // them below.
    metrics_ = metrics;
    compact_ = compact;
    fader_->setMetrics(metrics);
    bassSlider_->setMetrics(metrics);
    scribble_->setMetrics(metrics);
    for (StripKey* key : std::initializer_list<StripKey*>{eq_, mute_, solo_, link_, colour_, menu_}) key->setMetrics(metrics);
    // setMetrics() is given the scale alone, but the caption also depends on the narrow flag, so
    // the key is refreshed separately.
    eq_->refresh();
    showVolume();
    relayout();
    updateGeometry();
}

void ChannelStrip::resizeEvent(QResizeEvent*) { relayout(); }

// x and y give the place of the key's face, while its size hint includes a shadow around it. With
// a hint 30 high, shadows of 5 and a row of 24 at y = 100, the face is 20 high and centred at 102,
// so the widget itself starts at 97.
void ChannelStrip::placeKey(QWidget* key, double x, double y, double rowHeight) {
    const QSize size = key->sizeHint();
    const QMargins s = StripKey::shadowMargins();
    const double faceHeight = size.height() - s.top() - s.bottom();
    key->setGeometry(int(std::round(x - s.left())), int(std::round(y + (rowHeight - faceHeight) / 2 - s.top())), size.width(),
                     size.height());
}

void ChannelStrip::relayout() {
    const StripLayout L = layout();
    const ConsoleMetrics& m = metrics_;
    const double i = L.inset(), gap = L.gap();
    // A strip narrower than its two insets gets a content width of 0, not a negative one.
    const double cw = std::max(0.0, width() - 2 * i);
    const int outputs = int(entry().outputs().size());
    // Positions stay fractional in y and are rounded per rectangle, so rounding errors do not add
    // up from row to row.
    auto box = [](double x, double y, double w, double h) { return QRectF(x, y, w, h).toRect(); };
    double y = i;
    scribble_->setGeometry(box(i, y, cw, L.scribbleHeight()));
    y += L.scribbleHeight() + gap;
    outputs_->setGeometry(box(i, y, cw, L.outputsHeight(outputs)));
    // The list is a child of outputs_, so it takes that widget's own rectangle, starting at 0, 0,
    // not the strip's coordinates.
    outputList_->setGeometry(outputs_->rect());
    y += L.outputsHeight(outputs) + gap;
    placeKey(eq_, i, y, L.eqRowHeight());
    y += L.eqRowHeight() + gap;
    bassSlider_->setGeometry(box(i, y, cw, L.sliderHeight()));
    y += L.sliderHeight() + gap;
    balance_->setGeometry(box(i, y, cw, L.sliderHeight()));
    y += L.sliderHeight() + gap;

    const double extra = L.faderBlockExtra();
    // What remains below the rows goes to the fader block: height 500, y 250 and inset 10 leave
    // 240, held within the fader's range plus the extra. A strip that is too short keeps the
    // minimum, and its lower end runs past the edge.
    const double block = std::clamp(height() - y - i, L.faderMin() + extra, L.faderMax() + extra);
    const double faderWidth = LongFaderLaw::width(m);
    const double meterWidth = StripMeter::width(m);
    const double row = L.keyRowHeight();
    // Gaps between keys are measured from face to face; using the full widget width would add both
    // shadows to each gap.
    auto faceWidth = [](QWidget* key) {
        const QMargins s = StripKey::shadowMargins();
        return double(key->sizeHint().width() - s.left() - s.right());
    };
    // isVisibleTo() answers for the key relative to this strip, so the result is right even before
    // the strip itself is shown; isVisible() would say no until then.
    const bool linked = link_->isVisibleTo(this);
    // Wide form: fader and meter stand side by side over the whole block, and the readout and keys
    // share the column to their right.
    if (!compact_) {
        faderHeight_ = block;
        fader_->setFaderHeight(block);
        fader_->move(int(i), int(y));
        const double meterX = i + faderWidth + m.pt(8);
        meter_->setGeometry(box(meterX, y, meterWidth, block));
        const double cx = meterX + meterWidth + m.pt(8);
        const double colWidth = std::max(0.0, i + cw - cx);
        double ky = y;
        readout_->setGeometry(box(cx, ky, colWidth, row));
        ky += row + m.pt(6);
        placeKey(mute_, cx, ky, row);
        placeKey(solo_, cx + faceWidth(mute_) + m.pt(4), ky, row);
        ky += row + m.pt(6);
        if (linked) placeKey(link_, cx, ky, row);
        // The colour and menu keys hang from the bottom of the block, not from the keys above: a
        // block of 200 starting at 300 with rows of 24 puts them at 476.
        const double bottom = y + block - row;
        placeKey(colour_, cx, bottom, row);
        placeKey(menu_, cx + faceWidth(colour_) + m.pt(6), bottom, row);
    } else {
        // Narrow form: readout, fader and two rows of keys are stacked, so the extra added to the
        // block comes off again to give the fader's height. A block of 240 with an extra of 90
        // leaves 150.
        const double t = std::max(0.0, block - extra);
        faderHeight_ = t;
        readout_->setGeometry(box(i, y, cw, row));
        const double fy = y + row + gap;
        fader_->setFaderHeight(t);
        fader_->move(int(i), int(fy));
        meter_->setGeometry(box(i + faderWidth + m.pt(4), fy, meterWidth, t));
        const double ky = fy + t + gap;
        placeKey(mute_, i, ky, row);
        placeKey(solo_, i + faceWidth(mute_) + m.pt(6), ky, row);
        if (linked) placeKey(link_, i + faceWidth(mute_) + faceWidth(solo_) + 2 * m.pt(6), ky, row);
        const double cy = ky + row + gap;
        placeKey(colour_, i, cy, row);
        // Set against the right edge of the content, so its place does not depend on the colour
        // key's width.
        placeKey(menu_, i + cw - faceWidth(menu_), cy, row);
    }
    // Follows the fader in both forms, keeping the meter as tall as the fader beside it.
    meter_->setMeterHeight(faderHeight_);
    cap_->setGeometry(StripColourCap::frame(width(), m).toRect());
    cap_->raise();
    sweepView_->setGeometry(QWidget::rect());
    // Raised after the cap, so the sweep lies above it and the other children.
    sweepView_->raise();
    showVolume();
}

// The background shows lit(), which is read afresh here; a change to what it depends on needs an
// update(), as entryChanged() and the pause signal give.
void ChannelStrip::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The panel is a copied picture; under a meter tick it shows through in several places.
    Paint::eachRect(p, event->region(), [&](const QRect&) { ConsolePanel::paint(p, QRectF(rect()), 14, lit()); });
}

}  // namespace quill
