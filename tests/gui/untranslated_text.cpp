/*
 * Walks a widget tree and reports the texts that are still Russian under the active language. Each
 * widget goes through a chain of type checks that hands its texts to one Collector. The Collector
 * settles on a test when it is built: for Ukrainian and Bulgarian an index of Russian keys made
 * from the language's pack, for other languages the mere presence of a Cyrillic letter. The
 * language must therefore be set before the walk starts. The indexes are kept for the life of the
 * process.
 */
#include "gui/untranslated_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

#include "presentation/widget_translation.h"
#include "shell/i18n.h"

namespace vintrel::test {

namespace {

bool has_cyrillic(const QString& text)
{
    // Cyrillic and Cyrillic Supplement.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x052F; });
}

// `key` occurs in `text` as whole words: no letter joins it on either side.
bool contains_as_words(const QString& text, const QString& key)
{
    // The search resumes one character further, so a joined hit does not hide a free one later on.
    // For "Маркет" in "Маркети" the hit at 0 ends before the letter "и", so it is joined and the
    // result is false.
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        const qsizetype end = at + key.size();
        // An edge is joined only where letters meet, so a key that starts or ends with a space or
        // a mark may touch a letter there. The key must not be empty, which the length test in
        // RussianSources ensures.
        const bool joined_before = at > 0 && text[at - 1].isLetter() && key.front().isLetter();
        const bool joined_after = end < text.size() && text[end].isLetter() && key.back().isLetter();
        if (!joined_before && !joined_after) {
            return true;
        }
    }
    return false;
}

// The Russian source texts that a language written in Cyrillic too must not show:
// keys its pack translates into something else. A key that is also a word of the
// language (one of the pack's own texts is it, or holds it) is no sign of a missing
// translation and is left out.
class RussianSources
{
public:
    // Needs two passes: a key can be judged only against the values of the whole pack, so these
    // are gathered first.
    explicit RussianSources(const TranslationPack& pack)
    {
        std::vector<QString> values;
        std::set<QString> value_set;
        for (const auto& [key, value] : pack.rows()) {
            values.push_back(QString::fromStdString(value));
            value_set.insert(values.back());
        }
        for (const auto& [key, value] : pack.rows()) {
            const QString source = QString::fromStdString(key);
            if (key == value || value_set.count(source) != 0) {
                continue;
            }
            // Stored before the two filters below, so a short key, or one that also occurs inside
            // a translation, is still caught when it is the entire text.
            m_whole.insert(source);
            // Short keys would turn up inside too many ordinary sentences; one of three letters
            // counts only as a whole text.
            if (source.trimmed().size() < 4) {
                continue;
            }
            // Compares the key with each value of the pack, which is slow enough for the result to
            // be worth keeping per language.
            const bool used_by_the_language = std::any_of(
                values.begin(), values.end(), [&](const QString& text) { return contains_as_words(text, source); });
            if (!used_by_the_language) {
                m_fragments.push_back(source);
            }
        }
    }

    bool shows_source(const QString& text) const
    {
        return m_whole.count(text) != 0 || std::any_of(m_fragments.begin(), m_fragments.end(), [&](const QString& key) {
                   return contains_as_words(text, key);
               });
    }

private:
    std::set<QString> m_whole;
    std::vector<QString> m_fragments;
};

// Null for languages whose script tells a Russian text apart by itself.
const RussianSources* russian_sources_for(std::string_view language)
{
    if (language != "uk" && language != "bg") {
        return nullptr;
    }
    // The transparent comparison lets a string_view be looked up without making a string. Map
    // nodes stay where they are when others are added, so pointers handed out earlier remain
    // valid.
    static std::map<std::string, RussianSources, std::less<>> built;
    auto found = built.find(language);
    if (found == built.end()) {
        // A language without a pack gets an index with no keys, which reports nothing.
        static const TranslationPack none;
        const TranslationPack* pack = translation_pack(language);
        found = built.emplace(std::string(language), RussianSources(pack ? *pack : none)).first;
    }
    return &found->second;
}

// Not hidden on purpose, except as a page of a stacked widget (tab pages included),
// which the user brings up with one click.
bool is_shown_in(const QWidget* widget, const QWidget* root)
{
    // Stops below the root, so it makes no difference whether the root itself is shown.
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        // A child that was not shown yet is hidden too, but lacks the explicit mark; both together
        // mean that someone called hide.
        const bool hidden_on_purpose = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
        // A stacked widget hides its other pages explicitly. Only the page itself is excused: a
        // label hidden inside it still ends the climb with false.
        if (hidden_on_purpose && qobject_cast<const QStackedWidget*>(w->parentWidget()) == nullptr) {
            return false;
        }
    }
    return true;
}

QString describe(const QWidget* widget)
{
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget->objectName();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

class Collector
{
public:
    void check(const QWidget* widget, const QString& where, const QString& text)
    {
        const bool untranslated = sources ? sources->shows_source(text) : has_cyrillic(text);
        if (untranslated) {
            found << QStringLiteral("%1, %2: \"%3\"").arg(describe(widget), where, text);
        }
    }

    // Read once per Collector; a language change during a walk would go unnoticed.
    const RussianSources* sources = russian_sources_for(current_language());
    QStringList found;
};

// Goes down the whole branch and names each cell by its row's first column.
void check_tree_row(Collector& out, const QWidget* tree, const QTreeWidgetItem* row)
{
    for (int column = 0; column < row->columnCount(); ++column) {
        out.check(tree, QStringLiteral("row \"%1\"").arg(row->text(0)), row->text(column));
    }
    for (int i = 0; i < row->childCount(); ++i) {
        check_tree_row(out, tree, row->child(i));
    }
}

// The two spin box classes have prefix and suffix under the same names but in no common base
// class, hence the template.
template <typename SpinBox>
void check_spin_box(Collector& out, const SpinBox* box)
{
    out.check(box, QStringLiteral("special value"), box->specialValueText());
    out.check(box, QStringLiteral("prefix"), box->prefix());
    out.check(box, QStringLiteral("suffix"), box->suffix());
}

void check_widget(Collector& out, const QWidget* widget)
{
    out.check(widget, QStringLiteral("tool tip"), widget->toolTip());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        out.check(widget, QStringLiteral("title"), group->title());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        out.check(widget, QStringLiteral("text"), button->text());
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        out.check(widget, QStringLiteral("text"), label->text());
    } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        // The field's content is typed by the user and is not the program's to translate.
        out.check(widget, QStringLiteral("placeholder"), field->placeholderText());
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) {
        check_spin_box(out, spin);
    } else if (const auto* decimal = qobject_cast<const QDoubleSpinBox*>(widget)) {
        check_spin_box(out, decimal);
    } else if (const auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
        // Only the titles and tips are read here; the pages come up as children of their own in
        // the walk.
        for (int i = 0; i < tabs->count(); ++i) {
            out.check(widget, QStringLiteral("tab %1 title").arg(i), tabs->tabText(i));
            out.check(widget, QStringLiteral("tab %1 tool tip").arg(i), tabs->tabToolTip(i));
        }
    } else if (const auto* table = qobject_cast<const QTableWidget*>(widget)) {
        for (int column = 0; column < table->columnCount(); ++column) {
            // Null for a column whose header was not set, as cells are below.
            if (const QTableWidgetItem* header = table->horizontalHeaderItem(column)) {
                out.check(widget, QStringLiteral("header %1").arg(column), header->text());
            }
            for (int row = 0; row < table->rowCount(); ++row) {
                if (const QTableWidgetItem* cell = table->item(row, column)) {
                    out.check(widget, QStringLiteral("cell %1,%2").arg(row).arg(column), cell->text());
                    out.check(widget, QStringLiteral("cell %1,%2 tool tip").arg(row).arg(column), cell->toolTip());
                }
            }
        }
    } else if (const auto* tree = qobject_cast<const QTreeWidget*>(widget)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            check_tree_row(out, widget, tree->topLevelItem(i));
        }
    } else if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
        for (int i = 0; i < list->count(); ++i) {
            out.check(widget, QStringLiteral("entry %1").arg(i), list->item(i)->text());
            out.check(widget, QStringLiteral("entry %1 tool tip").arg(i), list->item(i)->toolTip());
        }
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        // Without the property the value is invalid and reads as false, so an unmarked box is
        // checked.
        if (!combo->property(I18N_LOCKED_PROPERTY).toBool()) {
            for (int i = 0; i < combo->count(); ++i) {
                out.check(widget, QStringLiteral("entry %1").arg(i), combo->itemText(i));
            }
        }
    } else if (const auto* document = qobject_cast<const QTextEdit*>(widget)) {
        if (document->isReadOnly()) {
            out.check(widget, QStringLiteral("document"), document->toPlainText());
        }
    }
}

} // namespace

QStringList untranslated_texts(QWidget* root)
{
    Collector out;
    if (root == nullptr) {
        return out.found;
    }
    out.check(root, QStringLiteral("window title"), root->windowTitle());
    check_widget(out, root);
    // A parent comes before its children and siblings in the order they were added, so the
    // report's order is stable.
    for (const QWidget* child : root->findChildren<QWidget*>()) {
        if (is_shown_in(child, root)) {
            check_widget(out, child);
        }
    }
    return out.found;
}

void expect_no_untranslated_text(QWidget* root)
{
    for (const QString& text : untranslated_texts(root)) {
        ADD_FAILURE() << "untranslated text in " << text.toStdString();
    }
}

} // namespace vintrel::test
