#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/json_reader.h"

namespace vintrel {

// Lifetime of a cached Steam price.
inline constexpr double STEAM_CACHE_SECONDS = 300.0;

// Steam prices by item name, kept STEAM_CACHE_SECONDS. Shared by the scan thread and
// the interface thread; the lock is held for one map operation, never for a request.
class SteamPriceCache
{
public:
    struct Entry
    {
        double price = 0.0;
        long long volume = 0;
    };

    std::optional<Entry> get(const std::string& name);
    void put(const std::string& name, double price, long long volume);
    void clear();

    static SteamPriceCache& shared();

private:
    struct Stored
    {
        Entry entry;
        double stored_at = 0.0;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Stored> m_entries;
};

// Decoded JSON answers by key: documents, and the big lists as their adapters read
// them (ShapedList). Values are shared and immutable: every reader gets the same one,
// never a copy. The lifetime is the reader's: each get says how old an entry it
// accepts (negative counts as 0); an expired entry is dropped when read.
//
// Every entry is also kept on disk, in PUBLIC_JSON_CACHE_FOLDER of the data directory,
// with the time it was stored, so separate runs of the program (a scan from cron every
// minute) share the price lists instead of each asking the market again. A reader
// that misses in memory looks there; a file that cannot be read, is damaged, belongs
// to another key or is older than PUBLIC_JSON_DISK_SECONDS counts as no entry. Disk
// failures are never reported: the cache then works from memory alone.
class PublicJsonCache
{
public:
    using Value = std::shared_ptr<const nlohmann::json>;
    using ListValue = std::shared_ptr<const ShapedList>;

    Value get(const std::string& key, double ttl_seconds);
    // A list read from disk is read with `shape`.
    ListValue get_list(const std::string& key, double ttl_seconds, const JsonShape& shape);
    // The disk keeps the document written out.
    void put(const std::string& key, Value value);
    // The disk keeps `answer`, the text the list was read from.
    void put_list(const std::string& key, ListValue list, std::string_view answer);
    // Empties the memory and the cache folder of the current data directory.
    void clear();

    static PublicJsonCache& shared();

private:
    struct Stored
    {
        Value document;
        ListValue list;
        double stored_at = 0.0;
    };

    template <typename Slot>
    Slot find(const std::string& key, double ttl_seconds, Slot Stored::*slot);
    // Keeps an entry read from disk unless memory holds a newer one.
    void keep(const std::string& key, Stored stored);

    std::mutex m_mutex;
    std::unordered_map<std::string, Stored> m_entries;
};

// The part of a list an adapter reads, and the name its cache entries go by.
struct NamedJsonShape
{
    std::string_view name;
    const JsonShape& shape;
};

inline constexpr const char* PUBLIC_JSON_CACHE_FOLDER = "response_cache";
// No reader accepts entries older than a few minutes; files older than this are
// removed when met.
inline constexpr double PUBLIC_JSON_DISK_SECONDS = 3600.0;

// The cache key of a public JSON request: the canonical JSON text of
// {"params": {...}, "service": ..., "url": ...} with members sorted, no blanks and
// every non-ASCII character as \uXXXX. A repeated parameter name keeps all its
// values, in order, as a list.
std::string public_json_cache_key(const std::string& service, const std::string& url, const QueryParams& params);

// GET of a public JSON document through PublicJsonCache. Sends Accept:
// application/json and the program's User-Agent (a caller's header of the same name
// replaces a default). 429 fails with the service's own rate-limit message, other
// 4xx/5xx with HttpStatusError, a body that is not JSON with InvalidJsonError.
// Failures are never cached.
// The largest public list (Skinport's, about 15 MB) fits these with room to spare; a
// larger or busier answer is refused before it can take the memory of the machine.
inline constexpr std::size_t PUBLIC_JSON_MAX_BYTES = std::size_t {32} << 20;
inline constexpr JsonReadLimits PUBLIC_JSON_LIMITS {.max_depth = 64, .max_values = 1'500'000};

PublicJsonCache::Value fetch_public_json(const std::string& service, const std::string& url,
                                         const QueryParams& params = {}, const HeaderList& headers = {},
                                         double timeout_seconds = 45.0, double ttl_seconds = 60.0,
                                         HttpClient& client = HttpClient::shared());

// The same for a big list, kept as the list `shape` describes under a key of its own
// (the request's key and the shape's name), so a reader of the whole answer never gets
// a shaped one, and on disk as the answer came.
PublicJsonCache::ListValue fetch_public_list(const std::string& service, const std::string& url,
                                             const QueryParams& params, const HeaderList& headers,
                                             double timeout_seconds, double ttl_seconds, HttpClient& client,
                                             const NamedJsonShape& shape);

inline constexpr const char* USER_AGENT = "Vintrel-CS2-Scanner/1.0";

} // namespace vintrel
