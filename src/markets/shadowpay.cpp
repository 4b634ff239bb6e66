/*
 * Reads ShadowPay's active offers page by page and turns them into euro records. Both public
 * fetches go through `fetch_offers`, which loads the key, has the account's currency checked, and
 * then requests and parses pages until one is short or the page limit is reached. Every request is
 * built by `merchant_get` and its answer passes `checked_body` before its fields are read. The
 * only state kept between calls is the time of the last passed currency check. Any failure throws,
 * so records gathered from earlier pages are then dropped.
 */
#include "markets/shadowpay.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "ShadowPay";
constexpr double BALANCE_TIMEOUT_SECONDS = 20.0;
constexpr double OFFERS_TIMEOUT_SECONDS = 45.0;

constexpr const char* NO_KEY_MESSAGE = "Нужен Merchant API-ключ ShadowPay. Откройте Настройки → Настройки маркетов.";
constexpr const char* KEY_REJECTED_MESSAGE = "ShadowPay отклонил Merchant API-ключ.";
constexpr const char* RATE_LIMITED_MESSAGE = "ShadowPay временно ограничил API-запросы.";
constexpr const char* NO_OFFERS_MESSAGE = "ShadowPay не вернул список активных офферов.";
constexpr const char* NO_DATA_MESSAGE = "ShadowPay вернул ответ без списка data.";

// A field as text: a text trimmed, any other value but null in its JSON form.
std::string text_of(const nlohmann::json& value)
{
    if (value.is_string()) {
        return std::string(trim_blanks(value.get_ref<const std::string&>()));
    }
    if (value.is_null()) {
        return {};
    }
    // With `replace`, bytes that are not valid UTF-8 become a replacement character; the default
    // handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The answer's decoded body, after the statuses that have a message of their own.
nlohmann::json checked_body(const HttpResponse& response)
{
    // These statuses must be tested before `raise_for_status`, which would otherwise report them
    // as general HTTP errors.
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEY_REJECTED_MESSAGE);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED_MESSAGE);
    }
    raise_for_status(response);
    // The balance answer is parsed here too, under the offer page's JSON limits; its smaller byte
    // limit is set on the request.
    return parse_answer(response, MARKET_NAME, OFFER_PAGE_ANSWER.json);
}

// A GET with the merchant key as a bearer token. The header value is built in place
// and wiped once the answer is in.
HttpResponse merchant_get(HttpClient& http, const SecretString& key, std::string url, QueryParams query,
                          double timeout_seconds, std::size_t max_bytes)
{
    constexpr std::string_view SCHEME = "Bearer ";
    HttpRequest request;
    request.url = std::move(url);
    request.query = std::move(query);
    // Room for all three headers keeps the vector from growing after the key is in place. Growing
    // would move the strings and could leave a short key's bytes in the freed block, where the
    // wipe in `send_with_key` can't reach them.
    request.headers.reserve(3);
    std::string& authorization = request.headers.emplace_back("Authorization", std::string()).second;
    // The full length is reserved first, so appending the key never reallocates and leaves no
    // partial copy behind.
    authorization.reserve(SCHEME.size() + key.size());
    authorization += SCHEME;
    authorization += key.view();
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", USER_AGENT);
    request.timeout_seconds = timeout_seconds;
    request.max_body_bytes = max_bytes;
    return send_with_key(http, request);
}

// The fields every offer record of a page shares.
Candidate offer_prototype()
{
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    // Each offer is a single listed unit, hence a volume and quantity of 1.
    prototype.depth_mode = "exact";
    prototype.volume = 1;
    prototype.available_quantity = 1;
    prototype.benchmark = std::nullopt;
    return prototype;
}

} // namespace

ShadowPayProvider::ShadowPayProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> ShadowPayProvider::fetch_candidates(double maximum_price)
{
    // The empty set means no name filter.
    return fetch_offers(maximum_price, {}, SHADOWPAY_MAX_GENERIC_PAGES);
}

std::vector<Candidate> ShadowPayProvider::fetch_case_depth(double maximum_price,
                                                           const std::set<std::string>& case_names,
                                                           int /*target_quantity*/)
{
    // The page limit covers all names together: 5 pages of 100 give at most 500 offers, however
    // many names are asked for.
    return fetch_offers(maximum_price, case_names, DEPTH_MAX_PAGES);
}

std::string ShadowPayProvider::price_to_parameter(double maximum_price)
{
    static const Decimal smallest = *Decimal::parse("0.01");
    Decimal dollars = convert_from_eur(maximum_price, "USD");
    // The floor is applied before rounding: a limit worth 0.004 dollars becomes 0.01 and is sent
    // as "0.0100".
    if (dollars < smallest) {
        dollars = smallest;
    }
    return dollars.round_places(4).to_plain_string();
}

void ShadowPayProvider::check_currency(const SecretString& key)
{
    // A check stamped in the future (the clock was set back since) is not trusted.
    const double elapsed = clock::now() - m_last_currency_check.load();
    // A stamp of 0 means no check has passed yet. With a stamp 599 seconds old the request is
    // skipped; at 600 the account is asked again.
    if (m_last_currency_check.load() > 0.0 && elapsed >= 0.0 && elapsed < CURRENCY_CHECK_SECONDS) {
        return;
    }
    const auto body = checked_body(
        merchant_get(http(), key, SHADOWPAY_BALANCE_URL.url(), {}, BALANCE_TIMEOUT_SECONDS, SMALL_ANSWER.max_bytes));
    const auto* currency_field = json_member(body, "data");
    currency_field = currency_field == nullptr ? nullptr : json_member(*currency_field, "currency");
    const std::string currency
        = currency_detail::upper_code(currency_field == nullptr ? std::string() : text_of(*currency_field));
    // Only a code that is present and differs from USD stops the fetch; an answer without the
    // field passes.
    if (!currency.empty() && currency != "USD") {
        throw MarketError("ShadowPay Merchant API использует пользовательскую валюту " + currency
                          + ". Отключите Custom Currency, чтобы цены были USD.");
    }
    // Stamped only after the check has passed, so a failed request or a wrong currency is checked
    // again on the next call.
    m_last_currency_check.store(clock::now());
}

std::vector<Candidate> ShadowPayProvider::fetch_offers(double maximum_price, const std::set<std::string>& names,
                                                       int max_pages)
{
    const SecretString key = get_api_key(SHADOWPAY_API_KEY);
    if (key.empty()) {
        throw MarketError(NO_KEY_MESSAGE);
    }
    // This must come before any page is read, because `parse_offer_page` takes every price as US
    // dollars.
    check_currency(key);
    const std::string price_to = price_to_parameter(maximum_price);

    std::vector<Candidate> records;
    // Offsets run 0, 100, 200 and so on. With prices ascending, the page limit cuts off the
    // dearest offers, not the cheapest.
    for (int page = 0; page < max_pages; ++page) {
        QueryParams query = {
            {"project", "csgo"},    {"limit", std::to_string(PAGE_SIZE)}, {"offset", std::to_string(page * PAGE_SIZE)},
            {"price_to", price_to}, {"sort_column", "price_market"},      {"sort_dir", "asc"}};
        // A std::set is already in sorted order.
        for (const auto& name : names) {
            // Each name adds its own parameter under the same key. The query is rebuilt for each
            // page because it is moved into the request.
            if (!name.empty()) {
                query.emplace_back("steam_market_hash_name", name);
            }
        }
        const auto body = checked_body(merchant_get(http(), key, SHADOWPAY_ITEMS_URL.url(), std::move(query),
                                                    OFFERS_TIMEOUT_SECONDS, OFFER_PAGE_ANSWER.max_bytes));
        // Parsing comes first because it throws unless `data` is an array, which the
        // `body["data"]` lookup below relies on. That lookup counts the raw entries, not the
        // records: a page of 100 offers of which 30 are kept is still full, and the next one is
        // requested.
        auto page_records = parse_offer_page(body, maximum_price);
        records.insert(records.end(), std::make_move_iterator(page_records.begin()),
                       std::make_move_iterator(page_records.end()));
        // A short page is the last one.
        if (body["data"].size() < static_cast<std::size_t>(PAGE_SIZE)) {
            break;
        }
    }
    return records;
}

std::vector<Candidate> ShadowPayProvider::parse_offer_page(const nlohmann::json& body, double maximum_price)
{
    const auto* status = json_member(body, "status");
    // The type is tested before `get_ref`, which throws nlohmann's own type error on a value that
    // is not a string.
    if (status == nullptr || !status->is_string() || status->get_ref<const std::string&>() != "success") {
        throw MarketError(NO_OFFERS_MESSAGE);
    }
    const auto* data = json_member(body, "data");
    if (data == nullptr || !data->is_array()) {
        throw MarketError(NO_DATA_MESSAGE);
    }
    UsdPrices rate(offer_prototype());
    // ShadowPay's page does not depend on the item.
    const std::string market_page = marketplace_search_url(MARKET_NAME, "");
    std::vector<Candidate> records;
    records.reserve(bounded_reserve(data->size()));
    for (const auto& offer : *data) {
        const auto* steam_item = json_member(offer, "steam_item");
        if (steam_item == nullptr || !steam_item->is_object()) {
            continue;
        }
        const auto* name_field = json_member(*steam_item, "steam_market_hash_name");
        const auto* price_field = json_member(offer, "price");
        // A numeric name is accepted and becomes its digits through `text_of`, so 123 gives "123";
        // other types skip the offer.
        if (name_field == nullptr || price_field == nullptr || !(name_field->is_string() || name_field->is_number())) {
            continue;
        }
        std::string name = text_of(*name_field);
        const auto price = parse_positive_number(*price_field);
        // The name is already trimmed here, so one made of blanks alone is dropped as empty.
        if (name.empty() || !price) {
            continue;
        }
        const double dollars = *price;
        const auto euros = rate.to_eur(dollars);
        // The euro limit is tested again because `price_to` may lie slightly above it, having been
        // rounded to four decimals or raised to 0.01 dollars.
        if (!euros || !usable_buy_price(*euros, maximum_price)) {
            continue;
        }
        // The record is added only once every check has passed, so a skipped offer leaves no
        // half-filled entry.
        Candidate& record = records.emplace_back(rate.record(dollars));
        record.market_url = market_page;
        record.name = std::move(name);
        record.buy_price = *euros;
    }
    return records;
}

} // namespace vintrel
