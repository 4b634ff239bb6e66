#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// An exact decimal number for money: a sign, an integer coefficient of any length and
// a power-of-ten exponent, with the General Decimal Arithmetic rules of the default
// context (28 significant digits, rounding half to even). Reading text keeps every
// digit; arithmetic rounds its result to 28 digits and keeps the exponent the rules
// give, so 1.10 + 2.2 is 3.30 and 1.00 / 4 is 0.25. NaN and the infinities can be read
// so that callers can see and refuse them.
//
// Operations that have no meaningful result (division by zero, infinity minus
// infinity, a result beyond the exponent range, any use of a signalling NaN) throw
// ValueError; a quiet NaN passes through arithmetic and compares unordered.
class Decimal
{
public:
    static constexpr int PRECISION = 28;

    // Zero.
    Decimal() = default;
    Decimal(long long value);
    // A double goes through from_double, and a boolean is not a number: neither may
    // turn into a Decimal by accident.
    template <typename T>
    requires(std::floating_point<T> || std::same_as<T, bool>) Decimal(T)
    = delete;

    // Reads the standard numeric text ("-12.50", "1e3", ".5", "Inf", "NaN", ...)
    // exactly, without rounding. No blanks are allowed; anything else gives nullopt.
    static std::optional<Decimal> parse(std::string_view text);
    // The double's shortest round-trip text, written the way Python's repr writes it
    // (0.1 gives 0.1, 100.0 gives 100.0, 1e16 gives 1E+16).
    static Decimal from_double(double value);

    bool is_nan() const { return m_kind == Kind::quiet_nan || m_kind == Kind::signaling_nan; }
    bool is_infinite() const { return m_kind == Kind::infinite; }
    bool is_finite() const { return m_kind == Kind::finite; }

    // Rounds half to even to exactly `places` digits after the point (2.675 gives
    // 2.68, 1 gives 1.00). Fails when the result needs more than 28 digits.
    Decimal round_places(int places) const;

    // The nearest double.
    double to_double() const;
    // Scientific notation where the exponent calls for it: "12.50", "1E+3", "1.23E-7",
    // "0E-8", "-0", "Infinity", "NaN".
    std::string to_string() const;
    // Never uses an exponent: "1000", "0.000000123". Fails for a value read with an
    // exponent far beyond any arithmetic result's, whose text would not fit in memory.
    std::string to_plain_string() const;

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& left, const Decimal& right);
    friend Decimal operator-(const Decimal& left, const Decimal& right);
    friend Decimal operator*(const Decimal& left, const Decimal& right);
    friend Decimal operator/(const Decimal& left, const Decimal& right);
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    // Numeric comparison: 1.0 == 1.00 and -0 == 0. A quiet NaN is unordered and equal to
    // nothing; a signalling NaN throws ValueError, as in every other operation.
    friend bool operator==(const Decimal& left, const Decimal& right);
    friend std::partial_ordering operator<=>(const Decimal& left, const Decimal& right);

private:
    enum class Kind : unsigned char { finite, infinite, quiet_nan, signaling_nan };
    struct BigCoefficient;
    struct Impl;

    Kind m_kind = Kind::finite;
    bool m_negative = false;
    std::int64_t m_exponent = 0;
    // The coefficient (a NaN's diagnostic digits) lives in m_small while it fits in 64
    // bits, so that everyday amounts are copied without touching the heap.
    std::uint64_t m_small = 0;
    std::shared_ptr<const BigCoefficient> m_big;
};

} // namespace vintrel
