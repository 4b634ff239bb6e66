#include "ui/scan_worker.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "shell/errors.h"

namespace vintrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the scan waited for each market, from its own progress report to the next
// report of any kind (or the end of the scan). The markets are asked side by side and
// reported in registration order as their outcomes are taken, so a market that was
// done before the one ahead of it shows only the wait beyond that one.
class MarketTimer
{
public:
    void step(const ScanProgress& step)
    {
        close();
        if (step.stage == ScanProgress::Stage::market) {
            m_market = step.name;
            m_started = SteadyClock::now();
        }
    }

    void close()
    {
        if (m_market) {
            const std::chrono::duration<double> took = SteadyClock::now() - m_started;
            m_seconds[*m_market] = took.count();
            m_market.reset();
        }
    }

    ScanStats seconds() const { return m_seconds; }

private:
    std::optional<std::string> m_market;
    SteadyClock::time_point m_started;
    ScanStats m_seconds = ScanStats::object();
};

} // namespace

ScanOutcome run_engine_scan(const ScanOptions& options)
{
    ScanOutcome outcome;
    outcome.listings = scan_market(options);
    outcome.errors = last_provider_errors();
    outcome.stats = last_scan_stats();
    return outcome;
}

ScanWorker::ScanWorker(ScanOptions options, ScanRunner runner)
    : m_options(std::move(options))
    , m_runner(std::move(runner))
{
    qRegisterMetaType<ScanListings>();
    qRegisterMetaType<ScanErrors>();
    qRegisterMetaType<ScanStats>();
    qRegisterMetaType<ScanProgress>();
}

void ScanWorker::run()
{
    MarketTimer timer;
    ScanOptions options = m_options;
    options.cancel = &m_cancel;
    options.on_progress = [this, &timer](const ScanProgress& step) {
        timer.step(step);
        emit progress(step);
    };
    ScanOutcome outcome;
    try {
        outcome = m_runner(options);
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(describe_error(error)));
        return;
    } catch (...) {
        emit failed(QStringLiteral("RuntimeError: "));
        return;
    }
    timer.close();
    if (!outcome.stats.is_object()) {
        outcome.stats = ScanStats::object();
    }
    outcome.stats[MARKET_SECONDS_STAT] = timer.seconds();
    emit finished(outcome.listings, outcome.errors, outcome.stats);
}

} // namespace vintrel
