#include "markets/usd_prices.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

constexpr int MAX_UNIT_PLACES = 4;
constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
static_assert(std::size(POWERS_OF_TEN) > UsdPrices::SHORT_PLACES + MAX_UNIT_PLACES);
constexpr double SHORT_LIMIT = 1e15;

struct ShortDecimal
{
    long long units = 0;
    int places = 0;
};

// A price of at most four decimals and 15 digits as a whole number of 10^-places
// units: the nearest double of such a number reads back as exactly that number,
// which is the value the decimal type reads from the double, so the round trip
// through text is saved.
std::optional<ShortDecimal> short_decimal(double value)
{
    for (int places = 0; places <= UsdPrices::SHORT_PLACES; ++places) {
        const double units = std::nearbyint(value * POWERS_OF_TEN[places]);
        if (!(units < SHORT_LIMIT)) {
            return std::nullopt;
        }
        if (units / POWERS_OF_TEN[places] == value) {
            return ShortDecimal {static_cast<long long>(units), places};
        }
    }
    return std::nullopt;
}

// Any other price as the decimal type reads it from the double, its shortest digits
// that read back as the same double (at most 17), as a whole number of 10^-places
// units; nullopt for a price that is not above 0 or whose digits reach beyond
// UsdPrices::LONG_PLACES decimals or above the units.
std::optional<ShortDecimal> shortest_decimal(double value)
{
    if (!(value > 0.0) || !std::isfinite(value)) {
        return std::nullopt;
    }
    // d.ddde±xx
    char text[32];
    const char* const end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    long long units = 0;
    int digits = 0;
    const char* at = text;
    for (; at != end && *at != 'e'; ++at) {
        if (*at >= '0' && *at <= '9') {
            units = units * 10 + (*at - '0');
            ++digits;
        }
    }
    if (at == end) {
        return std::nullopt;
    }
    const char* first = at + 1;
    first += first != end && *first == '+' ? 1 : 0;
    int exponent = 0;
    if (std::from_chars(first, end, exponent).ec != std::errc()) {
        return std::nullopt;
    }
    const int places = digits - 1 - exponent;
    if (places < 0 || places > UsdPrices::LONG_PLACES) {
        return std::nullopt;
    }
    return ShortDecimal {units, places};
}

// 10^-places, exact.
Decimal tenth_power(int places)
{
    Decimal result(1);
    const Decimal tenth = *Decimal::parse("0.1");
    for (int i = 0; i < places; ++i) {
        result = result * tenth;
    }
    return result;
}

} // namespace

UsdPrices::UsdPrices(Candidate prototype, int unit_places)
    : m_unit_places(unit_places)
    , m_prototype(std::move(prototype))
{
    if (unit_places < 0 || unit_places > MAX_UNIT_PLACES) {
        throw ValueError("prices in units of 10^-" + std::to_string(unit_places) + " dollars are not supported");
    }
}

void UsdPrices::look_up_rate()
{
    m_looked_up = true;
    try {
        const auto unit = convert_to_eur(Decimal(1), "USD");
        conversion_fields(m_prototype, unit);
        // Moving the point is exact: one rate per number of decimals.
        const Decimal tenth = *Decimal::parse("0.1");
        Decimal rate = unit.rate_to_eur * tenth_power(m_unit_places);
        for (std::size_t places = 0; places <= SHORT_PLACES; ++places) {
            m_rates[places] = rate;
            m_factors[places].emplace(rate);
            rate = rate * tenth;
        }
        m_rate_found = true;
    } catch (const Error&) {
        // No USD rate at all: none of the answer's prices converts.
    }
}

std::optional<double> UsdPrices::to_eur(double amount)
{
    if (!m_looked_up) {
        look_up_rate();
    }
    if (!m_rate_found) {
        return std::nullopt;
    }
    const auto short_form = short_decimal(amount);
    if (const auto digits = short_form ? short_form : shortest_decimal(amount)) {
        if (const auto euros = factor(digits->places).times(digits->units)) {
            return std::isfinite(*euros) ? euros : std::nullopt;
        }
    }
    try {
        const double euros = (short_form ? Decimal(short_form->units) * m_rates[short_form->places]
                                         : Decimal::from_double(amount) * m_rates[0])
                                 .to_double();
        return std::isfinite(euros) ? std::optional<double>(euros) : std::nullopt;
    } catch (const ValueError&) {
        // An amount beyond the decimal type's range is no price.
        return std::nullopt;
    }
}

const DecimalFactor& UsdPrices::factor(int places)
{
    auto& factor = m_factors[static_cast<std::size_t>(places)];
    if (!factor) {
        // Moving the point is exact.
        factor.emplace(m_rates[0] * tenth_power(places));
    }
    return *factor;
}

Candidate UsdPrices::record(double amount) const
{
    Candidate record = m_prototype;
    if (m_unit_places == 0) {
        // The exact value of a double converts back to that double.
        record.original_buy_price = amount;
        return record;
    }
    // A whole number divided by a power of ten rounds once, as the decimal type's
    // exact quotient does when it becomes a double.
    const auto short_form = short_decimal(amount);
    record.original_buy_price = short_form
        ? static_cast<double>(short_form->units) / POWERS_OF_TEN[short_form->places + m_unit_places]
        : (Decimal::from_double(amount) * tenth_power(m_unit_places)).to_double();
    return record;
}

std::optional<double> usd_cents_of(const nlohmann::json* cents)
{
    if (cents == nullptr) {
        return 0.0;
    }
    if (cents->is_number()) {
        return cents->get<double>();
    }
    if (!cents->is_string()) {
        return std::nullopt;
    }
    try {
        return CurrencyConverter::decimal(*cents).to_double();
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace vintrel
