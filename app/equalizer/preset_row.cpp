/*
 * Builds the row of preset keys and the popover that names a new preset. The row makes its keys
 * from the built-in list and the store, and makes them again whenever the store emits
 * presetsChanged; a click hands the preset to the choose or chooseSaved callback. SAVE… opens the
 * popover, which checks its text at each change and sends an accepted name back through the saved
 * signal to the row's save callback. Deleting goes straight to the store, whose signal then brings
 * the row up to date. The lit key follows the setting last given to setCurrent, matched by name.
 */
#include "app/equalizer/preset_row.h"

#include "app/equalizer/equalizer_views.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "core/equalizer/equalizer.h"
#include "core/state/unicode_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quill {

namespace {
const QString starFilled = QStringLiteral("\u2605");
const QString starOpen = QStringLiteral("\u2606");
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// MARK: popover

SavePresetPopover::SavePresetPopover(UserPresetStore& store, const QString& name, QWidget* parent)
    : QWidget(parent, Qt::Popup), store_(store), field_(new QLineEdit(this)), note_(new QLabel(this)),
      cancel_(new ConsoleKey(QStringLiteral("Cancel"), this)),
      save_(new ConsoleKey(QStringLiteral("Save"), this, ConsoleButtonStyle{true, Console::amber(), 8, false})) {
    // Closing destroys the popover, so the row holds it in a QPointer, which becomes null by
    // itself.
    setAttribute(Qt::WA_DeleteOnClose);
    note_->setTextFormat(Qt::PlainText);  // may repeat a typed preset name
    repaintOnThemeChange(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(new SectionLabel(QStringLiteral("Save Preset"), this));
    field_->setPlaceholderText(QStringLiteral("Preset name"));
    field_->setFixedWidth(220);
    field_->setText(name);
    layout->addWidget(field_);
    note_->setFixedWidth(220);
    note_->setWordWrap(true);
    note_->setFont(KitFonts::system(10));
    layout->addWidget(note_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, &SavePresetPopover::edited);
    // textEdited comes from the user's edits and not from setText, so writing the cut text back
    // does not run this handler again. It does emit textChanged, which refreshes the note. Text
    // within the limit is left alone because setText would move the cursor to the end.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString cut = typed(text);
        if (cut != text) field_->setText(cut);
    });
    connect(field_, &QLineEdit::returnPressed, this, &SavePresetPopover::trySave);
    connect(save_, &QAbstractButton::clicked, this, &SavePresetPopover::trySave);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        // Set before close(), which hides the popover: hideEvent would otherwise emit cancelled a
        // second time.
        done_ = true;
        Q_EMIT cancelled();
        close();
    });
    // The name was set before textChanged was connected, so the first note and the state of the
    // Save key have to be worked out by hand.
    edited();
    field_->setFocus(Qt::PopupFocusReason);
}

// The length is measured by text::characterCount on the UTF-8 form, not in QString's UTF-16 units,
// so the field and cleanName apply the same limit. A text of exactly 24 characters comes back
// unchanged; the 25th is dropped.
QString SavePresetPopover::typed(const QString& text) {
    const std::string s = text.toStdString();
    if (text::characterCount(s) <= UserPresetStore::maxNameLength) return text;
    return q(text::prefixCharacters(s, UserPresetStore::maxNameLength));
}

// cleanName gives none both for a blank name and for a built-in one, so the second half looks at
// the trimmed text again to tell them apart: "  flat " is reported as a built-in name, while
// blanks alone get the length hint.
QString SavePresetPopover::noteText(const UserPresetStore& store, const QString& text) {
    const std::string s = text.toStdString();
    if (const auto clean = UserPresetStore::cleanName(s)) {
        // The note quotes the typed spelling, which is also the one that will be stored: typing
        // "my mix" over a saved "My Mix" finds it, since matching ignores case, and saving changes
        // the spelling.
        if (store.preset(*clean)) return QStringLiteral("Replaces your saved preset \u201c") + q(*clean) + QStringLiteral("\u201d.");
        return QStringLiteral("Saves the bands, bass and preamp.");
    }
    const std::string trimmed = text::trimWhitespace(s);
    if (!trimmed.empty() && UserPresetStore::isBuiltInName(trimmed))
        return QStringLiteral("That name belongs to a built-in preset.");
    return QStringLiteral("Up to %1 characters.").arg(UserPresetStore::maxNameLength);
}

// Takes the same branches as noteText, so the replacing and built-in notes are amber and the other
// two muted. A new kind of note there needs its case here.
bool SavePresetPopover::noteIsWarning(const UserPresetStore& store, const QString& text) {
    const std::string s = text.toStdString();
    if (const auto clean = UserPresetStore::cleanName(s)) return store.preset(*clean).has_value();
    const std::string trimmed = text::trimWhitespace(s);
    return !trimmed.empty() && UserPresetStore::isBuiltInName(trimmed);
}

void SavePresetPopover::edited() {
    const QString text = field_->text();
    note_->setText(noteText(store_, text));
    QPalette pal = note_->palette();
    pal.setColor(QPalette::WindowText,
                 Paint::qcolor(noteIsWarning(store_, text) ? Console::amber() : Console::muted()));
    note_->setPalette(pal);
    save_->setEnabled(UserPresetStore::cleanName(text.toStdString()).has_value());
}

void SavePresetPopover::trySave() {
    const auto clean = UserPresetStore::cleanName(field_->text().toStdString());
    // Return in the field leads here even while the Save key is disabled, so the name is checked
    // again.
    if (!clean) return;
    done_ = true;
    // Sent before close(), with done_ already set, so the hide that follows does not report a
    // cancel after a save.
    Q_EMIT saved(q(*clean));
    close();
}

void SavePresetPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        done_ = true;
        Q_EMIT cancelled();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs for every hide, including those after Save, Cancel and Escape; done_ tells whether an
// outcome has already been reported.
void SavePresetPopover::hideEvent(QHideEvent*) {
    // Dismissed by a click elsewhere: the same as Cancel.
    if (!done_) {
        done_ = true;
        Q_EMIT cancelled();
    }
}

void SavePresetPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    ChassisPlate::paint(p, QRectF(rect()));
}

// MARK: row

const std::vector<EqualizerPreset>& PresetRow::choices() {
    // Filled on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const std::vector<EqualizerPreset> list = [] {
        std::vector<EqualizerPreset> out;
        for (const auto& p : Equalizer::presets())
            if (p.name != "Flat") out.push_back(p);
        return out;
    }();
    return list;
}

PresetRow::PresetRow(UserPresetStore& store, QWidget* parent)
    : QWidget(parent), store_(store), stripHost_(new QWidget),
      saveKey_(new ConsoleKey(starOpen + QStringLiteral(" SAVE\u2026"), this,
                              ConsoleButtonStyle{false, Console::amber(), 8, false})) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SectionLabel(QStringLiteral("Presets"), this));
    layout->addSpacing(4);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the strip widen to the viewport, where the stretch after the last key keeps the keys to
    // the left.
    scroll->setWidgetResizable(true);
    // Keys on the sheet's plate: nothing of the scroll area is drawn.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"));
    strip_ = new QHBoxLayout(stripHost_);
    strip_->setContentsMargins(6, 0, 6, 0);
    // The shadow margins count towards the gap of 8 between keys: with margins of 3 on each side,
    // the layout's own spacing would be 2.
    strip_->setSpacing(8 - ConsoleKey::shadowMargins().left() - ConsoleKey::shadowMargins().right());
    // The scroll area takes ownership of the strip's host, which was made without a parent.
    scroll->setWidget(stripHost_);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroll->setFixedHeight(saveKey_->sizeHint().height());
    layout->addWidget(scroll, 1);
    layout->addWidget(saveKey_);
    saveKey_->setToolTip(QStringLiteral("Save the current curve, bass and preamp as a preset of your own"));
    connect(saveKey_, &QAbstractButton::clicked, this, &PresetRow::openSave);
    connect(&store_, &UserPresetStore::presetsChanged, this, &PresetRow::rebuild);
    rebuild();
}

void PresetRow::setCurrent(const EqualizerSetting& setting) {
    current_ = setting;
    relight();
}

void PresetRow::rebuild() {
    // deleteLater lets a key finish a signal it may still be emitting when a callback changes the
    // store.
    for (ConsoleKey* k : keys_) k->deleteLater();
    keys_.clear();
    while (strip_->count()) delete strip_->takeAt(0);
    for (const auto& preset : choices()) {
        auto* key = new ConsoleKey(q(preset.name).toUpper(), stripHost_);
        // relight compares this property, since the caption is upper-cased and no longer equals
        // the name.
        key->setProperty("presetName", q(preset.name));
        key->setToolTip(QStringLiteral("Apply the ") + q(preset.name) + QStringLiteral(" curve"));
        // The preset is captured by copy, and choose is tested at the click, so the callback can
        // be set after the row is built.
        connect(key, &QAbstractButton::clicked, this, [this, preset] {
            if (choose) choose(preset);
        });
        strip_->addWidget(key);
        keys_.push_back(key);
    }
    for (const auto& saved : store_.presets()) {
        auto* key = new ConsoleKey(starFilled + QStringLiteral(" ") + q(saved.name).toUpper(), stripHost_,
                                   ConsoleButtonStyle{false, Console::amber(), 8, false});
        key->setProperty("presetName", q(saved.name));
        key->setProperty("savedID", q(saved.id.string()));
        key->setToolTip(QStringLiteral("Apply your saved ") + q(saved.name) +
                        QStringLiteral(" preset (right-click to delete it)"));
        key->setContextMenuPolicy(Qt::CustomContextMenu);
        const Uuid id = saved.id;
        connect(key, &QWidget::customContextMenuRequested, this,
                [this, key, id](const QPoint& at) { showMenu(key, id, at); });
        // Only the id is captured and the preset is looked up at the click, so the callback gets
        // the store's present values, or is not called if the preset has gone.
        connect(key, &QAbstractButton::clicked, this, [this, id] {
            for (const auto& p : store_.presets())
                if (p.id == id && chooseSaved) {
                    chooseSaved(p);
                    return;
                }
        });
        strip_->addWidget(key);
        keys_.push_back(key);
    }
    strip_->addStretch(1);
    // The new keys have not yet been compared with the current setting.
    relight();
}

void PresetRow::relight() {
    for (ConsoleKey* key : keys_) {
        ConsoleButtonStyle style = key->buttonStyle();
        // An exact comparison, unlike the store's: "My Mix" does not light a key named "my mix". A
        // setting without a preset name lights none.
        style.lit = current_.presetName && q(*current_.presetName) == key->property("presetName").toString();
        if (style.lit != key->buttonStyle().lit) key->setStyle(style);
    }
}

void PresetRow::showMenu(ConsoleKey* key, const Uuid& id, QPoint at) {
    if (menu_) menu_->deleteLater();
    // The menu belongs to the row and not to the key, because deleting the preset rebuilds the row
    // and disposes of the key the menu was opened on.
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu_->addAction(QStringLiteral("Delete Preset"));
    connect(remove, &QAction::triggered, this, [this, id] { store_.remove(id); });
    // popup() returns at once; the position arrives in the key's own coordinates.
    menu_->popup(key->mapToGlobal(at));
}

// Offers the current name only if the store has a preset of that name, so saving again replaces
// it. After a built-in preset the field starts empty.
QString PresetRow::suggestedName() const {
    if (!current_.presetName) return {};
    if (!store_.preset(*current_.presetName)) return {};
    return q(*current_.presetName);
}

void PresetRow::openSave() {
    draftName_ = suggestedName();
    // A popover still open is closed first and reports itself as cancelled.
    if (popover_) popover_->close();
    popover_ = new SavePresetPopover(store_, draftName_, this);
    connect(popover_, &SavePresetPopover::saved, this, [this](const QString& name) {
        if (save) save(name.toStdString());
    });
    // Connected after the constructor has filled the field, which is why draftName_ is given its
    // first value above.
    connect(popover_->field(), &QLineEdit::textChanged, this, [this](const QString& t) { draftName_ = t; });
    // The width is needed for centring, so the popover takes its final size before it is placed.
    // With the key's centre at x 400 and a width of 248, it starts at 276. QRect::bottom() is the
    // last row inside the key, so adding 2 leaves one free row between them.
    popover_->adjustSize();
    const QRect key = saveKey_->geometry();
    QPoint at = mapToGlobal(QPoint(key.center().x() - popover_->width() / 2, key.bottom() + 2));
    popover_->move(at);
    popover_->show();
    popover_->field()->setFocus(Qt::PopupFocusReason);
}

}  // namespace quill
