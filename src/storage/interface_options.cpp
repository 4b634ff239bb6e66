#include "storage/interface_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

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
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    return std::pair {value, length};
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end)
{
    std::size_t pos = end - 1;
    while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

std::optional<std::string> env_value(const char* name)
{
    if (const char* value = std::getenv(name); value && *value) {
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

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
        if (!decoded || start + decoded->second != end || !is_white_space(decoded->first)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

bool is_supported_language_code(std::string_view code)
{
    return std::find(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(), code)
        != SUPPORTED_LANGUAGE_CODES.end();
}

std::string system_locale_name()
{
    // POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env_value(name)) {
            return value->substr(0, value->find_first_of(".@"));
        }
    }
    return {};
}

std::string_view resolve_language(std::string_view code)
{
    const std::string wanted = ascii_lower(trim_white_space(code.empty() ? DEFAULT_LANGUAGE : code));
    const auto known = [](std::string_view candidate) -> std::optional<std::string_view> {
        for (const auto supported : SUPPORTED_LANGUAGE_CODES) {
            if (supported == candidate) {
                return supported;
            }
        }
        return std::nullopt;
    };
    if (wanted != AUTO_LANGUAGE) {
        return known(wanted).value_or(DEFAULT_LANGUAGE);
    }
    std::string language = ascii_lower(system_locale_name());
    language = language.substr(0, language.find('_'));
    language = language.substr(0, language.find('-'));
    // A locale literally named "auto" must not make "auto" an active language.
    if (language == AUTO_LANGUAGE) {
        return "en";
    }
    return known(language).value_or("en");
}

std::string_view normalize_theme(std::string_view value)
{
    const std::string id = ascii_lower(trim_white_space(value));
    for (const auto& [legacy, theme] : LEGACY_THEME_MAP) {
        if (legacy == id) {
            return theme;
        }
    }
    for (const auto theme : SUPPORTED_THEMES) {
        if (theme == id) {
            return theme;
        }
    }
    return DEFAULT_THEME;
}

} // namespace vintrel
