#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QDoubleSpinBox>

#include "currency/decimal.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace vintrel {

class PictureDownloader;

// What the case selection dialog opens with.
struct CaseSelectionState
{
    std::set<std::string> selected_cases;
    // Case name to euros.
    std::map<std::string, double> manual_prices;
    bool use_manual_prices = false;
    bool auto_fill_manual_prices = false;
    // Absent: the stored display currency.
    std::optional<std::string> display_currency;
};

// A price field that the mouse wheel never changes (the wheel scrolls the page
// instead), that takes "1.25" and "1,25" alike, and whose "no price" text is replaced
// by the first character typed after clicking or tabbing into it.
class ScrollSafeDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit ScrollSafeDoubleSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString with_locale_separator(QString text) const;
    bool at_minimum() const;
    void arm_replacement();

    bool m_replace_on_next_key = false;
};

// One case of the dialog.
struct CaseCard
{
    std::string name;
    QFrame* widget = nullptr;
    QCheckBox* checkbox = nullptr;
    ScrollSafeDoubleSpinBox* price_input = nullptr;
    QLabel* image = nullptr;
};

// The cases to scan and their manual Steam prices (before Steam's fee, typed in the
// display currency, returned in euros), on one tab per case group.
class CaseSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CaseSelectionDialog(const CaseSelectionState& initial, QWidget* parent = nullptr);
    ~CaseSelectionDialog() override;

    // Checked cases in catalog (tab) order.
    std::vector<std::string> selected_cases() const;
    // Case name to euros, for every card whose price is above 0.
    std::map<std::string, double> manual_prices() const;
    bool use_manual_prices() const;
    bool auto_fill_manual_prices() const;

    // Why the dialog cannot open (the display currency has no rate), or nothing. Such
    // a dialog returns Rejected from exec() without showing.
    const std::optional<std::string>& failure() const { return m_failure; }
    int exec() override;

    // The summary line as shown.
    QString summary_text() const;
    const std::vector<CaseCard>& cards() const { return m_cards; }

private:
    void build(const CaseSelectionState& initial);
    QWidget* build_card(const std::string& name, const CaseSelectionState& initial, CaseCard& card);
    void load_case_picture(const std::string& name, QLabel* label);
    void set_all_checked(bool checked);
    void uncheck_unpriced();
    void apply_filter();
    void refresh_summary();
    void apply_style();
    double to_display(double eur) const;

    std::string m_currency;
    std::string m_theme;
    Decimal m_rate_per_eur {1LL};
    std::optional<std::string> m_failure;
    std::map<std::string, double> m_initial_prices;
    std::map<std::string, double> m_opened_values;
    std::vector<CaseCard> m_cards;
    std::map<std::string, std::string> m_group_of;
    QLineEdit* m_search = nullptr;
    QPushButton* m_only_selected = nullptr;
    QPushButton* m_without_price = nullptr;
    QCheckBox* m_manual_mode = nullptr;
    QCheckBox* m_auto_fill = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLabel* m_summary = nullptr;
    PictureDownloader* m_pictures = nullptr;
};

} // namespace vintrel
