/*
 * Checks the window that details the deals found: its size for a screen, the summary above the
 * table, the rows and the opening of listings. The dialog takes a list of MarketListing and shows
 * either the standard form or, for deals marked as a market comparison, another set of captions
 * and columns. The fixture passes a callback that collects links in opened, so no browser starts.
 * Expected texts are Russian, which is why the destructor restores that language after the
 * translation test.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "shell/i18n.h"
#include "ui/deals_details_dialog.h"

namespace vintrel {
namespace {

using test::GuiHarness;

MarketListing listing(const std::string& name, const std::string& market, double margin,
                      const std::function<void(MarketListing&)>& edit = {})
{
    // A complete batch of 10 bought at 10.00 each for 100.00, with a profit of 10.00. The edit
    // runs last, so it can override any of these values, including the margin and the link.
    MarketListing deal;
    deal.name = name;
    deal.marketplace = market;
    deal.steam_price = 14.0;
    deal.buy_price = 10.0;
    deal.cheapest_buy_price = 9.5;
    deal.batch_average_buy_price = 10.0;
    deal.batch_total_cost = 100.0;
    deal.batch_net_profit = 10.0;
    deal.net_margin = margin;
    deal.batch_quantity = 10;
    deal.batch_target_quantity = 10;
    deal.available_quantity = 12;
    deal.source_type = "STEAM LIVE";
    deal.batch_data_quality = "ТОЧНЫЕ ОФФЕРЫ";
    deal.liquidity = "A";
    deal.rating = 4;
    deal.sales_24h = 31;
    deal.updated_at = "10:00";
    deal.market_url = "https://market.test/" + name;
    if (edit) {
        edit(deal);
    }
    return deal;
}

QStringList texts_of(QWidget* root, const QString& object_name)
{
    QStringList texts;
    // The dialog gives labels of one kind the same object name, and findChildren returns them in
    // the order of the object tree, so the position in the list tells which summary tile it is.
    for (auto* label : root->findChildren<QLabel*>(object_name)) {
        texts << label->text();
    }
    return texts;
}

QStringList row_texts(const QTableWidget& table, int row)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column) {
        // item() returns null for a cell that was never filled, so this needs an item in every
        // column.
        texts << table.item(row, column)->text();
    }
    return texts;
}

class DealsDetailsDialogTest : public ::testing::Test
{
protected:
    ~DealsDetailsDialogTest() override { set_language("ru"); }

    DealsDetailsDialog& shown(std::vector<MarketListing> deals)
    {
        // The callback writes to the fixture's list through this, where a test reads the links in
        // the order they were opened.
        return harness.show_window<DealsDetailsDialog>(std::move(deals), "EUR",
                                                       [this](const QString& url) { opened << url; });
    }

    GuiHarness harness;
    QStringList opened;
};

TEST(DealsDetailsGeometryTest, SizedFromTheScreenAndCentred)
{
    // The sizes fit 94 % of the width and 90 % of the height, at most 1480 by 880 and at least 860
    // by 600. For 1024 by 700 that is 962 by 630, at (31, 35). On 800 by 501 the minimum wins: x
    // is (800 - 860) / 2 = -30, and y is -49.5, rounded down to -50. The last screen's own origin
    // is added: 1920 + 38 and 40 + 34.
    const std::vector<std::pair<QRect, QRect>> cases {
        {{0, 0, 1920, 1040}, {220, 80, 1480, 880}},
        {{0, 0, 1024, 700}, {31, 35, 962, 630}},
        {{0, 0, 1000, 1000}, {30, 60, 940, 880}},
        // Below the minimum: centred, reaching past the edges.
        {{0, 0, 800, 501}, {-30, -50, 860, 600}},
        // A second screen to the right, below a task bar.
        {{1920, 40, 1280, 680}, {1958, 74, 1203, 612}},
    };
    for (const auto& [available, expected] : cases) {
        EXPECT_EQ(DealsDetailsDialog::geometry_for_screen(available), expected)
            << available.width() << " x " << available.height();
    }
}

TEST_F(DealsDetailsDialogTest, StandardSummaryNamesTheFirstBestDeal)
{
    auto& dialog = shown({
        listing("AK-47 | Redline", "Skinport", 12.0),
        listing("M4A1-S | Hot Rod", "CSFloat", 25.0, [](MarketListing& deal) { deal.batch_net_profit = 40.0; }),
        listing("AWP | Asiimov", "Skinport", 25.0,
                [](MarketListing& deal) {
                    deal.cheapest_buy_price = 0.0;
                    deal.batch_net_profit = -5.0;
                    deal.batch_complete = false;
                    deal.batch_quantity = 3;
                }),
    });

    EXPECT_FALSE(dialog.comparison_form());
    EXPECT_EQ(dialog.windowTitle(), "Найденные сделки — Vintrel CS2 Scanner");
    EXPECT_EQ(texts_of(&dialog, "summaryCaption"),
              (QStringList {"НАЙДЕНО СДЕЛОК", "МАРКЕТОВ В РЕЗУЛЬТАТАХ", "ВЛОЖЕНИЕ ВО ВСЕ ПАРТИИ",
                            "ОЖИДАЕМАЯ ЧИСТАЯ ПРИБЫЛЬ", "СРЕДНИЙ ROI"}));
    // Three deals on two markets. The batches cost 3 x 100 = 300, the profits add up to 10 + 40 -
    // 5 = 45, and the ROI is the plain mean (12 + 25 + 25) / 3 = 20.67, not weighted by cost.
    EXPECT_EQ(texts_of(&dialog, "summaryValue"), (QStringList {"3", "2", "300.00 €", "+45.00 €", "+20.67 %"}));
    // The second and third deals tie at 25 %; the earlier one is named.
    EXPECT_EQ(texts_of(&dialog, "bestDeal"),
              QStringList {"ЛУЧШАЯ СДЕЛКА:  M4A1-S | Hot Rod  •  CSFloat  •  ROI +25.00%  •  чистая прибыль "
                           "партии +40.00 €"});

    auto* table = test::find_child<QTableWidget>(&dialog, "detailsTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->horizontalHeaderItem(3)->text(), "Мин. цена");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(row_texts(*table, 0),
              (QStringList {"AK-47 | Redline", "Skinport", "14.00 €", "9.50 €", "10.00 €", "10/10 ✓", "100.00 €",
                            "+10.00 €", "+12.00 %", "12", "10:00"}));
    // Without a cheapest price the buy price stands in.
    EXPECT_EQ(row_texts(*table, 2).mid(3, 3), (QStringList {"10.00 €", "10.00 €", "3/10 ⚠"}));
    // The colour goes with the ROI and not with the sign of the profit: this row has -5.00 but 25
    // %, and the 12 % row gets a different green.
    EXPECT_EQ(table->item(2, 7)->foreground().color().name(), "#00e676");
    EXPECT_EQ(table->item(0, 8)->foreground().color().name(), "#76ff03");
    EXPECT_TRUE(table->item(0, 8)->font().bold());
    // The tooltip holds the deal's data that has no column of its own.
    EXPECT_EQ(table->item(1, 6)->toolTip(),
              "Источник Steam-цены: STEAM LIVE\n"
              "Качество данных партии: ТОЧНЫЕ ОФФЕРЫ\n"
              "Ликвидность: A\n"
              "Рейтинг: 4/5\n"
              "Продаж за 24 часа: 31");
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_EQ(table->rowHeight(0), 42);
}

TEST_F(DealsDetailsDialogTest, ComparisonFormShowsSavings)
{
    auto comparison = [](const std::string& name, double price, double second) {
        // The inner lambda captures by reference, which works because listing calls it before
        // returning.
        return listing(name, "DMarket", 0.0, [&](MarketListing& deal) {
            deal.market_comparison = true;
            deal.buy_price = price;
            deal.batch_average_buy_price = 0.0;
            deal.batch_total_cost = price;
            // A second price of 0 means that no other market had the item. Saving and percentage
            // then stay 0, which also avoids dividing by zero. For 80 against 100 they are 20 and
            // 20 %.
            deal.second_market_price = second;
            deal.price_saving = second > 0.0 ? second - price : 0.0;
            deal.price_saving_percent = second > 0.0 ? (second - price) / second * 100.0 : 0.0;
            deal.batch_net_profit = deal.price_saving;
            deal.net_margin = deal.price_saving_percent;
            deal.markets_compared = second > 0.0 ? 4 : 1;
            deal.steam_price = 0.0;
        });
    };
    auto& dialog = shown({comparison("Sticker | Crown", 80.0, 100.0), comparison("Sticker | Titan", 50.0, 0.0)});

    ASSERT_TRUE(dialog.comparison_form());
    EXPECT_EQ(texts_of(&dialog, "summaryCaption"),
              (QStringList {"НАЙДЕНО ВАРИАНТОВ", "МАРКЕТОВ СРАВНЕНО", "СУММА ЛУЧШИХ ЦЕН", "ЭКОНОМИЯ КО 2-МУ МАРКЕТУ",
                            "СРЕДНЯЯ РАЗНИЦА"}));
    // The best prices add up to 80 + 50 = 130. The market count is the larger of 4 and 1, not
    // their sum. The item without a second market still counts in the mean: (20 + 0) / 2 = 10 %.
    EXPECT_EQ(texts_of(&dialog, "summaryValue"), (QStringList {"2", "4", "130.00 €", "20.00 €", "+10.00 %"}));
    EXPECT_EQ(texts_of(&dialog, "bestDeal"),
              QStringList {"САМАЯ НИЗКАЯ ЦЕНА:  Sticker | Crown  •  DMarket  •  80.00 €  •  сравнено маркетов: 4"});

    auto* table = test::find_child<QTableWidget>(&dialog, "detailsTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Самый дешёвый маркет");
    // A Steam price of 0 is shown as a dash, and the quantity reads as one piece although the base
    // listing has a batch of 10.
    EXPECT_EQ(row_texts(*table, 0).mid(2),
              (QStringList {"—", "80.00 €", "100.00 €", "1 шт.", "80.00 €", "+20.00 €", "+20.00 %", "4", "10:00"}));
    // A single-market item: dashes, still coloured as a 0 % saving.
    EXPECT_EQ(row_texts(*table, 1).mid(3), (QStringList {"50.00 €", "—", "1 шт.", "50.00 €", "—", "—", "1", "10:00"}));
    for (int column : {7, 8}) {
        EXPECT_EQ(table->item(1, column)->foreground().color().name(), "#ffb74d");
        EXPECT_TRUE(table->item(1, column)->font().bold());
    }
}

TEST_F(DealsDetailsDialogTest, EmptyListShowsTheEmptyState)
{
    // With no deal to go by, the dialog takes the standard form, and the average must come out as
    // 0 rather than as a division by zero.
    auto& dialog = shown({});
    EXPECT_FALSE(dialog.comparison_form());
    // A zero amount is written with six decimals, whereas the percentage keeps two.
    EXPECT_EQ(texts_of(&dialog, "summaryValue"), (QStringList {"0", "0", "0.000000 €", "+0.000000 €", "+0.00 %"}));
    EXPECT_EQ(texts_of(&dialog, "bestDeal"),
              QStringList {"Сделок пока нет. Запустите сканирование рынка — после этого здесь появится подробная "
                           "сводка."});
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    // The button is there even without rows, and a click on it must do nothing.
    auto* open = test::find_child<QPushButton>(&dialog, "openDealButton");
    ASSERT_NE(open, nullptr);
    test::click(open);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(DealsDetailsDialogTest, OpensTheListingOfTheRowAfterSorting)
{
    // The margins are chosen so that text order and number order differ: as text, 9.5 would sort
    // above 50 and 100.
    auto& dialog = shown({
        listing("first", "Skinport", 9.5),
        listing("second", "Skinport", 100.0),
        listing("no link", "Skinport", 50.0, [](MarketListing& deal) { deal.market_url.clear(); }),
    });
    QTableWidget* table = dialog.table();
    // The scan's order until the user sorts; then by value, not by text.
    EXPECT_EQ(table->item(0, 0)->text(), "first");
    table->sortItems(8, Qt::DescendingOrder);
    EXPECT_EQ(table->item(0, 0)->text(), "second");
    EXPECT_EQ(table->item(2, 0)->text(), "first");

    auto* open = test::find_child<QPushButton>(&dialog, "openDealButton");
    ASSERT_NE(open, nullptr);
    test::click(open);
    EXPECT_TRUE(opened.isEmpty()) << "nothing selected";

    // Row 2 is now "first", while the third deal passed in was the one without a link. The link
    // must therefore follow the sorted row and not the position in the original list.
    table->selectRow(2);
    test::click(open);
    EXPECT_EQ(opened, QStringList {"https://market.test/first"});

    // A table's mouse events go to its viewport, and visualItemRect uses the same coordinates.
    // Between them the single and the double click must add exactly one link.
    const QPoint centre = table->visualItemRect(table->item(0, 5)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(opened, (QStringList {"https://market.test/first", "https://market.test/second"}));

    // A listing without a link opens nothing.
    table->selectRow(1);
    test::click(open);
    EXPECT_EQ(opened.size(), 2);

    auto* close = test::find_child<QPushButton>(&dialog, "closeButton");
    ASSERT_NE(close, nullptr);
    test::click(close);
    // Closing by the button counts as accepting the dialog, not as cancelling it.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DealsDetailsDialogTest, EveryTextIsTranslated)
{
    // Set before the dialogs are built, so that their texts are created in English. The standard,
    // comparison and empty forms are opened in turn because their captions and messages differ.
    set_language("en");
    auto& standard = shown({listing("AK-47 | Redline", "Skinport", 12.0)});
    test::expect_no_untranslated_text(&standard);
    auto& comparison = shown({listing("Sticker", "DMarket", 5.0, [](MarketListing& deal) {
        deal.market_comparison = true;
        deal.second_market_price = 12.0;
    })});
    test::expect_no_untranslated_text(&comparison);
    auto& empty = shown({});
    test::expect_no_untranslated_text(&empty);
}

} // namespace
} // namespace vintrel
