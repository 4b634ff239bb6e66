/*
 * Checks the Skinport provider against a loopback server that answers with Brotli-compressed item
 * lists. The fixture resets the shared response cache and currency converter around each test; a
 * test registers an answer, calls fetch_candidates and looks at the records, the error text or the
 * number of requests. HTTP errors and broken JSON must fail, while valid JSON of an odd shape only
 * yields fewer records or none. The clock is moved by hand to check how long a list is reused.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/skinport.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// Records carry this as the time of their rate, so a comparison through record needs a clock that
// has not been moved.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* ITEMS_PATH = "/v1/items";

// Gives the exception type and message as one text, or "no error", so tables can hold the expected
// outcome as a string.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// Keeps the order of the records, so comparisons check that too. A record without a name shows up
// as a marker instead of disappearing from the list.
std::vector<std::string> names_of(const std::vector<Candidate>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.name.value_or("<none>"));
    }
    return names;
}

// The request asks for euros, so both prices are the same and the rate is 1.0. The listed quantity
// appears twice, as volume and as available quantity.
json record(const std::string& name, double price, std::int64_t quantity, const std::string& market_url)
{
    return {{"name", name},
            {"marketplace", "Skinport"},
            {"buy_price", price},
            {"volume", quantity},
            {"available_quantity", quantity},
            {"depth_mode", "aggregate_min"},
            {"market_url", market_url},
            {"original_buy_price", price},
            {"original_currency", "EUR"},
            {"currency_rate_to_eur", 1.0},
            {"currency_rate_source", "Нативная цена EUR"},
            {"currency_rate_updated_at", NOW}};
}

class SkinportTest : public ::testing::Test
{
protected:
    // The constructor body runs after the members are built and the destructor body before they
    // are destroyed. Both resets therefore happen while the data directory and the clock of this
    // test exist.
    SkinportTest()
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }
    ~SkinportTest() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    // The status can be an error as well, so failures arrive with the same compression and content
    // type as a normal list.
    void serve_items(const std::string& body, int status = 200)
    {
        server.on("GET", ITEMS_PATH).respond(status, body, {{"Content-Type", "application/json"}}).brotli();
    }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("skinport_api");
    // Currency rate requests are directed to the loopback server too. No test here registers an
    // answer for them, since prices in euros need no conversion.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    // Closed before the server goes, so that it need not wait for idle connections.
    HttpClient client;
    // Refers to the client above, so it has to be declared after it.
    SkinportProvider provider {client};
};

TEST_F(SkinportTest, ItemListIsAskedCompressedAndGivesOneRecordPerListedItem)
{
    server.on("GET", ITEMS_PATH)
        .expect_query({{"app_id", "730"}, {"currency", "EUR"}, {"tradable", "1"}})
        .expect_header("Accept-Encoding", "br")
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, test::fixture("markets/skinport/items.json"), {{"Content-Type", "application/json"}})
        .brotli();

    // The maximum is set to exactly the price of the dearest item, which shows that the limit is
    // inclusive.
    const auto records = provider.fetch_candidates(1489.0);

    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());
    ASSERT_EQ(server.requests_to(ITEMS_PATH).size(), 1u);
    // Skipped: quantity 0, missing or unreadable; price null, negative or no number;
    // no name or an empty one; entries that are no objects.
    ASSERT_EQ(names_of(records),
              (std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "Kilowatt Case", "Sticker | Crown (Foil)",
                                         "★ Karambit | Fade (Factory New)"}));
    // The link is taken from the item page if there is one, then from the market page, and
    // otherwise built as a search for the name. The records below go through these three steps in
    // turn.
    EXPECT_EQ(
        json(records[0]),
        record("AK-47 | Redline (Field-Tested)", 11.42, 318, "https://skinport.com/item/ak-47-redline-field-tested"));
    // Price and quantity as text; only a market page.
    EXPECT_EQ(json(records[1]),
              record("Kilowatt Case", 0.92, 41873, "https://skinport.com/market?item=Kilowatt%20Case"));
    // An empty item page counts as none, and a fractional quantity is cut off.
    EXPECT_EQ(
        json(records[2]),
        record("Sticker | Crown (Foil)", 20.0, 3, "https://skinport.com/market?search=Sticker+%7C+Crown+%28Foil%29"));
    // A price equal to the maximum is kept.
    EXPECT_EQ(records[3].buy_price, 1489.0);
    // The star is encoded as its three UTF-8 bytes, the blanks as plus signs.
    EXPECT_EQ(records[3].market_url,
              "https://skinport.com/market?search=%E2%98%85+Karambit+%7C+Fade+%28Factory+New%29");

    // The lower maximum drops the item at 1489.0 but keeps the sticker, whose price is exactly
    // 20.0.
    EXPECT_EQ(names_of(provider.fetch_candidates(20.0)),
              (std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "Kilowatt Case", "Sticker | Crown (Foil)"}));
}

TEST_F(SkinportTest, ItemListIsReusedForFiveMinutes)
{
    serve_items(test::fixture("markets/skinport/items.json"));

    EXPECT_EQ(provider.fetch_candidates(2000.0).size(), 4u);
    // A list that is exactly 300 seconds old is still used. Reading it does not renew it, so one
    // more second is enough to cause the second request.
    clock.advance(300.0);
    EXPECT_EQ(provider.fetch_candidates(2000.0).size(), 4u);
    EXPECT_EQ(server.requests_to(ITEMS_PATH).size(), 1u);
    clock.advance(1.0);
    provider.fetch_candidates(2000.0);
    EXPECT_EQ(server.requests_to(ITEMS_PATH).size(), 2u);
}

// A 429 has its own message, other error statuses give the general HTTP error, and a 200 with an
// unreadable body is reported as invalid JSON. In the two status cases the body is a valid empty
// list, so the status has to be checked before the body is used.
TEST_F(SkinportTest, ItemListFailures)
{
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        std::string expected;
    };
    // In the last case the byte C3 opens a two-byte UTF-8 character, but 28 is a plain bracket and
    // cannot continue it. Such a body must be refused as a whole.
    const std::vector<Case> cases = {
        {"rate limited", 429, "[]", "RuntimeError: Skinport временно ограничил запросы (HTTP 429)."},
        {"server error", 503, "[]", "HttpStatusError: HTTP 503 for " + server.base_url() + ITEMS_PATH},
        {"not JSON", 200, "<html>Cloudflare</html>",
         "InvalidJsonError: Skinport вернул ответ, который не является JSON: " + server.base_url() + ITEMS_PATH},
        {"truncated", 200, R"([{"market_hash_name": "Kilowatt Case", "min_price": 0.9)",
         "InvalidJsonError: Skinport вернул ответ, который не является JSON: " + server.base_url() + ITEMS_PATH},
        {"invalid UTF-8", 200, "[{\"market_hash_name\": \"Kilowatt \xC3\x28\", \"min_price\": 1, \"quantity\": 1}]",
         "InvalidJsonError: Skinport вернул ответ, который не является JSON: " + server.base_url() + ITEMS_PATH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PublicJsonCache::shared().clear();
        serve_items(c.body, c.status);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(100.0); }), c.expected);
    }
}

// Here a body that is no list counts as an empty one. Each odd entry is dropped on its own without
// raising an error.
TEST_F(SkinportTest, OddItemListsYieldNoRecordsWithoutFailing)
{
    // 1e308 is above the maximum, and 1e-400 is too small for a double and becomes zero. NaN and
    // -Infinity are not usable prices even where a parser accepts them as text. A comma is not
    // read as a decimal point. A quantity of 0.5 is cut to 0, the text 1.5 is no whole number, and
    // both 1e300 and the row of twenty nines exceed 64 bits.
    const std::vector<std::string> bodies = {
        "{}",
        R"({"items": [{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": 1}]})",
        "null",
        "\"Kilowatt Case\"",
        "17",
        "[]",
        "[1, \"a\", null, true, [], {}]",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1e308, "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": "1e-400", "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": "NaN", "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": "-Infinity", "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": "0,92", "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": {"price": 1}, "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": true, "quantity": 1}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": -3}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": 0.5}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": 1e300}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": "1.5"}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": "99999999999999999999"}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": [1]}])",
        R"([{"market_hash_name": "Kilowatt Case", "min_price": 1, "quantity": true}])",
        R"([{"market_hash_name": {"en": "Kilowatt Case"}, "min_price": 1, "quantity": 1}])",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        // Needed so that each body is really fetched and not replaced by a list kept from the case
        // before.
        PublicJsonCache::shared().clear();
        serve_items(body);
        EXPECT_TRUE(provider.fetch_candidates(100.0).empty());
    }
}

// Numbers given as text may have blanks around them or a leading plus sign, and a page field that
// is no text is treated as missing.
TEST_F(SkinportTest, OddButReadableEntriesAreKept)
{
    serve_items(R"([
        {"market_hash_name": "A Case", "min_price": 1, "quantity": " 7 "},
        {"market_hash_name": "B Case", "min_price": " 2.50 ", "quantity": "+2"},
        {"market_hash_name": "C Case", "min_price": 3, "quantity": 18446744073709551615},
        {"market_hash_name": "D Case", "min_price": 4, "quantity": 5, "item_page": 17, "market_page": null}
    ])");

    const auto records = provider.fetch_candidates(100.0);

    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].available_quantity, 7);
    EXPECT_EQ(records[1].buy_price, 2.5);
    EXPECT_EQ(records[1].volume, 2);
    // The quantity sent is the largest unsigned 64-bit number, which a plain cast to a signed one
    // would turn into -1. The test asks only that it stays positive and leaves the exact value
    // open.
    EXPECT_GT(*records[2].available_quantity, 0);
    // The item page is a number and the market page is null, so the link falls back to the search.
    EXPECT_EQ(records[3].market_url, "https://skinport.com/market?search=D+Case");
}

} // namespace
} // namespace vintrel
