/*
 * Pins down the arithmetic and the record conversions of the engine with fixed numbers. The trade
 * cycle tests follow a Steam sale price through successive percentage deductions to the final
 * cash, and from there to profit and ROI against the purchase price. The others check how formulas
 * and candidates are read from JSON, where absent or mistyped values fall back to defaults or stay
 * unset, and how a listing is written out.
 */
#include <gtest/gtest.h>

#include "engine/formulas.h"
#include "shell/errors.h"

namespace vintrel {
namespace {

using nlohmann::json;

// One row of the chain table: the formula to use and the balance expected after each stage. The
// sale price of 10 and the cost of 5 are the same for all rows, so the expected profit is derived
// from final_cash.
struct ChainCase
{
    const char* label;
    json items; // null: the four fixed steps
    bool include_withdrawal_fee;
    double steam_wallet;
    double before_sale_fee;
    double after_sale;
    double final_cash;
};

// Each step takes its percentage from what the previous one left, not from the starting price. By
// default 10 becomes 8.70 after 13 %, 7.395 after 15 %, 7.02525 after 5 % and 6.884745 after 2 %.
TEST(TradeCycle, FeeChainStages)
{
    // With an item list, each usable item fills the next stage, and stages left over repeat the
    // last balance. In the disabled case the 50 % item is passed over, 10 % gives 9.0, "20" gives
    // 7.2, and the last two stages stay at 7.2. With five items the fourth leaves 6.561 and the
    // fifth halves it to 3.2805.
    const std::vector<ChainCase> cases = {
        {"default chain", nullptr, true, 8.70, 7.395, 7.02525, 6.884745},
        {"no withdrawal step", nullptr, false, 8.70, 7.395, 7.02525, 7.02525},
        {"empty item list deducts nothing", json::array(), true, 10.0, 10.0, 10.0, 10.0},
        {"disabled item takes no stage",
         json::array({{{"percent", 50}, {"enabled", false}}, {{"percent", 10}}, {{"percent", "20"}}}), true, 9.0, 7.2,
         7.2, 7.2},
        {"over 100 counts as 100, negative as 0",
         json::array({{{"percent", -5}}, {{"percent", 250}}, {{"percent", 10}}}), true, 10.0, 0.0, 0.0, 0.0},
        {"numeric text with blanks, unreadable and non-map items skipped",
         json::array({{{"percent", " 10 "}}, {{"percent", "abc"}}, 7, {{"percent", json::array()}}, {{"name", "x"}}}),
         true, 9.0, 9.0, 9.0, 9.0},
        {"steps beyond the fourth only lower the final cash",
         json::array({{{"percent", 10}}, {{"percent", 10}}, {{"percent", 10}}, {{"percent", 10}}, {{"percent", 50}}}),
         true, 9.0, 8.1, 7.29, 3.2805},
        {"an item value that is no list is the four fixed steps", json::object({{"percent", 50}}), true, 8.70, 7.395,
         7.02525, 6.884745},
        {"a text as items is the fixed steps, withdrawal off", "steam_fee", false, 8.70, 7.395, 7.02525, 7.02525},
        {"enabled follows truth value",
         json::array({{{"percent", 10}, {"enabled", 0}}, {{"percent", 10}, {"enabled", "yes"}}}), true, 9.0, 9.0, 9.0,
         9.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Formula formula;
        formula.include_withdrawal_fee = c.include_withdrawal_fee;
        // A null row leaves items unset and so selects the fixed steps. An empty array is not
        // null: it is assigned and means that nothing is deducted.
        if (!c.items.is_null()) {
            formula.items = c.items;
        }
        const auto result = calculate_trade_cycle(10.0, 5.0, formula);
        EXPECT_NEAR(result.steam_wallet, c.steam_wallet, 1e-9);
        EXPECT_NEAR(result.market_value_before_sale_fee, c.before_sale_fee, 1e-9);
        EXPECT_NEAR(result.after_market_sale, c.after_sale, 1e-9);
        EXPECT_NEAR(result.final_cash, c.final_cash, 1e-9);
        // The cost is subtracted only at the end and takes no part in the deductions.
        EXPECT_NEAR(result.net_profit, c.final_cash - 5.0, 1e-9);
    }
}

// Without a formula argument the default chain applies. ROI is profit over cost, 1.884745 / 5 =
// 37.6949 %, while the gross discount is measured against the Steam price, (10 - 5) / 10 = 50 %.
// The net margin is the same figure as the ROI.
TEST(TradeCycle, WorkedExample)
{
    const auto result = calculate_trade_cycle(10.0, 5.0);
    EXPECT_DOUBLE_EQ(result.initial_cost, 5.0);
    EXPECT_DOUBLE_EQ(result.steam_sale_price, 10.0);
    EXPECT_NEAR(result.final_cash, 6.884745, 1e-12);
    EXPECT_NEAR(result.net_profit, 1.884745, 1e-12);
    EXPECT_NEAR(result.roi_percent, 37.6949, 1e-12);
    EXPECT_DOUBLE_EQ(result.gross_discount_percent, 50.0);
    EXPECT_NEAR(calculate_net_margin(10.0, 5.0), 37.6949, 1e-12);
}

TEST(TradeCycle, RejectsPricesAtOrBelowZero)
{
    // Returns the error text so that one comparison checks both that the call threw and why. A
    // call that does not throw yields "no error" and shows up as a plain mismatch.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const ValueError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { calculate_trade_cycle(0.0, 5.0); }), "Цена продажи Steam должна быть больше нуля.");
    EXPECT_EQ(message([] { calculate_trade_cycle(10.0, -1.0); }), "Цена покупки на маркете должна быть больше нуля.");
    EXPECT_EQ(message([] { calculate_raw_margin(0.0, 1.0); }), "Цена Steam должна быть больше нуля.");
    // NaN is neither above nor below zero, so a test for "at or below zero" would let it through;
    // it must be refused as not greater than zero.
    EXPECT_EQ(message([] { calculate_trade_cycle(std::nan(""), 5.0); }), "Цена продажи Steam должна быть больше нуля.");
}

TEST(FormulaMap, ReadsKnownKeysAndKeepsDefaults)
{
    const auto formula
        = Formula::from_json(json {{"steam_fee", 10}, {"market_sale_fee", "7"}, {"include_withdrawal_fee", false}});
    EXPECT_FALSE(formula.items.has_value());
    EXPECT_DOUBLE_EQ(formula.steam_fee, 10.0);
    // The text "7" is ignored here and the default of 5 stays, unlike an item's percent, where
    // numeric text counts.
    EXPECT_DOUBLE_EQ(formula.market_sale_fee, 5.0);
    EXPECT_FALSE(formula.include_withdrawal_fee);
    // An empty list is kept as a choice of no deductions, whereas a value that is not a list is
    // dropped and leaves the fixed steps in force.
    EXPECT_TRUE(Formula::from_json(json {{"items", json::array()}}).items.has_value());
    EXPECT_FALSE(Formula::from_json(json {{"items", "x"}}).items.has_value());
}

// A zero stays in the field, but benchmark_price treats it like a missing value, so callers need
// only one check.
TEST(CandidateRecord, NullAndZeroBenchmarkMeanNone)
{
    Candidate with_null;
    Candidate with_zero;
    with_zero.benchmark = 0.0;
    Candidate with_price;
    with_price.benchmark = 2.5;
    EXPECT_FALSE(with_null.benchmark_price());
    EXPECT_FALSE(with_zero.benchmark_price());
    EXPECT_EQ(with_price.benchmark_price(), 2.5);
}

TEST(CandidateRecord, JsonRoundTripKeepsPresentKeysOnly)
{
    Candidate candidate;
    candidate.name = "Danger Zone Case";
    candidate.buy_price = 0.5;
    candidate.volume = 12;
    // Zero here and false below are set values, so they must be written out; only unset fields are
    // left out of the JSON.
    candidate.benchmark = 0.0;
    candidate.batch_complete = false;
    const json encoded = candidate;
    EXPECT_EQ(encoded,
              (json {{"name", "Danger Zone Case"},
                     {"buy_price", 0.5},
                     {"volume", 12},
                     {"benchmark", 0.0},
                     {"batch_complete", false}}));
    const auto decoded = encoded.get<Candidate>();
    EXPECT_EQ(decoded.name, candidate.name);
    EXPECT_EQ(decoded.volume, 12);
    EXPECT_EQ(decoded.benchmark, 0.0);
    EXPECT_FALSE(decoded.marketplace.has_value());
    // Mistyped values stay absent rather than throwing.
    EXPECT_FALSE(json({{"volume", "many"}, {"name", 5}}).get<Candidate>().volume.has_value());
}

TEST(MarketListingRecord, FieldsInDeclarationOrderWithDefaults)
{
    // The ordered type keeps keys as they were inserted. Plain json sorts them by name, which
    // would hide a wrong field order.
    nlohmann::ordered_json encoded = MarketListing {};
    const auto& names = market_listing_field_names();
    // Compared first, since a field added to only one of the two lists would make the position
    // checks below misleading.
    ASSERT_EQ(names.size(), encoded.size());
    EXPECT_EQ(names.front(), "name");
    EXPECT_EQ(names[15], "rating");
    EXPECT_EQ(names.back(), "price_saving_percent");
    EXPECT_EQ(encoded.begin().key(), "name");
    EXPECT_EQ(encoded["batch_data_quality"], "МИН. ЦЕНА");
    EXPECT_EQ(encoded["reference_age_minutes"], -1);
    EXPECT_EQ(encoded["original_currency"], "EUR");
}

} // namespace
} // namespace vintrel
