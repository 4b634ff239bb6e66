#pragma once

#include <string_view>

#include <QString>

#include "storage/interface_options.h"

class QWidget;

namespace vintrel {

// Theme ids, the selector's entries and `normalize_theme` live with the settings
// (storage/interface_options.h), which validate the stored `interface_theme`.

// The accent of a theme as "#rrggbb" in lower case: burgundy in the dark theme, red in
// the two others.
QString accent_color(std::string_view theme);

// A window's style sheet, written in the default theme's colours, for `theme`: in the
// dark and white themes every "#rrggbb" colour of the theme's colour map is replaced
// in one pass (other notations and unmapped colours stay exactly as written); then
// the white theme appends the rules that keep the main window's header dark, and every
// theme appends the selection and focus rules in its own colours.
QString themed_stylesheet(const QString& stylesheet, std::string_view theme);

// Gives the widget's palette the theme's selection colours: Highlight the accent,
// HighlightedText dark on the white theme and white otherwise.
void apply_theme_palette(QWidget* widget, std::string_view theme);

} // namespace vintrel
