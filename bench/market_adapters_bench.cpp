// The two big public lists at their real size: Skinport's item list (about 25,000
// entries, 10 MB of JSON, sent brotli-compressed) and Market CSGO's price list
// (about 30,000 entries). For each: (a) parsing the body alone, (b) the adapter's
// whole fetch with the body served over loopback HTTP and the caches cleared every
// time, (c) the same with the answer cached, which leaves the walk alone. The goal is
// (b) within 1.5 times (a).
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "engine/response_cache.h"
#include "markets/market_csgo.h"
#include "markets/skinport.h"
#include "shell/clock.h"

namespace vintrel::bench {
namespace {

constexpr std::size_t SKINPORT_ENTRIES = 25'000;
constexpr std::size_t MARKET_CSGO_ENTRIES = 30'000;
// High enough that every priced entry becomes a record: the walk's worst case.
constexpr double MAXIMUM_PRICE = 1'000'000.0;

std::string slug(const std::string& name)
{
    std::string out;
    bool gap = false;
    for (const char raw : name) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) {
                out += '-';
            }
            out += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

// Prices spread as on a real market: most items cost cents to a few euros, a long
// tail runs into the thousands.
double random_price(std::mt19937& random)
{
    const double price = std::exp(std::uniform_real_distribution<double>(-3.5, 8.0)(random));
    return std::round(price * 100.0) / 100.0;
}

std::string skinport_body()
{
    std::mt19937 random(20240510);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& name : sample_names(SKINPORT_ENTRIES)) {
        const double suggested = random_price(random);
        const bool listed = std::uniform_int_distribution<int>(0, 11)(random) != 0;
        const double low = std::round(suggested * 88.0) / 100.0;
        nlohmann::ordered_json entry = {
            {"market_hash_name", name},
            {"currency", "EUR"},
            {"suggested_price", suggested},
            {"item_page", "https://skinport.com/item/" + slug(name)},
            {"market_page", "https://skinport.com/market?item=" + slug(name) + "&cat=Rifle"},
        };
        if (listed) {
            entry["min_price"] = low;
            entry["max_price"] = std::round(suggested * 310.0) / 100.0;
            entry["mean_price"] = std::round(suggested * 121.0) / 100.0;
            entry["median_price"] = std::round(suggested * 104.0) / 100.0;
            entry["quantity"] = std::uniform_int_distribution<int>(1, 900)(random);
        } else {
            entry["min_price"] = nullptr;
            entry["max_price"] = nullptr;
            entry["mean_price"] = nullptr;
            entry["median_price"] = nullptr;
            entry["quantity"] = 0;
        }
        entry["created_at"] = 1535988253 + std::uniform_int_distribution<int>(0, 170'000'000)(random);
        entry["updated_at"] = 1715000000 + std::uniform_int_distribution<int>(0, 86'400)(random);
        items.push_back(std::move(entry));
    }
    return items.dump();
}

std::string market_csgo_body()
{
    std::mt19937 random(20240511);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    char price[32];
    for (const auto& name : sample_names(MARKET_CSGO_ENTRIES)) {
        std::snprintf(price, sizeof price, "%.3f", random_price(random) * 0.97 + 0.001);
        items.push_back({{"market_hash_name", name},
                         {"volume", std::to_string(std::uniform_int_distribution<int>(0, 5000)(random))},
                         {"price", price}});
    }
    const nlohmann::ordered_json body
        = {{"success", true}, {"time", 1715000000}, {"currency", "EUR"}, {"items", std::move(items)}};
    return body.dump();
}

struct Lists
{
    Lists()
        : skinport_json(skinport_body())
        , market_csgo_json(market_csgo_body())
    {
        server.serve("/v1/items", skinport_json, true);
        server.serve("/api/v2/prices/EUR.json", market_csgo_json);
    }

    std::string skinport_json;
    std::string market_csgo_json;
    BenchServer server;
    ScopedEndpoint skinport {"skinport_api", server.base_url()};
    ScopedEndpoint market_csgo {"market_csgo_api", server.base_url()};
};

Lists& lists()
{
    static Lists instance;
    return instance;
}

void BM_SkinportParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().skinport_json);
}
void BM_SkinportFetchCold(benchmark::State& state)
{
    fetch_cold<SkinportProvider>(state, lists().skinport_json, MAXIMUM_PRICE, clock::now());
}
void BM_SkinportFetchWarm(benchmark::State& state)
{
    fetch_warm<SkinportProvider>(state, lists().skinport_json, MAXIMUM_PRICE, clock::now());
}
void BM_MarketCsgoParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().market_csgo_json);
}
void BM_MarketCsgoFetchCold(benchmark::State& state)
{
    fetch_cold<MarketCsgoProvider>(state, lists().market_csgo_json, MAXIMUM_PRICE, clock::now());
}
void BM_MarketCsgoFetchWarm(benchmark::State& state)
{
    fetch_warm<MarketCsgoProvider>(state, lists().market_csgo_json, MAXIMUM_PRICE, clock::now());
}

// The server answers on its own thread: wall time is what counts.
BENCHMARK(BM_SkinportParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vintrel::bench
