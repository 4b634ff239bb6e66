#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"

namespace vintrel {

struct NamedJsonShape;
class ShapedList;

// Skinport: the public item list with every tradable item's lowest price in euros
// and the number of items listed.
class SkinportProvider : public MarketProvider
{
public:
    explicit SkinportProvider(HttpClient& http = HttpClient::shared());

    // The item list, asked brotli-compressed and kept 300 seconds by the public JSON
    // cache. A body that is no list gives no records and no failure.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The records of an item list body ([{"market_hash_name": ..., "min_price": ...,
    // "quantity": ..., "item_page": ...}, ...]); never throws for its shape.
    static std::vector<Candidate> parse_item_list(const nlohmann::json& body, double maximum_price,
                                                  OfferSieve* sieve = nullptr);
    // The same from the list as item_list_shape() keeps it.
    static std::vector<Candidate> parse_item_list(const ShapedList& list, double maximum_price,
                                                  OfferSieve* sieve = nullptr);
    // The part of the list parse_item_list reads.
    static const NamedJsonShape& item_list_shape();
};

} // namespace vintrel
