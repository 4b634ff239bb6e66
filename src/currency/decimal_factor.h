#pragma once

#include <cstddef>
#include <optional>

#include "currency/decimal.h"

namespace vintrel {

// A decimal factor prepared for many products with whole numbers, as a price list
// converts thousands of prices at one exchange rate. times(n) gives exactly
// (Decimal(n) * factor).to_double(): the exact product rounded to the decimal type's
// 28 digits, half to even, then to the nearest double. It works in 128-bit integers
// (192 bits for the widest products) instead of big numbers and text, and says nullopt
// where it cannot vouch for that result (no positive whole number, a factor that is no
// positive finite number of moderate size); the caller then takes the decimal type's
// own way.
class DecimalFactor
{
public:
    explicit DecimalFactor(const Decimal& factor);

    std::optional<double> times(long long whole) const;

    // The rounded product itself, as the decimal type would hold it; nullopt where
    // times() says nullopt.
    std::optional<Decimal> product(long long whole) const;

private:
    // Writes the rounded product as "<digits>e<exponent>" into `text`; returns its
    // length, or 0 where the product cannot be made here.
    std::size_t write_product(long long whole, char (&text)[96]) const;

    __extension__ using Coefficient = unsigned __int128;

    // factor = m_coefficient * 10^m_exponent when m_usable.
    Coefficient m_coefficient = 0;
    // Whole numbers above this make a product beyond 128 bits.
    Coefficient m_largest_whole = 0;
    int m_exponent = 0;
    bool m_usable = false;
};

} // namespace vintrel
