/*
 * Shows the running picture under an overlay of controls and keeps both in step with the stored
 * preferences. Most choices take one path: a control writes a preference, the store's observer
 * calls refresh(), and refresh() reads the values back, picks the GPU or the CPU drawing view and
 * sets the controls. The refreshing_ flag breaks the loop this could make, as setting a control
 * from code can fire its signal again. A timer separately copies the picture for the frosted
 * panels. buildOverlay() has to run before the first refresh(), which uses the widgets it makes.
 */
#include "app/visuals/visuals_view.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>

#include "app/kit/chrome.h"
#include "app/kit/console_transition.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/meter_store.h"
#include "app/visuals/gl_visuals_renderer.h"
#include "app/visuals/gl_visuals_view.h"
#include "app/visuals/visuals_canvas.h"
#include "app/visuals/visuals_state.h"
#include "app/visuals/visuals_symbols.h"
#include "core/hardware/text_case.h"
#include "core/rules/visuals_source.h"
#include "platform/desktop/preference_store.h"

namespace quill {

namespace {

// QSlider positions are integers, so each setting's range is spread over 0 to 1000 and one step is
// a thousandth of the range.
constexpr int sliderSteps = 1000;
// Captions show a dash from this size on, which also keeps the conversion to an integer in range
// and the formatted text well inside its buffer.
constexpr double shownLimit = 1e6;

const QString hintText = QStringLiteral(
    "Visuals follow the apps Quillotone is routing. None of them is playing right now, so this is a gentle idle "
    "pattern.");
const QString sourceTip = QStringLiteral(
    "Follow everything Quillotone routes, one app, or one output (a speaker that a route is playing to now).");
const QString sourceMissingTip = QStringLiteral(
    " The chosen output has no live route, so the Visuals follow the whole mix until it plays again.");
const QString performanceTip = QStringLiteral(
    "Auto measures every frame and draws less detail, then no halos, then at a lower resolution when frames run "
    "late. Best keeps full resolution. Low power draws at half resolution, 30 frames a second.");
const QString fullScreenTip = QStringLiteral(
    "Full screen (Meta+Ctrl+F). Esc leaves it; the controls hide after 3 seconds without mouse movement.");
const QString themeTip = QStringLiteral(
    "Night (the console's dark look), the light Sky look, or pure black. Full screen is always black, except on "
    "Sky.");

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// A thin material behind the hint and the controls, in the light or dark scheme: the picture behind it,
// frosted (so shapes under it read as soft light, not as blocks), under a translucent tint.
class MaterialPanel : public QWidget {
public:
    MaterialPanel(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}
    void setLight(bool light) {
        // refreshControls() calls this on each refresh, so an unchanged scheme must not cost a
        // repaint.
        if (light == light_) return;
        light_ = light;
        update();
    }
    // What lies behind the panel, already frosted, at the panel's size; none while the picture gives none.
    std::function<QImage(const QWidget&)> behind;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the one-pixel outline on whole pixels, so it stays sharp.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        const QImage frosted = behind ? behind(*this) : QImage();
        if (!frosted.isNull()) {
            // The clip is needed for the image alone. Restoring the painter removes it before the
            // outline is drawn, which would otherwise lose its outer half.
            painter.save();
            painter.setClipPath(shape);
            painter.drawImage(rect(), frosted);
            painter.restore();
        }
        painter.fillPath(shape, light_ ? QColor(246, 248, 252, 170) : QColor(28, 30, 38, 165));
        painter.setPen(QPen(light_ ? QColor(0, 0, 0, 28) : QColor(255, 255, 255, 30), 1));
        painter.drawPath(shape);
    }

private:
    double radius_;
    bool light_ = false;
};

// Set on the overlay as a whole, so the widgets in it inherit these colours instead of the
// desktop's. The controls can then be light over Sky while the rest of the console is dark.
QPalette scheme(bool light) {
    QPalette palette;
    const QColor text = light ? QColor(20, 20, 24) : QColor(238, 240, 245);
    palette.setColor(QPalette::Window, light ? QColor(236, 238, 242) : QColor(44, 46, 54));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Base, light ? QColor(255, 255, 255) : QColor(74, 77, 88));
    palette.setColor(QPalette::AlternateBase, light ? QColor(244, 244, 246) : QColor(50, 52, 60));
    palette.setColor(QPalette::Button, light ? QColor(250, 250, 252) : QColor(66, 68, 78));
    palette.setColor(QPalette::Highlight, light ? QColor(10, 110, 230) : QColor(40, 130, 240));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Mid, light ? QColor(0, 0, 0, 50) : QColor(255, 255, 255, 50));
    palette.setColor(QPalette::ToolTipBase, light ? QColor(255, 255, 240) : QColor(50, 52, 60));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, light ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 110));
    return palette;
}

QColor secondary(bool light) { return light ? QColor(0, 0, 0, 128) : QColor(255, 255, 255, 140); }

// Sizes in points, one point a logical pixel.
QFont captionFont() {
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont smallFont() {
    QFont font;
    font.setPixelSize(11);
    return font;
}

// An unknown value gives index -1, which leaves the box with no selection. Setting the index from
// code does not emit activated(), so this never counts as the user's pick.
void select(QComboBox* combo, const QString& value) { combo->setCurrentIndex(combo->findData(value)); }

}  // namespace

namespace VisualsCaption {

namespace {
std::optional<long long> rounded(double value) {
    // Not-a-number and infinity are refused first, because converting them to an integer is
    // undefined.
    if (!std::isfinite(value) || std::abs(value) >= shownLimit) return std::nullopt;
    return static_cast<long long>(std::round(value));  // half away from zero
}
}  // namespace

QString whole(double value) {
    const auto r = rounded(value);
    return r ? QString::number(*r) : QStringLiteral("–");
}

QString percent(double value) {
    // The limit applies after the multiplication: 9999 still shows as 999900%, while 10000 reaches
    // a million and shows the dash.
    const auto r = rounded(value * 100);
    return r ? QString::number(*r) + "%" : QStringLiteral("–");
}

QString times(double value) {
    if (!std::isfinite(value) || std::abs(value) >= shownLimit) return QStringLiteral("–");
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text) + QStringLiteral("×");
}

}  // namespace VisualsCaption

// Either a change in what plays or a change in the routes can alter the source list, so both model
// signals come out as the one changed() signal that the view listens to.
ModelVisualsFeed::ModelVisualsFeed(AudioModel& model, QObject* parent) : VisualsFeed(parent), model_(model) {
    connect(&model_, &AudioModel::playingChanged, this, &VisualsFeed::changed);
    connect(&model_, &AudioModel::currentRoutesChanged, this, &VisualsFeed::changed);
}

std::vector<AppEntry> ModelVisualsFeed::playing() const { return model_.playing(); }

std::vector<std::pair<std::string, std::string>> ModelVisualsFeed::visualsOutputs() const {
    return model_.visualsOutputs();
}

const MusicGlowDriver* ModelVisualsFeed::glow() { return &model_.musicGlow(); }

// Wraps the model in a feed that the view then owns, so the rest of the view knows only the
// VisualsFeed interface and can be driven by another source.
VisualsView::VisualsView(AudioModel& model, MeterStore& meters, VisualsState& state,
                         desktop::PreferenceStore& preferences, MetalVisualsRenderer& renderer, QWidget* parent)
    : VisualsView(std::make_unique<ModelVisualsFeed>(model), meters, state, preferences, renderer, parent) {}

VisualsView::VisualsView(std::unique_ptr<VisualsFeed> feed, MeterStore& meters, VisualsState& state,
                         desktop::PreferenceStore& preferences, MetalVisualsRenderer& renderer, QWidget* parent)
    : QWidget(parent),
      feed_(std::move(feed)),
      meters_(meters),
      state_(state),
      preferences_(preferences),
      renderer_(renderer),
      shapeChoice_(readShapes(preferences)) {
    // Tells Qt not to clear the background before painting: the picture is a child that covers the
    // whole view, and clearing under it would be wasted work.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    buildOverlay();
    refresh();
    // The starting state is set directly. The fade in controlsShownChanged() runs on the signal,
    // which reports later assignments only.
    overlay_->setVisible(state_.controlsShown());

    // The rfind() from position 0 is a prefix test, so other preferences cause no refresh. The
    // token is kept because the observer holds this view's pointer and the destructor has to
    // remove it.
    preferencesToken_ = preferences_.observe([this](const std::string& key) {
        if (key.rfind("visuals.", 0) == 0 && !refreshing_) refresh();
    });
    connect(feed_.get(), &VisualsFeed::changed, this, &VisualsView::refresh);
    connect(&ThemeState::shared(), &ThemeState::changed, this, &VisualsView::refresh);
    connect(&renderer_, &MetalVisualsRenderer::stateChanged, this, &VisualsView::refresh);
    connect(&state_, &VisualsState::visibleChanged, this, &VisualsView::refresh);
    connect(&state_, &VisualsState::fullScreenChanged, this, &VisualsView::refresh);
    connect(&state_, &VisualsState::controlsShownChanged, this, &VisualsView::controlsShownChanged);
    // The material behind the controls follows the picture a few times a second.
    backdropTimer_.setInterval(backdropMilliseconds);
    connect(&backdropTimer_, &QTimer::timeout, this, &VisualsView::takeBackdrop);
}

VisualsView::~VisualsView() { preferences_.unobserve(preferencesToken_); }

// MARK: stored values

double VisualsView::number(const char* key, double fallback) const {
    return preferences_.number(key).value_or(fallback);
}

std::string VisualsView::text(const char* key, const std::string& fallback) const {
    return preferences_.string(key).value_or(fallback);
}

bool VisualsView::flag(const char* key) const { return preferences_.boolValue(key).value_or(false); }

std::map<std::string, std::string> VisualsView::readShapes(const desktop::PreferenceStore& preferences) {
    std::map<std::string, std::string> out;
    const auto stored = preferences.dictionary(VisualsKeys::shapes);
    // Nothing stored, or something that is not an object, counts as no choices at all.
    if (!stored || !stored->is_object()) return out;
    for (const auto& [key, value] : stored->items()) {
        // One value that is not text discards the entire dictionary, including the entries already
        // read, so a damaged entry never yields a partial set.
        if (!value.is_string()) return {};
        out[key] = value.get<std::string>();
    }
    return out;
}

// The initial mode stands in twice: when nothing is stored and when the stored word is not a known
// mode.
static VisualMode storedMode(const desktop::PreferenceStore& preferences) {
    const auto word = preferences.string(VisualsKeys::mode);
    if (!word) return VisualModes::initial;
    return visualModeFromWord(*word).value_or(VisualModes::initial);
}

std::string VisualsView::shape() const {
    const VisualMode mode = storedMode(preferences_);
    // Choices are kept under the mode's word, so each mode remembers its own shape when the user
    // switches away and back. A mode without a choice passes no value, and VisualModes::shape()
    // settles the result.
    const auto chosen = shapeChoice_.find(std::string(toWord(mode)));
    return VisualModes::shape(mode, chosen == shapeChoice_.end() ? std::nullopt
                                                                  : std::optional<std::string>(chosen->second));
}

VisualTheme VisualsView::theme() const {
    const std::string stored = text(VisualsKeys::theme, "");
    // A theme that was picked wins. Until then the answer depends on the console's own look, which
    // is why the view also refreshes on ThemeState's change.
    if (const auto theme = visualThemeFromWord(stored)) return *theme;
    return VisualThemes::initial(ThemeState::shared().sky());
}

VisualSettings VisualsView::settings() const {
    const VisualMode mode = storedMode(preferences_);
    const VisualPalette palette = visualPaletteFromWord(text(VisualsKeys::palette, "Spectrum")).value_or(VisualPalette::spectrum);
    const std::string performanceWord = text(VisualsKeys::performance, "Auto");
    // A word other than these two, including an unknown one, means automatic.
    const VisualPerformance performance = performanceWord == "Low power" ? VisualPerformance::lowPower
                                          : performanceWord == "Best"    ? VisualPerformance::best
                                                                         : VisualPerformance::automatic;
    VisualSettings settings(mode, shape(), palette, flag(VisualsKeys::cycle), theme(), number(VisualsKeys::count, 1.0),
                            number(VisualsKeys::detail, 0.6), number(VisualsKeys::symmetry, 6.0),
                            number(VisualsKeys::speed, 1.0), number(VisualsKeys::sensitivity, 1.0),
                            number(VisualsKeys::glow, 0.5), freeze_, flag(VisualsKeys::followGlow), performance);
    settings.shape = shape();
    // Drawing gets limited values, while the preference keeps what was stored; refreshControls()
    // reads the raw number for its captions.
    return settings.clamped();
}

// Apps that play without a route are left out. An empty result is also what makes refreshSources()
// show the hint.
std::vector<AppEntry> VisualsView::sources() const {
    std::vector<AppEntry> out;
    for (const AppEntry& entry : feed_->playing())
        if (entry.isRouted) out.push_back(entry);
    return out;
}

// Gives a label only when the stored choice is not on offer now; no value means that it is in the
// list or that the whole mix is followed. Apps are compared in lower case, the form in which
// refreshSources() stores them.
std::optional<std::string> VisualsView::missingSourceLabel() const {
    const VisualsSource source = VisualsSource::fromStored(text(VisualsKeys::source, ""));
    switch (source.kind()) {
    case VisualsSource::Kind::wholeMix: return std::nullopt;
    case VisualsSource::Kind::output:
        for (const auto& [uid, name] : feed_->visualsOutputs())
            if (uid == source.payload()) return std::nullopt;
        return "Chosen output (not playing: following the whole mix)";
    case VisualsSource::Kind::app:
        for (const AppEntry& entry : sources())
            if (TextCase::lowercased(entry.routeBundleID()) == source.payload()) return std::nullopt;
        return "Chosen app (quiet)";
    }
    return std::nullopt;
}

// MARK: the bindings' writes

void VisualsView::pickShape(const std::string& name) {
    // Only the current mode's entry changes, but the dictionary is one stored value, so the full
    // map is written back each time.
    shapeChoice_[std::string(toWord(storedMode(preferences_)))] = name;
    desktop::PreferenceValue dictionary = desktop::PreferenceValue::object();
    for (const auto& [mode, shape] : shapeChoice_) dictionary[mode] = shape;
    preferences_.set(VisualsKeys::shapes, dictionary);
    refresh();
}

void VisualsView::pickTheme(VisualTheme theme) { preferences_.setString(VisualsKeys::theme, std::string(toWord(theme))); }

void VisualsView::pickSource(const std::string& stored) {
    preferences_.setString(VisualsKeys::source, stored);
    // The meter store is told at once, so the next snapshot can follow the new choice. showEvent()
    // hands it the stored choice when the view appears.
    meters_.setVisualsSource(VisualsSource::fromStored(stored));
    refresh();
}

void VisualsView::setFreeze(bool freeze) {
    // Kept in the view and not in the preferences, so a freeze ends with the view. With no
    // preference written, nothing else would trigger the refresh.
    freeze_ = freeze;
    refresh();
}

void VisualsView::writeSlider(const char* key, VisualSettings::Range range, int position) {
    // In a range from 1 to 5, position 250 gives 1 + 4 * 250 / 1000 = 2. refreshControls() does
    // the reverse, so the two formulas must change together.
    preferences_.setNumber(key, range.lower + (range.upper - range.lower) * position / sliderSteps);
}

// MARK: building

QWidget* VisualsView::picker(const QString& label, int width, QComboBox*& combo) {
    // Made without a parent: the layout that the caller adds it to takes it over. The box itself
    // comes back through the reference, so the caller can fill it and connect to it.
    auto* item = new QWidget;
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* title = new QLabel(label);
    title->setFont(smallFont());
    combo = new QComboBox;
    combo->setFont(smallFont());
    combo->setAccessibleName(label);
    title->setBuddy(combo);
    row->addWidget(title);
    row->addWidget(combo, 1);
    item->setFixedWidth(width);
    return item;
}

QWidget* VisualsView::labelledSlider(const QString& title, const char* key, VisualSettings::Range range,
                                     QSlider*& slider, QLabel*& caption) {
    auto* item = new QWidget;
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    caption = new QLabel;
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(captionFont());
    // A marker, not a style: refreshControls() looks for labels with this property and gives them
    // the fainter text colour of the current scheme.
    caption->setProperty("secondary", true);
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, sliderSteps);
    slider->setFixedWidth(130);
    slider->setAccessibleName(title);
    column->addWidget(caption);
    column->addWidget(slider);
    // valueChanged() also fires when code moves the slider, and the guard keeps that from rounding
    // the stored number. In a range from 0 to 1, a stored 0.12345 sets position 123; written back,
    // it would become 0.123.
    connect(slider, &QSlider::valueChanged, this, [this, key, range](int position) {
        if (!refreshing_) writeSlider(key, range, position);
    });
    return item;
}

// Makes the widgets and their connections once, without giving them current values;
// refreshControls() fills those in. Some widgets are found again later by their object names, so a
// renamed one must change there too.
void VisualsView::buildOverlay() {
    overlay_ = new QWidget(this);
    overlay_->setObjectName("visualsOverlay");

    auto* column = new QVBoxLayout(overlay_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top row: the wordmark, and the hint centred while nothing routed plays.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    auto* wordmarkBox = new QVBoxLayout;
    wordmarkBox->setContentsMargins(18, 10, 0, 0);
    // Stored before the call below, because placeWordmark() adds the wordmark to this box, now and
    // again whenever the interface changes.
    wordmarkBox_ = wordmarkBox;
    placeWordmark();
    top->addLayout(wordmarkBox);
    top->setAlignment(wordmarkBox, Qt::AlignTop);
    top->addStretch(1);
    hint_ = new QLabel(hintText);
    hint_->setObjectName("visualsHint");
    QFont hintFont;
    hintFont.setPixelSize(11);
    hintFont.setWeight(QFont::Medium);
    hint_->setFont(hintFont);
    hint_->setContentsMargins(10, 6, 10, 6);
    auto* hintGround = new MaterialPanel(8, nullptr);
    // refreshControls() casts the widgets with this name or "visualsControls" to MaterialPanel
    // without a check, so no other kind of widget in the overlay may carry either name.
    hintGround->setObjectName("visualsHintGround");
    hintGround->behind = [this](const QWidget& piece) { return frostedBehind(piece); };
    auto* hintLayout = new QVBoxLayout(hintGround);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->addWidget(hint_);
    auto* hintBox = new QVBoxLayout;
    hintBox->setContentsMargins(0, 12, 0, 0);
    hintBox->addWidget(hintGround);
    top->addLayout(hintBox);
    top->setAlignment(hintBox, Qt::AlignTop);
    top->addStretch(1);
    column->addLayout(top);
    // Takes up the free height, which keeps the hint at the top and the control panel at the
    // bottom.
    column->addStretch(1);

    // The control panel.
    auto* panel = new MaterialPanel(14, nullptr);
    panel->behind = [this](const QWidget& piece) { return frostedBehind(piece); };
    panel_ = panel;
    panel_->setObjectName("visualsControls");
    auto* rows = new QVBoxLayout(panel_);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(8);

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(12);
    row1->addWidget(picker("Mode", 210, controls_.mode));
    controls_.mode->setToolTip("What the sound is drawn as");
    // The word serves as both the visible text and the item's data. The data is what gets stored
    // and what select() searches for.
    for (VisualMode mode : VisualModes::allCases) controls_.mode->addItem(qs(toWord(mode)), qs(toWord(mode)));
    // Left empty here: the shapes depend on the mode, so refreshControls() fills the box anew on
    // each refresh.
    controls_.shapeItem = picker("Shape", 210, controls_.shape);
    controls_.shape->setToolTip("A different look for this mode");
    row1->addWidget(controls_.shapeItem);
    row1->addWidget(picker("Colour", 170, controls_.colour));
    controls_.colour->setToolTip("Each of the 33 levels gets its own colour from this palette");
    for (VisualPalette palette : VisualPalettes::allCases) controls_.colour->addItem(qs(toWord(palette)), qs(toWord(palette)));
    controls_.cycle = new QCheckBox("Cycle colours");
    controls_.cycle->setFont(smallFont());
    controls_.cycle->setToolTip("Slowly turn every colour round the colour wheel");
    row1->addWidget(controls_.cycle);
    controls_.followGlow = new QCheckBox("Follow the glow");
    controls_.followGlow->setFont(smallFont());
    controls_.followGlow->setToolTip(
        "Turn every colour with the console window's music glow (a new colour on each beat when the glow's "
        "colours are set to random); gold at rest leaves the palette as it is");
    row1->addWidget(controls_.followGlow);
    row1->addStretch(1);
    rows->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(14);
    // The containers of Count and Symmetry are kept, unlike those of the other sliders, because
    // they are dimmed in modes that do not use them.
    controls_.countItem = labelledSlider("Count", VisualsKeys::count, VisualSettings::countRange, controls_.count,
                                         controls_.countCaption);
    row2->addWidget(controls_.countItem);
    row2->addWidget(labelledSlider("Detail", VisualsKeys::detail, VisualSettings::detailRange, controls_.detail,
                                   controls_.detailCaption));
    controls_.symmetryItem = labelledSlider("Symmetry", VisualsKeys::symmetry, VisualSettings::symmetryRange,
                                            controls_.symmetry, controls_.symmetryCaption);
    row2->addWidget(controls_.symmetryItem);
    row2->addWidget(labelledSlider("Speed", VisualsKeys::speed, VisualSettings::speedRange, controls_.speed,
                                   controls_.speedCaption));
    controls_.freeze = new QCheckBox("Freeze");
    controls_.freeze->setFont(smallFont());
    controls_.freeze->setToolTip("Hold the picture still. The sliders still change it.");
    row2->addWidget(controls_.freeze);
    auto* themeItem = new QWidget;
    auto* themeColumn = new QVBoxLayout(themeItem);
    themeColumn->setContentsMargins(0, 0, 0, 0);
    themeColumn->setSpacing(2);
    auto* themeCaption = new QLabel("Theme");
    themeCaption->setFont(captionFont());
    themeCaption->setProperty("secondary", true);
    themeColumn->addWidget(themeCaption);
    auto* segments = new QWidget;
    segments->setFixedWidth(180);
    segments->setAccessibleName("Theme");
    segments->setToolTip(themeTip);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    segments->setObjectName("visualsThemeSegments");
    auto* group = new QButtonGroup(segments);
    // Clicking the checked segment again leaves it checked, so one theme stays marked.
    group->setExclusive(true);
    for (VisualTheme theme : VisualThemes::allCases) {
        auto* button = new QToolButton;
        button->setText(qs(toWord(theme)));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setFont(smallFont());
        button->setToolTip(themeTip);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        segmentRow->addWidget(button);
        controls_.themes.push_back(button);
        // clicked() comes from the user and not from setChecked(), so marking the current theme
        // during a refresh does not store it as a pick.
        connect(button, &QToolButton::clicked, this, [this, theme] {
            if (!refreshing_) pickTheme(theme);
        });
    }
    themeColumn->addWidget(segments);
    row2->addWidget(themeItem);
    row2->addStretch(1);
    rows->addLayout(row2);

    auto* row3 = new QHBoxLayout;
    row3->setSpacing(14);
    row3->addWidget(labelledSlider("Sensitivity", VisualsKeys::sensitivity, VisualSettings::sensitivityRange,
                                   controls_.sensitivity, controls_.sensitivityCaption));
    row3->addWidget(labelledSlider("Glow", VisualsKeys::glow, VisualSettings::glowRange, controls_.glow,
                                   controls_.glowCaption));
    row3->addWidget(picker("Source", 240, controls_.source));
    row3->addWidget(picker("Performance", 170, controls_.performance));
    for (VisualPerformance mode : VisualPerformances::allCases)
        controls_.performance->addItem(qs(toWord(mode)), qs(toWord(mode)));
    row3->addStretch(1);
    controls_.fullScreen = new QPushButton;
    controls_.fullScreen->setFont(smallFont());
    controls_.fullScreen->setToolTip(fullScreenTip);
    controls_.fullScreen->setShortcut(QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F));
    connect(controls_.fullScreen, &QPushButton::clicked, this, [this] { state_.toggleFullScreen(); });
    row3->addWidget(controls_.fullScreen);
    rows->addLayout(row3);

    auto* panelBox = new QHBoxLayout;
    panelBox->setContentsMargins(12, 12, 12, 12);
    panelBox->addWidget(panel_);
    column->addLayout(panelBox);

    // The user's picks.
    const auto onPick = [this](QComboBox* combo, const char* key) {
        // activated() fires only for the user's own choice, not when a refresh refills the box or
        // sets its index. That is why these handlers need no refreshing_ test, unlike the check
        // boxes and sliders.
        connect(combo, &QComboBox::activated, this, [this, combo, key](int index) {
            if (index >= 0) preferences_.setString(key, combo->itemData(index).toString().toStdString());
        });
    };
    onPick(controls_.mode, VisualsKeys::mode);
    onPick(controls_.colour, VisualsKeys::palette);
    onPick(controls_.performance, VisualsKeys::performance);
    // Shape and source do not use onPick: the shape is stored per mode in a dictionary, and the
    // source must also reach the meter store.
    connect(controls_.shape, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) pickShape(controls_.shape->itemData(index).toString().toStdString());
    });
    connect(controls_.source, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) pickSource(controls_.source->itemData(index).toString().toStdString());
    });
    // toggled() fires for setChecked() as well, so each check box needs the guard against writing
    // back what a refresh has just read.
    connect(controls_.cycle, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) preferences_.setBool(VisualsKeys::cycle, on);
    });
    connect(controls_.followGlow, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) preferences_.setBool(VisualsKeys::followGlow, on);
    });
    connect(controls_.freeze, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) setFreeze(on);
    });
}

// MARK: updating

void VisualsView::placeWordmark() {
    // The wordmark of the interface in use.
    const bool porcelain = ConsoleInterface::porcelain();
    // Each refresh comes through here, so the widget is replaced only when the interface has
    // really changed.
    if (wordmark_ && wordmarkPorcelain_ == porcelain) return;
    // Deleting the widget also takes it out of its layout. On the first call the pointer is null
    // and the delete does nothing.
    delete wordmark_;
    wordmarkPorcelain_ = porcelain;
    if (porcelain) wordmark_ = new PorcelainWordmark(nullptr, 22);
    else wordmark_ = new Wordmark(nullptr, 22);
    wordmark_->setObjectName("visualsWordmark");
    ConsoleTransition::setOpacity(wordmark_, 0.9);
    wordmarkBox_->addWidget(wordmark_);
}

void VisualsView::refresh() {
    // Setting the controls below can bring signals back here. Such nested calls are dropped, which
    // keeps the refresh from running inside itself.
    if (refreshing_) return;
    refreshing_ = true;
    const VisualSettings current = settings();
    placeWordmark();
    refreshPicture(current);
    refreshControls(current);
    refreshing_ = false;
}

void VisualsView::refreshPicture(const VisualSettings& current) {
    // Both conditions are tested again on each refresh. A change in the renderer's state also
    // causes one, so the picture moves to or from the GPU view without any user action.
    const bool wantGpu = VisualModes::prefersMetal(current.mode) && renderer_.isReady();
    const bool porcelain = InterfaceThemeRoot::visualsPorcelain(this);
    // Replaced only when the kind of view changes or there is none yet. Other refreshes keep the
    // view, and with it the engine's clocks and moving scenes.
    if (wantGpu != (gpu_ != nullptr) || !picture_) {
        delete picture_;
        // Both typed pointers may refer to the widget just deleted, so they are cleared before one
        // of them is set. Afterwards exactly one is non-null, and picture_ points to the same
        // widget.
        gpu_ = nullptr;
        canvas_ = nullptr;
        // A new drawing view starts a fresh runtime and engine.
        const MusicGlowDriver* glow = feed_->glow();
        if (wantGpu) {
            gpu_ = new MetalVisualsView(meters_, glow, current, state_.visible(), state_.fullScreen(), renderer_, this);
            picture_ = gpu_;
        } else {
            canvas_ = new VisualsCanvas(meters_, glow, current, state_.visible(), state_.fullScreen(), this);
            picture_ = canvas_;
        }
        picture_->setGeometry(rect());
        // A new child starts on top of its siblings and would cover the overlay. One added to a
        // parent that is already visible also stays hidden until it is shown.
        picture_->lower();
        picture_->show();
    }
    if (gpu_) {
        gpu_->setSettings(current);
        gpu_->setFullScreen(state_.fullScreen());
        gpu_->setPorcelain(porcelain);
        // Compared first, so a refresh for another reason does not start or stop a view that is
        // already in the right state.
        if (gpu_->running() != state_.visible()) gpu_->setRunning(state_.visible());
    } else {
        canvas_->setSettings(current);
        canvas_->setFullScreen(state_.fullScreen());
        canvas_->setPorcelain(porcelain);
        if (canvas_->running() != state_.visible()) canvas_->setRunning(state_.visible());
    }
}

void VisualsView::refreshControls(const VisualSettings& current) {
    const bool light = VisualThemes::isLight(theme());
    overlay_->setPalette(scheme(light));
    for (auto* panel : overlay_->findChildren<QWidget*>()) {
        if (panel->objectName() == "visualsControls" || panel->objectName() == "visualsHintGround")
            static_cast<MaterialPanel*>(panel)->setLight(light);
        if (auto* label = qobject_cast<QLabel*>(panel); label && label->property("secondary").toBool()) {
            // The label's own palette is copied and one colour changed, so its other colours stay
            // as they are.
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, secondary(light));
            label->setPalette(p);
        }
    }
    // The segmented theme chooser in the scheme's colours.
    if (auto* segments = overlay_->findChild<QWidget*>("visualsThemeSegments"); segments && segments->property("light") != light) {
        // Setting a style sheet makes Qt restyle the widget and its children. The property records
        // the scheme that was last applied, so this happens only when the scheme changes.
        segments->setProperty("light", light);
        segments->setStyleSheet(light ? "QToolButton { border: 1px solid rgba(0,0,0,60); padding: 2px 6px; background: #fafafc; color: #141418; }"
                                        "QToolButton:checked { background: #0a6ee6; color: white; }"
                                      : "QToolButton { border: 1px solid rgba(255,255,255,50); padding: 2px 6px; background: #42444e; color: #eef0f5; }"
                                        "QToolButton:checked { background: #2882f0; color: white; }");
    }
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, light ? QColor(0, 0, 0, 179) : QColor(255, 255, 255, 191));
    hint_->setPalette(hintPalette);

    const VisualMode mode = storedMode(preferences_);
    select(controls_.mode, qs(text(VisualsKeys::mode, std::string(toWord(VisualModes::initial)))));
    const auto shapes = VisualModes::shapes(mode);
    controls_.shapeItem->setVisible(!shapes.empty());
    // Clearing also drops the selection, so the current shape is selected again after the refill.
    controls_.shape->clear();
    for (std::string_view name : shapes) controls_.shape->addItem(qs(name), qs(name));
    select(controls_.shape, QString::fromStdString(shape()));
    select(controls_.colour, qs(text(VisualsKeys::palette, "Spectrum")));
    controls_.cycle->setChecked(flag(VisualsKeys::cycle));
    controls_.followGlow->setChecked(flag(VisualsKeys::followGlow));
    controls_.freeze->setChecked(freeze_);

    // One row ties a slider to its caption, preference key, default, range and formatter. Each
    // default must equal the one in settings(), or the slider would show a value other than the
    // one drawn.
    struct Slider {
        QSlider* slider;
        QLabel* caption;
        QString title;
        const char* key;
        double fallback;
        VisualSettings::Range range;
        QString (*shown)(double);
    };
    const Slider sliders[] = {
        {controls_.count, controls_.countCaption, "Count", VisualsKeys::count, 1.0, VisualSettings::countRange, VisualsCaption::whole},
        {controls_.detail, controls_.detailCaption, "Detail", VisualsKeys::detail, 0.6, VisualSettings::detailRange, VisualsCaption::percent},
        {controls_.symmetry, controls_.symmetryCaption, "Symmetry", VisualsKeys::symmetry, 6.0, VisualSettings::symmetryRange, VisualsCaption::whole},
        {controls_.speed, controls_.speedCaption, "Speed", VisualsKeys::speed, 1.0, VisualSettings::speedRange, VisualsCaption::times},
        {controls_.sensitivity, controls_.sensitivityCaption, "Sensitivity", VisualsKeys::sensitivity, 1.0, VisualSettings::sensitivityRange, VisualsCaption::times},
        {controls_.glow, controls_.glowCaption, "Glow", VisualsKeys::glow, 0.5, VisualSettings::glowRange, VisualsCaption::percent},
    };
    for (const Slider& s : sliders) {
        const double stored = number(s.key, s.fallback);
        // The caption shows the stored number unlimited, while the slider takes it limited to its
        // range. A stored value beyond the range thus reads as it is, with the handle at the end.
        s.caption->setText(s.title + "  " + s.shown(stored));
        const double within = VisualSettings::clamp(stored, s.range, s.fallback);
        // The reverse of writeSlider(): in a range from 1 to 5, a stored 2 gives (2 - 1) / 4 *
        // 1000 = 250. Rounding to the nearest step, not down, keeps a position from slipping by
        // one through floating-point error.
        s.slider->setValue(static_cast<int>(std::lround((within - s.range.lower) / (s.range.upper - s.range.lower) * sliderSteps)));
    }
    // Only the look changes: a dimmed slider still works and stores its value for modes that use
    // it.
    ConsoleTransition::setOpacity(controls_.countItem, VisualModes::usesCount(mode) ? 1.0 : 0.5);
    ConsoleTransition::setOpacity(controls_.symmetryItem, VisualModes::usesSymmetry(mode) ? 1.0 : 0.5);

    const QString themeWord = qs(toWord(theme()));
    // The button's text is the theme's word, so the texts can be compared. In an exclusive group
    // the checked button ignores setChecked(false); it loses its mark when another one is checked.
    for (QAbstractButton* button : controls_.themes) button->setChecked(button->text() == themeWord);

    refreshSources();

    select(controls_.performance, qs(text(VisualsKeys::performance, "Auto")));
    QString performance = performanceTip;
    if (const auto note = renderer_.note()) performance += " " + QString::fromStdString(*note);
    controls_.performance->setToolTip(performance);

    const bool full = state_.fullScreen();
    controls_.fullScreen->setText(full ? "Exit Full Screen" : "Full Screen");
    // The icon is a finished pixmap that does not follow the palette, so it is drawn anew in the
    // scheme's text colour.
    controls_.fullScreen->setIcon(VisualsSymbols::icon(full ? "arrow.down.right.and.arrow.up.left"
                                                            : "arrow.up.left.and.arrow.down.right",
                                                       scheme(light).color(QPalette::ButtonText)));
    // setText() replaces a button's shortcut with the mnemonic in the text. These texts have none,
    // so the shortcut would be lost without this line.
    controls_.fullScreen->setShortcut(QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F));
    (void)current;
}

void VisualsView::refreshSources() {
    const std::vector<AppEntry> apps = sources();
    // The parent is the hint's material panel; hiding only the label would leave an empty frame.
    hint_->parentWidget()->setVisible(apps.empty());

    QComboBox* combo = controls_.source;
    combo->clear();
    combo->addItem("Whole mix", QString());
    for (const AppEntry& entry : apps) {
        // The data is the source's stored form with the bundle ID in lower case, so the selection
        // below can find it and a pick can be stored as it stands.
        combo->addItem(QString::fromStdString(entry.identity.name),
                       QString::fromStdString(VisualsSource::app(TextCase::lowercased(entry.routeBundleID())).stored()));
    }
    for (const auto& [uid, name] : feed_->visualsOutputs())
        combo->addItem("Output: " + QString::fromStdString(name), QString::fromStdString(VisualsSource::output(uid).stored()));
    const std::string stored = text(VisualsKeys::source, "");
    const auto missing = missingSourceLabel();
    // A choice that is absent now still gets an entry, carrying the stored value as its data. The
    // box then shows the user's choice instead of a blank, and the preference stays untouched
    // until the source returns.
    if (missing) combo->addItem(QString::fromStdString(*missing), QString::fromStdString(stored));
    select(combo, QString::fromStdString(stored));

    QString tip = sourceTip;
    // Only a missing output falls back to the whole mix; a quiet app does not, so it gets no such
    // note.
    if (missing && VisualsSource::fromStored(stored).kind() == VisualsSource::Kind::output) tip += sourceMissingTip;
    combo->setToolTip(tip);
}

// Starts from what is visible now: the opacity of a fade in progress, else 0 or 1. If the pointer
// moves when a hiding has reached 0.4, the controls rise from 0.4 and do not jump.
void VisualsView::controlsShownChanged(bool shown) {
    // The fade's effect lives only while fading: settled, the overlay draws as it is (its own dimmed
    // items carry effects of their own, which do not draw inside another).
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(overlay_->graphicsEffect());
    const double from = fade ? fade->opacity() : (overlay_->isHidden() ? 0.0 : 1.0);
    if (Console::reduceMotion()) {
        // The widget owns its effect, so this deletes it together with a running animation, which
        // is the effect's child.
        overlay_->setGraphicsEffect(nullptr);
        overlay_->setVisible(shown);
        return;
    }
    // The state's setter emits even when the value has not changed, so a request for what is
    // already shown must not start a fade.
    if (from == (shown ? 1.0 : 0.0) && !fade) {
        overlay_->setVisible(shown);
        return;
    }
    if (!fade) {
        fade = new QGraphicsOpacityEffect;
        fade->setOpacity(from);
        overlay_->setGraphicsEffect(fade);
    }
    // A hidden overlay would not draw, so it is shown first, at the starting opacity. When fading
    // out it is already visible and this changes nothing.
    overlay_->show();
    // As a child of the effect, the animation cannot outlive it, and the handler below can tell
    // from the parent whether its effect is still the one in use.
    auto* animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(static_cast<int>(fadeSeconds * 1000));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(from);
    animation->setEndValue(shown ? 1.0 : 0.0);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation] {
        // A later fade has taken over.
        if (animation->parent() != overlay_->graphicsEffect()) return;
        // Read at the end and not taken from the argument, so the overlay settles on the state
        // that holds when the fade finishes.
        const bool shownNow = state_.controlsShown();
        overlay_->setGraphicsEffect(nullptr);
        overlay_->setVisible(shownNow);
    });
    // A running fade hands over to this one.
    for (auto* running : fade->findChildren<QPropertyAnimation*>())
        if (running != animation) running->stop();
    // A fade that ends or is stopped deletes itself, so reversals do not pile up animations on the
    // effect.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

double VisualsView::overlayOpacity() const {
    // Hidden counts as 0 whatever the effect says, and without an effect the overlay is fully
    // opaque.
    if (overlay_->isHidden()) return 0.0;
    const auto* fade = qobject_cast<const QGraphicsOpacityEffect*>(overlay_->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

QImage VisualsView::frostedBehind(const QWidget& piece) const {
    // Covers the time before the first backdrop and a picture without area, by which the scale
    // below would divide. The panel then paints its tint alone.
    if (backdrop_.isNull() || !picture_ || picture_->width() <= 0 || picture_->height() <= 0) return {};
    // The piece's place on the picture, in the frame's pixels (the frame may be drawn at a lower scale).
    const QRect onPicture(piece.mapTo(picture_->parentWidget(), QPoint(0, 0)) - picture_->pos(), piece.size());
    // For a picture 1000 wide with a 500 wide frame, sx is 0.5. A panel at x 100 and 301 wide then
    // reads from x 50 over 151 pixels: the size rounds up so that the right edge is not missed,
    // and the intersection keeps it inside the frame.
    const double sx = double(backdrop_.width()) / picture_->width(), sy = double(backdrop_.height()) / picture_->height();
    const QRect source = QRect(int(onPicture.x() * sx), int(onPicture.y() * sy), int(std::ceil(onPicture.width() * sx)),
                               int(std::ceil(onPicture.height() * sy))).intersected(backdrop_.rect());
    if (source.isEmpty()) return {};
    // Averaged down to a few pixels and spread out again: a wide, soft blur for little work.
    const QSize tiny = (piece.size() / 16).expandedTo(QSize(2, 2));
    // A panel of 640 by 160 shrinks to 40 by 10 and is stretched back. The minimum of 2 by 2 keeps
    // a very thin panel from scaling to nothing.
    return backdrop_.copy(source).scaled(tiny, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(piece.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void VisualsView::takeBackdrop() {
    // Only while the overlay shows over a running picture.
    if (!overlay_ || !overlay_->isVisible() || !picture_ || !state_.visible() || !isVisible()) return;
    if (canvas_) backdrop_ = canvas_->image();
    else if (gpu_) backdrop_ = gpu_->grabFramebuffer();
    // The panels do not notice that the picture has moved on; they fetch the new backdrop only
    // when they repaint.
    panel_->update();
    if (auto* ground = overlay_->findChild<QWidget*>(QStringLiteral("visualsHintGround")); ground && ground->isVisible()) ground->update();
}

void VisualsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs only while the view is shown, so a hidden view copies no frames.
    backdropTimer_.start();
    // Taken at once, so the panels need not wait for the first tick to get their frosted ground.
    takeBackdrop();
    // The meter store follows the stored choice from the first frame.
    meters_.setVisualsSource(VisualsSource::fromStored(text(VisualsKeys::source, "")));
}

void VisualsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    backdropTimer_.stop();
}

void VisualsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

// The picture and the overlay fill the same area and belong to no layout, so both are sized by
// hand here. The picture may not exist yet, and raising the overlay keeps the controls above it.
void VisualsView::placeOverlay() {
    if (picture_) picture_->setGeometry(rect());
    overlay_->setGeometry(rect());
    overlay_->raise();
}

}  // namespace quill
