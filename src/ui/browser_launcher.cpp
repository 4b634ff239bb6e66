/*
 * Opens a web link either with the desktop's default handler or in Chrome or Edge under a chosen
 * profile. open_market_url checks the link first and then branches: "system" goes to the
 * platform's opener, while any other choice is resolved to an executable by walking an ordered
 * candidate list and is started as a detached process. The helpers report failure through return
 * values, which open_market_url turns into a BrowserLaunch. No state is kept between calls.
 */
#include "ui/browser_launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace vintrel {

namespace {

// Used only to word the "not found" message; each value other than "chrome" takes the Edge name.
QString browser_display_name(std::string_view browser)
{
    return browser == "chrome" ? QStringLiteral("Google Chrome") : QStringLiteral("Microsoft Edge");
}

// QFileInfo follows symbolic links, so a link to an executable passes. The isFile test is needed
// because directories often carry the execute permission too.
bool is_executable_file(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Starts `program` as a new process of its own, without a shell. Its standard streams
// go nowhere, so a chatty browser never writes into the program's log.
bool start_detached(const QString& program, const QStringList& arguments, QString& error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means that the process was started, not that it opened a page. A detached process is
    // not tied to this QProcess, which is destroyed on return.
    if (process.startDetached()) {
        return true;
    }
    // Written on failure only; after a success the caller's string is left as it was.
    error = process.errorString();
    return false;
}

#ifdef _WIN32
const QString DEFAULT_BROWSER_FAILURE = QStringLiteral("Windows не смог открыть ссылку в браузере по умолчанию.");

bool open_in_default_browser(const QString& link)
{
    return QDesktopServices::openUrl(QUrl(link));
}
#else
const QString DEFAULT_BROWSER_FAILURE = QStringLiteral("Система не смогла открыть ссылку в браузере по умолчанию.");

// The desktop's opener hands web links to the browser the user chose as default. Qt's
// own services do the same on X11 but have nothing to offer without a desktop
// platform, so the opener is asked first.
bool open_in_default_browser(const QString& link)
{
    // findExecutable returns an empty string when the opener is not on PATH, and only then is Qt
    // asked.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        // The error text is dropped because the caller shows DEFAULT_BROWSER_FAILURE instead.
        QString ignored;
        return start_detached(opener, {link}, ignored);
    }
    return QDesktopServices::openUrl(QUrl(link));
}
#endif

} // namespace

// The list is not filtered: whether a candidate exists is decided in find_browser_executable.
QStringList browser_candidates(std::string_view browser)
{
    QStringList candidates;
#ifdef _WIN32
    // An unset or empty variable adds nothing; joined to an empty base, the tail would become a
    // path relative to the working directory.
    const auto add = [&](const char* variable, const char* tail) {
        const QString base = qEnvironmentVariable(variable);
        if (!base.isEmpty()) {
            candidates << QDir(base).filePath(QString::fromLatin1(tail));
        }
    };
    if (browser == "chrome") {
        for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
            add(variable, "Google/Chrome/Application/chrome.exe");
        }
    } else if (browser == "edge") {
        for (const char* variable : {"PROGRAMFILES(X86)", "PROGRAMFILES", "LOCALAPPDATA"}) {
            add(variable, "Microsoft/Edge/Application/msedge.exe");
        }
    }
#else
    if (browser == "chrome") {
        candidates << QStringLiteral("google-chrome-stable") << QStringLiteral("google-chrome")
                   << QStringLiteral("chromium") << QStringLiteral("chromium-browser")
                   << QStringLiteral("/opt/google/chrome/chrome");
    } else if (browser == "edge") {
        candidates << QStringLiteral("microsoft-edge-stable") << QStringLiteral("microsoft-edge")
                   << QStringLiteral("/opt/microsoft/msedge/msedge");
    }
#endif
    return candidates;
}

std::optional<std::filesystem::path> find_browser_executable(std::string_view browser)
{
    // The first match wins, so the order of the candidates is the order of preference.
    for (const QString& candidate : browser_candidates(browser)) {
        if (QDir::isAbsolutePath(candidate)) {
            if (is_executable_file(candidate)) {
                return std::filesystem::path(candidate.toStdString());
            }
            // An absolute candidate that fails the test is skipped without a PATH search.
            continue;
        }
        const QString found = QStandardPaths::findExecutable(candidate);
        if (!found.isEmpty() && is_executable_file(found)) {
            return std::filesystem::path(found.toStdString());
        }
    }
    return std::nullopt;
}

BrowserLaunch open_market_url(const QString& link, std::string_view browser, const QString& profile)
{
    // Trimmed before the prefix test, so a link pasted with spaces around it passes, and the
    // trimmed form is the one opened. The test is case-sensitive.
    const QString url = link.trimmed();
    // A link comes from a market's answer or a settings field: only web links are
    // handed on, never a local file or a command-line option.
    if (!url.startsWith(QLatin1String("https://")) && !url.startsWith(QLatin1String("http://"))) {
        return {false, QStringLiteral("Ссылка должна начинаться с https:// или http://")};
    }
    // The profile plays no part in this branch.
    if (browser == "system") {
        if (open_in_default_browser(url)) {
            return {true, {}};
        }
        return {false, DEFAULT_BROWSER_FAILURE};
    }
    const auto executable = find_browser_executable(browser);
    if (!executable) {
        return {false, browser_display_name(browser) + QStringLiteral(" не найден на компьютере.")};
    }
    // A profile of nothing but spaces counts as empty and becomes "Default".
    QString chosen_profile = profile.trimmed();
    if (chosen_profile.isEmpty()) {
        chosen_profile = QStringLiteral("Default");
    }
    QString error;
    // Each list entry reaches the browser as one argument, so a profile named "Profile 1" stays
    // whole as "--profile-directory=Profile 1" without quoting.
    const QStringList arguments {QStringLiteral("--profile-directory=") + chosen_profile, url};
    if (!start_detached(QString::fromStdString(executable->string()), arguments, error)) {
        return {false, QStringLiteral("Не удалось запустить браузер: ") + error};
    }
    return {true, {}};
}

} // namespace vintrel
