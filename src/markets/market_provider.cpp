#include "markets/market_provider.h"

#include "shell/number_text.h"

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
    return fixed_point_text(maximum_price, 6);
}

} // namespace vintrel
