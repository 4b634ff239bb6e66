/*
 * Finds a market's logo by matching its name in a fixed table and checking the disk, then wraps
 * the path in an icon.
 */
#include "ui/market_branding.h"

#include <QString>

#include "shell/branding.h"

namespace vintrel {

std::optional<std::filesystem::path> market_logo_path(std::string_view market)
{
    return market_logo_path(market, assets_dir());
}

std::optional<std::filesystem::path> market_logo_path(std::string_view market, const std::filesystem::path& folder)
{
    for (const auto& logo : MARKET_LOGO_PATHS) {
        if (logo.market != market) {
            continue;
        }
        auto path = folder / logo.file;
        std::error_code error;
        // With the error_code overload, a failed file check returns false instead of throwing, so
        // an unreadable folder simply yields no logo.
        if (std::filesystem::is_regular_file(path, error)) {
            return path;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QIcon market_logo_icon(std::string_view market)
{
    const auto path = market_logo_path(market);
    return path ? QIcon(QString::fromStdString(path->string())) : QIcon();
}

} // namespace vintrel
