/*
 * Builds the console's header row and keeps it in step with the audio model. A click calls the
 * model, the model signals, and the sync methods read the state back and restyle the keys.
 * HeaderBar::sync refreshes the status text, its tooltip and the power key, then calls giveWay,
 * which measures the row with neededWidth and turns keys into bare symbols until it fits; a resize
 * runs the same step. HeaderKey draws a symbol and text on a ConsoleKey face, and
 * StatusDisplayView fades one message into the next.
 */
#include "app/console/header_bar.h"

#include "app/kit/chrome.h"

#include "app/console/console_scenes.h"
#include "app/console/console_symbols.h"
#include "app/console/more_menu.h"
#include "app/kit/console_transition.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/window_drag_area.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_keys.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace quill {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// MARK: header key

HeaderKey::HeaderKey(const Label& label, QWidget* parent, ConsoleButtonStyle style)
    : ConsoleKey(label.text, parent, style), label_(label) {
    setAccessibleName(label.text);
}

// Leaves the accessible name alone: the constructor takes it from the text, and a key whose label
// changes later sets its own name.
void HeaderKey::setLabel(const Label& label) {
    label_ = label;
    setText(label.text);
    updateGeometry();
    update();
}

namespace {
QFont labelFont(const HeaderKey::Label& label) {
    return KitFonts::tracked(KitFonts::system(label.fontSize, QFont::DemiBold), label.tracking);
}
}  // namespace

void HeaderKey::setSymbolOnly(bool on) {
    if (on == symbolOnly_) return;
    symbolOnly_ = on;
    // Besides asking for a new layout, this drops the size the row has cached for the key.
    // HeaderBar::giveWay measures the row again right after each switch and depends on it.
    updateGeometry();
    update();
}

// The content size comes from one of three places: the symbol frame when only the symbol shows,
// the label's fixed frame if it has one, or else the measured symbol and text with a gap of 6
// between them. Padding makes that the face, and the shadow margins go around it. A 26 x 22 frame
// with the roomier padding gives a face of 46 x 34.
QSize HeaderKey::sizeHint() const {
    const QMargins s = shadowMargins();
    QSizeF inner;
    if (symbolOnly_) {
        inner = QSizeF(symbolFrame);
    } else if (!label_.frame.isEmpty()) {
        inner = label_.frame;
    } else {
        QFontMetricsF m(labelFont(label_));
        const double textWidth = label_.text.isEmpty() ? 0 : m.horizontalAdvance(label_.text);
        const double symbol = label_.symbol.isEmpty() ? 0 : label_.symbolSize;
        inner = QSizeF(symbol + (symbol > 0 && textWidth > 0 ? 6 : 0) + textWidth, std::max(m.height(), symbol));
    }
    const double h = buttonStyle().compact ? 6 : 10, v = buttonStyle().compact ? 3 : 6;
    return QSize(int(std::ceil(inner.width() + 2 * h)) + s.left() + s.right(),
                 int(std::ceil(inner.height() + 2 * v)) + s.top() + s.bottom());
}

void HeaderKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The face has to leave the same shadow margins that sizeHint added. A pressed key moves down
    // by one, and symbol and text move with it as they are placed from the face.
    const QRectF face = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())).translated(0, isDown() ? 1 : 0);
    // The face is painted without text because ConsoleKey knows nothing of the symbol; both are
    // drawn below.
    ConsoleKey::paintFace(p, face, QString(), buttonStyle(), isDown(), isEnabled());
    if (!isEnabled()) p.setOpacity(0.4);
    const QColor ink = Paint::qcolor(label_.colour);
    const QFont font = labelFont(label_);
    QFontMetricsF m(font);
    const double textWidth = label_.text.isEmpty() || symbolOnly_ ? 0 : m.horizontalAdvance(label_.text);
    const double symbol = label_.symbol.isEmpty() ? 0 : label_.symbolSize;
    const double gap = symbol > 0 && textWidth > 0 ? 6 : 0;
    // Symbol, gap and text are centred as one group: 12 + 6 + 60 is 78 wide, so it starts 39 left
    // of the centre. A label without a symbol leaves the face blank in symbol-only mode.
    double x = face.center().x() - (symbol + gap + textWidth) / 2;
    if (symbol > 0) {
        ConsoleSymbols::paint(p, label_.symbol, QRectF(x, face.center().y() - symbol / 2, symbol, symbol), ink);
        x += symbol + gap;
    }
    if (textWidth > 0) {
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(x, face.top(), textWidth + 2, face.height()), Qt::AlignLeft | Qt::AlignVCenter, label_.text);
    }
}

// MARK: status display

StatusDisplayView::StatusDisplayView(StatusDisplay status, QWidget* parent)
    : QAbstractButton(parent), status_(std::move(status)),
      fade_(new ConsoleTransition(ConsoleTransition::drawerMilliseconds, ConsoleTransition::easeInOut(), this)) {
    fade_->setFadesUnderReducedMotion(true);
    connect(fade_, &ConsoleTransition::frame, this, [this] {
        // Under reduced motion sizeHint does not follow the progress, so the frames need a repaint
        // but no new layout.
        if (!fade_->reduced()) updateGeometry();
        update();
    });
    connect(fade_, &ConsoleTransition::finished, this, [this] {
        // Once the change is over the old text must go, so that the next setStatus does not take
        // it for one still on show.
        fading_.reset();
        updateGeometry();
        update();
    });
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleDescription(QStringLiteral("Shows what Quillotone did, with times"));
    setAccessibleName(q(status_.text));
    repaintOnThemeChange(this);
}

void StatusDisplayView::setStatus(const StatusDisplay& status) {
    // A change of the paused flag alone passes this test but starts no fade: the colours switch at
    // once.
    if (status.text == status_.text && status.paused == status_.paused) return;
    const bool newText = status.text != status_.text;
    if (newText) {
        // From where the display stands now, also part way through a change.
        widthFrom_ = sizeHint().width();
        // The text that shows most fades out; one that barely came in goes at once.
        if (!(fading_ && fade_->running() && fade_->progress() < 0.5)) fading_ = status_;
    }
    status_ = status;
    if (newText) fade_->start(isVisible());
    setAccessibleName(q(status_.text));
    updateGeometry();
    update();
}

QString StatusDisplayView::shownText() const { return q(status_.text).toUpper(); }

namespace {
Color statusColour(bool paused) {
    // In the porcelain look both states share one text colour, which leaves the lamp to tell them
    // apart.
    if (ConsoleInterface::porcelain()) return Porcelain::text();
    return paused ? Console::amber() : Console::cyan();
}
}  // namespace

Color StatusDisplayView::textColour() const { return statusColour(status_.paused); }

Color StatusDisplayView::lampColour() const { return status_.paused ? Console::amber() : Console::green(); }

namespace {
QFont statusFont(double size) { return KitFonts::tracked(KitFonts::monospaced(size, QFont::DemiBold), 0.8); }
constexpr double lampSize = 6;
}  // namespace

// The width for the whole text at the given font scale: padding 10, lamp 6, gap 7 and padding 10
// make 33 plus the text. paintText lays the text out with the same numbers, so a change here
// belongs there too.
double StatusDisplayView::naturalWidth(const StatusDisplay& status, double scale) const {
    QFontMetricsF m(statusFont(fontSize * scale));
    // The lamp's glow spreads over the padding; only the lamp itself takes room.
    return 10 + lampSize + 7 + m.horizontalAdvance(q(status.text).toUpper()) + 10;
}

QSize StatusDisplayView::sizeHint() const {
    QFontMetricsF m(statusFont(fontSize));
    double w = naturalWidth(status_);
    // During a change the width travels from where it stood to that of the new text, so the row
    // beside it slides instead of jumping.
    if (fade_->running() && !fade_->reduced()) w = ConsoleTransition::mix(widthFrom_, w, fade_->progress());
    return QSize(int(std::ceil(w)), int(std::ceil(m.height() + 14)));
}

QSize StatusDisplayView::minimumSizeHint() const {
    QFontMetricsF m(statusFont(fontSize));
    return QSize(80, int(std::ceil(m.height() + 14)));
}

void StatusDisplayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    ConsoleWell::paint(p, frame, 6);
    const QPointF lampCentre(frame.left() + 10 + lampSize / 2, frame.center().y());
    LED::paint(p, lampCentre, true, lampColour(), lampSize);

    // The two texts lie over each other with opacities that add up to 1. The lamp above takes no
    // part in the fade and shows the new state from the first frame.
    if (fading_ && fade_->running()) {
        paintText(p, *fading_, 1 - fade_->progress());
        paintText(p, status_, fade_->progress());
    } else {
        paintText(p, status_, 1);
    }
    if (hasFocus()) {
        p.setPen(QPen(Paint::qcolor(Console::cyan(), 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 6, 6);
    }
}

void StatusDisplayView::paintText(QPainter& p, const StatusDisplay& status, double opacity) const {
    if (opacity <= 0) return;
    p.save();
    p.setOpacity(std::min(opacity, 1.0));
    const QRectF frame = rect();
    const double lampRight = frame.left() + 10 + lampSize;
    // One line: shrink to 0.8 of the size first, then cut at the tail.
    const QRectF textRect(lampRight + 7, frame.top(), frame.right() - 10 - (lampRight + 7), frame.height());
    const QString text = q(status.text).toUpper();
    double size = fontSize;
    QFont font = statusFont(size);
    const double full = QFontMetricsF(font).horizontalAdvance(text);
    if (full > textRect.width()) {
        // Type does not shrink in proportion: the size is stepped down until the text fits.
        size = std::max(fontSize * smallestScale, fontSize * textRect.width() / full);
        font = statusFont(size);
        while (size > fontSize * smallestScale && QFontMetricsF(font).horizontalAdvance(text) > textRect.width()) {
            // The floor is the same value that the loop condition compares with, so the loop ends
            // there at the latest.
            size = std::max(fontSize * smallestScale, size - 0.1);
            font = statusFont(size);
        }
    }
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, textRect.width());
    const bool porcelain = ConsoleInterface::porcelain();
    const Color glow = status.paused ? Console::amber() : Console::cyan();
    if (!porcelain) {
        QPainterPath letters;
        QFontMetricsF m(font);
        // addText places text by its baseline. Half of ascent minus descent below the middle is
        // where the centred drawText puts it, so the glow lies right behind the letters: 12 and 4
        // put the baseline 4 below the middle.
        letters.addText(textRect.left(), textRect.center().y() + (m.ascent() - m.descent()) / 2, font, shown);
        Effects::shadow(p, letters, Paint::qcolor(glow, 0.6), 4);
    }
    p.setFont(font);
    p.setPen(Paint::qcolor(statusColour(status.paused)));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    p.restore();
}

// MARK: keys

namespace {
HeaderKey::Label powerLabel(bool on) {
    return {QStringLiteral("power"), on ? QStringLiteral("ROUTING") : QStringLiteral("PAUSED"), on ? Console::green() : Console::amber(),
            11, 12, 1, {}};
}
ConsoleButtonStyle powerStyle(bool on) { return {true, on ? Console::green() : Console::amber(), 8, false}; }
}  // namespace

// on_ starts as the opposite of `on` so that the setOn call below gets past its check for an
// unchanged state and fills in the tooltip and the accessible name.
PowerButton::PowerButton(bool on, std::function<void()> toggle, QWidget* parent)
    : HeaderKey(powerLabel(on), parent, powerStyle(on)), on_(!on), toggle_(std::move(toggle)) {
    setObjectName("powerButton");
    setAccessibleDescription(QStringLiteral("Turns all routing on or off"));
    setOn(on);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The key does not switch itself. The callback changes the model, and HeaderBar::sync
        // brings the new state back through setOn.
        if (toggle_) toggle_();
    });
}

void PowerButton::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setLabel(powerLabel(on));
    setStyle(powerStyle(on));
    setToolTip(on ? QStringLiteral("Pause all routing. Your choices are kept.") : QStringLiteral("Resume routing"));
    setAccessibleName(on ? QStringLiteral("Routing on") : QStringLiteral("Routing paused"));
}

PlayerButton::PlayerButton(AudioModel& model, QWidget* parent)
    : HeaderKey({QStringLiteral("opticaldisc"), QString(), Console::cyan(), 14, 14, 0, QSize(26, 22)}, parent) {
    setObjectName("playerButton");
    setToolTip(QStringLiteral("Now Playing: a gramophone, cassette, CD or Laser Disc player"));
    setAccessibleName(QStringLiteral("Now Playing"));
    // The click handler keeps a guarded pointer, so a click after the model is gone does nothing;
    // the same goes for a model with no openPlayer set.
    QPointer<AudioModel> m(&model);
    connect(this, &QAbstractButton::clicked, this, [m] {
        if (m && m->openPlayer) m->openPlayer();
    });
}

VisualsButton::VisualsButton(AudioModel& model, QWidget* parent)
    : HeaderKey({QStringLiteral("sparkles"), QStringLiteral("VISUALIZER"), Console::cyan(), 12, 13, 1, {}}, parent), model_(model) {
    setObjectName("visualsButton");
    setAccessibleName(QStringLiteral("Visualizer"));
    setAccessibleDescription(QStringLiteral("Opens or closes the Visuals window"));
    sync();
    connect(&model_, &AudioModel::visualsOnChanged, this, &VisualsButton::sync);
    connect(this, &QAbstractButton::clicked, this, [this] { model_.setVisuals(!model_.visualsOn()); });
}

// Works on a copy of the current label so that only the colour changes and the symbol, text and
// sizes stay. It runs once from the constructor, since the signal reports later changes only.
void VisualsButton::sync() {
    const bool on = model_.visualsOn();
    Label l = label();
    l.colour = on ? Console::cyan() : Console::textDim();
    setLabel(l);
    setStyle({on, std::nullopt, 8, false});
    setToolTip(on ? QStringLiteral("Visualizer on: the sound as fractals, scenes and light shows. Click to close it (Ctrl+Shift+V).")
                  : QStringLiteral("Visualizer off. Click to open it (Ctrl+Shift+V); it costs nothing while off."));
    setProperty("accessibleValue", on ? QStringLiteral("On") : QStringLiteral("Off"));
}

SkyToggle::SkyToggle(AudioModel& model, QWidget* parent)
    : HeaderKey({QStringLiteral("sun.max.fill"), QString(), Console::amber(), 14, 14, 0, QSize(26, 22)}, parent), model_(model) {
    setObjectName("skyToggle");
    setAccessibleName(QStringLiteral("Sky look"));
    sync();
    connect(&model_, &AudioModel::skyChanged, this, &SkyToggle::sync);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Sent before the model changes, so listeners still find the old look in place.
        Q_EMIT aboutToToggle();
        model_.setSky(!model_.sky());
    });
}

void SkyToggle::sync() {
    const bool sky = model_.sky();
    Label l = label();
    // Symbol and tooltip both name the look a click leads to, while the accessible value tells the
    // present state.
    l.symbol = sky ? QStringLiteral("moon.stars.fill") : QStringLiteral("sun.max.fill");
    l.colour = sky ? Console::cyan() : Console::amber();
    setLabel(l);
    setStyle({sky, std::nullopt, 8, false});
    setToolTip(sky ? QStringLiteral("Switch to the night console") : QStringLiteral("Switch to the Sky look"));
    setProperty("accessibleValue", sky ? QStringLiteral("On") : QStringLiteral("Off"));
}

// MARK: header bar

QMargins HeaderBar::overflow(const QWidget* item) {
    if (qobject_cast<const ConsoleKey*>(item) || qobject_cast<const StripKey*>(item)) return ConsoleKey::shadowMargins();
    if (auto* mark = qobject_cast<const Wordmark*>(item)) return mark->glowMargins();
    return {};
}

QString HeaderBar::statusText(const AudioModel& model) { return model.paused() ? pausedText : q(model.summary()); }

// Gives the summary while paused too, when the display itself shows only the paused text.
QString HeaderBar::statusHelp(const AudioModel& model) { return q(model.summary()) + helpSuffix; }

HeaderBar::HeaderBar(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("headerBar");
    setFixedHeight(barHeight);
    drag_ = new WindowDragArea(this);
    // Lowest in the stack, the drag area gets the presses that no key takes. The wordmark lets the
    // mouse through for the same reason, so the window can be dragged by it.
    drag_->lower();

    QWidget* wordmark = ConsoleInterface::porcelain() ? static_cast<QWidget*>(new PorcelainWordmark(this, 20))
                                                      : static_cast<QWidget*>(new Wordmark(this, 30));
    wordmark->setObjectName("wordmark");
    wordmark->setAttribute(Qt::WA_TransparentForMouseEvents);
    wordmark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    wordmark_ = wordmark;

    status_ = new StatusDisplayView(model_.statusDisplay(), this);
    status_->setObjectName("statusDisplay");
    connect(status_, &QAbstractButton::clicked, this, [this] { model_.setShowingEvents(!model_.showingEvents()); });

    setUp_ = new HeaderKey({QStringLiteral("plus"), QStringLiteral("Set Up App"), Console::text(), 11, 10, 0, {}}, this);
    setUp_->setObjectName("setUpKey");
    setUp_->setToolTip(QStringLiteral("Choose outputs for an app that isn't open yet"));
    connect(setUp_, &QAbstractButton::clicked, this, [this] { model_.setShowingAdd(true); });
    power_ = new PowerButton(!model_.paused(), [this] { model_.setPaused(!model_.paused()); }, this);
    scenes_ = makeScenesMenuKey(model_, this);
    clearSolo_ = new ClearSoloButton(model_, this);
    player_ = new PlayerButton(model_, this);
    visuals_ = new VisualsButton(model_, this);
    sky_ = new SkyToggle(model_, this);
    more_ = new MoreMenu(model_, ThemeState::shared(), this);

    // The row is laid out by the keys' faces: their shadows and the wordmark's glow reach over the
    // spacing rather than widening it, so the faces stand `spacing` apart and the status display gets
    // all the room that is left.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // `reach` is how much of the next gap the previous item's margin already covers. With a
    // spacing of 12 and margins of 4 on both sides, 4 is added, and the faces stand 4 + 4 + 4 = 12
    // apart. Margins that together exceed the spacing add nothing.
    int reach = spacing - 4;  // the wordmark's 4 points of leading space
    const auto add = [&](QWidget* item) {
        const QMargins over = overflow(item);
        row->addSpacing(std::max(0, spacing - reach - over.left()));
        row->addWidget(item, 0, Qt::AlignVCenter);
        reach = over.right();
    };
    add(wordmark);
    add(status_);
    // The flexible space after it, never under 8 points.
    row->addSpacing(spacing - reach);
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    reach = 0;
    for (QWidget* key : {static_cast<QWidget*>(setUp_), static_cast<QWidget*>(power_), scenes_, static_cast<QWidget*>(clearSolo_),
                         static_cast<QWidget*>(player_), static_cast<QWidget*>(visuals_), static_cast<QWidget*>(sky_),
                         static_cast<QWidget*>(more_)})
        add(key);

    // Every key keeps its ideal size; only the status display gives way when the row is short.
    for (QWidget* key : {static_cast<QWidget*>(setUp_), static_cast<QWidget*>(power_), scenes_, static_cast<QWidget*>(clearSolo_),
                         static_cast<QWidget*>(player_), static_cast<QWidget*>(visuals_), static_cast<QWidget*>(sky_),
                         static_cast<QWidget*>(more_)})
        key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Has to come after the row is filled: sync ends in giveWay, which measures the layout and
    // needs the status display and the keys.
    sync();
    for (auto signal : {&AudioModel::pausedChanged, &AudioModel::playingChanged, &AudioModel::currentRoutesChanged})
        connect(&model_, signal, this, &HeaderBar::sync);
    connect(&model_, &AudioModel::listsPublished, this, &HeaderBar::sync);
}

void HeaderBar::sync() {
    status_->setStatus({statusText(model_).toStdString(), model_.paused()});
    setLiveToolTip(status_, statusHelp(model_));  // it counts the apps routed
    power_->setOn(!model_.paused());
    // Comes last because a new status text or power label changes the width the row needs.
    giveWay();
}

// The width at which nothing is cut, with the keys as they are now. The status counts with its
// whole text, not its size hint, which may be part way through a change; the flexible space counts
// with its minimum of 8.
int HeaderBar::neededWidth() const {
    auto* row = static_cast<QBoxLayout*>(layout());
    int width = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        if (item->widget() == status_) width += int(std::ceil(status_->wholeWidth())) + 2;
        else width += item->spacerItem() && item->expandingDirections() ? 8 : item->sizeHint().width();
    }
    return width;
}

void HeaderBar::giveWay() {
    // From the whole row, each key in turn shows only its symbol until the row fits.
    for (QWidget* key : keysGivingWay()) key->setProperty("symbolOnly", false);
    // The order of the list decides who gives way first. In a row of 700 that needs 760, two keys
    // that save 40 each bring it to 720 and then 680, and the keys after them keep their text.
    for (QWidget* key : keysGivingWay()) {
        if (neededWidth() <= width()) break;
        key->setProperty("symbolOnly", true);
    }
    // The status keeps the room for its whole text where there is room for it; only a row too short
    // for that as well cuts it.
    const int whole = int(std::ceil(status_->wholeWidth())) + 2;
    // What the other items leave over. In a row of 600 that needs 680, of which 202 are the
    // status, they take 478 and leave 122, which becomes the status's minimum; with 300 left it
    // would be 202.
    const int left = width() - (neededWidth() - whole);
    status_->setMinimumWidth(std::max(status_->minimumSizeHint().width(), std::min(whole, left)));
}

void HeaderBar::resizeEvent(QResizeEvent*) {
    // The drag area is not part of the row's layout, so its size is set by hand.
    drag_->setGeometry(rect());
    giveWay();
}

}  // namespace quill
