/*
 * Runs WhiteMarketProvider against a loopback server. The provider first reads a small metadata
 * file, works out the snapshot's age from its data_as_of and the clock, and fetches the price
 * snapshot only if it is fresh enough; items then become records in euros, filtered by the
 * caller's limit. The tests move the manual clock to reach the age and cache bounds, and count
 * requests to tell a cached answer from a fetched one. The fixture resets the shared response
 * cache and currency converter around each test.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/white_market.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// The fixture metadata's data_as_of, 2024-05-06T12:00:00Z.
constexpr double SNAPSHOT_TIME = 1'714'996'800.0;
constexpr const char* META_PATH = "/v1/prices/730.json.meta.json";
constexpr const char* SNAPSHOT_PATH = "/v1/prices/730.json";

constexpr const char* NO_METADATA = "MarketError: White.Market не вернул метаданные свежести выгрузки.";
constexpr const char* NO_SNAPSHOT_TIME = "MarketError: White.Market не указал время снимка data_as_of.";
constexpr const char* UNKNOWN_FORMAT = "MarketError: White.Market вернул ответ неизвестного формата.";

// Gives an error as its type and message in one text. The age test also relies on the "no error"
// result to decide how many snapshot requests to expect.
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

// The message carries whole minutes, so a day-old snapshot reads 1440.
std::string stale_message(int minutes)
{
    return "MarketError: White.Market выгрузка устарела: снимку " + std::to_string(minutes)
        + " мин. Ожидается новое обновление.";
}

class WhiteMarketTest : public ::testing::Test
{
protected:
    WhiteMarketTest()
    {
        PublicJsonCache::shared().clear();
        // 0.8 euros per dollar, from a fresh rate file the converter trusts without asking.
        data.write("currency_rates.json",
                   json({{"usd_to_eur", "0.8"}, {"updated_at", SNAPSHOT_TIME}, {"source", "ЕЦБ"}}).dump());
        // Comes after the rate file is written, so that conversions in the test use its 0.8.
        CurrencyConverter::shared().reset_for_tests();
    }
    ~WhiteMarketTest() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    // Declares both answers, since a successful fetch reads the metadata and then the snapshot.
    void serve(const std::string& metadata, const std::string& snapshot)
    {
        server.on("GET", META_PATH).respond(200, metadata);
        server.on("GET", SNAPSHOT_PATH).respond(200, snapshot);
    }
    void serve_fixtures()
    {
        serve(test::fixture("markets/white_market/meta.json"), test::fixture("markets/white_market/snapshot.json"));
    }

    test::TempDataDir data;
    // 30 minutes and 59 seconds after the snapshot, so an age rounded to the nearest minute would
    // be 31; the records must say 30.
    ManualClock clock {SNAPSHOT_TIME + 30 * 60 + 59};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("white_market_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    WhiteMarketProvider provider;
};

TEST_F(WhiteMarketTest, FreshSnapshotGivesOneRecordPerUnambiguousItem)
{
    server.on("GET", META_PATH)
        .expect_query({})
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/white_market/meta.json"));
    // No limit is sent to the market. The query stays empty and the provider applies the limit
    // itself.
    server.on("GET", SNAPSHOT_PATH)
        .expect_query({})
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/white_market/snapshot.json"));

    const auto records = provider.fetch_candidates(1000.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    // The Karambit is listed with paint indexes 415 and 416: two skins under one name,
    // left out. Paint index 0 is none, 415 and "415" are one index, a null paint_index
    // does not fall back to product_paint_index, and a case is never ambiguous.
    EXPECT_EQ(names_of(records),
              (std::vector<std::string> {
                  "AK-47 | Redline (Field-Tested)", "Kilowatt Case", "★ Bayonet | Doppler (Factory New)",
                  "★ Bayonet | Doppler (Factory New)", "★ Gut Knife | Doppler (Factory New)",
                  "★ Gut Knife | Doppler (Factory New)", "★ Flip Knife | Doppler (Minimal Wear)",
                  "★ Flip Knife | Doppler (Minimal Wear)", "Revolution Case", "Revolution Case"}));
    // Stops the test here if the count is wrong, since the checks below reach up to index 9.
    ASSERT_EQ(records.size(), 10u);
    // 7.06 dollars at 0.8 are 5.648 euros. The record has no benchmark fields at all, and it
    // carries the snapshot's age in whole minutes.
    EXPECT_EQ(json(records[0]),
              json({{"name", "AK-47 | Redline (Field-Tested)"},
                    {"marketplace", "White.Market"},
                    {"buy_price", 5.648},
                    {"volume", 15},
                    {"available_quantity", 15},
                    {"depth_mode", "aggregate_min"},
                    {"market_url", "https://white.market/item/ak-47-redline-field-tested"},
                    {"original_buy_price", 7.06},
                    {"original_currency", "USD"},
                    {"currency_rate_to_eur", 0.8},
                    {"currency_rate_source", "ЕЦБ"},
                    {"currency_rate_updated_at", SNAPSHOT_TIME},
                    {"market_snapshot_age_minutes", 30}}));
    // market_product_count stands in for a missing count; no link gives the market's page.
    EXPECT_DOUBLE_EQ(*records[1].buy_price, 1.0);
    // The fallback count fills both volume and available_quantity.
    EXPECT_EQ(records[1].volume, 340);
    EXPECT_EQ(records[1].available_quantity, 340);
    EXPECT_EQ(records[1].market_url, "https://white.market/");
    EXPECT_EQ(records[8].volume, 1) << "a count of 0 is still one item at the price";
    EXPECT_EQ(records[9].volume, 5);
}

TEST_F(WhiteMarketTest, SnapshotUpToAnHourOldIsUsed)
{
    struct Case
    {
        const char* label;
        double seconds_after_snapshot;
        std::string expected;
    };
    // Age is cut to whole minutes before it is compared. 3659 seconds are 60 minutes and pass,
    // 3660 are 61 and fail. A snapshot dated an hour ahead of the clock is accepted as well.
    const std::vector<Case> cases = {
        {"just taken", 0, "no error"},
        {"60 minutes", 60 * 60, "no error"},
        {"60 minutes 59 seconds", 60 * 60 + 59, "no error"},
        {"61 minutes", 61 * 60, stale_message(61)},
        {"a day", 24 * 3600, stale_message(1440)},
        {"from the future", -3600, "no error"},
    };
    serve_fixtures();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cache must be empty for the count below to mean anything: a snapshot kept from an
        // earlier case would give 0 requests for a fresh one.
        PublicJsonCache::shared().clear();
        server.clear_requests();
        clock.set(SNAPSHOT_TIME + c.seconds_after_snapshot);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(1000.0); }), c.expected);
        // One request when the age passes, none when it fails, because the age is checked between
        // the two fetches.
        EXPECT_EQ(server.requests_to(SNAPSHOT_PATH).size(), c.expected == "no error" ? 1u : 0u)
            << "a stale snapshot is not even fetched";
    }
}

TEST_F(WhiteMarketTest, AgeIsCheckedOnEveryCallAgainstTheCachedMetadata)
{
    serve_fixtures();
    // One minute short of the limit, so the small step that follows crosses it while the cached
    // metadata is still in use.
    clock.set(SNAPSHOT_TIME + 59 * 60);
    const auto records = provider.fetch_candidates(1000.0);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].market_snapshot_age_minutes, 59);

    // The metadata is now 120 seconds old in the cache, but the snapshot it describes is 61
    // minutes old. Keeping the age worked out on the first call would let this one through.
    clock.advance(120);
    EXPECT_EQ(failure_of([&] { provider.fetch_candidates(1000.0); }), stale_message(61));
    EXPECT_EQ(server.requests_to(META_PATH).size(), 1u) << "the metadata is kept 180 seconds";
    EXPECT_EQ(server.requests_to(SNAPSHOT_PATH).size(), 1u);
}

TEST_F(WhiteMarketTest, MetadataAndSnapshotAreReusedForThreeMinutes)
{
    serve_fixtures();
    // Starts at age zero, so the three minutes that follow come nowhere near the hour's limit and
    // only the cache decides.
    clock.set(SNAPSHOT_TIME);
    provider.fetch_candidates(1000.0);
    // An answer exactly 180 seconds old is still reused; one second more and both files are
    // fetched again.
    clock.advance(180);
    // 5 euros are 6.25 dollars at 0.8, which leaves 3 of the 10 records. The cached snapshot is
    // the full one, so a different limit needs no new request.
    EXPECT_EQ(provider.fetch_candidates(5.0).size(), 3u) << "the cached snapshot, filtered anew";
    EXPECT_EQ(server.requests_to(META_PATH).size(), 1u);
    EXPECT_EQ(server.requests_to(SNAPSHOT_PATH).size(), 1u);
    clock.advance(1);
    provider.fetch_candidates(5.0);
    EXPECT_EQ(server.requests_to(META_PATH).size(), 2u);
    EXPECT_EQ(server.requests_to(SNAPSHOT_PATH).size(), 2u);
}

TEST_F(WhiteMarketTest, Failures)
{
    const std::string snapshot = test::fixture("markets/white_market/snapshot.json");
    const std::string metadata = test::fixture("markets/white_market/meta.json");
    struct Case
    {
        const char* label;
        int meta_status;
        std::string meta_body;
        int snapshot_status;
        std::string snapshot_body;
        std::string expected;
    };
    // The metadata cases come with a good snapshot, so their error can come only from the
    // metadata. A number is refused as data_as_of even where it equals the right moment in
    // seconds, while a text without a zone is accepted. An empty list of items is no failure, but
    // an object or null in its place is.
    const std::vector<Case> cases = {
        {"metadata a list", 200, "[]", 200, snapshot, NO_METADATA},
        {"metadata a text", 200, R"("2024-05-06T12:00:00Z")", 200, snapshot, NO_METADATA},
        {"no time", 200, "{}", 200, snapshot, NO_SNAPSHOT_TIME},
        {"null time", 200, R"({"data_as_of": null})", 200, snapshot, NO_SNAPSHOT_TIME},
        {"no date", 200, R"({"data_as_of": "yesterday"})", 200, snapshot, NO_SNAPSHOT_TIME},
        {"time as a number", 200, R"({"data_as_of": 1714996800})", 200, snapshot, NO_SNAPSHOT_TIME},
        {"time without zone", 200, R"({"data_as_of": "2024-05-06T12:00:00"})", 200, snapshot, "no error"},
        {"metadata rate limited", 429, "{}", 200, snapshot,
         "RuntimeError: White.Market временно ограничил запросы (HTTP 429)."},
        {"metadata server error", 502, "{}", 200, snapshot,
         "HttpStatusError: HTTP 502 for " + server.base_url() + META_PATH},
        {"snapshot rate limited", 200, metadata, 429, "[]",
         "RuntimeError: White.Market временно ограничил запросы (HTTP 429)."},
        {"snapshot not JSON", 200, metadata, 200, "[{\"market_hash_name\": ",
         "InvalidJsonError: White.Market вернул ответ, который не является JSON: " + server.base_url() + SNAPSHOT_PATH},
        {"snapshot an object", 200, metadata, 200, R"({"items": []})", UNKNOWN_FORMAT},
        {"snapshot null", 200, metadata, 200, "null", UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Good metadata or a good snapshot kept from an earlier case would hide the failure
        // declared next.
        PublicJsonCache::shared().clear();
        server.on("GET", META_PATH).respond(c.meta_status, c.meta_body);
        server.on("GET", SNAPSHOT_PATH).respond(c.snapshot_status, c.snapshot_body);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(1000.0); }), c.expected);
    }
}

TEST_F(WhiteMarketTest, OddItemsAreSkippedWithoutFailing)
{
    const std::string metadata = test::fixture("markets/white_market/meta.json");
    struct Case
    {
        std::string body;
        std::size_t records;
    };
    // A name is dropped when it comes with two different usable paint indexes. Among the seven
    // items named "A" only 44 is one, so all seven stay. The name 1337 has 1 and 2, so both of its
    // items go, and 42 with its single index is the one record left.
    const std::vector<Case> cases = {
        {"[]", 0},
        {R"([1, "a", null, true, [], {}])", 0},
        {R"([{"market_hash_name": "A", "price": "NaN"}, {"market_hash_name": "A", "price": true}])", 0},
        {R"([{"market_hash_name": "A", "price": 1e308}, {"market_hash_name": "A", "price": "-3"}])", 0},
        {R"([{"market_hash_name": null, "price": 1}, {"market_hash_name": ["A"], "price": 1}])", 0},
        {R"([{"market_hash_name": "A", "price": {"value": "1,5"}, "count": "many", "market_product_link": 7}])", 1},
        {R"([{"market_hash_name": "A", "price": 1, "count": null, "market_product_count": 9}])", 1},
        // Paint indexes of every odd kind: none of them makes the name ambiguous.
        {R"([{"market_hash_name": "A", "price": 1, "paint_index": [1]},
             {"market_hash_name": "A", "price": 1, "paint_index": {"id": 2}},
             {"market_hash_name": "A", "price": 1, "paint_index": true},
             {"market_hash_name": "A", "price": 1, "paint_index": " 0 "},
             {"market_hash_name": "A", "price": 1, "paint_index": 0.0},
             {"market_hash_name": "A", "price": 1, "paint_index": ""},
             {"market_hash_name": "A", "price": 1, "paint_index": 44}])",
         7},
        // A name written as a number is still a name, and ambiguous like any other.
        {R"([{"market_hash_name": 1337, "price": 1, "paint_index": 1},
             {"market_hash_name": 1337, "price": 1, "paint_index": 2},
             {"market_hash_name": 42, "price": 1, "paint_index": 2}])",
         1},
    };
    // Puts the snapshot's age at zero, so only the item bodies decide the outcome.
    clock.set(SNAPSHOT_TIME);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        PublicJsonCache::shared().clear();
        serve(metadata, c.body);
        const auto records = provider.fetch_candidates(100.0);
        ASSERT_EQ(records.size(), c.records);
        for (const auto& record : records) {
            // A count that is missing or is text such as "many" still gives at least one item.
            EXPECT_GE(*record.available_quantity, 1);
            // No item in the table has a usable link, the number 7 included, so each record points
            // to the market's own page.
            EXPECT_EQ(record.market_url, "https://white.market/");
        }
    }
}

} // namespace
} // namespace vintrel
