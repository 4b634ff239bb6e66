#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "markets/market_provider.h"

namespace vintrel {

struct NamedJsonShape;
class ShapedList;

// White.Market: the public price snapshot (lowest price in US dollars and offer count
// per item), used only while its metadata says it is at most an hour old. A name that
// the snapshot lists with more than one paint index is ambiguous and left out, unless
// it is a case.
class WhiteMarketProvider : public MarketProvider
{
public:
    explicit WhiteMarketProvider(HttpClient& http = HttpClient::shared());

    // Checks the snapshot's age on every call (the metadata and the snapshot are each
    // kept 180 seconds by the public JSON cache) and fails with the age when it is
    // above WHITE_MARKET_MAX_SNAPSHOT_AGE_MINUTES.
    std::vector<Candidate> fetch_candidates(double maximum_price) override;

    // The snapshot's age in whole minutes from its metadata ({"data_as_of": ISO
    // time}). Throws MarketError when the metadata is no object or has no readable
    // time, or when the snapshot is too old.
    static std::int64_t snapshot_age_minutes(const nlohmann::json& metadata);
    // The records of a snapshot body (a list of items). Throws MarketError when the
    // body is not a list.
    static std::vector<Candidate> parse_snapshot(const nlohmann::json& body, double maximum_price,
                                                 std::int64_t age_minutes, OfferSieve* sieve = nullptr);
    // The same from the snapshot as snapshot_shape() keeps it.
    static std::vector<Candidate> parse_snapshot(const ShapedList& list, double maximum_price,
                                                 std::int64_t age_minutes, OfferSieve* sieve = nullptr);
    // The part of the snapshot parse_snapshot reads.
    static const NamedJsonShape& snapshot_shape();
};

} // namespace vintrel
