#include "currency/decimal_factor.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace vintrel {

namespace {

__extension__ using Coefficient = unsigned __int128;

constexpr int PRECISION = Decimal::PRECISION;
// Far inside both the decimal type's exponent range and the double's, so neither
// clamps a product made here.
constexpr int MAX_FACTOR_EXPONENT = 60;

constexpr Coefficient power_of_ten(int exponent)
{
    Coefficient power = 1;
    for (int i = 0; i < exponent; ++i) {
        power *= 10;
    }
    return power;
}

// 10^38 is the largest power of ten below 2^128.
constexpr int MAX_POWER = 38;

constexpr auto POWERS = [] {
    struct Table
    {
        Coefficient value[MAX_POWER + 1];
    } table {};
    for (int exponent = 0; exponent <= MAX_POWER; ++exponent) {
        table.value[exponent] = power_of_ten(exponent);
    }
    return table;
}();

// Decimal digits of a value above 0: from its bit length, which leaves one candidate
// power of ten to compare with (1233 / 4096 is just below log10(2)).
int digit_count(Coefficient value)
{
    const auto high = static_cast<std::uint64_t>(value >> 64);
    const auto low = static_cast<std::uint64_t>(value);
    const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(low);
    const int below = ((bits - 1) * 1233) >> 12;
    return below + 1 + (below + 1 <= MAX_POWER && value >= POWERS.value[below + 1] ? 1 : 0);
}

constexpr int LOW_DIGITS = 19;
constexpr std::uint64_t LOW_UNIT = 10'000'000'000'000'000'000ULL;

// The digits of a value of at most 37 digits, in two 64-bit halves rather than one
// 128-bit division per digit.
char* write_digits(char* out, char* end, Coefficient value)
{
    const auto high = static_cast<std::uint64_t>(value / LOW_UNIT);
    const auto low = static_cast<std::uint64_t>(value - static_cast<Coefficient>(high) * LOW_UNIT);
    if (high == 0) {
        return std::to_chars(out, end, low).ptr;
    }
    out = std::to_chars(out, end, high).ptr;
    char* const last = out + LOW_DIGITS;
    std::uint64_t rest = low;
    for (char* digit = last; digit != out;) {
        *--digit = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return last;
}

// A product of a coefficient and a whole number, up to 192 bits, in 64-bit limbs from
// the lowest.
struct WideNumber
{
    std::uint64_t limbs[3] = {};

    static WideNumber product(Coefficient coefficient, std::uint64_t whole)
    {
        const Coefficient low = static_cast<Coefficient>(static_cast<std::uint64_t>(coefficient)) * whole;
        const Coefficient high = (coefficient >> 64) * whole;
        const Coefficient middle = (low >> 64) + static_cast<std::uint64_t>(high);
        return {{static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
                 static_cast<std::uint64_t>((middle >> 64) + (high >> 64))}};
    }

    struct Division
    {
        Coefficient quotient = 0;
        std::uint64_t remainder = 0;
    };

    // Long division, a limb at a time; for quotients that fit in 128 bits.
    Division divided(std::uint64_t divisor) const
    {
        std::uint64_t quotient[3] = {};
        Coefficient rest = 0;
        for (int limb = 2; limb >= 0; --limb) {
            const Coefficient current = (rest << 64) | limbs[limb];
            quotient[limb] = static_cast<std::uint64_t>(current / divisor);
            rest = current % divisor;
        }
        return {(static_cast<Coefficient>(quotient[1]) << 64) | quotient[0], static_cast<std::uint64_t>(rest)};
    }
};

} // namespace

DecimalFactor::DecimalFactor(const Decimal& factor)
{
    if (!factor.is_finite() || !(factor > Decimal(0))) {
        return;
    }
    // The decimal type writes a number as its digits, perhaps with a point, and
    // perhaps an exponent ("0.9228", "9.228E-7", "12E+3").
    const std::string text = factor.to_string();
    Coefficient coefficient = 0;
    int digits = 0;
    int after_point = 0;
    bool in_fraction = false;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.') {
            in_fraction = true;
        } else if (c >= '0' && c <= '9') {
            if (coefficient != 0 || c != '0') {
                ++digits;
            }
            if (digits > PRECISION) {
                return;
            }
            coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
            after_point += in_fraction ? 1 : 0;
        } else {
            break;
        }
    }
    long exponent = 0;
    if (at < text.size()) {
        if (text[at] != 'E' && text[at] != 'e') {
            return;
        }
        const char* first = text.data() + at + 1;
        first += *first == '+' ? 1 : 0;
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), exponent);
        if (error != std::errc() || end != text.data() + text.size()) {
            return;
        }
    }
    exponent -= after_point;
    if (coefficient == 0 || exponent < -MAX_FACTOR_EXPONENT || exponent > MAX_FACTOR_EXPONENT) {
        return;
    }
    m_coefficient = coefficient;
    m_largest_whole = std::numeric_limits<Coefficient>::max() / coefficient;
    m_exponent = static_cast<int>(exponent);
    m_usable = true;
}

std::size_t DecimalFactor::write_product(long long whole, char (&text)[96]) const
{
    if (!m_usable || whole <= 0) {
        return 0;
    }
    // The exact product, then rounded to the decimal type's precision, half to even.
    int exponent = m_exponent;
    Coefficient product = 0;
    Coefficient remainder = 0;
    Coefficient half = 0;
    const auto multiplier = static_cast<std::uint64_t>(whole);
    if (multiplier <= m_largest_whole) {
        product = m_coefficient * multiplier;
        const int digits = digit_count(product);
        if (digits > PRECISION) {
            const int dropped = digits - PRECISION;
            const Coefficient unit = POWERS.value[dropped];
            const Coefficient quotient = product / unit;
            remainder = product - quotient * unit;
            half = unit / 2;
            product = quotient;
            exponent += dropped;
        }
    } else {
        // Beyond 128 bits (a price of many digits at a rate of 28): at most 28 + 19
        // digits, of which 11 to 19 are dropped.
        const WideNumber exact = WideNumber::product(m_coefficient, multiplier);
        const int digits = LOW_DIGITS + digit_count(exact.divided(LOW_UNIT).quotient);
        const int dropped = digits - PRECISION;
        const auto unit = static_cast<std::uint64_t>(POWERS.value[dropped]);
        const auto division = exact.divided(unit);
        product = division.quotient;
        remainder = division.remainder;
        half = unit / 2;
        exponent += dropped;
    }
    if (half != 0 && (remainder > half || (remainder == half && (product & 1) != 0))) {
        ++product;
        // 9.99...95 rounds up to 10.00...0, one digit too many: the decimal type
        // drops the trailing zero and raises the exponent.
        if (product == POWERS.value[PRECISION]) {
            product /= 10;
            ++exponent;
        }
    }

    std::size_t length = static_cast<std::size_t>(write_digits(text, text + sizeof text, product) - text);
    text[length++] = 'e';
    const auto written = std::to_chars(text + length, text + sizeof text, exponent);
    return static_cast<std::size_t>(written.ptr - text);
}

std::optional<double> DecimalFactor::times(long long whole) const
{
    char text[96];
    const std::size_t length = write_product(whole, text);
    if (length == 0) {
        return std::nullopt;
    }
    // Read as the decimal type reads its own text: to the nearest double.
    double value = 0.0;
    const auto [stop, error] = std::from_chars(text, text + length, value);
    if (error != std::errc() || stop != text + length) {
        return std::nullopt;
    }
    return value;
}

std::optional<Decimal> DecimalFactor::product(long long whole) const
{
    char text[96];
    const std::size_t length = write_product(whole, text);
    if (length == 0) {
        return std::nullopt;
    }
    return Decimal::parse(std::string_view(text, length));
}

} // namespace vintrel
