/*
 * Trims and case-folds text byte by byte, without consulting the locale. The trimming functions
 * return views into the caller's storage, so that storage must outlive the result. The Unicode
 * trim walks inward from both ends, decoding one character at a time, and stops at the first that
 * is not white space or does not decode.
 */
#include "shell/text.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace vintrel {

namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at `pos` when it is well-formed UTF-8, also
// returning its length; a stray byte decodes to nothing and so never counts as space.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return std::pair {static_cast<char32_t>(lead), std::size_t {1}};
    }
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes 0x80 | 0x20 =
        // 0xA0, the no-break space.
        value = (value << 6) | (byte & 0x3F);
    }
    return std::pair {value, length};
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end)
{
    // Needs `end` above zero. Steps back over at most three continuation bytes, the most a
    // four-byte character has.
    std::size_t pos = end - 1;
    while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

bool is_ascii_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_ascii_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->first)) {
            break;
        }
        begin += decoded->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        const auto decoded = decode_at(text, start);
        // The length must reach `end` exactly: in a space followed by a stray 0x80, the step back
        // lands on the space, whose length 1 falls short of 2, so both bytes stay.
        if (!decoded || start + decoded->second != end || !is_white_space(decoded->first)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

namespace {

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_ascii);
    return lowered;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

} // namespace vintrel
