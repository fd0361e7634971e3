/*
 * Builds the About dialog and keeps a single instance of it for the whole program. The constructor
 * stacks icon, name, version, title and tagline labels in one column and fixes the window to their
 * size, so text and fonts have to be set before that last step. `show()` creates the dialog on
 * demand through a guarded static pointer, and `current()` reads the same pointer without creating
 * anything.
 */
#include "app/console/about_panel.h"

#include "app/kit/paint.h"
#include "core/hardware/names.h"
#include "core/state/version.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quill {

QFont AboutDialog::titleFont() {
    const QStringList families = QFontDatabase::families();
    // The order is the preference: the first name found in the family list wins, and the later
    // ones are not looked at.
    for (const char* name : {"SnellRoundhand-Black", "SnellRoundhand-Bold", "BrushScriptMT"}) {
        if (families.contains(QLatin1String(name))) {
            QFont font{QString::fromLatin1(name)};
            font.setPointSizeF(30);
            return font;
        }
    }
    return KitFonts::system(30, QFont::Black);
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutPanel");
    // The length is passed explicitly, so the conversion does not depend on a terminating null.
    const QString appName = QString::fromUtf8(Names::appName.data(), int(Names::appName.size()));
    setWindowTitle(QStringLiteral("About ") + appName);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(8);

    auto* icon = new QLabel(this);
    icon->setObjectName("aboutIcon");
    icon->setPixmap(QApplication::windowIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);

    name_ = new QLabel(appName, this);
    name_->setObjectName("aboutName");
    name_->setFont(KitFonts::system(14, QFont::Bold));
    name_->setAlignment(Qt::AlignCenter);
    column->addWidget(name_);

    version_ = new QLabel(QStringLiteral("Version %1 (%2)")
                              .arg(QString::fromUtf8(Version::string.data(), int(Version::string.size())))
                              .arg(Version::build),
                          this);
    version_->setObjectName("aboutVersion");
    version_->setFont(KitFonts::system(10));
    version_->setAlignment(Qt::AlignCenter);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(version_);
    column->addSpacing(10);

    title_ = new QLabel(title, this);
    title_->setObjectName("aboutTitle");
    title_->setFont(titleFont());
    title_->setAlignment(Qt::AlignCenter);
    // The label takes ownership of the effect. With a zero offset the shadow spreads evenly round
    // the letters and reads as a glow.
    auto* glow = new QGraphicsDropShadowEffect(title_);
    glow->setColor(QColor::fromRgbF(0.235f, 0.949f, 1.0f, 0.6f));
    glow->setBlurRadius(16);  // the effect's radius is about twice a Gaussian's
    glow->setOffset(0, 0);
    title_->setGraphicsEffect(glow);
    column->addWidget(title_);

    tagline_ = new QLabel(tagline, this);
    tagline_->setObjectName("aboutTagline");
    tagline_->setFont(KitFonts::system(11));
    tagline_->setAlignment(Qt::AlignCenter);
    // Dims a copy of the label's own palette, so the text keeps its hue at 55% opacity and no
    // other label changes.
    QPalette secondary = tagline_->palette();
    QColor dim = secondary.color(QPalette::WindowText);
    dim.setAlphaF(0.55f);
    secondary.setColor(QPalette::WindowText, dim);
    tagline_->setPalette(secondary);
    column->addWidget(tagline_);
    // Must stay last, since the hint counts only what is already in the column. The width is at
    // least 340 and the height is the hint's: a hint of 300 x 320 gives 340 x 320.
    setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
}

namespace AboutPanel {

namespace {
// A QPointer turns null when the dialog is destroyed, so `show()` then makes a new one instead of
// touching a dead object.
QPointer<AboutDialog>& panel() {
    static QPointer<AboutDialog> instance;
    return instance;
}
}  // namespace

void show() {
    if (!panel()) panel() = new AboutDialog();
    AboutDialog* dialog = panel();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Null until the first `show()`, and again if the dialog has been destroyed.
AboutDialog* current() { return panel(); }

}  // namespace AboutPanel

}  // namespace quill
