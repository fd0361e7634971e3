/*
 * Draws the setup guide as one widget subtree that is thrown away and built again from the model
 * after a change. A model, output or theme signal reaches scheduleRebuild(), which queues one
 * rebuild(); that reads the interface style, picks the page builder for the current step and ends
 * with the footer. Clicks go the other way: each handler calls the model, and the screen changes
 * when the model's signal comes back. The builders rely on porcelain_ being set first, and the
 * footer sets primary_, the button that Return presses.
 */
#include "app/setup/setup_guide_view.h"

#include "app/setup/permission_probe.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/setup/setup_guide_rows.h"
#include "platform/desktop/preference_store.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace quill {

using Step = Onboarding::Step;

// MARK: PlainTextButton

PlainTextButton::PlainTextButton(const QString& text, const Color& color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(text);
    setFont(KitFonts::system(13));
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key only: a mouse click presses the button without moving keyboard
    // focus to it.
    setFocusPolicy(Qt::TabFocus);
}

QSize PlainTextButton::sizeHint() const {
    // The 8 added each way leaves 4 on every side of the centred text. Measuring with font() keeps
    // the size in step with what paintEvent() draws.
    const QFontMetrics m(font());
    return QSize(m.horizontalAdvance(text()) + 8, m.height() + 8);
}

void PlainTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    // Pressing lowers the second argument from 1.0 to 0.6. Nothing else here shows the press, and
    // no focus or hover mark is drawn.
    p.setPen(Paint::qcolor(color_, isDown() ? 0.6 : 1.0));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// MARK: SetupGuideView

SetupGuideView::SetupGuideView(SetupGuideModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedSize(pageWidth, pageHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // The loop needs these signals to share one member pointer type, so a signal with other
    // arguments has to be connected on its own, as the ones below are.
    for (auto signal : {&SetupGuideModel::stepChanged, &SetupGuideModel::permissionChanged, &SetupGuideModel::checkingChanged,
                        &SetupGuideModel::chimeChanged, &SetupGuideModel::heardChanged, &SetupGuideModel::outputUIDChanged})
        connect(&model_, signal, this, &SetupGuideView::scheduleRebuild);
    // The speaker list and the name in the hearing question both come from the outputs, so a
    // speaker that is plugged in or removed has to redraw the page.
    connect(&model_.audio(), &GuideAudio::outputsChanged, this, &SetupGuideView::scheduleRebuild);
    connect(&ThemeState::shared(), &ThemeState::changed, this, &SetupGuideView::scheduleRebuild);
    // Return and Enter press the primary button, the window's default.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Window context lets the key work while the focus is on another widget of the window,
        // such as the speaker picker. A shortcut that fires consumes the key press, so
        // keyPressEvent() does not click a second time.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &SetupGuideView::pressPrimary);
    }
    // Built directly and not queued, so primaryButton() is valid as soon as the constructor
    // returns.
    rebuild();
}

void SetupGuideView::pressPrimary() {
    if (primary_ && primary_->isEnabled()) primary_->click();
}

// Return that no shortcut took (the window not active, say) still presses the primary button.
void SetupGuideView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        pressPrimary();
        // Accepting stops the key from travelling on to a parent widget, even when the primary
        // button was disabled and nothing was pressed.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SetupGuideView::scheduleRebuild() {
    // A control may be the sender: rebuild once, after its event is done.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // If three signals arrive during one event, the first sets the flag and the other two return,
    // so a single rebuild sees the final state. Passing this as the context drops the call if the
    // view is destroyed before the timer fires.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

QString SetupGuideView::outputName() const {
    for (const auto& o : model_.audio().outputs())
        if (o.id == model_.outputUID()) return QString::fromStdString(o.name);
    return QStringLiteral("that speaker");
}

QAbstractButton* SetupGuideView::guideButton(const QString& text, bool lit, const char* name) {
    // The button is made without a parent; the layout it is added to gives it one, so a caller
    // must add it. Lit is a matter of looks and does not enable or disable anything.
    ConsoleButtonStyle style;
    style.lit = lit;
    QAbstractButton* button = porcelain_ ? static_cast<QAbstractButton*>(new SetupPorcelainButton(text, nullptr, lit, false))
                                         : static_cast<QAbstractButton*>(new ConsoleKey(text, nullptr, style));
    button->setObjectName(QString::fromLatin1(name));
    // Keeps the lit state readable from outside through the common QAbstractButton type, whichever
    // of the two button classes was made.
    button->setProperty("lit", lit);
    button->setAccessibleName(text);
    button->setToolTip(text);
    return button;
}

QWidget* SetupGuideView::title(const QString& text) {
    auto* label = guideLabel(text, porcelain_ ? SetupPorcelain::display(24) : KitFonts::system(17, QFont::DemiBold),
                             porcelain_ ? SetupPorcelain::text() : Console::text());
    label->setObjectName(QStringLiteral("title"));
    return label;
}

QWidget* SetupGuideView::prose(const QString& text, double size) {
    // Differs from note() only in the console interface, where this takes textDim and note() takes
    // muted; in porcelain both use the secondary colour.
    return guideLabel(text, KitFonts::system(size), porcelain_ ? SetupPorcelain::secondary() : Console::textDim());
}

QWidget* SetupGuideView::note(const QString& text, double size) {
    return guideLabel(text, KitFonts::system(size), porcelain_ ? SetupPorcelain::secondary() : Console::muted());
}

QWidget* SetupGuideView::emphasis(const QString& text) {
    auto* label = guideLabel(text, KitFonts::system(13, QFont::DemiBold), porcelain_ ? SetupPorcelain::text() : Console::text());
    // Turns off the wrapping guideLabel() gives, so that the question stays on one line beside its
    // Yes and No buttons.
    label->setWordWrap(false);
    return label;
}

static QHBoxLayout* buttonRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

void SetupGuideView::rebuild() {
    // Cleared before the work starts: a signal that arrives while the page is being built can then
    // queue another rebuild instead of being lost.
    rebuildQueued_ = false;
    porcelain_ = ConsoleInterface::porcelain();
    if (content_) {
        // Layouts skip hidden widgets, so the old page gives up its space at once although it is
        // deleted only when control returns to the event loop.
        content_->hide();
        content_->deleteLater();
    }
    // The old button goes with the old page. Clearing the pointer here keeps pressPrimary() from
    // clicking it before buildFooter() sets the new one.
    primary_ = nullptr;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 34, 0, 0);
    column->setSpacing(0);
    column->addWidget(new StepDots(model_.step()), 0, Qt::AlignHCenter);
    column->addSpacing(14);

    auto* pageWidget = new QWidget;
    pageWidget->setObjectName(QStringLiteral("page"));
    auto* page = new QVBoxLayout(pageWidget);
    page->setContentsMargins(28, 0, 28, 0);
    page->setSpacing(model_.step() == Step::welcome ? 14 : 12);
    switch (model_.step()) {
        case Step::welcome: buildWelcome(page); break;
        case Step::permission: buildPermission(page); break;
        case Step::testTone: buildTestTone(page); break;
        case Step::done: buildDone(page); break;
    }
    // The stretch takes the height left inside the page and keeps its text at the top; the stretch
    // factor of 1 below gives the page the column's spare height, which holds the footer at the
    // bottom edge.
    page->addStretch(1);
    column->addWidget(pageWidget, 1);
    if (porcelain_) {
        auto* ruleRow = new QHBoxLayout;
        ruleRow->setContentsMargins(28, 0, 28, 0);
        auto* rule = new SetupPorcelainRule;
        rule->setFixedHeight(1);
        rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ruleRow->addWidget(rule);
        column->addLayout(ruleRow);
    }
    column->addWidget(buildFooter());
    layout()->addWidget(content_);
    // A child made after its parent came on screen starts hidden. Showing it here swaps the pages
    // in the same turn that hid the old one.
    content_->show();
    // The background belongs to this widget and not to content_, so a change of look needs a
    // repaint of its own.
    update();
}

void SetupGuideView::buildWelcome(QVBoxLayout* page) {
    QWidget* mark = porcelain_ ? static_cast<QWidget*>(new SetupPorcelainWordmark) : static_cast<QWidget*>(new Wordmark(nullptr, 34));
    mark->setObjectName(QStringLiteral("wordmark"));
    // The wordmark stands 6 points above the title.
    auto* top = new QVBoxLayout;
    // A nested layout is needed for the smaller gap, because the welcome page itself spaces its
    // items by 14.
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);
    top->addWidget(mark, 0, Qt::AlignHCenter);
    top->addWidget(title(QStringLiteral("Every app, on the speaker you choose.")));
    page->addLayout(top);
    page->addWidget(prose(QStringLiteral("Quillotone sends each app's sound to the speakers you pick, with its own volume and "
                                         "equalizer. Your computer's default output and device volumes stay as they are."), 13));
    page->addWidget(prose(QStringLiteral("Setting up takes two steps: allow Quillotone to hear apps, then play a test chime."), 13));
}

void SetupGuideView::buildPermission(QVBoxLayout* page) {
    page->addWidget(title(QStringLiteral("Allow Quillotone to hear apps")));
    // A sound server that never refuses leaves nothing to allow and no settings to open.
    if (!PermissionProbe::permissionNeeded()) {
        page->addWidget(prose(QStringLiteral("Quillotone hears each app's sound to play it on the speaker you choose. On this "
                                             "desktop's sound server that needs no permission. Nothing is recorded to disk "
                                             "and nothing leaves this computer."), 13));
        auto* status = new StatusRow(model_.permission(), model_.checking(),
                                     QStringLiteral("Nothing to allow here: Quillotone can hear apps."));
        status->setObjectName(QStringLiteral("status"));
        page->addWidget(status);
        return;
    }
    page->addWidget(prose(QStringLiteral("The sound server can refuse to let one app pick up another app's sound. Quillotone "
                                         "needs this to play an app on the speaker you choose. Nothing is recorded to disk "
                                         "and nothing leaves this computer."), 13));
    auto* status = new StatusRow(model_.permission(), model_.checking(), QStringLiteral("Allowed. Quillotone can hear apps."));
    status->setObjectName(QStringLiteral("status"));
    page->addWidget(status);
    // Once granted, the status line is the whole answer: the settings advice and both buttons are
    // left out, and the footer's button becomes the lit one.
    if (model_.permission().isGranted()) return;
    page->addWidget(prose(QStringLiteral("If it refuses, allow Quillotone in the desktop's sound settings. This window "
                                         "notices by itself when it is allowed."), 12));
    auto* row = buttonRow();
    // Lit as the suggested action while permission is missing, but Return still goes to the
    // footer's button, which then reads "Continue Anyway".
    auto* open = guideButton(QStringLiteral("Open Sound Settings"), true, "openSettings");
    connect(open, &QAbstractButton::clicked, this, [this] { model_.openSettings(); });
    auto* again = guideButton(QStringLiteral("Check Again"), false, "checkAgain");
    // Disabled while a check runs, so a second one cannot be started from here; the rebuild after
    // checkingChanged sets it again.
    again->setEnabled(!model_.checking());
    connect(again, &QAbstractButton::clicked, this, [this] { model_.checkPermission(); });
    row->addWidget(open);
    row->addWidget(again);
    row->addStretch(1);
    page->addLayout(row);
    page->addWidget(note(QStringLiteral("Allowed it and this still says waiting? Quit and reopen Quillotone; the sound "
                                        "server sometimes applies the change only to a fresh start."), 11));
}

void SetupGuideView::buildTestTone(QVBoxLayout* page) {
    page->addWidget(title(QStringLiteral("Play a test chime")));
    page->addWidget(prose(QStringLiteral("Quillotone plays a soft two-note chime on the speaker you pick here, and checks with the "
                                         "same tap it uses for apps that the system let it hear the chime. Turn that speaker up a little "
                                         "if needed."), 13));
    auto* row = buttonRow();
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("speaker"));
    picker->setAccessibleName(QStringLiteral("Speaker for the test chime"));
    picker->setToolTip(QStringLiteral("Speaker"));
    picker->setMaximumWidth(260);
    int selected = -1;
    for (const auto& o : model_.audio().outputs()) {
        // The id travels as item data because the handler must pass an id to the model, and the
        // name alone would not identify the speaker.
        picker->addItem(QString::fromStdString(o.name), QString::fromStdString(o.id));
        // The count already includes the item just added. If the second of three outputs is the
        // chosen one, the count is 2 and selected becomes 1.
        if (o.id == model_.outputUID()) selected = picker->count() - 1;
    }
    // A combo box selects its first item by itself when filled. Setting -1 here clears that, so no
    // speaker looks chosen when the model's UID is not in the list.
    picker->setCurrentIndex(selected);
    // activated is sent for a choice the user makes, not for setCurrentIndex(), so filling the
    // picker never writes back to the model.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        model_.setOutputUID(picker->itemData(index).toString().toStdString());
    });
    const bool playing = model_.chime().kind() == PermissionState::Kind::checking;
    auto* play = guideButton(playing ? QStringLiteral("Playing…") : QStringLiteral("Play Test Chime"), true, "play");
    // Three things block the chime: one already playing, a permission check in progress, or no
    // speaker chosen. A chosen UID that is no longer listed does not block it.
    play->setEnabled(!playing && !model_.checking() && !model_.outputUID().empty());
    connect(play, &QAbstractButton::clicked, this, [this] { model_.playChime(); });
    row->addWidget(picker);
    row->addWidget(play);
    row->addStretch(1);
    page->addLayout(row);

    const auto kind = model_.chime().kind();
    // Without a result there is nothing to report, so the page ends after the picker row.
    if (kind == PermissionState::Kind::unknown || kind == PermissionState::Kind::checking) return;
    auto* status = new StatusRow(model_.chime(), false, QStringLiteral("Quillotone's tap heard the chime."));
    status->setObjectName(QStringLiteral("status"));
    page->addWidget(status);
    // Asking what the user heard makes sense only after the tap has heard the chime; otherwise the
    // status line stands alone.
    if (!model_.chime().isGranted()) return;
    // heard() has three states: empty while unanswered, which asks the question, then true or
    // false. The order matters, as the next branch dereferences it.
    if (!model_.heard()) {
        auto* ask = buttonRow();
        auto* question = emphasis(QStringLiteral("Did you hear it on ") + outputName() + QStringLiteral("?"));
        question->setObjectName(QStringLiteral("question"));
        auto* yes = guideButton(QStringLiteral("Yes"), true, "yes");
        connect(yes, &QAbstractButton::clicked, this, [this] { model_.setHeard(true); });
        auto* no = guideButton(QStringLiteral("No"), false, "no");
        connect(no, &QAbstractButton::clicked, this, [this] { model_.setHeard(false); });
        ask->addWidget(question);
        ask->addWidget(yes);
        ask->addWidget(no);
        ask->addStretch(1);
        page->addLayout(ask);
    } else if (*model_.heard()) {
        auto* set = emphasis(QStringLiteral("All set."));
        set->setObjectName(QStringLiteral("answer"));
        page->addWidget(set);
    } else {
        // A "No" leaves the play button and picker above in place for another try, and the
        // footer's Continue stays unlit but usable.
        auto* help = prose(QStringLiteral("Quillotone played the chime and heard it, so the sound was sent to ") + outputName() +
                               QStringLiteral(". Check that it is switched on, connected and not muted, and that its own volume "
                                              "is up, then play the chime again, or pick another speaker."), 12);
        help->setObjectName(QStringLiteral("answer"));
        page->addWidget(help);
    }
}

void SetupGuideView::buildDone(QVBoxLayout* page) {
    page->addWidget(title(QStringLiteral("Ready")));
    auto* tips = new QVBoxLayout;
    tips->setContentsMargins(0, 0, 0, 0);
    tips->setSpacing(porcelain_ ? 0 : 8);
    tips->addWidget(new TipRow(1, QStringLiteral("Play something in any app. It appears on the console as a channel strip.")));
    tips->addWidget(new TipRow(2, QStringLiteral("Under Outputs on its strip, choose a speaker. The sound moves straight away.")));
    // Where the mixer is on this desktop: the tray icon, else the Window menu and its chord.
    const bool tray = model_.audio().desktop().tray;
    const QString mixer = QString::fromStdString(PlatformWords::mixerPlace(tray));
    // With a tray the sentence starts "The tray icon has"; without one it starts with the place
    // named by mixerPlace() and "opens". Both run into the same ending.
    tips->addWidget(new TipRow(3, (tray ? QStringLiteral("The tray icon has") : mixer + QStringLiteral(" opens")) +
                                      QStringLiteral(" a small mixer for everyday changes: volume, mute and output per app.")));
    page->addLayout(tips);
    page->addWidget(note(QStringLiteral("This guide is in Help › Setup Guide whenever you want it again."), 12));
}

QWidget* SetupGuideView::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(28, 18, 28, 18);
    row->setSpacing(8);
    const Step step = model_.step();
    // The last page has no skip button: its primary button already calls complete(), the same call
    // that skipping makes.
    if (step != Step::done) {
        auto* skip = new PlainTextButton(QStringLiteral("Skip Setup"), porcelain_ ? SetupPorcelain::secondary() : Console::muted());
        skip->setObjectName(QStringLiteral("skip"));
        skip->setToolTip(QStringLiteral("Close this guide. It stays in Help › Setup Guide."));
        skip->setAccessibleName(QStringLiteral("Skip Setup"));
        connect(skip, &QAbstractButton::clicked, this, [this] { model_.complete(); });
        row->addWidget(skip);
    }
    // The stretch stands between Skip and the other buttons, so Back and the primary button keep
    // to the right even on the last page, where Skip is absent.
    row->addStretch(1);
    if (step != Step::welcome) {
        auto* back = guideButton(QStringLiteral("Back"), false, "back");
        connect(back, &QAbstractButton::clicked, this, [this] {
            // The step is read at the time of the click. A raw value that matches no step falls
            // back to the welcome page.
            model_.go(Onboarding::stepFromRaw(int(model_.step()) - 1).value_or(Step::welcome));
        });
        row->addWidget(back);
    }
    QString text = QStringLiteral("Continue");
    bool lit = true;
    std::function<void()> action;
    switch (step) {
        case Step::welcome: action = [this] { model_.go(Step::permission); }; break;
        case Step::permission:
            // Permission changes only the look and the wording. The button stays enabled, so the
            // guide can be finished without a grant.
            lit = model_.permission().isGranted();
            if (!lit) text = QStringLiteral("Continue Anyway");
            action = [this] { model_.go(Step::testTone); };
            break;
        case Step::testTone:
            // Comparing with an optional holding true treats "not answered" and "No" alike: both
            // leave the button unlit, and neither stops the user from going on.
            lit = model_.heard() == std::optional<bool>(true);
            action = [this] { model_.go(Step::done); };
            break;
        case Step::done:
            text = QStringLiteral("Open Quillotone");
            action = [this] { model_.complete(); };
            break;
    }
    primary_ = guideButton(text, lit, "primary");
    // The connection ends when the button is deleted, so a rebuild has no old handlers to
    // disconnect.
    connect(primary_, &QAbstractButton::clicked, this, action);
    row->addWidget(primary_);
    return footer;
}

void SetupGuideView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect());
    // Asks for the current interface directly, since porcelain_ is refreshed only by rebuild().
    if (ConsoleInterface::porcelain()) {
        // Porcelain runs its gradient from corner to corner, the console from top to bottom.
        p.fillRect(r, Paint::linear(SetupPorcelain::ground(), r.topLeft(), r.bottomRight()));
    } else {
        p.fillRect(r, Paint::linear(Gradient::even({Console::panelTop(), Console::panelBottom()}), r.topLeft(), r.bottomLeft()));
    }
}

}  // namespace quill
