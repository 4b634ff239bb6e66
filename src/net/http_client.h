#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel {

// Query parameters in the order they are sent; a name may repeat
// (list_hash_name[]=a&list_hash_name[]=b).
using QueryParams = std::vector<std::pair<std::string, std::string>>;
// Request headers in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Response header names compare case-insensitively.
struct CaseInsensitiveLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Whether two header names are the same, ignoring ASCII case.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

// Response headers in the order the answer sent them; a name may repeat. Some
// services send several headers of one kind (a per-minute and a monthly quota, say),
// and which came first is part of their meaning. Names compare case-insensitively.
class ResponseHeaders
{
public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;

    ResponseHeaders() = default;
    ResponseHeaders(std::initializer_list<value_type> headers)
        : m_headers(headers)
    { }

    // Appends one header after those already received.
    void emplace(std::string name, std::string value) { m_headers.emplace_back(std::move(name), std::move(value)); }
    void clear() noexcept { m_headers.clear(); }

    // The first value of a header, in the answer's order, or nullopt.
    std::optional<std::string> first(std::string_view name) const;
    // How many headers bear this name.
    std::size_t count(std::string_view name) const;

    const_iterator begin() const noexcept { return m_headers.begin(); }
    const_iterator end() const noexcept { return m_headers.end(); }
    std::size_t size() const noexcept { return m_headers.size(); }
    bool empty() const noexcept { return m_headers.empty(); }

    friend bool operator==(const ResponseHeaders&, const ResponseHeaders&) = default;

private:
    std::vector<value_type> m_headers;
};

struct HttpRequest
{
    std::string method = "GET";
    // Scheme, host, optional port and path; the query comes from `query`.
    std::string url;
    QueryParams query;
    HeaderList headers;
    // Sent as is; a JSON body also needs its Content-Type header.
    std::optional<std::string> body;
    double timeout_seconds = 30.0;
    // The most answer bytes, after content decoding, the client takes in; a larger
    // answer fails the request. Far above any market's list, it keeps a broken or
    // hostile server (or a compression bomb) from taking all of the memory.
    static constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t {256} << 20;
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
};

// Bytes of room a body is given past its end: a JSON reader that reads a few bytes
// beyond the text (simdjson reads up to 64) then reads a big list in place, without a
// padded copy of it.
inline constexpr std::size_t BODY_SPARE_BYTES = 64;

struct HttpResponse
{
    long status = 0;
    ResponseHeaders headers;
    // Body bytes after content decoding (brotli, gzip, deflate); the headers stay as
    // received, Content-Encoding included. Where its length was known, the string has
    // room for BODY_SPARE_BYTES more.
    std::string body;
    // The address asked, without its query.
    std::string url;

    // First value of a header, in the answer's order, or nullopt.
    std::optional<std::string> header(std::string_view name) const { return headers.first(name); }
    bool ok() const noexcept { return status >= 200 && status < 300; }
};

struct HttpClientOptions
{
    // Let libcurl decode brotli bodies when it was built with brotli. Off, the client
    // decodes them itself, as it always does with a libcurl built without brotli.
    bool curl_decodes_brotli = true;
    // When above 0, no request waits longer than this, whatever its own time-out: lets
    // a test see a caller's time-out handling without waiting out its real time-out.
    double max_timeout_seconds = 0.0;
};

// One libcurl-backed client. Connections (and TLS sessions, DNS answers) are reused
// across requests; the client may be used from several threads at once.
// Failures to get any answer throw TimeoutError or ConnectionError; a status of
// 3xx/4xx/5xx is returned, not thrown (see raise_for_status). Redirects are not
// followed: a 3xx comes back as it is. No User-Agent is sent unless a caller gives one.
// Error texts name the address without its query, since keys travel in queries.
// Keys travel in queries, headers and bodies: the URL and header lines the client
// builds, libcurl's own copies of them, and the request that get() and post_json()
// take over are wiped once the transfer is over, so no key is left behind in freed
// memory.
class HttpClient
{
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse send(const HttpRequest& request);

    HttpResponse get(std::string url, QueryParams query = {}, HeaderList headers = {}, double timeout_seconds = 30.0);
    // POST with a JSON body (Content-Type: application/json is added unless given).
    HttpResponse post_json(std::string url, std::string json_body, QueryParams query = {}, HeaderList headers = {},
                           double timeout_seconds = 30.0);

    // The process-wide client that adapters use unless given their own.
    static HttpClient& shared();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// While alive, requests sent from the constructing thread end soon after `flag`
// turns true (within about a second, also while they wait for a first byte) with
// ConnectionError, and new ones fail at once. A scan hands its flag to every thread
// it asks markets from, so that closing the window ends all of its transfers. A
// null flag leaves the thread's current flag in place. Scopes nest; the destructor
// restores the flag that was in place before.
class TransferCancelScope
{
public:
    explicit TransferCancelScope(const std::atomic<bool>* flag);
    ~TransferCancelScope();
    TransferCancelScope(const TransferCancelScope&) = delete;
    TransferCancelScope& operator=(const TransferCancelScope&) = delete;

    // Whether the flag in place on this thread is set.
    static bool cancelled() noexcept;

private:
    const std::atomic<bool>* m_previous;
};

// Throws HttpStatusError "HTTP {status} for {url without query}" for 4xx and 5xx, and
// "HTTP {status} for {url without query}: redirects are not followed" for 3xx, whose
// body is no answer to what was asked.
void raise_for_status(const HttpResponse& response);

// Percent-encoding of one path segment: only ASCII letters, digits and "_.-~" stay.
std::string encode_path_segment(std::string_view text);
// Form encoding of a query name or value: blank as "+", ASCII letters, digits and
// "_.-~" kept, every other byte as upper-case %XX.
std::string form_encode(std::string_view text);
// "a=1&b=2" from ordered parameters, each name and value form-encoded.
std::string encode_query(const QueryParams& query);

} // namespace vintrel
