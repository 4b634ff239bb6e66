#pragma once

#include <set>
#include <string>
#include <vector>

#include "markets/market_provider.h"

namespace vintrel {

inline constexpr double SKINBARON_PRICE_LIST_CACHE_SECONDS = 300.0;
inline constexpr double SKINBARON_REQUEST_TIMEOUT_SECONDS = 60.0;
inline constexpr int SKINBARON_APP_ID = 730;
// A search always gets this many pages, however few offers are wanted.
inline constexpr int SKINBARON_MIN_SEARCH_PAGES = 3;

// SkinBaron's official API, which SkinBaron opens to a key only after approving the
// user's request. Prices are in euros. The key travels in the JSON body of each POST.
class SkinBaronProvider final
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    explicit SkinBaronProvider(HttpClient& http = HttpClient::shared());

    // The lowest price of every item from GetPriceList ("aggregate_min"). The list is
    // kept SKINBARON_PRICE_LIST_CACHE_SECONDS whatever the maximum price.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // Single offers of all names at once through paged Search requests, without
    // StatTrak and souvenir offers; each sale counted once, ordered by name and price.
    // Kept SKINBARON_DEPTH_CACHE_SECONDS per name set, maximum price and target.
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;
};

} // namespace vintrel
