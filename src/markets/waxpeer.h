#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"

namespace vintrel {

struct NamedJsonShape;
class ShapedList;

// Waxpeer: the public price list (lowest price, offer count and a Steam price per
// item, all in thousandths of a US dollar), and, with the user's key, the single
// offers of named items through the mass-info method.
class WaxpeerProvider
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    // Names per mass-info request.
    static constexpr std::size_t DEPTH_CHUNK_SIZE = 50;

    explicit WaxpeerProvider(HttpClient& http = HttpClient::shared());

    // The public price list up to maximum_price, asked with that limit in the query,
    // so every distinct limit is its own cache entry (kept 60 seconds).
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The offers of the named items, 50 names per request with the key in the query.
    // Without a stored key: an empty list and no request. The market has no use for
    // target_quantity. A failing chunk fails the whole call.
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;

    // The `max_price` query value: the euro limit in thousandths of a dollar, cut
    // toward zero, at least 1 ("543478" for 500 euros at 0.92 euros per dollar).
    static std::string max_price_parameter(double maximum_price);

    // The records of a price list body ({"success": true, "items": [...]}). Throws
    // MarketError when the body is no successful answer or has no item list.
    static std::vector<Candidate> parse_price_list(const nlohmann::json& body, double maximum_price,
                                                   OfferSieve* sieve = nullptr);
    // The same from the list as price_list_shape() keeps it.
    static std::vector<Candidate> parse_price_list(const ShapedList& list, double maximum_price,
                                                   OfferSieve* sieve = nullptr);
    // The part of the price list parse_price_list reads.
    static const NamedJsonShape& price_list_shape();
    // The records of one mass-info body ({"success": true, "data": {name: {"listings":
    // [...]}}}). Throws MarketError when the body is no successful answer.
    static std::vector<Candidate> parse_mass_info(const nlohmann::json& body, double maximum_price);
};

} // namespace vintrel
