/*
 * Compares fixed_point_text with snprintf for the same value, decimals and sign, then repeats the
 * check under a locale whose decimal separator is a comma. The first test computes its expected
 * text at run time; the second has to spell it out, because snprintf itself prints a comma there.
 */
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shell/number_text.h"
#include "support/comma_locale.h"

namespace vintrel {
namespace {

TEST(NumberTextTest, FixedPointTextRoundsLikePrintfButAlwaysWithAPoint)
{
    struct Case
    {
        double value;
        int decimals;
        bool show_plus;
        const char* text;
    };
    const Case cases[] = {
        {5.0, 1, false, "5.0"},
        {2.25, 1, false, "2.2"}, // the double is exactly 2.25: ties to even
        {2.35, 1, false, "2.4"}, // the double is a little above 2.35
        {-0.004, 2, false, "-0.00"},
        {1234567.891, 2, false, "1234567.89"},
        {12.5, 0, false, "12"},
        {12.5, 2, true, "+12.50"},
        {0.0, 2, true, "+0.00"},
        {-25.0, 2, true, "-25.00"},
        {std::numeric_limits<double>::max(), 0, false, nullptr},
    };
    for (const auto& c : cases) {
        // The largest double prints as 309 digits without decimals, so 512 bytes hold every row
        // untruncated.
        char expected[512];
        std::snprintf(expected, sizeof expected, c.show_plus ? "%+.*f" : "%.*f", c.decimals, c.value);
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(expected), c.text) << "the case itself is wrong";
        }
        EXPECT_EQ(fixed_point_text(c.value, c.decimals, c.show_plus), expected) << c.value;
    }
}

TEST(NumberTextTest, CommaLocaleDoesNotChangeTheText)
{
    test::CommaDecimalLocale comma;
    if (!comma.available()) {
        GTEST_SKIP() << comma.why_not();
    }
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 5.0);
    ASSERT_EQ(std::string(printed), "5,0") << "the locale writes a comma, as the fault needs";
    EXPECT_EQ(fixed_point_text(5.0, 1), "5.0");
    // The fourth decimal, 8, rounds .567 up to .568, and a negative value keeps its minus although
    // show_plus is true.
    EXPECT_EQ(fixed_point_text(-1234.5678, 3, true), "-1234.568");
}

} // namespace
} // namespace vintrel
