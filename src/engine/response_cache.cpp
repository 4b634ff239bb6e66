#include "engine/response_cache.h"

#include <algorithm>
#include <cctype>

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
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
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
    m_entries.insert_or_assign(name, Stored{{price, volume}, now});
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

PublicJsonCache::Value PublicJsonCache::get(const std::string& key, double ttl_seconds)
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
    return found->second.value;
}

void PublicJsonCache::put(const std::string& key, Value value)
{
    const double now = clock::now();
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(key, Stored{std::move(value), now});
}

void PublicJsonCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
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

PublicJsonCache::Value fetch_public_json(const std::string& service,
                                         const std::string& url,
                                         const QueryParams& params,
                                         const HeaderList& headers,
                                         double timeout_seconds,
                                         double ttl_seconds,
                                         HttpClient& client)
{
    auto& cache = PublicJsonCache::shared();
    const auto key = public_json_cache_key(service, url, params);
    if (auto cached = cache.get(key, ttl_seconds)) {
        return cached;
    }

    HeaderList request_headers = {{"Accept", "application/json"}, {"User-Agent", USER_AGENT}};
    for (const auto& extra : headers) {
        const auto same = std::find_if(request_headers.begin(), request_headers.end(), [&](const auto& header) {
            return same_header_name(header.first, extra.first);
        });
        if (same != request_headers.end()) {
            same->second = extra.second;
        } else {
            request_headers.push_back(extra);
        }
    }

    const auto response = client.get(url, params, std::move(request_headers), timeout_seconds);
    if (response.status == 429) {
        throw RuntimeError(service + " временно ограничил запросы (HTTP 429).");
    }
    raise_for_status(response);

    auto document = nlohmann::json::parse(response.body, nullptr, false);
    if (document.is_discarded()) {
        throw InvalidJsonError(service + " вернул ответ, который не является JSON: " + response.url);
    }
    auto value = std::make_shared<const nlohmann::json>(std::move(document));
    cache.put(key, value);
    return value;
}

} // namespace vintrel
