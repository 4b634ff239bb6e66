#pragma once

#include <QStringList>

class QWidget;

namespace vintrel::test {

// Every Russian source text that a shown widget tree presents in the active language,
// one line each naming the widget, where the text sits and the text: the window title,
// group box titles, the texts of buttons and labels, placeholders of single-line
// fields, spin box prefixes, suffixes and special-value texts, tool tips, tab titles
// and tab tool tips, table headers and cells, tree and list rows, the entries of combo
// boxes that are not locked to their own texts, and read-only text documents. A text
// counts as Russian when it holds a Cyrillic letter; in Ukrainian and Bulgarian, which
// are written in Cyrillic too, when it is a Russian key that the language's pack
// translates, or holds one of four or more letters as whole words. Widgets hidden on purpose are passed over; the pages
// of tab and stacked widgets that are not on top count as shown, and so does a tree
// that was built but not shown yet.
QStringList untranslated_texts(QWidget* root);

// Fails the current test once for each text `untranslated_texts` finds. Call it after
// the window was built under a language other than Russian.
void expect_no_untranslated_text(QWidget* root);

} // namespace vintrel::test
