#include "markets/white_market.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "storage/item_catalog.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "White.Market";
constexpr double METADATA_TIMEOUT_SECONDS = 20.0;
constexpr double SNAPSHOT_TIMEOUT_SECONDS = 60.0;
constexpr double CACHE_SECONDS = 180.0;

constexpr const char* NO_METADATA_MESSAGE = "White.Market не вернул метаданные свежести выгрузки.";
constexpr const char* NO_SNAPSHOT_TIME_MESSAGE = "White.Market не указал время снимка data_as_of.";
constexpr const char* UNKNOWN_FORMAT_MESSAGE = "White.Market вернул ответ неизвестного формата.";

// The members of a snapshot entry this adapter reads, by their place in SNAPSHOT_ENTRY.
enum SnapshotMember : std::size_t {
    NAME,
    PRICE,
    PAINT_INDEX,
    PRODUCT_PAINT_INDEX,
    COUNT,
    MARKET_PRODUCT_COUNT,
    MARKET_PRODUCT_LINK
};
const JsonShape SNAPSHOT_ENTRY {{{"market_hash_name"},
                                 {"price"},
                                 {"paint_index"},
                                 {"product_paint_index"},
                                 {"count"},
                                 {"market_product_count"},
                                 {"market_product_link"}}};
const JsonShape SNAPSHOT_SHAPE {{}, &SNAPSHOT_ENTRY};

// A text field as the export wrote it, trimmed: a text, or a number's own digits
// (kept in `scratch`); empty for anything else.
std::string_view text_of(const ShapedValue& value, std::string& scratch)
{
    return trim_blanks(text_or_number(value, scratch));
}

// The member `key` of an entry, or `fallback` when the entry has no `key` at all (a
// null `key` is kept).
const ShapedValue& field_or(const ShapedList& list, std::size_t entry, SnapshotMember key, SnapshotMember fallback)
{
    const auto& value = list.member(entry, key);
    return value.present() ? value : list.member(entry, fallback);
}

// The item's paint index as text, so that 415 and "415" are one index; empty when
// the item has none (absent, null, empty, 0 or "0").
std::string paint_index(const nlohmann::json& value)
{
    if (value.is_string()) {
        const auto text = trim_blanks(value.get_ref<const std::string&>());
        return text == "0" ? std::string() : std::string(text);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number == 0 ? std::string() : std::to_string(number);
    }
    if (value.is_number()) {
        return value.get<double>() == 0.0 ? std::string() : value.dump();
    }
    return {};
}

std::string paint_index(const ShapedList& list, std::size_t entry)
{
    const auto& value = field_or(list, entry, PAINT_INDEX, PRODUCT_PAINT_INDEX);
    if (value.is_text()) {
        const auto text = trim_blanks(value.text());
        return text == "0" ? std::string() : std::string(text);
    }
    return value.present() ? paint_index(value.to_json()) : std::string();
}

// The entries whose name is listed with more than one distinct paint index: one name
// stands for different skins there, so its lowest price cannot be told apart. The
// entries are sorted by name (by its hash first), so only a name listed more than
// once has its paint indexes read, and no name sent as text is copied.
class AmbiguousNames
{
public:
    explicit AmbiguousNames(const ShapedList& list)
        : m_marked(list.size(), false)
    {
        struct Named
        {
            std::size_t hash;
            std::string_view name;
            std::size_t entry;
        };
        std::vector<Named> named;
        named.reserve(list.size());
        // Names sent as numbers are kept as text here, where the views can point.
        std::deque<std::string> number_names;
        std::string scratch;
        for (std::size_t entry = 0; entry < list.size(); ++entry) {
            if (!list.is_object(entry)) {
                continue;
            }
            const auto& name_field = list.member(entry, NAME);
            if (!name_field.present()) {
                continue;
            }
            std::string_view name = text_of(name_field, scratch);
            if (name.empty()) {
                continue;
            }
            if (!name_field.is_text()) {
                name = number_names.emplace_back(name);
            }
            named.push_back({std::hash<std::string_view> {}(name), name, entry});
        }
        std::sort(named.begin(), named.end(), [](const Named& left, const Named& right) {
            return left.hash != right.hash ? left.hash < right.hash : left.name < right.name;
        });
        for (auto first = named.begin(); first != named.end();) {
            const auto last = std::find_if(first + 1, named.end(), [&](const Named& other) {
                return other.hash != first->hash || other.name != first->name;
            });
            if (last - first > 1 && has_two_paint_indexes(list, first, last)) {
                for (auto at = first; at != last; ++at) {
                    m_marked[at->entry] = true;
                }
            }
            first = last;
        }
    }

    bool marked(std::size_t entry) const { return m_marked[entry]; }

private:
    template <typename Iterator>
    static bool has_two_paint_indexes(const ShapedList& list, Iterator first, Iterator last)
    {
        std::string seen;
        for (auto at = first; at != last; ++at) {
            auto index = paint_index(list, at->entry);
            if (index.empty()) {
                continue;
            }
            if (seen.empty()) {
                seen = std::move(index);
            } else if (index != seen) {
                return true;
            }
        }
        return false;
    }

    std::vector<bool> m_marked;
};

// The fields every record of a snapshot shares.
Candidate snapshot_prototype(std::int64_t age_minutes)
{
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = "aggregate_min";
    prototype.benchmark = std::nullopt;
    prototype.market_snapshot_age_minutes = age_minutes;
    return prototype;
}

} // namespace

WhiteMarketProvider::WhiteMarketProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> WhiteMarketProvider::fetch_candidates(double maximum_price)
{
    // Checked on every call: a cached metadata answer still ages with the clock.
    const auto metadata = fetch_public_json(MARKET_NAME, WHITE_MARKET_META_URL.url(), {}, {}, METADATA_TIMEOUT_SECONDS,
                                            CACHE_SECONDS, http());
    const auto age = snapshot_age_minutes(*metadata);
    const auto snapshot = fetch_public_list(MARKET_NAME, WHITE_MARKET_PRICES_URL.url(), {}, {},
                                            SNAPSHOT_TIMEOUT_SECONDS, CACHE_SECONDS, http(), snapshot_shape());
    return parse_snapshot(*snapshot, maximum_price, age, offer_sieve());
}

const NamedJsonShape& WhiteMarketProvider::snapshot_shape()
{
    static const NamedJsonShape shape {"white-market-snapshot", SNAPSHOT_SHAPE};
    return shape;
}

std::int64_t WhiteMarketProvider::snapshot_age_minutes(const nlohmann::json& metadata)
{
    if (!metadata.is_object()) {
        throw MarketError(NO_METADATA_MESSAGE);
    }
    const auto* data_as_of = json_member(metadata, "data_as_of");
    const auto age = data_as_of == nullptr ? std::nullopt : reference_age_minutes(*data_as_of);
    if (!age) {
        throw MarketError(NO_SNAPSHOT_TIME_MESSAGE);
    }
    if (*age > WHITE_MARKET_MAX_SNAPSHOT_AGE_MINUTES) {
        throw MarketError("White.Market выгрузка устарела: снимку " + std::to_string(*age)
                          + " мин. Ожидается новое обновление.");
    }
    return *age;
}

std::vector<Candidate> WhiteMarketProvider::parse_snapshot(const nlohmann::json& body, double maximum_price,
                                                           std::int64_t age_minutes, OfferSieve* sieve)
{
    return parse_snapshot(*ShapedList::of(body, SNAPSHOT_SHAPE), maximum_price, age_minutes, sieve);
}

std::vector<Candidate> WhiteMarketProvider::parse_snapshot(const ShapedList& list, double maximum_price,
                                                           std::int64_t age_minutes, OfferSieve* sieve)
{
    if (list.root() != ShapedList::Root::list) {
        throw MarketError(UNKNOWN_FORMAT_MESSAGE);
    }
    const AmbiguousNames ambiguous(list);
    UsdPrices rate(snapshot_prototype(age_minutes));
    // White.Market's page does not depend on the item.
    const std::string market_page = marketplace_search_url(MARKET_NAME, "");
    std::vector<Candidate> records;
    records.reserve(list_reserve(list.size()));
    std::string scratch;
    for (std::size_t item = 0; item < list.size(); ++item) {
        if (!list.is_object(item)) {
            continue;
        }
        const auto& name_field = list.member(item, NAME);
        const auto& price_field = list.member(item, PRICE);
        if (!name_field.present() || !price_field.present()) {
            continue;
        }
        const std::string_view name = text_of(name_field, scratch);
        const auto price = parse_positive_number(price_field);
        if (name.empty() || !price) {
            continue;
        }
        if (ambiguous.marked(item) && category_of(name, item_catalog()) != ITEM_CATEGORY_CASES) {
            continue;
        }
        const double dollars = *price;
        const auto euros = rate.to_eur(dollars);
        if (!euros || !usable_buy_price(*euros, maximum_price)) {
            continue;
        }
        if (sieve != nullptr && !sieve->keep(name)) {
            continue;
        }

        const auto& count_field = field_or(list, item, COUNT, MARKET_PRODUCT_COUNT);
        const std::int64_t count = std::max<std::int64_t>(1, count_field.present() ? parse_int(count_field) : 0);
        // Only a text can be a page address.
        const auto& link_field = list.member(item, MARKET_PRODUCT_LINK);
        const std::string_view link = link_field.is_text() ? trim_blanks(link_field.text()) : std::string_view();

        Candidate& record = records.emplace_back(rate.record(dollars));
        record.name = std::string(name);
        record.buy_price = *euros;
        record.volume = count;
        record.available_quantity = count;
        record.market_url = link.empty() ? market_page : std::string(link);
    }
    return records;
}

} // namespace vintrel
