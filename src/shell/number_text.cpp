#include "shell/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vintrel {

std::string fixed_point_text(double value, int decimals, bool show_plus)
{
    constexpr int MAX_DECIMALS = 100;
    // A sign, the 309 integer digits of the largest double, the point and the decimals.
    char buffer[512];
    char* first = buffer;
    if (show_plus && !std::signbit(value)) {
        *first++ = '+';
    }
    const auto written = std::to_chars(first, buffer + sizeof buffer, value, std::chars_format::fixed,
                                       std::clamp(decimals, 0, MAX_DECIMALS));
    return std::string(buffer, written.ptr);
}

} // namespace vintrel
