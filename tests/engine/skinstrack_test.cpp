/*
 * Exercises the Skinstrack client against a loopback server: parsing item documents into euro
 * prices, keeping them in a cache file, falling back to that file, and tracking the request quota.
 * The fixture writes a fixed exchange rate into a temporary data directory, stops the clock at NOW
 * and points the endpoints at the server. Tests then set up the two inputs of a fetch, the age of
 * the cache file and the served answer, and check references, origin, age and request count.
 * Converter and quota are process-wide state, so the fixture resets the converter around its tests
 * and quota checks directly follow the call they judge.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/skinstrack.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vintrel {
namespace {

// The manual clock starts here and the files the tests write are dated from it, so ages come out
// exact and no test depends on the real time.
constexpr double NOW = 1'715'000'000.0;
constexpr double HOUR = 3600.0;
constexpr const char* ITEMS_PATH = "/v2/free/items";
constexpr const char* CACHE_FILE = "skinstrack_steam_cache.json";
constexpr const char* KEY = "free-key-0123";
const std::string KARAMBIT = "★ Karambit | Doppler (Factory New)";

constexpr const char* NO_KEY = "MarketError: Нужен бесплатный API-ключ Skinstrack. Откройте Настройки → API.";
constexpr const char* KEY_REJECTED = "MarketError: Skinstrack отклонил API-ключ.";
constexpr const char* MONTHLY_LIMIT = "MarketError: Skinstrack: исчерпан месячный лимит 50 запросов.";

// Turns an exception into its described text, so that kind and message are compared in one string.
// An action that does not throw yields "no error", which matches none of the expected failures and
// so fails the comparison.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// The references the cached file of these tests holds.
const SkinstrackReferences OLD_REFERENCES = {
    {"Recoil Case", {0.75, 500, "2024-04-01T08:00:00Z"}},
    {KARAMBIT, {900.0, 2, ""}},
};

// Must stay equal, entry by entry, to OLD_REFERENCES: this is the stored form, that one the parsed
// form, and tests that read the cache compare the two.
json old_references_json()
{
    return {{"Recoil Case", {{"price", 0.75}, {"volume", 500}, {"updated_at", "2024-04-01T08:00:00Z"}}},
            {KARAMBIT, {{"price", 900.0}, {"volume", 2}, {"updated_at", ""}}}};
}

// Fixture for the tests that touch the disk, the clock or the network. A test that calls neither
// write_cache() nor a fetch starts with no cache file at all.
class SkinstrackTest : public ::testing::Test
{
protected:
    // The members are already built when the body runs, so the rate file lands in the temporary
    // directory. The reset follows the write so that a rate held from an earlier test cannot be
    // used instead of 0.9.
    SkinstrackTest()
    {
        // A fresh EUR/USD rate of 0.9, so that no test asks the ECB.
        data.write(
            "currency_rates.json",
            json {{"usd_to_eur", "0.9"}, {"updated_at", NOW}, {"source", "ЕЦБ"}, {"source_date", "2024-05-06"}}.dump());
        CurrencyConverter::shared().reset_for_tests();
    }
    // Runs before the members are destroyed, and keeps the 0.9 of this fixture from reaching tests
    // that come later in the same process.
    ~SkinstrackTest() override { CurrencyConverter::shared().reset_for_tests(); }

    fs::path cache_path() const { return data.data_dir() / CACHE_FILE; }

    // Dates the file by its content, not by its modification time: an age of HOUR gives a
    // cached_at of NOW - 3600. A negative age gives a time in the future.
    void write_cache(double age_seconds) const
    {
        data.write(CACHE_FILE, json {{"cached_at", NOW - age_seconds}, {"references", old_references_json()}}.dump());
    }

    // Returns the route so that a test can add expected headers or a delay. Calling it again sets
    // the answer for the requests that follow, which the tests with several cases rely on.
    test::Route serve_items(int status = 200, std::string body = test::fixture("skinstrack/free_items.json"),
                            HeaderList headers = {})
    {
        return server.on("GET", ITEMS_PATH).respond(status, std::move(body), std::move(headers));
    }

    // Counts since the server was built, over all routes set for this path, so a test that serves
    // twice sees the sum.
    std::size_t item_requests() const { return server.requests_to(ITEMS_PATH).size(); }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    // Declared after the server because its initializer calls it; members are built in declaration
    // order and destroyed in reverse, so both endpoints also go before the server does.
    test::ScopedEndpoint skinstrack = server.serve_as("skinstrack_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
};

// The rate is handed in as 0.9, so this test covers the parser alone, without a request or a cache
// file.
TEST_F(SkinstrackTest, TakesTheCheapestSteamRowOfEveryItemInEuros)
{
    const auto references = parse_skinstrack_references(json::parse(test::fixture("skinstrack/free_items.json")), 0.9);

    ASSERT_EQ(references.size(), 4u);
    const auto& recoil = references.at("Recoil Case");
    // Converted prices are compared with a tolerance because the multiplication is done in binary
    // floating point; the Karambit, already in euros, is compared exactly further down.
    EXPECT_NEAR(recoil.price, 0.99, 1e-12);
    // The first of the two cheapest rows, with the larger of its volume and count.
    EXPECT_EQ(recoil.volume, 1234);
    EXPECT_EQ(recoil.updated_at, "2024-05-01T10:00:00Z");
    // Provider compared trimmed and in lower case; the item's currency; the count.
    EXPECT_EQ(references.at(KARAMBIT), (SkinstrackReference {850.5, 3, "2024-05-01T09:30:00Z"}));
    // The row's own currency wins over the item's.
    EXPECT_NEAR(references.at("Sticker | Crown (Foil)").price, 731.25, 1e-9);
    // A later item of the same name replaces the earlier one.
    EXPECT_NEAR(references.at("Fracture Case").price, 0.54, 1e-12);
}

// A rate of 0.0 means that the caller has none. The converter then supplies the 0.9 of the
// fixture's rate file, and the row, which names no currency, counts as dollars: 2 * 0.9 = 1.8.
TEST_F(SkinstrackTest, WithoutARateDollarsGoThroughTheConverter)
{
    const json payload
        = {{"items", {{{"market_hash_name", "Recoil Case"}, {"prices", {{{"provider", "steam"}, {"price", 2}}}}}}}};
    EXPECT_NEAR(parse_skinstrack_references(payload, 0.0).at("Recoil Case").price, 1.8, 1e-12);
}

TEST_F(SkinstrackTest, DocumentsOfTheWrongShapeAreRefused)
{
    // Builds a valid document with one item and one Steam row, so that price or currency is the
    // one thing wrong with it. The price is taken as json to let a case pass an integer or a
    // fraction.
    const auto steam_row = [](const json& price, const char* currency) {
        return json {{"items",
                      {{{"market_hash_name", "Recoil Case"},
                        {"prices", {{{"provider", "steam"}, {"price", price}, {"currency", currency}}}}}}}};
    };
    struct Case
    {
        const char* label;
        json payload;
        std::string expected;
    };
    // In nlohmann's brace syntax a list of pairs that start with a string becomes an object, so
    // "items not a list" holds {"a": 1}. Real lists therefore have to be spelled json::array().
    const std::vector<Case> cases = {
        {"a list", json::array({1, 2}), "MarketError: Skinstrack вернул ответ неизвестного формата."},
        {"a text", "items", "MarketError: Skinstrack вернул ответ неизвестного формата."},
        {"no items", json::object(), "MarketError: Skinstrack не вернул список items."},
        {"items not a list", {{"items", {{"a", 1}}}}, "MarketError: Skinstrack не вернул список items."},
        {"no item at all",
         {{"items", json::array()}},
         "MarketError: Skinstrack не вернул ни одной положительной Steam-цены."},
        {"no positive Steam price", steam_row(0, "USD"),
         "MarketError: Skinstrack не вернул ни одной положительной Steam-цены."},
    };
    for (const auto& c : cases) {
        // The label is printed on a mismatch, because the loop would otherwise not show which
        // document failed.
        EXPECT_EQ(failure_of([&] { parse_skinstrack_references(c.payload, 0.9); }), c.expected) << c.label;
    }
    // A currency the converter does not know fails the whole document.
    EXPECT_EQ(failure_of([&] { parse_skinstrack_references(steam_row(1.0, "GBP"), 0.9); }).rfind("ValueError: ", 0),
              0u);
}

// The route is served although no request is expected: a wrong request would then succeed and show
// up in the count and in from_cache, instead of being hidden by the fallback to the old file.
TEST_F(SkinstrackTest, CacheYoungerThan16HoursIsAnsweredWithoutARequest)
{
    serve_items();
    // The last age is one second below the limit. Together with the next test, which uses exactly
    // 16 hours, it pins the boundary to the second.
    for (const double age : {0.0, 15 * HOUR, 16 * HOUR - 1}) {
        write_cache(age);
        const auto result = fetch_skinstrack_steam_references(false, KEY);
        EXPECT_EQ(result.references, OLD_REFERENCES) << age;
        // Minutes are cut off, not rounded: 16 * 3600 - 1 = 57599 seconds are 959.98 minutes and
        // must be reported as 959.
        EXPECT_EQ(result.age_minutes, static_cast<std::int64_t>(age / 60)) << age;
        EXPECT_TRUE(result.from_cache) << age;
    }
    EXPECT_EQ(item_requests(), 0u);

    // A file written "in the future" (the clock was set back) is simply fresh.
    write_cache(-HOUR);
    // The plain difference would be -60 minutes; the reported age must not fall below 0.
    EXPECT_EQ(fetch_skinstrack_steam_references(false, KEY).age_minutes, 0);
    EXPECT_EQ(item_requests(), 0u);
}

TEST_F(SkinstrackTest, CacheOf16HoursIsRenewed)
{
    // An age equal to the limit already counts as too old, so the limit itself is excluded from
    // the fresh range.
    write_cache(16 * HOUR);
    serve_items()
        .expect_header("X-API-KEY", KEY)
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .expect_raw_query("");

    // Blanks and tabs around the key are stripped before it is sent: the route expects the bare
    // KEY in the header.
    const auto fresh = fetch_skinstrack_steam_references(false, std::string("  ") + KEY + "\t");
    // The streamed front() is evaluated only when the assertion fails, that is when the list has
    // an element, so an empty list is not accessed.
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
    EXPECT_EQ(item_requests(), 1u);
    EXPECT_FALSE(fresh.from_cache);
    EXPECT_EQ(fresh.age_minutes, 0);
    EXPECT_EQ(fresh.references.size(), 4u);
    // The route is given no quota headers, so the remaining count has to come from the body of the
    // answer. A successful fetch must record it as well as the prices.
    EXPECT_EQ(get_skinstrack_quota_status(), (SkinstrackQuotaStatus {50, 12, "server"}));

    // The renewed file answers the next call.
    clock.advance(HOUR);
    // One hour after the renewal the file is 60 minutes old, which also proves that its cached_at
    // was set at the fetch and not carried over from the old file.
    const auto cached = fetch_skinstrack_steam_references(false, KEY);
    EXPECT_EQ(item_requests(), 1u);
    EXPECT_TRUE(cached.from_cache);
    EXPECT_EQ(cached.age_minutes, 60);
    EXPECT_EQ(cached.references, fresh.references);
}

// Guards the single flight rule: with a stale cache, callers that arrive while a request is
// running must wait for it and read its file rather than spend requests of their own.
TEST_F(SkinstrackTest, CallersAtTheSameTimeSpendOneRequest)
{
    write_cache(16 * HOUR);
    // The delay keeps the first answer pending while the other threads arrive; without it the
    // calls could run one after another and the test would prove less.
    serve_items().delay(0.3);
    // Sized before the threads start, so the vector never reallocates under them. Each thread
    // writes its own element, and the results are read after the joins.
    std::vector<SkinstrackFetchResult> results(3);
    std::vector<std::thread> callers;
    for (auto& result : results) {
        callers.emplace_back([&result] { result = fetch_skinstrack_steam_references(false, KEY); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(item_requests(), 1u);
    // Exactly one caller made the request and reports from_cache as false; the other two were
    // answered from the file it wrote.
    EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.from_cache; }), 2);
    for (const auto& result : results) {
        EXPECT_EQ(result.references, results.front().references);
        EXPECT_EQ(result.references.size(), 4u);
    }
}

TEST_F(SkinstrackTest, ForcedRefreshAlwaysAsks)
{
    // One hour is well within the 16 hours, so without the force flag this file would be the
    // answer.
    write_cache(HOUR);
    serve_items();
    const auto result = fetch_skinstrack_steam_references(true, KEY);
    EXPECT_EQ(item_requests(), 1u);
    EXPECT_FALSE(result.from_cache);
    // This name is missing from OLD_REFERENCES, so finding it shows that the references came from
    // the server and not from the file.
    EXPECT_EQ(result.references.count("Fracture Case"), 1u);
}

// Without a key the age limit loses its effect: an old file is better than an error. The error
// appears when the file is missing or a forced refresh rules it out, and a key made of blanks
// counts as none.
TEST_F(SkinstrackTest, WithoutAKey)
{
    serve_items();
    // An old file still serves when no request can be made...
    write_cache(17 * HOUR);
    const auto result = fetch_skinstrack_steam_references();
    EXPECT_EQ(result.references, OLD_REFERENCES);
    // 17 hours are 1020 minutes: the true age is reported, so a caller can tell that the prices
    // are past the limit.
    EXPECT_EQ(result.age_minutes, 1020);
    EXPECT_TRUE(result.from_cache);
    // ...but never for a forced refresh.
    EXPECT_EQ(failure_of([] { fetch_skinstrack_steam_references(true, "   "); }), NO_KEY);

    fs::remove(cache_path());
    EXPECT_EQ(failure_of([] { fetch_skinstrack_steam_references(); }), NO_KEY);
    EXPECT_EQ(item_requests(), 0u);
}

// Both fetches are forced, because the first one writes a fresh file that would otherwise answer
// the second without any header being sent.
TEST_F(SkinstrackTest, StoredKeyIsUsedUnlessOneIsGiven)
{
    save_api_keys({{SKINSTRACK_API_KEY, SecretString("stored-key")}});
    serve_items().expect_header("X-API-KEY", "stored-key");
    fetch_skinstrack_steam_references(true);

    serve_items().expect_header("X-API-KEY", "typed-key");
    fetch_skinstrack_steam_references(true, " typed-key ");
    EXPECT_EQ(item_requests(), 2u);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

// Walks each kind of failed answer through three fetches: without a cache file, with an old one,
// and forced with the old one. The error must surface in the first and third, and the file must
// answer the second.
TEST_F(SkinstrackTest, FailedRequests)
{
    const std::string url = server.base_url() + ITEMS_PATH;
    // The state when an answer reports nothing usable: the default limit of 50, no remaining count
    // and no source.
    const SkinstrackQuotaStatus unknown {50, std::nullopt, ""};
    struct Case
    {
        const char* label;
        int status;
        std::string body;
        HeaderList headers;
        std::string expected;
        SkinstrackQuotaStatus quota;
    };
    // A rejected key leaves the quota unknown even though a header says 7 remain. A document
    // refused for its items still counts, as its "remaining" of 4 is recorded. A 429 sets 0
    // remaining with the limit from the header, while the message keeps its fixed 50.
    const std::vector<Case> cases = {
        {"monthly limit",
         429,
         "{\"error\":\"limit\"}",
         {{"X-RateLimit-Limit", "60"}},
         MONTHLY_LIMIT,
         {60, 0, "server"}},
        // The quota of the answer before is forgotten when the next request starts.
        {"key rejected", 401, "{}", {{"X-Quota-Remaining", "7"}}, KEY_REJECTED, unknown},
        {"key forbidden", 403, "", {}, KEY_REJECTED, unknown},
        {"server error", 503, "busy", {}, "MarketError: Skinstrack недоступен: HTTP 503 for " + url, unknown},
        {"not found", 404, "", {}, "MarketError: Skinstrack недоступен: HTTP 404 for " + url, unknown},
        {"no JSON",
         200,
         "<html>maintenance</html>",
         {},
         "MarketError: Skinstrack недоступен: Skinstrack вернул ответ, который не является JSON: " + url,
         unknown},
        {"empty body",
         200,
         "",
         {},
         "MarketError: Skinstrack недоступен: Skinstrack вернул ответ, который не является JSON: " + url,
         unknown},
        {"wrong shape",
         200,
         "[{\"items\":[]}]",
         {},
         "MarketError: Skinstrack вернул ответ неизвестного формата.",
         unknown},
        {"no items",
         200,
         "{\"items\":null,\"remaining\":4}",
         {},
         "MarketError: Skinstrack не вернул список items.",
         {50, 4, "server"}},
        {"no Steam price",
         200,
         "{\"items\":[{\"market_hash_name\":\"Recoil Case\",\"prices\":[]}]}",
         {},
         "MarketError: Skinstrack не вернул ни одной положительной Steam-цены.",
         unknown},
    };
    for (const auto& c : cases) {
        serve_items(c.status, c.body, c.headers);

        // The case before left its old file behind, and with it the fetch would return references
        // instead of failing.
        fs::remove(cache_path());
        const auto message = failure_of([] { fetch_skinstrack_steam_references(false, KEY); });
        EXPECT_EQ(message, c.expected) << c.label;
        // Error texts may be shown or logged, so the key must not appear in them.
        EXPECT_EQ(message.find(KEY), std::string::npos) << c.label;
        // Has to be checked before the next fetch, since each request replaces the recorded quota.
        EXPECT_EQ(get_skinstrack_quota_status(), c.quota) << c.label;
        // A failed fetch must not leave a file, or the next call would take it for a cache.
        EXPECT_FALSE(fs::exists(cache_path())) << c.label;

        // An old file stands in for the failed request...
        write_cache(40 * HOUR);
        const auto result = fetch_skinstrack_steam_references(false, KEY);
        EXPECT_EQ(result.references, OLD_REFERENCES) << c.label;
        // 40 hours are 2400 minutes; the fallback has no upper age in these cases.
        EXPECT_EQ(result.age_minutes, 2400) << c.label;
        EXPECT_TRUE(result.from_cache) << c.label;
        // ...unless the refresh was forced.
        EXPECT_EQ(failure_of([] { fetch_skinstrack_steam_references(true, KEY); }), c.expected) << c.label;
    }
}

TEST_F(SkinstrackTest, UnreachableServer)
{
    // Taking the address from a server that is then destroyed gives one where nothing listens,
    // without hard-coding a port.
    std::string closed_base;
    {
        test::LoopbackServer gone;
        closed_base = gone.base_url();
    }
    // Overrides the endpoint that the fixture set for the same name, so the fixture's own server
    // is not asked.
    test::ScopedEndpoint nowhere("skinstrack_api", closed_base);

    // Only the beginning is compared, because the rest depends on the address and on the reason
    // the connection failed.
    EXPECT_EQ(failure_of([] {
                  fetch_skinstrack_steam_references(false, KEY);
              }).rfind("MarketError: Skinstrack недоступен: connection to ", 0),
              0u);
    write_cache(20 * HOUR);
    EXPECT_TRUE(fetch_skinstrack_steam_references(false, KEY).from_cache);
}

// Fixes the file byte for byte: no spaces, non-ASCII names unescaped, and entries in byte order.
// The Karambit comes first in the answer but last in the file, as its star starts with a byte
// above any ASCII letter.
TEST_F(SkinstrackTest, CacheFileIsCompactWithNamesAsTheyAre)
{
    const json body
        = {{"items",
            {{{"market_hash_name", KARAMBIT},
              {"prices",
               {{{"provider", "steam"},
                 {"price", 850.5},
                 {"currency", "EUR"},
                 {"volume", 3},
                 {"updated_at", "2024-05-01T10:00:00Z"}}}}},
             {{"market_hash_name", "Recoil Case"}, {"prices", {{{"provider", "steam"}, {"price", 0.5}}}}}}}};
    // Covers both conversions: the row without a currency is stored as 0.5 * 0.9 = 0.45 with
    // volume 0 and an empty time, while the euro row keeps 850.5.
    serve_items(200, body.dump());
    fetch_skinstrack_steam_references(false, KEY);

    EXPECT_EQ(read_file(cache_path()),
              "{\"cached_at\":1715000000.0,\"references\":{"
              "\"Recoil Case\":{\"price\":0.45,\"volume\":0,\"updated_at\":\"\"},"
              "\"★ Karambit | Doppler (Factory New)\":{\"price\":850.5,\"volume\":3,"
              "\"updated_at\":\"2024-05-01T10:00:00Z\"}}}");
    // Replaced in one rename: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data.data_dir())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"currency_rates.json", CACHE_FILE}));
}

// The cache file is written value by value: its text must be the library's dump of the
// whole document, whatever the names and numbers.
TEST(SkinstrackCacheTextTest, IsTheLibrarysDumpOfTheDocument)
{
    // Picks values that a hand-written writer easily gets wrong: quotes and control characters,
    // broken or cut-off UTF-8, an empty name, a very small price, the largest 64-bit volume, and
    // 0.1 + 0.2, which needs 17 digits to read back the same.
    const SkinstrackReferences references = {
        {"Quote \" and \\ back\tslash\n", {1e-7, -3, "2024-05-01T10:00:00Z"}},
        {"\xff broken \xc3", {123456789.125, std::numeric_limits<std::int64_t>::max(), "\x01"}},
        {"★ Karambit | 龍王 (Dragon King)", {850.0, 0, ""}},
        {"", {0.1 + 0.2, 1, "\u2028 \xe2\x82"}},
    };
    // The empty set is included because the separators between entries are where value-by-value
    // writing differs for no entries.
    for (const auto& stored : {references, SkinstrackReferences {}}) {
        for (const double cached_at : {1715000000.0, 1715000000.25, 0.0}) {
            // The ordered type keeps insertion order, so cached_at must be assigned before
            // references to match the file.
            nlohmann::ordered_json payload;
            payload["cached_at"] = cached_at;
            payload["references"] = skinstrack_references_json(stored);
            // The arguments ask for compact output with non-ASCII text left as it is. The replace
            // handler puts U+FFFD in place of invalid UTF-8, where the default handler would
            // throw.
            EXPECT_EQ(skinstrack_cache_text(stored, cached_at),
                      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        }
    }
}

TEST_F(SkinstrackTest, DamagedCacheFileCountsAsMissingAndIsReplaced)
{
    // The binary case passes its length of 4, since a plain literal would end at the zero byte.
    // The cases with a valid cached_at are dated NOW, so their content, not their age, is what
    // disqualifies them.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"not JSON", "{\"cached_at\":1715000000.0,\"references\":{\"Recoil"},
        {"empty", ""},
        {"a list", "[1,2,3]"},
        {"no time", json {{"references", old_references_json()}}.dump()},
        {"time as text", json {{"cached_at", "1715000000"}, {"references", old_references_json()}}.dump()},
        {"no references", json {{"cached_at", NOW}}.dump()},
        {"references as a list", json {{"cached_at", NOW}, {"references", json::array({1})}}.dump()},
        {"no reference", json {{"cached_at", NOW}, {"references", json::object()}}.dump()},
        {"no usable reference",
         json {{"cached_at", NOW}, {"references", {{"Recoil Case", "0.75"}, {"Fracture Case", {{"price", 0}}}}}}
             .dump()},
        {"binary", std::string("\xff\xfe\x00\x01", 4)},
    };
    serve_items();
    for (const auto& [label, bytes] : files) {
        data.write(CACHE_FILE, bytes);
        // Any usable file would be served here, as no key is given; the missing-key error
        // therefore shows that the damaged one counts as no file.
        EXPECT_EQ(failure_of([] { fetch_skinstrack_steam_references(); }), NO_KEY) << label;

        const auto result = fetch_skinstrack_steam_references(false, KEY);
        EXPECT_FALSE(result.from_cache) << label;
        const auto written = json::parse(read_file(cache_path()).value_or(""), nullptr, false);
        // The replacement carries the time of the fetch and the four references of the served
        // fixture, so nothing of the damaged file survives.
        EXPECT_EQ(written.value("cached_at", 0.0), NOW) << label;
        EXPECT_EQ(written["references"].size(), 4u) << label;
    }
}

TEST_F(SkinstrackTest, OnlyUsableEntriesOfTheCacheFileAreTaken)
{
    // Values are read leniently: "0,75" becomes 0.75, "1 234" becomes 1234 and the number 5
    // becomes the text "5". An entry without a price is dropped, while a missing volume or time
    // falls back to 0 or an empty text.
    data.write(CACHE_FILE,
               json {{"cached_at", NOW},
                     {"references",
                      {{"Recoil Case", {{"price", "0,75"}, {"volume", "1 234"}, {"updated_at", 5}}},
                       {"Broken", {{"volume", 3}}},
                       {"Fracture Case", {{"price", 0.4}}}}}}
                   .dump());
    const auto result = fetch_skinstrack_steam_references();
    EXPECT_EQ(result.references,
              (SkinstrackReferences {{"Recoil Case", {0.75, 1234, "5"}}, {"Fracture Case", {0.4, 0, ""}}}));
}

TEST_F(SkinstrackTest, CacheFileThatCannotBeWrittenFailsTheFetch)
{
    // A directory with something in it occupies the path of the cache file, so a file cannot be
    // renamed onto it. The fetch then throws although the server's answer was good.
    fs::create_directories(cache_path() / "occupied");
    serve_items();
    EXPECT_EQ(failure_of([] { fetch_skinstrack_steam_references(false, KEY); }).rfind("SystemError: ", 0), 0u);
}

// Reads the quota from hand-made responses without a server. The cases run on shared state with no
// reset between them, so one that expects no count also proves that the count of the case before
// is gone.
TEST(SkinstrackQuotaTest, ReadFromHeadersAndBody)
{
    struct Case
    {
        const char* label;
        long status;
        // A list of pairs rather than a map, because the order of the headers decides some of the
        // cases.
        std::vector<std::pair<std::string, std::string>> headers;
        json body;
        SkinstrackQuotaStatus expected;
    };
    // A general rate-limit count is taken as the quota only if the limit fits: 49 under 50 counts,
    // 59 under 60 does not. Names that mention a quota or a month count under any limit. The first
    // remaining header with a number decides, so a discarded 59 is not replaced by a later 12.
    const std::vector<Case> cases = {
        {"nothing reported", 200, {}, nullptr, {50, std::nullopt, ""}},
        {"a short-window header alone", 200, {{"x-ratelimit-remaining", "59"}}, nullptr, {50, std::nullopt, ""}},
        {"a short-window header under another limit",
         200,
         {{"X-RateLimit-Remaining", "59"}, {"X-RateLimit-Limit", "60"}},
         nullptr,
         {60, std::nullopt, ""}},
        {"a header under a limit of 50",
         200,
         {{"X-RateLimit-Remaining", "49"}, {"X-RateLimit-Limit", "50"}},
         nullptr,
         {50, 49, "server"}},
        {"a monthly header", 200, {{"X-Monthly-Requests-Remaining", "12 of 50"}}, nullptr, {50, 12, "server"}},
        {"a quota header",
         200,
         {{"X-Quota-Remaining", "7"}, {"X-RateLimit-Limit", "1000"}},
         nullptr,
         {1000, 7, "server"}},
        {"a quota limit header",
         200,
         {{"X-RateLimit-Remaining", "3"}, {"X-Quota-Limit", "100"}},
         nullptr,
         {100, 3, "server"}},
        {"a monthly limit header",
         200,
         {{"RateLimit-Remaining", "8"}, {"X-Rate-Limit-Limit-Month", "45"}},
         nullptr,
         {45, 8, "server"}},
        {"a header without a number is passed over",
         200,
         {{"X-Quota-Remaining", "unknown"}, {"X-Requests-Remaining-Month", "4"}},
         nullptr,
         {50, 4, "server"}},
        {"a header that names no limit", 200, {{"X-Items-Remaining", "5"}}, nullptr, {50, std::nullopt, ""}},
        // The first header in the answer's order counts, whatever its name's place in
        // the alphabet.
        {"the monthly remaining header comes first",
         200,
         {{"X-RateLimit-Remaining-Month", "12"}, {"RateLimit-Remaining", "59"}},
         nullptr,
         {50, 12, "server"}},
        {"the short-window remaining header comes first",
         200,
         {{"X-RateLimit-Remaining", "59"}, {"Quota-Remaining", "12"}},
         nullptr,
         {50, std::nullopt, ""}},
        {"the limit of 50 comes first",
         200,
         {{"X-RateLimit-Remaining", "12"}, {"X-RateLimit-Limit", "50"}, {"RateLimit-Limit", "60"}},
         nullptr,
         {50, 12, "server"}},
        {"the short-window limit comes first",
         200,
         {{"X-RateLimit-Remaining", "12"}, {"X-RateLimit-Limit", "60"}, {"X-Monthly-Quota-Limit", "50"}},
         nullptr,
         {60, std::nullopt, ""}},
        {"the body's usage",
         200,
         {},
         {{"usage", {{"monthly_remaining", 12}, {"monthly_limit", 50}}}},
         {50, 12, "server"}},
        {"the body itself before its members",
         200,
         {},
         {{"remaining", "5 left"}, {"meta", {{"remaining", 9}, {"limit", 70}}}},
         {70, 5, "server"}},
        {"a boolean holds no number",
         200,
         {},
         {{"quota", {{"remaining", true}, {"quota_remaining", 6}}}},
         {50, 6, "server"}},
        {"a negative count is 0", 200, {}, {{"remaining", -3}}, {50, 0, "server"}},
        {"the body's remaining is kept under any limit",
         200,
         {},
         {{"remaining", 30}, {"limit", 1000}},
         {1000, 30, "server"}},
        {"headers win over the body",
         200,
         {{"X-Quota-Remaining", "9"}},
         {{"remaining", 3}, {"limit", 40}},
         {40, 9, "server"}},
        {"a body that is no map", 200, {}, json::array({{{"remaining", 3}}}), {50, std::nullopt, ""}},
        {"429 means none left", 429, {}, nullptr, {50, 0, "server"}},
        {"429 with a short-window header",
         429,
         {{"X-RateLimit-Remaining", "59"}, {"X-RateLimit-Limit", "60"}},
         nullptr,
         {60, 0, "server"}},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        response.status = c.status;
        for (const auto& [name, value] : c.headers) {
            response.headers.emplace(name, value);
        }
        // A null body in the table stands for an answer without a document and is passed as a null
        // pointer, not as a JSON null.
        const auto status = read_skinstrack_quota(response, c.body.is_null() ? nullptr : &c.body);
        EXPECT_EQ(status, c.expected) << c.label;
        // The reader both returns the status and records it for get_skinstrack_quota_status(), so
        // both have to agree.
        EXPECT_EQ(get_skinstrack_quota_status(), c.expected) << c.label;
    }
}

} // namespace
} // namespace vintrel
