/*
 * Turns single market offers into one record per market and item, priced as a purchase of several
 * units. Valid offers are grouped by trimmed market and name, each group is sorted by price, and
 * `priced_group` works out how many units can be bought and at what average price. Groups whose
 * offers all have exact depth are bought offer by offer; the others get an estimated unit price.
 * The groups hold pointers into the caller's lists, and the cheapest offer of a group is finally
 * moved into its record. Groups that the filter rejects or the budget cannot serve yield no
 * record.
 */
#include "scan/batch_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/market_helpers.h"
#include "shell/config.h"
#include "shell/number_text.h"

namespace vintrel {

namespace {

// With this cap an estimated unit price is at most 1.5 times the cheapest offer.
constexpr double MAX_PRICE_BUFFER_PERCENT = 50.0;
// Far beyond any market's depth, and small enough that every count and cost stays
// exact in a double.
constexpr double MAX_BATCH_QUANTITY = 1e12;
// A budget that is an exact multiple of a price (0.30 for offers of 0.10) must not
// lose a unit to floating-point error.
constexpr double BUDGET_EPSILON = 1e-9;

// The negated test also catches NaN, so 0, negative values and NaN all give 1. A fraction is cut
// off, 2.9 becoming 2, and the upper limit is applied before the cast, so even infinity converts
// to a valid integer.
std::int64_t requested_quantity(double case_batch_quantity)
{
    if (!(case_batch_quantity >= 1.0)) {
        return 1;
    }
    return static_cast<std::int64_t>(std::min(std::trunc(case_batch_quantity), MAX_BATCH_QUANTITY));
}

// Written as a negated test so that NaN ends up as 0 along with negative values.
double clamped_buffer(double buffer)
{
    if (!(buffer >= 0.0)) {
        return 0.0;
    }
    return std::min(buffer, MAX_PRICE_BUFFER_PERCENT);
}

// Rejects absent, zero, negative, infinite and NaN values. Grouping lets only offers with such a
// price through, which is why later code reads `buy_price` unchecked and may divide by it.
bool is_price(const std::optional<double>& value)
{
    return value && std::isfinite(*value) && *value > 0.0;
}

// The units an offer stands for: its count, at least one.
std::int64_t offer_units(const Candidate& offer)
{
    return std::max<std::int64_t>(1, offer.available_quantity.value_or(0));
}

// Expects b to be zero or more, since a negative b would overflow the subtraction; `offer_units`
// returns at least 1.
std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    return a > max - b ? max : a + b;
}

// How many units at `price` fit into what is left of the budget, when that is fewer
// than `wanted`.
std::int64_t affordable(std::int64_t wanted, double budget_left, double price)
{
    // In doubles 0.30 / 0.10 comes out just under 3 and would be floored to 2; the small addition
    // brings it back to 3.
    const double units = std::floor((std::max(0.0, budget_left) + BUDGET_EPSILON) / price);
    // The comparison is made in double, so a quotient too large for an integer is never cast.
    return units < static_cast<double>(wanted) ? static_cast<std::int64_t>(units) : wanted;
}

std::string buffer_label(double buffer)
{
    return "МИН. +" + fixed_point_text(buffer, 1) + "%";
}

// `available` counts what the market offers, `quantity` what the batch would buy of it, and
// `total` is the cost of that quantity. A quantity of 0 means that nothing could be bought.
struct Batch
{
    std::int64_t available = 0;
    std::int64_t quantity = 0;
    double total = 0.0;
    std::string quality;
};

// Buys from the cheapest offer upwards. With 2 units at 1.00 and 5 at 1.20, a request for 4 takes
// 2 + 2 for 4.40, an average of 1.10. With a budget of 3.50 the second offer has 1.50 left, enough
// for 1 unit, so the batch holds 3 units for 3.20.
Batch exact_batch(const std::vector<Candidate*>& offers, std::int64_t requested, double budget)
{
    Batch batch;
    batch.quality = BATCH_QUALITY_EXACT;
    // Counted in a pass of its own because the buying loop below may stop before the last offer.
    for (const Candidate* offer : offers) {
        batch.available = saturating_add(batch.available, offer_units(*offer));
    }
    for (const Candidate* offer : offers) {
        const double price = *offer->buy_price;
        std::int64_t take = std::min(offer_units(*offer), requested - batch.quantity);
        if (budget > 0.0) {
            take = affordable(take, budget - batch.total, price);
        }
        // The offers are sorted by price, so once one unit no longer fits the budget, no later
        // offer can fit either.
        if (take <= 0) {
            break;
        }
        batch.quantity += take;
        batch.total += price * static_cast<double>(take);
        if (batch.quantity >= requested) {
            break;
        }
    }
    return batch;
}

// Applies one unit price to the whole batch. With a cheapest price of 2.00, a 5 % buffer and no
// API estimate the unit costs 2.10; for 10 requested and 6 available units the total is 12.60. A
// budget of 10 would cut that to 4 units for 8.40.
Batch estimated_batch(const std::vector<Candidate*>& offers, std::int64_t requested, double budget, double buffer)
{
    Batch batch;
    // Aggregate rows each report the market's whole count; adding them up would
    // count the same units twice.
    for (const Candidate* offer : offers) {
        batch.available = std::max(batch.available, offer_units(*offer));
    }

    const double cheapest = *offers.front()->buy_price;
    double unit_price = cheapest;
    // A single unit can be had at the cheapest price itself, so neither an estimate nor the buffer
    // is applied.
    if (requested <= 1) {
        batch.quality = BATCH_QUALITY_BEST_PRICE;
    } else {
        std::optional<double> estimate;
        // Keeps the lowest valid estimate among the offers; invalid ones are ignored.
        for (const Candidate* offer : offers) {
            if (is_price(offer->estimated_average_price)) {
                estimate
                    = std::min(estimate.value_or(*offer->estimated_average_price), *offer->estimated_average_price);
            }
        }
        if (estimate) {
            // An average cannot lie below the cheapest unit, so an estimate of 1.90 against a
            // cheapest price of 2.00 is raised to 2.00.
            unit_price = std::max(cheapest, *estimate);
            batch.quality = BATCH_QUALITY_API_ESTIMATE;
        } else {
            unit_price = cheapest * (1.0 + buffer / 100.0);
            batch.quality = buffer_label(buffer);
        }
    }

    batch.quantity = std::min(requested, batch.available);
    // A budget of 0 stands for no limit.
    if (budget > 0.0) {
        batch.quantity = affordable(batch.quantity, budget, unit_price);
    }
    batch.total = unit_price * static_cast<double>(batch.quantity);
    return batch;
}

// Prices one group; its offers are sorted by price, cheapest first, and the cheapest
// is moved into the record.
std::optional<Candidate> priced_group(std::vector<Candidate*>& offers, double case_batch_quantity, double budget,
                                      double buffer)
{
    Candidate& cheapest = *offers.front();

    // Only items detected as cases are bought in batches; anything else is priced as one unit,
    // whatever quantity is set.
    const std::int64_t requested = detect_category(trim_blanks(*cheapest.name)) == ITEM_CATEGORY_CASES
        ? requested_quantity(case_batch_quantity)
        : 1;
    // One offer without exact depth is enough to make the whole group an estimate, because its
    // count may overlap with the others'.
    const bool exact = std::all_of(offers.begin(), offers.end(),
                                   [](const Candidate* offer) { return offer->depth_mode == "exact"; });

    const Batch batch
        = exact ? exact_batch(offers, requested, budget) : estimated_batch(offers, requested, budget, buffer);
    // Drops groups where the budget does not cover one unit or the cost has overflowed, and
    // guarantees the division by the quantity below.
    if (batch.quantity <= 0 || !(batch.total > 0.0) || !std::isfinite(batch.total)) {
        return std::nullopt;
    }

    std::vector<double> benchmarks;
    for (const Candidate* offer : offers) {
        if (is_price(offer->benchmark)) {
            benchmarks.push_back(*offer->benchmark);
        }
    }
    // Price and rate are read before the move; after it the group's cheapest offer must not be
    // used any more.
    const double cheapest_price = *cheapest.buy_price;
    const double rate = cheapest.currency_rate_to_eur.value_or(1.0);

    Candidate record = std::move(cheapest);
    const double average = batch.total / static_cast<double>(batch.quantity);
    // The average takes the place of the offer's price, so whoever reads `buy_price` sees the
    // batch price; the lowest single price is kept in the next field.
    record.buy_price = average;
    record.cheapest_buy_price = cheapest_price;
    record.available_quantity = batch.available;
    record.volume = batch.available;
    record.batch_target_quantity = requested;
    record.batch_quantity = batch.quantity;
    // A partly filled batch is still returned, only marked: 3 of 4 units gives false.
    record.batch_complete = batch.quantity >= requested;
    record.batch_average_buy_price = average;
    record.batch_total_cost = batch.total;
    record.batch_data_quality = batch.quality;
    // Stored for each estimated group; the quality label tells whether the buffer entered the
    // price.
    record.batch_price_buffer_percent = exact ? 0.0 : buffer;

    // Converts the average back with the cheapest offer's rate: an average of 1.10 at a rate of
    // 0.5 gives 2.20. A missing rate counts as 1, and an unusable one leaves the average as it is.
    record.original_buy_price = std::isfinite(rate) && rate > 0.0 ? average / rate : average;
    // Without any valid benchmark in the group, the record keeps the value of its cheapest offer.
    if (!benchmarks.empty()) {
        record.benchmark = median(std::move(benchmarks));
    }
    return record;
}

} // namespace

std::vector<Candidate> build_batch_candidates(std::vector<Candidate> candidates, double case_batch_quantity,
                                              double case_batch_budget, double case_batch_price_buffer,
                                              const BatchGroupFilter& keep)
{
    // Built with push_back because an initializer list would copy all the candidates instead of
    // moving them.
    std::vector<std::vector<Candidate>> lists;
    lists.push_back(std::move(candidates));
    return build_batch_candidates(std::move(lists), case_batch_quantity, case_batch_budget, case_batch_price_buffer,
                                  keep);
}

// Owns the candidates for the whole run. The groups point into these lists, so no list may grow,
// shrink or be reordered until the records are built.
std::vector<Candidate> build_batch_candidates(std::vector<std::vector<Candidate>> candidate_lists,
                                              double case_batch_quantity, double case_batch_budget,
                                              double case_batch_price_buffer, const BatchGroupFilter& keep)
{
    const double buffer = clamped_buffer(case_batch_price_buffer);
    // A negative or NaN budget fails the comparison and becomes 0, which means no limit.
    const double budget = case_batch_budget > 0.0 ? case_batch_budget : 0.0;

    // Groups in order of first appearance; the key carries the market's length so
    // that no market and name pair can run into another.
    std::vector<std::vector<Candidate*>> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    std::size_t offer_count = 0;
    for (const auto& list : candidate_lists) {
        offer_count += list.size();
    }
    // The number of offers is an upper bound for the number of groups, so the map does not rehash
    // while it fills.
    group_of.reserve(offer_count);
    std::string key;
    for (auto& list : candidate_lists) {
        for (Candidate& candidate : list) {
            if (!candidate.marketplace || !candidate.name || !is_price(candidate.buy_price)) {
                continue;
            }
            const auto market = trim_blanks(*candidate.marketplace);
            const auto name = trim_blanks(*candidate.name);
            if (market.empty() || name.empty()) {
                continue;
            }
            // Market "AB" with name "C" gives "2:ABC", while market "A" with name "BC" gives
            // "1:ABC", so the two stay apart.
            key.assign(std::to_string(market.size())).append(1, ':').append(market).append(name);
            // The size before insertion is the index the new group will get, so the emplace_back
            // must follow directly whenever the key is new.
            const auto [found, added] = group_of.try_emplace(key, groups.size());
            if (added) {
                groups.emplace_back();
            }
            groups[found->second].push_back(&candidate);
        }
    }

    std::vector<Candidate> records;
    if (!keep) {
        records.reserve(groups.size());
    }
    for (auto& offers : groups) {
        // Stable, so among equal prices the offer that came first in the lists stays in front and
        // lends its other fields to the record. The price check during grouping keeps NaN out,
        // which would break the ordering.
        std::stable_sort(offers.begin(), offers.end(),
                         [](const Candidate* a, const Candidate* b) { return *a->buy_price < *b->buy_price; });
        // The filter sees the cheapest offer with its own price, before any batch price is
        // calculated.
        if (keep && !keep(*offers.front())) {
            continue;
        }
        // Each candidate belongs to exactly one group, so moving one out here cannot affect a
        // later group.
        if (auto record = priced_group(offers, case_batch_quantity, budget, buffer)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

} // namespace vintrel
