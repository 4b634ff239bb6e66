#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "net/http_client.h"
#include "net/json_reader.h"

namespace vintrel {

// Which offers of a list a scan can use, told by the item's name alone. A list market
// given a sieve makes no record for a name the sieve refuses and counts the offer
// instead, so a scan of cases never builds records for the hundred thousand skins of
// the lists.
//
// The scan groups offers by trimmed name and judges a group by its cheapest offer's
// own spelling. A name with blanks at either end is therefore always let through, and
// the names left out are remembered (by hash) so that the scan can tell whether some
// name let through belongs to the same group as one left out; only then could the
// sieve have changed a group, and the scan asks for the list again without it.
class OfferSieve
{
public:
    explicit OfferSieve(std::function<bool(std::string_view name)> wanted);

    // Whether the record of an offer that is certain to be made otherwise is to be made.
    bool keep(std::string_view name);
    // Offers left out so far.
    std::int64_t left_out() const { return m_left_out; }
    // Whether some offer among `offers` has a name with blanks at its ends whose
    // trimmed form (or one of the same hash) was left out.
    bool may_have_split_a_group(const std::vector<Candidate>& offers);

private:
    std::function<bool(std::string_view)> m_wanted;
    // Hashes of the names left out, in the order met; sorted when first asked about,
    // since a list leaves out tens of thousands and a set would allocate for each.
    std::vector<std::size_t> m_left_out_names;
    bool m_sorted = true;
    std::int64_t m_left_out = 0;
};

// One marketplace behind a common face: it turns the market's web API into
// Candidate records, one per offer or one per item with the market's lowest price.
// Adapters only read; none of them buys, sells or changes anything on a market.
//
// Every record carries name, marketplace, buy_price (euros, above 0 and not above
// the scan's maximum), volume, available_quantity, depth_mode, market_url,
// benchmark and the five currency keys. A failure that makes the market unusable
// throws (MarketError with the market's own Russian message, or an HTTP client
// error); a single malformed entry is skipped.
class MarketProvider
{
public:
    explicit MarketProvider(std::string name, HttpClient& http = HttpClient::shared());
    virtual ~MarketProvider();
    MarketProvider(const MarketProvider&) = delete;
    MarketProvider& operator=(const MarketProvider&) = delete;

    const std::string& name() const { return m_name; }

    // The market's general offers up to maximum_price (euros).
    virtual std::vector<Candidate> fetch_candidates(double maximum_price) = 0;

    // The sieve fetch_candidates may leave offers out by (none: every offer). The scan
    // sets it for one fetch on the market's own thread; markets with short lists
    // ignore it.
    void set_offer_sieve(OfferSieve* sieve) { m_sieve = sieve; }

protected:
    HttpClient& http() const { return m_http; }
    OfferSieve* offer_sieve() const { return m_sieve; }

private:
    std::string m_name;
    HttpClient& m_http;
    OfferSieve* m_sieve = nullptr;
};

// An adapter that can be asked for the offers of named items: the order-book depth
// of the user's selected cases, or the user's exact items in the comparison mode.
// It returns "exact" records, one per offer, for the given names only, so that the
// batch builder can walk the order book from the cheapest offer upward.
// target_quantity is the number of units the batch builder wants per name; markets
// whose depth query has no use for it ignore it.
class CaseDepthProvider
{
public:
    virtual ~CaseDepthProvider() = default;
    virtual std::vector<Candidate> fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                                    int target_quantity = 1)
        = 0;
};

// What one answer of a market may hold: its bytes after content decoding (a larger
// answer fails the request) and, once parsed, its values. Each fits the market's
// real answers several times over, and together they keep any answer's document to
// a few hundred megabytes, whatever its shape.
struct AnswerLimits
{
    std::size_t max_bytes;
    JsonReadLimits json;
};

// A whole price list: the largest real one is about 15 MB; Skinport's 25,000 items are
// 625,000 values. Twice that in bytes keeps the worst shapes (one huge string, long
// names that all become records) under half a gigabyte once parsed.
inline constexpr AnswerLimits PRICE_LIST_ANSWER {std::size_t {32} << 20, {.max_depth = 64, .max_values = 1'500'000}};
// One page of offers (50 to 100 listings, a few hundred kilobytes).
inline constexpr AnswerLimits OFFER_PAGE_ANSWER {std::size_t {8} << 20, {.max_depth = 64, .max_values = 300'000}};
// A small answer: a balance, a metadata file.
inline constexpr AnswerLimits SMALL_ANSWER {std::size_t {1} << 20, {.max_depth = 64, .max_values = 20'000}};

// Sends a request that carries a key (in a header value, a query value or the body)
// and then overwrites every header value, query value and the body, whether the
// request succeeded or not, so that no copy of the key outlives it in freed memory.
HttpResponse send_with_key(HttpClient& http, HttpRequest& request);

// The answer's body as JSON within the limits; InvalidJsonError "{market} вернул
// ответ, который не является JSON: {address}" when it is none, or one naming its
// size when it holds more than the limits allow.
nlohmann::json parse_answer(const HttpResponse& response, std::string_view market, const JsonReadLimits& limits);

// The names of a depth query that are not empty, in the set's (sorted) order.
std::vector<const std::string*> non_empty_names(const std::set<std::string>& names);

// A price limit as the depth caches key it: six decimals, so that limits that
// differ only in the last bits of a double share one entry.
std::string cache_key_price(double maximum_price);

} // namespace vintrel
