/*
 * Turns the model's undo history into a clickable list and keeps it in step with the model and the
 * theme. rebuild() flattens the done and undone steps into rows_, then build() either refreshes
 * the present widgets or replaces the whole frame. Rows maps rows_ to list items and adds
 * decorations that have no row of their own, and RowPainter draws from Rows directly instead of
 * through data(). A click passes the row's target to the model, whose change signals lead back
 * into rebuild(). Scrolling to the newest done step waits for the event loop, when the list has
 * its size.
 */
#include "app/scenes/undo_history_view.h"

#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/scenes/painted_list_view.h"
#include "app/scenes/scene_symbols.h"
#include "core/state/console_history.h"

#include <QLabel>
#include <QPainter>
#include <QAbstractListModel>
#include <QListView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace quill {

namespace {

// The sizes of one look.
struct Look {
    bool porcelain;
    int padX, padY, spacing;
    double currentMark;
    QFont font(bool current, bool done) const {
        QFont f = porcelain ? SetupPorcelain::ui(12.5) : KitFonts::system(12);
        if (current) f.setWeight(QFont::DemiBold);
        f.setItalic(!done);
        return f;
    }
    // Measured with the semibold font of the current row, so each row has the same height and
    // nothing shifts when the current step moves. A font height of 15.2 with padY 7 gives 16 + 14
    // = 30.
    int rowHeight() const { return int(std::ceil(QFontMetricsF(font(true, true)).height())) + 2 * padY; }
    QColor mark(bool current) const {
        if (porcelain) return Paint::qcolor(current ? SetupPorcelain::text() : SetupPorcelain::secondary());
        return Paint::qcolor(current ? Console::cyan() : Console::muted());
    }
    QColor title(bool done) const {
        if (porcelain) return Paint::qcolor(done ? SetupPorcelain::text() : SetupPorcelain::secondary());
        return Paint::qcolor(done ? Console::text() : Console::muted());
    }
    // The values are positional: padX, padY, spacing and currentMark follow the flag in the order
    // the fields are declared, so a new field has to be added to both lists.
    static Look of(bool porcelain) { return porcelain ? Look{true, 16, 7, 10, 9} : Look{false, 12, 5, 8, 10}; }
};

// Width of the column reserved for the mark. Marks of 4, 9 or 10 are centred in it, so titles
// start at the same x whichever mark a row has.
constexpr int kMarkWidth = 12;
constexpr int kListPadding = 4;

QFont headingFont() { return KitFonts::tracked(KitFonts::system(11, QFont::Medium), 3.52); }

}  // namespace

// The list's items: rows, the separator (console) or heading (porcelain) before the undone rows, and
// in porcelain a hairline above every step row.
class UndoHistoryView::Rows : public QAbstractListModel {
public:
    // Check kind before using index: the decorations leave it at 0, which is also the number of a
    // real row.
    struct Item {
        enum Kind { row, separator, heading, hairline } kind;
        size_t index = 0;  // of the row
    };

    explicit Rows(UndoHistoryView& view) : QAbstractListModel(&view), view_(view) {}

    // Rows and items are numbered differently. With the rows "Start of session", one done step and
    // one undone step, the console look gives row 0, row 1, separator, row 2, while porcelain
    // gives row 0, hairline, row 1, heading, hairline, row 2.
    void layoutItems(bool porcelain) {
        // The look and the items change inside one reset, because row heights depend on both and
        // attached views must ask for them again.
        beginResetModel();
        look_ = Look::of(porcelain);
        items_.clear();
        bool separated = false;
        const auto& rows = view_.rows_;
        for (size_t i = 0; i < rows.size(); ++i) {
            // One divider is enough because rebuild() lists the undone steps after all the done
            // ones.
            if (!rows[i].done && !separated) {
                separated = true;
                items_.push_back({porcelain ? Item::heading : Item::separator});
            }
            // The start row has no target, so no hairline is drawn above the first row.
            if (porcelain && rows[i].target) items_.push_back({Item::hairline});
            items_.push_back({Item::row, i});
        }
        endResetModel();
    }

    // Translates a row number into an item number by searching, since the decorations between make
    // the offset vary. In the porcelain example above, row 2 is item 5. A row number past the end
    // gives none.
    std::optional<int> itemOf(size_t index) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].kind == Item::row && items_[i].index == index) return int(i);
        return std::nullopt;
    }
    const Item& item(int i) const { return items_[size_t(i)]; }
    const Look& look() const { return look_; }
    const Row& row(const Item& item) const { return view_.rows_[item.index]; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    // Rows are enabled but not selectable, so the list shows no selection of its own; the current
    // step is marked through Row::current instead.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() && item(index.row()).kind == Item::row ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
    // Serves tooltips and accessibility, as RowPainter does not read it. The heading's wording is
    // repeated in paint(), so a change has to be made in both places.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const Item& it = item(index.row());
        if (it.kind == Item::heading && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return QStringLiteral("Can be redone");
        if (it.kind != Item::row) return {};
        const Row& r = row(it);
        switch (role) {
        case Qt::DisplayRole: return r.title;
        case Qt::ToolTipRole: return r.help;
        case Qt::AccessibleTextRole: return r.accessibleName;
        default: return {};
        }
    }

private:
    UndoHistoryView& view_;
    Look look_ = Look::of(false);
    std::vector<Item> items_;
};

// Paints one item of the list in the current look.
class UndoHistoryView::RowPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The casts here and in paint() hold only while the delegate sits on a view whose model is
    // Rows itself; a proxy model in between would break them. The heights must agree with the
    // offsets used in paint().
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* rows = static_cast<const Rows*>(index.model());
        switch (rows->item(index.row()).kind) {
        case Rows::Item::row: return QSize(option.rect.width(), rows->look().rowHeight());
        case Rows::Item::separator: return QSize(option.rect.width(), 9);
        case Rows::Item::heading: return QSize(option.rect.width(), 14 + headingHeight() + 6);
        case Rows::Item::hairline: return QSize(option.rect.width(), 1);
        }
        return {};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* rows = static_cast<const Rows*>(index.model());
        const Rows::Item& item = rows->item(index.row());
        const Look& look = rows->look();
        const QRect r = option.rect;
        QPainter& p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        switch (item.kind) {
        case Rows::Item::separator:
            // Four pixels above and four below centre the line in the separator's height of 9.
            p.fillRect(QRect(r.left(), r.y() + 4, r.width(), 1), Paint::qcolor(Console::hairline()));
            break;
        case Rows::Item::hairline:
            // The inset of 16 on both sides equals porcelain's padX, so the hairline lines up with
            // the rows' contents.
            p.fillRect(QRect(r.left() + 16, r.y(), r.width() - 32, 1), Paint::qcolor(SetupPorcelain::hairline()));
            break;
        case Rows::Item::heading: {
            const QString text = QStringLiteral("Can be redone").toUpper();
            p.setFont(headingFont());
            const double w = QFontMetricsF(headingFont()).horizontalAdvance(text);
            p.setPen(Paint::qcolor(SetupPorcelain::secondary()));
            // Starts at the 14 pixels that sizeHint() reserves above the text; the other 6 stay
            // free below it.
            p.drawText(QRectF(r.left() + 16, r.top() + 14, w + 4, headingHeight()), Qt::AlignLeft | Qt::AlignVCenter, text);
            break;
        }
        case Rows::Item::row: {
            const Row& row = rows->row(item);
            const int x = look.padX;
            const QRect inner(r.left() + x, r.y() + look.padY, r.width() - 2 * x, r.height() - 2 * look.padY);
            const double markSize = row.current ? look.currentMark : 4;
            // Centred in the mark column: a console mark of 10 leaves (12 - 10) / 2 = 1 on each
            // side, a mark of 4 leaves 4. QRect's centre is a whole pixel, so a height of 15 from
            // y 0 gives 7, and the added 0.5 reaches the true middle at 7.5.
            const QRectF mark(inner.left() + (kMarkWidth - markSize) / 2, inner.center().y() - markSize / 2 + 0.5, markSize,
                              markSize);
            SceneSymbols::paint(p, row.current ? QStringLiteral("arrowtriangle.right.fill")
                                               : (look.porcelain ? QStringLiteral("circle") : QStringLiteral("circle.fill")),
                                mark, look.mark(row.current));
            const QFont f = look.font(row.current, row.done);
            p.setFont(f);
            p.setPen(look.title(row.done));
            // Begins after padding, mark column and spacing: 12 + 12 + 8 = 32 from the item's left
            // edge in the console look, 16 + 12 + 10 = 38 in porcelain.
            const QRect text(inner.left() + kMarkWidth + look.spacing, inner.top(), inner.width() - kMarkWidth - look.spacing,
                             inner.height());
            // Plain text, cut with an ellipsis: a step's name carries an application's name.
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       QFontMetrics(f).elidedText(row.title, Qt::ElideRight, text.width()));
            break;
        }
        }
        p.restore();
    }

private:
    static int headingHeight() { return int(std::ceil(QFontMetricsF(headingFont()).height())); }
};

// ---------------------------------------------------------------------------------------------------

UndoHistoryView::UndoHistoryView(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("undoHistoryView"));
    setMinimumSize(minimumWidth, minimumHeight);
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    connect(&model_, &AudioModel::undoStateChanged, this, &UndoHistoryView::rebuild);
    connect(&model_, &AudioModel::historyAppliedChanged, this, &UndoHistoryView::rebuild);
    // Needs a repaint only; the rows and the widgets stay as they are.
    connect(&model_, &AudioModel::skyChanged, this, qOverload<>(&QWidget::update));
    connect(&ThemeState::shared(), &ThemeState::changed, this, &UndoHistoryView::rebuild);
    // Comes last because build() adds the body to root_, which has to exist by then.
    rebuild();
}

bool UndoHistoryView::porcelain() const { return ThemeState::shared().interface() == Interface::porcelain; }

QString UndoHistoryView::emptyText() {
    return QStringLiteral("Nothing to undo yet. Every fader, balance, mute, output, equalizer and hide change is listed here.");
}

// Counts steps, not rows: three done and two undone steps read "3 done, 2 undone", while rows_
// holds six entries with the start row.
QString UndoHistoryView::countsText() const {
    const auto steps = model_.historySteps();
    return QStringLiteral("%1 done, %2 undone (keeps %3)")
        .arg(steps.done.size())
        .arg(steps.undone.size())
        .arg(ConsoleHistory::defaultLimit);
}

// Takes a row number, not an item number. The result is invalid while no list is shown or when the
// row does not exist.
QModelIndex UndoHistoryView::indexOf(size_t index) const {
    if (!content_) return {};
    const auto item = content_->itemOf(index);
    return item ? content_->index(*item) : QModelIndex();
}

QRect UndoHistoryView::rowRect(size_t index) const {
    const QModelIndex item = indexOf(index);
    if (!item.isValid()) return {};
    // visualRect() is relative to the viewport, so adding the scroll offset gives a position in
    // the content. A row 40 pixels above the viewport with the bar at 100 lies at y 60. This needs
    // a scroll bar that counts in pixels.
    return list_->visualRect(item).translated(0, list_->verticalScrollBar()->value());
}

// Takes a fresh snapshot of the history each time instead of patching rows_. The newest done step
// becomes the current row, or the start row when every step is undone. With no steps at all rows_
// stays empty, which makes build() choose the empty text.
void UndoHistoryView::rebuild() {
    const auto steps = model_.historySteps();
    rows_.clear();
    if (!steps.done.empty() || !steps.undone.empty()) {
        rows_.reserve(1 + steps.done.size() + steps.undone.size());
        rows_.push_back({QStringLiteral("Start of session"), true, steps.done.empty(), std::nullopt,
                         QStringLiteral("Go back to just after Start of session"), QStringLiteral("Start of session, done")});
        for (const auto& step : steps.done) {
            const QString name = QString::fromStdString(step.name());
            rows_.push_back({name, true, step.id == steps.done.back().id, step.id,
                             QStringLiteral("Go back to just after ") + name, name + QStringLiteral(", done")});
        }
        // Undone rows are not current, and their target is their own step, so a click redoes
        // everything up to and including it.
        for (const auto& step : steps.undone) {
            const QString name = QString::fromStdString(step.name());
            rows_.push_back({name, false, false, step.id, QStringLiteral("Redo up to ") + name, name + QStringLiteral(", undone")});
        }
    }
    build();
}

void UndoHistoryView::build() {
    const bool look = porcelain();
    const bool wantsList = !rows_.empty();
    const bool sameFrame = body_ && builtPorcelain_ == look && (list_ != nullptr) == wantsList;
    if (sameFrame) {
        counts_->setText(countsText());
        content_->layoutItems(look);
        setAccessibleDescription(counts_->text());
        update();
        return;
    }
    // A new frame: the list comes into view anew when the look changed or the empty text gave way.
    if (body_ && (builtPorcelain_ != look || (wantsList && list_ == nullptr))) scrollDue_ = true;
    // The rebuild may have been started by a click in this very list, so the old body is deleted
    // later, once its signal handler has returned. Hiding and detaching it takes it out of the
    // layout at once.
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    builtPorcelain_ = look;
    // Both belonged to the old body. Cleared here, they also tell the other methods that no list
    // is shown if the empty text follows.
    list_ = nullptr;
    content_ = nullptr;
    body_ = new QWidget;
    auto* v = new QVBoxLayout(body_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto colourise = [](QLabel* l, const QColor& c) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, c);
        l->setPalette(palette);
    };
    counts_ = new QLabel(countsText());
    counts_->setTextFormat(Qt::PlainText);
    counts_->setObjectName(QStringLiteral("counts"));
    if (look) {
        auto* header = new QVBoxLayout;
        header->setContentsMargins(16, 14, 16, 10);
        header->setSpacing(4);
        auto* title = new QLabel(QStringLiteral("Undo History"));
        title->setObjectName(QStringLiteral("title"));
        title->setFont(SetupPorcelain::display(20));
        colourise(title, Paint::qcolor(SetupPorcelain::text()));
        header->addWidget(title);
        counts_->setFont(SetupPorcelain::readout(10.5));
        colourise(counts_, Paint::qcolor(SetupPorcelain::secondary()));
        header->addWidget(counts_);
        v->addLayout(header);
        v->addWidget(new SetupPorcelainRule);
    } else {
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 8, 12, 8);
        QFont f = KitFonts::system(11);
        counts_->setFont(f);
        colourise(counts_, Paint::qcolor(Console::muted()));
        header->addWidget(counts_);
        header->addStretch(1);
        v->addLayout(header);
        auto* divider = new QWidget;
        divider->setFixedHeight(1);
        // A plain QWidget does not paint its palette's window colour by itself; without this the
        // divider would be invisible.
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, Paint::qcolor(Console::hairline()));
        divider->setPalette(palette);
        v->addWidget(divider);
    }

    if (wantsList) {
        list_ = new PaintedListView(kListPadding);
        content_ = new Rows(*this);
        content_->setParent(list_);  // goes with the frame
        content_->layoutItems(look);
        // A view takes ownership of neither its delegate nor its model, so both are parented to
        // the list and go when it goes.
        list_->setItemDelegate(new RowPainter(list_));
        list_->setModel(content_);
        // The clicked index counts items, so the item's own index leads back to the row. Clicks on
        // separators, headings and hairlines do nothing.
        connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            if (!content_ || !index.isValid()) return;
            const auto& item = content_->item(index.row());
            if (item.kind != Rows::Item::row) return;
            // The rows may be rebuilt by the jump; keep the target first.
            const std::optional<uint64_t> target = rows_[item.index].target;
            model_.jumpToHistoryStep(target);
        });
        v->addWidget(list_, 1);
    } else {
        auto* empty = new QLabel(emptyText());
        empty->setTextFormat(Qt::PlainText);
        empty->setObjectName(QStringLiteral("empty"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        empty->setFont(look ? SetupPorcelain::ui(12) : KitFonts::system(12));
        colourise(empty, Paint::qcolor(look ? SetupPorcelain::secondary() : Console::muted()));
        empty->setContentsMargins(look ? 16 : 12, look ? 16 : 12, look ? 16 : 12, look ? 16 : 12);
        v->addWidget(empty);
        v->addStretch(1);
    }
    root_->addWidget(body_);
    setAccessibleDescription(counts_->text());
    // A hidden view has no final size yet; showEvent() schedules the same call for it.
    if (isVisible()) QTimer::singleShot(0, this, &UndoHistoryView::scrollToCurrentIfDue);
    update();
}

// Scrolls once per new frame that asked for it, so later rebuilds do not move a list the user has
// scrolled. Without a list the request stays pending; with no done step it is dropped and the list
// stays at its top.
void UndoHistoryView::scrollToCurrentIfDue() {
    if (!scrollDue_ || !list_ || !content_) return;
    scrollDue_ = false;
    const auto steps = model_.historySteps();
    if (steps.done.empty()) return;
    // Both layouts are forced now, because the row's rectangle and the viewport's height below
    // would otherwise be out of date.
    if (layout()) layout()->activate();
    list_->doItemsLayout();
    // The last done row is the one after "Start of session" and every earlier done step.
    const QRect row = rowRect(steps.done.size());
    const int viewport = list_->viewport()->height();
    // Puts the row at the bottom edge of the viewport: a row ending at pixel 599 in a viewport 300
    // high gives 599 + 1 - 300 = 300. A list that fits gives a negative value, raised to 0.
    list_->verticalScrollBar()->setValue(std::max(0, row.bottom() + 1 - viewport));
}

// Each showing schedules the scroll, but scrollDue_ lets it through only when one is still due.
void UndoHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the layout has given the list its height.
    QTimer::singleShot(0, this, &UndoHistoryView::scrollToCurrentIfDue);
}

void UndoHistoryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    if (porcelain())
        p.fillRect(r, Paint::linear(SetupPorcelain::ground(), r.topLeft(), r.bottomRight()));
    else
        p.fillRect(r, Paint::qcolor(Console::panelTop()));
}

}  // namespace quill
