/*
 * Runs a scan: asks a provider registry for live listings, filters them and turns them into sorted
 * result rows. Listings take one of two paths through scan_market: those marked for market
 * comparison are grouped by item name and cut down to the cheapest market, the others go through
 * the trade formula and become profit rows. Both kinds meet in one vector, whose final order
 * depends on what it holds. Messages and statistics stay in the registry used.
 */
#include "scan/scanner.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <unicode/unistr.h>

#include "engine/formulas.h"
#include "markets/csfloat.h"
#include "markets/dmarket.h"
#include "markets/market_csgo.h"
#include "markets/shadowpay.h"
#include "markets/sih_market.h"
#include "markets/skinbaron.h"
#include "markets/skinport.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "scan/provider_registry.h"
#include "shell/memory.h"

namespace vintrel {

namespace {

// Full Unicode case folding, so that names compare case-insensitively the way the
// user reads them ("ß" and "SS", Cyrillic and Greek letters included).
std::string fold_case(const std::string& text)
{
    auto unicode = icu::UnicodeString::fromUTF8(text);
    unicode.foldCase();
    std::string folded;
    unicode.toUTF8String(folded);
    return folded;
}

// The price at which a comparison row buys: the batch average, or the offer's own
// price when no average was set.
double comparison_price(const MarketListing& listing)
{
    return listing.batch_average_buy_price != 0.0 ? listing.batch_average_buy_price : listing.buy_price;
}

// Sorts stably by a key computed once per row.
template <typename Key, typename Compare>
void stable_sort_by(std::vector<MarketListing>& rows, Key&& key, Compare&& compare)
{
    using KeyType = decltype(key(rows.front()));
    // Rows are sorted through pairs of key and index, so a costly key such as a folded name is
    // built once and the listings move only after the order is known.
    std::vector<std::pair<KeyType, std::size_t>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        keyed.emplace_back(key(rows[index]), index);
    }
    // Only the keys are compared. Comparing whole pairs would let the index decide ties, and with
    // std::greater that would reverse rows of equal key.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& left, const auto& right) { return compare(left.first, right.first); });
    std::vector<MarketListing> sorted;
    sorted.reserve(rows.size());
    for (const auto& entry : keyed) {
        sorted.push_back(std::move(rows[entry.second]));
    }
    rows = std::move(sorted);
}

// The cheapest market of one item, with what it saves against the second cheapest.
MarketListing cheapest_market_row(std::vector<MarketListing> group)
{
    // Equal prices are settled by market name, so the winner does not depend on the order in which
    // the markets were listed.
    stable_sort_by(
        group,
        [](const MarketListing& listing) {
            return std::make_pair(comparison_price(listing), fold_case(listing.marketplace));
        },
        std::less<> {});
    // The group must not be empty. Moving the front out leaves group[1] and the size intact for
    // the lines below.
    auto cheapest = std::move(group.front());
    const double cheapest_price = comparison_price(cheapest);
    // With a single market the second price is 0, the difference turns negative and is clamped, so
    // saving and percentage are both 0. With prices 8 and 10 the saving is 2 and the percentage 2
    // / 10 * 100 = 20, measured against the dearer price.
    const double second_price = group.size() > 1 ? comparison_price(group[1]) : 0.0;
    const double saving = std::max(0.0, second_price - cheapest_price);
    const double saving_percent = second_price > 0.0 ? saving / second_price * 100.0 : 0.0;

    cheapest.markets_compared = static_cast<std::int64_t>(group.size());
    cheapest.second_market_price = second_price;
    cheapest.price_saving = saving;
    cheapest.price_saving_percent = saving_percent;
    // A comparison row has no trade, so the profit fields carry the saving and the margin carries
    // its percentage; the final sort can then rank it beside profit rows.
    cheapest.batch_net_profit = saving;
    cheapest.net_profit = saving;
    cheapest.net_margin = saving_percent;
    cheapest.source_type = "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: " + std::to_string(group.size());
    return cheapest;
}

} // namespace

std::unique_ptr<ProviderRegistry> create_scan_registry(HttpClient& http)
{
    auto registry = std::make_unique<ProviderRegistry>(http);
    registry->register_provider(std::make_unique<CSFloatProvider>(http));
    registry->register_provider(std::make_unique<MarketCsgoProvider>(http));
    registry->register_provider(std::make_unique<SkinportProvider>(http));
    registry->register_provider(std::make_unique<DMarketProvider>(http));
    registry->register_provider(std::make_unique<WaxpeerProvider>(http));
    registry->register_provider(std::make_unique<WhiteMarketProvider>(http));
    registry->register_provider(std::make_unique<ShadowPayProvider>(http));
    registry->register_provider(std::make_unique<SkinBaronProvider>(http));
    registry->register_provider(std::make_unique<SihMarketProvider>(http));
    return registry;
}

ProviderRegistry& scan_registry()
{
    static const auto registry = create_scan_registry();
    return *registry;
}

std::vector<MarketListing> scan_market(const ScanOptions& options)
{
    return scan_market(scan_registry(), options);
}

std::vector<MarketListing> scan_market(ProviderRegistry& registry, const ScanOptions& options)
{
    // What the last scan let go goes back to the system before this one fills the heap.
    release_free_memory();
    const std::set<std::string> selected_items = options.selected_market_items.value_or(std::set<std::string> {});

    LiveFetchOptions live;
    live.maximum_price = options.maximum_price;
    live.enabled_markets = options.enabled_markets;
    live.enabled_categories = options.enabled_categories;
    live.include_stattrak = options.include_stattrak;
    live.use_direct_steam = options.use_direct_steam;
    // Stays optional, unlike the exact items: absent means no restriction here, which an empty set
    // could not express.
    live.selected_cases = options.selected_cases;
    live.selected_market_items = selected_items;
    live.manual_case_prices = options.manual_case_prices;
    live.use_manual_case_prices = options.use_manual_case_prices;
    live.case_batch_quantity = options.case_batch_quantity;
    live.case_batch_budget = options.case_batch_budget;
    live.case_batch_price_buffer = options.case_batch_price_buffer;
    live.on_progress = options.on_progress;
    live.market_parallelism = options.market_parallelism;
    live.cancel = options.cancel;
    live.sieve_offers = options.sieve_offers;
    auto listings = registry.fetch_live(live);

    // Formula items count only as a list; anything else leaves the fixed fee steps.
    Formula formula = options.formula;
    if (formula.items && !formula.items->is_array()) {
        formula.items.reset();
    }

    std::vector<MarketListing> rows;
    // Names in order of first appearance. The map's iteration order is unspecified, so walking it
    // instead could change the order of rows with equal sort keys.
    std::vector<std::string> group_names;
    std::unordered_map<std::string, std::vector<MarketListing>> groups;
    for (auto& listing : listings) {
        if (options.enabled_categories.count(listing.category) == 0) {
            continue;
        }
        // An item the user chose by exact name stays even when StatTrak items are switched off.
        if (listing.stattrak && !options.include_stattrak && selected_items.count(listing.name) == 0) {
            continue;
        }
        // Applies to both kinds of listing, before they part; an average equal to the maximum
        // passes.
        if (listing.batch_average_buy_price > options.maximum_price) {
            continue;
        }
        if (listing.market_comparison) {
            auto& group = groups[listing.name];
            // The name is recorded before the listing is moved into the group, since the move may
            // leave it empty.
            if (group.empty()) {
                group_names.push_back(listing.name);
            }
            group.push_back(std::move(listing));
            continue;
        }
        // Every profit listing carries both prices; a row without them has no profit.
        if (!(listing.steam_price > 0.0) || !(listing.buy_price > 0.0)) {
            // The negated comparisons above also catch NaN, which a test for <= 0 would let
            // through.
            continue;
        }
        const auto trade = calculate_trade_cycle(listing.steam_price, listing.buy_price, formula);
        if (options.case_batch_require_full && !listing.batch_complete) {
            continue;
        }
        const auto quantity = static_cast<double>(listing.batch_quantity);
        // The formula gets the prices of one item, so its amounts are scaled to the batch: a
        // profit of 1.5 on 10 items gives 15. ROI is a ratio and is not scaled.
        listing.batch_final_cash = trade.final_cash * quantity;
        listing.batch_net_profit = trade.net_profit * quantity;
        listing.final_cash = listing.batch_final_cash;
        listing.net_profit = listing.batch_net_profit;
        listing.net_margin = trade.roi_percent;
        if (listing.net_margin < options.minimum_profit) {
            continue;
        }
        rows.push_back(std::move(listing));
    }

    if (!group_names.empty()) {
        std::vector<MarketListing> comparison_rows;
        comparison_rows.reserve(group_names.size());
        for (const auto& name : group_names) {
            comparison_rows.push_back(cheapest_market_row(std::move(groups[name])));
        }
        stable_sort_by(
            comparison_rows,
            [](const MarketListing& row) { return std::make_pair(fold_case(row.name), comparison_price(row)); },
            std::less<> {});
        registry.set_stat("cheapest_market_results", static_cast<std::int64_t>(comparison_rows.size()));
        rows.insert(rows.end(), std::make_move_iterator(comparison_rows.begin()),
                    std::make_move_iterator(comparison_rows.end()));
    }

    const bool only_comparisons = !rows.empty()
        && std::all_of(rows.begin(), rows.end(), [](const MarketListing& row) { return row.market_comparison; });
    if (only_comparisons) {
        // The rows already stand by name and price; the stable sort keeps the cheaper first where
        // names fold alike.
        stable_sort_by(
            rows, [](const MarketListing& row) { return fold_case(row.name); }, std::less<> {});
    } else if (!rows.empty()) {
        // Highest ROI first; at equal ROI a complete batch, then the larger batch profit.
        stable_sort_by(
            rows,
            [](const MarketListing& row) {
                // std::greater reverses all three parts, and true ranks above false: at 12 percent
                // each, a complete batch earning 3 comes before an incomplete one earning 9.
                return std::make_tuple(row.net_margin, row.batch_complete, row.batch_net_profit);
            },
            std::greater<> {});
    }
    return rows;
}

std::vector<std::string> last_provider_errors()
{
    // Creates the registry if nothing has done so yet.
    return scan_registry().errors();
}

nlohmann::ordered_json last_scan_stats()
{
    return scan_registry().stats();
}

} // namespace vintrel
