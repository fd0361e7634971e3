// The main of every Qt test program. The shared switches read an in-memory preference store installed
// before anything asks for them, and motion is not reduced. Widgets need an application object on a
// platform: the offscreen one unless the environment names another (test discovery runs the program
// without ctest's environment). A program compiled with
//   QUILL_TEST_CORE_APPLICATION  runs headless on a QCoreApplication (the model's tests);
//   QUILL_TEST_TWO_SCREENS       gives the offscreen platform two screens of different sizes, wide enough
//                                for the console's minimum size, so full screen can be tried on a window
//                                that is not on the primary screen;
//   QUILL_TEST_SHARED_GL         shares every OpenGL context with the global one, as the program does, so
//                                the GPU views use the renderer's program;
//   QUILL_TEST_PLAIN_TOOLTIPS    shows every tooltip as plain text, as the program does.
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#ifndef QUILL_TEST_CORE_APPLICATION
#include <QApplication>
#endif
#ifdef QUILL_TEST_PLAIN_TOOLTIPS
#include "app/kit/plain_text.h"
#endif

namespace {

#ifdef QUILL_TEST_TWO_SCREENS
// Points the offscreen platform at a screen configuration of its own; returns the file to remove after.
QString offerTwoScreens() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") return {};
    const QString config =
        QDir::temp().filePath(QStringLiteral("quill-console-screens-%1.json").arg(QCoreApplication::applicationPid()));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(R"({"screens": [
        {"name": "primary", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "second", "x": 1920, "y": 0, "width": 1280, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    return config;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    quill::desktop::ReduceMotion::setForTesting(false);
#ifdef QUILL_TEST_CORE_APPLICATION
    QCoreApplication app(argc, argv);
#else
#ifdef QUILL_TEST_TWO_SCREENS
    const QString screens = offerTwoScreens();
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QUILL_TEST_SHARED_GL
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    QApplication app(argc, argv);
#endif
#ifdef QUILL_TEST_PLAIN_TOOLTIPS
    quill::PlainText::installToolTips();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef QUILL_TEST_TWO_SCREENS
    if (!screens.isEmpty()) QFile::remove(screens);
#endif
    return result;
}
