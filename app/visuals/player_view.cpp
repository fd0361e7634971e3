/*
 * Turns the feed's playing list, levels and paused flag into one displayed state and draws it in
 * one of two layouts. Changes in the feed, theme, window visibility or two preference keys lead to
 * refresh, which chooses the inputs, starts or stops the frame timer, settles the layout and then
 * hands time, level, title and icon to the skin. A style picked in either layout goes the other
 * way: it is written to the preference store and shows once the store reports the key and refresh
 * reads it back. A single skin widget serves both layouts and changes parent when they switch.
 */
#include "app/visuals/player_view.h"
#include "app/kit/app_icon_pictures.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/model/meter_store.h"
#include "app/visuals/player_symbols.h"
#include "app/visuals/porcelain_player_face.h"
#include "core/rules/visual_performance_planner.h"
#include "platform/desktop/preference_store.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace quill {

// MARK: the model's feed

ModelPlayerFeed::ModelPlayerFeed(AudioModel& model, MeterStore& meters, QObject* parent)
    : PlayerFeed(parent), model_(model), meters_(meters) {
    // The cells are watched again before changed goes out, so a listener that reads the new list
    // already has its readings connected.
    connect(&model_, &AudioModel::playingChanged, this, [this] {
        watchCells();
        emit changed();
    });
    connect(&model_, &AudioModel::pausedChanged, this, &PlayerFeed::changed);
    watchCells();
}

// Drops every old connection and makes one for each entry playing now. Without the disconnect, an
// entry that stays in the list would gain another connection at each list change and fire changed
// several times for one reading.
void ModelPlayerFeed::watchCells() {
    // A change of any playing application's reading may change which one is loudest.
    for (auto& c : cellWatches_) disconnect(c);
    cellWatches_.clear();
    for (const AppEntry& entry : model_.playing())
        cellWatches_.push_back(connect(meters_.cell(entry), &StripMeterCell::readingChanged, this, &PlayerFeed::changed));
}

std::vector<AppEntry> ModelPlayerFeed::playing() const { return model_.playing(); }
bool ModelPlayerFeed::paused() const { return model_.paused(); }
float ModelPlayerFeed::level(const AppEntry& entry) const { return meters_.level(entry); }

// MARK: the classic style segments

namespace {
constexpr int segmentsWidth = 360;
constexpr int segmentsHeight = 24;
QFont segmentFont() { return KitFonts::system(12); }
}  // namespace

PlayerStyleSegments::PlayerStyleSegments(QWidget* parent) : QWidget(parent) {
    // The picker's label is hidden; it is still its accessible name.
    setAccessibleName(QStringLiteral("Style"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(segmentsWidth, segmentsHeight);
}

QSize PlayerStyleSegments::sizeHint() const { return QSize(segmentsWidth, segmentsHeight); }

// Both edges come from the same integer division, so neighbours share an edge and the last one
// ends exactly at width(). With seven segments in 360, for example, the first two would be 0 to 51
// and 51 to 102; a fixed width of 51 would leave 3 pixels over at the right.
QRect PlayerStyleSegments::segmentRect(int index) const {
    const int n = int(PlayerStyles::allCases.size());
    const int x0 = index * width() / n;
    const int x1 = (index + 1) * width() / n;
    return QRect(x0, 0, x1 - x0, height());
}

// Takes the selection from the stored word, with -1 when no style matches it exactly. It does not
// emit picked, so showing a stored word never writes it back.
void PlayerStyleSegments::setStyleRaw(const std::string& word) {
    int found = -1;
    for (size_t i = 0; i < PlayerStyles::allCases.size(); ++i)
        if (toWord(PlayerStyles::allCases[i]) == word) found = int(i);
    if (found == selected_) return;
    selected_ = found;
    update();
}

// Reports the word but leaves selected_ alone; the thumb moves when the owner passes the stored
// word to setStyleRaw.
void PlayerStyleSegments::pick(int index) {
    if (index < 0 || index >= int(PlayerStyles::allCases.size())) return;
    emit picked(std::string(toWord(PlayerStyles::allCases[size_t(index)])));
}

void PlayerStyleSegments::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (size_t i = 0; i < PlayerStyles::allCases.size(); ++i)
        if (segmentRect(int(i)).contains(event->position().toPoint())) pick(int(i));
}

void PlayerStyleSegments::keyPressEvent(QKeyEvent* event) {
    const int n = int(PlayerStyles::allCases.size());
    // With nothing selected, either arrow picks the first style. At the ends the index is clamped,
    // so the same word is picked again rather than wrapping round.
    if (event->key() == Qt::Key_Left) pick(selected_ < 0 ? 0 : std::max(0, selected_ - 1));
    else if (event->key() == Qt::Key_Right) pick(selected_ < 0 ? 0 : std::min(n - 1, selected_ + 1));
    else QWidget::keyPressEvent(event);
}

void PlayerStyleSegments::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool sky = Console::sky();
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor trackFill = sky ? QColor(0, 0, 0, 16) : QColor(255, 255, 255, 26);
    const QColor thumb = sky ? QColor(255, 255, 255) : QColor(99, 99, 102);
    const QColor textColor = sky ? QColor(0, 0, 0, 222) : QColor(255, 255, 255, 230);
    p.setPen(Qt::NoPen);
    p.setBrush(trackFill);
    p.drawRoundedRect(track, 7, 7);
    p.setFont(segmentFont());
    for (size_t i = 0; i < PlayerStyles::allCases.size(); ++i) {
        const QRectF seg = segmentRect(int(i));
        if (int(i) == selected_) {
            const QRectF t = seg.adjusted(2, 2, -2, -2);
            Effects::shadow(p, Shapes::continuousRect(t, 5), QColor(0, 0, 0, sky ? 40 : 90), 2, QPointF(0, 1));
            p.setPen(Qt::NoPen);
            p.setBrush(thumb);
            p.drawRoundedRect(t, 5, 5);
        } else if (i > 0 && int(i) != selected_ + 1) {
            // A divider stands at the left edge of its segment, and is left out for the selected
            // segment and the one after it, so no line touches the thumb. With segment 2 selected,
            // those of 2 and 3 are missing; with -1, every one but the first segment's is drawn.
            p.setPen(QPen(sky ? QColor(0, 0, 0, 40) : QColor(255, 255, 255, 40), 1));
            p.drawLine(QPointF(seg.left(), seg.top() + 6), QPointF(seg.left(), seg.bottom() - 6));
        }
        // Set for each segment because the thumb branch leaves no pen, which would draw no text,
        // and the divider branch leaves the faint line's colour.
        p.setPen(textColor);
        p.drawText(seg, Qt::AlignCenter | Qt::TextSingleLine, QString::fromUtf8(toWord(PlayerStyles::allCases[i]).data(),
                                                                                 int(toWord(PlayerStyles::allCases[i]).size())));
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

// MARK: the view

double PlayerView::wallClock() {
    // 2001-01-01 00:00:00 UTC in Unix time.
    constexpr double referenceDate = 978307200.0;
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceDate;
}

PlayerView::PlayerView(AudioModel& model, MeterStore& meters, ThemeState& theme, QWidget* parent)
    : PlayerView(std::make_unique<ModelPlayerFeed>(model, meters), theme, desktop::Preferences::standard(), parent) {}

PlayerView::PlayerView(std::unique_ptr<PlayerFeed> feed, ThemeState& theme, desktop::PreferenceStore& preferences,
                       QWidget* parent)
    : QWidget(parent), feed_(std::move(feed)), theme_(theme), preferences_(preferences), clock_(&PlayerView::wallClock) {
    build();
    AppIconPictures::shared().whenLoaded(this, [this] {
        icon_ = QImage();
        update();
    });
}

// The observer's callback holds this view, so it has to be removed before the view is gone.
PlayerView::~PlayerView() { preferences_.unobserve(observer_); }

// The skin and segments must exist before the closing refresh, which uses both without a null
// check. A view that starts classic gets its first placing from resizeEvent, since applyLook
// returns early when the layout already matches.
void PlayerView::build() {
    setMinimumSize(viewWidth, viewHeight);
    resize(viewWidth, viewHeight);
    time_ = clock_();
    // A coarse timer may stray by about 5 % of its interval. Rounding the interval up keeps the
    // rate under the cap: at 15 frames a second, 66.7 ms becomes 67.
    timer_.setTimerType(Qt::PreciseTimer);
    // Never more than the visualiser's cap of frames a second.
    timer_.setInterval(int(std::ceil(1000.0 / VisualFramePlan::maxFramesPerSecond)));
    connect(&timer_, &QTimer::timeout, this, &PlayerView::tick);
    skin_ = new PlayerSkinView(this);
    segments_ = new PlayerStyleSegments(this);
    connect(segments_, &PlayerStyleSegments::picked, this, &PlayerView::writeStyle);
    connect(feed_.get(), &PlayerFeed::changed, this, &PlayerView::refresh);
    connect(&theme_, &ThemeState::changed, this, &PlayerView::refresh);
    observer_ = preferences_.observe([this](const std::string& key) {
        if (key == PlayerStyles::defaultsKey || key == PorcelainShim::interfaceKey) refresh();
    });
    refresh();
}

// Reads the new clock at once, so a view that is standing still also shows its time.
void PlayerView::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
    time_ = clock_();
    refresh();
}

void PlayerView::setWindowVisible(bool visible) {
    if (visible == windowVisible_) return;
    windowVisible_ = visible;
    refresh();
}

std::string PlayerView::storedStyle() const { return PlayerStyles::stored(preferences_); }

PlayerStyle PlayerView::style() const { return PlayerStyles::shown(storedStyle()); }

void PlayerView::writeStyle(const std::string& word) { preferences_.setString(std::string(PlayerStyles::defaultsKey), word); }

// Reads inputs_, so refresh has to choose them before it asks.
bool PlayerView::shouldAnimate() const {
    // In this order: something plays, motion is allowed, the window can be seen.
    if (!inputs_.playing) return false;
    if (Console::reduceMotion()) return false;
    return windowVisible_;
}

// Keeps one picture, keyed by the entry's id, because refresh asks for it on every tick. A null
// image forces a new one even for the same id, which is how pictures that finish loading later get
// in. The reference is to icon_ itself, and the next call may replace what it holds.
const QImage& PlayerView::iconFor(const std::optional<AppEntry>& entry) {
    if (!entry) {
        iconKey_.clear();
        icon_ = QImage();
        return icon_;
    }
    if (iconKey_ != entry->id() || icon_.isNull()) {
        iconKey_ = entry->id();
        icon_ = PlayerSymbols::iconImage(feed_->icon(*entry), 128);
    }
    return icon_;
}

// Time moves on only while animation is allowed; otherwise the last pose stays. The refresh that
// follows also stops the timer, so reduced motion takes effect at the next tick at the latest.
void PlayerView::tick() {
    if (shouldAnimate()) time_ = clock_();
    refresh();
}

// The order matters: the inputs decide whether to animate and which icon is used, and applyLook
// decides whether face_ exists before the caption and style word are handed out below.
void PlayerView::refresh() {
    inputs_ = PlayerInputs::choose(feed_->playing(), [this](const AppEntry& e) { return feed_->level(e); }, feed_->paused());
    const bool animate = shouldAnimate();
    if (animate && !timer_.isActive()) {
        // Resume on the pose for now.
        time_ = clock_();
        timer_.start();
    } else if (!animate && timer_.isActive()) {
        timer_.stop();
    }
    applyLook();
    const std::string stored = storedStyle();
    skin_->setStyle(PlayerStyles::shown(stored));
    skin_->setFrame(time_, inputs_.level, inputs_.playing, QString::fromStdString(inputs_.title()), iconFor(inputs_.shown));
    const QString caption = QString::fromStdString(inputs_.caption);
    if (face_ != nullptr) {
        face_->setStyleRaw(stored);
        face_->setCaption(caption);
        face_->setInk(PorcelainInk::make(theme_.sky()));
    } else {
        segments_->setStyleRaw(stored);
        // The view paints this caption itself, so assistive tools get it here, in full even where
        // the drawn one is cut.
        setAccessibleDescription(caption);
        update();
    }
}

void PlayerView::applyLook() {
    const bool wantPorcelain = PorcelainShim::isPorcelain(preferences_.string(PorcelainShim::interfaceKey).value_or(""));
    // A non-null face_ is the sole record of the porcelain layout, so nothing is rebuilt while it
    // agrees with the preference.
    if (wantPorcelain == (face_ != nullptr)) return;
    if (wantPorcelain) {
        segments_->hide();
        face_ = new PorcelainPlayerFace(storedStyle(), QString::fromStdString(inputs_.caption), PorcelainInk::make(theme_.sky()),
                                        [this](const std::string& word) { writeStyle(word); }, this);
        face_->hostSkin(skin_);
        face_->move((width() - face_->width()) / 2, (height() - face_->height()) / 2);
        face_->show();
    } else {
        // The skin has to leave the face first, since a widget deletes its children with it. Its
        // scale goes back from the face's 0.88 to full size.
        skin_->setParent(this);
        skin_->setScale(1);
        // The face may be inside its own key's click; let it finish first.
        face_->hide();
        face_->deleteLater();
        // Cleared now, though the old face lives until the event loop deletes it, so that the rest
        // of refresh and the next paint take the classic path.
        face_ = nullptr;
        segments_->show();
        // Changing a widget's parent hides it, so the skin must be shown again.
        skin_->show();
        layoutClassic();
    }
    update();
}

namespace {
QFont captionFont() { return KitFonts::system(12, QFont::DemiBold); }
constexpr int stackGap = 12;
}  // namespace

// Leaves 20 at each side, the same margins paintEvent draws within: 400 for the text at the
// smallest width of 440.
QString PlayerView::classicCaption() const {
    return QFontMetricsF(captionFont()).elidedText(QString::fromStdString(inputs_.caption), Qt::ElideRight, width() - 40);
}

// Centres the stack of picker, skin and caption in the height. The caption is no widget, so just
// its height is reserved here; paintEvent repeats the same sum to find its place, and the two must
// change together.
void PlayerView::layoutClassic() {
    const double captionH = QFontMetricsF(captionFont()).height();
    const double total = segmentsHeight + stackGap + PlayerSkins::height + stackGap + captionH;
    const double top = (height() - total) / 2;
    segments_->move((width() - segmentsWidth) / 2, int(std::lround(top)));
    skin_->placeFrame(QPointF((width() - PlayerSkins::width) / 2, top + segmentsHeight + stackGap));
    // The picker is drawn above the skin, as the stack's controls are.
    skin_->keepClearOf(segments_);
    segments_->raise();
}

// The face has a fixed size and is merely centred again, while the classic stack is laid out anew.
void PlayerView::resizeEvent(QResizeEvent*) {
    if (face_ != nullptr) face_->move((width() - face_->width()) / 2, (height() - face_->height()) / 2);
    else layoutClassic();
}

void PlayerView::paintEvent(QPaintEvent*) {
    if (face_ != nullptr) {
        // Around the fixed face, the face's own ground.
        QPainter p(this);
        const PorcelainInk ink = face_->ink();
        // The face covers the whole view at its minimum size, so this ground shows just around it
        // in a larger window.
        p.fillRect(rect(), Paint::linear(Gradient::even({ink.groundStart(), ink.groundEnd()}), rect().bottomLeft(), rect().topRight()));
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Paint::vertical(Gradient::even({Console::chassisLit(), Console::chassisDark()}), rect()));
    const double captionH = QFontMetricsF(captionFont()).height();
    const double total = segmentsHeight + stackGap + PlayerSkins::height + stackGap + captionH;
    // Steps down past the picker, the skin and both gaps to the caption's top, matching
    // layoutClassic.
    const double top = (height() - total) / 2 + segmentsHeight + stackGap + PlayerSkins::height + stackGap;
    p.setFont(captionFont());
    p.setPen(Paint::qcolor(Console::text()));
    p.drawText(QRectF(20, top, width() - 40, captionH), Qt::AlignCenter | Qt::TextSingleLine, classicCaption());
}

}  // namespace quill
