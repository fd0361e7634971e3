// The model's tests: an application object for the Qt-driven main queue, and an in-memory preference
// store installed before anything asks for the shared look switches.
#include "platform/desktop/preference_store.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    static quill::desktop::MemoryPreferenceStore preferences;
    quill::desktop::Preferences::install(&preferences);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
