/*
 * Converts amounts between EUR and USD with a rate looked up in memory, then in a JSON cache file,
 * then in the ECB's daily XML document. Both conversions get their dollar rate from usd_quote,
 * which holds one mutex for the whole lookup and guards the last quote and the time of the last
 * failure. A fetched quote is kept in memory and written to the file; when the ECB cannot be read,
 * a stale quote is served instead. Rates are held as euros per dollar, the inverse of the figure
 * the ECB publishes. Input that is not a finite number is refused with a ValueError before any
 * arithmetic.
 */
#include "currency/currency_converter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "net/json_reader.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "shell/text.h"

namespace fs = std::filesystem;

namespace vintrel {

namespace {

constexpr const char* ECB_RATES_PATH = "/stats/eurofxref/eurofxref-daily.xml";
constexpr const char* NATIVE_EUR_SOURCE = "Нативная цена EUR";
constexpr const char* ECB_SOURCE = "ЕЦБ";
// Label for a cached quote whose file names no source. A non-empty "source" in the file replaces
// it, so a quote saved after a fetch comes back labelled ECB_SOURCE.
constexpr const char* ECB_CACHE_SOURCE = "ЕЦБ (кэш)";
constexpr const char* NO_RATE_MESSAGE = "Не удалось получить курс USD/EUR от ЕЦБ, и локального кэша курса нет.";
constexpr const char* UNREADABLE_ECB_MESSAGE = "Не удалось прочитать официальный курс USD/EUR от ЕЦБ.";
constexpr const char* BAD_ECB_RATE_MESSAGE = "ЕЦБ вернул некорректный курс USD/EUR.";
// The rate file holds four members.
constexpr JsonReadLimits CACHE_FILE_LIMITS {.max_depth = 4, .max_values = 1000};

using currency_detail::upper_code;

// A text in the diagnostic form users know from the earlier program: single
// quotes, or double quotes when the text holds a single quote and no double one.
std::string text_repr(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // A text such as it's is put in double quotes and needs no escape. When both kinds of quote
    // occur, single quotes are used and the inner single ones get a backslash.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

// Being noreturn, it can end a branch of a function that returns a value, as in the default case
// of json_decimal.
[[noreturn]] void refuse_money(const std::string& diagnostic)
{
    throw ValueError("Некорректная денежная сумма: " + diagnostic);
}

// Numeric text with blanks around it allowed; NaN and the infinities refused.
Decimal parse_money_text(std::string_view text)
{
    const auto value = Decimal::parse(trim_blanks(text));
    if (!value || !value->is_finite()) {
        // The message shows the text before trimming, so blanks around it are visible inside the
        // quotes.
        refuse_money(text_repr(text));
    }
    return *value;
}

// Python writes a float that way, and that is what users saw in these messages.
std::string float_repr(double value)
{
    // NaN and the infinities are answered here, which leaves only finite values for from_double.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    return Decimal::from_double(value).to_string();
}

// Containers below this depth are written as "[...]" or "{...}": the text only
// names a refused value, and a value nested thousands deep would otherwise take
// one stack frame per level.
constexpr int MAX_REPR_DEPTH = 8;

template <typename Json>
std::string json_repr(const Json& value, int depth = 0)
{
    // The outermost value is at depth 0, so a list nested ten deep shows eight opening brackets
    // and then "[...]". Scalars are still written in full at any depth.
    if (value.is_structured() && depth >= MAX_REPR_DEPTH) {
        return value.is_array() ? "[...]" : "{...}";
    }
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "None";
    case nlohmann::json::value_t::boolean:
        return value.template get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::string:
        return text_repr(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::number_float:
        return float_repr(value.template get<double>());
    case nlohmann::json::value_t::array: {
        std::string out = "[";
        for (const auto& item : value) {
            // A size above 1 means that something already follows the opening bracket, so the
            // first item gets no comma.
            out += (out.size() > 1 ? ", " : "") + json_repr(item, depth + 1);
        }
        return out + "]";
    }
    case nlohmann::json::value_t::object: {
        std::string out = "{";
        for (auto it = value.begin(); it != value.end(); ++it) {
            out += (out.size() > 1 ? ", " : "") + text_repr(it.key()) + ": " + json_repr(it.value(), depth + 1);
        }
        return out + "}";
    }
    default:
        // Integers end up here. The replace handler keeps dump from throwing on bad UTF-8 while an
        // error message is being built.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

// A template because prices arrive both as json and as ordered_json, and the two are unrelated
// types that need the same rules.
template <typename Json>
Decimal json_decimal(const Json& value)
{
    switch (value.type()) {
    // Booleans are refused explicitly, since true would otherwise be easy to mistake for a price
    // of 1.
    case nlohmann::json::value_t::boolean:
        throw ValueError("Логическое значение нельзя использовать как цену.");
    case nlohmann::json::value_t::number_integer:
        return Decimal(value.template get<long long>());
    case nlohmann::json::value_t::number_unsigned:
        return CurrencyConverter::decimal(value.template get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
        return CurrencyConverter::decimal(value.template get<double>());
    // A price given as text is parsed directly and does not pass through a double, so "12.10"
    // keeps its decimal digits.
    case nlohmann::json::value_t::string: {
        return parse_money_text(value.template get_ref<const std::string&>());
    }
    default:
        // Null, lists and objects have no numeric reading.
        refuse_money(json_repr(value));
    }
}

// Expects the code from upper_code; an empty one is reported as not specified.
[[noreturn]] void refuse_currency(const std::string& code)
{
    throw ValueError("Неподдерживаемая валюта: " + (code.empty() ? std::string("не указана") : code));
}

// A quote is fresh from the moment of its stamp up to, but not including, RATE_CACHE_SECONDS. A
// missing quote or a rate of zero or less is not fresh either, so the caller may dereference the
// quote after a true result.
bool is_fresh(const std::optional<RateQuote>& quote, double now)
{
    if (!quote || !(quote->rate_to_eur > Decimal(0))) {
        return false;
    }
    // A quote stamped in the future (the clock was set back since) is not trusted.
    const double age = now - quote->updated_at;
    return age >= 0.0 && age < RATE_CACHE_SECONDS;
}

// The local name of an element or attribute name, so that prefixes do not matter.
std::string_view local_name(const char* name)
{
    // For example, "x:rate" gives "rate", and a name without a colon is returned whole. The view
    // points into the given string.
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The result points into the XML document and lives only as long as it does. A null pointer means
// the attribute is absent, which differs from an empty value.
const char* attribute_value(const pugi::xml_node& node, std::string_view name)
{
    for (const auto& attribute : node.attributes()) {
        if (local_name(attribute.name()) == name) {
            return attribute.value();
        }
    }
    return nullptr;
}

} // namespace

namespace currency_detail {

// Only ASCII letters are changed, independently of the locale: " usd " becomes "USD", and other
// characters stay and make the code unsupported later.
std::string upper_code(std::string_view text)
{
    std::string code(trim_blanks(text));
    for (auto& c : code) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return code;
}

std::optional<std::string> read_rate_file(const fs::path& path)
{
    constexpr std::uintmax_t MAX_RATE_FILE_BYTES = 64 * 1024;
    std::error_code error;
    // The size is checked before reading, so a huge file is not loaded into memory; exactly 64 KiB
    // is still accepted. The error_code form turns a missing file into an empty result instead of
    // an exception.
    const auto size = fs::file_size(path, error);
    if (error || size > MAX_RATE_FILE_BYTES) {
        return std::nullopt;
    }
    return read_file(path);
}

// Without a recorded failure there is nothing to wait for. The pause ends exactly
// RATE_RETRY_SECONDS after the failure.
bool backing_off(const std::optional<double>& failed_at, double now)
{
    // A failure stamped in the future (the clock was set back since) holds nothing up.
    return failed_at && now >= *failed_at && now - *failed_at < RATE_RETRY_SECONDS;
}

// Writes a rate without an exponent where that stays short: 1E-7 has the exponent -7 and goes to
// to_plain_string. At 64 or beyond in either direction the exponent form is kept, so an extreme
// value cannot expand into a long run of zeros.
std::string rate_text(const Decimal& rate)
{
    std::string text = rate.to_string();
    const auto exponent_at = text.find('E');
    if (exponent_at == std::string::npos) {
        return text;
    }
    const long exponent = std::strtol(text.c_str() + exponent_at + 1, nullptr, 10);
    return (exponent > -64 && exponent < 64) ? rate.to_plain_string() : text;
}

} // namespace currency_detail

fs::path currency_cache_file(const std::string& name)
{
    // An older version of the program kept its caches in this folder.
    const char* local = std::getenv("LOCALAPPDATA");
    // An empty variable counts as unset, because an empty base would make the path relative to the
    // working directory.
    const fs::path base = (local != nullptr && *local != '\0') ? fs::path(local) : home_dir();
    return user_data_file(name, base / "Vintrel CS2 Scanner" / name);
}

// Remembers that the path is the default one, so that reset_for_tests works it out again; a path
// given by the caller is left alone.
CurrencyConverter::CurrencyConverter(HttpClient& http)
    : m_http(http)
    , m_default_location(true)
    , m_cache_file(currency_cache_file(CURRENCY_RATES_FILE_NAME))
{ }

CurrencyConverter::CurrencyConverter(fs::path cache_file, HttpClient& http)
    : m_http(http)
    , m_default_location(false)
    , m_cache_file(std::move(cache_file))
{ }

CurrencyConverter& CurrencyConverter::shared()
{
    // Created on first use, which C++ makes thread-safe. Callers that share this instance also
    // share its quote, its retry pause and its lock.
    static CurrencyConverter converter;
    return converter;
}

Decimal CurrencyConverter::decimal(const nlohmann::json& value)
{
    return json_decimal(value);
}

Decimal CurrencyConverter::decimal(const nlohmann::ordered_json& value)
{
    return json_decimal(value);
}

Decimal CurrencyConverter::decimal(std::string_view text)
{
    return parse_money_text(text);
}

// The check comes before from_double so that the message can name nan or inf.
Decimal CurrencyConverter::decimal(double value)
{
    if (!std::isfinite(value)) {
        refuse_money(float_repr(value));
    }
    return Decimal::from_double(value);
}

// A Decimal can itself be NaN or infinite, so even this type is checked before it is returned
// unchanged.
Decimal CurrencyConverter::decimal(const Decimal& value)
{
    if (!value.is_finite()) {
        refuse_money("Decimal('" + value.to_string() + "')");
    }
    return value;
}

// Forgets the quote and the failure, so the next call starts again from the file. The default path
// is rebuilt because the environment it depends on may have changed in between.
void CurrencyConverter::reset_for_tests()
{
    std::lock_guard lock(m_mutex);
    m_quote.reset();
    m_failed_at.reset();
    if (m_default_location) {
        m_cache_file = currency_cache_file(CURRENCY_RATES_FILE_NAME);
    }
}

RateQuote CurrencyConverter::usd_quote()
{
    // Held across the fetch: a second caller waits for this request instead of
    // sending its own.
    std::lock_guard lock(m_mutex);
    if (is_fresh(m_quote, clock::now())) {
        return *m_quote;
    }
    // The file is read again whenever the quote in memory is stale, so a rate saved by another
    // process is used before a request is sent.
    const auto cached = read_cache_file();
    if (is_fresh(cached, clock::now())) {
        m_quote = cached;
        return *m_quote;
    }
    if (!currency_detail::backing_off(m_failed_at, clock::now())) {
        try {
            // If the fetch throws, the assignment does not happen and the older quote in memory
            // survives for the fallback. Writing the file comes last and swallows its own errors,
            // so a full disk does not count as a failed fetch.
            m_quote = fetch_usd_quote();
            m_failed_at.reset();
            write_cache_file(*m_quote);
            return *m_quote;
        } catch (const Error&) {
            // The ECB is unreachable or its document unreadable: the last known rate,
            // however old, is better than none. It stays stale, so a conversion after
            // the pause asks the ECB again.
            m_failed_at = clock::now();
        }
    }
    // Reached after a failed fetch or during the retry pause. A stale quote in memory is preferred
    // to the one in the file, which is taken only when memory holds none.
    if (!m_quote) {
        m_quote = cached;
    }
    // During the pause this error comes at once, without a new request.
    if (!m_quote) {
        throw RuntimeError(NO_RATE_MESSAGE);
    }
    return *m_quote;
}

// Called by usd_quote with the mutex held. It changes no member, so a failure at any step leaves
// the converter's state as it was.
RateQuote CurrencyConverter::fetch_usd_quote()
{
    HttpRequest request;
    request.url = Endpoints::url("ecb", ECB_RATES_PATH);
    request.headers = {{"User-Agent", CURRENCY_USER_AGENT}};
    request.timeout_seconds = CURRENCY_REQUEST_TIMEOUT_SECONDS;
    request.max_body_bytes = RATE_ANSWER_MAX_BYTES;
    const auto response = m_http.send(request);
    // The status is checked before parsing, so an error page is not taken for a rate document.
    raise_for_status(response);

    pugi::xml_document document;
    if (!document.load_buffer(response.body.data(), response.body.size())) {
        throw RuntimeError(UNREADABLE_ECB_MESSAGE);
    }
    // The ECB wraps its rates in namespaced elements whose prefixes have changed
    // before; only the attributes identify the rate and its date.
    const char* rate_text = nullptr;
    const char* reference_date = nullptr;
    // Kept apart from rate_text because the first USD element settles the search even when it has
    // no rate; the text then stays null and the document is refused below.
    bool found_usd = false;
    // Stops early once both the USD element and a date are found. Otherwise it visits every node,
    // and a missing date alone is no error.
    for (auto node = document.first_child(); node && !(found_usd && reference_date != nullptr);) {
        if (node.type() == pugi::node_element) {
            if (!found_usd) {
                if (const char* currency = attribute_value(node, "currency");
                    currency != nullptr && std::string_view(currency) == "USD") {
                    found_usd = true;
                    rate_text = attribute_value(node, "rate");
                }
            }
            // The first "time" attribute in document order is taken, whichever element carries it.
            if (reference_date == nullptr) {
                reference_date = attribute_value(node, "time");
            }
        }
        // Document order without recursion, whatever the depth.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling. Above the document root the parent is an
        // empty node, which ends both this loop and the outer one.
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        if (node) {
            node = node.next_sibling();
        }
    }
    if (rate_text == nullptr) {
        throw RuntimeError(UNREADABLE_ECB_MESSAGE);
    }
    Decimal usd_per_eur;
    try {
        usd_per_eur = decimal(std::string_view(rate_text));
    } catch (const ValueError&) {
        // The text came from the ECB and not from the user, so the complaint about a bad amount is
        // replaced by one about the rate.
        throw RuntimeError(UNREADABLE_ECB_MESSAGE);
    }
    // Zero has to be refused before the division below, and a negative rate makes no sense.
    if (!(usd_per_eur > Decimal(0))) {
        throw RuntimeError(BAD_ECB_RATE_MESSAGE);
    }
    // The ECB states dollars per euro, so 1.25 becomes 1 / 1.25 = 0.8 euros per dollar. Freshness
    // counts from the time of the fetch, not from the ECB's reference date, which is kept only as
    // text and may be empty.
    return RateQuote {
        .currency = "USD",
        .rate_to_eur = Decimal(1) / usd_per_eur,
        .updated_at = clock::now(),
        .source = ECB_SOURCE,
        .source_date = reference_date != nullptr ? reference_date : "",
    };
}

// Returns nothing for a file that is missing, oversized or malformed. Age is not judged here: a
// stale quote is returned too, because usd_quote needs it as a fallback.
std::optional<RateQuote> CurrencyConverter::read_cache_file() const
{
    const auto bytes = currency_detail::read_rate_file(m_cache_file);
    if (!bytes) {
        return std::nullopt;
    }
    // A damaged file (nested without end, or huge) reads as no file.
    const auto payload = read_json(*bytes, CACHE_FILE_LIMITS);
    if (!payload.is_object() || !payload.contains("usd_to_eur") || !payload.contains("updated_at")) {
        return std::nullopt;
    }
    const auto& updated_at = payload["updated_at"];
    // The timestamp must be a JSON number, while the rate below may be a number or a text, since
    // decimal accepts both.
    if (!updated_at.is_number()) {
        return std::nullopt;
    }
    RateQuote quote;
    quote.currency = "USD";
    quote.updated_at = updated_at.get<double>();
    quote.source = ECB_CACHE_SOURCE;
    try {
        quote.rate_to_eur = decimal(payload["usd_to_eur"]);
    } catch (const ValueError&) {
        return std::nullopt;
    }
    if (!(quote.rate_to_eur > Decimal(0))) {
        return std::nullopt;
    }
    // The source and its date are optional; a wrong type or an empty source leaves the defaults
    // and does not reject the rate.
    if (const auto it = payload.find("source");
        it != payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        quote.source = it->get<std::string>();
    }
    if (const auto it = payload.find("source_date"); it != payload.end() && it->is_string()) {
        quote.source_date = it->get<std::string>();
    }
    return quote;
}

void CurrencyConverter::write_cache_file(const RateQuote& quote) const
{
    nlohmann::ordered_json payload;
    // The rate is stored as text so that its digits do not pass through a double on the way to the
    // file and back.
    payload["usd_to_eur"] = currency_detail::rate_text(quote.rate_to_eur);
    payload["updated_at"] = quote.updated_at;
    payload["source"] = quote.source;
    payload["source_date"] = quote.source_date;
    try {
        // Written atomically, so that a reader or a crash in the middle does not meet half a file.
        write_file_atomically(m_cache_file, payload.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        // Without the file the rate lives in memory only; the next start fetches again.
    }
}

CurrencyConversion CurrencyConverter::convert_to_eur(const Decimal& amount, std::string_view currency)
{
    // The amount is checked before the currency, so a non-finite amount is refused without asking
    // for a rate.
    const Decimal original = decimal(amount);
    const std::string code = upper_code(currency);
    RateQuote quote;
    // Euros need no lookup: the rate is exactly 1 and the amount comes back unchanged, even when
    // no USD rate can be had.
    if (code == "EUR") {
        quote = RateQuote {.currency = "EUR",
                           .rate_to_eur = Decimal(1),
                           .updated_at = clock::now(),
                           .source = NATIVE_EUR_SOURCE,
                           .source_date = {}};
    } else if (code == "USD") {
        // At a rate of 0.8, an amount of 10 USD gives 10 * 0.8 = 8 EUR. This call may wait for a
        // request and throws when no rate is known.
        quote = usd_quote();
    } else {
        refuse_currency(code);
    }
    return CurrencyConversion {
        .original_amount = original,
        .original_currency = code,
        .amount_eur = original * quote.rate_to_eur,
        .rate_to_eur = quote.rate_to_eur,
        .rate_source = quote.source,
        .rate_updated_at = quote.updated_at,
    };
}

Decimal CurrencyConverter::convert_from_eur(const Decimal& amount_eur, std::string_view currency)
{
    const Decimal amount = decimal(amount_eur);
    const std::string code = upper_code(currency);
    if (code == "EUR") {
        return amount;
    }
    // Unsupported codes are refused before usd_quote, so a mistyped currency does not cause a
    // request.
    if (code != "USD") {
        refuse_currency(code);
    }
    const Decimal rate = usd_quote().rate_to_eur;
    // Guards the division below, which needs a rate above zero.
    if (!(rate > Decimal(0))) {
        throw RuntimeError("Курс USD/EUR должен быть больше нуля.");
    }
    return amount / rate;
}

// Gives the shared converter's rate as a double, which rounds it; amounts that need exact decimals
// should go through the converter. It can block on a request and throws when no rate is available.
double usd_to_eur_rate()
{
    return CurrencyConverter::shared().usd_quote().rate_to_eur.to_double();
}

} // namespace vintrel
