/*
 * Tests build_batch_candidates, which turns single offers into one purchase record per market and
 * item name. Tables of offers, target, budget and buffer are run through it, and expect_batch
 * checks the quantities, costs and labels of the record that comes out. Groups made up of exact
 * offers are filled offer by offer; other groups are priced by an estimate. Further tests cover
 * what the record copies from its cheapest offer, how groups are formed and ordered, and which
 * offers are dropped beforehand.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/batch_builder.h"
#include "support/comma_locale.h"

namespace vintrel {
namespace {

// The two names stand for the two ways of buying: the batch target applies to the case, while the
// skin is bought one at a time whatever the target is. Tests that switch between them rely on
// that.
const std::string CASE = "Recoil Case";
const std::string SKIN = "AK-47 | Redline (Field-Tested)";

// An offer without a quantity counts as one unit, which is why four such offers give an available
// quantity of 4 in the tables below.
Candidate offer(double price, const std::string& depth_mode = "exact", std::optional<std::int64_t> quantity = {},
                const std::string& name = CASE, const std::string& market = "CSFloat")
{
    Candidate candidate;
    candidate.name = name;
    candidate.marketplace = market;
    candidate.buy_price = price;
    candidate.depth_mode = depth_mode;
    candidate.available_quantity = quantity;
    return candidate;
}

Candidate aggregate(double price, std::int64_t quantity, const std::string& name = CASE)
{
    return offer(price, "aggregate_min", quantity, name, "Skinport");
}

std::vector<Candidate> offers_at(const std::vector<double>& prices)
{
    std::vector<Candidate> offers;
    for (const double price : prices) {
        offers.push_back(offer(price));
    }
    return offers;
}

// What one record should hold. The available count is a sum for exact offers but the largest
// single count for estimated groups, and the buffer is the value after clamping to 0 to 50,
// recorded for estimated groups even where it did not enter the price.
struct Expected
{
    std::int64_t target;
    std::int64_t quantity;
    double total;
    std::int64_t available;
    std::string quality;
    double buffer;
};

// Checks one record against the expected numbers. The average price and the completeness flag are
// derived here from total, quantity and target, so a table row can't contradict itself.
void expect_batch(const std::vector<Candidate>& records, const Expected& expected, const std::string& label)
{
    ASSERT_EQ(records.size(), 1u) << label;
    const Candidate& record = records.front();
    EXPECT_EQ(record.batch_target_quantity, expected.target) << label;
    EXPECT_EQ(record.batch_quantity, expected.quantity) << label;
    EXPECT_NEAR(*record.batch_total_cost, expected.total, 1e-9) << label;
    // Seven units for 0.90 give about 0.1286 each; buy_price of the record is this average, not
    // the price of the cheapest offer, which is kept apart in cheapest_buy_price.
    const double average = expected.total / static_cast<double>(expected.quantity);
    EXPECT_NEAR(*record.buy_price, average, 1e-9) << label;
    EXPECT_EQ(record.batch_average_buy_price, record.buy_price) << label;
    EXPECT_EQ(record.batch_complete, expected.quantity >= expected.target) << label;
    EXPECT_EQ(record.available_quantity, expected.available) << label;
    EXPECT_EQ(record.volume, expected.available) << label;
    EXPECT_EQ(record.batch_data_quality, expected.quality) << label;
    EXPECT_EQ(record.batch_price_buffer_percent, expected.buffer) << label;
}

TEST(BatchBuilderTest, ExactOffersFillTheBatchFromTheCheapestUpward)
{
    struct Case
    {
        const char* label;
        std::vector<Candidate> offers;
        // A double, since fractions and values below 1 are accepted: 2.9 is cut to 2 and 0 is
        // raised to 1.
        double target;
        // Zero or a negative number means that no budget applies.
        double budget;
        // Empty when no record may come out, because not even one unit fits the budget.
        std::optional<Expected> expected;
    };
    // Worked numbers: with a budget of 1.05, two offers at 0.50 cost 1.00 and the third at 0.60
    // would make 1.60, so the batch stops at 2 of 3. Seven units from 5 at 0.10 and 5 at 0.20 cost
    // 0.50 + 0.40 = 0.90. Three units at 0.10 must fit a budget of 0.30 although the sum in
    // doubles comes out slightly above it, so the comparison needs some tolerance.
    const std::vector<Case> cases = {
        {"three of four offers", offers_at({0.70, 0.50, 0.60, 0.50}), 3, 0.0,
         Expected {3, 3, 1.60, 4, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"the budget stops the walk at an offer it cannot afford", offers_at({0.50, 0.50, 0.60, 0.70}), 3, 1.05,
         Expected {3, 2, 1.00, 4, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"a budget that is an exact multiple of the price", offers_at({0.10, 0.10, 0.10, 0.10, 0.10}), 10, 0.30,
         Expected {10, 3, 0.30, 5, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"one offer of several units",
         {offer(0.10, "exact", 5), offer(0.20, "exact", 5)},
         7,
         0.0,
         Expected {7, 7, 0.90, 10, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"the budget takes part of a many-unit offer",
         {offer(0.25, "exact", 10)},
         10,
         1.00,
         Expected {10, 4, 1.00, 10, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"a count of 0 or below is one unit",
         {offer(1.0, "exact", 0), offer(1.0, "exact", -4)},
         5,
         0.0,
         Expected {5, 2, 2.00, 2, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"a target below 1 is 1", offers_at({0.50, 0.60}), 0, 0.0, Expected {1, 1, 0.50, 2, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"a fractional target is cut off", offers_at({0.50, 0.60, 0.70}), 2.9, 0.0,
         Expected {2, 2, 1.10, 3, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"a negative budget is no budget", offers_at({0.50, 0.60}), 2, -5.0,
         Expected {2, 2, 1.10, 2, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"items that are no case are bought one at a time",
         {offer(3.0, "exact", {}, SKIN), offer(2.0, "exact", {}, SKIN)},
         100,
         0.0,
         Expected {1, 1, 2.00, 2, "ТОЧНЫЕ ОФФЕРЫ", 0.0}},
        {"the budget binds items that are no case too", {offer(2.0, "exact", {}, SKIN)}, 100, 1.0, std::nullopt},
        {"the cheapest offer costs more than the budget", offers_at({0.80, 0.90}), 3, 0.50, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto records = build_batch_candidates(c.offers, c.target, c.budget);
        if (!c.expected) {
            EXPECT_TRUE(records.empty()) << c.label;
            continue;
        }
        expect_batch(records, *c.expected, c.label);
        // The cheapest price is searched for here because several rows list their offers unsorted;
        // the first row starts with 0.70 while its lowest price is 0.50.
        double cheapest = *c.offers.front().buy_price;
        for (const auto& candidate : c.offers) {
            cheapest = std::min(cheapest, *candidate.buy_price);
        }
        EXPECT_EQ(records.front().cheapest_buy_price, cheapest) << c.label;
    }
}

TEST(BatchBuilderTest, AggregateRowsAreEstimated)
{
    struct Case
    {
        const char* label;
        std::vector<Candidate> offers;
        double target;
        double budget;
        // Percent added to the lowest price when the market gives no estimate of its own.
        double buffer;
        std::optional<Expected> expected;
    };
    // The three rows with an estimate cover its use: 1.20 is taken as it stands, without the
    // buffer; 0.90 lies below the lowest price of 1.00 and is raised to it; and of 1.30 and 1.20
    // in one group the smaller wins.
    Candidate with_estimate = aggregate(1.00, 40);
    with_estimate.estimated_average_price = 1.20;
    Candidate below_lowest = aggregate(1.00, 40);
    below_lowest.estimated_average_price = 0.90;
    Candidate other_estimate = aggregate(1.10, 10);
    other_estimate.estimated_average_price = 1.30;

    // Worked numbers: 1.00 plus 5 % is 1.05 a unit, so 40 units cost 42.00 and a budget of 10.00
    // buys 9 for 9.45. A buffer of 2.25 prices units at 2.00 × 1.0225 = 2.045, while the label is
    // rounded to 2.2, so the price must come from the unrounded value. Rows of 40 and 25 give 40
    // available, as they may describe the same stock.
    const std::vector<Case> cases = {
        {"lowest price plus the buffer",
         {aggregate(1.00, 40)},
         100,
         0.0,
         5.0,
         Expected {100, 40, 42.00, 40, "МИН. +5.0%", 5.0}},
        {"an item that is no case takes the lowest price",
         {aggregate(1.00, 40, SKIN)},
         100,
         0.0,
         5.0,
         Expected {1, 1, 1.00, 40, "ЛУЧШАЯ ЦЕНА", 5.0}},
        {"a buffer above 50 is 50",
         {aggregate(1.00, 40)},
         10,
         0.0,
         80.0,
         Expected {10, 10, 15.00, 40, "МИН. +50.0%", 50.0}},
        {"a negative buffer is 0",
         {aggregate(1.00, 40)},
         10,
         0.0,
         -3.0,
         Expected {10, 10, 10.00, 40, "МИН. +0.0%", 0.0}},
        {"the buffer is labelled to one decimal",
         {aggregate(2.00, 40)},
         10,
         0.0,
         2.25,
         Expected {10, 10, 20.45, 40, "МИН. +2.2%", 2.25}},
        {"the market's own estimate", {with_estimate}, 10, 0.0, 5.0, Expected {10, 10, 12.00, 40, "ОЦЕНКА API", 5.0}},
        {"an estimate below the lowest price",
         {below_lowest},
         10,
         0.0,
         5.0,
         Expected {10, 10, 10.00, 40, "ОЦЕНКА API", 5.0}},
        {"the smallest estimate of several rows",
         {other_estimate, with_estimate},
         10,
         0.0,
         5.0,
         Expected {10, 10, 12.00, 40, "ОЦЕНКА API", 5.0}},
        {"counts of several rows are not added up",
         {aggregate(1.00, 40), aggregate(1.10, 25)},
         100,
         0.0,
         5.0,
         Expected {100, 40, 42.00, 40, "МИН. +5.0%", 5.0}},
        {"one aggregate row makes an exact group estimated",
         {offer(1.00, "exact", 3, CASE, "Skinport"), aggregate(1.20, 40)},
         10,
         0.0,
         5.0,
         Expected {10, 10, 10.50, 40, "МИН. +5.0%", 5.0}},
        {"an offer without depth mode is no exact offer",
         {offer(1.00, "", 3)},
         2,
         0.0,
         5.0,
         Expected {2, 2, 2.10, 3, "МИН. +5.0%", 5.0}},
        {"the budget caps the estimate",
         {aggregate(1.00, 40)},
         100,
         10.0,
         5.0,
         Expected {100, 9, 9.45, 40, "МИН. +5.0%", 5.0}},
        {"a budget below one unit", {aggregate(1.00, 40)}, 100, 1.0, 5.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto records = build_batch_candidates(c.offers, c.target, c.budget, c.buffer);
        if (!c.expected) {
            EXPECT_TRUE(records.empty()) << c.label;
            continue;
        }
        expect_batch(records, *c.expected, c.label);
    }
}

TEST(BatchBuilderTest, RecordIsACopyOfTheCheapestOffer)
{
    Candidate dearer = offer(0.60);
    dearer.market_url = "https://csfloat.example/dearer";
    Candidate first_cheapest = offer(0.50);
    first_cheapest.market_url = "https://csfloat.example/first";
    first_cheapest.original_currency = "USD";
    first_cheapest.currency_rate_to_eur = 0.9;
    first_cheapest.currency_rate_source = "ЕЦБ";
    Candidate second_cheapest = offer(0.50);
    second_cheapest.market_url = "https://csfloat.example/second";

    // The dearer offer comes first, so a record made from the first arrival instead of the
    // cheapest would show its link.
    const auto records = build_batch_candidates({dearer, first_cheapest, second_cheapest}, 2);
    ASSERT_EQ(records.size(), 1u);
    const Candidate& record = records.front();
    // Equal prices keep their arrival order.
    EXPECT_EQ(record.market_url, "https://csfloat.example/first");
    EXPECT_EQ(record.depth_mode, "exact");
    EXPECT_EQ(record.original_currency, "USD");
    EXPECT_EQ(record.currency_rate_source, "ЕЦБ");
    EXPECT_EQ(record.cheapest_buy_price, 0.50);
    EXPECT_EQ(record.buy_price, 0.50);
    EXPECT_EQ(record.batch_quantity, 2);
}

TEST(BatchBuilderTest, GroupFilterSeesEachGroupsCheapestOfferBeforePricing)
{
    Candidate dearer = offer(0.60);
    dearer.market_url = "https://csfloat.example/dearer";
    Candidate cheapest = offer(0.50);
    cheapest.market_url = "https://csfloat.example/cheapest";
    std::vector<std::string> asked;
    // The filter turns the skin away. Each question is noted as link, blank, name; the skin has no
    // link, so its entry starts with the blank.
    const auto records = build_batch_candidates(
        {dearer, offer(3.0, "exact", {}, SKIN), cheapest}, 2, 0.0, 5.0, [&asked](const Candidate& first) {
            asked.push_back(first.market_url.value_or("") + " " + *first.name);
            return *first.name == CASE;
        });
    // One question per group, about the offer the record would be made of.
    EXPECT_EQ(asked, (std::vector<std::string> {"https://csfloat.example/cheapest " + CASE, " " + SKIN}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().name, CASE);
    // The refused group's offers never reached the case batch; the dearer offer did.
    EXPECT_EQ(records.front().batch_quantity, 2);
    // 0.50 + 0.60: both case offers are in the batch although the filter was shown just the
    // cheaper one.
    EXPECT_DOUBLE_EQ(*records.front().batch_total_cost, 1.10);
}

TEST(BatchBuilderTest, OriginalPriceIsTheAverageInTheOffersCurrency)
{
    struct Case
    {
        const char* label;
        std::optional<double> rate;
        double expected;
    };
    // The average of 1.70 and 1.90 is 1.80 euros. The rate says how many euros one unit of the
    // original currency is worth, so converting back divides: 1.80 / 0.9 = 2.0. Missing, zero and
    // negative rates leave the amount in euros, which also avoids a division by zero.
    const std::vector<Case> cases = {
        {"dollars at 0.9", 0.9, 2.0},
        {"no rate counts as euros", std::nullopt, 1.80},
        {"a rate of 0 is no rate", 0.0, 1.80},
        {"a negative rate is no rate", -0.9, 1.80},
    };
    for (const auto& c : cases) {
        Candidate one = offer(1.70);
        Candidate two = offer(1.90);
        one.currency_rate_to_eur = c.rate;
        two.currency_rate_to_eur = c.rate;
        const auto records = build_batch_candidates({one, two}, 2);
        ASSERT_EQ(records.size(), 1u) << c.label;
        EXPECT_NEAR(*records.front().original_buy_price, c.expected, 1e-12) << c.label;
    }
}

TEST(BatchBuilderTest, BenchmarkIsTheMedianOfTheGroup)
{
    const auto with_benchmark = [](double price, std::optional<double> benchmark) {
        Candidate candidate = offer(price);
        candidate.benchmark = benchmark;
        return candidate;
    };
    struct Case
    {
        const char* label;
        std::vector<Candidate> offers;
        std::optional<double> expected;
    };
    // Just positive values enter the median: 2.0 and 4.0 give 3.0, the mean of the middle two,
    // with the null left out. If none is positive, the value copied from the cheapest offer
    // remains, here 0.0, rather than being cleared.
    const std::vector<Case> cases = {
        {"two values and a null", {with_benchmark(1.0, 2.0), with_benchmark(1.1, 4.0), with_benchmark(1.2, {})}, 3.0},
        {"odd count", {with_benchmark(1.0, 9.0), with_benchmark(1.1, 2.0), with_benchmark(1.2, 3.0)}, 3.0},
        {"0 is no benchmark", {with_benchmark(1.0, 0.0), with_benchmark(1.1, 5.0)}, 5.0},
        {"none: the cheapest offer's own value stays", {with_benchmark(1.0, 0.0), with_benchmark(1.1, -1.0)}, 0.0},
        {"none at all", {with_benchmark(1.0, {}), with_benchmark(1.1, {})}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto records = build_batch_candidates(c.offers, 1);
        ASSERT_EQ(records.size(), 1u) << c.label;
        EXPECT_EQ(records.front().benchmark, c.expected) << c.label;
    }
}

TEST(BatchBuilderTest, GroupsByTrimmedMarketAndNameInOrderOfFirstAppearance)
{
    Candidate no_price = offer(1.0, "exact", {}, SKIN, "Waxpeer");
    no_price.buy_price.reset();
    Candidate no_market = offer(1.0);
    no_market.marketplace.reset();

    // Twelve offers, of which four are usable for three groups. Blank or missing market names,
    // blank item names, missing prices and prices that are zero, negative, NaN or infinite are
    // dropped before grouping; a NaN would also break the ordering by price.
    const std::vector<Candidate> candidates = {
        offer(2.0, "exact", {}, SKIN, "Waxpeer"),
        offer(1.0, "exact", {}, CASE, "CSFloat"),
        offer(1.5, "exact", {}, "  " + SKIN + " ", " Waxpeer\t"),
        offer(0.5, "exact", {}, SKIN, "CSFloat"),
        offer(0.1, "exact", {}, SKIN, "   "),
        offer(0.1, "exact", {}, " ", "CSFloat"),
        no_price,
        no_market,
        offer(0.0, "exact", {}, CASE, "DMarket"),
        offer(-1.0, "exact", {}, CASE, "DMarket"),
        offer(std::numeric_limits<double>::quiet_NaN(), "exact", {}, SKIN, "Waxpeer"),
        offer(std::numeric_limits<double>::infinity(), "exact", {}, SKIN, "Waxpeer"),
    };
    const auto records = build_batch_candidates(candidates, 1);
    ASSERT_EQ(records.size(), 3u);
    // Blanks are trimmed for grouping alone: the record keeps the spelling of its cheapest offer,
    // the one at 1.5. Its count of 2 shows that the Waxpeer rows without a usable price were not
    // counted.
    EXPECT_EQ(records[0].marketplace, " Waxpeer\t");
    EXPECT_EQ(records[0].buy_price, 1.5);
    EXPECT_EQ(records[0].available_quantity, 2);
    EXPECT_EQ(records[1].marketplace, "CSFloat");
    EXPECT_EQ(records[1].name, CASE);
    EXPECT_EQ(records[2].marketplace, "CSFloat");
    EXPECT_EQ(records[2].name, SKIN);
}

TEST(BatchBuilderTest, NamesThatShareAPrefixWithTheMarketStayApart)
{
    // Both pairs join to "ABC Case" when market and name are simply written one after the other,
    // so a group key built that way would merge two different items.
    const auto records
        = build_batch_candidates({offer(1.0, "exact", {}, "BC Case", "A"), offer(2.0, "exact", {}, "C Case", "AB")}, 1);
    EXPECT_EQ(records.size(), 2u);
}

TEST(BatchBuilderTest, BufferLabelKeepsItsPointUnderACommaLocale)
{
    // Under this locale printf-style formatting would write "2,2". The test is skipped, with the
    // reason, on machines where no such locale is available.
    test::CommaDecimalLocale comma;
    if (!comma.available()) {
        GTEST_SKIP() << comma.why_not();
    }
    const auto records = build_batch_candidates({aggregate(1.00, 40)}, 100, 0.0, 2.25);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().batch_data_quality, "МИН. +2.2%");
}

TEST(BatchBuilderTest, NoOffersNoRecords)
{
    EXPECT_TRUE(build_batch_candidates({}, 100, 50.0).empty());
}

} // namespace
} // namespace vintrel
