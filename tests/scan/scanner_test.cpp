#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/provider_registry.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "scan/scanner.h"
#include "shell/clock.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::LoopbackServer;
using ::testing::ElementsAre;

// The count fills both volume and available_quantity, so a batch can draw that many units from one
// offer at its price.
Candidate offer(const std::string& market, const std::string& name, double price, std::int64_t count = 1,
                const std::string& depth_mode = "aggregate_min")
{
    Candidate candidate;
    candidate.name = name;
    candidate.marketplace = market;
    candidate.buy_price = price;
    candidate.volume = count;
    candidate.available_quantity = count;
    candidate.depth_mode = depth_mode;
    candidate.market_url = "https://market.test/" + name;
    return candidate;
}

// A market with canned offers, standing in for an adapter.
class StandInMarket final : public MarketProvider
{
public:
    StandInMarket(const std::string& name, std::vector<Candidate> offers)
        : MarketProvider(name)
        , m_offers(std::move(offers))
    { }

    // Ignores the argument and returns a copy, so an offer missing from the rows was dropped after
    // the fetch, and a second scan sees the same offers.
    std::vector<Candidate> fetch_candidates(double) override { return m_offers; }

private:
    std::vector<Candidate> m_offers;
};

// "market name: row summary" for the rows in order.
std::vector<std::string> summary(const std::vector<MarketListing>& rows)
{
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        // Holds just the figures; names are appended as strings and cannot be cut short. Four
        // significant digits hide floating-point noise.
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, " roi=%.4g profit=%.4g x%lld%s", row.net_margin, row.batch_net_profit,
                      static_cast<long long>(row.batch_quantity), row.batch_complete ? "" : " partial");
        lines.push_back(row.marketplace + " " + row.name + numbers);
    }
    return lines;
}

class ScannerTest : public ::testing::Test
{
protected:
    // Clearing on both sides keeps state from leaking in from earlier tests or out to later ones.
    // Members are built before this body runs, so the server can already take its route.
    ScannerTest()
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        // Nothing here should reach Steam; if it did, it would meet this server.
        server.on("GET", "/market/priceoverview/").respond_json({{"success", false}});
    }
    ~ScannerTest() override
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
    }

    void add(const std::string& market, std::vector<Candidate> offers)
    {
        registry.register_provider(std::make_unique<StandInMarket>(market, std::move(offers)));
    }

    // Every category and no fees at all, so that ROI = (price - buy) / buy.
    ScanOptions options() const
    {
        ScanOptions scan;
        scan.maximum_price = 1000.0;
        scan.enabled_categories = {"Кейсы", "Скины", "Агенты", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки"};
        scan.formula.items = json::array();
        // A buffer would raise the buy price and shift the ROI: at 5.0, an offer of 10.0 counts as
        // 10.5.
        scan.case_batch_price_buffer = 0.0;
        return scan;
    }

    test::TempDataDir data;
    ManualClock clock;
    LoopbackServer server;
    // Declared after the server because members are built in order and destroyed in reverse: the
    // endpoints need it running and must go before it does.
    test::ScopedEndpoint steam = server.serve_as("steam_community");
    test::ScopedEndpoint skinstrack = server.serve_as("skinstrack_api");
    ProviderRegistry registry;
};

TEST_F(ScannerTest, ProfitRowsPassTheMinimumRoiAndCountTheirWholeBatch)
{
    std::vector<Candidate> skinport = {
        offer("Skinport", "Chroma 2 Case", 10.0),  offer("Skinport", "Clutch Case", 10.0),
        offer("Skinport", "Fracture Case", 5.0),   offer("Skinport", "Gamma 2 Case", 4.0),
        offer("Skinport", "Horizon Case", 2.0, 3), offer("Skinport", "Danger Zone Case", 20.5),
    };
    std::vector<Candidate> csfloat;
    // Five single units more than the batch needs, so it must be filled across offers and stop at
    // 20.
    for (int unit = 0; unit < 25; ++unit) {
        csfloat.push_back(offer("CSFloat", "Gamma Case", 4.0, 1, "exact"));
    }
    add("CSFloat", csfloat);
    add("Skinport", skinport);
    auto scan = options();
    scan.enabled_markets = {"CSFloat", "Skinport"};
    scan.minimum_profit = 10.0;
    scan.case_batch_quantity = 20;
    // Prices may be numbers or strings with a decimal comma: "2,25" is read as 2.25.
    scan.manual_case_prices = ordered_json {
        {"Chroma 2 Case", 11.0}, // ROI exactly 10 %: passes
        {"Clutch Case", 10.99}, // 9.9 %: dropped
        {"Fracture Case", 7.0}, // 40 %
        {"Gamma Case", 4.5}, // 12.5 %, a full batch of 20
        {"Gamma 2 Case", 4.5}, // 12.5 %, one case of 20
        {"Horizon Case", "2,25"}, // 12.5 %, three cases of 20
        {"Danger Zone Case", 22.5}, // dearer than the maximum below
    };
    scan.maximum_price = 20.0;
    const auto rows = scan_market(registry, scan);

    // Highest ROI first, then highest batch profit: the three rows at 12.5 % earn 20 × 0.5 = 10, 3
    // × 0.25 = 0.75 and 1 × 0.5 = 0.5. A short batch keeps its row, marked partial, and counts the
    // units it has.
    EXPECT_THAT(summary(rows),
                ElementsAre("Skinport Fracture Case roi=40 profit=2 x1 partial",
                            "CSFloat Gamma Case roi=12.5 profit=10 x20",
                            "Skinport Horizon Case roi=12.5 profit=0.75 x3 partial",
                            "Skinport Gamma 2 Case roi=12.5 profit=0.5 x1 partial",
                            "Skinport Chroma 2 Case roi=10 profit=1 x1 partial"));
    const auto& gamma = rows[1];
    // The fields without "batch" hold batch totals too: 20 × 4.5 = 90 received, less 20 × 4.0 = 80
    // paid, leaves 10.
    EXPECT_DOUBLE_EQ(gamma.batch_final_cash, 90.0);
    EXPECT_DOUBLE_EQ(gamma.final_cash, 90.0);
    EXPECT_DOUBLE_EQ(gamma.net_profit, 10.0);
    EXPECT_EQ(gamma.batch_data_quality, "ТОЧНЫЕ ОФФЕРЫ");
    EXPECT_FALSE(registry.stats().contains("cheapest_market_results"));

    // Only full batches, when the user asks for them.
    scan.case_batch_require_full = true;
    EXPECT_THAT(summary(scan_market(registry, scan)), ElementsAre("CSFloat Gamma Case roi=12.5 profit=10 x20"));
}

TEST_F(ScannerTest, MaximumPriceAppliesToTheBufferedBatchPrice)
{
    add("Skinport", {offer("Skinport", "Chroma 2 Case", 10.0, 50), offer("Skinport", "Clutch Case", 9.0, 50)});
    auto scan = options();
    scan.enabled_markets = {"Skinport"};
    // The buffer lifts 10.0 to 10.5, over this limit, and 9.0 to 9.45, under it. With 50 units
    // each and a sell price of 20, neither a short batch nor a low ROI can be what drops the
    // first.
    scan.maximum_price = 10.2;
    scan.case_batch_quantity = 20;
    scan.case_batch_price_buffer = 5.0;
    scan.manual_case_prices = ordered_json {{"Chroma 2 Case", 20.0}, {"Clutch Case", 20.0}};
    const auto rows = scan_market(registry, scan);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].name, "Clutch Case");
    EXPECT_DOUBLE_EQ(rows[0].batch_average_buy_price, 9.45);
    EXPECT_EQ(rows[0].batch_data_quality, "МИН. +5.0%");
}

TEST_F(ScannerTest, ComparisonRowsShowTheCheapestMarketAndItsSaving)
{
    const std::string redline = "AK-47 | Redline (Field-Tested)";
    const std::string deagle = "Desert Eagle | Blaze (Factory New)";
    // In byte order this lower-case name would come last; with case folded it comes second.
    const std::string lower = "ak-47 | Test (Field-Tested)";
    const std::string awp = "AWP | Test (Field-Tested)";
    add("Beta Market",
        {offer("Beta Market", redline, 5.0), offer("Beta Market", deagle, 100.0), offer("Beta Market", lower, 1.0),
         offer("Beta Market", awp, 1.0)});
    add("alpha market", {offer("alpha market", redline, 5.0), offer("alpha market", deagle, 80.0)});
    add("Gamma Market", {offer("Gamma Market", redline, 6.0)});
    auto scan = options();
    scan.enabled_markets = {"Beta Market", "alpha market", "Gamma Market"};
    scan.selected_market_items = std::set<std::string> {redline, deagle, lower, awp};
    const auto rows = scan_market(registry, scan);

    // Names in case-insensitive order, not by saving.
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].name, redline);
    EXPECT_EQ(rows[1].name, lower);
    EXPECT_EQ(rows[2].name, awp);
    EXPECT_EQ(rows[3].name, deagle);

    // Equal lowest prices: the market whose name folds first wins, saving nothing.
    EXPECT_EQ(rows[0].marketplace, "alpha market");
    EXPECT_EQ(rows[0].markets_compared, 3);
    // The second price comes from the next cheapest market even when it is equal: 5.0 from Beta
    // Market, not 6.0 from Gamma Market.
    EXPECT_EQ(rows[0].second_market_price, 5.0);
    EXPECT_EQ(rows[0].price_saving, 0.0);
    EXPECT_EQ(rows[0].source_type, "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: 3");
    // One market only.
    EXPECT_EQ(rows[2].markets_compared, 1);
    EXPECT_EQ(rows[2].second_market_price, 0.0);
    EXPECT_EQ(rows[2].price_saving, 0.0);
    EXPECT_EQ(rows[2].price_saving_percent, 0.0);
    EXPECT_EQ(rows[2].source_type, "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: 1");
    // 80 against 100.
    EXPECT_EQ(rows[3].marketplace, "alpha market");
    EXPECT_EQ(rows[3].second_market_price, 100.0);
    EXPECT_DOUBLE_EQ(rows[3].price_saving, 20.0);
    // Measured against the second price: (100 - 80) / 100 = 20 %, where a base of 80 would give 25
    // %.
    EXPECT_DOUBLE_EQ(rows[3].price_saving_percent, 20.0);
    // The saving also fills the ROI and profit fields, which lets both kinds of row share one
    // ranking below.
    EXPECT_DOUBLE_EQ(rows[3].net_margin, 20.0);
    EXPECT_DOUBLE_EQ(rows[3].net_profit, 20.0);
    EXPECT_DOUBLE_EQ(rows[3].batch_net_profit, 20.0);
    EXPECT_EQ(registry.stats()["cheapest_market_results"], 4);

    // Beside profit rows, comparison rows are ranked by their saving percent.
    add("Skinport", {offer("Skinport", "Chroma 2 Case", 10.0), offer("Skinport", "Fracture Case", 10.0)});
    scan.enabled_markets.insert("Skinport");
    scan.manual_case_prices = ordered_json {{"Chroma 2 Case", 13.0}, {"Fracture Case", 11.0}};
    // This minimum does not touch comparison rows: those saving 0 stay, last in the ranking and in
    // name order.
    scan.minimum_profit = 5.0;
    EXPECT_THAT(
        summary(scan_market(registry, scan)),
        ElementsAre("Skinport Chroma 2 Case roi=30 profit=3 x1", "alpha market " + deagle + " roi=20 profit=20 x1",
                    "Skinport Fracture Case roi=10 profit=1 x1", "alpha market " + redline + " roi=0 profit=0 x1",
                    "Beta Market " + lower + " roi=0 profit=0 x1", "Beta Market " + awp + " roi=0 profit=0 x1"));
}

TEST_F(ScannerTest, StatTrakItemsPassOnlyWhenSelected)
{
    const std::string selected = "StatTrak™ AK-47 | Redline (Field-Tested)";
    add("Skinport",
        {offer("Skinport", selected, 30.0), offer("Skinport", "StatTrak™ AWP | Asiimov (Field-Tested)", 60.0),
         offer("Skinport", "AK-47 | Redline (Field-Tested)", 10.0)});
    auto scan = options();
    scan.enabled_markets = {"Skinport"};
    // StatTrak is switched off, yet the offer named in selected_market_items gets through; the one
    // at 60.0 is not named and stays out.
    scan.include_stattrak = false;
    scan.selected_market_items = std::set<std::string> {selected, "AK-47 | Redline (Field-Tested)"};
    const auto rows = scan_market(registry, scan);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name, "AK-47 | Redline (Field-Tested)");
    EXPECT_EQ(rows[1].name, selected);
    EXPECT_TRUE(rows[1].stattrak);
}

} // namespace
} // namespace vintrel
