#include "currency/decimal_factor.h"

#include <charconv>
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

int digit_count(Coefficient value)
{
    int digits = 1;
    while (digits <= MAX_POWER && value >= POWERS.value[digits]) {
        ++digits;
    }
    return digits;
}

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
    m_exponent = static_cast<int>(exponent);
    m_usable = true;
}

std::size_t DecimalFactor::write_product(long long whole, char (&text)[96]) const
{
    if (!m_usable || whole <= 0) {
        return 0;
    }
    const auto multiplier = static_cast<Coefficient>(whole);
    if (m_coefficient > std::numeric_limits<Coefficient>::max() / multiplier) {
        return 0;
    }
    // The exact product, then rounded to the decimal type's precision, half to even.
    Coefficient product = m_coefficient * multiplier;
    int exponent = m_exponent;
    const int digits = digit_count(product);
    if (digits > PRECISION) {
        const int dropped = digits - PRECISION;
        const Coefficient unit = POWERS.value[dropped];
        const Coefficient remainder = product % unit;
        product /= unit;
        exponent += dropped;
        const Coefficient half = unit / 2;
        if (remainder > half || (remainder == half && (product & 1) != 0)) {
            ++product;
        }
    }

    char reversed[MAX_POWER + 2];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + static_cast<int>(product % 10));
        product /= 10;
    } while (product != 0);
    std::size_t length = 0;
    while (count > 0) {
        text[length++] = reversed[--count];
    }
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
