// Runs one whole demo scan from the main window, as a user starts it with the scan
// button, and reports the longest gap between two ticks of a 5 ms timer on the GUI
// thread while the scan runs (the window's event loop must never wait on the network
// or the disk). Everything runs in this process: the demo markets on loopback, the
// settings and keys in a throw-away folder.
//   vintrel_gui_scan_bench [--limit-ms 50]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "demo/demo_market.h"
#include "presentation/interface_font.h"
#include "shell/endpoints.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    double limit_ms = 50.0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--limit-ms") == 0) {
            limit_ms = std::atof(argv[i + 1]);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "vintrel_gui_scan_bench: no temporary folder\n");
        return 1;
    }
    qputenv("VINTREL_DATA_DIR", folder.filePath("data").toUtf8());
    qputenv("HOME", folder.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
    qunsetenv("LOCALAPPDATA");

    QApplication app(argc, argv);
    vintrel::install_font_fallbacks();

    vintrel::demo::DemoMarket market;
    const auto endpoints = market.endpoints();
    for (const auto& [service, base] : endpoints.items()) {
        vintrel::Endpoints::override_base(service, base.get<std::string>());
    }
    auto settings = vintrel::load_settings();
    const auto demo_settings = vintrel::demo::demo_settings();
    for (const auto& [key, value] : demo_settings.items()) {
        settings[key] = value;
    }
    vintrel::save_settings(settings);
    vintrel::ApiKeys keys;
    for (const auto& [service, value] : vintrel::demo::demo_api_keys()) {
        keys[service] = vintrel::SecretString(value);
    }
    vintrel::save_api_keys(keys);

    vintrel::MainWindow window;
    window.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest_gap = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
        ++ticks;
    });

    QElapsedTimer scan_clock;
    QTimer::singleShot(0, [&] {
        clock.start();
        ticker.start();
        scan_clock.start();
        window.scan_button->click();
    });
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (scan_clock.isValid() && !window.scan_running() && window.scan_button->isEnabled()) {
            // The last gap counts up to now, so a stall at the very end is not missed.
            longest_gap = std::max(longest_gap, clock.nsecsElapsed() - last_tick);
            QApplication::quit();
        }
    });
    watcher.start();
    QApplication::exec();
    ticker.stop();

    const double gap_ms = static_cast<double>(longest_gap) / 1e6;
    std::printf("demo scan from the window: %.1f s, %zu listings shown, %d ticks of a 5 ms GUI timer\n",
                static_cast<double>(scan_clock.elapsed()) / 1000.0, window.current_deals().size(), ticks);
    std::printf("longest gap between GUI ticks: %.1f ms (goal: under %.0f ms)\n", gap_ms, limit_ms);
    std::printf("LIVE line: %s\n", window.status_label->text().toUtf8().constData());
    window.close();
    return gap_ms < limit_ms ? 0 : 1;
}
