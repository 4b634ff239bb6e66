/*
 * Runs WaxpeerProvider against a loopback server to check its two calls: fetch_candidates, which
 * reads the price list, and fetch_case_depth, which posts case names with a stored key and reads
 * single offers. Each test declares the server's answers, makes the call, then compares the
 * records, the error text or the requests the server saw. The manual clock, the rate file and the
 * temporary data directory fix the time, the exchange rate and the keys. The response cache and
 * the currency converter are shared by the whole process, so the fixture resets both before and
 * after each test.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/waxpeer.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// Used both for the manual clock and for the rate file's updated_at, so the rate is of age zero
// when a test starts.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* PRICES_PATH = "/v1/prices";
constexpr const char* MASS_INFO_PATH = "/v1/mass-info";
// Characters that must be encoded in a query, and long enough to be recognised in
// any text it leaks into.
constexpr const char* API_KEY = "wax-SECRET+key&x=1";

constexpr const char* BAD_PRICE_LIST = "MarketError: Waxpeer не вернул корректный список цен.";
constexpr const char* NO_ITEMS = "MarketError: Waxpeer вернул ответ без списка items.";
constexpr const char* KEY_REJECTED = "MarketError: Waxpeer отклонил API-ключ.";
constexpr const char* RATE_LIMITED = "MarketError: Waxpeer временно ограничил API-запросы.";
constexpr const char* NO_OFFERS = "MarketError: Waxpeer не вернул точные офферы кейсов.";

// Turns the outcome of a call into one text. The error's type stands before its message, as in
// "RuntimeError: ...", so a single comparison checks both, and a call that succeeds shows up as
// "no error" instead of passing unnoticed.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

std::vector<std::string> names_of(const std::vector<Candidate>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records) {
        // A record without a name gets a visible marker, so it shows in the comparison and the
        // list keeps one entry per record.
        names.push_back(record.name.value_or("<none>"));
    }
    return names;
}

class WaxpeerTest : public ::testing::Test
{
protected:
    WaxpeerTest()
    {
        // Without this a price list cached by an earlier test could answer here, and the request
        // counts would be too low.
        PublicJsonCache::shared().clear();
        use_rate("0.9");
    }
    ~WaxpeerTest() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    // Euros per dollar, as a fresh rate file the converter trusts without asking.
    void use_rate(const std::string& usd_to_eur)
    {
        data.write(
            "currency_rates.json",
            json({{"usd_to_eur", usd_to_eur}, {"updated_at", NOW}, {"source", "ЕЦБ"}, {"source_date", "2024-05-03"}})
                .dump());
        // The reset comes after the write, so the next conversion works from the new file. A test
        // may call use_rate again to replace the constructor's 0.9, as the one with 0.92 does.
        CurrencyConverter::shared().reset_for_tests();
    }
    void store_key() const { save_api_keys({{WAXPEER_API_KEY, SecretString(API_KEY)}}); }
    void serve_prices(const std::string& body) { server.on("GET", PRICES_PATH).respond(200, body); }
    // Gives the limits in the order the server received them. It takes the last query parameter of
    // each request, so it holds only while max_price is sent last.
    std::vector<std::string> max_prices_asked() const
    {
        std::vector<std::string> limits;
        for (const auto& request : server.requests_to(PRICES_PATH)) {
            limits.push_back(request.query.back().second);
        }
        return limits;
    }

    // The order of these members matters. The server must exist before serve_as is called on it,
    // and since members are destroyed in reverse, both endpoints go before the server does.
    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("waxpeer_api");
    // Any rate request would reach this server and be reported as undeclared.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    WaxpeerProvider provider;
};

TEST_F(WaxpeerTest, PriceListGivesOneRecordPerItemInThousandthsOfADollar)
{
    // 22.222... dollars are 22222.2 thousandths, and the query carries the whole number 22222. A
    // parameter that differs from those declared is reported through server.failures().
    server.on("GET", PRICES_PATH)
        .expect_query({{"game", "csgo"}, {"minified", "0"}, {"max_price", "22222"}})
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/waxpeer/prices.json"));

    // 20 euros at 0.9 euros per dollar are 22.222... dollars.
    const auto records = provider.fetch_candidates(20.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    EXPECT_EQ(names_of(records),
              (std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "Kilowatt Case", "Revolution Case",
                                         "Sticker | Crown (Foil)"}));
    // An assertion that stops the test, because the lines below index the records.
    ASSERT_EQ(records.size(), 4u);
    // 2500 thousandths are 2.50 dollars, 2.25 euros; the Steam price 3100 is 2.79 euros.
    EXPECT_EQ(json(records[0]),
              json({{"name", "AK-47 | Redline (Field-Tested)"},
                    {"marketplace", "Waxpeer"},
                    {"buy_price", 2.25},
                    {"volume", 7},
                    {"available_quantity", 7},
                    {"depth_mode", "aggregate_min"},
                    {"market_url", "https://waxpeer.com/ak-47-redline-field-tested/item"},
                    {"benchmark", 2.79},
                    {"benchmark_source", "Waxpeer/Steam"},
                    {"original_buy_price", 2.5},
                    {"original_currency", "USD"},
                    {"currency_rate_to_eur", 0.9},
                    {"currency_rate_source", "ЕЦБ"},
                    {"currency_rate_updated_at", NOW}}));
    // Prices and counts as text; a count of 0 is still one item at the price.
    EXPECT_DOUBLE_EQ(*records[1].buy_price, 1.08);
    // At 0.9 euros per dollar, 1.35 euros are 1.50 dollars or 1500 thousandths, and the buy price
    // of 1.08 is 1200.
    EXPECT_DOUBLE_EQ(*records[1].benchmark, 1.35);
    EXPECT_EQ(records[1].volume, 1);
    EXPECT_EQ(records[1].available_quantity, 1);
    // No Steam price: no benchmark, but the source is still named.
    EXPECT_FALSE(records[2].benchmark);
    EXPECT_EQ(records[2].benchmark_source, "Waxpeer/Steam");
    EXPECT_EQ(records[2].volume, 12);
    EXPECT_EQ(records[2].market_url, "https://waxpeer.com/revolution-case/item");
    EXPECT_FALSE(records[3].benchmark) << "an unreadable Steam price is none";
    EXPECT_EQ(records[3].volume, 1) << "an unreadable count is 0, so 1";
    // 16.2 euros are 18 dollars, or 18000 thousandths. The unreadable Steam price and count beside
    // it do not cost the item its record.
    EXPECT_DOUBLE_EQ(*records[3].buy_price, 16.2);
}

TEST_F(WaxpeerTest, MaximumPriceIsSentInThousandthsOfADollarAndKeysItsOwnCacheEntry)
{
    use_rate("0.92");
    // The list is empty because only the limits asked for matter here.
    serve_prices(R"({"success": true, "items": []})");

    provider.fetch_candidates(500.0);
    // 0.0005 euros are about 0.54 thousandths of a dollar. This call and the next three, with
    // zero, a negative and a tiny limit, all ask for 1 and so share one request.
    provider.fetch_candidates(0.0005);
    provider.fetch_candidates(0.0);
    provider.fetch_candidates(-3.0);
    provider.fetch_candidates(1e-12);
    // Same limit as the first call. The clock has not moved, so the cached answer still serves and
    // no fourth limit appears in the list.
    provider.fetch_candidates(500.0);
    // 0.8464 euros are exactly 0.92 dollars: 920 thousandths.
    provider.fetch_candidates(0.8464);

    // 500 / 0.92 = 543.478... dollars; a limit below one thousandth is sent as 1.
    EXPECT_EQ(max_prices_asked(), (std::vector<std::string> {"543478", "1", "920"}))
        << "one request per distinct limit; repeated limits came from the cache";
    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    // 1e9 / 0.92 dollars are about 1.087e12 thousandths, far beyond a 32-bit integer, and still
    // come out in plain digits without an exponent.
    EXPECT_EQ(WaxpeerProvider::max_price_parameter(1e9), "1086956521739");
}

TEST_F(WaxpeerTest, PriceListIsReusedForSixtySeconds)
{
    serve_prices(test::fixture("markets/waxpeer/prices.json"));

    EXPECT_EQ(provider.fetch_candidates(20.0).size(), 4u);
    // The bound is inclusive: an answer exactly 60 seconds old is still used, and one of 61
    // seconds is fetched again.
    clock.advance(60.0);
    EXPECT_EQ(provider.fetch_candidates(20.0).size(), 4u);
    EXPECT_EQ(server.requests_to(PRICES_PATH).size(), 1u);
    clock.advance(1.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests_to(PRICES_PATH).size(), 2u);
}

TEST_F(WaxpeerTest, PriceListFailures)
{
    // Built at run time from the server's own address. The expected errors name the path without
    // the query.
    const std::string prices_url = server.base_url() + PRICES_PATH;
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // The status is judged before the body: "{}" with status 429 gives the rate limit error,
    // though it has no success field either. After that success is checked before items, so an
    // empty list with success false, null or 0 is a failure and not an empty result.
    const std::vector<Case> cases = {
        {"rate limited", 429, "{}", "RuntimeError: Waxpeer временно ограничил запросы (HTTP 429)."},
        {"server error", 503, "{}", "HttpStatusError: HTTP 503 for " + prices_url},
        {"not JSON", 200, "<html>", "InvalidJsonError: Waxpeer вернул ответ, который не является JSON: " + prices_url},
        {"truncated", 200, R"({"success": true, "items": [{"name": "A", "min": 1)",
         "InvalidJsonError: Waxpeer вернул ответ, который не является JSON: " + prices_url},
        {"a list", 200, "[]", BAD_PRICE_LIST},
        {"null", 200, "null", BAD_PRICE_LIST},
        {"no success", 200, R"({"items": []})", BAD_PRICE_LIST},
        {"success false", 200, R"({"success": false, "items": []})", BAD_PRICE_LIST},
        {"success null", 200, R"({"success": null, "items": []})", BAD_PRICE_LIST},
        {"success 0", 200, R"({"success": 0, "items": []})", BAD_PRICE_LIST},
        {"no items", 200, R"({"success": true})", NO_ITEMS},
        {"items an object", 200, R"({"success": true, "items": {"A": {"min": 1}}})", NO_ITEMS},
        {"items a text", 200, R"({"success": true, "items": "[]"})", NO_ITEMS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case asks for the same limit, so an answer kept from one case would be served to
        // the next.
        PublicJsonCache::shared().clear();
        server.on("GET", PRICES_PATH).respond(c.status, c.body);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), c.expected);
    }
}

TEST_F(WaxpeerTest, OddItemsAreSkippedWithoutFailing)
{
    struct Case
    {
        std::string body;
        std::size_t records;
    };
    // The items with unusable names cost 100 thousandths, 0.09 euros, which is well within the
    // limit of 0.5, so it is the name that drops them. In the last case a number serves as a name
    // and the price is found inside an object. For prices as text, "20e400" reads as 20, or 0.018
    // euros, while "1e400" reads as 1, or 0.0009 euros, and is dropped.
    const std::vector<Case> cases = {
        {R"({"success": true, "items": []})", 0},
        {R"({"success": true, "items": [1, "a", null, true, [], {}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": 1e300, "steam_price": 1e308}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": "NaN"}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": true}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": [1000]}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": "-1000"}]})", 0},
        {R"({"success": true, "items": [{"name": null, "min": 100}]})", 0},
        {R"({"success": true, "items": [{"name": ["A"], "min": 100}]})", 0},
        {R"({"success": true, "items": [{"name": {"en": "A"}, "min": 100}]})", 0},
        {R"({"success": true, "items": [{"name": "   ", "min": 100}]})", 0},
        // Text is read for its first number: 20 thousandths (a price under one cent is unusable).
        {R"({"success": true, "items": [{"name": "A", "min": "20e400"}]})", 1},
        {R"({"success": true, "items": [{"name": "A", "min": "1e400"}]})", 0},
        {R"({"success": true, "items": [{"name": "A", "min": 20, "count": 1e300, "steam_price": "1e-400"}]})", 1},
        {R"({"success": true, "items": [{"name": 1337, "min": {"amount": "100"}, "count": [5]}]})", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        PublicJsonCache::shared().clear();
        serve_prices(c.body);
        const auto records = provider.fetch_candidates(0.5);
        ASSERT_EQ(records.size(), c.records);
        for (const auto& record : records) {
            // Holds for every item kept above: a missing count, 1e300 and a count inside a list
            // all end as 1.
            EXPECT_EQ(record.available_quantity, 1);
            EXPECT_GT(*record.buy_price, 0.0);
        }
    }
}

TEST_F(WaxpeerTest, DollarListWithoutAnyRateFailsBeforeAsking)
{
    // Replaces the constructor's file with one that holds no rate. Together with the 503 below,
    // neither the local file nor the ECB can supply one.
    data.write("currency_rates.json", "{}");
    CurrencyConverter::shared().reset_for_tests();
    server.on("GET", "/stats/eurofxref/eurofxref-daily.xml").respond(503, "down");
    // A good price list is declared, so the failure can come only from the missing rate.
    serve_prices(test::fixture("markets/waxpeer/prices.json"));

    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }),
              "RuntimeError: Не удалось получить курс USD/EUR от ЕЦБ, и локального кэша курса нет.");
    EXPECT_TRUE(server.requests_to(PRICES_PATH).empty()) << "without a rate there is no limit to send";
}

TEST_F(WaxpeerTest, DepthWithoutKeySendsNothing)
{
    EXPECT_TRUE(provider.fetch_case_depth(100.0, {"Kilowatt Case"}).empty());
    // A key made only of spaces counts as no key.
    save_api_keys({{WAXPEER_API_KEY, SecretString("  ")}});
    EXPECT_TRUE(provider.fetch_case_depth(100.0, {"Kilowatt Case"}).empty());
    // Looks at the requests to every path, so asking for an exchange rate would fail the test as
    // well.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WaxpeerTest, DepthPostsFiftySortedNamesPerRequestWithTheKeyInTheQuery)
{
    store_key();
    // The empty name sorts first in the set and must not be sent. If it were, the last request
    // would carry 21 names instead of 20.
    std::set<std::string> names = {""};
    for (int number = 0; number < 120; ++number) {
        // 37 and 1000 share no factor, so the 120 numbers are all different, and they arrive out
        // of order. Each has four digits, so the order of the texts is also the order of the
        // numbers.
        names.insert("Case " + std::to_string(1000 + (number * 37) % 1000));
    }
    server.on("POST", MASS_INFO_PATH)
        .expect_query({{"api", API_KEY}, {"game", "csgo"}})
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .expect_header("Content-Type", "application/json")
        .respond_json({{"success", true}, {"data", json::object()}});

    // The third argument of 40 does not change the split: the requests still hold 50, 50 and 20
    // names. The later call leaves it out and also makes three requests.
    EXPECT_TRUE(provider.fetch_case_depth(100.0, names, 40).empty());

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    const auto requests = server.requests_to(MASS_INFO_PATH);
    ASSERT_EQ(requests.size(), 3u);
    // Skips the empty name at the front; what remains is what the requests should carry.
    const std::vector<std::string> sorted(std::next(names.begin()), names.end());
    std::vector<std::string> asked;
    const std::vector<std::size_t> sizes = {50, 50, 20};
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const auto body = requests[at].json();
        EXPECT_EQ(body["sell"], 1);
        ASSERT_TRUE(body["name"].is_array());
        EXPECT_EQ(body["name"].size(), sizes[at]);
        for (const auto& name : body["name"]) {
            asked.push_back(name.get<std::string>());
        }
    }
    // Joining the names of all requests in order must give the sorted list, which shows that no
    // name is lost, repeated or moved where one request ends and the next begins.
    EXPECT_EQ(asked, sorted);

    provider.fetch_case_depth(100.0, names);
    EXPECT_EQ(server.requests_to(MASS_INFO_PATH).size(), 6u) << "offers are never cached";
}

TEST_F(WaxpeerTest, DepthGivesOneExactRecordPerOffer)
{
    store_key();
    // No query or header is declared here, as the test on posting names covers them; this one
    // looks only at how the answer is read.
    server.on("POST", MASS_INFO_PATH).respond(200, test::fixture("markets/waxpeer/mass_info.json"));

    const auto records = provider.fetch_case_depth(20.0, {"Kilowatt Case", "Revolution Case"});

    // The offers of every group come back, asked for or not.
    // Groups come in name order; an offer without a name is the group's item.
    EXPECT_EQ(names_of(records), (std::vector<std::string> {"Recoil Case", "Kilowatt Case", "Kilowatt Case"}));
    ASSERT_EQ(records.size(), 3u);
    // The offer's 1.1 dollars give 0.99 euros at a rate of 0.9. Unlike a price list record,
    // depth_mode is "exact" and the quantity is 1, since a record stands for one offer.
    EXPECT_EQ(json(records[1]),
              json({{"name", "Kilowatt Case"},
                    {"marketplace", "Waxpeer"},
                    {"buy_price", 0.99},
                    {"volume", 1},
                    {"available_quantity", 1},
                    {"depth_mode", "exact"},
                    {"market_url", "https://waxpeer.com/kilowatt-case/item"},
                    {"benchmark", 1.35},
                    {"benchmark_source", "Waxpeer/Steam"},
                    {"original_buy_price", 1.1},
                    {"original_currency", "USD"},
                    {"currency_rate_to_eur", 0.9},
                    {"currency_rate_source", "ЕЦБ"},
                    {"currency_rate_updated_at", NOW}}));
    // 1.125 euros are 1.25 dollars, or 1250 thousandths.
    EXPECT_DOUBLE_EQ(*records[2].buy_price, 1.125);
    // The other offer of the same case has a benchmark of 1.35, but a benchmark belongs to its own
    // offer and is not passed on.
    EXPECT_FALSE(records[2].benchmark);
}

TEST_F(WaxpeerTest, DepthFailuresEndTheCallAndNeverShowTheKey)
{
    store_key();
    const std::string mass_info_url = server.base_url() + MASS_INFO_PATH;
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // 401 and 403 give the same message. A body with success false ends in the general message,
    // and its own msg text does not reach the error.
    const std::vector<Case> cases = {
        {"unauthorised", 401, "{}", KEY_REJECTED},
        {"forbidden", 403, "{}", KEY_REJECTED},
        {"rate limited", 429, "{}", RATE_LIMITED},
        {"server error", 500, "{}", "HttpStatusError: HTTP 500 for " + mass_info_url},
        {"not JSON", 200, "oops", "InvalidJsonError: Waxpeer вернул ответ, который не является JSON: " + mass_info_url},
        {"a list", 200, "[]", NO_OFFERS},
        {"no success", 200, R"({"data": {}})", NO_OFFERS},
        {"success false", 200, R"({"success": false, "msg": "wrong api"})", NO_OFFERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cache needs no clearing between these cases, because offers are not kept in it.
        server.on("POST", MASS_INFO_PATH).respond(c.status, c.body);
        const auto failure = failure_of([&] { provider.fetch_case_depth(20.0, {"Kilowatt Case"}); });
        EXPECT_EQ(failure, c.expected);
        // Searches for a piece made of letters only. Encoding for a query changes the key's "+",
        // "&" and "=", so a search for the whole key would miss an encoded copy.
        EXPECT_EQ(failure.find("SECRET"), std::string::npos);
    }
}

TEST_F(WaxpeerTest, DepthChunkWithoutDataYieldsNothingAndALaterFailureLosesEarlierChunks)
{
    store_key();
    std::set<std::string> names;
    // 60 names make two requests, of 50 and 10.
    for (int number = 0; number < 60; ++number) {
        names.insert("Case " + std::to_string(100 + number));
    }
    // The braces build {"Case 100": {"listings": [{"price": 1000}]}} under data: a list whose one
    // element is not a name and value pair becomes an array. The price is 1 dollar, or 0.9 euros.
    const json offers = {{"success", true}, {"data", {{"Case 100", {{"listings", {{{"price", 1000}}}}}}}}};
    // The first request gets data as a list, the second a usable offer. The call goes on past the
    // first, and it keeps "Case 100" although that name was sent in the first request.
    server.on("POST", MASS_INFO_PATH)
        .respond_sequence({test::Reply(200, R"({"success": true, "data": []})"), test::Reply(200, offers.dump())});
    const auto records = provider.fetch_case_depth(20.0, names);
    ASSERT_EQ(records.size(), 1u) << "a chunk whose data is no object yields nothing";
    EXPECT_EQ(records[0].name, "Case 100");

    // Now the usable answer comes first and the rate limit second. The error ends the whole call,
    // so the caller gets no partial result.
    server.on("POST", MASS_INFO_PATH).respond_sequence({test::Reply(200, offers.dump()), test::Reply(429, "{}")});
    EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, names); }), RATE_LIMITED);
}

TEST_F(WaxpeerTest, OddMassInfoBodiesAreSkippedWithoutFailing)
{
    store_key();
    // Each body has success true and so passes the first check; what is unusable lies deeper. In
    // the last one the group's name is blank, so an offer without a name has nothing to fall back
    // on.
    const std::vector<std::string> bodies = {
        R"({"success": true})",
        R"({"success": true, "data": null})",
        R"({"success": true, "data": {"A": null, "B": [], "C": {"listings": null}, "D": {"listings": {}}}})",
        R"({"success": true, "data": {"A": {"listings": [1, null, "x", [], {}]}}})",
        R"({"success": true, "data": {"A": {"listings": [{"price": "NaN"}, {"price": null}, {"price": -5}]}}})",
        R"({"success": true, "data": {"A": {"listings": [{"price": 1e308, "steam_price": 1e308}]}}})",
        R"({"success": true, "data": {" ": {"listings": [{"price": 1000}, {"name": null, "price": 1000}]}}})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server.on("POST", MASS_INFO_PATH).respond(200, body);
        EXPECT_TRUE(provider.fetch_case_depth(20.0, {"A"}).empty());
    }
}

} // namespace
} // namespace vintrel
