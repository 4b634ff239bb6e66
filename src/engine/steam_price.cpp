#include "engine/steam_price.h"

#include <nlohmann/json.hpp>

#include "engine/market_helpers.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

constexpr double STEAM_TIMEOUT_SECONDS = 20.0;
// Steam answers the price overview for a browser-like agent.
constexpr const char* STEAM_USER_AGENT = "Mozilla/5.0";

// The listed price, or the median when nothing is listed right now.
const nlohmann::json* price_field(const nlohmann::json& answer)
{
    for (const char* key : {"lowest_price", "median_price"}) {
        const auto found = answer.find(key);
        if (found == answer.end() || found->is_null()) {
            continue;
        }
        if (found->is_string() && found->get_ref<const std::string&>().empty()) {
            continue;
        }
        return &*found;
    }
    return nullptr;
}

} // namespace

std::optional<SteamPrice> fetch_steam_price(const std::string& name, HttpClient& client)
{
    auto& cache = SteamPriceCache::shared();
    if (auto cached = cache.get(name)) {
        return cached;
    }

    const QueryParams query = {{"appid", "730"}, {"currency", "3"}, {"country", "ES"}, {"market_hash_name", name}};
    const auto response
        = client.get(STEAM_PRICE_URL.url(), query, {{"User-Agent", STEAM_USER_AGENT}}, STEAM_TIMEOUT_SECONDS);
    if (response.status == 429) {
        throw RuntimeError("Steam HTTP 429: Too Many Requests");
    }
    raise_for_status(response);

    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) {
        throw InvalidJsonError("Steam вернул ответ, который не является JSON: " + response.url);
    }
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) {
        return std::nullopt;
    }

    const auto* field = price_field(answer);
    const auto price = field ? parse_euro_price(*field) : std::nullopt;
    if (!price || *price <= 0.0) {
        return std::nullopt;
    }
    const auto volume_field = answer.find("volume");
    const auto volume = volume_field == answer.end() ? 0 : parse_int(*volume_field);

    cache.put(name, *price, volume);
    return SteamPrice {*price, volume};
}

} // namespace vintrel
