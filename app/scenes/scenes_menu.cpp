/*
 * Builds a menu of scenes from the model and the key that opens it. Pressing the key pops the menu
 * up, the menu's aboutToShow signal refills it, and a chosen item calls back into the model. Key
 * size and key painting go through the same two label helpers and the same fonts, so the measured
 * room and the drawn label agree in both looks.
 */
#include "app/scenes/scenes_menu.h"
#include "app/kit/plain_text.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/scenes/scene_symbols.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quill {

namespace {
// Each size serves both as the font's size and as the side of the symbol square beside the text.
constexpr double kConsoleSize = 12;
constexpr double kPorcelainSize = 11;
constexpr double kGap = 6;

QFont consoleFont() { return KitFonts::tracked(KitFonts::system(kConsoleSize, QFont::DemiBold), 1); }
QFont porcelainFont() { return KitFonts::tracked(KitFonts::system(kPorcelainSize, QFont::Medium), 3.52); }
const QString kLabel = QStringLiteral("SCENES");

// Symbol and text side by side (or the symbol alone), centred in the rectangle.
void paintLabel(QPainter& p, const QRectF& rect, const QFont& font, double size, const QColor& colour, bool symbolOnly = false) {
    const QFontMetricsF fm(font);
    const double textWidth = symbolOnly ? 0 : fm.horizontalAdvance(kLabel);
    const double width = symbolOnly ? size : size + kGap + textWidth;
    // Symbol, gap and text are centred as one block; with the symbol alone the text width counts
    // as 0 and the block is just the symbol.
    const double x = rect.center().x() - width / 2;
    SceneSymbols::paint(p, QStringLiteral("square.stack.3d.up"), QRectF(x, rect.center().y() - size / 2, size, size), colour,
                        true);
    if (symbolOnly) return;
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(x + size + kGap, rect.top(), textWidth + 2, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, kLabel);
}

QSize labelSize(const QFont& font, double size, bool symbolOnly = false) {
    const QFontMetricsF fm(font);
    // With the symbol alone a gap is added on either side: 12 + 2 * 6 = 24, then 2 spare units
    // make 26.
    const double width = symbolOnly ? size + 2 * kGap : size + kGap + fm.horizontalAdvance(kLabel);
    return QSize(int(std::ceil(width)) + 2, int(std::ceil(std::max(size, fm.height()))));
}
}  // namespace

// ---------------------------------------------------------------------------------------------------

SceneMenuItems::SceneMenuItems(AudioModel& model, bool showsManage, QWidget* parent)
    : QMenu(parent), model_(model), showsManage_(showsManage) {
    setToolTipsVisible(true);
    // aboutToShow is emitted before the menu appears, so the items are current without the menu
    // following the model's changes.
    connect(this, &QMenu::aboutToShow, this, &SceneMenuItems::fill);
}

QString SceneMenuItems::title(const AudioModel& model, const ConsoleScene& scene) {
    QString text = QString::fromStdString(scene.name);
    if (auto label = model.shortcutLabel(scene)) text += QStringLiteral("    ") + QString::fromStdString(*label);
    return text;
}

// Clearing deletes the old actions, which the menu owns, and their connections go with them, so
// repeated filling doesn't pile up handlers.
void SceneMenuItems::fill() {
    clear();
    const auto scenes = model_.scenes();
    if (scenes.empty()) addAction(QStringLiteral("No scenes yet"))->setEnabled(false);
    for (const ConsoleScene& scene : scenes) {
        // QMenu reads an ampersand as a shortcut mark, so the name goes through mnemonicSafe()
        // here, while title() returns it raw.
        QAction* item = addAction(PlainText::mnemonicSafe(title(model_, scene)));
        item->setToolTip(QString::fromStdString(scene.summary()));
        if (model_.isCurrent(scene)) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        // The handler copies the scene, because the list it comes from ends with this call, and
        // guards the model in case that is destroyed before the menu.
        QPointer<AudioModel> model(&model_);
        connect(item, &QAction::triggered, this, [model, scene] {
            if (model) model->recallScene(scene);
        });
    }
    addSeparator();
    QPointer<AudioModel> model(&model_);
    connect(addAction(QStringLiteral("Save Current as Scene…")), &QAction::triggered, this, [model] {
        if (model) model->promptSaveScene();
    });
    if (showsManage_)
        connect(addAction(QStringLiteral("Manage Scenes…")), &QAction::triggered, this, [model] {
            if (model) model->setShowingScenes(true);
        });
}

// ---------------------------------------------------------------------------------------------------

QSize PorcelainScenesKeyLabel::size() { return labelSize(porcelainFont(), kPorcelainSize); }

void PorcelainScenesKeyLabel::paint(QPainter& painter, const QRectF& rect, const PorcelainInk& ink) {
    paintLabel(painter, rect, porcelainFont(), kPorcelainSize, Paint::qcolor(ink.text()));
}

// ---------------------------------------------------------------------------------------------------

ScenesMenu::ScenesMenu(AudioModel& model, ThemeState& theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), menu_(new SceneMenuItems(model, true, this)) {
    setObjectName(QStringLiteral("scenesMenu"));
    setToolTip(QStringLiteral("Scenes: save the whole console and recall it with a smooth ramp (Meta+Alt+1 … Meta+Alt+9)"));
    setAccessibleName(QStringLiteral("Scenes"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The menu opens on press, not on click. popup() returns at once, and the key is then raised
    // by hand so that it doesn't stay drawn as held while the menu has the mouse.
    connect(this, &QAbstractButton::pressed, this, [this] {
        menu_->popup(mapToGlobal(QPoint(0, height())));
        setDown(false);
    });
    // The two looks use different fonts and sizes, so a theme change alters the size hint as well
    // as the painting.
    connect(&theme_, &ThemeState::changed, this, [this] {
        updateGeometry();
        update();
    });
}

bool ScenesMenu::porcelain() const { return theme_.interface() == Interface::porcelain; }

QSize ScenesMenu::sizeHint() const {
    if (symbolOnly_) return porcelain() ? labelSize(porcelainFont(), kPorcelainSize, true) : labelSize(consoleFont(), kConsoleSize, true);
    return porcelain() ? PorcelainScenesKeyLabel::size() : labelSize(consoleFont(), kConsoleSize);
}

void ScenesMenu::setSymbolOnly(bool on) {
    if (on == symbolOnly_) return;
    symbolOnly_ = on;
    updateGeometry();
    update();
}

void ScenesMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (porcelain())
        paintLabel(p, rect(), porcelainFont(), kPorcelainSize, Paint::qcolor(PorcelainInk::make(theme_.sky()).text()), symbolOnly_);
    else
        paintLabel(p, rect(), consoleFont(), kConsoleSize, Paint::qcolor(Console::textDim()), symbolOnly_);
}

}  // namespace quill
