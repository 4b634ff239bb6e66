/*
 * Runs the Market CSGO provider against a loopback HTTP server and a hand-driven clock, so the
 * requests sent and the records returned can both be checked exactly. A test sets the server's
 * reply, calls the provider, then compares the records or the error text, and often the count of
 * requests as well. Two paths are covered: the public price list, which is cached, and the offer
 * lists, which need a private key and go out in chunks of names. Both may convert dollars through
 * the euro rate served at the ECB path. The response cache and the currency converter are shared
 * by the whole process, so they are emptied around each test and, where one path is replayed with
 * new bodies, between cases too.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/market_csgo.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// The fixture's clock starts here, and euro records carry the same value as their rate time, so a
// test comparing whole records must do so before it advances the clock.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* PRICES_PATH = "/api/v2/prices/EUR.json";
constexpr const char* OFFERS_PATH = "/api/v2/search-list-items-by-hash-name-all";
constexpr const char* ECB_PATH = "/stats/eurofxref/eurofxref-daily.xml";
// A key with characters that must be encoded in a query, and long enough to be
// recognised in any text it leaks into.
constexpr const char* PRIVATE_KEY = "mcsgo-SECRET+key&x=1";

// The expected texts include the error type and a colon, because failure_of returns the output of
// describe_error and not the bare message.
constexpr const char* KEY_REJECTED = "MarketError: Market CSGO отклонил приватный API-ключ.";
constexpr const char* RATE_LIMITED = "MarketError: Market CSGO временно ограничил API-запросы.";
constexpr const char* NO_OFFERS = "MarketError: Market CSGO не вернул список офферов.";
constexpr const char* UNKNOWN_FORMAT = "MarketError: Market CSGO вернул ответ неизвестного формата.";

// 1.25 dollars per euro: 0.8 euros per dollar.
std::string ecb_document()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
           "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">"
           "<Cube><Cube time='2024-05-10'><Cube currency='USD' rate='1.25'/></Cube></Cube></gesmes:Envelope>";
}

// Turns an outcome into text so that success and failure compare alike: an action that does not
// throw gives "no error", which matches none of the expected messages. Exceptions not derived from
// std::exception pass through and fail the test by themselves.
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
        names.push_back(record.name.value_or("<none>"));
    }
    return names;
}

// Builds the full JSON of a record priced in euros, so that comparing it with json(record) also
// catches a missing, extra or renamed field. With no conversion, the original price equals the buy
// price and the rate is 1.0.
json euro_record(const std::string& name, double price, std::int64_t volume, std::int64_t available,
                 const std::string& depth_mode, const std::string& market_url)
{
    return {{"name", name},
            {"marketplace", "Market CSGO"},
            {"buy_price", price},
            {"volume", volume},
            {"available_quantity", available},
            {"depth_mode", depth_mode},
            {"market_url", market_url},
            {"original_buy_price", price},
            {"original_currency", "EUR"},
            {"currency_rate_to_eur", 1.0},
            {"currency_rate_source", "Нативная цена EUR"},
            {"currency_rate_updated_at", NOW}};
}

// Member order matters here: members are built from top to bottom and destroyed in reverse. The
// endpoints need the server, and the provider needs the client, so each is declared after what it
// uses.
class MarketCsgoTest : public ::testing::Test
{
protected:
    MarketCsgoTest()
    {
        // State left by an earlier test in the same process would otherwise answer in place of
        // this server, and the request counts would be wrong.
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
        // The converter asks through the shared client, whose connections would
        // outlive this server and hold up its shutdown.
        server.on("GET", ECB_PATH)
            .respond(200, ecb_document(), {{"Content-Type", "text/xml"}, {"Connection", "close"}});
    }
    // The body runs before the members are destroyed, so the shared state is emptied while the
    // clock, the data directory and the server still exist.
    ~MarketCsgoTest() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    void store_key() const { save_api_keys({{MARKET_CSGO_API_KEY, SecretString(PRIVATE_KEY)}}); }
    // May be called repeatedly in one test: the tests rely on the latest reply for the path
    // replacing the one before.
    void serve_prices(const std::string& body)
    {
        server.on("GET", PRICES_PATH).respond(200, body, {{"Content-Type", "application/json"}});
    }
    std::size_t ecb_requests() const { return server.requests_to(ECB_PATH).size(); }

    // The names of one offer-list request, after its key.
    static std::vector<std::string> asked_names(const test::ReceivedRequest& request)
    {
        std::vector<std::string> names;
        // Starts at 1 because the first parameter is the key. An empty query gives an empty list.
        for (std::size_t at = 1; at < request.query.size(); ++at) {
            EXPECT_EQ(request.query[at].first, "list_hash_name[]");
            names.push_back(request.query[at].second);
        }
        return names;
    }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("market_csgo_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    // Closed before the server goes, so that it need not wait for idle connections.
    HttpClient client;
    MarketCsgoProvider provider {client};
};

TEST_F(MarketCsgoTest, PriceListGivesOneLowestPriceRecordPerItem)
{
    // Mismatches with these expectations are gathered by the server and show up in failures(), so
    // they are noticed only because the test checks that list below.
    server.on("GET", PRICES_PATH)
        .expect_query({})
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/market_csgo/prices_eur.json"), {{"Content-Type", "application/json"}});

    // The maximum equals the price of one item in the fixture, the 20.0 sticker, which tests that
    // the limit is inclusive.
    const auto records = provider.fetch_candidates(20.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    ASSERT_EQ(server.requests_to(PRICES_PATH).size(), 1u);
    // Zero, negative, missing, unreadable and too high prices, and entries without a
    // usable name, are skipped; a price equal to the maximum is kept.
    EXPECT_EQ(names_of(records),
              (std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "Kilowatt Case", "Sticker | Crown (Foil)",
                                         "Revolution Case"}));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(json(records[0]),
              euro_record("AK-47 | Redline (Field-Tested)", 10.856, 385, 385, "aggregate_min",
                          "https://market.csgo.com/en/?search=AK-47+%7C+Redline+%28Field-Tested%29"));
    EXPECT_EQ(json(records[1]),
              euro_record("Kilowatt Case", 0.92, 41873, 41873, "aggregate_min",
                          "https://market.csgo.com/en/?search=Kilowatt+Case"));
    // No volume counts as 0, and an item at the lowest price is still one item.
    EXPECT_EQ(records[2].volume, 0);
    // The quantity has a floor of 1: a listed price means that at least one item is on sale, even
    // when the volume is given as 0 or not at all.
    EXPECT_EQ(records[2].available_quantity, 1);
    EXPECT_EQ(records[2].buy_price, 20.0);
    EXPECT_EQ(records[3].volume, 0);
    EXPECT_EQ(records[3].available_quantity, 1);
    EXPECT_EQ(ecb_requests(), 0u) << "a euro list needs no rate";
}

// One currency applies to the whole list. Case and surrounding blanks are ignored, and a missing
// or empty currency means euros. An unsupported or non-text currency drops all the entries without
// raising an error.
TEST_F(MarketCsgoTest, PriceListCurrencyDecidesTheConversion)
{
    // A null currency leaves the field out of the body. An empty price list means no records are
    // expected, and then original_currency is not looked at, since the loop over the records does
    // not run.
    struct Case
    {
        const char* label;
        json currency;
        std::vector<double> prices;
        std::string original_currency;
    };
    const std::vector<Case> cases = {
        {"dollars in lower case", "usd", {8.0, 0.4}, "USD"},
        {"dollars with blanks", " USD ", {8.0, 0.4}, "USD"},
        {"missing", nullptr, {10.0, 0.5}, "EUR"},
        {"empty", "", {10.0, 0.5}, "EUR"},
        {"roubles", "RUB", {}, ""},
        {"not a code", 978, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock stands still here, so without this the second case would get the first one's
        // list from the cache. The converter is deliberately left alone, because the test ends by
        // checking that its rate outlives the lists.
        PublicJsonCache::shared().clear();
        // One price is text and the other a number, and both must be read. At 0.8 euros per
        // dollar, 10 becomes 8.0 and 0.5 becomes 0.4.
        json body = {{"success", true},
                     {"items",
                      {{{"market_hash_name", "Prisma Case"}, {"price", "10"}, {"volume", "1"}},
                       {{"market_hash_name", "Clutch Case"}, {"price", 0.5}, {"volume", 2}}}}};
        if (!c.currency.is_null()) {
            body["currency"] = c.currency;
        }
        serve_prices(body.dump());

        const auto records = provider.fetch_candidates(100.0);

        ASSERT_EQ(records.size(), c.prices.size());
        for (std::size_t at = 0; at < records.size(); ++at) {
            // Converted prices may differ in the last bits, so they are compared with a small
            // tolerance, while the original price below must be exact.
            EXPECT_DOUBLE_EQ(*records[at].buy_price, c.prices[at]);
            EXPECT_EQ(records[at].original_currency, c.original_currency);
        }
        if (c.original_currency == "USD") {
            EXPECT_EQ(records[0].original_buy_price, 10.0);
            EXPECT_EQ(records[0].currency_rate_to_eur, 0.8);
            EXPECT_EQ(records[0].currency_rate_source, "ЕЦБ");
        }
    }
    EXPECT_EQ(ecb_requests(), 1u) << "the rate is kept, not asked per list or per entry";
}

TEST_F(MarketCsgoTest, DollarListWithoutAnyRateYieldsNothingAfterOneRateRequest)
{
    // Replaces the good rate reply set by the fixture's constructor. With the converter just
    // reset, no earlier rate is there to fall back on.
    server.on("GET", ECB_PATH).respond(503, "down", {{"Connection", "close"}});
    serve_prices(json({{"currency", "USD"},
                       {"items",
                        {{{"market_hash_name", "Prisma Case"}, {"price", "1"}},
                         {{"market_hash_name", "Clutch Case"}, {"price", "2"}},
                         {{"market_hash_name", "Recoil Case"}, {"price", "3"}}}}})
                     .dump());

    EXPECT_TRUE(provider.fetch_candidates(100.0).empty());
    // Three dollar entries, yet one request: a failed rate lookup must not be repeated for each
    // entry, or a long list would flood the rate service.
    EXPECT_EQ(ecb_requests(), 1u);
}

TEST_F(MarketCsgoTest, PriceListIsReusedForSixtySeconds)
{
    serve_prices(test::fixture("markets/market_csgo/prices_eur.json"));

    EXPECT_EQ(provider.fetch_candidates(20.0).size(), 4u);
    // The limit is inclusive: at exactly 60 seconds the list still comes from the cache, and at 61
    // it is fetched again.
    clock.advance(60.0);
    // The cache has to hold the list before the price filter. If it held the records of the first
    // call, a later call with a higher maximum would miss items.
    EXPECT_EQ(provider.fetch_candidates(5.0).size(), 2u) << "the cached list, filtered anew";
    EXPECT_EQ(server.requests_to(PRICES_PATH).size(), 1u);
    clock.advance(1.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests_to(PRICES_PATH).size(), 2u);
}

// Here failures reach the caller as exceptions, unlike the odd but well-formed lists further down,
// which give no records. A top-level value that is not an object counts as a failure, while an
// object without items does not.
TEST_F(MarketCsgoTest, PriceListFailures)
{
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        // Left empty where just the error type is checked, as for the truncated body.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"rate limited", 429, "{}", "RuntimeError: Market CSGO временно ограничил запросы (HTTP 429)."},
        {"server error", 502, "{}", "HttpStatusError: HTTP 502 for " + server.base_url() + PRICES_PATH},
        {"not JSON", 200, "<html>busy</html>",
         "InvalidJsonError: Market CSGO вернул ответ, который не является JSON: " + server.base_url() + PRICES_PATH},
        {"truncated", 200, R"({"currency":"EUR","items":[{"market_hash_name":"A","price":"1)", ""},
        {"list", 200, "[]", UNKNOWN_FORMAT},
        {"null", 200, "null", UNKNOWN_FORMAT},
        {"text", 200, "\"items\"", UNKNOWN_FORMAT},
        {"number", 200, "42", UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Makes each case send its own request instead of depending on what the previous one left
        // in the cache.
        PublicJsonCache::shared().clear();
        server.on("GET", PRICES_PATH).respond(c.status, c.body);
        const auto failure = failure_of([&] { provider.fetch_candidates(100.0); });
        if (c.expected.empty()) {
            EXPECT_TRUE(failure.starts_with("InvalidJsonError: ")) << failure;
        } else {
            EXPECT_EQ(failure, c.expected);
        }
    }
}

// Bad entries are dropped one by one and a bad items value counts as an empty list. Among the
// prices, 1e400 is too large for a double, 1e-400 is too small and would become 0, and 1e300 is a
// valid number above the maximum. In the last body the entry is fine, but the currency is an
// object, so the whole list is refused.
TEST_F(MarketCsgoTest, OddPriceListsYieldNoRecordsWithoutFailing)
{
    const std::vector<std::string> bodies = {
        "{}",
        R"({"items": null})",
        R"({"items": {"market_hash_name": "Prisma Case", "price": "1"}})",
        R"({"items": "Prisma Case"})",
        R"({"items": [1, "a", null, true, [], {}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "1e400"}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "1e-400"}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": 1e300}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "NaN"}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "Infinity"}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "-0"}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": true}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": {"price": "1"}}]})",
        R"({"items": [{"market_hash_name": "Prisma Case", "price": "1 EUR"}]})",
        R"({"items": [{"market_hash_name": null, "price": "1"}]})",
        R"({"items": [{"market_hash_name": ["Prisma Case"], "price": "1"}]})",
        R"({"currency": {"code": "EUR"}, "items": [{"market_hash_name": "Prisma Case", "price": "1"}]})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        PublicJsonCache::shared().clear();
        serve_prices(body);
        EXPECT_TRUE(provider.fetch_candidates(100.0).empty());
    }
}

// The expected counts match a reading that keeps the digits and drops the rest: "1 234" gives 1234
// and "-5" gives 5, while text without digits and null give 0.
TEST_F(MarketCsgoTest, OddVolumesAreReadAsCounts)
{
    serve_prices(json({{"items",
                        {{{"market_hash_name", "A Case"}, {"price", "1"}, {"volume", "1 234"}},
                         {{"market_hash_name", "B Case"}, {"price", "1"}, {"volume", "-5"}},
                         {{"market_hash_name", "C Case"}, {"price", "1"}, {"volume", "many"}},
                         {{"market_hash_name", "D Case"}, {"price", "1"}, {"volume", nullptr}}}}})
                     .dump());

    const auto records = provider.fetch_candidates(100.0);

    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::int64_t> volumes = {1234, 5, 0, 0};
    for (std::size_t at = 0; at < records.size(); ++at) {
        SCOPED_TRACE(*records[at].name);
        EXPECT_EQ(records[at].volume, volumes[at]);
        // The same floor of 1 as above: volumes 1234, 5, 0 and 0 give quantities 1234, 5, 1 and 1.
        EXPECT_EQ(records[at].available_quantity, std::max<std::int64_t>(1, volumes[at]));
    }
}

TEST_F(MarketCsgoTest, EuroPricesAreTheDoublesOfTheirExactDecimals)
{
    // Some of these cannot be held exactly by a double: 9007199254740993 is 2^53 + 1 and becomes
    // 9007199254740992, and the last one, 2^64 - 1, becomes 2^64. Others test the notation:
    // leading zeros, an exponent, surrounding blanks.
    const std::vector<json> prices = {"0.1",
                                      "10.856",
                                      "0.015",
                                      "00012.50",
                                      "7",
                                      "1e2",
                                      " 3.30 ",
                                      "123456789.123456789",
                                      "9007199254740993",
                                      0.3,
                                      12,
                                      18446744073709551615ULL};
    json items = json::array();
    for (const auto& price : prices) {
        // The price becomes part of the name, so all the entries have different names. Text prices
        // keep their quotes in dump().
        items.push_back({{"market_hash_name", "Case " + price.dump()}, {"price", price}});
    }

    // Calls the parser directly, with no request or cache involved. The maximum of 1e30 is high
    // enough to let the largest price through.
    const auto records = MarketCsgoProvider::parse_price_list({{"currency", "EUR"}, {"items", items}}, 1e30);

    ASSERT_EQ(records.size(), prices.size());
    for (std::size_t at = 0; at < prices.size(); ++at) {
        SCOPED_TRACE(prices[at].dump());
        // Compared with EXPECT_EQ and no tolerance: the parser must convert from decimal to double
        // once, at the end, since an extra step through floating point could change the last bit.
        const double exact = CurrencyConverter::decimal(prices[at]).to_double();
        EXPECT_EQ(records[at].buy_price, exact);
        EXPECT_EQ(records[at].original_buy_price, exact);
    }
}

TEST_F(MarketCsgoTest, DepthWithoutPrivateKeySendsNothing)
{
    // A valid reply is ready, so an empty result can't be blamed on the server having nothing to
    // offer.
    server.on("GET", OFFERS_PATH).respond(200, test::fixture("markets/market_csgo/offers_eur.json"));

    EXPECT_TRUE(provider.fetch_case_depth(100.0, {"Kilowatt Case", "Revolution Case"}).empty());
    // Blanks only are no key either.
    save_api_keys({{MARKET_CSGO_API_KEY, SecretString("   ")}});
    EXPECT_TRUE(provider.fetch_case_depth(100.0, {"Kilowatt Case"}).empty());

    // Looks at requests to all paths, not just the offer list, so a rate request would fail the
    // test too.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MarketCsgoTest, DepthAsksFiftySortedNamesPerRequest)
{
    store_key();
    // The empty name sorts first in the set and must be left out of the requests.
    std::set<std::string> names = {""};
    for (int number = 0; number < 120; ++number) {
        // 37 and 1000 share no factor, so the 120 numbers are all different: 28 * 37 = 1036 gives
        // "Case 1036". Each has four digits, so text order is also number order. With the empty
        // name the set holds 121 entries.
        names.insert("Case " + std::to_string(1000 + (number * 37) % 1000));
    }
    ASSERT_EQ(names.size(), 121u);
    server.on("GET", OFFERS_PATH)
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond_json({{"success", true}, {"currency", "EUR"}, {"data", json::object()}});

    EXPECT_TRUE(provider.fetch_case_depth(100.0, names, 100).empty());

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    const auto requests = server.requests_to(OFFERS_PATH);
    ASSERT_EQ(requests.size(), 3u);
    // Skips the empty name at the front, leaving the 120 names that should be asked.
    std::vector<std::string> sorted(std::next(names.begin()), names.end());
    std::vector<std::string> asked;
    // 120 names in chunks of at most 50.
    const std::vector<std::size_t> sizes = {50, 50, 20};
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const auto& request = requests[at];
        EXPECT_EQ(request.method, "GET");
        ASSERT_FALSE(request.query.empty());
        // The value is compared with the unencoded key. Had its "&" or "+" been sent as they are,
        // the parameter would have been split or the plus read as a blank.
        EXPECT_EQ(request.query.front(), (std::pair<std::string, std::string>("key", PRIVATE_KEY)));
        const auto chunk = asked_names(request);
        EXPECT_EQ(chunk.size(), sizes[at]);
        asked.insert(asked.end(), chunk.begin(), chunk.end());
        EXPECT_NE(request.header("Accept"), "application/json") << "only the User-Agent is set";
    }
    // Joining the chunks in request order must give back the sorted list, which shows that no name
    // is lost, repeated or moved at a chunk border.
    EXPECT_EQ(asked, sorted);

    provider.fetch_case_depth(100.0, names, 100);
    EXPECT_EQ(server.requests_to(OFFERS_PATH).size(), 6u) << "offer lists are never cached";
}

TEST_F(MarketCsgoTest, DepthGivesOneExactRecordPerOffer)
{
    store_key();
    server.on("GET", OFFERS_PATH).respond(200, test::fixture("markets/market_csgo/offers_eur.json"));

    // "Dreams & Nightmares Case" was not asked for.
    const auto records = provider.fetch_case_depth(20.0, {"Fracture Case", "Kilowatt Case", "Revolution Case"});

    ASSERT_EQ(server.requests_to(OFFERS_PATH).size(), 1u);
    EXPECT_EQ(asked_names(server.requests_to(OFFERS_PATH)[0]),
              (std::vector<std::string> {"Fracture Case", "Kilowatt Case", "Revolution Case"}));
    // Records follow offers, not names: "Kilowatt Case" gives two, "Revolution Case" one, and
    // "Fracture Case" none although it was asked for.
    ASSERT_EQ(records.size(), 3u);
    const std::string kilowatt_url = "https://market.csgo.com/en/?search=Kilowatt+Case";
    // Prices come in thousandths: 1234 is 1.234 euros.
    EXPECT_EQ(json(records[0]), euro_record("Kilowatt Case", 1.234, 1, 1, "exact", kilowatt_url));
    EXPECT_EQ(json(records[1]), euro_record("Kilowatt Case", 1.3, 1, 1, "exact", kilowatt_url));
    EXPECT_EQ(
        json(records[2]),
        euro_record("Revolution Case", 0.55, 1, 1, "exact", "https://market.csgo.com/en/?search=Revolution+Case"));
}

// The steps are thousandths to dollars, dollars to euros, then the limit: 1000 is 1.00 dollar or
// 0.8 euros and stays, 2500 is 2.50 dollars or 2.0 euros and is dropped at a maximum of 1.0.
TEST_F(MarketCsgoTest, DepthInDollarsIsConverted)
{
    store_key();
    server.on("GET", OFFERS_PATH)
        .respond_json({{"success", true},
                       {"currency", "usd"},
                       {"data", {{"Kilowatt Case", {{{"price", 1000}}, {{"price", "2500"}}}}}}});

    const auto records = provider.fetch_case_depth(1.0, {"Kilowatt Case"});

    ASSERT_EQ(records.size(), 1u) << "2.50 dollars are 2 euros, above the maximum";
    EXPECT_DOUBLE_EQ(*records[0].buy_price, 0.8);
    EXPECT_EQ(records[0].original_buy_price, 1.0);
    EXPECT_EQ(records[0].original_currency, "USD");
    EXPECT_EQ(records[0].currency_rate_to_eur, 0.8);
}

TEST_F(MarketCsgoTest, DepthChunkWithoutDataYieldsNothingAndTheNextIsAsked)
{
    store_key();
    std::set<std::string> names;
    // Sixty names make two requests: "Case 100" to "Case 149", then "Case 150" to "Case 159".
    for (int number = 0; number < 60; ++number) {
        names.insert("Case " + std::to_string(100 + number));
    }
    // The first reply has a list where an object keyed by name is expected. That counts as no
    // offers, not as a failure, so the second chunk is still asked and its one record returned.
    server.on("GET", OFFERS_PATH)
        .respond_sequence({test::Reply(200, R"({"success": true, "data": []})"),
                           test::Reply(200, R"({"success": true, "data": {"Case 159": [{"price": 100}]}})")});

    const auto records = provider.fetch_case_depth(100.0, names);

    EXPECT_EQ(server.requests_to(OFFERS_PATH).size(), 2u);
    EXPECT_EQ(names_of(records), (std::vector<std::string> {"Case 159"}));
}

// The key travels in the query, so an error that quoted the full address would reveal it. The
// expected messages therefore end at the path.
TEST_F(MarketCsgoTest, DepthFailuresNeverShowTheKey)
{
    store_key();
    // Enough names for a second chunk, as the failing reply is the second one.
    std::set<std::string> names;
    for (int number = 0; number < 60; ++number) {
        names.insert("Case " + std::to_string(100 + number));
    }
    const std::string good = R"({"success": true, "data": {"Case 100": [{"price": 100}]}})";
    const std::string address = server.base_url() + OFFERS_PATH;
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // The success field must be the boolean true: a missing field or the text "true" is refused,
    // even when usable offers come with it.
    const std::vector<Case> cases = {
        {"unauthorised", 401, "{}", KEY_REJECTED},
        {"forbidden", 403, R"({"success": false, "error": "bad key"})", KEY_REJECTED},
        {"rate limited", 429, "{}", RATE_LIMITED},
        {"not found", 404, "{}", "HttpStatusError: HTTP 404 for " + address},
        {"server error", 500, "{}", "HttpStatusError: HTTP 500 for " + address},
        {"not JSON", 200, "<html>", "InvalidJsonError: Market CSGO вернул ответ, который не является JSON: " + address},
        {"truncated", 200, R"({"success": true, "data": {"Case 1)",
         "InvalidJsonError: Market CSGO вернул ответ, который не является JSON: " + address},
        {"success false", 200, R"({"success": false, "data": {}})", NO_OFFERS},
        {"success missing", 200, R"({"data": {"Case 100": [{"price": 100}]}})", NO_OFFERS},
        {"success as text", 200, R"({"success": "true", "data": {}})", NO_OFFERS},
        {"list", 200, "[]", NO_OFFERS},
        {"null", 200, "null", NO_OFFERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Resets the log so that the count at the end of the loop belongs to this case alone.
        server.clear_requests();
        // The first chunk succeeds; its records go with the second one's failure.
        server.on("GET", OFFERS_PATH).respond_sequence({test::Reply(200, good), test::Reply(c.status, c.body)});
        const auto failure = failure_of([&] { provider.fetch_case_depth(100.0, names); });
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(failure.find(PRIVATE_KEY), std::string::npos);
        // The part of the key before its special characters reads the same encoded or not, so this
        // search also finds a key that was written out in encoded form.
        EXPECT_EQ(failure.find("mcsgo-SECRET"), std::string::npos);
        // One request per chunk: the failed one is not tried again.
        EXPECT_EQ(server.requests_to(OFFERS_PATH).size(), 2u);
    }
}

TEST_F(MarketCsgoTest, DepthConnectionFailureNeverShowsTheKey)
{
    store_key();
    std::string closed_base;
    {
        // Lives just long enough to obtain a local address. Once the block ends nothing listens
        // there, so connecting to it fails.
        test::LoopbackServer gone;
        closed_base = gone.base_url();
    }
    // Takes the place of the fixture's endpoint of the same name for the rest of this test.
    test::ScopedEndpoint closed("market_csgo_api", closed_base);

    const auto failure = failure_of([&] { provider.fetch_case_depth(100.0, {"Kilowatt Case"}); });

    EXPECT_TRUE(failure.starts_with("ConnectionError: ")) << failure;
    EXPECT_EQ(failure.find("mcsgo-SECRET"), std::string::npos) << failure;
    // The parameter name must be absent as well, which shows that the query as a whole stays out
    // of the message and not just the key.
    EXPECT_EQ(failure.find("list_hash_name"), std::string::npos) << failure;
}

// Feeds the parser directly, so neither a stored key nor a request is needed. An empty currency is
// refused here, whereas the price list reads it as euros. The price 1e308 is still 1e305 after the
// division by a thousand, far above the maximum, and bare numbers inside an offer array are
// skipped because an offer must be an object with a price.
TEST_F(MarketCsgoTest, OddOfferListsYieldNoRecordsWithoutFailing)
{
    const std::vector<std::string> bodies = {
        R"({"success": true})",
        R"({"success": true, "data": null})",
        R"({"success": true, "data": "Kilowatt Case"})",
        R"({"success": true, "data": {"Kilowatt Case": null}})",
        R"({"success": true, "data": {"Kilowatt Case": {"price": 1000}}})",
        R"({"success": true, "data": {"Kilowatt Case": [1000, "1000", null, [], {}]}})",
        R"({"success": true, "data": {"Kilowatt Case": [{"price": -1000}, {"price": "0"}, {"price": false}]}})",
        R"({"success": true, "data": {"Kilowatt Case": [{"price": 1e308}, {"price": "0.0"}, {"price": "-"}]}})",
        R"({"success": true, "data": {"": [{"price": 1000}]}})",
        R"({"success": true, "currency": "RUB", "data": {"Kilowatt Case": [{"price": 1000}]}})",
        R"({"success": true, "currency": "", "data": {"Kilowatt Case": [{"price": 1000}]}})",
        R"({"success": true, "currency": 840, "data": {"Kilowatt Case": [{"price": 1000}]}})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(MarketCsgoProvider::parse_offer_list(json::parse(body), 100.0).empty());
    }
}

} // namespace
} // namespace vintrel
