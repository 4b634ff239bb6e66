#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "shell/i18n.h"
#include "shell/text.h"

namespace vintrel {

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

} // namespace vintrel
