/*
 * Turns the batched market offers of a scan into rated listings by choosing for each record the
 * price it is measured against. `verify_prices` works in passes over one list of records:
 * references are filled in from SkinsTrack, gaps are borrowed from other markets, the records are
 * ranked, Steam is asked about the top names, and then listings, statistics and messages are made.
 * Each pass relies on the one before, so their order matters: the ranking reads the references,
 * and the Steam phase reads the ranking. Categories, comparison flags and the ranking refer to
 * records by index, so records are emptied in place and not removed or reordered.
 */
#include "scan/price_verification.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/market_helpers.h"
#include "engine/skinstrack.h"
#include "engine/steam_price.h"
#include "shell/clock.h"
#include "shell/config.h"
#include "shell/text.h"
#include "storage/api_key_store.h"
#include "storage/case_catalog.h"
#include "storage/item_catalog.h"

namespace vintrel {

namespace {

// Reference ages are compared in minutes, while the limit is configured in hours.
constexpr double REFERENCE_MAX_AGE_MINUTES = REFERENCE_MAX_AGE_HOURS * 60.0;
// Between two consecutive Steam names, so that Steam does not rate-limit the scan.
constexpr double STEAM_PAUSE_SECONDS = 1.0;

// Fixed-point text with `decimals` digits, independent of the process locale (the
// window's toolkit sets the user's locale, which may write a decimal comma).
std::string fixed_text(double value, int decimals)
{
    // Fixed notation writes out every digit before the point, so a very large double (1e200 has
    // 201 of them) does not fit here.
    char buffer[128];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value too long for the buffer ends up here and is written as "0" instead of as a cut-off
    // number.
    if (error != std::errc {}) {
        return "0";
    }
    return std::string(buffer, end);
}

// Rounded to 8 decimal places the way the decimal text is: the exact value of the
// double decides, ties to even.
double round8(double value)
{
    // Infinity and NaN have no decimal places to round and go back unchanged.
    if (!std::isfinite(value)) {
        return value;
    }
    // 0.1 + 0.2 is stored as 0.30000000000000004; its text is "0.30000000", which reads back as
    // the double nearest to 0.3.
    const auto text = fixed_text(value, 8);
    double rounded = value;
    // `from_chars` ignores the locale just as `to_chars` does, so the point written above is read
    // as a point. Should reading fail, `rounded` keeps the unrounded value.
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

// Pads a single character with a zero: 7 gives "07", 12 stays "12".
std::string two_digits(int value)
{
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// `floor` drops the fraction towards the past also before 1970: -0.5 becomes -1, where a plain
// cast would give 0. `localtime_r` fills the caller's own struct, not one shared between threads.
std::tm local_time(double seconds)
{
    const auto stamp = static_cast<std::time_t>(std::floor(seconds));
    std::tm local {};
    localtime_r(&stamp, &local);
    return local;
}

// Splits seconds into calendar fields without any zone shift. `reference_time_shown` relies on
// this to get the fields of a zoneless stamp back as they were written.
std::tm utc_time(double seconds)
{
    const auto stamp = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc {};
    gmtime_r(&stamp, &utc);
    return utc;
}

// Local time of day as "HH:MM:SS", without the date.
std::string clock_text(double seconds)
{
    const auto local = local_time(seconds);
    return two_digits(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" + two_digits(local.tm_sec);
}

// The first `count` characters of UTF-8 text (never splitting a character).
std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        // In UTF-8 the continuation bytes have the top bits 10, which the mask 0xC0 isolates as
        // 0x80. Skipping them keeps a character whole: for "МИН" and a count of 2, `at` stops at
        // 4, after two letters of two bytes each.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return std::string(text.substr(0, at));
}

// A record whose flag was not set counts as not manual.
bool is_manual(const Candidate& record)
{
    return record.manual_case_reference.value_or(false);
}

// A missing reference becomes 0, so the callers' single test `> 0.0` covers both a missing and an
// unusable price.
double reference_price(const Candidate& record)
{
    return record.benchmark_price().value_or(0.0);
}

// Tests only that a key is present, not that SkinsTrack accepts it.
bool skinstrack_key_stored()
{
    return !get_api_key(SKINSTRACK_API_KEY).empty();
}

// Sort key of one record. The defaulted comparison goes through the fields in the order of their
// declaration, so moving a field changes which records Steam is asked about first.
struct Priority
{
    // Fraction below the highest buy price seen for the same name; stays 0 for a name that occurs
    // on one record only.
    double cross_market_discount = 0.0;
    // Fraction below the reference, negative when the offer costs more than it. Without a
    // reference it stays 0, which ranks such a record above an overpriced one if the first field
    // ties.
    double benchmark_discount = 0.0;
    std::int64_t volume = 0;

    auto operator<=>(const Priority&) const = default;
};

// The order in which records are considered for Steam and listed: the deepest
// discount against other markets first, then against the reference, then the volume.
std::vector<std::size_t> priority_order(const std::vector<Candidate>& records)
{
    struct NameSpread
    {
        double highest = 0.0;
        std::size_t count = 0;
    };
    // The highest price per name must be known before any record can be scored, hence two passes
    // over the records.
    std::unordered_map<std::string, NameSpread> spreads;
    for (const auto& record : records) {
        auto& spread = spreads[record.name.value_or("")];
        spread.highest = spread.count == 0 ? record.buy_price.value_or(0.0)
                                           : std::max(spread.highest, record.buy_price.value_or(0.0));
        ++spread.count;
    }

    std::vector<Priority> priorities;
    priorities.reserve(records.size());
    for (const auto& record : records) {
        const double buy = record.buy_price.value_or(0.0);
        const auto& spread = spreads[record.name.value_or("")];
        Priority priority;
        // With offers at 8 and 10 for one name the highest is 10: the first scores (10 - 8) / 10 =
        // 0.2, the second 0.
        if (spread.count >= 2 && spread.highest > 0.0) {
            priority.cross_market_discount = (spread.highest - buy) / spread.highest;
        }
        if (const double benchmark = reference_price(record); benchmark > 0.0) {
            priority.benchmark_discount = (benchmark - buy) / benchmark;
        }
        priority.volume = record.volume.value_or(0);
        priorities.push_back(priority);
    }

    // Indexes are sorted instead of the records, so that the caller's lists that run parallel to
    // the records stay aligned.
    std::vector<std::size_t> order(records.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    // The stable sort leaves records with equal priority in their batch order, which keeps the
    // output the same from run to run; `>` puts the highest priority first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t left, std::size_t right) { return priorities[left] > priorities[right]; });
    return order;
}

// Tallies one verdict in two ways: the same item on three markets adds one name and three offers.
struct Counted
{
    std::set<std::string> names;
    std::int64_t offers = 0;

    void add(const std::string& name)
    {
        names.insert(name);
        ++offers;
    }
};

// Outcomes of the listing loop, kept for the statistics. Comparison and manual records enter none
// of them. `stale` is filled only with direct Steam off, the others only with it on.
struct Verdicts
{
    Counted confirmed;
    // A subset of the confirmed names: a warned offer is listed all the same, with the difference
    // in its source text.
    std::set<std::string> warned;
    Counted rejected;
    Counted unconfirmed;
    Counted stale;
};

} // namespace

std::string reference_time_shown(const std::string& stamp)
{
    const auto text = trim_blanks(stamp);
    const auto read = read_iso_stamp(text);
    // Text that cannot be read as a time is still shown, cut short, so the user sees what the
    // source sent.
    if (!read) {
        return first_characters(text, 16);
    }
    // A time without zone is local time already and is shown as written.
    const auto shown = read->utc_offset ? local_time(read->utc_seconds()) : utc_time(read->seconds);
    // `tm_mon` counts from 0, so March is 2 and needs the 1 added to read "03".
    return two_digits(shown.tm_mday) + "." + two_digits(shown.tm_mon + 1) + " " + two_digits(shown.tm_hour) + ":"
        + two_digits(shown.tm_min);
}

// The input is taken by value because the records are changed on the way and their texts are moved
// into the listings.
VerificationResult verify_prices(VerificationInput input, const ScanProgressCallback& progress, HttpClient& http)
{
    VerificationResult result;
    auto& records = input.records;

    // Reference prices from SkinsTrack, which cost one of the key's few monthly
    // requests, so only when some record can use one.
    SkinstrackFetchResult skinstrack;
    const bool wants_reference
        = std::any_of(records.begin(), records.end(), [](const auto& r) { return !is_manual(r); });
    // With direct Steam on, the references only serve as a cross-check and are loaded if a key is
    // stored. With it off they are what prices are compared with, so the load is tried in any
    // case.
    if (wants_reference && (!input.use_direct_steam || skinstrack_key_stored())) {
        try {
            // If this throws, `skinstrack` stays empty: the lookups below find nothing, and the
            // scan goes on with the markets' own references.
            skinstrack = fetch_skinstrack_steam_references(false, {}, http);
        } catch (const std::exception& error) {
            result.messages.push_back(std::string("Skinstrack: ") + error.what());
        }
    }
    std::int64_t skinstrack_matches = 0;
    for (auto& record : records) {
        if (is_manual(record)) {
            continue;
        }
        const auto found = skinstrack.references.find(record.name.value_or(""));
        // Written as a negated `>` so that NaN is skipped along with 0 and negative prices.
        if (found == skinstrack.references.end() || !(found->second.price > 0.0)) {
            continue;
        }
        // SkinsTrack replaces a reference the market gave itself. Price, source, time stamp and
        // volume change together, so that the age check below judges the stamp that belongs to
        // this price.
        record.benchmark = found->second.price;
        record.benchmark_source = "Skinstrack/Steam";
        record.benchmark_updated_at = found->second.updated_at;
        record.benchmark_volume = found->second.volume;
        ++skinstrack_matches;
    }
    // Case prices the window may write into the user's manual prices: SkinsTrack's,
    // overridden below by a Steam price of this scan. Then the references are done
    // with: their 25,000 entries are not held while the listings are made.
    auto manual_fill = nlohmann::ordered_json::object();
    // Walks the case catalogue, not the records, so cases without an offer in this scan are filled
    // in too, in catalogue order.
    for (const auto case_name : CASE_NAMES) {
        const auto found = skinstrack.references.find(std::string(case_name));
        if (found != skinstrack.references.end() && found->second.price > 0.0) {
            manual_fill[std::string(case_name)] = round8(found->second.price);
        }
    }
    // The count is needed for the statistics and the advisories at the end, so it is taken before
    // the references are dropped.
    const auto skinstrack_items = static_cast<std::int64_t>(skinstrack.references.size());
    // The swap hands the entries to a temporary that is destroyed at once, which frees their
    // memory. The age and cache flag in `skinstrack` remain for the statistics.
    SkinstrackReferences().swap(skinstrack.references);

    // Records without a reference of their own borrow the median of what the other
    // markets report for the same item.
    struct Borrowed
    {
        // One value per record with a reference of its own. An entry is created together with its
        // first value, so the median below is not taken of an empty list.
        std::vector<double> values;
        // A set, so a source shared by several markets is named once, in sorted order.
        std::set<std::string> labels;
    };
    std::unordered_map<std::string, Borrowed> borrowed;
    // All values are collected before any is lent out; in a single pass a borrowed median would
    // itself count as a market's report for later records.
    for (const auto& record : records) {
        if (const double benchmark = reference_price(record); benchmark > 0.0) {
            auto& entry = borrowed[record.name.value_or("")];
            entry.values.push_back(benchmark);
            const auto& source = record.benchmark_source;
            entry.labels.insert(source && !source->empty() ? *source : record.marketplace.value_or(""));
        }
    }
    for (auto& record : records) {
        if (reference_price(record) > 0.0) {
            continue;
        }
        const auto found = borrowed.find(record.name.value_or(""));
        if (found == borrowed.end()) {
            continue;
        }
        // Own references of 10, 12 and 20 on three markets give a fourth one 12, so one outlier
        // does not pull the price.
        record.benchmark = median(found->second.values);
        std::string labels;
        // Sources "A" and "B" are joined to "A+B".
        for (const auto& label : found->second.labels) {
            labels += (labels.empty() ? "" : "+") + label;
        }
        record.benchmark_source = labels;
    }

    // Comparison records are judged against other markets, not Steam.
    std::vector<std::string> categories;
    // Runs parallel to the records, as `categories` does: entry i belongs to record i.
    std::vector<bool> comparison;
    categories.reserve(records.size());
    comparison.reserve(records.size());
    for (const auto& record : records) {
        const auto& name = record.name.value_or("");
        categories.push_back(detect_category(name));
        // Both conditions must hold: the name was selected, and its category is one whose items
        // are picked by exact name.
        comparison.push_back(input.active_exact_items.count(name) > 0 && is_exact_item_category(categories.back()));
    }

    // Computed only now because the ranking uses the references filled in and borrowed above.
    const auto order = priority_order(records);
    std::vector<std::string> picked;
    {
        std::unordered_set<std::string> seen;
        for (const auto index : order) {
            // The limit counts distinct names, not records.
            if (picked.size() >= static_cast<std::size_t>(STEAM_CHECK_LIMIT)) {
                break;
            }
            const auto& record = records[index];
            // Neither kind uses a Steam price, so asking for one would waste a place under the
            // limit.
            if (is_manual(record) || comparison[index]) {
                continue;
            }
            const auto& name = record.name.value_or("");
            // An item offered on several markets is asked about once, at the rank of its best
            // record.
            if (seen.insert(name).second) {
                picked.push_back(name);
            }
        }
    }

    // The list keeps the order of asking for the statistics; the map serves the lookup by name in
    // the listing loop.
    std::vector<std::pair<std::string, SteamPrice>> steam_in_order;
    std::unordered_map<std::string, SteamPrice> steam_prices;
    std::int64_t steam_requested = 0;
    if (input.use_direct_steam) {
        for (std::size_t position = 0; position < picked.size(); ++position) {
            // A cancelled scan's result is thrown away; neither wait nor ask any more.
            if (TransferCancelScope::cancelled()) {
                break;
            }
            // The pause stands before each request but the first, so there is no wait after the
            // last one.
            if (position > 0) {
                clock::sleep_for(STEAM_PAUSE_SECONDS);
            }
            const auto& name = picked[position];
            if (progress) {
                progress(ScanProgress {ScanProgress::Stage::steam, name, static_cast<int>(position + 1),
                                       static_cast<int>(picked.size())});
            }
            // Counted before the call, so requests that fail or bring no price are included; the
            // gap to `steam_received` shows how many did.
            ++steam_requested;
            try {
                // Without a price the name stays out of both containers, and its records end as
                // unconfirmed.
                if (const auto price = fetch_steam_price(name, http)) {
                    steam_in_order.emplace_back(name, *price);
                    steam_prices.emplace(name, *price);
                }
            } catch (const std::exception& error) {
                // The rate limit is recognised by HTTP status 429 in the error text, so the
                // wording of that error matters here. It ends the phase but keeps the prices
                // already received; any other error costs only this one name.
                if (std::string_view(error.what()).find("429") != std::string_view::npos) {
                    result.messages.push_back("Steam временно ограничил запросы. Повторите позже.");
                    break;
                }
            }
        }
    }

    // Listings, in priority order.
    const std::string now_shown = clock_text(clock::now());
    Verdicts verdicts;
    // Room for every record at once: ten thousand listings are not moved again, nor
    // held twice while their list grows.
    result.listings.reserve(order.size());
    // Each record is done with once its listing is made: its texts move into the
    // listing, and what is left is let go, so that ten thousand records and their
    // listings are not all held at once.
    for (const auto index : order) {
        auto& record = records[index];
        // The name leaves the record here; from now on only the local `name` may be used.
        std::string name = std::move(record.name).value_or("");
        const auto& market = record.marketplace.value_or("");
        const double buy = record.buy_price.value_or(0.0);
        const double reference = reference_price(record);
        const auto updated_at = std::string(trim_blanks(record.benchmark_updated_at.value_or("")));
        const auto age = reference_age_minutes(updated_at);
        const std::int64_t source_volume = record.volume.value_or(0);

        double compared = 0.0;
        std::int64_t steam_volume = 0;
        std::string source_type;
        bool verified = false;
        double difference = 0.0;
        // The order of the branches decides: a selected exact item is compared across markets even
        // if it also carries a manual price, and both kinds pass without a Steam price.
        if (comparison[index]) {
            compared = reference;
            steam_volume = record.benchmark_volume.value_or(0);
            source_type = "СРАВНЕНИЕ МАРКЕТОВ";
        } else if (is_manual(record)) {
            compared = reference;
            steam_volume = source_volume;
            source_type = "РУЧНАЯ ЦЕНА КЕЙСА";
        } else if (input.use_direct_steam) {
            const auto steam = steam_prices.find(name);
            // Covers names beyond the limit as well as those whose request failed or was not made:
            // with direct Steam on, the reference alone is not enough for a listing.
            if (steam == steam_prices.end()) {
                verdicts.unconfirmed.add(name);
                continue;
            }
            compared = steam->second.price;
            steam_volume = steam->second.volume;
            // Without a reference there is nothing to check against; the difference stays 0 and
            // the Steam price is accepted without a warning.
            if (reference > 0.0) {
                difference = price_difference_percent(compared, reference);
            }
            // Tested before the record is counted as confirmed, so no offer is counted under both
            // verdicts.
            if (difference > STEAM_REFERENCE_REJECT_PERCENT) {
                verdicts.rejected.add(name);
                continue;
            }
            verified = true;
            verdicts.confirmed.add(name);
            if (difference > STEAM_REFERENCE_WARN_PERCENT) {
                source_type = "Steam LIVE ⚠ Δ" + fixed_text(difference, 1) + "%";
                verdicts.warned.insert(name);
            } else {
                source_type = "Steam LIVE ✓";
            }
        } else {
            // Such a record is dropped without a counter; if nothing at all is listed, an advisory
            // at the end explains it.
            if (!(reference > 0.0)) {
                continue;
            }
            // A reference whose age is unknown is not treated as stale.
            if (age && static_cast<double>(*age) > REFERENCE_MAX_AGE_MINUTES) {
                verdicts.stale.add(name);
                continue;
            }
            compared = reference;
            steam_volume = record.benchmark_volume.value_or(0);
            const auto& source = record.benchmark_source;
            source_type = "REFERENCE: " + (source && !source->empty() ? *source : market);
        }

        // Bought at 8 and compared with 10 the discount is 20 percent. Without a compared price,
        // possible for comparison and manual records, it is -100, as if the offer cost double, so
        // that the missing price does not look like a bargain.
        const double raw_discount = compared > 0.0 ? (compared - buy) / compared * 100.0 : -100.0;
        const std::int64_t volume = std::max(source_volume, steam_volume);
        const auto parts = split_item_name(name);

        MarketListing listing;
        listing.category = categories[index];
        listing.condition = parts.condition;
        listing.stattrak = parts.stattrak;
        listing.marketplace = market;
        listing.steam_price = compared;
        listing.buy_price = buy;
        listing.liquidity = liquidity_grade(volume);
        listing.source_type = source_type;
        // A price fetched from Steam in this scan shows the scan's time, others the stamp of their
        // reference when there is one.
        listing.updated_at = !verified && !updated_at.empty() ? reference_time_shown(updated_at) : now_shown;
        listing.market_url = std::move(record.market_url).value_or("");
        listing.steam_url = steam_market_url(name);
        // Moved only after the category split and the Steam link, which still read the name.
        listing.name = std::move(name);
        listing.sales_24h = steam_volume;
        // Buy orders and manipulation are not examined here, so these two fields hold fixed values
        // for every listing.
        listing.steam_buy_orders = 0;
        listing.manipulation_risk = "Не проверен";
        listing.rating = deal_rating(volume, raw_discount);
        // These defaults belong together: without a currency of its own the offer counts as priced
        // in euros, at its buy price and a rate of 1.
        listing.original_buy_price = record.original_buy_price.value_or(buy);
        listing.original_currency = record.original_currency.value_or("EUR");
        listing.currency_rate_to_eur = record.currency_rate_to_eur.value_or(1.0);
        listing.currency_rate_source = std::move(record.currency_rate_source).value_or("");
        listing.currency_rate_updated_at = record.currency_rate_updated_at.value_or(0.0);
        listing.steam_verified = verified;
        listing.reference_price = reference;
        listing.reference_difference_percent = difference;
        // -1 stands for an unknown age, since 0 is a real one.
        listing.reference_age_minutes = age.value_or(-1);
        listing.cheapest_buy_price = record.cheapest_buy_price.value_or(buy);
        // Quantities are at least 1, whether the record has none or carries 0 or less.
        listing.available_quantity = std::max<std::int64_t>(1, record.available_quantity.value_or(1));
        listing.batch_target_quantity = std::max<std::int64_t>(1, record.batch_target_quantity.value_or(1));
        listing.batch_quantity = std::max<std::int64_t>(1, record.batch_quantity.value_or(1));
        // A record without batch data is shown as a complete batch of one unit, whose average and
        // total both equal the buy price.
        listing.batch_complete = record.batch_complete.value_or(true);
        listing.batch_average_buy_price = record.batch_average_buy_price.value_or(buy);
        listing.batch_total_cost = record.batch_total_cost.value_or(buy);
        listing.batch_data_quality = std::move(record.batch_data_quality).value_or("МИН. ЦЕНА");
        listing.batch_price_buffer_percent = record.batch_price_buffer_percent.value_or(0.0);
        listing.market_comparison = comparison[index];
        result.listings.push_back(std::move(listing));
        // Emptied but left in the list, so the size of `records` below still gives the number of
        // records that came in.
        record = Candidate {};
    }

    // A Steam price of this scan overrides SkinsTrack's among the manual case prices.
    const std::unordered_set<std::string_view> case_names(CASE_NAMES.begin(), CASE_NAMES.end());
    auto steam_case_prices = nlohmann::ordered_json::object();
    for (const auto& [name, price] : steam_in_order) {
        if (case_names.count(name) > 0) {
            // Assigning to a key that is already there keeps its position and replaces only the
            // price.
            manual_fill[name] = round8(price.price);
        }
        // Goes by category, not by the catalogue, so a case the catalogue lacks can appear here
        // but not in the manual fill.
        if (detect_category(name) == ITEM_CATEGORY_CASES) {
            steam_case_prices[name] = round8(price.price);
        }
    }

    std::int64_t comparison_listings = 0;
    std::int64_t complete = 0;
    std::int64_t exact = 0;
    for (const auto& listing : result.listings) {
        comparison_listings += listing.market_comparison ? 1 : 0;
        complete += listing.batch_complete ? 1 : 0;
        // Must match `BATCH_QUALITY_EXACT` in the batch builder letter for letter, or the exact
        // offers are counted as estimated.
        exact += listing.batch_data_quality == "ТОЧНЫЕ ОФФЕРЫ" ? 1 : 0;
    }
    const auto listed = static_cast<std::int64_t>(result.listings.size());
    const bool manual_used = !input.manual_case_names.empty();

    std::string price_mode;
    // The first match wins, from the most specific case down. One listing that is no comparison is
    // enough to rule this mode out.
    if (!input.active_exact_items.empty() && listed > 0 && comparison_listings == listed) {
        price_mode = "MARKET_COMPARE";
    } else if (manual_used && picked.empty()) {
        price_mode = "MANUAL_CASES";
    } else if (manual_used) {
        price_mode = "MIXED_MANUAL";
    } else if (input.use_direct_steam) {
        price_mode = "STEAM_LIVE";
    } else {
        price_mode = "MARKET_REFERENCE";
    }

    // Gives the counts one signed type, the same as the other counters.
    const auto size = [](const auto& container) { return static_cast<std::int64_t>(container.size()); };
    auto& stats = result.stats;
    stats = nlohmann::ordered_json::object();
    stats["market_candidates"] = input.market_candidates;
    stats["provider_candidates"] = input.provider_candidates;
    stats["unique_market_items"] = size(records);
    stats["steam_requested"] = steam_requested;
    stats["steam_received"] = size(steam_in_order);
    stats["steam_case_prices"] = std::move(steam_case_prices);
    stats["case_prices_for_manual_fill"] = std::move(manual_fill);
    stats["steam_confirmed_names"] = size(verdicts.confirmed.names);
    stats["steam_confirmed_offers"] = verdicts.confirmed.offers;
    stats["steam_warning_names"] = size(verdicts.warned);
    stats["steam_rejected_names"] = size(verdicts.rejected.names);
    stats["steam_rejected_offers"] = verdicts.rejected.offers;
    stats["steam_unconfirmed_names"] = size(verdicts.unconfirmed.names);
    stats["steam_unconfirmed_offers"] = verdicts.unconfirmed.offers;
    stats["stale_reference_names"] = size(verdicts.stale.names);
    stats["stale_reference_offers"] = verdicts.stale.offers;
    stats["comparisons"] = listed;
    stats["sih_items"] = input.sih.items;
    stats["sih_priced"] = input.sih.priced;
    stats["sih_candidates"] = input.sih.candidates;
    stats["sih_steam_fields"] = input.sih.steam_fields;
    stats["sih_references"] = input.sih.steam_references;
    stats["skinstrack_items"] = skinstrack_items;
    stats["skinstrack_matches"] = skinstrack_matches;
    stats["skinstrack_cache_minutes"] = skinstrack.age_minutes;
    stats["skinstrack_from_cache"] = skinstrack.from_cache ? 1 : 0;
    stats["manual_case_matches"] = size(input.manual_case_names);
    stats["manual_case_offers"] = input.manual_case_offers;
    stats["manual_case_skipped"] = size(input.manual_case_skipped);
    stats["selected_exact_items"] = size(input.active_exact_items);
    stats["matched_exact_items"] = size(input.matched_exact_items);
    stats["market_comparison_offers"] = comparison_listings;
    stats["batch_complete_offers"] = complete;
    stats["batch_partial_offers"] = listed - complete;
    stats["batch_exact_offers"] = exact;
    // Everything that is not labelled exact, including listings that got the default label.
    stats["batch_estimated_offers"] = listed - exact;
    stats["price_mode"] = price_mode;

    // Advisories that explain to the user why rows are missing.
    auto& messages = result.messages;
    if (input.use_manual_case_prices && !input.manual_case_skipped.empty()) {
        messages.push_back("Кейсы: пропущено без ручной Steam-цены: " + std::to_string(input.manual_case_skipped.size())
                           + ". Заполните цены в Настройки → Фильтр предметов → Выбрать кейсы.");
    }
    if (input.sih_enabled && input.sih.items > 0) {
        const auto items = std::to_string(input.sih.items);
        if (input.sih.candidates == 0) {
            messages.push_back("SIH Market вернул " + items
                               + " предметов, но после проверки цены, количества и лимита покупки не осталось ни "
                                 "одного оффера.");
        }
        // Shown only if no other source could supply a reference either: no SkinsTrack entries, no
        // direct Steam and no manual case price.
        if (input.sih.steam_references == 0 && skinstrack_items == 0 && !input.use_direct_steam && !manual_used) {
            messages.push_back("SIH Market вернул " + items
                               + " предметов, но 0 положительных значений в поле steam. Этот источник пока нельзя "
                                 "использовать как Steam-reference.");
        }
    }
    if (input.use_direct_steam && !picked.empty() && steam_in_order.empty()) {
        messages.push_back("Steam не вернул ни одной цены. Возможен временный лимит Steam.");
    }
    // `records` still has its original length here, so this tells "offers came in but none was
    // listed" from "no offers at all".
    if (!input.use_direct_steam && !records.empty() && result.listings.empty()) {
        messages.push_back("Нет подтверждённой Steam/reference-цены. Добавьте бесплатный ключ Skinstrack в Настройки → "
                           "API или включите прямой Steam.");
    }
    // The two messages exclude each other: either nothing was selected, or something was and no
    // record carries it.
    if (input.exact_selection && input.exact_category_enabled && input.active_exact_items.empty()) {
        messages.push_back("Для скинов, ножей и перчаток не выбрано ни одного точного варианта. Откройте Настройки → "
                           "Фильтр предметов.");
    } else if (!input.active_exact_items.empty() && input.matched_exact_items.empty()) {
        messages.push_back("Выбранные точные варианты сейчас не найдены в активных офферах подключённых маркетов.");
    }
    return result;
}

} // namespace vintrel
