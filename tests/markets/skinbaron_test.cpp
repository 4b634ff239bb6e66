/*
 * Checks the SkinBaron provider against a loopback HTTP server, with a clock the tests move by
 * hand and a temporary data directory. The fixture stores a key and empties the process-wide
 * response cache; a test then registers answers, calls the provider and compares the records, the
 * error texts and the requests the server received. Two paths are covered: the price list, which
 * is fetched whole and cut to the maximum price afterwards, and the search, which pages by sale id
 * for a set of names. Answers are cached, so several tests clear the cache between cases to force
 * a new request.
 */
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/skinbaron.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// The clock starts here, and euro_record expects the same value as the time of the rate. Records
// can be compared through that helper only while a test has not moved the clock.
constexpr double NOW = 1'700'000'000.0;
constexpr const char* PRICE_LIST_PATH = "/GetPriceList";
constexpr const char* SEARCH_PATH = "/Search";
constexpr const char* KEY = "sb-KEY-9d2e41c0aa";

// These are whole texts as describe_error gives them, with the exception type in front, so a
// changed type breaks the tests just as a changed wording does.
constexpr const char* NO_KEY = "MarketError: API-ключ не добавлен. SkinBaron выдаёт доступ после одобрения заявки.";
constexpr const char* PRICE_LIST_REFUSED
    = "MarketError: SkinBaron отклонил ключ или метод GetPriceList не разрешён для него.";
constexpr const char* SEARCH_REFUSED = "MarketError: SkinBaron отклонил ключ или метод Search не разрешён для него.";
constexpr const char* RATE_LIMITED = "MarketError: SkinBaron временно ограничил API-запросы.";
constexpr const char* NO_PRICE_LIST = "MarketError: SkinBaron не вернул официальный прайс-лист.";
constexpr const char* NO_SALES = "MarketError: SkinBaron Search не вернул список sales.";

// Turns the result of a call into plain text, so that success and failure can stand in one table
// column. Only exceptions derived from std::exception are caught; others pass through to the test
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

json sale(const std::string& id, const std::string& name, double price)
{
    return {{"id", id}, {"market_name", name}, {"price", price}};
}

// Reads the sale id a search request asks to continue after. An empty result means the first page,
// which carries no such field.
std::string cursor_of(const test::ReceivedRequest& request)
{
    // With exceptions off, a body that is not JSON becomes a discarded value, which is no object
    // and so gives the empty cursor instead of throwing inside the server's handler.
    const auto body = json::parse(request.body, nullptr, false);
    return body.is_object() && body.contains("after_saleid") ? body["after_saleid"].get<std::string>() : "";
}

// The body is put together as text because nlohmann::json sorts object members by name, which
// would lose the order the tests check. The maximum comes in as text too, so that the caller fixes
// its spelling, such as 25.5 or 500.0. Nothing is escaped here, so names and cursors must not
// contain quotes or backslashes.
std::string search_body(const std::string& names, const std::string& max, const std::string& cursor = "")
{
    return std::string(R"({"apikey":")") + KEY + R"(","appid":730,"search_item":")" + names + R"(","min":0,"max":)"
        + max + R"(,"items_per_page":100,"stattrak":false,"souvenir":false)"
        + (cursor.empty() ? "" : R"(,"after_saleid":")" + cursor + "\"") + "}";
}

// SkinBaron's prices are in euros already, so the original price equals the buy price and the rate
// is 1.0. Volume and available quantity are 1 in both modes: a price list entry tells only the
// lowest price, and a search record stands for a single sale.
json euro_record(const std::string& name, double price, const std::string& depth_mode, const std::string& url)
{
    return {{"name", name},
            {"marketplace", "SkinBaron"},
            {"buy_price", price},
            {"volume", 1},
            {"available_quantity", 1},
            {"depth_mode", depth_mode},
            {"market_url", url},
            {"original_buy_price", price},
            {"original_currency", "EUR"},
            {"currency_rate_to_eur", 1.0},
            {"currency_rate_source", "Нативная цена EUR"},
            {"currency_rate_updated_at", NOW}};
}

class SkinBaronTest : public ::testing::Test
{
protected:
    // Runs after the members are built, so the key goes into this test's temporary data directory.
    // Clearing first keeps answers of earlier tests in the same process from being served here.
    void SetUp() override
    {
        PublicJsonCache::shared().clear();
        save_api_keys({{SKINBARON_API_KEY, SecretString(KEY)}});
    }
    // Runs before the members are destroyed, so the data directory still exists while the cache is
    // emptied.
    void TearDown() override { PublicJsonCache::shared().clear(); }

    // Both endpoints must be asked with the same method and headers. The query has to be empty
    // because the key and all parameters travel in the body.
    void expect_headers(const test::ReceivedRequest& request)
    {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("x-requested-with"), "XMLHttpRequest");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "Vintrel-CS2-Scanner/1.0");
        EXPECT_TRUE(request.query.empty());
    }

    // Members are built in this order and destroyed in reverse. The endpoint is made from the
    // server, so it has to be declared after it and goes away before it.
    ManualClock clock {NOW};
    test::TempDataDir data;
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("skinbaron_api");
    SkinBaronProvider provider;
};

TEST_F(SkinBaronTest, PriceListGivesOneRecordPerItem)
{
    // The body is compared as exact text. The price list spells its field appId, while the search
    // request uses appid, so the two must not be unified.
    server.on("POST", PRICE_LIST_PATH)
        .expect_body(std::string(R"({"apikey":")") + KEY + R"(","appId":730})")
        .respond(200, test::fixture("markets/skinbaron/price_list.json"));

    const auto records = provider.fetch_candidates(20.0);

    // "12,50" is 12.5; zero, negative, boolean and missing prices, prices below a cent,
    // blank names, non-objects and prices above the maximum are left out.
    const json expected = {
        euro_record("Recoil Case", 12.5, "aggregate_min", "https://skinbaron.de/en/csgo?search=Recoil+Case"),
        euro_record("Fracture Case", 0.33, "aggregate_min", "https://skinbaron.de/en/csgo?search=Fracture+Case"),
        euro_record("Kilowatt Case", 1.05, "aggregate_min", "https://skinbaron.de/en/csgo?search=Kilowatt+Case"),
    };
    // JSON arrays compare element by element, so the order of the records is checked along with
    // their content.
    EXPECT_EQ(json(records), expected);
    ASSERT_EQ(server.requests().size(), 1u);
    expect_headers(server.requests()[0]);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

// The whole list is cached and the maximum is applied on each call, so one download serves every
// maximum.
TEST_F(SkinBaronTest, PriceListIsKeptFiveMinutesForAnyMaximum)
{
    server.on("POST", PRICE_LIST_PATH).respond(200, test::fixture("markets/skinbaron/price_list.json"));
    EXPECT_EQ(provider.fetch_candidates(20.0).size(), 3u);
    // At an age of exactly 300 seconds the list is still used; the one second added below makes it
    // 301 and forces the second request. The read in between does not extend its life.
    clock.advance(300.0);
    // With a maximum of 1.0 only the 0.33 entry remains, since 1.05 and 12.5 are above it.
    const auto cheap = provider.fetch_candidates(1.0);
    ASSERT_EQ(cheap.size(), 1u);
    EXPECT_EQ(cheap[0].name, "Fracture Case");
    EXPECT_EQ(server.requests().size(), 1u);
    clock.advance(1.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests().size(), 2u);

    // An answer of the wrong shape is kept too: the next scan fails alike without asking.
    PublicJsonCache::shared().clear();
    server.on("POST", PRICE_LIST_PATH).respond(200, R"({"error": "key echoed-key-7f3 not allowed"})");
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), NO_PRICE_LIST);
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), NO_PRICE_LIST);
    // The count runs on from the two requests above: the first of these two calls adds one, the
    // second is answered from the cache.
    EXPECT_EQ(server.requests().size(), 3u);
    // The cache is also on disk, and that copy holds nothing of the refused answer.
    for (const auto& file : std::filesystem::recursive_directory_iterator(data.data_dir())) {
        if (file.is_regular_file()) {
            EXPECT_EQ(read_file(file.path()).value_or("").find("echoed-key"), std::string::npos) << file.path();
        }
    }
}

// An empty list is a valid answer with no records, while a wrong shape is an error. The table
// keeps these two outcomes apart by comparing either a record count or the error text.
TEST_F(SkinBaronTest, PriceListIsReadBareOrFromItsMapMember)
{
    const json entries = json::parse(test::fixture("markets/skinbaron/price_list.json"));
    struct Case
    {
        const char* label;
        json body;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a bare list", entries, "3 records"},
        // The form SkinBaron's API answers with.
        {"a list in map", {{"map", entries}}, "3 records"},
        {"an empty list in map", {{"map", json::array()}}, "0 records"},
        {"map not a list", {{"map", {{"Recoil Case", 1.5}}}}, NO_PRICE_LIST},
        {"map a text", {{"map", "Recoil Case"}}, NO_PRICE_LIST},
        {"an object without map", {{"items", entries}}, NO_PRICE_LIST},
        {"a number", 42, NO_PRICE_LIST},
    };
    for (const auto& c : cases) {
        // The list is cached whatever its shape, so without this every case after the first would
        // get the first case's answer.
        PublicJsonCache::shared().clear();
        server.on("POST", PRICE_LIST_PATH).respond_json(c.body);
        std::string outcome;
        // The count is assigned only if the fetch returns. If it throws, outcome stays empty and
        // the failure text is compared instead.
        const auto failure
            = failure_of([&] { outcome = std::to_string(provider.fetch_candidates(20.0).size()) + " records"; });
        EXPECT_EQ(failure == "no error" ? outcome : failure, c.outcome) << c.label;
    }
}

TEST_F(SkinBaronTest, AKeyWithQuotesAndBackslashesTravelsIntact)
{
    // The quote, the backslash and the tab all need escaping in JSON. A key pasted into the body
    // unescaped would make it invalid or change the key.
    const std::string key = "sb\"KEY\\9d\t2e";
    save_api_keys({{SKINBARON_API_KEY, SecretString(key)}});
    server.on("POST", PRICE_LIST_PATH).expect_json({{"apikey", key}, {"appId", 730}}).respond(200, "[]");
    server.on("POST", SEARCH_PATH)
        .expect_json({{"apikey", key},
                      {"appid", 730},
                      {"search_item", "Recoil Case"},
                      {"min", 0},
                      {"max", 20.0},
                      {"items_per_page", 100},
                      {"stattrak", false},
                      {"souvenir", false}})
        .respond(200, R"({"sales": []})");

    EXPECT_TRUE(provider.fetch_candidates(20.0).empty());
    EXPECT_TRUE(provider.fetch_case_depth(20.0, {"Recoil Case"}, 1).empty());
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

// Each status is tried on both endpoints. 400, 401 and 403 all count as a refused key or method,
// 429 as a rate limit, and the other error statuses tested give the general HTTP error with its
// address. A 200 whose JSON breaks off is a failure as well.
TEST_F(SkinBaronTest, StatusesBecomeTheMarketsMessages)
{
    struct Case
    {
        int status;
        std::string body;
        std::string price_list;
        std::string search;
    };
    // Built at run time because the address depends on the running server.
    const auto http = [&](int status, const char* path) {
        return "HttpStatusError: HTTP " + std::to_string(status) + " for " + server.base_url() + path;
    };
    const auto not_json = [&](const char* path) {
        return "InvalidJsonError: SkinBaron вернул ответ, который не является JSON: " + server.base_url() + path;
    };
    const std::vector<Case> cases = {
        {400, "{}", PRICE_LIST_REFUSED, SEARCH_REFUSED},
        {401, "{}", PRICE_LIST_REFUSED, SEARCH_REFUSED},
        {403, "{}", PRICE_LIST_REFUSED, SEARCH_REFUSED},
        {429, "{}", RATE_LIMITED, RATE_LIMITED},
        {404, "{}", http(404, PRICE_LIST_PATH), http(404, SEARCH_PATH)},
        {502, "{}", http(502, PRICE_LIST_PATH), http(502, SEARCH_PATH)},
        {200, "[{\"marketHashName\": ", not_json(PRICE_LIST_PATH), not_json(SEARCH_PATH)},
    };
    for (const auto& c : cases) {
        PublicJsonCache::shared().clear();
        server.on("POST", PRICE_LIST_PATH).respond(c.status, c.body);
        // The failure comes on the second page: the first page's sales go with it.
        server.on("POST", SEARCH_PATH)
            .respond_sequence({test::Reply(200, json {{"sales", {sale("s1", "Recoil Case", 1.0)}}}.dump()),
                               test::Reply(c.status, c.body)});
        const auto price_list = failure_of([&] { provider.fetch_candidates(20.0); });
        // The target of 5 is not met by the one sale on the first page, so the provider has to ask
        // for the second page, where the failure waits.
        const auto search = failure_of([&] { provider.fetch_case_depth(20.0, {"Recoil Case"}, 5); });
        EXPECT_EQ(price_list, c.price_list) << c.status;
        EXPECT_EQ(search, c.search) << c.status;
        // The key is part of every request body, so the error texts are checked not to repeat it.
        EXPECT_EQ(price_list.find(KEY), std::string::npos);
        EXPECT_EQ(search.find(KEY), std::string::npos);
    }
}

TEST_F(SkinBaronTest, WithoutAKeyNothingIsAsked)
{
    // Replaces the key stored by SetUp with none. Both calls must then fail before anything is
    // sent.
    save_api_keys({});
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), NO_KEY);
    EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {"Recoil Case"}, 1); }), NO_KEY);
    EXPECT_TRUE(server.requests().empty());
}

// All names go into one request, and the id of the last sale on a page is the cursor for the next.
// The first page ends with 5b1c-0007 and the second with 5b1c-0009; the third is empty.
TEST_F(SkinBaronTest, SearchPagesThroughTheSalesOfAllNamesAtOnce)
{
    server.on("POST", SEARCH_PATH).handle([](const test::ReceivedRequest& request) {
        const auto cursor = cursor_of(request);
        if (cursor.empty()) {
            return test::Reply(200, test::fixture("markets/skinbaron/search_page1.json"));
        }
        if (cursor == "5b1c-0007") {
            return test::Reply(200, test::fixture("markets/skinbaron/search_page2.json"));
        }
        return test::Reply(200, R"({"sales": []})");
    });

    // The empty name must not reach the request. Neither case collects 5 sales, so the target does
    // not end the search early.
    const auto records = provider.fetch_case_depth(25.5, {"Recoil Case", "Dreams & Nightmares Case", ""}, 5);

    const auto requests = server.requests_to(SEARCH_PATH);
    ASSERT_EQ(requests.size(), 3u);
    // The raw bytes: SkinBaron reads the fields in this order, the maximum as a floating number.
    const std::string names = "Dreams & Nightmares Case;Recoil Case";
    EXPECT_EQ(requests[0].body, search_body(names, "25.5"));
    EXPECT_EQ(requests[1].body, search_body(names, "25.5", "5b1c-0007"));
    EXPECT_EQ(requests[2].body, search_body(names, "25.5", "5b1c-0009"));
    for (const auto& request : requests) {
        expect_headers(request);
    }

    // By name, then price; the repeated sale counted once; a sale without id kept with
    // the search page; the id encoded in the offer link.
    const std::string offer = "https://skinbaron.de/en/offers/show?offerUuid=";
    // The two kinds of link encode a blank differently: the sale id in an offer link uses %20, and
    // a slash becomes %2F, while the search page link uses a plus sign.
    const json expected = {
        euro_record("Dreams & Nightmares Case", 1.1, "exact", offer + "5b1c-0007"),
        euro_record("Dreams & Nightmares Case", 1.15, "exact", offer + "5b1c-0009"),
        euro_record("Dreams & Nightmares Case", 1.2, "exact", offer + "5b1c-0002"),
        euro_record("Recoil Case", 0.87, "exact", offer + "5b1c%200008%2Fx"),
        euro_record("Recoil Case", 0.88, "exact", "https://skinbaron.de/en/csgo?search=Recoil+Case"),
        euro_record("Recoil Case", 0.91, "exact", offer + "5b1c-0001"),
    };
    EXPECT_EQ(json(records), expected);
}

TEST_F(SkinBaronTest, MaximumIsAlwaysAFloatingNumber)
{
    server.on("POST", SEARCH_PATH).respond(200, R"({"sales": []})");
    EXPECT_TRUE(provider.fetch_case_depth(500.0, {"Recoil Case"}, 1).empty());
    ASSERT_EQ(server.requests().size(), 1u);
    // A whole maximum must still be written with its decimal part, as 500.0 and not 500. Only a
    // comparison of raw text shows this, because the two are equal as JSON numbers.
    EXPECT_EQ(server.requests()[0].body, search_body("Recoil Case", "500.0"));
}

// The table fits names times target, divided by 100 sales per page, rounded up and held between 3
// and 10. So 4 x 101 = 404 needs 5 pages, 20 x 10 = 200 would need 2 but gets 3, and 20 x 100 =
// 2000 would need 20 but gets 10.
TEST_F(SkinBaronTest, PageBudgetFollowsTheRequestedTotal)
{
    struct Case
    {
        std::size_t names;
        int target;
        std::size_t pages;
    };
    // Every page holds one unwanted sale with a new id, so only the budget ends the search.
    server.on("POST", SEARCH_PATH).handle([](const test::ReceivedRequest& request) {
        // Adding a letter to the cursor gives the ids n, nn, nnn and so on, so no cursor repeats
        // and the last sale always has an id.
        return test::Reply(200, json {{"sales", {sale(cursor_of(request) + "n", "Other Case", 1.0)}}}.dump());
    });
    for (const auto& c : {Case {1, 1, 3}, Case {1, 0, 3}, Case {20, 100, 10}, Case {20, 10, 3}, Case {5, 100, 5},
                          Case {4, 101, 5}, Case {1, 1000000, 10}}) {
        server.clear_requests();
        PublicJsonCache::shared().clear();
        std::set<std::string> names;
        for (std::size_t i = 0; i < c.names; ++i) {
            names.insert("Case " + std::to_string(100 + i));
        }
        EXPECT_TRUE(provider.fetch_case_depth(20.0, names, c.target).empty());
        EXPECT_EQ(server.requests().size(), c.pages) << c.names << " x " << c.target;
    }
}

// Apart from the page budget, paging ends when there is no new cursor to continue from or nothing
// left to look for. Each case gives the number of requests that must have been sent by then.
TEST_F(SkinBaronTest, PagingEnds)
{
    struct Case
    {
        const char* label;
        std::function<json(const std::string& cursor)> sales;
        std::size_t pages;
    };
    const auto other = [](const std::string& id) { return sale(id, "Other Case", 1.0); };
    // In the second case the cursors are c1, c2 and c1 again. Comparing only with the cursor just
    // sent would miss this, so all cursors used so far have to be remembered.
    const std::vector<Case> cases = {
        {"the last sale id is the cursor sent",
         [&](const std::string& cursor) {
             return json {other("a"), other(cursor.empty() ? "c1" : cursor)};
         },
         2},
        {"a cursor that comes back later",
         [&](const std::string& cursor) { return json {other(cursor == "c1" ? "c2" : "c1")}; }, 3},
        {"the last sale has no id",
         [&](const std::string&) {
             // A blank id counts as none. The provider must stop here and not fall back to the id
             // a of the sale before it.
             return json {other("a"), other(" ")};
         },
         1},
        {"the last object has no id",
         [&](const std::string&) {
             // The text c9 is no object and is passed over, so the object before it is the last
             // sale. It has no id, and the search ends.
             return json {other("a"), {{"market_name", "Other Case"}}, "c9"};
         },
         1},
        {"no sales", [](const std::string&) { return json::array(); }, 1},
        {"every name has its target",
         [](const std::string& cursor) {
             json sales = json::array();
             for (int i = 0; i < 100; ++i) {
                 // Each page brings 50 sales per name, so 250 per name are reached on the fifth
                 // page. Putting the cursor in front keeps ids unique: the first page has 0 to 99,
                 // the second 990 to 9999, and so on, so none is dropped as a repeat.
                 sales.push_back(sale(cursor + std::to_string(i), i % 2 == 0 ? "Recoil Case" : "Clutch Case", 1.0));
             }
             return sales;
         },
         5},
    };
    for (const auto& c : cases) {
        PublicJsonCache::shared().clear();
        server.clear_requests();
        // The handler refers to an entry of cases, so it must not be called after this test has
        // returned.
        server.on("POST", SEARCH_PATH).handle([&c](const test::ReceivedRequest& request) {
            return test::Reply(200, json {{"sales", c.sales(cursor_of(request))}}.dump());
        });
        // A budget of 8 pages: 2 names x 400 offers.
        provider.fetch_case_depth(20.0, {"Recoil Case", "Clutch Case"}, 250);
        EXPECT_EQ(server.requests().size(), c.pages) << c.label;
    }
}

// A search answer must be an object with a list named sales, otherwise the call fails. Entries
// inside a proper list are judged one by one and skipped if unusable.
TEST_F(SkinBaronTest, SearchAnswersOfTheWrongShapeFail)
{
    for (const std::string body :
         {R"([{"id": "1"}])", R"({"sales": {"id": "1"}})", R"({"result": []})", "null", R"({"sales": null})"}) {
        server.on("POST", SEARCH_PATH).respond(200, body);
        EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {"Recoil Case"}, 1); }), NO_SALES) << body;
    }
    // Sales that are no objects or carry odd values are skipped.
    server.on("POST", SEARCH_PATH)
        .respond(200, R"({"sales": [1, null, [], {"id": 17, "market_name": "Recoil Case", "price": "0,75"},
                                    {"id": {}, "market_name": ["Recoil Case"], "price": 1},
                                    {"id": "x", "market_name": "Recoil Case", "price": 1e300}]})");
    // The same call as in the loop, without clearing the cache. It succeeds only if the wrong
    // answers were not kept, unlike those of the price list.
    const auto records = provider.fetch_case_depth(20.0, {"Recoil Case"}, 1);
    ASSERT_EQ(records.size(), 1u);
    // Only the first object gives a record: its comma price reads as 0.75 and its numeric id
    // becomes text in the link. A name inside a list is not accepted, and 1e300 is above the
    // maximum.
    EXPECT_EQ(records[0].buy_price, 0.75);
    EXPECT_EQ(records[0].market_url, "https://skinbaron.de/en/offers/show?offerUuid=17");
}

TEST_F(SkinBaronTest, DepthRecordsAreKeptForAMinute)
{
    server.on("POST", SEARCH_PATH)
        .respond_sequence({test::Reply(200, json {{"sales", {sale("s1", "Recoil Case", 1.0)}}}.dump()),
                           test::Reply(200, R"({"sales": []})")});
    // One sale does not meet the target of 3, so a second page is asked for and comes back empty.
    // That makes two requests for the first call.
    const auto first = provider.fetch_case_depth(20.0, {"Recoil Case"}, 3);
    EXPECT_EQ(server.requests().size(), 2u);
    clock.advance(60.0);
    EXPECT_EQ(json(provider.fetch_case_depth(20.0, {"Recoil Case"}, 3)), json(first));
    EXPECT_EQ(server.requests().size(), 2u);

    // The maximum, the names and the target all belong to the cache key. Each of these calls
    // changes one of them and costs one request, which gets the empty answer.
    provider.fetch_case_depth(20.0, {"Recoil Case"}, 4);
    provider.fetch_case_depth(19.0, {"Recoil Case"}, 3);
    provider.fetch_case_depth(20.0, {"Recoil Case", "Clutch Case"}, 3);
    EXPECT_EQ(server.requests().size(), 5u);
    // The first result is now 61 seconds old and is asked for again; at exactly 60 it was still
    // used.
    clock.advance(1.0);
    provider.fetch_case_depth(20.0, {"Recoil Case"}, 3);
    EXPECT_EQ(server.requests().size(), 6u);
    // With only a blank name there is nothing to search for, so the result is empty and no request
    // is sent.
    EXPECT_TRUE(provider.fetch_case_depth(20.0, {""}, 3).empty());
    EXPECT_EQ(server.requests().size(), 6u);
}

} // namespace
} // namespace vintrel
