/*
 * Checks the mapping between stored words and the two Interface values. decode() turns an absent
 * or unknown word into current, while interfaceFromWord() returns empty for it, so only the latter
 * reveals a bad word.
 */
#include "core/rules/interface.h"

#include <gtest/gtest.h>

using namespace quill;

namespace {

TEST(InterfaceTest, OnlyTheExactWordPorcelainSelectsPorcelain) {
    EXPECT_EQ(InterfaceChoice::decode(std::string("porcelain")), Interface::porcelain);
    for (const char* other : {"current", "Porcelain", "", "porcelain "}) {
        EXPECT_EQ(InterfaceChoice::decode(std::string(other)), Interface::current) << other;
    }
    EXPECT_EQ(InterfaceChoice::decode(std::nullopt), Interface::current);
}

TEST(InterfaceTest, WordsTitlesAndOrder) {
    EXPECT_EQ(InterfaceChoice::allCases[0], Interface::current);
    EXPECT_EQ(InterfaceChoice::allCases[1], Interface::porcelain);
    // Titles are display text and not stored words: current is shown as "Console", and the title
    // "Porcelain" is refused as a word below.
    EXPECT_EQ(InterfaceChoice::title(Interface::current), "Console");
    EXPECT_EQ(InterfaceChoice::title(Interface::porcelain), "Porcelain");
    for (auto choice : InterfaceChoice::allCases) EXPECT_EQ(interfaceFromWord(toWord(choice)), choice);
    EXPECT_EQ(toWord(Interface::current), "current");
    EXPECT_FALSE(interfaceFromWord("Porcelain"));
    EXPECT_FALSE(interfaceFromWord(""));
    EXPECT_EQ(InterfaceChoice::defaultsKey, "interface");
}

}  // namespace
