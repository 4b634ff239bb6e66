// A whole scan at real size: eight markets answer over loopback HTTP with lists as
// long as the real ones (Skinport 25,000 items, Market CSGO 30,000, Waxpeer, White.Market
// and SIH Market 20,000 each, a page of CSFloat listings, DMarket and ShadowPay offer
// pages), Steam answers every price overview and SkinsTrack holds 25,000 references.
// SkinBaron is left out: its API is POST only and the bench server answers GETs.
//
// Each iteration clears the response caches, so every list is fetched, decoded, batched,
// filtered and verified again; time stands still, so the pauses between Steam names cost
// nothing. Two shapes: a case scan against Steam (30 names asked), and a scan of every
// category with 2,000 selected exact items and references, direct Steam off. The goal is under 1.0 s of CPU time
// per scan and a peak resident set under 400 MiB.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "currency/currency_converter.h"
#include "scan/provider_registry.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "scan/scanner.h"
#include "shell/clock.h"
#include "storage/api_key_store.h"

#include <unistd.h>

namespace vintrel::bench {
namespace {

using nlohmann::ordered_json;

// 2024-05-06 12:53:20 UTC.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* SNAPSHOT_TIME = "2024-05-06T12:45:00Z";
constexpr const char* REFERENCE_TIME = "2024-05-06T09:00:00Z";
// A key pair made for this benchmark only.
constexpr const char* DMARKET_PUBLIC = "996c8710295998d5bc442ecf458c45ef57ac6fedf3fad9d37c3fcbeff7bd3a62";
constexpr const char* DMARKET_SECRET = "317e67c98073989a36fc42e196aea37da2e891ea4680a1999aa9285723eb0384";

double random_price(std::mt19937& random)
{
    const double price = std::exp(std::uniform_real_distribution<double>(-3.5, 7.0)(random));
    return std::round(price * 100.0) / 100.0;
}

int random_count(std::mt19937& random)
{
    return std::uniform_int_distribution<int>(1, 900)(random);
}

std::string skinport_body()
{
    std::mt19937 random(1);
    ordered_json items = ordered_json::array();
    for (const auto& name : sample_names(25'000)) {
        items.push_back({{"market_hash_name", name},
                         {"currency", "EUR"},
                         {"min_price", random_price(random)},
                         {"quantity", random_count(random)}});
    }
    return items.dump();
}

std::string market_csgo_body()
{
    std::mt19937 random(2);
    ordered_json items = ordered_json::array();
    char price[32];
    for (const auto& name : sample_names(30'000)) {
        std::snprintf(price, sizeof price, "%.3f", random_price(random));
        items.push_back(
            {{"market_hash_name", name}, {"volume", std::to_string(random_count(random))}, {"price", price}});
    }
    return ordered_json {{"success", true}, {"currency", "EUR"}, {"items", std::move(items)}}.dump();
}

std::string waxpeer_body()
{
    std::mt19937 random(3);
    ordered_json items = ordered_json::array();
    for (const auto& name : sample_names(20'000)) {
        const auto low = static_cast<long long>(random_price(random) * 1000.0) + 10;
        items.push_back(
            {{"name", name}, {"min", low}, {"steam_price", low * 13 / 10}, {"count", random_count(random)}});
    }
    return ordered_json {{"success", true}, {"items", std::move(items)}}.dump();
}

std::string white_market_body()
{
    std::mt19937 random(4);
    ordered_json items = ordered_json::array();
    char price[32];
    for (const auto& name : sample_names(20'000)) {
        std::snprintf(price, sizeof price, "%.2f", random_price(random));
        items.push_back({{"market_hash_name", name}, {"price", price}, {"count", random_count(random)}});
    }
    return items.dump();
}

std::string sih_body()
{
    std::mt19937 random(5);
    ordered_json items = ordered_json::object();
    for (const auto& name : sample_names(20'000)) {
        const double price = random_price(random);
        items[name] = {{"price", price}, {"count", random_count(random)}, {"steam", std::round(price * 125.0) / 100.0}};
    }
    return ordered_json {{"success", true}, {"items", std::move(items)}}.dump();
}

std::string csfloat_body()
{
    std::mt19937 random(6);
    ordered_json listings = ordered_json::array();
    int id = 1;
    for (const auto& name : sample_names(50)) {
        const auto cents = static_cast<long long>(random_price(random) * 100.0) + 1;
        listings.push_back(
            {{"id", std::to_string(id++)},
             {"price", cents},
             {"item", {{"market_hash_name", name}, {"scm", {{"price", cents * 5 / 4}, {"volume", 300}}}}}});
    }
    return ordered_json {{"data", std::move(listings)}}.dump();
}

std::string dmarket_body()
{
    std::mt19937 random(7);
    ordered_json items = ordered_json::array();
    for (const auto& name : sample_names(100)) {
        items.push_back({{"attributes", {{"title", name}}},
                         {"priceCents", static_cast<long long>(random_price(random) * 100.0) + 1}});
    }
    return ordered_json {{"cursor", ""}, {"items", std::move(items)}}.dump();
}

std::string shadowpay_body()
{
    std::mt19937 random(8);
    ordered_json offers = ordered_json::array();
    int id = 1;
    for (const auto& name : sample_names(100)) {
        offers.push_back(
            {{"id", id++}, {"price", random_price(random)}, {"steam_item", {{"steam_market_hash_name", name}}}});
    }
    return ordered_json {{"status", "success"}, {"data", std::move(offers)}}.dump();
}

std::string skinstrack_body()
{
    std::mt19937 random(9);
    ordered_json items = ordered_json::array();
    for (const auto& name : sample_names(25'000)) {
        items.push_back({{"market_hash_name", name},
                         {"prices",
                          {{{"provider", "steam"},
                            {"price", random_price(random)},
                            {"currency", "USD"},
                            {"volume", random_count(random)},
                            {"updated_at", REFERENCE_TIME}}}}});
    }
    return ordered_json {{"items", std::move(items)}}.dump();
}

// The keys of the keyed markets in a scratch home.
struct KeyedHome
{
    KeyedHome()
    {
        save_api_keys({{CSFLOAT_API_KEY, SecretString("bench-csfloat")},
                       {DMARKET_PUBLIC_API_KEY, SecretString(DMARKET_PUBLIC)},
                       {DMARKET_SECRET_API_KEY, SecretString(DMARKET_SECRET)},
                       {SHADOWPAY_API_KEY, SecretString("bench-shadowpay")},
                       {SIH_MARKET_API_KEY, SecretString("bench-sih")},
                       {SKINSTRACK_API_KEY, SecretString("bench-skinstrack")}});
    }

    ScratchHome home;
};

struct World
{
    World()
    {
        server.serve("/api/v1/listings", csfloat_body());
        server.serve("/api/v2/prices/EUR.json", market_csgo_body());
        server.serve("/v1/items", skinport_body(), true);
        server.serve("/marketplace-api/v2/offers", dmarket_body());
        server.serve("/v1/prices", waxpeer_body());
        server.serve("/v1/prices/730.json", white_market_body());
        server.serve("/v1/prices/730.json.meta.json", nlohmann::json({{"data_as_of", SNAPSHOT_TIME}}).dump());
        server.serve("/api/v2/merchant/balance", R"({"status": "success", "data": {"balance": 1, "currency": "USD"}})");
        server.serve("/api/v2/merchant/items", shadowpay_body());
        server.serve("/api/v1/get-items", sih_body());
        server.serve("/v2/free/items", skinstrack_body());
        server.serve("/market/priceoverview/", R"({"success": true, "lowest_price": "1,23€", "volume": "1,024"})");
        server.serve("/stats/eurofxref/eurofxref-daily.xml", ecb_document());
    }

    KeyedHome home;
    BenchServer server;
    ScopedEndpoint endpoints[11] = {
        {"csfloat_api", server.base_url()},
        {"market_csgo_api", server.base_url()},
        {"skinport_api", server.base_url()},
        {"dmarket_api", server.base_url()},
        {"waxpeer_api", server.base_url()},
        {"white_market_api", server.base_url()},
        {"shadowpay_api", server.base_url()},
        {"sih_api", server.base_url()},
        {"skinstrack_api", server.base_url()},
        {"steam_community", server.base_url()},
        {"ecb", server.base_url()},
    };
};

World& world()
{
    static World instance;
    return instance;
}

ScanOptions scan_options(bool direct_steam)
{
    ScanOptions scan;
    scan.minimum_profit = -100.0;
    scan.maximum_price = 5000.0;
    scan.enabled_markets
        = {"CSFloat", "Market CSGO", "Skinport", "DMarket", "Waxpeer", "White.Market", "ShadowPay", "SIH Market"};
    scan.use_direct_steam = direct_steam;
    scan.use_manual_case_prices = false;
    if (direct_steam) {
        scan.enabled_categories = {"Кейсы"};
        scan.selected_market_items = std::set<std::string> {};
    } else {
        // As many exact items as the settings hold, compared across the markets.
        scan.enabled_categories = {"Кейсы", "Скины", "Агенты", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки"};
        const auto names = sample_names(2000);
        scan.selected_market_items = std::set<std::string>(names.begin(), names.end());
    }
    return scan;
}

void full_scan(benchmark::State& state, bool direct_steam)
{
    world();
    ManualClock clock {NOW};
    HttpClient client;
    const auto registry = create_scan_registry(client);
    const auto scan = scan_options(direct_steam);
    std::size_t rows = 0;
    for (auto _ : state) {
        PublicJsonCache::shared().clear();
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        const auto found = scan_market(*registry, scan);
        rows = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    // A scan of more exact items than the per-item markets take in one pass says so
    // among its messages; any other message is a market that failed.
    for (const auto& message : registry->errors()) {
        if (!message.starts_with("Точечные API:")) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
    state.counters["offers"] = registry->stats().value("market_candidates", 0);
    state.counters["records"] = registry->stats().value("unique_market_items", 0);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["steam_asked"] = registry->stats().value("steam_requested", 0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_FullScanCasesAgainstSteam(benchmark::State& state)
{
    full_scan(state, true);
}
void BM_FullScanExactItemsAgainstReferences(benchmark::State& state)
{
    full_scan(state, false);
}

BENCHMARK(BM_FullScanCasesAgainstSteam)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FullScanExactItemsAgainstReferences)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace vintrel::bench
