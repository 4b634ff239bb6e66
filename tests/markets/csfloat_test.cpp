/*
 * Runs CSFloatProvider against a loopback HTTP server: a test scripts the answers for the listings
 * path, calls the general scan or the depth query by name, then checks the records or error text,
 * and often the requests the server received. The JSON cache and the currency converter are shared
 * by the whole process, so the fixture resets both around each test. Within a test the provider,
 * the cache and the server's request log carry over from step to step, so steps that count
 * requests clear what earlier ones left or count cumulatively. Time moves only when a test
 * advances the manual clock, which makes cache and rate ages exact.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/csfloat.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// Same instant as updated_at in the fixture's rate file, so the rate has age zero when a test
// starts. Change the two together.
constexpr double NOW = 1'700'000'000.0;
constexpr const char* LISTINGS_PATH = "/api/v1/listings";
constexpr const char* KEY = "csfloat-KEY-7f3a9c1e5b";

// Messages are compared verbatim in the "Type: text" form that describe_error returns. The two 429
// texts differ because the general scan and the depth query report the limit separately.
constexpr const char* KEY_REJECTED = "MarketError: CSFloat отклонил API-ключ или доступ Developer ещё закрыт.";
constexpr const char* RATE_LIMITED = "MarketError: CSFloat временно ограничил запросы (HTTP 429).";
constexpr const char* DEPTH_RATE_LIMITED = "MarketError: CSFloat временно ограничил точечные запросы (HTTP 429).";
constexpr const char* DEPTH_CUT_SHORT = "CSFloat достиг временного лимита API; часть выбранных кейсов пропущена.";

// Turns an outcome into one comparable string. Only std::exception is caught; anything else thrown
// passes through to the test framework.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// "name @ price" per record, enough to follow which offers came back in which order.
std::vector<std::string> offers_of(const std::vector<Candidate>& records)
{
    std::vector<std::string> lines;
    for (const auto& record : records) {
        // std::to_string prints six decimals, so 0.405 reads "0.405000", and a missing price shows
        // as "-1.000000" instead of throwing.
        lines.push_back(record.name.value_or("<none>") + " @ " + std::to_string(record.buy_price.value_or(-1.0)));
    }
    return lines;
}

json listing(const std::string& id, int cents, const std::string& name)
{
    return {{"id", id}, {"price", cents}, {"item", {{"market_hash_name", name}}}};
}

// The order of the pairs is part of the check, since whole queries are compared in sequence.
// Handlers below also rely on the name standing at index 3.
QueryParams depth_query(const std::string& limit, const std::string& name, const std::string& max_price)
{
    return {{"limit", limit},
            {"sort_by", "lowest_price"},
            {"type", "buy_now"},
            {"market_hash_name", name},
            {"max_price", max_price}};
}

// Each test gets a new fixture object, and so a new server and provider. Only the state held in
// shared singletons needs resetting by hand.
class CSFloatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An answer left by an earlier test in the same process could satisfy a depth query
        // without a request and upset the counts.
        PublicJsonCache::shared().clear();
        // 0.9 euros per dollar, fetched "now": no rate request is needed.
        data.write("currency_rates.json", R"({"usd_to_eur": "0.9", "updated_at": 1700000000, "source": "ЕЦБ"})");
        // Comes after the write, so that no rate held from before outlives the new file.
        CurrencyConverter::shared().reset_for_tests();
        save_api_keys({{CSFLOAT_API_KEY, SecretString(KEY)}});
    }
    void TearDown() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    // One entry per listings request, in order of arrival. A request without a name parameter
    // gives "<general>", which tells scans from depth queries.
    std::vector<std::string> requested_names() const
    {
        std::vector<std::string> names;
        for (const auto& request : server.requests_to(LISTINGS_PATH)) {
            std::string name = "<general>";
            for (const auto& [param, value] : request.query) {
                if (param == "market_hash_name") {
                    name = value;
                }
            }
            names.push_back(name);
        }
        return names;
    }

    ManualClock clock {NOW};
    test::TempDataDir data;
    test::LoopbackServer server;
    // Must be declared after the server: members are built in declaration order, and this one is
    // made from it. Destruction runs in reverse, so the endpoints go before the server does.
    test::ScopedEndpoint api = server.serve_as("csfloat_api");
    // Any rate request would be a fault; this keeps it off the real network.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    CSFloatProvider provider;
};

TEST_F(CSFloatTest, GeneralScanReadsOnePageOfTheBestDiscounts)
{
    server
        .on("GET", LISTINGS_PATH)
        // 20 euros are 22.22 dollars: the cents are cut, not rounded.
        .expect_query({{"limit", "50"}, {"sort_by", "highest_discount"}, {"type", "buy_now"}, {"max_price", "2222"}})
        .expect_header("Authorization", KEY)
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/csfloat/listings.json"));

    const auto records = provider.fetch_candidates(20.0);

    // Takes the record by value and adds the fields common to all three expected offers. The euro
    // price is the dollar price times 0.9: 19.99 gives 17.991 and 8.5 gives 7.65.
    const auto usd = [](json record, double dollars) {
        record["original_buy_price"] = dollars;
        record["original_currency"] = "USD";
        record["currency_rate_to_eur"] = 0.9;
        record["currency_rate_source"] = "ЕЦБ";
        record["currency_rate_updated_at"] = NOW;
        record["marketplace"] = "CSFloat";
        record["available_quantity"] = 1;
        record["depth_mode"] = "exact";
        record["benchmark_source"] = "CSFloat";
        return record;
    };
    const json expected = {
        usd({{"name", "AK-47 | Redline (Field-Tested)"},
             {"buy_price", 17.991},
             {"volume", 385},
             {"market_url", "https://csfloat.com/item/324288155723370196"},
             {"benchmark", 19.35}},
            19.99),
        // No Steam data: no benchmark, volume 0, yet the source is named.
        usd({{"name", "Dreams & Nightmares Case"},
             {"buy_price", 7.65},
             {"volume", 0},
             {"market_url", "https://csfloat.com/item/42"}},
            8.5),
        // A blank id links to the search page; an unreadable Steam price is no benchmark.
        usd({{"name", "Recoil Case"},
             {"buy_price", 1.08},
             {"volume", 1204},
             {"market_url", "https://csfloat.com/search?query=Recoil+Case"}},
            1.2),
    };
    // Comparing whole JSON values also checks the order of the offers and catches a surplus field,
    // such as a benchmark on the last two.
    EXPECT_EQ(json(records), expected);
    // The streamed front() is evaluated only when the expectation fails, so an empty list of
    // failures is never dereferenced.
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

TEST_F(CSFloatTest, MaximumPriceIsAtLeastOneCent)
{
    struct Case
    {
        double maximum_price;
        const char* max_price;
    };
    // 0.004 euros is 0.44 dollar cents, cut to 0 and raised to 1; zero and negative limits end at
    // 1 too. 0.9 and 4.5 euros are exactly 1 and 5 dollars, so cutting must not lose a cent to
    // binary rounding and send 99 or 499.
    for (const auto& c : {Case {0.004, "1"}, Case {0.0, "1"}, Case {-5.0, "1"}, Case {0.9, "100"}, Case {4.5, "500"}}) {
        server.clear_requests();
        server.on("GET", LISTINGS_PATH).respond_json(json::array());
        EXPECT_TRUE(provider.fetch_candidates(c.maximum_price).empty());
        const auto requests = server.requests_to(LISTINGS_PATH);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query.back(), (std::pair<std::string, std::string> {"max_price", c.max_price}))
            << c.maximum_price;
    }
}

// Valid JSON without usable listings means zero records, not an error. Only a body that cannot be
// read as JSON fails, and invalid UTF-8 counts as that.
TEST_F(CSFloatTest, BodiesOfOtherShapesHoldNoListings)
{
    struct Case
    {
        const char* label;
        std::string body;
        std::string outcome;
    };
    const std::string invalid_json
        = "InvalidJsonError: CSFloat вернул ответ, который не является JSON: " + server.base_url() + LISTINGS_PATH;
    // The row of odd prices pins only how many of its four listings survive, not which one.
    const std::vector<Case> cases = {
        {"object without data", R"({"listings": [{"id": "1", "price": 100}]})", "0 records"},
        {"data not a list", R"({"data": {"id": "1"}})", "0 records"},
        {"a number", "42", "0 records"},
        {"a text", R"("listings")", "0 records"},
        {"null", "null", "0 records"},
        {"empty list", "[]", "0 records"},
        {"huge and odd prices", R"([{"price": 1e308, "item": {"market_hash_name": "A"}},
                                   {"price": "1e999999", "item": {"market_hash_name": "B"}},
                                   {"price": [], "item": {"market_hash_name": "C"}},
                                   {"price": 100, "item": {"market_hash_name": 7}}])",
         "1 records"},
        {"truncated", R"({"data": [{"id": "1", "price": 1)", invalid_json},
        {"not UTF-8", "[{\"item\": {\"market_hash_name\": \"\xff\xfe\"}, \"price\": 100}]", invalid_json},
    };
    for (const auto& c : cases) {
        server.on("GET", LISTINGS_PATH).respond(200, c.body);
        std::string outcome;
        const auto failure
            = failure_of([&] { outcome = std::to_string(provider.fetch_candidates(20.0).size()) + " records"; });
        // The outcome is filled in only if the call returns, so the error text is compared
        // whenever there is one.
        EXPECT_EQ(failure == "no error" ? outcome : failure, c.outcome) << c.label;
    }
}

TEST_F(CSFloatTest, StatusesBecomeTheMarketsMessages)
{
    struct Case
    {
        int status;
        std::string general;
        std::string depth;
    };
    // The expected address stops at the path, although the request carried query parameters: the
    // message must not include them.
    const std::string http_500 = "HttpStatusError: HTTP 500 for " + server.base_url() + LISTINGS_PATH;
    const std::string http_404 = "HttpStatusError: HTTP 404 for " + server.base_url() + LISTINGS_PATH;
    const std::vector<Case> cases = {
        {401, KEY_REJECTED, KEY_REJECTED}, {403, KEY_REJECTED, KEY_REJECTED}, {429, RATE_LIMITED, DEPTH_RATE_LIMITED},
        {500, http_500, http_500},         {404, http_404, http_404},
    };
    for (const auto& c : cases) {
        PublicJsonCache::shared().clear();
        server.on("GET", LISTINGS_PATH).respond(c.status, R"({"error": "no"})");
        const auto general = failure_of([&] { provider.fetch_candidates(20.0); });
        // The first name already fails, so no records are at hand and the depth query throws
        // instead of returning a part with a warning.
        const auto depth = failure_of([&] { provider.fetch_case_depth(20.0, {"Clutch Case", "Recoil Case"}, 5); });
        EXPECT_EQ(general, c.general) << c.status;
        EXPECT_EQ(depth, c.depth) << c.status;
        // The key travels in the Authorization header and must not turn up in either error text.
        EXPECT_EQ(general.find(KEY), std::string::npos);
        EXPECT_EQ(depth.find(KEY), std::string::npos);
    }
}

TEST_F(CSFloatTest, WithoutAKeyNothingIsAsked)
{
    // Replaces the key saved in SetUp with an empty set. The two calls then name different
    // settings pages in their messages.
    save_api_keys({});
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }),
              "MarketError: API-ключ не добавлен. Откройте Настройки → API.");
    EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {"Clutch Case"}); }),
              "MarketError: API-ключ не добавлен. Откройте Настройки → Настройки маркетов.");
    // Looks at requests to every path, so a rate request would fail this as well.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CSFloatTest, DepthAsksEveryNameForItsCheapestListings)
{
    server.on("GET", LISTINGS_PATH).handle([](const test::ReceivedRequest& request) {
        // Index 3 holds the item name in a depth query. The size check keeps a shorter query from
        // being read out of bounds.
        const bool clutch = request.query.size() > 3 && request.query[3].second == "Clutch Case";
        return test::Reply(200, clutch ? test::fixture("markets/csfloat/depth_clutch.json") : "[]");
    });

    // Three names go in but two requests come out: the blank one is dropped before anything is
    // sent.
    const auto records = provider.fetch_case_depth(20.0, {"Recoil Case", "", "Clutch Case"}, 120);

    const auto requests = server.requests_to(LISTINGS_PATH);
    ASSERT_EQ(requests.size(), 2u);
    // A target of 120 asks for CSFloat's most, 50 per name, in sorted name order.
    EXPECT_EQ(requests[0].query, depth_query("50", "Clutch Case", "2222"));
    EXPECT_EQ(requests[1].query, depth_query("50", "Recoil Case", "2222"));
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), KEY);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "Vintrel-CS2-Scanner/1.0");
    }
    // The near match "Clutch Case Key" in the answer contributes nothing.
    EXPECT_EQ(offers_of(records), (std::vector<std::string> {"Clutch Case @ 0.405000", "Clutch Case @ 0.423000"}));
    // Stops the test here on a wrong count, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].market_url, "https://csfloat.com/item/c1");
    EXPECT_EQ(records[0].benchmark, 0.54);
    EXPECT_EQ(records[0].volume, 9000);
    EXPECT_EQ(records[0].depth_mode, "exact");
    EXPECT_EQ(records[1].benchmark, std::nullopt);
    EXPECT_EQ(provider.last_depth_warning(), "");
}

// The limit is the target held between 1 and 50, so 0 and -3 ask for 1, and 120 asks for 50.
TEST_F(CSFloatTest, DepthLimitFollowsTheTarget)
{
    for (const auto& [target, limit] : std::vector<std::pair<int, std::string>> {
             {0, "1"}, {-3, "1"}, {1, "1"}, {49, "49"}, {50, "50"}, {120, "50"}}) {
        server.clear_requests();
        // Targets 0, -3 and 1 lead to the same request, as do 50 and 120. Without this the repeats
        // could be answered from the cache and the count would be 0.
        PublicJsonCache::shared().clear();
        server.on("GET", LISTINGS_PATH).respond_json(json::array());
        provider.fetch_case_depth(0.004, {"Clutch Case"}, target);
        const auto requests = server.requests_to(LISTINGS_PATH);
        ASSERT_EQ(requests.size(), 1u) << target;
        EXPECT_EQ(requests[0].query, depth_query(limit, "Clutch Case", "1")) << target;
    }
}

TEST_F(CSFloatTest, RateLimitAfterSomeRecordsEndsTheDepthQueryWithAWarning)
{
    const auto answer_until_limited = [&](bool first_has_listings) {
        // The flag is captured by value because the handler is kept and runs after this lambda has
        // returned.
        server.on("GET", LISTINGS_PATH).handle([first_has_listings](const test::ReceivedRequest& request) {
            const auto& name = request.query[3].second;
            if (name == "A Case") {
                return test::Reply(200, first_has_listings ? json::array({listing("a1", 100, "A Case")}).dump() : "[]");
            }
            return test::Reply(429, "slow down");
        });
    };

    // Names are asked in sorted order: A Case yields one offer, B Case meets the 429, and C Case
    // is never asked. The offer already gathered is returned, with the warning set.
    answer_until_limited(true);
    const auto records = provider.fetch_case_depth(20.0, {"C Case", "B Case", "A Case"}, 3);
    EXPECT_EQ(offers_of(records), std::vector<std::string> {"A Case @ 0.900000"});
    EXPECT_EQ(provider.last_depth_warning(), DEPTH_CUT_SHORT);
    EXPECT_EQ(requested_names(), (std::vector<std::string> {"A Case", "B Case"}));

    // Nothing gathered before the limit: the whole query fails.
    PublicJsonCache::shared().clear();
    server.clear_requests();
    answer_until_limited(false);
    EXPECT_EQ(failure_of([&] {
                  provider.fetch_case_depth(20.0, {"C Case", "B Case", "A Case"}, 3);
              }),
              DEPTH_RATE_LIMITED);

    // A query that runs to the end clears the earlier warning.
    answer_until_limited(true);
    // The cache is not cleared here, and need not be: whether the server or the cache answers for
    // A Case, no 429 is met.
    provider.fetch_case_depth(20.0, {"A Case"}, 3);
    EXPECT_EQ(provider.last_depth_warning(), "");
}

TEST_F(CSFloatTest, DepthAnswersAreKeptForAMinute)
{
    server.on("GET", LISTINGS_PATH).respond(200, test::fixture("markets/csfloat/depth_clutch.json"));
    const std::set<std::string> names = {"Clutch Case", "Recoil Case"};

    const auto first = provider.fetch_case_depth(20.0, names, 2);
    clock.advance(60.0);
    const auto second = provider.fetch_case_depth(20.0, names, 2);
    // Two names cost two requests, and the second call adds none: an answer exactly 60 seconds old
    // is still fresh.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(json(second), json(first));

    // Another limit or maximum price is another question.
    provider.fetch_case_depth(20.0, names, 3);
    provider.fetch_case_depth(19.0, names, 2);
    // Each call asks for both names again, so 2 + 2 + 2. The limit of 19 euros becomes 2111 cents
    // instead of 2222.
    EXPECT_EQ(server.requests().size(), 6u);

    // The general scan is never cached.
    provider.fetch_candidates(20.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests().size(), 8u);

    // At 61 seconds the first answers have expired. Reading them at 60 did not extend their life.
    clock.advance(1.0);
    provider.fetch_case_depth(20.0, names, 2);
    EXPECT_EQ(server.requests().size(), 10u);
}

} // namespace
} // namespace vintrel

namespace vintrel {
namespace {

// `depth` lists nested around `inside`.
std::string nested_lists(int depth, const std::string& inside)
{
    return std::string(static_cast<std::size_t>(depth), '[') + inside
        + std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(CSFloatTest, PricesNestedWithoutEndAreNoPrices)
{
    // 30,000 levels take a few dozen kilobytes; read or printed one level per call they
    // overflow the stack.
    const std::string body = R"([{"id": "1", "price": )" + nested_lists(30'000, "100")
        + R"(, "item": {"market_hash_name": "Recoil Case"}},
            {"id": "2", "price": 200, "item": {"market_hash_name": "Clutch Case", "scm": {"price": )"
        + nested_lists(30'000, "300") + R"(, "volume": 5}}},
            {"id": "3", "price": {"cents": )"
        + nested_lists(30'000, "100") + R"(}, "item": {"market_hash_name": "Fracture Case"}}])";
    // The three nests hold about 90,000 values, below the 300,000 at which a body is refused, so
    // the depth itself is what gets tested.
    server.on("GET", LISTINGS_PATH).respond(200, body);

    const auto records = provider.fetch_candidates(20.0);

    // Offers 1 and 3 have no readable price and are dropped. In offer 2 only the Steam price is
    // nested, which costs it the benchmark but not its place.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Clutch Case");
    EXPECT_EQ(records[0].buy_price, 1.8);
    EXPECT_EQ(records[0].benchmark, std::nullopt);
}

TEST_F(CSFloatTest, AnswerWithAStaleRateAndTheEcbDownAsksTheEcbOnce)
{
    // The cached rate is two days old and the ECB fails: every listing (and its Steam
    // price) used to ask the ECB again, one time-out each.
    data.write("currency_rates.json",
               R"({"usd_to_eur": "0.9", "updated_at": 1699827200, "source": "ЕЦБ", "source_date": "2023-11-10"})");
    // Makes the converter drop the fresh rate from SetUp, so the two-day-old one just written
    // applies.
    CurrencyConverter::shared().reset_for_tests();
    server.on("GET", "/stats/eurofxref/eurofxref-daily.xml").respond(503, "down");
    json listings = json::array();
    // Ten listings with two prices each need twenty conversions, all of which must share one
    // failed rate request.
    for (int i = 0; i < 10; ++i) {
        json entry = listing(std::to_string(i), 100 + i, "Recoil Case");
        entry["item"]["scm"] = {{"price", 150}, {"volume", 3}};
        listings.push_back(entry);
    }
    server.on("GET", LISTINGS_PATH).respond_json(listings);

    const auto records = provider.fetch_candidates(20.0);
    ASSERT_EQ(records.size(), 10u);
    // The last listing costs 109 cents, 0.981 euros at the old rate; its Steam price of 150 cents
    // gives 1.35.
    EXPECT_EQ(records[9].buy_price, 0.981);
    EXPECT_EQ(records[9].benchmark, 1.35);
    EXPECT_EQ(server.requests_to("/stats/eurofxref/eurofxref-daily.xml").size(), 1u);

    // The next page within the minute uses the old rate without asking; after it, the
    // ECB is asked again.
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests_to("/stats/eurofxref/eurofxref-daily.xml").size(), 1u);
    // Exactly 60 seconds after the failure is enough to ask again, unlike the answer cache, where
    // 60 seconds still counts as fresh.
    clock.advance(60.0);
    provider.fetch_candidates(20.0);
    EXPECT_EQ(server.requests_to("/stats/eurofxref/eurofxref-daily.xml").size(), 2u);
}

TEST_F(CSFloatTest, AnswersBeyondAPagesSizeFail)
{
    const std::string address = server.base_url() + LISTINGS_PATH;
    // 9 MiB of blanks around an empty list: more bytes than any page of 50 listings.
    server.on("GET", LISTINGS_PATH).respond(200, std::string(9u << 20, ' ') + "[]");
    const std::string too_long = failure_of([&] { provider.fetch_candidates(20.0); });
    // 9 MiB is 9,437,184 bytes, over the limit of 8,388,608. The body is valid JSON, so only its
    // length can make it fail.
    EXPECT_TRUE(too_long.starts_with("ConnectionError: ") && too_long.find("8388608") != std::string::npos) << too_long;

    // Within the bytes, but a million empty lists: parsed they would take 20 times the text.
    std::string lists = "[";
    // Three bytes per list make about 3 MB, well within the byte limit, so the failure must come
    // from the count of values.
    for (int i = 0; i < 1'000'000; ++i) {
        lists += "[],";
    }
    // The last list has no comma after it, which keeps the text valid JSON and rules out a plain
    // syntax error.
    lists += "[]]";
    server.on("GET", LISTINGS_PATH).respond(200, lists);
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }),
              "InvalidJsonError: CSFloat вернул ответ больше допустимого (более 300000 значений JSON): " + address);
}

TEST_F(CSFloatTest, PricesBelowACentAreNoPrices)
{
    // The threshold applies after conversion to euros, which is why a listing at one dollar cent
    // is dropped. 5e-322 is so small that it barely differs from zero yet can stay above it, so
    // testing for a positive price would not be enough.
    server.on("GET", LISTINGS_PATH)
        .respond_json(json::array({listing("1", 1, "Sticker | A"),
                                   {{"id", "2"}, {"price", 5e-322}, {"item", {{"market_hash_name", "Sticker | B"}}}},
                                   listing("3", 2, "Sticker | C")}));

    const auto records = provider.fetch_candidates(20.0);

    // One cent is 0.9 euro cents; two cents are 1.8.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Sticker | C");
}

} // namespace
} // namespace vintrel
