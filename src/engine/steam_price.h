#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "engine/response_cache.h"
#include "net/http_client.h"

namespace vintrel {

// An item's Steam Community Market price in euros and its 24-hour sales count.
using SteamPrice = SteamPriceCache::Entry;

// Steam's price overview answers 429 once it has had about 20 requests in a minute,
// and keeps refusing for a while after. This keeps the requests of the whole process
// (the scans and anything else that asks Steam) within that: at most
// WINDOW_REQUESTS in any WINDOW_SECONDS, and nothing at all during a cool-down after
// a 429, which lasts as long as Steam's Retry-After asks (at most
// MAX_RETRY_AFTER_SECONDS) and never less than COOL_DOWN_SECONDS. Times come from the
// clock seam.
class SteamRateLimiter
{
public:
    static constexpr std::size_t WINDOW_REQUESTS = 20;
    static constexpr double WINDOW_SECONDS = 60.0;
    static constexpr double COOL_DOWN_SECONDS = 60.0;
    // A longer Retry-After, mistaken or hostile, would keep Steam out of reach until
    // the program is restarted.
    static constexpr double MAX_RETRY_AFTER_SECONDS = 3600.0;

    // Takes the next request's place: the seconds to wait before sending it (0 to send
    // now), or nullopt during a cool-down, when nothing may be sent.
    std::optional<double> take_slot();
    // Steam answered 429, with the seconds its Retry-After asked for, if any.
    void rate_limited(std::optional<double> retry_after_seconds);
    // Seconds of cool-down left; 0 when Steam may be asked.
    double cool_down_left();
    // Forgets every request and cool-down (for tests).
    void reset();

    static SteamRateLimiter& shared();

private:
    std::mutex m_mutex;
    // When each of the latest requests went (or will go) out, oldest first.
    std::deque<double> m_sent;
    double m_cool_down_until = 0.0;
};

// The seconds an answer's Retry-After header asks to wait (a count of seconds, or an
// HTTP date), or nullopt when it has none that can be read.
std::optional<double> retry_after_seconds(const HttpResponse& response);

// Asks Steam's price overview for one item (euros, Spanish storefront), through
// SteamPriceCache: a price cached less than STEAM_CACHE_SECONDS ago is returned without
// a request. Other names wait, through the clock seam, for their place under
// SteamRateLimiter. An answer without success or without a price above 0 is nullopt
// and is not cached. Throws RuntimeError "Steam HTTP 429: Too Many Requests" when Steam
// rate limits, and without asking while the cool-down after that lasts;
// HttpStatusError for other 3xx/4xx/5xx, InvalidJsonError for a body that is not
// JSON, TimeoutError and ConnectionError when no answer comes. Nothing is retried.
std::optional<SteamPrice> fetch_steam_price(const std::string& name, HttpClient& client = HttpClient::shared());

} // namespace vintrel
