/*
 * Checks that UsdPrices::to_eur gives exactly the double, or the same absence of one, that a
 * multiplication in Decimal gives for each price. One rate goes from a rate file through the
 * shared converter; one_by_one works out the expected answer with it and a UsdPrices object gives
 * the actual one. The shared converter is reset after the file is written and again at the end.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "currency/decimal.h"
#include "markets/usd_prices.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

constexpr double NOW = 1'715'000'000.0;

// The decimal type's conversion of one price, as the answers were once converted.
std::optional<double> one_by_one(double dollars, const Decimal& rate)
{
    // A ValueError and a product that is no finite double both count as no price, so the caller
    // has one kind of absence to compare.
    try {
        const double euros = (Decimal::from_double(dollars) * rate).to_double();
        return std::isfinite(euros) ? std::optional<double>(euros) : std::nullopt;
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

TEST(UsdPricesTest, EveryPriceConvertsAsTheDecimalTypeConvertsItAlone)
{
    test::TempDataDir data;
    const ManualClock clock {NOW};
    // A rate of 28 digits, as the ECB's dollar rate inverted gives it.
    data.write("currency_rates.json",
               nlohmann::json({{"usd_to_eur", "0.9228497600590623846437799926"}, {"updated_at", NOW}, {"source", "ЕЦБ"}})
                   .dump());
    CurrencyConverter::shared().reset_for_tests();
    const Decimal rate = convert_to_eur(Decimal(1), "USD").rate_to_eur;

    std::vector<double> prices = {
        0.01, 1.23, 1.2300000000000002, 0.1 + 0.2, 12345.6789, 0.123456789, 123456789.123, 1e-7, 1.234567890123e-12,
        1.5e-20, 5e-324, 1e20, 2.5e15, 9007199254740993.0, std::numeric_limits<double>::max(), -1.5, 0.0,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    // The fixed seed makes each run try the same prices, so a failure can be repeated.
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 4000; ++i) {
        // Prices of two decimals, some with a sum's last-bit noise, and doubles of every
        // digit between a millionth and ten million.
        const double cents = std::round(std::exp(std::uniform_real_distribution<double>(-3.5, 8.0)(random)) * 100.0);
        prices.push_back(cents / 100.0 + 0.01);
        prices.push_back(std::exp(std::uniform_real_distribution<double>(-14.0, 16.0)(random)));
    }
    for (const int unit_places : {0, 3}) {
        UsdPrices converter(Candidate {}, unit_places);
        // With three unit places a price counts thousandths of a dollar, so the expected rate
        // shrinks from 0.9228... to 0.0009228...
        const Decimal unit_rate = unit_places == 0 ? rate : rate * *Decimal::parse("0.001");
        for (const double dollars : prices) {
            SCOPED_TRACE(testing::Message() << unit_places << " places, " << dollars);
            const auto expected = one_by_one(dollars, unit_rate);
            const auto euros = converter.to_eur(dollars);
            ASSERT_EQ(euros.has_value(), expected.has_value());
            if (expected) {
                // Exact equality, with no tolerance: a difference in the last bit fails.
                ASSERT_EQ(*euros, *expected);
            }
        }
    }
    CurrencyConverter::shared().reset_for_tests();
}

} // namespace
} // namespace vintrel
