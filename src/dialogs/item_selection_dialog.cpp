#include "dialogs/item_selection_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace vintrel {

ItemSelectionDialog::ItemSelectionDialog(const std::vector<std::string>& selected_items, const std::string&,
                                         QWidget* parent)
    : QDialog(parent)
    , m_selected(selected_items)
{
    std::sort(m_selected.begin(), m_selected.end());
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::vector<std::string> ItemSelectionDialog::selected_items() const
{
    return m_selected;
}

} // namespace vintrel
