#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include "engine/models.h"
#include "scan/scanner.h"

namespace vintrel {

using ScanListings = std::vector<MarketListing>;
using ScanErrors = std::vector<std::string>;
using ScanStats = nlohmann::ordered_json;

// What one scan gave: its listings, the per-market error texts and its statistics.
struct ScanOutcome
{
    ScanListings listings;
    ScanErrors errors;
    ScanStats stats = ScanStats::object();
};

// Runs one scan: the process-wide engine by default (scan_market, then its errors and
// statistics); tests hand in their own.
using ScanRunner = std::function<ScanOutcome(const ScanOptions&)>;
ScanOutcome run_engine_scan(const ScanOptions& options);

// The stats key under which the worker adds how long each market took, in seconds
// (market name to number), measured between the engine's progress reports.
inline constexpr const char* MARKET_SECONDS_STAT = "market_seconds";

// One scan on the scan thread. It holds its own copy of the arguments, so nothing the
// window or the settings change later reaches a running scan, and it hands the
// outcome back by signals, which reach the window queued.
class ScanWorker : public QObject
{
    Q_OBJECT

public:
    explicit ScanWorker(ScanOptions options, ScanRunner runner = run_engine_scan);

    // Calls the scan and emits exactly one of `finished` or `failed`.
    void run();
    // Ends the running scan's transfers soon; callable from any thread. The scan then
    // fails, and whoever cancels has stopped listening.
    void cancel() noexcept { m_cancel = true; }

signals:
    void finished(const vintrel::ScanListings& listings, const vintrel::ScanErrors& errors,
                  const vintrel::ScanStats& stats);
    // "{kind}: {message}".
    void failed(const QString& message);
    // Where the scan is: the market or the Steam name being asked, k of n.
    void progress(const vintrel::ScanProgress& step);

private:
    ScanOptions m_options;
    ScanRunner m_runner;
    std::atomic<bool> m_cancel {false};
};

} // namespace vintrel

Q_DECLARE_METATYPE(vintrel::ScanListings)
Q_DECLARE_METATYPE(vintrel::ScanErrors)
Q_DECLARE_METATYPE(vintrel::ScanStats)
Q_DECLARE_METATYPE(vintrel::ScanProgress)
