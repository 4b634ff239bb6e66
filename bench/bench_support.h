#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/response_cache.h"
#include "shell/clock.h"

namespace vintrel::bench {

// The real Steam market hash names of the shared item data, in file order.
const std::vector<std::string>& market_hash_names();

// `count` market names drawn from the real ones in order; past the end of the list
// the names come round again as their StatTrak and Souvenir forms, so that a list
// as long as a market's whole catalogue still holds mostly distinct names.
std::vector<std::string> sample_names(std::size_t count);

// Peak resident set size of this process so far, in mebibytes.
double peak_rss_mib();

// The memory of one stretch of work apart from what ran before it in the process.
// Made just before the work: gives the heap that earlier work freed back to the
// system, notes the resident set (the process's fixed share: libraries, caches, the
// benchmark's own data) and resets the process's peak to it (Linux: "5" written to
// /proc/self/clear_refs resets VmHWM).
class PeakMemory
{
public:
    PeakMemory();

    // The resident set when made, in mebibytes.
    double before_mib() const { return m_before_mib; }
    // The peak resident set since made, in mebibytes. When the peak could not be
    // reset it is the process's peak so far (getrusage), which may be an earlier
    // benchmark's.
    double peak_mib() const;
    // Whether the peak was reset, so that peak_mib() is this stretch's own.
    bool own_peak() const { return m_reset; }

private:
    double m_before_mib = 0.0;
    bool m_reset = false;
};

std::string brotli_compress(std::string_view bytes);

// How a served answer comes: its wait before the first byte, as a distant market's,
// and the rate at which its (possibly compressed) bytes flow; 0 is as fast as
// loopback goes.
struct ServePace
{
    double first_byte_seconds = 0.0;
    double bytes_per_second = 0.0;
};

// A bare HTTP server on 127.0.0.1 at a free port that answers requests of fixed paths
// with fixed bodies, from a background thread, until destroyed. Benchmarks are built
// without the test support library, so this is its own small server.
class BenchServer
{
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // Answers GET or POST of `path` with `body` (application/json). With `brotli` the body is
    // compressed once here and sent with Content-Encoding: br, as a market's CDN does.
    // `pace` slows the answer down. Each request of `path` adds one to `requests` when
    // given (it may lie in memory shared with another process).
    void serve(const std::string& path, std::string body, bool brotli = false, ServePace pace = {},
               std::atomic<std::uint64_t>* requests = nullptr);
    // The bytes that go over the wire for `path` (after compression), 0 if none.
    std::size_t wire_bytes(const std::string& path) const;

    // "http://127.0.0.1:PORT"
    std::string base_url() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Points an Endpoints service id at a base address until destroyed.
class ScopedEndpoint
{
public:
    ScopedEndpoint(std::string service_id, const std::string& base);
    ~ScopedEndpoint();
    ScopedEndpoint(const ScopedEndpoint&) = delete;
    ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

private:
    std::string m_service_id;
};

// A temporary data directory, home and config home (VINTREL_DATA_DIR, HOME,
// XDG_CONFIG_HOME) for the keys, rates and caches a benchmark writes, so that nothing
// touches the user's own; removed when destroyed. The currency converter forgets
// what it had read before.
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    std::filesystem::path data_file(const char* name) const;

private:
    std::filesystem::path m_root;
};

// The ECB's daily reference rates with one dollar rate, 1.0836 per euro.
std::string ecb_document();

// Bytes, size of the body and records of one benchmark, with the peak memory so far.
void report(benchmark::State& state, std::size_t body_bytes, std::size_t records);

// (a) simdjson's bare parse of a price list body (DOM, one parser reused across the
// iterations, the body padded once beforehand): the floor an adapter's fetch is held
// against.
void parse_alone(benchmark::State& state, const std::string& body);

// (a') The same body parsed into a document of nlohmann/json, the general JSON
// library, for comparison with (a).
void parse_with_library(benchmark::State& state, const std::string& body);

// (b) A provider's whole fetch_candidates with the caches cleared every time, so the
// body is fetched over loopback HTTP and parsed again. Time stands still at `now`.
template <typename Provider>
void fetch_cold(benchmark::State& state, const std::string& body, double maximum_price, double now)
{
    ManualClock clock(now);
    Provider provider;
    std::size_t records = 0;
    for (auto _ : state) {
        PublicJsonCache::shared().clear();
        const auto found = provider.fetch_candidates(maximum_price);
        records = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    PublicJsonCache::shared().clear();
    report(state, body.size(), records);
}

// (c) The same with the answer cached, which leaves the walk over the document alone.
template <typename Provider>
void fetch_warm(benchmark::State& state, const std::string& body, double maximum_price, double now)
{
    // Time stands still, so the cached answer never expires during the run.
    ManualClock clock(now);
    Provider provider;
    PublicJsonCache::shared().clear();
    (void)provider.fetch_candidates(maximum_price);
    std::size_t records = 0;
    for (auto _ : state) {
        const auto found = provider.fetch_candidates(maximum_price);
        records = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    PublicJsonCache::shared().clear();
    report(state, body.size(), records);
}

// (d) The whole walk from the body in memory: parsing it as the adapter's fetch does
// and turning it into records, which is the fetch without the transfer. `read` turns
// the body text into records. Time stands still at `now`.
template <typename Read>
void from_body(benchmark::State& state, const std::string& body, double now, Read read)
{
    ManualClock clock(now);
    std::size_t records = 0;
    for (auto _ : state) {
        const auto found = read(body);
        records = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    report(state, body.size(), records);
}

} // namespace vintrel::bench
