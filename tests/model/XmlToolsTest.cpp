/*
 * Checks that FormatFloat writes fixed six-decimal text with a point, and that ParseFloat and
 * ParseInt report success or failure. On failure they leave the output variable untouched.
 */
#include <clocale>
#include <gtest/gtest.h>
#include <string>

#include "model/XmlTools.h"

// 0.0000004 rounds to all zeros, and 123456.5 is exact in a float, so every digit is checked.
TEST(XmlTools, FloatsAreWrittenWithSixDecimalsAndAPoint) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{0.5f, "0.500000"},    {0.1f, "0.100000"},       {1.0f, "1.000000"},
                 {-2.25f, "-2.250000"}, {0.0000004f, "0.000000"}, {123456.5f, "123456.500000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloat(c.value), c.text);
    }
}

TEST(XmlTools, NumbersAreParsedStrictlyAndLeniently) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    } floats[] = {{"0.5", true, 0.5f},    {" 0.25 ", true, 0.25f}, {"+1", true, 1.0f},
                  {"-3e2", true, -300.f}, {"1,5", false, 0},       {"", false, 0},
                  {"nan", false, 0},      {"inf", false, 0},       {"0.5x", false, 0}};
    for (const Case& c : floats) {
        // The 42 sentinel shows that a failed parse writes nothing to the output.
        float v = 42.0f;
        EXPECT_EQ(ParseFloat(c.text, v), c.ok) << c.text;
        EXPECT_FLOAT_EQ(v, c.ok ? c.value : 42.0f) << c.text;
    }
    struct IntCase {
        const char* text;
        bool ok;
        int value;
    } ints[] = {{"12", true, 12},
                {" -7", true, -7},
                {"99999999999999999999", true, 2147483647},
                {"-99999999999", true, -2147483647 - 1},
                {"1.5", false, 0},
                {"x", false, 0},
                {nullptr, false, 0}};
    // Integers past the int range are clamped rather than rejected: the 20-digit value gives
    // INT_MAX and -99999999999 gives INT_MIN.
    for (const IntCase& c : ints) {
        int v = 42;
        // A null text counts as a failed parse.
        EXPECT_EQ(ParseInt(c.text, v), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(v, c.ok ? c.value : 42) << (c.text ? c.text : "null");
    }
}
