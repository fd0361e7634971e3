/*
 * Builds the compact mixer of the menu bar in one of two looks, console or porcelain, and the
 * popup window that holds it. Build lays out the widgets for the current look and theme. Sync then
 * fills them from the audio model, whose change signals run it again, and it ends by matching the
 * app rows to the model's entries. User actions go only to the model or to the callbacks passed
 * in; what the widgets show changes when the model reports back, except that a fader follows the
 * hand at once. A change of look or theme throws the whole body away and builds it anew, because
 * many colours are copied into palettes and style sheets while building.
 */
#include "app/shell/menu_bar_mixer.h"
#include "app/kit/app_icon_pictures.h"
#include "app/kit/plain_text.h"

#include "app/kit/chrome.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/fader_law.h"
#include "app/scenes/scenes_menu.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/meter_store.h"
#include "app/shell/shell_seams.h"
#include "app/strips/strip_keys.h"
#include "app/visuals/player_symbols.h"
#include "core/state/app_route_preference.h"
#include "platform/desktop/preference_store.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QCursor>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <cmath>

namespace quill {

// ---------------------------------------------------------------------------------------------------
// Rules and texts

bool MenuBarInterfaceChoice::isPorcelain(const desktop::PreferenceStore& store) {
    // A missing preference compares unequal to the porcelain value, as does an unknown one, so the
    // console look is what remains in both cases.
    return store.string(defaultsKey) == std::optional<std::string>(porcelain);
}

namespace MenuBarMixerLogic {

// Playing apps come first, then those open apps that carry a saved preference; an open app without
// one gets no row. The order returned here is the order on screen, since syncRows places its
// widgets by it.
std::vector<AppEntry> rows(const AudioModel& model) {
    std::vector<AppEntry> out = model.playing();
    for (const auto& entry : model.openApps())
        if (entry.preference) out.push_back(entry);
    return out;
}

bool routingOff(const AudioModel& model) { return model.paused(); }
std::string heading(const AudioModel& model) { return model.paused() ? "Routing paused" : "Playing now"; }
std::string pauseTitle(const AudioModel& model) { return model.paused() ? "Resume Routing" : "Pause Routing"; }
std::string pauseHelp(const AudioModel&) { return "Pause or resume routing (Meta+Ctrl+Alt+P)"; }

std::string visualsHelp(const AudioModel& model) {
    return model.visualsOn() ? "Visualizer on: click to close it (Meta+Ctrl+Alt+V)" : "Open the Visualizer (Meta+Ctrl+Alt+V)";
}

// The first scene the model calls current gives the title; with none current the key falls back to
// the bare word.
std::string sceneTitle(const AudioModel& model) {
    for (const auto& scene : model.scenes())
        if (model.isCurrent(scene)) return "Scene: " + scene.name;
    return "Scenes";
}

// The menu replaces only the first output of an app, so an app with two or more gets a text that
// says the others stay.
std::string outputHelp(const AppEntry& entry) {
    if (entry.outputs().size() > 1) return "Choose the first output; the others stay. Add or remove outputs on the console.";
    return "Choose where " + entry.identity.name + " plays";
}

// Height of the scroll area, which shows five rows at most and scrolls beyond that. Porcelain rows
// are 70 high with 1 between, console rows 66 with 6 between, and the gap after the last row is
// taken off: three rows give 212 or 210, and five or more give 354 in both looks. No rows gives -1
// or -6, which syncRows raises to 0. Keep these numbers in step with the row height in syncRows
// and the spacing in build.
int listHeight(int rows, bool porcelain) {
    const int n = std::min(rows, 5);
    return porcelain ? n * 71 - 1 : n * 72 - 6;
}

}  // namespace MenuBarMixerLogic

MenuBarMeterColours MenuBarMeterColours::console() {
    // Without a colour for unlit segments, paint shows each unlit segment as a faint tone of its
    // own colour.
    return {Console::green(), Console::amber(), Console::red(), std::nullopt, Console::muted()};
}

const PorcelainMenuTokens& PorcelainMenuTokens::light() {
    // Made once, on the first call, and then shared by reference. The values are matched to the
    // fields by position, so a new or moved field in the header needs the same change in both the
    // light and the dark list.
    static const PorcelainMenuTokens t{
        Color::porcelainHex(0xFBFAF7), Color::porcelainHex(0xECE8DF), Color::white(1, 0.7),
        Color::porcelainHex(0xFFFFFF), Color::porcelainHex(0xF6F3EC), Color::porcelainHex(0x141414),
        Color::porcelainHex(0x6B6558), Color::porcelainHex(0xB08D57, 0.45), Color::porcelainHex(0xFFFDF8),
        Color::porcelainHex(0x141414), Color::porcelainHex(0xF3E2C4),
        {Color::porcelainHex(0xFFFFFF), Color::porcelainHex(0xF1EDE5), Color::porcelainHex(0xDCD5C7)},
        Color::porcelainHex(0x141414, 0.12), Color::porcelainHex(0x137A41), Color::porcelainHex(0x935800),
        Color::porcelainHex(0xC62828)};
    return t;
}

const PorcelainMenuTokens& PorcelainMenuTokens::dark() {
    static const PorcelainMenuTokens t{
        Color::porcelainHex(0x0C0C0D), Color::porcelainHex(0x050505), Color::black(0),
        Color::porcelainHex(0x121212), Color::porcelainHex(0x0A0A0A), Color::porcelainHex(0xF4EFE6),
        Color::porcelainHex(0xA99D88), Color::porcelainHex(0xC9A46A, 0.45), Color::porcelainHex(0x121212),
        Color::porcelainHex(0xC9A46A), Color::porcelainHex(0x0B0B0B),
        {Color::porcelainHex(0x3A3A3C), Color::porcelainHex(0x151516), Color::porcelainHex(0x050505)},
        Color::black(0.5), Color::porcelainHex(0x3DDC84), Color::porcelainHex(0xFFB547), Color::porcelainHex(0xFF7A7A)};
    return t;
}

// The choice is made on each call. Code that paints asks again every time and follows a theme
// change by itself, while a colour copied into a palette stays as it was until the widget is
// rebuilt.
const PorcelainMenuTokens& PorcelainMenuTokens::current() { return Console::sky() ? light() : dark(); }

namespace {
// Handed to the meters as a function, not as a value, so that they get the colours of the theme in
// force when they paint. Unlit segments share one tone, the secondary colour at a fifth of its own
// opacity.
MenuBarMeterColours porcelainColours() {
    const auto& t = PorcelainMenuTokens::current();
    return {t.ok, t.warn, t.danger, t.secondary.withOpacity(t.secondary.opacity * 0.2), t.secondary};
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Meters

MenuBarLevel::MenuBarLevel(std::function<MenuBarMeterColours()> colours, int segments, QWidget* parent)
    : QWidget(parent), colours_(std::move(colours)), segments_(std::max(2, segments)) {
    // The meter is for looking at only; clicks on it go through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An unchanged level returns early, which spares both a repaint and a new spoken description on
// meter updates that bring nothing new.
void MenuBarLevel::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    setAccessibleDescription(QString::fromStdString(MeterGlow::spoken(level)));
    update();
}

// Spreads the segments evenly from -48 dB for the first to 0 dB for the last. With 8 segments the
// step is 48/7, about 6.86 dB, so segment 6 starts at -6.86 dB and segment 7 at 0. The division
// needs at least two segments, which the constructor ensures for its own count; other callers of
// the static functions must see to it themselves.
double MenuBarLevel::threshold(int n, int segments) { return n * 48.0 / (segments - 1) - 48.0; }

// Level is a linear amplitude and the threshold is turned from decibels into the same scale. A
// level of 0.5 is about -6 dB, so with 8 segments it passes segment 6 (about 0.454) but not
// segment 7 (1.0), and seven segments light. Zero and negative levels light nothing.
bool MenuBarLevel::lit(float level, int n, int segments) {
    // Compared as the meters measure, in single precision: a level of exactly -48 dB as a float reads a
    // hair below -48 in decibels and must still light its segment.
    return level > 0 && level >= static_cast<float>(std::pow(10.0, threshold(n, segments) / 20.0));
}

// Roles are counted from the loud end: the last segment is danger, the one before it warn, the
// rest ok. A meter of two segments therefore has no ok segment.
MenuBarLevel::Role MenuBarLevel::role(int n, int segments) {
    return n == segments - 1 ? Role::danger : n == segments - 2 ? Role::warn : Role::ok;
}

void MenuBarLevel::paint(QPainter& p, const QRectF& rect, float level, int segments, const MenuBarMeterColours& c) {
    const double gap = 1.5;
    // The gaps lie only between segments, one fewer than there are segments. At 60 px wide with 8
    // segments that leaves (60 - 10.5) / 8, or about 6.19 px each, hence the fractional
    // rectangles.
    const double w = (rect.width() - gap * (segments - 1)) / segments;
    p.setPen(Qt::NoPen);
    for (int n = 0; n < segments; ++n) {
        const Role r = role(n, segments);
        const Color own = r == Role::danger ? c.danger : r == Role::warn ? c.warn : c.ok;
        const QRectF seg(rect.left() + n * (w + gap), rect.top(), w, rect.height());
        // A lit segment takes the full colour of its role. An unlit one takes the shared unlit
        // colour if the look has one, otherwise its own colour at 15 percent.
        const QColor fill = lit(level, n, segments) ? Paint::qcolor(own)
                            : c.unlit                ? Paint::qcolor(*c.unlit)
                                                     : Paint::qcolor(own, 0.15);
        p.fillPath(Shapes::continuousRect(seg, 1), fill);
    }
}

void MenuBarLevel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), level_, segments_, colours_());
}

// Two stacked meters with a letter each, fed from the master reading of the meter store. The
// letter colour is copied once here, while the bars ask for their colours at each paint, so a
// theme change reaches the letters only through a rebuild of the mixer.
MenuBarMasterMeter::MenuBarMasterMeter(MeterStore& meters, std::function<MenuBarMeterColours()> colours, QWidget* parent)
    : QWidget(parent), meters_(meters) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The lambda captures by reference and is used only inside the constructor. The label and the
    // bar are made without a parent; adding the row to the column, which is installed on this
    // widget, gives them one.
    auto line = [&](const char* letter) {
        auto* row = new QHBoxLayout();
        row->setSpacing(4);
        auto* label = new QLabel(QString::fromLatin1(letter));
        label->setFont(KitFonts::monospaced(9, QFont::DemiBold));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Paint::qcolor(colours().label));
        label->setPalette(pal);
        auto* level = new MenuBarLevel(colours, 8);
        level->setFixedSize(60, 4);
        row->addWidget(label);
        row->addWidget(level);
        column->addLayout(row);
        return level;
    };
    left_ = line("L");
    right_ = line("R");
    setToolTip(QStringLiteral("Everything Quillotone is routing, left and right"));
    setAccessibleName(QStringLiteral("Master level"));
    auto follow = [this] {
        left_->setLevel(meters_.master().left);
        right_->setLevel(meters_.master().right);
        setAccessibleDescription(accessibleText());
    };
    // This widget is the context of the connection, so Qt drops it when a rebuild deletes the
    // meter, while the store lives on.
    connect(&meters_, &MeterStore::masterChanged, this, follow);
    // Run once by hand so the bars and the spoken text are right before the first signal arrives.
    follow();
}

QString MenuBarMasterMeter::accessibleText() const {
    return QString::fromStdString("left " + MeterGlow::spoken(meters_.master().left) + ", right " +
                                  MeterGlow::spoken(meters_.master().right));
}

// ---------------------------------------------------------------------------------------------------
// Output menu

MenuBarOutputMenu::MenuBarOutputMenu(AudioModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // A tool button does not take ownership of its menu, so the parent given here is what deletes
    // it.
    setMenu(new QMenu(this));
    // Refilled just before it opens, because the list of outputs may have changed since the last
    // setEntry.
    connect(menu(), &QMenu::aboutToShow, this, &MenuBarOutputMenu::rebuild);
    setCursor(Qt::PointingHandCursor);
    // As wide as its label where the row has room, and cut in the middle only where it has not.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Takes a copy of the entry, which rebuild then uses for the check marks and for the actions. The
// label shows what the model names as the output, and the full name also goes into the accessible
// description, as the painted label may be cut.
void MenuBarOutputMenu::setEntry(const AppEntry& entry) {
    entry_ = entry;
    const QString name = QString::fromStdString(model_.outputName(entry));
    setText(PlainText::mnemonicSafe(name));
    setToolTip(QString::fromStdString(MenuBarMixerLogic::outputHelp(entry)));
    setAccessibleName(QString::fromStdString(entry.identity.name + " output"));
    setAccessibleDescription(name);
    rebuild();
    update();
}

// Clearing the menu deletes the actions it owns, and their connections go with them, so repeated
// rebuilds do not pile up handlers. Before the first setEntry there is no entry and the menu stays
// empty.
void MenuBarOutputMenu::rebuild() {
    QMenu* m = menu();
    m->clear();
    if (!entry_) return;
    const auto outputs = entry_->outputs();
    // Only the first output decides the check mark, in line with the tooltip for apps that have
    // several.
    const std::optional<std::string> first = outputs.empty() ? std::nullopt : std::optional<std::string>(outputs.front().uid);
    // An app follows the default either by having no outputs at all or by having the system
    // default identifier as its first one.
    const bool followsDefault = !first || *first == AppRoutePreference::systemDefaultUID;
    AudioModel* model = &model_;
    // The actions hold their own copies of the entry and of the output id, since entry_ may be
    // replaced and the loop variable is gone by the time one is triggered.
    const AppEntry entry = *entry_;
    auto* system = m->addAction(QStringLiteral("System Default"));
    system->setCheckable(true);
    system->setChecked(followsDefault);
    // No value at all stands for the system default here, not an identifier.
    connect(system, &QAction::triggered, this, [model, entry] { model->setOutput(std::nullopt, entry); });
    m->addSeparator();
    for (const auto& output : model_.outputs()) {
        auto* item = m->addAction(PlainText::mnemonicSafe(QString::fromStdString(output.name)));
        item->setCheckable(true);
        item->setChecked(first && output.id == *first);
        const std::string id = output.id;
        connect(item, &QAction::triggered, this, [model, entry, id] { model->setOutput(id, entry); });
    }
}

// The width is the whole label plus room for the chevron. With the Maximum size policy this is
// also the upper limit, so the chevron stays next to the text instead of moving to the far edge.
QSize MenuBarOutputMenu::sizeHint() const {
    return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + chevronRoom, fontMetrics().height() + 2);
}

// The row may squeeze the button down to about four average characters plus the chevron;
// paintEvent then shortens the name.
QSize MenuBarOutputMenu::minimumSizeHint() const { return QSize(4 * fontMetrics().averageCharWidth() + chevronRoom, sizeHint().height()); }

void MenuBarOutputMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(palette().color(QPalette::ButtonText));
    // Limits how far right the chevron goes. It starts 5 px after the text but no further than
    // width - 8, and being 6 px wide it ends at least 2 px before the edge.
    const int arrow = 10;
    // Measured against the real width at each paint, so the cut follows a resize. Cutting in the
    // middle keeps the start and the end of a device name readable.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, width() - chevronRoom);
    p.drawText(QRectF(0, 0, width() - arrow, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    // The menu indicator: a small chevron after the label.
    const double x = std::min<double>(fontMetrics().horizontalAdvance(shown) + 5, width() - arrow + 2);
    const double y = height() / 2.0;
    p.setPen(QPen(palette().color(QPalette::ButtonText), 1.2));
    p.drawLine(QPointF(x, y - 1.5), QPointF(x + 3, y + 1.5));
    p.drawLine(QPointF(x + 3, y + 1.5), QPointF(x + 6, y - 1.5));
}

// ---------------------------------------------------------------------------------------------------
// Fader

MixerFader::MixerFader(QWidget* parent) : QWidget(parent), tint_(Console::cyan()) {
    setMinimumHeight(16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Moves the knob without emitting moved, so a volume coming from the model is not sent back to it
// as if the user had dragged. Values outside 0 to 1 are clamped.
void MixerFader::setPosition(double position) {
    position = std::clamp(position, 0.0, 1.0);
    if (position == position_) return;
    position_ = position;
    update();
}

// The knob's centre travels between one knob radius from either edge, so that it is never cut off.
// An x equal to knob gives 0, the middle of the widget 0.5, and width() - knob or beyond 1. A
// widget too narrow to have a track gives 0 instead of dividing by zero or less.
double MixerFader::positionAt(double x) const {
    const double track = width() - 2 * knob;
    return track <= 0 ? 0 : std::clamp((x - knob) / track, 0.0, 1.0);
}

// The inverse of positionAt inside the track; painting uses it so that the knob sits under the
// pointer that set it.
double MixerFader::xAt(double position) const { return knob + position * (width() - 2 * knob); }

// The user's side of the fader: it repaints and emits moved, but only when the position really
// changes. Moving the pointer past an end of the track therefore sends the end value once and not
// again.
void MixerFader::dragTo(double x) {
    const double p = positionAt(x);
    if (p == position_) return;
    position_ = p;
    update();
    emit moved(p);
}

// A left press anywhere on the widget makes the knob jump there and starts the drag; other buttons
// do not start one.
void MixerFader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    dragTo(event->position().x());
}

void MixerFader::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event->position().x());
}

// The last pointer position is applied before the drag ends, so the final value counts even if no
// move event carried it. If it did come already, dragTo drops the repeat.
void MixerFader::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event->position().x());
    dragging_ = false;
}

void MixerFader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double y = height() / 2.0;
    const QRectF track(knob, y - 1.5, width() - 2 * knob, 3);
    p.fillPath(Shapes::capsule(track), Paint::qcolor(Console::well()));
    QRectF filled = track;
    // The coloured part ends at the knob's centre, where the knob drawn afterwards covers its
    // rounded end.
    filled.setRight(xAt(position_));
    p.fillPath(Shapes::capsule(filled), Paint::qcolor(tint_));
    const QRectF cap(xAt(position_) - knob, y - knob, 2 * knob, 2 * knob);
    Effects::shadow(p, Shapes::circle(cap), QColor(0, 0, 0, 90), 2, QPointF(0, 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.setPen(QPen(QColor(0, 0, 0, 60), 0.5));
    p.drawEllipse(cap);
}

// ---------------------------------------------------------------------------------------------------
// Porcelain keys

PorcelainMenuKey::PorcelainMenuKey(const QString& text, Shape shape, QWidget* parent) : QAbstractButton(parent), shape_(shape) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
}

// Measures with the same font that paintEvent uses, bold when lit, and adds 8 px at each side and
// 5 px above and below. A round key has a fixed size whatever its text.
QSize PorcelainMenuKey::sizeHint() const {
    if (shape_ == Shape::round) return QSize(20, 20);
    const QFontMetrics m(KitFonts::system(11, lit_ ? QFont::DemiBold : QFont::Normal));
    return QSize(m.horizontalAdvance(text()) + 16, m.height() + 10);
}

void PorcelainMenuKey::paintEvent(QPaintEvent*) {
    const auto& t = PorcelainMenuTokens::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that a 1 px outline centred on this edge fills whole pixels and is
    // not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = shape_ == Shape::pill      ? Shapes::continuousRect(r, 2)
                               : shape_ == Shape::capsule ? Shapes::capsule(r)
                                                          : Shapes::circle(r);
    // Being lit wins over the shape: a lit key is one flat fill without outline, glaze or shadow.
    // Only an unlit round key gets the glaze, and the other shapes share the flat chip colour.
    if (lit_) {
        p.fillPath(shape, Paint::qcolor(t.onFill));
    } else if (shape_ == Shape::round) {
        Effects::shadow(p, shape, Paint::qcolor(t.keyShadow), 4, QPointF(0, 2));
        // The light falls from the top centre. In the 20 px key the bottom centre is 19 px away,
        // 19/22 or about 0.86 of the radius, so the last colour is approached but not fully
        // reached there. MixerMuteKey paints the same glaze and should be changed along with this.
        QRadialGradient glaze(QPointF(r.center().x(), r.top()), 22);
        glaze.setColorAt(0, Paint::qcolor(t.keyGlaze[0]));
        glaze.setColorAt(0.5, Paint::qcolor(t.keyGlaze[1]));
        glaze.setColorAt(1, Paint::qcolor(t.keyGlaze[2]));
        p.fillPath(shape, glaze);
        p.strokePath(shape, QPen(Paint::qcolor(t.hairline), 1));
    } else {
        p.fillPath(shape, Paint::qcolor(t.chip));
        p.strokePath(shape, QPen(shape_ == Shape::capsule ? Paint::qcolor(t.text, 0.7) : Paint::qcolor(t.hairline), 1));
    }
    // The press shade goes over the fill of every shape and under the text; 0.08 * 255 is cut to
    // an alpha of 20.
    if (isDown()) p.fillPath(shape, QColor(0, 0, 0, int(0.08 * 255)));
    QFont font = shape_ == Shape::round ? KitFonts::serif(10, QFont::DemiBold) : KitFonts::system(11, lit_ ? QFont::DemiBold : QFont::Normal);
    font.setStrikeOut(struck_);
    p.setFont(font);
    // Lit is tested before enabled, so a lit key keeps its lit text colour even when disabled.
    p.setPen(Paint::qcolor(lit_ ? t.onText : isEnabled() ? t.text : t.secondary));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------------------------------
// Mute key

MixerMuteKey::MixerMuteKey(AudioModel& model, bool porcelain, QWidget* parent)
    : QAbstractButton(parent), model_(model), porcelain_(porcelain) {
    setText(QStringLiteral("M"));
    setCursor(Qt::PointingHandCursor);
    // Asks the model for the opposite of the state last shown and changes nothing here. The key
    // redraws once setEntry brings the new state. Before the first setEntry a click does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (entry_) model_.setMuted(!muted_, *entry_);
    });
}

// The verb names what a click will do, not the present state, and linked strips are mentioned only
// if the entry's strip style has a link.
QString MixerMuteKey::tooltip(const AudioModel& model, const AppEntry& entry) {
    std::string text = (entry.muted() ? "Unmute " : "Mute ") + entry.identity.name;
    if (model.stripStyle(entry).link) text += " and its linked strips (Ctrl+click: this one alone)";
    return QString::fromStdString(text);
}

// Keeps a copy of the entry for the click handler and caches the muted state, so the face, the
// spoken text and the next click all rest on the same value.
void MixerMuteKey::setEntry(const AppEntry& entry) {
    entry_ = entry;
    muted_ = entry.muted();
    setToolTip(tooltip(model_, entry));
    setAccessibleName(QString::fromStdString((muted_ ? "Unmute " : "Mute ") + entry.identity.name));
    setAccessibleDescription(muted_ ? QStringLiteral("Muted") : QStringLiteral("Not muted"));
    update();
}

// Porcelain draws its whole face here and returns: a dark fill and a struck letter when muted, the
// glaze otherwise. The console look leaves the drawing to ConsoleKey, with red as the lit colour.
void MixerMuteKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QFont font = porcelain_ ? KitFonts::serif(10, QFont::DemiBold) : KitFonts::system(10, QFont::Bold);
    font.setStrikeOut(muted_ && porcelain_);
    if (porcelain_) {
        const auto& t = PorcelainMenuTokens::current();
        const QPainterPath shape = Shapes::circle(r);
        if (muted_) {
            p.fillPath(shape, Paint::qcolor(t.onFill));
        } else {
            Effects::shadow(p, shape, Paint::qcolor(t.keyShadow), 4, QPointF(0, 2));
            QRadialGradient glaze(QPointF(r.center().x(), r.top()), 22);
            glaze.setColorAt(0, Paint::qcolor(t.keyGlaze[0]));
            glaze.setColorAt(0.5, Paint::qcolor(t.keyGlaze[1]));
            glaze.setColorAt(1, Paint::qcolor(t.keyGlaze[2]));
            p.fillPath(shape, glaze);
            p.strokePath(shape, QPen(Paint::qcolor(t.hairline), 1));
        }
        if (isDown()) p.fillPath(shape, QColor(0, 0, 0, 20));
        p.setFont(font);
        p.setPen(Paint::qcolor(muted_ ? t.onText : t.text));
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    ConsoleButtonStyle style;
    style.lit = muted_;
    style.tint = Console::red();
    style.cornerRadius = 5;
    style.compact = true;
    ConsoleKey::paintFace(p, r, text(), style, isDown(), isEnabled());
}

// ---------------------------------------------------------------------------------------------------
// Rows

namespace {

// A small round indicator used in the heading and in each row. The porcelain one is exactly 6 px;
// the console one is larger by a margin on each side, which leaves room around the 6 px LED
// painted at its centre.
class Lamp final : public QWidget {
public:
    Lamp(bool porcelain, QWidget* parent) : QWidget(parent), porcelain_(porcelain) {
        setFixedSize(porcelain ? 6 : 6 + 2 * int(LED::margin(6)), porcelain ? 6 : 6 + 2 * int(LED::margin(6)));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The ring colour matters only in porcelain while the lamp is off; the console LED is painted
    // from the main colour in both states.
    void set(bool on, const Color& color, const Color& ring) {
        on_ = on;
        color_ = color;
        ring_ = ring;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!porcelain_) {
            LED::paint(p, QRectF(rect()).center(), on_, color_, 6);
            return;
        }
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (on_) p.fillPath(Shapes::circle(r), Paint::qcolor(color_));
        p.strokePath(Shapes::circle(r), QPen(Paint::qcolor(on_ ? color_ : ring_), 1));
    }

private:
    bool porcelain_;
    bool on_ = false;
    Color color_, ring_;
};

// Sets three palette roles at once because labels draw with WindowText and buttons with
// ButtonText; MenuBarOutputMenu reads the latter in its own paintEvent. The colour is a copy and
// does not follow the theme.
void setTextColour(QWidget* w, const Color& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Paint::qcolor(c));
    pal.setColor(QPalette::ButtonText, Paint::qcolor(c));
    pal.setColor(QPalette::Text, Paint::qcolor(c));
    w->setPalette(pal);
}

}  // namespace

// Builds the three lines of a row: name with lamp and meter, output menu, then fader with mute
// key. The meter cell is fetched once for this entry, so a row belongs to one app for life;
// syncRows passes it only entries with the same id. The closing setEntry touches nearly all the
// child widgets, so it must stay after their creation.
MixerRow::MixerRow(AudioModel& model, const AppEntry& entry, bool porcelain, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), porcelain_(porcelain), cell_(model.meters().cell(entry)),
      shownVolume_(entry.volume()) {
    setObjectName(QString::fromStdString("row:" + entry.id()));
    const auto& t = PorcelainMenuTokens::current();
    auto* row = new QHBoxLayout(this);
    row->setSpacing(porcelain ? 10 : 8);
    row->setContentsMargins(porcelain ? 0 : 8, porcelain ? 6 : 4, porcelain ? 0 : 8, porcelain ? 6 : 4);
    icon_ = new QLabel(this);
    icon_->setFixedSize(26, 26);
    icon_->setScaledContents(true);
    // The picture is asked for at 52, twice the 26 px label, and scaled down by it, which keeps it
    // sharp on dense screens.
    icon_->setPixmap(QPixmap::fromImage(PlayerSymbols::iconImage(entry.identity.icon(), 52)));
    // Pictures may arrive after the row is built. The callback reads entry_, not the constructor's
    // parameter, which is a reference that may no longer exist by then.
    AppIconPictures::shared().whenLoaded(this, [this] {
        icon_->setPixmap(QPixmap::fromImage(PlayerSymbols::iconImage(entry_.identity.icon(), 52)));
    });
    row->addWidget(icon_);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    row->addLayout(column, 1);

    auto* line1 = new QHBoxLayout();
    line1->setSpacing(porcelain ? 6 : 5);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);  // an app name, as the sound server or its .desktop file gives it
    name_->setFont(porcelain ? KitFonts::serif(13) : KitFonts::system(12, QFont::DemiBold));
    setTextColour(name_, porcelain ? t.text : Console::text());
    line1->addWidget(name_, 1);
    line1->addSpacing(4);
    lamp_ = new Lamp(porcelain, this);
    line1->addWidget(lamp_);
    level_ = new MenuBarLevel(porcelain ? std::function<MenuBarMeterColours()>(porcelainColours) : MenuBarMeterColours::console, 8, this);
    level_->setFixedSize(44, porcelain ? 5 : 6);
    line1->addWidget(level_);
    column->addLayout(line1);
    // The callback clears the clip mark in the meter store, not just in the widget, and uses
    // whichever entry the row holds when it runs.
    glow_ = new RedZoneGlow(level_, 2, [this] { model_.meters().clearClip(entry_); });

    output_ = new MenuBarOutputMenu(model, this);
    output_->setFont(KitFonts::system(10));
    setTextColour(output_, porcelain ? t.secondary : Console::muted());
    column->addWidget(output_);

    auto* line3 = new QHBoxLayout();
    line3->setSpacing(porcelain ? 8 : 6);
    fader_ = new MixerFader(this);
    fader_->setTint(porcelain ? t.text : Console::cyan());
    fader_->setAccessibleName(QString::fromStdString(entry.identity.name + " volume"));
    line3->addWidget(fader_, 1);
    // The two looks use different key classes, kept under one base pointer; setEntry has to tell
    // them apart again.
    if (porcelain) {
        mute_ = new MixerMuteKey(model, true, this);
        mute_->setFixedSize(20, 20);
    } else {
        mute_ = new MuteKey(model, entry, this);
    }
    line3->addWidget(mute_);
    column->addLayout(line3);

    fader_->setPosition(LongFaderLaw::position(entry.volume()));
    // The new gain is stored in shownVolume_ before the model hears of it. When the change comes
    // back through setEntry with that same volume, the comparison there finds nothing new and
    // leaves the knob under the user's hand.
    connect(fader_, &MixerFader::moved, this, [this](double position) {
        shownVolume_ = LongFaderLaw::gain(position);
        model_.setVolume(shownVolume_, entry_);
    });
    connect(cell_, &StripMeterCell::readingChanged, this, &MixerRow::showReading);
    setEntry(entry);
}

// Sound counts as live only if the app is routed, is playing, and routing as a whole is not
// paused.
bool MixerRow::live() const { return entry_.isRouted && entry_.isPlaying && !model_.paused(); }

Color MixerRow::lampColour() const {
    if (porcelain_) return live() ? PorcelainMenuTokens::current().ok : PorcelainMenuTokens::current().secondary;
    return live() ? Console::green() : Console::cyan();
}

// Called for each model change on a row that is kept, so it must cope with an entry in which
// nothing changed. The id is expected to stay the same, as the meter cell and the object name are
// not renewed.
void MixerRow::setEntry(const AppEntry& entry) {
    entry_ = entry;
    name_->setText(QString::fromStdString(entry.identity.name));
    output_->setEntry(entry);
    // The constructor makes only one of two key classes, so when this cast fails the other is
    // certain. A third kind of key would need its own branch here.
    if (auto* key = qobject_cast<MixerMuteKey*>(mute_)) key->setEntry(entry);
    else static_cast<MuteKey*>(mute_)->setEntry(entry);
    // The fader follows a volume changed elsewhere (console, undo, scene); the first value is no change.
    if (entry.volume() != shownVolume_) {
        shownVolume_ = entry.volume();
        fader_->setPosition(LongFaderLaw::position(shownVolume_));
    }
    // Needed even without a new meter reading, because the lamp's colour depends on routed,
    // playing and paused, which may just have changed.
    showReading();
}

void MixerRow::showReading() {
    const auto& reading = cell_->reading();
    level_->setLevel(reading.level());
    glow_->setGlow(reading.glow);
    // The lamp needs more than 0.01, which is -40 dB, while the meter's first segment lights from
    // -48 dB, about 0.004. A level of 0.005 therefore shows one segment with the lamp still off.
    lampOn_ = reading.level() > 0.01f;
    static_cast<Lamp*>(lamp_)->set(lampOn_, lampColour(), PorcelainMenuTokens::current().secondary);
}

// Only console rows have a well of their own; porcelain rows lie on the shared panel and are
// parted by hairlines.
void MixerRow::paintEvent(QPaintEvent*) {
    if (porcelain_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    InsetWell::paint(p, rect(), 8);
}

// ---------------------------------------------------------------------------------------------------
// The mixer

namespace {

// A plain text in a given colour and font.
QLabel* text(const QString& s, const QFont& font, const Color& colour, QWidget* parent) {
    auto* label = new QLabel(s, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

// A warning triangle with an exclamation mark, drawn for exactly the 14 by 13 size it fixes. The
// dot is a single point that becomes visible through the round cap of the 1.6 px pen.
class WarningIcon final : public QWidget {
public:
    WarningIcon(Color colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(14, 13); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tri;
        tri.moveTo(7, 0.5);
        tri.lineTo(13.5, 12.5);
        tri.lineTo(0.5, 12.5);
        tri.closeSubpath();
        p.fillPath(tri, Paint::qcolor(colour_));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 4.5), QPointF(7, 8.3));
        p.drawPoint(QPointF(7, 10.6));
    }

private:
    Color colour_;
};

// A surface that paints one shape behind its children.
class Backdrop final : public QWidget {
public:
    // The paint function runs at every repaint for the life of the widget, so whatever it captures
    // by pointer or reference must live as long.
    Backdrop(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint_(p, rect());
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

// The porcelain heading: spaced capitals.
class PorcelainHeadingLabel final : public QLabel {
public:
    explicit PorcelainHeadingLabel(QWidget* parent) : QLabel(parent) {
        setFont(KitFonts::tracked(KitFonts::system(11, QFont::Medium), 3.52));
    }
    // Capitals are for the eye only; the accessible name keeps the normal spelling.
    void setHeading(const QString& s) {
        setText(s.toUpper());
        setAccessibleName(s);
    }
};

}  // namespace

// Sets up what lasts for the life of the mixer: the callbacks, the preference observer and the
// model connections. All that depends on the look is left to build, which can run many times.
MenuBarMixer::MenuBarMixer(AudioModel& model, std::function<void()> openConsole, std::function<void()> openPlayer,
                           std::function<void()> quit, QWidget* parent)
    : QWidget(parent), model_(model), openConsole_(std::move(openConsole)), openPlayer_(std::move(openPlayer)),
      quitAction_(std::move(quit)) {
    setObjectName("menuBarMixer");
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto& store = desktop::Preferences::standard();
    porcelain_ = MenuBarInterfaceChoice::isPorcelain(store);
    // The preference store is not a Qt sender and does not know when this widget dies, so the
    // callback holds a guarded pointer that turns null and checks it first.
    QPointer<MenuBarMixer> self(this);
    preferenceToken_ = store.observe([self](const std::string& key) {
        if (!self || key != MenuBarInterfaceChoice::defaultsKey) return;
        const bool porcelain = MenuBarInterfaceChoice::isPorcelain(desktop::Preferences::standard());
        // A write that leaves the look unchanged must not cost a rebuild, which would close open
        // menus and end a drag.
        if (porcelain == self->porcelain_) return;
        // The flag and the widgets must change together: sync casts its widgets by porcelain_, so
        // build has to follow at once.
        self->porcelain_ = porcelain;
        self->build();
    });
    connect(&ThemeState::shared(), &ThemeState::skyChanged, this, [this] { build(); });
    // Every one of these signals leads to the same full sync, which reads the current state
    // afresh, so their order and repetition do not matter.
    for (auto signal : {&AudioModel::playingChanged, &AudioModel::openAppsChanged, &AudioModel::pausedChanged,
                        &AudioModel::visualsOnChanged, &AudioModel::noticeChanged, &AudioModel::scenesChanged,
                        &AudioModel::outputsChanged, &AudioModel::currentRoutesChanged, &AudioModel::stripStylesChanged,
                        &AudioModel::defaultOutputUIDChanged})
        connect(&model_, signal, this, &MenuBarMixer::sync);
    build();
}

MenuBarMixer::~MenuBarMixer() {
    // A negative token means no observer was registered. Otherwise it is removed here, so the
    // store does not keep a callback for a widget that is gone.
    if (preferenceToken_ >= 0) desktop::Preferences::standard().unobserve(preferenceToken_);
}

QString MenuBarMixer::headingText() const { return QString::fromStdString(MenuBarMixerLogic::heading(model_)); }

// Replaces the whole body for the current look and theme. It makes the widgets and their click
// handlers but leaves texts and states that depend on the model to sync, which it calls last.
void MenuBarMixer::build() {
    // The row widgets live inside body_ and are deleted with it, so the list of pointers to them
    // is emptied first. Otherwise syncRows would try to reuse rows that no longer exist.
    rows_.clear();
    delete body_;
    const bool porcelain = porcelain_;
    const auto& t = PorcelainMenuTokens::current();
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* column = new QVBoxLayout(body_);
    column->setSpacing(porcelain ? 12 : 10);
    const int pad = porcelain ? 14 : 12;
    column->setContentsMargins(pad, pad, pad, pad);

    // Heading
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    headingLamp_ = new Lamp(porcelain, body_);
    head->addWidget(headingLamp_);
    if (porcelain) {
        auto* label = new PorcelainHeadingLabel(body_);
        setTextColour(label, t.secondary);
        heading_ = label;
    } else {
        heading_ = text(QString(), SectionLabel::font(9), Console::muted(), body_);
    }
    head->addWidget(heading_);
    head->addStretch(1);
    head->addWidget(new MenuBarMasterMeter(model_.meters(),
                                           porcelain ? std::function<MenuBarMeterColours()>(porcelainColours)
                                                     : MenuBarMeterColours::console,
                                           body_));
    column->addLayout(head);

    // Permission warning
    warning_ = new Backdrop(
        [porcelain](QPainter& p, const QRectF& r) {
            if (porcelain) {
                const auto& tk = PorcelainMenuTokens::current();
                p.fillPath(Shapes::continuousRect(r, 4), Paint::qcolor(tk.chip));
                Shapes::innerBorder(p, r, 4, 1, Paint::qcolor(tk.hairline));
            } else {
                InsetWell::paint(p, r, 8);
            }
        },
        body_);
    {
        auto* row = new QHBoxLayout(warning_);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        row->addWidget(new WarningIcon(porcelain ? t.warn : Console::amber(), warning_));
        auto* label = text(QString::fromStdString(MenuBarMixerLogic::permissionText), KitFonts::system(11),
                           porcelain ? t.text : Console::text(), warning_);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        row->addSpacing(4);
        // Both looks are held by their common base, so name, tooltip and click handler are written
        // once.
        QAbstractButton* fix;
        if (porcelain) {
            fix = new PorcelainMenuKey(QStringLiteral("Fix…"), PorcelainMenuKey::Shape::pill, warning_);
        } else {
            ConsoleButtonStyle style;
            style.compact = true;
            fix = new ConsoleKey(QStringLiteral("Fix…"), warning_, style);
        }
        fix->setObjectName("fix");
        fix->setToolTip(QString::fromStdString(MenuBarMixerLogic::fixHelp));
        connect(fix, &QAbstractButton::clicked, this, [this] {
            // The setup guide is a hook on the model that may be unset, so it is tested before the
            // call.
            if (model_.openSetupGuide) model_.openSetupGuide();
        });
        row->addWidget(fix);
    }
    column->addWidget(warning_);

    // Rows
    auto* panel = new Backdrop(
        [porcelain](QPainter& p, const QRectF& r) {
            // In the console look the rows and the empty notice each paint their own well, so the
            // panel behind them stays bare.
            if (!porcelain) return;
            const auto& tk = PorcelainMenuTokens::current();
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, Paint::qcolor(tk.panelTop));
            g.setColorAt(1, Paint::qcolor(tk.panelBottom));
            p.fillPath(Shapes::continuousRect(r, 4), g);
            Shapes::innerBorder(p, r, 4, 1, Paint::qcolor(tk.hairline));
        },
        body_);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(porcelain ? 10 : 0, 0, porcelain ? 10 : 0, 0);
    list_ = new QScrollArea(panel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the box inside must all stay unfilled, or they would hide
    // the panel gradient behind them.
    QPalette clear = list_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(clear);
    list_->viewport()->setPalette(clear);
    list_->viewport()->setAutoFillBackground(false);
    rowsBox_ = new Backdrop(
        [this, porcelain](QPainter& p, const QRectF&) {
            if (!porcelain) return;
            // Hairline rules between the rows.
            const QColor c = Paint::qcolor(PorcelainMenuTokens::current().hairline);
            // Starts at the second row, so there is no rule above the first. Each rule fills the 1
            // px gap the porcelain layout leaves: the first row covers 0 to 69, the second starts
            // at 71 less the gap, that is at y 71, and its rule lies at 70.
            for (size_t i = 1; i < rows_.size(); ++i) p.fillRect(QRectF(0, rows_[i]->y() - 1, rowsBox_->width(), 1), c);
        },
        list_);
    rowsBox_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(porcelain ? 1 : 6);
    // Takes up spare height below the rows. It must stay the last item, which holds because
    // syncRows inserts its rows from index 0 on.
    rowsLayout_->addStretch(1);
    list_->setWidget(rowsBox_);
    panelLayout->addWidget(list_);
    // Takes the place of the list when there are no rows; syncRows shows one or the other.
    empty_ = new Backdrop([porcelain](QPainter& p, const QRectF& r) {
        if (!porcelain) InsetWell::paint(p, r, 8);
    }, panel);
    {
        auto* l = new QVBoxLayout(empty_);
        QFont font = porcelain ? KitFonts::serif(13) : KitFonts::system(11);
        font.setItalic(porcelain);
        auto* label = text(QString::fromStdString(MenuBarMixerLogic::emptyText), font, porcelain ? t.secondary : Console::muted(), empty_);
        label->setAlignment(Qt::AlignCenter);
        l->addWidget(label);
        empty_->setMinimumHeight(porcelain ? 52 : 44);
    }
    panelLayout->addWidget(empty_);
    column->addWidget(panel);

    // Footer
    auto* footer = new QVBoxLayout();
    footer->setSpacing(porcelain ? 7 : 6);
    // The shape applies to porcelain only. The class chosen here is the one sync relies on when it
    // casts the pause and visualizer keys.
    auto key = [&](const QString& title, PorcelainMenuKey::Shape shape) -> QAbstractButton* {
        if (porcelain) return new PorcelainMenuKey(title, shape, body_);
        return new ConsoleKey(title, body_);
    };
    auto* keys = new QHBoxLayout();
    keys->setSpacing(6);
    pause_ = key(QString(), PorcelainMenuKey::Shape::pill);
    pause_->setObjectName("pause");
    player_ = key(QStringLiteral("Now Playing"), PorcelainMenuKey::Shape::pill);
    player_->setObjectName("nowPlaying");
    player_->setToolTip(QString::fromStdString(MenuBarMixerLogic::playerHelp));
    visualsKey_ = key(QStringLiteral("Visualizer"), PorcelainMenuKey::Shape::pill);
    visualsKey_->setObjectName("visualizer");
    for (auto* k : {pause_, player_, visualsKey_}) {
        k->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        keys->addWidget(k, 1);
    }
    // The handler only asks the model to switch; the key's title and lit state follow when the
    // model signals the change and sync runs.
    connect(pause_, &QAbstractButton::clicked, this, [this] { model_.setPaused(!model_.paused()); });
    connect(player_, &QAbstractButton::clicked, this, [this] {
        if (openPlayer_) openPlayer_();
    });
    connect(visualsKey_, &QAbstractButton::clicked, this, [this] { model_.setVisuals(!model_.visualsOn()); });
    footer->addLayout(keys);

    scenes_ = new QToolButton(body_);
    scenes_->setObjectName("scenes");
    scenes_->setPopupMode(QToolButton::InstantPopup);
    scenes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scenes_->setFont(KitFonts::system(11));
    scenes_->setToolTip(QString::fromStdString(MenuBarMixerLogic::scenesHelp));
    scenes_->setAccessibleName(QStringLiteral("Scenes"));
    scenes_->setMenu(new SceneMenuItems(model_, false, scenes_));
    setTextColour(scenes_, porcelain ? t.text : Console::text());
    // The scenes key is a plain tool button in both looks, so its face comes from a style sheet.
    // The colours are written with their alpha part, as the porcelain hairline is partly
    // transparent. They are fixed text, one more reason why a theme change needs a rebuild.
    scenes_->setStyleSheet(porcelain ? QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 2px; padding: 4px; }")
                                           .arg(Paint::qcolor(t.chip).name(QColor::HexArgb), Paint::qcolor(t.hairline).name(QColor::HexArgb))
                                     : QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; padding: 4px; }")
                                           .arg(Paint::qcolor(Console::well()).name(QColor::HexArgb),
                                                Paint::qcolor(Console::hairline()).name(QColor::HexArgb)));
    footer->addWidget(scenes_);

    auto* last = new QHBoxLayout();
    last->setSpacing(6);
    open_ = key(QStringLiteral("Open Quillotone"), PorcelainMenuKey::Shape::capsule);
    open_->setObjectName("openConsole");
    // In the console look this key is lit once and for good, and sync leaves its style alone. In
    // porcelain the cast gives null, and the capsule with its stronger outline sets the key apart
    // instead.
    if (auto* k = qobject_cast<ConsoleKey*>(open_)) {
        ConsoleButtonStyle style;
        style.lit = true;
        k->setStyle(style);
    }
    open_->setToolTip(QString::fromStdString(MenuBarMixerLogic::consoleHelp));
    quit_ = key(QStringLiteral("Quit"), PorcelainMenuKey::Shape::pill);
    quit_->setObjectName("quit");
    quit_->setToolTip(QStringLiteral("Quit Quillotone"));
    for (auto* k : {open_, quit_}) {
        k->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        last->addWidget(k, 1);
    }
    connect(open_, &QAbstractButton::clicked, this, [this] {
        // The callbacks come from the owner and may be empty; the key then does nothing.
        if (openConsole_) openConsole_();
    });
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        if (quitAction_) quitAction_();
    });
    footer->addLayout(last);
    column->addLayout(footer);
    // On a rebuild the mixer may already be on screen, and Qt wants a child added to a visible
    // parent to be shown explicitly. It is done before sync, which sizes the mixer around the
    // body.
    body_->show();
    sync();
}

// Brings all that is shown in line with the model and may run at any time and any number of times.
// The casts below depend on the widgets having been built with the present value of porcelain_.
void MenuBarMixer::sync() {
    if (!body_) return;
    const bool off = MenuBarMixerLogic::routingOff(model_);
    const auto& t = PorcelainMenuTokens::current();
    static_cast<Lamp*>(headingLamp_)->set(true, porcelain_ ? (off ? t.warn : t.ok) : (off ? Console::amber() : Console::green()),
                                         t.secondary);
    if (porcelain_) static_cast<PorcelainHeadingLabel*>(heading_)->setHeading(headingText());
    else heading_->setText(SectionLabel::shown(headingText()));
    heading_->setAccessibleName(headingText());
    // The warning shows only for a notice that asks for a permission; other notices do not appear
    // here.
    warning_->setVisible(model_.notice() && model_.notice()->needsPermission);

    pause_->setText(QString::fromStdString(MenuBarMixerLogic::pauseTitle(model_)));
    pause_->setToolTip(QString::fromStdString(MenuBarMixerLogic::pauseHelp(model_)));
    visualsKey_->setToolTip(QString::fromStdString(MenuBarMixerLogic::visualsHelp(model_)));
    visualsKey_->setAccessibleDescription(model_.visualsOn() ? QStringLiteral("On") : QStringLiteral("Off"));
    if (porcelain_) {
        static_cast<PorcelainMenuKey*>(pause_)->setLit(model_.paused());
        static_cast<PorcelainMenuKey*>(visualsKey_)->setLit(model_.visualsOn());
    } else {
        // A paused state lights in amber as a caution, while the visualizer key keeps the default
        // lit colour.
        ConsoleButtonStyle pauseStyle;
        pauseStyle.lit = model_.paused();
        pauseStyle.tint = Console::amber();
        static_cast<ConsoleKey*>(pause_)->setStyle(pauseStyle);
        ConsoleButtonStyle visualsStyle;
        visualsStyle.lit = model_.visualsOn();
        static_cast<ConsoleKey*>(visualsKey_)->setStyle(visualsStyle);
    }
    scenes_->setText(QString::fromStdString(MenuBarMixerLogic::sceneTitle(model_)));
    syncRows();
}

// Matches the rows to the model's entries by id and reuses a widget wherever it can, since a new
// one would lose a drag or an open menu. With rows A, B, C and entries C, A, D, the widgets for C
// and A are kept and refreshed, D is made, B is deleted, and the order becomes C, A, D.
void MenuBarMixer::syncRows() {
    const auto entries = MenuBarMixerLogic::rows(model_);
    std::map<std::string, MixerRow*> existing;
    for (auto* row : rows_) existing[row->entry().id()] = row;
    std::vector<MixerRow*> next;
    for (const auto& entry : entries) {
        auto it = existing.find(entry.id());
        MixerRow* row;
        if (it != existing.end()) {
            row = it->second;
            // Taking each reused row out of the map leaves in it just the rows whose app is gone,
            // and these are deleted after the loop.
            existing.erase(it);
            row->setEntry(entry);
        } else {
            row = new MixerRow(model_, entry, porcelain_, rowsBox_);
        }
        // The fixed heights that listHeight and the hairlines count on; change them together.
        row->setFixedHeight(porcelain_ ? 70 : 66);
        next.push_back(row);
    }
    for (auto& [id, row] : existing) delete row;
    // All rows leave the layout before any is put back, so that the indexes below give exactly the
    // wanted order with the stretch still behind them. For a new row, which is not in the layout
    // yet, the removal does nothing.
    for (auto* row : next) rowsLayout_->removeWidget(row);
    for (size_t i = 0; i < next.size(); ++i) rowsLayout_->insertWidget(int(i), next[i]);
    // Until here rows_ still holds the pointers of deleted rows, so nothing between the deletion
    // and this line may read it.
    rows_ = std::move(next);
    list_->setVisible(!rows_.empty());
    empty_->setVisible(rows_.empty());
    list_->setFixedHeight(std::max(0, MenuBarMixerLogic::listHeight(int(rows_.size()), porcelain_)));
    rowsBox_->update();
    // The mixer is resized first and then its window, but only if the direct parent is one, as
    // with the popover, so that it grows and shrinks with the number of rows.
    adjustSize();
    if (parentWidget() && parentWidget()->isWindow()) parentWidget()->adjustSize();
}

// The console ground is one vertical gradient. Porcelain lays two over each other: a diagonal from
// bottom left to top right, then a bloom of 220 px radius from the top centre that fades to the
// same colour at zero opacity.
void MenuBarMixer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (!porcelain_) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Paint::qcolor(Console::panelTop()));
        g.setColorAt(1, Paint::qcolor(Console::panelBottom()));
        p.fillRect(r, g);
        return;
    }
    const auto& t = PorcelainMenuTokens::current();
    QLinearGradient ground(r.bottomLeft(), r.topRight());
    ground.setColorAt(0, Paint::qcolor(t.groundStart));
    ground.setColorAt(1, Paint::qcolor(t.groundEnd));
    p.fillRect(r, ground);
    QRadialGradient bloom(QPointF(r.center().x(), r.top()), 220);
    bloom.setColorAt(0, Paint::qcolor(t.bloom));
    bloom.setColorAt(1, Paint::qcolor(t.bloom.withOpacity(0)));
    p.fillRect(r, bloom);
}

// ---------------------------------------------------------------------------------------------------
// Popover

MixerPopover::MixerPopover(AudioModel& model, std::function<void()> openConsole, std::function<void()> openPlayer,
                           std::function<void()> quit, QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    setObjectName("popover");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the size its layout asks for, so it follows the mixer when rows come and
    // go and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    mixer_ = new MenuBarMixer(model, std::move(openConsole), std::move(openPlayer), std::move(quit), this);
    layout->addWidget(mixer_);
}

// Places the window and opens it. The size is settled first, because centring and clamping both
// use width() and height(). With a width of 320 and an item centred at x 1000 whose bottom is 30,
// the corner goes to 840, 34.
void MixerPopover::showUnder(std::optional<QRect> item) {
    adjustSize();
    QPoint at;
    if (item) {
        at = QPoint(item->center().x() - width() / 2, item->bottom() + 4);
    } else {
        // Without an item the pointer is the anchor: centred on it and, through the subtracted -8,
        // 8 px below.
        at = QCursor::pos() - QPoint(width() / 2, -8);
    }
    // The screen is the one that contains the planned top left corner; if that point lies on no
    // screen, the primary one is used.
    if (QScreen* screen = QGuiApplication::screenAt(at) ? QGuiApplication::screenAt(at) : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires. A popover wider or taller than the area thus starts at its left or top edge.
        // On an area from 0 with a width of 1920, right() is 1919, so a 320 px window goes no
        // further than x 1599.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    raise();
    activateWindow();
    setFocus();
}

// Reports the closing from the hide event, so the owner hears of it whether a click outside, a key
// or code hid the window.
void MixerPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit closed();
}

}  // namespace quill
