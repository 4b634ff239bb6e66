/*
 * Checks how a Steam price is asked for, read, cached and rate limited, using a loopback server
 * and a manual clock. Tests go through outcome(), which flattens a fetch into one string, and then
 * look at the request count to tell a cached or refused answer from a served one. The price cache
 * and the rate limiter are shared by the whole process, so the fixture empties both around each
 * test, and loops that reuse a name clear the cache themselves. Time passes only when a test or a
 * simulated wait moves the clock.
 */
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/steam_price.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"

namespace vintrel {
namespace {

using nlohmann::json;
using test::LoopbackServer;

constexpr const char* PRICE_PATH = "/market/priceoverview/";
const std::string NAME = "★ Karambit | Doppler (Factory New)";

class SteamPriceTest : public ::testing::Test
{
protected:
    // Cached prices, counted requests and a running cool-down would all carry over from the test
    // before; clearing again in TearDown() protects the tests of other suites too.
    void SetUp() override
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
    }
    void TearDown() override
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
    }

    // The outcome as one line: the price and volume, "absent", or the error.
    std::string outcome(const std::string& name = NAME)
    {
        try {
            // An empty result means that Steam answered but gave no usable price, which is kept
            // apart from the errors caught below.
            const auto price = fetch_steam_price(name, client);
            if (!price) {
                return "absent";
            }
            // std::to_string() prints a double with six decimals, which is why the expected texts
            // read like "2.500000 x3".
            return std::to_string(price->price) + " x" + std::to_string(price->volume);
        } catch (const Error& error) {
            return describe_error(error);
        }
    }

    ManualClock clock;
    LoopbackServer server;
    test::ScopedEndpoint steam = server.serve_as("steam_community");
    // Goes before the server, closing its kept-alive connections, so the server stops
    // at once instead of waiting them out.
    HttpClient client;
};

TEST_F(SteamPriceTest, AsksForTheEuroPriceLikeABrowser)
{
    // The query is checked twice: decoded, for its values, and raw, for its order and encoding.
    // Spaces must go out as "+", and the star as the three bytes %E2%98%85.
    server.on("GET", PRICE_PATH)
        .expect_query({{"appid", "730"}, {"currency", "3"}, {"country", "ES"}, {"market_hash_name", NAME}})
        .expect_raw_query("appid=730&currency=3&country=ES&market_hash_name=%E2%98%85+Karambit+%7C+Doppler+%28Factory+"
                          "New%29")
        .expect_header("User-Agent", "Mozilla/5.0")
        .respond_json(
            {{"success", true}, {"lowest_price", "1.234,56€"}, {"volume", "1,024"}, {"median_price", "1.100,--€"}});
    // In the price the dot groups thousands and the comma marks decimals, so "1.234,56€" is
    // 1234.56. In the volume the comma groups thousands, so "1,024" is 1024. The lowest price wins
    // over the median.
    EXPECT_EQ(outcome(), "1234.560000 x1024");
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
}

TEST_F(SteamPriceTest, PriceFromTheAnswer)
{
    struct Case
    {
        const char* label;
        json answer;
        std::string expected;
    };
    // The median steps in when the lowest price is empty or missing, and a missing volume is 0. A
    // zero or unreadable price counts as absent, not as an error.
    const std::vector<Case> cases = {
        {"median when nothing is listed",
         {{"success", true}, {"lowest_price", ""}, {"median_price", "1,05€"}, {"volume", "7"}},
         "1.050000 x7"},
        {"median when the lowest is missing", {{"success", true}, {"median_price", "0,03€"}}, "0.030000 x0"},
        {"whole euros written with dashes", {{"success", true}, {"lowest_price", "3,--€"}}, "3.000000 x0"},
        {"no success", {{"success", false}, {"lowest_price", "1,00€"}}, "absent"},
        {"success must be true itself", {{"success", 1}, {"lowest_price", "1,00€"}}, "absent"},
        {"success missing", {{"lowest_price", "1,00€"}}, "absent"},
        {"no price at all", {{"success", true}, {"volume", "10"}}, "absent"},
        {"unreadable price", {{"success", true}, {"lowest_price", "n/a"}}, "absent"},
        {"zero price", {{"success", true}, {"lowest_price", "0,00€"}}, "absent"},
        {"not an object", json::array({1, 2}), "absent"},
    };
    for (const auto& c : cases) {
        // All cases ask for the same name, so a price cached by one would answer the next without
        // reaching its route.
        SteamPriceCache::shared().clear();
        server.on("GET", PRICE_PATH).respond_json(c.answer);
        EXPECT_EQ(outcome(), c.expected) << c.label;
    }
}

TEST_F(SteamPriceTest, AbsentAnswersAreNotCached)
{
    server.on("GET", PRICE_PATH)
        .respond_sequence({
            {200, json({{"success", false}}).dump()},
            {200, json({{"success", true}, {"lowest_price", "2,50€"}}).dump()},
        });
    EXPECT_EQ(outcome(), "absent");
    EXPECT_FALSE(SteamPriceCache::shared().get(NAME));
    // The second call must reach the server again: had the absent answer been cached, the price of
    // the second reply would not be seen.
    EXPECT_EQ(outcome(), "2.500000 x0");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SteamPriceTest, PricesAreKeptFiveMinutes)
{
    server.on("GET", PRICE_PATH)
        .respond_sequence({
            {200, json({{"success", true}, {"lowest_price", "2,50€"}, {"volume", "3"}}).dump()},
            {200, json({{"success", true}, {"lowest_price", "2,75€"}, {"volume", "4"}}).dump()},
        });
    EXPECT_EQ(outcome(), "2.500000 x3");
    // Exactly 300 seconds still count as fresh; the one second added below makes the entry expire.
    clock.advance(300);
    EXPECT_EQ(outcome(), "2.500000 x3");
    EXPECT_EQ(server.requests().size(), 1u);
    clock.advance(1);
    EXPECT_EQ(outcome(), "2.750000 x4");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SteamPriceTest, FailuresCarryTheirKindAndAreNotCached)
{
    const auto url = server.base_url() + PRICE_PATH;
    server.on("GET", PRICE_PATH).respond(429, "Too Many Requests");
    EXPECT_EQ(outcome(), "RuntimeError: Steam HTTP 429: Too Many Requests");
    // During the cool-down after a 429 the fetch fails without asking, so the 500 below would
    // never be requested if the clock stood still.
    clock.advance(SteamRateLimiter::COOL_DOWN_SECONDS);
    // The body is valid JSON, so the error has to come from the status and not from parsing.
    server.on("GET", PRICE_PATH).respond(500, "null");
    EXPECT_EQ(outcome(), "HttpStatusError: HTTP 500 for " + url);
    server.on("GET", PRICE_PATH).respond(403);
    EXPECT_EQ(outcome(), "HttpStatusError: HTTP 403 for " + url);
    server.on("GET", PRICE_PATH).respond(200, "<html>busy</html>");
    EXPECT_TRUE(outcome().starts_with("InvalidJsonError: "));
    EXPECT_FALSE(SteamPriceCache::shared().get(NAME));
    // Four calls, four requests: a failure is neither retried nor answered from the cache.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(SteamPriceTest, AtMostTwentyRequestsInAnyMinute)
{
    std::mutex mutex;
    std::vector<double> asked_at;
    // The handler runs on the server's side, apart from the test's thread, hence the lock. It
    // notes the manual clock's time at which each request arrived.
    server.on("GET", PRICE_PATH).handle([&](const test::ReceivedRequest&) {
        std::lock_guard lock(mutex);
        asked_at.push_back(clock.now());
        return test::Reply(200, json({{"success", true}, {"lowest_price", "1,00€"}}).dump());
    });
    const double start = clock.now();
    for (int index = 0; index < 45; ++index) {
        // Each name is new, so each call needs a request and counts towards the limit.
        EXPECT_EQ(outcome("Item " + std::to_string(index)), "1.000000 x0");
    }
    // Cached names cost no request and wait for nothing.
    EXPECT_EQ(outcome("Item 3"), "1.000000 x0");

    ASSERT_EQ(asked_at.size(), 45u);
    for (std::size_t index = 0; index < asked_at.size(); ++index) {
        // Integer division gives the expected minute: requests 0 to 19 arrive at 0 seconds, 20 to
        // 39 at 60, and 40 to 44 at 120.
        EXPECT_DOUBLE_EQ(asked_at[index] - start, 60.0 * static_cast<double>(index / 20)) << index;
    }
    // Two waits of 60 seconds, which the manual clock records instead of really sleeping.
    EXPECT_DOUBLE_EQ(clock.slept(), 120.0);
}

TEST_F(SteamPriceTest, NothingIsAskedDuringTheCoolDownAfterA429)
{
    struct Case
    {
        const char* label;
        HeaderList headers;
        // Seconds after the 429 until which Steam is not asked.
        double cool_down;
    };
    // 2023-11-14 22:13:20 UTC is the clock's start.
    const std::vector<Case> cases = {
        {"no Retry-After", {}, 60.0},
        {"a longer Retry-After", {{"Retry-After", "120"}}, 120.0},
        {"a shorter Retry-After", {{"Retry-After", "5"}}, 60.0},
        {"Retry-After as a date", {{"Retry-After", "Tue, 14 Nov 2023 22:14:50 GMT"}}, 90.0},
        {"Retry-After beyond an hour", {{"Retry-After", "999999"}}, 3600.0},
        {"unreadable Retry-After", {{"Retry-After", "soon"}}, 60.0},
    };
    const std::string cached = "Recoil Case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock goes back to the start for each case, as the Retry-After date is absolute and
        // the case before has moved time on.
        clock.set(1'700'000'000.0);
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        server.on("GET", PRICE_PATH)
            .respond_sequence({
                {429, "Too Many Requests", c.headers},
                {200, json({{"success", true}, {"lowest_price", "2,50€"}}).dump()},
            });
        server.clear_requests();
        EXPECT_EQ(outcome(), "RuntimeError: Steam HTTP 429: Too Many Requests");
        EXPECT_DOUBLE_EQ(SteamRateLimiter::shared().cool_down_left(), c.cool_down);

        clock.advance(c.cool_down - 1.0);
        // The text is the same as for a real 429, so the request count below is what shows that
        // Steam was not asked.
        EXPECT_EQ(outcome(), "RuntimeError: Steam HTTP 429: Too Many Requests");
        // Stored after the clock has moved, because an entry put in before the wait would have
        // expired in the one-hour case.
        SteamPriceCache::shared().put(cached, 0.5, 9);
        EXPECT_EQ(outcome(cached), "0.500000 x9") << "the cache still answers";
        EXPECT_EQ(server.requests().size(), 1u) << "nothing asked during the cool-down";

        clock.advance(1.0);
        // The cool-down ends exactly at its last second: one second earlier the call was refused,
        // now it is sent.
        EXPECT_EQ(outcome(), "2.500000 x0");
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST_F(SteamPriceTest, NoAnswerIsAConnectionError)
{
    std::string base;
    {
        // Destroyed at the end of the block, so its address is one where nothing answers any more.
        LoopbackServer gone;
        base = gone.base_url();
    }
    test::ScopedEndpoint nowhere("steam_community", base);
    EXPECT_TRUE(outcome().starts_with("ConnectionError: "));
}

} // namespace
} // namespace vintrel
