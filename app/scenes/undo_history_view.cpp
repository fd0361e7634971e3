#include "app/scenes/undo_history_view.h"

#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/scenes/scene_symbols.h"
#include "core/state/console_history.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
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
    int rowHeight() const { return int(std::ceil(QFontMetricsF(font(true, true)).height())) + 2 * padY; }
    QColor mark(bool current) const {
        if (porcelain) return Paint::qcolor(current ? SetupPorcelain::text() : SetupPorcelain::secondary());
        return Paint::qcolor(current ? Console::cyan() : Console::muted());
    }
    QColor title(bool done) const {
        if (porcelain) return Paint::qcolor(done ? SetupPorcelain::text() : SetupPorcelain::secondary());
        return Paint::qcolor(done ? Console::text() : Console::muted());
    }
    static Look of(bool porcelain) { return porcelain ? Look{true, 16, 7, 10, 9} : Look{false, 12, 5, 8, 10}; }
};

constexpr int kMarkWidth = 12;
constexpr int kListPadding = 4;

QFont headingFont() { return KitFonts::tracked(KitFonts::system(11, QFont::Medium), 3.52); }

}  // namespace

// The painted list: rows, the separator (console) or heading (porcelain) before the undone rows, and
// in porcelain a hairline above every step row.
class UndoHistoryView::Rows : public QWidget {
public:
    struct Item {
        enum Kind { row, separator, heading, hairline } kind;
        QRect rect;
        size_t index = 0;  // of the row
    };

    Rows(UndoHistoryView& view) : view_(view) {
        setObjectName(QStringLiteral("rows"));
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setFocusPolicy(Qt::NoFocus);
    }

    void layoutItems(bool porcelain) {
        look_ = Look::of(porcelain);
        items_.clear();
        const int h = look_.rowHeight();
        int y = kListPadding;
        bool separated = false;
        const auto& rows = view_.rows_;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].done && !separated) {
                separated = true;
                if (porcelain) {
                    const int hh = int(std::ceil(QFontMetricsF(headingFont()).height()));
                    items_.push_back({Item::heading, QRect(16, y + 14, 0, hh)});
                    y += 14 + hh + 6;
                } else {
                    items_.push_back({Item::separator, QRect(0, y + 4, 0, 1)});
                    y += 9;
                }
            }
            if (porcelain && rows[i].target) {
                items_.push_back({Item::hairline, QRect(16, y, 0, 1)});
                y += 1;
            }
            items_.push_back({Item::row, QRect(0, y, 0, h), i});
            y += h;
        }
        height_ = y + kListPadding;
        setMinimumHeight(height_);
        setFixedHeight(height_);
        update();
    }

    QRect rowRect(size_t index) const {
        for (const auto& item : items_)
            if (item.kind == Item::row && item.index == index) return QRect(0, item.rect.y(), width(), item.rect.height());
        return {};
    }

    QSize sizeHint() const override { return QSize(UndoHistoryView::minimumWidth, height_); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect visible = event->rect();
        const auto& rows = view_.rows_;
        for (const auto& item : items_) {
            const QRect r(item.rect.x(), item.rect.y(), width() - 2 * item.rect.x(), item.rect.height());
            if (!r.intersects(visible) && item.kind != Item::separator) continue;
            switch (item.kind) {
            case Item::separator:
                p.fillRect(QRect(0, r.y(), width(), 1), Paint::qcolor(Console::hairline()));
                break;
            case Item::hairline:
                p.fillRect(r, Paint::qcolor(SetupPorcelain::hairline()));
                break;
            case Item::heading: {
                const QString text = QStringLiteral("Can be redone").toUpper();
                p.setFont(headingFont());
                const double w = QFontMetricsF(headingFont()).horizontalAdvance(text);
                p.setPen(Paint::qcolor(SetupPorcelain::secondary()));
                p.drawText(QRectF(r.left(), r.top(), w + 4, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
                break;
            }
            case Item::row: {
                const Row& row = rows[item.index];
                const int x = look_.padX;
                const QRect inner(x, r.y() + look_.padY, width() - 2 * x, r.height() - 2 * look_.padY);
                const double markSize = row.current ? look_.currentMark : 4;
                const QRectF mark(inner.left() + (kMarkWidth - markSize) / 2, inner.center().y() - markSize / 2 + 0.5,
                                  markSize, markSize);
                SceneSymbols::paint(p, row.current ? QStringLiteral("arrowtriangle.right.fill")
                                                   : (look_.porcelain ? QStringLiteral("circle") : QStringLiteral("circle.fill")),
                                    mark, look_.mark(row.current));
                const QFont f = look_.font(row.current, row.done);
                p.setFont(f);
                p.setPen(look_.title(row.done));
                const QRect text(inner.left() + kMarkWidth + look_.spacing, inner.top(),
                                 inner.width() - kMarkWidth - look_.spacing, inner.height());
                p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                           QFontMetrics(f).elidedText(row.title, Qt::ElideRight, text.width()));
                break;
            }
            }
        }
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            if (auto index = rowAt(help->pos())) QToolTip::showText(help->globalPos(), view_.rows_[*index].help, this);
            else QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        const auto index = rowAt(e->position().toPoint());
        if (!index) return;
        // The rows may be rebuilt by the jump; keep the target first.
        const std::optional<uint64_t> target = view_.rows_[*index].target;
        view_.model_.jumpToHistoryStep(target);
    }

private:
    std::optional<size_t> rowAt(QPoint pos) const {
        for (const auto& item : items_)
            if (item.kind == Item::row && pos.y() >= item.rect.top() && pos.y() <= item.rect.bottom()) return item.index;
        return std::nullopt;
    }

    UndoHistoryView& view_;
    Look look_ = Look::of(false);
    std::vector<Item> items_;
    int height_ = 0;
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
    connect(&model_, &AudioModel::skyChanged, this, qOverload<>(&QWidget::update));
    connect(&ThemeState::shared(), &ThemeState::changed, this, &UndoHistoryView::rebuild);
    rebuild();
}

bool UndoHistoryView::porcelain() const { return ThemeState::shared().interface() == Interface::porcelain; }

QString UndoHistoryView::emptyText() {
    return QStringLiteral("Nothing to undo yet. Every fader, balance, mute, output, equalizer and hide change is listed here.");
}

QString UndoHistoryView::countsText() const {
    const auto steps = model_.historySteps();
    return QStringLiteral("%1 done, %2 undone (keeps %3)")
        .arg(steps.done.size())
        .arg(steps.undone.size())
        .arg(ConsoleHistory::defaultLimit);
}

QRect UndoHistoryView::rowRect(size_t index) const { return content_ ? content_->rowRect(index) : QRect(); }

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
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    builtPorcelain_ = look;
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
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, Paint::qcolor(Console::hairline()));
        divider->setPalette(palette);
        v->addWidget(divider);
    }

    if (wantsList) {
        list_ = new QScrollArea;
        list_->setObjectName(QStringLiteral("list"));
        list_->setFrameShape(QFrame::NoFrame);
        list_->setWidgetResizable(true);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->viewport()->setAutoFillBackground(false);
        content_ = new Rows(*this);
        content_->layoutItems(look);
        list_->setWidget(content_);
        content_->setAutoFillBackground(false);  // the scroll area turns it on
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
    if (isVisible()) QTimer::singleShot(0, this, &UndoHistoryView::scrollToCurrentIfDue);
    update();
}

void UndoHistoryView::scrollToCurrentIfDue() {
    if (!scrollDue_ || !list_ || !content_) return;
    scrollDue_ = false;
    const auto steps = model_.historySteps();
    if (steps.done.empty()) return;
    // The last done row is the one after "Start of session" and every earlier done step.
    const QRect row = content_->rowRect(steps.done.size());
    list_->widget()->adjustSize();
    if (layout()) layout()->activate();
    const int viewport = list_->viewport()->height();
    list_->verticalScrollBar()->setValue(std::max(0, row.bottom() + 1 - viewport));
}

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
