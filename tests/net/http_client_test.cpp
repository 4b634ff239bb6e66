#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vintrel {
namespace {

using test::LoopbackServer;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Passed explicitly by the tests that want it: the client adds no User-Agent of its own, which the
// POST test checks with expect_no_header.
const HeaderList USER_AGENT = {{"User-Agent", "Vintrel-CS2-Scanner/1.0"}};

// "{kind}: {text}" of what the call throws, or "no error".
std::string error_of(const std::function<void()>& call)
{
    // The call's result is dropped, so a test that needs the response must use it inside the
    // lambda. Anything thrown that is not a std::exception passes through.
    try {
        call();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// A port on 127.0.0.1 that refuses connections: bound, never listening, and held for
// the test's lifetime so no other server can take it.
class RefusingPort
{
public:
    RefusingPort()
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // The zeroed address leaves sin_port at 0, which makes bind pick a free port. getsockname
        // then writes the chosen port back into the same struct in network byte order, hence the
        // ntohs below.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        // The order of the conditions matters: each step runs only if the one before it succeeded,
        // so getsockname reads a socket that is really bound.
        if (m_socket < 0 || ::bind(m_socket, raw, length) != 0 || ::getsockname(m_socket, raw, &length) != 0) {
            throw std::runtime_error("cannot reserve a port");
        }
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_socket); }
    int port() const { return m_port; }

private:
    int m_socket;
    int m_port = 0;
};

// Answers one request on 127.0.0.1 with exactly the bytes given, so that a test
// decides the order of the header lines (the loopback server sends them sorted).
class RawAnswerServer
{
public:
    explicit RawAnswerServer(std::string answer)
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        // listen runs here, before the thread starts, so a client may connect as soon as the
        // constructor returns; the kernel queues the connection until the thread accepts it.
        if (m_socket < 0 || ::bind(m_socket, raw, length) != 0 || ::getsockname(m_socket, raw, &length) != 0
            || ::listen(m_socket, 1) != 0) {
            throw std::runtime_error("cannot open a listening socket");
        }
        m_port = ntohs(address.sin_port);
        // The thread starts last, once the socket and port are set. It keeps this, so the object
        // must stay where it is: the std::thread member rules out copying, and the declared
        // destructor keeps the compiler from adding a move.
        m_thread = std::thread([this, answer = std::move(answer)] {
            pollfd waiting {m_socket, POLLIN, 0};
            // Waits at most 5 seconds for a client. Without the limit, a test that never connects
            // would leave the thread in accept and the destructor stuck in join.
            if (::poll(&waiting, 1, 5000) != 1) {
                return;
            }
            const int connection = ::accept(m_socket, nullptr, nullptr);
            std::string request;
            char buffer[4096];
            // recv may deliver the request in pieces, so the whole text so far is searched for the
            // blank line that ends the headers. A request body is not waited for, so this suits
            // GET.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::recv(connection, buffer, sizeof buffer, 0);
                // Zero means the peer closed its side and a negative value is an error. Either way
                // the loop ends and the answer is still attempted.
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    ~RawAnswerServer()
    {
        // Join before closing: the thread polls and accepts on m_socket, and a descriptor closed
        // under it could be reused for something else. With no client this waits until the 5
        // second poll runs out.
        m_thread.join();
        ::close(m_socket);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_socket;
    int m_port = 0;
    std::thread m_thread;
};

TEST(HttpClientTest, KeepsResponseHeadersInTheAnswersOrder)
{
    // The names are neither sorted nor grouped, and the two trace headers differ in case. A sorted
    // container would put A-Ratelimit-Remaining first, and one that merged repeated names would
    // return five entries instead of six.
    RawAnswerServer server("HTTP/1.1 200 OK\r\n"
                           "Z-Quota-Remaining: 12\r\n"
                           "X-Trace: first\r\n"
                           "A-Ratelimit-Remaining: 59\r\n"
                           "x-trace: second\r\n"
                           "Content-Length: 2\r\n"
                           "Connection: close\r\n"
                           "\r\n"
                           "ok");
    HttpClient client;
    const auto response = client.get(server.base_url() + "/items", {}, {}, 5);

    std::vector<std::string> names;
    for (const auto& [name, value] : response.headers) {
        names.push_back(name);
    }
    EXPECT_THAT(names,
                ::testing::ElementsAre("Z-Quota-Remaining", "X-Trace", "A-Ratelimit-Remaining", "x-trace",
                                       "Content-Length", "Connection"));
    // Lookup ignores case and gives the first of several equal names, while count sees both
    // spellings.
    EXPECT_EQ(response.header("X-TRACE"), "first");
    EXPECT_EQ(response.headers.count("x-Trace"), 2u);
    EXPECT_EQ(response.header("z-quota-remaining"), "12");
    EXPECT_EQ(response.body, "ok");
}

TEST(HttpClientTest, SendsOrderedQueryWithRepeatedNamesAndHeaders)
{
    LoopbackServer server;
    // The title stands between the repeated names on purpose: a client that grouped equal names
    // would move it and change the query string.
    const QueryParams query = {
        {"key", "k-1"},
        {"list_hash_name[]", "AK-47 | Redline (Field-Tested)"},
        {"list_hash_name[]", "★ Karambit | Fade (Factory New)"},
        {"title", "Dreams & Nightmares Case"},
        {"list_hash_name[]", "StatTrak™ M4A4 | Howl"},
    };
    // The raw query is compared with encode_query's own output, so this shows that the client
    // sends what that function returns. The encoding itself is pinned by literal strings in
    // EncodesPathSegmentsAndForms.
    server.on("GET", "/api/v2/search-list-items-by-hash-name-all")
        .expect_query(query)
        .expect_raw_query(encode_query(query))
        .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
        .expect_header("X-Api-Key", "abc")
        .expect_no_header("Cookie")
        .respond(200, "ok", {{"Content-Type", "text/plain"}, {"X-Trace", "first"}, {"X-Trace", "second"}});

    HttpClient client;
    const auto response = client.get(server.base_url() + "/api/v2/search-list-items-by-hash-name-all", query,
                                     {{"User-Agent", "Vintrel-CS2-Scanner/1.0"}, {"X-Api-Key", "abc"}}, 5);

    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.body, "ok");
    // The address kept in the response has no query, so an error text built from it cannot repeat
    // a key that was sent there.
    EXPECT_EQ(response.url, server.base_url() + "/api/v2/search-list-items-by-hash-name-all");
    EXPECT_EQ(response.header("content-TYPE"), "text/plain");
    EXPECT_EQ(response.header("x-trace"), "first");
    EXPECT_EQ(response.headers.count("X-TRACE"), 2u);
    // A missing header gives nullopt, which a caller can tell apart from a header with an empty
    // value.
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
}

TEST(HttpClientTest, PostsJsonBodyWithoutDefaultUserAgent)
{
    LoopbackServer server;
    // nlohmann reads a brace list of string and value pairs as an object and the inner one-element
    // list as an array, so this is {"name":["Kilowatt Case"],"sell":1}.
    const nlohmann::json body = {{"name", {"Kilowatt Case"}}, {"sell", 1}};
    server.on("POST", "/v1/mass-info")
        .expect_query({{"api", "k"}, {"game", "csgo"}})
        .expect_header("Content-Type", "application/json")
        .expect_no_header("User-Agent")
        .expect_json(body)
        .respond_json({{"success", true}});
    server.on("POST", "/typed").expect_body("{}").respond(204);

    HttpClient client;
    const auto response
        = client.post_json(server.base_url() + "/v1/mass-info", body.dump(), {{"api", "k"}, {"game", "csgo"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json({{"success", true}}));

    // A caller's own Content-Type is sent instead of the default, not beside it.
    EXPECT_EQ(
        client.post_json(server.base_url() + "/typed", "{}", {}, {{"content-type", "application/json; charset=utf-8"}})
            .status,
        204);
    const auto typed = server.requests_to("/typed");
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(typed[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST(HttpClientTest, ReturnsStatusesAndDoesNotFollowRedirects)
{
    LoopbackServer server;
    server.on("GET", "/missing").respond(404, "nope");
    server.on("GET", "/busy").respond(503);
    server.on("GET", "/moved").respond(302, "", {{"Location", "/elsewhere"}});
    // Registered so that a followed redirect would succeed with 200 and show up in requests_to,
    // instead of failing in some other way.
    server.on("GET", "/elsewhere").respond(200);

    HttpClient client;
    const struct
    {
        const char* path;
        long status;
        const char* error;
    } cases[] = {
        {"/missing", 404, "HttpStatusError: HTTP 404 for "},
        {"/busy", 503, "HttpStatusError: HTTP 503 for "},
        {"/moved", 302, "HttpStatusError: HTTP 302 for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = client.get(server.base_url() + c.path, {{"key", "SECRET-1"}}, USER_AGENT, 5);
        // get returns error statuses as ordinary responses; it is raise_for_status that turns them
        // into exceptions. The exact comparison below also proves that the key from the query is
        // not in the text.
        EXPECT_EQ(response.status, c.status);
        const auto error = error_of([&] { raise_for_status(response); });
        // A redirect's body is no answer to what was asked, and is not followed.
        EXPECT_EQ(error,
                  c.error + server.base_url() + c.path + (c.status == 302 ? ": redirects are not followed" : ""));
    }
    EXPECT_THAT(server.requests_to("/elsewhere"), IsEmpty());
    // The Location value is handed over as the server sent it, not resolved into a full address.
    EXPECT_EQ(client.get(server.base_url() + "/moved").header("Location"), "/elsewhere");
}

TEST(HttpClientTest, ErrorTextsNameTheAddressButNeverTheQuery)
{
    LoopbackServer server;
    // The answer comes after 1 second while the case below allows 0.3, so the timeout is what ends
    // the request.
    server.on("GET", "/slow").delay(1.0).respond(200, "late");
    server.on("GET", "/busy").respond(503);
    RefusingPort refusing;
    const std::string refused_base = "http://127.0.0.1:" + std::to_string(refusing.port());
    const QueryParams query = {{"key", "SECRET-KEY-0123456789"}, {"name", "AK-47 | Redline"}};

    HttpClient client;
    const struct
    {
        std::string address;
        const char* kind;
        double timeout;
        // A 503 does not make get throw, so that case needs raise_for_status to produce an error.
        // The other two fail inside get already.
        bool check_status;
    } cases[] = {
        {server.base_url() + "/slow", "TimeoutError: ", 0.3, false},
        {refused_base + "/offers", "ConnectionError: ", 5, false},
        {server.base_url() + "/busy", "HttpStatusError: ", 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto error = error_of([&] {
            const auto response = client.get(c.address, query, USER_AGENT, c.timeout);
            if (c.check_status) {
                raise_for_status(response);
            }
        });
        // SECRET and Redline contain no character that encoding changes, so they would be found in
        // a raw query as well as in an encoded one. The question mark catches a query of any
        // content.
        EXPECT_THAT(error, StartsWith(c.kind));
        EXPECT_THAT(error, HasSubstr(c.address));
        EXPECT_THAT(error, Not(HasSubstr("SECRET")));
        EXPECT_THAT(error, Not(HasSubstr("?")));
        EXPECT_THAT(error, Not(HasSubstr("Redline")));
    }
    // The query in the address itself is kept out just the same.
    const auto error = error_of([&] { client.get(refused_base + "/x?key=SECRET-KEY-0123456789", query); });
    EXPECT_THAT(error, StartsWith("ConnectionError: "));
    EXPECT_THAT(error, Not(HasSubstr("SECRET")));
}

TEST(HttpClientTest, RefusesHeaderValuesThatWouldStartAnotherHeader)
{
    LoopbackServer server;
    server.on("GET", "/offers").respond(200, "[]");
    HttpClient client;
    // Three ways to break a header line: CR LF with a further header, a bare LF at the end, and a
    // NUL in the middle. The length 10 counts six letters, the NUL and three letters; without it
    // the string would stop at the NUL and be the harmless value SECRET.
    for (const std::string& value :
         {std::string("SECRET-KEY\r\nX-Injected: 1"), std::string("SECRET-KEY\n"), std::string("SECRET\0KEY", 10)}) {
        const auto error = error_of([&] { client.get(server.base_url() + "/offers", {}, {{"Authorization", value}}); });
        EXPECT_THAT(error, StartsWith("ValueError: the Authorization header"));
        EXPECT_THAT(error, Not(HasSubstr("SECRET")));
    }
    // The value is refused before anything is sent, so the server has not seen a single request.
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST(HttpClientTest, DecodesBrotliBodiesAskedFor)
{
    const std::string items = test::fixture("net/skinport_items.json");
    LoopbackServer server;
    server.on("GET", "/v1/items")
        .expect_header("Accept-Encoding", "br")
        .respond(200, items, {{"Content-Type", "application/json"}})
        .brotli();
    // Labelled as brotli but sent as plain text, so decoding must fail and the request with it,
    // instead of the raw bytes being returned as a body.
    server.on("GET", "/broken").respond(200, "not brotli at all", {{"Content-Encoding", "br"}});

    // libcurl decodes brotli itself when it can; the client's own decoder covers a
    // libcurl built without it.
    for (const bool curl_decodes : {true, false}) {
        SCOPED_TRACE(curl_decodes ? "libcurl decodes" : "own decoder");
        HttpClient client(HttpClientOptions {curl_decodes});
        const HeaderList headers = {{"User-Agent", "Vintrel-CS2-Scanner/1.0"}, {"Accept-Encoding", "br"}};
        const auto response = client.get(server.base_url() + "/v1/items", {{"app_id", "730"}}, headers, 5);
        EXPECT_EQ(response.status, 200);
        // The header stays although the body is already decoded, so a caller must not take it as a
        // sign to decode again.
        EXPECT_EQ(response.header("Content-Encoding"), "br");
        EXPECT_EQ(response.body, items);

        const auto error = error_of([&] {
            client.get(server.base_url() + "/broken", {{"key", "SECRET"}}, headers, 5);
        });
        // Only the start of the text is compared, since it has to hold for both decoders.
        EXPECT_THAT(error, StartsWith("ConnectionError: connection to " + server.base_url() + "/broken"));
        EXPECT_THAT(error, Not(HasSubstr("SECRET")));
    }
    EXPECT_THAT(server.failures(), IsEmpty());
}

TEST(HttpClientTest, AnswersLargerThanTheLimitFailTheRequest)
{
    // 64 KiB of one letter: brotli makes a few bytes of it, which is the shape of a
    // compression bomb.
    const std::string large(64 * 1024, 'x');
    LoopbackServer server;
    server.on("GET", "/plain").respond(200, large);
    server.on("GET", "/packed").respond(200, large).brotli();

    for (const bool curl_decodes : {true, false}) {
        SCOPED_TRACE(curl_decodes ? "libcurl decodes" : "own decoder");
        HttpClient client(HttpClientOptions {curl_decodes});
        for (const char* path : {"/plain", "/packed"}) {
            SCOPED_TRACE(path);
            // Built by hand and given to send because the limit is a field of the request and is
            // not among the arguments that these tests pass to get.
            HttpRequest request;
            request.url = server.base_url() + path;
            request.query = {{"key", "SECRET"}};
            request.headers = {{"Accept-Encoding", "br"}};
            request.timeout_seconds = 5;
            // The limit is inclusive: 65536 bytes pass with a limit of 65536, and the same answer
            // fails below with 65535.
            request.max_body_bytes = large.size();
            EXPECT_EQ(client.send(request).body, large) << "an answer of exactly the limit is taken";

            // For /packed the compressed answer is far below this limit, so the failure shows that
            // the decoded size is what counts.
            request.max_body_bytes = large.size() - 1;
            EXPECT_EQ(error_of([&] { client.send(request); }),
                      "ConnectionError: connection to " + server.base_url() + path
                          + " failed: the answer is larger than 65535 bytes");
        }
    }
    // The default limit is 256 * 1048576 = 268435456 bytes, or 256 MiB.
    EXPECT_EQ(HttpRequest {}.max_body_bytes, 256u << 20);
}

TEST(HttpClientTest, EncodesPathSegmentsAndForms)
{
    // The two encodings differ in the space alone: %20 in a path segment, + in a form. A literal
    // plus becomes %2B in both, so it cannot be read back as a space, and a slash becomes %2F, so
    // it cannot split a path. Text outside ASCII is encoded byte by byte from UTF-8: the star is
    // E2 98 85.
    const struct
    {
        std::string text;
        std::string path_segment;
        std::string form;
    } cases[] = {
        {"AK-47 | Redline (Field-Tested)", "AK-47%20%7C%20Redline%20%28Field-Tested%29",
         "AK-47+%7C+Redline+%28Field-Tested%29"},
        {"★ Karambit", "%E2%98%85%20Karambit", "%E2%98%85+Karambit"},
        {"StatTrak™", "StatTrak%E2%84%A2", "StatTrak%E2%84%A2"},
        {"Dreams & Nightmares Case", "Dreams%20%26%20Nightmares%20Case", "Dreams+%26+Nightmares+Case"},
        {"a/b?c=d+e", "a%2Fb%3Fc%3Dd%2Be", "a%2Fb%3Fc%3Dd%2Be"},
        {"Az09_.-~", "Az09_.-~", "Az09_.-~"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_path_segment(c.text), c.path_segment);
        EXPECT_EQ(form_encode(c.text), c.form);
    }
    // Pairs keep their order and repeats stay separate, so b, a, b comes out as given. An empty
    // value keeps its equals sign.
    EXPECT_EQ(encode_query({{"b", "2"}, {"a", "x y"}, {"b", "★"}}), "b=2&a=x+y&b=%E2%98%85");
    EXPECT_EQ(encode_query({{"empty", ""}}), "empty=");
    EXPECT_EQ(encode_query({}), "");
}

TEST(HttpClientTest, ReusesTheConnectionForSuccessiveRequests)
{
    LoopbackServer server;
    server.on("GET", "/a").respond(200, "a");
    // A POST between two GETs shows that the connection is kept across a change of method too.
    server.on("POST", "/b").respond(200, "b");

    HttpClient client;
    EXPECT_EQ(client.get(server.base_url() + "/a").body, "a");
    EXPECT_EQ(client.post_json(server.base_url() + "/b", "{}").body, "b");
    EXPECT_EQ(client.get(server.base_url() + "/a").body, "a");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The remote port is the client's end of the connection. The same port on successive requests
    // means the same connection, since a new one would normally come from another port.
    EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
    EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
}

TEST(HttpClientTest, ServesSeveralThreadsAtOnce)
{
    LoopbackServer server;
    // Sends back the first query value. at(0) throws if the query is empty, so requests to this
    // route must carry one.
    server.on("GET", "/echo").handle([](const test::ReceivedRequest& request) {
        return Reply {200, request.query.at(0).second};
    });

    // One client is shared by the threads with no lock around it in the test, so any locking it
    // needs has to be its own.
    HttpClient client;
    constexpr int THREADS = 4;
    constexpr int REQUESTS = 15;
    std::vector<std::thread> threads;
    // Each thread writes its own element, which needs no lock, and the main thread reads them
    // after the joins. A vector<bool> would not do here because its elements share bytes.
    std::vector<int> answered(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < REQUESTS; ++i) {
                // The value, such as 2-7, is unique in the test, so an answer handed to the wrong
                // thread or request fails the body comparison.
                const std::string value = std::to_string(t) + "-" + std::to_string(i);
                const auto response = client.get(server.base_url() + "/echo", {{"n", value}}, {}, 10);
                if (response.status == 200 && response.body == value) {
                    ++answered[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, std::vector<int>(THREADS, REQUESTS));
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(THREADS * REQUESTS));
    // Kept-alive connections serve many requests each.
    std::set<int> ports;
    for (const auto& request : server.requests()) {
        ports.insert(request.remote_port);
    }
    // At most 2 * 4 = 8 connections for 60 requests. A client that connected anew for each request
    // would show far more ports.
    EXPECT_LE(ports.size(), static_cast<std::size_t>(2 * THREADS));
}

#if defined(__SANITIZE_ADDRESS__)
} // namespace
} // namespace vintrel

extern "C" {
// Declared with C linkage so that the names match the functions in the AddressSanitizer runtime,
// which supplies the definitions.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}

namespace vintrel {
namespace {

// Counts the heap blocks freed on this thread, while it watches, that still hold one
// of the texts it looks for. AddressSanitizer calls the hook before the block is freed.
// The texts are moved in, so that no copy of them is freed while it watches.
class FreedMemoryWatch
{
public:
    // Only one watch may be active at a time, because the texts and the count are static and each
    // new watch replaces them.
    explicit FreedMemoryWatch(std::vector<std::string> texts)
    {
        // A function-local static, so the hooks are installed once however many watches are made.
        // They stay installed afterwards, and t_watching decides whether on_free does anything.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
        if (!installed) {
            throw std::runtime_error("the free hook could not be installed");
        }
        s_texts = std::move(texts);
        s_found = 0;
        // Set last: assigning s_texts may free the strings of an earlier watch, and on_free must
        // not walk the vector while it is being replaced.
        t_watching = true;
    }
    ~FreedMemoryWatch() { stop(); }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Blocks found so far; stops watching.
    int stop()
    {
        // Calling this again is harmless and returns the same count, so the destructor may run
        // after an explicit stop.
        t_watching = false;
        return s_found;
    }

private:
    // AddressSanitizer takes the two hooks only as a pair.
    static void on_malloc(const volatile void*, std::size_t) { }
    // Runs inside the freeing of a block, so it must not allocate or free anything itself, or it
    // would be entered again. The search below works in place.
    static void on_free(const volatile void* block)
    {
        if (!t_watching || block == nullptr) {
            return;
        }
        const auto* bytes = static_cast<const char*>(const_cast<const void*>(block));
        // The full allocated size is searched, not the length of some string, so remains behind a
        // shortened string are found too.
        const auto size = __sanitizer_get_allocated_size(block);
        for (const auto& text : s_texts) {
            // memmem is used because a block may contain NUL bytes. The count goes up once per
            // text and block: a block holding two of the texts adds two, and one holding the same
            // text twice adds one.
            if (::memmem(bytes, size, text.data(), text.size()) != nullptr) {
                ++s_found;
            }
        }
    }

    // Per thread, because the loopback server also holds and frees the keys it receives, and
    // blocks freed on its threads must not count against the client.
    static inline thread_local bool t_watching = false;
    // Static like the count below, since the hooks are plain functions without an object to reach
    // them through.
    static inline std::vector<std::string> s_texts;
    static inline int s_found = 0;
};
#endif

TEST(HttpClientTest, KeysLeaveNoCopyBehindInFreedMemory)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "watching freed memory needs AddressSanitizer's free hook";
#else
    LoopbackServer server;
    server.on("GET", "/items").respond(200, "ok");
    server.on("POST", "/items").respond(200, "ok");
    const std::string url = server.base_url() + "/items";
    // Longer than any string keeps inline, so every copy is a heap block.
    const std::string header_key = "header-key-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string query_key = "query-key-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string body_key = "body-key-0123456789abcdefghijklmnopqrstuvwxyz";

    {
        // The watch sees a key freed unwiped.
        auto copy = std::make_unique<std::string>(header_key);
        // Filled before the watch starts, because the brace list makes a temporary copy of the key
        // that is freed at the end of this line.
        std::vector<std::string> texts {header_key};
        FreedMemoryWatch watch(std::move(texts));
        copy.reset();
        // Exactly 1: the string object is one block that holds just a pointer to the text, and the
        // character buffer is a second block that holds the key. This proves that the zero
        // expected further down is not due to a watch that sees nothing.
        EXPECT_EQ(watch.stop(), 1);
    }

    // Lives outside the watched block, so its own strings are freed after the watch has stopped.
    // What counts for send is the copies made while handling the request.
    HttpRequest request;
    request.url = url;
    request.query = {{"key", query_key}};
    request.headers = {{"X-Api-Key", header_key}};
    QueryParams query = {{"key", query_key}, {"game", "csgo"}};
    HeaderList get_headers = {{"X-Api-Key", header_key}, {"User-Agent", "Vintrel-CS2-Scanner/1.0"}};
    HeaderList post_headers = {{"X-Api-Key", header_key}};
    // Joining the pieces can free buffers that contain the key, so the body is finished before the
    // watch starts.
    std::string body = R"({"apikey":")" + body_key + R"("})";
    std::vector<std::string> keys {header_key, query_key, body_key};
    {
        FreedMemoryWatch watch(std::move(keys));
        {
            HttpClient client;
            EXPECT_EQ(client.send(request).status, 200);
            // Moved so that the client can take over the buffers instead of copying them. The
            // variables must not be read afterwards, which is why the final check rebuilds the
            // body text.
            EXPECT_EQ(client.get(url, std::move(query), std::move(get_headers), 5).status, 200);
            EXPECT_EQ(client.post_json(url, std::move(body), {}, std::move(post_headers), 5).status, 200);
            // Closing the client lets libcurl free whatever it kept.
        }
        EXPECT_EQ(watch.stop(), 0) << "a key was left in freed memory";
    }
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 3u);
    // The third request is the POST. Its key and body arrived intact, so they were not wiped
    // before they had been sent.
    EXPECT_EQ(received[2].header("X-Api-Key"), header_key);
    EXPECT_EQ(received[2].header("Content-Type"), "application/json");
    EXPECT_EQ(received[2].body, R"({"apikey":")" + body_key + R"("})");
#endif
}

TEST(HttpClientTest, CancelFlagEndsTheTransfersOfItsThread)
{
    LoopbackServer server;
    // The 60 second delay and the 120 second timeout below are both far longer than the test
    // should take, so only the flag can end this request early.
    server.on("GET", "/slow").respond(200, "late").delay(60.0);
    server.on("GET", "/quick").respond(200, "ok");
    HttpClient client;
    std::atomic<bool> cancel {false};

    // Another thread's flag, or none, leaves a request alone.
    std::atomic<bool> other {true};
    // The flag is already true, but its scope belongs to a thread that has ended by the time the
    // main thread sends its request, which therefore succeeds.
    std::thread([&] { (void)TransferCancelScope(&other); }).join();
    EXPECT_EQ(client.get(server.base_url() + "/quick").body, "ok");

    std::string waited;
    std::thread waiter([&] {
        const TransferCancelScope scope(&cancel);
        // Written by the waiter and read after the join, so the string needs no lock.
        waited = error_of([&] { client.get(server.base_url() + "/slow", {}, {}, 120.0); });
        // Once set, the flag fails every further request at once.
        waited += " | " + error_of([&] { client.get(server.base_url() + "/quick"); });
        EXPECT_TRUE(TransferCancelScope::cancelled());
    });
    // Waits until the server has the request. Setting the flag earlier could cancel it before it
    // was sent, and the test would not cover a transfer in progress.
    while (server.requests_to("/slow").empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel = true;
    waiter.join();
    EXPECT_EQ(waited, "ConnectionError: request to " + server.base_url() + "/slow cancelled | ConnectionError: request to "
                  + server.base_url() + "/quick cancelled");
    // The flag is still true here, but no scope was opened on the main thread, so it does not
    // count as cancelled.
    EXPECT_FALSE(TransferCancelScope::cancelled());
}

} // namespace
} // namespace vintrel
