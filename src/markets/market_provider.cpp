#include "markets/market_provider.h"

namespace vintrel {

MarketProvider::MarketProvider(std::string name, HttpClient& http)
    : m_name(std::move(name))
    , m_http(http)
{ }

MarketProvider::~MarketProvider() = default;

} // namespace vintrel
