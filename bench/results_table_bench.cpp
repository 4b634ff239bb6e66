// Filling the main window's results table with a large scan result, shown on screen, up
// to the moment the event loop has laid it out again.
#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "engine/models.h"
#include "presentation/interface_font.h"
#include "ui/deals_details_dialog.h"
#include "ui/results_table.h"

namespace vintrel {
namespace {

constexpr std::array<const char*, 9> MARKETS {"Skinport",     "CSFloat",   "Market CSGO", "DMarket",   "Waxpeer",
                                              "White.Market", "ShadowPay", "SkinBaron",   "SIH Market"};
constexpr std::array<const char*, 4> QUALITIES {"ТОЧНЫЕ ОФФЕРЫ", "ОЦЕНКА API", "ЛУЧШАЯ ЦЕНА", "МИН. ЦЕНА"};

// A scan result of `count` listings with the spread of a real one: every market, every
// data quality, prices from cents to hundreds of euros, gains and losses.
std::vector<MarketListing> scan_result(int count, bool comparisons = false)
{
    std::vector<MarketListing> deals;
    deals.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MarketListing deal;
        deal.name = "AK-47 | Listing " + std::to_string(i) + " (Field-Tested)";
        deal.marketplace = MARKETS[static_cast<std::size_t>(i) % MARKETS.size()];
        deal.buy_price = 0.03 + (i % 997) * 0.371;
        deal.steam_price = deal.buy_price * 1.4;
        deal.cheapest_buy_price = deal.buy_price * 0.97;
        deal.batch_average_buy_price = deal.buy_price;
        deal.batch_quantity = 1 + i % 100;
        deal.batch_target_quantity = 100;
        deal.batch_complete = deal.batch_quantity == 100;
        deal.batch_total_cost = deal.buy_price * static_cast<double>(deal.batch_quantity);
        deal.net_margin = 40.0 - (i % 53);
        deal.batch_net_profit = deal.batch_total_cost * deal.net_margin / 100.0;
        deal.batch_data_quality = QUALITIES[static_cast<std::size_t>(i) % QUALITIES.size()];
        deal.available_quantity = i % 250;
        deal.steam_verified = i % 3 == 0;
        deal.reference_difference_percent = (i % 7) * 0.8;
        deal.source_type = "STEAM LIVE";
        deal.updated_at = "2026-12-15 12:00:00";
        deal.market_url = "https://market.example/item/" + std::to_string(i);
        deal.steam_url = "https://steam.example/market/" + std::to_string(i);
        if (comparisons) {
            deal.market_comparison = true;
            deal.markets_compared = 1 + i % 9;
            deal.second_market_price = i % 4 == 0 ? 0.0 : deal.buy_price * 1.1;
            deal.price_saving = deal.second_market_price > 0.0 ? deal.second_market_price - deal.buy_price : 0.0;
            deal.price_saving_percent = deal.second_market_price > 0.0 ? 100.0 / 11.0 : 0.0;
        }
        deals.push_back(std::move(deal));
    }
    return deals;
}

void BM_FillResultsTable(benchmark::State& state)
{
    const auto deals = scan_result(static_cast<int>(state.range(0)), state.range(1) != 0);
    ResultsTable table;
    table.resize(1440, 600);
    table.show();
    QApplication::processEvents();
    for (auto _ : state) {
        table.display_results(deals, "EUR");
        QApplication::processEvents();
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillResultsTable)
    ->ArgNames({"listings", "comparison"})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({500, 0})
    ->Unit(benchmark::kMillisecond);

// The deals dialog builds its whole table at construction, so a click on the deals card
// with a large result waits for this.
void BM_OpenDealsDialog(benchmark::State& state)
{
    const auto deals = scan_result(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DealsDetailsDialog dialog(deals, "EUR", [](const QString&) {});
        benchmark::DoNotOptimize(dialog.table());
    }
}
BENCHMARK(BM_OpenDealsDialog)->ArgName("listings")->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vintrel

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The dialog reads the settings, which are written with their defaults when missing:
    // never into the user's own data folder.
    QTemporaryDir data;
    qputenv("VINTREL_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    vintrel::install_font_fallbacks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
