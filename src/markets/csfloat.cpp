/*
 * Asks CSFloat for buy-now listings under a euro price limit and turns them into candidates priced
 * in euro. Both fetches read the stored key first, send through request_listings and end in
 * parse_listings, which appends to a shared result list. fetch_candidates makes one uncached
 * request for a page sorted by highest discount. fetch_case_depth works name by name, cheapest
 * first, trying the shared response cache before the network, and can end early with a partial
 * result and a warning in m_last_depth_warning.
 */
#include "markets/csfloat.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

using nlohmann::json;

constexpr const char* MARKET = "CSFloat";
constexpr const char* NO_KEY_GENERAL = "API-ключ не добавлен. Откройте Настройки → API.";
constexpr const char* NO_KEY_DEPTH = "API-ключ не добавлен. Откройте Настройки → Настройки маркетов.";
constexpr const char* KEY_REJECTED = "CSFloat отклонил API-ключ или доступ Developer ещё закрыт.";
constexpr const char* RATE_LIMITED = "CSFloat временно ограничил запросы (HTTP 429).";
constexpr const char* DEPTH_RATE_LIMITED = "CSFloat временно ограничил точечные запросы (HTTP 429).";
constexpr const char* DEPTH_CUT_SHORT = "CSFloat достиг временного лимита API; часть выбранных кейсов пропущена.";

// The fields every record of an answer shares.
Candidate listing_prototype()
{
    Candidate prototype;
    prototype.marketplace = MARKET;
    prototype.available_quantity = 1;
    prototype.depth_mode = "exact";
    prototype.benchmark_source = MARKET;
    return prototype;
}

// The euro limit as whole US cents, cut toward zero, at least one cent. Kept as text,
// so an absurd limit cannot overflow anything.
std::string usd_cent_limit(double maximum_price)
{
    // Worked through: 12.349 dollars become "1234.9", the fraction goes and "1234" is sent. For
    // 0.005 dollars the text is "0.5", then "0", then empty once leading zeros are stripped, so
    // "1" is sent.
    std::string cents = (convert_from_eur(maximum_price, "USD") * Decimal(100)).to_plain_string();
    if (cents.starts_with('-')) {
        return "1";
    }
    // Without a dot, find gives npos; std::min turns it into the length, where erase removes
    // nothing instead of throwing out_of_range.
    cents.erase(std::min(cents.find('.'), cents.size()));
    cents.erase(0, std::min(cents.find_first_not_of('0'), cents.size()));
    return cents.empty() ? "1" : cents;
}

// The listings of a body: a list itself, or an object's `data` list.
const json* listings_of(const json& body)
{
    if (body.is_array()) {
        return &body;
    }
    const json* data = json_member(body, "data");
    return data != nullptr && data->is_array() ? data : nullptr;
}

// Appends the usable listings of `body` to `out` and keeps what is already there, so one vector
// can collect several answers. With `only_name` set, a listing must carry exactly that name. A
// body of neither known shape adds nothing and is no error; a single bad listing is skipped
// without losing the rest.
void parse_listings(const json& body, double maximum_price, std::vector<Candidate>& out, const std::string* only_name)
{
    const json* listings = listings_of(body);
    if (listings == nullptr) {
        return;
    }
    out.reserve(out.size() + bounded_reserve(listings->size()));
    // One dollar rate for the whole answer: without one, the ECB is asked once, not
    // once per listing.
    UsdPrices rate(listing_prototype(), 2);
    for (const auto& listing : *listings) {
        const json* item = json_member(listing, "item");
        if (item == nullptr || !item->is_object()) {
            continue;
        }
        std::string scratch;
        // Copied into a string of its own, because `scratch` is used again for the id below while
        // the name is still needed.
        std::string name(text_or_number(json_member(*item, "market_hash_name"), scratch));
        if (name.empty() || (only_name != nullptr && name != *only_name)) {
            continue;
        }
        const auto cents = usd_cents_of(json_member(listing, "price"));
        // No price or no rate leaves this empty and drops the listing, so `*cents` further down is
        // only reached with a value.
        const auto buy_price = cents ? rate.to_eur(*cents) : std::nullopt;
        // The euro limit is tested here too, since the limit in the request was cut to whole cents
        // and raised to at least one.
        if (!buy_price || !usable_buy_price(*buy_price, maximum_price)) {
            continue;
        }

        // The Steam data is optional: a missing or unreadable price leaves the reference at 0 and
        // the benchmark untouched, and a missing volume counts as 0. The listing is kept either
        // way.
        const json* scm = json_member(*item, "scm");
        const json* steam_price = scm != nullptr ? json_member(*scm, "price") : nullptr;
        const json* steam_volume = scm != nullptr ? json_member(*scm, "volume") : nullptr;
        double reference = 0.0;
        if (steam_price != nullptr) {
            const auto steam_cents = usd_cents_of(steam_price);
            reference = (steam_cents ? rate.to_eur(*steam_cents) : std::nullopt).value_or(0.0);
        }

        const std::string id(trim_blanks(text_or_number(json_member(listing, "id"), scratch)));
        Candidate& record = out.emplace_back(rate.record(*cents));
        // Built before the name is moved into the record, as the search link used for a listing
        // without an id needs it.
        record.market_url = id.empty() ? marketplace_search_url(MARKET, name)
                                       : Endpoints::url("csfloat_web", "/item/" + encode_path_segment(id));
        record.name = std::move(name);
        record.buy_price = *buy_price;
        record.volume = steam_volume != nullptr ? parse_int(*steam_volume) : 0;
        if (reference > 0.0) {
            record.benchmark = reference;
        }
    }
}

// Shared by both fetches, which differ only in their query. The status is left unchecked, so that
// each caller can give 401, 403 and 429 its own message.
HttpResponse request_listings(HttpClient& http, const SecretString& key, QueryParams query)
{
    HttpRequest request;
    request.url = CSFLOAT_LISTINGS_URL.url();
    request.query = std::move(query);
    // Reserved, so that the key's copy is made once, in place, and never moved.
    request.headers.reserve(3);
    // A further header needs a larger reserve above, or the vector may reallocate and move the
    // key's copy.
    request.headers.emplace_back("Authorization", key.view());
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", USER_AGENT);
    request.timeout_seconds = CSFLOAT_REQUEST_TIMEOUT_SECONDS;
    request.max_body_bytes = OFFER_PAGE_ANSWER.max_bytes;
    return send_with_key(http, request);
}

json parse_body(const HttpResponse& response)
{
    return parse_answer(response, MARKET, OFFER_PAGE_ANSWER.json);
}

// The euro limit goes in rather than the converted cents, so a changed dollar rate alone does not
// miss the cache. The API key is no part of it: answers are shared between keys.
std::string depth_cache_key(const std::string& name, int limit, double maximum_price)
{
    // The array's quoting keeps the fields apart whatever characters a name holds. With `replace`,
    // invalid UTF-8 in a name is substituted, where the default handler would throw.
    return json::array({"CSFloat depth", name, limit, cache_key_price(maximum_price)})
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

CSFloatProvider::CSFloatProvider(HttpClient& http)
    : MarketProvider(MARKET, http)
{ }

std::vector<Candidate> CSFloatProvider::fetch_candidates(double maximum_price)
{
    const SecretString key = get_api_key(CSFLOAT_API_KEY);
    if (key.empty()) {
        throw MarketError(NO_KEY_GENERAL);
    }
    const auto response = request_listings(http(), key,
                                           {{"limit", std::to_string(CSFLOAT_PAGE_SIZE)},
                                            {"sort_by", "highest_discount"},
                                            {"type", "buy_now"},
                                            {"max_price", usd_cent_limit(maximum_price)}});
    // Tested before raise_for_status, so that these statuses reach the user with their own
    // messages instead of a general HTTP error.
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEY_REJECTED);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED);
    }
    raise_for_status(response);

    std::vector<Candidate> records;
    parse_listings(parse_body(response), maximum_price, records, nullptr);
    return records;
}

// The set gives each name once, in sorted order. A rejected key or another HTTP error throws and
// discards the records gathered so far; only a rate limit can end in a partial result.
std::vector<Candidate> CSFloatProvider::fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                                         int target_quantity)
{
    const SecretString key = get_api_key(CSFLOAT_API_KEY);
    if (key.empty()) {
        throw MarketError(NO_KEY_DEPTH);
    }
    // Cleared at the start, so a warning from an earlier run does not stick to a complete one.
    m_last_depth_warning.clear();
    // A target of 0 or less still asks for one listing.
    const int limit = std::clamp(target_quantity, 1, CSFLOAT_DEPTH_LIMIT);
    const std::string cent_limit = usd_cent_limit(maximum_price);
    auto& cache = PublicJsonCache::shared();

    std::vector<Candidate> records;
    for (const auto& name : case_names) {
        if (name.empty()) {
            continue;
        }
        const auto key_text = depth_cache_key(name, limit, maximum_price);
        auto body = cache.get(key_text, CSFLOAT_DEPTH_CACHE_SECONDS);
        if (!body) {
            const auto response = request_listings(http(), key,
                                                   {{"limit", std::to_string(limit)},
                                                    {"sort_by", "lowest_price"},
                                                    {"type", "buy_now"},
                                                    {"market_hash_name", name},
                                                    {"max_price", cent_limit}});
            if (response.status == 401 || response.status == 403) {
                throw MarketError(KEY_REJECTED);
            }
            if (response.status == 429) {
                // What counts is records, not answered names: if earlier names gave no usable
                // listing, the rate limit still throws. Otherwise the loop stops with the records
                // so far, and later names are skipped even if they are cached.
                if (records.empty()) {
                    throw MarketError(DEPTH_RATE_LIMITED);
                }
                m_last_depth_warning = DEPTH_CUT_SHORT;
                break;
            }
            raise_for_status(response);
            body = std::make_shared<const json>(parse_body(response));
            // Reached only after the status check and the parse, so failed answers are never
            // stored. The raw body is cached, not the candidates, so a cache hit is priced again
            // at the rate of that moment.
            cache.put(key_text, body);
        }
        parse_listings(*body, maximum_price, records, &name);
    }
    return records;
}

} // namespace vintrel
