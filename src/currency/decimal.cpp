/*
 * Does base-ten arithmetic on a sign, an integer coefficient and a power of ten, so decimal
 * fractions stay exact until a result needs rounding. An operation unpacks its operands into
 * Parts, computes with GMP integers, and passes the result to finish, which rounds half to even,
 * checks the exponent range and repacks through make. Text and doubles enter through parse, which
 * keeps each digit and rounds nothing. Coefficients that fit 64 bits are held inline and larger
 * ones in a shared constant object. Malformed text yields nullopt, while invalid operations,
 * division by zero and overflow throw ValueError.
 */
#include "currency/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <gmp.h>

#include "shell/errors.h"
#include "shell/text.h"

namespace vintrel {

namespace {

constexpr std::int64_t PRECISION = Decimal::PRECISION;
// The exponent range of the default context.
constexpr std::int64_t EMAX = 999'999;
constexpr std::int64_t EMIN = -999'999;
// The exponent of a subnormal's last digit: the smallest a rounded result may have.
constexpr std::int64_t ETINY = EMIN - PRECISION + 1;
// Text is read exactly within the wider range of the reference implementation's
// maximum context; beyond it reading fails instead of overflowing the exponent.
constexpr std::int64_t READ_EMAX = 999'999'999'999'999'999;
constexpr std::int64_t READ_ETINY = -1'999'999'999'999'999'997;
// Where an exponent being read stops growing: far outside the range above and far
// inside std::int64_t, so that the arithmetic on it cannot overflow.
constexpr std::int64_t READ_EXPONENT_CAP = 4'000'000'000'000'000'000;

// Owns one GMP integer, so the working values below are cleared on each exit path, including the
// throwing ones. A moved-from object holds zero and is still valid to use or destroy.
class Mpz
{
public:
    Mpz() { mpz_init(m_value); }
    Mpz(const Mpz& other) { mpz_init_set(m_value, other.m_value); }
    Mpz(Mpz&& other) noexcept
    {
        mpz_init(m_value);
        mpz_swap(m_value, other.m_value);
    }
    // Taking the argument by value serves copy and move assignment alike. The old number leaves in
    // the parameter and is cleared with it, and assigning an object to itself works.
    Mpz& operator=(Mpz other) noexcept
    {
        mpz_swap(m_value, other.m_value);
        return *this;
    }
    ~Mpz() { mpz_clear(m_value); }

    mpz_ptr get() { return m_value; }
    mpz_srcptr get() const { return m_value; }

private:
    mpz_t m_value;
};

// Loads a full 64-bit value whatever the width of unsigned long. Where that type has 32 bits, as
// on 64-bit Windows, mpz_set_ui would cut off the upper half, so the value is imported as one
// native-endian word instead.
void set_u64(mpz_ptr out, std::uint64_t value)
{
    if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t)) {
        mpz_set_ui(out, static_cast<unsigned long>(value));
    } else {
        mpz_import(out, 1, -1, sizeof value, 0, 0, &value);
    }
}

// Reports false and leaves `out` untouched when the value needs more than 64 bits. The size in
// base 2 is exact, unlike the one in base 10, so no value that fits is refused.
bool get_u64(mpz_srcptr value, std::uint64_t& out)
{
    if (mpz_sizeinbase(value, 2) > 64) {
        return false;
    }
    if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t)) {
        out = mpz_get_ui(value);
    } else {
        // mpz_export writes no word at all for a zero, so the output has to be cleared beforehand.
        out = 0;
        mpz_export(&out, nullptr, -1, sizeof out, 0, 0, value);
    }
    return true;
}

bool is_zero(mpz_srcptr value)
{
    return mpz_sgn(value) == 0;
}

// Powers of ten up to well past twice the precision come from a table built once;
// only absurd exponents compute theirs. The table is read-only after its thread-safe
// construction.
constexpr std::int64_t TABLED_POWERS = 4 * PRECISION;

// The exponent must not be negative, since it is used as a table index. The result points either
// into the shared table or into `scratch`, so the caller must keep `scratch` alive and unchanged
// while using it, and must not write through the result.
mpz_srcptr power_of_ten(std::int64_t exponent, Mpz& scratch)
{
    static const std::array<Mpz, TABLED_POWERS> table = [] {
        std::array<Mpz, TABLED_POWERS> powers;
        for (std::size_t i = 0; i < powers.size(); ++i) {
            mpz_ui_pow_ui(powers[i].get(), 10, i);
        }
        return powers;
    }();
    if (exponent < TABLED_POWERS) {
        return table[static_cast<std::size_t>(exponent)].get();
    }
    mpz_ui_pow_ui(scratch.get(), 10, static_cast<unsigned long>(exponent));
    return scratch.get();
}

// Multiplies by ten to the power of `places`; zero or negative counts do nothing. Callers rely on
// that when they pass a difference to one operand and its negation to the other, so that at most
// one of the two grows.
void shift_left(mpz_ptr value, std::int64_t places)
{
    if (places > 0) {
        Mpz scratch;
        mpz_mul(value, value, power_of_ten(places, scratch));
    }
}

// Holds 10^0 to 10^19, the last power of ten that fits in 64 bits. The final multiplication in the
// loop wraps around, which is well defined for unsigned values, and its result is never stored.
constexpr std::array<std::uint64_t, 20> SMALL_POWERS_OF_TEN = [] {
    std::array<std::uint64_t, 20> powers {};
    std::uint64_t power = 1;
    for (auto& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The index of the first larger power is the digit count: for 999 that is 1000 at index 3. The
// search starts at index 1, so a zero counts as one digit, and values from 10^19 upwards reach the
// end and give 20.
std::int64_t digit_count(std::uint64_t value)
{
    const auto above = std::upper_bound(SMALL_POWERS_OF_TEN.begin() + 1, SMALL_POWERS_OF_TEN.end(), value);
    return above - SMALL_POWERS_OF_TEN.begin();
}

std::int64_t digit_count(mpz_srcptr value)
{
    if (std::uint64_t small = 0; get_u64(value, small)) {
        return digit_count(small);
    }
    // sizeinbase may answer one digit too many.
    auto count = static_cast<std::int64_t>(mpz_sizeinbase(value, 10));
    Mpz scratch;
    // A number with `count` digits is at least 10^(count - 1); anything smaller shows that the
    // estimate was one too high.
    if (mpz_cmp(value, power_of_ten(count - 1, scratch)) < 0) {
        --count;
    }
    return count;
}

// Coefficients are never negative, the sign being kept apart, so the buffer needs room for the
// digits and the terminator only. Cutting at the terminator removes the spare character left when
// the size estimate was one too high.
std::string digits_of(mpz_srcptr value)
{
    std::string text(mpz_sizeinbase(value, 10) + 1, '\0');
    mpz_get_str(text.data(), 10, value);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// A finite value, or a NaN's diagnostic, while it is being worked on.
struct Parts
{
    bool negative = false;
    Mpz coefficient;
    std::int64_t exponent = 0;

    // A zero coefficient counts as one digit, so code that cares about zeros tests zero() first.
    std::int64_t digits() const { return digit_count(coefficient.get()); }
    // The power of ten of the leading digit: 12345 with exponent -2 is 123.45, and -2 + 5 - 1
    // gives 2.
    std::int64_t adjusted() const { return exponent + digits() - 1; }
    bool zero() const { return is_zero(coefficient.get()); }
};

[[noreturn]] void fail_invalid(const std::string& what)
{
    throw ValueError("Invalid decimal operation: " + what);
}

[[noreturn]] void fail_overflow()
{
    throw ValueError("Decimal overflow: the result's exponent is above " + std::to_string(EMAX));
}

// Raises the exponent to `exponent` by dropping digits, rounding half to even.
void round_to_exponent(Parts& value, std::int64_t exponent)
{
    // The target must not lie below the current exponent, because a negative count cannot index
    // the powers of ten.
    const std::int64_t dropped = exponent - value.exponent;
    value.exponent = exponent;
    // Leaving here also avoids computing a huge power of ten for a value far below the target.
    // When the count equals the number of digits the value may still round up, so that case goes
    // on: 6 losing one digit has quotient 0 and remainder 6, and becomes 1.
    if (dropped > value.digits()) {
        // Less than a tenth of the new last place: rounds to nothing.
        mpz_set_ui(value.coefficient.get(), 0);
        return;
    }
    Mpz scratch;
    const mpz_srcptr unit = power_of_ten(dropped, scratch);
    Mpz remainder;
    mpz_tdiv_qr(value.coefficient.get(), remainder.get(), value.coefficient.get(), unit);
    // Doubling the remainder compares it with half a unit without a fraction. Dropping one digit
    // from 125 gives quotient 12 and doubled remainder 10, a tie that stays at the even 12; 135
    // gives 13 with the same tie and goes up to 14.
    mpz_mul_2exp(remainder.get(), remainder.get(), 1);
    const int against_half = mpz_cmp(remainder.get(), unit);
    if (against_half > 0 || (against_half == 0 && mpz_odd_p(value.coefficient.get()))) {
        mpz_add_ui(value.coefficient.get(), value.coefficient.get(), 1);
    }
}

// Brings both operands of a sum to one exponent. An operand too small to reach the
// rounded sum is replaced by a token one place below anything that can matter, which
// rounds the same way; otherwise 1E+999999 + 1E-999999 would build a number of two
// million digits.
void align(Parts& left, Parts& right)
{
    // Both operands must be nonzero, since the token would turn a zero into a value. With equal
    // exponents these two lines still pick different operands, left as high and right as low.
    Parts& high = left.exponent < right.exponent ? right : left;
    Parts& low = left.exponent < right.exponent ? left : right;
    // For a one-digit high operand with exponent 0 this is -PRECISION - 1, two places below the
    // last digit that is kept. The extra place matters in a subtraction, where the leading digit
    // can be lost: 1 minus a tiny amount starts with 0.9. For a long high operand the -1 keeps the
    // token below its own last digit.
    const std::int64_t negligible = high.exponent + std::min<std::int64_t>(-1, high.digits() - PRECISION - 2);
    if (low.adjusted() < negligible) {
        mpz_set_ui(low.coefficient.get(), 1);
        low.exponent = negligible;
    }
    shift_left(high.coefficient.get(), high.exponent - low.exponent);
    high.exponent = low.exponent;
}

// Compares two nonzero magnitudes with coefficients of 64 bits, or gives up when
// lining them up would not fit in 64 bits.
std::optional<std::strong_ordering> compare_small(std::uint64_t left, std::int64_t left_exponent, std::uint64_t right,
                                                  std::int64_t right_exponent)
{
    // Exponent plus digit count places the leading digit, which settles most unequal pairs without
    // any scaling: 1.5 is 15 with exponent -1 and gives 1, while 0.99 is 99 with exponent -2 and
    // gives 0.
    const auto by_leading_place = left_exponent + digit_count(left) <=> right_exponent + digit_count(right);
    if (by_leading_place != 0) {
        return by_leading_place;
    }
    // With the same leading place the exponents differ by fewer than 20.
    const auto line_up = [](std::uint64_t& coefficient, std::int64_t places) {
        if (places <= 0) {
            return true;
        }
        const std::uint64_t factor = SMALL_POWERS_OF_TEN[static_cast<std::size_t>(places)];
        // Dividing the limit tests for overflow without causing it. On false the caller falls back
        // to GMP integers.
        if (coefficient > std::numeric_limits<std::uint64_t>::max() / factor) {
            return false;
        }
        coefficient *= factor;
        return true;
    };
    // The two differences have opposite signs, so at most one side is multiplied. For 15E-1
    // against 1500E-3 the left side is scaled by 100 and both coefficients become 1500.
    if (!line_up(left, left_exponent - right_exponent) || !line_up(right, right_exponent - left_exponent)) {
        return std::nullopt;
    }
    return left <=> right;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of digits (possibly empty) as an integer coefficient.
Mpz coefficient_from_digits(std::string_view digits)
{
    // Leading zeros go first, so that a long run of them does not push a small number onto the
    // slower path. An empty or all-zero run leaves nothing to read, and the coefficient stays 0.
    Mpz value;
    const auto first = digits.find_first_not_of('0');
    digits = first == std::string_view::npos ? std::string_view() : digits.substr(first);
    // digits10 is 19 for this type: any 19-digit number fits in 64 bits, while some 20-digit
    // numbers do not.
    if (digits.size() <= std::numeric_limits<std::uint64_t>::digits10) {
        std::uint64_t small = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), small);
        set_u64(value.get(), small);
    } else {
        mpz_set_str(value.get(), std::string(digits).c_str(), 10);
    }
    return value;
}

} // namespace

// Holds a coefficient too large for 64 bits. Decimals reach it through a shared pointer to const,
// so several values may share one object and none may change it in place.
struct Decimal::BigCoefficient
{
    explicit BigCoefficient(Mpz coefficient)
        : value(std::move(coefficient))
    { }

    Mpz value;
};

// Everything that needs the private representation.
struct Decimal::Impl
{
    // A coefficient held in m_big is always above 64 bits and therefore nonzero, so m_small says
    // something about zero only when m_big is empty.
    static bool is_zero(const Decimal& value) { return value.is_finite() && !value.m_big && value.m_small == 0; }

    // Copies the coefficient out, so the caller may change the result freely without touching a
    // shared BigCoefficient.
    static Parts parts(const Decimal& value)
    {
        Parts result;
        result.negative = value.m_negative;
        result.exponent = value.m_exponent;
        if (value.m_big) {
            mpz_set(result.coefficient.get(), value.m_big->value.get());
        } else {
            set_u64(result.coefficient.get(), value.m_small);
        }
        return result;
    }

    // Packs without rounding or range checks; arithmetic results go through finish first. A
    // coefficient goes to m_big only when it does not fit 64 bits, and is_zero and the short path
    // in compare depend on that. For a NaN the coefficient is the diagnostic and the exponent is
    // 0.
    static Decimal make(Kind kind, Parts value)
    {
        Decimal result;
        result.m_kind = kind;
        result.m_negative = value.negative;
        result.m_exponent = kind == Kind::finite ? value.exponent : 0;
        if (!get_u64(value.coefficient.get(), result.m_small)) {
            result.m_big = std::make_shared<const BigCoefficient>(std::move(value.coefficient));
        }
        return result;
    }

    static Decimal infinity(bool negative)
    {
        Decimal result;
        result.m_kind = Kind::infinite;
        result.m_negative = negative;
        return result;
    }

    static std::string coefficient_digits(const Decimal& value)
    {
        if (value.m_big) {
            return digits_of(value.m_big->value.get());
        }
        std::array<char, 24> buffer {};
        const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value.m_small).ptr;
        return std::string(buffer.data(), end);
    }

    // Rounds an exact result to the precision and checks its exponent against the
    // context's range; a result too small for the range loses digits as a subnormal.
    static Decimal finish(Parts value)
    {
        // A zero has no digits to round, so only its exponent is pulled into range, and it cannot
        // overflow.
        if (value.zero()) {
            value.exponent = std::clamp(value.exponent, ETINY, EMAX);
            return make(Kind::finite, std::move(value));
        }
        // The smallest exponent that keeps the result within the precision.
        std::int64_t exponent_floor = value.exponent + value.digits() - PRECISION;
        // exponent_floor is the leading digit's place plus 1 minus PRECISION, so this asks whether
        // the leading digit stands above EMAX. Testing before the rounding avoids work on a result
        // that fails anyway.
        if (exponent_floor > EMAX - PRECISION + 1) {
            fail_overflow();
        }
        // Near the lower limit the floor is raised to ETINY, which drops more digits than the
        // precision alone would. A result far below it rounds to a zero with exponent ETINY.
        exponent_floor = std::max(exponent_floor, ETINY);
        // A value already within the limits keeps its exponent and its trailing zeros, so 1.50
        // stays 1.50.
        if (value.exponent < exponent_floor) {
            round_to_exponent(value, exponent_floor);
            // 9.99...95 rounds up to 10.00...0, one digit too many.
            if (value.digits() > PRECISION) {
                // The division is exact, because a carry into an extra digit leaves precisely
                // 10^PRECISION.
                mpz_divexact_ui(value.coefficient.get(), value.coefficient.get(), 10);
                ++value.exponent;
                // The carry moved the leading digit up one place, so a value that passed the first
                // range check can overflow now.
                if (value.exponent > EMAX - PRECISION + 1) {
                    fail_overflow();
                }
            }
        }
        return make(Kind::finite, std::move(value));
    }

    // The result of an operation with a NaN operand: a quiet NaN passes through with
    // its diagnostic cut to the precision, a signalling one makes the operation invalid.
    static std::optional<Decimal> nan_operand(const Decimal& left, const Decimal& right)
    {
        // Signalling NaNs are tested on both sides first, so one on the right fails even when the
        // left operand is a quiet NaN. With two quiet NaNs the left one is returned.
        if (left.m_kind == Kind::signaling_nan || right.m_kind == Kind::signaling_nan) {
            fail_invalid("a signalling NaN operand");
        }
        const Decimal* nan = left.m_kind == Kind::quiet_nan ? &left
            : right.m_kind == Kind::quiet_nan               ? &right
                                                            : nullptr;
        if (nan == nullptr) {
            return std::nullopt;
        }
        if (!nan->m_big) {
            return *nan;
        }
        Parts diagnostic = parts(*nan);
        if (diagnostic.digits() > PRECISION) {
            Mpz scratch;
            // The remainder keeps the last PRECISION digits of the diagnostic and discards the
            // leading ones.
            mpz_tdiv_r(diagnostic.coefficient.get(), diagnostic.coefficient.get(), power_of_ten(PRECISION, scratch));
        }
        return make(Kind::quiet_nan, std::move(diagnostic));
    }

    static Decimal add(const Decimal& left, const Decimal& right, bool subtract)
    {
        if (auto nan = nan_operand(left, right)) {
            return *nan;
        }
        // A subtraction flips the sign of the right operand, and the rest of the method only adds.
        // For 5 - (-3) both flags are true, so the right side counts as positive.
        const bool right_negative = right.m_negative != subtract;
        if (left.is_infinite()) {
            if (right.is_infinite() && left.m_negative != right_negative) {
                fail_invalid("infinity minus infinity");
            }
            return left;
        }
        if (right.is_infinite()) {
            return infinity(right_negative);
        }

        Parts a = parts(left);
        Parts b = parts(right);
        b.negative = right_negative;
        // Taken before the operands are aligned, because alignment may change their exponents. It
        // is the exponent of a zero result and, where the precision allows, of a sum with a zero.
        const std::int64_t exponent = std::min(a.exponent, b.exponent);
        if (a.zero() && b.zero()) {
            // Two zeros give a negative zero only if both count as negative after the flip, as in
            // -0 + -0 or -0 - 0.
            a.negative = a.negative && b.negative;
            a.exponent = exponent;
            return finish(std::move(a));
        }
        if (a.zero() || b.zero()) {
            // A zero contributes only its exponent, and only down to the places that
            // can survive the rounding.
            Parts& other = a.zero() ? b : a;
            // 5 + 0.000 has target -3, so 5 is stored as 5000 with exponent -3 and reads 5.000.
            // The lower bound stops a zero with a hugely negative exponent from padding the other
            // operand with as many digits.
            const std::int64_t target = std::max(exponent, other.exponent - PRECISION - 1);
            shift_left(other.coefficient.get(), other.exponent - target);
            other.exponent = target;
            return finish(std::move(other));
        }

        align(a, b);
        Parts sum;
        sum.exponent = a.exponent;
        if (a.negative == b.negative) {
            sum.negative = a.negative;
            mpz_add(sum.coefficient.get(), a.coefficient.get(), b.coefficient.get());
        } else {
            // The operands share one exponent after align, so their coefficients compare directly.
            // Taking the smaller from the larger keeps the coefficient nonnegative, and the larger
            // gives the sign. For 1.50 - 1.5 both become 150 with exponent -2, and the result is
            // 0.00.
            const int order = mpz_cmp(a.coefficient.get(), b.coefficient.get());
            if (order == 0) {
                // An exact cancellation is +0 when rounding half to even.
                sum.exponent = exponent;
                return finish(std::move(sum));
            }
            const Parts& larger = order > 0 ? a : b;
            const Parts& smaller = order > 0 ? b : a;
            sum.negative = larger.negative;
            mpz_sub(sum.coefficient.get(), larger.coefficient.get(), smaller.coefficient.get());
        }
        return finish(std::move(sum));
    }

    static Decimal multiply(const Decimal& left, const Decimal& right)
    {
        if (auto nan = nan_operand(left, right)) {
            return *nan;
        }
        const bool negative = left.m_negative != right.m_negative;
        if (left.is_infinite() || right.is_infinite()) {
            if (is_zero(left) || is_zero(right)) {
                fail_invalid("infinity times zero");
            }
            return infinity(negative);
        }
        const Parts a = parts(left);
        const Parts b = parts(right);
        Parts product;
        product.negative = negative;
        // Exponents accepted by parse stay within about 2 * 10^18 of zero, so the sum of two
        // cannot overflow 64 bits. The product is exact before finish: 1.50 * 2.0 is 150 * 20 with
        // exponent -3, or 3.000.
        product.exponent = a.exponent + b.exponent;
        mpz_mul(product.coefficient.get(), a.coefficient.get(), b.coefficient.get());
        return finish(std::move(product));
    }

    static Decimal divide(const Decimal& left, const Decimal& right)
    {
        if (auto nan = nan_operand(left, right)) {
            return *nan;
        }
        const bool negative = left.m_negative != right.m_negative;
        if (left.is_infinite()) {
            if (right.is_infinite()) {
                fail_invalid("infinity divided by infinity");
            }
            return infinity(negative);
        }
        Parts quotient;
        quotient.negative = negative;
        // A finite value over an infinity is a zero with the lowest exponent, and it keeps the
        // combined sign.
        if (right.is_infinite()) {
            quotient.exponent = ETINY;
            return make(Kind::finite, std::move(quotient));
        }
        if (is_zero(right)) {
            if (is_zero(left)) {
                fail_invalid("zero divided by zero");
            }
            throw ValueError("Decimal division by zero");
        }

        Parts a = parts(left);
        Parts b = parts(right);
        const std::int64_t ideal_exponent = a.exponent - b.exponent;
        if (a.zero()) {
            quotient.exponent = ideal_exponent;
            return finish(std::move(quotient));
        }
        // Enough quotient digits for the precision and one more to round on.
        const std::int64_t shift = b.digits() - a.digits() + PRECISION + 1;
        // The scaled division yields PRECISION + 1 or PRECISION + 2 digits, and lowering the
        // exponent by the shift keeps the value unchanged.
        quotient.exponent = ideal_exponent - shift;
        shift_left(a.coefficient.get(), shift);
        // When the dividend is much longer than the divisor the shift is negative, and the divisor
        // is scaled instead. Only one of these two calls has an effect.
        shift_left(b.coefficient.get(), -shift);
        Mpz remainder;
        mpz_tdiv_qr(quotient.coefficient.get(), remainder.get(), a.coefficient.get(), b.coefficient.get());
        if (mpz_sgn(remainder.get()) != 0) {
            // An inexact quotient must not look like an exact tie to the rounding:
            // a last digit other than 0 or 5 stands for the lost remainder.
            if (mpz_divisible_ui_p(quotient.coefficient.get(), 5)) {
                // A quotient ending in 5 with a remainder is really above the tie, yet half-even
                // rounding could take it down. Ending in 6 it goes up as it should, and an ending
                // of 0 becomes 1 for the same reason.
                mpz_add_ui(quotient.coefficient.get(), quotient.coefficient.get(), 1);
            }
        } else {
            // An exact quotient keeps no more trailing zeros than the ideal exponent needs.
            while (quotient.exponent < ideal_exponent && mpz_divisible_ui_p(quotient.coefficient.get(), 10)) {
                // For 1 / 8 the ideal exponent is 0 and the scaled quotient is 125 followed by
                // zeros. They are removed until 125 with exponent -3 remains, which is 0.125. For
                // 60 / 2 the loop stops at exponent 0, so the result is 30 and not 3E+1.
                mpz_divexact_ui(quotient.coefficient.get(), quotient.coefficient.get(), 10);
                ++quotient.exponent;
            }
        }
        return finish(std::move(quotient));
    }

    static std::partial_ordering compare(const Decimal& left, const Decimal& right)
    {
        if (left.m_kind == Kind::signaling_nan || right.m_kind == Kind::signaling_nan) {
            fail_invalid("comparing with a signalling NaN");
        }
        if (left.is_nan() || right.is_nan()) {
            return std::partial_ordering::unordered;
        }
        // -1, 0 or 1; an infinity outranks every finite value of its sign.
        const auto sign = [](const Decimal& value) { return is_zero(value) ? 0 : value.m_negative ? -1 : 1; };
        const int left_sign = sign(left);
        const int right_sign = sign(right);
        // Different signs decide without looking at magnitudes. Two zeros are equal whatever their
        // signs and exponents, and must leave here because compare_small expects nonzero values.
        if (left_sign != right_sign || left_sign == 0) {
            return left_sign <=> right_sign;
        }
        if (!left.is_finite() || !right.is_finite()) {
            // Both values have the same sign here and at least one is infinite. A finite left side
            // is less when positive and greater when negative, so -5 ranks above -Infinity.
            return left.is_finite() == right.is_finite() ? std::partial_ordering::equivalent
                : left.is_finite() == (left_sign > 0)    ? std::partial_ordering::less
                                                         : std::partial_ordering::greater;
        }
        if (!left.m_big && !right.m_big) {
            if (const auto magnitude = compare_small(left.m_small, left.m_exponent, right.m_small, right.m_exponent)) {
                // For negative values the larger magnitude is the smaller number. Comparing 0 with
                // the ordering reverses it: 2 is less than 3, so -2 is greater than -3.
                return left_sign > 0 ? *magnitude : 0 <=> *magnitude;
            }
        }
        Parts a = parts(left);
        Parts b = parts(right);
        // The leading places are compared first, so the scaling below happens only when they agree
        // and adds no more zeros than the coefficients differ in length. 1E+999999 against 1 never
        // builds a long number.
        std::partial_ordering magnitude = a.adjusted() <=> b.adjusted();
        if (magnitude == 0) {
            shift_left(a.coefficient.get(), a.exponent - b.exponent);
            shift_left(b.coefficient.get(), b.exponent - a.exponent);
            magnitude = mpz_cmp(a.coefficient.get(), b.coefficient.get()) <=> 0;
        }
        return left_sign > 0 ? magnitude : 0 <=> magnitude;
    }

    static std::optional<Decimal> parse_nan(std::string_view text, bool negative)
    {
        for (const auto& [name, kind] : {std::pair {std::string_view("snan"), Kind::signaling_nan},
                                         std::pair {std::string_view("nan"), Kind::quiet_nan}}) {
            if (text.size() < name.size() || !equals_ignoring_case(text.substr(0, name.size()), name)) {
                continue;
            }
            // Whatever follows the name must be digits: "NaN123" carries 123, "nanx" is refused.
            // No digits gives a diagnostic of 0, which to_string leaves out, and so does an
            // explicit 0.
            const std::string_view diagnostic = text.substr(name.size());
            if (!std::all_of(diagnostic.begin(), diagnostic.end(), is_digit)) {
                return std::nullopt;
            }
            Parts value;
            value.negative = negative;
            value.coefficient = coefficient_from_digits(diagnostic);
            return make(kind, std::move(value));
        }
        return std::nullopt;
    }

    // Gathers the digits without the point and corrects the exponent for those behind it.
    // "12.50e3" becomes 1250 with exponent 3 - 2 = 1. The coefficient is not rounded here, however
    // long the text is.
    static std::optional<Decimal> parse_number(std::string_view text, bool negative)
    {
        std::string digits;
        std::int64_t fraction_digits = 0;
        bool seen_point = false;
        std::size_t at = 0;
        for (; at < text.size(); ++at) {
            if (is_digit(text[at])) {
                digits += text[at];
                fraction_digits += seen_point ? 1 : 0;
            } else if (text[at] == '.' && !seen_point) {
                seen_point = true;
            } else {
                break;
            }
        }
        // A digit is needed on at least one side of the point: ".5" and "5." are numbers, "." is
        // not.
        if (digits.empty()) {
            return std::nullopt;
        }

        std::int64_t exponent = 0;
        if (at < text.size()) {
            if (text[at] != 'e' && text[at] != 'E') {
                return std::nullopt;
            }
            ++at;
            const bool negative_exponent = at < text.size() && text[at] == '-';
            if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
                ++at;
            }
            if (at == text.size()) {
                return std::nullopt;
            }
            for (; at < text.size(); ++at) {
                if (!is_digit(text[at])) {
                    return std::nullopt;
                }
                // Once the cap is reached it stays there, but the loop runs on so that a later
                // character that is not a digit still rejects the text.
                exponent = exponent > READ_EXPONENT_CAP / 10 ? READ_EXPONENT_CAP : exponent * 10 + (text[at] - '0');
            }
            exponent = negative_exponent ? -exponent : exponent;
        }

        Parts value;
        value.negative = negative;
        value.coefficient = coefficient_from_digits(digits);
        value.exponent = exponent - fraction_digits;
        const std::int64_t highest = value.zero() ? value.exponent : value.adjusted();
        // An exponent outside the reading range makes the text unreadable, reported as nullopt
        // like a syntax error instead of as an overflow.
        if (value.exponent < READ_ETINY || highest > READ_EMAX) {
            return std::nullopt;
        }
        return make(Kind::finite, std::move(value));
    }

    // Python's repr writes a float without an exponent from 1e-4 up to below 1e16,
    // and always with a fractional digit there: 100.0, not 100.
    static Decimal with_point_like_repr(Decimal value, int scientific_exponent)
    {
        if (scientific_exponent < -4 || scientific_exponent >= 16 || value.m_exponent < 0) {
            return value;
        }
        // 100.0 arrives as 1 with exponent 2. Shifting by three places gives 1000 with exponent
        // -1, which prints as 100.0.
        Parts padded = parts(value);
        shift_left(padded.coefficient.get(), padded.exponent + 1);
        padded.exponent = -1;
        return make(Kind::finite, std::move(padded));
    }
};

Decimal::Decimal(long long value)
    : m_negative(value < 0)
    // Through unsigned arithmetic so that the most negative value has a magnitude.
    , m_small(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value))
{ }

// The text must contain the number and nothing else: blanks are not trimmed, so a leading one ends
// in parse_nan and yields nullopt.
std::optional<Decimal> Decimal::parse(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        return Impl::infinity(negative);
    }
    if (!text.empty() && !is_digit(text.front()) && text.front() != '.') {
        return Impl::parse_nan(text, negative);
    }
    return Impl::parse_number(text, negative);
}

Decimal Decimal::from_double(double value)
{
    if (std::isnan(value)) {
        return *parse("NaN");
    }
    if (std::isinf(value)) {
        return Impl::infinity(value < 0);
    }
    // The shortest digits that read back as the same double, as d.ddde±xx.
    std::array<char, 32> buffer {};
    const auto end
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::string_view exponent_text = text.substr(text.find('e') + 1);
    int scientific_exponent = 0;
    // from_chars accepts a minus sign but not a plus sign, so a leading plus is stepped over.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), scientific_exponent);
    return Impl::with_point_like_repr(*parse(text), scientific_exponent);
}

Decimal Decimal::round_places(int places) const
{
    if (auto nan = Impl::nan_operand(*this, *this)) {
        return *nan;
    }
    if (is_infinite()) {
        fail_invalid("rounding an infinity to decimal places");
    }
    // Negative places round to the left of the point: 1250 with -2 places has target exponent 2,
    // is a tie between 12 and 13, and becomes 1.2E+3.
    const std::int64_t exponent = -static_cast<std::int64_t>(places);
    if (exponent < ETINY || exponent > EMAX) {
        fail_invalid("rounding to " + std::to_string(places) + " decimal places");
    }
    Parts value = Impl::parts(*this);
    const auto fail_too_long = [&] {
        fail_invalid("rounding " + to_string() + " to " + std::to_string(places) + " decimal places needs more than "
                     + std::to_string(PRECISION) + " digits");
    };
    if (!value.zero()) {
        // Counts the digits the result would have at the target exponent. This has to come before
        // the shift, which could otherwise build an enormous coefficient only to refuse it.
        if (value.adjusted() - exponent + 1 > PRECISION) {
            fail_too_long();
        }
        // Fewer decimals than asked for are padded with zeros: 1.5 to two places becomes 150 with
        // exponent -2, or 1.50.
        if (value.exponent > exponent) {
            shift_left(value.coefficient.get(), value.exponent - exponent);
        } else if (value.exponent < exponent) {
            round_to_exponent(value, exponent);
        }
        // Rounding up can carry into a new leading digit, as 9.99 to one place becomes 10.0, so
        // the length is checked again.
        if (value.digits() > PRECISION) {
            fail_too_long();
        }
    }
    value.exponent = exponent;
    return Impl::finish(std::move(value));
}

double Decimal::to_double() const
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    switch (m_kind) {
    case Kind::signaling_nan:
        fail_invalid("converting a signalling NaN to a floating value");
    case Kind::quiet_nan:
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), m_negative ? -1.0 : 1.0);
    case Kind::infinite:
        return m_negative ? -infinity : infinity;
    case Kind::finite:
        break;
    }
    // Converting the decimal text lets from_chars round the whole value once, where computing with
    // a double coefficient and power of ten could round several times.
    const std::string text = to_string();
    double value = 0;
    // On a range error from_chars leaves `value` unchanged, so the place of the leading digit
    // decides between too large and too small.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
        // Beyond the double's range: the nearest double is an infinity or a zero.
        value = Impl::parts(*this).adjusted() > 0 ? infinity : 0.0;
        value = m_negative ? -value : value;
    }
    return value;
}

std::string Decimal::to_string() const
{
    std::string text = m_negative ? "-" : "";
    const bool has_diagnostic = m_big || m_small != 0;
    switch (m_kind) {
    case Kind::infinite:
        return text + "Infinity";
    case Kind::quiet_nan:
        return text + "NaN" + (has_diagnostic ? Impl::coefficient_digits(*this) : "");
    case Kind::signaling_nan:
        return text + "sNaN" + (has_diagnostic ? Impl::coefficient_digits(*this) : "");
    case Kind::finite:
        break;
    }
    const std::string digits = Impl::coefficient_digits(*this);
    const auto length = static_cast<std::int64_t>(digits.size());
    const std::int64_t leading = m_exponent + length;
    // Plain notation unless that takes an exponent above 0 or more than five zeros
    // after the point; otherwise one digit before the point and an exponent.
    const std::int64_t point = m_exponent <= 0 && leading > -6 ? leading : 1;
    // 5 with exponent -3 has point -2 and gives 0.005. 125 with exponent -2 has point 1 and gives
    // 1.25. 1 with exponent 3 also has point 1 but leading 4, so the step below appends E+3.
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= length) {
        text += digits;
    } else {
        text.append(digits, 0, static_cast<std::size_t>(point));
        text += '.';
        text.append(digits, static_cast<std::size_t>(point));
    }
    if (leading != point) {
        const std::int64_t exponent = leading - point;
        text += exponent > 0 ? "E+" : "E";
        text += std::to_string(exponent);
    }
    return text;
}

std::string Decimal::to_plain_string() const
{
    if (!is_finite()) {
        return to_string();
    }
    std::string text = m_negative ? "-" : "";
    const std::string digits = Impl::coefficient_digits(*this);
    const auto length = static_cast<std::int64_t>(digits.size());
    // A zero with a positive exponent is written as a plain 0.
    const std::int64_t leading = Impl::is_zero(*this) ? std::min<std::int64_t>(m_exponent, 0) + 1 : m_exponent + length;
    // Every arithmetic result fits in about a million characters, but text read from
    // outside may carry an exponent near 10^18 whose zeros would exhaust memory.
    const std::int64_t padding = leading <= 0 ? -leading : std::max<std::int64_t>(leading - length, 0);
    // The limit is checked before any zeros are appended. The message can still show the value,
    // because to_string switches to the exponent form.
    if (padding > -ETINY) {
        fail_invalid("writing " + to_string() + " without an exponent");
    }
    if (leading <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-leading), '0');
        text += digits;
    } else if (leading >= length) {
        text += digits;
        // The zeros stand for a positive exponent: 12 with exponent 3 becomes 12000.
        text.append(static_cast<std::size_t>(leading - length), '0');
    } else {
        text.append(digits, 0, static_cast<std::size_t>(leading));
        text += '.';
        text.append(digits, static_cast<std::size_t>(leading));
    }
    return text;
}

// This is an arithmetic operation, not just a sign flip: finish rounds the result, so a value read
// with more digits than the precision loses the excess.
Decimal Decimal::operator-() const
{
    if (auto nan = Impl::nan_operand(*this, *this)) {
        return *nan;
    }
    if (is_infinite()) {
        return Impl::infinity(!m_negative);
    }
    Parts value = Impl::parts(*this);
    // Like 0 - x: a zero comes out positive when rounding half to even.
    value.negative = !value.zero() && !value.negative;
    return Impl::finish(std::move(value));
}

Decimal operator+(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::add(left, right, false);
}

Decimal operator-(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::add(left, right, true);
}

Decimal operator*(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::multiply(left, right);
}

Decimal operator/(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::divide(left, right);
}

// An unordered result does not equal 0, so a quiet NaN is unequal to everything, itself included.
// A signalling NaN throws even here.
bool operator==(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::compare(left, right) == 0;
}

std::partial_ordering operator<=>(const Decimal& left, const Decimal& right)
{
    return Decimal::Impl::compare(left, right);
}

} // namespace vintrel
