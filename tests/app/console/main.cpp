// The console's tests: widgets need an application object, and the shared switches read an in-memory
// store installed before anything asks for them. The offscreen platform is given two screens of
// different sizes, wide enough for the console's minimum size, so the full-screen test can be tried
// on a window that is not on the primary screen.
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    quill::desktop::ReduceMotion::setForTesting(false);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString config = QDir::temp().filePath(QStringLiteral("quill-console-screens-%1.json").arg(QCoreApplication::applicationPid()));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [
                {"name": "primary", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                {"name": "second", "x": 1920, "y": 0, "width": 1280, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
            ]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")).section(QStringLiteral("configfile="), 1));
    return result;
}
