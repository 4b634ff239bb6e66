#pragma once

#include <QDialog>

namespace vintrel {

// Placeholder until the settings dialog is built: an empty modal dialog that only
// closes, so the main window's settings button does nothing harmful.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
};

} // namespace vintrel
