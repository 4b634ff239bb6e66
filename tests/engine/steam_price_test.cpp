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
    void SetUp() override { SteamPriceCache::shared().clear(); }
    void TearDown() override { SteamPriceCache::shared().clear(); }

    // The outcome as one line: the price and volume, "absent", or the error.
    std::string outcome(const std::string& name = NAME)
    {
        try {
            const auto price = fetch_steam_price(name, client);
            if (!price) {
                return "absent";
            }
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
    server.on("GET", PRICE_PATH)
        .expect_query({{"appid", "730"}, {"currency", "3"}, {"country", "ES"}, {"market_hash_name", NAME}})
        .expect_raw_query("appid=730&currency=3&country=ES&market_hash_name=%E2%98%85+Karambit+%7C+Doppler+%28Factory+"
                          "New%29")
        .expect_header("User-Agent", "Mozilla/5.0")
        .respond_json(
            {{"success", true}, {"lowest_price", "1.234,56€"}, {"volume", "1,024"}, {"median_price", "1.100,--€"}});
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
    server.on("GET", PRICE_PATH).respond(500, "null");
    EXPECT_EQ(outcome(), "HttpStatusError: HTTP 500 for " + url);
    server.on("GET", PRICE_PATH).respond(403);
    EXPECT_EQ(outcome(), "HttpStatusError: HTTP 403 for " + url);
    server.on("GET", PRICE_PATH).respond(200, "<html>busy</html>");
    EXPECT_TRUE(outcome().starts_with("InvalidJsonError: "));
    EXPECT_FALSE(SteamPriceCache::shared().get(NAME));
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(SteamPriceTest, NoAnswerIsAConnectionError)
{
    std::string base;
    {
        LoopbackServer gone;
        base = gone.base_url();
    }
    test::ScopedEndpoint nowhere("steam_community", base);
    EXPECT_TRUE(outcome().starts_with("ConnectionError: "));
}

} // namespace
} // namespace vintrel
