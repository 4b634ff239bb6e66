/*
 * Runs a Steam price through a chain of percentage deductions and sets what remains against the
 * buy price. The Formula overload of calculate_trade_cycle unpacks its fields into the long
 * overload, which picks the chain, applies it step by step and fills the result;
 * calculate_net_margin takes the ROI out of that same result. chain_percentages reads its items
 * through formula_item_percent, so outside callers of that function see the same percent the chain
 * uses. No state is kept between calls.
 */
#include "engine/formulas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "shell/errors.h"

namespace vintrel {

namespace {

// The whole trimmed text must be a number: " +5 " gives 5, while "5%" and "1,5" give nullopt. The
// plus is removed by hand because std::from_chars does not accept one. from_chars does accept
// "nan" and "inf", so the caller has to deal with those.
std::optional<double> parse_number_text(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// JSON truth: null, false, 0 and empty texts or containers are false.
bool truthy(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return !value.empty();
    case nlohmann::json::value_t::discarded:
        return false;
    }
    return false;
}

std::vector<double> chain_percentages(const nlohmann::json& items)
{
    std::vector<double> percentages;
    for (const auto& item : items) {
        if (!item.is_object()) {
            continue;
        }
        // An item without the key counts as enabled; only a value that truthy() rejects switches
        // it off.
        if (const auto enabled = item.find("enabled"); enabled != item.end() && !truthy(*enabled)) {
            continue;
        }
        // An unreadable percent removes the item from the chain, so later items move up one stage.
        // A missing percent gives 0 and keeps its place.
        if (const auto percent = formula_item_percent(item)) {
            percentages.push_back(*percent);
        }
    }
    return percentages;
}

} // namespace

std::optional<double> formula_item_percent(const nlohmann::json& item)
{
    const auto percent = item.find("percent");
    if (percent == item.end()) {
        return 0.0;
    }
    std::optional<double> value;
    if (percent->is_number()) {
        value = percent->get<double>();
    } else if (percent->is_string()) {
        value = parse_number_text(percent->get_ref<const std::string&>());
    }
    // NaN must stop here: std::clamp would let it through, and the cash and every figure after it
    // would become NaN.
    if (value && std::isnan(*value)) {
        return std::nullopt;
    }
    return value;
}

double calculate_raw_margin(double steam_price, double buy_price)
{
    // Written as a negation so that NaN is refused along with zero and negative prices.
    if (!(steam_price > 0)) {
        throw ValueError("Цена Steam должна быть больше нуля.");
    }
    return (steam_price - buy_price) / steam_price * 100.0;
}

TradeCalculation calculate_trade_cycle(double steam_price, double buy_price, double steam_fee, double steam_purchase,
                                       double market_sale_fee, double withdrawal_fee, bool include_withdrawal_fee,
                                       const nlohmann::json* formula_items)
{
    if (!(steam_price > 0)) {
        throw ValueError("Цена продажи Steam должна быть больше нуля.");
    }
    if (!(buy_price > 0)) {
        throw ValueError("Цена покупки на маркете должна быть больше нуля.");
    }

    // Only a list is a chain of the user's own; anything else falls back to the four
    // fixed steps rather than to no deductions at all.
    std::vector<double> percentages;
    if (formula_items != nullptr && formula_items->is_array()) {
        percentages = chain_percentages(*formula_items);
    } else {
        percentages = {steam_fee, steam_purchase, market_sale_fee};
        if (include_withdrawal_fee) {
            percentages.push_back(withdrawal_fee);
        }
    }

    std::vector<double> stages;
    stages.reserve(percentages.size());
    double cash = steam_price;
    for (const double percent : percentages) {
        // Each percent comes off what the step before left, not off the starting price: 100 with
        // 10 and 20 gives 90, then 72. The clamp means a step can neither raise the cash nor push
        // it below zero.
        cash *= 1.0 - std::clamp(percent, 0.0, 100.0) / 100.0;
        stages.push_back(cash);
    }
    // A chain shorter than three steps repeats its last value in the later fields. A single 10
    // percent step on 100 puts 90 in all three, and an empty chain leaves them at the Steam price.
    const auto stage
        = [&](std::size_t index, double fallback) { return index < stages.size() ? stages[index] : fallback; };

    TradeCalculation result;
    result.initial_cost = buy_price;
    result.steam_sale_price = steam_price;
    result.steam_wallet = stage(0, steam_price);
    result.market_value_before_sale_fee = stage(1, result.steam_wallet);
    result.after_market_sale = stage(2, result.market_value_before_sale_fee);
    // Unlike the three stage fields, this counts every step, including the withdrawal fee and any
    // item after the third.
    result.final_cash = cash;
    result.net_profit = cash - buy_price;
    // ROI is measured against the buy price, the gross discount against the Steam price. With a
    // Steam price of 100, a buy price of 60 and 72 left, the profit is 12, the ROI 20 and the
    // discount 40.
    result.roi_percent = result.net_profit / buy_price * 100.0;
    result.gross_discount_percent = calculate_raw_margin(steam_price, buy_price);
    return result;
}

TradeCalculation calculate_trade_cycle(double steam_price, double buy_price, const Formula& formula)
{
    // The pointer refers to the caller's formula and is needed only during the call. Null selects
    // the fixed steps.
    return calculate_trade_cycle(steam_price, buy_price, formula.steam_fee, formula.steam_purchase,
                                 formula.market_sale_fee, formula.withdrawal_fee, formula.include_withdrawal_fee,
                                 formula.items ? &*formula.items : nullptr);
}

double calculate_net_margin(double steam_price, double buy_price, const Formula& formula)
{
    return calculate_trade_cycle(steam_price, buy_price, formula).roi_percent;
}

} // namespace vintrel
