/*
 * Supplies what the benchmarks share: item names to build bodies from, readings of peak memory, a
 * loopback HTTP server, a throw-away home and two baseline JSON parses. A benchmark typically
 * makes the scratch home, registers bodies with the server and points a service at its base
 * address. From then on the server's worker threads look bodies up in a map guarded by a mutex,
 * while the benchmark thread may still add to it. The parse baselines need no server and end in
 * the same counters as the fetch benchmarks.
 */
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <brotli/encode.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "shell/endpoints.h"
#include "shell/memory.h"

#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vintrel::bench {

namespace {
// The benchmarks measure the program's own memory set-up, which its entry points make
// before anything else.
const bool ONE_HEAP = (share_one_heap(), true);
} // namespace

const std::vector<std::string>& market_hash_names()
{
    // Read once, on the first call; later calls return the same vector, so the reference stays
    // good until the program ends. If the file cannot be read the exception leaves the static
    // unset, and the next call tries again.
    static const std::vector<std::string> names = [] {
        const std::string path = std::string(VINTREL_SHARED_DATA_DIR) + "/cs2_market_hash_names.txt";
        std::ifstream file(path);
        if (!file) {
            throw std::runtime_error("cannot read " + path);
        }
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            // The carriage return goes before the test for emptiness, so a blank line with a
            // Windows ending is dropped too instead of becoming an empty name.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }();
    return names;
}

std::vector<std::string> sample_names(std::size_t count)
{
    const auto& names = market_hash_names();
    static const std::string prefixes[] = {"", "StatTrak™ ", "Souvenir "};
    std::vector<std::string> sample;
    sample.reserve(count);
    for (std::size_t at = 0; at < count; ++at) {
        // With 1000 names, entry 2500 takes prefix 2500 / 1000 = 2, "Souvenir ", and name 500.
        // Entry 3000 comes back to the empty prefix, so names repeat once the count passes three
        // times the list.
        const auto& prefix = prefixes[(at / names.size()) % std::size(prefixes)];
        sample.push_back(prefix + names[at % names.size()]);
    }
    return sample;
}

double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports kibibytes.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

namespace {

// A "Vm...:" line of /proc/self/status in mebibytes, or a negative value when the
// file or the line cannot be read.
double proc_status_mib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The size test keeps the index in range, and the colon makes the whole field name match,
        // not just its beginning.
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
            // "VmHWM:\t  320744 kB"
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
    }
    return -1.0;
}

} // namespace

// The order matters: trimming first keeps freed heap out of the resident set, and only then is the
// peak brought down to it. A reset counts only when the write succeeded and the readings agree.
PeakMemory::PeakMemory()
{
    malloc_trim(0);
    {
        std::ofstream clear_refs("/proc/self/clear_refs");
        clear_refs << "5";
        // Flushed here so that a write the kernel refuses shows in the stream's state before that
        // is read.
        clear_refs.flush();
        m_reset = static_cast<bool>(clear_refs);
    }
    const double resident = proc_status_mib("VmRSS");
    // The high-water mark right after the reset must be the resident set of that
    // moment; anything else means the reset did not take.
    const double peak = proc_status_mib("VmHWM");
    // The one mebibyte of slack allows for growth between the two readings: a resident set of 100
    // with a peak of 100.5 passes, while a peak of 320 left by earlier work does not.
    m_reset = m_reset && resident >= 0.0 && peak >= 0.0 && peak <= resident + 1.0;
    m_before_mib = resident >= 0.0 ? resident : peak_rss_mib();
}

double PeakMemory::peak_mib() const
{
    if (m_reset) {
        const double peak = proc_status_mib("VmHWM");
        if (peak >= 0.0) {
            return peak;
        }
    }
    return peak_rss_mib();
}

std::string brotli_compress(std::string_view bytes)
{
    // Sized for the encoder's worst case. `size` goes in as the room available and comes back as
    // the bytes written, to which the string is then cut.
    std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
    auto size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

struct BenchServer::State
{
    struct Body
    {
        // Shared, so an answer still being sent keeps its bytes when serve() replaces the entry
        // for that path.
        std::shared_ptr<const std::string> bytes;
        bool brotli = false;
        ServePace pace;
        std::atomic<std::uint64_t>* requests = nullptr;
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards `bodies` alone. The port needs no lock, being set before the listening thread starts
    // and not changed afterwards.
    std::mutex mutex;
    std::map<std::string, Body> bodies;
};

BenchServer::BenchServer()
    : m_state(std::make_unique<State>())
{
    auto& server = m_state->server;
    const auto answer = [state = m_state.get()](const httplib::Request& request, httplib::Response& response) {
        State::Body body;
        {
            // Held only for the lookup and the copy of the entry. The waits below come after it is
            // released, so a slow answer does not hold up requests for other paths.
            std::lock_guard guard(state->mutex);
            // The path comes without its query string, so /list?page=2 gets the body registered
            // for /list.
            const auto found = state->bodies.find(request.path);
            if (found == state->bodies.end()) {
                response.status = 404;
                return;
            }
            body = found->second;
        }
        if (body.requests != nullptr) {
            ++*body.requests;
        }
        if (body.brotli) {
            response.set_header("Content-Encoding", "br");
        }
        if (body.pace.first_byte_seconds > 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(body.pace.first_byte_seconds));
        }
        // Streamed from the shared bytes: the server's own copying stays out of the
        // client's figures as far as it can. A paced answer goes in slices, each after
        // the time its bytes take at the given rate.
        const auto bytes = body.bytes;
        const double rate = body.pace.bytes_per_second;
        // Taken after the wait for the first byte, so that wait does not eat into the time the
        // rate allows.
        const auto started = std::chrono::steady_clock::now();
        response.set_content_provider(
            bytes->size(), "application/json",
            [bytes, rate, started](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t slice = std::min(length, bytes->size() - offset);
                if (rate > 0.0) {
                    slice = std::min<std::size_t>(slice, 64 * 1024);
                    // Due times count from the start of the answer, not from the previous slice,
                    // so oversleeping does not add up. At 131072 bytes a second the slice at
                    // offset 65536 is due after (65536 + 65536) / 131072 = 1 second.
                    const auto due = started
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(offset + slice) / rate));
                    std::this_thread::sleep_until(due);
                }
                sink.write(bytes->data() + offset, slice);
                return true;
            });
    };
    // A POST is answered alike, whatever its body: a market's API method with the key in
    // the body is such a request.
    // Every market may be asked at once, each answer waiting on its own thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The server writes an answer's head and its body apart. With Nagle's algorithm the
    // body of a small answer would wait for the client's delayed acknowledgement of the
    // head, 40 ms that no real service adds to every answer.
    server.set_tcp_nodelay(true);
    server.Get(".*", answer);
    server.Post(".*", answer);
    // Bound before the thread starts, so the port is known, and a failure can be thrown from the
    // constructor with no thread to join.
    m_state->port = server.bind_to_any_port("127.0.0.1");
    if (m_state->port <= 0) {
        throw std::runtime_error("the bench server found no free port");
    }
    m_state->thread = std::thread([&server] { server.listen_after_bind(); });
    // Waits until the server really runs: base_url() can be used as soon as the constructor
    // returns, and stop() in the destructor acts only on a running server.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BenchServer::~BenchServer()
{
    // Stopping makes the listening call return, which lets the join finish. The thread must be
    // joined before the state it uses is destroyed.
    m_state->server.stop();
    m_state->thread.join();
}

void BenchServer::serve(const std::string& path, std::string body, bool brotli, ServePace pace,
                        std::atomic<std::uint64_t>* requests)
{
    // Compressed before the lock is taken, so a large body does not block requests meanwhile. The
    // counter behind `requests` is not owned and must outlive the requests for this path.
    auto bytes = std::make_shared<const std::string>(brotli ? brotli_compress(body) : std::move(body));
    std::lock_guard guard(m_state->mutex);
    m_state->bodies[path] = State::Body {std::move(bytes), brotli, pace, requests};
}

std::size_t BenchServer::wire_bytes(const std::string& path) const
{
    std::lock_guard guard(m_state->mutex);
    const auto found = m_state->bodies.find(path);
    return found == m_state->bodies.end() ? 0 : found->second.bytes->size();
}

std::string BenchServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

ScopedEndpoint::ScopedEndpoint(std::string service_id, const std::string& base)
    : m_service_id(std::move(service_id))
{
    // No earlier override is remembered, so two of these for one service must not overlap.
    Endpoints::override_base(m_service_id, base);
}

ScopedEndpoint::~ScopedEndpoint()
{
    Endpoints::override_base(m_service_id, "");
}

ScratchHome::ScratchHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vintrel-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the pattern is a writable string and holds
    // the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_root = pattern;
    for (const auto& [variable, folder] : {std::pair {"VINTREL_DATA_DIR", "data"}, std::pair {"HOME", "home"},
                                           std::pair {"XDG_CONFIG_HOME", "config"}}) {
        std::filesystem::create_directories(m_root / folder);
        // Changes the whole process's environment, so make the scratch home before starting
        // threads that may read it.
        setenv(variable, (m_root / folder).c_str(), 1);
    }
    unsetenv("LOCALAPPDATA");
    CurrencyConverter::shared().reset_for_tests();
}

ScratchHome::~ScratchHome()
{
    std::error_code ignored;
    // The error_code form reports a failed removal instead of throwing, as an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path ScratchHome::data_file(const char* name) const
{
    // Only the folder exists already; the caller creates the file.
    return m_root / "data" / name;
}

std::string ecb_document()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">
<Cube><Cube time='2024-05-06'><Cube currency='USD' rate='1.0836'/></Cube></Cube>
</gesmes:Envelope>)";
}

void report(benchmark::State& state, std::size_t body_bytes, std::size_t records)
{
    // Call after the timed loop, when the iteration count is final: 10 iterations over a 5 MB body
    // count as 50 MB processed. The body size is in units of 10^6 bytes, the peak in units of
    // 2^20.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
    state.counters["body_MB"] = static_cast<double>(body_bytes) / 1e6;
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void parse_alone(benchmark::State& state, const std::string& body)
{
    const simdjson::padded_string padded(body);
    simdjson::dom::parser parser;
    // Allocating up front keeps the parser's buffers out of the timed loop. The parsed document
    // lives in those buffers, so each parse invalidates the one before.
    if (parser.allocate(padded.size()) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson cannot allocate for the body");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        simdjson::dom::element document;
        if (parser.parse(padded).get(document) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson cannot parse the body");
            return;
        }
        // An array of entries, or an object whose `items` are an array or an object.
        simdjson::dom::element items = document;
        // An object without `items` is counted by its own members: {"items":[1,2,3]} gives 3,
        // {"a":1,"b":2} gives 2.
        if (document.is_object() && document["items"].get(items) != simdjson::SUCCESS) {
            items = document;
        }
        simdjson::dom::array array;
        simdjson::dom::object object;
        if (items.get(array) == simdjson::SUCCESS) {
            size = array.size();
        } else if (items.get(object) == simdjson::SUCCESS) {
            size = object.size();
        }
        benchmark::DoNotOptimize(document);
    }
    report(state, body.size(), size);
}

void parse_with_library(benchmark::State& state, const std::string& body)
{
    std::size_t size = 0;
    for (auto _ : state) {
        // The document is built and freed within each iteration, so the time includes releasing
        // its nodes. Invalid JSON throws here instead of skipping the benchmark.
        auto document = nlohmann::json::parse(body);
        size = document.is_array() ? document.size() : document["items"].size();
        benchmark::DoNotOptimize(document);
    }
    report(state, body.size(), size);
}

} // namespace vintrel::bench
