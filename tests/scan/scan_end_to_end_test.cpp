/*
 * Runs whole scans through the real market adapters against one loopback server and checks the
 * rows, errors, statistics and requests that come out. The fixture saves keys, points each service
 * at the server and registers default answers; a test then replaces single answers or options
 * before it calls scan_market(). Offers are collected from the markets first, then priced by live
 * Steam, by references or by manual prices, or compared with each other. Time comes from a manual
 * clock, so pauses between Steam requests are counted, not waited for. Caches shared by the
 * process are cleared around each test.
 */
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "scan/provider_registry.h"
#include "scan/scanner.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::Reply;
using ::testing::ElementsAre;

// 2024-05-06T12:53:20Z
constexpr double NOW = 1'715'000'000.0;
constexpr const char* STEAM_PATH = "/market/priceoverview/";
constexpr const char* CLUTCH = "Clutch Case";
constexpr const char* KILOWATT = "Kilowatt Case";
constexpr const char* REDLINE = "AK-47 | Redline (Field-Tested)";
constexpr const char* KARAMBIT = "★ Karambit | Doppler (Factory New)";
// A key pair made for these tests only.
constexpr const char* DMARKET_PUBLIC = "996c8710295998d5bc442ecf458c45ef57ac6fedf3fad9d37c3fcbeff7bd3a62";
constexpr const char* DMARKET_SECRET = "31725756882355d74050fa1f53651026197922665b1287c8fe05ba02fe6faf5b";

const std::set<std::string> ALL_MARKETS = {"CSFloat",      "Market CSGO", "Skinport",  "DMarket",   "Waxpeer",
                                           "White.Market", "ShadowPay",   "SkinBaron", "SIH Market"};

std::string scan_fixture(const std::string& name)
{
    return test::fixture("scan/" + name);
}

// Gives the first value of a key, or an empty text when the key is absent. The handlers use that
// empty text to tell a request for a market's whole feed from one for a single name.
std::string query_value(const ReceivedRequest& request, const std::string& key)
{
    for (const auto& [name, value] : request.query) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// Drops fractions of a second and writes UTC. NOW - 600 gives 2024-05-06T12:43:20Z, a snapshot ten
// minutes old by the test's clock.
std::string iso_time(double seconds)
{
    const auto stamp = static_cast<std::time_t>(seconds);
    std::tm utc {};
    gmtime_r(&stamp, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Writes a price with a decimal comma, as the Steam answers here carry it: 0.4 becomes 0,40€. The
// replacement needs a point in the printed number; without one, replace() would throw.
std::string euro_text(double price)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f€", price);
    std::string result = text;
    result.replace(result.find('.'), 1, ",");
    return result;
}

// One row as a line: market, name, batch, prices and ROI with two decimals.
std::string row_line(const MarketListing& row)
{
    // The average buy price and the profit carry four decimals, since cases cost cents and two
    // would hide differences. Market, name and source are joined as strings, so the buffer has to
    // hold only the numbers.
    char numbers[200];
    std::snprintf(numbers, sizeof numbers, " x%lld%s buy=%.4f steam=%.2f roi=%.2f profit=%.4f",
                  static_cast<long long>(row.batch_quantity), row.batch_complete ? "" : " partial",
                  row.batch_average_buy_price, row.steam_price, row.net_margin, row.batch_net_profit);
    return row.marketplace + " | " + row.name + numbers + " | " + row.source_type;
}

std::vector<std::string> row_lines(const std::vector<MarketListing>& rows)
{
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        lines.push_back(row_line(row));
    }
    return lines;
}

// One loopback server plays all nine markets, Steam, SkinsTrack and the ECB from the
// fixtures in scan/; the scans run over a registry of the real adapters.
class ScanEndToEndTest : public ::testing::Test
{
protected:
    // The registry member is already built when this body runs, so the adapters must look up keys
    // and service addresses at scan time, not when they are created. No key is saved for Market
    // CSGO, Waxpeer or SkinsTrack; the tests that need one save their own full set.
    ScanEndToEndTest()
    {
        // The TZ variable was set by a member that is constructed before this body; tzset() makes
        // the C library take it up, so that clock times in rows come out in UTC.
        tzset();
        clear_shared_state();
        save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-key")},
                       {DMARKET_PUBLIC_API_KEY, SecretString(DMARKET_PUBLIC)},
                       {DMARKET_SECRET_API_KEY, SecretString(DMARKET_SECRET)},
                       {SHADOWPAY_API_KEY, SecretString("shadowpay-key")},
                       {SKINBARON_API_KEY, SecretString("skinbaron-key")},
                       {SIH_MARKET_API_KEY, SecretString("sih-key")}});
        for (const auto* service :
             {"market_csgo_api", "skinport_api", "csfloat_api", "dmarket_api", "skinbaron_api", "waxpeer_api",
              "white_market_api", "shadowpay_api", "sih_api", "skinstrack_api", "steam_community", "ecb"}) {
            endpoints.push_back(server.serve_as(service));
        }
        serve_markets();
    }
    ~ScanEndToEndTest() override
    {
        // Drops the adapters before the shared caches are cleared, while the client and the server
        // they talk to still exist.
        registry.reset();
        clear_shared_state();
    }

    // These objects live as long as the process. A Steam price or a feed left by one test could
    // answer for the next, and the request lists, pauses and counts checked below would no longer
    // hold.
    static void clear_shared_state()
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    // The answers of an undisturbed day. A test that registers the same method and path again
    // replaces the answer given here.
    void serve_markets()
    {
        server.on("GET", "/stats/eurofxref/eurofxref-daily.xml").respond(200, scan_fixture("ecb.xml"));
        // One path serves both the feed and the offers of a single name; the name in the query
        // decides. Names other than the two with a fixture get an empty list, or a 429 once
        // csfloat_depth_limited is set.
        server.on("GET", "/api/v1/listings").handle([this](const ReceivedRequest& request) {
            const auto name = query_value(request, "market_hash_name");
            if (name.empty()) {
                return Reply(200, scan_fixture("csfloat_listings.json"));
            }
            if (name == CLUTCH) {
                return Reply(200, scan_fixture("csfloat_depth_clutch.json"));
            }
            if (name == REDLINE) {
                return Reply(200, scan_fixture("csfloat_depth_ak.json"));
            }
            return csfloat_depth_limited ? Reply(429, "{}") : Reply(200, "[]");
        });
        server.on("GET", "/api/v2/prices/EUR.json").respond(200, scan_fixture("market_csgo_prices.json"));
        server.on("GET", "/api/v2/search-list-items-by-hash-name-all")
            .respond(200, scan_fixture("market_csgo_offers.json"));
        // Sent compressed, so this market's rows also depend on the client decoding Brotli.
        server.on("GET", "/v1/items").respond(200, scan_fixture("skinport_items.json")).brotli();
        server.on("GET", "/marketplace-api/v2/offers").handle([](const ReceivedRequest& request) {
            const auto title = query_value(request, "title");
            if (title.empty()) {
                return Reply(200, scan_fixture("dmarket_offers.json"));
            }
            if (title == CLUTCH) {
                return Reply(200, scan_fixture("dmarket_depth_clutch.json"));
            }
            if (title == REDLINE) {
                return Reply(200, scan_fixture("dmarket_depth_ak.json"));
            }
            // An empty cursor ends the paging. A filled one makes the adapter ask for another
            // page, as the test with the broken paging shows.
            return Reply(200, R"({"cursor": "", "items": []})");
        });
        server.on("GET", "/v1/prices").respond(200, scan_fixture("waxpeer_prices.json"));
        server.on("POST", "/v1/mass-info").respond(200, scan_fixture("waxpeer_mass_info.json"));
        // The age of the snapshot is measured against the manual clock, so the stamp is derived
        // from NOW; a fixed date would not follow it.
        server.on("GET", "/v1/prices/730.json.meta.json")
            .respond_json({{"data_as_of", iso_time(NOW - 600)}, {"items", 2}});
        server.on("GET", "/v1/prices/730.json").respond(200, scan_fixture("white_market_snapshot.json"));
        server.on("GET", "/api/v2/merchant/balance").respond(200, scan_fixture("shadowpay_balance.json"));
        // The name parameter can occur several times in one query, so all its values are gathered,
        // where query_value() would see just the first. A request with neither known name gets the
        // general list.
        server.on("GET", "/api/v2/merchant/items").handle([](const ReceivedRequest& request) {
            std::set<std::string> names;
            for (const auto& [key, value] : request.query) {
                if (key == "steam_market_hash_name") {
                    names.insert(value);
                }
            }
            if (names.count(CLUTCH) > 0) {
                return Reply(200, scan_fixture("shadowpay_depth_clutch.json"));
            }
            if (names.count(REDLINE) > 0) {
                return Reply(200, scan_fixture("shadowpay_depth_ak.json"));
            }
            return Reply(200, scan_fixture("shadowpay_items.json"));
        });
        server.on("POST", "/GetPriceList").respond(200, scan_fixture("skinbaron_price_list.json"));
        server.on("POST", "/Search").handle([](const ReceivedRequest& request) {
            // A body without a search_item gives an empty text and so the answer for cases.
            const auto wanted = request.json().value("search_item", std::string());
            return Reply(200,
                         scan_fixture(wanted.find("AK-47") != std::string::npos ? "skinbaron_search_ak.json"
                                                                                : "skinbaron_search_cases.json"));
        });
        server.on("GET", "/api/v1/get-items").respond(200, scan_fixture("sih_items.json"));
        server.on("GET", "/v2/free/items").respond(200, scan_fixture("skinstrack_items.json"));
        server.on("GET", STEAM_PATH).handle([this](const ReceivedRequest& request) {
            // Calls are counted only while a limit is set. With a limit of 4, calls one to four
            // pass and the fifth, raised to 5 before the comparison, is refused.
            if (steam_limit_after && ++steam_calls > *steam_limit_after) {
                return Reply(429, "Too Many Requests");
            }
            const auto found = steam_prices.find(query_value(request, "market_hash_name"));
            if (found == steam_prices.end()) {
                // Steam's way of saying that it has no price: status 200 with success set to
                // false, not an HTTP error.
                return Reply(200, R"({"success": false})");
            }
            // The comma means two things in this answer: in the price it marks the decimals, in
            // the volume the thousands. The volume has to come out as 1250 sales.
            return Reply(
                200, json {{"success", true}, {"lowest_price", euro_text(found->second)}, {"volume", "1,250"}}.dump());
        });
    }

    // Names in the order in which they were asked for, so a test can check the order, the point
    // where a scan stopped, or that Steam was left alone.
    std::vector<std::string> steam_requests() const
    {
        std::vector<std::string> names;
        for (const auto& request : server.requests_to(STEAM_PATH)) {
            names.push_back(query_value(request, "market_hash_name"));
        }
        return names;
    }

    // A profit scan of cases as the window starts it: every market, no case
    // selection, no manual prices, the default fee chain, at least 15 % ROI.
    ScanOptions case_scan() const
    {
        ScanOptions scan;
        scan.minimum_profit = 15.0;
        scan.maximum_price = 50.0;
        scan.enabled_categories = {"Кейсы"};
        scan.enabled_markets = ALL_MARKETS;
        scan.include_stattrak = false;
        scan.use_manual_case_prices = false;
        // Present but empty. With names in it the scan compares markets for those items instead of
        // looking for profit.
        scan.selected_market_items = std::set<std::string> {};
        return scan;
    }

    std::string address(const std::string& path) const { return server.base_url() + path; }

    test::TempDataDir data;
    // Rows show local clock times, so the zone is fixed for the expected texts such as 12:53:25.
    test::ScopedEnv timezone {"TZ", "UTC"};
    ManualClock clock {NOW};
    LoopbackServer server;
    std::vector<test::ScopedEndpoint> endpoints;
    // Live Steam prices in euros. A name left out here is answered without a price.
    std::map<std::string, double> steam_prices = {
        {CLUTCH, 1.00},        {"Fracture Case", 0.40}, {"Revolution Case", 0.90},
        {"Recoil Case", 0.80}, {KILOWATT, 1.10},        {"Dreams & Nightmares Case", 2.20},
    };
    // No value means that Steam never refuses.
    std::optional<int> steam_limit_after;
    // Atomic, like the flag below, because handlers may run on another thread than the test.
    std::atomic<int> steam_calls {0};
    std::atomic<bool> csfloat_depth_limited {false};
    // Closed before the server goes, so that it need not wait for idle connections.
    HttpClient client;
    // Built with the client and declared after it, so it is never left with a client that is
    // already gone.
    std::unique_ptr<ProviderRegistry> registry = create_scan_registry(client);
};

// The order is visible elsewhere: progress steps and provider errors come in it too.
TEST_F(ScanEndToEndTest, RegistryAsksTheNineMarketsInOrder)
{
    std::vector<std::string> names;
    for (const auto& provider : registry->providers()) {
        names.push_back(provider->name());
    }
    EXPECT_THAT(names,
                ElementsAre("CSFloat", "Market CSGO", "Skinport", "DMarket", "Waxpeer", "White.Market", "ShadowPay",
                            "SkinBaron", "SIH Market"));
}

TEST_F(ScanEndToEndTest, ProfitScanWithDirectSteam)
{
    std::vector<std::string> progress;
    auto scan = case_scan();
    scan.on_progress = [&](const ScanProgress& step) {
        progress.push_back(step.name + " " + std::to_string(step.index) + "/" + std::to_string(step.total));
    };
    const auto rows = scan_market(*registry, scan);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    // The most promising names first, one second apart.
    EXPECT_THAT(
        steam_requests(),
        ElementsAre(CLUTCH, "Fracture Case", "Revolution Case", KILOWATT, "Recoil Case", "Dreams & Nightmares Case"));
    // Six names need five pauses; there is none before the first.
    EXPECT_DOUBLE_EQ(clock.slept(), 5.0);
    // Sorted by ROI, which is profit over buy price. About 68.85 % of the Steam price is left
    // after the default fees: Clutch Case at 1.00 leaves 0.6885, minus 0.40 gives 0.2885, and that
    // over 0.40 is 72.12 %. The warning on Revolution Case compares the live 0.90 with the
    // reference 0.94: 0.04 / 0.90 is 4.4 %.
    EXPECT_THAT(
        row_lines(rows),
        ElementsAre("Skinport | Revolution Case x1 buy=0.3000 steam=0.90 roi=106.54 profit=0.3196 | Steam LIVE ⚠ Δ4.4%",
                    "Waxpeer | Revolution Case x1 buy=0.3400 steam=0.90 roi=82.24 profit=0.2796 | Steam LIVE ⚠ Δ4.4%",
                    "CSFloat | Clutch Case x1 buy=0.4000 steam=1.00 roi=72.12 profit=0.2885 | Steam LIVE ✓",
                    "Market CSGO | Clutch Case x1 buy=0.4500 steam=1.00 roi=52.99 profit=0.2385 | Steam LIVE ✓",
                    "ShadowPay | Recoil Case x1 buy=0.3680 steam=0.80 roi=49.67 profit=0.1828 | Steam LIVE ✓",
                    "DMarket | Clutch Case x1 buy=0.4800 steam=1.00 roi=43.43 profit=0.2085 | Steam LIVE ✓",
                    "DMarket | Recoil Case x1 buy=0.4000 steam=0.80 roi=37.69 profit=0.1508 | Steam LIVE ✓",
                    "Skinport | Fracture Case x1 buy=0.2100 steam=0.40 roi=31.14 profit=0.0654 | Steam LIVE ✓",
                    "White.Market | Kilowatt Case x1 buy=0.6400 steam=1.10 roi=18.33 profit=0.1173 | Steam LIVE ✓",
                    "Skinport | Kilowatt Case x1 buy=0.6500 steam=1.10 roi=16.51 profit=0.1073 | Steam LIVE ✓"));

    const auto& csfloat = rows[2];
    EXPECT_EQ(csfloat.category, "Кейсы");
    EXPECT_EQ(csfloat.condition, "—");
    EXPECT_TRUE(csfloat.steam_verified);
    EXPECT_EQ(csfloat.sales_24h, 1250);
    EXPECT_EQ(csfloat.liquidity, "A");
    EXPECT_EQ(csfloat.rating, 5);
    EXPECT_EQ(csfloat.reference_price, 1.0);
    EXPECT_EQ(csfloat.original_currency, "USD");
    // The price as the market quotes it: 0.50 dollars at 0.8 gives the 0.40 euros of the row.
    EXPECT_DOUBLE_EQ(csfloat.original_buy_price, 0.5);
    EXPECT_DOUBLE_EQ(csfloat.currency_rate_to_eur, 0.8);
    // The time of the listing, after the five pauses between Steam names.
    EXPECT_EQ(csfloat.updated_at, "12:53:25");
    // The Steam link follows the served address and writes a space as %20. The Skinport link keeps
    // the public site and writes it as a plus.
    EXPECT_EQ(csfloat.steam_url, address("/market/listings/730/Clutch%20Case"));
    EXPECT_EQ(rows[0].market_url, "https://skinport.com/market?search=Revolution+Case");

    EXPECT_TRUE(registry->errors().empty()) << registry->errors().front();
    const auto& stats = registry->stats();
    // Comparing the dumped text checks the order of the keys along with the counts. They add up to
    // the 18 candidates below.
    EXPECT_EQ(stats["provider_candidates"].dump(),
              R"({"CSFloat":2,"Market CSGO":3,"Skinport":4,"DMarket":2,"Waxpeer":1,"White.Market":2,)"
              R"("ShadowPay":2,"SkinBaron":1,"SIH Market":1})");
    EXPECT_EQ(stats["market_candidates"], 18);
    EXPECT_EQ(stats["unique_market_items"], 14);
    EXPECT_EQ(stats["steam_requested"], 6);
    EXPECT_EQ(stats["steam_received"], 6);
    // The rejected name is Dreams & Nightmares Case, the only one of the six without a row. Its
    // live price of 2.20 is too far from the reference of 2.00, so both of its offers are dropped
    // however good their ROI looks. The 12 remaining offers are confirmed, and two of them miss
    // the 15 % limit, which leaves ten rows.
    EXPECT_EQ(stats["steam_rejected_names"], 1);
    EXPECT_EQ(stats["steam_rejected_offers"], 2);
    EXPECT_EQ(stats["steam_warning_names"], 1);
    EXPECT_EQ(stats["steam_confirmed_offers"], 12);
    EXPECT_EQ(stats["comparisons"], 12);
    EXPECT_EQ(stats["sih_items"], 2);
    EXPECT_EQ(stats["sih_candidates"], 1);
    EXPECT_EQ(stats["sih_references"], 2);
    EXPECT_EQ(stats["steam_case_prices"].dump(),
              R"({"Clutch Case":1.0,"Fracture Case":0.4,"Revolution Case":0.9,"Kilowatt Case":1.1,)"
              R"("Recoil Case":0.8,"Dreams & Nightmares Case":2.2})");
    // A rejected name still counts here: the live price of Dreams & Nightmares Case is offered for
    // manual filling although no row uses it.
    EXPECT_EQ(stats["case_prices_for_manual_fill"].dump(),
              R"({"Clutch Case":1.0,"Fracture Case":0.4,"Revolution Case":0.9,"Kilowatt Case":1.1,)"
              R"("Recoil Case":0.8,"Dreams & Nightmares Case":2.2})");
    EXPECT_EQ(stats["price_mode"], "STEAM_LIVE");
    EXPECT_FALSE(stats.contains("cheapest_market_results"));

    // Nine market steps, then six Steam names. The second stage starts its index and total anew,
    // hence 1/6 at position 9.
    ASSERT_EQ(progress.size(), 15U);
    EXPECT_EQ(progress[0], "CSFloat 1/9");
    EXPECT_EQ(progress[8], "SIH Market 9/9");
    EXPECT_EQ(progress[9], "Clutch Case 1/6");
}

TEST_F(ScanEndToEndTest, ProfitScanOnReferencesWithoutDirectSteam)
{
    // The fixture's keys plus the one for SkinsTrack, which supplies most of the references in
    // this test.
    save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-key")},
                   {DMARKET_PUBLIC_API_KEY, SecretString(DMARKET_PUBLIC)},
                   {DMARKET_SECRET_API_KEY, SecretString(DMARKET_SECRET)},
                   {SHADOWPAY_API_KEY, SecretString("shadowpay-key")},
                   {SKINBARON_API_KEY, SecretString("skinbaron-key")},
                   {SIH_MARKET_API_KEY, SecretString("sih-key")},
                   {SKINSTRACK_API_KEY, SecretString("skinstrack-key")}});
    auto scan = case_scan();
    scan.use_direct_steam = false;
    const auto rows = scan_market(*registry, scan);

    EXPECT_TRUE(steam_requests().empty());
    ASSERT_EQ(server.requests_to("/v2/free/items").size(), 1U);
    EXPECT_EQ(server.requests_to("/v2/free/items")[0].header("X-API-KEY"), "skinstrack-key");
    // The reference can come from another place than the offer: Skinport's Revolution Case is
    // priced by Waxpeer, SkinBaron's Dreams & Nightmares Case by SIH Market. With 2.00 as its
    // price the latter leaves 1.3769 after fees, and 0.88 off that is a profit of 0.4969.
    EXPECT_THAT(
        row_lines(rows),
        ElementsAre(
            "Skinport | Revolution Case x1 buy=0.3000 steam=0.94 roi=115.72 profit=0.3472 | REFERENCE: Waxpeer/Steam",
            "Waxpeer | Revolution Case x1 buy=0.3400 steam=0.94 roi=90.34 profit=0.3072 | REFERENCE: Waxpeer/Steam",
            "CSFloat | Clutch Case x1 buy=0.4000 steam=1.00 roi=72.12 profit=0.2885 | REFERENCE: Skinstrack/Steam",
            "SIH Market | Dreams & Nightmares Case x1 buy=0.8800 steam=2.00 roi=56.47 profit=0.4969 | REFERENCE: SIH "
            "Market",
            "Market CSGO | Clutch Case x1 buy=0.4500 steam=1.00 roi=52.99 profit=0.2385 | REFERENCE: Skinstrack/Steam",
            "SkinBaron | Dreams & Nightmares Case x1 buy=0.9500 steam=2.00 roi=44.94 profit=0.4269 | REFERENCE: SIH "
            "Market",
            "DMarket | Clutch Case x1 buy=0.4800 steam=1.00 roi=43.43 profit=0.2085 | REFERENCE: Skinstrack/Steam",
            "White.Market | Kilowatt Case x1 buy=0.6400 steam=1.10 roi=18.33 profit=0.1173 | REFERENCE: "
            "Skinstrack/Steam",
            "Skinport | Kilowatt Case x1 buy=0.6500 steam=1.10 roi=16.51 profit=0.1073 | REFERENCE: Skinstrack/Steam"));
    // SkinsTrack's own time stamp is shown, not the time of the scan.
    EXPECT_EQ(rows[2].updated_at, "06.05 10:53");
    // From SkinsTrack's 10:53 to the clock's 12:53. Without Steam requests the clock has not
    // moved, so rows that show the scan time carry 12:53:20.
    EXPECT_EQ(rows[2].reference_age_minutes, 120);
    EXPECT_EQ(rows[2].sales_24h, 8000);
    EXPECT_FALSE(rows[2].steam_verified);
    EXPECT_EQ(rows[0].updated_at, "12:53:20");

    EXPECT_TRUE(registry->errors().empty()) << registry->errors().front();
    const auto& stats = registry->stats();
    EXPECT_EQ(stats["skinstrack_items"], 4);
    EXPECT_EQ(stats["skinstrack_matches"], 8);
    EXPECT_EQ(stats["skinstrack_from_cache"], 0);
    EXPECT_EQ(stats["stale_reference_names"], 1);
    EXPECT_EQ(stats["stale_reference_offers"], 2);
    EXPECT_EQ(stats["steam_requested"], 0);
    // The SkinsTrack prices are passed on, even for Operation Hydra Case, which has no row.
    // Revolution Case and Dreams & Nightmares Case are absent, since their prices came from
    // Waxpeer and SIH Market.
    EXPECT_EQ(stats["case_prices_for_manual_fill"].dump(),
              R"({"Clutch Case":1.0,"Fracture Case":0.4,"Kilowatt Case":1.1,"Operation Hydra Case":8.0})");
    EXPECT_EQ(stats["price_mode"], "MARKET_REFERENCE");
    // The feed was fetched, not read from the cache, and must leave a file behind for a later
    // scan.
    EXPECT_TRUE(std::filesystem::exists(user_data_file("skinstrack_steam_cache.json")));
}

TEST_F(ScanEndToEndTest, ManualCaseBatchScanWalksTheOrderBooks)
{
    save_api_keys({{CSFLOAT_API_KEY, SecretString("csfloat-key")},
                   {MARKET_CSGO_API_KEY, SecretString("csgo-private")},
                   {DMARKET_PUBLIC_API_KEY, SecretString(DMARKET_PUBLIC)},
                   {DMARKET_SECRET_API_KEY, SecretString(DMARKET_SECRET)},
                   {WAXPEER_API_KEY, SecretString("waxpeer-key")},
                   {SHADOWPAY_API_KEY, SecretString("shadowpay-key")},
                   {SKINBARON_API_KEY, SecretString("skinbaron-key")},
                   {SIH_MARKET_API_KEY, SecretString("sih-key")}});
    // Touches only Kilowatt Case, because Clutch Case has its own depth fixture. CSFloat must keep
    // the row it could build and report the one it could not.
    csfloat_depth_limited = true;
    auto scan = case_scan();
    scan.minimum_profit = 10.0;
    scan.use_manual_case_prices = true;
    // A manual price may be a number or a text with a decimal comma; "1,10" has to be read as
    // 1.10.
    scan.manual_case_prices = ordered_json {{CLUTCH, 1.0}, {KILOWATT, "1,10"}};
    scan.selected_cases = std::set<std::string> {CLUTCH, KILOWATT};
    scan.case_batch_quantity = 3;
    const auto rows = scan_market(*registry, scan);

    EXPECT_TRUE(steam_requests().empty());
    // With the cases chosen by name, these two markets are asked for the offers of each name, so
    // their full price lists are not fetched.
    EXPECT_TRUE(server.requests_to("/api/v2/prices/EUR.json").empty());
    EXPECT_TRUE(server.requests_to("/GetPriceList").empty());
    // Prices are averages over the units found, up to three. CSFloat has two at 0.42 on average:
    // 0.6885 - 0.42 is 0.2685 each, 0.5369 for both. The order follows ROI, not profit, so
    // ShadowPay's single case stands above it with 0.3285.
    EXPECT_THAT(
        row_lines(rows),
        ElementsAre(
            "ShadowPay | Clutch Case x1 partial buy=0.3600 steam=1.00 roi=91.24 profit=0.3285 | РУЧНАЯ ЦЕНА КЕЙСА",
            "CSFloat | Clutch Case x2 partial buy=0.4200 steam=1.00 roi=63.92 profit=0.5369 | РУЧНАЯ ЦЕНА КЕЙСА",
            "Waxpeer | Clutch Case x1 partial buy=0.4400 steam=1.00 roi=56.47 profit=0.2485 | РУЧНАЯ ЦЕНА КЕЙСА",
            "Market CSGO | Clutch Case x3 buy=0.4600 steam=1.00 roi=49.67 profit=0.6854 | РУЧНАЯ ЦЕНА КЕЙСА",
            "DMarket | Clutch Case x2 partial buy=0.4840 steam=1.00 roi=42.25 profit=0.4089 | РУЧНАЯ ЦЕНА КЕЙСА",
            "SkinBaron | Clutch Case x1 partial buy=0.5000 steam=1.00 roi=37.69 profit=0.1885 | РУЧНАЯ ЦЕНА КЕЙСА",
            "Waxpeer | Kilowatt Case x2 partial buy=0.6600 steam=1.10 roi=14.75 profit=0.1946 | РУЧНАЯ ЦЕНА КЕЙСА",
            "White.Market | Kilowatt Case x3 buy=0.6720 steam=1.10 roi=12.70 profit=0.2560 | РУЧНАЯ ЦЕНА КЕЙСА",
            "Skinport | Kilowatt Case x3 buy=0.6825 steam=1.10 roi=10.96 profit=0.2245 | РУЧНАЯ ЦЕНА КЕЙСА"));
    EXPECT_EQ(rows[3].batch_data_quality, "ТОЧНЫЕ ОФФЕРЫ");
    // Three cases at an average of 0.46.
    EXPECT_DOUBLE_EQ(rows[3].batch_total_cost, 1.38);
    // White.Market gives a lowest price but no order book, so the batch is estimated: 0.64 plus
    // the 5 % buffer is 0.672. Skinport is treated alike, 0.65 becoming 0.6825. Market CSGO's row
    // above rests on exact offers and gets no buffer.
    EXPECT_EQ(rows[7].batch_data_quality, "МИН. +5.0%");
    EXPECT_EQ(rows[7].batch_price_buffer_percent, 5.0);
    EXPECT_EQ(rows[7].batch_target_quantity, 3);
    // A manual price has no age; -1 stands for that.
    EXPECT_EQ(rows[7].reference_age_minutes, -1);

    EXPECT_THAT(registry->errors(),
                ElementsAre("CSFloat достиг временного лимита API; часть выбранных кейсов пропущена."));
    const auto& stats = registry->stats();
    EXPECT_EQ(stats["manual_case_matches"], 2);
    // The eleven offers are split twice below, into 4 full and 7 partial and into 9 exact and 2
    // estimated. Nine of them become rows at the 10 % limit.
    EXPECT_EQ(stats["manual_case_offers"], 11);
    EXPECT_EQ(stats["manual_case_skipped"], 0);
    EXPECT_EQ(stats["batch_complete_offers"], 4);
    EXPECT_EQ(stats["batch_partial_offers"], 7);
    EXPECT_EQ(stats["batch_exact_offers"], 9);
    EXPECT_EQ(stats["batch_estimated_offers"], 2);
    EXPECT_EQ(stats["price_mode"], "MANUAL_CASES");

    // Only full batches.
    scan.case_batch_require_full = true;
    // The same registry is used again. The six partial rows disappear, and the three full ones
    // keep their numbers.
    EXPECT_THAT(
        row_lines(scan_market(*registry, scan)),
        ElementsAre("Market CSGO | Clutch Case x3 buy=0.4600 steam=1.00 roi=49.67 profit=0.6854 | РУЧНАЯ ЦЕНА КЕЙСА",
                    "White.Market | Kilowatt Case x3 buy=0.6720 steam=1.10 roi=12.70 profit=0.2560 | РУЧНАЯ ЦЕНА КЕЙСА",
                    "Skinport | Kilowatt Case x3 buy=0.6825 steam=1.10 roi=10.96 profit=0.2245 | РУЧНАЯ ЦЕНА КЕЙСА"));
}

TEST_F(ScanEndToEndTest, ComparisonScanOfExactItems)
{
    ScanOptions scan;
    scan.maximum_price = 1000.0;
    scan.enabled_categories = {"Скины", "Ножи"};
    scan.enabled_markets = ALL_MARKETS;
    scan.selected_market_items = std::set<std::string> {REDLINE, KARAMBIT};
    const auto rows = scan_market(*registry, scan);

    // A comparison ranks markets against each other, so live Steam prices are not requested.
    EXPECT_TRUE(steam_requests().empty());
    // The per-item markets were asked only for the two items.
    EXPECT_EQ(server.requests_to("/api/v1/listings").size(), 2U);
    EXPECT_TRUE(server.requests_to("/GetPriceList").empty());
    ASSERT_EQ(rows.size(), 2U);
    // This list is not in ROI order as in a profit scan: the item with a saving of 3 % comes ahead
    // of the one with 11 %.
    EXPECT_EQ(rows[0].name, REDLINE);
    EXPECT_EQ(rows[0].marketplace, "ShadowPay");
    EXPECT_DOUBLE_EQ(rows[0].buy_price, 7.6);
    EXPECT_EQ(rows[0].markets_compared, 6);
    EXPECT_DOUBLE_EQ(rows[0].second_market_price, 7.84);
    // 7.84 - 7.60 is not exactly 0.24 in binary, hence the tolerance. The percentage is taken of
    // the second price: 0.24 / 7.84 is 3.06 %.
    EXPECT_NEAR(rows[0].price_saving, 0.24, 1e-9);
    EXPECT_NEAR(rows[0].price_saving_percent, 3.0612244898, 1e-6);
    EXPECT_EQ(rows[0].source_type, "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: 6");
    EXPECT_TRUE(rows[0].market_comparison);
    EXPECT_EQ(rows[1].name, KARAMBIT);
    EXPECT_EQ(rows[1].marketplace, "SIH Market");
    EXPECT_DOUBLE_EQ(rows[1].buy_price, 800.0);
    EXPECT_DOUBLE_EQ(rows[1].steam_price, 960.0);
    EXPECT_DOUBLE_EQ(rows[1].price_saving, 100.0);
    // In this mode the margin is the saving too: 100 off the second price of 900 is 11.11 %,
    // whatever the Steam price of 960 would yield.
    EXPECT_NEAR(rows[1].net_margin, 11.1111111, 1e-6);

    EXPECT_TRUE(registry->errors().empty()) << registry->errors().front();
    const auto& stats = registry->stats();
    EXPECT_EQ(stats["selected_exact_items"], 2);
    EXPECT_EQ(stats["matched_exact_items"], 2);
    // Six markets offer the rifle and two the knife. One row per item is left, the cheapest.
    EXPECT_EQ(stats["market_comparison_offers"], 8);
    EXPECT_EQ(stats["cheapest_market_results"], 2);
    EXPECT_EQ(stats["price_mode"], "MARKET_COMPARE");
}

TEST_F(ScanEndToEndTest, FailingMarketsCostOnlyTheirOwnRows)
{
    server.on("GET", "/v1/items").respond(503, "busy");
    server.on("POST", "/GetPriceList").respond(401, R"({"message": "denied"})");
    // A redirect (to a sign-in page, say) is not followed, and the address it names
    // may carry anything, so only the status and the market's own address are told.
    server.on("GET", "/v1/prices").respond(302, "{}", {{"Location", "https://sign-in.test/?next=/v1/prices"}});
    const auto rows = scan_market(*registry, case_scan());

    // Each error names its market and the kind of failure, in the order of the registry. The text
    // Skinport sent with its 503 and the redirect's target stay out of it.
    EXPECT_THAT(
        registry->errors(),
        ElementsAre("Skinport: HttpStatusError: HTTP 503 for " + address("/v1/items"),
                    "Waxpeer: HttpStatusError: HTTP 302 for " + address("/v1/prices") + ": redirects are not followed",
                    "SkinBaron: MarketError: SkinBaron отклонил ключ или метод GetPriceList не разрешён для "
                    "него."));
    // The ten rows of the undisturbed scan less the three from Skinport and the one from Waxpeer.
    // SkinBaron had no row there, so its failure shows only in the errors and in its count.
    EXPECT_THAT(
        row_lines(rows),
        ElementsAre("CSFloat | Clutch Case x1 buy=0.4000 steam=1.00 roi=72.12 profit=0.2885 | Steam LIVE ✓",
                    "Market CSGO | Clutch Case x1 buy=0.4500 steam=1.00 roi=52.99 profit=0.2385 | Steam LIVE ✓",
                    "ShadowPay | Recoil Case x1 buy=0.3680 steam=0.80 roi=49.67 profit=0.1828 | Steam LIVE ✓",
                    "DMarket | Clutch Case x1 buy=0.4800 steam=1.00 roi=43.43 profit=0.2085 | Steam LIVE ✓",
                    "DMarket | Recoil Case x1 buy=0.4000 steam=0.80 roi=37.69 profit=0.1508 | Steam LIVE ✓",
                    "White.Market | Kilowatt Case x1 buy=0.6400 steam=1.10 roi=18.33 profit=0.1173 | Steam LIVE ✓"));
    // A failed market keeps its entry with a count of zero instead of vanishing from the
    // statistics.
    EXPECT_EQ(registry->stats()["provider_candidates"]["Skinport"], 0);
    EXPECT_EQ(registry->stats()["provider_candidates"]["SkinBaron"], 0);
    EXPECT_EQ(registry->stats()["provider_candidates"]["Waxpeer"], 0);
}

TEST_F(ScanEndToEndTest, SteamRateLimitAtTheFifthName)
{
    // Steam answers four names and refuses the fifth, Recoil Case. The scan has to stop there: the
    // sixth name is not asked for.
    steam_limit_after = 4;
    const auto rows = scan_market(*registry, case_scan());

    EXPECT_THAT(steam_requests(), ElementsAre(CLUTCH, "Fracture Case", "Revolution Case", KILOWATT, "Recoil Case"));
    // Four pauses between five requests. The refusal adds no wait and no second try.
    EXPECT_DOUBLE_EQ(clock.slept(), 4.0);
    EXPECT_THAT(registry->errors(), ElementsAre("Steam временно ограничил запросы. Повторите позже."));
    std::set<std::string> names;
    for (const auto& row : rows) {
        names.insert(row.name);
    }
    // In the order of the set, not of the rows. The names priced before the refusal keep their
    // rows.
    EXPECT_THAT(names, ElementsAre(CLUTCH, "Fracture Case", KILOWATT, "Revolution Case"));
    // Ten rows in the undisturbed scan, less the two for Recoil Case.
    EXPECT_EQ(rows.size(), 8U);
    const auto& stats = registry->stats();
    // The refused request counts as requested but not as received. Unconfirmed are the refused
    // name and the one no longer asked for, each with two offers.
    EXPECT_EQ(stats["steam_requested"], 5);
    EXPECT_EQ(stats["steam_received"], 4);
    EXPECT_EQ(stats["steam_unconfirmed_names"], 2);
    EXPECT_EQ(stats["steam_unconfirmed_offers"], 4);
}

TEST_F(ScanEndToEndTest, SihFeedWithoutUsableOffersIsExplained)
{
    // One item that is dearer than the limit of 1.0 set below and carries no steam field, so it is
    // of use neither as an offer nor as a reference.
    server.on("GET", "/api/v1/get-items")
        .respond_json({{"success", true}, {"items", {{"Snakebite Case", {{"price", 5.0}, {"count", 4}}}}}});
    auto scan = case_scan();
    scan.enabled_markets = {"SIH Market"};
    scan.use_direct_steam = false;
    scan.maximum_price = 1.0;
    EXPECT_TRUE(scan_market(*registry, scan).empty());
    // Two separate explanations, because the feed has two uses. The first says that no offer was
    // left after the checks, the second that no Steam price was found in it.
    EXPECT_THAT(registry->errors(),
                ElementsAre("SIH Market вернул 1 предметов, но после проверки цены, количества и лимита покупки не "
                            "осталось ни одного оффера.",
                            "SIH Market вернул 1 предметов, но 0 положительных значений в поле steam. Этот источник "
                            "пока нельзя использовать как Steam-reference."));
    // Counts what the feed held before any filter, so it agrees with the number in both messages.
    EXPECT_EQ(registry->stats()["sih_items"], 1);
}

// Slow: waits out White.Market's 20-second time-out for real.
TEST_F(ScanEndToEndTest, GarbageTimeOutAndBrokenPagingStayWithTheirMarket)
{
    // The status is 200, so this fails only when the body is parsed.
    server.on("GET", "/api/v2/prices/EUR.json").respond(200, "<html>maintenance</html>");
    server.on("GET", "/marketplace-api/v2/offers").handle([](const ReceivedRequest& request) {
        // The first page is good and names a second, which fails. The market must then deliver
        // nothing, since half a list would pass for a whole one: its count below is 0, not 1.
        if (query_value(request, "cursor").empty()) {
            return Reply(
                200, R"({"cursor": "page-2", "items": [{"attributes": {"title": "Recoil Case"}, "priceCents": 50}]})");
        }
        return Reply(500, "internal error");
    });
    // The delay of 21 seconds is real and lies just past the limit of 20; the manual clock has no
    // effect on it.
    server.on("GET", "/v1/prices/730.json.meta.json").respond_json({{"data_as_of", iso_time(NOW - 600)}}).delay(21.0);
    const auto rows = scan_market(*registry, case_scan());

    EXPECT_THAT(registry->errors(),
                ElementsAre("Market CSGO: InvalidJsonError: Market CSGO вернул ответ, который не является JSON: "
                                + address("/api/v2/prices/EUR.json"),
                            "DMarket: HttpStatusError: HTTP 500 for " + address("/marketplace-api/v2/offers"),
                            "White.Market: TimeoutError: no answer within 20 s from "
                                + address("/v1/prices/730.json.meta.json")));
    const auto& counts = registry->stats()["provider_candidates"];
    EXPECT_EQ(counts["Market CSGO"], 0);
    EXPECT_EQ(counts["DMarket"], 0);
    EXPECT_EQ(counts["White.Market"], 0);
    EXPECT_EQ(counts["Skinport"], 4);
    std::set<std::string> markets;
    for (const auto& row : rows) {
        markets.insert(row.marketplace);
    }
    // SkinBaron and SIH Market did answer. They are absent because their one case, Dreams &
    // Nightmares, fails the check against the live Steam price.
    EXPECT_THAT(markets, ElementsAre("CSFloat", "ShadowPay", "Skinport", "Waxpeer"));
}

// Uses the registry shared by the process, which scan_market() takes when none is passed. It needs
// no server, only its own data folder and clock.
TEST(ProcessScanTest, LastErrorsAndStatisticsOfTheProcessRegistry)
{
    test::TempDataDir data;
    ManualClock clock {NOW};
    // Holds only as long as nothing else in this process has scanned with the shared registry. The
    // tests above each use a registry of their own.
    EXPECT_TRUE(last_provider_errors().empty());
    EXPECT_TRUE(last_scan_stats().empty());

    ScanOptions scan;
    scan.maximum_price = 10.0;
    scan.enabled_categories = {"Кейсы"};
    // A market without an adapter: the scan reports it and asks none of the nine, so no request
    // leaves the test.
    scan.enabled_markets = {"Bitskins"};
    EXPECT_TRUE(scan_market(scan).empty());
    EXPECT_THAT(last_provider_errors(), ElementsAre("Bitskins: провайдер ещё не подключён к сканированию."));
    const auto stats = last_scan_stats();
    EXPECT_EQ(stats["market_candidates"], 0);
    // An empty object, not null, so readers can look up a market without checking the type first.
    EXPECT_EQ(stats["provider_candidates"], ordered_json::object());
    // Each call has to give the same object, or errors and statistics of the last scan would be
    // lost between calls.
    EXPECT_EQ(&scan_registry(), &scan_registry());
    EXPECT_EQ(scan_registry().providers().size(), 9U);
}

} // namespace
} // namespace vintrel
