/*
 * Exercises the results table as a user meets it: builders make listings, display_results() turns
 * them into rows, and the tests read back texts, colours and tooltips or send real mouse clicks.
 * The table has a standard view for batches and a comparison view, chosen from the listings
 * themselves. Links leave the table through a signal, which a spy records, and
 * open_url_with_settings() is tested apart from it with a script in place of the browser. Currency
 * converters and language are process-wide, so the fixture resets them around the tests.
 */
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "currency/currency_converter.h"
#include "currency/display_currency.h"
#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "shell/i18n.h"
#include "ui/results_table.h"

namespace fs = std::filesystem;

namespace vintrel {
namespace {

using test::GuiHarness;

constexpr const char* COINBASE_PATH = "/v2/exchange-rates";

// Builds a complete listing with an unfinished batch: 37 of 100 pieces at 10.00 make the total
// cost of 370.00. The margin is stored as given and is not derived from the prices, so a test can
// pick any ROI freely. The edit callback runs last and can therefore override any default.
MarketListing listing(const std::string& name, double margin, const std::function<void(MarketListing&)>& edit = {})
{
    MarketListing deal;
    deal.name = name;
    deal.marketplace = "Skinport";
    deal.steam_price = 14.0;
    deal.buy_price = 10.0;
    deal.cheapest_buy_price = 9.5;
    deal.batch_average_buy_price = 10.0;
    deal.batch_total_cost = 370.0;
    deal.batch_net_profit = 25.5;
    deal.net_margin = margin;
    deal.batch_quantity = 37;
    deal.batch_target_quantity = 100;
    deal.batch_complete = false;
    deal.available_quantity = 4;
    deal.source_type = "STEAM LIVE";
    deal.updated_at = "2026-12-15 10:00";
    deal.market_url = "https://skinport.test/item/" + name;
    deal.steam_url = "https://steam.test/market/" + name;
    if (edit) {
        edit(deal);
    }
    return deal;
}

// Turns the ordinary listing into a price comparison between markets. Prices of 100 and 125 give a
// saving of 25 and 25 / 125 = 20 %, which is also stored as the margin. A second price of 0 means
// that no other market offers the item: the savings stay 0, which also avoids a division by zero,
// and only one market counts as compared.
MarketListing comparison(const std::string& name, double price, double second)
{
    return listing(name, 0.0, [&](MarketListing& deal) {
        deal.market_comparison = true;
        deal.marketplace = "CSFloat";
        deal.batch_average_buy_price = price;
        deal.batch_total_cost = price;
        deal.second_market_price = second;
        deal.price_saving = second > 0.0 ? second - price : 0.0;
        deal.price_saving_percent = second > 0.0 ? (second - price) / second * 100.0 : 0.0;
        deal.net_margin = deal.price_saving_percent;
        deal.markets_compared = second > 0.0 ? 3 : 1;
        deal.steam_price = 0.0;
    });
}

QStringList headers(const QTableWidget& table)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column) {
        texts << table.horizontalHeaderItem(column)->text();
    }
    return texts;
}

// Needs an item in each cell, because item() returns null for a cell that was not filled.
QStringList row_texts(const QTableWidget& table, int row)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column) {
        texts << table.item(row, column)->text();
    }
    return texts;
}

// Reads the rows in their present order, so it shows the effect of sorting.
QStringList column_texts(const QTableWidget& table, int column)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row) {
        texts << table.item(row, column)->text();
    }
    return texts;
}

// Gives an empty string when the item has no brush of its own, which lets a test tell the default
// text colour from one that was set.
QString foreground(const QTableWidgetItem* item)
{
    const QVariant brush = item->data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color().name() : QString();
}

// Clicks the header itself instead of calling a sort method, so the path a user takes is tested.
// The middle of the section keeps the click away from the borders, where a press would start a
// resize.
void click_header(QTableWidget& table, int column)
{
    auto* header = table.horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// A single click comes first, as with a real mouse, and both events go to the viewport because
// visualItemRect() uses its coordinates.
void double_click_cell(QTableWidget& table, int row, int column)
{
    const QPoint centre = table.visualItemRect(table.item(row, column)).center();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, centre);
}

// The constructor body runs once the harness exists, and the destructor body runs before the
// harness goes away. Resetting the converters keeps a rate loaded by one test from changing the
// amounts in another.
class ResultsTableTest : public ::testing::Test
{
protected:
    ResultsTableTest()
    {
        CurrencyConverter::shared().reset_for_tests();
        DisplayCurrencyConverter::shared().reset_for_tests();
    }
    ~ResultsTableTest() override
    {
        set_language("ru");
        DisplayCurrencyConverter::shared().reset_for_tests();
    }

    // The window is made wide because the click helpers aim at positions inside the visible area,
    // and a column scrolled out of view could not be hit.
    ResultsTable& shown_table()
    {
        auto& table = harness.show_window<ResultsTable>();
        table.resize(1500, 500);
        return table;
    }

    GuiHarness harness;
};

TEST(ProfitColorTest, ScaleByPercent)
{
    // The lower bound of each band belongs to it: 20.0 has the top colour and 19.99 the next one.
    // Losses share the lowest band with small gains.
    const std::vector<std::pair<double, const char*>> cases {
        {35.0, "#00e676"}, {20.0, "#00e676"}, {19.99, "#76ff03"}, {10.0, "#76ff03"},
        {9.99, "#ffd54f"}, {5.0, "#ffd54f"},  {4.99, "#ffb74d"},  {-3.0, "#ffb74d"},
    };
    for (const auto& [percent, colour] : cases) {
        EXPECT_EQ(profit_color(percent).name(), colour) << percent;
    }
}

TEST_F(ResultsTableTest, StandardRowsShowTheBatchFiguresColouredByRoi)
{
    auto& table = shown_table();
    // The four rows differ in data quality, verification and price source, so that each takes
    // another path for the text and colour of the data column. The last row keeps the default
    // quality and ends up as a reserve estimate.
    const std::vector<MarketListing> deals {
        listing("AK-47 | Redline", 20.0,
                [](MarketListing& deal) {
                    deal.batch_quantity = 100;
                    deal.batch_complete = true;
                    deal.batch_data_quality = "ТОЧНЫЕ ОФФЕРЫ";
                    deal.steam_verified = true;
                    deal.reference_difference_percent = 3.5;
                }),
        listing("M4A4 | Howl", 19.99,
                [](MarketListing& deal) {
                    deal.batch_data_quality = "ОЦЕНКА API";
                    deal.steam_verified = true;
                    deal.reference_difference_percent = 3.0;
                }),
        listing("Kilowatt Case", 4.99,
                [](MarketListing& deal) {
                    deal.batch_data_quality = "ЛУЧШАЯ ЦЕНА";
                    deal.source_type = "РУЧНАЯ ЦЕНА КЕЙСА";
                }),
        listing("P250 | Sand Dune", -3.0, [](MarketListing& deal) { deal.batch_net_profit = -1.25; }),
    };
    table.display_results(deals, "EUR");

    EXPECT_FALSE(table.comparison_view());
    EXPECT_EQ(headers(table),
              (QStringList {"Предмет", "Площадка", "Steam", "Партия", "Ср. покупка", "Вложение", "Чистая прибыль",
                            "ROI", "Данные / наличие", "Время"}));
    ASSERT_EQ(table.rowCount(), 4);
    // The scan's order stays until the user sorts.
    EXPECT_EQ(column_texts(table, 0),
              (QStringList {"AK-47 | Redline", "M4A4 | Howl", "Kilowatt Case", "P250 | Sand Dune"}));
    // The batch cell joins bought and wanted quantity with a mark for completeness, and the data
    // cell joins a short form of the quality with the available quantity of 4.
    EXPECT_EQ(row_texts(table, 0),
              (QStringList {"AK-47 | Redline", "Skinport", "14.00 €", "100/100 ✓", "10.00 €", "370.00 €", "+25.50 €",
                            "+20.00 %", "ТОЧНО • 4", "2026-12-15 10:00"}));
    EXPECT_EQ(column_texts(table, 3), (QStringList {"100/100 ✓", "37/100 ⚠", "37/100 ⚠", "37/100 ⚠"}));
    EXPECT_EQ(column_texts(table, 6), (QStringList {"+25.50 €", "+25.50 €", "+25.50 €", "-1.25 €"}));
    EXPECT_EQ(column_texts(table, 7), (QStringList {"+20.00 %", "+19.99 %", "+4.99 %", "-3.00 %"}));
    EXPECT_EQ(column_texts(table, 8), (QStringList {"ТОЧНО • 4", "ОЦЕНКА • 4", "1 ОФФЕР • 4", "РЕЗЕРВ • 4"}));

    // The first three rows have the same profit of 25.50 but three different colours, which shows
    // that the ROI and not the amount picks the colour of both columns.
    const std::vector<const char*> profit_colours {"#00e676", "#76ff03", "#ffb74d", "#ffb74d"};
    // Verified with a reference 3.5 % off: amber; at 3.0 %: green; a manual case price
    // keeps the default colour; any other unverified price is grey.
    const std::vector<QString> data_colours {"#ffd54f", "#69f0ae", "", "#90a4ae"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        for (int column : {6, 7}) {
            EXPECT_EQ(foreground(table.item(row, column)), profit_colours[static_cast<std::size_t>(row)]);
            EXPECT_TRUE(table.item(row, column)->font().bold());
        }
        EXPECT_EQ(foreground(table.item(row, 8)), data_colours[static_cast<std::size_t>(row)]);
        EXPECT_EQ(foreground(table.item(row, 2)), "");
        // Item names are not centred, unlike the other column checked on the next line.
        EXPECT_EQ(table.item(row, 0)->textAlignment() & Qt::AlignHCenter, 0);
        EXPECT_EQ(table.item(row, 5)->textAlignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        // The tooltip names the quantity really covered, 100 in the first row and 37 in the
        // others, and not the target.
        EXPECT_EQ(table.item(row, 7)->toolTip(),
                  "Прибыль и ROI рассчитаны для фактически показанного количества: "
                      + QString::number(deals[static_cast<std::size_t>(row)].batch_quantity) + " шт.");
        EXPECT_FALSE(table.item(row, 0)->flags() & Qt::ItemIsEditable);
    }
}

TEST_F(ResultsTableTest, TooltipsExplainPricesAndConversions)
{
    auto& table = shown_table();
    table.display_results(
        {
            listing("Euro listing", 12.0,
                    [](MarketListing& deal) {
                        // Zero is a valid age and must still print as 0 hours 0 minutes. Only -1
                        // stands for an unknown age.
                        deal.reference_age_minutes = 0;
                        deal.reference_price = 13.5;
                    }),
            listing("Dollar listing", 12.0,
                    [](MarketListing& deal) {
                        deal.original_currency = "usd";
                        // The figures agree with each other: 10.80 dollars times 0.9259259259 is
                        // the buy price of 10.00 euros. The currency code is given in lower case
                        // and must still appear as the dollar sign and as USD.
                        deal.original_buy_price = 10.8;
                        deal.currency_rate_to_eur = 0.9259259259;
                        deal.currency_rate_source = "ECB";
                        deal.steam_verified = true;
                        deal.reference_difference_percent = 4.25;
                        // 135 minutes are shown as 2 hours 15 minutes.
                        deal.reference_age_minutes = 135;
                        deal.batch_price_buffer_percent = 2.5;
                        deal.batch_data_quality = "ОЦЕНКА API";
                    }),
        },
        "EUR");

    EXPECT_EQ(table.item(0, 4)->toolTip(),
              "Минимальная найденная цена: 9.50 €\n"
              "Средняя цена партии: 10.00 €\n"
              "Стоимость партии: 370.00 €\n"
              "Конвертация не требуется: источник отдаёт EUR.");
    EXPECT_EQ(table.item(1, 4)->toolTip(),
              "Минимальная найденная цена: 9.50 €\n"
              "Средняя цена партии: 10.00 €\n"
              "Стоимость партии: 370.00 €\n"
              "Исходная цена: $10.80\n"
              "Курс: 1 USD = 0.92592593 EUR\n"
              "Источник курса: ECB");
    EXPECT_EQ(table.item(0, 2)->toolTip(),
              "Используется автоматическая reference-цена без прямого подтверждения Steam.\n"
              "Предварительная reference-цена: 13.50 €\n"
              "Возраст reference-цены: 0ч 0м");
    // The whole text is compared, so the order of the lines counts as well. The price difference
    // is written with two decimals and the reserve with one.
    EXPECT_EQ(table.item(1, 8)->toolTip(),
              "Цена подтверждена прямым запросом Steam в этом сканировании.\n"
              "Расхождение Steam/reference: 4.25%\n"
              "Возраст reference-цены: 2ч 15м\n"
              "Метод расчёта партии: ОЦЕНКА API.\n"
              "Доступно по данным API: 4 шт.\n"
              "Расчёт партии: 37 из 100 шт.\n"
              "Для API без цен каждого оффера добавлен резерв 2.5%.\n"
              "Источник Steam-цены: STEAM LIVE.");
    // Without a reference age (-1) the age line is left out.
    table.display_results({listing("No age", 1.0)}, "EUR");
    EXPECT_EQ(table.item(0, 2)->toolTip(),
              "Используется автоматическая reference-цена без прямого подтверждения Steam.");
    // The name column has no tooltip in this view, while the comparison view puts its summary
    // there.
    EXPECT_EQ(table.item(0, 0)->toolTip(), "");
}

TEST_F(ResultsTableTest, AmountsInAnotherDisplayCurrencyNameTheRate)
{
    // The reply must be registered before the table is filled, because the conversion to dollars
    // needs a rate and the harness server is where it comes from.
    harness.server().on("GET", COINBASE_PATH).respond(200, test::fixture("currency/coinbase-exchange-rates.json"));
    auto& table = shown_table();
    table.display_results({listing("AWP | Asiimov", 12.0)}, "USD");

    // The slice covers columns 2 to 6. At 1.08 dollars per euro, 14.00 becomes 15.12, 10.00
    // becomes 10.80, 370.00 becomes 399.60 and 25.50 becomes 27.54.
    EXPECT_EQ(row_texts(table, 0).mid(2, 5), (QStringList {"15.12 $", "37/100 ⚠", "10.80 $", "399.60 $", "+27.54 $"}));
    const QStringList tooltip = table.item(0, 4)->toolTip().split('\n');
    // Skips the two lines with the lowest and the average price. The internal figure stays in
    // euros, so a user can check the shown amount against the rate: 370 x 1.08 = 399.60.
    EXPECT_EQ(tooltip.mid(2, 3),
              (QStringList {"Стоимость партии: 399.60 $", "Внутренний расчёт: 370.00000000 EUR",
                            "Курс отображения: 1 EUR = 1.08000000 USD"}));

    // Back in euros the rate lines are gone.
    table.display_results(table.deals(), "EUR");
    // The listings were taken back from the table itself, so this also shows that the conversion
    // changes only the shown texts and leaves the kept amounts in euros.
    EXPECT_EQ(table.item(0, 4)->text(), "10.00 €");
    EXPECT_FALSE(table.item(0, 4)->toolTip().contains("Курс отображения"));
}

TEST_F(ResultsTableTest, ComparisonViewOnlyWhenEveryListingIsAComparison)
{
    auto& table = shown_table();
    // The first item has a rival price and saves 25 of 125, which is 20 %. The second was found on
    // one market only and so has nothing to be compared with.
    const std::vector<MarketListing> comparisons {comparison("Sticker | Crown", 100.0, 125.0),
                                                  comparison("Sticker | Titan", 80.0, 0.0)};
    table.display_results(comparisons, "EUR");

    ASSERT_TRUE(table.comparison_view());
    EXPECT_EQ(headers(table),
              (QStringList {"Предмет", "Самый дешёвый маркет", "Steam / ориентир", "Оффер", "Лучшая цена", "2-я цена",
                            "Экономия", "Дешевле на", "Сравнено / наличие", "Время"}));
    // The Steam price of 0 is shown as a dash and not as an amount.
    EXPECT_EQ(row_texts(table, 0),
              (QStringList {"Sticker | Crown", "CSFloat", "—", "1 шт.", "100.00 €", "125.00 €", "+25.00 €", "+20.00 %",
                            "3 маркетов • 4 шт.", "2026-12-15 10:00"}));
    // Columns 4 to 7: the best price is still shown, but second price and both savings become
    // dashes.
    EXPECT_EQ(row_texts(table, 1).mid(4, 4), (QStringList {"80.00 €", "—", "—", "—"}));
    EXPECT_EQ(foreground(table.item(0, 6)), "#00e676");
    EXPECT_TRUE(table.item(0, 7)->font().bold());
    // A single-market item keeps the default look and has no saving line.
    EXPECT_EQ(foreground(table.item(1, 6)), "");
    EXPECT_FALSE(table.item(1, 7)->font().bold());
    EXPECT_EQ(table.item(0, 3)->toolTip(),
              "Самая низкая цена найдена на CSFloat.\n"
              "Сравнено маркетов: 3.\n"
              "Доступно по данным этого источника: 4 шт.\n"
              "Экономия относительно следующего по цене маркета: 25.00 € (20.00%).");
    EXPECT_EQ(table.item(1, 0)->toolTip(),
              "Самая низкая цена найдена на CSFloat.\n"
              "Сравнено маркетов: 1.\n"
              "Доступно по данным этого источника: 4 шт.");

    // A mixed list and an empty one use the standard columns.
    table.display_results({comparisons[0], listing("Case", 8.0)}, "EUR");
    // One ordinary listing is enough to switch the whole table back, and the comparison row then
    // shows its batch quantity like any other row.
    EXPECT_FALSE(table.comparison_view());
    EXPECT_EQ(table.horizontalHeaderItem(1)->text(), "Площадка");
    EXPECT_EQ(table.item(0, 3)->text(), "37/100 ⚠");
    table.display_results({}, "EUR");
    // A bare "are all of them comparisons" test would be true for an empty list, so the empty case
    // has to be ruled out separately.
    EXPECT_FALSE(table.comparison_view());
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(table.horizontalHeaderItem(7)->text(), "ROI");
}

TEST_F(ResultsTableTest, NumberColumnsSortByValueAndRowsKeepTheirListing)
{
    auto& table = shown_table();
    QSignalSpy opened(&table, &ResultsTable::open_url_requested);
    // As text "9.50" would sort above "100.00" and "-1.00" above "-20.00".
    table.display_results({listing("b", 9.5), listing("c", 100.0), listing("a", -20.0), listing("d", -1.0)}, "EUR");

    click_header(table, 7);
    const QStringList ascending {"-20.00 %", "-1.00 %", "+9.50 %", "+100.00 %"};
    const QStringList descending {"+100.00 %", "+9.50 %", "-1.00 %", "-20.00 %"};
    const QStringList shown = column_texts(table, 7);
    // The direction of the first click is left open. If it sorted downwards, the second click
    // turns the order round, so the rest of the test starts from ascending ROI.
    ASSERT_TRUE(shown == ascending || shown == descending) << shown.join(", ").toStdString();
    if (shown == descending) {
        click_header(table, 7);
        ASSERT_EQ(column_texts(table, 7), ascending);
    }

    // A new scan's rows come sorted the same way, and a double click opens the listing
    // that row shows, not the one at that position in the scan.
    table.display_results({listing("x", 50.0), listing("y", 2.0), listing("z", 12.0)}, "EUR");
    // Ascending by ROI: 2, 12, 50. The scan delivered them as x, y, z.
    EXPECT_EQ(column_texts(table, 0), (QStringList {"y", "z", "x"}));
    double_click_cell(table, 0, 4);
    ASSERT_EQ(opened.count(), 1);
    // Row 0 shows y, which was second in the scan. Using the row number as an index into the scan
    // would have opened x.
    EXPECT_EQ(opened.at(0).at(0).toString(), "https://skinport.test/item/y");

    // Row 2 shows x, the first listing of the scan, so an index mix-up would open z here. Steam is
    // asked for first, which sets the order in which the spy holds the links.
    table.selectRow(2);
    table.open_selected_steam();
    table.open_selected_market();
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened.at(1).at(0).toString(), "https://steam.test/market/x");
    EXPECT_EQ(opened.at(2).at(0).toString(), "https://skinport.test/item/x");

    // Money columns too: 100 above 9.5, blanks ("—") below every amount.
    table.display_results({comparison("p", 9.5, 0.0), comparison("q", 100.0, 120.0), comparison("r", 20.0, 30.0)},
                          "EUR");
    table.sortItems(5, Qt::AscendingOrder);
    // As text "120.00" would come before "30.00". The dash belongs to p, which has no second
    // price.
    EXPECT_EQ(column_texts(table, 5), (QStringList {"—", "30.00 €", "120.00 €"}));
    table.sortItems(4, Qt::DescendingOrder);
    EXPECT_EQ(column_texts(table, 4), (QStringList {"100.00 €", "20.00 €", "9.50 €"}));
}

TEST_F(ResultsTableTest, NothingSelectedSaysSoAndOpensNothing)
{
    auto& table = shown_table();
    QSignalSpy opened(&table, &ResultsTable::open_url_requested);
    table.display_results({listing("a", 1.0)}, "EUR");
    // Makes sure that no row is selected, whatever filling the table did to the selection.
    table.clearSelection();

    QString title;
    QString text;
    // Has to be ready before the call below, because the message box blocks until someone accepts
    // it. The texts are copied out while the box still exists and compared afterwards.
    auto driver = test::on_next_modal([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    table.open_selected_market();
    EXPECT_TRUE(driver->ran());
    EXPECT_EQ(title, "Оффер не выбран");
    EXPECT_EQ(text, "Сначала выберите строку в таблице.");
    EXPECT_EQ(opened.count(), 0);

    // A listing without a link opens nothing either.
    table.display_results({listing("a", 1.0, [](MarketListing& deal) { deal.market_url.clear(); })}, "EUR");
    double_click_cell(table, 0, 0);
    EXPECT_EQ(opened.count(), 0);
}

TEST_F(ResultsTableTest, LinksOpenInTheStoredBrowserAndBadLinksAreRefused)
{
    const fs::path bin = harness.data().root() / "bin";
    fs::create_directories(bin);
    const fs::path record = bin / "args.txt";
    {
        // The inner block closes the script before it is run, since Linux refuses to execute a
        // file that is still open for writing. The script writes its arguments to a ".part" file
        // and then renames it, so the record appears only when it is complete. The path of mv is
        // written out because PATH is cut down to one folder below.
        std::ofstream script(bin / "google-chrome-stable");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\n"
               << "/bin/mv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    fs::permissions(bin / "google-chrome-stable", fs::perms::owner_all);
    // With only this folder on the PATH, a lookup by name finds the script and not a browser
    // installed on the machine.
    const test::ScopedEnv path("PATH", bin.string());
    harness.store_settings({{"market_browser", "chrome"}, {"market_browser_profile", "Profile 2"}});

    QWidget parent;
    open_url_with_settings(&parent, "https://skinport.test/item/1");
    // The browser is a separate process, so its record has to be waited for.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(record); }));
    std::ifstream in(record);
    std::string profile;
    std::string link;
    // The script writes one argument per line. A profile name split at its space would push the
    // link down from the second line.
    std::getline(in, profile);
    std::getline(in, link);
    EXPECT_EQ(profile, "--profile-directory=Profile 2");
    EXPECT_EQ(link, "https://skinport.test/item/1");

    // With the old record gone, a file at this path in the last check would mean that the browser
    // was started again.
    fs::remove(record);
    QString title;
    QString text;
    auto driver = test::on_next_modal([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    // The scheme is neither http nor https, so the call ends in a message box, which the handler
    // above accepts.
    open_url_with_settings(&parent, "javascript:alert(1)");
    EXPECT_TRUE(driver->ran());
    EXPECT_EQ(title, "Не удалось открыть ссылку");
    EXPECT_EQ(text, "Ссылка должна начинаться с https:// или http://");
    // An empty link does nothing at all.
    open_url_with_settings(&parent, "");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ResultsTableTest, HeadersCellsAndTooltipsAreTranslated)
{
    // Set before the table is built, so headers made in its constructor are translated too.
    set_language("en");
    auto& table = shown_table();
    table.display_results({listing("a", 1.0,
                                   [](MarketListing& deal) {
                                       deal.batch_data_quality = "ТОЧНЫЕ ОФФЕРЫ";
                                       deal.reference_difference_percent = 2.5;
                                       deal.reference_age_minutes = 75;
                                   })},
                          "EUR");
    test::expect_no_untranslated_text(&table);
    EXPECT_EQ(table.item(0, 8)->text(), "EXACT • 4");
    const QString data_tip = table.item(0, 8)->toolTip();
    EXPECT_FALSE(data_tip.contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]"))))
        << data_tip.toStdString();
    // The stored 2.5 is filled into the translated sentence with two decimals.
    EXPECT_TRUE(data_tip.contains("2.50%")) << data_tip.toStdString();
    EXPECT_TRUE(data_tip.contains("37") && data_tip.contains("100")) << data_tip.toStdString();
    // The expected text is built from the same translation key, with the number put in after the
    // lookup. The test therefore does not depend on the English wording, but a translation that
    // lost its placeholder would lose the number.
    EXPECT_EQ(table.item(0, 7)->toolTip(),
              QString::fromStdString(
                  tr("Прибыль и ROI рассчитаны для фактически показанного количества: {batch_quantity} шт."))
                  .replace("{batch_quantity}", "37"));

    table.display_results({comparison("b", 1.0, 2.0)}, "EUR");
    test::expect_no_untranslated_text(&table);
    EXPECT_EQ(table.item(0, 3)->text(), QString::fromStdString(tr("1 шт.")));
    // The builder sets 3 compared markets because a second price is given, and 4 pieces is the
    // default stock.
    EXPECT_EQ(table.item(0, 8)->text(),
              QString::fromStdString(tr("{markets_compared} маркетов • {available_quantity} шт."))
                  .replace("{markets_compared}", "3")
                  .replace("{available_quantity}", "4"));
    EXPECT_FALSE(table.item(0, 0)->toolTip().contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]"))));
    // Every header has the room its text needs, however long the translation.
    auto* header = table.horizontalHeader();
    // Starts at 1, so the width of the name column is not checked.
    for (int column = 1; column < table.columnCount(); ++column) {
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
    }
}

TEST_F(ResultsTableTest, WhiteThemeDarkensColoursThatWouldFadeOnWhite)
{
    auto& table = shown_table();
    // The rows are filled again after each theme change, so the test does not rely on existing
    // cells being recoloured.
    table.set_theme("vintrel_white");
    table.display_results({listing("a", 25.0, [](MarketListing& deal) { deal.steam_verified = true; })}, "EUR");
    // A margin of 25 % falls in the top band, whose bright green turns into a darker one. The
    // green of a verified price has its own dark partner.
    EXPECT_EQ(foreground(table.item(0, 7)), "#07883e");
    EXPECT_EQ(foreground(table.item(0, 8)), "#168655");
    table.set_theme("vintrel_default");
    table.display_results({listing("a", 25.0, [](MarketListing& deal) { deal.steam_verified = true; })}, "EUR");
    // Going back to the default theme must restore the bright colours, so the darkening may not
    // stick to the table.
    EXPECT_EQ(foreground(table.item(0, 7)), "#00e676");
    EXPECT_EQ(foreground(table.item(0, 8)), "#69f0ae");
}

} // namespace
} // namespace vintrel
