#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "currency/decimal.h"
#include "net/http_client.h"

namespace vintrel {

// How long an ECB rate is trusted before the next conversion asks again (six hours).
inline constexpr double RATE_CACHE_SECONDS = 21600.0;
inline constexpr const char* CURRENCY_RATES_FILE_NAME = "currency_rates.json";
// Sent with every request to the rate services.
inline constexpr const char* CURRENCY_USER_AGENT = "Vintrel-CS2-Scanner/1.0";
inline constexpr double CURRENCY_REQUEST_TIMEOUT_SECONDS = 20.0;
// After a failed fetch the known rate is used without asking again for this long:
// a scan converts thousands of prices, and an unreachable service would otherwise
// cost one time-out each.
inline constexpr double RATE_RETRY_SECONDS = 60.0;
// The ECB's document and Coinbase's rates are a few kilobytes.
inline constexpr std::size_t RATE_ANSWER_MAX_BYTES = std::size_t {1} << 20;

struct RateQuote
{
    // "EUR" or "USD".
    std::string currency;
    // Euros per one unit of `currency`.
    Decimal rate_to_eur;
    // Seconds since the Unix epoch.
    double updated_at = 0.0;
    std::string source;
    // The ECB's reference date (year-month-day), empty when unknown.
    std::string source_date;
};

struct CurrencyConversion
{
    Decimal original_amount;
    std::string original_currency;
    Decimal amount_eur;
    Decimal rate_to_eur;
    std::string rate_source;
    double rate_updated_at = 0.0;
};

// `name` in the data directory; when it is missing there, the copy an older version
// of the program kept in "Vintrel CS2 Scanner" under LOCALAPPDATA (or the home
// directory) is taken over once.
std::filesystem::path currency_cache_file(const std::string& name);

// Converts between euros and US dollars with the ECB's daily reference rate. The
// rate is kept in memory and in currency_rates.json for six hours; when the ECB
// cannot be reached the last known rate, however old, is used. One lock guards the
// quote, the file and the fetch, so callers on two threads wait for one request.
class CurrencyConverter
{
public:
    // The cache file currency_rates.json in the data directory (legacy copy included).
    explicit CurrencyConverter(HttpClient& http = HttpClient::shared());
    CurrencyConverter(std::filesystem::path cache_file, HttpClient& http = HttpClient::shared());
    CurrencyConverter(const CurrencyConverter&) = delete;
    CurrencyConverter& operator=(const CurrencyConverter&) = delete;

    // The one converter the program uses.
    static CurrencyConverter& shared();

    // The strict money parser. JSON numbers and numeric text (blanks around it
    // allowed, "1e3" included) are read exactly; a double goes through its shortest
    // round-trip text, so 0.1 is exactly 0.1. Booleans, other text, NaN and the
    // infinities throw ValueError.
    static Decimal decimal(const nlohmann::json& value);
    static Decimal decimal(const nlohmann::ordered_json& value);
    static Decimal decimal(std::string_view text);
    static Decimal decimal(const std::string& text) { return decimal(std::string_view(text)); }
    static Decimal decimal(const char* text) { return decimal(std::string_view(text == nullptr ? "" : text)); }
    static Decimal decimal(double value);
    static Decimal decimal(const Decimal& value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) static Decimal decimal(T value)
    {
        return decimal(std::string_view(std::to_string(value)));
    }
    static Decimal decimal(bool) = delete;

    // The current USD quote: fresh from memory or the cache file, else fetched, else
    // the last known one. Throws RuntimeError when there is no rate at all.
    RateQuote usd_quote();

    // `currency` is trimmed and upper-cased; "EUR" and "USD" are supported.
    CurrencyConversion convert_to_eur(const Decimal& amount, std::string_view currency);
    Decimal convert_from_eur(const Decimal& amount_eur, std::string_view currency);

    const std::filesystem::path& cache_file() const { return m_cache_file; }

    // Forgets the quote in memory and, for a converter at the default location,
    // looks up the cache file again in the current data directory.
    void reset_for_tests();

private:
    RateQuote fetch_usd_quote();
    std::optional<RateQuote> read_cache_file() const;
    void write_cache_file(const RateQuote& quote) const;

    HttpClient& m_http;
    bool m_default_location;
    std::filesystem::path m_cache_file;
    std::optional<RateQuote> m_quote;
    // When the last fetch failed; none after a success.
    std::optional<double> m_failed_at;
    std::mutex m_mutex;
};

template <typename T>
concept MoneyValue = requires(const T& value)
{
    CurrencyConverter::decimal(value);
};

// These use the shared converter.
template <MoneyValue Amount>
CurrencyConversion convert_to_eur(const Amount& amount, std::string_view currency)
{
    return CurrencyConverter::shared().convert_to_eur(CurrencyConverter::decimal(amount), currency);
}

template <MoneyValue Amount>
Decimal convert_from_eur(const Amount& amount_eur, std::string_view currency)
{
    return CurrencyConverter::shared().convert_from_eur(CurrencyConverter::decimal(amount_eur), currency);
}

// Euros per US dollar.
double usd_to_eur_rate();

// Text helpers the two converters share.
namespace currency_detail {
// Trimmed and upper-cased (ASCII letters only, as currency codes are).
std::string upper_code(std::string_view text);
// The bytes of a rate cache file, or nullopt when it is missing, unreadable or larger
// than any such file can be (a damaged file counts as none).
std::optional<std::string> read_rate_file(const std::filesystem::path& path);
// True while a fetch that failed at `failed_at` is too recent to try again.
bool backing_off(const std::optional<double>& failed_at, double now);
// A rate as stored in the cache files: the plain digits, or the exponent form for
// rates so extreme that the plain digits would run to pages.
std::string rate_text(const Decimal& rate);
} // namespace currency_detail

} // namespace vintrel
