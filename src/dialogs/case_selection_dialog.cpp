#include "dialogs/case_selection_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace vintrel {

CaseSelectionDialog::CaseSelectionDialog(const CaseSelectionState& initial, QWidget* parent)
    : QDialog(parent)
    , m_state(initial)
{
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::vector<std::string> CaseSelectionDialog::selected_cases() const
{
    return {m_state.selected_cases.begin(), m_state.selected_cases.end()};
}

std::map<std::string, double> CaseSelectionDialog::manual_prices() const
{
    return m_state.manual_prices;
}

bool CaseSelectionDialog::use_manual_prices() const
{
    return m_state.use_manual_prices;
}

bool CaseSelectionDialog::auto_fill_manual_prices() const
{
    return m_state.auto_fill_manual_prices;
}

} // namespace vintrel
