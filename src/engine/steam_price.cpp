/*
 * Looks up one item's Steam price while holding the whole process to one shared request limit. A
 * lookup tries the cache, takes a slot from the limiter, sleeps until that slot comes up and then
 * sends the request. A 429 starts the limiter's cool-down, and a usable price goes into the cache
 * for the next caller. The limiter's queue and cool-down are guarded by its mutex, which is
 * released before the sleep, so several threads can wait for their own slots at once.
 */
#include "engine/steam_price.h"

#include <algorithm>
#include <chrono>
#include <locale>
#include <sstream>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "engine/market_helpers.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "shell/text.h"

namespace vintrel {

namespace {

constexpr double STEAM_TIMEOUT_SECONDS = 20.0;
// Steam answers the price overview for a browser-like agent.
constexpr const char* STEAM_USER_AGENT = "Mozilla/5.0";
constexpr const char* RATE_LIMITED_MESSAGE = "Steam HTTP 429: Too Many Requests";

// The listed price, or the median when nothing is listed right now.
const nlohmann::json* price_field(const nlohmann::json& answer)
{
    // The order of the keys is the preference. A null or empty lowest price falls through to the
    // median, and the returned pointer lives only as long as `answer`.
    for (const char* key : {"lowest_price", "median_price"}) {
        const auto found = answer.find(key);
        if (found == answer.end() || found->is_null()) {
            continue;
        }
        if (found->is_string() && found->get_ref<const std::string&>().empty()) {
            continue;
        }
        return &*found;
    }
    return nullptr;
}

} // namespace

std::optional<double> SteamRateLimiter::take_slot()
{
    std::lock_guard lock(m_mutex);
    const double now = clock::now();
    // A refusal records no slot, so callers turned away here do not use up the window.
    if (now < m_cool_down_until) {
        return std::nullopt;
    }
    // Entries are in time order and may lie in the future, so looking at the front is enough.
    while (!m_sent.empty() && m_sent.front() <= now - WINDOW_SECONDS) {
        m_sent.pop_front();
    }
    // Places are handed out in time order, so the window that matters is the one that
    // ends with this request.
    double at = m_sent.empty() ? now : std::max(now, m_sent.back());
    if (m_sent.size() >= WINDOW_REQUESTS) {
        // With 20 requests recorded at second 100, a call at 130 gets max(130, 100 + 60) = 160 and
        // is told to wait 30 seconds.
        at = std::max(at, m_sent[m_sent.size() - WINDOW_REQUESTS] + WINDOW_SECONDS);
    }
    m_sent.push_back(at);
    // Only the latest WINDOW_REQUESTS entries can hold back a later request, so older ones can go.
    while (m_sent.size() > WINDOW_REQUESTS) {
        m_sent.pop_front();
    }
    return at - now;
}

void SteamRateLimiter::rate_limited(std::optional<double> retry_after_seconds)
{
    std::lock_guard lock(m_mutex);
    // No header or 10 seconds gives 60, 7200 gives 3600.
    const double wait = std::clamp(retry_after_seconds.value_or(0.0), COOL_DOWN_SECONDS, MAX_RETRY_AFTER_SECONDS);
    // The maximum keeps a second 429 with a shorter wait from cutting a running cool-down short.
    m_cool_down_until = std::max(m_cool_down_until, clock::now() + wait);
}

double SteamRateLimiter::cool_down_left()
{
    std::lock_guard lock(m_mutex);
    return std::max(0.0, m_cool_down_until - clock::now());
}

void SteamRateLimiter::reset()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
    m_cool_down_until = 0.0;
}

SteamRateLimiter& SteamRateLimiter::shared()
{
    static SteamRateLimiter limiter;
    return limiter;
}

std::optional<double> retry_after_seconds(const HttpResponse& response)
{
    const auto header = response.header("Retry-After");
    if (!header) {
        return std::nullopt;
    }
    const auto text = trim_blanks(*header);
    // Up to nine plain digits are a count of seconds; other text, signs and decimal points
    // included, is tried as a date.
    if (!text.empty() && text.size() <= 9
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::stod(std::string(text));
    }
    std::istringstream in {std::string(text)};
    // The classic locale keeps the English day and month names readable whatever the global locale
    // is.
    in.imbue(std::locale::classic());
    date::sys_seconds at;
    // Optimised builds of GCC 12 see the date library's own seconds field as maybe
    // unset once its parser is inlined here; the parser sets it before any use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    in >> date::parse("%a, %d %b %Y %H:%M:%S GMT", at);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (in.fail()) {
        return std::nullopt;
    }
    // A date already past gives 0, which rate_limited raises to its minimum.
    return std::max(0.0, static_cast<double>(at.time_since_epoch().count()) - clock::now());
}

std::optional<SteamPrice> fetch_steam_price(const std::string& name, HttpClient& client)
{
    auto& cache = SteamPriceCache::shared();
    if (auto cached = cache.get(name)) {
        return cached;
    }

    auto& limiter = SteamRateLimiter::shared();
    const auto wait = limiter.take_slot();
    if (!wait) {
        throw RuntimeError(RATE_LIMITED_MESSAGE);
    }
    clock::sleep_for(*wait);

    const QueryParams query = {{"appid", "730"}, {"currency", "3"}, {"country", "ES"}, {"market_hash_name", name}};
    const auto response
        = client.get(STEAM_PRICE_URL.url(), query, {{"User-Agent", STEAM_USER_AGENT}}, STEAM_TIMEOUT_SECONDS);
    if (response.status == 429) {
        limiter.rate_limited(retry_after_seconds(response));
        throw RuntimeError(RATE_LIMITED_MESSAGE);
    }
    raise_for_status(response);

    // Parsing without exceptions gives a discarded value for broken text, so the caller sees
    // InvalidJsonError with the address.
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) {
        throw InvalidJsonError("Steam вернул ответ, который не является JSON: " + response.url);
    }
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) {
        return std::nullopt;
    }

    const auto* field = price_field(answer);
    const auto price = field ? parse_euro_price(*field) : std::nullopt;
    if (!price || *price <= 0.0) {
        return std::nullopt;
    }
    const auto volume_field = answer.find("volume");
    const auto volume = volume_field == answer.end() ? 0 : parse_int(*volume_field);

    // Only a price above 0 gets this far, so an item without one is asked for again next time.
    cache.put(name, *price, volume);
    return SteamPrice {*price, volume};
}

} // namespace vintrel
