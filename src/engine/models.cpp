/*
 * Turns the engine's records into JSON and reads them back. Each record has one visitor function
 * that hands its keys and fields to a callback, and the callers supply the action: write a value,
 * read one, or collect the key. Candidates are written sparsely and read leniently, while listings
 * are only written, with defaults included. Formula has no visitor; it reads its keys by hand over
 * the struct's defaults.
 */
#include "engine/models.h"

namespace vintrel {

namespace {

// The one list of each record's fields, in declaration order; JSON conversion and
// the field-name list are built from it.
template <class Record, class Visitor>
void visit_candidate(Record& c, Visitor&& visit)
{
    // Record deduces to const Candidate when writing and to Candidate when reading, so both
    // directions use the same keys. A field missing here is silently lost both ways; the compiler
    // does not compare this list with the struct.
    visit("name", c.name);
    visit("marketplace", c.marketplace);
    visit("buy_price", c.buy_price);
    visit("volume", c.volume);
    visit("available_quantity", c.available_quantity);
    visit("depth_mode", c.depth_mode);
    visit("market_url", c.market_url);
    visit("benchmark", c.benchmark);
    visit("benchmark_source", c.benchmark_source);
    visit("benchmark_updated_at", c.benchmark_updated_at);
    visit("benchmark_volume", c.benchmark_volume);
    visit("manual_case_reference", c.manual_case_reference);
    visit("original_buy_price", c.original_buy_price);
    visit("original_currency", c.original_currency);
    visit("currency_rate_to_eur", c.currency_rate_to_eur);
    visit("currency_rate_source", c.currency_rate_source);
    visit("currency_rate_updated_at", c.currency_rate_updated_at);
    visit("estimated_average_price", c.estimated_average_price);
    visit("market_snapshot_age_minutes", c.market_snapshot_age_minutes);
    visit("cheapest_buy_price", c.cheapest_buy_price);
    visit("batch_target_quantity", c.batch_target_quantity);
    visit("batch_quantity", c.batch_quantity);
    visit("batch_complete", c.batch_complete);
    visit("batch_average_buy_price", c.batch_average_buy_price);
    visit("batch_total_cost", c.batch_total_cost);
    visit("batch_data_quality", c.batch_data_quality);
    visit("batch_price_buffer_percent", c.batch_price_buffer_percent);
}

// The order of these calls becomes the member order of the JSON and the order of the field names,
// so moving a line reorders both.
template <class Visitor>
void visit_listing(const MarketListing& l, Visitor&& visit)
{
    visit("name", l.name);
    visit("category", l.category);
    visit("condition", l.condition);
    visit("stattrak", l.stattrak);
    visit("marketplace", l.marketplace);
    visit("steam_price", l.steam_price);
    visit("buy_price", l.buy_price);
    visit("liquidity", l.liquidity);
    visit("source_type", l.source_type);
    visit("updated_at", l.updated_at);
    visit("market_url", l.market_url);
    visit("steam_url", l.steam_url);
    visit("sales_24h", l.sales_24h);
    visit("steam_buy_orders", l.steam_buy_orders);
    visit("manipulation_risk", l.manipulation_risk);
    visit("rating", l.rating);
    visit("net_margin", l.net_margin);
    visit("final_cash", l.final_cash);
    visit("net_profit", l.net_profit);
    visit("original_buy_price", l.original_buy_price);
    visit("original_currency", l.original_currency);
    visit("currency_rate_to_eur", l.currency_rate_to_eur);
    visit("currency_rate_source", l.currency_rate_source);
    visit("currency_rate_updated_at", l.currency_rate_updated_at);
    visit("steam_verified", l.steam_verified);
    visit("reference_price", l.reference_price);
    visit("reference_difference_percent", l.reference_difference_percent);
    visit("reference_age_minutes", l.reference_age_minutes);
    visit("cheapest_buy_price", l.cheapest_buy_price);
    visit("available_quantity", l.available_quantity);
    visit("batch_target_quantity", l.batch_target_quantity);
    visit("batch_quantity", l.batch_quantity);
    visit("batch_complete", l.batch_complete);
    visit("batch_average_buy_price", l.batch_average_buy_price);
    visit("batch_total_cost", l.batch_total_cost);
    visit("batch_final_cash", l.batch_final_cash);
    visit("batch_net_profit", l.batch_net_profit);
    visit("batch_data_quality", l.batch_data_quality);
    visit("batch_price_buffer_percent", l.batch_price_buffer_percent);
    visit("market_comparison", l.market_comparison);
    visit("markets_compared", l.markets_compared);
    visit("second_market_price", l.second_market_price);
    visit("price_saving", l.price_saving);
    visit("price_saving_percent", l.price_saving_percent);
}

// A missing, null or mistyped value leaves the field as it was and raises no error. Text is not
// converted: "12.5" for a price is ignored. The caller must pass an empty field if untouched is to
// mean absent.
template <class T>
void read_optional(const nlohmann::json& json, const char* key, std::optional<T>& field)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (found->is_string()) {
            field = found->template get<std::string>();
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        // This case must come before the integral one, because std::is_integral_v<bool> is true:
        // there, JSON true would be ignored and 1 accepted.
        if (found->is_boolean()) {
            field = found->template get<bool>();
        }
    } else if constexpr (std::is_integral_v<T>) {
        if (found->is_number_integer()) {
            field = found->template get<T>();
        } else if (found->is_number_float()) {
            // The fraction is cut, not rounded: 7.9 becomes 7.
            field = static_cast<T>(found->template get<double>());
        }
    } else {
        // Whole numbers count too, so a price sent as 5 is read as 5.0.
        if (found->is_number()) {
            field = found->template get<T>();
        }
    }
}

} // namespace

std::optional<double> Candidate::benchmark_price() const
{
    // Negative and NaN values fail this test as well as 0.
    if (benchmark && *benchmark > 0) {
        return benchmark;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const Candidate& candidate)
{
    // A candidate with no fields set thus becomes {} and not null.
    json = nlohmann::json::object();
    visit_candidate(candidate, [&](const char* key, const auto& field) {
        // This tests presence, not value, so a stored 0, false or empty string is still written.
        if (field) {
            json[key] = *field;
        }
    });
}

void from_json(const nlohmann::json& json, Candidate& candidate)
{
    // Clears what a reused candidate held before, since read_optional never resets a field.
    candidate = Candidate {};
    if (!json.is_object()) {
        return;
    }
    visit_candidate(candidate, [&](const char* key, auto& field) { read_optional(json, key, field); });
}

void to_json(nlohmann::ordered_json& json, const MarketListing& listing)
{
    // ordered_json keeps insertion order, whereas nlohmann::json would sort the members by name.
    json = nlohmann::ordered_json::object();
    visit_listing(listing, [&](const char* key, const auto& field) { json[key] = field; });
}

const std::vector<std::string>& market_listing_field_names()
{
    // Built once, on the first call; initialisation of a local static is thread-safe, and the
    // returned reference stays valid until program exit.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> collected;
        // Only the keys of this default listing are used, so the names match those to_json writes.
        visit_listing(MarketListing {}, [&](const char* key, const auto&) { collected.emplace_back(key); });
        return collected;
    }();
    return names;
}

Formula Formula::from_json(const nlohmann::json& map)
{
    Formula formula;
    if (!map.is_object()) {
        return formula;
    }
    // Overwrites a default only with a JSON number: {"steam_fee": 10} sets 10 and leaves
    // steam_purchase at 15, while "10" as text changes nothing.
    const auto number = [&](const char* key, double& field) {
        if (const auto found = map.find(key); found != map.end() && found->is_number()) {
            field = found->get<double>();
        }
    };
    // An empty list is stored as present, but null leaves items unset. The elements are copied
    // unchecked.
    if (const auto items = map.find("items"); items != map.end() && items->is_array()) {
        formula.items = *items;
    }
    number("steam_fee", formula.steam_fee);
    number("steam_purchase", formula.steam_purchase);
    number("market_sale_fee", formula.market_sale_fee);
    number("withdrawal_fee", formula.withdrawal_fee);
    // Only a real JSON boolean counts; 0 or "false" leaves the default true.
    if (const auto found = map.find("include_withdrawal_fee"); found != map.end() && found->is_boolean()) {
        formula.include_withdrawal_fee = found->get<bool>();
    }
    return formula;
}

} // namespace vintrel
