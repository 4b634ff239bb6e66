/*
 * Turns loosely written market data into prices, counts, timestamps, categories, links and grades.
 * The price readers choose a separator rule from the raw text, copy the wanted characters into a
 * Scratch buffer and parse that; the overloads for JSON and ShapedValue hand their text to the
 * same readers, so a price reads alike however it arrived. Input that cannot be read comes back as
 * nullopt, 0 or an empty view. A category comes from the item catalog first and from the shape of
 * the name only when the catalog does not know it. The code here holds no changing state of its
 * own.
 */
#include "engine/market_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <date/date.h>

#include "currency/currency_converter.h"
#include "net/http_client.h"
#include "shell/clock.h"
#include "shell/config.h"
#include "shell/endpoints.h"
#include "storage/item_catalog.h"

namespace vintrel {

namespace {

// The two UTF-8 bytes of U+00A0. Texts here are handled byte by byte, so this mark has to be
// matched and removed as a pair.
constexpr std::string_view NO_BREAK_SPACE = "\xC2\xA0";
constexpr std::string_view EURO_SIGN = "€";
constexpr std::string_view STATTRAK = "StatTrak™ ";
constexpr std::string_view NO_CONDITION = "—";

// Works on plain ASCII without a locale, and takes the negative char values of UTF-8 bytes, for
// which std::isdigit is undefined.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Room for a rewritten number text. Real prices fit the inline part; only odd long
// texts take the heap.
class Scratch
{
public:
    // The capacity must cover every later push, since push() does not check. The price readers
    // pass the text's length and write at most one character for each input byte.
    explicit Scratch(std::size_t capacity)
    {
        if (capacity > m_inline.size()) {
            m_heap.resize(capacity);
            m_data = m_heap.data();
        }
    }
    // m_data can point into the object's own inline array, so a copied pointer would still refer
    // to the source object.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void push(char c) { m_data[m_size++] = c; }
    // The view is valid only while this object lives.
    std::string_view view() const { return {m_data, m_size}; }

private:
    std::array<char, 96> m_inline {};
    std::string m_heap;
    char* m_data = m_inline.data();
    std::size_t m_size = 0;
};

// How a text writes its decimal separator. With both marks, the later one is the
// decimal point ("1.234,56" is European, "1,234.56" is not); a lone comma is a
// decimal comma ("0,03").
enum class Separators { AsIs, European, DropCommas, CommasArePoints };

Separators separator_rule(std::string_view text)
{
    const auto comma = text.rfind(',');
    if (comma == std::string_view::npos) {
        return Separators::AsIs;
    }
    const auto point = text.rfind('.');
    if (point == std::string_view::npos) {
        return Separators::CommasArePoints;
    }
    return comma > point ? Separators::European : Separators::DropCommas;
}

// The character that stands for `c` under the rule; '\0' when it is dropped.
char apply_separators(char c, Separators rule)
{
    switch (rule) {
    case Separators::AsIs:
        return c;
    // The points group thousands here and disappear, and the comma becomes the point: "1.234,56"
    // turns into "1234.56".
    case Separators::European:
        return c == '.' ? '\0' : (c == ',' ? '.' : c);
    case Separators::DropCommas:
        return c == ',' ? '\0' : c;
    case Separators::CommasArePoints:
        return c == ',' ? '.' : c;
    }
    return c;
}

// Steam writes a whole-euro price as "1,--€": the position of that "--" standing in
// for the cents, if the text ends so (after blanks, no-break spaces and euro signs).
std::optional<std::size_t> dashed_cents(std::string_view text)
{
    // Repeats until a pass removes nothing, because the tails can come in any order. "1,-- €"
    // loses the euro sign in the first pass and the blank in the second.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        if (!text.empty() && is_space(text.back())) {
            text.remove_suffix(1);
            trimmed = true;
        }
        for (const auto tail : {NO_BREAK_SPACE, EURO_SIGN}) {
            if (text.ends_with(tail)) {
                text.remove_suffix(tail.size());
                trimmed = true;
            }
        }
    }
    const auto n = text.size();
    // The length test has to come first, as it keeps n - 3 and n - 4 inside the text. For "1,--" n
    // is 4 and the result is 2. Only the end was trimmed, so the position also holds in the
    // caller's full text.
    if (n >= 4 && text.ends_with("--") && (text[n - 3] == ',' || text[n - 3] == '.') && is_digit(text[n - 4])) {
        return n - 2;
    }
    return std::nullopt;
}

// The whole text as a decimal number ("-12.5", "12.", ".5"); nullopt for anything
// else, and for numbers too large to be finite.
std::optional<double> read_decimal(std::string_view text)
{
    double value = 0.0;
    const auto* const end = text.data() + text.size();
    // The fixed format takes no exponent, so "1e5" stops at the "e" and fails the whole-text test.
    // An empty text fails as well.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> finite_number(const nlohmann::json& value)
{
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<double> positive(std::optional<double> number)
{
    // A price of zero counts as no price, just like a negative one.
    return number && *number > 0.0 ? number : std::nullopt;
}

// Maps nest prices ({"price": {"amount": "2,5"}}) one or two levels deep; a deeper
// chain is no price, and the bound keeps a hostile answer from exhausting the stack.
constexpr int MAX_PRICE_NESTING = 16;

// Only objects recurse, each level adding one to depth. Starting from 0, objects at depths 0 to 15
// are opened and one at depth 16 is refused.
std::optional<double> parse_positive_number_at(const nlohmann::json& value, int depth)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return positive(finite_number(value));
    case nlohmann::json::value_t::string:
        return parse_positive_number(std::string_view(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::object:
        if (depth >= MAX_PRICE_NESTING) {
            return std::nullopt;
        }
        // The order of the keys is their priority, but a key whose value gives no positive number
        // is passed over: {"price": 0, "value": "2,5"} yields 2.5.
        for (const char* key : {"price", "value", "amount", "steam"}) {
            if (const auto found = value.find(key); found != value.end()) {
                if (auto number = parse_positive_number_at(*found, depth + 1)) {
                    return number;
                }
            }
        }
        return std::nullopt;
    default:
        // Null, booleans and lists carry no price.
        return std::nullopt;
    }
}

struct TimeOfDay
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    double fraction = 0.0;
};

// Reads exactly `width` digits at `at`, advancing it.
std::optional<int> read_fixed_digits(std::string_view text, std::size_t& at, std::size_t width)
{
    // The position moves only once all the digits have been read, so a failed read leaves it where
    // it was.
    if (at + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[at + i];
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    at += width;
    return value;
}

// Consumes the character only on a match, which lets callers try alternatives one after another
// with ||.
bool read_char(std::string_view text, std::size_t& at, char expected)
{
    if (at < text.size() && text[at] == expected) {
        ++at;
        return true;
    }
    return false;
}

// HH:MM[:SS[.fraction]]
std::optional<TimeOfDay> read_time_of_day(std::string_view text, std::size_t& at)
{
    TimeOfDay time;
    const auto hour = read_fixed_digits(text, at, 2);
    if (!hour || !read_char(text, at, ':')) {
        return std::nullopt;
    }
    const auto minute = read_fixed_digits(text, at, 2);
    if (!minute) {
        return std::nullopt;
    }
    time.hour = *hour;
    time.minute = *minute;
    if (read_char(text, at, ':')) {
        const auto second = read_fixed_digits(text, at, 2);
        if (!second) {
            return std::nullopt;
        }
        time.second = *second;
        // Either mark may open the fraction, but at least one digit must follow it. Each digit
        // weighs a tenth of the one before: ".25" adds 0.2 and then 0.05.
        if (read_char(text, at, '.') || read_char(text, at, ',')) {
            double scale = 0.1;
            const auto first = at;
            for (; at < text.size() && is_digit(text[at]); ++at) {
                time.fraction += (text[at] - '0') * scale;
                scale /= 10.0;
            }
            if (at == first) {
                return std::nullopt;
            }
        }
    }
    // The digits are range-checked together at the end. A 24:00 and a leap second written as 60
    // are both refused.
    if (time.hour > 23 || time.minute > 59 || time.second > 59) {
        return std::nullopt;
    }
    return time;
}

// "Z", "+HH:MM", "-HH:MM[:SS]" or "+HHMM" as seconds east of UTC.
std::optional<int> read_utc_offset(std::string_view text, std::size_t& at)
{
    if (read_char(text, at, 'Z') || read_char(text, at, 'z')) {
        return 0;
    }
    int sign = 0;
    if (read_char(text, at, '+')) {
        sign = 1;
    } else if (read_char(text, at, '-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const auto hours = read_fixed_digits(text, at, 2);
    if (!hours) {
        return std::nullopt;
    }
    // Seconds are looked for only when a colon followed the hours. "+0530" gives 5 * 3600 + 30 *
    // 60 = 19800; in "+0530:15" the ":15" stays unread, and read_iso_stamp then refuses the text.
    const bool extended = read_char(text, at, ':');
    const auto minutes = read_fixed_digits(text, at, 2);
    if (!minutes) {
        return std::nullopt;
    }
    int seconds = 0;
    if (extended && read_char(text, at, ':')) {
        const auto read = read_fixed_digits(text, at, 2);
        if (!read) {
            return std::nullopt;
        }
        seconds = *read;
    }
    if (*hours > 23 || *minutes > 59 || seconds > 59) {
        return std::nullopt;
    }
    return sign * (*hours * 3600 + *minutes * 60 + seconds);
}

} // namespace

// Reads a date, optionally followed by a time and then an offset, and accepts the text only if
// nothing is left over. The seconds are those of the time as written; the offset is stored beside
// them and not subtracted here.
std::optional<IsoStamp> read_iso_stamp(std::string_view text)
{
    std::size_t at = 0;
    const auto year = read_fixed_digits(text, at, 4);
    if (!year || !read_char(text, at, '-')) {
        return std::nullopt;
    }
    const auto month = read_fixed_digits(text, at, 2);
    if (!month || !read_char(text, at, '-')) {
        return std::nullopt;
    }
    const auto day = read_fixed_digits(text, at, 2);
    if (!day || *year < 1) {
        return std::nullopt;
    }
    const date::year_month_day date {date::year {*year}, date::month {static_cast<unsigned>(*month)},
                                     date::day {static_cast<unsigned>(*day)}};
    // The digits alone would allow month 13 or 30 February; the calendar check refuses them.
    if (!date.ok()) {
        return std::nullopt;
    }
    IsoStamp stamp;
    // sys_days counts days from 1970-01-01, so 1970-01-02 gives 86400 and earlier dates give
    // negative values.
    stamp.seconds = static_cast<double>(date::sys_days(date).time_since_epoch().count()) * 86400.0;
    if (at == text.size()) {
        return stamp;
    }
    if (!(read_char(text, at, 'T') || read_char(text, at, 't') || read_char(text, at, ' '))) {
        return std::nullopt;
    }
    const auto time = read_time_of_day(text, at);
    if (!time) {
        return std::nullopt;
    }
    stamp.seconds += time->hour * 3600.0 + time->minute * 60.0 + time->second + time->fraction;
    // Whatever follows the time must be one complete offset. Without an offset the field is left
    // unassigned, so a stamp lacking a zone can be told from one in UTC.
    if (at < text.size()) {
        stamp.utc_offset = read_utc_offset(text, at);
        if (!stamp.utc_offset || at != text.size()) {
            return std::nullopt;
        }
    }
    return stamp;
}

namespace {

// The length test comes first because the later subtractions are unsigned and would wrap on a
// short name. The 3 covers the blank and the two brackets; category_by_name_shape cuts off the
// same amount.
bool ends_with_wear(std::string_view name, std::string_view wear)
{
    // " (" + wear + ")"
    return name.size() >= wear.size() + 3 && name.ends_with(')') && name.substr(0, name.size() - 1).ends_with(wear)
        && name.substr(0, name.size() - wear.size() - 1).ends_with(" (");
}

std::string_view wear_of(std::string_view name)
{
    for (const auto wear : WEAR_ORDER) {
        if (ends_with_wear(name, wear)) {
            return wear;
        }
    }
    return {};
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// "Sealed Genesis Terminal" and its kin: "Sealed ", at least one character on one
// line, " Terminal".
bool is_sealed_terminal(std::string_view name)
{
    constexpr std::string_view head = "Sealed ";
    constexpr std::string_view tail = " Terminal";
    // The length test also refuses "Sealed Terminal", whose single blank would serve both head and
    // tail. It has 15 characters and 16 are taken by head and tail alone, so the middle length
    // computed below would wrap.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) {
        return false;
    }
    return !contains(name.substr(head.size(), name.size() - head.size() - tail.size()), "\n");
}

// These are searched for anywhere in the name, so more text may follow: a name with " | FBI SWAT"
// matches through " | FBI".
constexpr std::array<std::string_view, 9> AGENT_FACTIONS = {
    " | FBI",
    " | SWAT",
    " | SAS",
    " | Gendarmerie",
    " | The Professionals",
    " | Guerrilla Warfare",
    " | SEAL Frogman",
    " | NSWC SEAL",
    " | Brazilian 1st Battalion",
};

// Guesses the category from the wording alone. The tests run in order and the first match decides.
std::string_view category_by_name_shape(std::string_view market_name)
{
    // Most names carry no StatTrak mark, and are read as they stand.
    std::string stripped;
    if (market_name.find(STATTRAK) != std::string_view::npos) {
        stripped = market_name;
        // The search resumes at the place of the removal, because the text behind it has moved up
        // to there.
        for (auto at = stripped.find(STATTRAK); at != std::string::npos; at = stripped.find(STATTRAK, at)) {
            stripped.erase(at, STATTRAK.size());
        }
        // From here on the view refers to the local copy, which is why that string is declared
        // outside the if. The results are constants, so none of them points into it.
        market_name = stripped;
    }
    std::string_view name = trim_blanks(market_name);
    // The wear has to go before the tests below, since several of them look at the very end of the
    // name.
    if (const auto wear = wear_of(name); !wear.empty()) {
        name.remove_suffix(wear.size() + 3);
    }

    // Gloves and knives both carry the star, so the wording separates them; a starred name without
    // a glove word counts as a knife.
    if (name.starts_with("★")) {
        const bool gloves = contains(name, "Gloves") || contains(name, "Hand Wraps");
        return gloves ? ITEM_CATEGORY_GLOVES : ITEM_CATEGORY_KNIVES;
    }
    if (contains(name, "Souvenir Package")) {
        return ITEM_CATEGORY_SOUVENIR_PACKAGES;
    }
    if (contains(name, "Sticker Capsule") || name.ends_with(" Capsule")) {
        return ITEM_CATEGORY_CAPSULES;
    }
    if (name.ends_with(" Case") || name.ends_with(" Case 2") || name.ends_with(" Case 3") || is_sealed_terminal(name)) {
        return ITEM_CATEGORY_CASES;
    }
    if (std::any_of(AGENT_FACTIONS.begin(), AGENT_FACTIONS.end(),
                    [&](std::string_view faction) { return contains(name, faction); })) {
        return ITEM_CATEGORY_AGENTS;
    }
    // The fallback for every name that matched nothing above, an empty one included.
    return ITEM_CATEGORY_SKINS;
}

// Path and query name of a market's own search page; an empty query name means the
// page takes no search.
struct SearchPage
{
    std::string_view market;
    std::string_view path;
    std::string_view query_name;
};

// marketplace_search_url reads this table only after market_web_service has returned a service, so
// an entry here has no effect without one. Names are compared exactly, including case.
constexpr std::array<SearchPage, 8> SEARCH_PAGES = {{
    {"CSFloat", "/search", "query"},
    {"Market CSGO", "/en/", "search"},
    {"Skinport", "/market", "search"},
    {"DMarket", "/ingame-items/item-list/csgo-skins", "title"},
    {"White.Market", "/", ""},
    {"ShadowPay", "/", ""},
    {"SkinBaron", "/en/csgo", "search"},
    {"SIH Market", "/market", "search"},
}};

} // namespace

// The pointer refers into the given object and lasts only as long as that member does. A key
// holding JSON null still returns a pointer; nullptr means that the key is absent or the value is
// no object.
const nlohmann::json* json_member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The view refers either to the value's own string or to scratch, so both must outlive it. A
// second call with the same scratch can overwrite the first number's text.
std::string_view text_or_number(const nlohmann::json* value, std::string& scratch)
{
    if (value == nullptr) {
        return {};
    }
    if (const auto* text = value->get_ptr<const nlohmann::json::string_t*>()) {
        return *text;
    }
    if (value->is_number()) {
        scratch = value->dump();
        return scratch;
    }
    return {};
}

// Accepts the different ways a flag may be written: true, a number other than 0, a text that is
// not empty, or a filled list or map. A missing flag or a null one means failure.
bool answer_succeeded(const nlohmann::json& body)
{
    const nlohmann::json* flag = json_member(body, "success");
    if (flag == nullptr) {
        return false;
    }
    if (const auto* value = flag->get_ptr<const nlohmann::json::boolean_t*>()) {
        return *value;
    }
    if (flag->is_number()) {
        return flag->get<double>() != 0.0;
    }
    if (const auto* text = flag->get_ptr<const nlohmann::json::string_t*>()) {
        return !text->empty();
    }
    return flag->is_structured() && !flag->empty();
}

std::string ServicePath::url() const
{
    return Endpoints::url(service_id, path);
}

std::string steam_market_url(std::string_view market_hash_name)
{
    return Endpoints::url("steam_community", "/market/listings/730/") + encode_path_segment(market_hash_name);
}

std::string waxpeer_slug(std::string_view name)
{
    std::string slug;
    slug.reserve(name.size());
    // Remembers that other bytes were skipped. The hyphen is written only when a letter or digit
    // follows, so a run gives a single hyphen and none stands at either end: "AK-47 | Redline
    // (Field-Tested)" becomes "ak-47-redline-field-tested". The bytes of signs such as ★ and ™
    // count as a gap too.
    bool gap = false;
    for (const char raw : name) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || is_digit(c)) {
            if (gap && !slug.empty()) {
                slug += '-';
            }
            slug += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return slug;
}

std::string marketplace_search_url(std::string_view market, std::string_view name)
{
    const auto service = market_web_service(market);
    // A market without a web service of its own is looked up through a general web search for its
    // name together with the item's.
    if (service.empty()) {
        std::string query(market);
        query += ' ';
        query += name;
        return Endpoints::url("web_search", "/search") + "?q=" + form_encode(query);
    }
    // Waxpeer takes the item in the path and not as a query, so it is handled before the table.
    if (market == "Waxpeer") {
        return Endpoints::url(service, "/" + waxpeer_slug(name) + "/item");
    }
    const auto page = std::find_if(SEARCH_PAGES.begin(), SEARCH_PAGES.end(),
                                   [&](const SearchPage& entry) { return entry.market == market; });
    // The service is known but has no listed page, so the link leads to its root without the item.
    if (page == SEARCH_PAGES.end()) {
        return Endpoints::url(service, "/");
    }
    auto url = Endpoints::url(service, page->path);
    if (!page->query_name.empty()) {
        url += '?';
        url += page->query_name;
        url += '=';
        url += form_encode(name);
    }
    return url;
}

std::optional<double> parse_euro_price(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    // Both results come from the raw text, because the dash position is compared with raw indexes
    // in the loop below.
    const auto rule = separator_rule(text);
    const auto dashes = dashed_cents(text);
    // No-break spaces, euro signs and every other byte that is no digit, point or
    // minus drop out here; the separator marks sit at the same places with or
    // without them, so the rule above holds for the cleaned text too.
    Scratch cleaned(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two dashes become zeros before the filter sees them: "1,--€" is cleaned to "1.00".
        // Left as minus signs they would make read_decimal refuse the text.
        if (dashes && (i == *dashes || i == *dashes + 1)) {
            cleaned.push('0');
            continue;
        }
        const char c = apply_separators(text[i], rule);
        // Letting a minus through at any place makes a range fail: "5-10" stays "5-10" and is
        // refused, where dropping the sign would give 510.
        if (is_digit(c) || c == '.' || c == '-') {
            cleaned.push(c);
        }
    }
    return read_decimal(cleaned.view());
}

// Unlike parse_positive_number, this lets zero and negative numbers through; the caller has to
// judge them.
std::optional<double> parse_euro_price(const nlohmann::json& value)
{
    if (value.is_string()) {
        return parse_euro_price(std::string_view(value.get_ref<const std::string&>()));
    }
    if (value.is_number()) {
        return finite_number(value);
    }
    return std::nullopt;
}

// Joins all the digits of the text and skips everything else, so "1,234 sold" gives 1234. A text
// without digits gives 0.
std::int64_t parse_int(std::string_view text)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            continue;
        }
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. The limit is
        // 9223372036854775807: with 922337203685477580 read so far, a 7 still fits and an 8
        // returns 0.
        if (value > (max - digit) / 10) {
            // More digits than any real count: no count at all.
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::int64_t parse_int(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // A count above the signed range becomes 0, as it does for a text with too many digits.
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? 0
            : static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            return 0;
        }
        // The shortest decimal form without an exponent: 12.0 reads "12", 1e20 all
        // its digits. The longest double in that form (the smallest subnormal) takes
        // 327 characters.
        std::array<char, 400> text {};
        const auto [end, error]
            = std::to_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
        if (error != std::errc()) {
            return 0;
        }
        return parse_int(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
    }
    case nlohmann::json::value_t::string:
        return parse_int(std::string_view(value.get_ref<const std::string&>()));
    default:
        // Null, booleans, lists and maps are no count.
        return 0;
    }
}

// More lenient than parse_euro_price: other text may stand around the number, which need only be
// the first one found. Zero and negative results give nullopt.
std::optional<double> parse_positive_number(std::string_view text)
{
    const auto rule = separator_rule(text);
    Scratch cleaned(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips both bytes of the mark, one here and one through the loop, so digits grouped by it
        // join up: "1 234,50 €" written with a no-break space reads as 1234.5. An ordinary blank
        // is kept and ends the number.
        if (text.substr(i).starts_with(NO_BREAK_SPACE)) {
            ++i;
            continue;
        }
        if (const char c = apply_separators(text[i], rule); c != '\0') {
            cleaned.push(c);
        }
    }

    // The first "-?digits(.digits)?" in the text; only that one counts.
    const auto view = cleaned.view();
    const auto digit_at = [&](std::size_t at) { return at < view.size() && is_digit(view[at]); };
    for (std::size_t start = 0; start < view.size(); ++start) {
        std::size_t at = start;
        // A minus belongs to the number only when a digit follows directly, so "- 5" reads as 5.
        if (view[at] == '-' && digit_at(at + 1)) {
            ++at;
        }
        if (!digit_at(at)) {
            continue;
        }
        while (digit_at(at)) {
            ++at;
        }
        // The point is taken only with a digit behind it; "12." therefore reads as 12.
        if (at < view.size() && view[at] == '.' && digit_at(at + 1)) {
            ++at;
            while (digit_at(at)) {
                ++at;
            }
        }
        // The search ends at the first number even when it is unusable: "-3 or 5" gives nullopt,
        // not 5.
        return positive(read_decimal(view.substr(start, at - start)));
    }
    return std::nullopt;
}

std::optional<double> parse_positive_number(const nlohmann::json& value)
{
    return parse_positive_number_at(value, 0);
}

std::optional<double> parse_positive_number(const ShapedValue& value)
{
    // Text is read in place; numbers make no allocation as documents of their own.
    if (value.is_text()) {
        return parse_positive_number(value.text());
    }
    return parse_positive_number_at(value.to_json(), 0);
}

std::int64_t parse_int(const ShapedValue& value)
{
    if (value.is_text()) {
        return parse_int(value.text());
    }
    return parse_int(value.to_json());
}

std::string_view text_or_number(const ShapedValue& value, std::string& scratch)
{
    if (value.is_text()) {
        return value.text();
    }
    if (!value.present()) {
        return {};
    }
    // The document is gone when this returns; a number's text survives because it is written to
    // the caller's scratch.
    const auto document = value.to_json();
    return text_or_number(&document, scratch);
}

// Both limits are inclusive. The finite test also keeps out an infinite price when the maximum
// itself is infinite.
bool usable_buy_price(double euros, double maximum_price)
{
    return std::isfinite(euros) && euros >= MIN_BUY_PRICE && euros <= maximum_price;
}

// The difference is relative to the live price, so the order of the arguments matters: live 80
// against reference 100 gives 25, the reverse gives 20. Unusable prices also give 0, so a 0 does
// not prove that the two are equal.
double price_difference_percent(double live_price, double reference_price)
{
    if (!(live_price > 0.0) || !(reference_price > 0.0) || !std::isfinite(live_price)
        || !std::isfinite(reference_price)) {
        return 0.0;
    }
    return std::abs(live_price - reference_price) / live_price * 100.0;
}

// Gives whole minutes rounded down, so 119 seconds count as 1. An empty or unreadable stamp gives
// nullopt, which callers must keep apart from an age of 0.
std::optional<std::int64_t> reference_age_minutes(std::string_view text)
{
    text = trim_blanks(text);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto stamp = read_iso_stamp(text);
    if (!stamp) {
        return std::nullopt;
    }
    const double minutes = std::floor((clock::now() - stamp->utc_seconds()) / 60.0);
    // A stamp less than a minute old or in the future counts as 0 minutes, so the age is never
    // negative.
    if (!(minutes > 0.0)) {
        return 0;
    }
    // Far beyond any real age; keeps the conversion defined for any clock.
    constexpr double ceiling = 1e15;
    return static_cast<std::int64_t>(std::min(minutes, ceiling));
}

// Only text is read as a stamp; a number is not taken for epoch seconds.
std::optional<std::int64_t> reference_age_minutes(const nlohmann::json& value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    return reference_age_minutes(std::string_view(value.get_ref<const std::string&>()));
}

// Records only where the price came from: the original amount and currency, and the rate with its
// source and time. The converted price itself is not set here.
void conversion_fields(Candidate& candidate, const CurrencyConversion& conversion)
{
    candidate.original_buy_price = conversion.original_amount.to_double();
    candidate.original_currency = conversion.original_currency;
    candidate.currency_rate_to_eur = conversion.rate_to_eur.to_double();
    candidate.currency_rate_source = conversion.rate_source;
    candidate.currency_rate_updated_at = conversion.rate_updated_at;
}

// The mark counts only at the start or right after the star, whereas category_by_name_shape
// removes it wherever it stands.
bool is_stattrak_name(std::string_view market_hash_name)
{
    return market_hash_name.starts_with(STATTRAK) || market_hash_name.starts_with("★ StatTrak™ ");
}

// The name is kept whole, with its mark and wear; the other two fields are read from it without
// cutting anything off. A name without a known wear gets a dash as its condition.
ItemNameParts split_item_name(std::string_view market_hash_name)
{
    ItemNameParts parts;
    parts.name = std::string(market_hash_name);
    parts.stattrak = is_stattrak_name(market_hash_name);
    const auto wear = wear_of(market_hash_name);
    parts.condition = std::string(wear.empty() ? NO_CONDITION : wear);
    return parts;
}

std::string detect_category(std::string_view name)
{
    return detect_category(name, item_catalog());
}

// Copies the category into a string of its own, so the result does not depend on how long the
// catalog lives.
std::string detect_category(std::string_view name, const ItemCatalog& catalog)
{
    return std::string(category_of(name, catalog));
}

// An entry in the catalog always wins over the guess from the name. The view may refer to text
// held by that entry, so use it only while the catalog is alive and unchanged.
std::string_view category_of(std::string_view name, const ItemCatalog& catalog)
{
    if (const auto* item = catalog.resolve(name)) {
        return item->category;
    }
    return category_by_name_shape(name);
}

bool is_exact_item_category(std::string_view category)
{
    return std::find(EXACT_ITEM_CATEGORIES.begin(), EXACT_ITEM_CATEGORIES.end(), category)
        != EXACT_ITEM_CATEGORIES.end();
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even count the two
// middle values are averaged: {4, 1, 3, 2} gives 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The limits must stay in descending order because the first one reached decides: 100 gives B and
// 99 gives C. Zero and negative volumes give E.
std::string liquidity_grade(std::int64_t volume)
{
    if (volume >= 500) {
        return "A";
    }
    if (volume >= 100) {
        return "B";
    }
    if (volume >= 20) {
        return "C";
    }
    if (volume >= 1) {
        return "D";
    }
    return "E";
}

// Starts at 1 and adds a point for each limit reached, so passing a higher limit also earns the
// lower one's point. A volume of 120 with a gap of 25 gives 1 + 2 + 1 = 4; the result lies between
// 1 and 5.
int deal_rating(std::int64_t volume, double price_gap)
{
    int rating = 1;
    rating += volume >= 20 ? 1 : 0;
    rating += volume >= 100 ? 1 : 0;
    rating += price_gap >= 20.0 ? 1 : 0;
    rating += price_gap >= 35.0 ? 1 : 0;
    return std::min(rating, 5);
}

} // namespace vintrel
