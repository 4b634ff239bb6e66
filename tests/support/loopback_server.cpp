#include "support/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <brotli/encode.h>
#include <httplib.h>

#include "shell/endpoints.h"

namespace vintrel::test {

namespace {

// Returns the value of one hex digit in either case, or -1 for other characters, which
// `form_decode` uses to recognise a malformed escape.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes form encoding in one pass, so decoded output is not decoded again: "a+b%2Bc" becomes "a
// b+c". A percent sign without two hex digits after it is copied as it stands, so "100%" and "%zz"
// come through unchanged.
std::string form_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0
                   && hex_value(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. The two digits are then skipped
            // here, and the loop's own increment passes the percent sign.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// httplib's own parameter map is sorted by name, which loses the order the client
// sent; the raw target keeps it.
QueryParams parse_query(std::string_view raw)
{
    QueryParams pairs;
    while (!raw.empty()) {
        const auto amp = raw.find('&');
        const auto piece = raw.substr(0, amp);
        // Empty pieces from doubled or trailing ampersands are dropped. Only the first equals sign
        // splits a piece, and splitting comes before decoding, so an escaped "&" or "=" stays
        // inside its value: "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y).
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            pairs.emplace_back(form_decode(piece.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(amp + 1);
    }
    return pairs;
}

// Renders decoded pairs for failure messages, such as [a=1&b=2]. Nothing is escaped again, so the
// text can differ from what was sent.
std::string describe(const QueryParams& query)
{
    std::string out;
    for (const auto& [name, value] : query) {
        out += (out.empty() ? "" : "&") + name + "=" + value;
    }
    return "[" + out + "]";
}

} // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const
{
    return headers.first(name);
}

// Parses the body anew on each call and throws when it is not valid JSON.
nlohmann::json ReceivedRequest::json() const
{
    return nlohmann::json::parse(body);
}

// What one route expects and how it answers. The server's route list and the `Route` handles share
// it, so a change made through a handle applies to the next request. Unset optionals are not
// checked.
struct Route::Spec
{
    // Points at the mutex in the server's `State`, which guards the fields below once the route is
    // registered.
    std::mutex* mutex = nullptr;
    std::string method;
    std::string path;
    std::optional<QueryParams> query;
    std::optional<std::string> raw_query;
    // A header without a value here means that the request must not carry it.
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;
    std::optional<std::string> body;
    std::optional<nlohmann::json> json;
    std::vector<Reply> replies {Reply {}};
    // Counts the scripted replies already given, and so selects the next one. Requests that fail
    // the expectations do not advance it.
    std::size_t answered = 0;
    // When set, it takes the place of `replies`.
    std::function<Reply(const ReceivedRequest&)> handler;
    bool brotli = false;
    double delay_seconds = 0.0;

    // Reasons the request does not meet the expectations; empty when it does.
    std::vector<std::string> mismatches(const ReceivedRequest& request) const
    {
        // Every failed expectation is collected instead of stopping at the first, so one failure
        // message shows all the differences. The caller holds the mutex.
        std::vector<std::string> out;
        if (query && request.query != *query) {
            out.push_back("query " + describe(request.query) + ", expected " + describe(*query));
        }
        if (raw_query && request.raw_query != *raw_query) {
            out.push_back("raw query \"" + request.raw_query + "\", expected \"" + *raw_query + "\"");
        }
        for (const auto& [name, value] : headers) {
            const auto got = request.header(name);
            // Both sides are optionals, so one comparison covers a wrong value, a missing header,
            // and a header that is present but was expected to be absent.
            if (got != value) {
                out.push_back("header " + name + " " + (got ? "\"" + *got + "\"" : "missing") + ", expected "
                              + (value ? "\"" + *value + "\"" : "none"));
            }
        }
        if (body && request.body != *body) {
            out.push_back("body \"" + request.body + "\", expected \"" + *body + "\"");
        }
        if (json) {
            // Parsing with exceptions turned off keeps a malformed body from throwing here. The
            // comparison is between parsed values, so spacing and the order of object keys do not
            // matter.
            const auto got = nlohmann::json::parse(request.body, nullptr, false);
            if (got != *json) {
                out.push_back("JSON body " + request.body + ", expected " + json->dump());
            }
        }
        return out;
    }
};

Route::Route(std::shared_ptr<Spec> spec)
    : m_spec(std::move(spec))
{ }

// Every setter goes through here, so that no worker reads a half-changed spec. The mutex is not
// recursive: the callback must not call another setter or a server method that locks.
template <typename Change>
Route& Route::change(Change&& change)
{
    std::lock_guard guard(*m_spec->mutex);
    change(*m_spec);
    return *this;
}

Route& Route::expect_query(QueryParams query)
{
    return change([&](Spec& spec) { spec.query = std::move(query); });
}

Route& Route::expect_raw_query(std::string raw_query)
{
    return change([&](Spec& spec) { spec.raw_query = std::move(raw_query); });
}

Route& Route::expect_header(std::string name, std::string value)
{
    return change([&](Spec& spec) { spec.headers.emplace_back(std::move(name), std::move(value)); });
}

Route& Route::expect_no_header(std::string name)
{
    return change([&](Spec& spec) { spec.headers.emplace_back(std::move(name), std::nullopt); });
}

Route& Route::expect_body(std::string body)
{
    return change([&](Spec& spec) { spec.body = std::move(body); });
}

Route& Route::expect_json(nlohmann::json body)
{
    return change([&](Spec& spec) { spec.json = std::move(body); });
}

// A single reply is a sequence of one, which is repeated for each later request.
Route& Route::respond(int status, std::string body, HeaderList headers)
{
    return respond_sequence({Reply {status, std::move(body), std::move(headers)}});
}

Route& Route::respond_json(const nlohmann::json& body, int status)
{
    return respond(status, body.dump(), {{"Content-Type", "application/json"}});
}

// Gives the replies in order and then repeats the last one. With A and B, four requests get A, B,
// B, B. The call restarts the count and removes any handler, so whichever of this and `handle` is
// called last decides the answer.
Route& Route::respond_sequence(std::vector<Reply> replies)
{
    // The index taken in `answer` is capped at size() - 1, which would wrap around for an empty
    // list.
    if (replies.empty()) {
        throw std::invalid_argument("respond_sequence needs at least one reply");
    }
    return change([&](Spec& spec) {
        spec.replies = std::move(replies);
        spec.answered = 0;
        spec.handler = nullptr;
    });
}

// The handler runs on a server worker thread without the mutex held, so state it shares with the
// test needs its own synchronisation.
Route& Route::handle(std::function<Reply(const ReceivedRequest&)> handler)
{
    return change([&](Spec& spec) { spec.handler = std::move(handler); });
}

Route& Route::brotli()
{
    return change([](Spec& spec) { spec.brotli = true; });
}

// Sets a minimum wait for each answer of the route; a reply that asks for a longer delay keeps its
// own.
Route& Route::delay(double seconds)
{
    return change([seconds](Spec& spec) { spec.delay_seconds = seconds; });
}

// The previous base is read before the override replaces it, so the destructor can put it back.
// Nested overrides of one service must therefore end in reverse order, or an outer value is
// restored too early.
ScopedEndpoint::ScopedEndpoint(std::string service_id, std::string base)
    : m_service_id(std::move(service_id))
    , m_previous(Endpoints::base(m_service_id))
{
    Endpoints::override_base(m_service_id, std::move(base));
}

ScopedEndpoint::ScopedEndpoint(ScopedEndpoint&& other) noexcept
    : m_service_id(std::move(other.m_service_id))
    , m_previous(std::move(other.m_previous))
{
    // The moved-from object must not restore the base, since the new owner will do so when its own
    // life ends.
    other.m_active = false;
}

ScopedEndpoint::~ScopedEndpoint()
{
    if (m_active) {
        Endpoints::override_base(m_service_id, m_previous);
    }
}

// Kept on the heap so that its address stays fixed for the request handlers, the listening thread
// and the mutex pointers in the route specs.
struct LoopbackServer::State
{
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Route::Spec>> routes;
    std::vector<ReceivedRequest> requests;
    std::vector<std::string> failures;
    // Wakes delayed answers when the server shuts down.
    bool stopping = false;
    std::condition_variable stop_signal;

    void answer(const httplib::Request& raw, httplib::Response& response);
    void wait(double seconds);
};

// Sleeps for the delay, or until shutdown. The mutex is released while waiting, so other requests
// proceed. The predicate ignores spurious wakeups and returns at once if shutdown has already
// begun.
void LoopbackServer::State::wait(double seconds)
{
    std::unique_lock lock(mutex);
    stop_signal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
}

// Runs on httplib's worker threads, possibly several at a time. The mutex is held for recording,
// matching and picking the reply, but released before a handler runs or a delay starts, so that a
// slow answer does not block the others.
void LoopbackServer::State::answer(const httplib::Request& raw, httplib::Response& response)
{
    ReceivedRequest request;
    request.method = raw.method;
    request.path = raw.path;
    const auto question = raw.target.find('?');
    if (question != std::string::npos) {
        request.raw_query = raw.target.substr(question + 1);
        // A fragment is not part of the query: "/p?a=1#x" gives "a=1".
        request.raw_query = request.raw_query.substr(0, request.raw_query.find('#'));
    }
    request.query = parse_query(request.raw_query);
    for (const auto& [name, value] : raw.headers) {
        request.headers.emplace(name, value);
    }
    request.body = raw.body;
    request.remote_port = raw.remote_port;
    // httplib compresses JSON and text answers by itself when the client accepts it;
    // the routes decide about compression here, so it must not see that header.
    const_cast<httplib::Request&>(raw).headers.erase("Accept-Encoding");

    const std::string label = request.method + " " + request.path;
    std::function<Reply(const ReceivedRequest&)> handler;
    Reply reply;
    {
        std::lock_guard guard(mutex);
        // Recorded before matching, so requests that find no route or fail the expectations also
        // appear in `requests()`.
        requests.push_back(request);
        // Searching from the back lets a later route replace an earlier one with the same method
        // and path. Expectations play no part in the choice: if the newest match rejects the
        // request, older ones are not tried.
        const auto route = std::find_if(routes.rbegin(), routes.rend(), [&](const auto& spec) {
            return spec->method == request.method && spec->path == request.path;
        });
        if (route == routes.rend()) {
            failures.push_back(label + ": no such route");
            response.status = 404;
            response.set_content("no route for " + label, "text/plain");
            return;
        }
        const Route::Spec& spec = **route;
        if (const auto reasons = spec.mismatches(request); !reasons.empty()) {
            std::string text = label + ":";
            for (const auto& reason : reasons) {
                text += " " + reason + ";";
            }
            failures.push_back(text);
            // A status apart from the 404 for a missing route and the 500 for a throwing handler,
            // with the reasons in the body, so the client's side shows what differed too.
            response.status = 599;
            response.set_content(text, "text/plain");
            return;
        }
        // Copied so that it can be called after the mutex is released, even if the test changes
        // the route meanwhile.
        handler = spec.handler;
        if (!handler) {
            reply = spec.replies[std::min(spec.answered, spec.replies.size() - 1)];
            ++(*route)->answered;
        }
        // The route's settings are merged into the reply. With a handler, `reply` is still the
        // default one here and only carries these settings past the lock.
        reply.brotli = reply.brotli || spec.brotli;
        reply.delay_seconds = std::max(reply.delay_seconds, spec.delay_seconds);
    }
    if (handler) {
        // Saved first because the handler's result overwrites the whole reply. They are merged in
        // again afterwards: a route delay of 0.5 and a handler delay of 0.2 give 0.5.
        const bool brotli = reply.brotli;
        const double delay = reply.delay_seconds;
        try {
            // The handler may call `requests()` or change routes, which would deadlock if the
            // mutex were still held.
            reply = handler(request);
        } catch (const std::exception& error) {
            std::lock_guard guard(mutex);
            failures.push_back(label + ": handler threw: " + error.what());
            response.status = 500;
            return;
        }
        reply.brotli = reply.brotli || brotli;
        reply.delay_seconds = std::max(reply.delay_seconds, delay);
    }
    if (reply.delay_seconds > 0) {
        wait(reply.delay_seconds);
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    if (reply.brotli) {
        response.set_header("Content-Encoding", "br");
        response.body = brotli_compress(reply.body);
    } else {
        response.body = std::move(reply.body);
    }
}

LoopbackServer::LoopbackServer()
    : m_state(std::make_unique<State>())
{
    auto& server = m_state->server;
    // Enough workers that kept-alive connections of several client threads do not
    // starve each other.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The head and the body of an answer are written apart; without this, Nagle's
    // algorithm holds a small body back for the client's delayed acknowledgement, 40 ms
    // an answer.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    // An idle kept-alive connection holds a worker until this runs out, and the
    // destructor waits for every worker: keep it short so tests end promptly.
    server.set_keep_alive_timeout(1);
    // The raw pointer stays valid because the destructor joins the listening thread before the
    // state is destroyed.
    const httplib::Server::Handler handler
        = [state = m_state.get()](const httplib::Request& request, httplib::Response& response) {
              state->answer(request, response);
          };
    // One catch-all handler for each method leaves the routing to `answer`, so routes can be added
    // while the server runs.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // The system picks a free port, so servers in parallel tests do not collide. The port is set
    // before the thread starts and not changed later, which is why it is read without the mutex.
    m_state->port = server.bind_to_any_port("127.0.0.1");
    if (m_state->port <= 0) {
        throw std::runtime_error("the loopback server found no free port");
    }
    m_state->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so wait for it; the socket
    // already listens, so clients could connect before this anyway.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: the flag is set under the mutex so that no waiter misses it, delayed answers
// are woken, and only then is the server stopped and joined. Without the wakeup, the join would
// last as long as the longest pending delay.
LoopbackServer::~LoopbackServer()
{
    {
        std::lock_guard guard(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stop_signal.notify_all();
    m_state->server.stop();
    m_state->thread.join();
}

// Registers a route that answers with a default `Reply` until the returned handle changes it. It
// is live at once, so expectations should be set before the client sends its request.
Route LoopbackServer::on(std::string method, std::string path)
{
    auto spec = std::make_shared<Route::Spec>();
    spec->mutex = &m_state->mutex;
    spec->method = std::move(method);
    spec->path = std::move(path);
    std::lock_guard guard(m_state->mutex);
    m_state->routes.push_back(spec);
    return Route(spec);
}

std::string LoopbackServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

int LoopbackServer::port() const
{
    return m_state->port;
}

// Points the service at this server for as long as the returned object lives; keep it in a
// variable, or the override ends with the statement.
ScopedEndpoint LoopbackServer::serve_as(std::string service_id) const
{
    return ScopedEndpoint(std::move(service_id), base_url());
}

// Returns a copy, because workers may append to the list as soon as the mutex is released.
std::vector<ReceivedRequest> LoopbackServer::requests() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->requests;
}

// Compares the path exactly and without its query, whatever the method, and keeps the order of
// arrival.
std::vector<ReceivedRequest> LoopbackServer::requests_to(std::string_view path) const
{
    std::lock_guard guard(m_state->mutex);
    std::vector<ReceivedRequest> matching;
    std::copy_if(m_state->requests.begin(), m_state->requests.end(), std::back_inserter(matching),
                 [path](const ReceivedRequest& request) { return request.path == path; });
    return matching;
}

std::vector<std::string> LoopbackServer::failures() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->failures;
}

// Forgets the failures as well, so check them first. Routes stay registered and keep their place
// in their reply sequences.
void LoopbackServer::clear_requests()
{
    std::lock_guard guard(m_state->mutex);
    m_state->requests.clear();
    m_state->failures.clear();
}

std::string brotli_compress(std::string_view bytes)
{
    // The buffer is sized for the worst case, with a floor of 64 bytes for tiny inputs. `size`
    // passes the capacity in and comes back as the compressed length, to which the string is then
    // cut.
    std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
    auto size = out.size();
    // A middle quality: fixture bodies of several megabytes still compress quickly.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

} // namespace vintrel::test
