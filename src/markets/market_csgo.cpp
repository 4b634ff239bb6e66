#include "markets/market_csgo.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "engine/response_cache.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"

namespace vintrel {

namespace {

constexpr const char* MARKET_NAME = "Market CSGO";
constexpr double PRICE_LIST_TIMEOUT_SECONDS = 35.0;
constexpr double PRICE_LIST_CACHE_SECONDS = 60.0;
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

// One answer's prices share one currency, so the rate is looked up once per answer:
// a USD list of thousands of entries asks for the rate once, and when no rate can be
// had the lookup is not repeated for every entry.
class AnswerRate
{
public:
    explicit AnswerRate(std::optional<std::string> currency)
        : m_currency(std::move(currency))
    { }

    // A record with marketplace, depth mode, benchmark and the currency keys of this
    // answer filled in, or nullptr when the currency cannot be converted.
    const Candidate* prototype(const char* depth_mode)
    {
        if (!m_looked_up) {
            m_looked_up = true;
            if (m_currency) {
                try {
                    m_unit = convert_to_eur(Decimal(1), *m_currency);
                } catch (const Error&) {
                    // An unsupported currency, or no USD rate at all: the entries are skipped.
                }
            }
            if (m_unit) {
                m_prototype.marketplace = MARKET_NAME;
                m_prototype.depth_mode = depth_mode;
                m_prototype.benchmark = std::nullopt;
                conversion_fields(m_prototype, *m_unit);
            }
        }
        return m_unit ? &m_prototype : nullptr;
    }

    const Decimal& rate_to_eur() const { return m_unit->rate_to_eur; }

private:
    std::optional<std::string> m_currency;
    bool m_looked_up = false;
    std::optional<CurrencyConversion> m_unit;
    Candidate m_prototype;
};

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

// Appends the record of one price when it converts and lies in (0, maximum_price].
void emit(std::vector<Candidate>& records, AnswerRate& rate, const char* depth_mode, std::string_view name,
          const Decimal& amount, std::int64_t volume, std::int64_t available_quantity, double maximum_price)
{
    const Candidate* prototype = rate.prototype(depth_mode);
    if (prototype == nullptr) {
        return;
    }
    double euros = 0.0;
    try {
        euros = (amount * rate.rate_to_eur()).to_double();
    } catch (const ValueError&) {
        // An amount beyond the decimal type's range is no price.
        return;
    }
    if (!(euros > 0.0 && euros <= maximum_price)) {
        return;
    }
    Candidate& record = records.emplace_back(*prototype);
    record.name = std::string(name);
    record.buy_price = euros;
    record.volume = volume;
    record.available_quantity = available_quantity;
    record.market_url = marketplace_search_url(MARKET_NAME, name);
    record.original_buy_price = amount.to_double();
}

} // namespace

MarketCsgoProvider::MarketCsgoProvider(HttpClient& http)
    : MarketProvider(MARKET_NAME, http)
{ }

std::vector<Candidate> MarketCsgoProvider::fetch_candidates(double maximum_price)
{
    const auto body = fetch_public_json(MARKET_NAME, MARKET_CSGO_PRICES_URL.url(), {}, {}, PRICE_LIST_TIMEOUT_SECONDS,
                                        PRICE_LIST_CACHE_SECONDS, http());
    return parse_price_list(*body, maximum_price);
}

std::vector<Candidate> MarketCsgoProvider::parse_price_list(const nlohmann::json& body, double maximum_price)
{
    if (!body.is_object()) {
        throw MarketError(UNKNOWN_FORMAT_MESSAGE);
    }
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array()) {
        return {};
    }
    AnswerRate rate(answer_currency(body, true));
    std::vector<Candidate> records;
    records.reserve(items->size());
    for (const auto& item : *items) {
        if (!item.is_object()) {
            continue;
        }
        const auto name = item.find("market_hash_name");
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            continue;
        }
        const auto price = item.find("price");
        const auto amount = price == item.end() ? std::optional<Decimal>(Decimal(0)) : read_amount(*price);
        if (!amount) {
            continue;
        }
        const auto volume_field = item.find("volume");
        const std::int64_t volume = volume_field == item.end() ? 0 : parse_int(*volume_field);
        emit(records, rate, "aggregate_min", name->get_ref<const std::string&>(), *amount, volume,
             std::max<std::int64_t>(1, volume), maximum_price);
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
    // A std::set is already in sorted order.
    std::vector<const std::string*> names;
    names.reserve(case_names.size());
    for (const auto& name : case_names) {
        if (!name.empty()) {
            names.push_back(&name);
        }
    }

    std::vector<Candidate> records;
    for (std::size_t start = 0; start < names.size(); start += DEPTH_CHUNK_SIZE) {
        const std::size_t end = std::min(names.size(), start + DEPTH_CHUNK_SIZE);
        HttpRequest request;
        request.url = MARKET_CSGO_LIST_OFFERS_URL.url();
        request.query.reserve(1 + end - start);
        request.query.emplace_back("key", std::string(key.view()));
        for (std::size_t at = start; at < end; ++at) {
            request.query.emplace_back("list_hash_name[]", *names[at]);
        }
        request.headers = {{"User-Agent", USER_AGENT}};
        request.timeout_seconds = OFFER_LIST_TIMEOUT_SECONDS;

        const auto response = http().send(request);
        if (response.status == 401 || response.status == 403) {
            throw MarketError(KEY_REJECTED_MESSAGE);
        }
        if (response.status == 429) {
            throw MarketError(RATE_LIMITED_MESSAGE);
        }
        // The client's texts name the address without its query, where the key travels.
        raise_for_status(response);
        const auto body = nlohmann::json::parse(response.body, nullptr, false);
        if (body.is_discarded()) {
            throw InvalidJsonError(std::string(MARKET_NAME)
                                   + " вернул ответ, который не является JSON: " + response.url);
        }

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
    AnswerRate rate(answer_currency(body, false));
    std::vector<Candidate> records;
    for (const auto& [name, offers] : data->items()) {
        if (name.empty() || !offers.is_array()) {
            continue;
        }
        for (const auto& offer : offers) {
            if (!offer.is_object()) {
                continue;
            }
            const auto price = offer.find("price");
            if (price == offer.end()) {
                continue;
            }
            const auto thousandths = parse_positive_number(*price);
            if (!thousandths) {
                continue;
            }
            // Offer prices come in thousandths of the currency unit.
            const Decimal amount = Decimal::from_double(*thousandths) / Decimal(1000);
            emit(records, rate, "exact", name, amount, 1, 1, maximum_price);
        }
    }
    return records;
}

} // namespace vintrel
