#pragma once

// Small builders the settings dialog's tab files share.

#include <string>

#include <QString>

class QGridLayout;
class QGroupBox;
class QLabel;
class QWidget;

namespace vintrel {

// A Russian source text as a QString; the dialog's translation walk translates it.
QString settings_text(const char* russian);
// A text set after the walk, translated into the active language at once.
QString tr_text(const std::string& russian);
// The grid of a tab's group: spacing 18 by 12, the selector's column stretching.
QGridLayout* settings_grid(QGroupBox* group);
// A word-wrapped note label with a style name ("notice", "warning", ...).
QLabel* settings_note(const char* object_name, const char* text, QWidget* parent);

} // namespace vintrel
