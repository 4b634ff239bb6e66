// A whole scan at real size: eight markets answer over loopback HTTP with lists as the
// real services send them, at their real length and with every field they carry
// (Skinport 25,000 items, Market CSGO 30,000, Waxpeer 20,000, White.Market 40,000 and
// SIH Market 25,000, about 34 MB of JSON between them), a page of CSFloat listings,
// DMarket and ShadowPay offer pages; Steam answers every price overview and SkinsTrack
// holds 25,000 references. About 38 MB of JSON in all.
// SkinBaron is left out: the bench serves no answers of its own for it.
//
// The markets answer as distant services do: each waits 0.3 to 1.5 s before its first
// byte, and the big lists flow at a few megabytes a second. The server runs in a child
// process of its own, so the figures of this process are the scan's alone: its CPU
// (all of its threads), its wall time and its peak resident set. The child also times
// the bare simdjson parse of every list, which is the floor the scan's CPU is held
// against, and the answers' pacing gives the floor of the wall time: the slowest
// market's transfers plus the work that follows the markets (SkinsTrack, the Steam
// names; time stands still, so the pauses between Steam names cost nothing). The
// server counts the requests of every answer, so a market asked for each selected
// exact item in turn has all of those transfers in its floor.
//
// Each iteration clears the response caches and SkinsTrack's file, so every list is
// fetched, decoded, batched, filtered and verified again. Two shapes: a case scan
// against Steam (30 names asked), and a scan of every category with 2,000 selected
// exact items and references, direct Steam off; each with the markets asked side by
// side and one after another.
// Goals: CPU at most 3 x the bare parse, peak memory at most 2 x the bytes of the lists,
// wall time at most 1.2 x its floor.
// Beside the scans, every JSON answer fetched once and dropped unread gives the CPU of
// receiving the lists alone, against the same bare parse: a floor that no scan, which
// has to fetch them, goes under.
//
// The peak resident set is each benchmark's own: the process's peak is reset just
// before its scans (after the heap freed by earlier benchmarks is given back), and
// rss_before_MiB is the resident set at that moment, the process's fixed share
// (libraries, caches, the names and keys) apart from the scans' own memory. Where
// /proc cannot reset the peak, own_peak is 0 and the peak is the process's so far.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "market_lists.h"
#include "net/http_client.h"
#include "scan/provider_registry.h"
#include "scan/scanner.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "storage/api_key_store.h"

#include <simdjson.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vintrel::bench {
namespace {

using nlohmann::ordered_json;

// 2024-05-06 12:53:20 UTC.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* SNAPSHOT_TIME = "2024-05-06T12:45:00Z";
constexpr const char* REFERENCE_TIME = "2024-05-06T09:00:00Z";
// Steam answers every price overview with one price, 1.23 EUR (see steam_answer()).
// SkinsTrack's Steam references agree with it, at the ECB's 1.0836 dollars to the euro,
// for these few cases only; every other name's reference is far from it, so the scan
// rightly distrusts Steam's answer for that name (more than 7 % from the reference)
// and shows no row for it. The cases are among the 30 names the case scan asks Steam,
// and each has an offer below what Steam pays after the fees.
const std::set<std::string> STEAM_AGREED_CASES = {"Gamma 2 Case", "Glove Case", "Operation Riptide Case"};
constexpr double STEAM_PRICE_USD = 1.33;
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
        // Drawn for every name, so that the other names keep their prices.
        const double drawn = random_price(random);
        items.push_back({{"market_hash_name", name},
                         {"prices",
                          {{{"provider", "steam"},
                            {"price", STEAM_AGREED_CASES.count(name) > 0 ? STEAM_PRICE_USD : drawn},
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

// One answer of the bench server: its path, which market (or service) asks it, how it
// is made and how it comes.
struct Answer
{
    const char* path;
    const char* market;
    std::string (*make)();
    bool brotli = false;
    ServePace pace;
};

std::string skinstrack_answer()
{
    return skinstrack_body();
}
std::string white_market_meta()
{
    return nlohmann::json({{"data_as_of", SNAPSHOT_TIME}}).dump();
}
std::string shadowpay_balance()
{
    return R"({"status": "success", "data": {"balance": 1, "currency": "USD"}})";
}
std::string steam_answer()
{
    return R"({"success": true, "lowest_price": "1,23€", "volume": "1,024"})";
}

constexpr double MB = 1e6;
const Answer ANSWERS[] = {
    {"/api/v1/listings", "CSFloat", csfloat_body, false, {0.5, 0.0}},
    {"/api/v2/prices/EUR.json", "Market CSGO", market_csgo_list, false, {0.8, 6 * MB}},
    {"/v1/items", "Skinport", skinport_list, true, {1.0, 2 * MB}},
    {"/marketplace-api/v2/offers", "DMarket", dmarket_body, false, {0.7, 0.0}},
    {"/v1/prices", "Waxpeer", waxpeer_list, false, {0.6, 4 * MB}},
    {"/v1/prices/730.json.meta.json", "White.Market", white_market_meta, false, {0.3, 0.0}},
    {"/v1/prices/730.json", "White.Market", white_market_list, false, {0.4, 4 * MB}},
    {"/api/v2/merchant/balance", "ShadowPay", shadowpay_balance, false, {0.3, 0.0}},
    {"/api/v2/merchant/items", "ShadowPay", shadowpay_body, false, {0.4, 0.0}},
    {"/api/v1/get-items", "SIH Market", sih_list, false, {1.5, 3 * MB}},
    {"/v2/free/items", "SkinsTrack", skinstrack_answer, false, {0.5, 8 * MB}},
    {"/market/priceoverview/", "Steam", steam_answer, false, {0.02, 0.0}},
    {"/stats/eurofxref/eurofxref-daily.xml", "ECB", ecb_document, false, {}},
};

// What the server process tells about the answers it holds.
struct ServedLists
{
    int port = 0;
    // Bytes of every JSON answer as the client decodes it.
    std::size_t list_bytes = 0;
    // The bare simdjson parse of all of those bytes, the fastest of a few rounds.
    double bare_parse_seconds = 0.0;
    // Seconds each answer takes to come, by path: its wait plus its bytes at its rate.
    std::map<std::string, double> transfer_seconds;
    // The paths of the JSON answers, those whose bytes the bare parse covers.
    std::vector<std::string> list_paths;
};

// How many times each answer of ANSWERS was asked for, in memory the server process
// shares with the benchmark's.
class RequestCounts
{
public:
    RequestCounts()
    {
        void* shared = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            throw std::runtime_error("no shared memory for the bench server's request counts");
        }
        m_counts = new (shared) std::atomic<std::uint64_t>[std::size(ANSWERS)] {};
    }
    ~RequestCounts() { munmap(m_counts, BYTES); }
    RequestCounts(const RequestCounts&) = delete;
    RequestCounts& operator=(const RequestCounts&) = delete;

    std::atomic<std::uint64_t>* of(std::size_t answer) { return &m_counts[answer]; }
    std::vector<std::uint64_t> now() const
    {
        std::vector<std::uint64_t> counts;
        for (std::size_t answer = 0; answer < std::size(ANSWERS); ++answer) {
            counts.push_back(m_counts[answer].load());
        }
        return counts;
    }

private:
    static constexpr std::size_t BYTES = sizeof(std::atomic<std::uint64_t>) * std::size(ANSWERS);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counts are shared between processes");
    std::atomic<std::uint64_t>* m_counts = nullptr;
};

// Runs in the server process: makes and serves every answer, times the bare parse and
// reports all of it on `out`, then serves until the parent goes.
[[noreturn]] void serve_in_child(int out, RequestCounts& requests)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    BenchServer server;
    std::size_t list_bytes = 0;
    std::string report;
    // Padded once here, as simdjson reads them, so that the timed parse copies nothing.
    std::vector<simdjson::padded_string> lists;
    for (std::size_t position = 0; position < std::size(ANSWERS); ++position) {
        const auto& answer = ANSWERS[position];
        auto body = answer.make();
        if (body.starts_with('{') || body.starts_with('[')) {
            list_bytes += body.size();
            lists.emplace_back(body);
            report += std::string("list ") + answer.path + "\n";
        }
        server.serve(answer.path, std::move(body), answer.brotli, answer.pace, requests.of(position));
        const double rate = answer.pace.bytes_per_second;
        const double seconds = answer.pace.first_byte_seconds
            + (rate > 0.0 ? static_cast<double>(server.wire_bytes(answer.path)) / rate : 0.0);
        report += std::string("transfer ") + answer.path + " " + std::to_string(seconds) + "\n";
    }
    simdjson::dom::parser parser;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto started = std::chrono::steady_clock::now();
        for (const auto& list : lists) {
            simdjson::dom::element document;
            if (parser.parse(list).get(document) != simdjson::SUCCESS) {
                std::_Exit(2);
            }
            benchmark::DoNotOptimize(document);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    lists.clear();
    report += "bytes " + std::to_string(list_bytes) + "\nparse " + std::to_string(best) + "\nport "
        + server.base_url().substr(server.base_url().rfind(':') + 1) + "\n";
    if (write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
        std::_Exit(3);
    }
    close(out);
    for (;;) {
        pause();
    }
}

ServedLists start_server_process(pid_t& child, RequestCounts& requests)
{
    int ends[2];
    if (pipe(ends) != 0) {
        throw std::runtime_error("no pipe for the bench server");
    }
    child = fork();
    if (child == 0) {
        close(ends[0]);
        serve_in_child(ends[1], requests);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    ServedLists served;
    std::istringstream lines(text);
    for (std::string word; lines >> word;) {
        if (word == "transfer") {
            std::string path;
            double seconds = 0.0;
            lines >> path >> seconds;
            served.transfer_seconds[path] = seconds;
        } else if (word == "list") {
            served.list_paths.emplace_back();
            lines >> served.list_paths.back();
        } else if (word == "bytes") {
            lines >> served.list_bytes;
        } else if (word == "parse") {
            lines >> served.bare_parse_seconds;
        } else if (word == "port") {
            lines >> served.port;
        }
    }
    if (served.port <= 0) {
        throw std::runtime_error("the bench server process did not start");
    }
    return served;
}

struct World
{
    World()
        : served(start_server_process(child, requests))
        , base("http://127.0.0.1:" + std::to_string(served.port))
    { }

    ~World()
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }

    // The transfers of one market (or service), one after another: each answer as many
    // times as `asked` (requests by answer, for each scan) says it was asked for.
    double transfer_seconds(std::string_view market, const std::vector<double>& asked) const
    {
        double seconds = 0.0;
        for (std::size_t position = 0; position < std::size(ANSWERS); ++position) {
            if (ANSWERS[position].market == market) {
                seconds += asked[position] * served.transfer_seconds.at(ANSWERS[position].path);
            }
        }
        return seconds;
    }

    RequestCounts requests;
    pid_t child = 0;
    ServedLists served;
    std::string base;
    KeyedHome home;
    ScopedEndpoint endpoints[11] = {
        {"csfloat_api", base},    {"market_csgo_api", base},  {"skinport_api", base},  {"dmarket_api", base},
        {"waxpeer_api", base},    {"white_market_api", base}, {"shadowpay_api", base}, {"sih_api", base},
        {"skinstrack_api", base}, {"steam_community", base},  {"ecb", base},
    };
};

World& world()
{
    static World instance;
    return instance;
}

// The process's CPU seconds so far: in its own code, and in the kernel on its behalf
// (system calls, page faults).
struct CpuSeconds
{
    double user = 0.0;
    double system = 0.0;
};

CpuSeconds process_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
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
        // Profitable cases only, as the settings start: a row is an offer Steam buys back
        // at a profit.
        scan.minimum_profit = 0.0;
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

void full_scan(benchmark::State& state, bool direct_steam, int market_parallelism)
{
    auto& served = world();
    ManualClock clock {NOW};
    HttpClient client;
    const auto registry = create_scan_registry(client);
    auto scan = scan_options(direct_steam);
    scan.market_parallelism = market_parallelism;
    std::size_t rows = 0;
    double cpu = 0.0;
    double cpu_system = 0.0;
    double wall = 0.0;
    // Everything above (the server process, the keys, the registry) is made, and the
    // answers an earlier benchmark left in the caches are dropped, before the peak is
    // reset, so the peak is this benchmark's scans' alone.
    PublicJsonCache::shared().clear();
    SteamPriceCache::shared().clear();
    const PeakMemory memory;
    const auto requests_before = served.requests.now();
    for (auto _ : state) {
        PublicJsonCache::shared().clear();
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        std::filesystem::remove(skinstrack_cache_file());
        const auto cpu_before = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        const auto found = scan_market(*registry, scan);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto cpu_after = process_cpu_seconds();
        cpu += cpu_after.user - cpu_before.user + cpu_after.system - cpu_before.system;
        cpu_system += cpu_after.system - cpu_before.system;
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
    const double iterations = static_cast<double>(state.iterations());
    cpu /= iterations;
    cpu_system /= iterations;
    wall /= iterations;
    // The floor of the wall time: the slowest market's transfers (or, one after another,
    // all of the markets'), then SkinsTrack's and the Steam names' one by one, each answer
    // as often as a scan asked for it. A market asks for its pages, or for the selected
    // exact items, one after another.
    const auto requests_after = served.requests.now();
    std::vector<double> asked;
    for (std::size_t position = 0; position < requests_after.size(); ++position) {
        asked.push_back(static_cast<double>(requests_after[position] - requests_before[position]) / iterations);
    }
    double markets = 0.0;
    for (const auto& market : scan.enabled_markets) {
        const double seconds = served.transfer_seconds(market, asked);
        markets = market_parallelism == 1 ? markets + seconds : std::max(markets, seconds);
    }
    const double steam_asked = registry->stats().value("steam_requested", 0);
    const double after_markets = served.transfer_seconds("SkinsTrack", asked) + served.transfer_seconds("Steam", asked);
    const double floor = markets + after_markets;
    const double list_mib = static_cast<double>(served.served.list_bytes) / (1024.0 * 1024.0);

    state.counters["offers"] = registry->stats().value("market_candidates", 0);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["steam_asked"] = steam_asked;
    state.counters["lists_MiB"] = list_mib;
    state.counters["bare_parse_ms"] = served.served.bare_parse_seconds * 1e3;
    state.counters["cpu_ms"] = cpu * 1e3;
    state.counters["cpu_system_ms"] = cpu_system * 1e3;
    state.counters["wall_ms"] = wall * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    const double peak = memory.peak_mib();
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_before_MiB"] = memory.before_mib();
    // 0 when /proc could not reset the peak, so that peak_rss_MiB is the process's
    // peak so far and may be an earlier benchmark's.
    state.counters["own_peak"] = memory.own_peak() ? 1.0 : 0.0;
    state.counters["cpu_x_parse"] = cpu / served.served.bare_parse_seconds;
    state.counters["rss_x_lists"] = peak / list_mib;
    state.counters["wall_x_floor"] = wall / floor;
}

// The floor under any scan's CPU: each JSON answer fetched once, side by side as the
// scan asks the markets, by the program's HTTP client (Skinport's list decoded from
// brotli as it comes) and dropped unread. It is held against the same bare parse as the
// scans: received, decoded and stored, the bytes cost more than the parse of them.
void BM_ListsTransferOnly(benchmark::State& state)
{
    auto& served = world();
    HttpClient client;
    double cpu = 0.0;
    double cpu_system = 0.0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::size_t> sizes(served.served.list_paths.size());
        const auto cpu_before = process_cpu_seconds();
        {
            std::vector<std::jthread> fetches;
            for (std::size_t position = 0; position < served.served.list_paths.size(); ++position) {
                fetches.emplace_back([&, position] {
                    const auto& path = served.served.list_paths[position];
                    HeaderList headers;
                    for (const auto& answer : ANSWERS) {
                        if (answer.path == path && answer.brotli) {
                            headers.emplace_back("Accept-Encoding", "br");
                        }
                    }
                    sizes[position] = client.get(served.base + path, {}, std::move(headers)).body.size();
                });
            }
        }
        const auto cpu_after = process_cpu_seconds();
        cpu += cpu_after.user - cpu_before.user + cpu_after.system - cpu_before.system;
        cpu_system += cpu_after.system - cpu_before.system;
        bytes = std::accumulate(sizes.begin(), sizes.end(), std::size_t {0});
    }
    if (bytes != served.served.list_bytes) {
        state.SkipWithError("the answers fetched are not the bytes of the lists");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["lists_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["bare_parse_ms"] = served.served.bare_parse_seconds * 1e3;
    state.counters["cpu_ms"] = cpu / iterations * 1e3;
    state.counters["cpu_system_ms"] = cpu_system / iterations * 1e3;
    state.counters["cpu_x_parse"] = cpu / iterations / served.served.bare_parse_seconds;
}

void BM_FullScanCasesAgainstSteam(benchmark::State& state)
{
    full_scan(state, true, 0);
}
void BM_FullScanExactItemsAgainstReferences(benchmark::State& state)
{
    full_scan(state, false, 0);
}
void BM_FullScanCasesAgainstSteamOneMarketAtATime(benchmark::State& state)
{
    full_scan(state, true, 1);
}
void BM_FullScanExactItemsAgainstReferencesOneMarketAtATime(benchmark::State& state)
{
    full_scan(state, false, 1);
}

// Wall time is what the markets' pacing makes of a scan; the CPU figures are counters.
BENCHMARK(BM_ListsTransferOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullScanCasesAgainstSteam)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullScanExactItemsAgainstReferences)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullScanCasesAgainstSteamOneMarketAtATime)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FullScanExactItemsAgainstReferencesOneMarketAtATime)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
} // namespace vintrel::bench
