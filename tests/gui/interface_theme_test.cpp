#include <gtest/gtest.h>

#include <QPalette>
#include <QWidget>

#include "presentation/interface_theme.h"

namespace vintrel {
namespace {

// A window's sheet in the default colours, with the letter cases, runs and notations
// the mapping must tell apart.
const QString SHEET = QStringLiteral("QWidget { background: #11151a; color: #0F1217; border: 1px solid #e4373f; }\n"
                                     "QLabel { color: #E4373F; background: #abc; border-color: #0f1217ff; }\n");

TEST(ThemedStylesheet, ColoursMappedOnceAndRulesAppended)
{
    struct Case
    {
        const char* theme;
        QString mapped;
        // Selection background, selection text, accent.
        QStringList appended;
    };
    const std::vector<Case> cases = {
        {"vintrel_default", SHEET, {"#4b1d21", "#ffffff", "#d83a42"}},
        // #11151a becomes #090c10 and stays so, although #090c10 is itself a key.
        {" Dark ",
         "QWidget { background: #090c10; color: #07090c; border: 1px solid #852332; }\n"
         "QLabel { color: #852332; background: #abc; border-color: #07090cff; }\n",
         {"#351017", "#ffffff", "#7f2432"}},
        // Colours in no map stay exactly as written, letter case included.
        {"vintrel_white",
         "QWidget { background: #f5f7fa; color: #ffffff; border: 1px solid #e4373f; }\n"
         "QLabel { color: #E4373F; background: #abc; border-color: #ffffffff; }\n",
         {"#f3d7da", "#20252b", "#d83a42"}},
    };
    for (const auto& c : cases) {
        const QString themed = themed_stylesheet(SHEET, c.theme);
        ASSERT_TRUE(themed.startsWith(c.mapped)) << c.theme << "\n" << themed.toStdString();
        const QString rules = themed.mid(c.mapped.size());
        EXPECT_TRUE(rules.contains("selection-background-color: " + c.appended[0])) << c.theme;
        EXPECT_TRUE(rules.contains("selection-color: " + c.appended[1])) << c.theme;
        EXPECT_TRUE(rules.contains("border-color: " + c.appended[2])) << c.theme;
        EXPECT_TRUE(rules.contains("border-left: 3px solid " + c.appended[2])) << c.theme;
        EXPECT_EQ(rules.contains("headerPanel"), std::string_view(c.theme) == "vintrel_white") << c.theme;
    }
}

TEST(ThemedStylesheet, WhiteHeaderRulesKeepTheirColours)
{
    const QString rules = themed_stylesheet(QString(), "light");
    // Each of these is a key of the white map; appended after mapping, they stay dark.
    for (const char* colour : {"#171b21", "#f1f3f6", "#aeb6c1", "#252b34", "#59636f", "#101a16", "#8ee0ac"}) {
        EXPECT_TRUE(rules.contains(colour)) << colour;
    }
    EXPECT_TRUE(rules.contains("#headerPanel QPushButton#settingsButton:hover"));
}

TEST(ThemeColours, AccentAndPalette)
{
    struct Case
    {
        const char* theme;
        const char* accent;
        const char* highlighted_text;
    };
    for (const auto& c : std::vector<Case> {{"vintrel_default", "#d83a42", "#ffffff"},
                                            {"dark", "#7f2432", "#ffffff"},
                                            {"white", "#d83a42", "#20252b"},
                                            {"solarized", "#d83a42", "#ffffff"}}) {
        EXPECT_EQ(accent_color(c.theme), c.accent) << c.theme;
        QWidget widget;
        apply_theme_palette(&widget, c.theme);
        EXPECT_EQ(widget.palette().color(QPalette::Highlight).name(), c.accent) << c.theme;
        EXPECT_EQ(widget.palette().color(QPalette::HighlightedText).name(), c.highlighted_text) << c.theme;
    }
}

} // namespace
} // namespace vintrel
