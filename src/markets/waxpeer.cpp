/*
 * Turns two kinds of Waxpeer answer, the public price list and the mass-info offers, into
 * candidate records priced in euros. Both parsers check the answer, set up one USD rate and one
 * page-address builder for it, and pass each named, priced entry through the same conversion step,
 * which drops what does not convert or exceeds the limit. The price list is read through a fixed
 * shape of needed members, mass-info as plain JSON. They differ in quantity: a price list entry
 * carries its offer count, a mass-info offer counts as one.
 */
#include "markets/waxpeer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

// Passed to the page address lookup and the fetch helpers as well as written into each record, so
// a change here reaches all of those.
constexpr const char* MARKET_NAME = "Waxpeer";
constexpr const char* BENCHMARK_SOURCE = "Waxpeer/Steam";
constexpr double PRICE_LIST_TIMEOUT_SECONDS = 45.0;
constexpr double PRICE_LIST_CACHE_SECONDS = 60.0;
constexpr double MASS_INFO_TIMEOUT_SECONDS = 50.0;

constexpr const char* BAD_PRICE_LIST_MESSAGE = "Waxpeer не вернул корректный список цен.";
constexpr const char* NO_ITEMS_MESSAGE = "Waxpeer вернул ответ без списка items.";
constexpr const char* KEY_REJECTED_MESSAGE = "Waxpeer отклонил API-ключ.";
constexpr const char* RATE_LIMITED_MESSAGE = "Waxpeer временно ограничил API-запросы.";
constexpr const char* NO_OFFERS_MESSAGE = "Waxpeer не вернул точные офферы кейсов.";

// The members of an entry the adapter reads, found in one pass over the entry: a
// price list of 20,000 entries of nine members each would otherwise cost four
// lookups per entry. `price` is the member named by the constructor.
// The members of the price list this adapter reads; an entry also carries a picture
// address, rarity and type.
enum PriceMember : std::size_t { NAME, MIN, STEAM_PRICE, COUNT };
// Read by position: the enumerators above are the indexes into this list, so a member added,
// removed or moved here needs the same change in the enum.
const JsonShape PRICE_ENTRY {{{"name"}, {"min"}, {"steam_price"}, {"count"}}};
const JsonShape PRICE_ITEMS {{}, &PRICE_ENTRY};
// The shapes nest by pointer: the body holds `items`, whose elements follow PRICE_ENTRY. Both the
// fetch and the plain JSON overload of parse_price_list use this one shape, so they see the same
// members.
const JsonShape PRICE_LIST_SHAPE {{{"success"}, {"items", &PRICE_ITEMS}}};

// Holds pointers into the entry and copies nothing, so the entry must outlive it. A member the
// entry lacks stays null.
struct EntryFields
{
    EntryFields(const nlohmann::json& entry, std::string_view price_key)
    {
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            const std::string& key = member.key();
            if (key == price_key) {
                price = &*member;
            } else if (key == "name") {
                name = &*member;
            } else if (key == "steam_price") {
                steam_price = &*member;
            } else if (key == "count") {
                count = &*member;
            }
        }
    }

    // The name, trimmed; a number's digits where the name is a number.
    std::string name_text() const
    {
        std::string scratch;
        // Copied into a string of its own because the trimmed view may point into `scratch`, which
        // ends with this function.
        return std::string(trim_blanks(text_or_number(name, scratch)));
    }

    const nlohmann::json* name = nullptr;
    const nlohmann::json* price = nullptr;
    const nlohmann::json* steam_price = nullptr;
    const nlohmann::json* count = nullptr;
};

// A price as Waxpeer writes it, in thousandths of a dollar; nullopt for a value that
// is absent or no positive number.
std::optional<double> thousandths_of(const nlohmann::json* value)
{
    return value == nullptr ? std::nullopt : parse_positive_number(*value);
}

std::optional<double> thousandths_of(const ShapedValue& value)
{
    return value.present() ? parse_positive_number(value) : std::nullopt;
}

// The fields every record of an answer shares.
Candidate answer_prototype(const char* depth_mode)
{
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = depth_mode;
    // Set on every record, even one whose Steam price is missing or does not convert; `benchmark`
    // then keeps its default, so a source alone does not mean there is a benchmark.
    prototype.benchmark_source = BENCHMARK_SOURCE;
    return prototype;
}

// Waxpeer counts prices in thousandths of a dollar.
constexpr int PRICE_UNIT_PLACES = 3;

// Waxpeer's item page is the site's address, "/", the name's slug and "/item"; the
// address is looked up once per answer rather than once per record.
class ItemPages
{
public:
    ItemPages()
        : m_without_slug(marketplace_search_url(MARKET_NAME, ""))
    {
        // With an empty name the slug between the two slashes is empty, so a page address of the
        // expected form ends in "//item".
        constexpr std::string_view SUFFIX = "//item";
        if (std::string_view(m_without_slug).ends_with(SUFFIX)) {
            m_shape_known = true;
            // Points between the two slashes. For an address of 30 characters the suffix starts at
            // 24 and the slug goes in at 25, which turns "//item" into "/slug/item".
            m_slug_at = m_without_slug.size() - SUFFIX.size() + 1;
        }
    }

    std::string operator()(std::string_view name) const
    {
        // An address of another form has no known place for the slug, so each name then takes the
        // full lookup.
        if (!m_shape_known) {
            return marketplace_search_url(MARKET_NAME, name);
        }
        std::string page = m_without_slug;
        page.insert(m_slug_at, waxpeer_slug(name));
        return page;
    }

private:
    std::string m_without_slug;
    bool m_shape_known = false;
    // Meaningful only while m_shape_known is true.
    std::size_t m_slug_at = 0;
};

// The record of one priced entry, or nullopt when its price does not convert or lies
// outside (0, maximum_price]. The Steam price converts at the same rate.
std::optional<Candidate> priced_record(UsdPrices& rate, const ItemPages& pages, std::string name, double thousandths,
                                       std::optional<double> steam_thousandths, double maximum_price,
                                       OfferSieve* sieve = nullptr)
{
    // Has to come before rate.record() below, which may only be called once to_eur has given a
    // price.
    const auto euros = rate.to_eur(thousandths);
    if (!euros || !usable_buy_price(*euros, maximum_price)) {
        return std::nullopt;
    }
    // Asked after the price check and before the record is built: the sieve sees only names with a
    // usable price, and a refused name costs no copy of the prototype.
    if (sieve != nullptr && !sieve->keep(name)) {
        return std::nullopt;
    }
    Candidate record = rate.record(thousandths);
    // A Steam price that is absent or does not convert only leaves the benchmark unset; the record
    // itself is kept.
    const auto steam = steam_thousandths ? rate.to_eur(*steam_thousandths) : std::nullopt;
    if (steam && *steam > 0.0) {
        record.benchmark = *steam;
    }
    // The address reads the name, so it must be built before the next line moves the name away.
    record.market_url = pages(name);
    record.name = std::move(name);
    record.buy_price = *euros;
    return record;
}

} // namespace

WaxpeerProvider::WaxpeerProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::string WaxpeerProvider::max_price_parameter(double maximum_price)
{
    // 500 euros at 0.92 euros per dollar are 543.478... dollars, so 543478.26... thousandths. The
    // fraction is cut from the text below; the next whole number, 543479, would already be above
    // the limit.
    const Decimal thousandths = convert_from_eur(maximum_price, "USD") * Decimal(1000);
    const std::string text = thousandths.to_plain_string();
    if (text.starts_with('-')) {
        return "1";
    }
    std::string whole = text.substr(0, text.find('.'));
    // Reached for limits below one thousandth: "0.5" is cut to "0" and sent as "1".
    if (whole.find_first_not_of('0') == std::string::npos) {
        return "1";
    }
    return whole;
}

std::vector<Candidate> WaxpeerProvider::fetch_candidates(double maximum_price)
{
    const QueryParams query = {{"game", "csgo"}, {"minified", "0"}, {"max_price", max_price_parameter(maximum_price)}};
    const auto list = fetch_public_list(MARKET_NAME, WAXPEER_PRICES_URL.url(), query, {}, PRICE_LIST_TIMEOUT_SECONDS,
                                        PRICE_LIST_CACHE_SECONDS, http(), price_list_shape());
    // The query's limit is a rounded dollar figure, so each entry is still checked against the
    // exact euro limit here.
    return parse_price_list(*list, maximum_price, offer_sieve());
}

const NamedJsonShape& WaxpeerProvider::price_list_shape()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const NamedJsonShape shape {"waxpeer-prices", PRICE_LIST_SHAPE};
    return shape;
}

std::vector<Candidate> WaxpeerProvider::parse_price_list(const nlohmann::json& body, double maximum_price,
                                                         OfferSieve* sieve)
{
    // What of() returns lives until the end of this statement, so the list outlasts the inner
    // parse that reads it.
    return parse_price_list(*ShapedList::of(body, PRICE_LIST_SHAPE), maximum_price, sieve);
}

std::vector<Candidate> WaxpeerProvider::parse_price_list(const ShapedList& list, double maximum_price,
                                                         OfferSieve* sieve)
{
    // The root is tested first so that head() is only read from an object.
    if (list.root() != ShapedList::Root::object || !answer_succeeded(list.head())) {
        throw MarketError(BAD_PRICE_LIST_MESSAGE);
    }
    if (!list.has_list()) {
        throw MarketError(NO_ITEMS_MESSAGE);
    }
    UsdPrices rate(answer_prototype("aggregate_min"), PRICE_UNIT_PLACES);
    const ItemPages pages;
    std::vector<Candidate> records;
    records.reserve(list_reserve(list.size()));
    // Shared by all entries to save allocations. Each name is copied out of it into its own string
    // before the next entry can overwrite it.
    std::string scratch;
    for (std::size_t item = 0; item < list.size(); ++item) {
        if (!list.is_object(item)) {
            continue;
        }
        // The name, trimmed; a number's digits where the name is a number.
        std::string name(trim_blanks(text_or_number(list.member(item, NAME), scratch)));
        const auto thousandths = thousandths_of(list.member(item, MIN));
        if (name.empty() || !thousandths) {
            continue;
        }
        auto record = priced_record(rate, pages, std::move(name), *thousandths,
                                    thousandths_of(list.member(item, STEAM_PRICE)), maximum_price, sieve);
        if (!record) {
            continue;
        }
        const auto& count_field = list.member(item, COUNT);
        // An entry that is listed counts as at least one offer: a missing count gives max(1, 0) =
        // 1, a count of 0 or below also gives 1, and 7 stays 7.
        const std::int64_t count = std::max<std::int64_t>(1, count_field.present() ? parse_int(count_field) : 0);
        record->volume = count;
        record->available_quantity = count;
        records.push_back(std::move(*record));
    }
    return records;
}

std::vector<Candidate> WaxpeerProvider::fetch_case_depth(double maximum_price, const std::set<std::string>& case_names,
                                                         int /*target_quantity*/)
{
    const SecretString key = get_api_key(WAXPEER_API_KEY);
    if (key.empty()) {
        return {};
    }
    const auto names = non_empty_names(case_names);

    std::vector<Candidate> records;
    // 120 names make three requests: 0 to 49, 50 to 99 and 100 to 119. With no names left the loop
    // does not run and nothing is sent.
    for (std::size_t start = 0; start < names.size(); start += DEPTH_CHUNK_SIZE) {
        const std::size_t end = std::min(names.size(), start + DEPTH_CHUNK_SIZE);
        nlohmann::json chunk = nlohmann::json::array();
        for (std::size_t at = start; at < end; ++at) {
            chunk.push_back(*names[at]);
        }
        const nlohmann::json request_body = {{"name", std::move(chunk)}, {"sell", 1}};

        HttpRequest request;
        request.method = "POST";
        request.url = WAXPEER_MASS_INFO_URL.url();
        // Reserved, so that the key's copy is made once, in place, and wiped after the request.
        request.query.reserve(2);
        request.query.emplace_back("api", key.view());
        request.query.emplace_back("game", "csgo");
        request.headers
            = {{"Accept", "application/json"}, {"User-Agent", USER_AGENT}, {"Content-Type", "application/json"}};
        // With the `replace` handler, bytes in a name that are not valid UTF-8 become the
        // replacement character; the default handler would throw instead.
        request.body = request_body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        request.timeout_seconds = MASS_INFO_TIMEOUT_SECONDS;
        // The offers of a few dozen names.
        request.max_body_bytes = PRICE_LIST_ANSWER.max_bytes;
        const auto response = send_with_key(http(), request);
        // The key and rate-limit statuses are tested before raise_for_status, so that they get
        // their own messages rather than its general one.
        if (response.status == 401 || response.status == 403) {
            throw MarketError(KEY_REJECTED_MESSAGE);
        }
        if (response.status == 429) {
            throw MarketError(RATE_LIMITED_MESSAGE);
        }
        // The client's texts name the address without its query, where the key travels.
        raise_for_status(response);
        const auto body = parse_answer(response, MARKET_NAME, PRICE_LIST_ANSWER.json);
        auto chunk_records = parse_mass_info(body, maximum_price);
        records.insert(records.end(), std::make_move_iterator(chunk_records.begin()),
                       std::make_move_iterator(chunk_records.end()));
    }
    return records;
}

std::vector<Candidate> WaxpeerProvider::parse_mass_info(const nlohmann::json& body, double maximum_price)
{
    if (!body.is_object() || !answer_succeeded(body)) {
        throw MarketError(NO_OFFERS_MESSAGE);
    }
    const auto data = body.find("data");
    // Unlike a price list without `items`, a successful answer without a `data` object is taken as
    // no offers, not as an error.
    if (data == body.end() || !data->is_object()) {
        return {};
    }
    // Made anew for each body, so a depth call looks the rate up at most once per chunk of names.
    UsdPrices rate(answer_prototype("exact"), PRICE_UNIT_PLACES);
    const ItemPages pages;
    std::vector<Candidate> records;
    for (const auto& [requested_name, group] : data->items()) {
        if (!group.is_object()) {
            continue;
        }
        const auto listings = group.find("listings");
        if (listings == group.end() || !listings->is_array()) {
            continue;
        }
        for (const auto& offer : *listings) {
            if (!offer.is_object()) {
                continue;
            }
            const EntryFields fields(offer, "price");
            std::string name = fields.name_text();
            // An offer without a name of its own takes the key its group is listed under.
            if (name.empty()) {
                name = std::string(trim_blanks(requested_name));
            }
            const auto thousandths = thousandths_of(fields.price);
            if (name.empty() || !thousandths) {
                continue;
            }
            // No sieve is passed: several offers of one name each become a record, which is what
            // makes the depth visible.
            auto record = priced_record(rate, pages, std::move(name), *thousandths, thousandths_of(fields.steam_price),
                                        maximum_price);
            if (!record) {
                continue;
            }
            record->volume = 1;
            record->available_quantity = 1;
            records.push_back(std::move(*record));
        }
    }
    return records;
}

} // namespace vintrel
