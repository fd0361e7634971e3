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
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quill {

namespace {

constexpr int kMaxLines = 3;
constexpr double kLampSize = 6;

QLabel* label(const QString& text, const QFont& font, const QColor& colour) {
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

QFont timeFont() {
    QFont f = KitFonts::monospaced(10, QFont::DemiBold);
    return f;
}

// The text cut to `lines` lines of `width`, the last ending in an ellipsis when text is left over.
QString cutToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString out;
    int shown = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (shown == lines - 1) {
            const QString rest = text.mid(line.textStart());
            const QString last = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            out += last;
            ++shown;
            break;
        }
        out += text.mid(line.textStart(), line.textLength());
        ++shown;
    }
    layout.endLayout();
    return out;
}

// The message: wraps, at most three lines, selectable; cut again whenever its width changes.
class MessageLabel : public QLabel {
public:
    explicit MessageLabel(const QString& whole) : whole_(whole) {
        setFont(KitFonts::system(11));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Paint::qcolor(Console::text()));
        setPalette(palette);
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setToolTip(whole);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setText(whole);
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        const QString cut = cutToLines(whole_, font(), width(), kMaxLines);
        if (cut != text()) setText(cut);
        QLabel::resizeEvent(e);
    }

private:
    QString whole_;
};

// A lit lamp of 6 points whose centre is `centre` points below the top of its slot.
class Lamp : public QWidget {
public:
    Lamp(Color colour, int centre) : colour_(colour), centre_(centre) {
        setFixedSize(int(kLampSize), std::max(int(kLampSize), 2 * centre));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LED::paint(p, QPointF(kLampSize / 2, centre_), true, colour_, kLampSize);
    }

private:
    Color colour_;
    int centre_;
};

Color colourOf(EventKind kind) { return EventsDrawer::colour(kind); }

}  // namespace

// ---------------------------------------------------------------------------------------------------

EventRow::EventRow(const LoggedEvent& event, QWidget* parent) : QWidget(parent), event_(event) {
    setObjectName(QStringLiteral("eventRow"));
    const QString time = QString::fromStdString(EventLog::time(event.date));
    const QString title = QString::fromStdString(std::string(EventKinds::title(event.kind)));
    const QString message = QString::fromStdString(event.message);
    setAccessibleName(time + QStringLiteral(", ") + title + QStringLiteral(": ") + message);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(7);
    auto* clock = label(time, timeFont(), Paint::qcolor(Console::muted()));
    clock->setObjectName(QStringLiteral("time"));
    clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    h->addWidget(clock, 0, Qt::AlignTop);
    // The lamp sits on the first line, its centre 3 points above the text's baseline.
    auto* lamp = new Lamp(colourOf(event.kind), QFontMetrics(timeFont()).ascent() - 3);
    lamp->setObjectName(QStringLiteral("lamp"));
    h->addWidget(lamp, 0, Qt::AlignTop);
    message_ = new MessageLabel(message);
    message_->setObjectName(QStringLiteral("message"));
    h->addWidget(message_, 1, Qt::AlignTop);
}

QString EventRow::shownMessage() const { return message_->text(); }

// ---------------------------------------------------------------------------------------------------

DrawerKey::DrawerKey(const QString& title, ConsoleButtonStyle style, QWidget* parent) : ConsoleKey(title, parent, style) {
    setFocusPolicy(Qt::TabFocus);
}

QFont DrawerKey::font() const { return KitFonts::system(fontSize_, weight_); }

QSize DrawerKey::sizeHint() const {
    const QFontMetricsF m(font());
    double content = text().isEmpty() ? 0 : m.horizontalAdvance(text());
    const double extra = lamp_ ? 5 + 4 : (!symbol_.isEmpty() ? fontSize_ + (text().isEmpty() ? 0 : 4) : 0);
    content += extra;
    const QMargins s = shadowMargins();
    return QSize(int(std::ceil(content + 2 * 6)) + s.left() + s.right(), int(std::ceil(m.height() + 2 * 3)) + s.top() + s.bottom());
}

void DrawerKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())).translated(0, isDown() ? 1 : 0);
    paintFace(p, QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())), QString(), buttonStyle(), isDown(), isEnabled());
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QFontMetricsF m(font());
    const double textWidth = text().isEmpty() ? 0 : m.horizontalAdvance(text());
    const double lead = lamp_ ? 9 : (!symbol_.isEmpty() ? fontSize_ + (text().isEmpty() ? 0 : 4) : 0);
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
    return Console::muted();
}

EventsDrawer::EventsDrawer(AudioModel& model, EventStore& events, QWidget* parent)
    : BevelPanel(parent, 14, false), model_(model), events_(events), self_(std::make_shared<EventsDrawer*>(this)) {
    setObjectName(QStringLiteral("eventsDrawer"));
    setAccessibleName(QStringLiteral("Events"));
    setFixedWidth(width);
    setFocusPolicy(Qt::StrongFocus);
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
    list_ = new QScrollArea;
    list_->setObjectName(QStringLiteral("list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget;
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    list_->setWidget(listContent_);
    listContent_->setAutoFillBackground(false);  // the scroll area turns it on
    wellLayout->addWidget(list_);
    v->addWidget(well_, 1);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value + list_->viewport()->height() * 2 >= list_->verticalScrollBar()->maximum()) appendRows();
    });

    empty_ = label(QString(), KitFonts::system(11), Paint::qcolor(Console::muted()));
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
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
    refilter();
}

QString EventsDrawer::search() const { return search_->text(); }

QString EventsDrawer::countText() const {
    const size_t total = events_.entries().size();
    if (shown_.size() == total) return QString::number(total);
    return QStringLiteral("%1 of %2").arg(shown_.size()).arg(total);
}

std::vector<EventRow*> EventsDrawer::rows() const {
    std::vector<EventRow*> out;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<EventRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

void EventsDrawer::refilter() {
    // The filter is plain text: the store compares it as a substring, never as a pattern.
    shown_ = events_.shown(kinds_, search_->text().toStdString());
    count_->setText(countText());
    // Drop the old rows; the first batch is built now, the rest as the list scrolls.
    while (listLayout_->count() > 1) {
        QLayoutItem* item = listLayout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    built_ = 0;
    list_->verticalScrollBar()->setValue(0);
    const bool any = !shown_.empty();
    well_->setVisible(any);
    empty_->setVisible(!any);
    empty_->setText(events_.entries().empty() ? QStringLiteral("Nothing has happened yet.") : QStringLiteral("No events match."));
    appendRows();
    updateCopyKey();
}

void EventsDrawer::appendRows() {
    if (built_ >= shown_.size()) return;
    const size_t end = std::min(shown_.size(), built_ + size_t(rowsPerBatch));
    listContent_->setUpdatesEnabled(false);
    for (; built_ < end; ++built_) listLayout_->insertWidget(listLayout_->count() - 1, new EventRow(shown_[built_]));
    listContent_->setUpdatesEnabled(true);
}

void EventsDrawer::toggleKind(EventKind kind) {
    if (kinds_.count(kind)) kinds_.erase(kind);
    else kinds_.insert(kind);
    DrawerKey* key = kindKeys_.at(kind);
    ConsoleButtonStyle style = key->buttonStyle();
    style.lit = kinds_.count(kind) > 0;
    key->setStyle(style);
    key->setAccessibleDescription(style.lit ? QStringLiteral("shown") : QStringLiteral("hidden"));
    refilter();
}

void EventsDrawer::copyShown() {
    if (shown_.empty()) return;
    events_.copy(shown_);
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

void EventsDrawer::updateCopyKey() {
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setSymbol(copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    copy_->setEnabled(!shown_.empty());
}

void EventsDrawer::closeDrawer() { model_.setShowingEvents(false); }

void EventsDrawer::showEvent(QShowEvent* event) {
    BevelPanel::showEvent(event);
    // Opened, it takes the keyboard, so Esc closes it.
    if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

void EventsDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        event->accept();
        return;
    }
    BevelPanel::keyPressEvent(event);
}

}  // namespace quill
