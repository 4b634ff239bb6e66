#include "markets/sih_market.h"

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "markets/usd_prices.h"
#include "net/http_client.h"
#include "net/simdjson_document.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

// See simdjson_document.h.
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "SIH Market";
constexpr double FEED_TIMEOUT_SECONDS = 60.0;

constexpr const char* NO_KEY_MESSAGE = "Нужен ключ проекта SIH. Откройте Настройки → API.";
constexpr const char* KEY_REJECTED_MESSAGE = "SIH Market отклонил ключ проекта.";
constexpr const char* RATE_LIMITED_MESSAGE = "SIH Market временно ограничил запросы (HTTP 429).";
constexpr const char* FAILURE_PREFIX = "SIH Market: ";
constexpr const char* BAD_ANSWER = "неверный ответ";
constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";

// The market's own error text, without the key should the market echo it back.
std::string error_text(const nlohmann::json& body, std::string_view secret)
{
    const auto error = body.find("error");
    std::string text;
    if (error != body.end() && !error->is_null()) {
        text = error->is_string() ? error->get<std::string>()
                                  : error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (text.empty()) {
        return UNKNOWN_ERROR;
    }
    return hide_secret(std::move(text), secret);
}

// The fields every record of the feed shares.
Candidate feed_prototype()
{
    Candidate prototype;
    prototype.marketplace = MARKET_NAME;
    prototype.depth_mode = "aggregate_min";
    prototype.benchmark_source = MARKET_NAME;
    return prototype;
}

// No value the feed is read for is nested deeper than this; deeper containers of a
// kept value are kept empty, so a hostile answer cannot make printing it recurse
// without end.
constexpr std::size_t MAX_KEPT_DEPTH = 64;

// The kinds of JSON value, named as in the message about a missing items object.
enum class Kind { Null, Boolean, Number, String, Binary, Object, Array };

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return "boolean";
    case Kind::Number:
        return "number";
    case Kind::String:
        return "string";
    case Kind::Binary:
        return "binary";
    case Kind::Object:
        return "object";
    case Kind::Array:
        return "array";
    }
    return "unknown";
}

// One entry of `items` as far as the feed is read: the name and the three members
// that matter, each kept as the JSON value it was.
struct FeedEntry
{
    std::string name;
    bool is_object = false;
    std::optional<nlohmann::json> price;
    std::optional<nlohmann::json> count;
    std::optional<nlohmann::json> steam;
};

// What a feed holds as far as it is read: whether it is JSON at all, the kind of its
// body, an object of its `success` and `error` where present, the kind of value
// `items` held (if there was one), and of each entry of `items` what FeedEntry keeps.
struct FeedContents
{
    bool valid = false;
    std::optional<Kind> body_kind;
    nlohmann::json head = nlohmann::json::object();
    std::optional<Kind> items_kind;
    std::deque<FeedEntry> entries;
};

// Reads the feed as the parser goes, without building the whole document: `success`
// and `error` are kept as values, and of each entry of `items` only `price`, `count`
// and `steam`. A feed of 25,000 items would otherwise cost some 150,000 allocated
// tree nodes that are thrown away straight after.
//
// The outcome is the one of the parsed document: a member given twice counts once
// with its last value, and the entries stay in the order the feed lists them.
class FeedReader
{
public:
    // A feed entry takes some 120 bytes of text; the index is made room for a feed
    // of that density at once rather than grown step by step.
    explicit FeedReader(std::size_t body_size) { m_index.reserve(body_size / 128); }

    // The parser's events; returning false stops it.
    bool null()
    {
        return scalar(Kind::Null, [] { return nlohmann::json(nullptr); });
    }
    bool boolean(bool value)
    {
        return scalar(Kind::Boolean, [value] { return nlohmann::json(value); });
    }
    bool number_integer(nlohmann::json::number_integer_t value)
    {
        return scalar(Kind::Number, [value] { return nlohmann::json(value); });
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value)
    {
        return scalar(Kind::Number, [value] { return nlohmann::json(value); });
    }
    bool number_float(nlohmann::json::number_float_t value, const std::string& /*text*/)
    {
        return scalar(Kind::Number, [value] { return nlohmann::json(value); });
    }
    bool string(std::string& value)
    {
        return scalar(Kind::String, [&value] { return nlohmann::json(value); });
    }
    bool binary(nlohmann::json::binary_t& /*value*/)
    {
        // JSON text holds no binary values.
        return scalar(Kind::Binary, [] { return nlohmann::json(nullptr); });
    }
    bool start_object(std::size_t /*size*/) { return open(Kind::Object); }
    bool start_array(std::size_t /*size*/) { return open(Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name);
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::json::exception& /*error*/)
    {
        m_valid = false;
        return false;
    }

    FeedContents take() { return {m_valid, m_body_kind, std::move(m_head), m_items_kind, std::move(m_entries)}; }

private:
    // Where the parser stands: before the body, among the body's members, among the
    // entries of `items`, among one entry's members, or past the body.
    enum class Level { Body, Members, Items, Entry, Done };
    // What the member whose key was read last is for.
    enum class Slot { Skip, Success, Error, Items, Price, Count, Steam };

    template <typename MakeValue>
    bool scalar(Kind kind, MakeValue make_value);
    bool open(Kind kind);
    bool close();

    // Where the value that starts now goes, or nullptr when it is not read.
    nlohmann::json* target_of_value(Kind kind);
    void begin_entry(bool is_object);

    // Kept values: `m_kept` holds the open containers, innermost last.
    nlohmann::json* place(nlohmann::json value);

    bool m_valid = true;
    Level m_level = Level::Body;
    Slot m_slot = Slot::Skip;
    std::optional<Kind> m_body_kind;
    std::optional<Kind> m_items_kind;
    // Nesting of a container that is being passed over.
    std::size_t m_skipped = 0;
    std::vector<nlohmann::json*> m_kept;
    std::string m_kept_key;
    nlohmann::json m_head = nlohmann::json::object();
    std::string m_entry_name;
    FeedEntry* m_entry = nullptr;
    // Entries live in a deque, so the index's views of their names stay valid.
    std::deque<FeedEntry> m_entries;
    std::unordered_map<std::string_view, std::size_t> m_index;
};

bool FeedReader::key(std::string& name)
{
    if (m_skipped > 0) {
        return true;
    }
    if (!m_kept.empty()) {
        m_kept_key = name;
        return true;
    }
    switch (m_level) {
    case Level::Members:
        m_slot = name == "success" ? Slot::Success
            : name == "error"      ? Slot::Error
            : name == "items"      ? Slot::Items
                                   : Slot::Skip;
        break;
    case Level::Items:
        m_entry_name = name;
        break;
    case Level::Entry:
        m_slot = name == "price" ? Slot::Price
            : name == "count"    ? Slot::Count
            : name == "steam"    ? Slot::Steam
                                 : Slot::Skip;
        break;
    case Level::Body:
    case Level::Done:
        break;
    }
    return true;
}

template <typename MakeValue>
bool FeedReader::scalar(Kind kind, MakeValue make_value)
{
    if (m_skipped > 0) {
        return true;
    }
    if (!m_kept.empty()) {
        place(make_value());
        return true;
    }
    if (nlohmann::json* target = target_of_value(kind)) {
        *target = make_value();
    }
    return true;
}

bool FeedReader::open(Kind kind)
{
    if (m_skipped > 0) {
        ++m_skipped;
        return true;
    }
    const auto container = [kind] { return kind == Kind::Object ? nlohmann::json::object() : nlohmann::json::array(); };
    if (!m_kept.empty()) {
        if (m_kept.size() >= MAX_KEPT_DEPTH) {
            m_skipped = 1;
        } else {
            m_kept.push_back(place(container()));
        }
        return true;
    }
    if (nlohmann::json* target = target_of_value(kind)) {
        *target = container();
        m_kept.push_back(target);
        return true;
    }
    const bool structural = kind == Kind::Object
        && ((m_level == Level::Body) || (m_level == Level::Members && m_slot == Slot::Items)
            || (m_level == Level::Items));
    if (!structural) {
        m_skipped = 1;
        return true;
    }
    switch (m_level) {
    case Level::Body:
        m_level = Level::Members;
        break;
    case Level::Members:
        m_level = Level::Items;
        break;
    default:
        m_level = Level::Entry;
        break;
    }
    return true;
}

bool FeedReader::close()
{
    if (m_skipped > 0) {
        --m_skipped;
        return true;
    }
    if (!m_kept.empty()) {
        m_kept.pop_back();
        return true;
    }
    switch (m_level) {
    case Level::Entry:
        m_level = Level::Items;
        break;
    case Level::Items:
        m_level = Level::Members;
        break;
    default:
        m_level = Level::Done;
        break;
    }
    return true;
}

nlohmann::json* FeedReader::target_of_value(Kind kind)
{
    switch (m_level) {
    case Level::Body:
        m_body_kind = kind;
        if (kind != Kind::Object) {
            m_level = Level::Done;
        }
        return nullptr;
    case Level::Members:
        switch (m_slot) {
        case Slot::Success:
            return &m_head["success"];
        case Slot::Error:
            return &m_head["error"];
        case Slot::Items:
            // A later `items` replaces an earlier one.
            m_items_kind = kind;
            m_entries.clear();
            m_index.clear();
            return nullptr;
        default:
            return nullptr;
        }
    case Level::Items:
        begin_entry(kind == Kind::Object);
        if (kind == Kind::Object) {
            m_slot = Slot::Skip;
        }
        return nullptr;
    case Level::Entry:
        switch (m_slot) {
        case Slot::Price:
            return &m_entry->price.emplace();
        case Slot::Count:
            return &m_entry->count.emplace();
        case Slot::Steam:
            return &m_entry->steam.emplace();
        default:
            return nullptr;
        }
    case Level::Done:
        return nullptr;
    }
    return nullptr;
}

void FeedReader::begin_entry(bool is_object)
{
    // A name given twice keeps its first place and its last value.
    if (const auto known = m_index.find(m_entry_name); known != m_index.end()) {
        m_entry = &m_entries[known->second];
        m_entry->price.reset();
        m_entry->count.reset();
        m_entry->steam.reset();
    } else {
        m_entry = &m_entries.emplace_back();
        m_entry->name = m_entry_name;
        m_index.emplace(m_entry->name, m_entries.size() - 1);
    }
    m_entry->is_object = is_object;
}

nlohmann::json* FeedReader::place(nlohmann::json value)
{
    nlohmann::json& container = *m_kept.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    nlohmann::json& member = container[m_kept_key];
    member = std::move(value);
    return &member;
}

// Documents nested deeper than this are left to the event reader, which keeps a value's
// containers to MAX_KEPT_DEPTH levels; below it the two keep every value whole alike.
constexpr std::size_t DOCUMENT_DEPTH_READ_BY_SIMDJSON = 48;

using element = simdjson::dom::element;
using element_type = simdjson::dom::element_type;

Kind kind_of(element value)
{
    switch (value.type()) {
    case element_type::ARRAY:
        return Kind::Array;
    case element_type::OBJECT:
        return Kind::Object;
    case element_type::STRING:
        return Kind::String;
    case element_type::BOOL:
        return Kind::Boolean;
    case element_type::NULL_VALUE:
        return Kind::Null;
    default:
        return Kind::Number;
    }
}

// The feed from simdjson's document: what FeedReader makes of the same text.
FeedContents read_document(element root, std::size_t body_size)
{
    FeedContents feed;
    feed.valid = true;
    feed.body_kind = kind_of(root);
    if (*feed.body_kind != Kind::Object) {
        return feed;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    // A feed entry takes some 120 bytes of text.
    index.reserve(body_size / 128);
    for (const auto member : object_of(root)) {
        if (member.key == "success" || member.key == "error") {
            feed.head[std::string(member.key)] = whole_value(member.value);
            continue;
        }
        if (member.key != "items") {
            continue;
        }
        // A later `items` replaces an earlier one.
        feed.items_kind = kind_of(member.value);
        feed.entries.clear();
        index.clear();
        if (*feed.items_kind != Kind::Object) {
            continue;
        }
        for (const auto item : object_of(member.value)) {
            // A name given twice keeps its first place and its last value.
            FeedEntry* entry = nullptr;
            if (const auto known = index.find(item.key); known != index.end()) {
                entry = &feed.entries[known->second];
                entry->price.reset();
                entry->count.reset();
                entry->steam.reset();
            } else {
                entry = &feed.entries.emplace_back();
                entry->name = std::string(item.key);
                index.emplace(entry->name, feed.entries.size() - 1);
            }
            entry->is_object = item.value.type() == element_type::OBJECT;
            if (!entry->is_object) {
                continue;
            }
            for (const auto field : object_of(item.value)) {
                if (field.key == "price") {
                    entry->price = whole_value(field.value);
                } else if (field.key == "count") {
                    entry->count = whole_value(field.value);
                } else if (field.key == "steam") {
                    entry->steam = whole_value(field.value);
                }
            }
        }
    }
    return feed;
}

FeedContents read_by_events(std::string_view body)
{
    FeedReader reader(body.size());
    nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
    return reader.take();
}

// The feed read with simdjson, several times faster than the event parser; what
// simdjson refuses (damage, a byte order mark, integers beyond 64 bits, deep nesting)
// the event parser decides.
template <typename Parse>
FeedContents read_feed_with(std::string_view body, Parse parse)
{
    simdjson::dom::document parsed;
    {
        // The parser's index of the feed is given back before the records are made;
        // the document stands alone.
        simdjson::dom::parser parser;
        if (parser.allocate(body.size(), DOCUMENT_DEPTH_READ_BY_SIMDJSON) != simdjson::SUCCESS
            || parse(parser, parsed) != simdjson::SUCCESS) {
            return read_by_events(body);
        }
    }
    return read_document(parsed.root(), body.size());
}

FeedContents read_feed(std::string_view body)
{
    return read_feed_with(body, [body](simdjson::dom::parser& parser, simdjson::dom::document& parsed) {
        const simdjson::padded_string padded(body);
        return parser.parse_into_document(parsed, padded).error();
    });
}

// The same from the body itself, whose spare room takes the parser's padding: a feed
// of megabytes is not copied.
FeedContents read_feed(std::string& body)
{
    return read_feed_with(body, [&body](simdjson::dom::parser& parser, simdjson::dom::document& parsed) {
        return parse_in_place(parser, parsed, body);
    });
}

std::vector<Candidate> records_of(FeedContents& feed, double maximum_price, SihMarketStats& stats,
                                  std::string_view secret, std::string_view address, OfferSieve* sieve);

} // namespace

void to_json(nlohmann::ordered_json& json, const SihMarketStats& stats)
{
    json = nlohmann::ordered_json {{"items", stats.items},
                                   {"priced", stats.priced},
                                   {"candidates", stats.candidates},
                                   {"steam_fields", stats.steam_fields},
                                   {"steam_references", stats.steam_references}};
}

SihMarketProvider::SihMarketProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> SihMarketProvider::fetch_candidates(double maximum_price)
{
    m_last_stats = {};
    const SecretString key = get_api_key(SIH_MARKET_API_KEY);
    if (key.empty()) {
        throw MarketError(NO_KEY_MESSAGE);
    }
    HttpRequest request;
    request.url = SIH_ITEMS_URL.url();
    request.query = {{"appId", "730"}, {"minified", "false"}, {"extended", "true"}};
    // Reserved, so that the key's copy is made once, in place, and wiped after the request.
    request.headers.reserve(3);
    request.headers.emplace_back("apikey", key.view());
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", USER_AGENT);
    request.timeout_seconds = FEED_TIMEOUT_SECONDS;
    request.max_body_bytes = PRICE_LIST_ANSWER.max_bytes;
    auto response = send_with_key(http(), request);
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEY_REJECTED_MESSAGE);
    }
    if (response.status == 429) {
        throw MarketError(RATE_LIMITED_MESSAGE);
    }
    raise_for_status(response);
    auto feed = read_feed(response.body);
    // Read, the feed's megabytes are not needed while its records are made.
    std::string().swap(response.body);
    SihMarketStats stats;
    auto records = records_of(feed, maximum_price, stats, key.view(), response.url, offer_sieve());
    m_last_stats = stats;
    return records;
}

namespace {

std::vector<Candidate> records_of(FeedContents& feed, double maximum_price, SihMarketStats& stats,
                                  std::string_view secret, std::string_view address, OfferSieve* sieve)
{
    stats = {};
    if (!feed.valid) {
        throw InvalidJsonError(std::string(MARKET_NAME)
                               + " вернул ответ, который не является JSON: " + std::string(address));
    }
    if (feed.body_kind != Kind::Object) {
        throw MarketError(std::string(FAILURE_PREFIX) + BAD_ANSWER);
    }
    if (!answer_succeeded(feed.head)) {
        throw MarketError(FAILURE_PREFIX + error_text(feed.head, secret));
    }
    if (feed.items_kind != Kind::Object) {
        const std::string type = feed.items_kind ? kind_name(*feed.items_kind) : "отсутствует";
        throw MarketError("SIH Market вернул ответ без словаря items. Получен тип: " + type + ".");
    }

    auto& entries = feed.entries;
    stats.items = static_cast<std::int64_t>(entries.size());
    UsdPrices rate(feed_prototype());
    // The search page is this address followed by the form-encoded name; the address
    // is looked up once per feed rather than once per record.
    const std::string search_address = marketplace_search_url(MARKET_NAME, "");
    std::vector<Candidate> records;
    records.reserve(list_reserve(entries.size()));
    std::int64_t left_out = 0;
    for (auto& entry : entries) {
        if (!entry.is_object) {
            continue;
        }
        const auto price = entry.price ? parse_positive_number(*entry.price) : std::nullopt;
        if (!price) {
            continue;
        }
        ++stats.priced;
        const double dollars = *price;
        const auto euros = rate.to_eur(dollars);
        if (!euros) {
            continue;
        }
        const std::int64_t count = entry.count ? parse_int(*entry.count) : 0;

        std::optional<double> steam;
        if (entry.steam) {
            ++stats.steam_fields;
            if (const auto steam_dollars = parse_positive_number(*entry.steam)) {
                steam = rate.to_eur(*steam_dollars);
            }
            if (steam && *steam > 0.0) {
                ++stats.steam_references;
            }
        }

        const std::string_view name = trim_blanks(entry.name);
        if (name.empty() || !usable_buy_price(*euros, maximum_price) || count <= 0) {
            continue;
        }
        if (sieve != nullptr && !sieve->keep(name)) {
            ++left_out;
            continue;
        }
        Candidate& record = records.emplace_back(rate.record(dollars));
        record.market_url = search_address + form_encode(name);
        // The name is the entry's own text unless trimming took something off.
        record.name = name.size() == entry.name.size() ? std::move(entry.name) : std::string(name);
        record.buy_price = *euros;
        record.volume = count;
        record.available_quantity = count;
        if (steam && *steam > 0.0) {
            record.benchmark = *steam;
        }
    }
    stats.candidates = static_cast<std::int64_t>(records.size()) + left_out;
    return records;
}

} // namespace

std::vector<Candidate> SihMarketProvider::parse_feed(std::string_view body, double maximum_price, SihMarketStats& stats,
                                                     std::string_view secret, std::string_view address,
                                                     OfferSieve* sieve)
{
    auto feed = read_feed(body);
    return records_of(feed, maximum_price, stats, secret, address, sieve);
}

std::vector<Candidate> SihMarketProvider::parse_feed_by_events(std::string_view body, double maximum_price,
                                                               SihMarketStats& stats)
{
    auto feed = read_by_events(body);
    return records_of(feed, maximum_price, stats, {}, {}, nullptr);
}

SihFeedShape SihMarketProvider::read_feed_shape(std::string_view body)
{
    SihFeedShape shape;
    const auto feed = read_feed(body);
    shape.json = feed.valid;
    if (!shape.json) {
        return shape;
    }
    shape.object = feed.body_kind == Kind::Object;
    shape.succeeded = shape.object && answer_succeeded(feed.head);
    shape.items_type = feed.items_kind ? kind_name(*feed.items_kind) : "отсутствует";
    if (feed.items_kind != Kind::Object) {
        return shape;
    }
    shape.items = static_cast<std::int64_t>(feed.entries.size());
    for (const auto& entry : feed.entries) {
        if (entry.is_object && entry.steam && parse_positive_number(*entry.steam)) {
            ++shape.steam_prices;
        }
    }
    return shape;
}

} // namespace vintrel
