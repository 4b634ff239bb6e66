/*
 * Times one trade-cycle calculation per iteration, without a formula argument and with six formula
 * items built before timing starts.
 */
#include <benchmark/benchmark.h>

#include "engine/formulas.h"

namespace {

void BM_TradeCycleDefaultChain(benchmark::State& state)
{
    double steam_price = 10.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vintrel::calculate_trade_cycle(steam_price, 5.0));
        // Shifts the input slightly so the calculation cannot be reused between iterations.
        steam_price += 1e-9;
    }
}
BENCHMARK(BM_TradeCycleDefaultChain);

void BM_TradeCycleFormulaItems(benchmark::State& state)
{
    vintrel::Formula formula;
    formula.items = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) {
        // Even steps take 3, odd ones 4.5.
        formula.items->push_back({{"id", "step" + std::to_string(i)}, {"percent", i % 2 ? "4.5" : "3"}});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vintrel::calculate_trade_cycle(10.0, 5.0, formula));
    }
}
BENCHMARK(BM_TradeCycleFormulaItems);

} // namespace
