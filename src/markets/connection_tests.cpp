/*
 * Checks whether each market answers and accepts the typed key, and turns the outcome into a
 * result line and status reports for the key labels. A single check reports that it is checking,
 * sends its requests, and returns a Line whose template and values are still apart. The check_*
 * functions fill that Line at once, while test_all_apis keeps template and values in a
 * ConnectionCheck, so that translated_result_line can translate before filling. test_all_apis
 * first builds a list of steps from the typed keys and then runs them in order, looking for a
 * cancel between them.
 */
#include "markets/connection_tests.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/dmarket_signing.h"
#include "markets/market_csgo.h"
#include "markets/market_provider.h"
#include "markets/sih_market.h"
#include "markets/skinport.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "net/http_client.h"
#include "net/json_reader.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "shell/text.h"
#include "storage/user_secret.h"

namespace vintrel {

namespace {

using Json = nlohmann::json;

// A check is a short read; these bound how long each request may take.
constexpr double WAXPEER_TIMEOUT_SECONDS = 25.0;
constexpr double CSFLOAT_TIMEOUT_SECONDS = 20.0;
constexpr double DMARKET_TIMEOUT_SECONDS = 20.0;
constexpr double SIH_PROJECT_TIMEOUT_SECONDS = 20.0;
// The feed is the whole item list, asked as the adapter asks it.
constexpr double SIH_FEED_TIMEOUT_SECONDS = 60.0;
constexpr double SKINSTRACK_TIMEOUT_SECONDS = 25.0;
constexpr double SHADOWPAY_TIMEOUT_SECONDS = 20.0;
constexpr double SKINBARON_TIMEOUT_SECONDS = 25.0;
// The public markets are checked with the scan's own question.
constexpr double PUBLIC_CHECK_MAXIMUM_PRICE = 500.0;

constexpr ServicePath SIH_PROJECT_URL {"sih_api", "/api/v1/project"};
constexpr ServicePath SKINSTRACK_SEARCH_URL {"skinstrack_api", "/v2/free/search"};

// The Waxpeer check needs live listings of this item to succeed, while the SkinBaron check is
// content with an empty result list.
constexpr const char* DEPTH_TEST_CASE = "Kilowatt Case";

// These texts go to the status sink, while the result lines carry their own wording. Several
// outcomes share one text, so the result line is where the exact cause is told.
constexpr const char* STATUS_MISSING = "● КЛЮЧ НЕ ДОБАВЛЕН";
constexpr const char* STATUS_NETWORK_ERROR = "● ОШИБКА СЕТИ";
constexpr const char* STATUS_NOT_CONNECTED = "● НЕ ПОДКЛЮЧЕНО";
constexpr const char* STATUS_CONNECTED = "● ПОДКЛЮЧЕНО";
constexpr const char* STATUS_CHECKING = "● ПРОВЕРКА";
constexpr const char* STATUS_API_LIMIT = "● ЛИМИТ API";
constexpr const char* STATUS_KEY_REFUSED = "● КЛЮЧ НЕ ПРИНЯТ";
constexpr const char* STATUS_LIVE = "● LIVE ДАННЫЕ";
constexpr const char* STATUS_NO_DATA = "● НЕТ РАБОЧИХ ДАННЫХ";
constexpr const char* STATUS_ERROR = "● ОШИБКА";

// These names identify a check in ConnectionCheck and are compared exactly with the entries of
// `input.only`. They are separate from the key names such as WAXPEER_API_KEY, under which statuses
// are reported and typed keys are looked up.
constexpr const char* CHECK_MARKET_CSGO = "Market CSGO";
constexpr const char* CHECK_SKINPORT = "Skinport";
constexpr const char* CHECK_WAXPEER = "Waxpeer";
constexpr const char* CHECK_WHITE_MARKET = "White.Market";
constexpr const char* CHECK_CSFLOAT = "CSFloat";
constexpr const char* CHECK_DMARKET = "DMarket";
constexpr const char* CHECK_SIH = "SIH Market";
constexpr const char* CHECK_SKINSTRACK = "Skinstrack";
constexpr const char* CHECK_SHADOWPAY = "ShadowPay";
constexpr const char* CHECK_SKINBARON = "SkinBaron";

// A result line before it is written out: its template and the values that go in.
struct Line
{
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;

    // Not explicit, so a check can return a braced template with or without values.
    Line(std::string text_, std::vector<std::pair<std::string, std::string>> values_ = {})
        : text(std::move(text_))
        , values(std::move(values_))
    { }
};

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    // With n = "12", "офферов: {n}" becomes "офферов: 12". The search goes on behind the inserted
    // text, so a value that contains its own placeholder cannot keep the loop running forever. A
    // placeholder without a value stays in the text, and a value without a placeholder has no
    // effect.
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        // Values go in one after another from the left, so a value that happens to hold
        // another placeholder's text is never filled in again.
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

// Sets a status when there is anyone to tell.
void report(const ApiStatusSink& status, const std::string& service, const char* text, const char* state)
{
    if (status) {
        status(service, text, state);
    }
}

// The text of a failure without the key, should a server have echoed it into a message.
std::string failure_text(const std::exception& error, std::string_view key)
{
    // With no key there is nothing to hide, so the message is passed on as it is.
    return key.empty() ? std::string(error.what()) : hide_secret(error.what(), key);
}

// Chooses between the network wording and the general one. The cast looks at the error's real type
// behind the std::exception reference, so classes derived from these two count as well.
bool is_network_error(const std::exception& error)
{
    return dynamic_cast<const TimeoutError*>(&error) != nullptr
        || dynamic_cast<const ConnectionError*>(&error) != nullptr;
}

std::string status_text(long status)
{
    return std::to_string(status);
}

// A GET or POST with the headers every check sends, the key placed by the caller; the
// request is wiped after it went out.
HttpRequest check_request(std::string method, std::string url, double timeout_seconds, std::size_t max_bytes)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout_seconds = timeout_seconds;
    request.max_body_bytes = max_bytes;
    return request;
}

// A header whose value is `prefix` and the key, built in place so that the one copy
// of the key is the one send_with_key wipes.
void add_key_header(HttpRequest& request, std::string name, std::string_view prefix, std::string_view key)
{
    std::string& value = request.headers.emplace_back(std::move(name), std::string()).second;
    // Room for prefix and key is made before the key goes in. Without it the appends could move
    // the text to a larger buffer and leave part of the key behind in the freed one.
    value.reserve(prefix.size() + key.size());
    value += prefix;
    value += key;
}

void add_common_headers(HttpRequest& request)
{
    // In the requests that carry the key in a header, these two follow it, which is why those
    // callers reserve room for three headers.
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", USER_AGENT);
}

// --- the single checks, each giving its line -------------------------------------

Line public_market_line(const std::string& service, MarketProvider& provider, const ApiStatusSink& status)
{
    report(status, service, "● ПРОВЕРКА ДАННЫХ", API_STATE_CHECKING);
    std::vector<Candidate> records;
    try {
        records = provider.fetch_candidates(PUBLIC_CHECK_MAXIMUM_PRICE);
    } catch (const std::exception& error) {
        report(status, service, STATUS_NO_DATA, API_STATE_ERROR);
        // No key takes part in a public check, so the error text goes in unmasked.
        return {"✕ {service} — {error}", {{"service", service}, {"error", error.what()}}};
    }
    // Counts the records that have a name that is not blank and a buy price above 0. Of three
    // records, one without a name and one priced at 0, only the third counts. An answer with no
    // usable record is reported as a failure, although the market did respond.
    const auto usable = std::count_if(records.begin(), records.end(), [](const Candidate& record) {
        return record.name && !trim_blanks(*record.name).empty() && record.buy_price && *record.buy_price > 0.0;
    });
    if (usable == 0) {
        report(status, service, STATUS_NO_DATA, API_STATE_ERROR);
        return {"✕ {service} — API ответил, но реальных офферов не получено", {{"service", service}}};
    }
    report(status, service, STATUS_LIVE, API_STATE_CONNECTED);
    return {"✓ {service} — LIVE, офферов: {n}", {{"service", service}, {"n", std::to_string(usable)}}};
}

// The listings of a mass-info answer, over all of its `data` groups.
std::int64_t waxpeer_listings(const Json& body)
{
    const Json* data = json_member(body, "data");
    // `data` may be an array or an object, and for an object the loop below runs over its values.
    if (data == nullptr || !data->is_structured()) {
        return 0;
    }
    std::int64_t count = 0;
    for (const auto& group : *data) {
        // A group without a listings array adds nothing: groups with 3 and 2 listings and one
        // without any give 5.
        const Json* listings = json_member(group, "listings");
        if (listings != nullptr && listings->is_array()) {
            count += static_cast<std::int64_t>(listings->size());
        }
    }
    return count;
}

Line waxpeer_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = WAXPEER_API_KEY;
    report(status, service, "● ПРОВЕРКА DEPTH", API_STATE_CHECKING);
    HttpResponse response;
    try {
        HttpRequest request
            = check_request("POST", WAXPEER_MASS_INFO_URL.url(), WAXPEER_TIMEOUT_SECONDS, OFFER_PAGE_ANSWER.max_bytes);
        // Room for both parameters up front keeps the list from being moved after the key is in
        // it, which could leave a copy of the key in the old storage.
        request.query.reserve(2);
        request.query.emplace_back("api", key);
        request.query.emplace_back("game", "csgo");
        add_common_headers(request);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = Json {{"name", Json::array({DEPTH_TEST_CASE})}, {"sell", 1}}.dump();
        response = send_with_key(http, request);
    } catch (const std::exception& error) {
        // The client's texts name the address without its query, where the key travels.
        if (!is_network_error(error)) {
            // Failures other than timeouts and lost connections get the plain error wording; the
            // key is masked in both cases.
            report(status, service, STATUS_ERROR, API_STATE_ERROR);
            return {"✕ Waxpeer depth — {error}", {{"error", failure_text(error, key)}}};
        }
        report(status, service, STATUS_NETWORK_ERROR, API_STATE_ERROR);
        return {"✕ Waxpeer depth — ошибка сети: {error}", {{"error", failure_text(error, key)}}};
    }
    // Tested before the general case, so that a rate limit is not reported as a refused key.
    if (response.status == 429) {
        report(status, service, STATUS_API_LIMIT, API_STATE_ERROR);
        return {"✕ Waxpeer depth — временный лимит API"};
    }
    if (response.status == 200) {
        const Json body = read_json(response.body, OFFER_PAGE_ANSWER.json);
        if (body.is_object() && answer_succeeded(body)) {
            const std::int64_t listings = waxpeer_listings(body);
            // The key was accepted at this point, but the check is about market depth, so zero
            // listings still counts as a failure.
            if (listings > 0) {
                report(status, service, "● DEPTH ПОДКЛЮЧЁН", API_STATE_CONNECTED);
                return {"✓ Waxpeer — точные LIVE-офферы: {n}", {{"n", std::to_string(listings)}}};
            }
            report(status, service, "● НЕТ LIVE-ОФФЕРОВ", API_STATE_ERROR);
            return {"✕ Waxpeer depth — API ответил, но офферы не получены"};
        }
    }
    // Reached for other statuses and also for a 200 whose body is not an object that reports
    // success. In that second case the result line reads "HTTP 200" next to the refused-key label.
    report(status, service, STATUS_KEY_REFUSED, API_STATE_ERROR);
    return {"✕ Waxpeer depth — HTTP {status}", {{"status", status_text(response.status)}}};
}

Line csfloat_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = CSFLOAT_API_KEY;
    report(status, service, "● ПРОВЕРКА LIVE", API_STATE_CHECKING);
    HttpResponse response;
    try {
        HttpRequest request
            = check_request("GET", CSFLOAT_LISTINGS_URL.url(), CSFLOAT_TIMEOUT_SECONDS, SMALL_ANSWER.max_bytes);
        // One listing is enough to prove access, so the number in the success line describes this
        // test request and not the size of the market.
        request.query = {{"limit", "1"}};
        // The key header and the two common ones fill this room exactly. If the list had to grow
        // after the key was added, a key short enough to be stored inside its string object would
        // stay behind in the freed memory.
        request.headers.reserve(3);
        add_key_header(request, "Authorization", "", key);
        add_common_headers(request);
        response = send_with_key(http, request);
    } catch (const std::exception& error) {
        const bool network = is_network_error(error);
        report(status, service, network ? STATUS_NETWORK_ERROR : STATUS_ERROR, API_STATE_ERROR);
        return {network ? "✕ CSFloat — ошибка сети: {error}" : "✕ CSFloat — {error}",
                {{"error", failure_text(error, key)}}};
    }
    if (response.status != 200) {
        report(status, service, STATUS_NOT_CONNECTED, API_STATE_ERROR);
        return {"✕ CSFloat — HTTP {status}", {{"status", status_text(response.status)}}};
    }
    const Json body = read_json(response.body, SMALL_ANSWER.json);
    // The listings are taken from the body itself when it is an array, else from its `data`
    // member. A missing, wrongly typed or empty list ends in the same "no data" result.
    const Json* listings = body.is_array() ? &body : json_member(body, "data");
    if (listings == nullptr || !listings->is_array() || listings->empty()) {
        report(status, service, STATUS_NO_DATA, API_STATE_ERROR);
        return {"✕ CSFloat — API ответил, но офферы не получены"};
    }
    report(status, service, STATUS_LIVE, API_STATE_CONNECTED);
    return {"✓ CSFloat — LIVE, офферов в тесте: {n}", {{"n", std::to_string(listings->size())}}};
}

void report_dmarket(const ApiStatusSink& status, const char* text, const char* state)
{
    // DMarket needs a pair of keys and each has its own label. Both get the same status, since one
    // request tests the two together and cannot tell which of them is wrong.
    report(status, DMARKET_PUBLIC_API_KEY, text, state);
    report(status, DMARKET_SECRET_API_KEY, text, state);
}

Line dmarket_line(std::string_view public_key, std::string_view secret_key, const ApiStatusSink& status,
                  HttpClient& http)
{
    report_dmarket(status, "● ПРОВЕРКА LIVE", API_STATE_CHECKING);
    DmarketProbe probe;
    try {
        // The probe throws for a 200 answer without a usable offer, so a status of 200 below means
        // that at least one offer was counted.
        probe = probe_dmarket_live(public_key, secret_key, http);
    } catch (const std::exception& error) {
        report_dmarket(status, STATUS_ERROR, API_STATE_ERROR);
        // The message is masked once for each key, since either of them could appear in it.
        return {"✕ DMarket — {error}", {{"error", hide_secret(failure_text(error, public_key), secret_key)}}};
    }
    if (probe.status != 200) {
        report_dmarket(status, STATUS_NOT_CONNECTED, API_STATE_ERROR);
        return {"✕ DMarket — HTTP {status}", {{"status", status_text(probe.status)}}};
    }
    report_dmarket(status, STATUS_LIVE, API_STATE_CONNECTED);
    return {"✓ DMarket — LIVE, тестовых офферов: {n}", {{"n", std::to_string(probe.offers)}}};
}

// A GET of an SIH Market address with the project key in its header.
HttpResponse sih_get(HttpClient& http, std::string url, QueryParams query, std::string_view key, double timeout_seconds,
                     std::size_t max_bytes)
{
    HttpRequest request = check_request("GET", std::move(url), timeout_seconds, max_bytes);
    request.query = std::move(query);
    request.headers.reserve(3);
    add_key_header(request, "apikey", "", key);
    add_common_headers(request);
    return send_with_key(http, request);
}

Line sih_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = SIH_MARKET_API_KEY;
    report(status, service, STATUS_CHECKING, API_STATE_CHECKING);
    HttpResponse response;
    try {
        // The small project request tests the key first, and the large feed is asked for only
        // after a 200. The feed's answer replaces the first one in `response`, so the status test
        // below covers both requests: a 403 from the project address and a 500 from the feed end
        // in the same branch.
        response = sih_get(http, SIH_PROJECT_URL.url(), {}, key, SIH_PROJECT_TIMEOUT_SECONDS, SMALL_ANSWER.max_bytes);
        if (response.status == 200) {
            response
                = sih_get(http, SIH_ITEMS_URL.url(), {{"appId", "730"}, {"minified", "false"}, {"extended", "true"}},
                          key, SIH_FEED_TIMEOUT_SECONDS, PRICE_LIST_ANSWER.max_bytes);
        }
    } catch (const std::exception& error) {
        const bool network = is_network_error(error);
        report(status, service, network ? STATUS_NETWORK_ERROR : STATUS_ERROR, API_STATE_ERROR);
        return {network ? "✕ SIH Market — ошибка сети: {error}" : "✕ SIH Market — {error}",
                {{"error", failure_text(error, key)}}};
    }
    if (response.status != 200) {
        report(status, service, STATUS_NOT_CONNECTED, API_STATE_ERROR);
        return {"✕ SIH Market — HTTP {status}", {{"status", status_text(response.status)}}};
    }
    SihFeedCounts counts;
    try {
        // Throws for a body that is no JSON, reports no success or has no items object, and each
        // of these texts ends up in the result line. This has its own try block because the answer
        // did arrive, so the label speaks of a wrong answer and not of a network error.
        counts = sih_feed_counts(response.body, response.url);
    } catch (const std::exception& error) {
        report(status, service, "● НЕВЕРНЫЙ ОТВЕТ", API_STATE_ERROR);
        return {"✕ SIH Market — {error}", {{"error", failure_text(error, key)}}};
    }
    if (counts.steam_prices == 0) {
        // The key works, but the scan will have no Steam prices from it: a warning, not
        // a failure, so the label stays in its neutral colour.
        report(status, service, "● API РАБОТАЕТ, БЕЗ STEAM-ЦЕН", API_STATE_CHECKING);
        return {"⚠ SIH Market — ключ работает, предметов: {n}, Steam-reference: 0",
                {{"n", std::to_string(counts.items)}}};
    }
    report(status, service, STATUS_CONNECTED, API_STATE_CONNECTED);
    return {"✓ SIH Market — предметов: {n}, Steam-reference: {m}",
            {{"n", std::to_string(counts.items)}, {"m", std::to_string(counts.steam_prices)}}};
}

Line skinstrack_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = SKINSTRACK_API_KEY;
    report(status, service, STATUS_CHECKING, API_STATE_CHECKING);
    HttpResponse response;
    try {
        HttpRequest request
            = check_request("GET", SKINSTRACK_SEARCH_URL.url(), SKINSTRACK_TIMEOUT_SECONDS, SMALL_ANSWER.max_bytes);
        // The search text is fixed, since only the status of the answer decides the result;
        // whether the search finds anything plays no part.
        request.query = {{"q", "AK-47 Redline"}};
        request.headers.reserve(3);
        add_key_header(request, "X-API-KEY", "", key);
        add_common_headers(request);
        response = send_with_key(http, request);
    } catch (const std::exception& error) {
        const bool network = is_network_error(error);
        report(status, service, network ? STATUS_NETWORK_ERROR : STATUS_ERROR, API_STATE_ERROR);
        return {network ? "✕ Skinstrack — ошибка сети: {error}" : "✕ Skinstrack — {error}",
                {{"error", failure_text(error, key)}}};
    }
    // The answer is not read for the quota: a check must not change what the quota
    // bookkeeping knows.
    if (response.status == 200) {
        report(status, service, STATUS_CONNECTED, API_STATE_CONNECTED);
        return {"✓ Skinstrack — ключ работает (Steam-reference доступен)"};
    }
    // A 429 is taken here for the used-up monthly allowance, unlike in the Waxpeer, ShadowPay and
    // SkinBaron checks, which call it a temporary limit.
    if (response.status == 429) {
        report(status, service, "● ЛИМИТ ИСЧЕРПАН", API_STATE_ERROR);
        return {"✕ Skinstrack — исчерпан бесплатный месячный лимит"};
    }
    report(status, service, STATUS_NOT_CONNECTED, API_STATE_ERROR);
    return {"✕ Skinstrack — HTTP {status}", {{"status", status_text(response.status)}}};
}

HttpResponse shadowpay_get(HttpClient& http, std::string url, QueryParams query, std::string_view key)
{
    HttpRequest request = check_request("GET", std::move(url), SHADOWPAY_TIMEOUT_SECONDS, SMALL_ANSWER.max_bytes);
    request.query = std::move(query);
    request.headers.reserve(3);
    // The prefix ends in a space because add_key_header joins prefix and key with nothing between
    // them.
    add_key_header(request, "Authorization", "Bearer ", key);
    add_common_headers(request);
    return send_with_key(http, request);
}

// The account currency of a balance body: `data.currency` trimmed and in upper case,
// empty when missing or null.
std::string shadowpay_currency(const Json& body)
{
    const Json* data = json_member(body, "data");
    const Json* currency = data == nullptr ? nullptr : json_member(*data, "currency");
    if (currency == nullptr || currency->is_null()) {
        return {};
    }
    // A value that is not a string is taken as its JSON text, so a number 5 becomes "5" and is
    // then refused as not USD. The replacing error handler keeps dump from throwing on invalid
    // UTF-8.
    const std::string text = currency->is_string() ? currency->get<std::string>()
                                                   : currency->dump(-1, ' ', false, Json::error_handler_t::replace);
    return currency_detail::upper_code(text);
}

Line shadowpay_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = SHADOWPAY_API_KEY;
    report(status, service, STATUS_CHECKING, API_STATE_CHECKING);
    // One try block covers both requests and the reading of the balance, so an exception from any
    // of these steps gives the same label, with the details left to the result line.
    try {
        // The balance comes first because it tests the key and tells the currency. If either is
        // wrong, the check ends without asking for items.
        const HttpResponse balance = shadowpay_get(http, SHADOWPAY_BALANCE_URL.url(), {}, key);
        if (balance.status != 200) {
            report(status, service, STATUS_KEY_REFUSED, API_STATE_ERROR);
            return {"✕ ShadowPay — проверка баланса: HTTP {status}", {{"status", status_text(balance.status)}}};
        }
        const std::string currency = shadowpay_currency(parse_answer(balance, "ShadowPay", SMALL_ANSWER.json));
        // A missing currency is let through, and "usd" passes after being put in upper case, while
        // "EUR" stops the check here.
        if (!currency.empty() && currency != "USD") {
            report(status, service, "● ВАЛЮТА НЕ USD", API_STATE_ERROR);
            // The currency is text from the server, so it is masked like an error message before
            // it is shown.
            return {"✕ ShadowPay — валюта Merchant API: {currency}; отключите Custom Currency",
                    {{"currency", hide_secret(currency, key)}}};
        }
        // Asks for a single item, the first in ascending price order, which is enough to show that
        // offers can be read.
        const HttpResponse items = shadowpay_get(http, SHADOWPAY_ITEMS_URL.url(),
                                                 {{"project", "csgo"},
                                                  {"limit", "1"},
                                                  {"offset", "0"},
                                                  {"sort_column", "price_market"},
                                                  {"sort_dir", "asc"}},
                                                 key);
        if (items.status == 429) {
            report(status, service, STATUS_API_LIMIT, API_STATE_ERROR);
            return {"✕ ShadowPay — временный лимит API"};
        }
        if (items.status == 200) {
            const Json body = read_json(items.body, SMALL_ANSWER.json);
            const Json* state = json_member(body, "status");
            // A 200 alone is not enough: the body must also say "success". Otherwise control falls
            // through to the general failure, whose line can then read "HTTP 200".
            if (state != nullptr && state->is_string() && state->get_ref<const std::string&>() == "success") {
                report(status, service, STATUS_CONNECTED, API_STATE_CONNECTED);
                return {"✓ ShadowPay — активные офферы подключены (read-only)"};
            }
        }
        report(status, service, STATUS_NOT_CONNECTED, API_STATE_ERROR);
        return {"✕ ShadowPay — HTTP {status}", {{"status", status_text(items.status)}}};
    } catch (const std::exception& error) {
        // A network failure of either request, or a balance that is no JSON.
        report(status, service, STATUS_NETWORK_ERROR, API_STATE_ERROR);
        return {"✕ ShadowPay — {error}", {{"error", failure_text(error, key)}}};
    }
}

// The Search body {"apikey": key, "appid": 730, ...}, written straight into the
// request so the one copy of the key is the one send_with_key wipes.
void set_skinbaron_body(HttpRequest& request, std::string_view key)
{
    constexpr std::string_view OPENING = "{\"apikey\":\"";
    // The leading quote ends the key's string, and substr(1) drops the opening brace of the dumped
    // object so that its members continue the one already begun. For a key K the whole body is
    // {"apikey":"K","appid":730,"search_item":"Kilowatt Case","items_per_page":1}. The ordered
    // type keeps the members in the order written here.
    const std::string rest = "\","
        + nlohmann::ordered_json {{"appid", 730}, {"search_item", DEPTH_TEST_CASE}, {"items_per_page", 1}}
              .dump()
              .substr(1);
    std::string& body = request.body.emplace();
    // A control character takes six bytes once escaped, the longest form the loop writes. With
    // that worst case reserved, a key of 40 bytes gets 240, and the buffer does not move while the
    // key is being written.
    body.reserve(OPENING.size() + key.size() * 6 + rest.size());
    body += OPENING;
    for (const char c : key) {
        // The unsigned value matters for bytes above 0x7f: as a signed char they would be negative
        // and pass the test for control characters. As it is, UTF-8 text is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            body += '\\';
            body += c;
        } else if (byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            body += "\\u00";
            // The two hex digits are the high and the low half of the byte, so a tab, 0x09, ends
            // in 09.
            body += HEX[byte >> 4];
            body += HEX[byte & 0xfu];
        } else {
            body += c;
        }
    }
    body += rest;
}

Line skinbaron_line(std::string_view key, const ApiStatusSink& status, HttpClient& http)
{
    const std::string service = SKINBARON_API_KEY;
    report(status, service, STATUS_CHECKING, API_STATE_CHECKING);
    HttpResponse response;
    try {
        HttpRequest request = check_request("POST", Endpoints::url(SKINBARON_API_URL.service_id, SKINBARON_SEARCH_PATH),
                                            SKINBARON_TIMEOUT_SECONDS, OFFER_PAGE_ANSWER.max_bytes);
        // The key travels in the body here, so this list holds no secret and can be assigned as a
        // whole.
        request.headers = {{"Content-Type", "application/json"},
                           {"x-requested-with", "XMLHttpRequest"},
                           {"Accept", "application/json"},
                           {"User-Agent", USER_AGENT}};
        set_skinbaron_body(request, key);
        response = send_with_key(http, request);
    } catch (const std::exception& error) {
        const bool network = is_network_error(error);
        report(status, service, network ? STATUS_NETWORK_ERROR : STATUS_ERROR, API_STATE_ERROR);
        return {network ? "✕ SkinBaron — ошибка сети: {error}" : "✕ SkinBaron — {error}",
                {{"error", failure_text(error, key)}}};
    }
    if (response.status == 429) {
        report(status, service, STATUS_API_LIMIT, API_STATE_ERROR);
        return {"✕ SkinBaron — временный лимит API"};
    }
    if (response.status == 200) {
        const Json body = read_json(response.body, OFFER_PAGE_ANSWER.json);
        const Json* sales = json_member(body, "sales");
        // An empty sales array is accepted, since the question is whether the Search method is
        // open to this key and not whether the item is on sale.
        if (sales != nullptr && sales->is_array()) {
            report(status, service, STATUS_CONNECTED, API_STATE_CONNECTED);
            return {"✓ SkinBaron — read-only Search подключён"};
        }
    }
    report(status, service, "● НЕТ ДОСТУПА", API_STATE_ERROR);
    return {"✕ SkinBaron — HTTP {status}; проверьте одобрение метода Search",
            {{"status", status_text(response.status)}}};
}

// The typed key for a service, trimmed; a view into the input, so no copy is made.
std::string_view typed_key(const ConnectionTestInput& input, const char* service)
{
    const auto found = input.keys.find(service);
    // A missing entry and a key of nothing but white space both give an empty view, which
    // test_all_apis treats as no key. The view points into `input.keys`, so the input must stay
    // alive and unchanged for as long as the view is used.
    return found == input.keys.end() ? std::string_view() : trim_white_space(found->second.view());
}

ConnectionCheck make_check(std::string service, Line line)
{
    ConnectionCheck check;
    check.service = std::move(service);
    // The line must be filled before its template and values are moved out below; afterwards there
    // would be nothing dependable left to fill it from.
    check.result_line = fill(line.text, line.values);
    check.result_template = std::move(line.text);
    check.values = std::move(line.values);
    return check;
}

} // namespace

bool result_line_failed(std::string_view line)
{
    // The mark at the start of a line is what tells its outcome. The other marks, "✓", "⚠" and
    // "○", do not count as failures, so a missing key or a feed without Steam prices is not one. A
    // new failure line has to begin with "✕" and a space to be recognised.
    return line.starts_with("✕ ");
}

const std::vector<std::string>& connection_check_services()
{
    // The order is that of the steps in test_all_apis, where Waxpeer has two steps but is named
    // once here. A new check has to be entered in both places.
    static const std::vector<std::string> services = {
        CHECK_MARKET_CSGO, CHECK_SKINPORT, CHECK_WAXPEER,    CHECK_WHITE_MARKET, CHECK_CSFLOAT,
        CHECK_DMARKET,     CHECK_SIH,      CHECK_SKINSTRACK, CHECK_SHADOWPAY,    CHECK_SKINBARON,
    };
    return services;
}

std::string translated_result_line(const ConnectionCheck& check, std::optional<std::string_view> language)
{
    // Without a template there is only the finished line, so that is translated as a whole.
    if (check.result_template.empty()) {
        return tr(check.result_line, language);
    }
    auto values = check.values;
    for (auto& [name, value] : values) {
        // Only the error text is language-dependent. Counts, HTTP statuses, currencies and service
        // names go in as they are.
        if (name == "error") {
            value = tr(value, language);
        }
    }
    // The template is translated while its placeholders are still in it, so one translation serves
    // whatever numbers are filled in: the text looked up holds {n}, not 12.
    return fill(tr(check.result_template, language), values);
}

DmarketProbe probe_dmarket_live(std::string_view public_key, std::string_view secret_key, HttpClient& client)
{
    // These are trimmed copies of the keys, held by this function until it returns.
    const SecretString public_secret(trim_white_space(public_key));
    const SecretString secret(trim_white_space(secret_key));
    const QueryParams params = {{"gameId", DMARKET_GAME_ID}, {"orderBy", "price"}, {"orderDir", "asc"}, {"limit", "1"}};
    const HttpResponse response = dmarket_get(DMARKET_OFFERS_PATH, params, public_secret, secret,
                                              DMARKET_TIMEOUT_SECONDS, client, SMALL_ANSWER.max_bytes);
    DmarketProbe probe;
    probe.status = response.status;
    // Another status is returned and not thrown, with `offers` left at its starting value, so that
    // the caller can show the number. Exceptions are kept for a 200 answer that cannot be used and
    // for failures on the way.
    if (response.status != 200) {
        return probe;
    }
    const Json body = parse_answer(response, "DMarket", SMALL_ANSWER.json);
    const Json* items = json_member(body, "items");
    if (items == nullptr || !items->is_array() || items->empty()) {
        throw MarketError("API ответил, но не вернул ни одного реального оффера.");
    }
    for (const auto& item : *items) {
        if (!item.is_object()) {
            continue;
        }
        const Json* attributes = json_member(item, "attributes");
        // When `attributes` is an object, the title is looked for only there; the item's own title
        // counts only when there is no such object.
        const Json* title = attributes != nullptr && attributes->is_object() ? json_member(*attributes, "title")
                                                                             : json_member(item, "title");
        std::string scratch;
        if (trim_blanks(text_or_number(title, scratch)).empty()) {
            continue;
        }
        const Json* price = json_member(item, "priceCents");
        // The type is tested first, so that null, a boolean or a nested value is passed over
        // before the price is parsed. An offer counts only with both a title and a price above 0.
        if (price != nullptr && (price->is_number() || price->is_string()) && parse_positive_number(*price)) {
            ++probe.offers;
        }
    }
    // The list was not empty, so a count of 0 means that no entry had the expected form. This gets
    // a different message from the empty list above.
    if (probe.offers == 0) {
        throw MarketError("DMarket вернул оффер неизвестного формата.");
    }
    return probe;
}

SihFeedCounts sih_feed_counts(std::string_view payload, std::string_view address)
{
    const SihFeedShape shape = SihMarketProvider::read_feed_shape(payload);
    // The tests go from the outside in: readable JSON, then an object that reports success, then
    // the type of its items. The first that fails decides the message, so broken text is not
    // described as an API refusal.
    if (!shape.json) {
        throw InvalidJsonError("SIH Market вернул ответ, который не является JSON: " + std::string(address));
    }
    if (!shape.object || !shape.succeeded) {
        throw ValueError("API вернул success=false или ответ неизвестного формата");
    }
    if (shape.items_type != "object") {
        throw ValueError("API не вернул словарь items (получен " + shape.items_type + ")");
    }
    return {shape.items, shape.steam_prices};
}

std::string check_public_market_provider(const std::string& service, MarketProvider& provider,
                                         const ApiStatusSink& status)
{
    const Line line = public_market_line(service, provider, status);
    return fill(line.text, line.values);
}

std::string check_waxpeer_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    // Spaces around a pasted key are dropped, and a null client stands for the shared one; the
    // other keyed check functions do the same. An empty key is not turned away here but sent like
    // any other; the test for a missing key belongs to test_all_apis.
    const Line line = waxpeer_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_csfloat_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    const Line line = csfloat_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_dmarket_api(std::string_view public_key, std::string_view secret_key, const ApiStatusSink& status,
                              HttpClient* client)
{
    const Line line = dmarket_line(trim_white_space(public_key), trim_white_space(secret_key), status,
                                   client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_sih_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    const Line line = sih_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_skinstrack_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    const Line line = skinstrack_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_shadowpay_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    const Line line = shadowpay_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::string check_skinbaron_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client)
{
    const Line line = skinbaron_line(trim_white_space(api_key), status, client ? *client : HttpClient::shared());
    return fill(line.text, line.values);
}

std::vector<ConnectionCheck> test_all_apis(const ConnectionTestInput& input, const ApiStatusSink& status,
                                           const std::atomic<bool>* cancel, HttpClient* client)
{
    HttpClient& http = client ? *client : HttpClient::shared();
    const auto wanted = [&input](const char* service) {
        // An empty `only` list selects every service.
        return input.only.empty() || std::find(input.only.begin(), input.only.end(), service) != input.only.end();
    };
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    // Each step runs when the run is still wanted and its service was asked for.
    using Step = std::function<void(std::vector<ConnectionCheck>&)>;
    // Builds the step for a service without a key: it sends no request, marks each of the given
    // labels as missing and adds one "○" line. DMarket passes two labels, the others one.
    const auto missing = [&status](const char* service, std::vector<const char*> labels, const char* line) {
        return [&status, service, labels = std::move(labels), line](std::vector<ConnectionCheck>& checks) {
            for (const char* label : labels) {
                report(status, label, STATUS_MISSING, API_STATE_MISSING);
            }
            checks.push_back(make_check(service, Line(line)));
        };
    };
    const auto public_market = [&status](const char* service, auto make_provider) {
        return [&status, service, make_provider](std::vector<ConnectionCheck>& checks) {
            // The adapter lives for this check only.
            const std::unique_ptr<MarketProvider> provider = make_provider();
            checks.push_back(make_check(service, public_market_line(service, *provider, status)));
        };
    };
    const auto keyed = [&input](const char* service, const char* key_name, auto run, const Step& otherwise) -> Step {
        const std::string_view key = typed_key(input, key_name);
        if (key.empty()) {
            return otherwise;
        }
        return [service, key, run](std::vector<ConnectionCheck>& checks) {
            checks.push_back(make_check(service, run(key)));
        };
    };

    // DMarket does not go through `keyed`, because its check needs two keys; with just one of them
    // typed it gets the missing-key step.
    const std::string_view dmarket_public = typed_key(input, DMARKET_PUBLIC_API_KEY);
    const std::string_view dmarket_secret = typed_key(input, DMARKET_SECRET_API_KEY);

    // The order here is the order of the result lines. Waxpeer stands twice: its public price list
    // is checked without a key, and its depth only with one. Without a key the second entry is an
    // empty Step, so no missing-key line follows the public result. The steps hold references to
    // `status`, `http` and other locals of this function, so the list must not outlive the call.
    const std::vector<std::pair<const char*, Step>> steps = {
        {CHECK_MARKET_CSGO,
         public_market(CHECK_MARKET_CSGO, [&http] { return std::make_unique<MarketCsgoProvider>(http); })},
        {CHECK_SKINPORT, public_market(CHECK_SKINPORT, [&http] { return std::make_unique<SkinportProvider>(http); })},
        {CHECK_WAXPEER, public_market(CHECK_WAXPEER, [&http] { return std::make_unique<WaxpeerProvider>(http); })},
        {CHECK_WAXPEER,
         keyed(
             CHECK_WAXPEER, WAXPEER_API_KEY, [&](std::string_view key) { return waxpeer_line(key, status, http); },
             Step())},
        {CHECK_WHITE_MARKET,
         public_market(CHECK_WHITE_MARKET, [&http] { return std::make_unique<WhiteMarketProvider>(http); })},
        {CHECK_CSFLOAT,
         keyed(
             CHECK_CSFLOAT, CSFLOAT_API_KEY, [&](std::string_view key) { return csfloat_line(key, status, http); },
             missing(CHECK_CSFLOAT, {CSFLOAT_API_KEY}, "○ CSFloat — ключ не добавлен"))},
        {CHECK_DMARKET,
         !dmarket_public.empty() && !dmarket_secret.empty() ? Step([&](std::vector<ConnectionCheck>& checks) {
             checks.push_back(make_check(CHECK_DMARKET, dmarket_line(dmarket_public, dmarket_secret, status, http)));
         })
                                                            : missing(CHECK_DMARKET,
                                                                      {DMARKET_PUBLIC_API_KEY, DMARKET_SECRET_API_KEY},
                                                                      "○ DMarket — нужны Public Key и Secret Key")},
        {CHECK_SIH,
         keyed(
             CHECK_SIH, SIH_MARKET_API_KEY, [&](std::string_view key) { return sih_line(key, status, http); },
             missing(CHECK_SIH, {SIH_MARKET_API_KEY}, "○ SIH Market — ключ проекта не добавлен"))},
        {CHECK_SKINSTRACK,
         keyed(
             CHECK_SKINSTRACK, SKINSTRACK_API_KEY,
             [&](std::string_view key) { return skinstrack_line(key, status, http); },
             missing(CHECK_SKINSTRACK, {SKINSTRACK_API_KEY}, "○ Skinstrack — бесплатный ключ Steam-цен не добавлен"))},
        {CHECK_SHADOWPAY,
         keyed(
             CHECK_SHADOWPAY, SHADOWPAY_API_KEY,
             [&](std::string_view key) { return shadowpay_line(key, status, http); },
             missing(CHECK_SHADOWPAY, {SHADOWPAY_API_KEY}, "○ ShadowPay — Merchant API-ключ не добавлен"))},
        {CHECK_SKINBARON,
         keyed(
             CHECK_SKINBARON, SKINBARON_API_KEY,
             [&](std::string_view key) { return skinbaron_line(key, status, http); },
             missing(CHECK_SKINBARON, {SKINBARON_API_KEY}, "○ SkinBaron — нужен одобренный площадкой API-ключ"))},
    };

    std::vector<ConnectionCheck> checks;
    for (const auto& [service, step] : steps) {
        // An empty Step must be skipped, since calling an empty std::function throws.
        if (!step || !wanted(service)) {
            continue;
        }
        // Cancelling takes effect between steps. A check that is already running finishes first,
        // and the results gathered so far are still returned: a cancel during the second step
        // leaves two.
        if (cancelled()) {
            break;
        }
        step(checks);
    }
    return checks;
}

} // namespace vintrel
