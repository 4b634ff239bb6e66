/*
 * Walks a widget tree and compares the pixels that buttons, labels and tab titles need with the
 * pixels they have. The check functions take the need from font metrics or a size hint and the
 * room from the style or the current geometry, and hand both to one Collector, which keeps a
 * report line for each shortfall. The tree must be shown and laid out first, since widths are read
 * as they stand at that moment. A thin wrapper turns the lines into test failures.
 */
#include "gui/text_fit.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QWidget>

namespace vintrel::test {

namespace {

QString describe(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget->objectName();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

// The text as drawn: an ampersand marks the mnemonic and takes no room, "&&" is one.
QString drawn_text(QString text)
{
    // The pair is parked as a control character first, so that removing the single marks cannot
    // eat it: "A && &B" becomes "A & B".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The widest line of the text in the widget's font.
int text_width(const QWidget* widget, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    }
    return widest;
}

class Collector
{
public:
    // With 40 px of room a need of 41 px passes and one of 42 px is reported.
    void need(const QWidget* widget, const QString& text, int needed, int room)
    {
        // A pixel of rounding between the layout and the font's advances is no clipping.
        if (needed > room + 1) {
            found << QStringLiteral("%1 \"%2\": needs %3 px, has %4 px").arg(describe(widget), text).arg(needed).arg(room);
        }
    }

    QStringList found;
};

void check_button(Collector& out, const QAbstractButton* button)
{
    const QString text = drawn_text(button->text());
    if (text.trimmed().isEmpty()) {
        return;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button) != nullptr) {
        contents = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button) != nullptr) {
        contents = QStyle::SE_RadioButtonContents;
    } else if (qobject_cast<const QPushButton*>(button) == nullptr) {
        // Other kinds, such as tool buttons, have no contents rectangle chosen above and stay
        // unmeasured.
        return;
    }
    int needed = text_width(button, text);
    if (!button->icon().isNull()) {
        // The icon shares the contents rectangle with the text: one 16 px wide takes 20 px with
        // the gap.
        needed += button->iconSize().width() + 4;
    }
    const QRect room = button->style()->subElementRect(contents, &option, button);
    out.need(button, button->text(), needed, room.width());
}

void check_label(Collector& out, const QLabel* label)
{
    if (label->wordWrap() || label->text().trimmed().isEmpty() || !label->pixmap().isNull()) {
        return;
    }
    // Both widths cover the whole label with its margins, so they compare directly.
    out.need(label, label->text(), label->minimumSizeHint().width(), label->width());
}

void check_tab_bar(Collector& out, const QTabBar* bar)
{
    int used = 0;
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) {
            // A hidden tab takes no room, so it must not count towards the total either.
            continue;
        }
        QStyleOptionTab option;
        option.initFrom(bar);
        option.rect = bar->tabRect(i);
        option.text = bar->tabText(i);
        option.shape = bar->shape();
        option.documentMode = bar->documentMode();
        option.icon = bar->tabIcon(i);
        option.iconSize = bar->iconSize();
        used += option.rect.width();
        // A squeezed tab elides or cuts its title.
        const QRect room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
        out.need(bar, bar->tabText(i), text_width(bar, drawn_text(bar->tabText(i))), room.width());
    }
    // Tabs past the bar's end hide behind scroll arrows.
    out.need(bar, QStringLiteral("(all tabs)"), used, bar->width());
}

} // namespace

QStringList clipped_texts(QWidget* root)
{
    Collector out;
    // No tree gives an empty list, which the wrapper below takes as a pass.
    if (root == nullptr) {
        return out.found;
    }
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        // Also false when an ancestor is hidden, which is how tab pages that are not on top drop
        // out.
        if (!widget->isVisible()) {
            continue;
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            check_button(out, button);
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            check_label(out, label);
        } else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) {
            check_tab_bar(out, bar);
        }
    }
    return out.found;
}

void expect_no_clipped_text(QWidget* root)
{
    for (const QString& text : clipped_texts(root)) {
        ADD_FAILURE() << "clipped text in " << text.toStdString();
    }
}

} // namespace vintrel::test
