#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QIcon>

namespace vintrel {

struct MarketLogo
{
    std::string_view market;
    std::string_view file;
};

// Each market's logo file in the assets folder, PNG or SVG, drawn to read at 17 × 17.
inline constexpr std::array<MarketLogo, 9> MARKET_LOGO_PATHS {{
    {"Skinport", "skinport-logo.png"},
    {"CSFloat", "csfloat-logo.png"},
    {"Market CSGO", "market-csgo-logo.png"},
    {"DMarket", "dmarket-logo.png"},
    {"Waxpeer", "waxpeer-logo.svg"},
    {"White.Market", "white-market-logo.svg"},
    {"ShadowPay", "shadowpay-logo.svg"},
    {"SkinBaron", "skinbaron-logo.svg"},
    {"SIH Market", "sih-market-logo.png"},
}};

// The logo of a market (exact name) in the program's assets folder, or in `folder`,
// when the name has one and the file exists now; nothing otherwise. Not cached, so a
// file added while the program runs is found on the next call.
std::optional<std::filesystem::path> market_logo_path(std::string_view market);
std::optional<std::filesystem::path> market_logo_path(std::string_view market, const std::filesystem::path& folder);

// The logo as an icon (PNG and SVG alike), or a null icon when there is none.
QIcon market_logo_icon(std::string_view market);

} // namespace vintrel
