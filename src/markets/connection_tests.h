#pragma once

// Connection checks of the market settings: one small read-only request (or a general
// scan through the response cache, for the public markets) per service, each giving
// one result line. No Qt here: the settings dialog runs them on a worker thread and
// shows each status as it comes; `vintrel-cli check` prints the lines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/api_key_store.h"

namespace vintrel {

class HttpClient;
class MarketProvider;

// The status label states the dialog's style sheet colours.
inline constexpr const char* API_STATE_CHECKING = "checking";
inline constexpr const char* API_STATE_CONNECTED = "connected";
inline constexpr const char* API_STATE_ERROR = "error";
inline constexpr const char* API_STATE_MISSING = "missing";

// Receives every status as a check reaches it: the key-store service name whose label
// shows it ("Waxpeer", "DMarket Public Key", ...; the public markets use their market
// name), the status text (untranslated, e.g. "● ПРОВЕРКА ДАННЫХ") and one of the
// states above. Called on the thread that runs the checks.
using ApiStatusSink
    = std::function<void(const std::string& service, const std::string& text, const std::string& state)>;

// One check of the full run, in the run's order.
struct ConnectionCheck
{
    // What `vintrel-cli check` accepts to pick it (the market or service name as the
    // result line shows it, e.g. "Market CSGO", "Waxpeer", "DMarket", "Skinstrack").
    std::string service;
    // The result line: "✓ ", "✕ ", "○ " or "⚠ ", the service, " — " and the detail.
    std::string result_line;
    // The same line untranslated with its values left out ("✓ {service} — LIVE, офферов:
    // {n}"), and the values by placeholder name, so that the line is translated as a
    // whole before the numbers and names go in.
    std::string result_template;
    std::vector<std::pair<std::string, std::string>> values;
};

// The services a run checks, in its order, as ConnectionCheck::service names them.
const std::vector<std::string>& connection_check_services();

// The result line in `language` (the active one when none is given): the template
// translated first, then the values put in; an {error} value, which carries the
// program's own Russian messages, is translated on its own.
std::string translated_result_line(const ConnectionCheck& check,
                                   std::optional<std::string_view> language = std::nullopt);

// Result line prefixes.
bool result_line_failed(std::string_view line); // begins with "✕ "

// The keys as typed (trimmed by the callee), by key-store service name; missing
// entries count as empty.
struct ConnectionTestInput
{
    ApiKeys keys;
    // Only these services are checked when not empty (names as in ConnectionCheck).
    std::vector<std::string> only;
};

// Runs the checks in their fixed order (Market CSGO, Skinport, Waxpeer public, the
// Waxpeer key when typed, White.Market, CSFloat, DMarket, SIH Market, Skinstrack,
// ShadowPay, SkinBaron) and returns one line per check run. `status` sees each status
// as it is set. When `cancel` becomes true the run stops before the next check and
// returns the lines so far. Never throws for a service's failure: that is its line.
std::vector<ConnectionCheck> test_all_apis(const ConnectionTestInput& input, const ApiStatusSink& status,
                                           const std::atomic<bool>* cancel = nullptr, HttpClient* client = nullptr);

// The single checks; each returns its result line and reports statuses through
// `status` (may be empty). `client` defaults to the shared client.
std::string check_public_market_provider(const std::string& service, MarketProvider& provider,
                                         const ApiStatusSink& status);
std::string check_waxpeer_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);
std::string check_csfloat_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);
std::string check_dmarket_api(std::string_view public_key, std::string_view secret_key, const ApiStatusSink& status,
                              HttpClient* client = nullptr);
std::string check_sih_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);
std::string check_skinstrack_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);
std::string check_shadowpay_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);
std::string check_skinbaron_api(std::string_view api_key, const ApiStatusSink& status, HttpClient* client = nullptr);

// What the DMarket probe found: the answer's status and, for 200, the offers with a
// title and a positive price. Throws for a key it cannot sign with (before any
// request), for HTTP client failures, a body that is no JSON, no offers, or offers of
// no known shape.
struct DmarketProbe
{
    long status = 0;
    std::int64_t offers = 0;
};
DmarketProbe probe_dmarket_live(std::string_view public_key, std::string_view secret_key, HttpClient& client);

// The entries of an SIH Market feed and those with a positive Steam price. Throws
// InvalidJsonError (naming `address`) when the payload is no JSON and ValueError when
// it is no successful answer or holds no items object.
struct SihFeedCounts
{
    std::int64_t items = 0;
    std::int64_t steam_prices = 0;
};
SihFeedCounts sih_feed_counts(std::string_view payload, std::string_view address = {});

} // namespace vintrel
