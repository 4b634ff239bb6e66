#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <QString>
#include <QStringList>

namespace vintrel {

// The outcome of opening a link: failures come back as a ready Russian message that
// the caller shows after passing it through tr; nothing is raised.
struct BrowserLaunch
{
    bool success = false;
    QString message;
};

// The executables tried for a browser choice ("chrome", "edge"), in order; names
// without a folder are looked up on PATH. Any other choice has none.
QStringList browser_candidates(std::string_view browser);

// The first candidate of `browser` that exists as a regular executable file.
std::optional<std::filesystem::path> find_browser_executable(std::string_view browser);

// Opens an http or https link in the desktop's default browser ("system") or in Chrome
// or Edge with the given profile. The browser is started without a shell with exactly
// two arguments, the profile option and the link, and is neither waited for nor
// watched.
BrowserLaunch open_market_url(const QString& link, std::string_view browser = "system",
                              const QString& profile = QStringLiteral("Default"));

} // namespace vintrel
