/*
 * Builds the outputs part of an application's strip: a heading with an add chip, a chip and
 * perhaps a level row for each shown output, and a "more" chip whose popover lists all of them.
 * Data comes in as a whole AppEntry through setEntry(), and a rebuild matches the existing views
 * to its outputs by UID, so views of outputs that stay are reused. The list passes the entry on to
 * the more chip, which passes it to its open popover. Adding and removing in the popover only call
 * the model; the rows change once a new entry comes back through setEntry().
 */
#include "app/strips/output_list.h"
#include "app/kit/plain_text.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/output_chip.h"
#include "app/strips/output_chooser.h"
#include "app/strips/output_level_row.h"
#include "app/strips/search_field.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_popover.h"
#include "app/strips/strip_symbols.h"
#include "core/state/app_route_preference.h"

#include <QHBoxLayout>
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

// Null when the model does not offer this UID at the moment. The caller reads the result at once
// and does not keep the pointer.
const OutputChoice* published(const AudioModel& model, const std::string& uid) {
    for (const OutputChoice& o : model.outputs())
        if (o.id == uid) return &o;
    return nullptr;
}

// Places a key so that its face fills `face` (the shadow room lies around it).
void placeFace(QWidget* key, const QRectF& face) {
    // The widget is larger than the face by the shadow margins: with margins of 4, a face of 100 x
    // 20 at the origin gives a widget of 108 x 28 at (-4, -4).
    const QMargins s = StripKey::shadowMargins();
    key->setGeometry(QRectF(face).marginsAdded(QMarginsF(s)).toRect());
}

// The plain "minus.circle" key of a popover row.
class MinusKey : public QAbstractButton {
public:
    explicit MinusKey(QWidget* parent) : QAbstractButton(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(isEnabled() ? (isDown() ? 0.6 : 1) : 0.35);
        StripSymbols::paint(p, QStringLiteral("minus.circle"), QRectF(rect()).adjusted(1, 1, -1, -1), Paint::qcolor(Console::muted()));
    }
};
}  // namespace

// MARK: popover row

OutputListRow::OutputListRow(AudioModel& model, const AppEntry& entry, const RouteOutput& output, bool canRemove, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), output_(output) {
    setFixedHeight(rowHeight);
    // Both children must exist before set() runs at the end of the constructor, since it fills
    // them in.
    level_ = new OutputLevelRow(model_, entry_, output_, this);
    remove_ = new MinusKey(this);
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        // Copies, because set() could overwrite both members if the model republishes the entry
        // during the call.
        const std::string uid = output_.uid;
        const AppEntry e = entry_;
        model_.removeOutput(uid, e);
    });
    repaintOnThemeChange(this);
    set(entry, output, canRemove);
}

void OutputListRow::set(const AppEntry& entry, const RouteOutput& output, bool canRemove) {
    entry_ = entry;
    output_ = output;
    level_->setEntry(entry);
    level_->setOutput(output);
    remove_->setEnabled(canRemove);
    // The tooltip isolates the name from the words around it; the accessible name takes it plain.
    remove_->setToolTip(QStringLiteral("Remove ") + PlainText::isolated(name()));
    remove_->setAccessibleName(QStringLiteral("Remove ") + name());
    setToolTip(name());
    update();
}

QString OutputListRow::symbol() const {
    // The system default has its own symbol and needs no lookup. An output the entry still lists
    // but the model no longer offers gets the warning triangle.
    if (output_.uid == systemDefaultUID) return QStringLiteral("macwindow");
    const OutputChoice* o = published(model_, output_.uid);
    return o ? qs(o->symbol) : QStringLiteral("exclamationmark.triangle");
}

QString OutputListRow::name() const { return OutputLevelRow::speakerName(output_); }

void OutputListRow::resizeEvent(QResizeEvent*) {
    // The symbol column, a gap, the name column and a gap, 146 in all; paintEvent() draws with the
    // same 14, 20 and 120, so these change together. In a row 300 wide the minus key starts at 284
    // and the level row gets 132.
    const int levelLeft = 14 + 6 + 120 + 6;
    const int removeLeft = width() - remove_->width();
    level_->setGeometry(levelLeft, (height() - int(level_->sizeHint().height())) / 2, std::max(0, removeLeft - 6 - levelLeft),
                        level_->sizeHint().height());
    remove_->move(removeLeft, (height() - remove_->height()) / 2);
}

void OutputListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = 10 * 1.1;
    StripSymbols::paint(p, symbol(), QRectF((14 - side) / 2, (height() - side) / 2, side, side), Paint::qcolor(Console::cyan()), true);
    const QFont f = KitFonts::system(11, QFont::DemiBold);
    p.setFont(f);
    p.setPen(Paint::qcolor(Console::text()));
    p.drawText(QRectF(20, 0, 120, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(f).elidedText(name(), Qt::ElideRight, 120));
    if (ConsoleInterface::porcelain()) PorcelainRule::paint(p, QRectF(rect()));
}

// MARK: popover

OutputListPopover::OutputListPopover(AudioModel& model, const AppEntry& entry, std::function<void()> done, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), done_(std::move(done)) {
    setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* header = header_ = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new ConsoleSectionLabel(heading(), this);
    doneKey_ = new ConsoleKey(QStringLiteral("Done"), this, ConsoleButtonStyle{true, Console::cyan(), 8, true});
    header->addWidget(title_);
    header->addStretch(1);
    header->addSpacing(4);
    header->addWidget(doneKey_);
    column->addLayout(header);
    connect(doneKey_, &QAbstractButton::clicked, this, [this] {
        if (done_) done_();
    });
    search_ = new SearchField(this, QStringLiteral("Search apps"));
    column->addWidget(search_);
    connect(search_, &SearchField::textChanged, this, &OutputListPopover::setQuery);
    const PopoverList parts = PopoverList::make(this, 4, 4);
    scroll_ = parts.scroll;
    list_ = parts.list;
    listLayout_ = parts.column;
    column->addWidget(scroll_);
    noMatch_ = PopoverList::noMatchLabel(list_);
    // Made here so that the first rebuild() has a label to delete; rebuild() uses the header, list
    // and labels and so has to come last.
    addLabel_ = new ConsoleSectionLabel(QStringLiteral("Add"), list_);
    rebuild();
}

QString OutputListPopover::heading() const {
    return PlainText::isolated(entry_.identity.name) + QStringLiteral(" plays on %1 speakers").arg(entry_.outputs().size());
}

QAbstractButton* OutputListPopover::doneButton() const { return doneKey_; }

void OutputListPopover::setEntry(const AppEntry& entry) {
    entry_ = entry;
    // The query is kept, so a republished entry is shown under the filter already typed.
    rebuild();
}

void OutputListPopover::setQuery(const QString& query) {
    if (query == query_) return;
    // Stored before the search field is written: if the field then reports its new text back here,
    // the check above ends the round trip.
    query_ = query;
    if (search_->text() != query) search_->setText(query);
    rebuild();
}

std::vector<OutputListRow*> OutputListPopover::rows() const {
    std::vector<OutputListRow*> out;
    // Read from the layout rather than from rows_, so the result has the order on screen and not
    // the map's order by UID. Labels and add rows fail the cast and drop out.
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<OutputListRow*>(listLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

std::vector<ChooserRow*> OutputListPopover::addRows() const { return addRows_; }
QString OutputListPopover::addHeading() const { return addText_; }
// Asks for visibility relative to the list, so the answer does not depend on the popover being on
// screen.
QString OutputListPopover::noMatchText() const { return noMatch_->isVisibleTo(list_) ? noMatch_->text() : QString(); }

// Lays out the column anew from entry_ and query_: matching outputs, the no-match sentence, then
// the offered speakers not yet used. Deleting a layout item leaves its widget alive, which is what
// lets output rows be taken out and put back, while the add rows and both section labels are made
// afresh each time.
void OutputListPopover::rebuild() {
    // The heading counts the outputs anew.
    auto* fresh = new ConsoleSectionLabel(heading(), this);
    // replaceWidget() hands back the old layout item, which the caller has to delete; the new
    // label takes its place in the header.
    delete header_->replaceWidget(title_, fresh);
    retire(title_);
    title_ = fresh;

    const QString q = OutputFilter::trimmed(query_);
    const std::vector<RouteOutput> outputs = entry_.outputs();
    const size_t n = outputs.size();
    // At the limit the offered speakers are still listed, but their rows are disabled.
    const bool atLimit = n >= AppRoutePreference::maxOutputs;
    // Take everything out of the column; rows of outputs still listed are kept.
    while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
    std::map<std::string, OutputListRow*> kept;
    for (const RouteOutput& o : outputs) {
        // The default output is matched by the name its row shows, not by the name stored in the
        // route.
        if (!OutputFilter::matches(o.uid == systemDefaultUID ? std::string("System Default") : o.name, q)) continue;
        OutputListRow* row = nullptr;
        if (auto it = rows_.find(o.uid); it != rows_.end()) {
            row = it->second;
            // Taken out of rows_, so that what remains after the loop is exactly the rows whose
            // outputs are gone or filtered out.
            rows_.erase(it);
            // The minus key works only with two or more outputs, so the last one cannot be removed
            // here.
            row->set(entry_, o, n > 1);
        } else {
            row = new OutputListRow(model_, entry_, o, n > 1, list_);
        }
        // A new child of a parent already on screen starts hidden.
        row->show();
        listLayout_->addWidget(row);
        kept[o.uid] = row;
    }
    for (auto& [uid, row] : rows_) {
        retire(row);
    }
    rows_ = std::move(kept);
    noMatch_->setText(QStringLiteral("None of its speakers matches \u201c") + q + QStringLiteral("\u201d"));
    noMatch_->setVisible(rows_.empty());
    listLayout_->addWidget(noMatch_);

    for (ChooserRow* row : addRows_) {
        retire(row);
    }
    addRows_.clear();
    std::vector<OutputChoice> offered;
    for (const OutputChoice& choice : model_.outputs()) {
        // Compared with all the entry's outputs, not just the matching ones, so an output hidden
        // by the query does not turn up as one to add.
        const bool used = std::any_of(outputs.begin(), outputs.end(), [&](const RouteOutput& o) { return o.uid == choice.id; });
        if (!used && OutputFilter::matches(choice.name, q)) offered.push_back(choice);
    }
    addText_ = offered.empty() ? QString()
               : atLimit       ? QStringLiteral("Add (at the limit of %1)").arg(AppRoutePreference::maxOutputs)
                               : QStringLiteral("Add");
    delete addLabel_;
    addLabel_ = new ConsoleSectionLabel(addText_, list_);
    addLabel_->setContentsMargins(0, 8, 0, 0);
    addLabel_->setVisible(!offered.empty());
    if (!offered.empty()) {
        listLayout_->addWidget(addLabel_);
    }
    for (const OutputChoice& choice : offered) {
        // The row outlives the local list of choices, so its action holds its own copy of the UID.
        const std::string id = choice.id;
        auto* row = new ChooserRow(qs(choice.symbol), qs(choice.name), false, !atLimit, [this, id] {
            // Read when the row is clicked, so the call carries the entry of that moment; the copy
            // keeps it steady if entry_ is replaced meanwhile.
            const AppEntry e = entry_;
            model_.addOutput(id, e);
        }, list_);
        listLayout_->addWidget(row);
        addRows_.push_back(row);
    }
    // Takes up spare height below the rows, so a short list stays at the top.
    listLayout_->addStretch(1);
    list_->adjustSize();
    const int wanted = list_->sizeHint().height();
    // The area is as high as its content up to listHeight; beyond that it scrolls.
    scroll_->setFixedHeight(std::min(listHeight, wanted));
    adjustSize();
    // The new height may call for a new position. During construction from open() the parent is
    // still the chip, so the cast gives null and nothing is placed.
    if (auto* popover = qobject_cast<StripPopover*>(parentWidget())) popover->place();
}

// MARK: more chip

MoreOutputsChip::MoreOutputsChip(AudioModel& model, const AppEntry& entry, int hidden, QWidget* parent)
    : StripKey(parent), model_(model), entry_(entry), hidden_(hidden) {
    ConsoleButtonStyle style;
    style.tint = Console::cyan();
    style.cornerRadius = 5;
    style.compact = true;
    setButtonStyle(style);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &MoreOutputsChip::open);
    set(entry, hidden);
}

void MoreOutputsChip::set(const AppEntry& entry, int hidden) {
    entry_ = entry;
    hidden_ = hidden;
    setLiveToolTip(this, help());
    setAccessibleName(help());
    // An open popover follows each republished entry through here.
    if (auto* content = popover()) content->setEntry(entry);
    update();
}

QString MoreOutputsChip::help() const {
    // Counts all the application's outputs, including those with chips of their own.
    return PlainText::isolated(entry_.identity.name) +
           QStringLiteral(" plays on %1 speakers. Click to see and change all of them.").arg(entry_.outputs().size());
}

// Null while no popover is open.
OutputListPopover* MoreOutputsChip::popover() const {
    return popover_ ? qobject_cast<OutputListPopover*>(popover_->content()) : nullptr;
}

void MoreOutputsChip::open() {
    // A click while the popover is open does not build a second one.
    if (popover_) return;
    // The callback belongs to the popover's content and checks this guarded pointer, so it does
    // nothing once the chip is gone.
    QPointer<MoreOutputsChip> self(this);
    auto* content = new OutputListPopover(model_, entry_, [self] {
        if (self && self->popover_) self->popover_->close();
    }, this);
    popover_ = new StripPopover(this, content);
    popover_->setDefaultButton(content->doneButton());
    connect(popover_, &StripPopover::closed, this, [this] { update(); });
    popover_->show();
}

QSizeF MoreOutputsChip::labelSize() const {
    const QFont f = KitFonts::system(metrics().font(10.5), QFont::DemiBold);
    // Symbol column, gap of 5 and caption, as paintLabel() places them; where pt(n) equals n, that
    // is 17 plus the text, 16 high.
    return QSizeF(metrics().pt(12) + 5 + QFontMetricsF(f).horizontalAdvance(caption()), metrics().pt(22) - 6);
}

void MoreOutputsChip::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const QRectF row = face.adjusted(6, 0, -6, 0);
    const double side = StripSymbols::side(metrics().font(9.5));
    const double symbolWidth = metrics().pt(12);
    StripSymbols::paint(p, QStringLiteral("ellipsis"), QRectF(row.left() + (symbolWidth - side) / 2, row.center().y() - side / 2, side, side), ink, true);
    const QFont f = KitFonts::system(metrics().font(10.5), QFont::DemiBold);
    p.setFont(f);
    p.setPen(ink);
    const double left = row.left() + symbolWidth + 5;
    // The list stretches or squeezes the chip to its own width, so the caption is elided to the
    // room left, which is held at zero when the symbol takes it all.
    p.drawText(QRectF(left, row.top(), std::max(0.0, row.right() - left), row.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(f).elidedText(caption(), Qt::ElideRight, std::max(0.0, row.right() - left)));
}

// MARK: list

void OutputList::Shown::retire() {
    // Qualified because the member of the same name hides the free function.
    quill::retire(chip);
    quill::retire(level);
}

OutputList::OutputList(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), metrics_(StripContext::metricsFor(parent)),
      compact_(StripContext::compactFor(parent)) {
    setObjectName(QStringLiteral("outputList"));
    heading_ = new ConsoleSectionLabel(QStringLiteral("Outputs"), this, metrics_.font(9));
    if (auto* context = StripContext::of(parent)) {
        // Each signal carries only one of the two settings; the other is passed on as it stands.
        connect(context, &ConsoleMetricsSource::metricsChanged, this, [this](const ConsoleMetrics& m) { restyle(m, compact_); });
        connect(context, &StripContext::compactChanged, this, [this](bool c) { restyle(metrics_, c); });
    }
    rebuild();
}

void OutputList::setEntry(const AppEntry& entry) {
    entry_ = entry;
    rebuild();
}

void OutputList::restyle(const ConsoleMetrics& metrics, bool compact) {
    const bool compactChanged = compact != compact_;
    metrics_ = metrics;
    compact_ = compact;
    heading_->setSize(metrics_.font(9));
    if (add_) {
        add_->setMetrics(metrics);
        add_->setCompact(compact);
    }
    if (compactChanged) {
        // Narrow strips show fewer chips: start the shown views afresh.
        for (auto& [uid, s] : shown_) s.retire();
        // The retired views must leave shown_ before rebuild(), which would otherwise find them by
        // UID and use them again.
        shown_.clear();
    }
    rebuild();
}

std::vector<OutputChip*> OutputList::chips() const {
    std::vector<OutputChip*> out;
    for (const auto& [uid, s] : shown_) out.push_back(s.chip);
    return out;
}

std::vector<OutputLevelRow*> OutputList::levelRows() const {
    std::vector<OutputLevelRow*> out;
    for (const auto& [uid, s] : shown_)
        if (s.level) out.push_back(s.level);
    return out;
}

// Worked out from the number of outputs, not from the widgets, so relayout() has to use the same
// heights and gaps as StripLayout counts.
double OutputList::contentHeight() const { return layout().outputsHeight(int(entry_.outputs().size())); }

QSize OutputList::sizeHint() const { return QSize(int(layout().width() - 2 * layout().inset()), int(contentHeight())); }

// Matches the views to entry_ and then places them. Chips and level rows still wanted are moved
// from shown_ to next; whatever is left in shown_ is retired at the end.
void OutputList::rebuild() {
    const StripLayout L = layout();
    const std::vector<RouteOutput> outputs = entry_.outputs();
    const int n = int(outputs.size());
    // The add chip while 0 < n < the limit.
    const bool offered = n > 0 && n < int(AppRoutePreference::maxOutputs);
    if (offered && !add_) {
        add_ = new AddOutputChip(model_, entry_, n, this);
        add_->show();
    } else if (!offered && add_) {
        retire(add_);
        add_ = nullptr;
    }
    // Slots in use run from 0 to n - 1, so n is the next free one.
    if (add_) add_->setEntry(entry_, n);

    // The shown outputs, kept by UID.
    const int shownCount = n == 0 ? 1 : std::min(n, L.chipsShown());
    // With a single output, or in a narrow strip, no level rows are shown.
    const bool levels = n >= 2 && !compact_;
    std::vector<std::pair<std::string, Shown>> next;
    // Moves the views for a key out of shown_, or gives an empty pair when there are none, in
    // which case the loop builds them.
    auto take = [&](const std::string& key) -> Shown {
        auto it = std::find_if(shown_.begin(), shown_.end(), [&](const auto& p) { return p.first == key; });
        if (it == shown_.end()) return {};
        Shown s = it->second;
        shown_.erase(it);
        return s;
    };
    for (int i = 0; i < shownCount; ++i) {
        std::optional<RouteOutput> output;
        if (n > 0) output = outputs[size_t(i)];
        const std::string key = output ? output->uid : std::string();
        // The slot is the output's place in the full list, found by its UID.
        int slot = 0;
        if (output) {
            auto at = std::find_if(outputs.begin(), outputs.end(), [&](const RouteOutput& o) { return o.uid == output->uid; });
            slot = at == outputs.end() ? 0 : int(at - outputs.begin());
        }
        Shown s = take(key);
        // A chip is not reused between the placeholder and a real output; it is replaced instead.
        if (s.chip && s.chip->output().has_value() != output.has_value()) {
            retire(s.chip);
            s.chip = nullptr;
        }
        if (!s.chip) {
            s.chip = new OutputChip(model_, entry_, slot, output, this);
            s.chip->show();
        } else {
            s.chip->set(entry_, slot, output);
        }
        if (levels && output) {
            if (!s.level) {
                s.level = new OutputLevelRow(model_, entry_, *output, this);
                s.level->show();
            } else {
                s.level->setEntry(entry_);
                s.level->setOutput(*output);
            }
        } else if (s.level) {
            // Reached, for example, when an application goes from two outputs to one: the chip
            // stays and its level row goes.
            retire(s.level);
            s.level = nullptr;
        }
        next.emplace_back(key, s);
    }
    for (auto& [uid, s] : shown_) s.retire();
    // Keeps the order of the entry's outputs, which relayout(), chips() and levelRows() follow.
    shown_ = std::move(next);

    const int hidden = n - std::min(n, L.chipsShown());
    if (hidden >= 1 && !more_) {
        more_ = new MoreOutputsChip(model_, entry_, hidden, this);
        more_->show();
    } else if (hidden < 1 && more_) {
        // The popover goes with its chip.
        if (more_->popoverWindow()) more_->popoverWindow()->close();
        retire(more_);
        more_ = nullptr;
    }
    if (more_) more_->set(entry_, hidden);
    // Called directly because new or removed views need placing even when the list's own size has
    // not changed and no resize event comes.
    relayout();
}

void OutputList::resizeEvent(QResizeEvent*) { relayout(); }

void OutputList::relayout() {
    const StripLayout L = layout();
    const double w = width();
    const double headingH = L.outputsHeadingHeight();
    const QSize label = heading_->sizeHint();
    double labelRoom = w;
    if (add_) {
        const QMargins s = StripKey::shadowMargins();
        const QSize hint = add_->sizeHint();
        // The size hint includes the shadow room, which is taken off to line the visible face up
        // with the right edge. With a width of 100 and a face of 30, the face starts at 70 and the
        // heading may use 66.
        const double faceW = hint.width() - s.left() - s.right();
        placeFace(add_, QRectF(w - faceW, 0, faceW, headingH));
        labelRoom = w - faceW - 4;  // the spacer's least length
    }
    heading_->setGeometry(0, int(std::round((headingH - label.height()) / 2)), int(std::min<double>(label.width(), std::max(0.0, labelRoom))),
                          label.height());
    double y = headingH + L.outputsGap();
    bool first = true;
    for (auto& [uid, s] : shown_) {
        // The gap comes before every chip but the first, as the space under the heading has
        // already been added.
        if (!first) y += L.outputsGap();
        first = false;
        placeFace(s.chip, QRectF(0, y, w, L.chipHeight()));
        y += L.chipHeight();
        if (s.level) {
            y += L.levelGap();
            s.level->setGeometry(QRectF(0, y, w, L.levelHeight()).toRect());
            // The chip's widget reaches past its face by the shadow margins and may overlap the
            // level row, so the row is put on top to get the pointer there.
            s.level->raise();
            y += L.levelHeight();
        }
    }
    if (more_) {
        y += L.outputsGap();
        placeFace(more_, QRectF(0, y, w, L.chipHeight()));
    }
}

}  // namespace quill
