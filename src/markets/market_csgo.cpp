#include "markets/market_csgo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "net/http_client.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "Market CSGO";
constexpr double PRICE_LIST_TIMEOUT_SECONDS = 35.0;
constexpr double PRICE_LIST_CACHE_SECONDS = 60.0;

// The members of the price list this adapter reads; an entry's by their place in
// PRICE_ENTRY.
enum PriceMember : std::size_t { NAME, PRICE, VOLUME };
const JsonShape PRICE_ENTRY {{{"market_hash_name"}, {"price"}, {"volume"}}};
const JsonShape PRICE_ITEMS {{}, &PRICE_ENTRY};
const JsonShape PRICE_LIST_SHAPE {{{"items", &PRICE_ITEMS}, {"currency"}}};
constexpr double OFFER_LIST_TIMEOUT_SECONDS = 45.0;

constexpr const char* UNKNOWN_FORMAT_MESSAGE = "Market CSGO вернул ответ неизвестного формата.";
constexpr const char* KEY_REJECTED_MESSAGE = "Market CSGO отклонил приватный API-ключ.";
constexpr const char* RATE_LIMITED_MESSAGE = "Market CSGO временно ограничил API-запросы.";
constexpr const char* NO_OFFERS_MESSAGE = "Market CSGO не вернул список офферов.";

// The answer's currency code, upper-cased. nullopt when the answer names something
// that is no currency code at all, so that none of its prices converts.
std::optional<std::string> answer_currency(const nlohmann::json& body, bool empty_means_eur)
{
    const auto found = body.find("currency");
    if (found == body.end() || found->is_null()) {
        return "EUR";
    }
    if (!found->is_string()) {
        return std::nullopt;
    }
    auto code = currency_detail::upper_code(found->get_ref<const std::string&>());
    if (code.empty() && empty_means_eur) {
        return "EUR";
    }
    return code;
}

// A money value as the market writes it, a JSON number or numeric text; nullopt for
// anything else.
std::optional<Decimal> read_amount(const nlohmann::json& value)
{
    if (!value.is_number() && !value.is_string()) {
        return std::nullopt;
    }
    try {
        return CurrencyConverter::decimal(value);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

std::optional<Decimal> read_amount(const ShapedValue& value)
{
    if (value.is_text()) {
        try {
            return CurrencyConverter::decimal(value.text());
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }
    return read_amount(value.to_json());
}

// Text of the form "10.856" short enough that the decimal type would hold every
// digit: then the nearest double is the same whether read directly or through the
// decimal type.
std::optional<double> plain_number(std::string_view text)
{
    const auto point = text.find('.');
    const auto is_digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    constexpr std::size_t LONGEST = 20;
    if (text.size() > LONGEST || !is_digits(std::string_view(text).substr(0, point))
        || (point != std::string::npos && !is_digits(std::string_view(text).substr(point + 1)))) {
        return std::nullopt;
    }
    double number = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// The value when it is a JSON number, or text plain_number reads.
std::optional<double> plain_number(const nlohmann::json& value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    return plain_number(std::string_view(value.get_ref<const std::string&>()));
}

std::optional<double> plain_number(const ShapedValue& value)
{
    return value.is_text() ? plain_number(value.text()) : plain_number(value.to_json());
}

struct Price
{
    // In the answer's currency.
    double original = 0.0;
    double euros = 0.0;
};

// One answer's prices share one currency, so the rate is looked up once per answer:
// a USD list of thousands of entries asks for the rate once, and when no rate can be
// had the lookup is not repeated for every entry.
class AnswerRate
{
public:
    AnswerRate(const std::optional<std::string>& currency, const char* depth_mode)
    {
        if (!currency) {
            return;
        }
        try {
            m_unit = convert_to_eur(Decimal(1), *currency);
        } catch (const Error&) {
            // An unsupported currency, or no USD rate at all: the entries are skipped.
            return;
        }
        m_rate_is_one = m_unit->rate_to_eur == Decimal(1);
        m_prototype.marketplace = MARKET_NAME;
        m_prototype.depth_mode = depth_mode;
        m_prototype.benchmark = std::nullopt;
        conversion_fields(m_prototype, *m_unit);
    }

    // A record with marketplace, depth mode, benchmark and the currency keys of this
    // answer filled in, or nullptr when the currency cannot be converted.
    const Candidate* prototype() const { return m_unit ? &m_prototype : nullptr; }

    // Only with a prototype.
    std::optional<Price> convert(const Decimal& amount) const
    {
        try {
            return Price {amount.to_double(), (amount * m_unit->rate_to_eur).to_double()};
        } catch (const ValueError&) {
            // An amount beyond the decimal type's range is no price.
            return std::nullopt;
        }
    }

    // A price field; nullopt when it is no money value.
    template <typename Value>
    std::optional<Price> convert(const Value& value) const
    {
        // Euro lists are the common case, and they come long: their plain numbers
        // skip the decimal type, which gives the same doubles at rate 1.
        if (m_rate_is_one) {
            if (const auto number = plain_number(value)) {
                return Price {*number, *number};
            }
        }
        const auto amount = read_amount(value);
        return amount ? convert(*amount) : std::nullopt;
    }

private:
    std::optional<CurrencyConversion> m_unit;
    bool m_rate_is_one = false;
    Candidate m_prototype;
};

// The market's search page for a name is this address followed by the name in form
// encoding; the address is looked up once per answer rather than once per record.
std::string search_page_address()
{
    return marketplace_search_url(MARKET_NAME, "");
}

// Appends the record of one price when it is usable (a cent up to maximum_price).
void emit(std::vector<Candidate>& records, const Candidate& prototype, const std::string& search_address,
          std::string_view name, const Price& price, std::int64_t volume, std::int64_t available_quantity,
          double maximum_price, OfferSieve* sieve = nullptr)
{
    if (!usable_buy_price(price.euros, maximum_price)) {
        return;
    }
    if (sieve != nullptr && !sieve->keep(name)) {
        return;
    }
    Candidate& record = records.emplace_back(prototype);
    record.name = std::string(name);
    record.buy_price = price.euros;
    record.volume = volume;
    record.available_quantity = available_quantity;
    // The encoded name has room to spare, so the address usually goes in front of it
    // without a second allocation.
    record.market_url = form_encode(name);
    record.market_url->insert(0, search_address);
    record.original_buy_price = price.original;
}

} // namespace

MarketCsgoProvider::MarketCsgoProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> MarketCsgoProvider::fetch_candidates(double maximum_price)
{
    const auto list = fetch_public_list(MARKET_NAME, MARKET_CSGO_PRICES_URL.url(), {}, {}, PRICE_LIST_TIMEOUT_SECONDS,
                                        PRICE_LIST_CACHE_SECONDS, http(), price_list_shape());
    return parse_price_list(*list, maximum_price, offer_sieve());
}

const NamedJsonShape& MarketCsgoProvider::price_list_shape()
{
    static const NamedJsonShape shape {"market-csgo-prices", PRICE_LIST_SHAPE};
    return shape;
}

std::vector<Candidate> MarketCsgoProvider::parse_price_list(const nlohmann::json& body, double maximum_price,
                                                            OfferSieve* sieve)
{
    return parse_price_list(*ShapedList::of(body, PRICE_LIST_SHAPE), maximum_price, sieve);
}

std::vector<Candidate> MarketCsgoProvider::parse_price_list(const ShapedList& list, double maximum_price,
                                                            OfferSieve* sieve)
{
    if (list.root() != ShapedList::Root::object) {
        throw MarketError(UNKNOWN_FORMAT_MESSAGE);
    }
    if (!list.has_list()) {
        return {};
    }
    const AnswerRate rate(answer_currency(list.head(), true), "aggregate_min");
    const Candidate* prototype = rate.prototype();
    if (prototype == nullptr) {
        return {};
    }
    const std::string search_address = search_page_address();
    std::vector<Candidate> records;
    records.reserve(list_reserve(list.size()));
    for (std::size_t item = 0; item < list.size(); ++item) {
        if (!list.is_object(item)) {
            continue;
        }
        const auto& name = list.member(item, NAME);
        if (!name.is_text() || name.text().empty()) {
            continue;
        }
        // A missing price counts as 0, which is no price either.
        const auto& price_field = list.member(item, PRICE);
        if (!price_field.present()) {
            continue;
        }
        const auto price = rate.convert(price_field);
        if (!price) {
            continue;
        }
        const auto& volume_field = list.member(item, VOLUME);
        const std::int64_t volume = volume_field.present() ? parse_int(volume_field) : 0;
        emit(records, *prototype, search_address, name.text(), *price, volume, std::max<std::int64_t>(1, volume),
             maximum_price, sieve);
    }
    return records;
}

std::vector<Candidate> MarketCsgoProvider::fetch_case_depth(double maximum_price,
                                                            const std::set<std::string>& case_names,
                                                            int /*target_quantity*/)
{
    const SecretString key = get_api_key(MARKET_CSGO_API_KEY);
    if (key.empty()) {
        return {};
    }
    const auto names = non_empty_names(case_names);

    std::vector<Candidate> records;
    for (std::size_t start = 0; start < names.size(); start += DEPTH_CHUNK_SIZE) {
        const std::size_t end = std::min(names.size(), start + DEPTH_CHUNK_SIZE);
        HttpRequest request;
        request.url = MARKET_CSGO_LIST_OFFERS_URL.url();
        request.query.reserve(1 + end - start);
        request.query.emplace_back("key", key.view());
        for (std::size_t at = start; at < end; ++at) {
            request.query.emplace_back("list_hash_name[]", *names[at]);
        }
        request.headers = {{"User-Agent", USER_AGENT}};
        request.timeout_seconds = OFFER_LIST_TIMEOUT_SECONDS;
        // All offers of a few dozen names: a price list's size at most.
        request.max_body_bytes = PRICE_LIST_ANSWER.max_bytes;

        const auto response = send_with_key(http(), request);
        if (response.status == 401 || response.status == 403) {
            throw MarketError(KEY_REJECTED_MESSAGE);
        }
        if (response.status == 429) {
            throw MarketError(RATE_LIMITED_MESSAGE);
        }
        // The client's texts name the address without its query, where the key travels.
        raise_for_status(response);
        const auto body = parse_answer(response, MARKET_NAME, PRICE_LIST_ANSWER.json);

        auto chunk_records = parse_offer_list(body, maximum_price);
        // Only the names asked for: an answer may not slip other items into the depth.
        std::erase_if(chunk_records, [&](const Candidate& record) { return !case_names.contains(*record.name); });
        records.insert(records.end(), std::make_move_iterator(chunk_records.begin()),
                       std::make_move_iterator(chunk_records.end()));
    }
    return records;
}

std::vector<Candidate> MarketCsgoProvider::parse_offer_list(const nlohmann::json& body, double maximum_price)
{
    if (!body.is_object()) {
        throw MarketError(NO_OFFERS_MESSAGE);
    }
    const auto success = body.find("success");
    if (success == body.end() || !success->is_boolean() || !success->get<bool>()) {
        throw MarketError(NO_OFFERS_MESSAGE);
    }
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object()) {
        return {};
    }
    const AnswerRate rate(answer_currency(body, false), "exact");
    const Candidate* prototype = rate.prototype();
    if (prototype == nullptr) {
        return {};
    }
    const std::string search_address = search_page_address();
    std::vector<Candidate> records;
    for (const auto& [name, offers] : data->items()) {
        if (name.empty() || !offers.is_array()) {
            continue;
        }
        for (const auto& offer : offers) {
            if (!offer.is_object()) {
                continue;
            }
            const auto price_field = offer.find("price");
            if (price_field == offer.end()) {
                continue;
            }
            const auto thousandths = parse_positive_number(*price_field);
            if (!thousandths) {
                continue;
            }
            // Offer prices come in thousandths of the currency unit.
            if (const auto price = rate.convert(Decimal::from_double(*thousandths) / Decimal(1000))) {
                emit(records, *prototype, search_address, name, *price, 1, 1, maximum_price);
            }
        }
    }
    return records;
}

} // namespace vintrel
