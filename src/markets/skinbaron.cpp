/*
 * Fetches SkinBaron offers over its HTTP API with the user's stored key and turns them into
 * Candidate records priced in euros. One path reads the whole price list and yields a single
 * lowest-price record per entry; the other pages through the sales search for a given set of names
 * and yields one record per sale. Both read the key first, then try the shared PublicJsonCache,
 * and send a request only on a miss. The price list is cached before filtering, so the price limit
 * is applied on each call, while search results are cached already filtered and sorted. An entry
 * with an unusable name or price is skipped, whereas a refused request or an answer without the
 * expected list throws.
 */
#include "markets/skinbaron.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

using nlohmann::json;

constexpr const char* MARKET = "SkinBaron";
constexpr const char* NO_KEY = "API-ключ не добавлен. SkinBaron выдаёт доступ после одобрения заявки.";
constexpr const char* PRICE_LIST_REFUSED = "SkinBaron отклонил ключ или метод GetPriceList не разрешён для него.";
constexpr const char* SEARCH_REFUSED = "SkinBaron отклонил ключ или метод Search не разрешён для него.";
constexpr const char* RATE_LIMITED = "SkinBaron временно ограничил API-запросы.";
constexpr const char* NO_PRICE_LIST = "SkinBaron не вернул официальный прайс-лист.";
constexpr const char* NO_SALES = "SkinBaron Search не вернул список sales.";
// Holds no price limit, because the cached list is unfiltered and one copy serves scans with
// different limits.
constexpr const char* PRICE_LIST_CACHE_KEY = "SkinBaron price list";

// A JSON text without the blanks around it, a number as its digits, anything else as nothing.
// A name, id or cursor, trimmed, whether the market sent it as text or as a number.
std::string trimmed_text(const json* value)
{
    // The trimmed view may point into scratch, so it is copied into a string before scratch goes
    // out of scope.
    std::string scratch;
    return std::string(trim_blanks(text_or_number(value, scratch)));
}

// Returns the stored key without surrounding blanks, and throws MarketError when nothing is left.
// The text view points into the local key, so the result has to be a new SecretString.
SecretString read_key()
{
    const SecretString key = get_api_key(SKINBARON_API_KEY);
    const auto text = trim_blanks(key.view());
    if (text.empty()) {
        throw MarketError(NO_KEY);
    }
    return SecretString(text);
}

// A euro price as a conversion, or nullopt when it is no positive number.
std::optional<CurrencyConversion> euro_price(const json* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto price = parse_positive_number(*value);
    if (!price) {
        return std::nullopt;
    }
    // A failed conversion counts as no price, so one bad entry is skipped instead of ending the
    // whole fetch.
    try {
        return convert_to_eur(*price, "EUR");
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The JSON body {"apikey": key, ...fields}, written straight into the request: the
// key is copied once, into a buffer of its final size, which send_with_key wipes.
void set_body_with_key(HttpRequest& request, const SecretString& key, const nlohmann::ordered_json& fields)
{
    SecretBytes quoted;
    quoted.reserve(key.size() * 6 + 2);
    quoted += '"';
    for (const char c : key.view()) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (const auto byte = static_cast<unsigned char>(c); byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0xfu];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // Drops the opening brace of the dumped fields so that they continue the object begun with the
    // key: {"a":1} becomes ,"a":1}. With no fields only the closing brace is left, as a comma
    // there would be invalid JSON. Invalid UTF-8 in a name is replaced rather than making dump
    // throw.
    const std::string rest = fields.empty()
        ? std::string("}")
        : "," + fields.dump(-1, ' ', false, json::error_handler_t::replace).substr(1);
    constexpr std::string_view OPENING = "{\"apikey\":";
    std::string& body = request.body.emplace();
    body.reserve(OPENING.size() + quoted.size() + rest.size());
    body += OPENING;
    body.append(quoted.data(), quoted.size());
    body += rest;
}

// A POST of a JSON body with the headers SkinBaron's API expects. 400, 401 and 403
// mean the key has not been approved for the method.
json post(HttpClient& http, std::string_view path, const SecretString& key, const nlohmann::ordered_json& fields,
          const AnswerLimits& limits, const char* refused)
{
    HttpRequest request;
    request.method = "POST";
    request.url = Endpoints::url(SKINBARON_API_URL.service_id, path);
    request.headers = {{"Content-Type", "application/json"},
                       {"x-requested-with", "XMLHttpRequest"},
                       {"Accept", "application/json"},
                       {"User-Agent", USER_AGENT}};
    set_body_with_key(request, key, fields);
    request.timeout_seconds = SKINBARON_REQUEST_TIMEOUT_SECONDS;
    request.max_body_bytes = limits.max_bytes;
    const auto response = send_with_key(http, request);
    // Checked ahead of raise_for_status so that the user sees the message for the refused method,
    // which the caller passes in, rather than a general HTTP error.
    if (response.status == 400 || response.status == 401 || response.status == 403) {
        throw MarketError(refused);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED);
    }
    raise_for_status(response);
    return parse_answer(response, MARKET, limits.json);
}

// The fields of a Search request after the key.
nlohmann::ordered_json search_fields(const std::string& names, double maximum_price, const std::string& cursor)
{
    // SkinBaron reads the fields in this order.
    nlohmann::ordered_json body;
    body["appid"] = SKINBARON_APP_ID;
    body["search_item"] = names;
    body["min"] = 0;
    body["max"] = maximum_price;
    body["items_per_page"] = SKINBARON_SEARCH_PAGE_SIZE;
    body["stattrak"] = false;
    body["souvenir"] = false;
    // The first page has no cursor and leaves the field out; later pages pass the id of the last
    // sale seen.
    if (!cursor.empty()) {
        body["after_saleid"] = cursor;
    }
    return body;
}

// The entries of a price list: the answer itself when it is a list, or the list in
// its `map` member, the form SkinBaron's API answers with.
const json* price_list_entries(const json& body)
{
    // The result points into body, so body must outlive it. Null means that neither form was
    // found.
    if (body.is_array()) {
        return &body;
    }
    const json* map = json_member(body, "map");
    return map != nullptr && map->is_array() ? map : nullptr;
}

// Dumping an array keeps the parts apart whatever characters the names contain. The names come
// from a sorted set, so the same selection gives the same key.
std::string depth_cache_key(const std::vector<std::string>& names, double maximum_price, int target)
{
    return json::array({"SkinBaron depth", names, cache_key_price(maximum_price), target})
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string offer_url(const std::string& sale_id)
{
    return Endpoints::url("skinbaron_web", "/en/offers/show") + "?offerUuid=" + encode_path_segment(sale_id);
}

} // namespace

SkinBaronProvider::SkinBaronProvider(HttpClient& http)
    : MarketProvider(MARKET, http)
{ }

std::vector<Candidate> SkinBaronProvider::fetch_candidates(double maximum_price)
{
    // Read before the cache, so a missing key is reported even while a cached price list is still
    // fresh.
    const SecretString key = read_key();
    auto& cache = PublicJsonCache::shared();
    auto body = cache.get(PRICE_LIST_CACHE_KEY, SKINBARON_PRICE_LIST_CACHE_SECONDS);
    if (!body) {
        nlohmann::ordered_json fields;
        fields["appId"] = SKINBARON_APP_ID;
        body = std::make_shared<const json>(
            post(http(), SKINBARON_PRICE_LIST_PATH, key, fields, PRICE_LIST_ANSWER, PRICE_LIST_REFUSED));
        // Also a body of the wrong shape: repeated scans then fail the same way without asking
        // again. Such a body is kept as an empty object, never as it came: the cache lives on
        // disk, and an error answer may echo the request, key and all.
        if (price_list_entries(*body) == nullptr) {
            body = std::make_shared<const json>(json::object());
        }
        cache.put(PRICE_LIST_CACHE_KEY, body);
    }
    // An empty object kept from an earlier wrong answer has no entries either, so a cached failure
    // throws here just as a new one does.
    const json* entries = price_list_entries(*body);
    if (entries == nullptr) {
        throw MarketError(NO_PRICE_LIST);
    }

    std::vector<Candidate> records;
    records.reserve(bounded_reserve(entries->size()));
    for (const auto& entry : *entries) {
        std::string name = trimmed_text(json_member(entry, "marketHashName"));
        if (name.empty()) {
            continue;
        }
        const auto price = euro_price(json_member(entry, "lowestPrice"));
        if (!price) {
            continue;
        }
        const double buy_price = price->amount_eur.to_double();
        if (!usable_buy_price(buy_price, maximum_price)) {
            continue;
        }
        Candidate record;
        // Built before the name is moved into the record, since the move leaves name unusable.
        record.market_url = marketplace_search_url(MARKET, name);
        record.name = std::move(name);
        record.marketplace = MARKET;
        record.buy_price = buy_price;
        // The list gives a lowest price, not separate offers, so the record stands for a single
        // unit and is marked as an aggregate.
        record.volume = 1;
        record.available_quantity = 1;
        record.depth_mode = "aggregate_min";
        conversion_fields(record, *price);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Candidate> SkinBaronProvider::fetch_case_depth(double maximum_price,
                                                           const std::set<std::string>& case_names, int target_quantity)
{
    const SecretString key = read_key();
    std::vector<std::string> names;
    for (const auto& name : case_names) {
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return {};
    }

    // A target of zero or less would make the stop test below true after the first page, even with
    // nothing found.
    const int target = std::max(target_quantity, 1);
    auto& cache = PublicJsonCache::shared();
    const auto cache_key = depth_cache_key(names, maximum_price, target);
    // An empty array is a valid hit: a search that found nothing is not repeated until the entry
    // expires. Cached records come back in the order they were sorted in before storing.
    if (const auto cached = cache.get(cache_key, SKINBARON_DEPTH_CACHE_SECONDS); cached && cached->is_array()) {
        std::vector<Candidate> records;
        records.reserve(bounded_reserve(cached->size()));
        for (const auto& entry : *cached) {
            records.push_back(entry.get<Candidate>());
        }
        return records;
    }

    // Pages needed if every sale were usable, rounded up and then held between the two limits.
    // With 12 names, a target of 10 and a page size of 50, 120 sales need (120 + 49) / 50 = 3
    // pages. The product is taken in 64 bits so that a large target cannot overflow int.
    const std::int64_t requested = static_cast<std::int64_t>(target) * static_cast<std::int64_t>(names.size());
    const auto page_budget = static_cast<int>(
        std::clamp<std::int64_t>((requested + SKINBARON_SEARCH_PAGE_SIZE - 1) / SKINBARON_SEARCH_PAGE_SIZE,
                                 SKINBARON_MIN_SEARCH_PAGES, SKINBARON_MAX_SEARCH_PAGES));
    // One search covers all names, separated by semicolons, as in "A;B".
    std::string joined;
    for (const auto& name : names) {
        joined += joined.empty() ? "" : ";";
        joined += name;
    }

    // Serves both as the counter per name and as the list of wanted names: a sale whose trimmed
    // name is not a key here is dropped.
    std::map<std::string, std::size_t> found_per_name;
    for (const auto& name : names) {
        found_per_name.emplace(name, 0);
    }
    std::set<std::string> seen_sales;
    std::set<std::string> followed_cursors;
    std::vector<Candidate> records;
    std::string cursor;
    for (int page = 0; page < page_budget; ++page) {
        followed_cursors.insert(cursor);
        const json body = post(http(), SKINBARON_SEARCH_PATH, key, search_fields(joined, maximum_price, cursor),
                               OFFER_PAGE_ANSWER, SEARCH_REFUSED);
        const json* sales = json_member(body, "sales");
        if (sales == nullptr || !sales->is_array()) {
            throw MarketError(NO_SALES);
        }
        if (sales->empty()) {
            break;
        }

        std::string last_id;
        for (const auto& sale : *sales) {
            if (!sale.is_object()) {
                continue;
            }
            std::string id = trimmed_text(json_member(sale, "id"));
            // Set before any of the checks below, so the cursor moves past the page's last sale
            // object even when that sale is filtered out. If that sale has no id, paging ends
            // after this page.
            last_id = id;
            // A sale met again on a later page is neither recorded nor counted twice. Sales
            // without an id cannot be compared, so they are kept.
            if (!id.empty() && !seen_sales.insert(id).second) {
                continue;
            }
            std::string name = trimmed_text(json_member(sale, "market_name"));
            const auto counter = found_per_name.find(name);
            if (counter == found_per_name.end()) {
                continue;
            }
            const auto price = euro_price(json_member(sale, "price"));
            if (!price) {
                continue;
            }
            const double buy_price = price->amount_eur.to_double();
            if (!usable_buy_price(buy_price, maximum_price)) {
                continue;
            }
            Candidate record;
            // Without an id there is no offer page to link to, so the link falls back to a search
            // for the name.
            record.market_url = id.empty() ? marketplace_search_url(MARKET, name) : offer_url(id);
            record.name = std::move(name);
            record.marketplace = MARKET;
            record.buy_price = buy_price;
            record.volume = 1;
            record.available_quantity = 1;
            record.depth_mode = "exact";
            conversion_fields(record, *price);
            records.push_back(std::move(record));
            // Counts only sales that became records, so unusable prices do not bring a name closer
            // to its target.
            ++counter->second;
        }

        // Every name has to reach the target: with a target of 3 and counts of 5 and 2, the next
        // page is still requested. Sales beyond the target stay in the result.
        if (std::all_of(found_per_name.begin(), found_per_name.end(),
                        [&](const auto& entry) { return entry.second >= static_cast<std::size_t>(target); })) {
            break;
        }
        // Paging also ends at a cursor already followed: a server that loops would
        // otherwise spend the whole page budget on the same sales.
        if (last_id.empty() || followed_cursors.contains(last_id)) {
            break;
        }
        cursor = std::move(last_id);
    }

    // Groups the records by name, cheapest first, and equal prices keep the order the market sent.
    // Both fields may be dereferenced because each record above sets them.
    std::stable_sort(records.begin(), records.end(), [](const Candidate& a, const Candidate& b) {
        if (*a.name != *b.name) {
            return *a.name < *b.name;
        }
        return *a.buy_price < *b.buy_price;
    });
    // Reached only when paging ended without an exception, so a search that failed halfway stores
    // nothing and the next call starts again from the first page.
    json stored = json::array();
    for (const auto& record : records) {
        stored.push_back(record);
    }
    cache.put(cache_key, std::make_shared<const json>(std::move(stored)));
    return records;
}

} // namespace vintrel
