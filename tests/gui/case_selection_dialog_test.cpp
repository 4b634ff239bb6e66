/*
 * Drives the case selection dialog as a user would and reads back what it returns: checked cases,
 * prices in euros and the summary line. A CaseSelectionState goes in, the cards on the tabs are
 * edited or filtered, and the accessors give the result. Most tests display EUR, the currency the
 * prices are stored in. The picture test adds a local server and the picture cache, and the
 * language tests rely on the fixture to switch back to Russian.
 */
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include "currency/display_currency.h"
#include "dialogs/case_selection_dialog.h"
#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "shell/i18n.h"
#include "storage/case_catalog.h"
#include "storage/picture_cache.h"

namespace vintrel {
namespace {

using test::GuiHarness;

// Encodes a small image in memory, so the server can answer with a real PNG that the dialog is
// able to decode.
QByteArray png_bytes(QColor color = Qt::red)
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class CaseSelectionDialogTest : public ::testing::Test
{
protected:
    ~CaseSelectionDialogTest() override { set_language("ru"); }

    CaseSelectionDialog& open(const CaseSelectionState& state)
    {
        // A dialog without a usable rate reports failure() and does not open; checking it here
        // shows that cause before later expectations fail on missing content.
        auto& dialog = harness.show_window<CaseSelectionDialog>(state);
        EXPECT_FALSE(dialog.failure());
        return dialog;
    }

    static const CaseCard& card(const CaseSelectionDialog& dialog, const std::string& name)
    {
        for (const auto& card : dialog.cards()) {
            if (card.name == name) {
                return card;
            }
        }
        // Throws instead of returning nothing, so a wrong name ends the test with the name in the
        // message.
        throw std::runtime_error("no card " + name);
    }

    GuiHarness harness;
};

TEST_F(CaseSelectionDialogTest, ReturnsCheckedCasesInTabOrderAndPricesInEuros)
{
    CaseSelectionState state;
    // "Not A Case" is not in the catalogue and Recoil Case has a negative price; both must be gone
    // from the result. Gamma Case is listed first here, but the result follows the tabs.
    state.selected_cases = {"Gamma Case", "Kilowatt Case", "Fever Case", "Not A Case"};
    state.manual_prices = {{"Gamma Case", 1.23456789},
                           {"Kilowatt Case", 2.0},
                           {"Fever Case", 3.5},
                           {"Recoil Case", -4.0},
                           {"Not A Case", 9.0}};
    state.use_manual_prices = true;
    state.display_currency = "EUR";
    auto& dialog = open(state);

    // Untouched: the stored euros exactly, although the field shows two decimals.
    EXPECT_EQ(card(dialog, "Gamma Case").price_input->value(), 1.23);
    // Typed with a decimal comma.
    auto* kilowatt = card(dialog, "Kilowatt Case").price_input;
    // Selecting the old text first makes the typed text replace it, and Return commits it: "1,5"
    // becomes 1.5.
    kilowatt->setFocus();
    kilowatt->selectAll();
    test::type_text(kilowatt, "1,5");
    test::press_key(kilowatt, Qt::Key_Return);
    // A field set to 0 drops the price, though the case stays checked.
    card(dialog, "Fever Case").price_input->setValue(0.0);

    EXPECT_EQ(dialog.selected_cases(), (std::vector<std::string> {"Kilowatt Case", "Fever Case", "Gamma Case"}));
    // Gamma Case shows 1.23 but was not edited, so 1.23456789 comes back whole. Reading the field
    // instead would lose the other digits at every opening of the dialog.
    EXPECT_EQ(dialog.manual_prices(),
              (std::map<std::string, double> {{"Gamma Case", 1.23456789}, {"Kilowatt Case", 1.5}}));
    EXPECT_TRUE(dialog.use_manual_prices());
    EXPECT_FALSE(dialog.auto_fill_manual_prices());
    // Three of the 44 known cases are checked. Kilowatt Case and Gamma Case have a price and Fever
    // Case was set to 0, which gives 2 with and 1 without; the unknown name is not counted.
    EXPECT_EQ(dialog.summary_text(), "Выбрано: 3 из 44  •  с ценой: 2  •  без цены: 1  •  режим: ручные цены");
}

TEST_F(CaseSelectionDialogTest, WheelScrollsThePageAndNeverChangesAPrice)
{
    CaseSelectionState state;
    state.manual_prices = {{"Chroma 2 Case", 5.0}};
    state.display_currency = "EUR";
    auto& dialog = open(state);
    auto* tabs = test::find_child<QTabWidget>(&dialog, "caseTabs");
    // The last tab holds 25 cases, enough to need a scroll bar. Its range is known once the page
    // has been laid out, hence the processEvents call.
    tabs->setCurrentIndex(3);
    QApplication::processEvents();
    auto* field = card(dialog, "Chroma 2 Case").price_input;
    auto* scroll = qobject_cast<QScrollArea*>(tabs->currentWidget()->findChild<QScrollArea*>());
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // A focused spin box normally takes the wheel as a change of value, so focus makes this the
    // hard case.
    field->setFocus();

    const QPoint at = field->rect().center();
    QWheelEvent down(at, field->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // As the window system delivers it: only such a wheel event travels on to the
    // parents when the field passes it.
    QSpontaneKeyEvent::setSpontaneous(&down);
    QApplication::sendEvent(field, &down);

    EXPECT_EQ(field->value(), 5.0);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(CaseSelectionDialogTest, TypingIntoTheNoPriceTextReplacesIt)
{
    CaseSelectionState state;
    state.display_currency = "EUR";
    auto& dialog = open(state);
    auto* field = card(dialog, "Dreams & Nightmares Case").price_input;
    EXPECT_EQ(field->text(), "Цена не указана €");
    // The ampersand is shown, not taken for a shortcut mark.
    EXPECT_EQ(card(dialog, "Dreams & Nightmares Case").checkbox->text(), "Dreams && Nightmares Case");

    // The click puts the cursor into the text shown for no price. If the typed 2 were merely
    // inserted there, the field would not read as a number.
    test::click(field);
    test::type_text(field, "2");
    test::press_key(field, Qt::Key_Return);

    EXPECT_EQ(field->value(), 2.0);
    EXPECT_EQ(field->text(), "2.00 €");
}

TEST_F(CaseSelectionDialogTest, FilterCountsPerTabAndMovesToATabWithAMatch)
{
    CaseSelectionState state;
    state.selected_cases = {"Gamma Case", "Kilowatt Case"};
    state.manual_prices = {{"Kilowatt Case", 1.0}};
    state.display_currency = "EUR";
    auto& dialog = open(state);
    auto* tabs = test::find_child<QTabWidget>(&dialog, "caseTabs");
    EXPECT_EQ(tabs->tabText(0), "Активный (5)");
    EXPECT_EQ(tabs->tabToolTip(0), "Кейсы активного пула");

    // Upper case still matches. The fifth tab-independent fact to keep in mind is the count: Gamma
    // Case and Gamma 2 Case give 2 of 25 on the last tab, while tabs without a match are disabled
    // and the current one moves on.
    test::type_text(test::find_child<QLineEdit>(&dialog, "caseSearch"), "GAMMA");
    EXPECT_EQ(tabs->tabText(0), "Активный (0/5)");
    EXPECT_EQ(tabs->tabText(3), "Старые (2/25)");
    EXPECT_FALSE(tabs->isTabEnabled(0));
    EXPECT_FALSE(tabs->isTabEnabled(2));
    EXPECT_EQ(tabs->currentIndex(), 3);
    // isHidden reports the card's own state. isVisible would also depend on which tab page is in
    // front.
    EXPECT_FALSE(card(dialog, "Gamma 2 Case").widget->isHidden());
    EXPECT_TRUE(card(dialog, "Chroma Case").widget->isHidden());

    test::find_child<QLineEdit>(&dialog, "caseSearch")->clear();
    EXPECT_EQ(tabs->tabText(3), "Старые (25)");
    EXPECT_TRUE(tabs->isTabEnabled(0));

    // Checked and without a price: only Gamma Case.
    test::click(test::find_child<QPushButton>(&dialog, "onlySelectedCases"));
    // The two filters combine: Kilowatt Case is checked but has a price, so its tab shows 0 of 5,
    // and Gamma Case alone is left of the 25.
    test::click(test::find_child<QPushButton>(&dialog, "casesWithoutPrice"));
    EXPECT_EQ(tabs->tabText(0), "Активный (0/5)");
    EXPECT_EQ(tabs->tabText(3), "Старые (1/25)");
    EXPECT_FALSE(card(dialog, "Gamma Case").widget->isHidden());
    EXPECT_TRUE(card(dialog, "Gamma 2 Case").widget->isHidden());
}

TEST_F(CaseSelectionDialogTest, BulkActionsAndRemovingUnpricedCases)
{
    CaseSelectionState state;
    state.manual_prices = {{"Revolution Case", 0.9}, {"Clutch Case", 0.3}};
    state.display_currency = "EUR";
    auto& dialog = open(state);

    // All 44 are checked and two have a price, so 42 are without one. Removing those unchecks them
    // and leaves the two priced cases.
    test::click(test::find_child<QPushButton>(&dialog, "selectAllCases"));
    EXPECT_EQ(dialog.selected_cases().size(), CASE_NAMES.size());
    EXPECT_EQ(dialog.summary_text(), "Выбрано: 44 из 44  •  с ценой: 2  •  без цены: 42  •  режим: Steam/reference");

    test::click(test::find_child<QPushButton>(&dialog, "removeUnpricedCases"));
    EXPECT_EQ(dialog.selected_cases(), (std::vector<std::string> {"Revolution Case", "Clutch Case"}));
    EXPECT_EQ(dialog.summary_text(), "Выбрано: 2 из 44  •  с ценой: 2  •  без цены: 0  •  режим: Steam/reference");

    test::click(test::find_child<QPushButton>(&dialog, "selectNoCases"));
    EXPECT_TRUE(dialog.selected_cases().empty());
}

TEST_F(CaseSelectionDialogTest, CasePictureWithoutAssetComesThroughTheCacheAndLoader)
{
    const std::string name = "Kilowatt Case";
    // A picture file shipped for this case would make the server and cache below pointless.
    ASSERT_FALSE(std::filesystem::exists(case_image_path(name)));
    const std::string link(case_image_link(name));
    // The server matches on the path, so the host is cut off the link.
    const std::string path = link.substr(std::string("https://community.akamai.steamstatic.com").size());
    const QByteArray picture = png_bytes();
    // The answer must be in place before the dialog opens, since opening it starts the loading.
    harness.server().on("GET", path).respond(200, picture.toStdString(), {{"Content-Type", "image/png"}});

    CaseSelectionState state;
    state.display_currency = "EUR";
    auto& dialog = open(state);
    QLabel* image = card(dialog, name).image;
    ASSERT_TRUE(test::wait_until([&] { return !image->pixmap().isNull(); }));
    EXPECT_EQ(read_picture_cache(link), picture.toStdString());
    // A case whose picture cannot be fetched keeps the text.
    EXPECT_EQ(card(dialog, "Fever Case").image->text(), "Нет изображения");

    // The next opening needs no request for it.
    harness.server().clear_requests();
    auto& again = open(state);
    // Checked without waiting: the cached picture must already be there when the dialog is shown.
    EXPECT_FALSE(card(again, name).image->pixmap().isNull());
    // Gives an unwanted request time to arrive before the check that there was none.
    QTest::qWait(50);
    EXPECT_TRUE(harness.server().requests_to(path).empty());
}

TEST_F(CaseSelectionDialogTest, WithoutARateForTheDisplayCurrencyTheDialogDoesNotOpen)
{
    // Coinbase answers 404 on loopback and no rates are known.
    DisplayCurrencyConverter::shared().reset_for_tests();
    CaseSelectionState state;
    state.selected_cases = {"Gamma Case"};
    state.display_currency = "USD";
    // Built directly, because open() expects a dialog that did not fail.
    CaseSelectionDialog dialog(state);
    ASSERT_TRUE(dialog.failure());
    // exec() must return at once. If the dialog opened, the call would wait for a user and the
    // test would hang.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // The converter is shared by the whole process, so it is reset again for the tests that
    // follow.
    DisplayCurrencyConverter::shared().reset_for_tests();
}

TEST_F(CaseSelectionDialogTest, EnglishInterfaceIsTranslatedWhileFiltering)
{
    set_language("en");
    CaseSelectionState state;
    state.display_currency = "EUR";
    auto& dialog = open(state);
    test::expect_no_untranslated_text(&dialog);
    auto* tabs = test::find_child<QTabWidget>(&dialog, "caseTabs");
    EXPECT_EQ(tabs->tabText(2), "Removed (9)");
    // Filtering rewrites the tab titles, so the texts are checked a second time afterwards.
    test::type_text(test::find_child<QLineEdit>(&dialog, "caseSearch"), "prisma");
    EXPECT_EQ(tabs->tabText(2), "Removed (2/9)");
    test::expect_no_untranslated_text(&dialog);
    // The range U+0400 to U+04FF is the Cyrillic block; one such letter means that part of the
    // summary stayed Russian.
    EXPECT_FALSE(dialog.summary_text().contains(QRegularExpression("[\\x{0400}-\\x{04FF}]")))
        << dialog.summary_text().toStdString();
}

} // namespace
} // namespace vintrel
