// The two big public lists as the real services send them: Skinport's item list
// (25,000 entries with every field, about 10.5 MB of JSON, sent brotli-compressed) and
// Market CSGO's price list (30,000 entries, about 3 MB). For each: (a) simdjson's bare
// parse of the body, the floor; (a') the same body parsed into a document of
// nlohmann/json, the general JSON library, for comparison; (b) the adapter's whole
// fetch with the body served over loopback HTTP and the caches cleared every time;
// (c) the same with the answer cached, which leaves the walk alone; (d) the fetch from
// the body in memory, read as the fetch reads it, without the transfer. The goal is
// (d) within 1.5 times (a); (b) adds the transfer and brotli's decoding.
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/response_cache.h"
#include "market_lists.h"
#include "markets/market_csgo.h"
#include "markets/skinport.h"
#include "shell/clock.h"

namespace vintrel::bench {
namespace {

// High enough that every priced entry becomes a record: the walk's worst case.
constexpr double MAXIMUM_PRICE = 1'000'000.0;

struct Lists
{
    Lists()
        : skinport_json(skinport_list())
        , market_csgo_json(market_csgo_list())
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
void BM_SkinportLibraryParse(benchmark::State& state)
{
    parse_with_library(state, lists().skinport_json);
}
void BM_SkinportFetchCold(benchmark::State& state)
{
    fetch_cold<SkinportProvider>(state, lists().skinport_json, MAXIMUM_PRICE, clock::now());
}
void BM_SkinportFetchWarm(benchmark::State& state)
{
    fetch_warm<SkinportProvider>(state, lists().skinport_json, MAXIMUM_PRICE, clock::now());
}
void BM_SkinportFromBody(benchmark::State& state)
{
    from_body(state, lists().skinport_json, clock::now(), [](const std::string& body) {
        return SkinportProvider::parse_item_list(
            *ShapedList::read(body, SkinportProvider::item_list_shape().shape, PUBLIC_JSON_LIMITS), MAXIMUM_PRICE);
    });
}
void BM_MarketCsgoParseOnly(benchmark::State& state)
{
    parse_alone(state, lists().market_csgo_json);
}
void BM_MarketCsgoLibraryParse(benchmark::State& state)
{
    parse_with_library(state, lists().market_csgo_json);
}
void BM_MarketCsgoFetchCold(benchmark::State& state)
{
    fetch_cold<MarketCsgoProvider>(state, lists().market_csgo_json, MAXIMUM_PRICE, clock::now());
}
void BM_MarketCsgoFetchWarm(benchmark::State& state)
{
    fetch_warm<MarketCsgoProvider>(state, lists().market_csgo_json, MAXIMUM_PRICE, clock::now());
}

void BM_MarketCsgoFromBody(benchmark::State& state)
{
    from_body(state, lists().market_csgo_json, clock::now(), [](const std::string& body) {
        return MarketCsgoProvider::parse_price_list(
            *ShapedList::read(body, MarketCsgoProvider::price_list_shape().shape, PUBLIC_JSON_LIMITS), MAXIMUM_PRICE);
    });
}

// The server answers on its own thread: wall time is what counts.
BENCHMARK(BM_SkinportParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportLibraryParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinportFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoLibraryParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoFetchCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoFetchWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarketCsgoFromBody)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vintrel::bench
