#include "engine/response_cache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

bool expired(double stored_at, double lifetime)
{
    return clock::now() - stored_at > std::max(lifetime, 0.0);
}

bool same_header_name(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

namespace fs = std::filesystem;
using json = nlohmann::json;

// The real lists stay below about 15 MB; a larger file is not one this cache wrote.
constexpr std::uintmax_t MAX_DISK_ENTRY_BYTES = 512ull * 1024 * 1024;
// Deeper documents are kept in memory only: writing one out recurses once per level.
constexpr std::size_t MAX_DISK_DEPTH = 64;
// A time stamp this far ahead of the clock was not written by a clock that still holds.
constexpr double FUTURE_SLACK_SECONDS = 60.0;

fs::path cache_folder()
{
    return user_data_dir() / PUBLIC_JSON_CACHE_FOLDER;
}

// FNV-1a of the key: the name only spreads entries over files; the key stored inside
// each file decides whether it is the entry asked for.
fs::path disk_path(const std::string& key)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : key) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(hash));
    return cache_folder() / name;
}

void remove_disk_entry(const std::string& key)
{
    std::error_code ignored;
    fs::remove(disk_path(key), ignored);
}

bool nested_deeper_than(const json& document, std::size_t limit)
{
    std::vector<std::pair<const json*, std::size_t>> pending {{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        if (depth > limit) {
            return true;
        }
        for (const auto& child : *value) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

// Removes files (and temporary files of interrupted writes) that no reader could use.
// A scan writes an entry for each item it asks about, so the folder is looked through
// on the first write and then at most every few minutes, not on every write: a file
// left a little longer is still refused by its readers for its age.
void sweep_old_files(const fs::path& folder)
{
    using steady = std::chrono::steady_clock;
    constexpr auto INTERVAL = std::chrono::duration_cast<steady::duration>(
        std::chrono::duration<double>(PUBLIC_JSON_DISK_SECONDS / 12.0));
    static std::mutex mutex;
    static std::optional<steady::time_point> last_sweep;
    {
        std::lock_guard lock(mutex);
        const auto now = steady::now();
        if (last_sweep && now - *last_sweep < INTERVAL) {
            return;
        }
        last_sweep = now;
    }
    const auto oldest = fs::file_time_type::clock::now()
        - std::chrono::duration_cast<fs::file_time_type::duration>(
                            std::chrono::duration<double>(PUBLIC_JSON_DISK_SECONDS));
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && it->last_write_time(ignored) < oldest) {
            fs::remove(it->path(), ignored);
        }
    }
}

// One line with the key and the time stored, then the document's text: the answer as it
// came when there is one (nothing to write out, and it reads again as it read first),
// else the document written out.
void write_disk_entry(const std::string& key, const json* document, std::string_view answer, double stored_at)
{
    if (answer.empty() && (document == nullptr || nested_deeper_than(*document, MAX_DISK_DEPTH))) {
        return;
    }
    try {
        const json header = {{"key", key}, {"stored_at", stored_at}};
        std::string head = header.dump(-1, ' ', false, json::error_handler_t::replace);
        head += '\n';
        // A cache file lost to a power cut is only fetched again: no flush to disk.
        if (answer.empty()) {
            write_file_atomically(disk_path(key),
                                  {head, document->dump(-1, ' ', false, json::error_handler_t::replace)}, false);
        } else {
            write_file_atomically(disk_path(key), {head, answer}, false);
        }
        sweep_old_files(cache_folder());
    } catch (const std::exception&) {
        // A full disk or a read-only data folder leaves the cache in memory only.
    }
}

// A file's text after its header line, and the time it was stored.
struct DiskText
{
    std::string text;
    std::size_t body_at = 0;
    double stored_at = 0.0;

    std::string_view body() const { return std::string_view(text).substr(body_at); }
};

// The entry's text from disk when it is there, whole and young enough for
// `ttl_seconds`. Damaged, stale and expired files are removed.
std::optional<DiskText> read_disk_text(const std::string& key, double ttl_seconds)
{
    const auto path = disk_path(key);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    const auto discard = [&]() -> std::optional<DiskText> {
        remove_disk_entry(key);
        return std::nullopt;
    };
    if (size > MAX_DISK_ENTRY_BYTES) {
        return discard();
    }
    // Lists are read in place, with the parser's padding in the spare room.
    auto text = read_file(path, BODY_SPARE_BYTES);
    if (!text) {
        return std::nullopt;
    }
    const auto line_end = text->find('\n');
    if (line_end == std::string::npos) {
        return discard();
    }
    const auto header = json::parse(std::string_view(*text).substr(0, line_end), nullptr, false);
    if (!header.is_object()) {
        return discard();
    }
    const auto stored_key = header.find("key");
    if (stored_key == header.end() || !stored_key->is_string()) {
        return discard();
    }
    if (stored_key->get_ref<const std::string&>() != key) {
        return std::nullopt; // another key with the same file name; its own reader decides
    }
    const auto stored_at = header.find("stored_at");
    if (stored_at == header.end() || !stored_at->is_number() || !std::isfinite(stored_at->get<double>())) {
        return discard();
    }
    const double when = stored_at->get<double>();
    const double now = clock::now();
    if (when > now + FUTURE_SLACK_SECONDS || now - when > PUBLIC_JSON_DISK_SECONDS || expired(when, ttl_seconds)) {
        return discard();
    }
    return DiskText {std::move(*text), line_end + 1, when};
}

} // namespace

std::optional<SteamPriceCache::Entry> SteamPriceCache::get(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(name);
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    if (expired(found->second.stored_at, STEAM_CACHE_SECONDS)) {
        m_entries.erase(found);
        return std::nullopt;
    }
    return found->second.entry;
}

void SteamPriceCache::put(const std::string& name, double price, long long volume)
{
    const double now = clock::now();
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(name, Stored {{price, volume}, now});
}

void SteamPriceCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

SteamPriceCache& SteamPriceCache::shared()
{
    static SteamPriceCache cache;
    return cache;
}

template <typename Slot>
Slot PublicJsonCache::find(const std::string& key, double ttl_seconds, Slot PublicJsonCache::Stored::*slot)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return nullptr;
    }
    if (expired(found->second.stored_at, ttl_seconds)) {
        m_entries.erase(found);
        return nullptr;
    }
    return found->second.*slot;
}

void PublicJsonCache::keep(const std::string& key, Stored stored)
{
    std::lock_guard lock(m_mutex);
    const auto [slot, inserted] = m_entries.try_emplace(key, stored);
    if (!inserted && slot->second.stored_at < stored.stored_at) {
        slot->second = std::move(stored);
    }
}

PublicJsonCache::Value PublicJsonCache::get(const std::string& key, double ttl_seconds)
{
    if (auto found = find(key, ttl_seconds, &Stored::document)) {
        return found;
    }
    // Not in memory, or expired there: the disk copy is as old or older (or newer,
    // from another run of the program), and an expired one is removed.
    const auto disk = read_disk_text(key, ttl_seconds);
    if (!disk) {
        return nullptr;
    }
    auto document = json::parse(disk->body(), nullptr, false);
    if (document.is_discarded()) {
        remove_disk_entry(key);
        return nullptr;
    }
    auto value = std::make_shared<const json>(std::move(document));
    keep(key, Stored {value, nullptr, disk->stored_at});
    return value;
}

PublicJsonCache::ListValue PublicJsonCache::get_list(const std::string& key, double ttl_seconds, const JsonShape& shape)
{
    if (auto found = find(key, ttl_seconds, &Stored::list)) {
        return found;
    }
    auto disk = read_disk_text(key, ttl_seconds);
    if (!disk) {
        return nullptr;
    }
    auto list = ShapedList::read_in_place(disk->text, disk->body_at, shape, PUBLIC_JSON_LIMITS);
    if (!list) {
        remove_disk_entry(key);
        return nullptr;
    }
    keep(key, Stored {nullptr, list, disk->stored_at});
    return list;
}

void PublicJsonCache::put(const std::string& key, Value value)
{
    const double now = clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(key, Stored {value, nullptr, now});
    }
    if (value) {
        write_disk_entry(key, value.get(), {}, now);
    }
}

void PublicJsonCache::put_list(const std::string& key, ListValue list, std::string_view answer)
{
    const double now = clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_entries.insert_or_assign(key, Stored {nullptr, list, now});
    }
    if (list) {
        write_disk_entry(key, nullptr, answer, now);
    }
}

void PublicJsonCache::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    std::error_code ignored;
    fs::remove_all(cache_folder(), ignored);
}

PublicJsonCache& PublicJsonCache::shared()
{
    static PublicJsonCache cache;
    return cache;
}

std::string public_json_cache_key(const std::string& service, const std::string& url, const QueryParams& params)
{
    // nlohmann::json keeps object members sorted by name, which is the canonical order.
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [name, value] : params) {
        auto& slot = query[name];
        if (slot.is_null()) {
            slot = value;
        } else {
            if (!slot.is_array()) {
                slot = nlohmann::json::array({slot});
            }
            slot.push_back(value);
        }
    }
    const nlohmann::json key = {{"params", std::move(query)}, {"service", service}, {"url", url}};
    return key.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

namespace {

// The request of a public JSON document, sent: Accept: application/json and the
// program's User-Agent unless a caller's header of the same name replaces one.
HttpResponse send_public_request(const std::string& service, const std::string& url, const QueryParams& params,
                                 const HeaderList& headers, double timeout_seconds, HttpClient& client)
{
    HeaderList request_headers = {{"Accept", "application/json"}, {"User-Agent", USER_AGENT}};
    for (const auto& extra : headers) {
        const auto same = std::find_if(request_headers.begin(), request_headers.end(),
                                       [&](const auto& header) { return same_header_name(header.first, extra.first); });
        if (same != request_headers.end()) {
            same->second = extra.second;
        } else {
            request_headers.push_back(extra);
        }
    }

    HttpRequest request;
    request.url = url;
    request.query = params;
    request.headers = std::move(request_headers);
    request.timeout_seconds = timeout_seconds;
    request.max_body_bytes = PUBLIC_JSON_MAX_BYTES;
    auto response = client.send(request);
    if (response.status == 429) {
        throw RuntimeError(service + " временно ограничил запросы (HTTP 429).");
    }
    raise_for_status(response);
    return response;
}

// The failure of an answer that is no JSON, or more JSON than is taken.
[[noreturn]] void refuse_answer(const std::string& service, const HttpResponse& response, bool too_large)
{
    if (too_large) {
        throw InvalidJsonError(service + " вернул ответ больше допустимого (более "
                               + std::to_string(PUBLIC_JSON_LIMITS.max_values) + " значений JSON): " + response.url);
    }
    throw InvalidJsonError(service + " вернул ответ, который не является JSON: " + response.url);
}

} // namespace

PublicJsonCache::Value fetch_public_json(const std::string& service, const std::string& url, const QueryParams& params,
                                         const HeaderList& headers, double timeout_seconds, double ttl_seconds,
                                         HttpClient& client)
{
    auto& cache = PublicJsonCache::shared();
    const auto key = public_json_cache_key(service, url, params);
    if (auto cached = cache.get(key, ttl_seconds)) {
        return cached;
    }
    const auto response = send_public_request(service, url, params, headers, timeout_seconds, client);
    bool too_large = false;
    auto document = read_json(response.body, PUBLIC_JSON_LIMITS, &too_large);
    if (too_large || document.is_discarded()) {
        refuse_answer(service, response, too_large);
    }
    auto value = std::make_shared<const nlohmann::json>(std::move(document));
    cache.put(key, value);
    return value;
}

PublicJsonCache::ListValue fetch_public_list(const std::string& service, const std::string& url,
                                             const QueryParams& params, const HeaderList& headers,
                                             double timeout_seconds, double ttl_seconds, HttpClient& client,
                                             const NamedJsonShape& shape)
{
    auto& cache = PublicJsonCache::shared();
    auto key = public_json_cache_key(service, url, params);
    key += '#';
    key += shape.name;
    if (auto cached = cache.get_list(key, ttl_seconds, shape.shape)) {
        return cached;
    }
    auto response = send_public_request(service, url, params, headers, timeout_seconds, client);
    bool too_large = false;
    auto list = ShapedList::read_in_place(response.body, 0, shape.shape, PUBLIC_JSON_LIMITS, &too_large);
    if (!list) {
        refuse_answer(service, response, too_large);
    }
    // The list is kept on disk as the answer's own text, read with the same shape when
    // another run of the program finds it.
    cache.put_list(key, list, response.body);
    return list;
}

} // namespace vintrel
