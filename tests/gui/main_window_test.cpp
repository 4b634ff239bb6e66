/*
 * Runs the main window over stored settings and a local test server, and checks what the user
 * sees: badge, metric cards, status line, filters, money fields and dialogs. Settings and server
 * replies are set up before show_window, because the window reads them while it is built. A scan
 * goes either through the engine to the server or through a runner function that a test puts in
 * its place. It runs on another thread, so tests wait for scan_running() to turn false before they
 * read results. Caches, limiter and converters are shared by the whole process, so the fixture
 * clears them around each test.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

#include "currency/currency_converter.h"
#include "currency/display_currency.h"
#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "gui/gui_harness.h"
#include "gui/untranslated_text.h"
#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"
#include "ui/deals_details_dialog.h"
#include "ui/main_window.h"
#include "ui/metric_card.h"
#include "ui/results_table.h"

namespace vintrel {
namespace {

using nlohmann::ordered_json;
using test::GuiHarness;
using test::Reply;

// The test server answers by method and path, so these must match what the clients request.
constexpr const char* SKINPORT_PATH = "/v1/items";
constexpr const char* MARKET_CSGO_PATH = "/api/v2/prices/EUR.json";
constexpr const char* COINBASE_PATH = "/v2/exchange-rates";

// Three cases on Skinport; Market CSGO is down.
const char* const SKINPORT_ITEMS = R"([
  {"market_hash_name": "Kilowatt Case", "currency": "EUR", "min_price": 0.65, "quantity": 300, "item_page": "https://skinport.com/item/kilowatt-case"},
  {"market_hash_name": "Fracture Case", "currency": "EUR", "min_price": 0.21, "quantity": 500},
  {"market_hash_name": "Revolution Case", "currency": "EUR", "min_price": 0.30, "quantity": 100}
])";

// These objects live as long as the process. A price or rate left in them would let a later test
// pass without its request, and a used-up limiter could hold it back, so results would depend on
// the order of the tests.
void clear_shared_state()
{
    SteamPriceCache::shared().clear();
    SteamRateLimiter::shared().reset();
    PublicJsonCache::shared().clear();
    CurrencyConverter::shared().reset_for_tests();
    DisplayCurrencyConverter::shared().reset_for_tests();
}

// Returns the raw bytes and not parsed settings, so a rewrite that changes just the layout shows
// as well. A file that does not exist reads as an empty string.
std::string read_settings_file()
{
    std::ifstream file(user_data_dir() / "settings.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class MainWindowTest : public ::testing::Test
{
protected:
    // Cleared on entry too, since tests outside this fixture may have filled the shared objects.
    MainWindowTest() { clear_shared_state(); }
    ~MainWindowTest() override
    {
        set_language("ru");
        clear_shared_state();
    }

    // A case scan over Skinport (three offers, slowed a little so that a test can act
    // while the scan runs) and Market CSGO (down), priced by manual case prices.
    void serve_case_scan(double skinport_delay = 0.3)
    {
        harness.server().on("GET", "/stats/eurofxref/eurofxref-daily.xml").respond(200, test::fixture("scan/ecb.xml"));
        harness.server().on("GET", SKINPORT_PATH).respond(200, SKINPORT_ITEMS).brotli().delay(skinport_delay);
        // The error reply makes this market the failing one, so a scan has to deliver Skinport's
        // rows and name the failure beside them.
        harness.server().on("GET", MARKET_CSGO_PATH).respond(503, "down");
        // Manual prices stand against the offers: 2.0 against 0.65 for Kilowatt and 1.0 against
        // 0.21 for Fracture leave a wide gap, 0.31 against 0.30 for Revolution almost none.
        harness.store_settings({
            {"enabled_markets", {"Skinport", "Market CSGO"}},
            {"enabled_categories", {"Кейсы"}},
            {"selected_cases", {"Kilowatt Case", "Fracture Case", "Revolution Case"}},
            {"use_manual_case_prices", true},
            {"manual_case_prices", {{"Kilowatt Case", 2.0}, {"Fracture Case", 1.0}, {"Revolution Case", 0.31}}},
            {"case_batch_quantity", 10},
        });
    }

    // The money tests rely on the rate in this fixture, 1.08 dollars to the euro. It has to be
    // served before the window is built, as the fields are converted then.
    void serve_rates()
    {
        harness.server().on("GET", COINBASE_PATH).respond(200, test::fixture("currency/coinbase-exchange-rates.json"));
    }

    // Asks the settings store anew on each call, so a test sees what was saved and not what the
    // window's fields hold.
    static ordered_json stored() { return load_settings(); }

    GuiHarness harness;
};

TEST_F(MainWindowTest, ScanButtonRunsOneScanAndShowsItsOutcome)
{
    serve_case_scan();
    auto& window = harness.show_window<MainWindow>();
    // Entered in the field and not in the stored settings, so the check further down proves that
    // starting a scan saves the controls.
    window.minimum_profit_input->setValue(5.0);

    QPushButton* scan = window.scan_button;
    test::click(scan);
    // The delayed Skinport reply keeps the scan open while these checks of the running state are
    // made.
    EXPECT_TRUE(window.scan_running());
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_EQ(window.system_badge->text(), "●  SCANNING");
    EXPECT_EQ(window.system_badge->property("state").toString(), "scanning");
    EXPECT_EQ(window.results_metric->text(), "—");
    EXPECT_EQ(window.status_label->text(),
              "Загрузка LIVE-цен: Skinport, Market CSGO. Источник сравнения: ручные Steam-цены для кейсов.");
    // The controls were stored at the start, in euros.
    EXPECT_DOUBLE_EQ(stored()["minimum_profit"].get<double>(), 5.0);

    // A second press, by the button or by the timer's path, starts nothing.
    window.start_scan();
    test::click(scan);

    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }, 15000));
    // A single request shows that neither of the two extra starts led to a second scan.
    EXPECT_EQ(harness.server().requests_to(SKINPORT_PATH).size(), 1U);

    const auto& deals = window.current_deals();
    // Two of three offers remain. Revolution Case, bought at 0.30 against a price of 0.31, does
    // not reach the minimum profit set above.
    ASSERT_EQ(deals.size(), 2U);
    for (std::size_t i = 1; i < deals.size(); ++i) {
        EXPECT_GE(deals[i - 1].net_margin, deals[i].net_margin) << "the engine's order is kept";
    }
    ASSERT_EQ(window.results_table->rowCount(), 2);
    QStringList shown;
    for (int row = 0; row < 2; ++row) {
        shown.push_back(window.results_table->item(row, 0)->text());
    }
    // Sorted by name, because this check is about which deals the table shows and not about their
    // row order.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Fracture Case", "Kilowatt Case"}));

    EXPECT_TRUE(scan->isEnabled());
    EXPECT_EQ(window.system_badge->text(), "●  SYSTEM READY");
    EXPECT_EQ(window.system_badge->property("state").toString(), "ready");
    EXPECT_EQ(window.results_metric->text(), "2");
    // This card names the source of the comparison price; it does not show a number.
    EXPECT_EQ(window.steam_metric->text(), "MANUAL CASES");

    // Compared in pieces, because the text between and after them is left open, such as what
    // follows the comma in "Skinport ✓ 3 офферов, ". The numbers agree with the setup: three
    // offers, three manually priced cases, two deals.
    const QString live = window.status_label->text();
    EXPECT_TRUE(live.startsWith("LIVE: найдено: 2. Офферов маркетов: 3;")) << live.toStdString();
    EXPECT_TRUE(live.contains("ручные кейсы: 3 (3 офферов); без цены: 0;")) << live.toStdString();
    EXPECT_TRUE(live.contains("(обновлён сейчас)")) << live.toStdString();
    // The failing market is named while the other's rows came.
    EXPECT_TRUE(live.contains(" Ошибки: Market CSGO: HttpStatusError: HTTP 503")) << live.toStdString();
    EXPECT_TRUE(live.contains("\nМаркеты: Skinport ✓ 3 офферов, ")) << live.toStdString();
    EXPECT_TRUE(live.contains("Market CSGO ✕ не ответил")) << live.toStdString();

    // The tooltip repeats the state of each market and adds the HTTP error for the one that
    // failed.
    const QString health = window.markets_card->toolTip();
    EXPECT_TRUE(health.contains("✓ Skinport: 3 офферов, ")) << health.toStdString();
    EXPECT_TRUE(health.contains("✕ Market CSGO: не ответил, ")) << health.toStdString();
    EXPECT_TRUE(health.contains("HTTP 503")) << health.toStdString();
}

TEST_F(MainWindowTest, ProgressOfTheEngineShowsInTheLiveLineWhileTheScanRuns)
{
    // No markets and no manual prices, so the text shown at the start of the scan is known word
    // for word.
    harness.store_settings({{"enabled_markets", ordered_json::array()}, {"use_manual_case_prices", false}});
    auto& window = harness.show_window<MainWindow>();
    // Atomic, because the test sets it on the interface thread while the runner reads it on the
    // scan thread.
    std::atomic<bool> release {false};
    // Stands in for the engine: it sends two progress reports and then holds the scan open until
    // released, so the live line can be read at a moment the test controls.
    window.set_scan_runner([&](const ScanOptions& options) {
        options.on_progress({ScanProgress::Stage::market, "Skinport", 1, 2});
        options.on_progress({ScanProgress::Stage::steam, "Clutch Case", 3, 30});
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ScanOutcome {};
    });
    test::click(window.scan_button);
    const QString start = "Загрузка LIVE-цен: нет включённых маркетов. Источник сравнения: Steam LIVE.";
    // The second report has replaced the first, so the Steam step stands under the start text and
    // the market step is gone. This is an EXPECT on purpose of order: returning from the test
    // before release is set would leave the runner looping on a variable that no longer exists.
    EXPECT_TRUE(test::wait_until([&] {
        return window.status_label->text() == start + "\nПроверка Steam 3 из 30: Clutch Case";
    })) << window.status_label->text().toStdString();
    release = true;
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    EXPECT_TRUE(window.status_label->text().startsWith("LIVE: найдено: 0."));
    // The outcome is empty and manual prices are off, so there is no source of comparison to name.
    EXPECT_EQ(window.steam_metric->text(), "NO REFERENCE");
}

TEST_F(MainWindowTest, FailedScanSetsTheErrorBadgeAndKeepsThePreviousResults)
{
    auto& window = harness.show_window<MainWindow>();
    MarketListing listing;
    listing.name = "Clutch Case";
    listing.marketplace = "Skinport";
    // A first scan that succeeds with one deal gives the failing scan below something to keep.
    window.set_scan_runner([&](const ScanOptions&) { return ScanOutcome {{listing}, {}, ScanStats::object()}; });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    ASSERT_EQ(window.current_deals().size(), 1U);

    // The exception is thrown on the scan thread and has to reach the user as its type name, a
    // colon and its message.
    window.set_scan_runner([](const ScanOptions&) -> ScanOutcome { throw ValueError("engine broke"); });
    QString box_title;
    QString box_text;
    const auto driver = test::on_next_modal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box_title = box->windowTitle();
        box_text = box->text();
        box->accept();
    });
    test::click(window.scan_button);
    // Waits for the end of the scan and for the box, as either may come last.
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running() && driver->ran(); }));
    EXPECT_EQ(box_title, "Ошибка сканирования");
    EXPECT_EQ(box_text, "ValueError: engine broke");
    EXPECT_EQ(window.system_badge->text(), "●  SCAN ERROR");
    EXPECT_EQ(window.system_badge->property("state").toString(), "error");
    EXPECT_EQ(window.results_metric->text(), "!");
    EXPECT_EQ(window.status_label->text(), "Ошибка LIVE-сканирования.");
    EXPECT_TRUE(window.scan_button->isEnabled());
    // The deal of the first scan stays in the list and in the table, although the metric card now
    // shows "!".
    EXPECT_EQ(window.current_deals().size(), 1U);
    EXPECT_EQ(window.results_table->rowCount(), 1);

    // A failure without a message still says something.
    const auto second = test::on_next_modal([&](QWidget* modal) {
        box_text = qobject_cast<QMessageBox*>(modal)->text();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    // Called directly with a message of nothing but white space, which counts as no message. The
    // text is read straight afterwards, since the call returns after the box has been closed.
    window.scan_failed("  \n");
    EXPECT_EQ(box_text, "Неизвестная ошибка сканирования.");
}

TEST_F(MainWindowTest, BuildingTheWindowSavesAndScansNothingAndAutoRefreshFollowsItsBox)
{
    harness.store_settings({{"auto_refresh", true}, {"refresh_seconds", 15}, {"maximum_price", 42.5}});
    // Read before the window exists, to be compared byte for byte with the file afterwards.
    const std::string before = read_settings_file();
    // Atomic, since the runner counts on the scan thread and the test reads on its own.
    std::atomic<int> scans {0};
    auto& window = harness.show_window<MainWindow>();
    window.set_scan_runner([&](const ScanOptions&) {
        ++scans;
        return ScanOutcome {};
    });
    EXPECT_TRUE(window.refresh_timer().isActive());
    // The setting is in seconds and the timer in milliseconds: 15 becomes 15000.
    EXPECT_EQ(window.refresh_timer().interval(), 15000);
    EXPECT_FALSE(window.scan_running());
    EXPECT_DOUBLE_EQ(window.maximum_price_input->value(), 42.5);
    // Gives a delayed save, had one been queued while the fields were being filled, time to reach
    // the file.
    QTest::qWait(400);
    EXPECT_EQ(read_settings_file(), before) << "building the window wrote the settings";
    EXPECT_EQ(scans, 0);

    // With the timer on, a new interval takes effect at once but does not start a scan.
    window.refresh_seconds_input->setValue(30);
    EXPECT_EQ(window.refresh_timer().interval(), 30000);
    EXPECT_EQ(scans, 0);

    test::click(window.auto_refresh_checkbox);
    EXPECT_FALSE(window.refresh_timer().isActive());
    EXPECT_FALSE(window.scan_running());

    window.refresh_seconds_input->setValue(45);
    EXPECT_FALSE(window.refresh_timer().isActive()) << "an interval change while off only saves";

    // Ticking the box starts the timer with the interval entered while it was off, and also one
    // scan straight away, long before the 45 seconds are over.
    test::click(window.auto_refresh_checkbox);
    EXPECT_TRUE(window.refresh_timer().isActive());
    EXPECT_EQ(window.refresh_timer().interval(), 45000);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running() && scans == 1; }));
    // Control changes are saved after a pause, so the store is polled here and not read once.
    ASSERT_TRUE(test::wait_until([&] { return stored()["refresh_seconds"] == 45; }));
    EXPECT_EQ(stored()["auto_refresh"], true);
}

TEST_F(MainWindowTest, ControlChangesAreSavedOnceAfterABurstAndClosingFlushesThem)
{
    harness.store_settings({{"maximum_price", 500.0}});
    auto& window = harness.show_window<MainWindow>();
    // Both step buttons carry the same object name; index 0 is minus and index 1 is plus.
    auto* plus = window.maximum_price_input->parentWidget()->findChildren<QPushButton*>("stepButton").at(1);
    test::click(plus);
    test::click(plus);
    test::click(plus);
    // Three presses of one unit each: 500 becomes 503.
    EXPECT_DOUBLE_EQ(window.maximum_price_input->value(), 503.0);
    QTest::qWait(100);
    EXPECT_DOUBLE_EQ(stored()["maximum_price"].get<double>(), 500.0) << "saved before the burst ended";
    ASSERT_TRUE(test::wait_until([&] { return stored()["maximum_price"].get<double>() == 503.0; }, 2000));

    // The steppers clamp to the field's range.
    auto* quantity_minus
        = window.case_batch_quantity_input->parentWidget()->findChildren<QPushButton*>("stepButton").at(0);
    // One step down from 5 would go below the range, so the field stops at its minimum, 1.
    window.case_batch_quantity_input->setValue(5);
    test::click(quantity_minus);
    EXPECT_EQ(window.case_batch_quantity_input->value(), 1);

    // A budget of zero means no limit, and the field says so in words.
    window.case_batch_budget_input->setValue(0.0);
    EXPECT_EQ(window.case_batch_budget_input->text(), "Без лимита");
    window.minimum_profit_input->setValue(12.25);
    // Closed straight after the change, before the pause is over, so the value gets into the store
    // just because closing saves what is pending.
    window.close();
    EXPECT_DOUBLE_EQ(stored()["minimum_profit"].get<double>(), 12.25) << "closing lost the last change";
    EXPECT_EQ(stored()["case_batch_quantity"], 1);
}

TEST_F(MainWindowTest, SplitterHeightIsStoredWithinBoundsAndRestored)
{
    harness.store_settings({{"results_live_panel_height", 60}});
    auto& window = harness.show_window<MainWindow>();
    // Polled, because the splitter can take its stored height after the window has been laid out.
    EXPECT_TRUE(test::wait_until([&] { return window.results_splitter->sizes().at(0) == 60; }, 1000))
        << window.results_splitter->sizes().at(0);

    // The splitter fits the requested sizes to its real height, so the height actually shown is
    // read back. What is stored is that height capped at 500: 560 shown would be stored as 500,
    // 450 as 450.
    window.results_splitter->setSizes({700, 100});
    window.save_results_splitter_position();
    const int shown = window.results_splitter->sizes().at(0);
    EXPECT_EQ(stored()["results_live_panel_height"], std::min(shown, 500));

    // Zero is a valid height and means that the live panel is folded away. This save is queued,
    // unlike the direct one above, so the store has to be polled.
    window.results_splitter->setSizes({0, 600});
    window.queue_results_splitter_save();
    ASSERT_TRUE(test::wait_until([&] { return stored()["results_live_panel_height"] == 0; }, 2000));
    // handle(1) is the bar between the first two panels; Qt keeps handle(0) hidden.
    EXPECT_EQ(window.results_splitter->handle(1)->toolTip(),
              "Потяните вверх, чтобы расширить результаты; вниз — чтобы вернуть строку LIVE.");
}

TEST_F(MainWindowTest, FiltersSummaryAndCardsFollowTheStoredFilters)
{
    // One set of stored settings with the texts the filter line and the cards must show for it. An
    // empty markets value means that the count is not checked, as in the last case, which does not
    // name its markets.
    struct Case
    {
        ordered_json settings;
        std::vector<QString> expected;
        QString markets;
        QString categories;
        QString price_source;
    };
    // In the second case three cases are chosen but one counts as manually priced: Clutch Case has
    // 2.5, the 0 for Kilowatt Case counts as no price, and Fracture Case has no entry. The price
    // source card reads "API REF" in the last case, where direct Steam is off and cases are not
    // among the categories.
    const std::vector<Case> cases {
        {{{"enabled_markets", ordered_json::array()}, {"enabled_categories", ordered_json::array()}},
         {"<b>Маркеты:</b>&nbsp; нет<br><b>Предметы:</b>&nbsp; нет"},
         "0",
         "0",
         "STEAM LIVE"},
        {{{"enabled_markets", {"Skinport", "SkinBaron"}},
          {"enabled_categories", {"Кейсы", "Скины"}},
          {"selected_cases", {"Clutch Case", "Kilowatt Case", "Fracture Case"}},
          {"manual_case_prices", {{"Clutch Case", 2.5}, {"Kilowatt Case", 0}}},
          {"case_batch_quantity", 40},
          {"selected_market_items", {"AK-47 | Redline (Field-Tested)"}}},
         {"skinport-logo.png\" width=\"17\" height=\"17\">&nbsp;Skinport&nbsp;&nbsp; • &nbsp;&nbsp;<img src=\"file://",
          "skinbaron-logo.svg\" width=\"17\" height=\"17\">&nbsp;SkinBaron<br>",
          "Кейсы, Скины — выбрано 3, с ручной ценой 1, партия 40 шт. • точных вариантов: 1"},
         "2",
         "2",
         "MANUAL CASES"},
        {{{"enabled_categories", {"Скины"}}, {"use_direct_steam", false}}, {"Скины"}, "", "1", "API REF"},
    };
    for (const auto& c : cases) {
        harness.store_settings(c.settings);
        auto& window = harness.show_window<MainWindow>();
        const QString summary = window.active_filters_label->text();
        for (const auto& part : c.expected) {
            EXPECT_TRUE(summary.contains(part)) << summary.toStdString() << "\nlacks " << part.toStdString();
        }
        if (!c.markets.isEmpty()) {
            EXPECT_EQ(window.markets_metric->text(), c.markets);
        }
        EXPECT_EQ(window.categories_metric->text(), c.categories);
        EXPECT_EQ(window.steam_metric->text(), c.price_source);
        // Closing can write settings, so it comes before the next round stores its own.
        window.close();
    }
}

TEST_F(MainWindowTest, DealsCardOpensTheDealsDialogByMouseAndKeyboard)
{
    auto& window = harness.show_window<MainWindow>();
    EXPECT_TRUE(window.results_card->property("clickable").toBool());
    EXPECT_EQ(window.results_card->toolTip(), "Нажмите, чтобы открыть подробную сводку найденных сделок.");

    int opened = 0;
    // Closes the dialog from within its own event loop and counts it, after checking that it is
    // the deals dialog and not some other modal.
    const auto close_dialog = [&](QWidget* modal) {
        EXPECT_NE(qobject_cast<DealsDetailsDialog*>(modal), nullptr) << modal->metaObject()->className();
        ++opened;
        qobject_cast<QDialog*>(modal)->reject();
    };
    {
        // A driver handles one modal, so each way of opening gets its own, armed before the click
        // or key press.
        const auto driver = test::on_next_modal(close_dialog);
        test::click(window.results_card);
    }
    {
        const auto driver = test::on_next_modal(close_dialog);
        // Key presses go to the focused widget, so the card has to take the focus before Space can
        // open the dialog.
        window.results_card->setFocus();
        test::press_key(window.results_card, Qt::Key_Space);
    }
    EXPECT_EQ(opened, 2);
}

TEST_F(MainWindowTest, MoneyFieldsShowTheDisplayCurrency)
{
    serve_rates();
    harness.store_settings({{"display_currency", "USD"}, {"maximum_price", 100.0}, {"case_batch_budget", 50.0}});
    auto& window = harness.show_window<MainWindow>();
    EXPECT_EQ(window.display_currency(), "USD");
    // The stored amounts are euros: 100 x 1.08 = 108 and 50 x 1.08 = 54.
    EXPECT_DOUBLE_EQ(window.maximum_price_input->value(), 108.0);
    EXPECT_DOUBLE_EQ(window.case_batch_budget_input->value(), 54.0);
    EXPECT_EQ(window.maximum_price_input->suffix(), " $");
    EXPECT_TRUE(window.results_hint->text().contains("USD"));

    // Saved back in euros.
    window.maximum_price_input->setValue(216.0);
    window.close();
    // 216 / 1.08 = 200.
    EXPECT_DOUBLE_EQ(stored()["maximum_price"].get<double>(), 200.0);
}

TEST_F(MainWindowTest, NoDisplayRateAtStartFallsBackToEurosWithAWarning)
{
    harness.server().on("GET", COINBASE_PATH).respond(503, "down");
    harness.store_settings({{"display_currency", "USD"}, {"maximum_price", 100.0}});
    QString title;
    QString text;
    // Armed before the window is shown, because the warning comes up while show_window is still
    // running and would otherwise wait for a user.
    const auto driver = test::on_next_modal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    auto& window = harness.show_window<MainWindow>();
    EXPECT_TRUE(driver->ran());
    EXPECT_EQ(title, "Валюта временно недоступна");
    EXPECT_TRUE(text.endsWith("\n\nДо появления курса цены показаны в EUR.")) << text.toStdString();
    // The window works in euros while the stored choice stays at dollars, so the two differ on
    // purpose until a rate is available.
    EXPECT_EQ(window.display_currency(), "EUR");
    EXPECT_FALSE(window.currency_startup_error().empty());
    EXPECT_DOUBLE_EQ(window.maximum_price_input->value(), 100.0);
    EXPECT_EQ(window.maximum_price_input->suffix(), " €");
    EXPECT_EQ(stored()["display_currency"], "USD") << "the next start tries again";

    // The fields hold euros, so a scan start stores them as euros, not as dollars.
    window.set_scan_runner([](const ScanOptions& options) {
        // The price must reach the engine unconverted; treating the field as dollars would give
        // 100 / 1.08, about 92.59.
        EXPECT_DOUBLE_EQ(options.maximum_price, 100.0);
        return ScanOutcome {};
    });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    EXPECT_DOUBLE_EQ(stored()["maximum_price"].get<double>(), 100.0);
}

TEST_F(MainWindowTest, AcceptedSettingsDialogKeepsTheEuroPriceInTheNewCurrencyAndWarnsOfTheLanguage)
{
    serve_rates();
    harness.store_settings({{"maximum_price", 100.0}, {"case_batch_budget", 0.0}});
    auto& window = harness.show_window<MainWindow>();
    MarketListing listing;
    listing.name = "Clutch Case";
    listing.marketplace = "Skinport";
    // Gives the row an amount to show, so the change of currency can be seen in the table later.
    listing.steam_price = 1.0;
    window.set_scan_runner([&](const ScanOptions&) { return ScanOutcome {{listing}, {}, ScanStats::object()}; });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));

    QString language_title;
    // Declared outside the handler, because the driver armed inside it has to live on after the
    // handler returns: the language notice opens once the settings dialog has been accepted.
    std::unique_ptr<test::ModalDriver> language_box;
    const auto dialog = test::on_next_modal([&](QWidget* modal) {
        // What the settings dialog saves before it is accepted.
        auto settings = load_settings();
        settings["display_currency"] = "USD";
        settings["language"] = "en";
        settings["case_batch_quantity"] = 250;
        settings["enabled_markets"] = {"Skinport"};
        save_settings(settings);
        // Armed before accept(), so it is ready when the notice follows.
        language_box = test::on_next_modal([&](QWidget* box) {
            language_title = box->windowTitle();
            qobject_cast<QMessageBox*>(box)->accept();
        });
        qobject_cast<QDialog*>(modal)->accept();
    });
    // The click returns after both modal windows are done, so the checks below need no wait.
    test::click(window.settings_button);
    ASSERT_TRUE(dialog->ran());
    EXPECT_EQ(language_title, "Язык сохранён") << "the notice speaks the language the user still sees";
    EXPECT_EQ(window.display_currency(), "USD");
    // The limit stays the same price and not the same number: 100 euros are shown as 108 dollars.
    EXPECT_DOUBLE_EQ(window.maximum_price_input->value(), 108.0);
    EXPECT_EQ(window.maximum_price_input->suffix(), " $");
    EXPECT_EQ(window.case_batch_quantity_input->value(), 250);
    EXPECT_EQ(window.results_hint->text(), "LIVE DATA  •  USD  •  DOUBLE CLICK TO OPEN");
    EXPECT_EQ(window.markets_metric->text(), "1");
    // The deal found before the change is shown in dollars without another scan.
    EXPECT_TRUE(window.results_table->item(0, 2)->text().contains("$")) << "the table was not redrawn";
    EXPECT_EQ(current_language(), "ru") << "the language applies after a restart";

    // A cancelled dialog changes nothing.
    const auto cancel = test::on_next_modal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    test::click(window.settings_button);
    EXPECT_EQ(window.display_currency(), "USD");
}

TEST_F(MainWindowTest, EnglishWindowShowsNoRussianBeforeOrAfterAScan)
{
    // Both categories, a case and an exact item are selected, so the filter summary has text to
    // translate from the start.
    harness.store_settings({{"language", "en"},
                            {"enabled_markets", {"Skinport", "Market CSGO"}},
                            {"enabled_categories", {"Кейсы", "Скины"}},
                            {"selected_cases", {"Clutch Case"}},
                            {"selected_market_items", {"AK-47 | Redline (Field-Tested)"}}});
    auto& window = harness.show_window<MainWindow>();
    test::expect_no_untranslated_text(&window);
    EXPECT_EQ(window.scan_button->text(), "Scan market");

    // Fills the parts of the status line that appear after a scan: offers by market, a cache note
    // and a market error. The cache age is in minutes, and 135 is 2 x 60 + 15, shown as "2h 15m".
    ScanStats stats = ScanStats::object();
    stats["provider_candidates"] = {{"Skinport", 3}};
    stats["skinstrack_from_cache"] = 1;
    stats["skinstrack_cache_minutes"] = 135;
    window.set_scan_runner([&](const ScanOptions&) {
        return ScanOutcome {{}, {"Market CSGO: HttpStatusError: HTTP 503 for http://127.0.0.1/x"}, stats};
    });
    test::click(window.scan_button);
    ASSERT_TRUE(test::wait_until([&] { return !window.scan_running(); }));
    // Checked a second time, because the scan has put new text into the window since the first
    // check.
    test::expect_no_untranslated_text(&window);
    EXPECT_TRUE(window.status_label->text().contains("(cache 2h 15m)")) << window.status_label->text().toStdString();
}

} // namespace
} // namespace vintrel
