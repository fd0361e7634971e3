/*
 * Builds the list of speakers for one slot of a strip and turns a click on a row into a single
 * change in the audio model, then calls back so the owner can close the popover. The slot and the
 * current output decide what a click means: set, add or replace. A changed query goes through
 * setQuery to rebuild, which throws the rows away and makes new ones. The add chip opens the same
 * chooser without a current output.
 */
#include "app/strips/output_chooser.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/search_field.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_popover.h"
#include "app/strips/strip_symbols.h"
#include "core/state/app_route_preference.h"
#include "core/state/unicode_text.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
constexpr std::string_view systemDefaultUID = AppRoutePreference::systemDefaultUID;

bool anyOutput(const AppEntry& e, const std::function<bool(const RouteOutput&)>& test) {
    // The list is held in a local so that begin and end belong to the same container. An
    // application without outputs gives false.
    const auto list = e.outputs();
    return std::any_of(list.begin(), list.end(), test);
}

// A thin rule between the list and the remove key.
class Divider : public QWidget {
public:
    // One for the rule and 3 of air on either side, which is why the rule is painted at y = 3.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1 + 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 3, width(), 1), Paint::qcolor(Console::muted(), 0.35));
    }
};

// The borderless, destructive "Remove <name>" key.
class RemoveKey : public QAbstractButton {
public:
    RemoveKey(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Remove ") + name);
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The 20 covers the symbol of 13 and the gap of 5 that paintEvent puts before the text,
        // with 2 to spare.
        return QSize(int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text()))) + 20, 22);
    }

protected:
    static QFont labelFont() { return KitFonts::system(12); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red = Paint::qcolor(Console::red(), isDown() ? 0.6 : 1);
        const double side = 13;
        StripSymbols::paint(p, QStringLiteral("minus.circle"), QRectF(0, (height() - side) / 2, side, side), red);
        p.setFont(labelFont());
        p.setPen(red);
        p.drawText(QRectF(side + 5, 0, width() - side - 5, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};
}  // namespace

// MARK: filter

QString OutputFilter::trimmed(const QString& query) { return qs(text::trimSpacesAndTabs(query.toStdString())); }

bool OutputFilter::matches(const std::string& name, const QString& q) {
    // An empty query matches everything. The query has to be trimmed beforehand, or a lone space
    // would be searched for.
    return q.isEmpty() || text::containsIgnoringCase(name, q.toStdString());
}

// MARK: row

ChooserRow::ChooserRow(QString symbol, QString name, bool selected, bool enabled, std::function<void()> action,
                       QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), name_(std::move(name)), selected_(selected) {
    setEnabled(enabled);
    setText(name_);
    setAccessibleName(name_);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Rows take the focus by Tab but not by click, so clicking one does not pull it out of the
    // search field.
    setFocusPolicy(Qt::TabFocus);
    // The row may be given no action, and then a click does nothing.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    repaintOnThemeChange(this);
}

QSize ChooserRow::sizeHint() const {
    const QFont f = KitFonts::system(12, selected_ ? QFont::DemiBold : QFont::Normal);
    // Room for the check mark is reserved on unselected rows too, so selection changes the width
    // through the bolder font alone.
    return QSize(int(std::ceil(2 * padding + symbolWidth + 8 + QFontMetricsF(f).horizontalAdvance(name_) + 8 + 14)), rowHeight);
}

void ChooserRow::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void ChooserRow::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void ChooserRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1 : 0.4);
    const bool porcelain = ConsoleInterface::porcelain();
    if (hovering_ && isEnabled()) {
        const QColor fill = porcelain ? Paint::qcolor(Porcelain::text(), 0.05) : QColor(255, 255, 255, int(0.08 * 255));
        p.fillPath(Shapes::continuousRect(QRectF(rect()), porcelain ? 2 : 6), fill);
    }
    const QColor cyan = Paint::qcolor(Console::cyan());
    const double symbolSide = 13;
    QRectF symbolBox(padding + (symbolWidth - symbolSide) / 2, (height() - symbolSide) / 2, symbolSide, symbolSide);
    StripSymbols::paint(p, symbol_, symbolBox, selected_ ? cyan : Paint::qcolor(Console::muted()));
    const double checkSide = 11 * 1.1;
    const double nameLeft = padding + symbolWidth + 8;
    // A selected row gives up 12.1 + 8 = 20.1 on the right for the check mark; other rows let the
    // name run to the padding.
    const double nameRight = width() - padding - (selected_ ? checkSide + 8 : 0);
    p.setFont(KitFonts::system(12, selected_ ? QFont::DemiBold : QFont::Normal));
    p.setPen(Paint::qcolor(Console::text()));
    const QString shown = QFontMetricsF(p.font()).elidedText(name_, Qt::ElideRight, std::max(0.0, nameRight - nameLeft));
    p.drawText(QRectF(nameLeft, 0, std::max(0.0, nameRight - nameLeft), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (selected_)
        StripSymbols::paint(p, QStringLiteral("checkmark"),
                            QRectF(width() - padding - checkSide, (height() - checkSide) / 2, checkSide, checkSide), cyan, true);
    // Back to full strength, so the rule of a disabled row is not dimmed along with its content.
    p.setOpacity(1);
    if (porcelain) PorcelainRule::paint(p, QRectF(rect()));
}

// MARK: chooser

OutputChooser::OutputChooser(AudioModel& model, const AppEntry& entry, int slot, std::optional<RouteOutput> current,
                             std::function<void()> done, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), slot_(slot), current_(std::move(current)), done_(std::move(done)) {
    setFixedWidth(chooserWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(4);
    auto* label = new ConsoleSectionLabel(heading(), this);
    column->addWidget(label);
    column->addSpacing(2);
    // Decided once, when the chooser is built; speakers that appear later do not bring the search
    // field in.
    if (int(model_.outputs().size()) >= searchFrom) {
        search_ = new SearchField(this);
        column->addWidget(search_);
        column->addSpacing(4);
        connect(search_, &SearchField::textChanged, this, &OutputChooser::setQuery);
    }
    const PopoverList parts = PopoverList::make(this, 2, 0);
    scroll_ = parts.scroll;
    list_ = parts.list;
    listLayout_ = parts.column;
    column->addWidget(scroll_);
    noMatch_ = PopoverList::noMatchLabel(this);
    column->addWidget(noMatch_);
    // Must agree with the condition in OutputChip::help, which promises "change or remove". The
    // add chip passes no current output and so gets no remove key.
    const bool removable = current_ && (slot_ >= 1 || entry_.outputs().size() >= 2);
    if (removable) {
        column->addWidget(new Divider(this));
        remove_ = new RemoveKey(qs(current_->name), this);
        column->addWidget(remove_, 0, Qt::AlignLeft);
        connect(remove_, &QAbstractButton::clicked, this, [this] {
            // The uid and the entry are copied out first, so the arguments stay whole whatever the
            // removal sets off.
            const std::string uid = current_->uid;
            const AppEntry e = entry_;
            model_.removeOutput(uid, e);
            finish();
        });
    }
    // Comes last because it fills the list layout, the scroll area and the no-match label made
    // above.
    rebuild();
}

QString OutputChooser::headingText(const AppEntry& entry, int slot) {
    // In slot 1 an application with nothing but the system default still reads "Plays on", since
    // it has no real speaker to add to.
    const bool real = anyOutput(entry, [](const RouteOutput& o) { return o.uid != systemDefaultUID; });
    return slot != 0 && real ? QStringLiteral("Also plays on") : QStringLiteral("Plays on");
}

void OutputChooser::setQuery(const QString& query) {
    // Setting the field's text below makes it report the change back to this method. That second
    // call ends here, which requires query_ to be stored before setText.
    if (query == query_) return;
    query_ = query;
    if (search_ && search_->text() != query) search_->setText(query);
    rebuild();
}

// Reads the rows back from the layout instead of keeping a second list. The stretch at the end has
// no widget and drops out in the cast.
std::vector<ChooserRow*> OutputChooser::rows() const {
    std::vector<ChooserRow*> out;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<ChooserRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

QString OutputChooser::noMatchText() const { return noMatch_->isVisibleTo(this) ? noMatch_->text() : QString(); }

void OutputChooser::rebuild() {
    // takeAt hands the layout item to the caller, who must delete it. The widget is a separate
    // object and goes to retire before that.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    const QString q = OutputFilter::trimmed(query_);
    // The default can stand in the first slot alone, and a search looks through speakers, so the
    // row disappears while a query is set.
    if (slot_ == 0 && q.isEmpty()) {
        const bool selected = !current_ || current_->uid == systemDefaultUID;
        listLayout_->addWidget(new ChooserRow(QStringLiteral("macwindow"), QStringLiteral("System Default"), selected, true,
                                              [this, selected] { chooseSystemDefault(selected); }, list_));
    }
    int shown = 0;
    for (const OutputChoice& choice : model_.outputs()) {
        if (!OutputFilter::matches(choice.name, q)) continue;
        const bool selected = current_ && current_->uid == choice.id;
        // A speaker already used in another slot is greyed out to prevent a duplicate. The current
        // one stays enabled, so clicking it simply closes the chooser.
        const bool enabled = selected || !anyOutput(entry_, [&](const RouteOutput& o) { return o.uid == choice.id; });
        // The choice is captured by value because the row can outlive the model list it was read
        // from.
        listLayout_->addWidget(new ChooserRow(qs(choice.symbol), qs(choice.name), selected, enabled,
                                              [this, choice, selected] { choose(choice, selected); }, list_));
        ++shown;
    }
    listLayout_->addStretch(1);
    // shown counts speakers and not the default row. Without a query the message stays away even
    // when the list is empty.
    const bool none = shown == 0 && !q.isEmpty();
    noMatch_->setText(QStringLiteral("No speaker matches \u201c") + q + QStringLiteral("\u201d"));
    noMatch_->setVisible(none);
    // The list is as tall as its rows, up to its limit.
    const int rowsHeight = (int(rows().size()) * (ChooserRow::rowHeight + 2)) - (rows().empty() ? 0 : 2);
    // The last row has no gap below it: three rows give three row heights plus 4. A taller list is
    // cut at listHeight and scrolls.
    scroll_->setFixedHeight(std::min(listHeight, std::max(0, rowsHeight)));
    scroll_->setVisible(!rows().empty());
    adjustSize();
    // While the constructor runs, the parent is a chip or null and the cast fails. Later rebuilds
    // have changed the height, so the popover is placed anew after adjustSize.
    if (auto* popover = qobject_cast<StripPopover*>(parentWidget())) popover->place();
}

// Choosing the selected row changes nothing and just closes. Otherwise the first slot sets its
// output, a later slot without a current output adds one, and a later slot with one swaps it.
void OutputChooser::choose(const OutputChoice& choice, bool selected) {
    if (!selected) {
        const AppEntry e = entry_;
        if (slot_ == 0)
            model_.setOutput(choice.id, e);
        else if (!current_)
            model_.addOutput(choice.id, e);
        else
            model_.replaceOutput(current_->uid, choice.id, e);
    }
    finish();
}

void OutputChooser::chooseSystemDefault(bool selected) {
    if (!selected) model_.setOutput(std::nullopt, entry_);
    finish();
}

void OutputChooser::finish() {
    // Called as the last step, because the callback closes the popover that holds this chooser.
    if (done_) done_();
}

// MARK: add chip

AddOutputChip::AddOutputChip(AudioModel& model, const AppEntry& entry, int slot, QWidget* parent)
    : StripKey(parent), model_(model), entry_(entry), slot_(slot), compact_(StripContext::compactFor(parent)) {
    ConsoleButtonStyle style;
    style.cornerRadius = 8;
    style.compact = true;
    setButtonStyle(style);
    connect(this, &QAbstractButton::clicked, this, &AddOutputChip::open);
    setEntry(entry, slot);
}

void AddOutputChip::setEntry(const AppEntry& entry, int slot) {
    entry_ = entry;
    slot_ = slot;
    setToolTip(help());
    updateGeometry();
    update();
}

void AddOutputChip::setCompact(bool compact) {
    compact_ = compact;
    updateGeometry();
    update();
}

bool AddOutputChip::onlyDefault() const {
    // Also true for an application with no outputs, so both cases read "Choose" and not "Add".
    return !anyOutput(entry_, [](const RouteOutput& o) { return o.uid != systemDefaultUID; });
}

QString AddOutputChip::caption() const {
    if (compact_) return {};
    return onlyDefault() ? QStringLiteral("Choose") : QStringLiteral("Add");
}

QString AddOutputChip::help() const {
    if (onlyDefault()) return QStringLiteral("Choose a speaker. It replaces System Default.");
    return QStringLiteral("Add another speaker (up to %1 at once)").arg(AppRoutePreference::maxOutputs);
}

OutputChooser* AddOutputChip::chooser() const { return popover_ ? qobject_cast<OutputChooser*>(popover_->content()) : nullptr; }

void AddOutputChip::open() {
    if (popover_) return;
    QPointer<AddOutputChip> self(this);
    // Passing no current output makes the chooser add in a later slot and set in the first one.
    // The guard above keeps a second click from stacking another popover.
    auto* chooser = new OutputChooser(model_, entry_, slot_, std::nullopt, [self] {
        if (self && self->popover_) self->popover_->close();
    });
    popover_ = new StripPopover(this, chooser);
    popover_->show();
}

QSizeF AddOutputChip::labelSize() const {
    const double plus = StripSymbols::side(metrics().font(8));
    double w = plus;
    const QString c = caption();
    // The gap of 3 and the font must match paintLabel, which draws into exactly this width.
    if (!c.isEmpty()) w += 3 + QFontMetricsF(KitFonts::system(metrics().font(9.5), QFont::DemiBold)).horizontalAdvance(c);
    return QSizeF(w, metrics().pt(16) - 6);
}

void AddOutputChip::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const QSizeF size = labelSize();
    const double plus = StripSymbols::side(metrics().font(8));
    // Symbol and caption are centred as one block: with the face's centre at 50 and a width of 40
    // the plus starts at 30.
    const double left = face.center().x() - size.width() / 2;
    StripSymbols::paint(p, QStringLiteral("plus"), QRectF(left, face.center().y() - plus / 2, plus, plus), ink, true);
    const QString c = caption();
    if (c.isEmpty()) return;
    p.setFont(KitFonts::system(metrics().font(9.5), QFont::DemiBold));
    p.setPen(ink);
    p.drawText(QRectF(left + plus + 3, face.top(), size.width() - plus - 3, face.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, c);
}

}  // namespace quill
