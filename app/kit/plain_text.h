#pragma once
// Names and other outside text (app names from the sound server or a .desktop file, scene names from an
// imported file, device names) are shown as the characters they are, never as markup: Qt's labels and
// tooltips guess at rich text, and a name like "<img src=/dev/zero>" would make them read that file.
// Only the program's own texts may be rich.

#include <QRect>
#include <QString>

#include <string>

class QHelpEvent;
class QLabel;
class QMessageBox;
class QWidget;

namespace quill::PlainText {

// A name to put into a text with other words: isolated (FSI ... PDI) where it holds right-to-left letters
// or direction marks, so that its own direction marks end with it. An unclosed U+202E in a name would otherwise turn the rest of the text around (" · Playing"
// read as "gniyalP · "). The name's marks are balanced first: a closing mark it has no opener for (which
// would close the isolate early) is dropped, and the openers it leaves open are closed.
QString isolated(const QString& name);
QString isolated(const std::string& name);

// For the text of a menu item or button: '&' would otherwise mark a shortcut letter and vanish.
QString mnemonicSafe(const QString& text);

// Every label of a message box (text and informative text) shows plain text; call it once the texts are set.
void plainMessageBox(QMessageBox& box);

// Installs, once, an application-wide filter that shows every widget's and menu item's tooltip as plain
// text. The program installs it at start; views work without it, but their tooltips then guess.
void installToolTips();

// A widget whose tooltip depends on the point the pointer rests on (a part of it with help of its own).
// The filter asks it, and so does the refresh of a tooltip on screen.
class ToolTipSource {
public:
    virtual ~ToolTipSource() = default;
    // The tooltip at `pos` (widget coordinates), and the part of the widget it holds for.
    virtual QString toolTipAt(const QPoint& pos, QRect& area) const = 0;
};

// While `widget`, or a control within it, is off (disabled), its tooltip tells `reason` instead of what
// the control does; an empty reason gives the controls their own tooltips back.
void setOffReason(QWidget* widget, const QString& reason);

// Shows the tooltip a widget's help event asks for, as plain text (the filter's own way, for a widget
// that handles its help events itself). False when the widget has none there.
bool showToolTip(QWidget* widget, const QHelpEvent& help);

// When the tooltip on screen was shown here for this widget or one of its parents, it is shown again
// with what that widget tells now at the point it was opened at (gone when it tells nothing). False when
// the tooltip on screen is not one of these.
bool refreshShownToolTip(QWidget* widget);

}  // namespace quill::PlainText
