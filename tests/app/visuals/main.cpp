// The visualiser tests paint with QPainter and make widgets: they need an application object, an
// in-memory preference store and a fixed reduce-motion setting.
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    quill::desktop::ReduceMotion::setForTesting(false);
    // Test discovery runs the program without ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every OpenGL context shares with the global one, so the GPU views use the renderer's program.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
