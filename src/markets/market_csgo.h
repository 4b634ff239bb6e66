#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"

namespace vintrel {

struct NamedJsonShape;
class ShapedList;

// Market CSGO: the public price list in euros (one lowest-price record per item),
// and, with the user's private key, every listed offer of named items.
class MarketCsgoProvider
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    // Names per offer-list request: the market's limit for one query.
    static constexpr std::size_t DEPTH_CHUNK_SIZE = 50;

    explicit MarketCsgoProvider(HttpClient& http = HttpClient::shared());

    // The public price list, kept 60 seconds by the public JSON cache. A body that is
    // not a JSON object throws MarketError.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The offers of the named items, asked 50 names at a time with the private key.
    // Without a stored key there is nothing to ask: an empty list, no request. The
    // market has no use for target_quantity. A failing chunk fails the whole call.
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;

    // The records of a price list body ({"currency": ..., "items": [...]}).
    // Throws MarketError when the body is not an object.
    static std::vector<Candidate> parse_price_list(const nlohmann::json& body, double maximum_price,
                                                   OfferSieve* sieve = nullptr);
    // The same from the list as price_list_shape() keeps it.
    static std::vector<Candidate> parse_price_list(const ShapedList& list, double maximum_price,
                                                   OfferSieve* sieve = nullptr);
    // The part of the price list parse_price_list reads.
    static const NamedJsonShape& price_list_shape();
    // The records of one offer-list body ({"success": true, "currency": ...,
    // "data": {name: [offers]}}), prices in thousandths. Throws MarketError unless
    // the body is an object whose success is true.
    static std::vector<Candidate> parse_offer_list(const nlohmann::json& body, double maximum_price);
};

} // namespace vintrel
