/*
 * Resolves a strip's saved output, or the default device in its place, against the audio model and
 * turns the result into a label, a help text and a health key. Model signals and set both lead to
 * refresh, which updates the button style, the child dot and the texts; painting then asks the
 * model again through label and tabColour. Clicks and menu choices open popovers or write to the
 * model, and the model's signals bring the result back. The three popover pointers are weak and
 * double as the "already open" flags.
 */
#include "app/strips/output_chip.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/health_dot.h"
#include "app/strips/output_chooser.h"
#include "app/strips/speaker_editors.h"
#include "app/strips/strip_popover.h"
#include "app/strips/strip_symbols.h"
#include "core/hardware/channel_mode.h"
#include "core/hardware/sample_rates.h"
#include "core/manager/route_manager.h"
#include "core/route/dsp/crossover.h"
#include "core/state/app_route_preference.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <cmath>

namespace quill {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }
constexpr std::string_view systemDefaultUID = AppRoutePreference::systemDefaultUID;
constexpr double labelSpacing = 5;
constexpr double clearSquare = 6;

QString chTitle(ChannelMode mode) { return qs(title(mode)); }
}  // namespace

Color Console::stripFromHex(std::string_view hex) {
    const auto rgb = StripColours::rgb(hex);
    if (!rgb) return Console::muted();
    return Color::rgb(rgb->red, rgb->green, rgb->blue);
}

Color Console::strip(StripColour colour) {
    // The look is asked for at the call, so a colour obtained here must not be kept across a theme
    // change.
    return stripFromHex(Console::sky() ? StripColours::skyHex(colour) : StripColours::nightHex(colour));
}

OutputChip::OutputChip(AudioModel& model, const AppEntry& entry, int slot, std::optional<RouteOutput> output, QWidget* parent)
    : StripKey(parent), model_(model), entry_(entry), slot_(slot), output_(std::move(output)) {
    // The dot starts with an empty key; the refresh at the end of the constructor gives it the
    // real one once a device is known.
    dot_ = new HealthDot(model_.health(), std::string(), this);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the chip shows the dot's help itself
    connect(this, &QAbstractButton::clicked, this, &OutputChip::openChooser);
    for (auto signal : {&AudioModel::outputsChanged, &AudioModel::defaultOutputUIDChanged, &AudioModel::speakerDelaysChanged,
                        &AudioModel::stripStylesChanged})
        connect(&model_, signal, this, &OutputChip::refresh);
    // A new count can change the badge's width, so the dot is placed again besides renewing the
    // texts that quote the count.
    connect(&model_.health(), &HealthStore::countersChanged, this, [this] {
        placeDot();
        setLiveToolTip(this, help());
        setAccessibleName(help());
    });
    // Whether a level exists decides if the help mentions the count. The dot's size does not
    // depend on the level, so it needs no new place.
    connect(&model_.health(), &HealthStore::levelsChanged, this, [this] { setLiveToolTip(this, help()); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh();
}

QString OutputChip::shortName(const QString& name) {
    QString s = name;
    // "Desk Audio Output" loses " Output" and then " Audio", giving "Desk", while "Desk Output
    // Audio" stops at "Desk Output" because " Output" was tested earlier. The leading space keeps
    // a device called just "Speakers" whole.
    for (const char* suffix : {" Speakers", " Speaker", " Output", " Audio"})
        if (s.endsWith(QLatin1String(suffix))) s.chop(int(qstrlen(suffix)));
    return s.trimmed();
}

// Popovers that are already open are not told of the new values.
void OutputChip::set(const AppEntry& entry, int slot, std::optional<RouteOutput> output) {
    entry_ = entry;
    slot_ = slot;
    output_ = std::move(output);
    refresh();
}

// Having no saved output and having one saved under the default's uid mean the same here. Code
// that passes this test as false may dereference output_.
bool OutputChip::isSystemDefault() const { return !output_ || output_->uid == systemDefaultUID; }

// For the default this is the device the model currently names, so rate, delay and health key
// follow it when it changes. It is empty when the model knows no default.
std::optional<std::string> OutputChip::deviceUID() const {
    if (isSystemDefault()) return model_.defaultOutputUID();
    return output_->uid;
}

// The pointer leads into the model's list and is null for a device that is not in it. Callers read
// from it at once and must not keep it across a change of the outputs.
const OutputChoice* OutputChip::published(const std::string& uid) const {
    for (const OutputChoice& o : model_.outputs())
        if (o.id == uid) return &o;
    return nullptr;
}

std::optional<double> OutputChip::rate() const {
    const auto uid = deviceUID();
    if (!uid) return std::nullopt;
    const OutputChoice* o = published(*uid);
    // Written as a negated comparison, so a NaN rate is turned away along with zero and negative
    // ones.
    if (!o || !(o->rate > 0)) return std::nullopt;
    return o->rate;
}

std::optional<std::string> OutputChip::safetyNote() const {
    const auto uid = deviceUID();
    if (!uid) return std::nullopt;
    const OutputChoice* o = published(*uid);
    return o ? o->showSafetyNote : std::nullopt;
}

// A chosen speaker keeps its saved name even when the device is gone from the list. The default
// shows the current device's published name, and the plain words when that cannot be found.
QString OutputChip::speakerName() const {
    if (output_ && !isSystemDefault()) return QString::fromStdString(output_->name);
    if (const auto& uid = model_.defaultOutputUID())
        if (const OutputChoice* o = published(*uid)) return QString::fromStdString(o->name);
    return QStringLiteral("System Default");
}

int OutputChip::delay() const {
    const auto uid = deviceUID();
    // Zero stands for no delay as well as for no device; help and label show a delay from 1 ms up.
    return uid ? model_.speakerDelay(*uid) : 0;
}

// Optional facts are appended one sentence at a time. Slot 1 with the name "Desk", a 20 ms delay
// and nothing else known starts "Output 2: Desk. Delayed 20 ms. Click to change or remove."
QString OutputChip::help() const {
    if (!output_) return noRouteHelp;
    QString s = QStringLiteral("Output %1: ").arg(slot_ + 1) + QString::fromStdString(output_->name) + QStringLiteral(".");
    if (const auto r = rate()) s += QStringLiteral(" ") + QString::fromStdString(SampleRates::label(*r)) + QStringLiteral("Hz.");
    if (const int d = delay(); d >= 1) s += QStringLiteral(" Delayed %1 ms.").arg(d);
    const ChannelMode mode = output_->effectiveChannelMode();
    if (changesSound(mode)) s += QStringLiteral(" Plays ") + chTitle(mode) + QStringLiteral(" only (a one-channel speaker plays the mono mix).");
    if (output_->crossover) s += QStringLiteral(" ") + QString::fromStdString(output_->crossover->title()) + QStringLiteral(".");
    if (const auto note = safetyNote()) s += QStringLiteral(" ") + QString::fromStdString(*note);
    // The same condition decides whether the chooser offers its remove key, so the two must be
    // changed together. The sole output in the first slot can be changed but not removed.
    const bool removable = slot_ >= 1 || entry_.outputs().size() >= 2;
    s += removable ? QStringLiteral(" Click to change or remove.") : QStringLiteral(" Click to change.");
    s += QStringLiteral(" Right-click for Bass…, Bass split, Send (Left, Right, Mono) or a delay.");
    // The orange count at the chip's end, where the dot shows one.
    if (dot_ && dot_->isVisibleTo(this) && dot_->shown() && !dot_->badgeText().isEmpty())
        s += QStringLiteral(" The orange %1 at its end counts this output's glitches, overloads, rebuilds and limiter "
                            "cycles since the counters were reset; point at it for each.")
                 .arg(dot_->badgeText());
    return s;
}

OutputChip::Label OutputChip::label() const {
    Label l;
    if (isSystemDefault()) {
        l.symbol = QStringLiteral("macwindow");
        l.name = QStringLiteral("System Default");
    } else {
        const OutputChoice* o = published(output_->uid);
        // A saved speaker missing from the model's list keeps its name and gets the warning
        // triangle for a symbol.
        l.symbol = o ? QString::fromStdString(o->symbol) : QStringLiteral("exclamationmark.triangle");
        l.name = shortName(QString::fromStdString(output_->name));
    }
    if (const auto r = rate()) {
        l.rate = QString::fromStdString(SampleRates::label(*r));
        // The tolerance absorbs small deviations in the reported rate: 0.4 Hz away from showRate
        // is still muted, 0.5 Hz is amber.
        l.rateColour = std::abs(*r - SampleRates::showRate) < 0.5 ? Console::muted() : Console::amber();
    }
    l.safety = safetyNote().has_value();
    // Tested on output_ and not on isSystemDefault, since an output saved under the default's uid
    // can carry a mode and a split too.
    if (output_) {
        const ChannelMode mode = output_->effectiveChannelMode();
        if (changesSound(mode)) l.mode = chTitle(mode).left(1);
        if (output_->crossover) l.split = QString::fromStdString(output_->crossover->chipText());
    }
    if (const int d = delay(); d >= 1) l.delay = QStringLiteral("+%1 ms").arg(d);
    return l;
}

std::optional<Color> OutputChip::tabColour() const {
    const StripStyle style = model_.stripStyle(entry_);
    if (!style.colour) return std::nullopt;
    return Console::strip(*style.colour);
}

void OutputChip::refresh() {
    ConsoleButtonStyle style;
    style.lit = !isSystemDefault();
    style.cornerRadius = 5;
    style.compact = true;
    setButtonStyle(style);
    // The dot's visibility and key must be set before help is built, because help quotes the dot's
    // count, and before placeDot, because the count decides the dot's width. Without a device the
    // dot is hidden and keeps its old key.
    const auto uid = deviceUID();
    dot_->setVisible(uid.has_value());
    if (uid) dot_->setKey(RouteManager::key(entry_.routeBundleID(), *uid));
    const QString h = help();
    setLiveToolTip(this, h);
    setAccessibleName(h);
    placeDot();
    update();
}

void OutputChip::restyle() { placeDot(); }

void OutputChip::resizeEvent(QResizeEvent*) { placeDot(); }

// Keeps the dot's right edge a scaled 6 points inside the face and centres it vertically. With the
// face's right at 120, a scale of 1 and a dot 6 wide, its left edge lands on 108.
void OutputChip::placeDot() {
    const QRectF face = faceRect();
    const QSize size = dot_->sizeHint();
    dot_->setGeometry(int(std::round(face.right() - metrics().pt(6) - size.width())),
                      int(std::round(face.center().y() - size.height() / 2.0)), size.width(), size.height());
}

// Asks for room for the symbol, the full name and the bare lamp. Rate, marks and delay are left
// out of the sum; paintLabel shortens the name to fit them in.
QSizeF OutputChip::labelSize() const {
    const QFont nameFont = KitFonts::system(metrics().font(10.5), QFont::DemiBold);
    const double w = metrics().pt(12) + labelSpacing + QFontMetricsF(nameFont).horizontalAdvance(label().name) + labelSpacing + clearSquare;
    return QSizeF(w, metrics().pt(22) - 6);
}

void OutputChip::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const Label l = label();
    const ConsoleMetrics& m = metrics();
    const QRectF row = face.adjusted(6, 0, -6, 0);
    const double cy = row.center().y();
    const QFont small = KitFonts::system(m.font(8.5), QFont::Medium);
    const QFont smallBold = KitFonts::system(m.font(8.5), QFont::Bold);
    const QFont nameFont = KitFonts::system(m.font(10.5), QFont::DemiBold);
    struct Part {
        QString text;
        QFont font;
        QColor colour;
        bool symbol = false;
    };
    // The order of the pushes is the order on the chip from left to right. The parts are gathered
    // before anything is drawn because the name gets what they leave over.
    std::vector<Part> parts;
    if (!l.rate.isEmpty()) parts.push_back({l.rate, small, Paint::qcolor(l.rateColour)});
    if (l.safety) parts.push_back({QStringLiteral("exclamationmark.triangle.fill"), smallBold, Paint::qcolor(Console::amber()), true});
    if (!l.mode.isEmpty()) parts.push_back({l.mode, smallBold, Paint::qcolor(Console::cyan())});
    if (!l.split.isEmpty()) parts.push_back({l.split, smallBold, Paint::qcolor(Console::cyan())});
    if (!l.delay.isEmpty()) parts.push_back({l.delay, small, Paint::qcolor(Console::muted())});
    auto partWidth = [&](const Part& part) {
        return part.symbol ? StripSymbols::side(m.font(8.5)) : QFontMetricsF(part.font).horizontalAdvance(part.text);
    };
    // Two parts 20 and 10 wide take 5 + 20 + 5 + 10 = 40.
    double fixed = 0;
    for (const Part& part : parts) fixed += labelSpacing + partWidth(part);
    const double symbolWidth = m.pt(12);
    double x = row.left();
    const double symbolSide = StripSymbols::side(m.font(9.5));
    StripSymbols::paint(p, l.symbol, QRectF(x + (symbolWidth - symbolSide) / 2, cy - symbolSide / 2, symbolSide, symbolSide), ink, true);
    x += symbolWidth + labelSpacing;
    // With the row ending at 154, x at 23 and 40 taken by the parts, the name gets 154 - 6 - 5 -
    // 40 - 23 = 80. The clamp to zero matters on a narrow chip, where the parts keep their full
    // width and the name gives way.
    const double nameRoom = std::max(0.0, row.right() - clearSquare - labelSpacing - fixed - x);
    p.setFont(nameFont);
    p.setPen(ink);
    const QString name = QFontMetricsF(nameFont).elidedText(l.name, Qt::ElideRight, nameRoom);
    p.drawText(QRectF(x, row.top(), nameRoom, row.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    // Advances by the width of the text drawn, not by the room it had, so the parts follow a short
    // name directly and the spare space ends up before the lamp.
    x += QFontMetricsF(nameFont).horizontalAdvance(name);
    for (const Part& part : parts) {
        x += labelSpacing;
        const double w = partWidth(part);
        if (part.symbol) {
            StripSymbols::paint(p, part.text, QRectF(x, cy - w / 2, w, w), part.colour, true);
        } else {
            p.setFont(part.font);
            p.setPen(part.colour);
            p.drawText(QRectF(x, row.top(), w + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part.text);
        }
        x += w;
    }
}

void OutputChip::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the tab lies on top. Its painter has to be finished before
    // another one is opened on this widget.
    StripKey::paintEvent(event);
    const auto tab = tabColour();
    if (!tab) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While the key is held down the tab moves down by one with it.
    const QRectF face = isDown() ? faceRect().translated(0, 1) : faceRect();
    const double pad = metrics().pt(4);
    const QRectF bar(face.left() + 1, face.top() + pad, metrics().pt(3), std::max(0.0, face.height() - 2 * pad));
    p.fillPath(Shapes::continuousRect(bar, 1.5), Paint::qcolor(*tab));
}

QString OutputChip::toolTipAt(const QPoint& pos, QRect& area) const {
    // The margin of 2 makes the small lamp easier to hit. The dot lets mouse events through, so
    // the chip has to do this hit test itself.
    const QRect dot = dot_->geometry().adjusted(-2, -2, 2, 2);
    if (dot_->isVisible() && dot_->shown() && dot.contains(pos)) {
        area = dot;
        return dot_->helpText();
    }
    // Held over the whole chip: resting on the dot again asks once more.
    area = QRect();
    return toolTip();
}

bool OutputChip::event(QEvent* event) {
    // Without the program's tooltip filter (which asks toolTipAt itself), the same tooltips.
    if (event->type() == QEvent::ToolTip) {
        // Ignoring the event lets Qt offer it to the parent widget. Returning true keeps the base
        // class from handling the tooltip a second time.
        if (!PlainText::showToolTip(this, *static_cast<QHelpEvent*>(event))) event->ignore();
        return true;
    }
    return StripKey::event(event);
}

QMenu* OutputChip::makeMenu() {
    auto* menu = new QMenu(this);
    QPointer<OutputChip> self(this);
    // A delay belongs to the device, so a chip on the system default offers it too. The entries
    // after the return below need a saved output.
    if (deviceUID()) connect(menu->addAction(QStringLiteral("Delay…")), &QAction::triggered, this, &OutputChip::openDelay);
    if (!output_) return menu;
    connect(menu->addAction(QStringLiteral("Bass…")), &QAction::triggered, this, &OutputChip::openBass);
    // The actions capture these copies, so a choice still applies to the output the menu was built
    // for if set changes the chip while the menu is open.
    const std::string uid = output_->uid;
    const AppEntry entry = entry_;
    AudioModel* model = &model_;
    const std::optional<Crossover> current = model_.crossover(uid, entry_);
    QMenu* split = menu->addMenu(QStringLiteral("Bass split (sub)"));
    QAction* full = split->addAction(QStringLiteral("Full range"));
    full->setCheckable(true);
    // No stored split means full range, and choosing this entry stores exactly that.
    full->setChecked(!current);
    connect(full, &QAction::triggered, this, [model, uid, entry] { model->setCrossover(std::nullopt, uid, entry); });
    for (Crossover::Role role : Crossover::allRoles) {
        QMenu* sub = split->addMenu(role == Crossover::Role::low ? QStringLiteral("Low only (sub) below") : QStringLiteral("High only above"));
        for (float hz : Crossover::corners) {
            const Crossover c(role, hz);
            QAction* a = sub->addAction(QStringLiteral("%1 Hz").arg(int(std::lround(hz))));
            a->setCheckable(true);
            // A stored split that equals none of the offered ones leaves these entries unticked,
            // and "Full range" as well.
            a->setChecked(current && *current == c);
            connect(a, &QAction::triggered, this, [model, uid, entry, c] { model->setCrossover(c, uid, entry); });
        }
    }
    QMenu* send = menu->addMenu(QStringLiteral("Send to this speaker"));
    const ChannelMode now = model_.channelMode(uid, entry_);
    for (ChannelMode mode : kAllChannelModes) {
        QAction* a = send->addAction(chTitle(mode));
        a->setCheckable(true);
        a->setChecked(mode == now);
        connect(a, &QAction::triggered, this, [model, uid, entry, mode] { model->setChannelMode(mode, uid, entry); });
    }
    return menu;
}

void OutputChip::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // This happens with neither a device nor a saved output. The menu is not going to be shown, so
    // no close would delete it and it is deleted here.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

StripPopover* OutputChip::present(QWidget* content, QPointer<StripPopover>& slot) {
    auto* popover = new StripPopover(this, content);
    // The slot is filled before show, so the popover counts as open from then on. Being a
    // QPointer, it turns null when the popover is deleted, which is what lets the open methods
    // work again.
    slot = popover;
    connect(popover, &StripPopover::closed, this, [this] { update(); });
    popover->show();
    return popover;
}

OutputChooser* OutputChip::chooser() const { return chooser_ ? qobject_cast<OutputChooser*>(chooser_->content()) : nullptr; }
SpeakerDelayEditor* OutputChip::delayEditor() const {
    // Null both when nothing is open and when the popover holds the empty placeholder widget.
    return delayPopover_ ? qobject_cast<SpeakerDelayEditor*>(delayPopover_->content()) : nullptr;
}
OutputBassEditor* OutputChip::bassEditor() const {
    return bassPopover_ ? qobject_cast<OutputBassEditor*>(bassPopover_->content()) : nullptr;
}

void OutputChip::openChooser() {
    if (chooser_) return;
    QPointer<OutputChip> self(this);
    // The callback holds a weak pointer, so calling it after the chip or its popover has gone does
    // nothing.
    auto* content = new OutputChooser(model_, entry_, slot_, output_, [self] {
        if (self && self->chooser_) self->chooser_->close();
    }, this);
    present(content, chooser_);
}

void OutputChip::openDelay() {
    if (delayPopover_) return;
    QPointer<OutputChip> self(this);
    auto done = [self] {
        if (self && self->delayPopover_) self->delayPopover_->close();
    };
    const auto uid = deviceUID();
    if (!uid) {
        // Without a device there is nothing to edit. An empty popover still opens, so delaying()
        // is true while delayEditor() is null.
        present(new QWidget(this), delayPopover_);
        return;
    }
    auto* editor = new SpeakerDelayEditor(model_, *uid, speakerName(), done, this);
    StripPopover* popover = present(editor, delayPopover_);
    popover->setDefaultButton(editor->doneButton());
    QPointer<SpeakerDelayEditor> guard(editor);
    // Tells the editor that its popover is closing, whichever way that came about; the guard
    // covers an editor destroyed earlier.
    popover->closing = [guard] {
        if (guard) guard->disappeared();
    };
}

void OutputChip::openBass() {
    if (bassPopover_) return;
    QPointer<OutputChip> self(this);
    auto done = [self] {
        if (self && self->bassPopover_) self->bassPopover_->close();
    };
    if (!output_) {
        present(new QWidget(this), bassPopover_);
        return;
    }
    // The editor is given the output as it is now, and a default chip passes the name of the
    // current device.
    auto* editor = new OutputBassEditor(model_, entry_, *output_, speakerName(), done, this);
    StripPopover* popover = present(editor, bassPopover_);
    popover->setDefaultButton(editor->doneButton());
}

}  // namespace quill
