/*
 * Builds two small editors that change sound settings held by the audio model. The delay editor
 * keeps a pending number in ms_: its stepper and keys change that number directly, typed text
 * reaches it only through commitDraft, and apply sends it to the model. The order commitDraft,
 * then apply, matters, since apply never looks at the text. The bass editor has no pending state:
 * each value its slider commits goes straight to the model, and its Done key only calls the
 * caller's function.
 */
#include "app/strips/speaker_editors.h"
#include "app/kit/plain_text.h"

#include "app/kit/chrome.h"
#include "app/kit/controls.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_popover.h"
#include "core/state/settings_file.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QPainterPath>
#include <algorithm>
#include <limits>

namespace quill {

namespace {
constexpr int margin = 12;
constexpr int spacing = 8;

QLabel* label(const QString& text, double size, QFont::Weight weight, const Color& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Labels can hold speaker names, and QLabel would otherwise guess the format and treat a name
    // that contains tags as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(KitFonts::system(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Paint::qcolor(colour));
    l->setPalette(pal);
    return l;
}

bool isLineBreak(QChar c) { return c == '\n' || c == '\r' || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029); }
// isSpace also accepts line breaks, so they are taken out again here: parse trims " 12 " to 12 but
// refuses "12" followed by a line feed.
bool trimmable(QChar c) { return c.isSpace() && !isLineBreak(c); }

// One arrow of the stepper.
class StepKey : public QAbstractButton {
public:
    StepKey(bool up, QWidget* parent) : QAbstractButton(parent), up_(up) {
        setAccessibleName(up ? QStringLiteral("Increment") : QStringLiteral("Decrement"));
        // Holding the arrow down repeats clicked, so the stepper keeps moving until it reaches the
        // end of its range.
        setAutoRepeat(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-point inset keeps the whole of the 1-point outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath body;
        body.addRoundedRect(r, 4, 4);
        p.fillPath(body, Paint::qcolor(Console::well(), isDown() ? 0.6 : 1));
        p.strokePath(body, QPen(Paint::qcolor(Console::hairline()), 1));
        const double cx = width() / 2.0, cy = height() / 2.0, s = 3;
        QPainterPath a;
        // A triangle 6 wide and 3 high around the centre. y grows downwards, so the up arrow has
        // its base at cy + 1.5 and its tip at cy - 1.5; the down arrow swaps the two.
        a.moveTo(cx - s, up_ ? cy + s / 2 : cy - s / 2);
        a.lineTo(cx + s, up_ ? cy + s / 2 : cy - s / 2);
        a.lineTo(cx, up_ ? cy - s / 2 : cy + s / 2);
        a.closeSubpath();
        p.fillPath(a, Paint::qcolor(Console::text(), isEnabled() ? 1 : 0.4));
    }

private:
    bool up_;
};
}  // namespace

// MARK: stepper

DelayStepper::DelayStepper(int minimum, int maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), up_(new StepKey(true, this)), down_(new StepKey(false, this)) {
    setFixedSize(sizeHint());
    // The two keys are stacked without a gap and together fill the fixed 18 by 24.
    up_->setGeometry(0, 0, 18, 12);
    down_->setGeometry(0, 12, 18, 12);
    connect(up_, &QAbstractButton::clicked, this, [this] { step(1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { step(-1); });
}

// Out-of-range values are pulled to the nearer end. No signal is sent, so setMs can call this
// while handling stepped without starting a loop.
void DelayStepper::setValue(int value) { value_ = std::clamp(value, minimum_, maximum_); }

void DelayStepper::step(int by) {
    const int next = std::clamp(value_ + by, minimum_, maximum_);
    // At either end the clamped value equals the old one, so a held arrow sends nothing more.
    if (next == value_) return;
    value_ = next;
    emit stepped(value_);
}

// MARK: delay editor

SpeakerDelayEditor::SpeakerDelayEditor(AudioModel& model, std::string uid, QString speakerName, std::function<void()> done,
                                       QWidget* parent)
    : QWidget(parent), model_(model), uid_(std::move(uid)), speakerName_(std::move(speakerName)), done_(std::move(done)) {
    setFixedWidth(editorWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addWidget(label(title(), 12, QFont::DemiBold, Console::text(), this));

    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("0"));
    field_->setFixedWidth(70);
    field_->setAccessibleName(title());
    // The filter sees key presses before the line edit does, which lets Return be handled here.
    field_->installEventFilter(this);
    row->addWidget(field_);
    stepper_ = new DelayStepper(SettingsFile::speakerDelayMin, SettingsFile::speakerDelayMax, this);
    stepper_->setAccessibleName(title());
    row->addWidget(stepper_);
    row->addWidget(label(QStringLiteral("0–1000"), 10, QFont::Normal, Console::muted(), this));
    row->addStretch(1);
    column->addLayout(row);

    auto* noteLabel = label(note, 10, QFont::Normal, Console::muted(), this);
    noteLabel->setWordWrap(true);
    column->addWidget(noteLabel);

    auto* keys = new QHBoxLayout;
    keys->setSpacing(spacing);
    noDelay_ = new ConsoleKey(QStringLiteral("No Delay"), this, ConsoleButtonStyle{false, std::nullopt, 8, true});
    doneKey_ = new ConsoleKey(QStringLiteral("Done"), this, ConsoleButtonStyle{true, std::nullopt, 8, true});
    keys->addWidget(noDelay_);
    keys->addStretch(1);
    keys->addSpacing(4);
    keys->addWidget(doneKey_);
    column->addLayout(keys);

    // A step counts from the held value, not from text still being typed: with 100 held and 250
    // typed, the up arrow gives 101 and setMs replaces the 250.
    connect(stepper_, &DelayStepper::stepped, this, [this](int v) { setMs(v); });
    // Sets the pending delay only; the model hears of it at the next apply.
    connect(noDelay_, &QAbstractButton::clicked, this, [this] { setMs(0); });
    // The draft has to be committed first, or apply would send the number held before the typing.
    // The caller's function comes last, when the model has already been given the delay.
    connect(doneKey_, &QAbstractButton::clicked, this, [this] {
        commitDraft();
        apply();
        if (done_) done_();
    });
    // Appearing: the model's delay.
    ms_ = model_.speakerDelay(uid_);
    stepper_->setValue(ms_);
    field_->setText(QString::number(ms_));
}

QString SpeakerDelayEditor::title() const { return QStringLiteral("Delay for ") + PlainText::isolated(speakerName_) + QStringLiteral(" (ms)"); }
QString SpeakerDelayEditor::draft() const { return field_->text(); }
QAbstractButton* SpeakerDelayEditor::noDelayButton() const { return noDelay_; }
QAbstractButton* SpeakerDelayEditor::doneButton() const { return doneKey_; }

// Narrows the window from..to over the text instead of copying it, then takes off the sign and
// reads what is left digit by digit.
std::optional<int64_t> SpeakerDelayEditor::parse(const QString& draft) {
    int from = 0, to = int(draft.size());
    while (from < to && trimmable(draft[from])) ++from;
    while (to > from && trimmable(draft[to - 1])) --to;
    // Blank text is no number, rather than 0; a sign with nothing after it is refused in the same
    // way below.
    if (from == to) return std::nullopt;
    bool negative = false;
    const QChar first = draft[from];
    if (first == '+' || first == '-' || first == QChar(0x2212) || first == QChar(0x2013)) {
        negative = first != '+';
        ++from;
    }
    if (from == to) return std::nullopt;
    // Magnitudes up to 2^63 (the most negative value); anything longer stops before it can overflow.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t value = 0;
    for (int i = from; i < to; ++i) {
        const char16_t c = draft[i].unicode();
        // Only the ASCII digits pass, so a decimal point, a second sign or a space inside the
        // number makes the whole text invalid.
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = c - '0';
        // Tests value * 10 + digit against the limit without computing it, so nothing can wrap.
        // For a positive number with value 922337203685477580, a 7 passes and gives exactly the
        // 64-bit maximum, while an 8 lowers the quotient to 922337203685477579 and is refused.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The most negative number has no positive counterpart in int64_t, so it is returned directly
    // instead of being made by negation.
    if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return int64_t(value);
}

// Keeps the pending number, the stepper and the text in step. It neither clamps ms_ nor tells the
// model: callers pass a number already in range, and apply does the sending.
void SpeakerDelayEditor::setMs(int ms) {
    ms_ = ms;
    stepper_->setValue(ms);
    field_->setText(QString::number(ms));
}

void SpeakerDelayEditor::commitDraft() {
    const auto typed = parse(field_->text());
    // Text that is not a number is dropped and the held delay shown again; ms_ stays as it was.
    if (!typed) {
        field_->setText(QString::number(ms_));
        return;
    }
    const int clamped = SettingsFile::clampSpeakerDelay(*typed);
    // Written back even when the number is unchanged, so "+0050" becomes "50". With a range of 0
    // to 1000, a typed 1500 shows as 1000.
    field_->setText(QString::number(clamped));
    if (clamped != ms_) setMs(clamped);
}

void SpeakerDelayEditor::apply() {
    // Comparing first makes repeated calls harmless: Return followed by Done sends the delay once,
    // provided the model then reports the value it was given.
    if (model_.speakerDelay(uid_) != ms_) model_.setSpeakerDelay(ms_, uid_);
}

bool SpeakerDelayEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so both are tested.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return in the field applies and leaves the popover open.
            commitDraft();
            apply();
            // Returning true consumes the key press, so neither the line edit nor a widget around
            // it acts on Return.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: bass editor

OutputBassEditor::OutputBassEditor(AudioModel& model, const AppEntry& entry, const RouteOutput& output, QString speakerName,
                                   std::function<void()> done, QWidget* parent)
    : QWidget(parent), model_(model), entry_(entry), output_(output), speakerName_(std::move(speakerName)), done_(std::move(done)) {
    setFixedWidth(editorWidth);
    // Read before the slider is built, since the slider starts from this value.
    bass_ = model_.equalizerSetting(entry_, output_.uid).bassDB;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    column->addWidget(label(title(), 12, QFont::DemiBold, Console::text(), this));
    // The slider scales with the console it was opened from.
    const ConsoleMetrics metrics = StripContext::metricsFor(parent);
    slider_ = new DetentSlider(QStringLiteral("Bass"), this, bass_, DetentSpec::bass(), metrics,
                               QString::fromStdString(entry_.id() + "|" + output_.uid),
                               PlainText::isolated(entry_.identity.name) + QStringLiteral(" bass on ") + PlainText::isolated(speakerName_));
    slider_->setFixedHeight(int(DetentSliderLaw::height(metrics)));
    column->addWidget(slider_);
    connect(slider_, &DetentSlider::committed, this, [this](float db) {
        // Kept here as well as sent, so that "Same on All Speakers" has the current value to pass
        // on.
        bass_ = db;
        model_.setBass(db, output_.uid, entry_);
    });
    auto* noteLabel = label(note, 10, QFont::Normal, Console::muted(), this);
    noteLabel->setWordWrap(true);
    column->addWidget(noteLabel);
    auto* keys = new QHBoxLayout;
    keys->setSpacing(spacing);
    sameOnAll_ = new ConsoleKey(QStringLiteral("Same on All Speakers"), this, ConsoleButtonStyle{false, std::nullopt, 8, true});
    doneKey_ = new ConsoleKey(QStringLiteral("Done"), this, ConsoleButtonStyle{true, std::nullopt, 8, true});
    keys->addWidget(sameOnAll_);
    keys->addStretch(1);
    keys->addSpacing(4);
    keys->addWidget(doneKey_);
    column->addLayout(keys);
    // This overload names no speaker, and so gives the application as a whole the bass shown here.
    connect(sameOnAll_, &QAbstractButton::clicked, this, [this] { model_.setBass(bass_, entry_); });
    connect(doneKey_, &QAbstractButton::clicked, this, [this] {
        if (done_) done_();
    });
}

QAbstractButton* OutputBassEditor::sameOnAllButton() const { return sameOnAll_; }
QAbstractButton* OutputBassEditor::doneButton() const { return doneKey_; }

}  // namespace quill
