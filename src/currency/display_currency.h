#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "currency/currency_converter.h"
#include "currency/decimal.h"
#include "net/http_client.h"

namespace vintrel {

// The currencies amounts can be shown and typed in, in menu order.
inline constexpr std::array<std::string_view, 4> SUPPORTED_DISPLAY_CURRENCIES = {"EUR", "USD", "UAH", "RUB"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CURRENCY_SYMBOLS = {{
    {"EUR", "€"},
    {"USD", "$"},
    {"UAH", "₴"},
    {"RUB", "₽"},
}};
// Display rates move little within a quarter of an hour.
inline constexpr double DISPLAY_RATE_CACHE_SECONDS = 900.0;
inline constexpr const char* DISPLAY_CURRENCY_RATES_FILE_NAME = "display_currency_rates.json";

struct DisplayRateSnapshot
{
    // Units of each supported currency per euro ("EUR" is 1).
    std::map<std::string, Decimal> rates_per_eur;
    // Seconds since the Unix epoch.
    double updated_at = 0.0;
    // "Coinbase", or the source stored in the cache file.
    std::string source;
};

// A supported code for any value: trimmed and upper-cased, "USDT" read as "USD",
// anything else (null, empty, unknown codes, non-text JSON) as "EUR". Never fails.
std::string normalize_display_currency(std::string_view currency);
std::string normalize_display_currency(const std::string& currency);
std::string normalize_display_currency(const char* currency);
std::string normalize_display_currency(const nlohmann::json& currency);
std::string normalize_display_currency(const nlohmann::ordered_json& currency);

// "€", "$", "₴" or "₽" for the normalised code.
std::string display_currency_symbol(std::string_view currency);
// A blank and the symbol, the suffix of money input fields.
std::string display_currency_suffix(std::string_view currency);

// Rates per euro from Coinbase, kept in memory and in display_currency_rates.json
// for 15 minutes; when Coinbase cannot be reached the last known rates are used.
// One lock guards the snapshot, the file and the fetch.
class DisplayCurrencyConverter
{
public:
    // The cache file display_currency_rates.json in the data directory (legacy copy included).
    explicit DisplayCurrencyConverter(HttpClient& http = HttpClient::shared());
    DisplayCurrencyConverter(std::filesystem::path cache_file, HttpClient& http = HttpClient::shared());
    DisplayCurrencyConverter(const DisplayCurrencyConverter&) = delete;
    DisplayCurrencyConverter& operator=(const DisplayCurrencyConverter&) = delete;

    // The one converter the program uses.
    static DisplayCurrencyConverter& shared();

    // Throws RuntimeError when there are no rates at all. force_refresh always asks
    // Coinbase, falling back to the known rates when that fails.
    DisplayRateSnapshot snapshot(bool force_refresh = false);
    // Units of the (normalised) currency per euro; 1 for "EUR" without any request.
    Decimal rate_per_eur(std::string_view currency, bool force_refresh = false);

    const std::filesystem::path& cache_file() const { return m_cache_file; }

    // Forgets the snapshot in memory and, for a converter at the default location,
    // looks up the cache file again in the current data directory.
    void reset_for_tests();

private:
    DisplayRateSnapshot fetch_snapshot();
    std::optional<DisplayRateSnapshot> read_cache_file() const;
    void write_cache_file(const DisplayRateSnapshot& snapshot) const;

    HttpClient& m_http;
    bool m_default_location;
    std::filesystem::path m_cache_file;
    std::optional<DisplayRateSnapshot> m_snapshot;
    // When the last fetch failed; none after a success.
    std::optional<double> m_failed_at;
    std::mutex m_mutex;
};

// The functions below use the shared converter. Amounts are anything that
// CurrencyConverter::decimal reads, and fail with its messages.

Decimal display_currency_rate(std::string_view currency, bool force_refresh = false);

Decimal convert_eur_to_display(const Decimal& amount_eur, std::string_view currency);
// Throws RuntimeError should the rate not be positive.
Decimal convert_display_to_eur(const Decimal& amount, std::string_view currency);

// Decimals shown for an amount: 2 from 1 up, 3 from 0.01, 4 from 0.001, else 6.
int eur_decimals(const Decimal& value);
// As eur_decimals, except that roubles and hryvnias keep 2 decimals down to 0.01.
int display_decimals(const Decimal& value, std::string_view currency);

// "12.34 €", "+0.000000 €", "-2.50 $": the euro value converted to the display
// currency, its decimals chosen by size and rounded half to even.
std::string format_display_currency(const Decimal& value_eur, std::string_view currency, bool show_sign = false);
// An amount in the currency it was quoted in: "$12.50", "0.123 €", "12.50 GBP".
std::string format_source_amount(const Decimal& value, std::string_view currency);

template <MoneyValue Amount>
Decimal convert_eur_to_display(const Amount& amount_eur, std::string_view currency)
{
    return convert_eur_to_display(CurrencyConverter::decimal(amount_eur), currency);
}

template <MoneyValue Amount>
Decimal convert_display_to_eur(const Amount& amount, std::string_view currency)
{
    return convert_display_to_eur(CurrencyConverter::decimal(amount), currency);
}

template <MoneyValue Amount>
int eur_decimals(const Amount& value)
{
    return eur_decimals(CurrencyConverter::decimal(value));
}

template <MoneyValue Amount>
int display_decimals(const Amount& value, std::string_view currency)
{
    return display_decimals(CurrencyConverter::decimal(value), currency);
}

template <MoneyValue Amount>
std::string format_display_currency(const Amount& value_eur, std::string_view currency, bool show_sign = false)
{
    return format_display_currency(CurrencyConverter::decimal(value_eur), currency, show_sign);
}

template <MoneyValue Amount>
std::string format_source_amount(const Amount& value, std::string_view currency)
{
    return format_source_amount(CurrencyConverter::decimal(value), currency);
}

} // namespace vintrel
