#include "markets/skinport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "Skinport";
constexpr double ITEM_LIST_TIMEOUT_SECONDS = 50.0;
constexpr double ITEM_LIST_CACHE_SECONDS = 300.0;

// The members of a list entry this adapter reads, by their place in ITEM_ENTRY; an
// entry carries a dozen.
enum ItemMember : std::size_t { NAME, MIN_PRICE, QUANTITY, ITEM_PAGE, MARKET_PAGE };
const JsonShape ITEM_ENTRY {{{"market_hash_name"}, {"min_price"}, {"quantity"}, {"item_page"}, {"market_page"}}};
const JsonShape ITEM_LIST_SHAPE {{}, &ITEM_ENTRY};

using Kind = ShapedValue::Kind;

// A price as a JSON number or numeric text; nullopt for anything else.
std::optional<double> read_price(const ShapedValue& value)
{
    if (value.is_floating()) {
        // The common case, read without the decimal detour: in euros at rate 1 the
        // exact conversion gives this very double back.
        const double price = value.floating();
        return std::isfinite(price) ? std::optional<double>(price) : std::nullopt;
    }
    if (value.kind() != Kind::integer && value.kind() != Kind::unsigned_integer && !value.is_text()) {
        return std::nullopt;
    }
    try {
        return (value.is_text() ? CurrencyConverter::decimal(value.text())
                                : CurrencyConverter::decimal(value.to_json()))
            .to_double();
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The quantity: a JSON number with its fraction cut off, or text holding an integer.
// Missing counts as 0; anything else cannot be read.
std::optional<std::int64_t> read_quantity(const ShapedValue& value)
{
    switch (value.kind()) {
    case Kind::absent:
    case Kind::null:
        return 0;
    case Kind::unsigned_integer: {
        // Beyond int64 is more than anyone lists, and still a positive count.
        constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(value.unsigned_integer(), LARGEST));
    }
    case Kind::integer:
        return value.integer();
    case Kind::floating: {
        const double number = std::trunc(value.floating());
        // 2^63 itself is out of range, hence the strict bound.
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    case Kind::text: {
        const std::string_view text = trim_blanks(value.text());
        const char* first = text.data();
        const char* const last = text.data() + text.size();
        if (first != last && *first == '+') {
            ++first;
        }
        std::int64_t number = 0;
        const auto [stop, error] = std::from_chars(first, last, number);
        if (error != std::errc() || stop != last || first == last) {
            return std::nullopt;
        }
        return number;
    }
    default:
        return std::nullopt;
    }
}

// The first of the entry's own pages that is given, else the search page.
std::string page_of(const ShapedList& list, std::size_t entry, std::string_view name)
{
    for (const auto member : {ITEM_PAGE, MARKET_PAGE}) {
        const auto& page = list.member(entry, member);
        if (page.is_text() && !page.text().empty()) {
            return std::string(page.text());
        }
    }
    return marketplace_search_url(MARKET_NAME, name);
}

} // namespace

SkinportProvider::SkinportProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> SkinportProvider::fetch_candidates(double maximum_price)
{
    // The full list is several megabytes; Skinport sends it brotli-compressed only
    // when asked, and the HTTP client decodes it.
    const auto list = fetch_public_list(
        MARKET_NAME, SKINPORT_ITEMS_URL.url(), {{"app_id", "730"}, {"currency", "EUR"}, {"tradable", "1"}},
        {{"Accept-Encoding", "br"}}, ITEM_LIST_TIMEOUT_SECONDS, ITEM_LIST_CACHE_SECONDS, http(), item_list_shape());
    return parse_item_list(*list, maximum_price, offer_sieve());
}

const NamedJsonShape& SkinportProvider::item_list_shape()
{
    static const NamedJsonShape shape {"skinport-items", ITEM_LIST_SHAPE};
    return shape;
}

std::vector<Candidate> SkinportProvider::parse_item_list(const nlohmann::json& body, double maximum_price,
                                                         OfferSieve* sieve)
{
    return parse_item_list(*ShapedList::of(body, ITEM_LIST_SHAPE), maximum_price, sieve);
}

std::vector<Candidate> SkinportProvider::parse_item_list(const ShapedList& list, double maximum_price,
                                                         OfferSieve* sieve)
{
    if (list.root() != ShapedList::Root::list) {
        return {};
    }
    // Every price is in euros: one conversion gives the rate keys all records share.
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = "aggregate_min";
    prototype.benchmark = std::nullopt;
    conversion_fields(prototype, convert_to_eur(Decimal(1), "EUR"));

    std::vector<Candidate> records;
    records.reserve(list_reserve(list.size()));
    for (std::size_t entry = 0; entry < list.size(); ++entry) {
        if (!list.is_object(entry)) {
            continue;
        }
        const auto& name_field = list.member(entry, NAME);
        if (!name_field.is_text() || name_field.text().empty()) {
            continue;
        }
        const auto& price_field = list.member(entry, MIN_PRICE);
        if (!price_field.present()) {
            continue;
        }
        const auto price = read_price(price_field);
        if (!price || !usable_buy_price(*price, maximum_price)) {
            continue;
        }
        const auto quantity = read_quantity(list.member(entry, QUANTITY));
        if (!quantity || *quantity <= 0) {
            continue;
        }
        const std::string_view name = name_field.text();
        if (sieve != nullptr && !sieve->keep(name)) {
            continue;
        }
        Candidate& record = records.emplace_back(prototype);
        record.name = std::string(name);
        record.buy_price = *price;
        record.original_buy_price = *price;
        record.volume = *quantity;
        record.available_quantity = *quantity;
        record.market_url = page_of(list, entry, name);
    }
    return records;
}

} // namespace vintrel
