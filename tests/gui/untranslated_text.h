#pragma once

#include <QStringList>

class QWidget;

namespace vintrel::test {

// Every Cyrillic text that a shown widget tree presents, one line each naming the
// widget, where the text sits and the text: the window title, group box titles, the
// texts of buttons and labels, placeholders of single-line fields, spin box prefixes,
// suffixes and special-value texts, tool tips, tab titles and tab tool tips, table
// header items, the entries of combo boxes that are not locked to their own texts,
// and read-only text documents. Widgets hidden on purpose are passed over; the pages
// of tab and stacked widgets that are not on top count as shown, and so does a tree
// that was built but not shown yet.
QStringList untranslated_texts(QWidget* root);

// Fails the current test once for each text `untranslated_texts` finds. Call it after
// the window was built under a language other than Russian.
void expect_no_untranslated_text(QWidget* root);

} // namespace vintrel::test
