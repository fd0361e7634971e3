// The scenes tests: widgets need an application object, and the shared switches read an in-memory
// store installed before anything asks for them.
#include "app/kit/plain_text.h"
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
    QApplication app(argc, argv);
    quill::PlainText::installToolTips();  // as the program does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
