#pragma once

#include <filesystem>
#include <string_view>

class QApplication;

namespace vintrel {

inline constexpr const char* APPLICATION_NAME = "Vintrel CS2 Scanner";

// Names the application, gives it the window icon when the icon file exists (every
// window and dialog then shows it) and installs the interface font's fallbacks.
void configure_application(QApplication& app, const std::filesystem::path& icon_path);

// Makes the stored language ("ru" when the settings have none) the active one, "auto"
// resolved through the system locale, before any window is built. Returns it.
std::string_view apply_stored_language();

// Everything after the application object exists: configuration, language, the main
// window shown, and the event loop, whose code is returned. Closing the main window
// ends the loop.
int run_application(QApplication& app);

// The application start that the program's entry calls: creates the Qt application
// from the command line and runs it.
int application_start(int& argc, char** argv);

} // namespace vintrel
