#pragma once
// The About panel: the program's icon, name, version and build, and the credits (the product name set
// large with a cyan glow over a two-line tagline). One panel, made on first show and brought forward on
// later ones.

#include <QDialog>
#include <QFont>
#include <QString>

class QLabel;

namespace quill {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Quillo Tone");
    static inline const QString tagline = QStringLiteral(
        "A mixing console for every app on your computer.\nNo account. No telemetry. Nothing leaves this computer.");
    // The first of the script faces that exists, else the heavy system face; size 30.
    static QFont titleFont();

    explicit AboutDialog(QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* taglineLabel() const { return tagline_; }

private:
    QLabel* name_;
    QLabel* version_;
    QLabel* title_;
    QLabel* tagline_;
};

namespace AboutPanel {
// Shows the panel (making it on first use) and brings it forward.
void show();
// The panel, once made.
AboutDialog* current();
}  // namespace AboutPanel

}  // namespace quill
