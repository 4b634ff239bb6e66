#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "currency/decimal.h"
#include "currency/decimal_factor.h"

namespace vintrel {
namespace {

Decimal number(const char* text)
{
    return *Decimal::parse(text);
}

// What the decimal type itself gives for the product.
double reference(long long whole, const Decimal& factor)
{
    return (Decimal(whole) * factor).to_double();
}

TEST(DecimalFactorTest, ProductsMatchTheDecimalTypeToTheLastBit)
{
    std::mt19937_64 random(20241215);
    const Decimal usd_to_eur = Decimal(1) / number("1.0836");
    const Decimal factors[] = {
        usd_to_eur,
        usd_to_eur * number("0.001"),
        usd_to_eur * number("0.0000001"),
        Decimal(1) / number("0.8563"),
        number("0.92"),
        number("1"),
        number("123456789.123456789"),
        number("9.999999999999999999999999999"),
        number("1E-40"),
    };
    for (const auto& factor : factors) {
        SCOPED_TRACE(factor.to_string());
        const DecimalFactor prepared(factor);
        for (int i = 0; i < 20000; ++i) {
            // Whole numbers spread over 1 .. 10^18.9, as prices in cents to thousandths
            // are, and the 17 digits of any double: with a factor of 28 digits, products
            // beyond 128 bits from about 10^10 on.
            const double magnitude = std::uniform_real_distribution<double>(0.0, 18.9)(random);
            const auto whole = std::max<long long>(1, static_cast<long long>(std::pow(10.0, magnitude)));
            const auto product = prepared.times(whole);
            ASSERT_TRUE(product) << whole;
            ASSERT_EQ(*product, reference(whole, factor)) << whole;
            ASSERT_EQ(*prepared.product(whole), Decimal(whole) * factor) << whole;
        }
    }
}

TEST(DecimalFactorTest, RoundsTiesToEvenAsTheDecimalTypeDoes)
{
    // 28 digits ending in 5: times 11 the product has 29 digits and its last one is
    // a tie; times 13 and 17 the tie falls on the other parity. Times 11 and 13 * 10^17
    // the same ties come beyond 128 bits.
    const Decimal factor = number("1.000000000000000000000000005");
    const DecimalFactor prepared(factor);
    for (const long long whole : {1LL, 2LL, 10LL, 11LL, 13LL, 17LL, 19LL, 99LL, 1000000007LL, 1'100'000'000'000'000'000LL,
                                  1'300'000'000'000'000'000LL, 1'100'000'000'000'000'001LL}) {
        SCOPED_TRACE(whole);
        const auto product = prepared.product(whole);
        ASSERT_TRUE(product);
        // Equal as numbers and written alike: the same 28 digits.
        EXPECT_EQ(*product, Decimal(whole) * factor);
        EXPECT_EQ(product->to_string(), (Decimal(whole) * factor).to_string());
        EXPECT_EQ(*prepared.times(whole), reference(whole, factor));
    }
}

TEST(DecimalFactorTest, ProductsAroundPowersOfTenKeepEveryDigit)
{
    // Products just below, at and above each power of ten, where the digit count and
    // with it the rounding position change.
    for (const char* text : {"1", "0.1", "0.9999999999999999999999999999", "3.000000000000000000000000001"}) {
        const Decimal factor = number(text);
        const DecimalFactor prepared(factor);
        long long power = 1;
        for (int exponent = 0; exponent <= 18; ++exponent, power = exponent <= 18 ? power * 10 : power) {
            for (const long long whole : {power - 1, power, power + 1}) {
                if (whole <= 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(text) + " x " + std::to_string(whole));
                const auto product = prepared.product(whole);
                if (product) {
                    EXPECT_EQ(product->to_string(), (Decimal(whole) * factor).to_string());
                    EXPECT_EQ(*prepared.times(whole), reference(whole, factor));
                }
            }
        }
    }
}

TEST(DecimalFactorTest, RoundingThatCarriesIntoANewDigitKeepsTwentyEightDigits)
{
    // Each exact product has 29 digits, all nines but a last one of at least 5: rounding carries
    // to 10.00...0, which the decimal type holds with 28 digits and a raised exponent.
    const struct
    {
        const char* factor;
        long long whole;
    } cases[] = {
        {"0.8333333333333333333333333333", 12}, // 9.9999999999999999999999999996
        {"1408450704225352112676056338", 71}, // 99999999999999999999999999998
        {"0.31338138514572234409276089", 3191}, // 999.99...99, 29 digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.factor) + " x " + std::to_string(c.whole));
        const Decimal expected = Decimal(c.whole) * number(c.factor);
        const auto product = DecimalFactor(number(c.factor)).product(c.whole);
        ASSERT_TRUE(product);
        EXPECT_EQ(product->to_string(), expected.to_string());
        EXPECT_EQ(*DecimalFactor(number(c.factor)).times(c.whole), expected.to_double());
    }
}

TEST(DecimalFactorTest, TheWidestProductsKeepEveryDigit)
{
    // The largest coefficient and whole numbers: products of up to 47 digits.
    for (const char* text : {"9.999999999999999999999999999E+10", "9999999999999999999999999999", "1E-40"}) {
        for (const long long whole : {1'000'000'000'000'000'000LL, 9'223'372'036'854'775'807LL, 999'999'999'999'999'999LL}) {
            SCOPED_TRACE(std::string(text) + " x " + std::to_string(whole));
            const auto product = DecimalFactor(number(text)).product(whole);
            ASSERT_TRUE(product);
            EXPECT_EQ(product->to_string(), (Decimal(whole) * number(text)).to_string());
            EXPECT_EQ(*DecimalFactor(number(text)).times(whole), reference(whole, number(text)));
        }
    }
}

TEST(DecimalFactorTest, DeclinesWhatItCannotVouchFor)
{
    const struct
    {
        const char* factor;
        long long whole;
    } cases[] = {
        {"0", 5}, // not positive
        {"-0.92", 5}, // not positive
        {"NaN", 5}, // not a number
        {"Infinity", 5}, // not finite
        {"1E+100", 5}, // exponent beyond the moderate range
        {"0.9228497600590623846437799926", 0}, // no positive whole number
        {"0.9228497600590623846437799926", -3}, // no positive whole number
        {"1.23456789012345678901234567890", 7}, // more digits than the type keeps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.factor) + " x " + std::to_string(c.whole));
        EXPECT_FALSE(DecimalFactor(number(c.factor)).times(c.whole));
        EXPECT_FALSE(DecimalFactor(number(c.factor)).product(c.whole));
    }
}

} // namespace
} // namespace vintrel
