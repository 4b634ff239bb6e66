#pragma once

#include <functional>
#include <vector>

#include "engine/models.h"

namespace vintrel {

// Batch quality labels. An estimated batch priced from the lowest price plus the
// buffer reads "МИН. +{buffer}%" with the buffer to one decimal ("МИН. +5.0%").
inline constexpr const char* BATCH_QUALITY_EXACT = "ТОЧНЫЕ ОФФЕРЫ";
inline constexpr const char* BATCH_QUALITY_BEST_PRICE = "ЛУЧШАЯ ЦЕНА";
inline constexpr const char* BATCH_QUALITY_API_ESTIMATE = "ОЦЕНКА API";

// Turns the offers of one scan into one priced batch per (market, item name), in the
// order in which the groups first appear. Market and name are compared trimmed; a
// candidate with an empty market or name, or without a buy price that is a finite
// number above 0, is no offer and is left out.
//
// Cases ("Кейсы") are bought `case_batch_quantity` at a time (below 1 counts as 1, a
// fraction is cut off), every other item one at a time. A group whose offers are all
// "exact" rows is filled from its cheapest offers upward; a group with any aggregate
// row is estimated from its lowest price: as it is for one unit, from the market's own
// estimate when one is given, else plus `case_batch_price_buffer` percent (clamped to
// 0..50). A `case_batch_budget` above 0 caps the cost of every batch. A group that
// cannot afford a single unit yields no record.
//
// Each record is a copy of the group's cheapest offer with the batch keys set:
// buy_price is the batch's average unit price, benchmark the median of the group's
// benchmarks above 0 (when there are any), original_buy_price the average in the
// offer's own currency. The offers are taken over: each record is made from its
// cheapest offer without copying it.
//
// `keep`, when given, is asked about each group's cheapest offer (the offer the record
// would be made of) before the group is priced: a group it refuses yields no record.
// A scan passes the tests that depend on the name alone, so that the groups of
// items it would drop anyway cost nothing.
using BatchGroupFilter = std::function<bool(const Candidate& cheapest)>;
std::vector<Candidate> build_batch_candidates(std::vector<Candidate> candidates, double case_batch_quantity = 1,
                                              double case_batch_budget = 0.0, double case_batch_price_buffer = 5.0,
                                              const BatchGroupFilter& keep = {});

// The same over the offers of several lists taken as one, in list order (a scan's
// markets, each with its own list), without joining them first.
std::vector<Candidate> build_batch_candidates(std::vector<std::vector<Candidate>> candidate_lists,
                                              double case_batch_quantity, double case_batch_budget,
                                              double case_batch_price_buffer, const BatchGroupFilter& keep = {});

} // namespace vintrel
