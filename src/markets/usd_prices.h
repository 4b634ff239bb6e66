#pragma once

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "currency/decimal.h"
#include "currency/decimal_factor.h"
#include "engine/models.h"

namespace vintrel {

// Converts the dollar prices of one market answer to euros, exactly as the decimal
// type would one by one, at a fraction of the cost: the USD quote is looked up once,
// when the first price needs it (so a list of thousands of entries costs one lookup,
// and without any rate the ECB is not asked again for every entry), and a price of
// few decimals is multiplied as a whole number in 128-bit integers.
class UsdPrices
{
public:
    // `prototype` holds the fields every record of the answer shares. Prices are
    // counted in units of 10^-unit_places dollars (Waxpeer writes thousandths: 3).
    explicit UsdPrices(Candidate prototype, int unit_places = 0);

    // Euros for a price; nullopt without a rate, or for an amount beyond the decimal
    // type's range.
    std::optional<double> to_eur(double amount);

    // A copy of the prototype with its currency keys filled and the price in dollars
    // as `original_buy_price`. Only after to_eur gave a price.
    Candidate record(double amount) const;

    // Up to four decimals are read as whole numbers straight from the double; others by
    // their shortest digits, up to LONG_PLACES decimals. Beyond, the exact value is used.
    static constexpr int SHORT_PLACES = 4;
    static constexpr int LONG_PLACES = 24;

private:
    void look_up_rate();
    // The rate for whole numbers of 10^-places price units, made when first needed.
    const DecimalFactor& factor(int places);

    int m_unit_places;
    bool m_looked_up = false;
    bool m_rate_found = false;
    // The rate for whole numbers of 1, 0.1, 0.01 ... price units.
    std::array<Decimal, SHORT_PLACES + 1> m_rates;
    std::array<std::optional<DecimalFactor>, LONG_PLACES + 1> m_factors;
    Candidate m_prototype;
};

// An amount in US cents as a number, or nullopt when it is none (numeric text
// counts). A missing amount counts as 0.
std::optional<double> usd_cents_of(const nlohmann::json* cents);

} // namespace vintrel
