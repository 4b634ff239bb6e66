/*
 * Checks the user manual in three layers: the pure geometry function, the two HTML documents as
 * raw text, and the real dialog shown through the GUI harness. The document tests need no fixture
 * because they only read constants, while the dialog tests choose a language or store a theme
 * first and then build the dialog, so its constructor sees that state. The language is shared by
 * the whole process, so the fixture puts Russian back after each of its tests. The last test opens
 * the guide from the main window and closes it from inside a modal handler.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>

#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "presentation/manual_dialog.h"
#include "shell/i18n.h"
#include "ui/main_window.h"

namespace vintrel {
namespace {

using test::GuiHarness;

class ManualDialogTest : public ::testing::Test
{
protected:
    // This body runs before the harness member is destroyed, and it also runs when an assertion
    // ends the test early, so a language chosen in one test does not leak into the next.
    ~ManualDialogTest() override { set_language("ru"); }

    GuiHarness harness;
};

// Collects the first capture group of each match, so the pattern must contain a group. The dot
// also matches line breaks, which lets a heading span several source lines, and simplified() then
// folds the breaks and indents into single spaces.
QStringList matches(const QString& text, const QString& pattern)
{
    QStringList found;
    auto it = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).globalMatch(text);
    while (it.hasNext()) {
        found << it.next().captured(1).simplified();
    }
    return found;
}

TEST(ManualDialogGeometryTest, SizeAndPlaceFollowTheAvailableArea)
{
    struct Case
    {
        QRect available;
        QRect expected;
    };
    // The window is centred in the available area: (1920 - 1050) / 2 = 435 and (1080 - 860) / 2 =
    // 110. A height of 549 leaves -31 to halve and must give -16, so the result is rounded down
    // and not towards zero. The second screen repeats the 1280 x 680 case shifted by its origin:
    // 1920 + 154 = 2074 and 40 + 48 = 88.
    const std::vector<Case> cases {
        {{0, 0, 1920, 1080}, {435, 110, 1050, 860}},
        {{0, 0, 1280, 680}, {154, 48, 972, 584}},
        // Smaller than the minimum size: centred, reaching past the top.
        {{0, 0, 800, 550}, {20, -15, 760, 580}},
        {{0, 0, 800, 549}, {20, -16, 760, 580}},
        // A second screen to the right, below a task bar.
        {{1920, 40, 1280, 680}, {2074, 88, 972, 584}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manual_dialog_geometry(c.available), c.expected)
            << c.available.width() << " x " << c.available.height();
    }
}

TEST(ManualDialogDocumentsTest, BothGuidesHaveTheSameSectionsInOrder)
{
    const QStringList russian {"Быстрый старт",
                               "Главное окно",
                               "Параметры сканирования",
                               "Результаты",
                               "Настройки маркетов и API",
                               "Фильтр кейсов",
                               "Партия кейсов",
                               "Формула",
                               "Если сделки не находятся",
                               "Правовая информация"};
    const QStringList english {"Quick start",
                               "Main window",
                               "Scan parameters",
                               "Results",
                               "Market and API settings",
                               "Item filters",
                               "Case batches",
                               "Formula",
                               "If no deals are found",
                               "Legal information"};
    const std::vector<std::tuple<const char*, QString, QStringList>> documents {
        {MANUAL_HTML, "Руководство Vintrel CS2 Scanner", russian},
        {MANUAL_HTML_EN, "Vintrel CS2 Scanner Guide", english},
    };
    for (const auto& [html, title, headings] : documents) {
        const QString text = QString::fromUtf8(html);
        SCOPED_TRACE(title.toStdString());
        // Comparing whole lists also rejects a second title, and on the next line a missing, extra
        // or reordered section.
        EXPECT_EQ(matches(text, "<h1>(.*?)</h1>"), QStringList {title});
        EXPECT_EQ(matches(text, "<h2>(.*?)</h2>"), headings);
        EXPECT_EQ(text.count("<p class=\"lead\">"), 1);
        // The legal notes close the document.
        EXPECT_TRUE(text.trimmed().endsWith("</div>"));
        // A missing legal block fails here too, since indexOf() then gives -1.
        EXPECT_GT(text.indexOf("<div class=\"legal\">"), text.lastIndexOf("<h2>"));
        EXPECT_FALSE(text.contains("<a ") || text.contains("<img"));
        // Keys are kept in an encrypted file of the user's; there is no DPAPI here.
        EXPECT_FALSE(text.contains("DPAPI"));
    }
    // The range is the Unicode Cyrillic block, so a single Russian letter left in the English
    // guide fails.
    EXPECT_FALSE(QString::fromUtf8(MANUAL_HTML_EN).contains(QRegularExpression("[\\x{0400}-\\x{04FF}]")));
}

TEST_F(ManualDialogTest, RussianGuideOnlyForRussian)
{
    struct Case
    {
        const char* stored;
        const char* locale;
        const char* document;
    };
    // Only a stored "ru", or "auto" with a Russian locale, selects the Russian guide. Ukrainian
    // gets the English one like the other languages.
    const std::vector<Case> cases {
        {"ru", "", MANUAL_HTML},    {"auto", "ru_RU.UTF-8", MANUAL_HTML}, {"en", "", MANUAL_HTML_EN},
        {"de", "", MANUAL_HTML_EN}, {"uk", "", MANUAL_HTML_EN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Stays in scope until the end of the loop body, so the language choice and the dialog
        // both see the same locale.
        const test::ScopedEnv locale("LC_ALL", c.locale);
        set_language(c.stored);
        EXPECT_EQ(manual_document_for(current_language()), c.document);
        UserManualDialog dialog;
        auto* browser = test::find_child<QTextBrowser>(&dialog, "manualBrowser");
        ASSERT_NE(browser, nullptr);
        // The expected text goes through Qt's own HTML parser as well, so both sides lose tags and
        // fold whitespace in the same way and only the content is compared.
        QTextDocument expected;
        expected.setHtml(QString::fromUtf8(c.document));
        EXPECT_EQ(browser->toPlainText(), expected.toPlainText());
    }
}

TEST_F(ManualDialogTest, EnglishDialogShowsNoRussianText)
{
    set_language("en");
    auto& dialog = harness.show_window<UserManualDialog>();
    EXPECT_EQ(dialog.windowTitle(), "Guide — Vintrel CS2 Scanner");
    EXPECT_EQ(test::find_child<QPushButton>(&dialog, "closeButton")->text(), "Close");
    test::expect_no_untranslated_text(&dialog);
    const QString shown = test::find_child<QTextBrowser>(&dialog, "manualBrowser")->toPlainText();
    EXPECT_FALSE(shown.contains(QRegularExpression("[\\x{0400}-\\x{04FF}]")));
}

TEST_F(ManualDialogTest, WhiteThemeShowsDarkTextOnWhiteAndReadableButtons)
{
    // The test hands the dialog no theme directly, so the colours below can only come from this
    // stored setting.
    harness.store_settings({{"interface_theme", "vintrel_white"}});
    auto& dialog = harness.show_window<UserManualDialog>();
    auto* browser = test::find_child<QTextBrowser>(&dialog, "manualBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->palette().color(QPalette::Text), QColor("#20252b"));
    EXPECT_EQ(browser->palette().color(QPalette::Base), QColor("#ffffff"));
    auto* close = test::find_child<QPushButton>(&dialog, "closeButton");
    ASSERT_NE(close, nullptr);
    // Lightness runs from 0 to 255, so a value below 100 means a clearly dark colour without tying
    // the test to one shade.
    EXPECT_LT(close->palette().color(QPalette::ButtonText).lightness(), 100)
        << "light text on the white theme's light button";
}

TEST_F(ManualDialogTest, MainWindowOpensTheGuideModallyAndCloseEndsIt)
{
    auto& window = harness.show_window<MainWindow>();
    bool saw_guide = false;
    // The handler is set up before the click because a modal dialog holds control until it is
    // closed, and the click on its close button is what lets the test go on.
    const auto driver = test::on_next_modal([&](QWidget* modal) {
        auto* guide = qobject_cast<UserManualDialog*>(modal);
        ASSERT_NE(guide, nullptr);
        // Set only after the cast has succeeded, which tells the guide apart from some other modal
        // window that would also make the driver report a run.
        saw_guide = true;
        EXPECT_EQ(guide->parentWidget(), &window);
        EXPECT_TRUE(guide->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        test::click(test::find_child<QPushButton>(guide, "closeButton"));
    });
    test::click(test::find_child<QPushButton>(&window, "topButton"));
    EXPECT_TRUE(driver->ran());
    EXPECT_TRUE(saw_guide);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace vintrel
