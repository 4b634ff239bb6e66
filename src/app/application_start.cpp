/*
 * Brings the Qt program up in a fixed order: the application object, then its name, icon and
 * fonts, then the language, and last the main window and event loop.
 */
#include "app/application_start.h"

#include <QApplication>
#include <QIcon>

#include "presentation/interface_font.h"
#include "shell/branding.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"
#include "ui/main_window.h"

namespace vintrel {

void configure_application(QApplication& app, const std::filesystem::path& icon_path)
{
    QApplication::setApplicationName(QString::fromLatin1(APPLICATION_NAME));
    QApplication::setApplicationDisplayName(QString::fromLatin1(APPLICATION_NAME));
    // Ties the windows to the installed desktop entry (Wayland's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral("vintrel-scanner"));
    // With an error code the check returns false instead of throwing, so a missing or unreadable
    // icon file just leaves the window icon unset.
    std::error_code error;
    if (std::filesystem::is_regular_file(icon_path, error)) {
        app.setWindowIcon(QIcon(QString::fromStdString(icon_path.string())));
    }
    install_font_fallbacks();
}

std::string_view apply_stored_language()
{
    const auto settings = load_settings();
    return set_language(text_setting(settings, "language", "ru"));
}

int run_application(QApplication& app)
{
    configure_application(app, app_icon_path());
    apply_stored_language();
    // Lives on this stack frame, so it is destroyed after the event loop returns but before the
    // QApplication held by application_start.
    MainWindow window;
    window.show();
    return QApplication::exec();
}

int application_start(int& argc, char** argv)
{
    QApplication app(argc, argv);
    return run_application(app);
}

} // namespace vintrel
