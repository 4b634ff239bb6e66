#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace vintrel::test {

// One request as the loopback server received it.
struct ReceivedRequest
{
    std::string method;
    // Decoded path, without the query.
    std::string path;
    // Decoded name/value pairs in the order sent, repeated names included.
    QueryParams query;
    // The query text exactly as it came over the wire, without the "?".
    std::string raw_query;
    ResponseHeaders headers;
    std::string body;
    // The client's port: two requests from one kept-alive connection share it.
    int remote_port = 0;

    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON (throws on malformed JSON).
    nlohmann::json json() const;
};

// An answer. Zero delay and no brotli unless asked; a route's own brotli() and
// delay() apply on top.
struct Reply
{
    Reply(int status_ = 200, std::string body_ = {}, HeaderList headers_ = {})
        : status(status_)
        , body(std::move(body_))
        , headers(std::move(headers_))
    { }

    int status = 200;
    std::string body;
    HeaderList headers;
    bool brotli = false;
    double delay_seconds = 0.0;
};

class LoopbackServer;

// One declared route, configured by chaining. Expectations are checked on every
// request; a request that misses one is answered 599 with the reasons in its body
// and listed in LoopbackServer::failures().
class Route
{
public:
    // Exact decoded query pairs, in order.
    Route& expect_query(QueryParams query);
    // Exact raw query text (what a signature covers).
    Route& expect_raw_query(std::string raw_query);
    Route& expect_header(std::string name, std::string value);
    Route& expect_no_header(std::string name);
    Route& expect_body(std::string body);
    // Body equal to this JSON value, whatever its formatting.
    Route& expect_json(nlohmann::json body);

    Route& respond(int status, std::string body = {}, HeaderList headers = {});
    Route& respond_json(const nlohmann::json& body, int status = 200);
    // Successive answers; the last one repeats once the others are used up.
    Route& respond_sequence(std::vector<Reply> replies);
    // Answers from a function; it runs on a server thread, after the expectations.
    Route& handle(std::function<Reply(const ReceivedRequest&)> handler);
    // Sends the body brotli-compressed with Content-Encoding: br.
    Route& brotli();
    // Answers after this many real seconds (keep it small).
    Route& delay(double seconds);

private:
    friend class LoopbackServer;
    struct Spec;
    explicit Route(std::shared_ptr<Spec> spec);
    template <typename Change>
    Route& change(Change&& change);
    std::shared_ptr<Spec> m_spec;
};

// Restores an Endpoints base address when it goes out of scope.
class ScopedEndpoint
{
public:
    ScopedEndpoint(std::string service_id, std::string base);
    ~ScopedEndpoint();
    ScopedEndpoint(ScopedEndpoint&& other) noexcept;
    ScopedEndpoint& operator=(ScopedEndpoint&&) = delete;
    ScopedEndpoint(const ScopedEndpoint&) = delete;
    ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

private:
    std::string m_service_id;
    std::string m_previous;
    bool m_active = true;
};

// A real HTTP server on 127.0.0.1 at a free port, answering from a background thread
// until destroyed. Routes match on method and exact path; the latest declaration of a
// method and path wins. Requests to undeclared routes are answered 404 and listed in
// failures(). Every request is recorded. Safe to use from several threads.
//
//     LoopbackServer server;
//     server.on("GET", "/api/v2/prices/EUR.json")
//         .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
//         .respond(200, fixture("markets/prices.json"), {{"Content-Type", "application/json"}});
//     auto endpoint = server.serve_as("market_csgo_api");
class LoopbackServer
{
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    Route on(std::string method, std::string path);

    // "http://127.0.0.1:PORT"
    std::string base_url() const;
    int port() const;
    // Points a service id of Endpoints at this server until the result is destroyed.
    [[nodiscard]] ScopedEndpoint serve_as(std::string service_id) const;

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requests_to(std::string_view path) const;
    // Unmet expectations and undeclared routes, one line each.
    std::vector<std::string> failures() const;
    void clear_requests();

private:
    friend class Route;
    struct State;
    std::unique_ptr<State> m_state;
};

std::string brotli_compress(std::string_view bytes);

} // namespace vintrel::test
