/*
 * Turns the user's scan controls and the settings map into the euro-based options of a scan, and
 * carries results back into the settings. Storing the controls and building the options both go
 * through the same conversion first, so amounts reach either place in euros. The controls supply
 * the limits of the run, while filters, manual prices and formula fees are read from the settings.
 * After a scan, the case prices found in its statistics can be merged into the manual prices, if
 * the user's switch allows it.
 */
#include "scan/scan_arguments.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "currency/decimal.h"
#include "currency/display_currency.h"
#include "shell/config.h"
#include "storage/case_catalog.h"

namespace vintrel {

namespace {

using Json = nlohmann::ordered_json;

// The category whose selection restricts the cases a scan prices.
constexpr int MANUAL_PRICE_DECIMALS = 8;

// Going through a set drops duplicate entries and sorts the names, so the order in the settings is
// lost.
std::set<std::string> text_set(const Json& settings, const char* key)
{
    const auto texts = text_list_setting(settings, key);
    return {texts.begin(), texts.end()};
}

double to_eur(double amount, std::string_view currency)
{
    return convert_display_to_eur(amount, currency).to_double();
}

// The match is exact: a name that differs in letter case or by a stray blank does not count as a
// case.
bool is_case_name(std::string_view name)
{
    return std::find(CASE_NAMES.begin(), CASE_NAMES.end(), name) != CASE_NAMES.end();
}

// Rounds in decimal rather than binary arithmetic; 2.1234567891 becomes 2.12345679.
double rounded_price(double price)
{
    return Decimal::from_double(price).round_places(MANUAL_PRICE_DECIMALS).to_double();
}

} // namespace

std::string scan_display_currency(const SettingsMap& settings)
{
    const Json* stored = find_setting(settings, "display_currency");
    return stored ? normalize_display_currency(*stored) : std::string("EUR");
}

// An empty controls.currency means the amounts are in the display currency of the settings. Only
// maximum_price and case_batch_budget are converted; every other control, minimum_profit included,
// is copied as it is.
ScanControls scan_controls_in_eur(const SettingsMap& settings, const ScanControls& controls)
{
    const std::string currency
        = controls.currency.empty() ? scan_display_currency(settings) : normalize_display_currency(controls.currency);
    ScanControls eur = controls;
    eur.currency = "EUR";
    // Euro amounts skip the conversion, so they keep exactly the value that was entered.
    if (currency != "EUR") {
        eur.maximum_price = to_eur(controls.maximum_price, currency);
        eur.case_batch_budget = to_eur(controls.case_batch_budget, currency);
    }
    return eur;
}

// Changes only the map it is given; writing it to disk is left to the caller. Without
// auto_refresh, the two refresh settings keep their stored values.
void store_scan_controls(SettingsMap& settings, const ScanControls& controls,
                         const std::optional<AutoRefreshControls>& auto_refresh)
{
    const ScanControls eur = scan_controls_in_eur(settings, controls);
    settings["case_batch_quantity"] = eur.case_batch_quantity;
    settings["case_batch_budget"] = eur.case_batch_budget;
    settings["case_batch_require_full"] = eur.case_batch_require_full;
    settings["minimum_profit"] = eur.minimum_profit;
    settings["maximum_price"] = eur.maximum_price;
    if (auto_refresh) {
        settings["auto_refresh"] = auto_refresh->auto_refresh;
        settings["refresh_seconds"] = auto_refresh->refresh_seconds;
    }
}

// Price limit, budget, quantity and minimum profit come from the controls, even where the settings
// hold other values stored earlier.
ScanOptions build_scan_options(const SettingsMap& settings, const ScanControls& controls)
{
    const ScanControls eur = scan_controls_in_eur(settings, controls);

    ScanOptions options;
    options.minimum_profit = eur.minimum_profit;
    options.maximum_price = eur.maximum_price;
    options.enabled_categories = text_set(settings, "enabled_categories");
    options.enabled_markets = text_set(settings, "enabled_markets");
    options.include_stattrak = flag_setting(settings, "include_stattrak", true);
    options.use_direct_steam = flag_setting(settings, "use_direct_steam", true);
    // An empty selection, not an absent one: with cases switched off no case is wanted.
    options.selected_cases = options.enabled_categories.count(std::string(ITEM_CATEGORY_CASES)) > 0
        ? text_set(settings, "selected_cases")
        : std::set<std::string>();
    options.selected_market_items = text_set(settings, "selected_market_items");
    const Json* manual = find_setting(settings, "manual_case_prices");
    // A missing or malformed entry becomes an empty object, so later lookups by name simply find
    // no price.
    options.manual_case_prices = manual && manual->is_object() ? *manual : Json::object();
    options.use_manual_case_prices = flag_setting(settings, "use_manual_case_prices", true);
    options.case_batch_quantity = eur.case_batch_quantity;
    options.case_batch_budget = eur.case_batch_budget;
    options.case_batch_require_full = eur.case_batch_require_full;
    options.case_batch_price_buffer = number_setting(settings, "case_batch_price_buffer", 5.0);

    const Json* items = find_setting(settings, "formula_items");
    // The copy changes the JSON type: array order is kept, but keys inside each item end up sorted
    // instead of in their stored order.
    options.formula.items = items && items->is_array() ? nlohmann::json(*items) : nlohmann::json::array();
    options.formula.steam_fee = number_setting(settings, "formula_steam_fee", 13.0);
    options.formula.steam_purchase = number_setting(settings, "formula_steam_purchase", 15.0);
    options.formula.market_sale_fee = number_setting(settings, "formula_market_sale_fee", 5.0);
    options.formula.withdrawal_fee = number_setting(settings, "formula_withdrawal_fee", 2.0);
    options.formula.include_withdrawal_fee = flag_setting(settings, "formula_include_withdrawal", true);
    return options;
}

// Returns how many case prices were written, or 0 when there was nothing usable or the switch is
// off.
int save_scanned_case_prices(const nlohmann::ordered_json& stats)
{
    Json overlaid = Json::object();
    // The order matters, as the later source overwrites the earlier: a case at 1.00 in the first
    // and 1.20 in steam_case_prices ends up at 1.20.
    for (const char* key : {"case_prices_for_manual_fill", "steam_case_prices"}) {
        if (const Json* prices = find_setting(stats, key); prices && prices->is_object()) {
            for (const auto& [name, price] : prices->items()) {
                overlaid[name] = price;
            }
        }
    }
    Json scanned = Json::object();
    for (const auto& [name, price] : overlaid.items()) {
        // A price that is not finite has no form in the settings file.
        if (is_case_name(name) && price.is_number() && std::isfinite(price.get<double>())
            && price.get<double>() > 0.0) {
            scanned[name] = rounded_price(price.get<double>());
        }
    }
    // Leaves early so that the settings are not opened for an update when there is nothing to
    // write.
    if (scanned.empty() || !flag_setting(load_settings(), "auto_fill_manual_case_prices", false)) {
        return 0;
    }

    // Under the settings lock, so a change the settings dialog or the command line saves
    // meanwhile is kept; the switch is read again inside, where it counts.
    int count = 0;
    update_settings([&](SettingsMap& settings) {
        if (!flag_setting(settings, "auto_fill_manual_case_prices", false)) {
            // The switch went off since the first check: the map stays untouched and count remains
            // 0.
            return;
        }
        const Json* stored = find_setting(settings, "manual_case_prices");
        Json manual = stored && stored->is_object() ? *stored : Json::object();
        // Merges instead of replacing: manual prices of cases this scan did not price survive,
        // while those it did are overwritten.
        for (const auto& [name, price] : scanned.items()) {
            manual[name] = price;
        }
        settings["manual_case_prices"] = std::move(manual);
        // Counts each scanned case, also one whose stored price was already the same.
        count = static_cast<int>(scanned.size());
    });
    return count;
}

} // namespace vintrel
