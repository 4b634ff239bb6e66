/*
 * Puts the texts of a finished window into the active language by walking its widgets and
 * replacing each text with its translation. `localize_widget_tree` visits the root and its
 * descendants, `translate_widget` picks the texts that the widget's class offers, and each one
 * passes through `translate_into` to `translated`, which asks the core's `tr`. The text a widget
 * currently shows is itself the lookup key, so a second walk would look up the texts already
 * translated. The other two public functions serve code that composes texts itself: filled
 * templates and numbers inside a right-to-left window.
 */
#include "presentation/widget_translation.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVariant>
#include <QWidget>

#include "shell/i18n.h"

namespace vintrel {

namespace {

// Arabic is the one language of the selector written right to left.
bool right_to_left()
{
    return current_language() == "ar";
}

// Calls `set` with the translation of `text` when there is something to translate and
// the translation differs, so an untouched widget sees no change at all.
template <typename Setter>
void translate_into(const QString& text, Setter&& set)
{
    if (text.isEmpty()) {
        return;
    }
    const QString result = translated(text);
    if (result != text) {
        set(result);
    }
}

// A template because the integer and the decimal spin box each define prefix and suffix
// themselves, and their common base class has neither. The texts are looked up exactly as set,
// including blanks such as the one before a unit.
template <typename SpinBox>
void translate_spin_box(SpinBox* box)
{
    translate_into(box->specialValueText(), [box](const QString& t) { box->setSpecialValueText(t); });
    translate_into(box->prefix(), [box](const QString& t) { box->setPrefix(t); });
    translate_into(box->suffix(), [box](const QString& t) { box->setSuffix(t); });
}

// The tool tip is handled for every widget; after that the first matching class decides. None of
// the tested classes derives from another, so the order of the branches does not matter. A widget
// of another class gets only its tool tip translated.
void translate_widget(QWidget* widget)
{
    translate_into(widget->toolTip(), [widget](const QString& t) { widget->setToolTip(t); });

    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        translate_into(group->title(), [group](const QString& t) { group->setTitle(t); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        translate_into(button->text(), [button](const QString& t) { button->setText(t); });
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        translate_into(label->text(), [label](const QString& t) { label->setText(t); });
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        translate_into(field->placeholderText(), [field](const QString& t) { field->setPlaceholderText(t); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        translate_spin_box(spin);
    } else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(widget)) {
        translate_spin_box(decimal);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            translate_into(tabs->tabText(i), [tabs, i](const QString& t) { tabs->setTabText(i, t); });
            translate_into(tabs->tabToolTip(i), [tabs, i](const QString& t) { tabs->setTabToolTip(i, t); });
        }
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        for (int column = 0; column < table->columnCount(); ++column) {
            // A column that was never given a header item returns null here and shows its number,
            // which needs no translation.
            if (QTableWidgetItem* header = table->horizontalHeaderItem(column)) {
                translate_into(header->text(), [header](const QString& t) { header->setText(t); });
            }
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A property that was never set reads as false, so entries are translated unless the box
        // is locked. Only the shown text changes; the current index and the data stored with each
        // entry stay, so code should identify entries by these and not by their text.
        if (!combo->property(I18N_LOCKED_PROPERTY).toBool()) {
            for (int i = 0; i < combo->count(); ++i) {
                translate_into(combo->itemText(i), [combo, i](const QString& t) { combo->setItemText(i, t); });
            }
        }
    }
}

} // namespace

QString translated(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    return QString::fromStdString(vintrel::tr(text.toStdString()));
}

QString translated_filled(const char* text, std::initializer_list<std::pair<const char*, QString>> values)
{
    QString result = translated(QString::fromUtf8(text));
    // Runs after the translation, so the catalogue row must keep the {name} marks unchanged. Every
    // occurrence of a mark is replaced, and the pair name = "count", value = "5" turns "{count}"
    // into "5". Names are read as Latin-1, so keep them ASCII.
    for (const auto& [name, value] : values) {
        result.replace(QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}'), value);
    }
    return result;
}

QString left_to_right_text(const QString& text)
{
    if (text.isEmpty() || !right_to_left()) {
        return text;
    }
    // A text with words of the language ("1 قطعة") reads right to left as it is.
    const bool has_right_to_left_letters = std::any_of(text.begin(), text.end(), [](QChar c) {
        // Covers Hebrew-type and Arabic letters. Digits, signs and currency symbols have other
        // directions, so "+3.24 €" counts as having no such letters and gets wrapped.
        return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
    });
    if (has_right_to_left_letters) {
        return text;
    }
    // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE.
    return QChar(0x2066) + text + QChar(0x2069);
}

void localize_widget_tree(QWidget* root)
{
    if (root == nullptr) {
        return;
    }
    translate_into(root->windowTitle(), [root](const QString& t) { root->setWindowTitle(t); });
    // Set on the root alone: Qt passes the direction down to child widgets that have not set their
    // own.
    root->setLayoutDirection(right_to_left() ? Qt::RightToLeft : Qt::LeftToRight);
    translate_widget(root);
    // The search is recursive and its list is complete before the first child is changed. The root
    // is not part of it, hence the separate call above.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        translate_widget(child);
    }
}

} // namespace vintrel
