#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "markets/sih_market.h"
#include "net/http_client.h"

namespace vintrel {

// Where a running scan is, for a progress line in the window or the command line.
struct ScanProgress
{
    enum class Stage {
        // Asking the markets for offers; `name` is the market.
        market,
        // Asking Steam for prices; `name` is the item.
        steam,
    };
    Stage stage = Stage::market;
    std::string name;
    // 1-based position of this step among `total` steps of the stage.
    int index = 0;
    int total = 0;
};
using ScanProgressCallback = std::function<void(const ScanProgress&)>;

// What the market half of a scan hands to the price verification.
struct VerificationInput
{
    // One batched and filtered record per market and item, in batch order.
    std::vector<Candidate> records;
    // The selected exact items whose category is enabled, and those of them that some
    // record carries.
    std::set<std::string> active_exact_items;
    std::set<std::string> matched_exact_items;
    // Cases priced by the user's manual price, the offers so priced, and cases dropped
    // because they have none.
    std::set<std::string> manual_case_names;
    std::int64_t manual_case_offers = 0;
    std::set<std::string> manual_case_skipped;
    // Offers of all markets before batching, and per market asked (in asking order).
    std::int64_t market_candidates = 0;
    nlohmann::ordered_json provider_candidates = nlohmann::ordered_json::object();
    // SIH Market's counters; all 0 when SIH Market was not asked or failed.
    SihMarketStats sih;

    bool use_direct_steam = true;
    bool use_manual_case_prices = true;
    // The caller passed a selection of exact items (even an empty one).
    bool exact_selection = false;
    // Some category of EXACT_ITEM_CATEGORIES is among the enabled categories.
    bool exact_category_enabled = false;
    bool sih_enabled = false;
};

struct VerificationResult
{
    // In the order in which Steam was prioritised.
    std::vector<MarketListing> listings;
    // The scan's statistics; key order is part of the output.
    nlohmann::ordered_json stats;
    // Messages in the order they arose: a failed SkinsTrack load, Steam's rate limit,
    // then the advisories that explain missing rows.
    std::vector<std::string> messages;
};

// Decides for every record which price its market price is compared with, and
// whether it is shown at all. A shown profit rests on a Steam price fetched in this
// scan, on the user's manual case price, or, with direct Steam off, on a reference
// price at most REFERENCE_MAX_AGE_HOURS old; a Steam price more than
// STEAM_REFERENCE_REJECT_PERCENT away from the reference is not trusted. Selected
// exact items are compared across markets instead.
//
// Steam is asked for at most STEAM_CHECK_LIMIT names, the most promising first, one
// second apart (through the clock seam); its rate limit ends the Steam phase, not
// the scan. SkinsTrack references are loaded when some record needs a reference and
// either a SkinsTrack key is stored or direct Steam is off. Neither source's failure
// is thrown: each becomes a message.
VerificationResult verify_prices(VerificationInput input, const ScanProgressCallback& progress = {},
                                 HttpClient& http = HttpClient::shared());

// The form in which a listing shows a reference's own time stamp: day.month
// hours:minutes in local time ("07.03 14:05"). "Z" and offsets are honoured; a time
// without zone is already local. Text that is no ISO 8601 time is shown by its first
// 16 characters.
std::string reference_time_shown(const std::string& stamp);

} // namespace vintrel
