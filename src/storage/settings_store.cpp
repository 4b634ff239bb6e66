/*
 * Keeps the settings in one JSON file and turns whatever it holds into a complete map of known
 * keys. Reading runs from read_stored through tame_huge_numbers and the JSON parser to
 * build_settings, which converts, clamps or falls back key by key, so a bad value costs only
 * itself. A missing or unusable file is replaced by the defaults under a file lock, the unusable
 * one being renamed first. Writing goes through settings_json_text and an atomic replace, with no
 * range checks. The typed getters at the end convert nothing, so they suit a map that is already
 * normalised.
 */
#include "storage/settings_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "currency/display_currency.h"
#include "shell/app_paths.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "shell/file_lock.h"
#include "storage/case_catalog.h"
#include "storage/interface_options.h"

#include <fcntl.h>
#include <locale.h>

namespace fs = std::filesystem;

namespace vintrel {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view CUSTOM_ITEM_ID_PREFIX = "custom_";
constexpr std::string_view DEFAULT_ITEM_NAME_PREFIX = "Пункт ";
constexpr std::array<std::string_view, 3> MARKET_BROWSERS = {"edge", "chrome", "system"};
constexpr std::size_t QUOTA_MONTH_LENGTH = 7;
constexpr std::size_t QUOTA_KEY_ID_LENGTH = 32;

// One row of the formula table. The same rows supply the default items and the conversion of the
// flat `formula_...` keys, so a changed percent alters both.
struct FormulaItemDefault
{
    std::string_view id;
    std::string_view name;
    double percent;
    // The flat settings key that legacy_formula_items reads the percent from when `formula_items`
    // is absent or not a list.
    std::string_view legacy_key;
};

// Row order is the order of the produced items. The id `withdrawal_fee` is compared as text in
// legacy_formula_items, so renaming it in one place alone would disconnect its enabled switch.
constexpr std::array<FormulaItemDefault, 4> FORMULA_ITEM_DEFAULTS = {{
    {"steam_fee", "Комиссия Steam", STEAM_FEE, "formula_steam_fee"},
    {"steam_purchase", "Потеря при покупке скина в Steam", AVERAGE_SPREAD, "formula_steam_purchase"},
    {"market_sale_fee", "Продажа на маркете", MARKET_FEE, "formula_market_sale_fee"},
    {"withdrawal_fee", "Вывод средств с маркета", WITHDRAWAL_FEE, "formula_withdrawal_fee"},
}};

// ---- reading stored values -------------------------------------------------------

const Json* find_value(const Json& object, std::string_view key)
{
    // A value of another type reads as an object without the key. The returned pointer leads into
    // `object` and must not be used after that value changes.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// Reads any JSON value as a yes or no: zero, null and an empty text or container are false. A text
// counts by its length alone, so "0" is true.
bool truthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    case Json::value_t::binary:
        return !value.get_binary().empty();
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    }
    return false;
}

// The fallback is for a missing key only. A key that is present with null gives false even where
// the fallback is true.
bool truthy_or(const Json& object, std::string_view key, bool fallback)
{
    const Json* value = find_value(object, key);
    return value ? truthy(*value) : fallback;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// strtod in the "C" locale, whatever locale the interface has set for numbers.
double parse_c_double(const std::string& text)
{
    // Created once on first use and kept for the life of the process. No end pointer is requested
    // below, so the text must already have passed the syntax check in decimal_text_value.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text.c_str(), nullptr, c_locale);
}

// A decimal number with optional sign, fraction and exponent, white space around it
// allowed. "nan", "inf" and hexadecimal floats are not numbers a user types into a
// settings file, so they read as not convertible. Out-of-range values become an
// infinity or zero, which the range checks then handle.
std::optional<double> decimal_text_value(std::string_view raw)
{
    const std::string_view text = trim_white_space(raw);
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    // Digits before and after the point are counted together, so "5." and ".5" are accepted while
    // "." and "-" are not.
    std::size_t mantissa_digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        ++pos;
        ++mantissa_digits;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) {
            ++pos;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) {
        return std::nullopt;
    }
    // An exponent mark needs at least one digit after it: "1e5" passes, "1e" and "1e+" do not.
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
        std::size_t exponent_digits = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            ++pos;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return std::nullopt;
        }
    }
    // Anything left over, such as the comma in "12,5", makes the whole text unusable instead of
    // yielding its leading number.
    if (pos != text.size()) {
        return std::nullopt;
    }
    return parse_c_double(std::string(text));
}

// A plain integer with optional sign and white space around it; values beyond the
// 64-bit range saturate, which no range check can tell from the exact value.
std::optional<std::int64_t> integer_text_value(std::string_view raw)
{
    const std::string_view text = trim_white_space(raw);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; pos < text.size(); ++pos) {
        if (!is_digit(text[pos])) {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tests whether magnitude * 10 + digit would pass the limit without computing it, since
        // unsigned arithmetic would wrap. After an overflow the loop still goes on, so that a
        // later non-digit rejects the text.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The magnitude of the smallest value, 2^63, is one above `max`, so "-9223372036854775808"
    // takes this branch and still comes out exact. Past this point the negation cannot overflow.
    if (saturated || magnitude > static_cast<std::uint64_t>(max)) {
        return negative ? std::numeric_limits<std::int64_t>::min() : max;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

// A JSON number, a boolean (as 1 or 0) or a text holding a decimal number.
std::optional<double> to_float(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // std::clamp would let a NaN through, because its comparisons are all false, so NaN
        // becomes no value and the fallback applies. Infinities pass and are clamped.
        return std::isnan(number) ? std::nullopt : std::optional<double>(number);
    }
    case Json::value_t::string:
        return decimal_text_value(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

// A JSON number with its fraction cut toward zero, a boolean (as 1 or 0) or a text
// holding a plain integer.
std::optional<std::int64_t> to_int(const Json& value)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // A number above the signed range becomes the maximum instead of turning negative in the
        // cast; the callers' limits then cut it down.
        return number > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float: {
        // Truncation comes first, so the bounds below are tested on the very value that is cast:
        // 99.9 becomes 99.
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number)) {
            return std::nullopt;
        }
        // 2^63 is exactly representable; anything at or beyond it saturates.
        if (number >= 9223372036854775808.0) {
            return max;
        }
        // Strictly less, because -2^63 itself fits. Casting a double outside the target range is
        // undefined behaviour, so both tests must stay ahead of the cast.
        if (number < -9223372036854775808.0) {
            return min;
        }
        return static_cast<std::int64_t>(number);
    }
    case Json::value_t::string:
        return integer_text_value(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

// Lists and objects have no sensible text form for a text setting, so they read as
// empty and the key's own fallback applies.
std::string to_text(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return json_float_text(value.get<double>());
    default:
        return {};
    }
}

// A missing key, null and a container all give an empty text, so callers need just one test to
// choose their default.
std::string text_of(const Json& object, std::string_view key)
{
    const Json* value = find_value(object, key);
    return value ? to_text(*value) : std::string();
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // Bytes of the form 10xxxxxx continue a character; any other byte starts one. The cut
        // falls right before the start of the first surplus character, so none is split: with
        // `count` 2, three two-byte letters yield four bytes.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count) {
                return std::string(text.substr(0, pos));
            }
            ++seen;
        }
    }
    return std::string(text);
}

// Negative zero is a valid clamp result but reads oddly in the file.
double without_negative_zero(double value)
{
    // -0.0 compares equal to 0.0, so this test catches both and returns the positive one.
    return value == 0.0 ? 0.0 : value;
}

// A missing or unconvertible value gives the fallback, while one out of range goes to the nearer
// limit. With limits 0 and 100, "abc" gives the fallback and 250 gives 100.
double float_setting(const Json& object, std::string_view key, double fallback, double low, double high)
{
    const Json* stored = find_value(object, key);
    const std::optional<double> value = stored ? to_float(*stored) : std::nullopt;
    return without_negative_zero(std::clamp(value.value_or(fallback), low, high));
}

// Works like float_setting, but a stored text has to be a plain integer: "20.5" gives the
// fallback, whereas the number 20.5 is cut to 20.
std::int64_t int_setting(const Json& object, std::string_view key, std::int64_t fallback, std::int64_t low,
                         std::int64_t high)
{
    const Json* stored = find_value(object, key);
    const std::optional<std::int64_t> value = stored ? to_int(*stored) : std::nullopt;
    return std::clamp(value.value_or(fallback), low, high);
}

// ---- the individual keys ---------------------------------------------------------

Json string_list(auto&& names)
{
    Json list = Json::array();
    for (const auto& name : names) {
        list.push_back(std::string(name));
    }
    return list;
}

Json default_market_pages()
{
    Json pages = Json::object();
    for (auto& [market, url] : default_market_urls()) {
        pages[market] = std::move(url);
    }
    return pages;
}

// The names of `known` that occur among the text entries of `stored`, in the order of `known`.
template <typename Names>
Json known_names_in_order(const Json& stored, const Names& known)
{
    // The set removes repeats, and its transparent comparison lets `contains` take a known name in
    // its own type.
    std::set<std::string, std::less<>> present;
    for (const auto& entry : stored) {
        if (entry.is_string()) {
            present.insert(entry.get<std::string>());
        }
    }
    Json result = Json::array();
    // Walking `known` and not `stored` fixes the order and drops unknown names: stored C, X, A
    // against known A, B, C gives A, C.
    for (const auto name : known) {
        if (present.contains(name)) {
            result.push_back(std::string(name));
        }
    }
    return result;
}

// A stored list wins even when it is empty or names no known market, which leaves no market
// enabled. Defaults apply only to a missing key or a value of another type.
Json load_enabled_markets(const Json& stored)
{
    const Json* value = find_value(stored, "enabled_markets");
    if (!value) {
        return known_names_in_order(string_list(DEFAULT_ENABLED_MARKETS), DEFAULT_MARKETS);
    }
    if (!value->is_array()) {
        return string_list(DEFAULT_ENABLED_MARKETS);
    }
    return known_names_in_order(*value, DEFAULT_MARKETS);
}

bool is_web_address(std::string_view text)
{
    // Only the comparison uses the lowered copy, so an upper-case scheme is accepted and the
    // caller stores the address as typed.
    const std::string lowered = ascii_lower(text);
    return lowered.starts_with("https://") || lowered.starts_with("http://");
}

Json load_market_urls(const Json& stored)
{
    // Starting from the default pages gives every known market an address. Stored entries replace
    // them one at a time; an entry for an unknown market, or one that is not a web address,
    // changes nothing.
    Json pages = default_market_pages();
    const Json* value = find_value(stored, "market_urls");
    if (!value || !value->is_object()) {
        return pages;
    }
    for (const auto& [market, url] : value->items()) {
        if (!pages.contains(market) || !url.is_string()) {
            continue;
        }
        const std::string_view trimmed = trim_white_space(url.get_ref<const std::string&>());
        if (is_web_address(trimmed)) {
            pages[market] = std::string(trimmed);
        }
    }
    return pages;
}

// The stored texts as they stand (unknown names, order and repeats kept). Entries that
// are not text can never name a category; dropping them also keeps a hand-edited,
// deeply nested list from growing the next saved file quadratically.
Json load_enabled_categories(const Json& stored)
{
    const Json* value = find_value(stored, "enabled_categories");
    // An empty list is still a list and stays empty; only a missing key or another type brings
    // back the full set.
    if (!value || !value->is_array()) {
        return string_list(SUPPORTED_CATEGORIES);
    }
    Json categories = Json::array();
    for (const auto& entry : *value) {
        if (entry.is_string()) {
            categories.push_back(entry);
        }
    }
    return categories;
}

Json load_selected_cases(const Json& stored)
{
    const Json* value = find_value(stored, "selected_cases");
    // Unlike the categories, stored case names are filtered by CASE_NAMES, put in its order and
    // stripped of repeats. An empty list again stays empty.
    if (!value || !value->is_array()) {
        return string_list(CASE_NAMES);
    }
    return known_names_in_order(*value, CASE_NAMES);
}

Json load_selected_market_items(const Json& stored)
{
    Json result = Json::array();
    const Json* value = find_value(stored, "selected_market_items");
    if (!value || !value->is_array()) {
        return result;
    }
    std::set<std::string, std::less<>> taken;
    // The limit counts stored positions, not accepted names, so skipped entries use it up too and
    // the work stays bounded however long the list is.
    const std::size_t examined = std::min(value->size(), static_cast<std::size_t>(MAX_SELECTED_MARKET_ITEMS));
    for (std::size_t i = 0; i < examined; ++i) {
        const Json& entry = (*value)[i];
        if (!entry.is_string()) {
            continue;
        }
        std::string name
            = first_characters(trim_white_space(entry.get_ref<const std::string&>()), MAX_MARKET_ITEM_NAME_LENGTH);
        // Repeats are judged after trimming and cutting, so two long names that differ only past
        // the length limit become one, and the first keeps its place. The set takes a copy, which
        // leaves `name` free to be moved into the list.
        if (name.empty() || !taken.insert(name).second) {
            continue;
        }
        result.push_back(std::move(name));
    }
    return result;
}

Json load_manual_case_prices(const Json& stored)
{
    Json prices = Json::object();
    const Json* value = find_value(stored, "manual_case_prices");
    if (!value || !value->is_object()) {
        return prices;
    }
    for (const auto& [name, price] : value->items()) {
        const std::optional<double> number = to_float(price);
        // Zero, negative and unreadable prices are left out, so a name that is present has a price
        // above zero. Names are not compared with CASE_NAMES. An infinity from the text "1e400" is
        // cut to the maximum.
        if (number && *number > 0.0) {
            prices[name] = std::min(*number, MAX_MANUAL_CASE_PRICE);
        }
    }
    return prices;
}

Json load_quota_remaining(const Json& stored)
{
    const Json* value = find_value(stored, "skinstrack_quota_remaining");
    // Null is the result for no usable value and is kept distinct from 0. Booleans are refused
    // first, because to_int would read them as 1 or 0.
    if (!value || value->is_boolean()) {
        return nullptr;
    }
    const std::optional<std::int64_t> number = to_int(*value);
    if (!number) {
        return nullptr;
    }
    return std::clamp<std::int64_t>(*number, 0, 1000000);
}

Json formula_item(std::string_view id, std::string_view name, double percent, bool enabled)
{
    // Each inner pair begins with a text, which is what makes the JSON library build an object
    // here and not an array of arrays. The keys keep this order in the file.
    return Json {{"id", std::string(id)}, {"name", std::string(name)}, {"percent", percent}, {"enabled", enabled}};
}

// Starts from an empty object and takes over only the keys named here, so an unknown stored key is
// gone once the result is saved. A new setting must be added here, or a stored value for it would
// be dropped on load.
Json build_settings(const Json& stored)
{
    Json settings = Json::object();

    std::string language = ascii_lower(trim_white_space(text_of(stored, "language")));
    settings["language"] = is_supported_language_code(language) ? language : std::string(DEFAULT_LANGUAGE);

    const Json* currency = find_value(stored, "display_currency");
    settings["display_currency"] = currency ? normalize_display_currency(*currency) : std::string("EUR");
    settings["interface_theme"] = std::string(normalize_theme(text_of(stored, "interface_theme")));
    settings["enabled_markets"] = load_enabled_markets(stored);
    settings["market_urls"] = load_market_urls(stored);

    // The browser name has to match exactly. Unlike the language, it is neither trimmed nor
    // lowered, so "Chrome" gives the default.
    std::string browser = text_of(stored, "market_browser");
    const bool known_browser
        = std::find(MARKET_BROWSERS.begin(), MARKET_BROWSERS.end(), browser) != MARKET_BROWSERS.end();
    settings["market_browser"] = known_browser ? browser : std::string(DEFAULT_MARKET_BROWSER);
    std::string profile(trim_white_space(text_of(stored, "market_browser_profile")));
    settings["market_browser_profile"] = profile.empty() ? std::string(DEFAULT_MARKET_BROWSER_PROFILE) : profile;

    settings["enabled_categories"] = load_enabled_categories(stored);
    settings["include_stattrak"] = truthy_or(stored, "include_stattrak", true);
    settings["use_direct_steam"] = truthy_or(stored, "use_direct_steam", true);
    settings["formula_steam_fee"] = float_setting(stored, "formula_steam_fee", STEAM_FEE, 0.0, 100.0);
    settings["formula_steam_purchase"] = float_setting(stored, "formula_steam_purchase", AVERAGE_SPREAD, 0.0, 100.0);
    settings["formula_market_sale_fee"] = float_setting(stored, "formula_market_sale_fee", MARKET_FEE, 0.0, 100.0);
    settings["formula_withdrawal_fee"] = float_setting(stored, "formula_withdrawal_fee", WITHDRAWAL_FEE, 0.0, 100.0);
    settings["formula_include_withdrawal"] = truthy_or(stored, "formula_include_withdrawal", true);

    const Json* items = find_value(stored, "formula_items");
    // A stored list is used even when empty, which gives a formula without items. Only when there
    // is no list are the items derived from the flat `formula_...` keys.
    settings["formula_items"]
        = items && items->is_array() ? normalize_formula_items(*items) : legacy_formula_items(stored);

    settings["selected_cases"] = load_selected_cases(stored);
    settings["selected_market_items"] = load_selected_market_items(stored);
    settings["manual_case_prices"] = load_manual_case_prices(stored);
    settings["use_manual_case_prices"] = truthy_or(stored, "use_manual_case_prices", true);
    settings["auto_fill_manual_case_prices"] = truthy_or(stored, "auto_fill_manual_case_prices", false);
    settings["case_batch_quantity"] = int_setting(stored, "case_batch_quantity", 100, 1, 10000);
    settings["case_batch_budget"] = float_setting(stored, "case_batch_budget", 0.0, 0.0, 1000000.0);
    settings["case_batch_require_full"] = truthy_or(stored, "case_batch_require_full", false);
    settings["case_batch_price_buffer"] = float_setting(stored, "case_batch_price_buffer", 5.0, 0.0, 50.0);
    settings["minimum_profit"] = float_setting(stored, "minimum_profit", DEFAULT_MIN_PROFIT, -100.0, 100.0);
    settings["maximum_price"] = float_setting(stored, "maximum_price", DEFAULT_MAX_PRICE, 0.0, 100000000.0);
    settings["auto_refresh"] = truthy_or(stored, "auto_refresh", false);
    // The limits correct a value and do not reject it: a stored 5 becomes 15, and 86400 becomes
    // 3600.
    settings["refresh_seconds"] = int_setting(stored, "refresh_seconds", DEFAULT_REFRESH_SECONDS, 15, 3600);
    settings["results_live_panel_height"] = int_setting(stored, "results_live_panel_height", 88, 0, 500);
    settings["skinstrack_quota_remaining"] = load_quota_remaining(stored);
    settings["skinstrack_quota_limit"] = int_setting(stored, "skinstrack_quota_limit", 50, 1, 1000000);
    // Trimmed and shortened only. The form of the text is not checked, so code that reads it
    // cannot count on a valid month.
    settings["skinstrack_quota_month"]
        = first_characters(trim_white_space(text_of(stored, "skinstrack_quota_month")), QUOTA_MONTH_LENGTH);
    settings["skinstrack_quota_key_id"]
        = first_characters(trim_white_space(text_of(stored, "skinstrack_quota_key_id")), QUOTA_KEY_ID_LENGTH);
    return settings;
}

// ---- reading and writing the file ------------------------------------------------

bool is_number_char(char c)
{
    // Accepts the characters of a number in any order, so a malformed run such as "1-2" stays one
    // token, fails decimal_text_value and is copied unchanged for the parser to reject.
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The JSON reader rejects a number beyond the double range (1e400) as an error of the
// whole document. Such a number is only ever a hand-edited absurdity in one value, so
// it is read as the largest finite double instead: every range check then treats it
// as it would treat infinity, and the rest of the file survives.
std::string tame_huge_numbers(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // Strings are copied whole so that digits inside them are not rewritten. A backslash skips
        // the next character as well, so an escaped quote does not end the string. The `min`
        // covers text that stops inside a string, where `end` may have run past the size.
        if (c == '"') {
            std::size_t end = pos + 1;
            while (end < text.size() && text[end] != '"') {
                end += text[end] == '\\' ? 2 : 1;
            }
            end = std::min(end + 1, text.size());
            result.append(text, pos, end - pos);
            pos = end;
            continue;
        }
        if (c == '-' || is_digit(c)) {
            std::size_t end = pos + 1;
            while (end < text.size() && is_number_char(text[end])) {
                ++end;
            }
            const std::string token = text.substr(pos, end - pos);
            const auto number = decimal_text_value(token);
            // 1e400 converts to infinity and is replaced. Every other token keeps its own
            // spelling, so ordinary numbers lose no digits here.
            if (number && std::isinf(*number)) {
                result += *number < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308";
            } else {
                result += token;
            }
            pos = end;
            continue;
        }
        result += c;
        ++pos;
    }
    return result;
}

// Containers nested deeper than this are dropped while reading. No setting looks
// below the third level, and the ordered object copies its values whenever it grows,
// which for a hand-edited value nested thousands deep would recurse once per level.
constexpr int MAX_READ_DEPTH = 64;

// The stored object, or nullopt when the text is not a JSON object (including text
// that is not valid UTF-8, which the reader rejects inside strings and everywhere else).
std::optional<Json> parse_settings_object(const std::string& text)
{
    // The root is reported at depth 0, so containers at depths 0 to 63 are kept. Events other than
    // the start of a container are let through.
    const auto shallow_enough = [](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        return !opens || depth < MAX_READ_DEPTH;
    };
    // The last argument turns exceptions off: a syntax error gives a discarded value, which is
    // tested next.
    Json parsed = Json::parse(tame_huge_numbers(text), shallow_enough, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// Throwing stops load_locked before it writes the defaults over the file. The error code is a
// parameter because building the message could change errno.
[[noreturn]] void fail_keeping_aside(const fs::path& path, int code)
{
    throw SystemError("Не удалось отложить повреждённый файл настроек " + path.string() + ": " + std::strerror(code));
}

// Moves an unusable settings file to settings.json.bad, or to the first free
// settings.json.bad.N, so the defaults written next never destroy what the user had.
void keep_aside(const fs::path& path)
{
    constexpr int MAX_KEPT_FILES = 1000;
    for (int number = 0; number < MAX_KEPT_FILES; ++number) {
        fs::path target = path;
        // `+=` extends the file name, where `/=` would add a folder level. Number 0 gives ".bad",
        // 1 gives ".bad.1", and the last is ".bad.999".
        target += number == 0 ? ".bad" : ".bad." + std::to_string(number);
        // RENAME_NOREPLACE makes the check for a free name and the rename a single step, so a file
        // kept earlier is not overwritten even if its name was taken a moment ago.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        const int code = errno;
        if (code == EEXIST) {
            continue;
        }
        if (code == ENOENT) {
            return; // gone meanwhile: nothing left to keep
        }
        // EINVAL and ENOSYS mean that the flag or the call is not supported, and lead to the plain
        // rename below. Any other error ends the search at once.
        if (code != EINVAL && code != ENOSYS) {
            fail_keeping_aside(path, code);
        }
        // File systems without no-replace renames: check first, then rename.
        std::error_code error;
        // Looks at the link itself, so a dangling symbolic link also counts as a taken name.
        if (fs::exists(fs::symlink_status(target, error))) {
            continue;
        }
        if (::rename(path.c_str(), target.c_str()) == 0) {
            return;
        }
        fail_keeping_aside(path, errno);
    }
    // Reached when all 1000 names are taken. The settings file then stays where it was.
    fail_keeping_aside(path, EEXIST);
}

// Takes values without children only. Null reaches the default branch, and so would a container,
// which settings_json_text therefore handles before calling this.
void append_scalar(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out += json_float_text(value.get<double>());
        return;
    case Json::value_t::string:
        // A text that is not valid UTF-8 gets U+FFFD for each bad byte instead of failing the save.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    default:
        out += "null";
        return;
    }
}

void append_key(std::string& out, const std::string& key)
{
    // Passing the key through a JSON text value gets it quoted and escaped, with bad UTF-8
    // replaced as in append_scalar.
    out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ": ";
}

} // namespace

// Gives a finite double the shortest digits that read back to the same value, with a point or an
// exponent so that it is parsed as a floating-point number again. Digits and exponent are taken
// from scientific output and the point is then placed by hand. Values without a JSON form, NaN and
// the infinities, become null.
std::string json_float_text(double value)
{
    if (!std::isfinite(value)) {
        return "null";
    }
    // The shortest scientific form of a double takes about 24 characters, so the buffer suffices
    // and `error` needs no test.
    std::array<char, 64> buffer {};
    const auto [end, error]
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view shortest(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    // shortest is "[-]d[.ddd]e(+|-)dd"
    const std::size_t e = shortest.find('e');
    std::string_view mantissa = shortest.substr(0, e);
    std::string result;
    if (mantissa.starts_with('-')) {
        result += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exponent_text = shortest.substr(e + 1);
    // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
    // read.
    std::from_chars(exponent_text.data() + (exponent_text.starts_with('+') ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    // 12.5 arrives as 1.25e+01: digits 125, exponent 1, so the point follows 2 digits. 0.05
    // arrives as 5e-02 and gives -1, meaning one zero between the point and the digits.
    const int point = exponent + 1; // digits before the decimal point
    const auto count = static_cast<int>(digits.size());
    // Plain notation covers 0.0001 (point -3) up to just below 1e16. From there on, and for
    // 0.00001 (point -4), the scientific form below is used: 1e+16 and 1e-05.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            result += "0.";
            result.append(static_cast<std::size_t>(-point), '0');
            result += digits;
        } else if (point >= count) {
            // All digits lie before the point: 100000 arrives as 1e+05, so five zeros follow the
            // 1, and ".0" keeps it from being read back as an integer.
            result += digits;
            result.append(static_cast<std::size_t>(point - count), '0');
            result += ".0";
        } else {
            result += digits.substr(0, static_cast<std::size_t>(point));
            result += '.';
            result += digits.substr(static_cast<std::size_t>(point));
        }
        return result;
    }
    result += digits[0];
    if (count > 1) {
        result += '.';
        result += digits.substr(1);
    }
    result += exponent < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(std::abs(exponent));
    if (magnitude.size() < 2) {
        result += '0';
    }
    result += magnitude;
    return result;
}

// Produces JSON indented by two spaces per level, using a stack with one frame for each open
// container. Scalars and empty containers are written at once; other values push a frame, and each
// turn of the loop writes one child or closes a container. For {"a": [1]} the key is indented by
// 2, the 1 by 4, the closing bracket by 2 and the closing brace by 0.
std::string settings_json_text(const Json& root)
{
    // Written without recursion, so that no map a caller hands in can exhaust the stack.
    struct Frame
    {
        // Points into `root`, so no value is copied, and `root` must stay unchanged until the text
        // is finished.
        const Json* container;
        Json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Frame> stack;
    const auto open = [&](const Json& value) {
        if (value.is_object() || value.is_array()) {
            if (value.empty()) {
                out += value.is_object() ? "{}" : "[]";
                return;
            }
            out += value.is_object() ? '{' : '[';
            stack.push_back({&value, value.cbegin(), true});
            return;
        }
        append_scalar(out, value);
    };
    open(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::size_t depth = stack.size();
        if (frame.next == frame.container->cend()) {
            out += '\n';
            // One level less than the children, so the closing bracket lines up with the line that
            // opened the container.
            out.append(2 * (depth - 1), ' ');
            out += frame.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!frame.first) {
            out += ',';
        }
        frame.first = false;
        out += '\n';
        out.append(2 * depth, ' ');
        if (frame.container->is_object()) {
            append_key(out, frame.next.key());
        }
        const Json& child = *frame.next;
        // Advanced before the child is opened, so that the parent resumes at the following entry
        // once the child's frame is popped.
        ++frame.next;
        open(child); // may grow the stack, so `frame` is not used after this
    }
    return out;
}

Json DEFAULT_FORMULA_ITEMS()
{
    Json items = Json::array();
    for (const auto& item : FORMULA_ITEM_DEFAULTS) {
        items.push_back(formula_item(item.id, item.name, item.percent, true));
    }
    return items;
}

// The complete map written when there is no usable file. Keys and order match build_settings,
// which holds its own fallbacks for keys missing from an existing file, so a default has to be
// changed in both places.
SettingsMap DEFAULT_SETTINGS()
{
    return SettingsMap {
        {"language", std::string(DEFAULT_LANGUAGE)},
        {"display_currency", "EUR"},
        {"interface_theme", std::string(DEFAULT_THEME)},
        {"enabled_markets", string_list(DEFAULT_ENABLED_MARKETS)},
        {"market_urls", default_market_pages()},
        {"market_browser", std::string(DEFAULT_MARKET_BROWSER)},
        {"market_browser_profile", std::string(DEFAULT_MARKET_BROWSER_PROFILE)},
        {"enabled_categories", string_list(SUPPORTED_CATEGORIES)},
        {"include_stattrak", true},
        {"use_direct_steam", true},
        {"formula_steam_fee", STEAM_FEE},
        {"formula_steam_purchase", AVERAGE_SPREAD},
        {"formula_market_sale_fee", MARKET_FEE},
        {"formula_withdrawal_fee", WITHDRAWAL_FEE},
        {"formula_include_withdrawal", true},
        {"formula_items", DEFAULT_FORMULA_ITEMS()},
        {"selected_cases", string_list(CASE_NAMES)},
        {"selected_market_items", Json::array()},
        {"manual_case_prices", Json::object()},
        {"use_manual_case_prices", true},
        {"auto_fill_manual_case_prices", false},
        {"case_batch_quantity", 100},
        {"case_batch_budget", 0.0},
        {"case_batch_require_full", false},
        {"case_batch_price_buffer", 5.0},
        {"minimum_profit", DEFAULT_MIN_PROFIT},
        {"maximum_price", DEFAULT_MAX_PRICE},
        {"auto_refresh", false},
        {"refresh_seconds", DEFAULT_REFRESH_SECONDS},
        {"results_live_panel_height", 88},
        {"skinstrack_quota_remaining", nullptr},
        {"skinstrack_quota_limit", 50},
        {"skinstrack_quota_month", ""},
        {"skinstrack_quota_key_id", ""},
    };
}

Json legacy_formula_items(const Json& stored)
{
    Json items = Json::array();
    for (const auto& item : FORMULA_ITEM_DEFAULTS) {
        const double percent = float_setting(stored, item.legacy_key, item.percent, 0.0, 100.0);
        // Only the withdrawal item depends on a switch; the others come out enabled. With
        // `formula_include_withdrawal` false the list still has four items, the last one disabled.
        const bool enabled = item.id != "withdrawal_fee" || truthy_or(stored, "formula_include_withdrawal", true);
        items.push_back(formula_item(item.id, item.name, percent, enabled));
    }
    return items;
}

Json normalize_formula_items(const Json& stored)
{
    Json items = Json::array();
    if (!stored.is_array()) {
        return items;
    }
    std::set<std::string, std::less<>> used_ids;
    // The limit counts entries examined, not items kept, as it does for the market items.
    const std::size_t examined = std::min(stored.size(), static_cast<std::size_t>(MAX_FORMULA_ITEMS));
    for (std::size_t index = 0; index < examined; ++index) {
        const Json& entry = stored[index];
        if (!entry.is_object()) {
            continue;
        }
        // Numbered by stored position, counting skipped entries: if the first entry is not an
        // object, the second still gets number 2.
        const std::string number = std::to_string(index + 1);

        std::string name = first_characters(trim_white_space(text_of(entry, "name")), MAX_FORMULA_ITEM_NAME_LENGTH);
        if (name.empty()) {
            name = std::string(DEFAULT_ITEM_NAME_PREFIX) + number;
        }

        // A missing or unreadable percent means 0. No default is taken from the formula table,
        // since an entry need not match one of its rows.
        const Json* stored_percent = find_value(entry, "percent");
        const double percent = without_negative_zero(
            std::clamp(stored_percent ? to_float(*stored_percent).value_or(0.0) : 0.0, 0.0, 100.0));

        std::string id(trim_white_space(text_of(entry, "id")));
        // Keeps the ids unique, with the first holder keeping its own. A second "fee" at position
        // 3 becomes "custom_3"; if an earlier entry already has that id, the counter tries
        // "custom_3_2", then "custom_3_3".
        if (id.empty() || used_ids.contains(id)) {
            id = std::string(CUSTOM_ITEM_ID_PREFIX) + number;
            for (int counter = 2; used_ids.contains(id); ++counter) {
                id = std::string(CUSTOM_ITEM_ID_PREFIX) + number + "_" + std::to_string(counter);
            }
        }
        used_ids.insert(id);

        items.push_back(formula_item(id, name, percent, truthy_or(entry, "enabled", true)));
    }
    return items;
}

namespace {

// The usable stored object, or nullopt when there is no file (`missing`) or the file
// cannot be used. A file far larger than any the program writes (2000 item names and
// a few hundred case prices stay well below one megabyte) is not read at all: parsing
// a hundred megabytes would take minutes and most of a gigabyte.
std::optional<Json> read_stored(const fs::path& path, bool& missing)
{
    std::error_code error;
    // Does not follow a symbolic link, so a dangling one counts as present and is kept aside, not
    // treated as a missing file.
    const auto status = fs::symlink_status(path, error);
    missing = status.type() == fs::file_type::not_found;
    if (missing) {
        return std::nullopt;
    }
    const auto size = fs::file_size(path, error);
    // A failed size query decides nothing: the read is tried anyway and its result counts.
    if (!error && size > MAX_SETTINGS_FILE_BYTES) {
        return std::nullopt;
    }
    const std::optional<std::string> text = read_file(path);
    // Oversized, unreadable and unparsable files all end as nullopt with `missing` false, which is
    // what sends them to keep_aside.
    return text ? parse_settings_object(*text) : std::nullopt;
}

void write_settings(const fs::path& path, const SettingsMap& settings)
{
    ensure_user_data_dir();
    write_file_atomically(path, settings_json_text(settings));
}

// Load for a caller that holds the settings lock: writes the defaults when the file is
// missing, keeps an unusable one aside first.
SettingsMap load_locked(const fs::path& path)
{
    bool missing = false;
    // Reads the file even if the caller has already looked, because only a state seen under the
    // lock can be relied on when the defaults are written.
    if (auto stored = read_stored(path, missing)) {
        return build_settings(*stored);
    }
    if (!missing) {
        // Must come before the write. If the file cannot be moved this throws, and the defaults
        // are not written over it.
        keep_aside(path);
    }
    SettingsMap defaults = DEFAULT_SETTINGS();
    write_settings(path, defaults);
    return defaults;
}

} // namespace

SettingsMap normalize_settings(const Json& stored)
{
    // Anything that is not an object is treated as an object without keys, so each setting gets
    // its fallback.
    return build_settings(stored.is_object() ? stored : Json::object());
}

SettingsMap load_settings()
{
    const fs::path path = settings_file();
    bool missing = false;
    // The usual case takes no lock. Writers replace the file atomically, so a reader meets either
    // the old content or the new, not a mixture.
    if (auto stored = read_stored(path, missing)) {
        return build_settings(*stored);
    }
    // Load is about to write: take the lock and look again, since another writer may
    // have replaced the file meanwhile.
    FileLock lock(path);
    return load_locked(path);
}

// Writes the map as given; values out of range are corrected when the file is next loaded. The
// lock keeps this write from landing between the read and the write of an update_settings call.
void save_settings(const SettingsMap& settings)
{
    const fs::path path = settings_file();
    FileLock lock(path);
    write_settings(path, settings);
}

// Holds one lock over reading, changing and writing, so that two updates at the same time do not
// lose each other's changes. If `change` throws, the final write is not reached.
void update_settings(const std::function<void(SettingsMap&)>& change)
{
    const fs::path path = settings_file();
    FileLock lock(path);
    // Calls load_locked and not load_settings, which may take the same lock itself.
    SettingsMap settings = load_locked(path);
    change(settings);
    write_settings(path, settings);
}

const nlohmann::ordered_json* find_setting(const nlohmann::ordered_json& map, std::string_view key)
{
    // Follows the rules of find_value: null for a missing key or a map that is not an object,
    // otherwise a pointer into `map` that must not outlive a change to it.
    if (!map.is_object()) {
        return nullptr;
    }
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

// Strict where truthy_or is lenient: a stored number or text is not converted but gives the
// fallback.
bool flag_setting(const nlohmann::ordered_json& settings, std::string_view key, bool fallback)
{
    const auto* value = find_setting(settings, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

double number_setting(const nlohmann::ordered_json& settings, std::string_view key, double fallback)
{
    const auto* value = find_setting(settings, key);
    // Whole numbers count too, so a stored 5 is returned as 5.0. A text such as "5" gives the
    // fallback.
    return value && value->is_number() ? value->get<double>() : fallback;
}

std::string text_setting(const nlohmann::ordered_json& settings, std::string_view key, std::string fallback)
{
    const auto* value = find_setting(settings, key);
    return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

// A missing key, a value of another type and an empty list all give an empty result, so a caller
// cannot tell them apart. Entries that are not text are skipped; the rest keep their order and
// repeats.
std::vector<std::string> text_list_setting(const nlohmann::ordered_json& settings, std::string_view key)
{
    std::vector<std::string> texts;
    if (const auto* value = find_setting(settings, key); value && value->is_array()) {
        for (const auto& entry : *value) {
            if (entry.is_string()) {
                texts.push_back(entry.get<std::string>());
            }
        }
    }
    return texts;
}

} // namespace vintrel
