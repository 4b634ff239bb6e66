#include "markets/sih_market.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "net/http_client.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "SIH Market";
constexpr double FEED_TIMEOUT_SECONDS = 60.0;

constexpr const char* NO_KEY_MESSAGE = "Нужен ключ проекта SIH. Откройте Настройки → API.";
constexpr const char* KEY_REJECTED_MESSAGE = "SIH Market отклонил ключ проекта.";
constexpr const char* RATE_LIMITED_MESSAGE = "SIH Market временно ограничил запросы (HTTP 429).";
constexpr const char* FAILURE_PREFIX = "SIH Market: ";
constexpr const char* BAD_ANSWER = "неверный ответ";
constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";

// The market's own error text, without the key should the market echo it back.
std::string error_text(const nlohmann::json& body, std::string_view secret)
{
    const auto error = body.find("error");
    std::string text;
    if (error != body.end() && !error->is_null()) {
        text = error->is_string() ? error->get<std::string>()
                                  : error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (text.empty()) {
        return UNKNOWN_ERROR;
    }
    for (auto at = secret.empty() ? std::string::npos : text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

// The fields every record of the feed shares.
Candidate feed_prototype()
{
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = "aggregate_min";
    prototype.benchmark_source = MARKET_NAME;
    return prototype;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const SihMarketStats& stats)
{
    json = nlohmann::ordered_json {{"items", stats.items},
                                   {"priced", stats.priced},
                                   {"candidates", stats.candidates},
                                   {"steam_fields", stats.steam_fields},
                                   {"steam_references", stats.steam_references}};
}

SihMarketProvider::SihMarketProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> SihMarketProvider::fetch_candidates(double maximum_price)
{
    m_last_stats = {};
    const SecretString key = get_api_key(SIH_MARKET_API_KEY);
    if (key.empty()) {
        throw MarketError(NO_KEY_MESSAGE);
    }
    const auto response
        = http().get(SIH_ITEMS_URL.url(), {{"appId", "730"}, {"minified", "false"}, {"extended", "true"}},
                     {{"apikey", std::string(key.view())}, {"Accept", "application/json"}, {"User-Agent", USER_AGENT}},
                     FEED_TIMEOUT_SECONDS);
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEY_REJECTED_MESSAGE);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED_MESSAGE);
    }
    raise_for_status(response);
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_discarded()) {
        throw InvalidJsonError(std::string(MARKET_NAME) + " вернул ответ, который не является JSON: " + response.url);
    }
    SihMarketStats stats;
    auto records = parse_feed(body, maximum_price, stats, key.view());
    m_last_stats = stats;
    return records;
}

std::vector<Candidate> SihMarketProvider::parse_feed(const nlohmann::json& body, double maximum_price,
                                                     SihMarketStats& stats, std::string_view secret)
{
    stats = {};
    if (!body.is_object()) {
        throw MarketError(std::string(FAILURE_PREFIX) + BAD_ANSWER);
    }
    if (!answer_succeeded(body)) {
        throw MarketError(FAILURE_PREFIX + error_text(body, secret));
    }
    const auto items = body.find("items");
    if (items == body.end() || !items->is_object()) {
        const std::string type = items == body.end() ? "отсутствует" : items->type_name();
        throw MarketError("SIH Market вернул ответ без словаря items. Получен тип: " + type + ".");
    }

    stats.items = static_cast<std::int64_t>(items->size());
    UsdPrices rate(feed_prototype());
    // The search page is this address followed by the form-encoded name; the address
    // is looked up once per feed rather than once per record.
    const std::string search_address = marketplace_search_url(MARKET_NAME, "");
    std::vector<Candidate> records;
    records.reserve(items->size());
    for (const auto& [key, item] : items->items()) {
        if (!item.is_object()) {
            continue;
        }
        const auto price_field = item.find("price");
        const auto price = price_field == item.end() ? std::nullopt : parse_positive_number(*price_field);
        if (!price) {
            continue;
        }
        ++stats.priced;
        const double dollars = *price;
        const auto euros = rate.to_eur(dollars);
        if (!euros) {
            continue;
        }
        const auto count_field = item.find("count");
        const std::int64_t count = count_field == item.end() ? 0 : parse_int(*count_field);

        std::optional<double> steam;
        if (const auto steam_field = item.find("steam"); steam_field != item.end()) {
            ++stats.steam_fields;
            if (const auto steam_dollars = parse_positive_number(*steam_field)) {
                steam = rate.to_eur(*steam_dollars);
            }
            if (steam && *steam > 0.0) {
                ++stats.steam_references;
            }
        }

        const std::string_view name = trim_blanks(key);
        if (name.empty() || !(*euros > 0.0 && *euros <= maximum_price) || count <= 0) {
            continue;
        }
        Candidate& record = records.emplace_back(rate.record(dollars));
        record.name = std::string(name);
        record.buy_price = *euros;
        record.volume = count;
        record.available_quantity = count;
        record.market_url = search_address + form_encode(name);
        if (steam && *steam > 0.0) {
            record.benchmark = *steam;
        }
    }
    stats.candidates = static_cast<std::int64_t>(records.size());
    return records;
}

} // namespace vintrel
