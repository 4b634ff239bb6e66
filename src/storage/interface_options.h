#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "shell/text.h"

namespace vintrel {

// One entry of the language selector: the code stored in the settings and the
// language's name written in that language.
struct LanguageOption
{
    std::string_view code;
    std::string_view display_name;
};

// The language selector's entries in display order; "auto" follows the system locale.
inline constexpr std::array<LanguageOption, 30> LANGUAGE_OPTIONS {{
    {"auto", "Автоматически (система)"},
    {"ru", "Русский"},
    {"en", "English"},
    {"uk", "Українська"},
    {"pl", "Polski"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt", "Português"},
    {"tr", "Türkçe"},
    {"zh", "简体中文"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"cs", "Čeština"},
    {"sk", "Slovenčina"},
    {"hu", "Magyar"},
    {"ro", "Română"},
    {"bg", "Български"},
    {"el", "Ελληνικά"},
    {"sv", "Svenska"},
    {"fi", "Suomi"},
    {"da", "Dansk"},
    {"no", "Norsk"},
    {"vi", "Tiếng Việt"},
    {"id", "Bahasa Indonesia"},
    {"th", "ไทย"},
    {"ar", "العربية"},
    {"hi", "हिन्दी"},
}};

// Every code the settings accept for `language`, "auto" included, in selector order.
inline constexpr std::array<std::string_view, 30> SUPPORTED_LANGUAGE_CODES = [] {
    std::array<std::string_view, 30> codes {};
    for (std::size_t i = 0; i < LANGUAGE_OPTIONS.size(); ++i) {
        codes[i] = LANGUAGE_OPTIONS[i].code;
    }
    return codes;
}();

inline constexpr std::string_view DEFAULT_LANGUAGE = "ru";
inline constexpr std::string_view AUTO_LANGUAGE = "auto";

bool is_supported_language_code(std::string_view code);

// The user's locale as "language_TERRITORY" ("pt_BR"): the first non-empty one of
// LC_ALL, LC_MESSAGES and LANG with the code set and modifier ("pt_BR.UTF-8@euro")
// cut off; empty when none is set.
std::string system_locale_name();

// The language a code stands for: trimmed and lower-cased, empty reads as "ru", an
// unknown code as "ru". "auto" takes the language part of the system locale when that
// is a supported language and "en" otherwise, so the result is never "auto". The
// view refers to static storage.
std::string_view resolve_language(std::string_view code);

inline constexpr std::string_view DEFAULT_THEME = "vintrel_default";
inline constexpr std::string_view DARK_THEME = "vintrel_dark";
inline constexpr std::string_view WHITE_THEME = "vintrel_white";

inline constexpr std::array<std::string_view, 3> SUPPORTED_THEMES = {DEFAULT_THEME, DARK_THEME, WHITE_THEME};

// Theme id and its entry in the theme selector, in selector order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> THEME_OPTIONS {{
    {DEFAULT_THEME, "Vintrel Default"},
    {DARK_THEME, "Vintrel Dark"},
    {WHITE_THEME, "Vintrel White"},
}};

// Ids that older versions stored. "vintra_dark" was the old name of today's default
// theme, not of the dark one.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> LEGACY_THEME_MAP {{
    {"vintra_dark", DEFAULT_THEME},
    {"vintrel", DEFAULT_THEME},
    {"default", DEFAULT_THEME},
    {"dark", DARK_THEME},
    {"white", WHITE_THEME},
    {"light", WHITE_THEME},
}};

// A supported theme id for any stored value: trimmed, lower-cased, legacy ids mapped,
// anything else the default theme. The view refers to static storage.
std::string_view normalize_theme(std::string_view value);

// ASCII letters lowered; other bytes are kept.
std::string ascii_lower(std::string_view text);

} // namespace vintrel
