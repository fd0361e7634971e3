/*
 * Draws the console's "more" key and, on a click, builds a menu from the model's and the theme's
 * present values and pops it up under the key. Three helpers make the rows: a toggle, a command
 * and an exclusive picker, each tied to a callback that writes straight to the model or the theme.
 * Check marks, greyed rows and some labels are fixed while the menu is being built, so a change
 * made elsewhere shows at the next opening. The callbacks hold references, so the model and the
 * theme must outlive the menu.
 */
#include "app/console/more_menu.h"
#include "app/kit/plain_text.h"

#include "app/console/about_panel.h"
#include "app/console/console_symbols.h"
#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "core/hardware/duck_settings.h"
#include "core/hardware/route_clock.h"
#include "core/manager/output_anchor.h"
#include "core/rules/interface.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <cmath>

namespace quill {

namespace {
// A string_view need not end in a null byte, so its length is passed along.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The mark is set before the signal is connected, so building the menu never writes the value back
// to the model. The menu is the connection's context, so the callback goes when the menu does.
QAction* addToggle(QMenu* menu, const QString& text, bool on, std::function<void(bool)> set) {
    QAction* action = menu->addAction(PlainText::mnemonicSafe(text));
    action->setCheckable(true);
    action->setChecked(on);
    QObject::connect(action, &QAction::toggled, menu, [set = std::move(set)](bool value) { set(value); });
    return action;
}

// Returns the action so that the caller can grey it out in the same statement.
QAction* addCommand(QMenu* menu, const QString& text, std::function<void()> run) {
    QAction* action = menu->addAction(PlainText::mnemonicSafe(text));
    QObject::connect(action, &QAction::triggered, menu, [run = std::move(run)] { run(); });
    return action;
}

// A submenu of exclusive options, the current value marked; choosing one hands its value to `choose`.
template <class Value>
QMenu* addPicker(QMenu* menu, const QString& title, const std::vector<std::pair<QString, Value>>& options, const Value& current,
              std::function<void(const Value&)> choose) {
    // The title goes in as it is, while option texts pass through mnemonicSafe, since some are
    // device names in which an ampersand would otherwise be taken as a keyboard mnemonic.
    QMenu* sub = menu->addMenu(title);
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    for (const auto& [text, value] : options) {
        QAction* action = sub->addAction(PlainText::mnemonicSafe(text));
        action->setCheckable(true);
        // When no option equals the current value, such as an output that has left the list, no
        // row is marked.
        action->setChecked(value == current);
        group->addAction(action);
        // Listens to triggered, not toggled: in an exclusive group one choice toggles two rows,
        // the old one off and the new one on, and `choose` would run for both. Each row keeps its
        // own copy of `choose` and of its value, as the option list is gone by then.
        QObject::connect(action, &QAction::triggered, sub, [choose, value = value] { choose(value); });
    }
    return sub;
}
}  // namespace

MoreMenu::MoreMenu(AudioModel& model, ThemeState& theme, QWidget* parent)
    : QAbstractButton(parent), model_(model), theme_(theme) {
    setObjectName("moreMenu");
    setToolTip(QStringLiteral("More"));
    setAccessibleName(QStringLiteral("More"));
    // Reached with Tab, but a mouse click does not take the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    repaintOnThemeChange(this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        QMenu* shown = buildMenu();
        // popup returns at once, unlike exec, so the click handler ends while the menu is still
        // open.
        shown->popup(mapToGlobal(QPoint(0, height())));
    });
}

// Both comparisons are strict, so a tie keeps the smaller depth. At 9 the distances to 12 and 6
// are both 3, giving 6; at 15 the first step gives 12 and 18 is no nearer, so 12 stays; at 16 the
// distance 2 beats 4, giving 18.
float MoreMenu::shownDuckDepth(float d) {
    const float x = std::fabs(12 - d) < std::fabs(6 - d) ? 12.0f : 6.0f;
    return std::fabs(18 - d) < std::fabs(x - d) ? 18.0f : x;
}

QSize MoreMenu::sizeHint() const { return QSize(int(symbolSize) + 6, int(symbolSize) + 6); }

void MoreMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor ink = Paint::qcolor(isDown() ? Console::cyan() : Console::text(), isEnabled() ? 1.0 : 0.4);
    const QRectF square(QRectF(rect()).center() - QPointF(symbolSize / 2, symbolSize / 2), QSizeF(symbolSize, symbolSize));
    ConsoleSymbols::paint(p, QStringLiteral("ellipsis.circle"), square, ink);
}

QMenu* MoreMenu::buildMenu() {
    // Deferred deletion, because the old menu may still be delivering an event. Until the next
    // build the closed menu stays alive, which is why deletion on close is turned off below.
    if (menu_) menu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName("moreMenuItems");
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu_ = menu;
    AudioModel& m = model_;
    ThemeState& theme = theme_;

    addToggle(menu, QStringLiteral("Open at Login"), m.launchAtLogin(), [&m](bool on) { m.setLaunchAtLogin(on); });
    addToggle(menu, QStringLiteral("Guitar Strum on Launch"), m.launchSound(), [&m](bool on) { m.setLaunchSound(on); });
    addToggle(menu, QStringLiteral("Sky Look"), m.sky(), [&m](bool on) { m.setSky(on); });
    {
        std::vector<std::pair<QString, Interface>> options;
        for (Interface choice : InterfaceChoice::allCases) options.emplace_back(q(InterfaceChoice::title(choice)), choice);
        addPicker<Interface>(menu, QStringLiteral("Interface"), options, theme.interface(),
                          [&theme](const Interface& choice) { theme.setInterface(choice); });
    }
    addToggle(menu, QStringLiteral("Narrow Strips"), m.compactStrips(), [&m](bool on) { m.setCompactStrips(on); });
    addToggle(menu, QStringLiteral("Remember Solo After Quitting"), m.rememberSolo(), [&m](bool on) { m.setRememberSolo(on); });
    addToggle(menu, QStringLiteral("Sync Speakers Automatically"), m.alignOutputs(), [&m](bool on) { m.setAlignOutputs(on); });
    {
        std::vector<std::pair<QString, RouteClockMode>> options;
        for (RouteClockMode mode : allRouteClockModes) options.emplace_back(q(title(mode)), mode);
        addPicker<RouteClockMode>(menu, QStringLiteral("Route Clock"), options, m.routeClock(),
                               [&m](const RouteClockMode& mode) { m.setRouteClock(mode); });
    }
    addToggle(menu, QStringLiteral("Show Lock (Meta+Ctrl+Alt+L)"), m.showLock(), [&m](bool on) { m.setShowLock(on); });
    // Greyed while the show lock is on. The test runs once per build, so switching the lock
    // affects this row from the next opening.
    addCommand(menu, QStringLiteral("Set All Outputs to 48 kHz"), [&m] { m.setAllOutputsToShowRate(); })->setEnabled(!m.showLock());
    addCommand(menu, QStringLiteral("Reset Counters"), [&m] { m.resetCounters(); });
    addToggle(menu, QStringLiteral("Hold Computer Output on Built-in Speakers"), m.anchorOutput(), [&m](bool on) { m.setAnchorOutput(on); });
    {
        // The two fixed targets share one list with the real outputs, all told apart by their
        // string id.
        std::vector<std::pair<QString, std::string>> options{
            {QStringLiteral("Previous Computer Output"), std::string(OutputAnchor::everythingElsePrevious)},
            {QStringLiteral("Built-in Speakers"), std::string(OutputAnchor::everythingElseAnchor)}};
        for (const OutputChoice& o : m.outputs()) options.emplace_back(QString::fromStdString(o.name), o.id);
        // A submenu is greyed through its menuAction, the row that stands for it in the parent
        // menu.
        addPicker<std::string>(menu, QStringLiteral("Everything Else Plays On"), options, m.everythingElse(),
                            [&m](const std::string& target) { m.setEverythingElse(target); })
            ->menuAction()
            ->setEnabled(m.anchorOutput());
    }
    {
        std::vector<std::pair<QString, std::string>> options{{QStringLiteral("Automatic (Built-in)"), std::string()}};
        // Outputs that are not clock eligible are left out here, though the picker above lists
        // them.
        for (const OutputChoice& o : m.outputs())
            if (o.clockEligible) options.emplace_back(QString::fromStdString(o.name), o.id);
        addPicker<std::string>(menu, QStringLiteral("Clock Master"), options, m.clockMaster(),
                            [&m](const std::string& uid) { m.setClockMaster(uid); })
            ->menuAction()
            ->setEnabled(m.anchorOutput() && !m.showLock());
    }
    menu->addSeparator();
    addCommand(menu, QStringLiteral("Show Apps Taken Off the Console"), [&m] { m.showAllHidden(); })->setEnabled(!m.hiddenIDs().empty());
    // The label is chosen at build time, but the callback reads the flag again on the click and
    // flips whatever it finds.
    addCommand(menu, m.showingEvents() ? QStringLiteral("Hide Events") : QStringLiteral("Show Events"),
            [&m] { m.setShowingEvents(!m.showingEvents()); });
    addCommand(menu, QStringLiteral("Export Diagnostics\u2026"), [&m] { m.exportDiagnostics(); });
    addCommand(menu, QStringLiteral("Calibrate Speakers\u2026"), [&m] { m.setShowingCalibration(true); });
    // One copy serves the toggle, the marked depth and the greying of the picker, so the three
    // agree.
    const DuckSettings duck = m.duckSettings();
    addToggle(menu, QStringLiteral("Auto-Duck for Calls"), duck.enabled, [&m](bool on) { m.setDuckEnabled(on); });
    {
        // Depths are positive numbers although the labels show a minus. They must equal the values
        // shownDuckDepth returns, since the mark is placed by an exact float comparison.
        const std::vector<std::pair<QString, float>> options{
            {QStringLiteral("\u22126 dB"), 6.0f}, {QStringLiteral("\u221212 dB"), 12.0f}, {QStringLiteral("\u221218 dB"), 18.0f}};
        addPicker<float>(menu, QStringLiteral("Duck Depth"), options, shownDuckDepth(duck.depthDB),
                      [&m](const float& depth) { m.setDuckDepth(depth); })
            ->menuAction()
            ->setEnabled(duck.enabled);
    }
    // A status line without a callback, present when ducking was under way as the menu was built.
    if (m.isDucking()) menu->addAction(QStringLiteral("Ducking now"))->setEnabled(false);
    addCommand(menu, QStringLiteral("Help"), [&m] { m.setShowingHelp(true); });
    addCommand(menu, QStringLiteral("Setup Guide\u2026"), [&m] {
        // The hook is tested at the click, so the row does nothing while none is set.
        if (m.openSetupGuide) m.openSetupGuide();
    });
    addCommand(menu, QStringLiteral("About Quillotone"), [] { AboutPanel::show(); });
    return menu;
}

}  // namespace quill
