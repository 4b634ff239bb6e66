/*
 * Drives DMarketProvider end to end against a loopback server that plays both the marketplace and
 * the ECB rate source. The fixture sets the clock, a rate of 0.9 euros per dollar and a key pair
 * from a constant seed; the tests then script the pages and check the requests sent as well as the
 * records returned. General scans and depth scans by item name are both covered, including how
 * cursor paging ends. The response cache, the currency converter and the stored keys live outside
 * the provider object, so the fixture and some tests clear or rewrite them between steps.
 */
#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/dmarket.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

constexpr double NOW = 1'700'000'000.0;
constexpr const char* OFFERS_PATH = "/marketplace-api/v2/offers";

constexpr const char* KEYS_MISSING
    = "MarketError: Нужны Public Key и Secret Key. Откройте Настройки → Настройки маркетов.";
constexpr const char* KEYS_REJECTED = "MarketError: DMarket отклонил API-ключи или подпись запроса.";
constexpr const char* RATE_LIMITED = "MarketError: DMarket временно ограничил запросы (HTTP 429).";

std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

std::string to_hex(const unsigned char* bytes, std::size_t size)
{
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// Prices are given in cents and records hold dollars and euros: 100 becomes 1.00 dollar and, at
// the rate of the fixture, 0.90 euros.
json offer(const std::string& title, int cents)
{
    return {{"attributes", {{"title", title}}}, {"priceCents", cents}};
}

json page(json items, const std::string& cursor)
{
    return {{"items", std::move(items)}, {"cursor", cursor}};
}

// A first-page request has no cursor parameter and yields "", so handlers can tell the pages apart
// by this value alone.
std::string cursor_of(const test::ReceivedRequest& request)
{
    for (const auto& [name, value] : request.query) {
        if (name == "cursor") {
            return value;
        }
    }
    return "";
}

class DMarketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed {};
        seed.fill(7);
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret {};
        crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
        public_hex = to_hex(public_key.data(), public_key.size());
        secret_hex = to_hex(secret.data(), secret.size());

        PublicJsonCache::shared().clear();
        // 0.9 euros per dollar, fetched "now": no rate request is needed.
        data.write("currency_rates.json", R"({"usd_to_eur": "0.9", "updated_at": 1700000000, "source": "ЕЦБ"})");
        // The converter is a shared object that outlives a test. It is reset after the file is
        // written, so that its next use starts from this rate and not from one left by the
        // previous test.
        CurrencyConverter::shared().reset_for_tests();
        save_api_keys(
            {{DMARKET_PUBLIC_API_KEY, SecretString(public_hex)}, {DMARKET_SECRET_API_KEY, SecretString(secret_hex)}});
    }
    // gtest runs this before the members are destroyed. Clearing the shared objects here keeps
    // records and rates of this test from reaching tests that do not use the fixture.
    void TearDown() override
    {
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
    }

    std::vector<std::string> cursors_sent() const
    {
        std::vector<std::string> cursors;
        for (const auto& request : server.requests_to(OFFERS_PATH)) {
            cursors.push_back(cursor_of(request));
        }
        return cursors;
    }

    ManualClock clock {NOW};
    test::TempDataDir data;
    test::LoopbackServer server;
    // The two endpoints are initialised through `server`, so it has to be declared above them;
    // being destroyed in reverse order, they also go before it does.
    test::ScopedEndpoint api = server.serve_as("dmarket_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key {};
    std::string public_hex;
    std::string secret_hex;
    DMarketProvider provider;
};

TEST_F(DMarketTest, GeneralScanSignsTheQueryItSends)
{
    const std::string query = "gameId=a8db&priceTo=500&orderBy=price&orderDir=asc&limit=100";
    server.on("GET", OFFERS_PATH)
        .expect_query(
            {{"gameId", "a8db"}, {"priceTo", "500"}, {"orderBy", "price"}, {"orderDir", "asc"}, {"limit", "100"}})
        .expect_raw_query(query)
        .expect_header("X-Api-Key", public_hex)
        .expect_header("X-Sign-Date", "1700000000")
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond_json(page(json::array(), ""));

    // 4.5 euros are 5 dollars at 0.9 euros per dollar.
    EXPECT_TRUE(provider.fetch_candidates(4.5).empty());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string sign = requests[0].header("X-Request-Sign").value_or("");
    ASSERT_TRUE(sign.starts_with("dmar ed25519 "));
    const std::string hex = sign.substr(13);
    EXPECT_EQ(hex.size(), 128u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::array<unsigned char, crypto_sign_BYTES> signature {};
    ASSERT_EQ(sodium_hex2bin(signature.data(), signature.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr), 0);
    const std::string message = std::string("GET/marketplace-api/v2/offers?") + query + "1700000000";
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), public_key.data()),
              0);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

TEST_F(DMarketTest, OffersBecomeExactRecords)
{
    server.on("GET", OFFERS_PATH).respond(200, test::fixture("markets/dmarket/offers.json"));

    // 20 euros at 0.9 are 22.22 dollars. The server returns its whole file whatever priceTo says,
    // so dearer offers have to be dropped by the provider itself.
    const auto records = provider.fetch_candidates(20.0);

    // Builds the full expected record, with `price` in euros and `dollars` as offered. For the
    // second offer 19.99 * 0.9 gives 17.991, which shows that euros are not rounded to cents.
    const auto record = [](const std::string& name, double price, double dollars, const std::string& url) {
        return json {{"name", name},
                     {"marketplace", "DMarket"},
                     {"buy_price", price},
                     {"volume", 1},
                     {"available_quantity", 1},
                     {"depth_mode", "exact"},
                     {"market_url", url},
                     {"original_buy_price", dollars},
                     {"original_currency", "USD"},
                     {"currency_rate_to_eur", 0.9},
                     {"currency_rate_source", "ЕЦБ"},
                     {"currency_rate_updated_at", NOW}};
    };
    // Locked offers, offers without attributes, title or readable price, and offers above
    // the maximum are left out.
    const json expected = {
        record("Recoil Case", 9.0, 10.0, "https://dmarket.com/ingame-items/item-list/csgo-skins?title=Recoil+Case"),
        record("AK-47 | Redline (Field-Tested)", 17.991, 19.99,
               "https://dmarket.com/ingame-items/item-list/csgo-skins?title=AK-47+%7C+Redline+%28Field-Tested%29"),
    };
    EXPECT_EQ(json(records), expected);
}

// Each row scripts a chain of pages and lists the cursors that should be sent. Paging goes on
// while the page has offers and its cursor, with blanks trimmed, is non-empty text not yet used in
// this scan, for at most five pages. A malformed page ends the scan without an error, and the
// records gathered so far are returned.
TEST_F(DMarketTest, GeneralScanFollowsTheCursor)
{
    struct Case
    {
        const char* label;
        // The answer to a request with this cursor ("" for the first page).
        std::function<std::string(const std::string&)> answer;
        std::vector<std::string> cursors;
        std::size_t records;
    };
    const auto one_offer = [](const std::string& next) { return page({offer("Item", 100)}, next).dump(); };
    const std::vector<Case> cases = {
        {"until the cursor is empty",
         [&](const std::string& cursor) {
             return one_offer(cursor.empty() ? "c1" : cursor == "c1" ? "c2" : "");
         },
         {"", "c1", "c2"},
         3},
        {"a blank cursor is empty",
         [&](const std::string& cursor) { return one_offer(cursor.empty() ? " c1 " : "  "); },
         {"", "c1"},
         2},
        {"a cursor that repeats", [&](const std::string&) { return one_offer("c1"); }, {"", "c1"}, 2},
        {"a cursor that comes back later",
         [&](const std::string& cursor) { return one_offer(cursor == "c1" ? "c2" : "c1"); },
         {"", "c1", "c2"},
         3},
        {"at most five pages",
         [&](const std::string& cursor) { return one_offer(cursor + "x"); },
         {"", "x", "xx", "xxx", "xxxx"},
         5},
        {"a page without offers",
         [&](const std::string& cursor) { return cursor.empty() ? one_offer("c1") : page(json::array(), "c2").dump(); },
         {"", "c1"},
         1},
        {"a page that is not an object",
         [&](const std::string& cursor) { return cursor.empty() ? one_offer("c1") : std::string("[1, 2]"); },
         {"", "c1"},
         1},
        {"offers that are not a list",
         [&](const std::string& cursor) {
             return cursor.empty() ? one_offer("c1") : json {{"items", {{"a", 1}}}, {"cursor", "c2"}}.dump();
         },
         {"", "c1"},
         1},
        {"a cursor that is not text",
         [&](const std::string&) {
             // The offer still counts although the cursor is an array; just the paging ends.
             return json {{"items", {offer("Item", 100)}}, {"cursor", json::array()}}.dump();
         },
         {""},
         1},
    };
    for (const auto& c : cases) {
        server.clear_requests();
        server.on("GET", OFFERS_PATH).handle([&c](const test::ReceivedRequest& request) {
            return test::Reply(200, c.answer(cursor_of(request)));
        });
        // The same call is repeated for each row with no cache cleared, so a general scan answered
        // from memory would leave cursors_sent() empty and fail.
        const auto records = provider.fetch_candidates(20.0);
        EXPECT_EQ(cursors_sent(), c.cursors) << c.label;
        EXPECT_EQ(records.size(), c.records) << c.label;
    }
}

TEST_F(DMarketTest, CursorIsTheLastParameter)
{
    server.on("GET", OFFERS_PATH).handle([](const test::ReceivedRequest& request) {
        return test::Reply(200, page({offer("Item", 100)}, cursor_of(request).empty() ? "a b/c" : "").dump());
    });
    // A target of 120 exceeds the 100 offers of one request, which permits the second page needed
    // to see a cursor. The cursor "a b/c" is encoded like other values, as a+b%2Fc.
    provider.fetch_case_depth(20.0, {"Item"}, 120);
    const auto requests = server.requests_to(OFFERS_PATH);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw_query,
              "gameId=a8db&title=Item&priceTo=2222&orderBy=price&orderDir=asc&limit=100&cursor=a+b%2Fc");
}

TEST_F(DMarketTest, FailuresEndTheWholeCall)
{
    struct Case
    {
        int status;
        std::string body;
        std::string outcome;
    };
    const std::string address = server.base_url() + OFFERS_PATH;
    // Rejected keys (401, 403) and rate limiting (429) get messages of their own; the other error
    // statuses here keep the HTTP error. The last row pairs status 200 with a cut-off body, so the
    // failure has to come from parsing.
    const std::vector<Case> cases = {
        {401, "{}", KEYS_REJECTED},
        {403, "{}", KEYS_REJECTED},
        {429, "{}", RATE_LIMITED},
        {500, "{}", "HttpStatusError: HTTP 500 for " + address},
        {400, "{}", "HttpStatusError: HTTP 400 for " + address},
        {200, "{\"items\": [", "InvalidJsonError: DMarket вернул ответ, который не является JSON: " + address},
    };
    for (const auto& c : cases) {
        // The failure comes on the second page: the first page's offers go with it.
        server.on("GET", OFFERS_PATH)
            .respond_sequence(
                {test::Reply(200, page({offer("Item", 100)}, "c1").dump()), test::Reply(c.status, c.body)});
        const auto general = failure_of([&] { provider.fetch_candidates(20.0); });
        EXPECT_EQ(general, c.outcome) << c.status;
        server.on("GET", OFFERS_PATH)
            .respond_sequence(
                {test::Reply(200, page({offer("A Case", 100)}, "").dump()), test::Reply(c.status, c.body)});
        // A target of 1 allows a single page for each name, so the first reply goes to "A Case"
        // and the failing one to "B Case".
        const auto depth = failure_of([&] { provider.fetch_case_depth(20.0, {"A Case", "B Case"}, 1); });
        EXPECT_EQ(depth, c.outcome) << c.status;
        for (const auto& text : {general, depth}) {
            EXPECT_EQ(text.find(secret_hex.substr(0, 16)), std::string::npos);
            EXPECT_EQ(text.find(public_hex.substr(0, 16)), std::string::npos);
        }
        // Depth records are cached. If "A Case" were answered from the cache in the next row, "B
        // Case" would take the first scripted reply and the failure would not be reached.
        PublicJsonCache::shared().clear();
    }
}

TEST_F(DMarketTest, KeysAreCheckedBeforeAnyRequest)
{
    server.on("GET", OFFERS_PATH).respond_json(page(json::array(), ""));
    struct Case
    {
        const char* label;
        std::string public_key;
        std::string secret_key;
        std::string outcome;
    };
    // The key of 64 a's is well-formed hex of a permitted length, so it gets past the format
    // checks and fails because it does not belong to the public key.
    const std::vector<Case> cases = {
        {"no keys", "", "", KEYS_MISSING},
        {"no secret key", public_hex, "", KEYS_MISSING},
        {"secret key of 96 digits", public_hex, secret_hex.substr(0, 96),
         "MarketError: Secret Key DMarket должен содержать 64 или 128 символов."},
        {"secret key of another pair", public_hex, std::string(64, 'a'),
         "MarketError: Public Key и Secret Key DMarket не образуют одну пару."},
        {"not hex", "x" + public_hex.substr(1), secret_hex,
         "MarketError: Ключи DMarket должны состоять из шестнадцатеричных символов."},
    };
    for (const auto& c : cases) {
        ApiKeys keys;
        if (!c.public_key.empty()) {
            keys[DMARKET_PUBLIC_API_KEY] = SecretString(c.public_key);
        }
        if (!c.secret_key.empty()) {
            keys[DMARKET_SECRET_API_KEY] = SecretString(c.secret_key);
        }
        // This replaces the whole stored set: in the first row `keys` is empty, and the pair
        // stored by SetUp has to be gone for KEYS_MISSING to appear.
        save_api_keys(keys);
        EXPECT_EQ(failure_of([&] { provider.fetch_candidates(20.0); }), c.outcome) << c.label;
        EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {"A Case"}, 3); }), c.outcome) << c.label;
    }
    EXPECT_TRUE(server.requests().empty());

    // Stored in upper case with blanks around, the keys still work and go out in lower case.
    save_api_keys({{DMARKET_PUBLIC_API_KEY,
                    SecretString(" " +
                                 [&] {
                                     std::string upper = public_hex;
                                     for (char& ch : upper) {
                                         ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                     }
                                     return upper;
                                 }()
                                 + " ")},
                   {DMARKET_SECRET_API_KEY, SecretString(secret_hex)}});
    provider.fetch_candidates(20.0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-Api-Key"), public_hex);
}

// The target decides both numbers. The limit is the target held between 1 and 100, and the pages
// are as many as are needed at 100 offers each, at least one and at most five: 120 gives 2, 250
// gives 3, and 1000 gives 5 instead of 10.
TEST_F(DMarketTest, DepthPagesFollowTheTarget)
{
    struct Case
    {
        int target;
        const char* limit;
        std::size_t pages;
    };
    // Every page offers other items only, so only the page count ends the paging.
    server.on("GET", OFFERS_PATH).handle([](const test::ReceivedRequest& request) {
        // Titles have to match in full, so "Clutch Case Key" yields nothing for "Clutch Case". The
        // cursor grows from n to nn to nnn, because a repeated one could end the paging early.
        return test::Reply(200, page({offer("Clutch Case Key", 100)}, cursor_of(request) + "n").dump());
    });
    for (const auto& c : {Case {1, "1", 1}, Case {0, "1", 1}, Case {-2, "1", 1}, Case {7, "7", 1}, Case {100, "100", 1},
                          Case {120, "100", 2}, Case {250, "100", 3}, Case {1000, "100", 5}}) {
        server.clear_requests();
        PublicJsonCache::shared().clear();
        EXPECT_TRUE(provider.fetch_case_depth(20.0, {"Clutch Case"}, c.target).empty());
        const auto requests = server.requests_to(OFFERS_PATH);
        ASSERT_EQ(requests.size(), c.pages) << c.target;
        EXPECT_EQ(requests[0].query,
                  (QueryParams {{"gameId", "a8db"},
                                {"title", "Clutch Case"},
                                {"priceTo", "2222"},
                                {"orderBy", "price"},
                                {"orderDir", "asc"},
                                {"limit", c.limit}}))
            << c.target;
    }
}

TEST_F(DMarketTest, DepthStopsAtTheTargetAndCutsToIt)
{
    // 150 matching offers a page: a target of 250 is met on the second of its three pages.
    server.on("GET", OFFERS_PATH).handle([](const test::ReceivedRequest& request) {
        json items = json::array();
        for (int i = 0; i < 150; ++i) {
            items.push_back(offer("Clutch Case", 100 + i));
        }
        return test::Reply(200, page(std::move(items), cursor_of(request) + "n").dump());
    });
    const auto records = provider.fetch_case_depth(20.0, {"Clutch Case"}, 250);
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(records.size(), 250u);
    // Record 250 is the 100th offer of the second page: 100 + 99 = 199 cents, or 1.99 dollars. The
    // cut therefore drops the tail and leaves the received order alone.
    EXPECT_EQ(records.back().original_buy_price, 1.99);
}

TEST_F(DMarketTest, DepthKeepsOnlyTheNamedItemsUnlocked)
{
    server.on("GET", OFFERS_PATH).handle([](const test::ReceivedRequest& request) {
        const std::string title = request.query.size() > 1 ? request.query[1].second : "";
        // Of the four offers, the first has a longer title and the third is locked, so 200 and 400
        // cents remain for each name.
        json items = {offer(title + " Key", 50), offer(title, 200), offer(title, 300), offer(title, 400)};
        items[2]["locked"] = true;
        return test::Reply(200, page(std::move(items), "").dump());
    });

    // The names are given out of order with an empty one between them. The empty name causes no
    // request, and the others are asked for in alphabetical order.
    const auto records = provider.fetch_case_depth(20.0, {"Recoil Case", "", "Clutch Case"}, 5);

    std::vector<std::string> titles;
    for (const auto& request : server.requests_to(OFFERS_PATH)) {
        titles.push_back(request.query[1].second);
    }
    EXPECT_EQ(titles, (std::vector<std::string> {"Clutch Case", "Recoil Case"}));
    std::vector<std::string> offers;
    for (const auto& record : records) {
        offers.push_back(*record.name + " " + std::to_string(*record.original_buy_price));
    }
    EXPECT_EQ(offers,
              (std::vector<std::string> {"Clutch Case 2.000000", "Clutch Case 4.000000", "Recoil Case 2.000000",
                                         "Recoil Case 4.000000"}));
}

TEST_F(DMarketTest, DepthRecordsAreKeptForAMinute)
{
    server.on("GET", OFFERS_PATH).respond_json(page({offer("Clutch Case", 100), offer("Clutch Case", 120)}, ""));
    const auto first = provider.fetch_case_depth(20.0, {"Clutch Case"}, 5);
    // Exactly 60 seconds is still within the lifetime; the further second at the end of the test
    // makes it 61 and causes a new request.
    clock.advance(60.0);
    const auto second = provider.fetch_case_depth(20.0, {"Clutch Case"}, 5);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(json(second), json(first));
    ASSERT_EQ(second.size(), 2u);

    // Target and maximum price are both part of what identifies kept records, so changing either
    // one costs a request: 1 + 2 = 3.
    provider.fetch_case_depth(20.0, {"Clutch Case"}, 6);
    provider.fetch_case_depth(20.5, {"Clutch Case"}, 5);
    EXPECT_EQ(server.requests().size(), 3u);
    clock.advance(1.0);
    provider.fetch_case_depth(20.0, {"Clutch Case"}, 5);
    EXPECT_EQ(server.requests().size(), 4u);

    // No names, no request; missing keys still fail first.
    EXPECT_TRUE(provider.fetch_case_depth(20.0, {""}, 5).empty());
    EXPECT_EQ(server.requests().size(), 4u);
    save_api_keys({});
    // The name list is empty, and still the keys are checked first; otherwise this would return no
    // records without an error.
    EXPECT_EQ(failure_of([&] { provider.fetch_case_depth(20.0, {}, 5); }), KEYS_MISSING);
}

} // namespace
} // namespace vintrel

namespace vintrel {
namespace {

TEST_F(DMarketTest, OnePageIsConvertedThroughOneRate)
{
    // The cached rate is two days old and the ECB fails: every offer used to ask the
    // ECB again. A price nested without end is no price, and no crash.
    data.write("currency_rates.json",
               R"({"usd_to_eur": "0.9", "updated_at": 1699827200, "source": "ЕЦБ", "source_date": "2023-11-10"})");
    // SetUp gave the converter a fresh rate. It has to be reset after the file is rewritten, so
    // that the two-day-old one is what it finds.
    CurrencyConverter::shared().reset_for_tests();
    // The failed update leaves the old rate of 0.9 in use. The single ECB request counted at the
    // end shows that the failure is not retried for each of the ten offers.
    server.on("GET", "/stats/eurofxref/eurofxref-daily.xml").respond(503, "down");
    json items = json::array();
    for (int i = 0; i < 10; ++i) {
        items.push_back(offer("Recoil Case", 100 + i));
    }
    const std::string deep = std::string(30'000, '[') + "100" + std::string(30'000, ']');
    // items.dump() starts with "[", which substr(1) removes, so the ten offers continue the list
    // opened by hand and bring its closing bracket; the last brace closes the object.
    const std::string body = R"({"cursor": "", "items": [{"attributes": {"title": "Clutch Case"}, "priceCents": )"
        + deep + "}, " + items.dump().substr(1) + "}";
    server.on("GET", OFFERS_PATH).respond(200, body);

    const auto records = provider.fetch_candidates(20.0);

    // Ten, not eleven: the offer with the nested price is dropped while the rest of its page
    // survives.
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[0].name, "Recoil Case");
    // The last offer costs 109 cents, and 1.09 * 0.9 is 0.981.
    EXPECT_EQ(records[9].buy_price, 0.981);
    EXPECT_EQ(records[9].original_buy_price, 1.09);
    EXPECT_EQ(server.requests_to("/stats/eurofxref/eurofxref-daily.xml").size(), 1u);
}

} // namespace
} // namespace vintrel
