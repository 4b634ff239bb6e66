/*
 * Drives SihMarketProvider against a loopback server and checks the single feed request, the
 * records made from it, the counters and the error text. A call looks up the project key, fetches
 * the whole feed, turns usable entries into one euro record apiece and leaves its counts in
 * last_stats, which starts from zero on each call. The fixture supplies a fixed clock, a rate of
 * 0.8 and a key; tests then choose the answer with serve or a route of their own.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "markets/sih_market.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

constexpr double NOW = 1'715'000'000.0;
constexpr const char* ITEMS_PATH = "/api/v1/get-items";
constexpr const char* API_KEY = "sih-SECRET-project-key";

constexpr const char* NO_KEY = "MarketError: Нужен ключ проекта SIH. Откройте Настройки → API.";
constexpr const char* KEY_REJECTED = "MarketError: SIH Market отклонил ключ проекта.";
constexpr const char* RATE_LIMITED = "MarketError: SIH Market временно ограничил запросы (HTTP 429).";

std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// A record without a name gets a placeholder, so it shows up in the comparison and the positions
// of the others stay right.
std::vector<std::string> names_of(const std::vector<Candidate>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.name.value_or("<none>"));
    }
    return names;
}

class SihMarketTest : public ::testing::Test
{
protected:
    SihMarketTest()
    {
        // 0.8 euros per dollar, from a fresh rate file the converter trusts without asking.
        data.write("currency_rates.json", json({{"usd_to_eur", "0.8"}, {"updated_at", NOW}, {"source", "ЕЦБ"}}).dump());
        // Comes after the write, so that the converter reads this file and not a rate kept from an
        // earlier test.
        CurrencyConverter::shared().reset_for_tests();
        save_api_keys({{SIH_MARKET_API_KEY, SecretString(API_KEY)}});
    }
    ~SihMarketTest() override { CurrencyConverter::shared().reset_for_tests(); }

    // Replaces the answer set before, so a test can change the feed between two calls.
    void serve(int status, const std::string& body) { server.on("GET", ITEMS_PATH).respond(status, body); }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("sih_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    SihMarketProvider provider;
};

// Of the 9 entries, the one with price 0 and the one that is no object are not priced, which
// leaves 7. Taking away the price above the maximum, the count of 0 and the blank name leaves the
// 4 candidates. The first record shows the conversion: 7.06 dollars * 0.8 = 5.648 euros.
TEST_F(SihMarketTest, FeedGivesOneRecordPerItemAndCountsWhatItHeld)
{
    server.on("GET", ITEMS_PATH)
        .expect_query({{"appId", "730"}, {"minified", "false"}, {"extended", "true"}})
        .expect_header("apikey", API_KEY)
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/sih_market/items.json"));

    const auto records = provider.fetch_candidates(20.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    // Items come in the feed's order. No record for a price of 0, a price above the
    // maximum, a count of 0, a blank name or an entry that is no object.
    EXPECT_EQ(names_of(records),
              (std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "Kilowatt Case", "Bad Steam", "Map Price"}));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(json(records[0]),
              json({{"name", "AK-47 | Redline (Field-Tested)"},
                    {"marketplace", "SIH Market"},
                    {"buy_price", 5.648},
                    {"volume", 15},
                    {"available_quantity", 15},
                    {"depth_mode", "aggregate_min"},
                    {"market_url", "https://sih.market/market?search=AK-47+%7C+Redline+%28Field-Tested%29"},
                    {"benchmark", 7.6},
                    {"benchmark_source", "SIH Market"},
                    {"original_buy_price", 7.06},
                    {"original_currency", "USD"},
                    {"currency_rate_to_eur", 0.8},
                    {"currency_rate_source", "ЕЦБ"},
                    {"currency_rate_updated_at", NOW}}));
    EXPECT_DOUBLE_EQ(*records[1].buy_price, 1.0);
    EXPECT_EQ(records[1].volume, 340);
    EXPECT_FALSE(records[1].benchmark) << "a null Steam price is none";
    EXPECT_FALSE(records[2].benchmark) << "an unreadable Steam price is none";
    // The source is named even where no Steam price could be read, so it does not show that a
    // benchmark exists.
    EXPECT_EQ(records[2].benchmark_source, "SIH Market");
    EXPECT_DOUBLE_EQ(*records[3].buy_price, 2.0);

    // The counters are taken before the price limit and the count test: the entry
    // above the maximum and the one without offers still count as priced, and a null
    // Steam price is a Steam field but no Steam reference.
    EXPECT_EQ(provider.last_stats(),
              (SihMarketStats {.items = 9, .priced = 7, .candidates = 4, .steam_fields = 4, .steam_references = 2}));
    // ordered_json keeps the order in which the fields are written; plain json would sort the keys
    // by name and the text would differ.
    nlohmann::ordered_json stats = provider.last_stats();
    EXPECT_EQ(stats.dump(), R"({"items":9,"priced":7,"candidates":4,"steam_fields":4,"steam_references":2})");
}

TEST_F(SihMarketTest, EveryCallAsksAgainAndResetsTheCounters)
{
    serve(200, test::fixture("markets/sih_market/items.json"));
    provider.fetch_candidates(20.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests_to(ITEMS_PATH).size(), 2u) << "the feed is never cached";
    // 9 and not 18: the second call starts its counters anew.
    EXPECT_EQ(provider.last_stats().items, 9);

    serve(503, "{}");
    EXPECT_NE(failure_of([&] { provider.fetch_candidates(20.0); }), "no error");
    EXPECT_EQ(provider.last_stats(), SihMarketStats {}) << "a failed call leaves no counters of an earlier one";
}

TEST_F(SihMarketTest, Failures)
{
    const std::string items_url = server.base_url() + ITEMS_PATH;
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // The checks run in the order HTTP status, JSON syntax, a body that is an object, success,
    // then items. With success missing, null or 0 the call fails, even if items is there. A
    // missing or null error gives the general text, an object is printed as compact JSON, and an
    // echo of the project key is masked so that it does not reach the message.
    const std::vector<Case> cases = {
        {"unauthorised", 401, "{}", KEY_REJECTED},
        {"forbidden", 403, "{}", KEY_REJECTED},
        {"rate limited", 429, "{}", RATE_LIMITED},
        {"server error", 500, "{}", "HttpStatusError: HTTP 500 for " + items_url},
        {"not JSON", 200, R"({"success": true, "items": {)",
         "InvalidJsonError: SIH Market вернул ответ, который не является JSON: " + items_url},
        {"a list", 200, "[]", "MarketError: SIH Market: неверный ответ"},
        {"a text", 200, R"("ok")", "MarketError: SIH Market: неверный ответ"},
        {"limit", 200, R"({"success": false, "error": "limit"})", "MarketError: SIH Market: limit"},
        {"no error text", 200, R"({"success": false})", "MarketError: SIH Market: неизвестная ошибка"},
        {"null error", 200, R"({"success": null, "error": null})", "MarketError: SIH Market: неизвестная ошибка"},
        {"no success", 200, R"({"items": {}})", "MarketError: SIH Market: неизвестная ошибка"},
        {"error object", 200, R"({"success": 0, "error": {"code": 7}})", R"(MarketError: SIH Market: {"code":7})"},
        {"key echoed", 200, R"({"success": false, "error": "bad key sih-SECRET-project-key!"})",
         "MarketError: SIH Market: bad key ***!"},
        {"no items", 200, R"({"success": true})",
         "MarketError: SIH Market вернул ответ без словаря items. Получен тип: отсутствует."},
        {"items a list", 200, R"({"success": true, "items": []})",
         "MarketError: SIH Market вернул ответ без словаря items. Получен тип: array."},
        {"items null", 200, R"({"success": true, "items": null})",
         "MarketError: SIH Market вернул ответ без словаря items. Получен тип: null."},
        {"items a text", 200, R"({"success": true, "items": "{}"})",
         "MarketError: SIH Market вернул ответ без словаря items. Получен тип: string."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        serve(c.status, c.body);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), c.expected);
        EXPECT_EQ(provider.last_stats(), SihMarketStats {});
    }
}

TEST_F(SihMarketTest, WithoutKeyNothingIsAsked)
{
    save_api_keys({});
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), NO_KEY);
    // The key is looked up before the feed is asked for.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SihMarketTest, OddEntriesAreSkippedWithoutFailing)
{
    struct Case
    {
        std::string items;
        SihMarketStats stats;
    };
    // No case yields a candidate; the counters tell how far an entry got. NaN, true and a list are
    // not prices. 1e308 is priced and a Steam reference but exceeds the 20 euro limit, and a count
    // of 1e300 is not usable as a quantity. A Steam price may also be an object with a price
    // member; -2 counts as a field but not as a reference, while "1e400", too large for a double,
    // counts as both.
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"A": null, "B": 1, "C": "x", "D": [], "E": {}})", {.items = 5}},
        {R"({"A": {"price": "NaN", "count": 1}, "B": {"price": true, "count": 1}, "C": {"price": [1], "count": 1}})",
         {.items = 3}},
        {R"({"A": {"price": 1e308, "count": 1, "steam": 1e308}})",
         {.items = 1, .priced = 1, .steam_fields = 1, .steam_references = 1}},
        {R"({"A": {"price": "1", "count": "many", "steam": {"price": "2"}}})",
         {.items = 1, .priced = 1, .steam_fields = 1, .steam_references = 1}},
        {R"({"A": {"price": "1", "count": -3, "steam": -2}})", {.items = 1, .priced = 1, .steam_fields = 1}},
        {R"({"A": {"price": "1", "count": 1e300, "steam": "1e400"}})",
         {.items = 1, .priced = 1, .steam_fields = 1, .steam_references = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        serve(200, R"({"success": true, "items": )" + c.items + "}");
        const auto records = provider.fetch_candidates(20.0);
        EXPECT_EQ(provider.last_stats(), c.stats);
        // Ties the counter to the result: candidates is the number of records returned.
        EXPECT_EQ(records.size(), static_cast<std::size_t>(c.stats.candidates));
    }
}

TEST_F(SihMarketTest, RepeatedMembersCountOnceWithTheirLastValue)
{
    // A name given twice keeps its first place and its last value; a second `items`
    // replaces the first; members of an item may come in any order.
    serve(200, R"({"items": {"Gone": {"price": 1, "count": 1}},
                   "success": false, "success": true,
                   "items": {"B": {"count": 2, "price": 1, "steam": 5},
                             "A": {"price": 1, "count": 1},
                             "B": {"price": 3, "count": 4, "extra": {"price": [{"steam": 9}]}},
                             "C": {"price": 2, "count": 1, "price": 0}}})");
    // B keeps its place ahead of A, and its last value gives 3 * 0.8 = 2.4 euros and a count of 4.
    // The price nested in extra must not touch B's own price. C ends with price 0, so it is an
    // item but not priced; Gone vanishes with the first items.
    const auto records = provider.fetch_candidates(20.0);
    EXPECT_EQ(names_of(records), (std::vector<std::string> {"B", "A"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_DOUBLE_EQ(*records[0].buy_price, 2.4);
    EXPECT_EQ(records[0].volume, 4);
    EXPECT_FALSE(records[0].benchmark) << "the first B's Steam price went with it";
    EXPECT_EQ(provider.last_stats(), (SihMarketStats {.items = 3, .priced = 2, .candidates = 2}));
}

TEST_F(SihMarketTest, DeeplyNestedValuesAreReadWithoutRecursingWithoutEnd)
{
    // Reading, printing or destroying a value nested 100,000 levels deep by recursion could
    // exhaust the stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    serve(200, R"({"success": false, "error": )" + deep + "}");
    const std::string failure = failure_of([&] { provider.fetch_candidates(20.0); });
    EXPECT_TRUE(failure.starts_with("MarketError: SIH Market: [[[[")) << failure.substr(0, 80);
    // The error value alone is 200,000 characters long, so the message has to be cut.
    EXPECT_LT(failure.size(), 1'000u);

    serve(200,
          R"({"success": true, "items": {"A": {"price": )" + deep + R"(, "count": 1}, "B": )" + deep
              + R"(, "C": {"price": 1, "count": 1}}})");
    // The deep price makes A an item without a price, and B is no object; C shows that reading
    // goes on correctly behind both.
    EXPECT_EQ(names_of(provider.fetch_candidates(20.0)), std::vector<std::string> {"C"});
    EXPECT_EQ(provider.last_stats(), (SihMarketStats {.items = 3, .priced = 1, .candidates = 1}));
}

} // namespace
} // namespace vintrel
