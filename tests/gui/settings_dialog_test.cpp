/*
 * Drives the real settings dialog through its widgets and compares what it does with the settings
 * file, the key file and the boxes it opens. A typical test seeds the stores, opens the dialog
 * through the harness, edits widgets found by object name, property or text, then saves or cancels
 * and reads the files back. Stores have to be seeded before the dialog opens, since it fills its
 * widgets from them. The display currency converter and the language are shared by the whole
 * process, so the fixture puts both back. Drivers for modal boxes are armed before the action that
 * opens the box.
 */
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "currency/display_currency.h"
#include "dialogs/settings_dialog.h"
#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "markets/skinstrack_quota.h"
#include "shell/app_paths.h"
#include "shell/i18n.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"

namespace vintrel {
namespace {

using json = nlohmann::json;
using test::click;
using test::find_child;
using test::GuiHarness;
using test::on_next_modal;
using test::wait_until;

// Long and distinctive, so that finding it in a file, a label or captured output can only mean
// that the typed key got there.
constexpr const char* SECRET = "sk-live-Q9x7TESTKEY-0042-very-secret";

// Opened in binary mode, so that comparing the text before and after an action compares the stored
// bytes. A file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the first match below root. Where a text repeats, as "+" or a key's remove button may,
// pass the parent of the neighbouring field to narrow the search.
QPushButton* button_with_text(QWidget* root, const QString& text)
{
    for (auto* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// Finds the button by its "action" property, which still works when the text changes with a count
// or a running check.
QPushButton* button_with_action(QWidget* root, const char* action)
{
    for (auto* button : root->findChildren<QPushButton*>()) {
        if (button->property("action").toString() == QLatin1String(action)) {
            return button;
        }
    }
    ADD_FAILURE() << "no button for " << action;
    return nullptr;
}

// The key fields share one object name, so the "service" property, which holds the key's name in
// the store, tells them apart.
QLineEdit* key_field(QWidget* root, const char* service)
{
    for (auto* field : root->findChildren<QLineEdit*>(QStringLiteral("apiKeyInput"))) {
        if (field->property("service").toString() == QString::fromUtf8(service)) {
            return field;
        }
    }
    ADD_FAILURE() << "no key field for " << service;
    return nullptr;
}

// Matches the text as displayed, so the argument has to be in the language the dialog was opened
// in.
QCheckBox* checkbox_with_text(QWidget* root, const QString& text)
{
    for (auto* box : root->findChildren<QCheckBox*>()) {
        if (box->text() == text) {
            return box;
        }
    }
    ADD_FAILURE() << "no check box " << text.toStdString();
    return nullptr;
}

// Labels named "notice" are not unique; the one with the rate carries a true "currencyRate"
// property.
QLabel* rate_label(QWidget* root)
{
    for (auto* label : root->findChildren<QLabel*>(QStringLiteral("notice"))) {
        if (label->property("currencyRate").toBool()) {
            return label;
        }
    }
    ADD_FAILURE() << "no rate label";
    return nullptr;
}

// Every text the dialog shows or holds in a widget.
QStringList visible_texts(QWidget* root)
{
    QStringList texts {root->windowTitle()};
    for (auto* widget : root->findChildren<QWidget*>()) {
        texts << widget->toolTip();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts << button->text();
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // Both forms are taken: text() is the real content even when the echo mode masks it,
            // displayText() is what is painted.
            texts << field->text() << field->placeholderText() << field->displayText();
        }
    }
    return texts;
}

// Selects by the item's data, because the item's text may be translated. The change goes through
// setCurrentIndex(), so the dialog's handlers for a changed index run as they do for a user's
// choice. A failed ASSERT leaves only this helper, not the calling test.
void select_data(QComboBox* combo, const QString& data)
{
    ASSERT_NE(combo, nullptr);
    const int index = combo->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    combo->setCurrentIndex(index);
}

// Resets the shared converter before and after each test, so rates fetched by one test cannot
// reach the next. The language goes back to Russian because a saved or stored "en" would otherwise
// outlast the test, and the lookups by text expect Russian.
class SettingsDialogTest : public ::testing::Test
{
protected:
    SettingsDialogTest() { DisplayCurrencyConverter::shared().reset_for_tests(); }
    ~SettingsDialogTest() override
    {
        DisplayCurrencyConverter::shared().reset_for_tests();
        set_language("ru");
    }

    // Rates are units per one euro: 100 EUR is 125 USD, 4500 UAH or 9000 RUB. Call it before
    // opening the dialog, which shows converted amounts from the start.
    void serve_rates()
    {
        harness.server()
            .on("GET", "/v2/exchange-rates")
            .respond_json(
                {{"data", {{"currency", "EUR"}, {"rates", {{"USD", "1.25"}, {"UAH", "45"}, {"RUB", "90"}}}}}});
    }

    SettingsDialog& open_dialog() { return harness.show_window<SettingsDialog>(); }

    // For saves that must succeed. A test that expects a refusal clicks the button itself, since
    // the dialog then stays open.
    void save(SettingsDialog& dialog)
    {
        click(find_child<QPushButton>(&dialog, QStringLiteral("saveButton")));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }

    GuiHarness harness;
};

// Parsing throws on a missing, empty or malformed file, which fails the test at that point.
json read_settings()
{
    return json::parse(file_text(settings_file()));
}

// Edits the settings read before the dialog opened into the expected result and compares the whole
// object, so a change to a key that nobody touched fails as well as a missing edit.
TEST_F(SettingsDialogTest, SavingWritesOneChangePerTabWithinItsBoundsAndKeepsTheRest)
{
    harness.store_settings({{"case_batch_quantity", 9995},
                            {"minimum_profit", 4.5},
                            {"market_browser_profile", "Profile 2"},
                            {"skinstrack_quota_remaining", 7}});
    json expected = read_settings();
    auto& dialog = open_dialog();

    select_data(find_child<QComboBox>(&dialog, QStringLiteral("language_combo")), QStringLiteral("en"));
    select_data(find_child<QComboBox>(&dialog, QStringLiteral("interface_theme_combo")),
                QStringLiteral("vintrel_white"));
    checkbox_with_text(&dialog, QStringLiteral("Skinport"))->setChecked(false);
    select_data(find_child<QComboBox>(&dialog, QStringLiteral("market_browser_combo")), QStringLiteral("edge"));
    // A profile of nothing but spaces is saved as "Default"; it neither keeps "Profile 2" nor
    // stores the spaces.
    find_child<QComboBox>(&dialog, QStringLiteral("market_browser_profile_combo"))->setEditText(QStringLiteral("  "));
    // The second address field is CSFloat's. Blanking it removes the market's entry from
    // market_urls, rather than storing an empty address.
    auto* page = dialog.findChildren<QLineEdit*>(QStringLiteral("marketUrlInput")).at(1);
    page->setText(QStringLiteral("   "));
    checkbox_with_text(&dialog, QStringLiteral("Агенты"))->setChecked(false);
    // "+" stops at the upper bound, though less than a step remains.
    auto* quantity = find_child<QSpinBox>(&dialog, QStringLiteral("case_batch_quantity_input"));
    auto* plus = button_with_text(quantity->parentWidget(), QStringLiteral("+"));
    // The page is made current, and so visible, before its buttons are clicked. The setters used
    // on the other pages do not need that.
    dialog.findChild<QTabWidget*>()->setCurrentIndex(6);
    click(plus);
    click(plus);
    // Both the percent and the tick are changed, to show that a row switched off still saves its
    // new percent.
    dialog.formula_rows().at(0).percent->setValue(10.0);
    dialog.formula_rows().at(0).enabled->setChecked(false);
    find_child<QCheckBox>(&dialog, QStringLiteral("use_direct_steam_checkbox"))->setChecked(false);
    save(dialog);

    expected["language"] = "en";
    expected["interface_theme"] = "vintrel_white";
    expected["enabled_markets"] = json::array({"Market CSGO"});
    expected["market_urls"].erase("CSFloat");
    expected["market_browser"] = "edge";
    expected["market_browser_profile"] = "Default";
    expected["enabled_categories"]
        = json::array({"Кейсы", "Скины", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки"});
    // No control was touched for this flag. It is false here and true in the selection test below,
    // where a StatTrak™ item is selected.
    expected["include_stattrak"] = false;
    expected["use_direct_steam"] = false;
    expected["formula_items"][0]["percent"] = 10.0;
    expected["formula_items"][0]["enabled"] = false;
    // The first row's percent is also written under this older-style single key, so the two have
    // to change together.
    expected["formula_steam_fee"] = 10.0;
    // Two clicks from 9995 end at 10000, not beyond it.
    expected["case_batch_quantity"] = 10000;
    // Case names are written in code point order.
    std::sort(expected["selected_cases"].begin(), expected["selected_cases"].end());
    EXPECT_EQ(read_settings(), expected);
    // The stored key order is the file format's.
    const auto text = file_text(settings_file());
    // The parsed objects compare equal whatever order their keys had in the file, so the order is
    // checked by position in the raw text.
    EXPECT_LT(text.find("\"language\""), text.find("\"display_currency\""));
    EXPECT_LT(text.find("\"case_batch_price_buffer\""), text.find("\"skinstrack_quota_remaining\""));
}

// Makes the same edits twice and leaves once by the button and once by Escape. Both a setting and
// a key are changed, because they go to different files and neither may be written.
TEST_F(SettingsDialogTest, CancelAndEscapeWriteNothingAndReturnDoesNotSave)
{
    harness.store_settings({{"interface_theme", "vintrel_dark"}});
    const std::string before = file_text(settings_file());
    for (const bool escape : {false, true}) {
        auto& dialog = open_dialog();
        select_data(find_child<QComboBox>(&dialog, QStringLiteral("interface_theme_combo")),
                    QStringLiteral("vintrel_white"));
        auto* field = key_field(&dialog, CSFLOAT_API_KEY);
        dialog.findChild<QTabWidget*>()->setCurrentIndex(3);
        field->setFocus();
        test::type_text(field, QString::fromUtf8(SECRET));
        // In a QDialog, Return inside a line edit normally presses the default button, so a user
        // ending a pasted key with Return could save by accident.
        test::press_key(field, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << "Return saved the dialog";
        if (escape) {
            test::press_key(field, Qt::Key_Escape);
        } else {
            click(find_child<QPushButton>(&dialog, QStringLiteral("cancelButton")));
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(file_text(settings_file()), before);
    // No key was stored before, so even an empty key file would mean that the typed key had set
    // off a write.
    EXPECT_FALSE(std::filesystem::exists(api_keys_file()));
}

// Types one key among stored ones and then looks for it in the widgets, both output streams, the
// key file, the settings and the log. It also covers the three things a save can do to a key:
// store a typed one, keep an untouched one and remove one on request.
TEST_F(SettingsDialogTest, TypedKeysAreStoredButNeverShownWrittenOrLogged)
{
    save_api_keys({{"CS.MONEY", SecretString("retired-key-1")},
                   {WAXPEER_API_KEY, SecretString("waxpeer-stored-key")},
                   {SHADOWPAY_API_KEY, SecretString("shadowpay-stored-key")}});
    std::ostringstream captured;
    // Both streams write into a local buffer from here until they are restored near the end.
    // Nothing in between may return early, such as an ASSERT in this body, or they would be left
    // pointing at a destroyed buffer.
    auto* old_cerr = std::cerr.rdbuf(captured.rdbuf());
    auto* old_cout = std::cout.rdbuf(captured.rdbuf());
    {
        auto& dialog = open_dialog();
        auto* field = key_field(&dialog, CSFLOAT_API_KEY);
        dialog.findChild<QTabWidget*>()->setCurrentIndex(3);
        field->setFocus();
        test::type_text(field, QString::fromUtf8(SECRET));
        // A stored key is not in its field, only said to be there.
        auto* stored = key_field(&dialog, WAXPEER_API_KEY);
        EXPECT_TRUE(stored->text().isEmpty());
        EXPECT_FALSE(stored->placeholderText().contains(QStringLiteral("waxpeer-stored-key")));
        // Removing a stored key is a click of its own.
        auto* shadowpay = key_field(&dialog, SHADOWPAY_API_KEY);
        // Searched for below the field's own parent, so that the button found belongs to this key.
        click(button_with_text(shadowpay->parentWidget(), QStringLiteral("Удалить ключ")));
        save(dialog);
    }
    auto keys = load_api_keys();
    EXPECT_EQ(keys[CSFLOAT_API_KEY], std::string_view(SECRET));
    EXPECT_EQ(keys[WAXPEER_API_KEY], std::string_view("waxpeer-stored-key")) << "an untouched field keeps its key";
    EXPECT_EQ(keys.count(SHADOWPAY_API_KEY), 0u);
    // The retired entry is gone after the save too, though nobody clicked to remove it.
    EXPECT_EQ(keys.count("CS.MONEY"), 0u);
    EXPECT_EQ(file_text(api_keys_file()).find(SECRET), std::string::npos) << "the key file is encrypted";

    auto& reopened = open_dialog();
    auto* field = key_field(&reopened, CSFLOAT_API_KEY);
    EXPECT_TRUE(field->text().isEmpty());
    // Showing keys reveals only what was typed in this dialog; the field of a stored key is empty,
    // so there is nothing to unmask.
    reopened.findChild<QCheckBox*>(QStringLiteral("show_api_keys_checkbox"))->setChecked(true);
    for (const auto& text : visible_texts(&reopened)) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(SECRET))) << text.toStdString();
    }
    const auto statuses = reopened.findChildren<QLabel*>(QStringLiteral("apiStatus"));
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("● СОХРАНЁН") && label->property("state") == QStringLiteral("saved");
    }));
    // Saves once more with the key's field empty. An empty field means "unchanged", not "remove",
    // so the key must still load afterwards.
    save(reopened);
    std::cerr.rdbuf(old_cerr);
    std::cout.rdbuf(old_cout);
    EXPECT_EQ(load_api_keys()[CSFLOAT_API_KEY], std::string_view(SECRET));
    EXPECT_EQ(captured.str().find(SECRET), std::string::npos);
    EXPECT_EQ(file_text(settings_file()).find(SECRET), std::string::npos);
    if (std::filesystem::exists(log_file())) {
        EXPECT_EQ(file_text(log_file()).find(SECRET), std::string::npos);
    }
}

// Covers both paths over a damaged key file: with no key touched the settings are saved and the
// file is left alone, with a key typed the whole save is refused. The file is compared byte for
// byte after each.
TEST_F(SettingsDialogTest, AnUnreadableKeyFileIsReportedAndNeverOverwritten)
{
    harness.data().write("api_keys.dpapi", "not a key file at all");
    const std::string keys_before = file_text(api_keys_file());
    auto& dialog = open_dialog();
    const auto problem = api_key_file_problem();
    ASSERT_TRUE(problem.has_value());
    const QString message = QString::fromStdString(problem->message());
    EXPECT_TRUE(visible_texts(&dialog).contains(message));

    // Settings still save while no key is touched.
    select_data(find_child<QComboBox>(&dialog, QStringLiteral("interface_theme_combo")),
                QStringLiteral("vintrel_dark"));
    save(dialog);
    EXPECT_EQ(read_settings()["interface_theme"], "vintrel_dark");
    EXPECT_EQ(file_text(api_keys_file()), keys_before);

    // A typed key cannot be stored there: the store's message is shown and the save stops.
    auto& again = open_dialog();
    key_field(&again, CSFLOAT_API_KEY)->setText(QString::fromUtf8(SECRET));
    select_data(find_child<QComboBox>(&again, QStringLiteral("interface_theme_combo")),
                QStringLiteral("vintrel_white"));
    QString box_text;
    // Armed before the click, because the message box runs its own event loop and something has to
    // close it from within.
    auto driver = on_next_modal([&box_text](QWidget* box) {
        box_text = static_cast<QMessageBox*>(box)->text();
        static_cast<QMessageBox*>(box)->accept();
    });
    click(find_child<QPushButton>(&again, QStringLiteral("saveButton")));
    EXPECT_TRUE(wait_until([&] { return driver->ran() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(box_text.contains(message)) << box_text.toStdString();
    EXPECT_FALSE(box_text.contains(QString::fromUtf8(SECRET)));
    // The dialog stays open after the refusal, so the user's other edits are not lost.
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(file_text(api_keys_file()), keys_before);
    // The white theme chosen together with the key was not written: a key that cannot be stored
    // holds back the settings too.
    EXPECT_EQ(read_settings()["interface_theme"], "vintrel_dark");
}

// The budget is stored in euros and only displayed in the chosen currency. Repeated conversion of
// the rounded display would drift, so the exact stored value has to survive any number of switches
// as long as the field itself is not edited.
TEST_F(SettingsDialogTest, AnUntouchedBudgetKeepsItsEuroValueThroughCurrencyChanges)
{
    serve_rates();
    harness.store_settings({{"display_currency", "RUB"}, {"case_batch_budget", 123.45}});
    auto& dialog = open_dialog();
    auto* budget = find_child<QDoubleSpinBox>(&dialog, QStringLiteral("case_batch_budget_input"));
    // 123.45 EUR × 90 = 11110.5 RUB.
    EXPECT_DOUBLE_EQ(budget->value(), 11110.5);
    EXPECT_EQ(budget->suffix(), QStringLiteral(" ₽"));
    auto* rate = rate_label(&dialog);
    EXPECT_EQ(
        rate->text(),
        QStringLiteral(
            "1 EUR = 90.000000 ₽ (RUB). Источник: Coinbase; курс кэшируется на этом "
            "компьютере."));

    auto* currency = find_child<QComboBox>(&dialog, QStringLiteral("display_currency_combo"));
    select_data(currency, QStringLiteral("USD"));
    // 123.45 × 1.25 = 154.3125, shown with two decimals. Dividing the shown 154.31 by 1.25 would
    // give 123.448, not the stored value.
    EXPECT_DOUBLE_EQ(budget->value(), 154.31);
    select_data(currency, QStringLiteral("EUR"));
    EXPECT_DOUBLE_EQ(budget->value(), 123.45);
    // Ends on dollars on purpose, so that the save happens while the field shows a rounded amount.
    select_data(currency, QStringLiteral("USD"));
    save(dialog);
    EXPECT_EQ(read_settings()["case_batch_budget"], 123.45);
    EXPECT_EQ(read_settings()["display_currency"], "USD");
}

// The counterpart of the test above: once the field is edited, its value counts and is taken as
// dollars, so 1000 / 1.25 = 800 EUR is saved.
TEST_F(SettingsDialogTest, AnEditedBudgetIsConvertedIntoEurosOnSave)
{
    serve_rates();
    harness.store_settings({{"display_currency", "USD"}});
    auto& dialog = open_dialog();
    find_child<QDoubleSpinBox>(&dialog, QStringLiteral("case_batch_budget_input"))->setValue(1000.0);
    save(dialog);
    EXPECT_EQ(read_settings()["case_batch_budget"], 800.0);
}

// No rates are served here. Choosing the hryvnia has to put the combo box back to the euro and
// leave amount and suffix alone; otherwise 50 EUR would be relabelled as 50 UAH.
TEST_F(SettingsDialogTest, ACurrencyWithoutARateIsRefusedAndNothingChanges)
{
    harness.store_settings({{"case_batch_budget", 50.0}});
    auto& dialog = open_dialog();
    auto* currency = find_child<QComboBox>(&dialog, QStringLiteral("display_currency_combo"));
    auto* budget = find_child<QDoubleSpinBox>(&dialog, QStringLiteral("case_batch_budget_input"));
    select_data(currency, QStringLiteral("UAH"));
    EXPECT_EQ(currency->currentData().toString(), QStringLiteral("EUR"));
    EXPECT_EQ(budget->suffix(), QStringLiteral(" €"));
    EXPECT_DOUBLE_EQ(budget->value(), 50.0);
    EXPECT_TRUE(rate_label(&dialog)->text().startsWith(QStringLiteral("Курс недоступен: ")));
}

TEST_F(SettingsDialogTest, FormulaRowsAreAddedNamedAndRemovedWithinTheLimit)
{
    auto& dialog = open_dialog();
    dialog.findChild<QTabWidget*>()->setCurrentIndex(7);
    click(button_with_text(&dialog, QStringLiteral("+ Добавить пункт")));
    // Four rows are there from the start, so the added one is the fifth, at index 4.
    ASSERT_EQ(dialog.formula_rows().size(), 5u);
    const auto& added = dialog.formula_rows().back();
    EXPECT_EQ(added.name->text(), QStringLiteral("Новый пункт"));
    EXPECT_DOUBLE_EQ(added.percent->value(), 0.0);
    EXPECT_TRUE(added.enabled->isChecked());
    // A blank name is replaced by the row's position counted from one, so index 2 becomes "Пункт
    // 3". The id stays as it was, which keeps the row's identity apart from its name.
    dialog.formula_rows().at(2).name->setText(QStringLiteral("  "));
    const auto items = dialog.collect_formula_items();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^custom_[0-9a-f]{32}$"))
                    .match(QString::fromStdString(items[4]["id"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(items[2]["name"], "Пункт 3");
    EXPECT_EQ(items[2]["id"], "market_sale_fee");

    // Calls the dialog's method directly, up to the limit of 50 rows. The call after the loop is
    // the first one to be refused.
    while (dialog.formula_rows().size() < 50) {
        dialog.add_formula_row();
    }
    QString limit_title;
    // The driver closes the warning from inside add_formula_row(), which is why the title can be
    // checked as soon as that call returns.
    auto driver = on_next_modal([&limit_title](QWidget* box) {
        limit_title = box->windowTitle();
        static_cast<QMessageBox*>(box)->accept();
    });
    dialog.add_formula_row();
    EXPECT_EQ(limit_title, QStringLiteral("Лимит пунктов"));
    EXPECT_EQ(dialog.formula_rows().size(), 50u);

    while (!dialog.formula_rows().empty()) {
        dialog.remove_formula_row(dialog.formula_rows().back().widget);
    }
    save(dialog);
    const auto saved = read_settings();
    // An emptied formula is saved as an empty list; the default rows are not put back.
    EXPECT_EQ(saved["formula_items"], json::array());
    // With its row removed, the withdrawal fee is switched off by the flag, while its number is
    // still written.
    EXPECT_EQ(saved["formula_include_withdrawal"], false);
    EXPECT_EQ(saved["formula_withdrawal_fee"], 2.0);
}

// Opens one selection and cancels it, opens another and accepts it, then checks the saved result.
// The stored items include a knife although only "Скины" is enabled, which sets up the check that
// accepting ticks the knives.
TEST_F(SettingsDialogTest, SelectionDialogsChangeTheWorkingCopiesOnlyWhenAccepted)
{
    harness.store_settings(
        {{"selected_market_items", {"★ Karambit | Doppler (Factory New)", "StatTrak™ AK-47 | Redline (Field-Tested)"}},
         {"selected_cases", {"Kilowatt Case", "Revolution Case"}},
         {"manual_case_prices", {{"Kilowatt Case", 0.9}}},
         {"enabled_categories", {"Скины"}}});
    auto& dialog = open_dialog();
    dialog.findChild<QTabWidget*>()->setCurrentIndex(5);
    auto* cases = find_child<QPushButton>(&dialog, QStringLiteral("case_selection_button"));
    EXPECT_EQ(cases->text(), QStringLiteral("Выбрать кейсы: 2 • с ценой: 1 • ручные цены"));

    // Ticking "Кейсы" opens the case selection; cancelling it keeps the tick.
    auto cancel = on_next_modal([](QWidget* box) { static_cast<QDialog*>(box)->reject(); });
    auto* cases_box = checkbox_with_text(&dialog, QStringLiteral("Кейсы"));
    // Clicks near the left edge, where the indicator is. A check box reacts only on its indicator
    // and text, so the middle of a wide one may miss.
    click(cases_box, QPoint(8, cases_box->height() / 2));
    EXPECT_TRUE(wait_until([&] { return cancel->ran() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(checkbox_with_text(&dialog, QStringLiteral("Кейсы"))->isChecked());

    auto* knives = checkbox_with_text(&dialog, QStringLiteral("Ножи"));
    EXPECT_FALSE(knives->isChecked());
    auto accept = on_next_modal([](QWidget* box) { static_cast<QDialog*>(box)->accept(); });
    // The stored Karambit is the selected knife. Accepting without a change is enough to tick the
    // category.
    dialog.open_item_selector("Ножи");
    EXPECT_TRUE(accept->ran());
    EXPECT_TRUE(knives->isChecked()) << "a category with selected items is ticked";
    save(dialog);
    const auto saved = read_settings();
    EXPECT_EQ(saved["include_stattrak"], true);
    // Categories are saved in a fixed order, not in the order of ticking: "Скины" was enabled
    // first, yet "Кейсы" leads, as in the list of the first test.
    EXPECT_EQ(saved["enabled_categories"], json::array({"Кейсы", "Скины", "Ножи"}));
    EXPECT_EQ(saved["selected_cases"], json::array({"Kilowatt Case", "Revolution Case"}));
}

// A remembered count is valid only for the key it was recorded with. The record is seeded with the
// stored key's id, so typing another key makes the count unknown, and clearing the field falls
// back to the stored key and its 12.
TEST_F(SettingsDialogTest, QuotaButtonShowsTheCountOfTheTypedKey)
{
    save_api_keys({{SKINSTRACK_API_KEY, SecretString("skinstrack-key-1")}});
    harness.store_settings({{"skinstrack_quota_remaining", 12},
                            {"skinstrack_quota_month", skinstrack_quota_month()},
                            {"skinstrack_quota_key_id", skinstrack_key_id("skinstrack-key-1")}});
    auto& dialog = open_dialog();
    auto* button = button_with_action(&dialog, "refresh_skinstrack");
    EXPECT_TRUE(button->text().endsWith(QStringLiteral(": 12"))) << button->text().toStdString();
    key_field(&dialog, SKINSTRACK_API_KEY)->setText(QStringLiteral("another-key"));
    EXPECT_TRUE(button->text().endsWith(QStringLiteral(": неизвестно"))) << button->text().toStdString();
    key_field(&dialog, SKINSTRACK_API_KEY)->clear();
    EXPECT_TRUE(button->text().endsWith(QStringLiteral(": 12")));
}

// A 429 reply is recorded as a count of zero, and written at once rather than on save. The
// server's count is a fact about the key, not an edit, so cancelling the dialog must not undo it.
TEST_F(SettingsDialogTest, ARefusedReloadRecordsTheServersCountAtOnceEvenWhenCancelled)
{
    harness.server().on("GET", "/v2/free/items").respond(429, R"({"error":"limit"})");
    auto& dialog = open_dialog();
    dialog.findChild<QTabWidget*>()->setCurrentIndex(3);
    key_field(&dialog, SKINSTRACK_API_KEY)->setText(QStringLiteral("free-key-7"));
    auto* button = button_with_action(&dialog, "refresh_skinstrack");

    QString failure;
    // Declared outside the callback that fills it, so that the second driver lives on after the
    // question box has closed.
    std::unique_ptr<test::ModalDriver> failure_box;
    // Two boxes follow each other and a driver handles one. The second is therefore armed inside
    // the first one's callback, before Yes is clicked and the request starts.
    auto confirm = on_next_modal([&](QWidget* box) {
        // The critical box comes once the worker is done.
        failure_box = on_next_modal(
            [&failure](QWidget* next) {
                failure = next->windowTitle();
                static_cast<QMessageBox*>(next)->accept();
            },
            30000);
        auto* question = static_cast<QMessageBox*>(box);
        click(question->button(QMessageBox::Yes));
    });
    click(button);
    ASSERT_TRUE(wait_until([&] { return !failure.isEmpty(); }, 30000));
    EXPECT_EQ(failure, QStringLiteral("Skinstrack не обновлён"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->text().endsWith(QStringLiteral(": 0"))) << button->text().toStdString();
    click(find_child<QPushButton>(&dialog, QStringLiteral("cancelButton")));
    const auto saved = read_settings();
    EXPECT_EQ(saved["skinstrack_quota_remaining"], 0);
    // The count is tied to the id of the typed key, even though cancelling meant that the key
    // itself was not saved.
    EXPECT_EQ(saved["skinstrack_quota_key_id"], skinstrack_key_id("free-key-7"));
    EXPECT_EQ(saved["skinstrack_quota_month"], skinstrack_quota_month());
}

// The reply is held for 0.6 seconds while a 20 ms timer counts on the window's thread. About 30
// ticks fit into that time, so asking for more than 10 leaves room for a slow machine but fails if
// the checks block the window.
TEST_F(SettingsDialogTest, ConnectionChecksReportStatusesWhileTheWindowKeepsWorking)
{
    harness.server().on("GET", "/api/v1/listings").delay(0.6).respond_json(json::array({{{"id", "1"}}}));
    auto& dialog = open_dialog();
    dialog.findChild<QTabWidget*>()->setCurrentIndex(3);
    key_field(&dialog, CSFLOAT_API_KEY)->setText(QString::fromUtf8(SECRET));
    auto* button = button_with_action(&dialog, "test_all_apis");

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QString lines;
    auto driver = on_next_modal(
        [&lines](QWidget* box) {
            lines = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        },
        60000);
    click(button);
    // Checked straight after the click: the click has returned while the checks still run, and the
    // disabled button prevents a second start.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(dialog.connection_tests_running());
    // Waits for both the closed result box and the end of the checks, so the button and status
    // labels are in their final state below.
    ASSERT_TRUE(wait_until([&] { return driver->ran() && !dialog.connection_tests_running(); }, 60000));
    EXPECT_GT(ticks, 10) << "the window's own events kept running";
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Проверить все подключения"));
    EXPECT_TRUE(lines.contains(QStringLiteral("CSFloat"))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QString::fromUtf8(SECRET)));
    const auto statuses = dialog.findChildren<QLabel*>(QStringLiteral("apiStatus"));
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [](QLabel* label) { return label->property("state") == QStringLiteral("connected"); }));
}

// The server holds its reply back for two seconds, so the checks are still under way when the
// dialog is rejected. Afterwards none may count as running.
TEST_F(SettingsDialogTest, ClosingDuringTheChecksReturnsAtOnce)
{
    harness.server().on("GET", "/api/v1/listings").delay(2.0).respond_json(json::array());
    // A guarded pointer, which turns null instead of dangling should the dialog be destroyed.
    QPointer<SettingsDialog> dialog = &open_dialog();
    key_field(dialog, CSFLOAT_API_KEY)->setText(QString::fromUtf8(SECRET));
    dialog->test_all_apis();
    ASSERT_TRUE(dialog->connection_tests_running());
    QElapsedTimer timer;
    timer.start();
    dialog->reject();
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_FALSE(dialog->connection_tests_running());
    // Whatever the worker still reports goes nowhere.
    QTest::qWait(200);
}

// Adds a formula row first, so that the texts of a new row are searched along with those of the
// tabs. The stored key brings in the texts for a saved key as well.
TEST_F(SettingsDialogTest, EveryTabIsTranslatedInEnglish)
{
    harness.store_settings({{"language", "en"}});
    save_api_keys({{CSFLOAT_API_KEY, SecretString("stored-key")}});
    auto& dialog = open_dialog();
    dialog.add_formula_row();
    test::expect_no_untranslated_text(&dialog);
    EXPECT_EQ(dialog.formula_rows().front().name->text(), QStringLiteral("Steam fee"));
    const auto* locked = find_child<QComboBox>(&dialog, QStringLiteral("display_currency_combo"));
    // The currency names are an exception and stay in Russian in the English dialog.
    EXPECT_EQ(locked->itemText(0), QStringLiteral("EUR — евро (€)"));
}

} // namespace
} // namespace vintrel
