#pragma once

#include <optional>
#include <string>

#include "engine/response_cache.h"
#include "net/http_client.h"

namespace vintrel {

// An item's Steam Community Market price in euros and its 24-hour sales count.
using SteamPrice = SteamPriceCache::Entry;

// Asks Steam's price overview for one item (euros, Spanish storefront), through
// SteamPriceCache: a price cached less than STEAM_CACHE_SECONDS ago is returned without
// a request. An answer without success or without a price above 0 is nullopt and is
// not cached. Throws RuntimeError "Steam HTTP 429: Too Many Requests" when Steam rate
// limits, HttpStatusError for other 4xx/5xx, InvalidJsonError for a body that is not
// JSON, TimeoutError and ConnectionError when no answer comes. Nothing is retried.
std::optional<SteamPrice> fetch_steam_price(const std::string& name, HttpClient& client = HttpClient::shared());

} // namespace vintrel
