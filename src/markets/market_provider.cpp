/*
 * Holds the parts the market adapters share: a name filter for long lists, sending requests that
 * carry a key, JSON parsing under size limits, and small helpers for depth queries. OfferSieve
 * carries state from `keep`, called while a list is read, to `may_have_split_a_group`, asked
 * afterwards about the records made. The free functions keep no state of their own.
 */
#include "markets/market_provider.h"

#include <algorithm>
#include <utility>

#include "shell/errors.h"
#include "shell/number_text.h"
#include "shell/text.h"
#include "storage/user_secret.h"

namespace vintrel {

MarketProvider::MarketProvider(std::string name, HttpClient& http)
    : m_name(std::move(name))
    , m_http(http)
{ }

MarketProvider::~MarketProvider() = default;

OfferSieve::OfferSieve(std::function<bool(std::string_view name)> wanted)
    : m_wanted(std::move(wanted))
{ }

bool OfferSieve::keep(std::string_view name)
{
    // A name with outer blanks passes without `m_wanted` being asked, so only names already
    // trimmed are hashed below.
    if (trim_blanks(name).size() != name.size() || m_wanted(name)) {
        return true;
    }
    m_left_out_names.push_back(std::hash<std::string_view> {}(name));
    m_sorted = false;
    ++m_left_out;
    return false;
}

bool OfferSieve::may_have_split_a_group(const std::vector<Candidate>& offers)
{
    if (m_left_out_names.empty()) {
        return false;
    }
    // `binary_search` needs sorted hashes; `keep` clears the flag with each name it adds.
    if (!m_sorted) {
        std::sort(m_left_out_names.begin(), m_left_out_names.end());
        m_sorted = true;
    }
    for (const auto& offer : offers) {
        const std::string_view name = offer.name ? std::string_view(*offer.name) : std::string_view();
        // If "Case A" was left out and "Case A " let through, the trimmed hash matches and the
        // answer is true.
        const auto trimmed = trim_blanks(name);
        if (trimmed.size() != name.size()
            && std::binary_search(m_left_out_names.begin(), m_left_out_names.end(),
                                  std::hash<std::string_view> {}(trimmed))) {
            return true;
        }
    }
    return false;
}

HttpResponse send_with_key(HttpClient& http, HttpRequest& request)
{
    // The destructor runs on return and on a throw alike, so the caller's request can't be sent
    // again afterwards.
    struct Wipe
    {
        HttpRequest& request;
        ~Wipe()
        {
            for (auto& header : request.headers) {
                wipe_memory(header.second.data(), header.second.size());
            }
            for (auto& parameter : request.query) {
                wipe_memory(parameter.second.data(), parameter.second.size());
            }
            if (request.body) {
                wipe_memory(request.body->data(), request.body->size());
            }
        }
    } wipe {request};
    return http.send(request);
}

nlohmann::json parse_answer(const HttpResponse& response, std::string_view market, const JsonReadLimits& limits)
{
    bool too_large = false;
    auto body = read_json(response.body, limits, &too_large);
    // Tested before `is_discarded`, so an oversized answer gets the message about its size.
    if (too_large) {
        throw InvalidJsonError(std::string(market) + " вернул ответ больше допустимого (более "
                               + std::to_string(limits.max_values) + " значений JSON): " + response.url);
    }
    if (body.is_discarded()) {
        throw InvalidJsonError(std::string(market) + " вернул ответ, который не является JSON: " + response.url);
    }
    return body;
}

std::vector<const std::string*> non_empty_names(const std::set<std::string>& names)
{
    // The pointers refer into `names`, which must outlive the result.
    std::vector<const std::string*> kept;
    kept.reserve(names.size());
    for (const auto& name : names) {
        if (!name.empty()) {
            kept.push_back(&name);
        }
    }
    return kept;
}

std::string cache_key_price(double maximum_price)
{
    return fixed_point_text(maximum_price, 6);
}

} // namespace vintrel
