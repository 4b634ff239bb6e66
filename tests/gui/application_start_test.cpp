/*
 * Runs the application's start-up code inside a GuiHarness: naming and icon, resolving the stored
 * language, and the event loop from start until the main window closes. The language tests put
 * settings into the harness's data folder first, because the start-up functions take the language
 * from there. Icon and language belong to the whole process, so the fixture's destructor puts both
 * back after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "app/application_start.h"
#include "gui/gui_harness.h"
#include "shell/branding.h"
#include "shell/i18n.h"
#include "ui/main_window.h"

namespace vintrel {
namespace {

using test::GuiHarness;
using test::ScopedEnv;

class ApplicationStartTest : public ::testing::Test
{
protected:
    ~ApplicationStartTest() override
    {
        QApplication::setWindowIcon(QIcon());
        set_language("ru");
    }

    GuiHarness harness;
};

TEST_F(ApplicationStartTest, NamesTheApplicationAndTakesTheIconOnlyWhenItsFileExists)
{
    // Nothing puts an icon file into the harness's data folder, so this call must set the names
    // and leave the icon null.
    configure_application(*qApp, harness.data().root() / "assets" / "vintra-icon.ico");
    EXPECT_EQ(QApplication::applicationName(), "Vintrel CS2 Scanner");
    EXPECT_EQ(QApplication::applicationDisplayName(), "Vintrel CS2 Scanner");
    EXPECT_TRUE(QApplication::windowIcon().isNull());

    configure_application(*qApp, app_icon_path());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().pixmap(32, 32).isNull()) << "the shipped icon does not load";
}

TEST_F(ApplicationStartTest, StoredAutoLanguageIsResolvedBeforeTheWindowAndClosingItEndsTheLoop)
{
    harness.store_settings({{"language", "auto"}});
    const ScopedEnv locale("LC_ALL", "de_DE.UTF-8");

    std::string language_while_shown;
    bool window_was_shown = false;
    // Queued before run_application, which blocks until the loop ends; the lambda therefore sees
    // the window from inside the loop, and closing it there lets the call return.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<MainWindow*>(widget); window && window->isVisible()) {
                window_was_shown = true;
                language_while_shown = std::string(current_language());
                window->close();
            }
        }
    });
    const int code = run_application(*qApp);

    EXPECT_TRUE(window_was_shown);
    EXPECT_EQ(language_while_shown, "de");
    EXPECT_EQ(code, 0);
}

TEST_F(ApplicationStartTest, MissingLanguageKeyMeansRussian)
{
    // Start from another language, so that "ru" cannot be a leftover.
    set_language("en");
    nlohmann::ordered_json settings = nlohmann::ordered_json::parse(R"({"interface_theme": "vintrel_dark"})");
    harness.data().write("settings.json", settings.dump());
    EXPECT_EQ(apply_stored_language(), "ru");
}

} // namespace
} // namespace vintrel
