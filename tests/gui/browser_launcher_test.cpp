/*
 * Checks how a browser is found and started with a market link, without starting a real one.
 * FakeBrowsers replaces PATH with a temporary folder of shell scripts, the launcher runs one of
 * them, and the script leaves a record of its arguments for the test to compare. The object has to
 * stay alive until that record has been read. The remaining tests cover refused links, a browser
 * that is not found and one that is found but cannot start.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QStringList>

#include "gui/gui_harness.h"
#include "ui/browser_launcher.h"

namespace fs = std::filesystem;

namespace vintrel {
namespace {

using test::ScopedEnv;
using test::TempDataDir;

const QString SCHEME_MESSAGE = QStringLiteral("Ссылка должна начинаться с https:// или http://");

// A folder that is the whole PATH, holding fake browsers: each is a shell script that
// writes the arguments it was given, one a line, to <name>.args beside itself.
class FakeBrowsers
{
public:
    FakeBrowsers()
        : m_bin(m_temp.root() / "bin")
        , m_path("PATH", m_bin.string())
    {
        fs::create_directories(m_bin);
    }

    void add(const std::string& name, const std::string& interpreter = "/bin/sh") const
    {
        // The record is written under a .part name and then renamed, so a file ending in .args is
        // complete as soon as it exists, and arguments_of cannot read half of it. The script calls
        // /bin/mv by its full path because PATH holds nothing but the fakes.
        const auto script = m_bin / name;
        const auto record = (m_bin / (name + ".args")).string();
        std::ofstream(script) << "#!" << interpreter << "\n"
                              << "printf '%s\\n' \"$@\" > '" << record << ".part'\n"
                              << "/bin/mv '" << record << ".part' '" << record << "'\n";
        // The stream above was a temporary and is already closed here. The execute bit is what
        // makes the script count as a browser; MissingBrowserIsNamedInTheMessage leaves it out.
        fs::permissions(script, fs::perms::owner_all);
    }

    // The arguments the fake of that name was started with, once it has run.
    std::optional<QStringList> arguments_of(const std::string& name) const
    {
        // The launched script runs on its own, so its record may appear after open_market_url has
        // returned. On a timeout the result is nullopt, which compares unequal to any expected
        // list. An argument containing a line break would come back as two entries.
        const auto record = m_bin / (name + ".args");
        if (!test::wait_until([&] { return fs::exists(record); }, 5000)) {
            return std::nullopt;
        }
        std::ifstream in(record);
        QStringList lines;
        for (std::string line; std::getline(in, line);) {
            lines << QString::fromStdString(line);
        }
        return lines;
    }

    // Looks once and does not wait, unlike arguments_of.
    bool ran(const std::string& name) const { return fs::exists(m_bin / (name + ".args")); }
    fs::path path_of(const std::string& name) const { return m_bin / name; }

private:
    // The order matters: m_bin is built from m_temp and m_path from m_bin, and on destruction PATH
    // is dealt with before the folder goes.
    TempDataDir m_temp;
    fs::path m_bin;
    ScopedEnv m_path;
};

bool system_browser_installed(const char* path)
{
    // Takes a full path, since replacing PATH does not hide a browser installed at a fixed place.
    return fs::exists(path);
}

TEST(BrowserLauncherTest, ChromeAndEdgeCandidatesAreTriedInOrder)
{
    struct Case
    {
        const char* browser;
        std::vector<std::string> installed;
        std::string expected;
    };
    // Where several are installed, the expected one is not listed first, so the order of creation
    // cannot decide. In the third case chromium is created first, yet google-chrome-stable must
    // win over both others.
    const std::vector<Case> cases {
        {"chrome", {"chromium"}, "chromium"},
        {"chrome", {"chromium-browser", "google-chrome"}, "google-chrome"},
        {"chrome", {"chromium", "google-chrome-stable", "google-chrome"}, "google-chrome-stable"},
        {"edge", {"microsoft-edge"}, "microsoft-edge"},
        {"edge", {"microsoft-edge", "microsoft-edge-stable"}, "microsoft-edge-stable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser + std::string(" expecting ") + c.expected);
        // A new folder for each case, so fakes from the previous one cannot be found.
        FakeBrowsers fakes;
        for (const auto& name : c.installed) {
            fakes.add(name);
        }
        EXPECT_EQ(find_browser_executable(c.browser), fakes.path_of(c.expected));
    }
}

TEST(BrowserLauncherTest, BrowserGetsExactlyTheProfileOptionAndTheTrimmedLink)
{
    struct Case
    {
        QString link;
        QString profile;
        QStringList expected;
    };
    // The second link loses its outer spaces and line break but keeps the inner space, and
    // "Profile 2" stays within one argument. In the third, a blank profile becomes Default and
    // $(touch pwned) arrives literally; a launch through a shell would have expanded it and
    // changed the record.
    const std::vector<Case> cases {
        {"https://market.test/item?id=1&x=2",
         "Default",
         {"--profile-directory=Default", "https://market.test/item?id=1&x=2"}},
        {"  http://market.test/a b  \n", "Profile 2", {"--profile-directory=Profile 2", "http://market.test/a b"}},
        {"https://market.test/$(touch pwned);",
         "   ",
         {"--profile-directory=Default", "https://market.test/$(touch pwned);"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        FakeBrowsers fakes;
        fakes.add("google-chrome");
        const auto result = open_market_url(c.link, "chrome", c.profile);
        EXPECT_TRUE(result.success);
        EXPECT_TRUE(result.message.isEmpty());
        EXPECT_EQ(fakes.arguments_of("google-chrome"), c.expected);
    }
}

TEST(BrowserLauncherTest, OnlyWebLinksAreOpened)
{
    FakeBrowsers fakes;
    fakes.add("google-chrome");
    fakes.add("xdg-open");
    for (const QString link : {"HTTPS://market.test/", "Http://market.test/", "file:///etc/passwd",
                               "javascript:alert(1)", "--disable-web-security", "", "   ", "ftp://market.test/"}) {
        for (const char* browser : {"system", "chrome"}) {
            SCOPED_TRACE(link.toStdString() + " in " + browser);
            const auto result = open_market_url(link, browser);
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.message, SCHEME_MESSAGE);
        }
    }
    EXPECT_FALSE(fakes.ran("google-chrome"));
    EXPECT_FALSE(fakes.ran("xdg-open"));
}

TEST(BrowserLauncherTest, SystemBrowserIsTheDesktopsOpenerWithTheLinkAlone)
{
    // Both fakes exist, so the choice is a real one. The profile "Work" is passed in but must not
    // reach xdg-open, which gets the link as its single argument.
    FakeBrowsers fakes;
    fakes.add("xdg-open");
    fakes.add("google-chrome");
    const auto result = open_market_url(" https://market.test/listing/7 ", "system", "Work");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(fakes.arguments_of("xdg-open"), QStringList {"https://market.test/listing/7"});
    EXPECT_FALSE(fakes.ran("google-chrome"));
}

TEST(BrowserLauncherTest, MissingBrowserIsNamedInTheMessage)
{
    if (system_browser_installed("/opt/google/chrome/chrome")
        || system_browser_installed("/opt/microsoft/msedge/msedge")) {
        GTEST_SKIP() << "a browser is installed under /opt on this machine";
    }
    FakeBrowsers fakes;
    // Present but not executable: not a browser that can be started.
    std::ofstream(fakes.path_of("google-chrome")) << "#!/bin/sh\n";
    fs::permissions(fakes.path_of("google-chrome"), fs::perms::owner_read | fs::perms::owner_write);

    // The firefox row pins what happens with a name other than chrome and edge: nothing is found,
    // and the message is the one for Edge.
    const std::vector<std::pair<const char*, QString>> cases {
        {"chrome", "Google Chrome не найден на компьютере."},
        {"edge", "Microsoft Edge не найден на компьютере."},
        {"firefox", "Microsoft Edge не найден на компьютере."},
    };
    for (const auto& [browser, message] : cases) {
        SCOPED_TRACE(browser);
        EXPECT_EQ(find_browser_executable(browser), std::nullopt);
        const auto result = open_market_url("https://market.test/", browser);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, message);
    }
}

TEST(BrowserLauncherTest, BrowserThatCannotStartGivesTheSystemsReason)
{
    FakeBrowsers fakes;
    // The script exists and is executable, so the lookup finds it; starting it fails because its
    // interpreter does not exist. That reaches the start error instead of the not-found message.
    fakes.add("google-chrome", "/nonexistent/interpreter");
    const auto result = open_market_url("https://market.test/", "chrome");
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.startsWith("Не удалось запустить браузер: ")) << result.message.toStdString();
    // The reason's wording depends on the system, so the test asks just that some text follows the
    // prefix.
    EXPECT_GT(result.message.size(), QStringLiteral("Не удалось запустить браузер: ").size());
}

} // namespace
} // namespace vintrel
