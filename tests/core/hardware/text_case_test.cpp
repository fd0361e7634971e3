/*
 * Checks that TextCase lowercases, compares and orders by Unicode rules rather than by bytes: ß
 * equals SS, and Beta sorts between alpha and gamma.
 */
#include "core/hardware/text_case.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TextCase, UnicodeAwareCaseHandling) {
    EXPECT_EQ(TextCase::lowercased("ÄUDIO Teams"), "äudio teams");
    EXPECT_TRUE(TextCase::equalIgnoringCase("Straße", "STRASSE"));
    EXPECT_FALSE(TextCase::equalIgnoringCase("com.a", "com.a.b"));
    EXPECT_TRUE(TextCase::localizedLess("alpha", "Beta"));
    EXPECT_TRUE(TextCase::localizedLess("Beta", "gamma"));
    EXPECT_FALSE(TextCase::localizedLess("beta", "Beta"));
}

}  // namespace
}  // namespace quill
