/*
 * Exercises the loopback server that other tests rely on, by sending it real requests through
 * HttpClient. A test declares routes with expectations and replies, sends requests, then reads
 * back what the server recorded. Requests that miss an expectation or a route are answered with an
 * error status and also kept as failures, so a test can see them on both sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/loopback_server.h"

namespace vintrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(LoopbackServerTest, AnswersUnmetExpectationsWith599AndUndeclaredRoutesWith404)
{
    LoopbackServer server;
    server.on("GET", "/prices")
        .expect_query({{"a", "1"}, {"b", "2"}})
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .respond(200, "fine");

    HttpClient client;
    // Same parameters in the other order: the query is compared as a sequence, so this must fail.
    // The User-Agent header is left out too, and the reply has to name both mismatches, not just
    // the first.
    const auto swapped = client.get(server.base_url() + "/prices", {{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(swapped.status, 599);
    EXPECT_THAT(swapped.body, HasSubstr("query [b=2&a=1], expected [a=1&b=2]"));
    EXPECT_THAT(swapped.body, HasSubstr("header User-Agent missing"));
    EXPECT_EQ(client.get(server.base_url() + "/other").status, 404);
    EXPECT_EQ(
        client.get(server.base_url() + "/prices", {{"a", "1"}, {"b", "2"}}, {{"User-Agent", "Vintrel-CS2-Scanner/1.0"}})
            .body,
        "fine");

    // Three requests were sent but two are failures, listed in order of arrival; the one that met
    // its expectations is recorded as a request only.
    const auto failures = server.failures();
    ASSERT_THAT(failures, SizeIs(2));
    EXPECT_THAT(failures[0], HasSubstr("GET /prices: query"));
    EXPECT_EQ(failures[1], "GET /other: no such route");
    EXPECT_THAT(server.requests(), SizeIs(3));
    EXPECT_THAT(server.requests_to("/other"), SizeIs(1));

    server.clear_requests();
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST(LoopbackServerTest, PlaysSequencesAndTheLatestDeclarationWins)
{
    LoopbackServer server;
    server.on("GET", "/page").respond(500);
    server.on("GET", "/page").respond_sequence({{429, "slow down"}, {200, "one"}, {200, "two"}});

    HttpClient client;
    std::vector<long> statuses;
    std::vector<std::string> bodies;
    // One request more than the sequence has replies: the fourth gets the last reply, "two",
    // again. A 500 anywhere would mean that the earlier declaration still answers.
    for (int i = 0; i < 4; ++i) {
        const auto response = client.get(server.base_url() + "/page");
        statuses.push_back(response.status);
        bodies.push_back(response.body);
    }
    EXPECT_THAT(statuses, ElementsAre(429, 200, 200, 200));
    EXPECT_THAT(bodies, ElementsAre("slow down", "one", "two", "two"));
}

TEST(LoopbackServerTest, RecordsRawAndDecodedQueryAndBody)
{
    LoopbackServer server;
    server.on("PUT", "/x").handle([](const ReceivedRequest& request) {
        return Reply {201, request.json().at("v").get<std::string>(), {{"X-Seen", request.raw_query}}};
    });

    HttpRequest request;
    request.method = "PUT";
    request.url = server.base_url() + "/x?pre=%2B";
    // The key q is given twice and both values must survive in order. These parameters are
    // appended to the query already in the URL, whose %2B has to decode to a plus sign while the
    // blank here is sent as one.
    request.query = {{"q", "a b&c"}, {"q", "★"}};
    request.body = R"({"v":"body"})";
    HttpClient client;
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "body");

    const auto received = server.requests();
    ASSERT_THAT(received, SizeIs(1));
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].raw_query, "pre=%2B&q=a+b%26c&q=%E2%98%85");
    EXPECT_EQ(response.header("X-Seen"), received[0].raw_query);
    EXPECT_EQ(received[0].query, (QueryParams {{"pre", "+"}, {"q", "a b&c"}, {"q", "★"}}));
    EXPECT_EQ(received[0].body, request.body);
}

} // namespace
} // namespace vintrel::test
