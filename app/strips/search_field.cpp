/*
 * Draws a small search box whose well and magnifying glass are painted by the widget itself, while
 * a frameless line edit and a clear key lie on top as children. Each text change runs one path:
 * show or hide the key, lay the parts out again, then pass the text on as the widget's own signal.
 * The same layout step runs on a resize and on a change of look, because it also sets the line
 * edit's colours.
 */
#include "app/strips/search_field.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/strips/strip_symbols.h"

#include <QLineEdit>
#include <QPainter>

namespace quill {

namespace {
// Comes to 13.2 for 12-point type; the places that need whole points round it up to 14.
constexpr double symbolSide = SearchField::fontSize * 1.1;

// The plain "xmark.circle.fill" key that empties the field.
class ClearKey : public QAbstractButton {
public:
    explicit ClearKey(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Clear"));
        setAccessibleName(QStringLiteral("Clear search"));
    }
    QSize sizeHint() const override { return QSize(int(std::ceil(symbolSide)), int(std::ceil(symbolSide))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        StripSymbols::paint(p, QStringLiteral("xmark.circle.fill"), QRectF(rect()), Paint::qcolor(Console::muted(), isDown() ? 0.6 : 1));
    }
};
}  // namespace

SearchField::SearchField(QWidget* parent, const QString& prompt) : QWidget(parent) {
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(prompt);
    field_->setAccessibleName(prompt);
    field_->setFont(KitFonts::system(fontSize));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    clear_ = new ClearKey(this);
    clear_->hide();
    // Emptying the line edit fires textChanged below, which hides this key and hands the empty
    // text on.
    connect(clear_, &QAbstractButton::clicked, this, [this] { field_->clear(); });
    // The key's visibility must be set before layoutParts, which reads it to decide how much room
    // the text gets.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
        clear_->setVisible(!t.isEmpty());
        layoutParts();
        emit textChanged(t);
    });
    repaintOnThemeChange(this);
    // The field's colours follow the look.
    connect(&ThemeState::shared(), &ThemeState::changed, this, &SearchField::layoutParts);
    layoutParts();
}

QString SearchField::text() const { return field_->text(); }
void SearchField::setText(const QString& text) { field_->setText(text); }
QString SearchField::prompt() const { return field_->placeholderText(); }

void SearchField::resizeEvent(QResizeEvent*) { layoutParts(); }

void SearchField::layoutParts() {
    const int side = int(std::ceil(symbolSide));
    const int y = (rowHeight - side) / 2;
    int right = width() - margin;
    // isVisibleTo asks whether the key would show once the box does, so the layout is right even
    // before the window appears. At a width of 240 the text starts at 29 and is 202 wide, or 182
    // with the key at 217.
    if (clear_->isVisibleTo(this)) {
        clear_->setGeometry(right - side, y, side, side);
        right -= side + spacing;
    }
    const int left = margin + side + spacing;
    // In a box too narrow for its parts the width stops at 0 instead of going negative.
    field_->setGeometry(left, 0, std::max(0, right - left), rowHeight);
    // The field is plain: the well shows through, the text in the console's text colour.
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Paint::qcolor(Console::text()));
    pal.setColor(QPalette::PlaceholderText, Paint::qcolor(Console::muted()));
    field_->setPalette(pal);
}

void SearchField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsoleWell::paint(p, QRectF(rect()), 7);
    const double side = std::ceil(symbolSide);
    StripSymbols::paint(p, QStringLiteral("magnifyingglass"), QRectF(margin, (rowHeight - side) / 2, side, side),
                        Paint::qcolor(Console::muted()));
}

}  // namespace quill
