// The shell's tests: an application object for the widgets, an in-memory preference store installed
// before anything asks for the shared look switches. Tests that need an X server run under xvfb-run.
#include "platform/desktop/preference_store.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    // Test discovery runs the program without ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
