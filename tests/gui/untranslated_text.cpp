#include "gui/untranslated_text.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include "presentation/widget_translation.h"

namespace vintrel::test {

namespace {

bool has_cyrillic(const QString& text)
{
    // Cyrillic and Cyrillic Supplement.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x052F; });
}

// Not hidden on purpose, except as a page of a stacked widget (tab pages included),
// which the user brings up with one click.
bool is_shown_in(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        const bool hidden_on_purpose = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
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
        if (has_cyrillic(text)) {
            found << QStringLiteral("%1, %2: \"%3\"").arg(describe(widget), where, text);
        }
    }

    QStringList found;
};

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
        out.check(widget, QStringLiteral("placeholder"), field->placeholderText());
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) {
        check_spin_box(out, spin);
    } else if (const auto* decimal = qobject_cast<const QDoubleSpinBox*>(widget)) {
        check_spin_box(out, decimal);
    } else if (const auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            out.check(widget, QStringLiteral("tab %1 title").arg(i), tabs->tabText(i));
            out.check(widget, QStringLiteral("tab %1 tool tip").arg(i), tabs->tabToolTip(i));
        }
    } else if (const auto* table = qobject_cast<const QTableWidget*>(widget)) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (const QTableWidgetItem* header = table->horizontalHeaderItem(column)) {
                out.check(widget, QStringLiteral("header %1").arg(column), header->text());
            }
        }
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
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
