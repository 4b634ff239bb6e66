/*
 * Checks that send_with_key wipes the key from the caller's own request object, in place, both
 * after an answer and after a thrown connection error. keyed_request puts the key in the three
 * places that are inspected afterwards: query, headers and body.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "markets/market_provider.h"
#include "shell/errors.h"
#include "support/loopback_server.h"

namespace vintrel {
namespace {

// Also true for an empty string, so a value that was cleared passes like one that was zeroed.
bool all_zero(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; });
}

HttpRequest keyed_request(const std::string& url)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.query = {{"api", "key-5f1e"}};
    request.headers = {{"Authorization", "Bearer key-5f1e"}, {"Accept", "application/json"}};
    request.body = R"({"apikey":"key-5f1e"})";
    return request;
}

TEST(SendWithKeyTest, SendsTheKeyThenWipesEveryHeaderValueQueryValueAndTheBody)
{
    test::LoopbackServer server;
    server.on("POST", "/echo")
        .expect_query({{"api", "key-5f1e"}})
        .expect_header("Authorization", "Bearer key-5f1e")
        .expect_body(R"({"apikey":"key-5f1e"})")
        .respond(200, "{}");
    HttpClient http;
    auto request = keyed_request(server.base_url() + "/echo");

    EXPECT_EQ(send_with_key(http, request).status, 200);

    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
    for (const auto& [name, value] : request.headers) {
        EXPECT_TRUE(all_zero(value)) << name;
    }
    EXPECT_TRUE(all_zero(request.query[0].second));
    // Asserted rather than expected, because the next line dereferences the body.
    ASSERT_TRUE(request.body);
    EXPECT_TRUE(all_zero(*request.body));
}

TEST(SendWithKeyTest, WipesAlsoWhenNoAnswerCame)
{
    // Leaving the block destroys the server, so the address is well formed but nothing answers
    // there.
    std::string dead_base;
    {
        test::LoopbackServer gone;
        dead_base = gone.base_url();
    }
    HttpClient http;
    auto request = keyed_request(dead_base + "/echo");

    EXPECT_THROW(send_with_key(http, request), ConnectionError);

    EXPECT_TRUE(all_zero(request.headers[0].second));
    EXPECT_TRUE(all_zero(request.query[0].second));
    EXPECT_TRUE(all_zero(*request.body));
}

} // namespace
} // namespace vintrel
