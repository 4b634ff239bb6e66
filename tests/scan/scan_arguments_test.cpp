/*
 * Checks how stored settings and the controls of a scan are merged into scan options, how those
 * controls are written back, and how case prices found by a scan reach the manual prices. Each
 * test puts a settings.json into a temporary data folder and lets the real loading or saving code
 * work on it. Exchange rates come from a loopback server that stands in for Coinbase. The
 * converter that uses them is shared by the whole process, so it is reset before and after each
 * test.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/display_currency.h"
#include "scan/scan_arguments.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/settings_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr double NOW = 1'715'000'000.0;
constexpr const char* RATES_PATH = "/v2/exchange-rates";

class ScanArgumentsTest : public ::testing::Test
{
protected:
    // The members exist before this body runs and outlive the destructor's body, so both resets
    // happen while the server and the clock are still there. A rate kept from another test would
    // change the amounts expected here.
    ScanArgumentsTest() { DisplayCurrencyConverter::shared().reset_for_tests(); }
    ~ScanArgumentsTest() override { DisplayCurrencyConverter::shared().reset_for_tests(); }

    // Goes by way of the file, so a test's values are read back just as load_settings() reads
    // them. A further call replaces the file, which lets a loop try several settings in one test.
    SettingsMap settings_from(const ordered_json& stored) const
    {
        data.write("settings.json", stored.dump());
        return load_settings();
    }
    // A file that cannot be read gives an empty text. No settings text used below is empty, so a
    // lost file fails the comparison.
    std::string settings_text() const { return read_file(data.data_dir() / "settings.json").value_or(""); }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    // Declared after the server and so destroyed before it.
    test::ScopedEndpoint coinbase = server.serve_as("coinbase");
};

TEST_F(ScanArgumentsTest, OptionsComeFromTheStoredSettingsAndTheControls)
{
    const auto settings = settings_from({
        {"enabled_markets", {"Skinport", "DMarket"}},
        {"enabled_categories", {"Кейсы", "Ножи"}},
        {"include_stattrak", false},
        {"use_direct_steam", false},
        {"selected_cases", {"Kilowatt Case", "Clutch Case"}},
        {"selected_market_items", {"AK-47 | Redline (Field-Tested)"}},
        {"manual_case_prices", {{"Clutch Case", 0.75}}},
        {"use_manual_case_prices", false},
        {"case_batch_price_buffer", 7.5},
        {"formula_items", json::array({{{"id", "steam_fee"}, {"name", "Fee"}, {"percent", 10}, {"enabled", true}}})},
        {"formula_steam_fee", 11.0},
        {"formula_steam_purchase", 12.0},
        {"formula_market_sale_fee", 3.0},
        {"formula_withdrawal_fee", 1.0},
        {"formula_include_withdrawal", false},
        // The stored controls are not what a scan uses: the controls are.
        {"minimum_profit", 50.0},
        {"maximum_price", 9.0},
    });
    // In order: least profit in percent, highest price, batch quantity, batch budget, full batches
    // only, and the currency of the two amounts. An empty currency means the display currency;
    // none is stored here, and 250 and 80 come out unchanged.
    const ScanControls controls {12.5, 250.0, 40, 80.0, true, ""};

    const ScanOptions options = build_scan_options(settings, controls);

    EXPECT_EQ(options.minimum_profit, 12.5);
    EXPECT_EQ(options.maximum_price, 250.0);
    EXPECT_EQ(options.enabled_markets, (std::set<std::string> {"Skinport", "DMarket"}));
    EXPECT_EQ(options.enabled_categories, (std::set<std::string> {"Кейсы", "Ножи"}));
    EXPECT_FALSE(options.include_stattrak);
    EXPECT_FALSE(options.use_direct_steam);
    EXPECT_EQ(options.selected_cases, (std::set<std::string> {"Clutch Case", "Kilowatt Case"}));
    EXPECT_EQ(options.selected_market_items, (std::set<std::string> {"AK-47 | Redline (Field-Tested)"}));
    EXPECT_EQ(options.manual_case_prices, (ordered_json {{"Clutch Case", 0.75}}));
    EXPECT_FALSE(options.use_manual_case_prices);
    EXPECT_EQ(options.case_batch_quantity, 40);
    EXPECT_EQ(options.case_batch_budget, 80.0);
    EXPECT_TRUE(options.case_batch_require_full);
    EXPECT_EQ(options.case_batch_price_buffer, 7.5);
    ASSERT_TRUE(options.formula.items.has_value());
    EXPECT_EQ(options.formula.items->size(), 1u);
    // The percent is stored as the integer 10. JSON numbers compare by value, so an integer and a
    // double both pass.
    EXPECT_EQ((*options.formula.items)[0]["percent"], 10.0);
    EXPECT_EQ(options.formula.steam_fee, 11.0);
    EXPECT_EQ(options.formula.steam_purchase, 12.0);
    EXPECT_EQ(options.formula.market_sale_fee, 3.0);
    EXPECT_EQ(options.formula.withdrawal_fee, 1.0);
    EXPECT_FALSE(options.formula.include_withdrawal_fee);
}

TEST_F(ScanArgumentsTest, DefaultsAndAnEmptyFormulaList)
{
    // An empty stored list means a formula without steps, not the four default steps.
    const auto settings = settings_from({{"formula_items", json::array()}});

    const ScanOptions options = build_scan_options(settings, ScanControls {});

    EXPECT_TRUE(options.include_stattrak);
    EXPECT_TRUE(options.use_direct_steam);
    EXPECT_TRUE(options.use_manual_case_prices);
    EXPECT_EQ(options.case_batch_price_buffer, 5.0);
    // Having no list and having an empty list are two different states, so presence is asserted
    // before the list is dereferenced.
    ASSERT_TRUE(options.formula.items.has_value());
    EXPECT_TRUE(options.formula.items->empty());
    EXPECT_EQ(options.formula.steam_fee, 13.0);
    EXPECT_TRUE(options.formula.include_withdrawal_fee);
    EXPECT_EQ(options.enabled_markets, (std::set<std::string> {"Skinport", "Market CSGO"}));
    // The count follows the list of known cases and has to move with it.
    EXPECT_EQ(options.selected_cases->size(), 44u) << "every case is selected by default";
}

TEST_F(ScanArgumentsTest, CasesAreRestrictedOnlyWhileTheCaseCategoryIsOn)
{
    // One row of the table: what is enabled, and which cases may then be scanned. The stored
    // selection is Clutch Case in each row, so only the categories make the difference.
    struct Case
    {
        const char* label;
        json categories;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"cases on", {"Скины", "Кейсы"}, {"Clutch Case"}},
        {"cases off: no case at all", {"Скины", "Ножи"}, {}},
        {"nothing enabled", json::array(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto settings
            = settings_from({{"enabled_categories", c.categories}, {"selected_cases", {"Clutch Case"}}});
        const auto options = build_scan_options(settings, ScanControls {});
        // An optional without a value would lift the restriction and let every case through.
        // Switching the category off must therefore give a set that is present but empty.
        ASSERT_TRUE(options.selected_cases.has_value()) << "an empty selection, never an unrestricted one";
        EXPECT_EQ(*options.selected_cases, c.expected);
    }
}

TEST_F(ScanArgumentsTest, AmountsTypedInTheDisplayCurrencyBecomeEuros)
{
    // The fixture's rate works out at 1.08 dollars to the euro: 108 typed dollars become 100
    // euros, and 54 become 50. The stored code is lower case on purpose, since it has to be
    // understood as well.
    server.on("GET", RATES_PATH).respond(200, test::fixture("currency/coinbase-exchange-rates.json"));
    auto settings = settings_from({{"display_currency", "usd"}, {"auto_refresh", true}, {"refresh_seconds", 90}});
    const ScanControls typed {5.0, 108.0, 20, 54.0, false, ""};

    const auto options = build_scan_options(settings, typed);
    EXPECT_DOUBLE_EQ(options.maximum_price, 100.0);
    EXPECT_DOUBLE_EQ(options.case_batch_budget, 50.0);
    EXPECT_EQ(options.minimum_profit, 5.0) << "a percent is no amount";

    // Settings keep amounts in euros, so storing converts just as building the options does.
    store_scan_controls(settings, typed);
    EXPECT_DOUBLE_EQ(settings["maximum_price"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(settings["case_batch_budget"].get<double>(), 50.0);
    EXPECT_EQ(settings["case_batch_quantity"], 20);
    EXPECT_EQ(settings["minimum_profit"], 5.0);
    EXPECT_EQ(settings["case_batch_require_full"], false);
    EXPECT_EQ(settings["auto_refresh"], true) << "the window's own controls stay as loaded";
    EXPECT_EQ(settings["refresh_seconds"], 90);

    // With the third argument given, the refresh controls are written too: 15 replaces the 90 that
    // the call above left alone.
    store_scan_controls(settings, typed, AutoRefreshControls {false, 15});
    EXPECT_EQ(settings["auto_refresh"], false);
    EXPECT_EQ(settings["refresh_seconds"], 15);

    // Euro amounts (the command line's) are taken as they are, whatever is shown.
    server.clear_requests();
    // Without this reset a rate still held from above could explain the empty request list checked
    // below, and the test would prove nothing about euro input.
    DisplayCurrencyConverter::shared().reset_for_tests();
    const auto in_euros = build_scan_options(settings, ScanControls {5.0, 108.0, 20, 54.0, false, "EUR"});
    EXPECT_EQ(in_euros.maximum_price, 108.0);
    EXPECT_EQ(in_euros.case_batch_budget, 54.0);
    EXPECT_TRUE(server.requests_to(RATES_PATH).empty());
}

TEST_F(ScanArgumentsTest, WithoutADisplayRateNothingIsConvertedOrStored)
{
    server.on("GET", RATES_PATH).respond(502, "");
    auto settings = settings_from({{"display_currency", "RUB"}, {"maximum_price", 7.0}});
    // A copy from before both calls. The amounts have to be converted before anything is written,
    // or a failed rate would leave the settings half changed.
    const auto before = settings;
    const ScanControls typed {0.0, 1000.0, 10, 0.0, false, ""};

    EXPECT_THROW(build_scan_options(settings, typed), RuntimeError);
    EXPECT_THROW(store_scan_controls(settings, typed), RuntimeError);
    EXPECT_EQ(settings, before);
}

TEST_F(ScanArgumentsTest, ScannedCasePricesFillTheManualPrices)
{
    data.write("settings.json",
               R"({"auto_fill_manual_case_prices": true,)"
               R"( "manual_case_prices": {"Revolution Case": 2.0, "Kilowatt Case": 1.5}})");
    const ordered_json stats = {
        {"case_prices_for_manual_fill",
         {{"Clutch Case", 0.5}, {"Kilowatt Case", 0}, {"Fever Case", 1.123456789}, {"Not A Case", 3.0}}},
        {"steam_case_prices", {{"Clutch Case", 0.55}, {"Gallery Case", "1.0"}, {"Recoil Case", -1.0}}},
    };

    // Two entries count. Clutch Case is in both maps and the Steam price 0.55 wins over 0.5; Fever
    // Case is rounded to eight decimals. Zero, negative and text prices are dropped, as is a name
    // that is no known case, so Kilowatt Case keeps its 1.5.
    EXPECT_EQ(save_scanned_case_prices(stats), 2);

    EXPECT_EQ(
        load_settings()["manual_case_prices"],
        (ordered_json {
            {"Revolution Case", 2.0}, {"Kilowatt Case", 1.5}, {"Clutch Case", 0.55}, {"Fever Case", 1.12345679}}));
}

TEST_F(ScanArgumentsTest, ScannedCasePricesLeaveTheFileAloneWhenNothingCounts)
{
    struct Case
    {
        const char* label;
        const char* settings;
        ordered_json stats;
    };
    // Would store one price if filling were on, so the first two rows can fail only through the
    // switch.
    const ordered_json good = {{"steam_case_prices", {{"Clutch Case", 0.55}}}};
    const Case cases[] = {
        {"filling switched off", R"({"manual_case_prices": {"Clutch Case": 9.0}})", good},
        {"filling off by default", R"({})", good},
        {"no prices", R"({"auto_fill_manual_case_prices": true})", ordered_json::object()},
        {"maps of the wrong type",
         R"({"auto_fill_manual_case_prices": true})",
         {{"steam_case_prices", json::array({"Clutch Case", 0.55})}, {"case_prices_for_manual_fill", 3}}},
        {"only unusable prices",
         R"({"auto_fill_manual_case_prices": true})",
         {{"steam_case_prices", {{"Clutch Case", 0}, {"Unknown Case", 1.0}, {"Fever Case", true}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        data.write("settings.json", c.settings);
        EXPECT_EQ(save_scanned_case_prices(c.stats), 0);
        // Compares the text itself: rewriting the same values in another layout would fail too.
        EXPECT_EQ(settings_text(), c.settings);
    }
}

} // namespace
} // namespace vintrel
