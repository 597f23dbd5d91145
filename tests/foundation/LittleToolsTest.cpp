/*
 * Checks the string helpers of the LittleTools singleton against small tables, and walks a
 * StringTokenizer's linked tokens to see which stay text and which are read as numbers.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/LittleTools.h"

namespace {

using Pieces = std::vector<std::string>;

// CutString keeps an empty piece between two separators and a leading empty piece, but the table
// expects no piece after a trailing separator and none at all for empty text.
TEST(LittleTools, CutString) {
    struct Case {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"a||b|", {"a", "", "b"}},  {"", {}}, {"one", {"one"}}, {"|x", {"", "x"}},
        {"a|b|c", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LittleTools::Instance()->CutString(c.text, '|'), c.pieces) << c.text;
    }
}

TEST(LittleTools, TrimmingRemovalAndSearch) {
    LittleTools* t = LittleTools::Instance();
    // Every repeat of the character is stripped from both ends while the one inside stays; a text
    // made only of that character comes back empty.
    EXPECT_EQ(t->RemoveCharAtStartAndEnd("\"\"quoted\"text\"", '"'), "quoted\"text");
    EXPECT_EQ(t->RemoveCharAtStartAndEnd("----", '-'), "");
    EXPECT_EQ(t->RemoveChar("a b  c ", ' '), "abc");
    // IsInString is case-sensitive: the same word in lower case is not found.
    EXPECT_TRUE(t->IsInString("BANK", "ID_BANK_A"));
    EXPECT_FALSE(t->IsInString("bank", "ID_BANK_A"));
}

TEST(StringTokenizer, SplitsTrimsAndRecognisesNumbers) {
    // Both ';' and ' ' separate, so runs of them give no empty tokens; '0.5f' and '-2' are read as
    // numbers, while '>=' and 'name-1' stay text.
    StringTokenizer tokens("  speed >= 0.5f ;; ; name-1 ; -2 ;  ", 2, "; ");
    std::vector<std::string> texts;
    std::vector<float> numbers;
    for (Token* t = tokens.GetFirst(); t; t = t->GetNext()) {
        if (t->IsNumber()) {
            numbers.push_back(t->GetNumber());
            texts.push_back("#");
        } else {
            texts.push_back(t->GetText());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"speed", ">=", "#", "name-1", "#"}));
    EXPECT_EQ(numbers, (std::vector<float>{0.5f, -2.0f}));

    // Only blanks and a tab lie between the commas, so no token is kept.
    StringTokenizer blanks("   ,\t, ", 1, ",");
    EXPECT_EQ(blanks.GetCount(), 0);
}

} // namespace
