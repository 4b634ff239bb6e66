#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scan/scanner.h"
#include "storage/settings_store.h"

namespace vintrel {

// The five scan controls of the main window (the command line takes the same five as
// options).
struct ScanControls
{
    // Percent.
    double minimum_profit = 0.0;
    double maximum_price = 500.0;
    int case_batch_quantity = 100;
    // 0 means no budget.
    double case_batch_budget = 0.0;
    bool case_batch_require_full = false;
    // The currency the two amounts are typed in; empty means the stored display
    // currency, which is what the window's fields show.
    std::string currency;
};

// The auto refresh box and its period, which only the window has.
struct AutoRefreshControls
{
    bool auto_refresh = false;
    int refresh_seconds = 60;
};

// The stored display currency, normalised ("EUR" when the key is missing).
std::string scan_display_currency(const SettingsMap& settings);

// The controls with both amounts in euros (currency "EUR"). Throws what the currency
// conversion throws when the display rate cannot be had; euros need no rate.
ScanControls scan_controls_in_eur(const SettingsMap& settings, const ScanControls& controls);

// Writes the controls into a loaded settings map, the amounts in euros, the way a
// scan start saves them. `auto_refresh` and `refresh_seconds` are written only when
// the caller has them; otherwise they stay as loaded. The map is not saved here.
// Throws as scan_controls_in_eur does, leaving the map unchanged.
void store_scan_controls(SettingsMap& settings, const ScanControls& controls,
                         const std::optional<AutoRefreshControls>& auto_refresh = std::nullopt);

// The arguments of one scan from the settings and the controls: the amounts converted
// to euros, cases restricted to the stored selection only while the case category is
// enabled, and the stored formula. Throws as scan_controls_in_eur does.
ScanOptions build_scan_options(const SettingsMap& settings, const ScanControls& controls);

// Stores the Steam prices of cases found by a scan (its `case_prices_for_manual_fill`
// overlaid by `steam_case_prices`) as the user's manual case prices, when the user
// allows it with `auto_fill_manual_case_prices`. Only known case names with a price
// above 0 count; each replaces the stored price, rounded to 8 decimals. Returns how
// many were stored; the settings file is written only when that is not 0. Throws
// SystemError when the settings cannot be written.
int save_scanned_case_prices(const nlohmann::ordered_json& stats);

} // namespace vintrel
