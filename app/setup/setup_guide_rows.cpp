/*
 * Draws the small building blocks of the guide's pages: labels, the permission status row,
 * numbered tips, step dots and the wordmark. The status row, tips and dots come in a porcelain and
 * a console look, and each takes its look from ConsoleInterface when constructed, so its layout
 * and painting agree. Text in the rows goes through guideLabel, while TwoLineLabel and the
 * wordmark paint their own.
 */
#include "app/setup/setup_guide_rows.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace quill {

QLabel* guideLabel(const QString& text, const QFont& font, const Color& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Characters that look like markup show as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    // Both text roles get the colour, whichever one the style draws with.
    palette.setColor(QPalette::WindowText, Paint::qcolor(color));
    palette.setColor(QPalette::Text, Paint::qcolor(color));
    label->setPalette(palette);
    // As tall as its lines, never taller: spare room goes below the page.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Lets a layout ask for the height that the wrapped text needs at its actual width.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// MARK: TwoLineLabel

TwoLineLabel::TwoLineLabel(const QString& text, const QFont& font, const Color& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Breaks the text at the given width into two lines at most. sizeHint and paintEvent both use it,
// so measuring and drawing follow the same wrapping.
QStringList TwoLineLabel::lines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line gets its text only once its width is set, so its start and length are read
        // afterwards.
        line.setLineWidth(width);
        // Trimming drops the space left at a wrap, which would shift right-aligned text.
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // With four lines A, B, C and D, A stays and "B C D" is joined into the second line, cut with
    // an ellipsis where it overruns.
    if (out.size() > 2) {
        const QString rest = out.mid(1).join(QLatin1Char(' '));
        out = QStringList{out[0], QFontMetrics(font).elidedText(rest, Qt::ElideRight, int(width))};
    }
    return out;
}

QSize TwoLineLabel::sizeHint() const {
    const QFontMetrics m(font());
    // The height follows the current width, taken as at least 40 so that a widget not yet laid out
    // doesn't wrap at almost nothing.
    const int lineCount = int(lines(text_, font(), std::max(40, width())).size());
    // Wide enough for the whole text on one line, and never lower than one line. Two lines at a
    // spacing of 16 ask for a height of 32.
    return QSize(m.horizontalAdvance(text_) + 2, std::max(1, lineCount) * m.lineSpacing());
}

QSize TwoLineLabel::minimumSizeHint() const { return QSize(40, QFontMetrics(font()).lineSpacing()); }

void TwoLineLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(Paint::qcolor(color_));
    const QFontMetrics m(font());
    const QStringList shown = lines(text_, font(), width());
    // Centres the block of lines vertically: two lines of 16 in a height of 40 start at 4.
    const double top = (height() - shown.size() * m.lineSpacing()) / 2.0;
    for (int i = 0; i < shown.size(); ++i)
        p.drawText(QRectF(0, top + i * m.lineSpacing(), width(), m.lineSpacing()), Qt::AlignRight | Qt::AlignVCenter, shown[i]);
}

// MARK: StatusRow

QString StatusRow::text(const PermissionState& state, bool checking, const QString& grantedText) {
    // The checking flag alters only the unknown and waiting texts. A refusal or an inconclusive
    // reason stays readable while another check runs.
    switch (state.kind()) {
        case PermissionState::Kind::unknown: return checking ? QStringLiteral("Checking…") : QStringLiteral("Not checked yet.");
        case PermissionState::Kind::checking: return QStringLiteral("Checking…");
        case PermissionState::Kind::granted: return grantedText;
        case PermissionState::Kind::waiting:
            return checking ? QStringLiteral("Waiting for permission… (checking again)") : QStringLiteral("Waiting for permission.");
        case PermissionState::Kind::refused:
            return QStringLiteral("The system refused. Allow Quillotone to hear apps, then check again.");
        case PermissionState::Kind::inconclusive: return QString::fromStdString(state.text());
    }
    return {};
}

// Returns the mark's colour and always sets pending, which is false only for the two settled
// verdicts, granted and refused.
Color StatusRow::porcelainMark(const PermissionState& state, bool* pending) {
    switch (state.kind()) {
        case PermissionState::Kind::granted: *pending = false; return SetupPorcelain::good();
        case PermissionState::Kind::refused: *pending = false; return SetupPorcelain::bad();
        case PermissionState::Kind::waiting:
        case PermissionState::Kind::inconclusive: *pending = true; return SetupPorcelain::waiting();
        // Covers unknown and checking, which have no result to colour yet.
        default: *pending = true; return SetupPorcelain::none();
    }
}

// Groups the states as porcelainMark does, with the console's colours.
Color StatusRow::lampColor(const PermissionState& state) {
    switch (state.kind()) {
        case PermissionState::Kind::granted: return Console::green();
        case PermissionState::Kind::refused: return Console::red();
        case PermissionState::Kind::waiting:
        case PermissionState::Kind::inconclusive: return Console::amber();
        default: return Console::muted();
    }
}

StatusRow::StatusRow(const PermissionState& state, bool checking, const QString& grantedText, QWidget* parent)
    : QWidget(parent), porcelain_(ConsoleInterface::porcelain()) {
    // The state is turned into text and a mark here and not stored.
    const QString shown = text(state, checking, grantedText);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(porcelain_ ? 10 : 8);
    if (porcelain_) row->setContentsMargins(14, 10, 14, 10);
    else row->setContentsMargins(12, 9, 12, 9);
    QWidget* mark = nullptr;
    if (porcelain_) {
        bool pending = true;
        const Color colour = porcelainMark(state, &pending);
        mark = new SetupPorcelainStateMark(colour, pending, this);
        mark->setFixedSize(9, 9);
    } else {
        mark = new LED(this, true, lampColor(state), 8);
        mark->setFixedSize(mark->sizeHint());
    }
    label_ = guideLabel(shown, KitFonts::system(13, QFont::DemiBold), porcelain_ ? SetupPorcelain::text() : Console::text(), this);
    // The mark sits on the first line of the text.
    const int firstLine = QFontMetrics(label_->font()).height();
    auto* markColumn = new QVBoxLayout;
    // Centres the mark on the first line: with a line height of 17 and a mark of 9 it moves down
    // 4. A mark taller than the line stays at the top.
    markColumn->setContentsMargins(0, std::max(0, (firstLine - mark->height()) / 2), 0, 0);
    markColumn->addWidget(mark);
    // Takes up the spare height when the text wraps, so the mark stays beside the first line.
    markColumn->addStretch(1);
    row->addLayout(markColumn);
    row->addWidget(label_, 1);
    // Row and label carry the same name, so the status is announced as words and not left to the
    // mark's colour.
    setAccessibleName(shown);
    label_->setAccessibleName(shown);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Paints only the background; the mark and the label are child widgets drawn over it.
void StatusRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (porcelain_) {
        p.fillPath(Shapes::continuousRect(r, SetupPorcelain::panelRadius), Paint::qcolor(SetupPorcelain::chip()));
        Shapes::innerBorder(p, r, SetupPorcelain::panelRadius, 1, Paint::qcolor(SetupPorcelain::inkHairline()));
    } else {
        InsetWell::paint(p, r, 8);
    }
}

// MARK: TipRow

TipRow::TipRow(int number, const QString& text, QWidget* parent) : QWidget(parent), porcelain_(ConsoleInterface::porcelain()) {
    auto* row = new QHBoxLayout(this);
    QLabel* numeral = nullptr;
    if (porcelain_) {
        row->setContentsMargins(0, 9, 0, 10);  // 9 above and below, then the 1-point rule
        row->setSpacing(14);
        numeral = guideLabel(QString::number(number), SetupPorcelain::numeral(20), SetupPorcelain::text(), this);
        // A fixed column lines up the tips' text whatever the numeral's width.
        numeral->setFixedWidth(18);
        numeral->setAlignment(Qt::AlignRight | Qt::AlignTop);
    } else {
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        numeral = guideLabel(QString::number(number), KitFonts::monospaced(12, QFont::Bold), Console::cyan(), this);
        numeral->setFixedWidth(16);
        numeral->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    // guideLabel turns wrapping on; a numeral must stay on one line.
    numeral->setWordWrap(false);
    auto* tip = guideLabel(text, KitFonts::system(13), porcelain_ ? SetupPorcelain::secondary() : Console::textDim(), this);
    row->addWidget(numeral, 0, Qt::AlignTop);
    row->addWidget(tip, 1);
    // Joins numeral and text into one name, such as "2 " followed by the tip.
    setAccessibleName(QString::number(number) + " " + text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void TipRow::paintEvent(QPaintEvent*) {
    if (!porcelain_) return;
    QPainter p(this);
    // The rule takes the bottom pixel, which the larger lower margin keeps free of text. The
    // console look has no rule.
    p.fillRect(QRectF(0, height() - 1, width(), 1), Paint::qcolor(SetupPorcelain::hairline()));
}

// MARK: StepDots

StepDots::StepDots(Onboarding::Step step, QWidget* parent) : QWidget(parent), step_(step), porcelain_(ConsoleInterface::porcelain()) {
    // The dots have no text, so the position is given in words for accessibility.
    setAccessibleName(label(step));
    setFixedSize(sizeHint());
}

QString StepDots::label(Onboarding::Step step) {
    // Step values count from 0, so the step with value 0 reads as "Step 1".
    return QStringLiteral("Step %1 of %2").arg(int(step) + 1).arg(qsizetype(Onboarding::allSteps.size()));
}

QSize StepDots::sizeHint() const {
    const double n = double(Onboarding::allSteps.size());
    // n dots have n - 1 gaps between them. The extra 2 leaves one pixel on each side, which is why
    // painting starts at 1.
    return QSize(int(std::ceil(n * dot + (n - 1) * spacing)) + 2, int(dot) + 2);
}

void StepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double x = 1;
    for (Onboarding::Step s : Onboarding::allSteps) {
        const QRectF r(x, 1, dot, dot);
        const bool current = s == step_;
        if (porcelain_) {
            if (current) {
                p.setPen(Qt::NoPen);
                p.setBrush(Paint::qcolor(SetupPorcelain::text()));
                p.drawEllipse(r);
            } else {
                p.setPen(QPen(Paint::qcolor(SetupPorcelain::secondary()), 1));
                p.setBrush(Qt::NoBrush);
                // Half a pixel inwards keeps the 1-wide outline inside the dot's square, so hollow
                // and filled dots look the same size.
                p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        } else {
            p.setPen(Qt::NoPen);
            // The other dots use the same shape, faded to 0.4, so only colour marks the current
            // one.
            p.setBrush(current ? Paint::qcolor(Console::cyan()) : Paint::qcolor(Console::muted(), 0.4));
            p.drawEllipse(r);
        }
        x += dot + spacing;
    }
}

// MARK: SetupPorcelainWordmark

SetupPorcelainWordmark::SetupPorcelainWordmark(QWidget* parent) : QWidget(parent) {
    // Accessibility gets the name in normal case, although it is painted in capitals.
    setAccessibleName(QStringLiteral("Quillotone"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Shared by sizeHint and paintEvent, so the measured and the drawn text have the same tracking.
static QFont wordmarkFont() { return KitFonts::tracked(SetupPorcelain::display(30), 5.4); }

QSize SetupPorcelainWordmark::sizeHint() const {
    const QFontMetrics m(wordmarkFont());
    // The height is the text, a gap of 10 and the 1-high rule, matching where paintEvent puts
    // them.
    return QSize(m.horizontalAdvance(QStringLiteral("QUILLOTONE")) + 8, m.height() + 10 + 1);
}

void SetupPorcelainWordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = wordmarkFont();
    const QFontMetrics m(font);
    p.setFont(font);
    p.setPen(Paint::qcolor(SetupPorcelain::text()));
    p.drawText(QRectF(0, 0, width(), m.height()), Qt::AlignCenter, QStringLiteral("QUILLOTONE"));
    // Centres the 48-wide rule under the name: in a width of 300 it starts at 126.
    p.fillRect(QRectF((width() - 48) / 2.0, m.height() + 10, 48, 1), Paint::qcolor(SetupPorcelain::gold()));
}

}  // namespace quill
