#include "app/kit/plain_text.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace quill::PlainText {

namespace {

// The widest line of a tooltip: a sentence of a dozen words stays on one line, a longer text wraps
// into a few lines of a comfortable length.
constexpr int kLineCharacters = 70;

// The tooltip in a form no guess can take for markup: escaped, its lines broken here and kept as they
// are. Left to itself, rich text is wrapped to a narrow box of four or five lines.
QString shownAsPlain(const QString& tip) {
    const QFont font = QToolTip::font();
    const double width = kLineCharacters * QFontMetricsF(font).averageCharWidth();
    QStringList lines;
    for (const QString& paragraph : tip.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed().toHtmlEscaped();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines << QString();
    }
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

// The tooltip this file last put on screen for a widget, to show it again when what it tells changes.
struct ShownTip {
    QPointer<QWidget> widget;
    QPoint pos;
    QPoint globalPos;
    QRect area;
    QString tip;    // as the widget tells it
    QString shown;  // as it is on screen
};

ShownTip& shownTip() {
    static ShownTip tip;
    return tip;
}

constexpr const char* kOffReason = "quillOffReason";

QString tipAt(QWidget* widget, const QPoint& pos, QRect& area) {
    if (!widget->isEnabled()) {
        for (const QWidget* w = widget; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
            const QString reason = w->property(kOffReason).toString();
            if (!reason.isEmpty()) {
                area = QRect();
                return reason;
            }
        }
    }
    if (const auto* source = dynamic_cast<const ToolTipSource*>(widget)) return source->toolTipAt(pos, area);
    area = QRect();
    return widget->toolTip();
}

void show(QWidget* widget, const QPoint& pos, const QPoint& globalPos, const QString& tip, const QRect& area) {
    ShownTip& shown = shownTip();
    shown = ShownTip{widget, pos, globalPos, area, tip, shownAsPlain(tip)};
    QToolTip::showText(globalPos, shown.shown, widget, area, widget->toolTipDuration());
}

class ToolTipFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            if (!menu->toolTipsVisible()) return false;
            QAction* action = menu->actionAt(help->pos());
            if (action == nullptr) return false;
            const QString tip = action->toolTip();
            // An action's tooltip defaults to its text, which the menu already shows.
            if (tip.isEmpty() || tip == QString(action->text()).remove(QLatin1Char('&'))) return false;
            QToolTip::showText(help->globalPos(), shownAsPlain(tip), menu, menu->actionGeometry(action));
            return true;
        }
        // A list's rows carry their tooltips in the model; the view would show them with a guess too.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget()); view != nullptr && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(help->pos());
            const QString tip = index.data(Qt::ToolTipRole).toString();
            if (tip.isEmpty()) return false;
            QToolTip::showText(help->globalPos(), shownAsPlain(tip), widget, view->visualRect(index));
            return true;
        }
        return showToolTip(widget, *help);
    }
};

}  // namespace

void setOffReason(QWidget* widget, const QString& reason) {
    widget->setProperty(kOffReason, reason.isEmpty() ? QVariant() : QVariant(reason));
}

bool showToolTip(QWidget* widget, const QHelpEvent& help) {
    QRect area;
    const QString tip = tipAt(widget, help.pos(), area);
    if (tip.isEmpty()) return false;
    show(widget, help.pos(), help.globalPos(), tip, area);
    return true;
}

bool refreshShownToolTip(QWidget* widget) {
    const ShownTip& shown = shownTip();
    if (!QToolTip::isVisible() || shown.widget == nullptr || QToolTip::text() != shown.shown) return false;
    if (shown.widget != widget && !shown.widget->isAncestorOf(widget)) return false;
    QRect area;
    const QString tip = tipAt(shown.widget, shown.pos, area);
    if (tip == shown.tip) return true;
    if (tip.isEmpty()) QToolTip::hideText();
    else show(shown.widget, shown.pos, shown.globalPos, tip, area);
    return true;
}

QString isolated(const QString& name) {
    constexpr char16_t kPDF = 0x202C, kFSI = 0x2068, kPDI = 0x2069;
    // Left-to-right and neutral text cannot turn the words around it: it stays as it is.
    const bool turns = std::any_of(name.begin(), name.end(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR: case QChar::DirAL: case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE:
        case QChar::DirRLO: case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI:
        case QChar::DirPDI: return true;
        default: return false;
        }
    });
    if (!turns) return name;
    QString out;
    out.reserve(name.size() + 4);
    out += QChar(kFSI);
    std::u16string open;  // the name's unclosed openers, innermost last
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == 0x202A || u == 0x202B || u == 0x202D || u == 0x202E || (u >= 0x2066 && u <= 0x2068)) {
            open += u;
        } else if (u == kPDF) {
            if (open.empty() || open.back() >= 0x2066) continue;  // nothing of its own to close
            open.pop_back();
        } else if (u == kPDI) {
            constexpr char16_t kIsolates[] = {0x2066, 0x2067, 0x2068, 0};
            const size_t isolate = open.find_last_of(kIsolates);
            if (isolate == std::u16string::npos) continue;  // would close ours
            open.resize(isolate);  // closes what was opened inside it as well
        }
        out += c;
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) out += QChar(*it >= 0x2066 ? kPDI : kPDF);
    out += QChar(kPDI);
    return out;
}

QString isolated(const std::string& name) { return isolated(QString::fromStdString(name)); }

QString mnemonicSafe(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void plainMessageBox(QMessageBox& box) {
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

void installToolTips() {
    static QPointer<ToolTipFilter> filter;
    if (filter || QCoreApplication::instance() == nullptr) return;
    filter = new ToolTipFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace quill::PlainText
