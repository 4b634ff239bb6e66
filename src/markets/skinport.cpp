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

// The members of a list entry this adapter reads; an entry carries a dozen.
const JsonShape ITEM_ENTRY {{{"market_hash_name"}, {"min_price"}, {"quantity"}, {"item_page"}, {"market_page"}}};
const JsonShape ITEM_LIST_SHAPE {{}, &ITEM_ENTRY};

// A price as a JSON number or numeric text; nullopt for anything else.
std::optional<double> read_price(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        // The common case, read without the decimal detour: in euros at rate 1 the
        // exact conversion gives this very double back.
        const double price = value.get<double>();
        return std::isfinite(price) ? std::optional<double>(price) : std::nullopt;
    }
    if (!value.is_number() && !value.is_string()) {
        return std::nullopt;
    }
    try {
        return CurrencyConverter::decimal(value).to_double();
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The quantity: a JSON number with its fraction cut off, or text holding an integer.
// Missing counts as 0; anything else cannot be read.
std::optional<std::int64_t> read_quantity(const nlohmann::json& entry)
{
    const auto found = entry.find("quantity");
    if (found == entry.end() || found->is_null()) {
        return 0;
    }
    const auto& value = *found;
    if (value.is_number_unsigned()) {
        // Beyond int64 is more than anyone lists, and still a positive count.
        const auto number = value.get<std::uint64_t>();
        constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(number, LARGEST));
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // 2^63 itself is out of range, hence the strict bound.
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const std::string_view text = trim_blanks(value.get_ref<const std::string&>());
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
    return std::nullopt;
}

// The first of the entry's own pages that is given, else the search page.
std::string page_of(const nlohmann::json& entry, std::string_view name)
{
    for (const char* field : {"item_page", "market_page"}) {
        const auto found = entry.find(field);
        if (found != entry.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get_ref<const std::string&>();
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
    const auto body = fetch_public_json(
        MARKET_NAME, SKINPORT_ITEMS_URL.url(), {{"app_id", "730"}, {"currency", "EUR"}, {"tradable", "1"}},
        {{"Accept-Encoding", "br"}}, ITEM_LIST_TIMEOUT_SECONDS, ITEM_LIST_CACHE_SECONDS, http(), &item_list_shape());
    return parse_item_list(*body, maximum_price, offer_sieve());
}

const NamedJsonShape& SkinportProvider::item_list_shape()
{
    static const NamedJsonShape shape {"skinport-items", ITEM_LIST_SHAPE};
    return shape;
}

std::vector<Candidate> SkinportProvider::parse_item_list(const nlohmann::json& body, double maximum_price,
                                                         OfferSieve* sieve)
{
    if (!body.is_array()) {
        return {};
    }
    // Every price is in euros: one conversion gives the rate keys all records share.
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = "aggregate_min";
    prototype.benchmark = std::nullopt;
    conversion_fields(prototype, convert_to_eur(Decimal(1), "EUR"));

    std::vector<Candidate> records;
    records.reserve(bounded_reserve(body.size()));
    for (const auto& entry : body) {
        if (!entry.is_object()) {
            continue;
        }
        const auto name_field = entry.find("market_hash_name");
        if (name_field == entry.end() || !name_field->is_string()
            || name_field->get_ref<const std::string&>().empty()) {
            continue;
        }
        const auto price_field = entry.find("min_price");
        if (price_field == entry.end()) {
            continue;
        }
        const auto price = read_price(*price_field);
        if (!price || !usable_buy_price(*price, maximum_price)) {
            continue;
        }
        const auto quantity = read_quantity(entry);
        if (!quantity || *quantity <= 0) {
            continue;
        }
        const auto& name = name_field->get_ref<const std::string&>();
        if (sieve != nullptr && !sieve->keep(name)) {
            continue;
        }
        Candidate& record = records.emplace_back(prototype);
        record.name = name;
        record.buy_price = *price;
        record.original_buy_price = *price;
        record.volume = *quantity;
        record.available_quantity = *quantity;
        record.market_url = page_of(entry, name);
    }
    return records;
}

} // namespace vintrel
