// The memory one market answer can take, whatever its shape. An answer's byte cap
// alone does not bound it: parsed, a text of nothing but empty lists takes 20 to 30
// times its size, and records made from many tiny entries take more. Each case here
// builds the worst body of one shape up to the adapter's caps, has the adapter fetch
// it over loopback HTTP in a child process of its own, and reports that child's peak
// resident memory, so that no case inherits another's. The goal: no case above a few
// hundred MiB.
#include <cstdio>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/response_cache.h"
#include "markets/csfloat.h"
#include "markets/market_provider.h"
#include "markets/skinbaron.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vintrel::bench {
namespace {

constexpr double NOW = 1'700'000'000.0;

// Repeats `entry` (each followed by a comma) between `opening` and `closing` until
// the text would pass `max_bytes` or hold `max_entries`.
std::string fill(const std::string& opening, const std::string& entry, const std::string& last,
                 const std::string& closing, std::size_t max_bytes, std::size_t max_entries)
{
    std::string body = opening;
    const std::size_t room = max_bytes - opening.size() - last.size() - closing.size();
    const std::size_t count = std::min(max_entries, room / (entry.size() + 1));
    body.reserve(opening.size() + count * (entry.size() + 1) + last.size() + closing.size());
    for (std::size_t i = 0; i < count; ++i) {
        body += entry;
        body += ',';
    }
    return body + last + closing;
}

// The most entries of `values_each` JSON values that stay inside the value budget.
std::size_t within_budget(const AnswerLimits& limits, std::size_t values_each)
{
    return (limits.json.max_values - 16) / values_each;
}

struct Outcome
{
    double peak_mib = 0.0;
    long records = -1;
};

// Runs `body_and_fetch` in a child process and returns its peak resident memory and
// the records it made (-1 when the fetch failed, as an answer beyond the caps must).
Outcome in_child(const std::function<long()>& body_and_fetch)
{
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error("no pipe");
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Outcome outcome;
        try {
            outcome.records = body_and_fetch();
        } catch (const std::exception&) {
            outcome.records = -1;
        }
        outcome.peak_mib = peak_rss_mib();
        const auto written = write(channel[1], &outcome, sizeof outcome);
        _exit(written == sizeof outcome ? 0 : 1);
    }
    close(channel[1]);
    Outcome outcome;
    const auto got = read(channel[0], &outcome, sizeof outcome);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child process failed");
    }
    return outcome;
}

// Forgets the peak so far, so that the body this process built and compressed to
// serve stays out of the adapter's figure (Linux resets the high-water mark of the
// resident set on this write).
void reset_peak_memory()
{
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

using MakeBody = std::function<std::string()>;

template <typename Provider>
long fetch_through(const char* service, const char* path, const MakeBody& make_body, const char* key_name)
{
    ManualClock clock(NOW);
    ScratchHome home;
    save_api_keys({{key_name, SecretString("bench-key")}});
    {
        FILE* rates = std::fopen(home.data_file("currency_rates.json").c_str(), "w");
        std::fputs(R"({"usd_to_eur": "0.9", "updated_at": 1700000000, "source": "ЕЦБ"})", rates);
        std::fclose(rates);
    }
    BenchServer server;
    // Compressed, as a bomb comes: a few hundred kilobytes on the wire.
    server.serve(path, make_body(), true);
    reset_peak_memory();
    ScopedEndpoint endpoint(service, server.base_url());
    HttpClient http;
    Provider provider(http);
    return static_cast<long>(provider.fetch_candidates(1e9).size());
}

void run_case(benchmark::State& state, const std::function<long()>& body_and_fetch)
{
    Outcome outcome;
    for (auto _ : state) {
        outcome = in_child(body_and_fetch);
    }
    state.counters["peak_rss_MiB"] = outcome.peak_mib;
    state.counters["records"] = static_cast<double>(outcome.records);
}

// SkinBaron's price list, read whole into a document: the big-list caps.
std::function<long()> skinbaron(MakeBody make_body)
{
    return [make_body = std::move(make_body)] {
        return fetch_through<SkinBaronProvider>("skinbaron_api", "/GetPriceList", make_body, SKINBARON_API_KEY);
    };
}

// One CSFloat page: the page caps.
std::function<long()> csfloat(MakeBody make_body)
{
    return [make_body = std::move(make_body)] {
        return fetch_through<CSFloatProvider>("csfloat_api", "/api/v1/listings", make_body, CSFLOAT_API_KEY);
    };
}

constexpr const AnswerLimits& LIST = PRICE_LIST_ANSWER;
constexpr const AnswerLimits& PAGE = OFFER_PAGE_ANSWER;
constexpr std::size_t UNLIMITED = ~std::size_t {0};

void BM_ListEmptyListsToTheByteCap(benchmark::State& state)
{
    run_case(state, skinbaron([] { return fill(R"({"map":[)", "[]", "[]", "]}", LIST.max_bytes, UNLIMITED); }));
}

void BM_ListEmptyListsWithinTheValueBudget(benchmark::State& state)
{
    run_case(state,
             skinbaron([] { return fill(R"({"map":[)", "[]", "[]", "]}", LIST.max_bytes, within_budget(LIST, 1)); }));
}

void BM_ListEmptyObjectsWithinTheValueBudget(benchmark::State& state)
{
    run_case(state,
             skinbaron([] { return fill(R"({"map":[)", "{}", "{}", "]}", LIST.max_bytes, within_budget(LIST, 1)); }));
}

void BM_ListMembersWithLongKeysWithinTheValueBudget(benchmark::State& state)
{
    // Keys longer than a short string's inline buffer, each its own allocation.
    run_case(state, skinbaron([] {
                 return fill(R"({"map":[{)", R"("key-longer-than-sixteen-0":[])", R"("k":0)", "}]}", LIST.max_bytes,
                             within_budget(LIST, 2));
             }));
}

void BM_ListTinyEntriesThatAllBecomeRecords(benchmark::State& state)
{
    const std::string entry = R"({"marketHashName":"a","lowestPrice":1})";
    run_case(state, skinbaron([entry] {
                 return fill(R"({"map":[)", entry, entry, "]}", LIST.max_bytes, within_budget(LIST, 5));
             }));
}

void BM_ListLongNamesThatAllBecomeRecords(benchmark::State& state)
{
    // Two-byte letters, each written as six characters in the record's search link.
    std::string name;
    for (int i = 0; i < 1000; ++i) {
        name += "é";
    }
    const std::string entry = R"({"marketHashName":")" + name + R"(","lowestPrice":1})";
    run_case(state, skinbaron([entry] { return fill(R"({"map":[)", entry, entry, "]}", LIST.max_bytes, UNLIMITED); }));
}

void BM_ListOneStringToTheByteCap(benchmark::State& state)
{
    run_case(state, skinbaron([] {
                 return R"({"map":[{"marketHashName":")" + std::string(LIST.max_bytes - 64, 'x')
                     + R"(","lowestPrice":1}]})";
             }));
}

void BM_ListNestedToTheByteCap(benchmark::State& state)
{
    run_case(state, skinbaron([] {
                 const std::size_t depth = LIST.max_bytes / 2 - 16;
                 return std::string(depth, '[') + std::string(depth, ']');
             }));
}

void BM_PageEmptyListsToTheByteCap(benchmark::State& state)
{
    run_case(state, csfloat([] { return fill("[", "[]", "[]", "]", PAGE.max_bytes, UNLIMITED); }));
}

void BM_PageEmptyObjectsWithinTheValueBudget(benchmark::State& state)
{
    run_case(state, csfloat([] { return fill("[", "{}", "{}", "]", PAGE.max_bytes, within_budget(PAGE, 1)); }));
}

void BM_PageTinyListingsThatAllBecomeRecords(benchmark::State& state)
{
    const std::string entry = R"({"price":100,"item":{"market_hash_name":"a"}})";
    run_case(state, csfloat([entry] { return fill("[", entry, entry, "]", PAGE.max_bytes, within_budget(PAGE, 8)); }));
}

} // namespace

BENCHMARK(BM_ListEmptyListsToTheByteCap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEmptyListsWithinTheValueBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEmptyObjectsWithinTheValueBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMembersWithLongKeysWithinTheValueBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTinyEntriesThatAllBecomeRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLongNamesThatAllBecomeRecords)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOneStringToTheByteCap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNestedToTheByteCap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageEmptyListsToTheByteCap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageEmptyObjectsWithinTheValueBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTinyListingsThatAllBecomeRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace vintrel::bench
