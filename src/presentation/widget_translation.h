#pragma once

#include <initializer_list>
#include <utility>

#include <QString>

class QWidget;

namespace vintrel {

// The dynamic property that keeps a combo box's entries as written (the language,
// currency and theme selectors show each entry in its own language).
inline constexpr const char* I18N_LOCKED_PROPERTY = "i18nLocked";

// `text` in the active language (the core's `tr` at the widgets' edge).
QString translated(const QString& text);

// `text` (UTF-8), a catalogue template, in the active language with its {name}
// placeholders filled in afterwards, so the row is found whatever the values are and
// no value is ever translated by accident.
QString translated_filled(const char* text, std::initializer_list<std::pair<const char*, QString>> values);

// A number, price or percentage kept in its own order inside a window laid out right
// to left, where "+3.24 €" would otherwise show its sign and currency at the wrong
// ends: wrapped in a left-to-right isolate in Arabic when it holds no Arabic letters,
// unchanged in every other language.
QString left_to_right_text(const QString& text);

// Translates, in place and in the active language, every text a finished window
// shows: its title, and of the root and all its descendants the titles of group boxes,
// the texts of buttons and labels, placeholders of single-line fields, the special
// value text, prefix and suffix of spin boxes, tool tips, tab titles and tab tool tips,
// the horizontal header items of table widgets, and the entries of combo boxes that
// are not locked. Typed text, table cells, other item views and rich-text documents
// stay as they are. Also lays the window out right to left in Arabic and left to
// right otherwise. Widgets added after the walk translate their own texts.
void localize_widget_tree(QWidget* root);

} // namespace vintrel
