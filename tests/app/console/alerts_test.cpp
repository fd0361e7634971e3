// The desktop's alert on a real message box: the replace-scene alert carries a name from a file, which
// is shown as its characters, never as markup.
#include "app/services/desktop_stand_ins.h"
#include "tests/support/watchdog.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace quill::test {
namespace {

TEST(QtAlertsTest, TheReplaceSceneAlertShowsTheNameAsText) {
    const std::string name = "<img src=/dev/zero> & <b>Mix</b>";
    Alert alert;
    alert.message = "Replace the scene “" + name + "”?";
    alert.informative = "It will hold the console as it is now. Its shortcut stays the same.";
    alert.buttons = {"Replace", "Cancel"};
    Watchdog watchdog("the replace-scene alert");
    QStringList texts;
    bool plain = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->grab();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            texts << label->text();
            plain = plain && label->textFormat() == Qt::PlainText;
        }
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Cancel") cancel = b;
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    const AlertAnswer answer = QtAlerts().run(alert);
    EXPECT_EQ(answer.button, std::optional<size_t>(1));
    EXPECT_TRUE(plain);
    EXPECT_TRUE(texts.contains(QString::fromStdString(alert.message))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromStdString(alert.informative)));
}

}  // namespace
}  // namespace quill::test
