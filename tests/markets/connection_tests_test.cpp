/*
 * Runs the connection checks of the market services against HTTP servers on the loopback address
 * and compares the result lines, the reported statuses and the requests made. Six keyed services
 * share one table-driven test, DMarket with its key pair has its own, and the rest go through the
 * combined run of the services. The response cache and the currency converter are shared by the
 * process, so the fixture resets both before and after each test. Endpoints point at the loopback
 * server for as long as their scoped objects live, and a manual clock fixes the age of the data.
 */
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "engine/skinstrack.h"
#include "markets/connection_tests.h"
#include "shell/clock.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// Ten minutes after the White.Market fixture's data_as_of (2024-05-06T12:00:00Z).
constexpr double NOW = 1'714'996'800.0 + 600.0;

// Keys with a quote and a backslash, which a JSON body must escape.
constexpr const char* WAXPEER_KEY = "wax-SECRET-1";
// Each service gets a key text of its own, so a mix-up between services shows in the expected
// header, query or body.
constexpr const char* CSFLOAT_KEY = "csf-SECRET-2";
constexpr const char* SIH_KEY = "sih-SECRET-3";
constexpr const char* SKINSTRACK_KEY = "st-SECRET-4";
constexpr const char* SHADOWPAY_KEY = "sp-SECRET-5";
// In JSON the quote and the backslash are escaped, so the whole key would read differently there.
// The search for it in the result line therefore uses a part without such characters.
constexpr const char* SKINBARON_KEY = "sb\"SECRET\\6";

// The public markets' lists, as the adapters ask for them.
constexpr std::array<const char*, 5> PUBLIC_PATHS
    = {"/api/v2/prices/EUR.json", "/v1/items", "/v1/prices", "/v1/prices/730.json", "/v1/prices/730.json.meta.json"};

// One call of the status sink, recorded so that whole sequences can be compared at once.
struct Status
{
    std::string service;
    std::string text;
    std::string state;

    friend bool operator==(const Status&, const Status&) = default;
    // Lets a failed comparison print the three texts instead of raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const Status& status)
    {
        return out << status.service << " | " << status.text << " | " << status.state;
    }
};

std::string to_hex(const unsigned char* bytes, std::size_t size)
{
    // Two digits per byte and a closing zero that libsodium writes as well: 32 bytes need 65
    // characters, and dropping the last leaves 64.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// The price comes in as JSON, so a case can pass a number or a text.
json dmarket_offer(const std::string& title, const json& cents)
{
    return {{"attributes", {{"title", title}}}, {"priceCents", cents}};
}

class ConnectionTestsTest : public ::testing::Test
{
protected:
    ConnectionTestsTest()
    {
        // A list cached by an earlier test would be served without a request and upset the counts.
        PublicJsonCache::shared().clear();
        // 0.8 euros per dollar, fresh, so no rate service is asked.
        data.write("currency_rates.json", json({{"usd_to_eur", "0.8"}, {"updated_at", NOW}, {"source", "ЕЦБ"}}).dump());
        // Comes after the file is written, so that the converter starts over with the rate already
        // in place. The directory is a member and exists before this body runs.
        CurrencyConverter::shared().reset_for_tests();

        // Gives 1 when the library was already set up, as it is from the second test on; only a
        // negative result is a failure.
        EXPECT_GE(sodium_init(), 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed {};
        // A fixed seed gives the same key pair on each run.
        seed.fill(7);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key {};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret {};
        crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
        dmarket_public = to_hex(public_key.data(), public_key.size());
        // The secret key is 64 bytes long, so its text has 128 digits, twice as many as the public
        // key's.
        dmarket_secret = to_hex(secret.data(), secret.size());
    }
    ~ConnectionTestsTest() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    ApiStatusSink sink()
    {
        // Holds a pointer to the fixture, so the sink must not be used after the test ends. Calls
        // are kept in their order, which the tests compare.
        return [this](const std::string& service, const std::string& text, const std::string& state) {
            statuses.push_back({service, text, state});
        };
    }

    // A test may register one of these paths again afterwards to give it another answer, as the
    // test for failing markets does.
    void serve_public_markets()
    {
        server.on("GET", PUBLIC_PATHS[0]).respond(200, test::fixture("markets/market_csgo/prices_eur.json"));
        server.on("GET", PUBLIC_PATHS[1]).respond(200, test::fixture("markets/skinport/items.json"));
        server.on("GET", PUBLIC_PATHS[2]).respond(200, test::fixture("markets/waxpeer/prices.json"));
        server.on("GET", PUBLIC_PATHS[3]).respond(200, test::fixture("markets/white_market/snapshot.json"));
        server.on("GET", PUBLIC_PATHS[4]).respond(200, test::fixture("markets/white_market/meta.json"));
    }

    // The paths in the order of arrival, without their queries being compared.
    std::vector<std::string> requested_paths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    // No check is handed this clock; moving it is enough to age the cache and the snapshots.
    ManualClock clock {NOW};
    test::TempDataDir data;
    test::LoopbackServer server;
    // Declared after the server because its initializer uses it, and so also destroyed before it.
    // Changing the order of these members would break both.
    std::vector<test::ScopedEndpoint> endpoints = [this] {
        std::vector<test::ScopedEndpoint> list;
        for (const auto* id :
             {"market_csgo_api", "skinport_api", "waxpeer_api", "white_market_api", "csfloat_api", "dmarket_api",
              "sih_api", "skinstrack_api", "shadowpay_api", "skinbaron_api", "ecb", "coinbase"}) {
            // The two rate sources are pointed here as well, so a stray rate request shows up
            // among the server's requests instead of leaving the machine.
            list.push_back(server.serve_as(id));
        }
        return list;
    }();
    // A request that would wait out a check's own time-out of 20 or more seconds is
    // cut at half a second.
    HttpClient client {{.max_timeout_seconds = 0.5}};
    std::vector<Status> statuses;
    std::string dmarket_public;
    std::string dmarket_secret;
};

// One keyed check against one answer: the result line (or its beginning, for the texts
// that name the loopback address), the statuses set, and the requests made.
struct KeyedCase
{
    std::string label;
    // Registers the answers, and the expectations about the request, on the case's own server.
    std::function<void(test::LoopbackServer&)> serve;
    std::string line;
    bool line_is_prefix = false;
    // What follows the opening "checking" status; that one is the same for all cases of a service
    // and is compared separately.
    std::vector<Status> statuses;
    // Services that ask two endpoints state 2 where the first answer lets them go on, and 1 where
    // it stops them.
    std::size_t requests = 1;
};

// The cases are grouped by service: a helper builds the server's answer, a table lists the
// outcomes, and one loop at the end runs them all.
TEST_F(ConnectionTestsTest, KeyedChecksGiveTheirLineAndStatusForEveryAnswer)
{
    const auto slow = [](const char* method, const char* path) {
        // The answer comes after 1.0 s while the client gives up at 0.5 s, so the check sees a
        // time-out. Method and path are captured as pointers, which is fine for the literals
        // passed in.
        return [method, path](test::LoopbackServer& s) { s.on(method, path).delay(1.0).respond(200, "{}"); };
    };

    // Waxpeer: the key travels in the query.
    const auto waxpeer = [](int status, std::string body) {
        // Status and body are captured by copy, because the function runs long after this helper
        // has returned.
        return [status, body](test::LoopbackServer& s) {
            // Fixes the whole request: key and game in the query, item name and sell flag in the
            // body, and both headers.
            s.on("POST", "/v1/mass-info")
                .expect_query({{"api", WAXPEER_KEY}, {"game", "csgo"}})
                .expect_json({{"name", {"Kilowatt Case"}}, {"sell", 1}})
                .expect_header("Accept", "application/json")
                .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
                .respond(status, body);
        };
    };
    // A refusal may arrive with status 200: both a false success and a body that is not JSON give
    // the line "HTTP 200" and the status of a rejected key. A valid answer without listings, a 429
    // and a time-out each have a status of their own, so the user is not told to change a working
    // key.
    const std::vector<KeyedCase> waxpeer_cases = {
        // Six listings over the groups; a group without a listing list adds none.
        {"good key",
         waxpeer(200, test::fixture("markets/waxpeer/mass_info.json")),
         "✓ Waxpeer — точные LIVE-офферы: 6",
         false,
         {{"Waxpeer", "● DEPTH ПОДКЛЮЧЁН", "connected"}}},
        {"wrong key",
         waxpeer(401, R"({"success": false})"),
         "✕ Waxpeer depth — HTTP 401",
         false,
         {{"Waxpeer", "● КЛЮЧ НЕ ПРИНЯТ", "error"}}},
        {"success false",
         waxpeer(200, R"({"success": false, "msg": "wrong api"})"),
         "✕ Waxpeer depth — HTTP 200",
         false,
         {{"Waxpeer", "● КЛЮЧ НЕ ПРИНЯТ", "error"}}},
        {"malformed",
         waxpeer(200, "<html>"),
         "✕ Waxpeer depth — HTTP 200",
         false,
         {{"Waxpeer", "● КЛЮЧ НЕ ПРИНЯТ", "error"}}},
        {"no listings",
         waxpeer(200, R"({"success": true, "data": {"Kilowatt Case": {"listings": []}}})"),
         "✕ Waxpeer depth — API ответил, но офферы не получены",
         false,
         {{"Waxpeer", "● НЕТ LIVE-ОФФЕРОВ", "error"}}},
        {"rate limit",
         waxpeer(429, ""),
         "✕ Waxpeer depth — временный лимит API",
         false,
         {{"Waxpeer", "● ЛИМИТ API", "error"}}},
        {"time-out",
         slow("POST", "/v1/mass-info"),
         "✕ Waxpeer depth — ошибка сети: no answer within 0.5 s from http",
         true,
         {{"Waxpeer", "● ОШИБКА СЕТИ", "error"}}},
    };

    const auto csfloat = [](int status, std::string body) {
        return [status, body](test::LoopbackServer& s) {
            // The key is sent bare, without a "Bearer" in front as ShadowPay wants it.
            s.on("GET", "/api/v1/listings")
                .expect_query({{"limit", "1"}})
                .expect_header("Authorization", CSFLOAT_KEY)
                .expect_header("Accept", "application/json")
                .respond(status, body);
        };
    };
    // The offers are counted whether the list stands under "data" or is the whole body. Unlike
    // Waxpeer, an unreadable body with status 200 counts as an answer without offers, not as a
    // refused key.
    const std::vector<KeyedCase> csfloat_cases = {
        {"good key",
         csfloat(200, R"({"data": [{"id": "1"}, {"id": "2"}]})"),
         "✓ CSFloat — LIVE, офферов в тесте: 2",
         false,
         {{"CSFloat", "● LIVE ДАННЫЕ", "connected"}}},
        {"a bare list",
         csfloat(200, R"([{"id": "1"}])"),
         "✓ CSFloat — LIVE, офферов в тесте: 1",
         false,
         {{"CSFloat", "● LIVE ДАННЫЕ", "connected"}}},
        {"wrong key", csfloat(403, "denied"), "✕ CSFloat — HTTP 403", false, {{"CSFloat", "● НЕ ПОДКЛЮЧЕНО", "error"}}},
        {"malformed",
         csfloat(200, "<html>"),
         "✕ CSFloat — API ответил, но офферы не получены",
         false,
         {{"CSFloat", "● НЕТ РАБОЧИХ ДАННЫХ", "error"}}},
        {"empty",
         csfloat(200, R"({"data": []})"),
         "✕ CSFloat — API ответил, но офферы не получены",
         false,
         {{"CSFloat", "● НЕТ РАБОЧИХ ДАННЫХ", "error"}}},
        {"time-out",
         slow("GET", "/api/v1/listings"),
         "✕ CSFloat — ошибка сети: no answer within 0.5 s",
         true,
         {{"CSFloat", "● ОШИБКА СЕТИ", "error"}}},
    };

    const auto sih = [](int project_status, int feed_status, std::string feed) {
        return [=](test::LoopbackServer& s) {
            // The project endpoint is asked first and tells whether the key is accepted; the item
            // feed is the second request.
            s.on("GET", "/api/v1/project").expect_header("apikey", SIH_KEY).respond(project_status, "{}");
            s.on("GET", "/api/v1/get-items")
                .expect_query({{"appId", "730"}, {"minified", "false"}, {"extended", "true"}})
                .expect_header("apikey", SIH_KEY)
                .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
                .respond(feed_status, feed);
        };
    };
    // A refused project request ends the check, so the wrong key case expects one request although
    // the feed would answer 200. The cases that reach the feed expect two. In the first case "A"
    // with 2 and "D" with "3.5" count as Steam prices, the null in "B" and the text "C" do not,
    // while the item count still takes in all four. A key that works without giving such a price
    // ends as a warning in the "checking" state, not as an error.
    const std::vector<KeyedCase> sih_cases = {
        // Four entries, two of them with a positive Steam price (a number and a text).
        {"good key",
         sih(200, 200,
             R"({"success": true, "items": {"A": {"price": 1, "steam": 2}, "B": {"price": 1, "steam": null},)"
             R"( "C": "junk", "D": {"steam": "3.5"}}})"),
         "✓ SIH Market — предметов: 4, Steam-reference: 2",
         false,
         {{"SIH Market", "● ПОДКЛЮЧЕНО", "connected"}},
         2},
        {"no Steam price",
         sih(200, 200, R"({"success": true, "items": {"A": {"price": 1, "steam": 0}}})"),
         "⚠ SIH Market — ключ работает, предметов: 1, Steam-reference: 0",
         false,
         {{"SIH Market", "● API РАБОТАЕТ, БЕЗ STEAM-ЦЕН", "checking"}},
         2},
        {"wrong key",
         sih(401, 200, "{}"),
         "✕ SIH Market — HTTP 401",
         false,
         {{"SIH Market", "● НЕ ПОДКЛЮЧЕНО", "error"}},
         1},
        {"feed refused",
         sih(200, 503, "busy"),
         "✕ SIH Market — HTTP 503",
         false,
         {{"SIH Market", "● НЕ ПОДКЛЮЧЕНО", "error"}},
         2},
        {"malformed",
         sih(200, 200, "<html>"),
         "✕ SIH Market — SIH Market вернул ответ, который не является JSON: http",
         true,
         {{"SIH Market", "● НЕВЕРНЫЙ ОТВЕТ", "error"}},
         2},
        {"success false",
         sih(200, 200, R"({"success": false, "items": {}})"),
         "✕ SIH Market — API вернул success=false или ответ неизвестного формата",
         false,
         {{"SIH Market", "● НЕВЕРНЫЙ ОТВЕТ", "error"}},
         2},
        {"items no object",
         sih(200, 200, R"({"success": true, "items": []})"),
         "✕ SIH Market — API не вернул словарь items (получен array)",
         false,
         {{"SIH Market", "● НЕВЕРНЫЙ ОТВЕТ", "error"}},
         2},
        {"time-out",
         slow("GET", "/api/v1/project"),
         "✕ SIH Market — ошибка сети: no answer within 0.5 s",
         true,
         {{"SIH Market", "● ОШИБКА СЕТИ", "error"}}},
    };

    const auto skinstrack = [](int status) {
        return [status](test::LoopbackServer& s) {
            s.on("GET", "/v2/free/search")
                .expect_query({{"q", "AK-47 Redline"}})
                .expect_header("X-API-KEY", SKINSTRACK_KEY)
                .respond(status, "{}", {{"X-Monthly-Quota-Remaining", "3"}});
        };
    };
    // A 429 is told apart from other refusals: here it means that the month's free requests are
    // used up, not that the caller should wait a moment.
    const std::vector<KeyedCase> skinstrack_cases = {
        {"good key",
         skinstrack(200),
         "✓ Skinstrack — ключ работает (Steam-reference доступен)",
         false,
         {{"Skinstrack", "● ПОДКЛЮЧЕНО", "connected"}}},
        {"wrong key", skinstrack(401), "✕ Skinstrack — HTTP 401", false, {{"Skinstrack", "● НЕ ПОДКЛЮЧЕНО", "error"}}},
        {"monthly limit",
         skinstrack(429),
         "✕ Skinstrack — исчерпан бесплатный месячный лимит",
         false,
         {{"Skinstrack", "● ЛИМИТ ИСЧЕРПАН", "error"}}},
        {"time-out",
         slow("GET", "/v2/free/search"),
         "✕ Skinstrack — ошибка сети: no answer within 0.5 s",
         true,
         {{"Skinstrack", "● ОШИБКА СЕТИ", "error"}}},
    };

    const auto shadowpay = [](int balance_status, std::string balance, int items_status, std::string items) {
        return [=](test::LoopbackServer& s) {
            // The balance is asked first because its currency decides whether the offers can be
            // used at all.
            s.on("GET", "/api/v2/merchant/balance")
                .expect_header("Authorization", std::string("Bearer ") + SHADOWPAY_KEY)
                .respond(balance_status, balance);
            // Registered in each case, even where the check should stop earlier; the expected
            // number of requests then proves that it did.
            s.on("GET", "/api/v2/merchant/items")
                .expect_query({{"project", "csgo"},
                               {"limit", "1"},
                               {"offset", "0"},
                               {"sort_column", "price_market"},
                               {"sort_dir", "asc"}})
                .expect_header("Authorization", std::string("Bearer ") + SHADOWPAY_KEY)
                .respond(items_status, items);
        };
    };
    const std::string usd = test::fixture("markets/shadowpay/balance_usd.json");
    // A currency of null is accepted like USD and the check goes on to the items. With " eur " it
    // stops after one request, and the line shows the currency trimmed and in capitals as "EUR".
    // The items answer needs its status field to say success: an "error" with HTTP 200 is a
    // failure whose line still reads "HTTP 200".
    const std::vector<KeyedCase> shadowpay_cases = {
        {"good key",
         shadowpay(200, usd, 200, R"({"status": "success", "data": []})"),
         "✓ ShadowPay — активные офферы подключены (read-only)",
         false,
         {{"ShadowPay", "● ПОДКЛЮЧЕНО", "connected"}},
         2},
        {"no currency given",
         shadowpay(200, R"({"data": {"currency": null}})", 200, R"({"status": "success"})"),
         "✓ ShadowPay — активные офферы подключены (read-only)",
         false,
         {{"ShadowPay", "● ПОДКЛЮЧЕНО", "connected"}},
         2},
        {"wrong key",
         shadowpay(401, "{}", 200, "{}"),
         "✕ ShadowPay — проверка баланса: HTTP 401",
         false,
         {{"ShadowPay", "● КЛЮЧ НЕ ПРИНЯТ", "error"}},
         1},
        {"custom currency",
         shadowpay(200, R"({"data": {"currency": " eur "}})", 200, "{}"),
         "✕ ShadowPay — валюта Merchant API: EUR; отключите Custom Currency",
         false,
         {{"ShadowPay", "● ВАЛЮТА НЕ USD", "error"}},
         1},
        {"malformed balance",
         shadowpay(200, "<html>", 200, "{}"),
         "✕ ShadowPay — ShadowPay вернул ответ, который не является JSON: http",
         true,
         {{"ShadowPay", "● ОШИБКА СЕТИ", "error"}},
         1},
        {"items refused",
         shadowpay(200, usd, 200, R"({"status": "error"})"),
         "✕ ShadowPay — HTTP 200",
         false,
         {{"ShadowPay", "● НЕ ПОДКЛЮЧЕНО", "error"}},
         2},
        {"items rate limit",
         shadowpay(200, usd, 429, ""),
         "✕ ShadowPay — временный лимит API",
         false,
         {{"ShadowPay", "● ЛИМИТ API", "error"}},
         2},
        {"time-out",
         slow("GET", "/api/v2/merchant/balance"),
         "✕ ShadowPay — no answer within 0.5 s",
         true,
         {{"ShadowPay", "● ОШИБКА СЕТИ", "error"}}},
    };

    const auto skinbaron = [](int status, std::string body) {
        return [status, body](test::LoopbackServer& s) {
            // The body is compared as JSON, so the key with its quote and backslash matches only
            // if the check escaped it properly.
            s.on("POST", "/Search")
                .expect_header("x-requested-with", "XMLHttpRequest")
                .expect_header("Content-Type", "application/json")
                .expect_json({{"apikey", SKINBARON_KEY},
                              {"appid", 730},
                              {"search_item", "Kilowatt Case"},
                              {"items_per_page", 1}})
                .respond(status, body);
        };
    };
    // A 403 and a body that is not JSON get the same status and the same hint about approval of
    // the search method, with only the HTTP number differing. The rate limit has a line without
    // that hint.
    const std::vector<KeyedCase> skinbaron_cases = {
        {"good key",
         skinbaron(200, test::fixture("markets/skinbaron/search_page1.json")),
         "✓ SkinBaron — read-only Search подключён",
         false,
         {{"SkinBaron", "● ПОДКЛЮЧЕНО", "connected"}}},
        {"wrong key",
         skinbaron(403, "{}"),
         "✕ SkinBaron — HTTP 403; проверьте одобрение метода Search",
         false,
         {{"SkinBaron", "● НЕТ ДОСТУПА", "error"}}},
        {"malformed",
         skinbaron(200, "<html>"),
         "✕ SkinBaron — HTTP 200; проверьте одобрение метода Search",
         false,
         {{"SkinBaron", "● НЕТ ДОСТУПА", "error"}}},
        {"rate limit",
         skinbaron(429, ""),
         "✕ SkinBaron — временный лимит API",
         false,
         {{"SkinBaron", "● ЛИМИТ API", "error"}}},
        {"time-out",
         slow("POST", "/Search"),
         "✕ SkinBaron — ошибка сети: no answer within 0.5 s",
         true,
         {{"SkinBaron", "● ОШИБКА СЕТИ", "error"}}},
    };

    // Ties a service's table to the function under test, so the loop below needs no branch per
    // service.
    struct Service
    {
        const char* name;
        // The text of the first status, which must be reported before the outcome.
        const char* checking;
        // The text that must not turn up in a result line.
        std::string key;
        std::function<std::string(const ApiStatusSink&, HttpClient*)> run;
        // Points at a table declared above in this test, which outlives the list of services.
        const std::vector<KeyedCase>* cases;
    };
    const std::vector<Service> services = {
        {"Waxpeer", "● ПРОВЕРКА DEPTH", WAXPEER_KEY,
         [](const ApiStatusSink& s, HttpClient* http) {
             // The blank and the line break around the key must be trimmed, since the server
             // expects the bare key in the query.
             return check_waxpeer_api(std::string(" ") + WAXPEER_KEY + "\n", s, http);
         },
         &waxpeer_cases},
        {"CSFloat", "● ПРОВЕРКА LIVE", CSFLOAT_KEY,
         [](const ApiStatusSink& s, HttpClient* http) { return check_csfloat_api(CSFLOAT_KEY, s, http); },
         &csfloat_cases},
        {"SIH Market", "● ПРОВЕРКА", SIH_KEY,
         [](const ApiStatusSink& s, HttpClient* http) { return check_sih_api(SIH_KEY, s, http); }, &sih_cases},
        {"Skinstrack", "● ПРОВЕРКА", SKINSTRACK_KEY,
         [](const ApiStatusSink& s, HttpClient* http) { return check_skinstrack_api(SKINSTRACK_KEY, s, http); },
         &skinstrack_cases},
        {"ShadowPay", "● ПРОВЕРКА", SHADOWPAY_KEY,
         [](const ApiStatusSink& s, HttpClient* http) { return check_shadowpay_api(SHADOWPAY_KEY, s, http); },
         &shadowpay_cases},
        {"SkinBaron", "● ПРОВЕРКА", "SECRET",
         [](const ApiStatusSink& s, HttpClient* http) { return check_skinbaron_api(SKINBARON_KEY, s, http); },
         &skinbaron_cases},
    };

    // Taken before the first case, so that the comparison at the end covers the Skinstrack answers
    // in between.
    const SkinstrackQuotaStatus quota_before = get_skinstrack_quota_status();
    for (const auto& service : services) {
        for (const auto& c : *service.cases) {
            SCOPED_TRACE(std::string(service.name) + ": " + c.label);
            // A server per case starts with no requests and no failures, so its counts belong to
            // this case alone.
            test::LoopbackServer fresh;
            auto endpoint_ids
                = {"waxpeer_api", "csfloat_api", "sih_api", "skinstrack_api", "shadowpay_api", "skinbaron_api"};
            // Takes the endpoints over from the fixture's server for the length of one case.
            // Declared after the fresh server, so the endpoints are released before that server
            // goes away.
            std::vector<test::ScopedEndpoint> pointed;
            for (const auto* id : endpoint_ids) {
                pointed.push_back(fresh.serve_as(id));
            }
            c.serve(fresh);
            // The sink writes to the fixture's list, which would otherwise still hold the statuses
            // of the case before.
            statuses.clear();
            // A client of the case's own, whose connections close with it, so the
            // server need not wait for them to time out.
            HttpClient case_client {{.max_timeout_seconds = 0.5}};

            const std::string line = service.run(sink(), &case_client);

            if (c.line_is_prefix) {
                // These texts go on with the loopback address, which differs between servers.
                EXPECT_TRUE(line.starts_with(c.line)) << line;
            } else {
                EXPECT_EQ(line, c.line);
            }
            // Guards the access to the first element and the range that starts after it. A failure
            // here leaves the whole test, not just the case.
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.front(), (Status {service.name, service.checking, "checking"}));
            EXPECT_EQ(std::vector<Status>(statuses.begin() + 1, statuses.end()), c.statuses);
            // Shows that a check stops after a refused first step and does not ask twice.
            EXPECT_EQ(fresh.requests().size(), c.requests);
            EXPECT_TRUE(fresh.failures().empty()) << ::testing::PrintToString(fresh.failures());
            // The line is shown to the user, so the key must not appear in it, not even as part of
            // an error text.
            EXPECT_EQ(line.find(service.key), std::string::npos) << "the key in " << line;
        }
    }
    EXPECT_EQ(get_skinstrack_quota_status(), quota_before) << "a check leaves the quota as it was";
}

// DMarket takes two keys, and its check reports each of them as a service of its own; that is why
// it does not fit the table above.
TEST_F(ConnectionTestsTest, DMarketChecksASignedOfferPageOrRefusesTheKeysWithoutARequest)
{
    struct Case
    {
        std::string label;
        int status;
        std::string body;
        std::string line;
        // Expected for both key fields alike.
        std::string state_text;
    };
    // An empty list and a list of items in an unknown shape give different lines, although neither
    // holds a usable offer. The status text is the same general error for both.
    const std::vector<Case> cases = {
        // A title from the attributes or, without them, the item's own; a price as a
        // number or a text; an empty title and a price of 0 are not offers.
        {"good keys", 200,
         json({{"items",
                {dmarket_offer("Recoil Case", 55), json({{"title", "Clutch Case"}, {"priceCents", "12"}}),
                 dmarket_offer(" ", 10), dmarket_offer("Fever Case", 0)}}})
             .dump(),
         "✓ DMarket — LIVE, тестовых офферов: 2", "● LIVE ДАННЫЕ"},
        {"wrong keys", 401, "{}", "✕ DMarket — HTTP 401", "● НЕ ПОДКЛЮЧЕНО"},
        {"no offers", 200, R"({"items": []})", "✕ DMarket — API ответил, но не вернул ни одного реального оффера.",
         "● ОШИБКА"},
        {"unknown offers", 200, R"({"items": [{"price": {"USD": "5"}}]})",
         "✕ DMarket — DMarket вернул оффер неизвестного формата.", "● ОШИБКА"},
        {"malformed", 200, "<html>", "✕ DMarket — DMarket вернул ответ, который не является JSON: http", "● ОШИБКА"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture's server is used for all cases here, so the requests of the case before have
        // to go first.
        server.clear_requests();
        statuses.clear();
        server.on("GET", "/marketplace-api/v2/offers")
            .expect_query({{"gameId", "a8db"}, {"orderBy", "price"}, {"orderDir", "asc"}, {"limit", "1"}})
            .expect_header("X-Api-Key", dmarket_public)
            .respond(c.status, c.body);

        const std::string line = check_dmarket_api(" " + dmarket_public, dmarket_secret + " ", sink(), &client);

        EXPECT_TRUE(line.starts_with(c.line)) << line;
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
        // Follows from the mark at the start of the expected line, so a case does not have to
        // state it twice.
        const std::string state = c.line.starts_with("✓") ? "connected" : "error";
        // Both fields are set to checking before either gets its outcome, so neither is left on an
        // old status while the request runs.
        EXPECT_EQ(statuses,
                  (std::vector<Status> {{"DMarket Public Key", "● ПРОВЕРКА LIVE", "checking"},
                                        {"DMarket Secret Key", "● ПРОВЕРКА LIVE", "checking"},
                                        {"DMarket Public Key", c.state_text, state},
                                        {"DMarket Secret Key", c.state_text, state}}));
    }

    // A secret key of the wrong length never reaches DMarket.
    server.clear_requests();
    // 40 characters are neither 64 nor 128, so the key is refused by its length alone. The empty
    // sink also shows that the check runs without a listener.
    const std::string line = check_dmarket_api(dmarket_public, dmarket_secret.substr(0, 40), {}, &client);
    EXPECT_EQ(line, "✕ DMarket — Secret Key DMarket должен содержать 64 или 128 символов.");
    // The refusal has to come before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

// Runs the full set of services without keys, then part of it again to see the cache at work.
TEST_F(ConnectionTestsTest, WithoutKeysOnlyThePublicMarketsAreAskedAndACachedListServesAgain)
{
    serve_public_markets();

    // An empty input means no keys and no selection, so each service is run. The null pointer
    // means that the run cannot be cancelled.
    const auto checks = test_all_apis({}, sink(), nullptr, &client);

    std::vector<std::string> services;
    std::vector<std::string> lines;
    for (const auto& check : checks) {
        services.push_back(check.service);
        lines.push_back(check.result_line);
    }
    // The order is fixed: the four public markets first, then the six services that need a key.
    EXPECT_EQ(services,
              (std::vector<std::string> {"Market CSGO", "Skinport", "Waxpeer", "White.Market", "CSFloat", "DMarket",
                                         "SIH Market", "Skinstrack", "ShadowPay", "SkinBaron"}));
    // The lines are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(lines.size(), 10u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Only the beginning is compared, because the number of offers comes from the fixtures.
        EXPECT_TRUE(lines[i].starts_with("✓ " + services[i] + " — LIVE, офферов: ")) << lines[i];
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string> {
                  "○ CSFloat — ключ не добавлен", "○ DMarket — нужны Public Key и Secret Key",
                  "○ SIH Market — ключ проекта не добавлен", "○ Skinstrack — бесплатный ключ Steam-цен не добавлен",
                  "○ ShadowPay — Merchant API-ключ не добавлен", "○ SkinBaron — нужен одобренный площадкой API-ключ"}));
    // The rate sources share this server, so a rate request would fail here, as would a request to
    // a keyed service.
    for (const auto& path : requested_paths()) {
        EXPECT_NE(std::find(PUBLIC_PATHS.begin(), PUBLIC_PATHS.end(), path), PUBLIC_PATHS.end()) << path;
    }
    // Six services without a key make seven statuses, because DMarket reports its two keys
    // separately. They come last, as the public markets run first.
    const std::vector<Status> missing(statuses.end() - 7, statuses.end());
    EXPECT_EQ(missing,
              (std::vector<Status> {{"CSFloat", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"DMarket Public Key", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"DMarket Secret Key", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"SIH Market", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"Skinstrack", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"ShadowPay", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"},
                                    {"SkinBaron", "● КЛЮЧ НЕ ДОБАВЛЕН", "missing"}}));
    // The first market shows the pattern of a good check: one status at the start and one with the
    // outcome.
    EXPECT_EQ(statuses[0], (Status {"Market CSGO", "● ПРОВЕРКА ДАННЫХ", "checking"}));
    EXPECT_EQ(statuses[1], (Status {"Market CSGO", "● LIVE ДАННЫЕ", "connected"}));

    // Within the lists' cache lifetime a second run reports the same offers from the
    // cache, without asking the markets again.
    clock.advance(30.0);
    // Counted after the first run, so that any new request in the second shows as a difference.
    const std::size_t asked = server.requests().size();
    const auto again = test_all_apis({.keys = {}, .only = {"Market CSGO", "Skinport"}}, {}, nullptr, &client);
    ASSERT_EQ(again.size(), 2u);
    // Equal lines mean equal offer counts, taken this time from the cached lists.
    EXPECT_EQ(again[0].result_line, lines[0]);
    EXPECT_EQ(again[1].result_line, lines[1]);
    // Both runs share the process-wide cache, and 30 seconds later its entries still serve.
    EXPECT_EQ(server.requests().size(), asked);
}

// Three ways to fail: an HTTP error, a valid list without offers, and data that is too old.
TEST_F(ConnectionTestsTest, PublicMarketsFailWithTheAdaptersMessageOrWhenNoOfferIsUsable)
{
    serve_public_markets();
    // Replaces the good answer registered just before with a list that is valid but empty.
    server.on("GET", "/v1/items").respond(200, "[]");
    server.on("GET", "/api/v2/prices/EUR.json").respond(503, "busy");
    // The snapshot's data is two hours old by now.
    clock.set(NOW + 7200.0 - 600.0);

    const auto checks
        = test_all_apis({.keys = {}, .only = {"Skinport", "White.Market", "Market CSGO"}}, sink(), nullptr, &client);

    // The results below come in the fixed order of the services, not in the order of the
    // selection.
    ASSERT_EQ(checks.size(), 3u);
    // The adapter's own message is passed on after the mark and the name, address included.
    EXPECT_EQ(checks[0].result_line, "✕ Market CSGO — HTTP 503 for " + server.base_url() + "/api/v2/prices/EUR.json");
    EXPECT_EQ(checks[1].result_line, "✕ Skinport — API ответил, но реальных офферов не получено");
    // The clock stood 600 s past the snapshot's time, so adding 7200 - 600 makes it 7200 s old,
    // which the line gives as 120 minutes.
    EXPECT_EQ(checks[2].result_line,
              "✕ White.Market — White.Market выгрузка устарела: снимку 120 мин. Ожидается новое обновление.");
    // White.Market runs last of the three, so the final status is its own.
    EXPECT_EQ(statuses.back(), (Status {"White.Market", "● НЕТ РАБОЧИХ ДАННЫХ", "error"}));
    for (const auto& path : requested_paths()) {
        // The path is compared as a whole, since White.Market's paths begin with the same
        // characters.
        EXPECT_TRUE(path != "/v1/prices") << "Waxpeer was not asked for";
    }
}

// Uses the combined run, where the keys arrive as the user typed them.
TEST_F(ConnectionTestsTest, TypedKeysAreTrimmedAndTheWaxpeerKeyCheckFollowsItsPublicList)
{
    serve_public_markets();
    server.on("POST", "/v1/mass-info")
        .expect_query({{"api", WAXPEER_KEY}, {"game", "csgo"}})
        .respond(200, test::fixture("markets/waxpeer/mass_info.json"));
    ConnectionTestInput input;
    input.keys[WAXPEER_API_KEY] = SecretString(std::string("  ") + WAXPEER_KEY + "\t");
    // Blanks only, which must be treated like a key that was not entered: no request, and the line
    // for a missing key.
    input.keys[CSFLOAT_API_KEY] = SecretString("   ");
    input.only = {"Waxpeer", "CSFloat"};

    const auto checks = test_all_apis(input, {}, nullptr, &client);

    // Two services give three results, because Waxpeer is checked twice: its public list, which
    // needs no key, and then the offers that do.
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].service, "Waxpeer");
    EXPECT_TRUE(checks[0].result_line.starts_with("✓ Waxpeer — LIVE, офферов: ")) << checks[0].result_line;
    EXPECT_EQ(checks[1].service, "Waxpeer");
    EXPECT_EQ(checks[1].result_line, "✓ Waxpeer — точные LIVE-офферы: 6");
    EXPECT_EQ(checks[2].result_line, "○ CSFloat — ключ не добавлен") << "a key of blanks is no key";
    // A request that missed the expected query would be listed here.
    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
}

TEST_F(ConnectionTestsTest, CancellingStopsBeforeTheNextCheck)
{
    serve_public_markets();
    std::atomic<bool> cancel {false};
    // Raises the flag at the first status of the first market, while its check is still running.
    const ApiStatusSink stop = [&cancel](const std::string&, const std::string&, const std::string&) { cancel = true; };

    const auto checks = test_all_apis({}, stop, &cancel, &client);

    // The check under way is finished and keeps its result; the flag is looked at before the next
    // one starts.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].service, "Market CSGO");
    // The request of the first market was still made after the flag went up, and nothing was sent
    // for the second.
    EXPECT_EQ(requested_paths(), (std::vector<std::string> {"/api/v2/prices/EUR.json"}));
}

// Gives one successful, one failed and one skipped check, so that translation and the failure test
// see all three marks.
TEST_F(ConnectionTestsTest, ResultLinesTranslateAsTemplatesWithTheirValuesPutIn)
{
    // Two offers, so that the value put into the translated text can be told from a default.
    server.on("GET", "/api/v1/listings").respond(200, R"({"data": [{"id": "1"}, {"id": "2"}]})");
    server.on("GET", "/api/v1/project").respond(200, "{}");
    // A feed that answers but reports no success, which gives a fixed error text without a value.
    server.on("GET", "/api/v1/get-items").respond(200, R"({"success": false})");
    ConnectionTestInput input;
    input.keys[CSFLOAT_API_KEY] = SecretString(CSFLOAT_KEY);
    input.keys[SIH_MARKET_API_KEY] = SecretString(SIH_KEY);
    // ShadowPay is selected but has no key, so it is skipped without a request.
    input.only = {"CSFloat", "SIH Market", "ShadowPay"};

    const auto checks = test_all_apis(input, {}, nullptr, &client);

    ASSERT_EQ(checks.size(), 3u);
    // The template is translated and the count of 2 is put in afterwards; a finished line with a
    // number in it could not be looked up as a key.
    EXPECT_EQ(translated_result_line(checks[0], "en"), "✓ CSFloat — LIVE, offers in the test: 2");
    EXPECT_EQ(translated_result_line(checks[1], "en"),
              "✕ SIH Market — The API returned success=false or an answer of unknown format");
    EXPECT_EQ(translated_result_line(checks[2], "en"), "○ ShadowPay — Merchant API key not added");
    // Russian is the source language, so the line comes back as the check wrote it.
    EXPECT_EQ(translated_result_line(checks[0], "ru"), checks[0].result_line);
    EXPECT_FALSE(result_line_failed(checks[0].result_line));
    EXPECT_TRUE(result_line_failed(checks[1].result_line));
    // A missing key is marked with "○" and is not a failure; of these three lines only the one
    // with "✕" is.
    EXPECT_FALSE(result_line_failed(checks[2].result_line));
}

} // namespace
} // namespace vintrel
