/*
 * Turns euro amounts into text in the currency chosen for display, and back, using exchange rates
 * counted per one euro. Rates are looked for in memory, then in a local file, then at Coinbase,
 * and when none of these is fresh the last known ones are used however old they are. One mutex
 * covers that whole search together with the remembered snapshot and the time of the last failure.
 * The free conversion functions go through one shared converter, and formatting picks the number
 * of decimals from the size of the amount shown.
 */
#include "currency/display_currency.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/json_reader.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/endpoints.h"
#include "shell/errors.h"

namespace fs = std::filesystem;

namespace vintrel {

namespace {

using currency_detail::upper_code;

constexpr const char* COINBASE_RATES_PATH = "/v2/exchange-rates";
constexpr const char* COINBASE_SOURCE = "Coinbase";
// Label for rates loaded from the file when the file itself names no source.
constexpr const char* COINBASE_CACHE_SOURCE = "Coinbase (кэш)";
constexpr const char* NO_RATES_MESSAGE
    = "Не удалось получить курсы валют Coinbase, и сохранённого локального курса пока нет.";
constexpr const char* UNREADABLE_RATES_MESSAGE = "Не удалось прочитать курсы EUR, USD, UAH и RUB от Coinbase.";
// Coinbase answers with a few hundred rates two levels down.
constexpr JsonReadLimits COINBASE_LIMITS {.max_depth = 8, .max_values = 100'000};
// The rate file holds three members and four rates.
constexpr JsonReadLimits CACHE_FILE_LIMITS {.max_depth = 4, .max_values = 1000};

// Compares letter for letter, so the code must already be in upper case.
bool is_supported(std::string_view code)
{
    return std::find(SUPPORTED_DISPLAY_CURRENCIES.begin(), SUPPORTED_DISPLAY_CURRENCIES.end(), code)
        != SUPPORTED_DISPLAY_CURRENCIES.end();
}

// A snapshot counts as complete when each supported currency, EUR included, has a rate above zero.
// A quiet NaN compares unordered, so it fails this test just as zero does.
bool has_all_rates(const DisplayRateSnapshot& snapshot)
{
    return std::all_of(SUPPORTED_DISPLAY_CURRENCIES.begin(), SUPPORTED_DISPLAY_CURRENCIES.end(), [&](auto code) {
        const auto it = snapshot.rates_per_eur.find(std::string(code));
        return it != snapshot.rates_per_eur.end() && it->second > Decimal(0);
    });
}

bool is_fresh(const std::optional<DisplayRateSnapshot>& snapshot, double now)
{
    if (!snapshot || !has_all_rates(*snapshot)) {
        return false;
    }
    // Rates stamped in the future (the clock was set back since) are not trusted.
    const double age = now - snapshot->updated_at;
    // The upper bound is exclusive: rates exactly DISPLAY_RATE_CACHE_SECONDS old are already
    // stale.
    return age >= 0.0 && age < DISPLAY_RATE_CACHE_SECONDS;
}

// A template because json and ordered_json are unrelated types with the same interface. A value
// that is not a string, such as null or a number, gives EUR.
template <typename Json>
std::string normalize_json_currency(const Json& value)
{
    return value.is_string() ? normalize_display_currency(value.template get_ref<const std::string&>())
                             : std::string("EUR");
}

// "EUR" in any letter case, and nothing else.
bool is_euro_code(std::string_view text)
{
    return text.size() == 3 && upper_code(text) == "EUR";
}

// Minus zero equals zero, so it does not count as negative here.
bool is_negative(const Decimal& value)
{
    return value < Decimal(0);
}

Decimal absolute(const Decimal& value)
{
    return is_negative(value) ? -value : value;
}

// Adds one to a string of decimal digits.
void increment_digits(std::string& digits)
{
    // Carries from the right: "199" becomes "200". When each digit is a nine the loop runs out,
    // leaving "000" from "999", and the insertion below makes it "1000".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

// Exactly `places` decimals, rounded half to even, for amounts of any size (the
// decimal context's 28 digits would refuse a huge amount with six decimals).
std::string fixed_text(const Decimal& value, int places)
{
    // Zero never shows a minus, or a signed zero would read "+-0.00".
    std::string plain = value == Decimal(0) ? std::string("0") : value.to_plain_string();
    // The sign is set aside so that rounding works on the magnitude, which treats 2.675 and -2.675
    // alike.
    const bool negative = !plain.empty() && plain.front() == '-';
    if (negative) {
        plain.erase(0, 1);
    }
    const auto point = plain.find('.');
    // Without a point the position is npos, and substr then takes the whole text.
    std::string whole = plain.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : plain.substr(point + 1);
    const auto kept = static_cast<std::size_t>(places);
    if (fraction.size() <= kept) {
        fraction.append(kept - fraction.size(), '0');
    } else {
        // Whole part and kept digits are joined so that a carry can cross the point. For 2.675 at
        // two places the digits are "267" and "5" is dropped: an exact half after an odd digit,
        // giving 2.68. For 2.665 the last kept digit is even, so it stays 2.66.
        const std::string dropped = fraction.substr(kept);
        fraction.resize(kept);
        std::string digits = whole + fraction;
        // The search starts at the second dropped digit: in "5001" the final 1 puts the value
        // above the half, while "5" or "500" is exactly the half.
        const bool beyond_half = dropped.find_first_not_of('0', 1) != std::string::npos;
        const bool odd = (digits.back() - '0') % 2 == 1;
        if (dropped.front() > '5' || (dropped.front() == '5' && (beyond_half || odd))) {
            increment_digits(digits);
        }
        // Split from the right, since a carry may have added a digit in front: 9.999 at two places
        // gives "1000", which becomes "10" and "00".
        whole = digits.substr(0, digits.size() - kept);
        fraction = digits.substr(digits.size() - kept);
    }
    std::string text = negative ? "-" + whole : whole;
    if (places > 0) {
        text += "." + fraction;
    }
    return text;
}

} // namespace

// USDT is shown as the dollar, and an unsupported code falls back to EUR, so the result is a code
// that the rate lookup knows.
std::string normalize_display_currency(std::string_view currency)
{
    std::string code = upper_code(currency);
    if (code == "USDT") {
        return "USD";
    }
    return is_supported(code) ? code : std::string("EUR");
}

// Needed beside the string_view overload: a std::string converts equally well to string_view and
// to a JSON value, so the call would be ambiguous without an exact match.
std::string normalize_display_currency(const std::string& currency)
{
    return normalize_display_currency(std::string_view(currency));
}

std::string normalize_display_currency(const char* currency)
{
    // Building a string_view from a null pointer is undefined behaviour, so null is replaced
    // first.
    return normalize_display_currency(std::string_view(currency == nullptr ? "" : currency));
}

std::string normalize_display_currency(const nlohmann::json& currency)
{
    return normalize_json_currency(currency);
}

std::string normalize_display_currency(const nlohmann::ordered_json& currency)
{
    return normalize_json_currency(currency);
}

std::string display_currency_symbol(std::string_view currency)
{
    const std::string code = normalize_display_currency(currency);
    for (const auto& [known, symbol] : CURRENCY_SYMBOLS) {
        if (known == code) {
            return std::string(symbol);
        }
    }
    // Reached when the symbol table lacks the code; its first entry serves as the default.
    return std::string(CURRENCY_SYMBOLS.front().second);
}

std::string display_currency_suffix(std::string_view currency)
{
    return " " + display_currency_symbol(currency);
}

// The flag records that the path was derived here and not given by the caller, so reset_for_tests
// may work it out again.
DisplayCurrencyConverter::DisplayCurrencyConverter(HttpClient& http)
    : m_http(http)
    , m_default_location(true)
    , m_cache_file(currency_cache_file(DISPLAY_CURRENCY_RATES_FILE_NAME))
{ }

DisplayCurrencyConverter::DisplayCurrencyConverter(fs::path cache_file, HttpClient& http)
    : m_http(http)
    , m_default_location(false)
    , m_cache_file(std::move(cache_file))
{ }

DisplayCurrencyConverter& DisplayCurrencyConverter::shared()
{
    // Built on the first call, which is also when the cache file's path is determined; the
    // language makes this initialisation thread-safe.
    static DisplayCurrencyConverter converter;
    return converter;
}

// Forgets the rates in memory and the last failure but leaves the file on disk, so the next
// snapshot can still load it.
void DisplayCurrencyConverter::reset_for_tests()
{
    std::lock_guard lock(m_mutex);
    m_snapshot.reset();
    m_failed_at.reset();
    if (m_default_location) {
        m_cache_file = currency_cache_file(DISPLAY_CURRENCY_RATES_FILE_NAME);
    }
}

DisplayRateSnapshot DisplayCurrencyConverter::snapshot(bool force_refresh)
{
    // Held across the fetch, so that concurrent callers share one request.
    std::lock_guard lock(m_mutex);
    if (!force_refresh && is_fresh(m_snapshot, clock::now())) {
        return *m_snapshot;
    }
    // Read even for a forced refresh, because these rates are the fallback if the fetch fails.
    const auto cached = read_cache_file();
    if (!force_refresh && is_fresh(cached, clock::now())) {
        m_snapshot = cached;
        return *m_snapshot;
    }
    // A refresh the user asks for is always tried.
    if (force_refresh || !currency_detail::backing_off(m_failed_at, clock::now())) {
        try {
            // If the fetch throws, the assignment does not happen and the previous snapshot stays
            // whole.
            m_snapshot = fetch_snapshot();
            m_failed_at.reset();
            write_cache_file(*m_snapshot);
            return *m_snapshot;
        } catch (const Error&) {
            // Coinbase is unreachable or its answer unreadable: the last known rates
            // stay in use, still stale, so a conversion after the pause asks again.
            m_failed_at = clock::now();
        }
    }
    // Rates already in memory win over the file's; the file fills in when the process has none
    // yet, for example after a start without a network.
    if (!m_snapshot) {
        m_snapshot = cached;
    }
    if (!m_snapshot) {
        throw RuntimeError(NO_RATES_MESSAGE);
    }
    return *m_snapshot;
}

// Gives the units of the currency per one euro. EUR is answered at once, without the lock, the
// file or a request, even when a refresh is forced.
Decimal DisplayCurrencyConverter::rate_per_eur(std::string_view currency, bool force_refresh)
{
    const std::string code = normalize_display_currency(currency);
    if (code == "EUR") {
        return Decimal(1);
    }
    // A copy, so the lookup below runs after the lock is released and another thread's refresh
    // cannot disturb it.
    const auto rates = snapshot(force_refresh);
    const auto it = rates.rates_per_eur.find(code);
    if (it == rates.rates_per_eur.end() || !(it->second > Decimal(0))) {
        throw RuntimeError("Источник курса не вернул валюту " + code + ".");
    }
    return it->second;
}

// All or nothing: it returns a complete snapshot or throws, and leaves storing it to snapshot(),
// which holds the lock.
DisplayRateSnapshot DisplayCurrencyConverter::fetch_snapshot()
{
    HttpRequest request;
    request.url = Endpoints::url("coinbase", COINBASE_RATES_PATH);
    request.query = {{"currency", "EUR"}};
    request.headers = {{"User-Agent", CURRENCY_USER_AGENT}};
    request.timeout_seconds = CURRENCY_REQUEST_TIMEOUT_SECONDS;
    request.max_body_bytes = RATE_ANSWER_MAX_BYTES;
    const auto response = m_http.send(request);
    raise_for_status(response);

    const auto payload = read_json(response.body, COINBASE_LIMITS);
    const auto data = payload.is_object() ? payload.find("data") : payload.end();
    if (!payload.is_object() || data == payload.end() || !data->is_object()) {
        throw RuntimeError(UNREADABLE_RATES_MESSAGE);
    }
    const auto base = data->find("currency");
    // The base must be EUR because the snapshot below sets the EUR rate to 1 without reading it
    // from the answer; rates against another base would skew each conversion.
    if (base == data->end() || !base->is_string() || !is_euro_code(base->get_ref<const std::string&>())) {
        throw RuntimeError("Coinbase вернул курс с неверной базовой валютой.");
    }
    const auto rates = data->find("rates");
    if (rates == data->end() || !rates->is_object()) {
        throw RuntimeError(UNREADABLE_RATES_MESSAGE);
    }
    DisplayRateSnapshot snapshot {.rates_per_eur = {{"EUR", Decimal(1)}}, .updated_at = 0.0, .source = COINBASE_SOURCE};
    for (const auto code : SUPPORTED_DISPLAY_CURRENCIES) {
        if (code == "EUR") {
            continue;
        }
        const auto rate = rates->find(std::string(code));
        if (rate == rates->end()) {
            throw RuntimeError(UNREADABLE_RATES_MESSAGE);
        }
        try {
            snapshot.rates_per_eur[std::string(code)] = CurrencyConverter::decimal(*rate);
        } catch (const ValueError&) {
            throw RuntimeError(UNREADABLE_RATES_MESSAGE);
        }
    }
    // Catches rates that read well as numbers but are zero or negative.
    if (!has_all_rates(snapshot)) {
        throw RuntimeError("Coinbase вернул некорректный курс валюты.");
    }
    // Stamped once the answer has passed its checks, so the age counts from here and not from the
    // start of the request.
    snapshot.updated_at = clock::now();
    return snapshot;
}

// Any missing or unreadable part discards the whole file. Age is not judged here, since snapshot()
// also uses stale rates as a fallback.
std::optional<DisplayRateSnapshot> DisplayCurrencyConverter::read_cache_file() const
{
    const auto bytes = currency_detail::read_rate_file(m_cache_file);
    if (!bytes) {
        return std::nullopt;
    }
    // A damaged file (nested without end, or huge) reads as no file.
    const auto payload = read_json(*bytes, CACHE_FILE_LIMITS);
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto rates = payload.find("rates_per_eur");
    const auto updated_at = payload.find("updated_at");
    if (rates == payload.end() || !rates->is_object() || updated_at == payload.end() || !updated_at->is_number()) {
        return std::nullopt;
    }
    DisplayRateSnapshot snapshot;
    snapshot.updated_at = updated_at->get<double>();
    snapshot.source = COINBASE_CACHE_SOURCE;
    for (const auto code : SUPPORTED_DISPLAY_CURRENCIES) {
        // Unlike the Coinbase answer, the file must hold EUR too; write_cache_file stores it with
        // the others.
        const auto rate = rates->find(std::string(code));
        if (rate == rates->end()) {
            return std::nullopt;
        }
        try {
            snapshot.rates_per_eur[std::string(code)] = CurrencyConverter::decimal(*rate);
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    if (!has_all_rates(snapshot)) {
        return std::nullopt;
    }
    // A stored, non-empty source replaces the cache label set above.
    if (const auto source = payload.find("source");
        source != payload.end() && source->is_string() && !source->get_ref<const std::string&>().empty()) {
        snapshot.source = source->get<std::string>();
    }
    return snapshot;
}

// Expects a complete snapshot: at() throws for a missing rate, and it runs outside the try block
// below.
void DisplayCurrencyConverter::write_cache_file(const DisplayRateSnapshot& snapshot) const
{
    nlohmann::ordered_json rates = nlohmann::ordered_json::object();
    for (const auto code : SUPPORTED_DISPLAY_CURRENCIES) {
        rates[std::string(code)] = currency_detail::rate_text(snapshot.rates_per_eur.at(std::string(code)));
    }
    nlohmann::ordered_json payload;
    payload["rates_per_eur"] = std::move(rates);
    payload["updated_at"] = snapshot.updated_at;
    payload["source"] = snapshot.source;
    try {
        // The replace handler substitutes invalid UTF-8 in the source text, where the default one
        // would throw.
        write_file_atomically(m_cache_file, payload.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        // Without the file the rates live in memory only.
    }
}

Decimal display_currency_rate(std::string_view currency, bool force_refresh)
{
    return DisplayCurrencyConverter::shared().rate_per_eur(currency, force_refresh);
}

// Multiplies by the units per euro: 10 EUR at a rate of 1.08 gives 10.80.
Decimal convert_eur_to_display(const Decimal& amount_eur, std::string_view currency)
{
    const Decimal amount = CurrencyConverter::decimal(amount_eur);
    return amount * display_currency_rate(currency);
}

// The inverse, by division: 10.80 at a rate of 1.08 gives 10 EUR. The quotient is rounded to 28
// digits, so a round trip may differ in the last one.
Decimal convert_display_to_eur(const Decimal& amount, std::string_view currency)
{
    const Decimal value = CurrencyConverter::decimal(amount);
    const Decimal rate = display_currency_rate(currency);
    if (!(rate > Decimal(0))) {
        throw RuntimeError("Курс выбранной валюты должен быть больше нуля.");
    }
    return value / rate;
}

// Smaller amounts get more decimals, judged by magnitude with inclusive lower bounds: 1 gives 2,
// 0.5 and 0.01 give 3, 0.004 gives 4, and 0.0004 gives 6. Zero falls through to 6 as well.
int eur_decimals(const Decimal& value)
{
    const Decimal size = absolute(CurrencyConverter::decimal(value));
    if (size >= Decimal(1)) {
        return 2;
    }
    // The threshold is read from text because Decimal has no constructor from a double; the
    // literal is valid, so the optional holds a value.
    if (size >= *Decimal::parse("0.01")) {
        return 3;
    }
    if (size >= *Decimal::parse("0.001")) {
        return 4;
    }
    return 6;
}

// The value is in the display currency, not in euros. Roubles and hryvnias keep two decimals down
// to 0.01, so 0.50 RUB does not get a third; below that the general steps apply, and 0.004 gives
// 4.
int display_decimals(const Decimal& value, std::string_view currency)
{
    const std::string code = normalize_display_currency(currency);
    if ((code == "RUB" || code == "UAH") && absolute(CurrencyConverter::decimal(value)) >= *Decimal::parse("0.01")) {
        return 2;
    }
    return eur_decimals(value);
}

std::string format_display_currency(const Decimal& value_eur, std::string_view currency, bool show_sign)
{
    const std::string code = normalize_display_currency(currency);
    const Decimal amount = convert_eur_to_display(value_eur, code);
    // The decimals follow the converted amount: 0.004 EUR at a rate of 100 is 0.4 RUB and shows as
    // 0.40, though the euro figure alone would ask for four.
    std::string text = fixed_text(amount, display_decimals(amount, code));
    // Zero gets a plus too; a negative amount already carries its minus from fixed_text.
    if (show_sign && !is_negative(amount)) {
        text.insert(0, "+");
    }
    return text + " " + display_currency_symbol(code);
}

// Shows an amount in its own currency, without conversion. The code is not normalised to a
// supported one, so an unknown currency keeps its code as the symbol instead of appearing as
// euros.
std::string format_source_amount(const Decimal& value, std::string_view currency)
{
    const Decimal amount = CurrencyConverter::decimal(value);
    const std::string code = upper_code(currency);
    // Three decimals below 1 in magnitude, two from there on: 0.5 gives 0.500 and 12.5 gives
    // 12.50.
    const std::string number = fixed_text(amount, absolute(amount) < Decimal(1) ? 3 : 2);
    std::string symbol = code;
    for (const auto& [known, known_symbol] : CURRENCY_SYMBOLS) {
        if (known == code) {
            symbol = known_symbol;
        }
    }
    if (code == "USD") {
        return symbol + number;
    }
    std::string text = number + " " + symbol;
    // With an empty symbol the separating blank would be left at the end, so trailing blanks are
    // cut; the number in front ensures that something remains.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace vintrel
