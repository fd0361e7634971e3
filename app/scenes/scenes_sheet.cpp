/*
 * Builds the dialog that lists the saved scenes and lets the user recall, reorder, rename, delete,
 * import and export them. The widgets are built from the model's state and thrown away on each
 * change: model and theme signals queue a rebuild, which makes a porcelain or a classic body
 * around the same row and list builders. What must outlive the widgets, the scene being renamed
 * and the text typed so far, is kept in the sheet, and rows reach it through a bundle of
 * callbacks. Rebuilds asked for later are deferred, so a button's handler can finish before its
 * row is replaced.
 */
#include "app/scenes/scenes_sheet.h"
#include "core/rules/platform_words.h"

#include "app/kit/chrome.h"
#include "app/kit/plain_text.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/scenes/scene_symbols.h"
#include "core/state/scene_book.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quill {

namespace {

const QString kExplanation = QStringLiteral(
    "A scene is the whole console: every app's outputs, levels, mute, balance and equalizers. Recalling one moves "
    "the sound with a short ramp, never a jump. The first nine have the shortcuts Meta+Alt+1 to Meta+Alt+9, in this order.");

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr) {
    // The format is set because QLabel otherwise guesses from the content whether a text is
    // markup.
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// A one-line label that ends in an ellipsis when it is too narrow; the whole text is its tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& colour) : whole_(text) {
        setTextFormat(Qt::PlainText);  // a scene name is text, whatever it looks like
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        setPalette(palette);
        setToolTip(text);
        setMinimumWidth(10);
        // The Ignored policy lets the layout make the label narrower or wider than its hint, down
        // to the minimum of 10, which is what leaves room for eliding.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setText(text);
    }
    QString whole() const { return whole_; }
    // Measured from the whole text and not from what is shown; otherwise each shortening would
    // also shrink the width the label asks for.
    QSize sizeHint() const override { return QSize(QFontMetrics(font()).horizontalAdvance(whole_), QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // Elides from whole_ each time, so the text grows back when the label widens. The new text
        // doesn't change the hinted width, so the layout settles.
        setText(QFontMetrics(font()).elidedText(whole_, Qt::ElideRight, width()));
    }

private:
    QString whole_;
};

// A thin rule across the width.
class Rule : public QWidget {
public:
    explicit Rule(Color colour) : colour_(colour) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Paint::qcolor(colour_));
    }

private:
    Color colour_;
};

// The name field of a row being renamed: Return commits here and goes no further (not to "Done").
class NameField : public QLineEdit {
public:
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Accepting the event keeps it from the dialog, whose own Return handling would close
            // the sheet. Returning early also skips QLineEdit's handling, so returnPressed isn't
            // emitted and onReturn is the way to hear of the key.
            e->accept();
            if (onReturn) onReturn();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

// The porcelain badge "ON CONSOLE": 9 points, semibold, tracking 1.62, on a small filled plate.
class PorcelainBadge : public QWidget {
public:
    explicit PorcelainBadge(PorcelainInk ink) : ink_(ink) {
        setObjectName(QStringLiteral("badge"));
        setAccessibleName(QStringLiteral("On console"));
        setFixedSize(sizeHint());
    }
    // Shared by the size hint and the painting, so that the plate fits the text drawn on it.
    static QFont font() { return KitFonts::tracked(KitFonts::system(9, QFont::DemiBold), 1.62); }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        // The plate leaves 6 units on either side of the text and 2 above and below.
        return QSize(int(std::ceil(fm.horizontalAdvance(QStringLiteral("ON CONSOLE")))) + 12, int(std::ceil(fm.height())) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::continuousRect(QRectF(rect()), 2), Paint::qcolor(ink_.onFill()));
        p.setFont(font());
        p.setPen(Paint::qcolor(ink_.onText()));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("ON CONSOLE"));
    }

private:
    PorcelainInk ink_;
};

// A porcelain key with a symbol in place of a title.
class PorcelainSymbolKey : public QAbstractButton {
public:
    PorcelainSymbolKey(const QString& symbol, PorcelainInk ink) : symbol_(symbol), ink_(ink) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(sizeHint());
    }
    // The glyph takes 12 units and has 7 on either side, so the face is 26 wide. The ring margin
    // is added to the width but is included in the height of 28.
    QSize sizeHint() const override { return QSize(12 + 14 + 2 * PorcelainButton::ringMargin, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int m = PorcelainButton::ringMargin;
        const QRectF face = QRectF(rect()).adjusted(m, m, -m, -m);
        p.setOpacity(isDown() ? 0.75 : 1.0);
        Shapes::innerBorder(p, face, 2, 1, Paint::qcolor(ink_.hairline()));
        // A disabled key, such as "up" in the first row, gets the secondary colour at half
        // strength.
        const QColor c = Paint::qcolor(isEnabled() ? ink_.text() : ink_.secondary(), isEnabled() ? 1.0 : 0.5);
        SceneSymbols::paint(p, symbol_, QRectF(face.center().x() - 6, face.center().y() - 6, 12, 12), c);
    }

private:
    QString symbol_;
    PorcelainInk ink_;
};

QPushButton* systemButton(const QString& title, const char* name) {
    auto* b = new QPushButton(title);
    b->setObjectName(QString::fromLatin1(name));
    // A push button in a dialog is auto-default unless told otherwise, and would become the
    // dialog's default button on taking the focus. Turning it off leaves that role to "Done".
    b->setAutoDefault(false);
    return b;
}

// A standard push button whose symbol is drawn in the button's own text colour, so it reads on the
// button's face whatever the look.
class SymbolPushButton : public QPushButton {
public:
    explicit SymbolPushButton(const QString& symbol) : symbol_(symbol) {
        setAutoDefault(false);
        tint();
    }
    QColor glyphColour() const { return palette().color(QPalette::Active, QPalette::ButtonText); }

protected:
    void changeEvent(QEvent* e) override {
        QPushButton::changeEvent(e);
        // A change of look may arrive as a new palette or as a new style, so both lead to a check
        // of the text colour.
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) tint();
    }

private:
    void tint() {
        const QColor c = glyphColour();
        // tinted_ starts as an invalid colour, so the call from the constructor draws the icon;
        // later calls with an unchanged colour stop here.
        if (c == tinted_) return;
        tinted_ = c;
        setIcon(SceneSymbols::icon(symbol_, c, 12, true));
    }
    QString symbol_;
    QColor tinted_;
};

// The presence of an ink chooses the porcelain key, its absence the standard button. The result
// has no parent yet; the layout it is added to gives it one.
QAbstractButton* symbolButton(const QString& symbol, std::optional<PorcelainInk> ink, const char* name) {
    QAbstractButton* b;
    if (ink) b = new PorcelainSymbolKey(symbol, *ink);
    else b = new SymbolPushButton(symbol);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A row's text button: the standard look, as wide as its title needs (not the style's 80-point least
// width), so that the scene's name keeps the room.
QAbstractButton* rowButton(QPushButton* b) {
    // The width is fixed for the title the button has now, with 24 units of room, so the title has
    // to be set before this call. "Rename" becomes "Save" by way of a new button.
    b->setFixedWidth(int(std::ceil(QFontMetricsF(b->font()).horizontalAdvance(b->text()))) + 24);
    return b;
}

QAbstractButton* textButton(const QString& title, std::optional<PorcelainInk> ink, bool prominent, const char* name) {
    // Without an ink `prominent` has no effect; the classic body marks its main button with
    // setDefault() instead.
    if (!ink) return systemButton(title, name);
    auto* b = new PorcelainButton(title, PorcelainButtonStyle{*ink, prominent});
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

void transparent(QWidget* w) {
    w->setAutoFillBackground(false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Rows and list

namespace ScenesSheetParts {

// Builds one scene's row: shortcut column, name or name field above the summary, then the buttons.
// The row is a snapshot: position, count, the edited scene and the badge are read once here, so a
// change in them shows after the list is rebuilt. Handlers copy the scene and hold the model
// through a guarded pointer, so they depend neither on the caller's list nor on the model's
// lifetime. `position` counts from 0.
QWidget* row(AudioModel& model, const ConsoleScene& scene, size_t position, size_t count,
             const ScenesSheetActions& actions, std::optional<PorcelainInk> ink) {
    const bool porcelain = ink.has_value();
    QWidget* row = porcelain ? new QWidget : static_cast<QWidget*>(new InsetWell(nullptr, 8));
    row->setObjectName(QStringLiteral("row:%1").arg(position));
    auto* h = new QHBoxLayout(row);
    h->setSpacing(10);
    h->setContentsMargins(porcelain ? 0 : 10, porcelain ? 10 : 8, porcelain ? 0 : 10, porcelain ? 10 : 8);

    const QColor textColour = Paint::qcolor(porcelain ? ink->text() : Console::text());
    const QColor secondary = Paint::qcolor(porcelain ? ink->secondary() : Console::muted());
    const auto digit = SceneBook::shortcutDigit(long(position));
    const QString name = QString::fromStdString(scene.name);

    QFont shortcutFont = porcelain ? KitFonts::monospaced(11) : KitFonts::system(11, QFont::DemiBold);
    const auto chord = [](int d) {
        return QString::fromStdString(PlatformWords::chord(PlatformWords::control | PlatformWords::option, std::to_string(d)));
    };
    // A scene without a shortcut gets an empty label of the same fixed width, so the names stay
    // aligned down the list.
    auto* shortcut = label(digit ? chord(int(*digit)) : QString(), shortcutFont, secondary);
    shortcut->setObjectName(QStringLiteral("shortcut"));
    // The column is as wide as the longest chord in this desktop's words, and never narrower than the
    // width the glyph chords take.
    const int chordWidth = int(std::ceil(QFontMetricsF(shortcutFont).horizontalAdvance(chord(9)))) + 1;
    shortcut->setFixedWidth(std::max(porcelain ? 36 : 34, chordWidth));
    shortcut->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    shortcut->setAccessibleName(digit ? QStringLiteral("Shortcut ") + chord(int(*digit)) : QStringLiteral("No shortcut"));
    h->addWidget(shortcut);

    auto* column = new QVBoxLayout;
    column->setSpacing(porcelain ? 3 : 2);
    // No value means that no row is being renamed. Otherwise the id picks the one row that gets a
    // field in place of its title.
    const auto editing = actions.editing();
    if (editing && *editing == scene.id) {
        auto* field = new NameField;
        field->setObjectName(QStringLiteral("nameField"));
        field->setPlaceholderText(QStringLiteral("Name"));
        // Filled from the draft and not from the scene's name, so text typed before a rebuild
        // comes back in the new field.
        field->setText(actions.draft());
        field->setMaximumWidth(220);
        field->setAccessibleName(QStringLiteral("Name"));
        const auto setDraft = actions.setDraft;
        // textEdited reports the user's typing but not setText(), so filling the field doesn't
        // write the draft back.
        QObject::connect(field, &QLineEdit::textEdited, field, [setDraft](const QString& t) { setDraft(t); });
        const auto commit = actions.commitRename;
        field->onReturn = [commit, scene] { commit(scene); };
        column->addWidget(field);
        // The field isn't in a window yet, so taking the focus waits for the next turn of the
        // event loop. With the field as context, the timer is dropped if the field is deleted
        // first. end(false) puts the cursor after the text without selecting it.
        QTimer::singleShot(0, field, [field] {
            field->setFocus();
            field->end(false);
        });
    } else {
        // The name has its line to itself: beside the chord column a badge there would leave it a few
        // letters.
        auto* title = new ElidedLabel(name, porcelain ? KitFonts::serif(17) : KitFonts::system(13, QFont::DemiBold), textColour);
        title->setObjectName(QStringLiteral("name"));
        // Removes the tooltip that the constructor set, so hovering over the name shows none; the
        // summary below keeps its own.
        title->setToolTip(QString());
        column->addWidget(title);
    }
    // The "ON CONSOLE" badge leads the summary's line (not while the name is being edited).
    auto* line = new QHBoxLayout;
    line->setSpacing(porcelain ? 8 : 6);
    if (model.isCurrent(scene) && !(editing && *editing == scene.id)) {
        if (porcelain) {
            line->addWidget(new PorcelainBadge(*ink));
        } else {
            auto* badge = label(QStringLiteral("ON CONSOLE"), KitFonts::system(10, QFont::DemiBold), Paint::qcolor(Console::cyan()));
            badge->setObjectName(QStringLiteral("badge"));
            line->addWidget(badge);
        }
    }
    auto* summary = new ElidedLabel(QString::fromStdString(scene.summary()), KitFonts::system(11), secondary);
    summary->setObjectName(QStringLiteral("summary"));
    // The stretch gives the summary what the badge leaves. Its size policy ignores the hint, so a
    // long summary is elided and doesn't widen the row.
    line->addWidget(summary, 1);
    column->addLayout(line);
    h->addLayout(column, 1);

    QPointer<AudioModel> m(&model);
    auto* recall = ink ? textButton(QStringLiteral("Recall"), ink, false, "recall") : rowButton(systemButton(QStringLiteral("Recall"), "recall"));
    recall->setToolTip(QStringLiteral("Put this scene on the console"));
    QObject::connect(recall, &QAbstractButton::clicked, recall, [m, scene] {
        if (m) m->recallScene(scene);
    });
    h->addWidget(recall);

    auto* up = symbolButton(QStringLiteral("chevron.up"), ink, "up");
    // The ends of the list can't move further: with three scenes, position 0 disables "up" and
    // position 2 disables "down", since 2 + 1 equals the count. A single scene has both disabled.
    up->setEnabled(position > 0);
    up->setToolTip(QStringLiteral("Move up"));
    up->setAccessibleName(QStringLiteral("Move ") + name + QStringLiteral(" up"));
    QObject::connect(up, &QAbstractButton::clicked, up, [m, scene] {
        // The second argument is the step in the list, -1 towards the front and 1 towards the end.
        if (m) m->moveScene(scene, -1);
    });
    h->addWidget(up);

    auto* down = symbolButton(QStringLiteral("chevron.down"), ink, "down");
    down->setEnabled(position + 1 != count);
    down->setToolTip(QStringLiteral("Move down"));
    down->setAccessibleName(QStringLiteral("Move ") + name + QStringLiteral(" down"));
    QObject::connect(down, &QAbstractButton::clicked, down, [m, scene] {
        if (m) m->moveScene(scene, 1);
    });
    h->addWidget(down);

    // The same button starts and ends a rename. Its handler is the same in both states, and
    // toggleRename() tells them apart by the id being edited.
    const bool edited = editing && *editing == scene.id;
    const QString renameTitle = edited ? QStringLiteral("Save") : QStringLiteral("Rename");
    auto* rename = ink ? textButton(renameTitle, ink, false, "rename") : rowButton(systemButton(renameTitle, "rename"));
    const auto toggle = actions.rename;
    QObject::connect(rename, &QAbstractButton::clicked, rename, [toggle, scene] { toggle(scene); });
    h->addWidget(rename);

    auto* remove = symbolButton(QStringLiteral("trash"), ink, "delete");
    remove->setToolTip(QStringLiteral("Delete this scene"));
    remove->setAccessibleName(QStringLiteral("Delete ") + name);
    // Only asks: the scene is deleted after the confirmation box, not by this click.
    const auto ask = actions.askDelete;
    QObject::connect(remove, &QAbstractButton::clicked, remove, [ask, scene] { ask(scene); });
    h->addWidget(remove);
    return row;
}

// Returns null when there are no scenes, and both bodies then put their own message in the list's
// place. Otherwise the caller receives an area without a parent and places it in a layout. The
// object name "list" is what rebuild() searches for to carry the scroll position over.
QScrollArea* list(AudioModel& model, const ScenesSheetActions& actions, std::optional<PorcelainInk> ink) {
    const auto scenes = model.scenes();
    if (scenes.empty()) return nullptr;
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("list"));
    area->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width, so the rows reflow and elide instead of
    // needing a horizontal bar.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Area, viewport and inner widget each have their own fill flag, and any one left on would
    // cover the ground painted by the sheet.
    transparent(area);
    transparent(area->viewport());
    auto* inner = new QWidget;
    transparent(inner);
    auto* v = new QVBoxLayout(inner);
    if (ink) {
        v->setSpacing(0);
        v->setContentsMargins(24, 0, 24, 0);
    } else {
        v->setSpacing(6);
        v->setContentsMargins(20, 20, 20, 20);
    }
    for (size_t i = 0; i < scenes.size(); ++i) {
        v->addWidget(ScenesSheetParts::row(model, scenes[i], i, scenes.size(), actions, ink));
        // The porcelain rows have no wells to part them, so a rule follows each one, the last
        // included.
        if (ink) v->addWidget(new Rule(ink->hairline()));
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    v->addStretch(1);
    area->setWidget(inner);
    inner->setAutoFillBackground(false);  // the scroll area turns it on
    return area;
}

}  // namespace ScenesSheetParts

// ---------------------------------------------------------------------------------------------------
// Porcelain body

PorcelainScenesContent::PorcelainScenesContent(AudioModel& model, ScenesSheetActions actions, PorcelainInk ink, QWidget* parent)
    : QWidget(parent), ink_(ink) {
    // Lays out header, explanation, heading, list or empty message, rule and footer from top to
    // bottom. The middle part has the stretch, so the header and footer keep their height however
    // many scenes there are.
    setObjectName(QStringLiteral("porcelainScenes"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 22, 24, 8);
    auto* title = label(QStringLiteral("Scenes"), KitFonts::serif(28), Paint::qcolor(ink.text()));
    title->setObjectName(QStringLiteral("title"));
    title->setAccessibleName(QStringLiteral("Scenes"));
    header->addWidget(title, 0, Qt::AlignBottom);
    header->addStretch(1);
    auto* done = textButton(QStringLiteral("Done"), ink, true, "done");
    // The callback is copied, so the connection doesn't depend on `actions`, a parameter that ends
    // with the constructor.
    const auto finish = actions.done;
    connect(done, &QAbstractButton::clicked, this, [finish] { finish(); });
    header->addWidget(done, 0, Qt::AlignBottom);
    v->addLayout(header);

    auto* explanation = label(kExplanation, KitFonts::system(12), Paint::qcolor(ink.secondary()));
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    explanation->setContentsMargins(24, 0, 24, 14);
    v->addWidget(explanation);

    auto* heading = new PorcelainHeading(QStringLiteral("Saved"), ink);
    auto* headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(24, 0, 24, 0);
    headingRow->addWidget(heading);
    v->addLayout(headingRow);

    if (QScrollArea* list = ScenesSheetParts::list(model, actions, ink)) {
        v->addWidget(list, 1);
    } else {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("empty"));
        // Gives assistive tools the two labels below as one sentence.
        empty->setAccessibleName(QStringLiteral("No scenes yet. Set the console up the way you like it, then choose Save Current as Scene."));
        auto* e = new QVBoxLayout(empty);
        e->setContentsMargins(24, 24, 24, 24);
        e->setSpacing(6);
        e->addStretch(1);
        QFont italic = KitFonts::serif(20);
        italic.setItalic(true);
        auto* first = label(QStringLiteral("No scenes yet."), italic, Paint::qcolor(ink.text()));
        first->setAlignment(Qt::AlignCenter);
        auto* second = label(QStringLiteral("Set the console up the way you like it, then choose Save Current as Scene."),
                             KitFonts::system(12), Paint::qcolor(ink.secondary()));
        second->setAlignment(Qt::AlignCenter);
        second->setWordWrap(true);
        e->addWidget(first);
        e->addWidget(second);
        e->addStretch(1);
        v->addWidget(empty, 1);
    }
    v->addWidget(new Rule(ink.hairline()));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(8);
    QPointer<AudioModel> m(&model);
    auto* save = textButton(QStringLiteral("Save Current as Scene…"), ink, true, "save");
    connect(save, &QAbstractButton::clicked, this, [m] {
        if (m) m->promptSaveScene();
    });
    footer->addWidget(save);
    footer->addStretch(1);
    auto* import = textButton(QStringLiteral("Import…"), ink, false, "import");
    connect(import, &QAbstractButton::clicked, this, [m] {
        if (m) m->importScenes();
    });
    footer->addWidget(import);
    auto* exporting = textButton(QStringLiteral("Export…"), ink, false, "export");
    // Decided once, while building; the sheet's rebuild on scenesChanged brings it up to date when
    // the first scene is saved or the last one deleted.
    exporting->setEnabled(!model.scenes().empty());
    connect(exporting, &QAbstractButton::clicked, this, [m] {
        if (m) m->exportScenes();
    });
    footer->addWidget(exporting);
    v->addLayout(footer);
}

// Paints a diagonal gradient from corner to corner, then a glow centred on the middle of the top
// edge. The glow's radius is 0.8 of the longer side, so 600 by 500 gives 480.
void PorcelainScenesContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    p.fillRect(r, Paint::linear(Gradient::even({ink_.groundStart(), ink_.groundEnd()}), r.topLeft(), r.bottomRight()));
    QRadialGradient bloom(QPointF(r.center().x(), r.top()), std::max(r.width(), r.height()) * 0.8);
    bloom.setColorAt(0, Paint::qcolor(ink_.bloom()));
    // The outer stop is the same colour at zero opacity, so the glow fades out without an edge.
    bloom.setColorAt(1, Paint::qcolor(ink_.bloom().withOpacity(0)));
    p.fillRect(r, bloom);
}

// ---------------------------------------------------------------------------------------------------
// The sheet

ScenesSheet::ScenesSheet(AudioModel& model, ThemeState& theme, QWidget* window)
    : QDialog(window), model_(model), theme_(theme) {
    setObjectName(QStringLiteral("scenesSheet"));
    setWindowTitle(QStringLiteral("Scenes"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(width, height);
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    connect(&model_, &AudioModel::scenesChanged, this, &ScenesSheet::scheduleRebuild);
    // Rows read isCurrent() while they are built, so a change of routes needs a rebuild for the
    // badge to appear or go.
    connect(&model_, &AudioModel::currentRoutesChanged, this, &ScenesSheet::scheduleRebuild);
    connect(&theme_, &ThemeState::changed, this, &ScenesSheet::scheduleRebuild);
    // The first body is built directly and not queued, so the sheet has its content before it is
    // shown.
    rebuild();
}

bool ScenesSheet::porcelain() const { return theme_.interface() == Interface::porcelain; }

// Bundles the sheet's state and operations for the row builders, which don't know the sheet
// itself. Each callback holds a guarded pointer: once the sheet is gone, the getters return empty
// values and the others do nothing.
ScenesSheetActions ScenesSheet::actions() {
    QPointer<ScenesSheet> self(this);
    ScenesSheetActions a;
    a.editing = [self] { return self ? self->editing_ : std::nullopt; };
    a.draft = [self] { return self ? self->draft_ : QString(); };
    a.setDraft = [self](const QString& t) {
        if (self) self->draft_ = t;
    };
    a.rename = [self](const ConsoleScene& s) {
        if (self) self->toggleRename(s);
    };
    a.commitRename = [self](const ConsoleScene& s) {
        if (self) self->commitRename(s);
    };
    a.askDelete = [self](const ConsoleScene& s) {
        if (self) self->askDelete(s);
    };
    a.done = [self] {
        if (self) self->accept();
    };
    return a;
}

void ScenesSheet::toggleRename(const ConsoleScene& scene) {
    // An empty editing_ equals no id, so with no rename open this goes on to start one. Starting
    // on another scene while one is being edited replaces the draft, and the first scene keeps its
    // old name.
    if (editing_ == scene.id) {
        commitRename(scene);
        return;
    }
    draft_ = QString::fromStdString(scene.name);
    editing_ = scene.id;
    scheduleRebuild();
}

// Renames with the draft. On success the edit ends; on refusal editing_ and draft_ stay as they
// are, so the field survives the alert. Rebuilds are queued, so even a scenesChanged raised inside
// renameScene() is answered after editing_ has been cleared.
void ScenesSheet::commitRename(const ConsoleScene& scene) {
    if (model_.renameScene(scene, draft_.toStdString())) {
        editing_.reset();
        scheduleRebuild();
        return;
    }
    showRenameAlert();
}

void ScenesSheet::askDelete(const ConsoleScene& scene) {
    // Keeps a copy of the scene, since the answer arrives after this call has returned and the row
    // that asked may have been rebuilt by then.
    pendingDelete_ = scene;
    showDeleteConfirmation();
}

// Opens the alert and returns at once; what follows the answer is in the finished handler.
// renameFailed_ is true for as long as the alert is open, and the box deletes itself on closing.
void ScenesSheet::showRenameAlert() {
    renameFailed_ = true;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("renameAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("That name can't be used"));
    box->setText(QStringLiteral("That name can't be used"));
    box->setInformativeText(QStringLiteral("Give the scene a name that no other scene has."));
    box->setIcon(QMessageBox::Warning);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    PlainText::plainMessageBox(*box);
    QPointer<ScenesSheet> self(this);
    connect(box, &QMessageBox::finished, this, [self] {
        if (!self) return;
        self->renameFailed_ = false;
        // The field stays open with the typed text.
        self->scheduleRebuild();
    });
    renameAlert_ = box;
    box->open();
}

void ScenesSheet::showDeleteConfirmation() {
    if (!pendingDelete_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("Delete this scene?"));
    box->setText(QStringLiteral("Delete this scene?"));
    box->setInformativeText(QStringLiteral("The console does not change. The scenes after it move up one shortcut."));
    QPushButton* destroy = box->addButton(QStringLiteral("Delete “") + PlainText::mnemonicSafe(QString::fromStdString(pendingDelete_->name)) +
                                              QStringLiteral("”"),
                                          QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so neither Return nor Escape on the opened
    // box deletes the scene.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<ScenesSheet> self(this);
    QPointer<QPushButton> confirmed(destroy);
    connect(box, &QMessageBox::finished, this, [self, box, confirmed] {
        if (!self) return;
        // The scene is taken out and pendingDelete_ cleared before the model is called, so the
        // sheet's state is settled when deletion sets off signals. Closing the box in any way
        // other than the delete button just drops the request.
        const auto scene = self->pendingDelete_;
        self->pendingDelete_.reset();
        if (scene && confirmed && box->clickedButton() == confirmed) self->model_.deleteScene(*scene);
    });
    deleteConfirmation_ = box;
    box->open();
}

// Merges requests: while one rebuild is queued, further calls return at once. A successful rename
// that also raises scenesChanged thus gives one rebuild, not two.
void ScenesSheet::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // After the click or signal that asked for it has finished with the old widgets.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// The classic counterpart of PorcelainScenesContent, with the same order of parts and the same
// object names for title, explanation, list and buttons. It is a plain widget without a ground of
// its own; the sheet's paintEvent() supplies that.
QWidget* ScenesSheet::classicBody() {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("classicScenes"));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto* title = label(QStringLiteral("Scenes"), KitFonts::system(17, QFont::DemiBold), Paint::qcolor(Console::text()));
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addStretch(1);
    auto* done = systemButton(QStringLiteral("Done"), "done");
    // Marks the button as the dialog's default; the others made by systemButton() have
    // auto-default off and don't take the role over.
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    v->addLayout(header);

    auto* explanation = label(kExplanation, KitFonts::system(12), Paint::qcolor(Console::muted()));
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    explanation->setContentsMargins(20, 0, 20, 12);
    v->addWidget(explanation);
    v->addWidget(new Rule(Console::hairline()));

    if (QScrollArea* list = ScenesSheetParts::list(model_, actions(), std::nullopt)) {
        v->addWidget(list, 1);
    } else {
        auto* empty = label(QStringLiteral("No scenes yet. Set the console up the way you like it, then choose Save Current as Scene."),
                            KitFonts::system(12), Paint::qcolor(Console::muted()));
        empty->setObjectName(QStringLiteral("empty"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(20, 20, 20, 20);
        v->addWidget(empty, 1);
    }
    v->addWidget(new Rule(Console::hairline()));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 20, 20, 20);
    footer->setSpacing(8);
    QPointer<AudioModel> m(&model_);
    auto* save = systemButton(QStringLiteral("Save Current as Scene…"), "save");
    connect(save, &QAbstractButton::clicked, this, [m] {
        if (m) m->promptSaveScene();
    });
    footer->addWidget(save);
    footer->addStretch(1);
    auto* import = systemButton(QStringLiteral("Import…"), "import");
    connect(import, &QAbstractButton::clicked, this, [m] {
        if (m) m->importScenes();
    });
    footer->addWidget(import);
    auto* exporting = systemButton(QStringLiteral("Export…"), "export");
    exporting->setEnabled(!model_.scenes().empty());
    connect(exporting, &QAbstractButton::clicked, this, [m] {
        if (m) m->exportScenes();
    });
    footer->addWidget(exporting);
    v->addLayout(footer);
    return body;
}

// Replaces the whole body with one for the look in use and restores the scroll position. The order
// matters: the old position is read before the old body is detached, and the new one is set after
// the new list has been laid out.
void ScenesSheet::rebuild() {
    // Cleared first, so that a change arriving during the build can queue another rebuild.
    rebuildQueued_ = false;
    int scrolled = 0;
    if (body_) {
        if (auto* list = body_->findChild<QScrollArea*>(QStringLiteral("list"))) scrolled = list->verticalScrollBar()->value();
        body_->hide();
        // Detaching takes the old body out of the layout at once, while deleteLater() leaves its
        // destruction to the event loop.
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = porcelain() ? new PorcelainScenesContent(model_, actions(), PorcelainInk::make(theme_.sky())) : classicBody();
    root_->addWidget(body_);
    if (auto* list = body_->findChild<QScrollArea*>(QStringLiteral("list"))) {
        list->widget()->adjustSize();
        QPointer<QScrollArea> area(list);
        // The scroll bar has no full range until the layout has run, and a value set earlier would
        // be cut down to the range of that moment. If the list has become shorter, the bar limits
        // the value: 300 saved against a new maximum of 240 gives 240.
        QTimer::singleShot(0, list, [area, scrolled] {
            if (area) area->verticalScrollBar()->setValue(scrolled);
        });
    }
    update();
}

void ScenesSheet::keyPressEvent(QKeyEvent* event) {
    // Return is "Done" in both looks (the name field keeps its own Return).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Closes the sheet just as "Done" does. A name still being typed isn't committed on this
        // path.
        accept();
        return;
    }
    // Other keys keep the dialog's usual handling, such as Escape to reject.
    QDialog::keyPressEvent(event);
}

// Paints the classic look's vertical gradient, which shows through the body and list because
// neither fills its background.
void ScenesSheet::paintEvent(QPaintEvent*) {
    if (porcelain()) return;  // the porcelain body paints its own ground
    QPainter p(this);
    p.fillRect(rect(), Paint::vertical(Gradient::even({Console::panelTop(), Console::panelBottom()}), QRectF(rect())));
}

}  // namespace quill
