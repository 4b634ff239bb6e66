// Every window and dialog built in each of the translated languages: none shows a
// Russian source text, and in the languages with long words every button, tab and
// one-line label has the room its text needs.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>

#include "dialogs/case_selection_dialog.h"
#include "dialogs/item_selection_dialog.h"
#include "dialogs/settings_dialog.h"
#include "gui/gui_harness.h"
#include "gui/text_fit.h"
#include "gui/untranslated_text.h"
#include "presentation/manual_dialog.h"
#include "shell/i18n.h"
#include "storage/item_catalog.h"
#include "ui/deals_details_dialog.h"
#include "ui/main_window.h"

namespace vintrel {
namespace {

using test::GuiHarness;

// Every language with a pack of its own: all but Russian, the source.
std::vector<std::string> translated_languages()
{
    std::vector<std::string> codes;
    for (const auto& [code, text] : OPEN_LISTING_TRANSLATIONS) {
        codes.emplace_back(code);
    }
    return codes;
}

std::string language_of(const ::testing::TestParamInfo<std::string>& test)
{
    return test.param;
}

MarketListing deal(const std::string& name, const std::string& market, double margin)
{
    MarketListing listing;
    listing.name = name;
    listing.marketplace = market;
    listing.steam_price = 14.0;
    listing.buy_price = 10.0;
    listing.cheapest_buy_price = 9.5;
    listing.batch_average_buy_price = 10.0;
    listing.batch_total_cost = 100.0;
    listing.batch_net_profit = 10.0;
    listing.net_margin = margin;
    listing.batch_quantity = 10;
    listing.batch_target_quantity = 10;
    listing.available_quantity = 12;
    listing.source_type = "Steam LIVE ✓";
    listing.steam_verified = true;
    listing.batch_data_quality = "ТОЧНЫЕ ОФФЕРЫ";
    listing.liquidity = "A";
    listing.manipulation_risk = "Не проверен";
    listing.rating = 4;
    listing.sales_24h = 31;
    listing.updated_at = "10:00";
    listing.market_url = "https://market.test/" + name;
    return listing;
}

// A case deal priced by hand, an item deal that is short of its batch, priced in
// dollars and checked against a reference price, and one compared with a second market.
std::vector<MarketListing> sample_deals()
{
    std::vector<MarketListing> deals {deal("Kilowatt Case", "Skinport", 12.5),
                                      deal("AK-47 | Redline (Field-Tested)", "DMarket", 4.0),
                                      deal("Sticker | Crown (Foil)", "CSFloat", 2.0)};
    deals[0].source_type = "РУЧНАЯ ЦЕНА КЕЙСА";
    deals[0].steam_verified = false;
    deals[1].batch_complete = false;
    deals[1].batch_quantity = 6;
    deals[1].steam_verified = false;
    deals[1].source_type = "REFERENCE: SkinsTrack";
    deals[1].reference_price = 13.0;
    deals[1].reference_difference_percent = 7.5;
    deals[1].reference_age_minutes = 135;
    deals[1].batch_data_quality = "ОЦЕНКА API";
    deals[1].batch_price_buffer_percent = 2.0;
    deals[1].original_currency = "USD";
    deals[1].original_buy_price = 11.0;
    deals[1].currency_rate_to_eur = 0.91;
    deals[1].currency_rate_source = "ECB";
    deals[1].liquidity = "C";
    deals[2].market_comparison = true;
    deals[2].second_market_price = 12.0;
    deals[2].price_saving = 2.0;
    deals[2].price_saving_percent = 16.7;
    deals[2].markets_compared = 3;
    deals[2].source_type = "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: 3";
    deals[2].batch_data_quality = "ЛУЧШАЯ ЦЕНА";
    return deals;
}

class EveryLanguage : public ::testing::TestWithParam<std::string>
{
protected:
    EveryLanguage()
    {
        harness.store_settings({{"language", GetParam()},
                                {"enabled_markets", {"Skinport", "Market CSGO", "DMarket"}},
                                {"enabled_categories", {"Кейсы", "Скины"}},
                                {"selected_cases", {"Kilowatt Case", "Fracture Case"}},
                                {"selected_market_items", {"AK-47 | Redline (Field-Tested)"}}});
    }
    ~EveryLanguage() override { set_language("ru"); }

    GuiHarness harness;
};

// The size a dialog that sizes itself from the screen takes on a common 1920 x 1080
// screen (the offscreen screen is smaller than any of them).
const QRect COMMON_SCREEN(0, 0, 1920, 1040);

// Both checks on a shown window: no Russian source text anywhere in it, and room for
// every text of each tab page brought to the top in turn, so that each page is laid
// out as the user sees it.
void expect_translated_and_fitting(QWidget* window)
{
    QApplication::processEvents();
    test::expect_no_untranslated_text(window);
    const auto tab_widgets = window->findChildren<QTabWidget*>();
    if (tab_widgets.isEmpty()) {
        test::expect_no_clipped_text(window);
    }
    for (QTabWidget* tabs : tab_widgets) {
        const int shown = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            SCOPED_TRACE(QStringLiteral("tab \"%1\"").arg(tabs->tabText(i)).toStdString());
            test::expect_no_clipped_text(window);
        }
        tabs->setCurrentIndex(shown);
    }
}

// Each window is built once per language, at the size the program gives it.
TEST_P(EveryLanguage, EveryWindowIsTranslatedAndGivesItsTextsRoom)
{
    auto& window = harness.show_window<MainWindow>();
    ASSERT_EQ(current_language(), GetParam()) << "the window takes the stored language";
    {
        SCOPED_TRACE("main window before a scan");
        test::expect_no_untranslated_text(&window);
    }
    ScanStats stats = ScanStats::object();
    stats["provider_candidates"] = {{"Skinport", 3}, {"DMarket", 2}};
    stats["skinstrack_from_cache"] = 1;
    stats["skinstrack_cache_minutes"] = 135;
    window.set_scan_runner([&](const ScanOptions&) {
        return ScanOutcome {sample_deals(), {"Market CSGO: HttpStatusError: HTTP 503 for http://127.0.0.1/x"}, stats};
    });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    {
        SCOPED_TRACE("main window after a scan");
        expect_translated_and_fitting(&window);
    }
    window.set_scan_runner([&](const ScanOptions&) {
        return ScanOutcome {{sample_deals().back()}, {}, ScanStats::object()};
    });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    {
        SCOPED_TRACE("main window after a scan that compared markets");
        test::expect_no_untranslated_text(&window);
    }
    {
        SCOPED_TRACE("settings dialog");
        auto& settings = harness.show_window<SettingsDialog>();
        settings.add_formula_row();
        expect_translated_and_fitting(&settings);
    }
    {
        SCOPED_TRACE("item selection");
        auto& items = harness.show_window<ItemSelectionDialog>(std::vector<std::string> {"AK-47 | Redline (Field-Tested)"});
        expect_translated_and_fitting(&items);
        auto* category = test::find_child<QComboBox>(&items, "itemCategory");
        ASSERT_NE(category, nullptr);
        for (int i = 0; i < category->count(); ++i) {
            category->setCurrentIndex(i);
            items.rebuild_tree();
            SCOPED_TRACE(category->itemText(i).toStdString());
            test::expect_no_untranslated_text(&items);
        }
    }
    {
        SCOPED_TRACE("case selection");
        CaseSelectionState state;
        state.selected_cases = {"Kilowatt Case"};
        state.manual_prices = {{"Kilowatt Case", 2.0}};
        state.use_manual_prices = true;
        state.display_currency = "EUR";
        expect_translated_and_fitting(&harness.show_window<CaseSelectionDialog>(state));
    }
    {
        SCOPED_TRACE("deals dialog");
        auto& deals = harness.show_window<DealsDetailsDialog>(sample_deals(), "EUR", [](const QString&) {});
        deals.resize(DealsDetailsDialog::geometry_for_screen(COMMON_SCREEN).size());
        expect_translated_and_fitting(&deals);
    }
    {
        SCOPED_TRACE("manual");
        auto& manual = harness.show_window<UserManualDialog>();
        manual.resize(manual_dialog_geometry(COMMON_SCREEN).size());
        expect_translated_and_fitting(&manual);
    }
}

INSTANTIATE_TEST_SUITE_P(Translated, EveryLanguage, ::testing::ValuesIn(translated_languages()), language_of);

} // namespace
} // namespace vintrel
