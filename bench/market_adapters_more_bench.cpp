// The other big public lists at their real size: Waxpeer's price list (about 20,000
// items, prices in thousandths of a dollar), White.Market's price snapshot (about
// 40,000 entries, Doppler phases listed once per paint index) and SIH Market's item
// feed (about 25,000 items keyed by name). For each: (a) parsing the body alone,
// (b) the adapter's whole fetch with the body served over loopback HTTP and the
// caches cleared every time (the SIH feed is never cached), (c) the same with the
// answer cached, which leaves the walk alone, and (d) the fetch from the body in
// memory: parsing it and walking it, without the transfer. The goal is the fetch from
// a cached body within 1.5 times (a): (d) measures it, (b) adds the transfer. The SIH
// feed is never cached and is read as it is parsed, without a document; it has no (c).
//
// The prices are in dollars: the USD rate comes from a rate file in a temporary data
// directory, so no rate service is asked, and the SIH project key is stored there.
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
#include "engine/response_cache.h"
#include "markets/sih_market.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "shell/clock.h"
#include "storage/api_key_store.h"

#include <unistd.h>

namespace vintrel::bench {
namespace {

constexpr std::size_t WAXPEER_ITEMS = 20'000;
constexpr std::size_t WHITE_MARKET_ENTRIES = 40'000;
constexpr std::size_t SIH_ITEMS = 25'000;
// High enough that every priced entry becomes a record: the walk's worst case.
constexpr double MAXIMUM_PRICE = 1'000'000.0;
// The benchmark's frozen time (2024-05-06 12:53:20 UTC).
constexpr double NOW = 1'715'000'000.0;
constexpr const char* SNAPSHOT_TIME = "2024-05-06T12:45:00Z";
// What the ECB's 1.0836 dollars per euro give: a rate with all 28 digits, as in use.
constexpr const char* USD_TO_EUR = "0.9228497600590623846437799926";

// Prices spread as on a real market: most items cost cents to a few dollars, a long
// tail runs into the thousands.
double random_price(std::mt19937& random)
{
    const double price = std::exp(std::uniform_real_distribution<double>(-3.5, 8.0)(random));
    return std::round(price * 100.0) / 100.0;
}

std::string waxpeer_body()
{
    std::mt19937 random(20240512);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& name : sample_names(WAXPEER_ITEMS)) {
        const auto low = static_cast<long long>(random_price(random) * 1000.0) + 10;
        items.push_back({{"name", name},
                         {"count", std::uniform_int_distribution<int>(1, 400)(random)},
                         {"min", low},
                         {"max", low * 3},
                         {"avg", low * 3 / 2},
                         {"steam_price", std::to_string(low * 6 / 5)},
                         {"img",
                          "https://community.cloudflare.steamstatic.com/economy/image/"
                          "-9a81dlWLwJ2UUGcVs_"
                          "nsVtzdOEdtWwKGZZLQHTxDZ7I56KU0Zwwo4NUX4oFJZEHLbXH5ApeO4YmlhxYQknCRvCo04DEVlxkKgpot7HxfDhjxsz"
                          "JemkV09-5lpKKqPrxN7LEmyVQ7MEpiLuSrYmnjQO3-UdsZGHyd4_Bd1RvNQ7T_FDrw-_ng5Pu75iY1zI97bhLsvQz"},
                         {"type", "Rifle"},
                         {"rarity_color", "d32ce6"}});
    }
    const nlohmann::ordered_json body = {{"success", true}, {"items", std::move(items)}};
    return body.dump();
}

std::string white_market_body()
{
    std::mt19937 random(20240513);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    char price[32];
    const auto names = sample_names(WHITE_MARKET_ENTRIES);
    int paint_index = 1;
    for (std::size_t at = 0; items.size() < WHITE_MARKET_ENTRIES; ++at) {
        const auto& name = names[at % names.size()];
        // Doppler knives come once per phase, each phase its own paint index.
        const int phases = name.find("Doppler") != std::string::npos ? 4 : 1;
        for (int phase = 0; phase < phases && items.size() < WHITE_MARKET_ENTRIES; ++phase) {
            std::snprintf(price, sizeof price, "%.3f", random_price(random));
            const bool skin = name.find(" | ") != std::string::npos;
            const int count = std::uniform_int_distribution<int>(1, 250)(random);
            items.push_back({{"market_hash_name", name},
                             {"price", price},
                             {"paint_index", skin ? nlohmann::ordered_json(paint_index + phase) : nullptr},
                             {"count", count},
                             {"market_product_count", count},
                             {"market_product_link", "https://white.market/item/" + std::to_string(1'000'000 + at)},
                             {"currency", "USD"}});
        }
        paint_index += phases;
    }
    return items.dump();
}

std::string sih_body()
{
    std::mt19937 random(20240514);
    nlohmann::ordered_json items = nlohmann::ordered_json::object();
    for (const auto& name : sample_names(SIH_ITEMS)) {
        const double low = random_price(random) + 0.01;
        nlohmann::ordered_json item = {{"price", low},
                                       {"count", std::uniform_int_distribution<int>(0, 600)(random)},
                                       {"classid", std::to_string(310'000'000 + items.size())},
                                       {"updated", 1715000000}};
        // Most items carry a Steam price; some have none or a null one.
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
            break;
        case 1:
            item["steam"] = nullptr;
            break;
        default:
            item["steam"] = std::round(low * 118.0) / 100.0;
        }
        items[name] = std::move(item);
    }
    const nlohmann::ordered_json body = {{"success", true}, {"items", std::move(items)}};
    return body.dump();
}

// The rate file and the SIH key in a scratch home, so that no rate service is asked.
struct RatesAndKey
{
    RatesAndKey()
    {
        std::ofstream(home.data_file(CURRENCY_RATES_FILE_NAME))
            << nlohmann::json({{"usd_to_eur", USD_TO_EUR}, {"updated_at", NOW}, {"source", "ЕЦБ"}}).dump();
        CurrencyConverter::shared().reset_for_tests();
        save_api_keys({{SIH_MARKET_API_KEY, SecretString("bench-project-key")}});
    }

    ScratchHome home;
};

struct Lists
{
    Lists()
        : waxpeer_json(waxpeer_body())
        , white_market_json(white_market_body())
        , sih_json(sih_body())
    {
        server.serve("/v1/prices", waxpeer_json);
        server.serve("/v1/prices/730.json", white_market_json);
        server.serve("/v1/prices/730.json.meta.json", nlohmann::json({{"data_as_of", SNAPSHOT_TIME}}).dump());
        server.serve("/api/v1/get-items", sih_json);
        server.serve("/stats/eurofxref/eurofxref-daily.xml", ecb_document());
    }

    RatesAndKey scratch;
    std::string waxpeer_json;
    std::string white_market_json;
    std::string sih_json;
    BenchServer server;
    ScopedEndpoint waxpeer {"waxpeer_api", server.base_url()};
    ScopedEndpoint white_market {"white_market_api", server.base_url()};
    ScopedEndpoint sih {"sih_api", server.base_url()};
    ScopedEndpoint ecb {"ecb", server.base_url()};
};

Lists& lists()
{
    static Lists instance;
    return instance;
}

// The whole walk from the body in memory: parsing it and turning it into records,
// which is the fetch from a cached body without the transfer. `read` turns the body
// text into records.
template <typename Read>
void from_body(benchmark::State& state, const std::string& body, Read read)
{
    ManualClock clock(NOW);
    std::size_t records = 0;
    for (auto _ : state) {
        const auto found = read(body);
        records = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    report(state, body.size(), records);
}

void BM_WaxpeerParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().waxpeer_json);
}
void BM_WaxpeerFetchCold(benchmark::State& state)
{
    fetch_cold<WaxpeerProvider>(state, lists().waxpeer_json, MAXIMUM_PRICE, NOW);
}
void BM_WaxpeerFetchWarm(benchmark::State& state)
{
    fetch_warm<WaxpeerProvider>(state, lists().waxpeer_json, MAXIMUM_PRICE, NOW);
}
void BM_WaxpeerFromBody(benchmark::State& state)
{
    from_body(state, lists().waxpeer_json, [](const std::string& body) {
        return WaxpeerProvider::parse_price_list(nlohmann::json::parse(body), MAXIMUM_PRICE);
    });
}
void BM_WhiteMarketParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().white_market_json);
}
void BM_WhiteMarketFetchCold(benchmark::State& state)
{
    fetch_cold<WhiteMarketProvider>(state, lists().white_market_json, MAXIMUM_PRICE, NOW);
}
void BM_WhiteMarketFetchWarm(benchmark::State& state)
{
    fetch_warm<WhiteMarketProvider>(state, lists().white_market_json, MAXIMUM_PRICE, NOW);
}
void BM_WhiteMarketFromBody(benchmark::State& state)
{
    from_body(state, lists().white_market_json, [](const std::string& body) {
        return WhiteMarketProvider::parse_snapshot(nlohmann::json::parse(body), MAXIMUM_PRICE, 8);
    });
}
void BM_SihMarketParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().sih_json);
}
void BM_SihMarketFetch(benchmark::State& state)
{
    fetch_cold<SihMarketProvider>(state, lists().sih_json, MAXIMUM_PRICE, NOW);
}
void BM_SihMarketFromBody(benchmark::State& state)
{
    // The SIH feed is read as it is parsed, without a document.
    from_body(state, lists().sih_json, [](const std::string& body) {
        SihMarketStats stats;
        return SihMarketProvider::parse_feed(body, MAXIMUM_PRICE, stats);
    });
}

// The server answers on its own thread: wall time is what counts.
BENCHMARK(BM_WaxpeerParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vintrel::bench
