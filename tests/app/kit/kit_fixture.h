#pragma once
// Shared by the kit's tests: puts the shared switches back to the night look and the machined console.

#include "app/kit/state/theme_state.h"
#include "platform/desktop/reduce_motion.h"

#include <gtest/gtest.h>

namespace quill::test {

class KitTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        ThemeState::shared().setSky(false);
        ThemeState::shared().setInterface(Interface::current);
        desktop::ReduceMotion::setForTesting(false);
    }
};

}  // namespace quill::test
