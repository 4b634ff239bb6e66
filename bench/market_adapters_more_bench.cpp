// The other big public lists as the real services send them: Waxpeer's price list
// (20,000 items, prices in thousandths of a dollar, about 8.6 MB), White.Market's price
// snapshot (40,000 entries, Doppler phases listed once per paint index, about 8.8 MB)
// and SIH Market's item feed (25,000 items keyed by name, about 2.9 MB). For each:
// (a) simdjson's bare parse of the body, the floor; (a') the same body parsed into a
// document of nlohmann/json, the general JSON library, for comparison; (b) the
// adapter's whole fetch with the body served over loopback HTTP and the caches cleared
// every time (the SIH feed is never cached); (c) the same with the answer cached,
// which leaves the walk alone; (d) the fetch from the body in memory: parsing it and
// walking it, without the transfer. The goal is the fetch from a cached body within
// 1.5 times (a): (d) measures it, (b) adds the transfer. The SIH feed is never cached
// and is read as it is parsed, without a document; it has no (c).
//
// The prices are in dollars: the USD rate comes from a rate file in a temporary data
// directory, so no rate service is asked, and the SIH project key is stored there.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "market_lists.h"
#include "markets/sih_market.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "shell/clock.h"
#include "storage/api_key_store.h"

#include <unistd.h>

namespace vintrel::bench {
namespace {

// High enough that every priced entry becomes a record: the walk's worst case.
constexpr double MAXIMUM_PRICE = 1'000'000.0;
// The benchmark's frozen time (2024-05-06 12:53:20 UTC).
constexpr double NOW = 1'715'000'000.0;
constexpr const char* SNAPSHOT_TIME = "2024-05-06T12:45:00Z";
// What the ECB's 1.0836 dollars per euro give: a rate with all 28 digits, as in use.
constexpr const char* USD_TO_EUR = "0.9228497600590623846437799926";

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
        : waxpeer_json(waxpeer_list())
        , white_market_json(white_market_list())
        , sih_json(sih_list())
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


void BM_WaxpeerParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().waxpeer_json);
}
void BM_WaxpeerLibraryParse(benchmark::State& state)
{
    parse_with_library(state, lists().waxpeer_json);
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
    from_body(state, lists().waxpeer_json, NOW, [](const std::string& body) {
        return WaxpeerProvider::parse_price_list(
            *ShapedList::read(body, WaxpeerProvider::price_list_shape().shape, PUBLIC_JSON_LIMITS), MAXIMUM_PRICE);
    });
}
void BM_WhiteMarketParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().white_market_json);
}
void BM_WhiteMarketLibraryParse(benchmark::State& state)
{
    parse_with_library(state, lists().white_market_json);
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
    from_body(state, lists().white_market_json, NOW, [](const std::string& body) {
        return WhiteMarketProvider::parse_snapshot(
            *ShapedList::read(body, WhiteMarketProvider::snapshot_shape().shape, PUBLIC_JSON_LIMITS), MAXIMUM_PRICE, 8);
    });
}
void BM_SihMarketParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().sih_json);
}
void BM_SihMarketLibraryParse(benchmark::State& state)
{
    parse_with_library(state, lists().sih_json);
}
void BM_SihMarketFetch(benchmark::State& state)
{
    fetch_cold<SihMarketProvider>(state, lists().sih_json, MAXIMUM_PRICE, NOW);
}
void BM_SihMarketFromBody(benchmark::State& state)
{
    // The SIH feed is read as it is parsed, without a document.
    from_body(state, lists().sih_json, NOW, [](const std::string& body) {
        SihMarketStats stats;
        return SihMarketProvider::parse_feed(body, MAXIMUM_PRICE, stats);
    });
}

// The server answers on its own thread: wall time is what counts.
BENCHMARK(BM_WaxpeerParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerLibraryParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaxpeerFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketLibraryParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteMarketFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketLibraryParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SihMarketFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vintrel::bench
