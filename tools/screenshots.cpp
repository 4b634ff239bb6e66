// Renders every window and dialog that exists in each theme and in Russian, English
// and Arabic (right to left), and the main window (after the demo scan when the demo
// markets are built in) and every settings tab in the default theme in each other
// language, to <folder>/<window>-<theme>-<language>.png, by grabbing the real widgets.
// Settings go to a throw-away data folder, never the user's.
//   vintrel-screenshots <folder>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/application_start.h"
#include "dialogs/case_selection_dialog.h"
#include "dialogs/item_pictures.h"
#include "dialogs/item_selection_dialog.h"
#include "dialogs/settings_dialog.h"
#include "presentation/manual_dialog.h"
#include "presentation/widget_translation.h"
#include "scan/scan_arguments.h"
#include "shell/branding.h"
#include "shell/endpoints.h"
#include "shell/i18n.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"
#include "ui/deals_details_dialog.h"
#include "ui/main_window.h"
#include "ui/scan_worker.h"
#ifdef VINTREL_SCREENSHOTS_DEMO
#include "demo/demo_market.h"
#endif

namespace {

struct Window
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> build;
    // Brings a shown window into the state worth a picture.
    std::function<void(QWidget*)> prepare = {};
};

// A drawn stand-in for an item or case picture, its colours taken from the path, so
// the screenshots show pictures without fetching any from the real hosts.
QByteArray stand_in_picture(const QByteArray& path)
{
    const auto hash = qHash(path);
    const QColor base = QColor::fromHsv(static_cast<int>(hash % 360), 150, 220);
    QImage image(256, 170, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient gradient(0, 40, 256, 130);
    gradient.setColorAt(0, base.lighter(140));
    gradient.setColorAt(1, base.darker(160));
    QPainterPath body;
    body.moveTo(14, 92);
    body.lineTo(150, 70);
    body.lineTo(242, 74);
    body.lineTo(242, 88);
    body.lineTo(160, 96);
    body.lineTo(120, 132);
    body.lineTo(96, 128);
    body.lineTo(110, 100);
    body.lineTo(40, 112);
    body.lineTo(20, 134);
    body.lineTo(8, 126);
    body.closeSubpath();
    painter.fillPath(body, gradient);
    painter.setPen(QPen(base.darker(220), 2));
    painter.drawPath(body);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves a stand-in picture for every GET on 127.0.0.1, one request per connection.
class PictureServer : public QTcpServer
{
public:
    PictureServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->peek(8192);
                    if (!request.contains("\r\n\r\n")) {
                        return;
                    }
                    socket->readAll();
                    const QByteArray path = request.split(' ').value(1);
                    const QByteArray body = stand_in_picture(path);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Runs the event loop for a while, so pictures arrive.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The rifles of the item tree opened at the AK-47, its Redline picked.
void show_rifles(QWidget* window)
{
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("catalogTree"));
    for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* section = tree->topLevelItem(i);
        // The section's name as the tree shows it, in the active language.
        if (section->text(0).startsWith(vintrel::translated(QStringLiteral("Винтовка")) + QStringLiteral("  ·"))
            && section->childCount() > 0) {
            section->setExpanded(true);
            tree->setCurrentItem(section->child(0));
        }
    }
    settle(1500);
    auto* cards = window->findChild<QListWidget*>(QStringLiteral("itemCards"));
    for (int i = 0; cards != nullptr && i < cards->count(); ++i) {
        if (cards->item(i)->data(vintrel::CATALOG_NAME_ROLE).toString() == QStringLiteral("AK-47 | Redline")) {
            cards->setCurrentRow(i);
        }
    }
    settle(2500);
}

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

    qputenv("XDG_CACHE_HOME", data.filePath("cache").toUtf8());

    QApplication app(argc, argv);
    vintrel::configure_application(app, vintrel::app_icon_path());
    PictureServer pictures;
    if (!pictures.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "vintrel-screenshots: no picture server\n");
        return 1;
    }
    const std::string picture_base = "http://127.0.0.1:" + std::to_string(pictures.serverPort());
    vintrel::Endpoints::override_base("steam_images", picture_base);
    vintrel::Endpoints::override_base("cstrike_images", picture_base);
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
        {"item-selection",
         [] {
             return std::make_unique<vintrel::ItemSelectionDialog>(
                 std::vector<std::string> {"AK-47 | Redline (Field-Tested)", "StatTrak™ AK-47 | Redline (Field-Tested)",
                                           "AK-47 | Vulcan (Factory New)", "★ Karambit | Doppler (Factory New)"});
         },
         show_rifles},
        {"case-selection",
         [] {
             vintrel::CaseSelectionState state;
             state.selected_cases = {"Kilowatt Case", "Revolution Case", "Dreams & Nightmares Case"};
             state.manual_prices = {{"Kilowatt Case", 1.23}, {"Revolution Case", 0.87}};
             state.use_manual_prices = true;
             state.display_currency = "EUR";
             return std::make_unique<vintrel::CaseSelectionDialog>(state);
         },
         [](QWidget*) { settle(2500); }},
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
    // Every theme in Russian, English and Arabic (right to left); the default theme
    // also in every other language, for the main window and the settings dialog.
    const auto in_every_language = [&outcome](const Window& window) {
        const std::string name = window.name;
        return name == (outcome ? "main-window-scanned" : "main-window") || name.rfind("settings-", 0) == 0;
    };
    int failures = 0;
    for (const auto& theme : themes) {
        for (const auto code : vintrel::SUPPORTED_LANGUAGE_CODES) {
            if (code == vintrel::AUTO_LANGUAGE) {
                continue;
            }
            const bool every_window = code == "ru" || code == "en" || code == "ar";
            if (!every_window && &theme != &themes.front()) {
                continue;
            }
            const std::string language(code);
            store("interface_theme", theme.id);
            store("language", language.c_str());
            vintrel::set_language(language);
            for (const auto& window : windows) {
                if (!every_window && !in_every_language(window)) {
                    continue;
                }
                auto widget = window.build();
                widget->show();
                QApplication::processEvents();
                if (window.prepare) {
                    window.prepare(widget.get());
                }
                const QString file
                    = out.filePath(QStringLiteral("%1-%2-%3.png")
                                       .arg(window.name, theme.short_name, QString::fromStdString(language)));
                if (!widget->grab().save(file)) {
                    std::fprintf(stderr, "vintrel-screenshots: cannot write %s\n", file.toLocal8Bit().constData());
                    ++failures;
                }
                widget->close();
            }
        }
    }
    // The picture of the README: the window after the demo scan in English, as tall as a
    // common 1920 x 1080 screen lets it open, so that the results show.
    if (outcome) {
        store("interface_theme", "vintrel_default");
        store("language", "en");
        vintrel::set_language("en");
        auto window = main_window_after_scan(*outcome);
        window->resize(1440, 1000);
        QApplication::processEvents();
        const QString file = out.filePath(QStringLiteral("readme-main-window.png"));
        if (!window->grab().save(file)) {
            std::fprintf(stderr, "vintrel-screenshots: cannot write %s\n", file.toLocal8Bit().constData());
            ++failures;
        }
        window->close();
    }
    return failures == 0 ? 0 : 1;
}
