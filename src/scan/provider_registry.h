#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "scan/price_verification.h"
#include "markets/market_provider.h"
#include "net/http_client.h"

namespace vintrel {

// The text of the RuntimeError a fetch throws when its cancel flag turned true.
inline constexpr std::string_view SCAN_STOPPED_TEXT = "Сканирование остановлено.";

// The arguments of one live fetch. "Absent" (nullopt) and "empty" differ where the
// comments say so.
struct LiveFetchOptions
{
    // Euros; no adapter returns a dearer offer.
    double maximum_price = 0.0;
    // Market names; a name no registered adapter bears is reported once.
    std::set<std::string> enabled_markets;
    // Absent: no category filter, no exact-item rules, no manual case prices at all.
    std::optional<std::set<std::string>> enabled_categories;
    bool include_stattrak = true;
    bool use_direct_steam = true;
    // Absent: cases are not restricted and no market is asked for case depth.
    // Present, even empty: only these cases pass; when not empty the markets are
    // asked for their order-book depth.
    std::optional<std::set<std::string>> selected_cases;
    // Absent: exact selection off. Present, even empty: items of the exact-item
    // categories pass only when selected.
    std::optional<std::set<std::string>> selected_market_items;
    // Case name to the user's Steam price in euros: a number or a price text.
    nlohmann::ordered_json manual_case_prices = nlohmann::ordered_json::object();
    bool use_manual_case_prices = true;
    int case_batch_quantity = 1;
    // Euros per market and item; 0 means no budget.
    double case_batch_budget = 0.0;
    // Percent added to a lowest price where a market gives no depth.
    double case_batch_price_buffer = 5.0;
    // Told before each market and each Steam name, always on the calling thread;
    // optional.
    ScanProgressCallback on_progress;
    // How many markets are asked at a time: 1 asks them one after another, 0 all at
    // once. The result is the same either way; the scan pipeline asks them all at once.
    int market_parallelism = 1;
    // When it turns true, every transfer of the fetch ends soon and the fetch throws
    // RuntimeError instead of returning; optional.
    const std::atomic<bool>* cancel = nullptr;
    // Whether the list markets may leave out, as they read their lists, the offers of
    // items the enabled categories and selections drop anyway (OfferSieve). They are
    // counted all the same, and the result is the same either way.
    bool sieve_offers = true;
};

// Holds the market adapters and runs a live fetch over them: of every market it asks
// for the general offers, the order-book depth of the selected cases, or the
// selected exact items, falling back to the general offers when a deeper query fails
// or finds nothing; batches and filters the offers; and has them priced and verified
// into listings.
//
// Each market is a different host, so the markets may be asked side by side, each on
// a thread of its own (LiveFetchOptions::market_parallelism); their offers, messages
// and counts are then taken in registration order, so the result is the one that
// asking them one after another gives. Steam keeps its own process-wide pace.
//
// One market's failure is one line in errors() and never ends the fetch.
class ProviderRegistry
{
public:
    explicit ProviderRegistry(HttpClient& http = HttpClient::shared());
    ~ProviderRegistry();
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    // Appends an adapter; the order of registration is the order of asking.
    void register_provider(std::unique_ptr<MarketProvider> provider);
    const std::vector<std::unique_ptr<MarketProvider>>& providers() const { return m_providers; }

    // The listings of one scan. Afterwards errors() holds its messages in the order
    // they arose (limit notice, markets without adapter, market messages in
    // registration order, then those of the price verification) and stats() its
    // statistics. Errors of markets, Steam and SkinsTrack are never thrown.
    std::vector<MarketListing> fetch_live(const LiveFetchOptions& options);

    // The offers of named items from a market that can be asked item by item
    // (CSFloat, DMarket, SkinBaron, ShadowPay); nothing for any other market or an
    // empty set of names.
    static std::vector<Candidate> query_items(MarketProvider& provider, double maximum_price,
                                              const std::set<std::string>& names);

    const std::vector<std::string>& errors() const { return m_errors; }
    const nlohmann::ordered_json& stats() const { return m_stats; }
    // Adds or replaces one statistic of the last scan.
    void set_stat(const std::string& key, nlohmann::ordered_json value);

private:
    struct MarketOutcome;

    static std::vector<Candidate> fetch_market(MarketProvider& provider, const LiveFetchOptions& options,
                                               const std::set<std::string>& exact_query_names,
                                               std::vector<std::string>& errors);
    using OfferWanted = std::function<bool(std::string_view name)>;
    static MarketOutcome ask_market(MarketProvider& provider, const LiveFetchOptions& options,
                                    const std::set<std::string>& exact_query_names, const OfferWanted& wanted);
    std::vector<MarketOutcome> ask_markets(const std::vector<MarketProvider*>& asked, const LiveFetchOptions& options,
                                           const std::set<std::string>& exact_query_names,
                                           const OfferWanted& wanted);

    HttpClient& m_http;
    std::vector<std::unique_ptr<MarketProvider>> m_providers;
    std::vector<std::string> m_errors;
    nlohmann::ordered_json m_stats = nlohmann::ordered_json::object();
};

} // namespace vintrel
