#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "scan/price_verification.h"
#include "net/http_client.h"

namespace vintrel {

class ProviderRegistry;

// The arguments of one scan, as the window builds them from the settings.
struct ScanOptions
{
    // Minimum ROI in percent for a profit row (equal passes).
    double minimum_profit = 0.0;
    // Maximum average buy price in euros.
    double maximum_price = 0.0;
    // Category identifiers and market names.
    std::set<std::string> enabled_categories;
    std::set<std::string> enabled_markets;
    bool include_stattrak = true;
    bool use_direct_steam = true;
    // The default is the empty formula: every fee default applies.
    Formula formula;
    // Absent: cases are not restricted.
    std::optional<std::set<std::string>> selected_cases;
    // The exact items the user chose; absent counts as none chosen.
    std::optional<std::set<std::string>> selected_market_items;
    // Case name to the user's Steam price in euros.
    nlohmann::ordered_json manual_case_prices = nlohmann::ordered_json::object();
    bool use_manual_case_prices = true;
    int case_batch_quantity = 1;
    // Euros; 0 means no budget.
    double case_batch_budget = 0.0;
    // Drop profit rows whose batch could not be filled.
    bool case_batch_require_full = false;
    double case_batch_price_buffer = 5.0;
    // Told before each market and each Steam name, on the scanning thread; optional.
    ScanProgressCallback on_progress;
    // How many markets are asked at a time: 0 all at once, 1 one after another (for
    // tests and measurements; the result is the same).
    int market_parallelism = 0;
    // Set from another thread, ends the scan's transfers soon and makes the scan throw
    // RuntimeError instead of returning; optional.
    const std::atomic<bool>* cancel = nullptr;
    // See LiveFetchOptions::sieve_offers; the result is the same either way.
    bool sieve_offers = true;
};

// One scan over the process-wide registry of the nine markets: priced listings turned
// into profit rows (trade formula, batch profit, minimum ROI) or one cheapest-market
// row per selected exact item, best first. Errors of single markets, Steam and
// SkinsTrack end up in last_provider_errors(); an error that escapes ends the scan.
std::vector<MarketListing> scan_market(const ScanOptions& options);

// The same over a given registry.
std::vector<MarketListing> scan_market(ProviderRegistry& registry, const ScanOptions& options);

// What the last scan over the process-wide registry left: its messages in the order
// they arose, and its statistics (empty before the first scan).
std::vector<std::string> last_provider_errors();
nlohmann::ordered_json last_scan_stats();

// A registry with one adapter of each market, in the order the markets are asked:
// CSFloat, Market CSGO, Skinport, DMarket, Waxpeer, White.Market, ShadowPay,
// SkinBaron, SIH Market. All of them, and the Steam and SkinsTrack requests, use
// `http`, which must outlive the registry.
std::unique_ptr<ProviderRegistry> create_scan_registry(HttpClient& http = HttpClient::shared());

// The process-wide registry of create_scan_registry(), created on first use.
ProviderRegistry& scan_registry();

} // namespace vintrel
