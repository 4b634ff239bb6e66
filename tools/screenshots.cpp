// Renders every window and dialog that exists in each theme and in Russian, English
// and Arabic (right to left) to <folder>/<window>-<theme>-<language>.png, by grabbing
// the real widgets. Settings go to a throw-away data folder, never the user's.
//   vintrel-screenshots <folder>
#include <cstdio>
#include <functional>
#include <memory>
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
#include "shell/branding.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"
#include "ui/main_window.h"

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

    std::vector<Window> windows {
        {"main-window", [] { return std::make_unique<vintrel::MainWindow>(); }},
        {"manual",
         [] {
             auto dialog = std::make_unique<vintrel::UserManualDialog>();
             // The size it takes on a common 1920 x 1080 screen.
             dialog->resize(vintrel::manual_dialog_geometry(QRect(0, 0, 1920, 1040)).size());
             return dialog;
         }},
    };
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
