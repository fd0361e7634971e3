/*
 * Shows the events log as a filtered list with keys for kinds, copying and closing. Kind keys, the
 * filter field and the store's change signal all lead to refilter(), which pulls the matching
 * events from the store into the list model and then brings the count, the empty text and the Copy
 * key into line. The model folds events into rows; the row delegate measures and paints them from
 * one cache of cut messages, so a row's height agrees with its drawn lines. Hovering over a row
 * replaces its painted message with a label. Closing only tells the audio model.
 */
#include "app/scenes/events_drawer.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/model/health_store.h"
#include "app/scenes/scene_symbols.h"
#include "app/strips/search_field.h"
#include "platform/dispatch/dispatch.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

constexpr int kMaxLines = 3;
constexpr double kLampSize = 6;

// Made without a parent; the layout it is added to gives it one, and with that an owner.
QLabel* label(const QString& text, const QFont& font, const QColor& colour) {
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

QFont timeFont() { return KitFonts::monospaced(10, QFont::DemiBold); }

// Measuring and painting share these, so changing one moves the drawn parts and the row height or
// message width together.
constexpr int kPadX = 8, kPadY = 4, kGap = 7;

QFont messageFont() { return KitFonts::system(11); }

// The text cut to `lines` lines of `width`, the last ending in an ellipsis when text is left over.
QStringList cutToLines(const QString& text, const QFont& font, int width, int lines) {
    const QFontMetrics metrics(font);
    // Text that fits on one line skips the layout work. A width of zero or less also returns the
    // text whole, since no line could be laid out in it.
    if (width <= 0 || (metrics.horizontalAdvance(text) <= width && !text.contains(QLatin1Char('\n')))) return {text};
    QTextLayout layout(text, font);
    QTextOption option;
    // A single word wider than the row is broken inside the word instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList out;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last permitted line takes everything left, not just its own share, so elidedText()
        // can tell whether anything is cut off. With three lines this happens once two are stored;
        // a remainder that fits gets no ellipsis.
        if (int(out.size()) == lines - 1) {
            out << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
}

// The message of the row under the pointer, selectable as text; it draws the same lines as the row.
class MessageLabel : public QLabel {
public:
    explicit MessageLabel(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("message"));
        setFont(messageFont());
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Paint::qcolor(Console::text()));
        setPalette(palette);
        setAutoFillBackground(false);
        // Without this QLabel guesses the format, and a message containing markup could be
        // rendered as rich text.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With no margins or indent the text begins at the label's corner, which is the corner of
        // messageRect() where paint() begins too.
        setContentsMargins(0, 0, 0, 0);
        setIndent(0);
        setMargin(0);
    }
};

int timeWidth() {
    // Measured once, at the first call, which needs a running application for its fonts. One fixed
    // width lines up the lamps and messages of all rows.
    static const int w = QFontMetrics(timeFont()).horizontalAdvance(QStringLiteral("00:00:00"));
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

void EventListModel::setEvents(std::vector<LoggedEvent> events) {
    // The reset invalidates persistent indexes, among them the list view's open row, so a message
    // open for selection does not survive new events.
    beginResetModel();
    events_ = std::move(events);
    // Folds from the member, because the parameter has been moved from by now.
    rows_ = HealthNotes::fold(events_);
    endResetModel();
}

QString EventListModel::accessibleText(const LoggedEvent& event) {
    return QString::fromStdString(EventLog::time(event.date)) + QStringLiteral(", ") +
           QString::fromStdString(std::string(EventKinds::title(event.kind))) + QStringLiteral(": ") +
           QString::fromStdString(event.message);
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    // The row is checked here because event() indexes the vector without a check.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LoggedEvent& e = event(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return QString::fromStdString(e.message);
    case Qt::AccessibleTextRole: return accessibleText(e);
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------------

QRect EventRow::messageRect(const QRect& row) const {
    // Time, gap, lamp and gap come before the message. In a row 380 wide starting at 0, with a
    // time w wide, the message starts at 28 + w and is 344 - w wide.
    const int left = row.left() + kPadX + timeWidth() + kGap + int(kLampSize) + kGap;
    // The + 1 is there because QRect::right() is left + width - 1. Both sizes stop at 0, so a very
    // narrow row, or the zero-height one cut() passes in, gives no negative size.
    return QRect(left, row.top() + kPadY, std::max(0, row.right() - kPadX - left + 1), std::max(0, row.height() - 2 * kPadY));
}

// The result refers to an entry inside the cache. Another call may clear or grow the hash, so use
// the reference before calling again and do not keep it.
const EventRow::Cut& EventRow::cut(const LoggedEvent& event, int rowWidth) const {
    // Cuts hold for one width only, so a new width drops them all. The size limit keeps the cache
    // from growing without end as new event ids come in; whatever is still needed is cut again on
    // demand.
    if (rowWidth != cutWidth_ || cuts_.size() > 4 * EventLog::defaultCapacity) {
        cuts_.clear();
        cutWidth_ = rowWidth;
    }
    const QString message = QString::fromStdString(event.message);
    auto it = cuts_.find(event.id);
    // The id alone is not enough, as a folded row's message changes under the same id. On a
    // mismatch the insert below replaces the old entry.
    if (it != cuts_.end() && it->message == message) return *it;
    Cut c;
    c.message = message;
    const QFont font = messageFont();
    c.lines = cutToLines(message, font, messageRect(QRect(0, 0, rowWidth, 0)).width(), kMaxLines);
    const QFontMetrics m(font), t(timeFont());
    // The tallest of message, time and lamp decides, so a one-line message never clips the time.
    // Three lines at a spacing of 14 make 42, and the padding brings the row to 50.
    const int text = std::max<int>({int(c.lines.size()) * m.lineSpacing(), t.height(), int(kLampSize)});
    c.height = text + 2 * kPadY;
    return *cuts_.insert(event.id, c);
}

QString EventRow::shownMessage(const LoggedEvent& event, int rowWidth) const { return cut(event, rowWidth).lines.join(QString()); }

QSize EventRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The index must come straight from an EventListModel. Through a proxy model the cast gives
    // null, and the row gets no size and is not painted.
    const auto* model = qobject_cast<const EventListModel*>(index.model());
    if (!model) return {};
    return QSize(option.rect.width(), cut(model->event(index.row()), option.rect.width()).height);
}

void EventRow::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const EventListModel*>(index.model());
    if (!model) return;
    const LoggedEvent& e = model->event(index.row());
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QFont tf = timeFont();
    const QFontMetrics tm(tf);
    p->setFont(tf);
    p->setPen(Paint::qcolor(Console::muted()));
    const int x = r.left() + kPadX, y = r.top() + kPadY;
    p->drawText(QRect(x, y, timeWidth() + 2, tm.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                QString::fromStdString(EventLog::time(e.date)));
    // The lamp sits on the first line, its centre 3 points above the text's baseline.
    LED::paint(*p, QPointF(x + timeWidth() + kGap + kLampSize / 2, y + tm.ascent() - 3), true, EventsDrawer::colour(e.kind),
               kLampSize);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // While the row has its label open, the label shows the message, and painting it here as well
    // would draw the text twice. Without a view in the option the message is always painted.
    if (!view || !view->indexWidget(index)) {
        const QFont mf = messageFont();
        const QFontMetrics mm(mf);
        p->setFont(mf);
        p->setPen(Paint::qcolor(Console::text()));
        const QRect m = messageRect(r);
        int line = m.top();
        // Asks for the same cut as sizeHint() when the width is the same, so the lines fill the
        // height measured for them.
        for (const QString& text : cut(e, r.width()).lines) {
            p->drawText(QRect(m.left(), line, m.width(), mm.lineSpacing()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            line += mm.lineSpacing();
        }
    }
    p->restore();
}

// The text is set here because setEditorData() is overridden to do nothing. The tooltip carries
// the full message, including what the cut left out.
QWidget* EventRow::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* label = new MessageLabel(parent);
    if (const auto* model = qobject_cast<const EventListModel*>(index.model())) {
        const LoggedEvent& e = model->event(index.row());
        label->setText(shownMessage(e, option.rect.width()));
        label->setToolTip(QString::fromStdString(e.message));
    }
    return label;
}

void EventRow::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const {
    editor->setGeometry(messageRect(option.rect));
}

// ---------------------------------------------------------------------------------------------------

// 4 points above the first row and below the last.
EventListView::EventListView(QWidget* parent) : PaintedListView(4, parent) {
    // Without tracking, the entered signal would come only while a mouse button is held down.
    setMouseTracking(true);
    connect(this, &QAbstractItemView::entered, this, &EventListView::openMessage);
}

void EventListView::openMessage(const QModelIndex& index) {
    // Moving within the open row must not rebuild its label, or a selection in it would be lost.
    if (open_.isValid() && QModelIndex(open_) == index) return;
    // The old editor is closed before open_ changes, since open_ is the only record of which row
    // has it. At most one label is open, and an invalid index just closes it.
    if (open_.isValid()) closePersistentEditor(open_);
    open_ = index;
    if (index.isValid()) openPersistentEditor(index);
}

void EventListView::leaveEvent(QEvent* event) {
    PaintedListView::leaveEvent(event);
    // Keep the label while it holds a selection being made.
    if (open_.isValid() && !(QApplication::mouseButtons() & Qt::LeftButton)) openMessage({});
}

// ---------------------------------------------------------------------------------------------------

DrawerKey::DrawerKey(const QString& title, ConsoleButtonStyle style, QWidget* parent) : ConsoleKey(title, parent, style) {
    // A click does not take the keyboard focus from the filter field or the drawer; the keys are
    // reached with Tab.
    setFocusPolicy(Qt::TabFocus);
}

// Hides QWidget::font(), so measuring and painting here both use the key's own size and weight.
QFont DrawerKey::font() const { return KitFonts::system(fontSize_, weight_); }

QSize DrawerKey::sizeHint() const {
    const QFontMetricsF m(font());
    double content = text().isEmpty() ? 0 : m.horizontalAdvance(text());
    // Must match the lead in paintEvent(), or the contents would sit wrongly in the key. A lamp
    // takes 5 plus a gap of 4 and wins over a symbol; a symbol adds its gap only when a title
    // follows. The close key, with an 11 point symbol and no title, has 11 of content and is 23
    // wide before shadow margins.
    const double extra = lamp_ ? 5 + 4 : (!symbol_.isEmpty() ? fontSize_ + (text().isEmpty() ? 0 : 4) : 0);
    content += extra;
    const QMargins s = shadowMargins();
    return QSize(int(std::ceil(content + 2 * 6)) + s.left() + s.right(), int(std::ceil(m.height() + 2 * 3)) + s.top() + s.bottom());
}

void DrawerKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pressed offset of 1 is for the contents only; paintFace() gets the unmoved rectangle and
    // the pressed state.
    const QRectF face = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())).translated(0, isDown() ? 1 : 0);
    paintFace(p, QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())), QString(), buttonStyle(), isDown(), isEnabled());
    // Set after the face is painted, so it dims only the lamp, symbol and title.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QFontMetricsF m(font());
    const double textWidth = text().isEmpty() ? 0 : m.horizontalAdvance(text());
    const double lead = lamp_ ? 9 : (!symbol_.isEmpty() ? fontSize_ + (text().isEmpty() ? 0 : 4) : 0);
    // Lead and title are centred as one group. With a lamp and a title 31 wide the group is 40
    // wide and starts 20 left of the centre, the title 9 further on.
    double x = face.center().x() - (lead + textWidth) / 2;
    const Color tint = buttonStyle().tint.value_or(Console::cyan());
    const QColor ink = buttonStyle().lit ? Paint::qcolor(tint) : (Console::sky() ? QColor(Qt::black) : QColor(Qt::white));
    if (lamp_) {
        LED::paint(p, QPointF(x + 2.5, face.center().y()), buttonStyle().lit, *lamp_, 5);
    } else if (!symbol_.isEmpty()) {
        SceneSymbols::paint(p, symbol_, QRectF(x, face.center().y() - fontSize_ / 2, fontSize_, fontSize_), ink,
                            weight_ >= QFont::Bold);
    }
    x += lead;
    if (!text().isEmpty()) {
        p.setFont(font());
        p.setPen(ink);
        p.drawText(QRectF(x, face.top(), textWidth + 2, face.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   text());
    }
}

// ---------------------------------------------------------------------------------------------------

Color EventsDrawer::colour(EventKind kind) {
    switch (kind) {
    case EventKind::route: return Console::cyan();
    case EventKind::device: return Console::green();
    case EventKind::level: return Console::amber();
    case EventKind::error: return Console::red();
    case EventKind::system: return Console::muted();
    }
    // Reached only by a value that is none of the kinds above.
    return Console::muted();
}

EventsDrawer::EventsDrawer(AudioModel& model, EventStore& events, QWidget* parent)
    : BevelPanel(parent, 14, false), model_(model), events_(events), self_(std::make_shared<EventsDrawer*>(this)) {
    setObjectName(QStringLiteral("eventsDrawer"));
    setAccessibleName(QStringLiteral("Events"));
    setFixedWidth(width);
    setFocusPolicy(Qt::StrongFocus);
    // All kinds start shown, which has to agree with the kind keys below, created lit and
    // described as "shown".
    for (EventKind k : EventKinds::all()) kinds_.insert(k);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SectionLabel(QStringLiteral("Events"), nullptr, 10), 0, Qt::AlignVCenter);
    QFont countFont = KitFonts::monospaced(10, QFont::DemiBold);
    count_ = label(QString(), countFont, Paint::qcolor(Console::muted()));
    count_->setObjectName(QStringLiteral("count"));
    header->addWidget(count_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addSpacing(4);
    copy_ = new DrawerKey(QStringLiteral("Copy"), ConsoleButtonStyle{false, std::nullopt, 8, true});
    copy_->setObjectName(QStringLiteral("copy"));
    copy_->setFontSize(11, QFont::DemiBold);
    copy_->setSymbol(QStringLiteral("doc.on.doc"));
    copy_->setToolTip(QStringLiteral("Copy the events shown, oldest first, as text. Nothing is saved to disk."));
    connect(copy_, &QAbstractButton::clicked, this, &EventsDrawer::copyShown);
    header->addWidget(copy_);
    close_ = new DrawerKey(QString(), ConsoleButtonStyle{false, std::nullopt, 8, true});
    close_->setObjectName(QStringLiteral("close"));
    close_->setFontSize(11, QFont::Bold);
    close_->setSymbol(QStringLiteral("xmark"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));
    close_->setAccessibleName(QStringLiteral("Close events"));
    connect(close_, &QAbstractButton::clicked, this, &EventsDrawer::closeDrawer);
    header->addWidget(close_);
    v->addLayout(header);

    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(4);
    for (EventKind k : EventKinds::all()) {
        const QString title = QString::fromStdString(std::string(EventKinds::title(k)));
        auto* key = new DrawerKey(title, ConsoleButtonStyle{true, std::nullopt, 6, true});
        key->setObjectName(QStringLiteral("kind:") + QString::fromStdString(std::string(EventKinds::toWord(k))));
        key->setFontSize(10, QFont::DemiBold);
        key->setLamp(colour(k));
        key->setAccessibleName(title);
        key->setAccessibleDescription(QStringLiteral("shown"));
        connect(key, &QAbstractButton::clicked, this, [this, k] { toggleKind(k); });
        // toggleKind() and kindKey() look keys up with at(), which throws for a kind that has none
        // here.
        kindKeys_[k] = key;
        kindRow->addWidget(key);
    }
    kindRow->addStretch(1);
    v->addLayout(kindRow);

    search_ = new SearchField(nullptr, QStringLiteral("Filter events"));
    search_->setObjectName(QStringLiteral("filter"));
    connect(search_, &SearchField::textChanged, this, &EventsDrawer::refilter);
    v->addWidget(search_);

    well_ = new InsetWell(nullptr, 8);
    well_->setObjectName(QStringLiteral("well"));
    auto* wellLayout = new QVBoxLayout(well_);
    wellLayout->setContentsMargins(0, 0, 0, 0);
    list_ = new EventListView;
    // The list is made the parent of model and delegate because setModel() and setItemDelegate()
    // do not take ownership.
    listModel_ = new EventListModel(list_);
    rowDelegate_ = new EventRow(list_);
    list_->setItemDelegate(rowDelegate_);
    list_->setModel(listModel_);
    wellLayout->addWidget(list_);
    v->addWidget(well_, 1);

    empty_ = label(QString(), KitFonts::system(11), Paint::qcolor(Console::muted()));
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    // Has the same stretch as the well. refilter() shows exactly one of the two, so the footer
    // stays at the bottom either way.
    v->addWidget(empty_, 1);

    auto* footer = label(QStringLiteral("Kept in memory only, the last %1. Your computer's user name is never shown. File › Export "
                                        "Diagnostics saves them with the rest.")
                             .arg(EventLog::defaultCapacity),
                         KitFonts::system(10), Paint::qcolor(Console::muted()));
    footer->setObjectName(QStringLiteral("footer"));
    footer->setWordWrap(true);
    v->addWidget(footer);

    connect(&events_, &EventStore::entriesChanged, this, &EventsDrawer::refilter);
    repaintOnThemeChange(this);
    // Comes last, as it uses the list model, count, well, empty label and Copy key made above.
    refilter();
}

QString EventsDrawer::search() const { return search_->text(); }

// Counts events, not rows, so a folded row adds all of its lines. The shown number dates from the
// last refilter(), while the total is read from the store now.
QString EventsDrawer::countText() const {
    const size_t total = events_.entries().size();
    if (shown().size() == total) return QString::number(total);
    return QStringLiteral("%1 of %2").arg(shown().size()).arg(total);
}

const std::vector<LoggedEvent>& EventsDrawer::shown() const { return listModel_->events(); }

QString EventsDrawer::shownMessage(int row) const {
    return rowDelegate_->shownMessage(listModel_->event(row), list_->viewport()->width());
}

void EventsDrawer::refilter() {
    // The filter is plain text: the store compares it as a substring, never as a pattern.
    listModel_->setEvents(events_.shown(kinds_, search_->text().toStdString()));
    count_->setText(countText());
    // Applies to a refilter caused by a new event too, so the list returns to the newest row.
    list_->scrollToTop();
    const bool any = !shown().empty();
    well_->setVisible(any);
    empty_->setVisible(!any);
    empty_->setText(events_.entries().empty() ? QStringLiteral("Nothing has happened yet.") : QStringLiteral("No events match."));
    updateCopyKey();
}

void EventsDrawer::toggleKind(EventKind kind) {
    if (kinds_.count(kind)) kinds_.erase(kind);
    else kinds_.insert(kind);
    DrawerKey* key = kindKeys_.at(kind);
    ConsoleButtonStyle style = key->buttonStyle();
    // The lit state is read back from kinds_ rather than flipped, so key and filter cannot drift
    // apart.
    style.lit = kinds_.count(kind) > 0;
    key->setStyle(style);
    key->setAccessibleDescription(style.lit ? QStringLiteral("shown") : QStringLiteral("hidden"));
    refilter();
}

void EventsDrawer::copyShown() {
    if (shown().empty()) return;
    // Copies the model's events, so the lines behind a folded row are included one by one.
    events_.copy(shown());
    copied_ = true;
    updateCopyKey();
    // Every click has its own reset; none cancels an earlier one.
    dispatch::mainQueue().asyncAfter(copiedSeconds, [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) {
            (*self)->copied_ = false;
            (*self)->updateCopyKey();
        }
    });
}

// Works from copied_ and the listed events alone, so a refilter during the "Copied" time keeps
// that title and still updates whether the key is enabled.
void EventsDrawer::updateCopyKey() {
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setSymbol(copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    copy_->setEnabled(!shown().empty());
}

void EventsDrawer::closeDrawer() { model_.setShowingEvents(false); }

// A focus already inside, such as in the filter field, is left alone. With no focus widget at all
// isAncestorOf() gives false, and the drawer takes the focus.
void EventsDrawer::showEvent(QShowEvent* event) {
    BevelPanel::showEvent(event);
    // Opened, it takes the keyboard, so Esc closes it.
    if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

// Qt hands a key press that a child ignores on to its parent, so Esc can also arrive here from the
// list or a key.
void EventsDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        event->accept();
        return;
    }
    BevelPanel::keyPressEvent(event);
}

}  // namespace quill
