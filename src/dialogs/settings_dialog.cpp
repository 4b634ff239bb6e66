#include "dialogs/settings_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace vintrel {

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace vintrel
