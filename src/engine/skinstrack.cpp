#include "engine/skinstrack.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "net/simdjson_document.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "shell/text.h"
#include "storage/api_key_store.h"

// See simdjson_document.h.
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace vintrel {

namespace {

constexpr double REQUEST_TIMEOUT_SECONDS = 90.0;

constexpr const char* NO_KEY_MESSAGE = "Нужен бесплатный API-ключ Skinstrack. Откройте Настройки → API.";
constexpr const char* KEY_REJECTED_MESSAGE = "Skinstrack отклонил API-ключ.";
constexpr const char* MONTHLY_LIMIT_MESSAGE = "Skinstrack: исчерпан месячный лимит 50 запросов.";
constexpr const char* UNAVAILABLE_PREFIX = "Skinstrack недоступен: ";
constexpr const char* UNKNOWN_FORMAT_MESSAGE = "Skinstrack вернул ответ неизвестного формата.";
constexpr const char* NO_ITEMS_MESSAGE = "Skinstrack не вернул список items.";
constexpr const char* NOT_JSON_MESSAGE = "Skinstrack вернул ответ, который не является JSON: ";
constexpr const char* NO_STEAM_PRICE_MESSAGE = "Skinstrack не вернул ни одной положительной Steam-цены.";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// The quota as SkinsTrack last reported it, shared by the scan and the interface thread.
struct QuotaState
{
    std::mutex mutex;
    SkinstrackQuotaStatus status;
};

QuotaState& quota_state()
{
    static QuotaState state;
    return state;
}

void set_quota_status(SkinstrackQuotaStatus status)
{
    auto& state = quota_state();
    std::lock_guard lock(state.mutex);
    state.status = std::move(status);
}

// The first run of decimal digits in a text; none when there is none or it is too
// long for any count.
std::optional<std::int64_t> first_integer(std::string_view text)
{
    const auto start = std::find_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (start == text.end()) {
        return std::nullopt;
    }
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (auto it = start; it != text.end() && *it >= '0' && *it <= '9'; ++it) {
        const int digit = *it - '0';
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// A count in a decoded body: a number (at least 0) or the first digits of a text.
std::optional<std::int64_t> integer_of(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return std::max<std::int64_t>(0, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return first_integer(value.dump());
    case nlohmann::json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number) || number >= 9e18) {
            return std::nullopt;
        }
        return std::max<std::int64_t>(0, static_cast<std::int64_t>(number));
    }
    case nlohmann::json::value_t::string:
        return first_integer(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

// Where an answer's body may state the monthly quota: blocks of the body (and the body
// itself), and the members in them that hold what is left and what the month allows.
constexpr std::array<const char*, 5> QUOTA_BLOCKS {"usage", "quota", "rate_limit", "rateLimit", "meta"};
constexpr std::array<const char*, 5> QUOTA_REMAINING_KEYS {"remaining", "requests_remaining", "remaining_requests",
                                                           "monthly_remaining", "quota_remaining"};
constexpr std::array<const char*, 4> QUOTA_LIMIT_KEYS {"limit", "monthly_limit", "request_limit", "quota_limit"};

template <std::size_t Count>
std::optional<std::int64_t> first_integer_member(const nlohmann::json& map, const std::array<const char*, Count>& keys)
{
    for (const char* key : keys) {
        const auto found = map.find(key);
        if (found == map.end()) {
            continue;
        }
        if (auto value = integer_of(*found)) {
            return value;
        }
    }
    return std::nullopt;
}

// A seconds count as whole minutes, without overflow for absurd file times.
std::int64_t whole_minutes(double seconds)
{
    const double minutes = std::floor(seconds / 60.0);
    return minutes >= 9e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(minutes);
}

struct CachedReferences
{
    SkinstrackReferences references;
    double age_seconds = 0.0;
};

// A time text as stored or sent, trimmed; a number's digits where it is a number.
std::string text_of(const nlohmann::json& value)
{
    std::string scratch;
    return std::string(trim_blanks(text_or_number(&value, scratch)));
}

// The cache file, or nothing when it is missing or damaged. A file without a single
// usable entry counts as damaged: answering from it would only hide the references
// the next request brings.
std::optional<CachedReferences> load_cache_file()
{
    const auto bytes = read_file(skinstrack_cache_file());
    if (!bytes) {
        return std::nullopt;
    }
    const auto payload = nlohmann::json::parse(*bytes, nullptr, false);
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto cached_at = payload.find("cached_at");
    const auto stored = payload.find("references");
    if (cached_at == payload.end() || !cached_at->is_number() || stored == payload.end() || !stored->is_object()
        || stored->empty()) {
        return std::nullopt;
    }
    CachedReferences cached;
    for (const auto& [name, entry] : stored->items()) {
        if (!entry.is_object()) {
            continue;
        }
        const auto price = entry.find("price");
        if (price == entry.end()) {
            continue;
        }
        const auto euros = parse_positive_number(*price);
        if (!euros) {
            continue;
        }
        SkinstrackReference reference;
        reference.price = *euros;
        if (const auto volume = entry.find("volume"); volume != entry.end()) {
            reference.volume = parse_int(*volume);
        }
        if (const auto updated_at = entry.find("updated_at"); updated_at != entry.end()) {
            reference.updated_at = text_of(*updated_at);
        }
        cached.references.emplace(name, std::move(reference));
    }
    if (cached.references.empty()) {
        return std::nullopt;
    }
    cached.age_seconds = std::max(0.0, clock::now() - cached_at->get<double>());
    return cached;
}

} // namespace

nlohmann::ordered_json skinstrack_references_json(const SkinstrackReferences& references)
{
    nlohmann::ordered_json stored = nlohmann::ordered_json::object();
    // The names are unique, so each member is appended without the ordered object's
    // search for its name, which made tens of thousands of references quadratic.
    auto& members = static_cast<nlohmann::ordered_json::object_t::Container&>(
        stored.get_ref<nlohmann::ordered_json::object_t&>());
    members.reserve(references.size());
    for (const auto& [name, reference] : references) {
        members.emplace_back(name,
                             nlohmann::ordered_json {{"price", reference.price},
                                                     {"volume", reference.volume},
                                                     {"updated_at", reference.updated_at}});
    }
    return stored;
}

std::string skinstrack_cache_text(const SkinstrackReferences& references, double cached_at)
{
    // Each value is written by the JSON library's own serializer (or, for plain text,
    // as it would write it), so numbers and escapes come out as its dump of the whole
    // document gives them, yet a document of 25,000 references is never built. One
    // serializer writes them all: `dump` of a single value sets up a fresh one (locale,
    // buffers) each time, which cost more than the writing. One library value holds
    // each text in turn, so names make no copies of their own.
    std::string text;
    text.reserve(64 + references.size() * 128);
    nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char>(text), ' ',
                                                            nlohmann::json::error_handler_t::replace);
    nlohmann::json scratch_text = std::string();
    const auto write = [&](const nlohmann::json& value) { serializer.dump(value, false, false, 0); };
    const auto write_text = [&](const std::string& value) {
        // Printable ASCII without quotes or backslashes is written as it stands, as the
        // serializer writes it; anything else (escapes, UTF-8 to check) goes through it.
        const bool plain = std::all_of(value.begin(), value.end(),
                                       [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
        if (plain) {
            text += '"';
            text += value;
            text += '"';
            return;
        }
        scratch_text.get_ref<std::string&>().assign(value);
        write(scratch_text);
    };
    text += "{\"cached_at\":";
    write(cached_at);
    text += ",\"references\":{";
    bool first = true;
    for (const auto& [name, reference] : references) {
        if (!first) {
            text += ',';
        }
        first = false;
        write_text(name);
        text += ":{\"price\":";
        write(reference.price);
        text += ",\"volume\":";
        write(reference.volume);
        text += ",\"updated_at\":";
        write_text(reference.updated_at);
        text += '}';
    }
    text += "}}";
    return text;
}

namespace {

// Compact, with non-ASCII characters as they are, replaced in one rename so that a
// reader on the other thread sees the old file or the new one, never half of one.
void write_cache_file(const SkinstrackReferences& references)
{
    write_file_atomically(skinstrack_cache_file(), skinstrack_cache_text(references, clock::now()));
}

SkinstrackFetchResult from_cache(CachedReferences cached)
{
    return {std::move(cached.references), whole_minutes(cached.age_seconds), true};
}

// Failures to reach SkinsTrack or to read its answer; the program's own messages are
// passed on as they are.
bool is_transport_failure(const Error& error)
{
    return dynamic_cast<const HttpStatusError*>(&error) != nullptr
        || dynamic_cast<const TimeoutError*>(&error) != nullptr
        || dynamic_cast<const ConnectionError*>(&error) != nullptr
        || dynamic_cast<const InvalidJsonError*>(&error) != nullptr
        || dynamic_cast<const ValueError*>(&error) != nullptr;
}

// A value of the library's document as the references are read from it: its kind, its
// text, a member by name, a list's entries, and the value for the number readers. A
// member named twice is found with its last value, as the library keeps it.
class LibraryValue
{
public:
    explicit LibraryValue(const nlohmann::json& value)
        : m_value(&value)
    { }

    bool is_object() const { return m_value->is_object(); }
    bool is_array() const { return m_value->is_array(); }
    bool is_string() const { return m_value->is_string(); }
    std::string_view text() const { return m_value->get_ref<const std::string&>(); }
    std::optional<LibraryValue> member(const char* name) const
    {
        const auto found = m_value->find(name);
        return found == m_value->end() ? std::nullopt : std::optional<LibraryValue>(LibraryValue(*found));
    }
    template <typename Visit>
    void for_each_entry(Visit visit) const
    {
        for (const auto& entry : *m_value) {
            visit(LibraryValue(entry));
        }
    }
    std::optional<double> positive_number() const { return parse_positive_number(*m_value); }
    std::int64_t integer() const { return parse_int(*m_value); }
    std::string_view text_or_number(std::string& scratch) const { return vintrel::text_or_number(m_value, scratch); }

private:
    const nlohmann::json* m_value;
};

template <typename Value>
struct SteamRow
{
    Value row;
    double price = 0.0;
};

template <typename Value>
std::optional<SteamRow<Value>> cheapest_steam_row(const Value& prices)
{
    std::optional<SteamRow<Value>> cheapest;
    prices.for_each_entry([&](const Value& row) {
        if (!row.is_object()) {
            return;
        }
        const auto provider = row.member("provider");
        if (!provider || !provider->is_string() || !equals_ignoring_case(trim_blanks(provider->text()), "steam")) {
            return;
        }
        const auto price_field = row.member("price");
        if (!price_field) {
            return;
        }
        const auto price = price_field->positive_number();
        if (price && (!cheapest || *price < cheapest->price)) {
            cheapest = SteamRow<Value> {row, *price};
        }
    });
    return cheapest;
}

template <typename Value>
std::string currency_of(const Value& row, const Value& item)
{
    for (const auto* map : {&row, &item}) {
        const auto found = map->member("currency");
        if (found && found->is_string() && !found->text().empty()) {
            return currency_detail::upper_code(found->text());
        }
    }
    return "USD";
}

template <typename Value>
std::int64_t count_of(const Value& row, const char* key)
{
    const auto found = row.member(key);
    return found ? found->integer() : 0;
}

// The reference of an item's cheapest Steam row at `price` in `currency`: in euros
// (dollars at `eur_per_usd` when that is known), nullopt when that is no price.
std::optional<SkinstrackReference> priced_reference(double price, const std::string& currency, double eur_per_usd)
{
    double euros = 0.0;
    if (currency == "USD" && eur_per_usd > 0.0) {
        euros = price * eur_per_usd;
    } else {
        euros = convert_to_eur(price, currency).amount_eur.to_double();
    }
    if (!std::isfinite(euros) || euros <= 0.0) {
        return std::nullopt;
    }
    SkinstrackReference reference;
    reference.price = euros;
    return reference;
}

template <typename Value>
SkinstrackReferences references_of(const Value& payload, double eur_per_usd)
{
    if (!payload.is_object()) {
        throw MarketError(UNKNOWN_FORMAT_MESSAGE);
    }
    const auto items = payload.member("items");
    if (!items || !items->is_array()) {
        throw MarketError(NO_ITEMS_MESSAGE);
    }

    SkinstrackReferences references;
    items->for_each_entry([&](const Value& item) {
        if (!item.is_object()) {
            return;
        }
        const auto name_field = item.member("market_hash_name");
        const auto prices = item.member("prices");
        if (!name_field || !name_field->is_string() || !prices || !prices->is_array()) {
            return;
        }
        const auto name = trim_blanks(name_field->text());
        if (name.empty()) {
            return;
        }
        const auto cheapest = cheapest_steam_row(*prices);
        if (!cheapest) {
            return;
        }
        const auto& row = cheapest->row;

        auto reference = priced_reference(cheapest->price, currency_of(row, item), eur_per_usd);
        if (!reference) {
            return;
        }
        reference->volume = std::max(count_of(row, "volume"), count_of(row, "count"));
        if (const auto updated_at = row.member("updated_at")) {
            std::string scratch;
            reference->updated_at = std::string(trim_blanks(updated_at->text_or_number(scratch)));
        }
        references.insert_or_assign(std::string(name), std::move(*reference));
    });
    if (references.empty()) {
        throw MarketError(NO_STEAM_PRICE_MESSAGE);
    }
    return references;
}

// Whether an answer's top-level member is one the quota is read from.
bool is_quota_member(std::string_view name)
{
    const auto named = [name](const auto& keys) {
        return std::any_of(keys.begin(), keys.end(), [name](const char* key) { return name == key; });
    };
    return named(QUOTA_BLOCKS) || named(QUOTA_REMAINING_KEYS) || named(QUOTA_LIMIT_KEYS);
}

// One pass of simdjson's on-demand reader over an answer: no document of its 25,000
// items is built. Each member is taken by its last value, as the library's document
// keeps it, and each item's reference (its cheapest Steam row, priced in its currency)
// is found as references_of finds it in a document. Prices are converted to euros only
// once the whole text has been read and checked, so a damaged answer is the library's
// to judge, as it always was.
class StreamedAnswer
{
public:
    // Nullopt for a text simdjson's reader does not take (damage, a byte order mark,
    // integers beyond 64 bits, a lone scalar): the library then decides. `text` gets
    // the parser's padding in its spare room and is given back as it was.
    static std::optional<StreamedAnswer> read(std::string& text)
    {
        const PaddedInPlace padded(text);
        try {
            simdjson::ondemand::parser parser;
            auto document
                = checked(parser.iterate(padded.data(), padded.size(), padded.size() + simdjson::SIMDJSON_PADDING));
            StreamedAnswer answer;
            StreamedDocument reader(UNLIMITED_JSON, padded.data() + padded.size());
            answer.read_root(document, reader);
            reader.check_nothing_after(document);
            return answer;
        } catch (const Refused&) {
            return std::nullopt;
        }
    }

    // What the quota reader takes: the quota's members (null where the answer is no
    // object).
    const nlohmann::json& quota_members() const { return m_quota; }

    // The references, their names and times moved out; throws as references_of does.
    SkinstrackReferences take_references(double eur_per_usd)
    {
        if (!m_root_is_object) {
            throw MarketError(UNKNOWN_FORMAT_MESSAGE);
        }
        if (!m_items_is_list) {
            throw MarketError(NO_ITEMS_MESSAGE);
        }
        SkinstrackReferences references;
        for (auto& item : m_items) {
            auto reference = priced_reference(item.price, item.currency, eur_per_usd);
            if (!reference) {
                continue;
            }
            reference->volume = item.volume;
            reference->updated_at = std::move(item.updated_at);
            references.insert_or_assign(std::move(item.name), std::move(*reference));
        }
        m_items.clear();
        if (references.empty()) {
            throw MarketError(NO_STEAM_PRICE_MESSAGE);
        }
        return references;
    }

private:
    using Value = simdjson::ondemand::value;
    using Type = simdjson::ondemand::json_type;

    // A row of an item's prices, each member by its last value.
    struct Row
    {
        bool steam = false;
        bool priced = false;
        std::optional<double> price;
        // A currency that is text and not empty.
        std::optional<std::string_view> currency;
        std::int64_t volume = 0;
        std::int64_t count = 0;
        std::optional<std::string> updated_at;
    };

    // An item with a name, a list of prices and a Steam row with a price in it.
    struct Item
    {
        std::string name;
        double price = 0.0;
        std::string currency;
        std::int64_t volume = 0;
        std::string updated_at;
    };

    // `read` of the value as the readers of prices, counts and times take it: a scalar
    // in place, a container whole as the library holds it.
    template <typename Read>
    static auto read_value(StreamedDocument& reader, Value& value, Read read)
    {
        const auto type = checked(value.type());
        if (StreamedDocument::is_container(type)) {
            // Never left out: no depth limit.
            return read(*reader.convert(value, 0));
        }
        const auto in_place = StreamedDocument::scalar(value, type, [](auto scalar) {
            if constexpr (std::is_same_v<decltype(scalar), std::nullptr_t>) {
                return ShapedValue::of_null();
            } else {
                return ShapedValue::of(scalar);
            }
        });
        return read(in_place);
    }

    // A member that is text, or nullopt after checking whatever else it is.
    static std::optional<std::string_view> text_of(StreamedDocument& reader, Value& value)
    {
        if (checked(value.type()) == Type::string) {
            return StreamedDocument::text_of(value);
        }
        reader.count(value);
        return std::nullopt;
    }

    void read_root(simdjson::ondemand::document& document, StreamedDocument& reader)
    {
        const auto type = checked(document.type());
        if (!StreamedDocument::is_container(type)) {
            throw Refused {};
        }
        auto root = checked(document.get_value());
        if (type == Type::array) {
            reader.count(root);
            return;
        }
        m_root_is_object = true;
        m_quota = nlohmann::json::object();
        for (auto found : checked(root.get_object())) {
            auto member = checked(std::move(found));
            const auto name = reader.name_of(member);
            auto& value = member.value();
            if (name == "items") {
                read_items(reader, value);
            } else if (is_quota_member(name)) {
                m_quota[std::string(name)] = std::move(*reader.convert(value, 1));
            } else {
                reader.count(value);
            }
        }
    }

    void read_items(StreamedDocument& reader, Value& items)
    {
        m_items.clear();
        m_items_is_list = checked(items.type()) == Type::array;
        if (!m_items_is_list) {
            reader.count(items);
            return;
        }
        for (auto found : checked(items.get_array())) {
            auto entry = checked(std::move(found));
            if (checked(entry.type()) != Type::object) {
                reader.count(entry);
                continue;
            }
            std::optional<std::string_view> name;
            bool prices_listed = false;
            std::optional<Row> cheapest;
            std::optional<std::string_view> currency;
            for (auto found_member : checked(entry.get_object())) {
                auto member = checked(std::move(found_member));
                const auto key = reader.name_of(member);
                auto& value = member.value();
                if (key == "market_hash_name") {
                    name = text_of(reader, value);
                } else if (key == "prices") {
                    prices_listed = checked(value.type()) == Type::array;
                    cheapest.reset();
                    if (prices_listed) {
                        cheapest = cheapest_steam_row(reader, value);
                    } else {
                        reader.count(value);
                    }
                } else if (key == "currency") {
                    currency = text_of(reader, value);
                    if (currency && currency->empty()) {
                        currency.reset();
                    }
                } else {
                    reader.count(value);
                }
            }
            if (!name || !prices_listed || !cheapest) {
                continue;
            }
            const auto trimmed = trim_blanks(*name);
            if (trimmed.empty()) {
                continue;
            }
            const auto code = cheapest->currency ? cheapest->currency : currency;
            m_items.push_back(
                {std::string(trimmed), *cheapest->price, code ? currency_detail::upper_code(*code) : std::string("USD"),
                 std::max(cheapest->volume, cheapest->count), std::move(cheapest->updated_at).value_or("")});
        }
    }

    static std::optional<Row> cheapest_steam_row(StreamedDocument& reader, Value& prices)
    {
        std::optional<Row> cheapest;
        for (auto found : checked(prices.get_array())) {
            auto entry = checked(std::move(found));
            if (checked(entry.type()) != Type::object) {
                reader.count(entry);
                continue;
            }
            Row row;
            for (auto found_member : checked(entry.get_object())) {
                auto member = checked(std::move(found_member));
                const auto key = reader.name_of(member);
                auto& value = member.value();
                if (key == "provider") {
                    const auto provider = text_of(reader, value);
                    row.steam = provider && equals_ignoring_case(trim_blanks(*provider), "steam");
                } else if (key == "price") {
                    row.priced = true;
                    row.price = read_value(reader, value, [](const auto& read) { return parse_positive_number(read); });
                } else if (key == "currency") {
                    row.currency = text_of(reader, value);
                    if (row.currency && row.currency->empty()) {
                        row.currency.reset();
                    }
                } else if (key == "volume" || key == "count") {
                    const auto number = read_value(reader, value, [](const auto& read) { return parse_int(read); });
                    (key == "volume" ? row.volume : row.count) = number;
                } else if (key == "updated_at") {
                    row.updated_at = read_value(reader, value, [](const auto& read) {
                        std::string scratch;
                        if constexpr (std::is_same_v<std::decay_t<decltype(read)>, nlohmann::json>) {
                            return std::string(trim_blanks(text_or_number(&read, scratch)));
                        } else {
                            return std::string(trim_blanks(text_or_number(read, scratch)));
                        }
                    });
                } else {
                    reader.count(value);
                }
            }
            if (row.steam && row.priced && row.price && (!cheapest || *row.price < *cheapest->price)) {
                cheapest = std::move(row);
            }
        }
        return cheapest;
    }

    bool m_root_is_object = false;
    bool m_items_is_list = false;
    std::vector<Item> m_items;
    nlohmann::json m_quota;
};

// An answer read by the streamed reader, or by the library where that refuses it.
class AnswerDocument
{
public:
    // `text` lends its spare room to the parser's padding: an answer of megabytes is
    // not copied.
    explicit AnswerDocument(std::string& text)
        : m_streamed(StreamedAnswer::read(text))
    {
        if (!m_streamed) {
            m_library = nlohmann::json::parse(text, nullptr, false);
        }
    }

    bool is_json() const { return m_streamed || !m_library.is_discarded(); }
    // What the quota reader takes: the library's document, or the quota's members of
    // the streamed answer.
    const nlohmann::json& quota_members() const { return m_streamed ? m_streamed->quota_members() : m_library; }
    SkinstrackReferences take_references(double eur_per_usd)
    {
        return m_streamed ? m_streamed->take_references(eur_per_usd)
                          : references_of(LibraryValue(m_library), eur_per_usd);
    }

private:
    std::optional<StreamedAnswer> m_streamed;
    nlohmann::json m_library;
};

SkinstrackReferences request_references(const SecretString& api_key, HttpClient& client)
{
    const auto url = SKINSTRACK_FREE_ITEMS_URL.url();
    // The key's one ordinary copy is made in place and handed over to the client,
    // which wipes it after the transfer.
    HeaderList headers;
    headers.reserve(3);
    headers.emplace_back("X-API-KEY", api_key.view());
    headers.emplace_back("Accept", "application/json");
    headers.emplace_back("User-Agent", USER_AGENT);
    auto response = client.get(url, {}, std::move(headers), REQUEST_TIMEOUT_SECONDS);
    if (response.status == 401 || response.status == 403) {
        throw MarketError(KEY_REJECTED_MESSAGE);
    }
    if (response.status == 429) {
        read_skinstrack_quota(response);
        throw MarketError(MONTHLY_LIMIT_MESSAGE);
    }
    raise_for_status(response);

    AnswerDocument answer(response.body);
    // Read, the answer's megabytes are not needed while its references are made.
    std::string().swap(response.body);
    if (!answer.is_json()) {
        throw InvalidJsonError(NOT_JSON_MESSAGE + response.url);
    }
    read_skinstrack_quota(response, &answer.quota_members());
    return answer.take_references(usd_to_eur_rate());
}

} // namespace

SkinstrackQuotaStatus get_skinstrack_quota_status()
{
    auto& state = quota_state();
    std::lock_guard lock(state.mutex);
    return state.status;
}

SkinstrackQuotaStatus read_skinstrack_quota(const HttpResponse& response, const nlohmann::json* body)
{
    std::optional<std::int64_t> remaining;
    std::optional<std::int64_t> limit;
    std::string remaining_header;
    std::string limit_header;

    for (const auto& [raw_name, value] : response.headers) {
        const auto name = lower(raw_name);
        if (!remaining && contains(name, "remaining") && contains_any(name, {"limit", "quota", "request", "rate"})) {
            if (auto number = first_integer(value)) {
                remaining = number;
                remaining_header = name;
            }
        }
        if (!limit && !contains(name, "remaining")
            && contains_any(name, {"ratelimit-limit", "rate-limit-limit", "quota-limit"})) {
            if (auto number = first_integer(value)) {
                limit = number;
                limit_header = name;
            }
        }
    }
    const bool remaining_from_header = remaining.has_value();

    if (body != nullptr && body->is_object()) {
        std::vector<const nlohmann::json*> scopes {body};
        for (const char* member : QUOTA_BLOCKS) {
            const auto found = body->find(member);
            if (found != body->end() && found->is_object()) {
                scopes.push_back(&*found);
            }
        }
        for (const auto* scope : scopes) {
            if (!remaining) {
                remaining = first_integer_member(*scope, QUOTA_REMAINING_KEYS);
            }
            if (!limit) {
                limit = first_integer_member(*scope, QUOTA_LIMIT_KEYS);
            }
        }
    }

    if (response.status == 429) {
        remaining = 0;
    } else if (remaining_from_header) {
        // Many APIs also send a per-minute rate limit under similar names; only a
        // figure that is plainly about the month counts as the monthly quota.
        const bool monthly = contains_any(remaining_header, {"month", "quota"}) || limit == SKINSTRACK_MONTHLY_LIMIT
            || contains_any(limit_header, {"month", "quota"});
        if (!monthly) {
            remaining.reset();
        }
    }

    SkinstrackQuotaStatus status;
    status.limit = limit.value_or(SKINSTRACK_MONTHLY_LIMIT);
    status.remaining = remaining;
    status.source = remaining ? "server" : "";
    set_quota_status(status);
    return status;
}

SkinstrackReferences parse_skinstrack_answer(std::string_view text, double eur_per_usd, std::string_view address)
{
    // A copy with room for the parser's padding, so that the reader pads it in place.
    std::string copy;
    copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    copy.assign(text);
    AnswerDocument answer(copy);
    if (!answer.is_json()) {
        throw InvalidJsonError(NOT_JSON_MESSAGE + std::string(address));
    }
    return answer.take_references(eur_per_usd);
}

SkinstrackReferences parse_skinstrack_references(const nlohmann::json& payload, double eur_per_usd)
{
    return references_of(LibraryValue(payload), eur_per_usd);
}

SkinstrackFetchResult fetch_skinstrack_steam_references(bool force_refresh, std::string_view api_key_override,
                                                        HttpClient& client)
{
    // The scan thread and the settings dialog may ask at the same moment. The free
    // plan allows a few dozen requests a month, so the second caller waits for the
    // first one's request and then reads the file it wrote instead of asking again.
    static std::mutex fetch_mutex;
    const std::lock_guard lock(fetch_mutex);

    auto cached = load_cache_file();
    const bool may_use_cache = cached.has_value() && !force_refresh;
    if (may_use_cache && cached->age_seconds < SKINSTRACK_CACHE_SECONDS) {
        return from_cache(std::move(*cached));
    }

    SecretString api_key(trim_blanks(api_key_override));
    if (api_key.empty()) {
        const auto stored = get_api_key(SKINSTRACK_API_KEY);
        api_key = SecretString(trim_blanks(stored.view()));
    }
    if (api_key.empty()) {
        if (may_use_cache) {
            return from_cache(std::move(*cached));
        }
        throw MarketError(NO_KEY_MESSAGE);
    }

    set_quota_status({});
    SkinstrackReferences references;
    try {
        references = request_references(api_key, client);
    } catch (const Error& error) {
        if (may_use_cache) {
            return from_cache(std::move(*cached));
        }
        if (is_transport_failure(error)) {
            throw MarketError(UNAVAILABLE_PREFIX + std::string(error.what()));
        }
        throw;
    }
    // Outside the fallback: fresh references that cannot be kept are a failure of
    // their own, not a reason to answer with the old file.
    write_cache_file(references);
    return {std::move(references), 0, false};
}

} // namespace vintrel
