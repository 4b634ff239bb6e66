// Renders every window and dialog that exists in each theme and in Russian, English
// and Arabic (right to left) to <folder>/<window>-<theme>-<language>.png, by grabbing
// the real widgets. Settings go to a throw-away data folder, never the user's.
//   vintrel-screenshots <folder>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/application_start.h"
#include "dialogs/settings_dialog.h"
#include "presentation/manual_dialog.h"
#include "scan/scan_arguments.h"
#include "shell/branding.h"
#include "shell/i18n.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"
#include "ui/deals_details_dialog.h"
#include "ui/main_window.h"
#include "ui/scan_worker.h"
#ifdef VINTREL_SCREENSHOTS_DEMO
#include "demo/demo_market.h"
#include "shell/endpoints.h"
#endif

namespace {

struct Window
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> build;
};

struct Theme
{
    const char* id;
    const char* short_name;
};

void store(const char* key, const char* value)
{
    auto settings = vintrel::load_settings();
    settings[key] = value;
    vintrel::save_settings(settings);
}

// The outcome of one scan of the demo markets, run once and shown by every picture of
// the window after a scan. Without the demo markets (a build without tests) there is
// none and those pictures are left out.
std::optional<vintrel::ScanOutcome> demo_scan_outcome()
{
#ifdef VINTREL_SCREENSHOTS_DEMO
    static vintrel::demo::DemoMarket market;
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
    std::fprintf(stderr, "vintrel-screenshots: scanning the demo markets once (about half a minute)\n");
    return vintrel::run_engine_scan(vintrel::build_scan_options(settings, vintrel::ScanControls {}));
#else
    return std::nullopt;
#endif
}

// The main window after the demo scan: the scan button pressed, the outcome handed in.
std::unique_ptr<QWidget> main_window_after_scan(const vintrel::ScanOutcome& outcome)
{
    auto window = std::make_unique<vintrel::MainWindow>();
    window->set_scan_runner([outcome](const vintrel::ScanOptions&) { return outcome; });
    window->show();
    window->start_scan();
    while (window->scan_running()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vintrel-screenshots <folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "vintrel-screenshots: no temporary folder\n");
        return 1;
    }
    qputenv("VINTREL_DATA_DIR", data.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", data.filePath("config").toUtf8());

    QApplication app(argc, argv);
    vintrel::configure_application(app, vintrel::app_icon_path());
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "vintrel-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }

    const auto outcome = demo_scan_outcome();
    std::vector<Window> windows {
        {"main-window", [] { return std::make_unique<vintrel::MainWindow>(); }},
        {"deals-empty",
         [] {
             return std::make_unique<vintrel::DealsDetailsDialog>(std::vector<vintrel::MarketListing> {}, "EUR",
                                                                  [](const QString&) {});
         }},
        {"manual",
         [] {
             auto dialog = std::make_unique<vintrel::UserManualDialog>();
             // The size it takes on a common 1920 x 1080 screen.
             dialog->resize(vintrel::manual_dialog_geometry(QRect(0, 0, 1920, 1040)).size());
             return dialog;
         }},
    };
    if (outcome) {
        windows.push_back({"main-window-scanned", [&outcome] { return main_window_after_scan(*outcome); }});
        windows.push_back(
            {"deals", [&outcome] {
                 auto dialog
                     = std::make_unique<vintrel::DealsDetailsDialog>(outcome->listings, "EUR", [](const QString&) {});
                 // The size it takes on a common 1920 x 1080 screen.
                 dialog->resize(vintrel::DealsDetailsDialog::geometry_for_screen(QRect(0, 0, 1920, 1040)).size());
                 return dialog;
             }});
    }
    // The settings dialog once per tab, at the size it opens with.
    const char* const settings_tabs[] = {"language",    "currency",   "interface", "markets", "api-guide",
                                         "item-filter", "case-batch", "formula",   "steam"};
    std::vector<std::string> settings_names;
    for (const char* tab : settings_tabs) {
        settings_names.push_back(std::string("settings-") + tab);
    }
    for (std::size_t index = 0; index < settings_names.size(); ++index) {
        windows.push_back({settings_names[index].c_str(), [index] {
                               auto dialog = std::make_unique<vintrel::SettingsDialog>();
                               dialog->findChild<QTabWidget*>()->setCurrentIndex(static_cast<int>(index));
                               return dialog;
                           }});
    }
    const std::vector<Theme> themes {
        {"vintrel_default", "default"}, {"vintrel_dark", "dark"}, {"vintrel_white", "white"}};
    int failures = 0;
    for (const auto& theme : themes) {
        for (const char* language : {"ru", "en", "ar"}) {
            store("interface_theme", theme.id);
            store("language", language);
            vintrel::set_language(language);
            for (const auto& window : windows) {
                auto widget = window.build();
                widget->show();
                QApplication::processEvents();
                const QString file
                    = out.filePath(QStringLiteral("%1-%2-%3.png").arg(window.name, theme.short_name, language));
                if (!widget->grab().save(file)) {
                    std::fprintf(stderr, "vintrel-screenshots: cannot write %s\n", file.toLocal8Bit().constData());
                    ++failures;
                }
                widget->close();
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
