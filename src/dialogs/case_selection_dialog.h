#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>

namespace vintrel {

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

// Placeholder until the case selection dialog is built: hands back what it was given.
class CaseSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CaseSelectionDialog(const CaseSelectionState& initial, QWidget* parent = nullptr);

    // Checked cases in catalog (tab) order.
    std::vector<std::string> selected_cases() const;
    // Case name to euros, for every card whose price is above 0.
    std::map<std::string, double> manual_prices() const;
    bool use_manual_prices() const;
    bool auto_fill_manual_prices() const;

private:
    CaseSelectionState m_state;
};

} // namespace vintrel
