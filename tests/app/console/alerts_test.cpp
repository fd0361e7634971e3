// The desktop's alert on a real message box: the replace-scene alert carries a name from a file, which
// is shown as its characters, never as markup.
#include "app/services/desktop_stand_ins.h"
#include "tests/support/watchdog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace quill::test {
namespace {

// Runs QtAlerts on real message boxes and answers them from inside. run() does not return until a
// button is chosen, so each test first queues a zero timer; it fires in the box's own event loop,
// finds the box as the active modal widget, inspects it and clicks. The answer then names the
// button by its position in alert.buttons. A Watchdog stands over each run, since a box nobody
// clicks would keep run() waiting.
TEST(QtAlertsTest, TheReplaceSceneAlertShowsTheNameAsText) {
    const std::string name = "<img src=/dev/zero> & <b>Mix</b>";
    Alert alert;
    alert.message = "Replace the scene “" + name + "”?";
    alert.informative = "It will hold the console as it is now. Its shortcut stays the same.";
    alert.buttons = {"Replace", "Cancel"};
    Watchdog watchdog("the replace-scene alert");
    QStringList texts;
    bool plain = true;
    // Captures the locals by reference, which holds because run() returns before they go out of
    // scope. A failed ASSERT in here leaves only the lambda, with the box still open.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Painting the box makes its labels lay out their text, so markup taken as such would come
        // into play here.
        box->grab();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            texts << label->text();
            // One label in another format turns this false for good, even if its text reads
            // correctly.
            plain = plain && label->textFormat() == Qt::PlainText;
        }
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Cancel") cancel = b;
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    const AlertAnswer answer = QtAlerts().run(alert);
    // Cancel is second in alert.buttons, hence 1, wherever the box places it on screen.
    EXPECT_EQ(answer.button, std::optional<size_t>(1));
    EXPECT_TRUE(plain);
    EXPECT_TRUE(texts.contains(QString::fromStdString(alert.message))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromStdString(alert.informative)));
}

}  // namespace
}  // namespace quill::test

namespace quill::test {
namespace {

// The Save Scene alert as it runs: its name field sits between the texts and the buttons, the typed name
// and the button chosen come back.
TEST(QtAlertsTest, TheSaveSceneFieldSitsAboveTheButtonsAndItsTextComesBack) {
    Alert alert;
    alert.message = "Save Scene";
    alert.informative = "Saves every app's outputs, levels, mute, balance and equalizers under this name.";
    alert.buttons = {"Save", "Cancel"};
    alert.field = AlertField{"Scene 1", "Work, Music, Call…", 240, 24};
    Watchdog watchdog("the save-scene alert");
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* field = box->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // Becomes the bottom edge of the lowest visible label with text. All edges are mapped to
        // the box, because labels, field and buttons may have different parents and their own y
        // values would not compare.
        int lowestText = 0;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) lowestText = std::max(lowestText, label->mapTo(box, QPoint(0, label->height())).y());
        const int fieldTop = field->mapTo(box, QPoint(0, 0)).y();
        const int fieldBottom = field->mapTo(box, QPoint(0, field->height())).y();
        EXPECT_GE(fieldTop, lowestText) << "below the texts";
        for (QAbstractButton* b : box->buttons())
            EXPECT_LE(fieldBottom, b->mapTo(box, QPoint(0, 0)).y()) << b->text().toStdString() << " is above the field";
        // Replaces the "Scene 1" the alert was given, so the answer can only be right if the text
        // is read back from the field.
        field->setText("Evening");
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Save") {
                // The click ends the alert, so the loop stops here and does not touch the buttons
                // again.
                b->click();
                break;
            }
    });
    const AlertAnswer answer = QtAlerts().run(alert);
    EXPECT_EQ(answer.button, std::optional<size_t>(0));
    EXPECT_EQ(answer.text, "Evening");
}

}  // namespace
}  // namespace quill::test
