#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "shell/config.h"

namespace vintrel {

// Runs the fee chain over the Steam price and compares what remains with the buy
// price. Without formula items, or with a value that is not a list, the chain is the
// four fixed steps (the fourth only when include_withdrawal_fee); with formula items
// (any list, also an empty one)
// every enabled item contributes its percent in list order. Each percent is clamped
// to 0..100. Throws ValueError for a Steam or buy price of 0 or below.
TradeCalculation calculate_trade_cycle(double steam_price, double buy_price, double steam_fee = STEAM_FEE,
                                       double steam_purchase = AVERAGE_SPREAD, double market_sale_fee = MARKET_FEE,
                                       double withdrawal_fee = WITHDRAWAL_FEE, bool include_withdrawal_fee = true,
                                       const nlohmann::json* formula_items = nullptr);

TradeCalculation calculate_trade_cycle(double steam_price, double buy_price, const Formula& formula);

// The ROI in percent of calculate_trade_cycle with the same arguments.
double calculate_net_margin(double steam_price, double buy_price, const Formula& formula = {});

// (steam_price - buy_price) / steam_price * 100; ValueError when steam_price <= 0.
double calculate_raw_margin(double steam_price, double buy_price);

// A formula item's percent: a JSON number or numeric text (blanks around allowed);
// absent reads as 0, anything else (or NaN) as unreadable.
std::optional<double> formula_item_percent(const nlohmann::json& item);

} // namespace vintrel
