/*
 * Drives ShadowPayProvider against a loopback server and checks the requests it sends, the records
 * it returns and its exact error text. A scan looks up the API key, checks the account currency
 * through the balance path, then reads pages of dollar offers and turns them into euro records.
 * The fixture prepares a rate, a key and a dollar balance, and tests replace routes or move the
 * clock from there. The currency converter is shared, so it is reset whenever the rate changes and
 * when a test ends.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "markets/shadowpay.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

constexpr double NOW = 1'715'000'000.0;
constexpr const char* ITEMS_PATH = "/api/v2/merchant/items";
constexpr const char* BALANCE_PATH = "/api/v2/merchant/balance";
constexpr const char* API_KEY = "shadow-SECRET-key";

constexpr const char* NO_KEY
    = "MarketError: Нужен Merchant API-ключ ShadowPay. Откройте Настройки → Настройки маркетов.";
constexpr const char* KEY_REJECTED = "MarketError: ShadowPay отклонил Merchant API-ключ.";
constexpr const char* RATE_LIMITED = "MarketError: ShadowPay временно ограничил API-запросы.";
constexpr const char* NO_OFFERS = "MarketError: ShadowPay не вернул список активных офферов.";
constexpr const char* NO_DATA = "MarketError: ShadowPay вернул ответ без списка data.";

// Flattens an outcome to one string so that a table can hold successes and failures in the same
// column. Only exceptions derived from std::exception become text; others go on to the test
// framework.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// The code must be given as the provider prints it, trimmed and in upper case: an answer of " rub
// " is expected back as RUB.
std::string currency_message(const std::string& code)
{
    return "MarketError: ShadowPay Merchant API использует пользовательскую валюту " + code
        + ". Отключите Custom Currency, чтобы цены были USD.";
}

// Takes json rather than a string so that a case can also send a null or a number as the currency.
json balance(const json& currency)
{
    return {{"status", "success"}, {"data", {{"balance", 10}, {"currency", currency}}}};
}

// A successful page of `count` offers of one dollar each.
json offers_page(std::size_t count)
{
    // Made an array up front, because a default json that nothing is pushed to stays null, and a
    // page of zero offers has to carry an empty list.
    json data = json::array();
    for (std::size_t at = 0; at < count; ++at) {
        data.push_back({{"id", at}, {"price", "1.00"}, {"steam_item", {{"steam_market_hash_name", "Prisma Case"}}}});
    }
    return {{"status", "success"}, {"data", std::move(data)}};
}

// The order of the pairs matters: other checks read the offset at index 2 and price_to at index 3.
// Name filters come last, as one parameter repeated for each name.
QueryParams offers_query(int offset, const std::string& price_to, const std::vector<std::string>& names = {})
{
    QueryParams query = {{"project", "csgo"},
                         {"limit", "100"},
                         {"offset", std::to_string(offset)},
                         {"price_to", price_to},
                         {"sort_column", "price_market"},
                         {"sort_dir", "asc"}};
    for (const auto& name : names) {
        query.emplace_back("steam_market_hash_name", name);
    }
    return query;
}

class ShadowPayTest : public ::testing::Test
{
protected:
    ShadowPayTest()
    {
        use_rate("0.8");
        save_api_keys({{SHADOWPAY_API_KEY, SecretString(API_KEY)}});
        server.on("GET", BALANCE_PATH).respond_json(balance("USD"));
    }
    // The converter outlives the fixture; without this reset the next test could still see this
    // one's rate.
    ~ShadowPayTest() override { CurrencyConverter::shared().reset_for_tests(); }

    // Euros per dollar, as a fresh rate file the converter trusts without asking.
    void use_rate(const std::string& usd_to_eur)
    {
        data.write("currency_rates.json",
                   json({{"usd_to_eur", usd_to_eur}, {"updated_at", NOW}, {"source", "ЕЦБ"}}).dump());
        // Has to follow the write: the reset makes the converter read the file again, which lets a
        // test change the rate halfway.
        CurrencyConverter::shared().reset_for_tests();
    }
    // Pages of the given sizes by offset; any later page is empty.
    void serve_pages(const std::vector<std::size_t>& sizes)
    {
        // An offset of 200 gives page 2, which with sizes {100, 37} lies past the end and gets no
        // offers. The sizes are captured by value because the handler runs after this call has
        // returned.
        server.on("GET", ITEMS_PATH).handle([sizes](const test::ReceivedRequest& request) {
            std::size_t page = 0;
            for (const auto& [name, value] : request.query) {
                if (name == "offset") {
                    page = std::stoul(value) / 100;
                }
            }
            return test::Reply(200, offers_page(page < sizes.size() ? sizes[page] : 0).dump());
        });
    }
    std::vector<std::string> offsets_asked() const
    {
        std::vector<std::string> offsets;
        for (const auto& request : server.requests_to(ITEMS_PATH)) {
            offsets.push_back(request.query.at(2).second);
        }
        return offsets;
    }
    std::size_t balance_requests() const { return server.requests_to(BALANCE_PATH).size(); }

    // Members are destroyed in reverse order: the provider goes first, then the endpoints, then
    // the server they were made from, and the data directory last.
    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("shadowpay_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    ShadowPayProvider provider;
};

TEST_F(ShadowPayTest, GeneralScanChecksTheCurrencyThenReadsOffers)
{
    const auto with_headers = [](test::Route route) {
        return route.expect_header("Authorization", std::string("Bearer ") + API_KEY)
            .expect_header("Accept", "application/json")
            .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0");
    };
    with_headers(server.on("GET", BALANCE_PATH))
        .expect_query({})
        .respond(200, test::fixture("markets/shadowpay/balance_usd.json"));
    // 20 euros at 0.8 euros per dollar.
    with_headers(server.on("GET", ITEMS_PATH))
        .expect_query(offers_query(0, "25.0000"))
        .respond(200, test::fixture("markets/shadowpay/offers.json"));

    const auto records = provider.fetch_candidates(20.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "a page of nine offers is the last";
    EXPECT_EQ(requests[0].path, BALANCE_PATH);
    EXPECT_EQ(requests[1].path, ITEMS_PATH);
    // Free, too expensive, unreadable and nameless offers are skipped.
    ASSERT_EQ(records.size(), 2u);
    // The whole record is compared as JSON, so an added or missing field fails too. The offer
    // costs 1.25 dollars, and 1.25 * 0.8 gives the 1.0 euro of buy_price.
    EXPECT_EQ(json(records[0]),
              json({{"name", "Kilowatt Case"},
                    {"marketplace", "ShadowPay"},
                    {"buy_price", 1.0},
                    {"volume", 1},
                    {"available_quantity", 1},
                    {"depth_mode", "exact"},
                    {"market_url", "https://shadowpay.com/"},
                    {"original_buy_price", 1.25},
                    {"original_currency", "USD"},
                    {"currency_rate_to_eur", 0.8},
                    {"currency_rate_source", "ЕЦБ"},
                    {"currency_rate_updated_at", NOW}}));
    EXPECT_EQ(records[1].name, "AK-47 | Redline (Field-Tested)");
    EXPECT_DOUBLE_EQ(*records[1].buy_price, 5.648);
    EXPECT_EQ(records[1].market_url, marketplace_search_url("ShadowPay", "AK-47 | Redline (Field-Tested)"));
}

// Only a full page of 100 offers leads to another request: 99 end the scan at once, while {100, 0}
// costs a second request to learn that nothing follows. offers_page restarts its ids at 0 and
// repeats one name, so 300 records also show that offers are not merged across pages.
TEST_F(ShadowPayTest, PagesRunUntilAShortPageOrTheBudget)
{
    struct Case
    {
        const char* label;
        bool depth;
        std::vector<std::size_t> sizes;
        std::vector<std::string> offsets;
        std::size_t records;
    };
    const std::vector<Case> cases = {
        {"general scan stops after three pages", false, {100, 100, 100, 100}, {"0", "100", "200"}, 300},
        {"a full page then an empty one", false, {100, 0}, {"0", "100"}, 100},
        {"a full page then a short one", false, {100, 37}, {"0", "100"}, 137},
        {"one short page", false, {99}, {"0"}, 99},
        {"an empty first page", false, {0}, {"0"}, 0},
        {"depth stops after five pages", true, {100, 100, 100, 100, 100, 100}, {"0", "100", "200", "300", "400"}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Otherwise offsets_asked would also return the offsets of the earlier cases.
        server.clear_requests();
        serve_pages(c.sizes);
        const auto records = c.depth ? provider.fetch_case_depth(20.0, {}) : provider.fetch_candidates(20.0);
        EXPECT_EQ(offsets_asked(), c.offsets);
        EXPECT_EQ(records.size(), c.records);
    }
}

// Names are sorted by bytes, which puts the star, a multibyte UTF-8 character, after the Latin
// letters; the empty name is dropped. The served offers are called Prisma Case, which was not
// asked for, yet 100 + 3 records come back: the provider does not filter the answer by name, and
// the 25 does not cap it.
TEST_F(ShadowPayTest, DepthQueryRepeatsTheNameFilterInSortedOrderOnEveryPage)
{
    const std::vector<std::string> names = {"Kilowatt Case", "Revolution Case", "★ Karambit | Doppler (Factory New)"};
    server.on("GET", ITEMS_PATH).handle([](const test::ReceivedRequest& request) {
        const bool first = request.query.at(2).second == "0";
        return test::Reply(200, offers_page(first ? 100 : 3).dump());
    });

    const auto records = provider.fetch_case_depth(
        20.0, {"Revolution Case", "", "★ Karambit | Doppler (Factory New)", "Kilowatt Case"}, 25);

    const auto requests = server.requests_to(ITEMS_PATH);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, offers_query(0, "25.0000", names));
    EXPECT_EQ(requests[1].query, offers_query(100, "25.0000", names));
    EXPECT_EQ(records.size(), 103u);
}

TEST_F(ShadowPayTest, PriceLimitIsSentInDollarsWithFourDecimals)
{
    server.on("GET", ITEMS_PATH).respond_json(offers_page(0));
    use_rate("0.92");
    provider.fetch_candidates(500.0);
    provider.fetch_candidates(0.001);
    EXPECT_EQ(offsets_asked().size(), 2u);
    const auto requests = server.requests_to(ITEMS_PATH);
    // 500 / 0.92 = 543.47826...; a limit below a cent is a cent.
    EXPECT_EQ(requests.at(0).query.at(3), (std::pair<std::string, std::string>("price_to", "543.4783")));
    EXPECT_EQ(requests.at(1).query.at(3), (std::pair<std::string, std::string>("price_to", "0.0100")));

    // price_to_parameter takes only euros and gets the rate from the shared converter, so the rate
    // must be set before the table runs.
    use_rate("0.8");
    struct Case
    {
        double euros;
        const char* price_to;
    };
    // Exact halves round to the even digit.
    const std::vector<Case> cases = {
        {0.80004, "1.0000"}, {0.80012, "1.0002"}, {0.008, "0.0100"},     {0.0079, "0.0100"},
        {-5.0, "0.0100"},    {0.0, "0.0100"},     {4000.0, "5000.0000"},
    };
    // At 0.8, 0.80004 euros are 1.00005 dollars and go down to 1.0000, while 0.80012 are 1.00015
    // and go up to 1.0002. 0.0079 gives 0.009875, below a cent, so it is raised to 0.0100, as are
    // zero and negative limits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.euros);
        EXPECT_EQ(ShadowPayProvider::price_to_parameter(c.euros), c.price_to);
    }
}

// A successful check holds for less than 600 seconds: at 599 the second scan relies on it, at
// exactly 600 the balance is asked for again. General and depth scans share the same check.
TEST_F(ShadowPayTest, CurrencyIsCheckedAtMostEveryTenMinutes)
{
    serve_pages({3});

    provider.fetch_candidates(20.0);
    EXPECT_EQ(provider.last_currency_check(), NOW);
    clock.advance(599);
    provider.fetch_case_depth(20.0, {"Kilowatt Case"});
    EXPECT_EQ(balance_requests(), 1u) << "two scans within ten minutes make one balance request";

    clock.advance(1);
    server.on("GET", BALANCE_PATH).respond_json(balance("EUR"));
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), currency_message("EUR"));
    EXPECT_EQ(balance_requests(), 2u);
    EXPECT_EQ(provider.last_currency_check(), NOW) << "a failed check leaves the time unchanged";
    EXPECT_EQ(server.requests_to(ITEMS_PATH).size(), 2u) << "no offers are read in another currency";

    clock.advance(1);
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), currency_message("EUR"));
    EXPECT_EQ(balance_requests(), 3u) << "so the next call checks again";

    server.on("GET", BALANCE_PATH).respond_json(balance("USD"));
    provider.fetch_candidates(20.0);
    EXPECT_EQ(balance_requests(), 4u);
    EXPECT_EQ(provider.last_currency_check(), NOW + 601);

    // A clock set back behind the last check does not stretch its validity.
    clock.set(NOW - 3600);
    // The last check lies at NOW + 601, so its age is now -4201 seconds, which a bare comparison
    // with 600 would take as still valid.
    provider.fetch_candidates(20.0);
    EXPECT_EQ(balance_requests(), 5u);
}

TEST_F(ShadowPayTest, CurrencyCheckAnswers)
{
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // An answer that names no currency counts as dollars, whether the field is missing, null or
    // empty or the JSON has another shape. Text is trimmed and put in upper case before the
    // comparison, and a number is shown by its digits, so 978 is refused as a currency called 978.
    const std::vector<Case> cases = {
        {"dollars in lower case", 200, balance("usd").dump(), "no error"},
        {"dollars with blanks", 200, balance(" USD ").dump(), "no error"},
        {"no currency", 200, R"({"status": "success", "data": {"balance": 1}})", "no error"},
        {"null currency", 200, balance(nullptr).dump(), "no error"},
        {"empty currency", 200, balance("").dump(), "no error"},
        {"data not an object", 200, R"({"status": "success", "data": ["USD"]})", "no error"},
        {"body a list", 200, "[]", "no error"},
        {"euros", 200, balance("EUR").dump(), currency_message("EUR")},
        {"roubles in lower case", 200, balance(" rub ").dump(), currency_message("RUB")},
        {"a number", 200, balance(978).dump(), currency_message("978")},
        {"unauthorised", 401, "{}", KEY_REJECTED},
        {"forbidden", 403, "{}", KEY_REJECTED},
        {"rate limited", 429, "{}", RATE_LIMITED},
        {"server error", 500, "{}", "HttpStatusError: HTTP 500 for " + server.base_url() + BALANCE_PATH},
        {"not JSON", 200, "<html>",
         "InvalidJsonError: ShadowPay вернул ответ, который не является JSON: " + server.base_url() + BALANCE_PATH},
    };
    serve_pages({1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new provider for each case, because one successful check would be reused by the
        // following cases while the clock stands still.
        ShadowPayProvider fresh;
        server.on("GET", BALANCE_PATH).respond(c.status, c.body);
        const auto failure = failure_of([&] { fresh.fetch_candidates(20.0); });
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(failure.find("SECRET"), std::string::npos);
        EXPECT_EQ(fresh.last_currency_check(), c.expected == "no error" ? NOW : 0.0);
    }
}

// Stricter than the currency check: an empty list as the body passes there but fails here. The
// status has to be the text "success", not true, and data has to be an array.
TEST_F(ShadowPayTest, OffersFailures)
{
    const std::string items_url = server.base_url() + ITEMS_PATH;
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unauthorised", 401, "{}", KEY_REJECTED},
        {"forbidden", 403, "{}", KEY_REJECTED},
        {"rate limited", 429, "{}", RATE_LIMITED},
        {"server error", 502, "{}", "HttpStatusError: HTTP 502 for " + items_url},
        {"not JSON", 200, R"({"status": "success", "data": [)",
         "InvalidJsonError: ShadowPay вернул ответ, который не является JSON: " + items_url},
        {"a list", 200, "[]", NO_OFFERS},
        {"no status", 200, R"({"data": []})", NO_OFFERS},
        {"status error", 200, R"({"status": "error", "data": []})", NO_OFFERS},
        {"status true", 200, R"({"status": true, "data": []})", NO_OFFERS},
        {"no data", 200, R"({"status": "success"})", NO_DATA},
        {"data an object", 200, R"({"status": "success", "data": {"items": []}})", NO_DATA},
    };
    // One provider serves the whole table: the first case passes the currency check, which stays
    // valid, so the failures come from the items request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.on("GET", ITEMS_PATH).respond(c.status, c.body);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), c.expected);
    }

    // A failure on a later page loses the offers of the earlier ones.
    server.on("GET", ITEMS_PATH).respond_sequence({test::Reply(200, offers_page(100).dump()), test::Reply(429, "{}")});
    // The first page has to be full, or the second, which fails, would never be asked for.
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), RATE_LIMITED);
}

TEST_F(ShadowPayTest, WithoutKeyNothingIsAsked)
{
    save_api_keys({});
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), NO_KEY);
    EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {"Kilowatt Case"}); }), NO_KEY);
    // Covers the balance path too: the key is looked up before the currency check.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShadowPayTest, OddOffersAreSkippedWithoutFailing)
{
    struct Case
    {
        std::string data;
        std::size_t records;
    };
    // Only the number of records is checked. A number is accepted as a name, while true, null, a
    // list or an object is not. A price may be text with a currency sign or an object with an
    // amount; 1e308 is a valid number but far above the 20 euro limit.
    const std::vector<Case> cases = {
        {R"([1, "a", null, true, [], {}])", 0},
        {R"([{"price": 1, "steam_item": null}, {"price": 1, "steam_item": ["Prisma Case"]}])", 0},
        {R"([{"price": 1, "steam_item": {"steam_market_hash_name": null}}])", 0},
        {R"([{"price": 1, "steam_item": {"steam_market_hash_name": ["A"]}}])", 0},
        {R"([{"price": 1, "steam_item": {"steam_market_hash_name": {"en": "A"}}}])", 0},
        {R"([{"price": 1, "steam_item": {"steam_market_hash_name": true}}])", 0},
        {R"([{"price": "NaN", "steam_item": {"steam_market_hash_name": "A"}}])", 0},
        {R"([{"price": 1e308, "steam_item": {"steam_market_hash_name": "A"}}])", 0},
        {R"([{"price": null, "steam_item": {"steam_market_hash_name": "A"}}])", 0},
        {R"([{"price": "-1", "steam_item": {"steam_market_hash_name": "A"}}])", 0},
        {R"([{"price": "1,5 $", "steam_item": {"steam_market_hash_name": "A"}}])", 1},
        {R"([{"price": {"amount": 2}, "steam_item": {"steam_market_hash_name": 1337}}])", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        server.on("GET", ITEMS_PATH).respond(200, R"({"status": "success", "data": )" + c.data + "}");
        EXPECT_EQ(provider.fetch_candidates(20.0).size(), c.records);
    }
}

} // namespace
} // namespace vintrel
