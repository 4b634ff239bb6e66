#pragma once

#include <set>
#include <string>
#include <vector>

#include "markets/market_provider.h"

namespace vintrel {

inline constexpr int CSFLOAT_PAGE_SIZE = 50;
// CSFloat hands out at most this many listings per request.
inline constexpr int CSFLOAT_DEPTH_LIMIT = 50;
inline constexpr double CSFLOAT_REQUEST_TIMEOUT_SECONDS = 35.0;

// CSFloat's buy-now listings, read with the user's CSFloat key. Every listing is one
// offer ("exact"), and carries CSFloat's own Steam price and volume for the item as
// the record's benchmark.
class CSFloatProvider final
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    explicit CSFloatProvider(HttpClient& http = HttpClient::shared());

    // One page of the listings with the highest discount up to maximum_price.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The cheapest listings of each name (at most 50 per name), name by name in sorted
    // order. Answers are kept CSFLOAT_DEPTH_CACHE_SECONDS per name, limit and maximum
    // price. A rate limit after some records were gathered ends the query early with
    // those records and sets last_depth_warning().
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;

    // Empty after a depth query that ran to the end, else why it stopped early.
    const std::string& last_depth_warning() const { return m_last_depth_warning; }

private:
    std::string m_last_depth_warning;
};

} // namespace vintrel
