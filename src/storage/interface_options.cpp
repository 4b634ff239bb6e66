/*
 * Maps a stored theme value to a supported id; the result views the static tables, not the local
 * lower-cased copy, which dies on return.
 */
#include "storage/interface_options.h"

#include <string>

namespace vintrel {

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
