/*
 * Keeps one table from market name to web service id and page path, which both the id lookup and
 * the default page list walk; the base addresses come from Endpoints, so an override there also
 * changes the default pages.
 */
#include "shell/config.h"

#include "shell/endpoints.h"

namespace vintrel {

namespace {

struct MarketSite
{
    std::string_view market;
    std::string_view service;
    std::string_view page_path;
};

// Rows must stay in DEFAULT_MARKETS order, because the page list is returned in table order. Each
// service id must be one Endpoints knows, or building the list throws ValueError.
constexpr std::array<MarketSite, 9> MARKET_SITES = {{
    {"Skinport", "skinport_web", "/market"},
    {"CSFloat", "csfloat_web", "/search"},
    {"Market CSGO", "market_csgo_web", "/en/"},
    {"DMarket", "dmarket_web", "/ingame-items/item-list/csgo-skins"},
    {"Waxpeer", "waxpeer_web", "/"},
    {"White.Market", "white_market_web", "/"},
    {"ShadowPay", "shadowpay_web", "/"},
    {"SkinBaron", "skinbaron_web", "/en/csgo"},
    {"SIH Market", "sih_web", "/market"},
}};

} // namespace

std::string_view market_web_service(std::string_view market)
{
    for (const auto& site : MARKET_SITES) {
        if (site.market == market) {
            return site.service;
        }
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> default_market_urls()
{
    std::vector<std::pair<std::string, std::string>> urls;
    urls.reserve(MARKET_SITES.size());
    for (const auto& site : MARKET_SITES) {
        urls.emplace_back(std::string(site.market), Endpoints::url(site.service, site.page_path));
    }
    return urls;
}

} // namespace vintrel
