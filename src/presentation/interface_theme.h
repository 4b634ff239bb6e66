#pragma once

#include <string>
#include <string_view>

#include <QColor>
#include <QString>

#include "storage/interface_options.h"
#include "storage/settings_store.h"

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

// Slim scroll bars without arrow buttons, in the default theme's colours, for a window
// whose own style sheet has none: add them to the sheet before `themed_stylesheet`.
QString scroll_bar_rules();

// A colour that code sets (not a style sheet) as the theme shows it: the theme's colour
// map applied to it, so that, say, a profit green stays readable on the white theme.
QColor themed_color(const QColor& color, std::string_view theme);

// Gives the widget's palette the theme's selection colours: Highlight the accent,
// HighlightedText dark on the white theme and white otherwise.
void apply_theme_palette(QWidget* widget, std::string_view theme);

// The theme of a settings map, normalised.
std::string stored_theme(const SettingsMap& settings);
// The theme of the stored settings; the default theme when they cannot be read, so a
// window opens even then.
std::string stored_theme();

} // namespace vintrel
