#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// One market offer, or one market's lowest price for an item, as an adapter reports
// it; the batch builder and the live fetch enrich it in place. Every key is optional
// so that "absent" stays distinguishable from 0 where a later stage cares.
// All money is in euros unless a key says otherwise.
struct Candidate
{
    std::optional<std::string> name;
    std::optional<std::string> marketplace;
    std::optional<double> buy_price;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> available_quantity;
    // "exact" (one real offer) or "aggregate_min" (a market's lowest price with a count).
    std::optional<std::string> depth_mode;
    std::optional<std::string> market_url;
    // A Steam price for the item; null (nullopt) and 0 both mean none.
    std::optional<double> benchmark;
    std::optional<std::string> benchmark_source;
    std::optional<std::string> benchmark_updated_at;
    std::optional<std::int64_t> benchmark_volume;
    std::optional<bool> manual_case_reference;
    std::optional<double> original_buy_price;
    std::optional<std::string> original_currency;
    std::optional<double> currency_rate_to_eur;
    std::optional<std::string> currency_rate_source;
    std::optional<double> currency_rate_updated_at;
    std::optional<double> estimated_average_price;
    std::optional<std::int64_t> market_snapshot_age_minutes;
    std::optional<double> cheapest_buy_price;
    std::optional<std::int64_t> batch_target_quantity;
    std::optional<std::int64_t> batch_quantity;
    std::optional<bool> batch_complete;
    std::optional<double> batch_average_buy_price;
    std::optional<double> batch_total_cost;
    std::optional<std::string> batch_data_quality;
    std::optional<double> batch_price_buffer_percent;

    // The benchmark when there is one (present and above 0).
    std::optional<double> benchmark_price() const;
};

// Present keys only, under their own names.
void to_json(nlohmann::json& json, const Candidate& candidate);
// Reads the documented keys that have the right type; others are left absent.
void from_json(const nlohmann::json& json, Candidate& candidate);

// One result row: a candidate given a price to compare against, with everything the
// window shows about it.
struct MarketListing
{
    std::string name;
    std::string category;
    std::string condition;
    bool stattrak = false;
    std::string marketplace;
    double steam_price = 0.0;
    double buy_price = 0.0;
    std::string liquidity;
    std::string source_type;
    std::string updated_at;
    std::string market_url;
    std::string steam_url;
    std::int64_t sales_24h = 0;
    std::int64_t steam_buy_orders = 0;
    std::string manipulation_risk;
    std::int64_t rating = 0;
    double net_margin = 0.0;
    double final_cash = 0.0;
    double net_profit = 0.0;
    double original_buy_price = 0.0;
    std::string original_currency = "EUR";
    double currency_rate_to_eur = 1.0;
    std::string currency_rate_source;
    double currency_rate_updated_at = 0.0;
    bool steam_verified = false;
    double reference_price = 0.0;
    double reference_difference_percent = 0.0;
    std::int64_t reference_age_minutes = -1;
    double cheapest_buy_price = 0.0;
    std::int64_t available_quantity = 1;
    std::int64_t batch_target_quantity = 1;
    std::int64_t batch_quantity = 1;
    bool batch_complete = true;
    double batch_average_buy_price = 0.0;
    double batch_total_cost = 0.0;
    double batch_final_cash = 0.0;
    double batch_net_profit = 0.0;
    std::string batch_data_quality = "МИН. ЦЕНА";
    double batch_price_buffer_percent = 0.0;
    bool market_comparison = false;
    std::int64_t markets_compared = 0;
    double second_market_price = 0.0;
    double price_saving = 0.0;
    double price_saving_percent = 0.0;
};

// Every field under its own name, in declaration order.
void to_json(nlohmann::ordered_json& json, const MarketListing& listing);
// The field names in declaration order (CSV headers, JSON output).
const std::vector<std::string>& market_listing_field_names();

// The user's chain of percentage deductions, as the window builds it from the
// settings. `items` is used whenever it is present (also when empty); otherwise the
// four fixed steps apply. Items stay loosely typed: a percent may be numeric text.
struct Formula
{
    std::optional<nlohmann::json> items;
    double steam_fee = 13.0;
    double steam_purchase = 15.0;
    double market_sale_fee = 5.0;
    double withdrawal_fee = 2.0;
    bool include_withdrawal_fee = true;

    // From the string-keyed map form; absent or mistyped keys keep their defaults and
    // `items` is taken only when it is a list.
    static Formula from_json(const nlohmann::json& map);
};

// One trade cycle for one unit.
struct TradeCalculation
{
    double initial_cost = 0.0;
    double steam_sale_price = 0.0;
    double steam_wallet = 0.0;
    double market_value_before_sale_fee = 0.0;
    double after_market_sale = 0.0;
    double final_cash = 0.0;
    double net_profit = 0.0;
    double roi_percent = 0.0;
    double gross_discount_percent = 0.0;
};

} // namespace vintrel
