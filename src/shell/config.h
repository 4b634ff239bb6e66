#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel {

// Built-in defaults that the settings store and the dialogs fall back on.
// Percentages are plain numbers (13.0 means 13 %), money is in euros.

inline constexpr double STEAM_FEE = 13.0;
inline constexpr double AVERAGE_SPREAD = 15.0;
inline constexpr double MARKET_FEE = 5.0;
inline constexpr double WITHDRAWAL_FEE = 2.0;

inline constexpr double DEFAULT_MIN_PROFIT = 0.0;
inline constexpr double DEFAULT_MAX_PRICE = 500.0;
inline constexpr int DEFAULT_REFRESH_SECONDS = 60;

// The category of cases, the one category that is bought in batches and priced by
// hand rather than chosen item by item.
inline constexpr std::string_view ITEM_CATEGORY_CASES = "Кейсы";

// The category identifiers used everywhere in data, settings and messages.
inline constexpr std::array<std::string_view, 7> SUPPORTED_CATEGORIES = {
    ITEM_CATEGORY_CASES, "Скины", "Агенты", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки",
};

// The markets in display order; their names are identifiers everywhere.
inline constexpr std::array<std::string_view, 9> DEFAULT_MARKETS = {
    "Skinport", "CSFloat", "Market CSGO", "DMarket", "Waxpeer", "White.Market", "ShadowPay", "SkinBaron", "SIH Market",
};

inline constexpr std::array<std::string_view, 2> DEFAULT_ENABLED_MARKETS = {"Market CSGO", "Skinport"};

inline constexpr std::string_view DEFAULT_MARKET_BROWSER = "chrome";
inline constexpr std::string_view DEFAULT_MARKET_BROWSER_PROFILE = "Default";

// The Endpoints id of a market's public web site ("skinport_web" for "Skinport"),
// or an empty view for a name that is not a market.
std::string_view market_web_service(std::string_view market);

// One default web page per market, in DEFAULT_MARKETS order: the market's web site
// (from Endpoints) joined with its fixed path.
std::vector<std::pair<std::string, std::string>> default_market_urls();

} // namespace vintrel
