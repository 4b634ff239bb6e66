#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
#include <memory>
#include <regex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo/demo_market.h"
#include "engine/models.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "scan/scan_arguments.h"
#include "scan/scanner.h"
#include "scan/provider_registry.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::ordered_json;

// The nine demo markets on loopback, thousands of offers each, with their keys stored.
// Time stands still at the real time, for the scan and the markets' time stamps alike,
// so the pauses between Steam names cost nothing and every run of a scan sees the same
// clock.
class ConcurrentScanTest : public ::testing::Test
{
protected:
    ConcurrentScanTest()
    {
        market.freeze_time(static_cast<std::time_t>(START));
        const auto bases = market.endpoints();
        for (const auto& [service, base] : bases.items()) {
            endpoints.emplace_back(service, base.get<std::string>());
        }
        ApiKeys keys;
        for (const auto& [service, key] : demo::demo_api_keys()) {
            keys.emplace(service, SecretString(key));
        }
        save_api_keys(keys);
        data.write("settings.json", demo::demo_settings().dump());
    }

    // The whole result of one scan with fresh caches, as one JSON text.
    std::string scan_text(ScanOptions options, int market_parallelism)
    {
        PublicJsonCache::shared().clear();
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        // SkinsTrack's references are kept in a file of the data folder.
        std::filesystem::remove(skinstrack_cache_file());
        clock.set(START);
        options.market_parallelism = market_parallelism;
        ordered_json listings = ordered_json::array();
        for (const auto& listing : scan_market(*registry, options)) {
            listings.push_back(listing);
        }
        ordered_json errors = ordered_json::array();
        // libcurl says how long a refused connection took ("after 7 ms"), which is the
        // machine's timing, not the scan's result.
        static const std::regex elapsed {R"(after \d+ ms)"};
        for (const auto& message : registry->errors()) {
            errors.push_back(std::regex_replace(message, elapsed, "after N ms"));
        }
        return ordered_json {{"listings", listings}, {"errors", errors}, {"stats", registry->stats()}}.dump(2);
    }

    const double START = static_cast<double>(std::time(nullptr));
    test::TempDataDir data;
    ManualClock clock {START};
    demo::DemoMarket market;
    std::vector<test::ScopedEndpoint> endpoints;
    HttpClient client;
    std::unique_ptr<ProviderRegistry> registry = create_scan_registry(client);
};

TEST_F(ConcurrentScanTest, MarketsAskedSideBySideGiveTheSequentialResultByteForByte)
{
    ScanControls controls;
    controls.minimum_profit = -100.0;
    const auto cases = build_scan_options(load_settings(), controls);

    auto exact = cases;
    exact.enabled_categories.insert({"Скины", "Ножи", "Перчатки"});
    exact.use_direct_steam = false;
    exact.selected_market_items = std::set<std::string> {
        "AK-47 | Redline (Field-Tested)", "AWP | Asiimov (Field-Tested)", "★ Karambit | Doppler (Factory New)"};

    {
        SCOPED_TRACE("cases against Steam");
        const auto one_at_a_time = scan_text(cases, 1);
        EXPECT_NE(one_at_a_time.find("\"listings\": [\n    {"), std::string::npos) << "the scan found nothing";
        EXPECT_EQ(scan_text(cases, 0), one_at_a_time);
    }
    {
        // Two markets fail in the middle of the order, one with a status, one without
        // an answer at all, so that their messages must keep their places.
        SCOPED_TRACE("exact items against references, two markets failing");
        test::ScopedEndpoint skinport {"skinport_api", market.endpoints()["skinport_api"].get<std::string>() + "/gone"};
        test::ScopedEndpoint waxpeer {"waxpeer_api", "http://127.0.0.1:1"};
        const auto three_at_a_time = scan_text(exact, 3);
        EXPECT_NE(three_at_a_time.find("Skinport: HttpStatusError"), std::string::npos);
        EXPECT_NE(three_at_a_time.find("Waxpeer: ConnectionError"), std::string::npos);
        EXPECT_NE(three_at_a_time.find("\"market_comparison\": true"), std::string::npos) << "nothing compared";
        EXPECT_EQ(scan_text(exact, 1), three_at_a_time);
    }
}

// The list markets leave out the offers of items the scan drops by name before making
// a record; the result, counts included, is the one of a scan that makes them all.
TEST_F(ConcurrentScanTest, SievedListsGiveTheWholeListsResultByteForByte)
{
    ScanControls controls;
    controls.minimum_profit = -100.0;
    auto cases = build_scan_options(load_settings(), controls);
    auto exact = cases;
    exact.enabled_categories.insert({"Скины", "Ножи", "Перчатки", "Капсулы"});
    exact.use_direct_steam = false;
    exact.selected_market_items = std::set<std::string> {"AK-47 | Redline (Field-Tested)",
                                                         "StatTrak™ AWP | Asiimov (Field-Tested)"};
    for (auto* options : {&cases, &exact}) {
        options->sieve_offers = false;
        const auto whole = scan_text(*options, 0);
        EXPECT_NE(whole.find("\"listings\": [\n    {"), std::string::npos) << "the scan found nothing";
        options->sieve_offers = true;
        EXPECT_EQ(scan_text(*options, 0), whole);
    }
}

// A name with blanks at its ends falls into the group of the name without them, and
// the group is judged by its cheapest offer's own spelling: here the selected case is
// spelt with a blank, so the offers spelt without one, which the sieve leaves out,
// belong to its batch all the same.
TEST(OfferSieveTest, NamesThatDifferOnlyByBlanksAreNeverSplit)
{
    test::TempDataDir data;
    ManualClock clock {static_cast<double>(std::time(nullptr))};
    test::LoopbackServer server;
    server.on("GET", "/v1/items")
        .respond(200, R"json([
            {"market_hash_name": "Clutch Case", "min_price": 1.0, "quantity": 5},
            {"market_hash_name": " Clutch Case", "min_price": 0.5, "quantity": 1},
            {"market_hash_name": "Fracture Case", "min_price": 0.7, "quantity": 9},
            {"market_hash_name": "AK-47 | Redline (Field-Tested)", "min_price": 9.0, "quantity": 3}
        ])json",
                 {{"Content-Type", "application/json"}});
    server.on("GET", "/market/priceoverview/")
        .respond(200, R"({"success": true, "lowest_price": "5,00€", "volume": "10"})",
                 {{"Content-Type", "application/json"}});
    std::vector<test::ScopedEndpoint> endpoints;
    for (const auto* service : {"skinport_api", "steam_community", "skinstrack_api", "ecb", "coinbase"}) {
        endpoints.push_back(server.serve_as(service));
    }
    HttpClient client;
    const auto registry = create_scan_registry(client);
    ScanOptions options;
    options.enabled_markets = {"Skinport"};
    options.enabled_categories = {"Кейсы"};
    options.selected_cases = std::set<std::string> {" Clutch Case"};
    options.use_manual_case_prices = false;
    options.case_batch_quantity = 4;
    options.minimum_profit = -100.0;
    options.maximum_price = 1000.0;

    const auto scan = [&](bool sieve) {
        PublicJsonCache::shared().clear();
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        options.sieve_offers = sieve;
        ordered_json listings = ordered_json::array();
        for (const auto& listing : scan_market(*registry, options)) {
            listings.push_back(listing);
        }
        return ordered_json {{"listings", listings}, {"errors", registry->errors()}, {"stats", registry->stats()}}
            .dump(2);
    };
    const auto whole = scan(false);
    // One listing: the selected case, batched from both spellings.
    EXPECT_NE(whole.find("\"market_candidates\": 4"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\"batch_quantity\": 4"), std::string::npos) << whole;
    EXPECT_EQ(scan(true), whole);
}

// Closing the window sets the flag while markets still wait for their answers: every
// transfer ends and the scan throws instead of returning half a result.
TEST(ScanCancelTest, CancelFlagEndsEveryMarketsTransfer)
{
    test::TempDataDir data;
    test::LoopbackServer server;
    // The general lists of three markets would come only after a minute.
    for (const auto* path : {"/v1/items", "/api/v2/prices/EUR.json", "/api/v1/get-items"}) {
        server.on("GET", path).respond(200, "[]").delay(60.0);
    }
    std::vector<test::ScopedEndpoint> endpoints;
    for (const auto* service : {"csfloat_api", "market_csgo_api", "skinport_api", "dmarket_api", "waxpeer_api",
                                "white_market_api", "shadowpay_api", "skinbaron_api", "sih_api", "steam_community",
                                "skinstrack_api", "ecb", "coinbase"}) {
        endpoints.push_back(server.serve_as(service));
    }
    save_api_keys({{SIH_MARKET_API_KEY, SecretString("test-sih")}});
    HttpClient client;
    const auto registry = create_scan_registry(client);
    std::atomic<bool> cancel {false};
    ScanOptions options;
    options.enabled_markets = {"Market CSGO", "Skinport", "SIH Market"};
    options.enabled_categories = {"Кейсы"};
    options.cancel = &cancel;

    std::thread closer([&] {
        while (server.requests_to("/v1/items").empty() || server.requests_to("/api/v1/get-items").empty()
               || server.requests_to("/api/v2/prices/EUR.json").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    std::string outcome = "no error";
    try {
        (void)scan_market(*registry, options);
    } catch (const std::exception& error) {
        outcome = describe_error(error);
    }
    closer.join();
    EXPECT_EQ(outcome, "RuntimeError: Сканирование остановлено.");
    // Long before the first of the delayed answers would have come.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 30.0);
}

} // namespace
} // namespace vintrel
