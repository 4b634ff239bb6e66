#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel::bench {

// The real Steam market hash names of the shared item data, in file order.
const std::vector<std::string>& market_hash_names();

// `count` market names drawn from the real ones in order; past the end of the list
// the names come round again as their StatTrak and Souvenir forms, so that a list
// as long as a market's whole catalogue still holds mostly distinct names.
std::vector<std::string> sample_names(std::size_t count);

// Peak resident set size of this process so far, in mebibytes.
double peak_rss_mib();

std::string brotli_compress(std::string_view bytes);

// A bare HTTP server on 127.0.0.1 at a free port that answers GETs of fixed paths
// with fixed bodies, from a background thread, until destroyed. Benchmarks are built
// without the test support library, so this is its own small server.
class BenchServer
{
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // Answers GET `path` with `body` (application/json). With `brotli` the body is
    // compressed once here and sent with Content-Encoding: br, as a market's CDN does.
    void serve(const std::string& path, std::string body, bool brotli = false);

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

} // namespace vintrel::bench
