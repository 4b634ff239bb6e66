#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace vintrel {

// SkinsTrack's Steam price for one item.
struct SkinstrackReference
{
    // Euros, above 0.
    double price = 0.0;
    std::int64_t volume = 0;
    // SkinsTrack's own ISO 8601 time stamp of the price, "" when it gave none.
    std::string updated_at;

    friend bool operator==(const SkinstrackReference&, const SkinstrackReference&) = default;
};

// Item name to reference.
using SkinstrackReferences = std::map<std::string, SkinstrackReference>;

// The references as stored: {name: {"price", "volume", "updated_at"}}, names in
// their map order.
nlohmann::ordered_json skinstrack_references_json(const SkinstrackReferences& references);
// The cache file's text: {"cached_at": ..., "references": skinstrack_references_json},
// compact, non-ASCII characters as they are, written without building the document.
std::string skinstrack_cache_text(const SkinstrackReferences& references, double cached_at);

struct SkinstrackFetchResult
{
    SkinstrackReferences references;
    // Whole minutes since the references were fetched; 0 for a fresh answer.
    std::int64_t age_minutes = 0;
    bool from_cache = false;
};

// How many of the month's requests the key has left, as SkinsTrack last said.
struct SkinstrackQuotaStatus
{
    std::int64_t limit = 50;
    std::optional<std::int64_t> remaining;
    // "server" when `remaining` is known, else "".
    std::string source;

    friend bool operator==(const SkinstrackQuotaStatus&, const SkinstrackQuotaStatus&) = default;
};

// The free key allows only 50 requests a month, so the references are kept for
// SKINSTRACK_CACHE_SECONDS in skinstrack_steam_cache.json in the data directory and
// that file, however old, stands in whenever a request is impossible or fails.
//
// The key is `api_key_override` (trimmed) or else the stored "Skinstrack" key. A
// fresh file is answered without a request unless `force_refresh`; with
// `force_refresh` the answer is always a fresh one or a failure. Failures are
// MarketError with a Russian message that never contains the key: no key, key
// rejected (401/403), monthly limit reached (429), a body of the wrong shape, or
// "Skinstrack недоступен: {error}" when SkinsTrack cannot be reached or answers
// with an error status or no JSON; the currency converter's RuntimeError when no USD
// rate is known at all. A cache file that cannot be written fails with SystemError.
// Every request resets the quota status, and every answer read updates it.
SkinstrackFetchResult fetch_skinstrack_steam_references(bool force_refresh = false,
                                                        std::string_view api_key_override = {},
                                                        HttpClient& client = HttpClient::shared());

// The quota status as the last SkinsTrack answer reported it; unknown until then.
SkinstrackQuotaStatus get_skinstrack_quota_status();

// Reads the quota from an answer's headers and, when given, its decoded body, stores it
// as the process-wide quota status and returns a copy. Short-window rate limits in the
// headers are not taken for the monthly quota; a 429 answer means none is left.
SkinstrackQuotaStatus read_skinstrack_quota(const HttpResponse& response, const nlohmann::json* body = nullptr);

// The references of an answer's text as a request reads them: in one pass of
// simdjson's on-demand reader, or from the JSON library's document where simdjson
// refuses the text. Throws InvalidJsonError (naming `address`) for a text that is no
// JSON, else as parse_skinstrack_references.
SkinstrackReferences parse_skinstrack_answer(std::string_view text, double eur_per_usd, std::string_view address = {});

// The Steam prices of a SkinsTrack items document, in euros: for each item its lowest
// Steam price above 0, US dollars multiplied by `eur_per_usd` (the currency converter
// prices other currencies and refuses unsupported ones with ValueError). Throws
// MarketError when the document has the wrong shape or holds no Steam price at all.
SkinstrackReferences parse_skinstrack_references(const nlohmann::json& payload, double eur_per_usd);

} // namespace vintrel
