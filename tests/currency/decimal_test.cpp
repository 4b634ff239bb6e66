/*
 * Checks a decimal number type against tables of literals: reading and writing, arithmetic,
 * rounding to places, conversion to and from double, comparison, and the operations that must
 * throw. Operands go through number(), which turns text into a value, and results are mostly
 * compared as text again. That is deliberate, as numeric equality treats 1.0 and 1.00 as the same
 * and would miss a wrong exponent, a lost trailing zero or a lost sign of zero. Reading keeps
 * every digit, while arithmetic rounds to 28, so the tables include operands longer than that.
 */
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "currency/decimal.h"
#include "shell/errors.h"

namespace vintrel {
namespace {

// The expected results were produced by Python's decimal module in its default
// context (28 digits, ROUND_HALF_EVEN), the reference implementation of these rules.

constexpr double INF = std::numeric_limits<double>::infinity();

// Throws on text that does not parse, so a mistyped literal ends the test with its text instead of
// dereferencing an empty optional. The exception is not a ValueError, so it cannot pass for the
// refusals expected further down.
Decimal number(std::string_view text)
{
    const std::optional<Decimal> value = Decimal::parse(text);
    if (!value) {
        throw std::invalid_argument("test value does not parse: " + std::string(text));
    }
    return *value;
}

// An empty `scientific` means that the text must be refused. An empty `plain` beside a filled
// `scientific` means that the value parses but its plain form is not checked here.
struct ReadCase
{
    const char* text;
    std::optional<std::string> scientific;
    std::optional<std::string> plain;
};

// The written exponent decides the form: 0.000001 stays plain, while 0.0000001 becomes 1E-7. The
// exponent in the text is added to that of the digits, so 123.456e2 is 123456 x 10^(-3+2) =
// 12345.6. The upper limit applies to the leading digit: 1E+999999999999999999 is read, but
// 10E+999999999999999999 would lie one power higher and is refused. Blanks, underscores and commas
// are refused as well, so callers have to trim first.
TEST(DecimalTest, ReadsTextExactlyAndWritesItBack)
{
    // No plain form is given where it would be too long to write (see the failures).
    const std::vector<ReadCase> cases = {
        {"0", "0", "0"},
        {"-0", "-0", "-0"},
        {"+12.50", "12.50", "12.50"},
        {"12.50", "12.50", "12.50"},
        {"1e3", "1E+3", "1000"},
        {"1E+3", "1E+3", "1000"},
        {"1e-7", "1E-7", "0.0000001"},
        {"123.456e2", "12345.6", "12345.6"},
        {".5", "0.5", "0.5"},
        {"5.", "5", "5"},
        {"-0.000e-3", "-0.000000", "-0.000000"},
        {"0E-8", "0E-8", "0.00000000"},
        {"1.23E-7", "1.23E-7", "0.000000123"},
        {"0.000001", "0.000001", "0.000001"},
        {"0.0000001", "1E-7", "0.0000001"},
        {"0.00000012345", "1.2345E-7", "0.00000012345"},
        {"1234567E-2", "12345.67", "12345.67"},
        {"-1.5E+10", "-1.5E+10", "-15000000000"},
        {"1E+999999999999999999", "1E+999999999999999999", std::nullopt},
        {"1E-1999999999999999997", "1E-1999999999999999997", std::nullopt},
        {"0e-1999999999999999997", "0E-1999999999999999997", std::nullopt},
        {"0e+999999999999999999", "0E+999999999999999999", std::nullopt},
        {"12345678901234567890123456789012345.6789", "12345678901234567890123456789012345.6789",
         "12345678901234567890123456789012345.6789"},
        {"18446744073709551616", "18446744073709551616", "18446744073709551616"},
        {"-18446744073709551615", "-18446744073709551615", "-18446744073709551615"},
        {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {"Inf", "Infinity", "Infinity"},
        {"-INFINITY", "-Infinity", "-Infinity"},
        {"iNfInItY", "Infinity", "Infinity"},
        {"nan", "NaN", "NaN"},
        {"-NaN", "-NaN", "-NaN"},
        {"NaN0012", "NaN12", "NaN12"},
        {"sNaN", "sNaN", "sNaN"},
        {"-snan7", "-sNaN7", "-sNaN7"},
        {"1e0000000000000000000000000005", "1E+5", "100000"},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"e5", std::nullopt, std::nullopt},
        {"1e", std::nullopt, std::nullopt},
        {"1e+", std::nullopt, std::nullopt},
        {"1.2.3", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"1e5.0", std::nullopt, std::nullopt},
        {"1e+-5", std::nullopt, std::nullopt},
        {"infinit", std::nullopt, std::nullopt},
        {"infs", std::nullopt, std::nullopt},
        {"nan.5", std::nullopt, std::nullopt},
        {"NaN-1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"1E+1000000000000000000", std::nullopt, std::nullopt},
        {"10E+999999999999999999", std::nullopt, std::nullopt},
        {"1E-1999999999999999998", std::nullopt, std::nullopt},
        {"1e99999999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& [text, scientific, plain] : cases) {
        SCOPED_TRACE(text);
        const std::optional<Decimal> value = Decimal::parse(text);
        // Fatal, because the checks below make sense only if both sides agree on whether the text
        // is a number.
        ASSERT_EQ(value.has_value(), scientific.has_value());
        if (value) {
            EXPECT_EQ(value->to_string(), *scientific);
            if (plain) {
                EXPECT_EQ(value->to_plain_string(), *plain);
            }
        }
    }
}

TEST(DecimalTest, ClassifiesSpecialValues)
{
    // Quiet and signalling NaN are classified alike, whatever the sign. Asking for the class must
    // not throw, although arithmetic with a signalling NaN does.
    for (const char* text : {"NaN", "-sNaN"}) {
        EXPECT_TRUE(number(text).is_nan()) << text;
        EXPECT_FALSE(number(text).is_finite()) << text;
        EXPECT_FALSE(number(text).is_infinite()) << text;
    }
    for (const char* text : {"Inf", "-Infinity"}) {
        EXPECT_TRUE(number(text).is_infinite()) << text;
        EXPECT_FALSE(number(text).is_finite()) << text;
        EXPECT_FALSE(number(text).is_nan()) << text;
    }
    // Zero and extremely small values count as finite.
    for (const char* text : {"0", "-1e-999999999", "12.50"}) {
        EXPECT_TRUE(number(text).is_finite()) << text;
    }
}

TEST(DecimalTest, ConstructsFromIntegersOnly)
{
    EXPECT_EQ(Decimal().to_string(), "0");
    EXPECT_EQ(Decimal(-5).to_string(), "-5");
    // The smallest long long has no positive counterpart in its own type, so its magnitude cannot
    // be obtained by simply negating it.
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::max()).to_string(), "9223372036854775807");
    // Integers convert implicitly on either side of an operator. The exponents add up: 25 x 10^-1
    // times 4 is 100 x 10^-1, written 10.0.
    EXPECT_EQ((number("2.5") * 4).to_string(), "10.0");
    EXPECT_TRUE(number("0.00") == 0);
    EXPECT_TRUE(0 < number("0.01"));
    // A double would lose its digits and a boolean is no amount: neither converts.
    static_assert(!std::is_convertible_v<double, Decimal>);
    // is_convertible covers only implicit conversion. These two also rule out an explicit
    // Decimal(0.1) or Decimal(true).
    static_assert(!std::is_constructible_v<Decimal, double>);
    static_assert(!std::is_constructible_v<Decimal, bool>);
}

// For negation `right` is an empty text that must not be parsed.
struct ArithmeticCase
{
    const char* left;
    char operation; // '~' negates the left operand
    const char* right;
    const char* expected;
};

// Exact results keep a defined exponent. A product adds the exponents, so 1.10 x 2 is 2.20. A sum
// takes the smaller one, so 12.50 - 12.5 is 0.00. An exact quotient aims at the difference of the
// exponents: 5 / 0.5 has 0 - (-1) = 1 and is written 1E+1. A result that does not fit is rounded
// to 28 digits, with ties going to the even digit.
TEST(DecimalTest, ArithmeticKeepsExactExponentsAndRoundsTo28DigitsHalfEven)
{
    // 1E+28 + 15 has 29 digits ending in 15: the last 5 is a tie and the digit before it is odd,
    // so it rises to 2, whereas with + 5 the digit is 0 and stays. The lowest exponent is
    // -1000026: 6E-28 x 1E-999999 rounds up to 1E-1000026, while 5E-28 gives a tie that goes to
    // zero. A huge gap between operands still pads the larger one to 28 digits, as in 1 - 1E-40.
    const std::vector<ArithmeticCase> cases = {
        {"0.1", '*', "3", "0.3"},
        {"1.10", '*', "2", "2.20"},
        {"100", '*', "0.9228497600590623846437799926", "92.28497600590623846437799926"},
        {"-1.5", '*', "2.5", "-3.75"},
        {"0", '*', "-5", "-0"},
        {"0.00", '*', "1E+3", "0E+1"},
        {"9999999999999999999999999999", '*', "9", "8.999999999999999999999999999E+28"},
        {"12345678901234567890.123", '*', "98765432109876543210.456", "1.219326311370217952255241579E+39"},
        {"1.0000000000000000000000000001", '*', "1.5", "1.500000000000000000000000000"},
        {"-0.5", '*', "1.000000000000000000000000001", "-0.5000000000000000000000000005"},
        {"2.5", '*', "1.0000000000000000000000000002", "2.500000000000000000000000000"},
        {"18446744073709551615", '*', "18446744073709551615", "3.402823669209384634264811193E+38"},
        {"1E-999999", '*', "1E-20", "1E-1000019"},
        {"1E-999999", '*', "1E-30", "0E-1000026"},
        {"1E-999999", '*', "5E-28", "0E-1000026"},
        {"1E-999999", '*', "6E-28", "1E-1000026"},
        {"1", '/', "4", "0.25"},
        {"10", '/', "4", "2.5"},
        {"100", '/', "4", "25"},
        {"1.00", '/', "4", "0.25"},
        {"2.40", '/', "2", "1.20"},
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"1", '/', "1.0836", "0.9228497600590623846437799926"},
        {"100", '/', "1.0836", "92.28497600590623846437799926"},
        {"92.28497600590623846437799926", '/', "0.9228497600590623846437799926", "1E+2"},
        {"1", '/', "7", "0.1428571428571428571428571429"},
        {"-1", '/', "8", "-0.125"},
        {"1000", '/', "10", "100"},
        {"1E+3", '/', "10", "1E+2"},
        {"0", '/', "5", "0"},
        {"0.00", '/', "1E-3", "0E+1"},
        {"5", '/', "0.5", "1E+1"},
        {"12", '/', "0.0001", "1.2E+5"},
        {"1", '/', "9999999999999999999999999999", "1.000000000000000000000000000E-28"},
        {"-7", '/', "-2", "3.5"},
        {"2", '/', "-3", "-0.6666666666666666666666666667"},
        {"1", '/', "Infinity", "0E-1000026"},
        {"-Infinity", '/', "2", "-Infinity"},
        {"1", '/', "32", "0.03125"},
        {"0.5", '/', "2E+999998", "2.5E-999999"},
        {"1.10", '+', "2.2", "3.30"},
        {"0.1", '+', "0.2", "0.3"},
        {"1", '-', "1", "0"},
        {"-1.0", '+', "1", "0.0"},
        {"-0", '+', "-0", "-0"},
        {"-0", '+', "0", "0"},
        {"0", '-', "0", "0"},
        {"1E+28", '+', "1", "1.000000000000000000000000000E+28"},
        {"1E+28", '+', "5", "1.000000000000000000000000000E+28"},
        {"1E+28", '+', "15", "1.000000000000000000000000002E+28"},
        {"9999999999999999999999999999", '+', "1", "1.000000000000000000000000000E+28"},
        {"0.9999999999999999999999999999", '+', "0.00000000000000000000000000005", "1.000000000000000000000000000"},
        {"1E+999999", '+', "1E-999999", "1.000000000000000000000000000E+999999"},
        {"1", '-', "1E-40", "1.000000000000000000000000000"},
        {"0E-50", '+', "1", "1.000000000000000000000000000"},
        {"12.50", '-', "12.5", "0.00"},
        {"-2.5", '+', "1.25", "-1.25"},
        {"5", '-', "7.5", "-2.5"},
        {"1E+50", '+', "-1E-50", "1.000000000000000000000000000E+50"},
        {"1E+50", '-', "1E+50", "0E+50"},
        {"Infinity", '+', "-5", "Infinity"},
        {"-Infinity", '-', "Infinity", "-Infinity"},
        {"NaN", '+', "1", "NaN"},
        {"2", '*', "-NaN3", "-NaN3"},
        {"NaN1111111111111111111111111111111111111111", '+', "1", "NaN1111111111111111111111111111"},
        {"0E+5", '+', "1E-3", "0.001"},
        {"123456789012345678901234567890", '+', "0", "1.234567890123456789012345679E+29"},
        {"1.2345678901234567890123456789012", '~', "", "-1.234567890123456789012345679"},
        {"0", '~', "", "0"},
        {"-0.00", '~', "", "0.00"},
        {"5", '~', "", "-5"},
        {"NaN", '~', "", "NaN"},
        {"Infinity", '~', "", "-Infinity"},
        {"0E-2000000", '~', "", "0E-1000026"},
    };
    for (const auto& [left, operation, right, expected] : cases) {
        SCOPED_TRACE(std::string(left) + " " + operation + " " + right);
        // Only the left operand is parsed ahead of the switch. Parsing the right one here would
        // throw for the negation cases, whose right side is empty.
        const Decimal a = number(left);
        Decimal result;
        switch (operation) {
        case '+':
            result = a + number(right);
            break;
        case '-':
            result = a - number(right);
            break;
        case '*':
            result = a * number(right);
            break;
        case '/':
            result = a / number(right);
            break;
        default:
            // Negation is an operation too: it rounds to 28 digits and turns 0 into 0, not -0.
            result = -a;
            break;
        }
        EXPECT_EQ(result.to_string(), expected);
    }
}

TEST(DecimalTest, CompoundAssignmentMatchesTheOperators)
{
    // Step by step: 0.10 + 2.2 = 2.30, less 0.05 = 2.25, times 3 = 6.75, divided by 0.9 = 7.5.
    Decimal total = number("0.10");
    total += number("2.2");
    total -= number("0.05");
    total *= number("3");
    total /= number("0.9");
    EXPECT_EQ(total.to_string(), "7.5");
}

// The result has the exponent -places, so a negative count rounds to the left of the point.
struct RoundCase
{
    const char* value;
    int places;
    const char* expected;
};

TEST(DecimalTest, RoundsToDecimalPlacesHalfEven)
{
    // Ties look at the digit that stays: 2.675 rises to 2.68 because 7 is odd, 12.345 falls to
    // 12.34 because 4 is even. Missing places are filled with zeros, as in 1E+3 to 1000.00, and a
    // value rounded away keeps its sign, as in -0.00. With -2 places 1234.5678 becomes 12 x 10^2,
    // written 1.2E+3. The last case ends up with exactly 28 digits, the most a result may have.
    const std::vector<RoundCase> cases = {
        {"2.675", 2, "2.68"},      {"0.125", 2, "0.12"},
        {"0.135", 2, "0.14"},      {"543.47826086956521739130434783", 4, "543.4783"},
        {"-2.5", 0, "-2"},         {"3.5", 0, "4"},
        {"1", 2, "1.00"},          {"0.005", 2, "0.00"},
        {"-0.001", 2, "-0.00"},    {"1E+3", 2, "1000.00"},
        {"12.345", 2, "12.34"},    {"0.0050", 4, "0.0050"},
        {"99.995", 2, "100.00"},   {"0", 6, "0.000000"},
        {"1E-10", 2, "0.00"},      {"1234.5678", -2, "1.2E+3"},
        {"-9.9999", 3, "-10.000"}, {"0.9228497600590623846437799926", 6, "0.922850"},
        {"NaN", 2, "NaN"},         {"123456789012345678901234567.89", 1, "123456789012345678901234567.9"},
    };
    for (const auto& [value, places, expected] : cases) {
        SCOPED_TRACE(std::string(value) + " to " + std::to_string(places));
        EXPECT_EQ(number(value).round_places(places).to_string(), expected);
    }
}

struct ToDoubleCase
{
    const char* text;
    double expected;
};

struct FromDoubleCase
{
    double value;
    const char* expected;
};

TEST(DecimalTest, ConvertsToTheNearestDoubleAndFromTheShortestText)
{
    // The cases sit close to the limits of a double. 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and goes to the even one below. Half of the smallest positive double lies
    // between 2.4703282292062327e-324 and ...28e-324, so the first becomes 0 and the second
    // 5e-324. At the top, ...158e308 still rounds down to the largest double and ...159e308
    // becomes infinity.
    const std::vector<ToDoubleCase> to_double_cases = {
        {"0.1", 0.1},
        {"1E+400", INF},
        {"-1e-400", -0.0},
        {"2.4703282292062328e-324", 5e-324},
        {"2.4703282292062327e-324", 0.0},
        {"0.30000000000000000000000000001", 0.3},
        {"9007199254740993", 9007199254740992.0},
        {"1.7976931348623158e308", 1.7976931348623157e+308},
        {"1.7976931348623159e308", INF},
        {"-0", -0.0},
        {"123.456", 123.456},
        {"0.9228497600590623846437799926", 0.9228497600590624},
        {"1E-7", 1e-07},
        {"1E+999999999999999999", INF},
        {"-1E-1999999999999999997", -0.0},
    };
    for (const auto& [text, expected] : to_double_cases) {
        SCOPED_TRACE(text);
        const double value = number(text).to_double();
        EXPECT_EQ(value, expected);
        // Needed on top of the comparison, because -0.0 == 0.0 holds and a lost sign would pass
        // unnoticed.
        EXPECT_EQ(std::signbit(value), std::signbit(expected));
    }
    // Tested apart from the table, since NaN is not equal to itself and the comparison above could
    // not succeed.
    EXPECT_TRUE(std::isnan(number("NaN").to_double()));
    EXPECT_EQ(number("-Infinity").to_double(), -INF);

    // The value is that of the shortest text that leads back to the same double, so 0.1 gives 0.1
    // and not its long binary expansion. Whole numbers keep ".0" below 1e16, and from there on the
    // exponent form is used. Zero keeps its sign, and infinities and NaN are carried over without
    // an error.
    const std::vector<FromDoubleCase> from_double_cases = {
        {0.1, "0.1"},
        {1e-07, "1E-7"},
        {100.0, "100.0"},
        {1e+16, "1E+16"},
        {1000000000000000.0, "1000000000000000.0"},
        {5e-324, "5E-324"},
        {1.7976931348623157e+308, "1.7976931348623157E+308"},
        {-0.0, "-0.0"},
        {0.0001, "0.0001"},
        {1e-05, "0.00001"},
        {1.2345678901234568e+17, "1.2345678901234568E+17"},
        {1.0836, "1.0836"},
        {12.5, "12.5"},
        {2.675, "2.675"},
        {-3.0, "-3.0"},
        {INF, "Infinity"},
        {-INF, "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, expected] : from_double_cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(Decimal::from_double(value).to_string(), expected);
    }
}

struct CompareCase
{
    const char* left;
    const char* right;
    std::partial_ordering expected;
};

TEST(DecimalTest, ComparesNumerically)
{
    // Comparison works on the full digits without rounding to 28 first, so 0.1 is less than 0.1
    // with a 1 far behind it. Exponents do not matter, as 12.5 and 1.25E+1 show, and both zeros
    // are equal. The pair around 2^64 differs just where a 64-bit coefficient overflows. Quiet NaN
    // is unordered, even against itself.
    const std::vector<CompareCase> cases = {
        {"1.0", "1.00", std::partial_ordering::equivalent},
        {"-0", "0", std::partial_ordering::equivalent},
        {"0.1", "0.10000000000000000000000000000001", std::partial_ordering::less},
        {"-5", "-Infinity", std::partial_ordering::greater},
        {"Infinity", "Infinity", std::partial_ordering::equivalent},
        {"1E+3", "999.9999", std::partial_ordering::greater},
        {"-1E+3", "-999.9999", std::partial_ordering::less},
        {"0", "-0.0001", std::partial_ordering::greater},
        {"NaN", "NaN", std::partial_ordering::unordered},
        {"1", "NaN", std::partial_ordering::unordered},
        {"18446744073709551616", "18446744073709551615", std::partial_ordering::greater},
        {"-Infinity", "0", std::partial_ordering::less},
        {"12.5", "1.25E+1", std::partial_ordering::equivalent},
        {"-2", "-10", std::partial_ordering::greater},
    };
    for (const auto& [left, right, expected] : cases) {
        SCOPED_TRACE(std::string(left) + " <=> " + right);
        const Decimal a = number(left);
        const Decimal b = number(right);
        EXPECT_EQ(a <=> b, expected);
        // The operators have to agree with <=>. For an unordered pair this means that equality and
        // both directions of less-than are all false.
        EXPECT_EQ(a == b, expected == std::partial_ordering::equivalent);
        EXPECT_EQ(a < b, expected == std::partial_ordering::less);
        EXPECT_EQ(b < a, expected == std::partial_ordering::greater);
    }
}

TEST(DecimalTest, RefusesOperationsThatHaveNoResult)
{
    // Each operation is wrapped in a lambda so that it runs inside EXPECT_THROW and not while the
    // table is built. A quiet NaN passes through arithmetic, but a signalling one throws even when
    // only compared or negated. Rounding can overflow as well: 9999999999999999999999999999.9 to 0
    // places becomes 10^28, which needs 29 digits at exponent 0. The plain form of a huge exponent
    // is refused because it would need about that many zeros.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"division by zero", [] { (void)(number("1") / number("0.00")); }},
        {"zero by zero", [] { (void)(number("0") / number("-0")); }},
        {"infinity minus infinity", [] { (void)(number("Infinity") - number("Infinity")); }},
        {"infinity times zero", [] { (void)(number("0") * number("-Infinity")); }},
        {"infinity by infinity", [] { (void)(number("Infinity") / number("-Infinity")); }},
        {"signalling NaN", [] { (void)(number("sNaN") + number("1")); }},
        {"negated signalling NaN", [] { (void)(-number("sNaN")); }},
        {"overflow", [] { (void)(number("9.99E+999999") * number("10")); }},
        {"rounding overflow", [] { (void)(number("9.9999999999999999999999999999E+999999") + number("0")); }},
        {"rounding needs 29 digits", [] { (void)number("1E+27").round_places(2); }},
        {"rounding carries into a 29th digit", [] { (void)number("9999999999999999999999999999.9").round_places(0); }},
        {"rounding an infinity", [] { (void)number("Infinity").round_places(2); }},
        {"signalling NaN to double", [] { (void)number("sNaN").to_double(); }},
        {"signalling NaN compared", [] { (void)(number("sNaN") == number("1")); }},
        {"compared with a signalling NaN", [] { (void)(number("1") < number("-sNaN2")); }},
        {"signalling NaN ordered", [] { (void)(number("sNaN") <=> number("NaN")); }},
        {"plain text of a huge exponent", [] { (void)number("1E+999999999999999999").to_plain_string(); }},
        {"plain text of a tiny exponent", [] { (void)number("-1E-1999999999999999997").to_plain_string(); }},
    };
    for (const auto& [name, operation] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(operation(), ValueError);
    }
    // EXPECT_THROW checks only the type, so the text of the message needs a catch of its own.
    try {
        (void)(number("5") / number("0"));
        // Without this line the test would pass silently if the division returned a value.
        FAIL() << "division by zero did not throw";
    } catch (const ValueError& error) {
        EXPECT_EQ(describe_error(error), "ValueError: Decimal division by zero");
    }
}

} // namespace
} // namespace vintrel
