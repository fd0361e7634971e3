/*
 * Shows the calibration model as a dialog whose whole content is thrown away and built anew when
 * the model or the theme changes. Change signals only queue a rebuild, so several in a row cost
 * one. User actions go the other way: ticks, Start and Cancel call the model, while Apply passes
 * its delays to the application model and returns the summary. The outputs are loaded at the first
 * show, and closing, hiding or destroying the sheet cancels a running measurement.
 */
#include "app/setup/calibration_sheet.h"

#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/setup/setup_guide_rows.h"
#include "core/hardware/devices.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quill {

using Kind = CalibrationModel::RowState::Kind;

std::set<std::string> AudioModelCalibrationAudio::speakersInUse() const { return model_.speakersInUse(); }

std::string AudioModelCalibrationAudio::applyCalibration(const std::map<std::string, int>& delays,
                                                         const std::map<std::string, std::string>& names) {
    return model_.applyCalibration(delays, names);
}

// The first rebuild runs directly rather than through the queue, so the three button pointers are
// valid as soon as the constructor returns.
CalibrationSheet::CalibrationSheet(std::unique_ptr<CalibrationAudio> audio, QWidget* parent,
                                   std::shared_ptr<SpeakerMeasurer> runner)
    : QDialog(parent), audio_(std::move(audio)), cal_(std::make_unique<CalibrationModel>(std::move(runner))) {
    setWindowTitle(QStringLiteral("Calibrate Speakers"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The dialog takes the size its layout asks for, so its height follows the content when a
    // rebuild adds a row or a message.
    root->setSizeConstraint(QLayout::SetFixedSize);
    for (auto signal : {&CalibrationModel::rowsChanged, &CalibrationModel::runningChanged, &CalibrationModel::messageChanged,
                        &CalibrationModel::appliedChanged})
        connect(cal_.get(), signal, this, &CalibrationSheet::scheduleRebuild);
    connect(&ThemeState::shared(), &ThemeState::changed, this, &CalibrationSheet::scheduleRebuild);
    rebuild();
}

// Needed besides hideEvent(): once this destructor has run, a hide from the base class no longer
// reaches the override, and a sheet that was never shown gets no hide at all.
CalibrationSheet::~CalibrationSheet() { cal_->cancel(); }

// The returned sheet deletes itself on close, so the caller must not delete it or keep the pointer
// past that. The adapter holds a plain reference to the model, which must stay alive while the
// sheet is used.
CalibrationSheet* CalibrationSheet::present(AudioModel& model, QWidget* parent) {
    auto* sheet = new CalibrationSheet(std::make_unique<AudioModelCalibrationAudio>(model), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Guarded pointer, since the model may be gone by the time finished arrives.
    QPointer<AudioModel> audio(&model);
    connect(sheet, &QDialog::finished, sheet, [audio] {
        if (audio && audio->showingCalibration()) audio->setShowingCalibration(false);
    });
    sheet->open();
    return sheet;
}

Color CalibrationSheet::markColour(const CalibrationModel::RowState& state) {
    switch (state.kind) {
        case Kind::measured: return SetupPorcelain::good();
        case Kind::failed: return SetupPorcelain::bad();
        case Kind::waiting:
        case Kind::measuring: return SetupPorcelain::waiting();
        case Kind::idle: return SetupPorcelain::none();
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a new kind that is not handled.
    return SetupPorcelain::none();
}

// True for idle, waiting and measuring, the states without an outcome yet.
bool CalibrationSheet::markPending(const CalibrationModel::RowState& state) {
    return state.kind != Kind::measured && state.kind != Kind::failed;
}

// If rows, running state and message change in one go, the first signal queues the rebuild and the
// other two return early. The delay also lets a button's click handler finish before that button
// is replaced.
void CalibrationSheet::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // With the sheet as context, a timer still pending when the sheet is destroyed does not fire.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// Makes a button in the current look; it has no parent until a layout adopts it. Only the
// porcelain look uses primary.
QAbstractButton* CalibrationSheet::button(const QString& title, bool primary, const char* name) {
    QAbstractButton* b = porcelain_ ? static_cast<QAbstractButton*>(new SetupPorcelainButton(title, nullptr, primary, false))
                                    : static_cast<QAbstractButton*>(new QPushButton(title));
    // In a dialog, push buttons are auto-default and Enter would click one of them. Enter is
    // reserved for Apply in keyPressEvent().
    if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);
    b->setObjectName(QString::fromLatin1(name));
    // Reachable with Tab, but a mouse click does not move the focus here.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// Builds the list from the model's current rows. Both looks share the tick box and the status; the
// heading, the rules and the coloured mark are porcelain only.
void CalibrationSheet::addRows(QVBoxLayout* column) {
    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(porcelain_ ? 0 : 8);
    const auto rule = [] {
        auto* r = new SetupPorcelainRule;
        r->setFixedHeight(1);
        r->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return r;
    };
    if (porcelain_) {
        list->addWidget(new SetupPorcelainHeading(QStringLiteral("Speakers")));
        list->addSpacing(6);
        list->addWidget(rule());
    }
    for (const auto& row : cal_->rows()) {
        auto* line = new QWidget;
        line->setObjectName(QString::fromStdString("row:" + row.id));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, porcelain_ ? 8 : 0, 0, porcelain_ ? 8 : 0);
        h->setSpacing(porcelain_ ? 10 : 8);
        const QString name = QString::fromStdString(row.name);
        auto* tick = new QCheckBox(name);
        tick->setObjectName(QStringLiteral("tick"));
        // Set before toggled is connected, so filling in the box does not write back to the model
        // and cause another rebuild.
        tick->setChecked(row.ticked);
        // The choice of speakers is locked while a measurement runs.
        tick->setEnabled(!cal_->running());
        tick->setAccessibleName(QStringLiteral("Calibrate ") + name);
        tick->setToolTip(QStringLiteral("Calibrate ") + name);
        tick->setFont(porcelain_ ? SetupPorcelain::ui(12.5) : KitFonts::system(13));
        QPalette palette = tick->palette();
        palette.setColor(QPalette::WindowText, Paint::qcolor(porcelain_ ? SetupPorcelain::text() : Console::text()));
        tick->setPalette(palette);
        // Copied, because the handler outlives this loop and the row it refers to.
        const std::string id = row.id;
        connect(tick, &QCheckBox::toggled, this, [this, id](bool on) { cal_->setTicked(id, on); });
        h->addWidget(tick);
        h->addSpacing(8);
        const QString status = QString::fromStdString(cal_->status(row));
        auto* label = new TwoLineLabel(status, porcelain_ ? SetupPorcelain::readout(11) : KitFonts::system(11),
                                       porcelain_ ? SetupPorcelain::secondary() : Console::muted());
        label->setObjectName(QStringLiteral("status"));
        // Always two lines high, so a status that grows from one line to two does not shift the
        // rows below.
        label->setFixedHeight(2 * QFontMetrics(label->font()).lineSpacing());
        label->setAccessibleName(name + QStringLiteral(": ") + status);
        h->addWidget(label, 1);
        if (porcelain_) {
            auto* mark = new SetupPorcelainStateMark(markColour(row.state), markPending(row.state));
            mark->setObjectName(QStringLiteral("mark"));
            mark->setFixedSize(9, 9);
            h->addWidget(mark);
        }
        list->addWidget(line);
        if (porcelain_) list->addWidget(rule());
    }
    column->addLayout(list);
}

// Replaces the content widget and everything in it. first_, start_ and apply_ then point to new
// buttons, so callers should fetch them again rather than keep them.
void CalibrationSheet::rebuild() {
    // Cleared first, so a change signalled during the rebuild queues another one.
    rebuildQueued_ = false;
    porcelain_ = ConsoleInterface::porcelain();
    // Must be read before the old content is hidden, as hiding moves the focus away.
    const bool hadFocus = content_ && content_->isAncestorOf(focusWidget());
    if (content_) {
        // The old content may hold the widget whose event is still being handled, so it is deleted
        // later. Hiding it keeps it out of the layout and off the screen until then.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(content_);
    const int inset = porcelain_ ? 24 : 20;
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(porcelain_ ? 14 : 12);
    const Color text = porcelain_ ? SetupPorcelain::text() : Console::text();
    const Color secondary = porcelain_ ? SetupPorcelain::secondary() : Console::muted();

    auto* title = guideLabel(QStringLiteral("Calibrate Speakers"),
                             porcelain_ ? SetupPorcelain::display(22) : KitFonts::system(17, QFont::DemiBold), text);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(guideLabel(QStringLiteral("Pause calls and music; this computer will play clicks. Each ticked speaker plays six "
                                                "short clicks in turn while the computer's microphone listens. Keep the computer where you "
                                                "sit and the room quiet."),
                                 porcelain_ ? SetupPorcelain::ui(12) : KitFonts::system(12), secondary));
    addRows(column);
    if (cal_->message()) {
        auto* message = guideLabel(QString::fromStdString(*cal_->message()),
                                   porcelain_ ? SetupPorcelain::ui(11.5) : KitFonts::system(11), text);
        message->setObjectName(QStringLiteral("message"));
        column->addWidget(message);
    }
    column->addWidget(guideLabel(QStringLiteral("Apply sets each speaker's own delay and turns Sync Speakers Automatically off."),
                                 porcelain_ ? SetupPorcelain::ui(11) : KitFonts::system(10), secondary));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Once the result is applied there is nothing left to cancel, so the same button reads Done.
    // Its action stays dismiss() in both cases.
    first_ = button(cal_->applied() ? QStringLiteral("Done") : QStringLiteral("Cancel"), false, "first");
    first_->setAccessibleName(cal_->applied() ? QStringLiteral("Done") : QStringLiteral("Cancel calibration"));
    connect(first_, &QAbstractButton::clicked, this, &CalibrationSheet::dismiss);
    start_ = button(cal_->running() ? QStringLiteral("Measuring…") : QStringLiteral("Start"), false, "start");
    start_->setAccessibleName(QStringLiteral("Start calibration"));
    // Needs at least one ticked speaker and no measurement under way.
    start_->setEnabled(!cal_->running() && cal_->tickedCount() > 0);
    connect(start_, &QAbstractButton::clicked, this, [this] { cal_->start(); });
    apply_ = button(QStringLiteral("Apply"), true, "apply");
    apply_->setAccessibleName(QStringLiteral("Apply the measured delays"));
    apply_->setEnabled(cal_->canApply());
    connect(apply_, &QAbstractButton::clicked, this, &CalibrationSheet::apply);
    for (auto* b : {first_, start_, apply_}) b->setToolTip(b->accessibleName());
    buttons->addWidget(first_);
    buttons->addStretch(1);
    buttons->addSpacing(8);
    buttons->addWidget(start_);
    buttons->addWidget(apply_);
    column->addLayout(buttons);

    layout()->addWidget(content_);
    content_->show();
    // The focused widget belonged to the old content. Focus goes to the dialog itself, so Enter
    // and Escape keep working.
    if (hadFocus) setFocus();
    // The background is painted by the dialog, not the content, and has to follow a change of
    // theme.
    update();
}

// Checks canApply() itself because it is public and can be called without the button, whose
// enabled state would otherwise guard it.
void CalibrationSheet::apply() {
    if (!cal_->canApply()) return;
    const std::string summary = audio_->applyCalibration(cal_->delays(), cal_->names());
    cal_->markApplied(summary);
}

// Calls the base class by name: the reject() override leads back here and would recurse without
// end.
void CalibrationSheet::dismiss() {
    cal_->cancel();
    QDialog::reject();
}

// Escape and the window's close button arrive here through QDialog, so they act like the first
// button.
void CalibrationSheet::reject() { dismiss(); }

// Loads the outputs once. A sheet that is hidden and shown again keeps its rows and ticks instead
// of starting afresh.
void CalibrationSheet::showEvent(QShowEvent* event) {
    if (!loaded_) {
        loaded_ = true;
        cal_->load(Devices::outputs(), audio_->speakersInUse());
    }
    QDialog::showEvent(event);
}

// Pressing Cancel on a presented sheet reaches cancel() three times: from dismiss(), here and in
// the destructor. It therefore has to tolerate repeated calls.
void CalibrationSheet::hideEvent(QHideEvent* event) {
    // However the sheet goes away, no measurement outlives it.
    cal_->cancel();
    QDialog::hideEvent(event);
}

void CalibrationSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (cal_->canApply()) apply();
        // Accepted even when there is nothing to apply, so Enter never falls through to QDialog's
        // default button handling.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape calls reject(): the first button
}

// The porcelain gradient runs from corner to corner, the console one straight down.
void CalibrationSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect());
    if (ConsoleInterface::porcelain()) p.fillRect(r, Paint::linear(SetupPorcelain::ground(), r.topLeft(), r.bottomRight()));
    else p.fillRect(r, Paint::linear(Gradient::even({Console::panelTop(), Console::panelBottom()}), r.topLeft(), r.bottomLeft()));
}

}  // namespace quill
