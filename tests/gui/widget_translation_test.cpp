/*
 * Fills a window with Russian texts, lets the translation walk run over it in a chosen language
 * and compares what the widgets then show. Later tests turn to the check for leftover Russian
 * texts, using the same window or single labels, and to the marks that keep numbers in order in
 * Arabic. The active language is shared by the whole process, so each test sets the one it needs
 * and the fixture puts Russian back afterwards. The expected texts depend on the rows of the
 * translation packs.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/untranslated_text.h"
#include "presentation/widget_translation.h"
#include "shell/i18n.h"

namespace vintrel {
namespace {

// A settings-like window with one widget of every kind the walk knows, all in Russian.
struct RussianWindow
{
    RussianWindow()
    {
        root.setWindowTitle(QStringLiteral("Настройки"));
        auto* layout = new QVBoxLayout(&root);
        group = new QGroupBox(QStringLiteral("Валюта сканера"));
        save = new QPushButton(QStringLiteral("Сохранить"));
        check = new QCheckBox(QStringLiteral("Автообновление"));
        tool = new QToolButton;
        tool->setText(QStringLiteral("Открыть"));
        label = new QLabel(QStringLiteral("Язык интерфейса"));
        // The same text as the save button's, so it has a translation; that it stays Russian shows
        // that the walk spares typed text and did not merely lack a row.
        field = new QLineEdit(QStringLiteral("Сохранить"));
        field->setPlaceholderText(QStringLiteral("Вставьте API-ключ"));
        limit = new QSpinBox;
        // A spin box shows its special text at the minimum. The value starts at 0, the low end of
        // this range, so the text is on display at once.
        limit->setRange(0, 100);
        limit->setSpecialValueText(QStringLiteral("Без лимита"));
        pieces = new QSpinBox;
        // The leading space belongs to the suffix and has to survive translation.
        pieces->setSuffix(QStringLiteral(" шт."));
        percent = new QDoubleSpinBox;
        percent->setPrefix(QStringLiteral("Процент"));
        percent->setToolTip(QStringLiteral("Учитывать этот пункт в расчёте"));
        tabs = new QTabWidget;
        tabs->addTab(new QLabel(QStringLiteral("Язык")), QStringLiteral("Язык"));
        // The second page is not on top, so its label is reached only if the walk goes into hidden
        // pages.
        tabs->addTab(new QLabel(QStringLiteral("Формула")), QStringLiteral("Формула"));
        tabs->setTabToolTip(1, QStringLiteral("Формула чистой маржи"));
        // Column 1 gets no header item, so the walk meets a null one.
        table = new QTableWidget(1, 3);
        table->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Предмет")));
        table->setHorizontalHeaderItem(2, new QTableWidgetItem(QStringLiteral("Время")));
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Предмет")));
        locked = new QComboBox;
        // The item data is what the program reads back, so it must not change with the shown text.
        locked->addItem(QStringLiteral("Автоматически (система)"), QStringLiteral("auto"));
        locked->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
        locked->setProperty(I18N_LOCKED_PROPERTY, true);
        browsers = new QComboBox;
        browsers->addItem(QStringLiteral("Браузер Windows по умолчанию"), QStringLiteral("system"));
        list = new QListWidget;
        list->addItem(QStringLiteral("Предмет"));
        for (QWidget* widget : std::initializer_list<QWidget*> {group, save, check, tool, label, field, limit, pieces,
                                                                percent, tabs, table, locked, browsers, list}) {
            // Adding to the layout makes the widget a child of the root, which then owns and
            // deletes it.
            layout->addWidget(widget);
        }
    }

    // The pointers below are valid only as long as this root lives.
    QWidget root;
    QGroupBox* group;
    QPushButton* save;
    QCheckBox* check;
    QToolButton* tool;
    QLabel* label;
    QLineEdit* field;
    QSpinBox* limit;
    QSpinBox* pieces;
    QDoubleSpinBox* percent;
    QTabWidget* tabs;
    QTableWidget* table;
    QComboBox* locked;
    QComboBox* browsers;
    QListWidget* list;
};

class WidgetTranslation : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so a broken test does not pass its language on to the
    // next.
    ~WidgetTranslation() override { set_language("ru"); }
};

TEST_F(WidgetTranslation, EnglishWalkTranslatesEveryKindAndLeavesTheRest)
{
    set_language("en");
    RussianWindow w;
    localize_widget_tree(&w.root);

    // The texts are copied into the pairs here, so the walk has to be finished by now.
    const std::vector<std::pair<QString, QString>> expected = {
        {w.root.windowTitle(), "Settings"},
        {w.group->title(), "Scanner currency"},
        {w.save->text(), "Save"},
        {w.check->text(), "Auto refresh"},
        {w.tool->text(), "Open"},
        {w.label->text(), "Interface language"},
        {w.field->placeholderText(), "Enter API key"},
        {w.limit->specialValueText(), "No limit"},
        {w.limit->text(), "No limit"},
        {w.pieces->suffix(), " pcs."},
        {w.percent->prefix(), "Percent"},
        {w.percent->toolTip(), "Include this item in the calculation"},
        {w.tabs->tabText(0), "Language"},
        {w.tabs->tabText(1), "Formula"},
        {w.tabs->tabToolTip(1), "Net margin formula"},
        {w.table->horizontalHeaderItem(0)->text(), "Item"},
        {w.table->horizontalHeaderItem(2)->text(), "Time"},
        {w.browsers->itemText(0), "Default Windows browser"},
        // Left alone: typed text, table cells, other item views, locked combo boxes.
        {w.field->text(), "Сохранить"},
        {w.table->item(0, 0)->text(), "Предмет"},
        {w.list->item(0)->text(), "Предмет"},
        {w.locked->itemText(0), "Автоматически (система)"},
        {w.locked->itemText(1), "Русский"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, expected[i].second) << "case " << i;
    }
    // The walk must not create a header where there was none.
    EXPECT_EQ(w.table->horizontalHeaderItem(1), nullptr);
    EXPECT_EQ(w.browsers->itemData(0).toString(), "system");
    EXPECT_EQ(w.root.layoutDirection(), Qt::LeftToRight);
}

TEST_F(WidgetTranslation, ArabicLaysOutRightToLeftAndOthersLeftToRight)
{
    for (const auto& [language, direction] : std::vector<std::pair<std::string, Qt::LayoutDirection>> {
             {"ar", Qt::RightToLeft}, {"en", Qt::LeftToRight}, {"ru", Qt::LeftToRight}}) {
        set_language(language);
        RussianWindow w;
        // Starts from the opposite direction, so the test fails if the walk leaves the direction
        // alone.
        w.root.setLayoutDirection(language == "ar" ? Qt::LeftToRight : Qt::RightToLeft);
        localize_widget_tree(&w.root);
        EXPECT_EQ(w.root.layoutDirection(), direction) << language;
        // The button has no direction of its own and takes the one of the root.
        EXPECT_EQ(w.save->layoutDirection(), direction) << language;
    }
}

TEST_F(WidgetTranslation, RussianWalkChangesNoText)
{
    // Sets no language and so relies on Russian being active, as the fixture leaves it after each
    // test.
    RussianWindow w;
    localize_widget_tree(&w.root);
    EXPECT_EQ(w.root.windowTitle(), "Настройки");
    EXPECT_EQ(w.pieces->suffix(), " шт.");
    EXPECT_EQ(w.browsers->itemText(0), "Браузер Windows по умолчанию");
}

TEST_F(WidgetTranslation, UntranslatedTextCheckNamesWhatIsLeft)
{
    set_language("en");
    RussianWindow w;
    // One text without a row, on a page that is not on top: still shown to the user.
    auto* odd = new QLabel(QStringLiteral("Текст без перевода"));
    odd->setObjectName(QStringLiteral("oddLabel"));
    // The title has a translation, so only the page's label can be reported.
    w.tabs->addTab(odd, QStringLiteral("Формула"));
    // Hidden on purpose: never seen.
    auto* hidden = new QLabel(QStringLiteral("Скрытый текст"), &w.root);
    // An explicit hide, unlike not being shown yet, is what makes the check pass the label over.
    hidden->hide();
    localize_widget_tree(&w.root);
    w.root.show();

    // Table cells and list rows are the program's to translate where it sets them, so
    // the check names the ones the walk leaves as they are.
    const QStringList found = test::untranslated_texts(&w.root);
    // Stops here on a wrong count, since the lines below index the list. The order follows the
    // layout: tabs, then table, then list.
    ASSERT_EQ(found.size(), 3) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].contains("oddLabel")) << found[0].toStdString();
    EXPECT_TRUE(found[0].contains("Текст без перевода")) << found[0].toStdString();
    EXPECT_TRUE(found[1].contains("cell 0,0: \"Предмет\"")) << found[1].toStdString();
    EXPECT_TRUE(found[2].contains("entry 0: \"Предмет\"")) << found[2].toStdString();
    QWidget lone;
    new QLabel(QStringLiteral("Текст без перевода"), &lone);
    // Demands exactly one failure that contains the text, which the single label gives.
    EXPECT_NONFATAL_FAILURE(test::expect_no_untranslated_text(&lone), "Текст без перевода");

    RussianWindow untouched;
    // Neither translated nor shown, and still reported. A lower bound spares the test an edit
    // whenever the window gains a text.
    EXPECT_GE(test::untranslated_texts(&untouched.root).size(), 15);
}

TEST_F(WidgetTranslation, NumbersKeepTheirOrderInArabic)
{
    const QString price = QStringLiteral("+3.24 €");
    set_language("ar");
    // The price is wrapped in a left-to-right isolate and its closing mark, so that the sign and
    // the currency stay in place. A text with Arabic letters and an empty one come back unchanged.
    EXPECT_EQ(left_to_right_text(price), QChar(0x2066) + price + QChar(0x2069));
    EXPECT_EQ(left_to_right_text(QStringLiteral("1 قطعة")), QStringLiteral("1 قطعة"));
    EXPECT_EQ(left_to_right_text(QString()), QString());
    set_language("en");
    EXPECT_EQ(left_to_right_text(price), price);
}

TEST_F(WidgetTranslation, CyrillicLanguagesAreCheckedAgainstTheRussianKeys)
{
    struct Case
    {
        const char* language;
        const char* text;
        bool untranslated;
    };
    // Each text holds Cyrillic letters, so the cases expecting no report also show that the plain
    // letter test is not used for these two languages.
    const std::vector<Case> cases = {
        // A Russian key the language translates, whole or inside a longer text.
        {"uk", "Сохранить", true},
        {"uk", "Курс недоступен: timeout", true},
        {"bg", "Сохранить", true},
        // The language's own texts, and words it shares with Russian.
        {"uk", "Зберегти", false},
        {"uk", "Формула", false},
        {"uk", "Предмет", false},
        {"bg", "Настройки", false},
        {"bg", "Запази", false},
        // A Russian key inside a longer word is no sign of a missing row.
        {"uk", "Маркети", false},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        QWidget root;
        new QLabel(QString::fromUtf8(c.text), &root);
        // The walk that translates is not run, so the label keeps its text, and the root need not
        // be shown.
        EXPECT_EQ(test::untranslated_texts(&root).size(), c.untranslated ? 1 : 0) << c.language << ": " << c.text;
    }
}

} // namespace
} // namespace vintrel
