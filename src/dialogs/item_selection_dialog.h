#pragma once

#include <string>
#include <vector>

#include <QDialog>

namespace vintrel {

// Placeholder until the item selection dialog is built: keeps the names it was given.
class ItemSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ItemSelectionDialog(const std::vector<std::string>& selected_items,
                                 const std::string& initial_category = "Скины", QWidget* parent = nullptr);

    // The selected full market names, sorted.
    std::vector<std::string> selected_items() const;

private:
    std::vector<std::string> m_selected;
};

} // namespace vintrel
