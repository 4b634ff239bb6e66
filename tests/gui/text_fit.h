#pragma once

#include <QStringList>

class QWidget;

namespace vintrel::test {

// Every text of a shown widget tree that is wider than the room it is given, one line
// each naming the widget, the text and both widths: the texts of push buttons, check
// boxes and radio buttons against their contents rectangle, single-line labels
// against the width their layout gave them, and the titles of tab bars that are
// squeezed below the width they ask for or run past the bar's end. Only widgets that
// are visible count, so the caller brings each tab page to the top in turn. Word
// wrapped labels, pictures and empty texts are passed over; a text the program elided
// to fit is no longer wider than its room.
QStringList clipped_texts(QWidget* root);

// Fails the current test once for each text `clipped_texts` finds.
void expect_no_clipped_text(QWidget* root);

} // namespace vintrel::test
