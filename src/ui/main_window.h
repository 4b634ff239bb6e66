#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "engine/models.h"
#include "ui/scan_worker.h"

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;
class QThread;

namespace vintrel {

class ClickableMetricCard;
class ResultsTable;

// The application's only top-level window: the scan controls a trader changes often,
// a summary of the stored filters, four metric cards, the scan button, the LIVE line
// and the results table. Everything else is edited in the settings dialog, whose
// result the window applies. Scans run on a thread of their own, one at a time.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Building blocks of the window.
    QWidget* create_number_control(QSpinBox* spinbox, int step);
    QWidget* create_number_control(QDoubleSpinBox* spinbox, double step);
    std::pair<QWidget*, QLabel*> create_metric_card(const QString& caption, const QString& value,
                                                    bool clickable = false);
    void configure_money_input(QDoubleSpinBox* field, const std::string& currency);
    // `state` is "ready", "scanning" or "error"; the style sheet colours the badge by it.
    void set_system_state(const QString& text, const QString& state);

    void open_settings();
    // Shows the guide modally, a new dialog every time.
    void open_manual();
    void open_deals_details();
    void sync_batch_controls_from_settings();
    void update_active_filters_label();
    void apply_style();

    // Saving of the controls and of the splitter, 250 ms after the last change.
    void queue_scan_controls_save();
    void queue_results_splitter_save();
    void save_scan_controls();
    void save_results_splitter_position();

    // The scan run.
    void start_scan();
    void scan_finished(const ScanListings& deals, const ScanErrors& errors, const ScanStats& stats);
    void scan_failed(const QString& message);
    void cleanup_scan();
    void show_scan_progress(const ScanProgress& step);
    void toggle_auto_refresh(bool enabled);
    void restart_timer_if_active();

    // The results table and opening listings.
    void display_results();
    void open_selected_market();
    void open_selected_steam();
    void open_url(const QString& url);

    const std::string& display_currency() const { return m_display_currency; }
    const std::string& currency_startup_error() const { return m_currency_startup_error; }
    const std::vector<MarketListing>& current_deals() const { return m_current_deals; }
    bool scan_running() const { return m_scan_thread != nullptr; }
    const QTimer& refresh_timer() const { return m_refresh_timer; }
    // Replaces the engine the scans run (tests).
    void set_scan_runner(ScanRunner runner) { m_scan_runner = std::move(runner); }

    // The widgets other operations reach.
    QPushButton* settings_button = nullptr;
    QPushButton* manual_button = nullptr;
    QLabel* system_badge = nullptr;
    QLabel* markets_metric = nullptr;
    QLabel* categories_metric = nullptr;
    QLabel* steam_metric = nullptr;
    QWidget* markets_card = nullptr;
    ClickableMetricCard* results_card = nullptr;
    QLabel* results_metric = nullptr;
    QDoubleSpinBox* minimum_profit_input = nullptr;
    QDoubleSpinBox* maximum_price_input = nullptr;
    QSpinBox* case_batch_quantity_input = nullptr;
    QDoubleSpinBox* case_batch_budget_input = nullptr;
    QCheckBox* auto_refresh_checkbox = nullptr;
    QSpinBox* refresh_seconds_input = nullptr;
    QCheckBox* case_batch_require_full_checkbox = nullptr;
    QLabel* active_filters_label = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* open_market_button = nullptr;
    QPushButton* open_steam_button = nullptr;
    QLabel* status_label = nullptr;
    QSplitter* results_splitter = nullptr;
    QLabel* results_hint = nullptr;
    ResultsTable* results_table = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_widgets();
    QWidget* build_header();
    QWidget* build_metric_row();
    QWidget* build_controls_panel();
    QWidget* build_results_splitter();
    QWidget* wrap_number_control(QWidget* spinbox, QPushButton* minus, QPushButton* plus);
    void refresh_metric_cards();
    void show_market_health(const ScanErrors& errors, const ScanStats& stats);
    void adopt_stored_currency(const std::string& stored, double maximum_price_eur, double budget_eur);
    void set_results_hint();
    void stop_scan_thread();

    std::string m_display_currency = "EUR";
    std::string m_currency_startup_error;
    std::vector<MarketListing> m_current_deals;
    QThread* m_scan_thread = nullptr;
    ScanWorker* m_scan_worker = nullptr;
    ScanRunner m_scan_runner = run_engine_scan;
    // The LIVE line of the running scan's start, above its progress.
    QString m_scan_start_text;
    QTimer m_refresh_timer;
    QTimer m_scan_settings_save_timer;
    QTimer m_results_splitter_save_timer;
    int m_results_live_panel_height = 88;
    bool m_controls_built = false;
    bool m_splitter_placed = false;
};

} // namespace vintrel
