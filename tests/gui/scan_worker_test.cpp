/*
 * Runs the scan worker on a separate thread with scripted runners and checks what its signals
 * carry. A runner either reports progress and returns an outcome, or throws; the worker answers
 * with its finished or its failed signal, and spies on this thread's stack record them. A case
 * with an empty failure text unpacks the listings, errors and stats from the signal's arguments,
 * while the other cases compare the one text sent.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include "gui/gui_harness.h"
#include "shell/errors.h"
#include "ui/scan_worker.h"

namespace vintrel {
namespace {

struct WorkerCase
{
    const char* label;
    ScanRunner runner;
    // Empty when the scan should finish.
    QString failure;
};

// The worker on a thread of its own, as the window runs it: exactly one of the two
// signals per scan, queued back to this thread.
TEST(ScanWorkerTest, EmitsExactlyOneOutcomePerScan)
{
    // The first runner captures this by reference and reads it on the worker's thread, so it has
    // to outlive the loop.
    MarketListing listing;
    listing.name = "Clutch Case";
    const std::vector<WorkerCase> cases {
        {"finished",
         [&](const ScanOptions& options) {
             options.on_progress({ScanProgress::Stage::market, "Skinport", 1, 2});
             options.on_progress({ScanProgress::Stage::market, "Waxpeer", 2, 2});
             options.on_progress({ScanProgress::Stage::steam, "Clutch Case", 1, 1});
             ScanStats stats = ScanStats::object();
             stats["market_candidates"] = 7;
             return ScanOutcome {{listing}, {"Waxpeer: TimeoutError: slow"}, stats};
         },
         {}},
        {"project error", [](const ScanOptions&) -> ScanOutcome { throw MarketError("Нет ответа"); },
         "MarketError: Нет ответа"},
        {"standard error", [](const ScanOptions&) -> ScanOutcome { throw std::runtime_error("index 4"); },
         "RuntimeError: index 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QThread thread;
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread. The deleteLater connection below frees it instead.
        auto* worker = new ScanWorker(ScanOptions {}, c.runner);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &ScanWorker::run);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // The spies are attached before start(), or a runner that returns at once could emit
        // before anything listens.
        QSignalSpy finished(worker, &ScanWorker::finished);
        QSignalSpy failed(worker, &ScanWorker::failed);
        QSignalSpy progress(worker, &ScanWorker::progress);
        thread.start();
        ASSERT_TRUE(test::wait_until([&] { return finished.count() + failed.count() > 0; }));
        thread.quit();
        // A QThread must not be destroyed while it runs, and this one is a local of the loop body.
        thread.wait();
        QCoreApplication::processEvents();
        if (c.failure.isEmpty()) {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(failed.count(), 0);
            EXPECT_EQ(progress.count(), 3);
            const auto listings = finished.at(0).at(0).value<ScanListings>();
            ASSERT_EQ(listings.size(), 1U);
            EXPECT_EQ(listings[0].name, "Clutch Case");
            EXPECT_EQ(finished.at(0).at(1).value<ScanErrors>(), ScanErrors {"Waxpeer: TimeoutError: slow"});
            const auto stats = finished.at(0).at(2).value<ScanStats>();
            EXPECT_EQ(stats["market_candidates"], 7);
            // Each market's time runs until the next report of any kind.
            const auto& seconds = stats[MARKET_SECONDS_STAT];
            ASSERT_TRUE(seconds.contains("Skinport") && seconds.contains("Waxpeer")) << seconds.dump();
            EXPECT_GE(seconds["Skinport"].get<double>(), 0.0);
            // The steam report ends Waxpeer's time but adds no entry of its own: three reports,
            // two markets, two keys.
            EXPECT_EQ(seconds.size(), 2U);
        } else {
            EXPECT_EQ(finished.count(), 0);
            ASSERT_EQ(failed.count(), 1);
            EXPECT_EQ(failed.at(0).at(0).toString(), c.failure);
        }
    }
}

} // namespace
} // namespace vintrel
