#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "net/json_reader.h"
#include "shell/text.h"

namespace vintrel {

struct CurrencyConversion;
class ItemCatalog;

// Limits and lifetimes of a scan. Seconds are wall-clock seconds as clock::now()
// gives them; percentages are plain numbers. The Steam price lifetime,
// STEAM_CACHE_SECONDS, lives with its cache in engine/response_cache.h.

// Distinct item names priced directly on Steam per scan.
inline constexpr int STEAM_CHECK_LIMIT = 30;
// Selected exact items queried per scan from markets that are asked item by item.
inline constexpr int EXACT_ITEM_QUERY_LIMIT = 30;
// Above this difference between Steam and reference price a listing is flagged...
inline constexpr double STEAM_REFERENCE_WARN_PERCENT = 3.0;
// ...and above this one it is dropped.
inline constexpr double STEAM_REFERENCE_REJECT_PERCENT = 7.0;
inline constexpr int REFERENCE_MAX_AGE_HOURS = 24;
inline constexpr double SKINSTRACK_CACHE_SECONDS = 57600.0;
// What the free SkinsTrack key allows per month.
inline constexpr int SKINSTRACK_MONTHLY_LIMIT = 50;
inline constexpr int DMARKET_MAX_PAGES = 5;
inline constexpr int WHITE_MARKET_MAX_SNAPSHOT_AGE_MINUTES = 60;
inline constexpr int SHADOWPAY_MAX_GENERIC_PAGES = 3;
inline constexpr double CSFLOAT_DEPTH_CACHE_SECONDS = 60.0;
inline constexpr double SKINBARON_DEPTH_CACHE_SECONDS = 60.0;
inline constexpr int SKINBARON_SEARCH_PAGE_SIZE = 100;
inline constexpr int SKINBARON_MAX_SEARCH_PAGES = 10;

// A web API address: the service's base address (an Endpoints setting, so tests can
// point it at a loopback server) and a fixed path. The address is looked up on every
// url() call, never kept.
struct ServicePath
{
    std::string_view service_id;
    std::string_view path;

    std::string url() const;
};

inline constexpr ServicePath MARKET_CSGO_PRICES_URL {"market_csgo_api", "/api/v2/prices/EUR.json"};
inline constexpr ServicePath MARKET_CSGO_LIST_OFFERS_URL {"market_csgo_api",
                                                          "/api/v2/search-list-items-by-hash-name-all"};
inline constexpr ServicePath SKINPORT_ITEMS_URL {"skinport_api", "/v1/items"};
inline constexpr ServicePath CSFLOAT_LISTINGS_URL {"csfloat_api", "/api/v1/listings"};
inline constexpr ServicePath SKINBARON_API_URL {"skinbaron_api", ""};
inline constexpr std::string_view SKINBARON_SEARCH_PATH = "/Search";
inline constexpr std::string_view SKINBARON_PRICE_LIST_PATH = "/GetPriceList";
// DMarket signs the path and query apart from the host, hence the split.
inline constexpr ServicePath DMARKET_API_URL {"dmarket_api", ""};
inline constexpr std::string_view DMARKET_OFFERS_PATH = "/marketplace-api/v2/offers";
inline constexpr ServicePath SIH_ITEMS_URL {"sih_api", "/api/v1/get-items"};
inline constexpr ServicePath WAXPEER_PRICES_URL {"waxpeer_api", "/v1/prices"};
inline constexpr ServicePath WAXPEER_MASS_INFO_URL {"waxpeer_api", "/v1/mass-info"};
inline constexpr ServicePath WHITE_MARKET_PRICES_URL {"white_market_api", "/v1/prices/730.json"};
// The price export's own address with ".meta.json" appended.
inline constexpr ServicePath WHITE_MARKET_META_URL {"white_market_api", "/v1/prices/730.json.meta.json"};
inline constexpr ServicePath SHADOWPAY_ITEMS_URL {"shadowpay_api", "/api/v2/merchant/items"};
inline constexpr ServicePath SHADOWPAY_BALANCE_URL {"shadowpay_api", "/api/v2/merchant/balance"};
inline constexpr ServicePath SKINSTRACK_FREE_ITEMS_URL {"skinstrack_api", "/v2/free/items"};
inline constexpr ServicePath STEAM_PRICE_URL {"steam_community", "/market/priceoverview/"};

// Links.

// The item's Steam Community Market page; the name is percent-encoded as one path
// segment (a space as %20, "/", "|" and parentheses encoded too).
std::string steam_market_url(std::string_view market_hash_name);
// The market's own search page for the item, or a web search for "{market} {name}"
// when `market` is no market's name.
std::string marketplace_search_url(std::string_view market, std::string_view name);
// Waxpeer's item page slug: lower case, every run of other characters than a-z and
// 0-9 as one "-", no "-" at either end.
std::string waxpeer_slug(std::string_view name);

// Parsers. Prices and counts arrive as JSON numbers or as text in several national
// formats. None of these throws, whatever the input; a result is always finite.

// A price text of Steam's price overview ("1.234,56€", "0,03€", "1,--€") in euros,
// or nullopt when it is no number. A JSON number is taken as it is; null, booleans,
// lists and maps are absent.
std::optional<double> parse_euro_price(std::string_view text);
std::optional<double> parse_euro_price(const nlohmann::json& value);

// A count: a JSON integer as it is; anything else is read as text, all of whose
// digits are joined ("1 234 шт." gives 1234, "-5" gives 5). Null, no digit, or more
// digits than an int64 holds give 0.
std::int64_t parse_int(std::string_view text);
std::int64_t parse_int(const nlohmann::json& value);
// The same for a member of a shaped list (absent reads as null).
std::int64_t parse_int(const ShapedValue& value);

// A number above 0 or nullopt. A map yields the first of its `price`, `value`,
// `amount`, `steam` that does; text yields its first number after the comma and
// point rule ("USD 12.5 approx" gives 12.5, "2,5" gives 2.5).
std::optional<double> parse_positive_number(std::string_view text);
std::optional<double> parse_positive_number(const nlohmann::json& value);
std::optional<double> parse_positive_number(const ShapedValue& value);

// The smallest buy price a record may carry. No market sells below a cent, and a
// price near zero (5e-324 reads as a positive number) would give a boundless return.
inline constexpr double MIN_BUY_PRICE = 0.01;
// A euro buy price an offer may be listed with: at least MIN_BUY_PRICE and not above
// the scan's maximum, and finite.
bool usable_buy_price(double euros, double maximum_price);

// |live - reference| in percent of the live price; 0 when either price is not above 0.
double price_difference_percent(double live_price, double reference_price);

// An ISO 8601 date, with an optional time of day and zone, as read_iso_stamp reads it.
struct IsoStamp
{
    // The date and time as written, counted as seconds since the epoch as if in UTC.
    double seconds = 0.0;
    // Seconds east of UTC, when the text names its zone.
    std::optional<int> utc_offset;

    // The moment meant, a time without zone taken as UTC.
    double utc_seconds() const noexcept { return seconds - utc_offset.value_or(0); }
};

// The one reader of ISO 8601 times in the program: "2024-01-01",
// "2024-01-01T10:00:00.5Z", "2024-01-01 10:00+02:00", "2024-01-01T10:00+0200".
// "T", "t" or a blank separate date and time; "Z" and "z" both mean UTC, as the
// internet's profile of ISO 8601 has it. nullopt for any other text.
std::optional<IsoStamp> read_iso_stamp(std::string_view text);

// Whole minutes from an ISO 8601 time ("2024-01-01T10:00:00Z"; no zone means UTC) to
// now, 0 for a time in the future, nullopt when the text is no such time.
std::optional<std::int64_t> reference_age_minutes(std::string_view text);
std::optional<std::int64_t> reference_age_minutes(const nlohmann::json& value);

// Texts held as std::string or literals would convert to both of the above. A null
// pointer (also a literal 0, which picks these) reads as an empty text.
inline std::optional<double> parse_euro_price(const std::string& text)
{
    return parse_euro_price(std::string_view(text));
}
inline std::optional<double> parse_euro_price(const char* text)
{
    return parse_euro_price(text ? std::string_view(text) : std::string_view());
}
inline std::int64_t parse_int(const std::string& text)
{
    return parse_int(std::string_view(text));
}
inline std::int64_t parse_int(const char* text)
{
    return parse_int(text ? std::string_view(text) : std::string_view());
}
inline std::optional<double> parse_positive_number(const std::string& text)
{
    return parse_positive_number(std::string_view(text));
}
inline std::optional<double> parse_positive_number(const char* text)
{
    return parse_positive_number(text ? std::string_view(text) : std::string_view());
}
inline std::optional<std::int64_t> reference_age_minutes(const std::string& text)
{
    return reference_age_minutes(std::string_view(text));
}
inline std::optional<std::int64_t> reference_age_minutes(const char* text)
{
    return reference_age_minutes(text ? std::string_view(text) : std::string_view());
}

// The member `key` of a JSON object; nullptr when absent or when `object` is no object.
const nlohmann::json* json_member(const nlohmann::json& object, const char* key);

// A name or id as markets send it, either way: a JSON string's own text, or a
// number's digits as the JSON library writes them ("12", "7.5"), kept in `scratch`.
// Empty for nullptr and for any other value. Not trimmed.
std::string_view text_or_number(const nlohmann::json* value, std::string& scratch);
// The same for a member of a shaped list; empty where it is absent.
std::string_view text_or_number(const ShapedValue& value, std::string& scratch);

// A market's "success" flag read as loosely as the markets write it: missing, null,
// false, 0 and empty values are no success.
bool answer_succeeded(const nlohmann::json& body);

// Copies a EUR conversion into the five currency keys of a candidate.
void conversion_fields(Candidate& candidate, const CurrencyConversion& conversion);

// Classification.

struct ItemNameParts
{
    std::string name;
    // The wear name, or "—" when the name carries none.
    std::string condition;
    bool stattrak = false;
};

// The wear ("Field-Tested") and StatTrak flag of a Steam market hash name.
ItemNameParts split_item_name(std::string_view market_hash_name);
// The StatTrak flag alone, without a copy of the name.
bool is_stattrak_name(std::string_view market_hash_name);

// One of the seven category identifiers: the item catalog's category when the catalog
// knows the name, otherwise by the name's own shape (star items, capsules, cases,
// agents), "Скины" by default.
std::string detect_category(std::string_view name);
// The same against a given catalog.
std::string detect_category(std::string_view name, const ItemCatalog& catalog);
// The same without a copy, for the tests a scan asks about every offer: a view of the
// catalog's text or of a constant, valid as long as the catalog.
std::string_view category_of(std::string_view name, const ItemCatalog& catalog);
// Whether a category is chosen item by item (EXACT_ITEM_CATEGORIES: all but cases).
bool is_exact_item_category(std::string_view category);

// The middle value, or the mean of the two middle values; 0 for no values.
double median(std::vector<double> values);

// "A" (500 and more) down to "E" (below 1).
std::string liquidity_grade(std::int64_t volume);
// 1 to 5: one point each for volume >= 20, volume >= 100, price gap >= 20 % and >= 35 %.
int deal_rating(std::int64_t volume, double price_gap);

} // namespace vintrel
