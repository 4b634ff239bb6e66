#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"

namespace vintrel {

// What the last SIH Market feed held, for the scan statistics.
struct SihMarketStats
{
    // Entries of the feed's `items` object.
    std::int64_t items = 0;
    // Entries with a positive price.
    std::int64_t priced = 0;
    // Records returned, with those a scan's sieve left out.
    std::int64_t candidates = 0;
    // Priced entries whose price converts and that carry a `steam` key at all.
    std::int64_t steam_fields = 0;
    // Priced entries whose price converts and whose `steam` is a positive price that
    // converts too.
    std::int64_t steam_references = 0;

    friend bool operator==(const SihMarketStats&, const SihMarketStats&) = default;
};

// What a feed body holds before any price is read (for the connection check).
struct SihFeedShape
{
    // The body is JSON, and an object.
    bool json = false;
    bool object = false;
    // Its `success` is set (as loosely as answer_succeeded reads it).
    bool succeeded = false;
    // The kind of value `items` holds ("object", "array", "null", ...), "отсутствует"
    // when there is none.
    std::string items_type;
    // Entries of an `items` object, and those whose `steam` is a positive price.
    std::int64_t items = 0;
    std::int64_t steam_prices = 0;
};

// The counters under their own names, in the order above.
void to_json(nlohmann::ordered_json& json, const SihMarketStats& stats);

// SIH Market: the project item feed (lowest price, offer count and, where known, a
// Steam price per item, in US dollars) read with the user's project key.
class SihMarketProvider : public MarketProvider
{
public:
    explicit SihMarketProvider(HttpClient& http = HttpClient::shared());

    // Every call asks the market; nothing is cached. The counters of last_stats() are
    // reset first and describe this call's feed afterwards.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    const SihMarketStats& last_stats() const { return m_last_stats; }

    // The records of a feed body ({"success": true, "items": {name: {...}}}), in the
    // feed's order, counting into `stats`. Throws InvalidJsonError (naming `address`)
    // when the body is no JSON, and MarketError when it is no successful answer or
    // has no items object. `secret` is blanked out of any error text the market sends.
    static std::vector<Candidate> parse_feed(std::string_view body, double maximum_price, SihMarketStats& stats,
                                             std::string_view secret = {}, std::string_view address = {},
                                             OfferSieve* sieve = nullptr);

    // The same read by the JSON library's event parser alone, which parse_feed leaves
    // what simdjson refuses to; kept callable so that the two can be held to the same
    // records.
    static std::vector<Candidate> parse_feed_by_events(std::string_view body, double maximum_price,
                                                       SihMarketStats& stats);

    // The shape of a feed body, read as parse_feed reads it. Never throws for the body.
    static SihFeedShape read_feed_shape(std::string_view body);

private:
    SihMarketStats m_last_stats;
};

} // namespace vintrel
