#include "markets/dmarket.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/dmarket_signing.h"
#include "markets/usd_prices.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

using nlohmann::json;

constexpr const char* MARKET = "DMarket";
constexpr const char* KEYS_MISSING = "Нужны Public Key и Secret Key. Откройте Настройки → Настройки маркетов.";
constexpr const char* KEYS_REJECTED = "DMarket отклонил API-ключи или подпись запроса.";
constexpr const char* RATE_LIMITED = "DMarket временно ограничил запросы (HTTP 429).";

struct KeyPair
{
    SecretString public_key;
    SecretString secret_key;
};

KeyPair read_keys()
{
    KeyPair keys {get_api_key(DMARKET_PUBLIC_API_KEY), get_api_key(DMARKET_SECRET_API_KEY)};
    if (keys.public_key.empty() || keys.secret_key.empty()) {
        throw MarketError(KEYS_MISSING);
    }
    return keys;
}

// A JSON text without the blanks around it, a number as its digits, anything else as nothing.
// A name, id or cursor, trimmed, whether the market sent it as text or as a number.
std::string trimmed_text(const json* value)
{
    std::string scratch;
    return std::string(trim_blanks(text_or_number(value, scratch)));
}

// The euro limit as whole US cents, cut toward zero, at least one cent. Kept as text,
// so an absurd limit cannot overflow anything.
std::string usd_cent_limit(double maximum_price)
{
    std::string cents = (convert_from_eur(maximum_price, "USD") * Decimal(100)).to_plain_string();
    if (cents.starts_with('-')) {
        return "1";
    }
    cents.erase(std::min(cents.find('.'), cents.size()));
    cents.erase(0, std::min(cents.find_first_not_of('0'), cents.size()));
    return cents.empty() ? "1" : cents;
}

bool is_locked(const json& offer)
{
    const json* locked = json_member(offer, "locked");
    if (locked == nullptr) {
        return false;
    }
    return locked->is_boolean() ? locked->get<bool>() : (locked->is_number() && locked->get<double>() != 0.0);
}

// The fields every record of a page shares.
Candidate offer_prototype()
{
    Candidate prototype;
    prototype.marketplace = MARKET;
    prototype.volume = 1;
    prototype.available_quantity = 1;
    prototype.depth_mode = "exact";
    return prototype;
}

// Records of one page's offers; with only_name, offers of other items (a title query
// also finds near matches) are left out.
void parse_offers(const json& items, double maximum_price, const std::string* only_name, std::vector<Candidate>& out)
{
    out.reserve(out.size() + bounded_reserve(items.size()));
    // One dollar rate for the whole page: without one, the ECB is asked once, not
    // once per offer.
    UsdPrices rate(offer_prototype(), 2);
    for (const auto& offer : items) {
        if (!offer.is_object() || is_locked(offer)) {
            continue;
        }
        const json* attributes = json_member(offer, "attributes");
        if (attributes == nullptr || !attributes->is_object()) {
            continue;
        }
        std::string name = trimmed_text(json_member(*attributes, "title"));
        if (name.empty() || (only_name != nullptr && name != *only_name)) {
            continue;
        }
        const auto cents = usd_cents_of(json_member(offer, "priceCents"));
        const auto buy_price = cents ? rate.to_eur(*cents) : std::nullopt;
        if (!buy_price || !usable_buy_price(*buy_price, maximum_price)) {
            continue;
        }
        Candidate& record = out.emplace_back(rate.record(*cents));
        record.market_url = marketplace_search_url(MARKET, name);
        record.name = std::move(name);
        record.buy_price = *buy_price;
    }
}

json fetch_offer_page(HttpClient& http, const KeyPair& keys, const QueryParams& params)
{
    const auto response = dmarket_get(DMARKET_OFFERS_PATH, params, keys.public_key, keys.secret_key,
                                      DMARKET_REQUEST_TIMEOUT_SECONDS, http, OFFER_PAGE_ANSWER.max_bytes);
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEYS_REJECTED);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED);
    }
    raise_for_status(response);
    return parse_answer(response, MARKET, OFFER_PAGE_ANSWER.json);
}

// Fetches up to max_pages pages, following the cursor, and hands each page's offers
// to take_items, which says whether more are wanted. Paging also ends at a page
// without offers, a body that is not an object, an empty cursor, or a cursor that
// was already followed (a server that loops would otherwise repeat its offers).
template <typename TakeItems>
void walk_offer_pages(HttpClient& http, const KeyPair& keys, const QueryParams& base, int max_pages,
                      TakeItems&& take_items)
{
    std::set<std::string> followed;
    std::string cursor;
    for (int page = 0; page < max_pages; ++page) {
        QueryParams params = base;
        if (!cursor.empty()) {
            params.emplace_back("cursor", cursor);
        }
        followed.insert(cursor);
        const json body = fetch_offer_page(http, keys, params);
        const json* items = json_member(body, "items");
        if (items == nullptr || !items->is_array() || items->empty()) {
            return;
        }
        if (!take_items(*items)) {
            return;
        }
        cursor = trimmed_text(json_member(body, "cursor"));
        if (followed.contains(cursor)) {
            return;
        }
    }
}

std::string depth_cache_key(const std::string& name, int target, double maximum_price)
{
    return json::array({"DMarket depth", name, target, cache_key_price(maximum_price)})
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

DMarketProvider::DMarketProvider(HttpClient& http)
    : MarketProvider(MARKET, http)
{ }

std::vector<Candidate> DMarketProvider::fetch_candidates(double maximum_price)
{
    const KeyPair keys = read_keys();
    const QueryParams params = {{"gameId", DMARKET_GAME_ID},
                                {"priceTo", usd_cent_limit(maximum_price)},
                                {"orderBy", "price"},
                                {"orderDir", "asc"},
                                {"limit", std::to_string(DMARKET_PAGE_SIZE)}};
    std::vector<Candidate> records;
    walk_offer_pages(http(), keys, params, DMARKET_MAX_PAGES, [&](const json& items) {
        parse_offers(items, maximum_price, nullptr, records);
        return true;
    });
    return records;
}

std::vector<Candidate> DMarketProvider::fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                                         int target_quantity)
{
    const KeyPair keys = read_keys();
    const int target = std::max(target_quantity, 1);
    const int page_size = std::min(DMARKET_PAGE_SIZE, target);
    const int pages = std::clamp(target / page_size + (target % page_size != 0 ? 1 : 0), 1, DMARKET_MAX_PAGES);
    std::string cent_limit;
    auto& cache = PublicJsonCache::shared();

    std::vector<Candidate> records;
    for (const auto& name : case_names) {
        if (name.empty()) {
            continue;
        }
        const auto key = depth_cache_key(name, target, maximum_price);
        if (const auto cached = cache.get(key, DMARKET_DEPTH_CACHE_SECONDS); cached && cached->is_array()) {
            for (const auto& entry : *cached) {
                records.push_back(entry.get<Candidate>());
            }
            continue;
        }

        if (cent_limit.empty()) {
            cent_limit = usd_cent_limit(maximum_price);
        }
        const QueryParams params
            = {{"gameId", DMARKET_GAME_ID}, {"title", name},     {"priceTo", cent_limit},
               {"orderBy", "price"},        {"orderDir", "asc"}, {"limit", std::to_string(page_size)}};
        std::vector<Candidate> found;
        walk_offer_pages(http(), keys, params, pages, [&](const json& items) {
            parse_offers(items, maximum_price, &name, found);
            return found.size() < static_cast<std::size_t>(target);
        });
        if (found.size() > static_cast<std::size_t>(target)) {
            found.resize(static_cast<std::size_t>(target));
        }

        json stored = json::array();
        for (const auto& record : found) {
            stored.push_back(record);
        }
        cache.put(key, std::make_shared<const json>(std::move(stored)));
        records.insert(records.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return records;
}

} // namespace vintrel
