#include "storage/interface_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace vintrel {

namespace {

std::optional<std::string> env_value(const char* name)
{
    if (const char* value = std::getenv(name); value && *value) {
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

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
