#include "markets/market_provider.h"

#include <cstdio>

namespace vintrel {

MarketProvider::MarketProvider(std::string name, HttpClient& http)
    : m_name(std::move(name))
    , m_http(http)
{ }

MarketProvider::~MarketProvider() = default;

std::vector<const std::string*> non_empty_names(const std::set<std::string>& names)
{
    std::vector<const std::string*> kept;
    kept.reserve(names.size());
    for (const auto& name : names) {
        if (!name.empty()) {
            kept.push_back(&name);
        }
    }
    return kept;
}

std::string cache_key_price(double maximum_price)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", maximum_price);
    return text;
}

} // namespace vintrel
