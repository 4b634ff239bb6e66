#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"
#include "storage/user_secret.h"

namespace vintrel {

// ShadowPay: active offers through the merchant API with the user's merchant key, one
// record per offer. The API reports prices in the account's own currency, so before
// reading offers the adapter makes sure (at most every ten minutes) that the account
// shows US dollars.
class ShadowPayProvider
    : public MarketProvider
    , public CaseDepthProvider
{
public:
    static constexpr int PAGE_SIZE = 100;
    static constexpr int DEPTH_MAX_PAGES = 5;
    // How long a passed currency check is trusted.
    static constexpr double CURRENCY_CHECK_SECONDS = 600.0;

    explicit ShadowPayProvider(HttpClient& http = HttpClient::shared());

    // The cheapest offers up to maximum_price, at most SHADOWPAY_MAX_GENERIC_PAGES pages.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The same query filtered to the named items (all items when the set is empty),
    // at most DEPTH_MAX_PAGES pages. The market has no use for target_quantity.
    std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                            int target_quantity = 1) override;

    // The `price_to` query value: the euro limit in dollars, at least 0.01, rounded
    // half to even to four decimals and written with all four ("543.4783").
    static std::string price_to_parameter(double maximum_price);

    // When the account's currency was last found to be US dollars (seconds since the
    // Unix epoch), 0 before the first successful check.
    double last_currency_check() const { return m_last_currency_check.load(); }

    // The records of one offers page ({"status": "success", "data": [...]}). Throws
    // MarketError when the body is no successful answer or has no offer list.
    static std::vector<Candidate> parse_offer_page(const nlohmann::json& body, double maximum_price);

private:
    std::vector<Candidate> fetch_offers(double maximum_price, const std::set<std::string>& names, int max_pages);
    void check_currency(const SecretString& key);

    // Atomic, so that one instance may serve calls from two threads.
    std::atomic<double> m_last_currency_check {0.0};
};

} // namespace vintrel
