/*
 * Lays out the channel strips of running applications in two groups, playing and open, under a
 * search row, with placeholders for when there is nothing to show. Model changes and query edits
 * lead to StripsView::rebuild(), which filters both lists, updates the strips, settles what is
 * visible and ends in relayout(). A change of size or scale needs relayout() alone, which skips
 * hidden pieces and so depends on visibility being settled first. StripGroup keeps its strips by
 * application id and places them within a height the view chooses for both groups. If a Balloon is
 * set, it is told as strips come and go.
 */
#include "app/console/strips_view.h"

#include "app/console/balloon.h"
#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/input_kit.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/channel_strip.h"
#include "app/strips/output_level_row.h"
#include "app/strips/search_field.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_layout.h"
#include "app/strips/strip_popover.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// MARK: limit notice

LimitNoticeRow::LimitNoticeRow(QString text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    const QFont font = KitFonts::system(11, QFont::Medium);
    // Mark and text take their colour from the same function, so the two stay alike in either
    // theme.
    auto* mark = new GlyphView(QStringLiteral("exclamationmark.triangle.fill"), 12, &LimitNoticeRow::colour, this);
    row->addWidget(mark, 0, Qt::AlignTop);
    text_ = new TextView(text, font, &LimitNoticeRow::colour, 2, this);
    row->addWidget(text_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(text);
    repaintOnThemeChange(this);
}

QString LimitNoticeRow::text() const { return text_->text(); }

// The accessible name is a separate copy of the text, so both have to change together.
void LimitNoticeRow::setText(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
}

QColor LimitNoticeRow::colour() { return Paint::qcolor(Console::sky() ? Console::text() : Console::amber()); }

void LimitNoticeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsoleWell::paint(p, QRectF(rect()), 8);
}

// MARK: no match

NoMatchingStrips::NoMatchingStrips(QWidget* parent) : QWidget(parent) {
    setFixedSize(320, 200);
    repaintOnThemeChange(this);
}

// Trims the query just as matching() does, so the words quoted are the words searched for.
// rebuild() calls this on each pass, also with an empty query while the panel is hidden.
void NoMatchingStrips::setQuery(const QString& query) {
    text_ = QStringLiteral("No app matches \u201C%1\u201D").arg(StripsView::trimmed(query));
    setAccessibleName(text_);
    update();
}

void NoMatchingStrips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    ConsolePanel::paint(p, r, 14, false);
    const QFont font = KitFonts::system(12, QFont::DemiBold);
    const QFontMetricsF m(font);
    const double glyph = 22 * 1.1;
    // Glyph, gap and text are centred as one block. With a text height of 15, (200 - 24.2 - 6 -
    // 15) / 2 = 77.4 points stay free above the glyph.
    const double top = (r.height() - glyph - 6 - m.height()) / 2;
    DeviceGlyphs::paint(p, QStringLiteral("magnifyingglass"), QRectF((r.width() - glyph) / 2, top, glyph, glyph),
                        Paint::qcolor(Console::muted()));
    p.setFont(font);
    p.setPen(Paint::qcolor(Console::text()));
    p.drawText(QRectF(12, top + glyph + 6, r.width() - 24, m.height()), Qt::AlignCenter,
               m.elidedText(text_, Qt::ElideRight, r.width() - 24));
}

// MARK: narrow key

namespace {
// Glyph size and font are shared by sizeHint() and paintEvent(); if they differed, the label would
// no longer fit the key it was measured for.
constexpr double narrowGlyph = 9.5 * 1.1;
QFont narrowFont() { return KitFonts::system(10.5, QFont::DemiBold); }
ConsoleButtonStyle narrowStyle(bool lit) { return ConsoleButtonStyle{lit, Console::cyan(), 8, true}; }
}  // namespace

NarrowKey::NarrowKey(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Narrow"));
    setAccessibleName(QStringLiteral("Narrow strips"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
    // Fills in the tooltip and accessible description for the off state.
    setNarrow(false);
}

// Shows the state without deciding it. A click flips the setting in the model, and the rebuild
// that follows brings the new value back here.
void NarrowKey::setNarrow(bool narrow) {
    narrow_ = narrow;
    setToolTip(narrow ? QStringLiteral("Show full-width strips (Ctrl+Alt+N)")
                      : QStringLiteral("Show narrow strips, so more apps fit (Ctrl+Alt+N)"));
    setAccessibleDescription(narrow ? QStringLiteral("On") : QStringLiteral("Off"));
    update();
}

QSize NarrowKey::sizeHint() const {
    const QFontMetricsF m(narrowFont());
    const QMargins s = ConsoleKey::shadowMargins();
    // Glyph of 10.45, gap of 4, text, and 12 of padding, rounded up; the shadow's margins are
    // added outside the face.
    return QSize(int(std::ceil(narrowGlyph + 4 + m.horizontalAdvance(text()) + 12)) + s.left() + s.right(),
                 int(std::ceil(m.height() + 6)) + s.top() + s.bottom());
}

// Keeps clicks to the face, so the shadow around it does not act as part of the key.
bool NarrowKey::hitButton(const QPoint& pos) const {
    return QRectF(rect()).marginsRemoved(QMarginsF(ConsoleKey::shadowMargins())).contains(pos);
}

void NarrowKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face0 = QRectF(rect()).marginsRemoved(QMarginsF(ConsoleKey::shadowMargins()));
    const ConsoleButtonStyle style = narrowStyle(narrow_);
    ConsoleKey::paintFace(p, face0, QString(), style, isDown(), isEnabled());
    // While the key is held down, glyph and text are drawn one point lower. paintFace() gets the
    // unmoved rectangle together with the pressed state.
    const QRectF face = isDown() ? face0.translated(0, 1) : face0;
    const QColor ink = narrow_ ? Paint::qcolor(Console::cyan()) : (Console::sky() ? QColor(Qt::black) : QColor(Qt::white));
    const QFontMetricsF m(narrowFont());
    const double w = narrowGlyph + 4 + m.horizontalAdvance(text());
    const double x = face.center().x() - w / 2;
    DeviceGlyphs::paint(p, QStringLiteral("rectangle.split.3x1"),
                        QRectF(x, face.center().y() - narrowGlyph / 2, narrowGlyph, narrowGlyph), ink, true);
    p.setFont(narrowFont());
    p.setPen(ink);
    p.drawText(QRectF(x + narrowGlyph + 4, face.top(), w, face.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// MARK: search row

StripSearchRow::StripSearchRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    field_ = new SearchField(this, QStringLiteral("Search apps"));
    field_->setFixedWidth(240);
    field_->setAccessibleName(QStringLiteral("Search apps"));
    row->addWidget(field_, 0, Qt::AlignVCenter);
    count_ = new TextView(QString(), KitFonts::system(10.5, QFont::DemiBold), [] { return Paint::qcolor(Console::muted()); },
                          1, this);
    row->addWidget(count_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    narrow_ = new NarrowKey(this);
    row->addWidget(narrow_, 0, Qt::AlignVCenter);
}

// With 12 applications, all shown gives "12 inputs" and three shown gives "3 of 12 inputs".
QString StripSearchRow::countText(int shown, int total) {
    if (shown == total) return QStringLiteral("%1 inputs").arg(qlonglong(total));
    return QStringLiteral("%1 of %2 inputs").arg(qlonglong(shown)).arg(qlonglong(total));
}

QString StripSearchRow::countText() const { return count_->text(); }

void StripSearchRow::setCounts(int shown, int total) {
    count_->setText(countText(shown, total));
    // The minimum is set from the new text each time, so the layout cannot squeeze the count below
    // what it needs.
    count_->setMinimumWidth(count_->sizeHint().width());
}

// MARK: group

StripGroup::StripGroup(AudioModel& model, QString title, QWidget* parent)
    : QWidget(parent), model_(model), title_(std::move(title)) {
    setAccessibleName(title_);
    repaintOnThemeChange(this);
}

// Matches strips to the entries, which arrive already filtered. A strip the search hides is
// therefore retired like one whose application left, and a new one is built when the query lets it
// back in. Nothing is placed here: place() has to follow.
void StripGroup::setEntries(const std::vector<AppEntry>& entries) {
    // Strips are kept by application id, so a strip keeps its state while its application stays here.
    std::vector<std::pair<std::string, ChannelStrip*>> next;
    for (const AppEntry& e : entries) {
        ChannelStrip* strip = nullptr;
        for (auto& [id, s] : strips_)
            if (id == e.id()) strip = s;
        if (strip) {
            strip->setEntry(e);
        } else {
            strip = new ChannelStrip(model_, e, this);
            strip->show();
            // The strip exists at this point but has no place yet; it gets its geometry in the
            // relayout that ends the rebuild.
            if (balloon_) balloon_->arriving(e.id(), strip, Balloon::Kind::strip);
        }
        next.emplace_back(e.id(), strip);
    }
    for (auto& [id, s] : strips_)
        if (std::none_of(next.begin(), next.end(), [&](const auto& n) { return n.second == s; })) {
            // The balloon hears of it before retire(), while the strip still stands in its old
            // place.
            if (balloon_) balloon_->leaving(id, s, Balloon::Kind::strip);
            retire(s);
        }
    strips_ = std::move(next);
}

std::vector<ChannelStrip*> StripGroup::strips() const {
    std::vector<ChannelStrip*> out;
    for (const auto& [id, s] : strips_) out.push_back(s);
    return out;
}

// Places the strips side by side below the group's label and sizes the group to hold them; moving
// the group is left to the caller. The metrics are kept because paintEvent() needs them to draw
// the label.
void StripGroup::place(double height, const ConsoleMetrics& metrics, bool compact) {
    metrics_ = metrics;
    const StripLayout layout(metrics, compact);
    const double top = layout.groupLabelHeight() + layout.groupLabelGap();
    const double room = height - top - StripLayout::groupShadowRoom;
    const double spacing = metrics.pt(10);
    double x = 0;
    // Measured with the area's own numbers: the strips follow the same context, but may hear of a
    // change of scale only after the area has laid them out.
    const double w = layout.width();
    for (const auto& [id, strip] : strips_) {
        const int outputs = int(strip->entry().outputs().size());
        // The limits depend on how many outputs the strip has, so strips in one group can differ
        // in height. With limits of 300 and 500, a room of 620 gives 500 and a room of 250 gives
        // 300.
        const double h = std::clamp(room, layout.height(outputs, layout.faderMin()), layout.height(outputs, layout.faderMax()));
        strip->setGeometry(int(std::round(x)), int(std::round(top)), int(std::round(w)), int(std::round(h)));
        // x stays unrounded, so rounding errors do not add up along the row. With a width of 100.4
        // and a spacing of 10, strips start at 0, 110.4 and 220.8, drawn at 0, 110 and 221.
        x += w + spacing;
    }
    // Takes off the gap after the last strip. The group is at least 60 wide, even without strips.
    const double width = strips_.empty() ? 0 : x - spacing;
    resize(int(std::ceil(std::max(width, 60.0))), int(std::ceil(height)));
    update();
}

void StripGroup::paintEvent(QPaintEvent* event) {
    // Only the label is drawn here; the strips' meters repaint the group under them, away from it.
    const StripLayout layout(metrics_);
    const QRectF label(0, 0, width(), layout.groupLabelHeight());
    if (!Paint::exposes(event->region(), label)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsoleSectionLabel::paint(p, label, title_, metrics_.font(9), Qt::AlignLeft | Qt::AlignVCenter);
}

// MARK: strips area

StripsView::StripsView(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    search_ = new StripSearchRow(this);
    search_->hide();
    column->addWidget(search_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // relayout() sizes the content itself, so the scroll area must not stretch it.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    scroll_->setWidget(content_);
    // After setWidget, which fills the content's background.
    content_->setAutoFillBackground(false);
    // The scroll area can change size while this view does not, as when the search row appears, so
    // its resizes are watched separately.
    scroll_->installEventFilter(this);
    SidewaysWheel::attach(scroll_);
    column->addWidget(scroll_, 1);

    empty_ = new EmptyConsole(content_);
    empty_->resize(empty_->sizeHint());
    empty_->hide();
    noMatch_ = new NoMatchingStrips(content_);
    noMatch_->hide();
    playing_ = new StripGroup(model_, QStringLiteral("Playing now"), content_);
    open_ = new StripGroup(model_, QStringLiteral("Open"), content_);

    connect(search_->field(), &SearchField::textChanged, this, &StripsView::setQuery);
    connect(search_->narrowKey(), &QAbstractButton::clicked, this,
            [this] { model_.setCompactStrips(!model_.compactStrips()); });
    // notRunningChanged belongs here too, because rebuild() looks at that list to choose the
    // placeholder.
    for (auto signal : {&AudioModel::playingChanged, &AudioModel::openAppsChanged, &AudioModel::notRunningChanged,
                        &AudioModel::compactStripsChanged})
        connect(&model_, signal, this, &StripsView::rebuild);
    // Both sources are looked up once, at construction. Without them a change of scale is taken up
    // at the next rebuild or resize, since relayout() asks for the metrics anew.
    if (ConsoleMetricsSource* source = ConsoleMetricsSource::of(this))
        connect(source, &ConsoleMetricsSource::metricsChanged, this, &StripsView::relayout);
    if (StripContext* context = StripContext::of(this))
        connect(context, &StripContext::compactChanged, this, &StripsView::relayout);
    rebuild();
}

// Strips spaces and tabs from both ends and nothing else, unlike QString::trimmed(), which takes
// all white space. A query of blanks alone becomes empty and so counts as no search.
QString StripsView::trimmed(const QString& query) {
    qsizetype start = 0, end = query.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(query[start])) ++start;
    while (end > start && blank(query[end - 1])) --end;
    return query.mid(start, end - start);
}

// Keeps the entries whose name contains the trimmed query, ignoring case, in their given order. An
// empty query keeps them all.
std::vector<AppEntry> StripsView::matching(const std::vector<AppEntry>& entries, const QString& query) {
    const QString q = trimmed(query);
    if (q.isEmpty()) return entries;
    std::vector<AppEntry> out;
    for (const AppEntry& e : entries)
        if (qs(e.identity.name).contains(q, Qt::CaseInsensitive)) out.push_back(e);
    return out;
}

void StripsView::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    // query_ is already set here, so when the field reports its new text, the call back into this
    // method finds it equal and stops.
    if (search_->field()->text() != query) search_->field()->setText(query);
    rebuild();
}

// Hands the balloon to both groups and registers the viewport as the strips' area. The callback
// collects the strips when asked, playing before open, so it reflects the groups as they are then.
// Null detaches the groups and registers nothing.
void StripsView::setBalloon(Balloon* balloon) {
    balloon_ = balloon;
    playing_->setBalloon(balloon);
    open_->setBalloon(balloon);
    if (!balloon) return;
    balloon->setArea(Balloon::Kind::strip, scroll_->viewport(), [this] {
        std::vector<Balloon::Member> out;
        for (StripGroup* group : {playing_, open_})
            for (ChannelStrip* s : group->strips()) out.push_back(Balloon::Member{s->entry().id(), s});
        return out;
    });
}

ConsoleMetrics StripsView::metrics() const { return ConsoleMetricsSource::metricsFor(this); }

// True when the style's scroll bars take up room of their own instead of fading in over the
// content.
bool StripsView::legacyScrollBars() const {
    return !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, scroll_->horizontalScrollBar());
}

double StripsView::availableHeight() const {
    // The room is given up whether or not the bar is showing, so strips keep their height as it
    // comes and goes. The result never drops below 0.
    return std::max(0.0, double(scroll_->height()) - (legacyScrollBars() ? legacyScrollerRoom : 0));
}

// The height needed by the strips of both groups together, so the two groups can share one. It is
// 0 when nothing is shown.
double StripsView::groupHeight() const {
    std::vector<AppEntry> shown = shownPlaying_;
    shown.insert(shown.end(), shownOpen_.begin(), shownOpen_.end());
    if (shown.empty()) return 0;
    return StripLayout(metrics(), model_.compactStrips()).groupHeight(shown);
}

// In a low window the strips' need wins, and the content grows taller than the viewport and
// scrolls.
double StripsView::contentHeight() const { return std::max(availableHeight(), groupHeight()); }

QWidget* StripsView::placeholder() const {
    // isHidden() reads the widget's own flag. isVisible() would be false for both placeholders
    // until the console itself is on screen.
    if (!empty_->isHidden()) return empty_;
    if (!noMatch_->isHidden()) return noMatch_;
    return nullptr;
}

void StripsView::rebuild() {
    // Comes before the strips change, so the balloon hears of the publication ahead of its
    // arrivals and departures.
    if (balloon_) balloon_->publishing();
    const std::vector<AppEntry>& playing = model_.playing();
    const std::vector<AppEntry>& open = model_.openApps();
    shownPlaying_ = matching(playing, query_);
    shownOpen_ = matching(open, query_);
    const int total = int(playing.size() + open.size());
    const int shown = int(shownPlaying_.size() + shownOpen_.size());
    const bool searching = !trimmed(query_).isEmpty();

    // An active search keeps the row up even when the total falls below searchFrom; otherwise the
    // query could no longer be cleared from its field.
    search_->setVisible(total >= searchFrom || searching);
    search_->setCounts(shown, total);
    search_->narrowKey()->setNarrow(model_.compactStrips());

    bool showEmpty = false, showNoMatch = false;
    // With nothing running, the empty console shows just when the not-running list is empty too,
    // and it wins over a search. If that list has entries, the no-match panel shows during a
    // search and nothing otherwise. With applications running, the panel needs a search that
    // leaves none of them.
    if (playing.empty() && open.empty()) {
        if (model_.notRunning().empty()) showEmpty = true;
        else showNoMatch = searching;
    } else {
        showNoMatch = searching && shown == 0;
    }
    empty_->setVisible(showEmpty);
    noMatch_->setQuery(query_);
    noMatch_->setVisible(showNoMatch);

    playing_->setEntries(shownPlaying_);
    open_->setEntries(shownOpen_);
    // Visibility is set before relayout(), which gives hidden groups no place and no width.
    playing_->setVisible(!shownPlaying_.empty());
    open_->setVisible(!shownOpen_.empty());
    relayout();
}

// Puts the visible pieces in a row from the left, placeholders first, then the groups, 22 points
// apart. A group has to be placed before its width is read, because place() sets that width.
void StripsView::relayout() {
    const ConsoleMetrics m = metrics();
    const bool compact = model_.compactStrips();
    const double height = contentHeight();
    double x = 0;
    for (QWidget* piece : {static_cast<QWidget*>(empty_), static_cast<QWidget*>(noMatch_)}) {
        if (piece->isHidden()) continue;
        piece->move(int(x), 0);
        x += piece->width() + 22;
    }
    for (StripGroup* group : {playing_, open_}) {
        if (group->isHidden()) continue;
        group->place(height, m, compact);
        group->move(int(std::round(x)), 0);
        x += group->width() + 22;
    }
    // Swaps the gap after the last piece for a 20-point margin. Groups of 300 and 200 bring x to
    // 322 + 222 = 544, which gives a width of 542. With no pieces the width is 0.
    const double width = x > 0 ? x - 22 + 20 : 0;
    content_->resize(int(std::ceil(width)), int(std::ceil(height)));
}

void StripsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool StripsView::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, not consumed, so the scroll area still handles its own resize. Its
    // height() is already the new one when the event arrives.
    if (watched == scroll_ && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
}

}  // namespace quill
