#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "currency/decimal.h"
#include "storage/api_key_store.h"
#include "storage/settings_store.h"

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace vintrel {

struct SkinstrackRefreshOutcome;
struct ConnectionCheck;

// The one place where the user edits the stored settings and the API keys. Nothing is
// written until "Сохранить" (apart from what the SkinsTrack reload records at once);
// the dialog hands back only its result.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // One editable step of the fee chain.
    struct FormulaRow
    {
        std::string id;
        QWidget* widget = nullptr;
        QCheckBox* enabled = nullptr;
        QLineEdit* name = nullptr;
        QDoubleSpinBox* percent = nullptr;
    };

    void save_and_close();
    void apply_style();

    // Currency tab.
    std::string selected_display_currency() const;
    void update_currency_preview(bool force_refresh = false);

    // Markets tab.
    void set_api_status(const std::string& service, const std::string& text, const std::string& state);
    void toggle_api_key_visibility(bool visible);
    void open_configured_market(const QString& url);
    void test_all_apis();
    void refresh_skinstrack_prices();
    void update_skinstrack_refresh_button();
    // The key a check or the reload uses for a service: the typed text when something
    // was typed, else the stored key unless the user removed it.
    SecretString effective_api_key(const std::string& service) const;
    bool connection_tests_running() const;
    bool skinstrack_refresh_running() const;

    // Item filter tab.
    void open_case_selector();
    void open_item_selector(const std::string& initial_category = "Скины");
    void update_case_selection_button();
    void update_item_selection_buttons();

    // Formula tab.
    void add_formula_row(const nlohmann::ordered_json* item = nullptr);
    void remove_formula_row(QWidget* row_widget);
    nlohmann::ordered_json collect_formula_items() const;
    const std::vector<FormulaRow>& formula_rows() const { return m_formula_rows; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    struct WorkerLink;

    void create_interface();
    void create_language_tab();
    void create_currency_tab();
    void create_interface_tab();
    void create_market_settings_tab();
    void create_api_guide_tab();
    void create_categories_tab();
    void create_case_batch_tab();
    void create_formula_tab();
    void create_steam_tab();

    void currency_selection_changed();
    void configure_money_input(QDoubleSpinBox* field, const std::string& currency);
    void set_budget_field(double value);

    void add_market_card(const std::string& market, QVBoxLayout* cards);
    void add_api_input_row(QGridLayout* grid, int row, const std::string& service, const QString& label,
                           const QString& description);
    void mark_api_key_removed(const std::string& service);
    void connection_tests_finished(const std::vector<ConnectionCheck>& checks);
    void skinstrack_refresh_finished(const SkinstrackRefreshOutcome& outcome, const SettingsMap& worker_settings);
    void stop_workers();

    QWidget* create_step_control(QAbstractSpinBox* field);
    QDoubleSpinBox* create_percent_input(double value);
    QWidget* create_percent_control(QDoubleSpinBox* field, bool translate_now);
    void mark_case_batch_budget_edited();

    // Builds the settings map the save writes; `stored` is the file as it is now.
    SettingsMap build_settings_map(const std::string& currency, const Decimal& budget_eur,
                                   const SettingsMap& stored) const;

    // Working state.
    SettingsMap m_settings;
    ApiKeys m_api_keys;
    // The key file's problem when it exists but cannot be read.
    std::optional<std::string> m_api_key_problem;
    std::set<std::string> m_removed_api_keys;
    std::set<std::string> m_selected_cases;
    std::set<std::string> m_selected_market_items;
    std::map<std::string, double> m_manual_case_prices;
    bool m_use_manual_case_prices = true;
    bool m_auto_fill_manual_case_prices = false;
    bool m_translated = false;

    // Widget registries.
    std::vector<std::pair<std::string, QCheckBox*>> m_market_checkboxes;
    std::map<std::string, QLineEdit*> m_market_url_inputs;
    std::vector<std::pair<std::string, QWidget*>> m_market_cards;
    std::map<std::string, QLineEdit*> m_api_key_inputs;
    std::map<std::string, QLabel*> m_api_status_labels;
    std::vector<std::pair<std::string, QCheckBox*>> m_category_checkboxes;
    std::map<std::string, QPushButton*> m_item_selection_buttons;

    QTabWidget* m_tabs = nullptr;
    QComboBox* m_language_combo = nullptr;
    QComboBox* m_display_currency_combo = nullptr;
    QLabel* m_currency_rate_label = nullptr;
    QComboBox* m_interface_theme_combo = nullptr;
    QWidget* m_market_settings_tab = nullptr;
    QComboBox* m_market_browser_combo = nullptr;
    QComboBox* m_market_browser_profile_combo = nullptr;
    QCheckBox* m_show_api_keys_checkbox = nullptr;
    QPushButton* m_refresh_skinstrack_button = nullptr;
    QPushButton* m_test_all_apis_button = nullptr;
    QPushButton* m_case_selection_button = nullptr;
    QSpinBox* m_case_batch_quantity_input = nullptr;
    QDoubleSpinBox* m_case_batch_budget_input = nullptr;
    QDoubleSpinBox* m_case_batch_buffer_input = nullptr;
    QCheckBox* m_case_batch_require_full_checkbox = nullptr;
    std::vector<FormulaRow> m_formula_rows;
    QWidget* m_formula_rows_container = nullptr;
    QVBoxLayout* m_formula_rows_layout = nullptr;
    QCheckBox* m_use_direct_steam_checkbox = nullptr;

    // The batch budget, shared by the currency and batch tabs.
    std::string m_editing_currency = "EUR";
    Decimal m_case_batch_budget_eur;
    bool m_case_batch_budget_edited = false;
    bool m_suppress_budget_edit = false;

    // Connection checks and the SkinsTrack reload run on threads of their own and
    // report back through these links; closing the dialog cuts them.
    std::shared_ptr<WorkerLink> m_tests_link;
    std::shared_ptr<WorkerLink> m_refresh_link;
};

} // namespace vintrel
