#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/models.h"
#include "net/http_client.h"

namespace vintrel {

// One marketplace behind a common face: it turns the market's web API into
// Candidate records, one per offer or one per item with the market's lowest price.
// Adapters only read; none of them buys, sells or changes anything on a market.
//
// Every record carries name, marketplace, buy_price (euros, above 0 and not above
// the scan's maximum), volume, available_quantity, depth_mode, market_url,
// benchmark and the five currency keys. A failure that makes the market unusable
// throws (MarketError with the market's own Russian message, or an HTTP client
// error); a single malformed entry is skipped.
class MarketProvider
{
public:
    explicit MarketProvider(std::string name, HttpClient& http = HttpClient::shared());
    virtual ~MarketProvider();
    MarketProvider(const MarketProvider&) = delete;
    MarketProvider& operator=(const MarketProvider&) = delete;

    const std::string& name() const { return m_name; }

    // The market's general offers up to maximum_price (euros).
    virtual std::vector<Candidate> fetch_candidates(double maximum_price) = 0;

protected:
    HttpClient& http() const { return m_http; }

private:
    std::string m_name;
    HttpClient& m_http;
};

// An adapter that can be asked for the offers of named items: the order-book depth
// of the user's selected cases, or the user's exact items in the comparison mode.
// It returns "exact" records, one per offer, for the given names only, so that the
// batch builder can walk the order book from the cheapest offer upward.
// target_quantity is the number of units the batch builder wants per name; markets
// whose depth query has no use for it ignore it.
class CaseDepthProvider
{
public:
    virtual ~CaseDepthProvider() = default;
    virtual std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                                    int target_quantity = 1)
        = 0;
};

// The names of a depth query that are not empty, in the set's (sorted) order.
std::vector<const std::string*> non_empty_names(const std::set<std::string>& names);

// A price limit as the depth caches key it: six decimals, so that limits that
// differ only in the last bits of a double share one entry.
std::string cache_key_price(double maximum_price);

} // namespace vintrel
