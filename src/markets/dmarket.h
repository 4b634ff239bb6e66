#pragma once

#include <set>
#include <string>
#include <vector>

#include "markets/market_provider.h"

namespace vintrel {

inline constexpr int DMARKET_PAGE_SIZE = 100;
inline constexpr double DMARKET_REQUEST_TIMEOUT_SECONDS = 40.0;
inline constexpr double DMARKET_DEPTH_CACHE_SECONDS = 60.0;

// DMarket's sell offers, read through requests signed with the user's key pair. Every
// offer is one item ("exact"); locked offers are left out.
class DMarketProvider final
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    explicit DMarketProvider(HttpClient& http = HttpClient::shared());

    // The cheapest offers up to maximum_price, at most DMARKET_MAX_PAGES pages of 100.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // Up to target_quantity of the cheapest offers of each name, in sorted name order:
    // pages of min(100, target), as many as the target needs but at most
    // DMARKET_MAX_PAGES. Each name's records are kept DMARKET_DEPTH_CACHE_SECONDS per
    // target and maximum price.
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;
};

} // namespace vintrel
