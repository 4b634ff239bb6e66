// The item filter, case batch, formula and Steam tabs of the settings dialog.

#include <algorithm>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>

#include "currency/currency_converter.h"
#include "currency/display_currency.h"
#include "dialogs/case_selection_dialog.h"
#include "dialogs/item_selection_dialog.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/settings_dialog_parts.h"
#include "presentation/widget_translation.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "storage/item_catalog.h"

namespace vintrel {

namespace {

// The length is handed to fromUtf8 explicitly because a string_view need not end in a zero byte;
// without it Qt would read on past the end of the view.
QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// ---------------------------------------------------------------- item filter

void SettingsDialog::create_categories_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Какие предметы искать"), tab);
    auto* grid = new QGridLayout(group);
    // Only names stored as JSON strings are taken over. If "enabled_categories" is missing or is
    // not an array, the list stays empty and every category box below starts unticked.
    std::vector<std::string> enabled;
    if (const auto found = m_settings.find("enabled_categories"); found != m_settings.end() && found->is_array()) {
        for (const auto& name : *found) {
            if (name.is_string()) {
                enabled.push_back(name.get<std::string>());
            }
        }
    }
    int row = 0;
    // One grid row per supported category, in the table's order: the checkbox in column 0 and,
    // where the category has a selection button, that button across columns 1 and 2.
    for (const auto category_view : SUPPORTED_CATEGORIES) {
        const std::string category(category_view);
        auto* checkbox = new QCheckBox(qstring(category), group);
        checkbox->setChecked(std::find(enabled.begin(), enabled.end(), category) != enabled.end());
        m_category_checkboxes.emplace_back(category, checkbox);
        grid->addWidget(checkbox, row, 0);
        // The cases are tested first, so their button stays out of m_item_selection_buttons.
        // open_item_selector relies on that: it skips categories without an entry in the map and
        // therefore leaves the cases box alone.
        if (category == ITEM_CATEGORY_CASES) {
            m_case_selection_button = new QPushButton(group);
            m_case_selection_button->setObjectName(QStringLiteral("case_selection_button"));
            connect(m_case_selection_button, &QPushButton::clicked, this, [this] { open_case_selector(); });
            // Ticking the cases asks which ones at once; unticking asks nothing.
            connect(checkbox, &QCheckBox::clicked, this, [this](bool checked) {
                // QCheckBox::clicked comes from the user's click and not from setChecked, so a
                // tick set by code opens no dialog. Cancelling the selector leaves the new tick in
                // place, since only the selection depends on the dialog's answer.
                if (checked) {
                    open_case_selector();
                }
            });
            grid->addWidget(m_case_selection_button, row, 1, 1, 2);
            update_case_selection_button();
        } else if (std::find(EXACT_ITEM_CATEGORIES.begin(), EXACT_ITEM_CATEGORIES.end(), category_view)
                   != EXACT_ITEM_CATEGORIES.end()) {
            auto* button = new QPushButton(group);
            button->setObjectName(QStringLiteral("itemSelectionButton"));
            button->setProperty("category", qstring(category));
            // The lambda holds its own copy of the category, because the string belongs to this
            // pass of the loop and the click comes after the loop has ended.
            connect(button, &QPushButton::clicked, this, [this, category] { open_item_selector(category); });
            m_item_selection_buttons[category] = button;
            grid->addWidget(button, row, 1, 1, 2);
        }
        ++row;
    }
    grid->setColumnStretch(1, 1);
    update_item_selection_buttons();
    layout->addWidget(group);
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Фильтр предметов"));
}

// Rebuilds the whole caption from the members, so it has to run after each change to the selected
// cases, their prices or the price mode. The button must already exist: there is no null check
// here.
void SettingsDialog::update_case_selection_button()
{
    // Counts the selected cases that have a price above zero. With A and B selected and prices A =
    // 1.5, B = 0 and C = 2, the caption shows 2 selected and 1 priced: B's zero means no price,
    // and C is not selected.
    const auto priced
        = std::count_if(m_selected_cases.begin(), m_selected_cases.end(), [this](const std::string& name) {
              const auto found = m_manual_case_prices.find(name);
              return found != m_manual_case_prices.end() && found->second > 0.0;
          });
    const std::string mode = m_use_manual_case_prices ? vintrel::tr("ручные цены") : vintrel::tr("Steam/reference");
    m_case_selection_button->setText(
        QString::fromStdString(vintrel::tr("Выбрать кейсы") + ": " + std::to_string(m_selected_cases.size()) + " • "
                               + vintrel::tr("с ценой") + ": " + std::to_string(priced) + " • " + mode));
}

// One selection covers all exact categories: m_selected_market_items is a single set of names, and
// selected_category_count picks out the share of each button's category.
void SettingsDialog::update_item_selection_buttons()
{
    const std::vector<std::string> names(m_selected_market_items.begin(), m_selected_market_items.end());
    for (const auto& [category, button] : m_item_selection_buttons) {
        button->setText(QString::fromStdString(vintrel::tr("Выбрать точно") + ": "
                                               + std::to_string(selected_category_count(names, category))));
    }
}

// The dialog edits a copy of the state and the members are written only after it was accepted, so
// cancelling changes nothing. The result stays in the members; m_settings is not touched here.
void SettingsDialog::open_case_selector()
{
    CaseSelectionState state;
    state.selected_cases = m_selected_cases;
    state.manual_prices = m_manual_case_prices;
    state.use_manual_prices = m_use_manual_case_prices;
    state.auto_fill_manual_prices = m_auto_fill_manual_case_prices;
    state.display_currency = selected_display_currency();
    CaseSelectionDialog dialog(state, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const auto cases = dialog.selected_cases();
    // The set drops duplicate names, so the count in the button's caption is a count of different
    // cases.
    m_selected_cases = std::set<std::string>(cases.begin(), cases.end());
    m_manual_case_prices = dialog.manual_prices();
    m_use_manual_case_prices = dialog.use_manual_prices();
    m_auto_fill_manual_case_prices = dialog.auto_fill_manual_prices();
    update_case_selection_button();
}

// The selector receives the whole selection, not just the initial category's items, and its answer
// replaces the whole set. Cancelling returns before anything is written.
void SettingsDialog::open_item_selector(const std::string& initial_category)
{
    const std::vector<std::string> current(m_selected_market_items.begin(), m_selected_market_items.end());
    ItemSelectionDialog dialog(current, initial_category, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const auto chosen = dialog.selected_items();
    m_selected_market_items = std::set<std::string>(chosen.begin(), chosen.end());
    // A category with at least one chosen item is switched on. The reverse is not done: when the
    // last item of a category is deselected, its box keeps its state, so the user's own tick
    // survives.
    for (const auto& [category, checkbox] : m_category_checkboxes) {
        if (m_item_selection_buttons.contains(category) && selected_category_count(chosen, category) > 0) {
            checkbox->setChecked(true);
        }
    }
    update_item_selection_buttons();
}

// ---------------------------------------------------------------- case batch

QWidget* SettingsDialog::create_step_control(QAbstractSpinBox* field)
{
    // The wrapper starts under the field's present parent and then becomes the field's parent
    // itself. Callers must put the returned control, not the bare field, into their grid.
    auto* control = new QWidget(field->parentWidget());
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    field->setParent(control);
    // The spin box's own arrows are switched off because the two larger buttons take their place.
    // Those call stepDown and stepUp, so they follow the field's single step and stop at its
    // range.
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setMinimumWidth(220);
    row->addWidget(field, 1);
    auto* down = new QPushButton(QStringLiteral("−"), control);
    auto* up = new QPushButton(QStringLiteral("+"), control);
    for (auto* button : {down, up}) {
        button->setObjectName(QStringLiteral("formulaStepButton"));
        button->setFixedSize(42, 38);
        row->addWidget(button);
    }
    connect(down, &QPushButton::clicked, field, &QAbstractSpinBox::stepDown);
    connect(up, &QPushButton::clicked, field, &QAbstractSpinBox::stepUp);
    // The buttons follow their own field in the tab order, not the fields built after it.
    QWidget::setTabOrder(field, down);
    QWidget::setTabOrder(down, up);
    return control;
}

// Fills the batch fields from m_settings, with a default for each value that is missing or has the
// wrong type. The budget needs more care than the others: it is kept in euros in
// m_case_batch_budget_eur but shown and edited in m_editing_currency.
void SettingsDialog::create_case_batch_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Расчёт партии кейсов"), tab);
    auto* grid = settings_grid(group);

    // Reads a JSON number of either kind, whole or fractional, as a double. A missing key or
    // another type, such as a number written as a string, gives the fallback.
    const auto number = [this](const char* key, double fallback) {
        const auto found = m_settings.find(key);
        return found != m_settings.end() && found->is_number() ? found->get<double>() : fallback;
    };

    m_case_batch_quantity_input = new QSpinBox(group);
    m_case_batch_quantity_input->setObjectName(QStringLiteral("case_batch_quantity_input"));
    // The range has to come before the value: a new QSpinBox accepts only 0 to 99 and would turn
    // the default of 100 into 99. With the range set, a stored 0 becomes 1 and a stored 12000
    // becomes 10000.
    m_case_batch_quantity_input->setRange(1, 10000);
    m_case_batch_quantity_input->setSingleStep(10);
    m_case_batch_quantity_input->setSuffix(settings_text(" шт."));
    m_case_batch_quantity_input->setValue(static_cast<int>(number("case_batch_quantity", 100)));

    try {
        // A negative stored budget is raised to zero first. If the number cannot be turned into a
        // Decimal, the budget also falls back to zero instead of keeping the tab from opening.
        m_case_batch_budget_eur = CurrencyConverter::decimal(std::max(number("case_batch_budget", 0.0), 0.0));
    } catch (const Error&) {
        m_case_batch_budget_eur = Decimal(0LL);
    }
    // Both flags start clear, so the budget counts as edited only after a change in the field that
    // was not suppressed. The exact euro amount and its rounded display can thus be told apart
    // from a number the user typed.
    m_case_batch_budget_edited = false;
    m_suppress_budget_edit = false;
    m_case_batch_budget_input = new QDoubleSpinBox(group);
    m_case_batch_budget_input->setObjectName(QStringLiteral("case_batch_budget_input"));
    configure_money_input(m_case_batch_budget_input, m_editing_currency);
    m_case_batch_budget_input->setSingleStep(10.0);
    // Qt shows this text in place of the number while the field stands at its minimum.
    m_case_batch_budget_input->setSpecialValueText(settings_text("Без лимита"));
    double shown = m_case_batch_budget_eur.to_double();
    try {
        shown = convert_eur_to_display(m_case_batch_budget_eur, m_editing_currency).to_double();
    } catch (const Error&) {
        // No rate yet: the stored euro number stands until the currency can be had.
    }
    // The first fill comes before the connect below, so putting the stored value into the field
    // cannot mark the budget as edited.
    set_budget_field(shown);
    connect(m_case_batch_budget_input, &QDoubleSpinBox::valueChanged, this,
            &SettingsDialog::mark_case_batch_budget_edited);

    m_case_batch_buffer_input = new QDoubleSpinBox(group);
    m_case_batch_buffer_input->setObjectName(QStringLiteral("case_batch_buffer_input"));
    m_case_batch_buffer_input->setRange(0.0, 50.0);
    // One decimal is set before the value, so a stored 7.34 is held as 7.3. The range before it
    // limits the buffer to 50 percent.
    m_case_batch_buffer_input->setDecimals(1);
    m_case_batch_buffer_input->setSingleStep(0.5);
    m_case_batch_buffer_input->setSuffix(QStringLiteral(" %"));
    m_case_batch_buffer_input->setValue(number("case_batch_price_buffer", 5.0));

    m_case_batch_require_full_checkbox
        = new QCheckBox(settings_text("Показывать только полностью доступные партии"), group);
    m_case_batch_require_full_checkbox->setObjectName(QStringLiteral("case_batch_require_full_checkbox"));
    const auto full = m_settings.find("case_batch_require_full");
    // Off unless the file holds a real true; a missing key or another type leaves the box
    // unticked.
    m_case_batch_require_full_checkbox->setChecked(full != m_settings.end() && full->is_boolean() && full->get<bool>());

    grid->addWidget(new QLabel(settings_text("Желаемое количество:"), group), 0, 0);
    grid->addWidget(create_step_control(m_case_batch_quantity_input), 0, 1);
    grid->addWidget(new QLabel(settings_text("Максимальный бюджет партии:"), group), 1, 0);
    grid->addWidget(create_step_control(m_case_batch_budget_input), 1, 1);
    grid->addWidget(new QLabel(settings_text("Резерв для API без глубины:"), group), 2, 0);
    grid->addWidget(create_step_control(m_case_batch_buffer_input), 2, 1);
    grid->addWidget(m_case_batch_require_full_checkbox, 3, 0, 1, 2);
    layout->addWidget(group);
    layout->addWidget(settings_note("warning",
                                    "Если маркет передаёт отдельные офферы, сканер считает точную средневзвешенную "
                                    "цену. Если API передаёт только минимальную цену и общее количество, результат "
                                    "помечается как оценка. Указанный резерв защищает расчёт от слишком "
                                    "оптимистичной минимальной цены.",
                                    tab));
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Партия кейсов"));
}

// Runs on every value change of the budget field. Code that rewrites the number itself, for
// instance to show another currency, has to set m_suppress_budget_edit around the change, or it
// would pass for the user's edit.
void SettingsDialog::mark_case_batch_budget_edited()
{
    if (!m_suppress_budget_edit) {
        m_case_batch_budget_edited = true;
    }
}

// ---------------------------------------------------------------- formula

QDoubleSpinBox* SettingsDialog::create_percent_input(double value)
{
    auto* field = new QDoubleSpinBox(this);
    // The range precedes the value because a new QDoubleSpinBox ends at 99.99 and would cut a
    // stored 100. Here 150 becomes 100, -3 becomes 0, and 12.3456 is rounded to 12.35 by the two
    // decimals.
    field->setRange(0.0, 100.0);
    field->setDecimals(2);
    field->setSingleStep(0.5);
    field->setSuffix(QStringLiteral(" %"));
    field->setValue(value);
    field->setMinimumWidth(220);
    return field;
}

// Wraps the field from create_percent_input with its step buttons. The wrapper first belongs to
// the dialog, so the caller has to move it into its row. translate_now is for rows built after the
// dialog's texts were translated, which nobody would translate later.
QWidget* SettingsDialog::create_percent_control(QDoubleSpinBox* field, bool translate_now)
{
    auto* control = new QWidget(this);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    field->setParent(control);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    row->addWidget(field, 1);
    auto* down = new QPushButton(QStringLiteral("−"), control);
    auto* up = new QPushButton(QStringLiteral("+"), control);
    down->setToolTip(settings_text("Уменьшить на 0,5%"));
    up->setToolTip(settings_text("Увеличить на 0,5%"));
    for (auto* button : {down, up}) {
        button->setObjectName(QStringLiteral("formulaStepButton"));
        button->setFixedSize(42, 38);
        if (translate_now) {
            button->setToolTip(translated(button->toolTip()));
        }
        row->addWidget(button);
    }
    connect(down, &QPushButton::clicked, field, &QAbstractSpinBox::stepDown);
    connect(up, &QPushButton::clicked, field, &QAbstractSpinBox::stepUp);
    return control;
}

// Builds a fixed header above a scrolling list of rows. The header is a separate layout, so its
// columns line up with the rows only because both use the same widths: 48 for the box, at least
// 310 for the percent and 96 for the action.
void SettingsDialog::create_formula_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Формула чистой маржи"), tab);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(4, 0, 4, 0);
    auto* enabled_header = new QLabel(settings_text("Вкл."), group);
    enabled_header->setFixedWidth(48);
    auto* name_header = new QLabel(settings_text("Название пункта"), group);
    auto* percent_header = new QLabel(settings_text("Процент"), group);
    percent_header->setMinimumWidth(310);
    auto* action_header = new QLabel(settings_text("Действие"), group);
    action_header->setFixedWidth(96);
    header->addWidget(enabled_header);
    header->addWidget(name_header, 1);
    header->addWidget(percent_header);
    header->addWidget(action_header);
    group_layout->addLayout(header);

    auto* scroll = new QScrollArea(group);
    scroll->setObjectName(QStringLiteral("formulaScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setObjectName(QStringLiteral("formulaScrollViewport"));
    scroll->setMinimumHeight(245);
    scroll->setMaximumHeight(360);
    // Created without a parent because setWidget below hands it over to the scroll area. Its
    // layout is attached before that call, as QScrollArea expects.
    m_formula_rows_container = new QWidget();
    m_formula_rows_container->setObjectName(QStringLiteral("formulaRowsContainer"));
    m_formula_rows_layout = new QVBoxLayout(m_formula_rows_container);
    m_formula_rows_layout->setContentsMargins(0, 0, 0, 0);
    m_formula_rows_layout->setSpacing(8);
    // The scroll area stretches its content to the visible height. Aligned to the top, a few rows
    // stay packed together instead of spreading over that height.
    m_formula_rows_layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(m_formula_rows_container);
    group_layout->addWidget(scroll);

    // Rows can be added only from here on, since add_formula_row puts them into the container and
    // layout made above. The order of the array becomes the order of the rows; entries that are
    // not objects are passed over.
    if (const auto found = m_settings.find("formula_items"); found != m_settings.end() && found->is_array()) {
        for (const auto& item : *found) {
            if (item.is_object()) {
                add_formula_row(&item);
            }
        }
    }

    auto* add = new QPushButton(settings_text("+ Добавить пункт"), group);
    add->setObjectName(QStringLiteral("formulaAddButton"));
    connect(add, &QPushButton::clicked, this, [this] { add_formula_row(); });
    group_layout->addWidget(add, 0, Qt::AlignLeft);

    layout->addWidget(group);
    // By the rule in this note, 100 with rows of 10 and 5 percent goes to 90 and then to 85.5, not
    // to the 85 that a single cut of 15 percent would give.
    layout->addWidget(settings_note("warning",
                                    "Каждый включённый пункт по очереди уменьшает полученную сумму на указанный "
                                    "процент. Порядок строк является порядком расчёта. Чистая прибыль и ROI считаются "
                                    "относительно первоначальной цены покупки на маркете.",
                                    tab));
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Формула"));
}

// Serves both the stored items and the add button, which passes no item and gets a row of
// defaults. The item is only read during the call; the row keeps no pointer to it.
void SettingsDialog::add_formula_row(const nlohmann::ordered_json* item)
{
    // The limit is tested before anything is built, so a refused row leaves no widget behind.
    if (static_cast<int>(m_formula_rows.size()) >= MAX_FORMULA_ITEMS) {
        QMessageBox::information(this, translated(settings_text("Лимит пунктов")),
                                 translated(settings_text("В формуле может быть не более 50 пунктов.")));
        return;
    }
    // Gives null both for a new row and for a missing key, so each field below needs just one test
    // for absence, followed by its own type check.
    const auto value = [item](const char* key) -> const nlohmann::ordered_json* {
        if (item == nullptr) {
            return nullptr;
        }
        const auto found = item->find(key);
        return found != item->end() ? &*found : nullptr;
    };
    // A row made after the dialog's translation walk translates its own texts.
    const bool translate_now = m_translated;
    const auto text = [translate_now](const char* russian) {
        return translate_now ? translated(settings_text(russian)) : settings_text(russian);
    };

    FormulaRow row;
    row.widget = new QWidget(m_formula_rows_container);
    row.widget->setObjectName(QStringLiteral("formulaItemRow"));
    row.widget->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(8);

    row.enabled = new QCheckBox(row.widget);
    const auto* enabled = value("enabled");
    // A row counts as switched on unless the item holds a real false; a missing or mistyped value
    // therefore keeps it in the calculation.
    row.enabled->setChecked(enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>());
    row.enabled->setToolTip(text("Учитывать этот пункт в расчёте"));
    row.enabled->setFixedWidth(48);
    layout->addWidget(row.enabled);

    row.name = new QLineEdit(row.widget);
    const auto* name = value("name");
    // A stored name goes through tr as well, so one that has a translation appears in the dialog's
    // language. The length limit set right after it also shortens a stored name that is too long.
    row.name->setText(QString::fromStdString(
        vintrel::tr(name != nullptr && name->is_string() ? name->get<std::string>() : "Новый пункт")));
    row.name->setMaxLength(MAX_FORMULA_ITEM_NAME_LENGTH);
    row.name->setPlaceholderText(text("Название пункта"));
    layout->addWidget(row.name, 1);

    const auto* percent = value("percent");
    row.percent = create_percent_input(percent != nullptr && percent->is_number() ? percent->get<double>() : 0.0);
    // Replaces the 220 pixels set by create_percent_input. With 170 the control needs 170 + 2 × 42
    // for the buttons + 2 × 6 for the gaps = 266 and fits its 310; with 220 it would need 316 and
    // push the row out of line with the header.
    row.percent->setMinimumWidth(170);
    auto* control = create_percent_control(row.percent, translate_now);
    control->setParent(row.widget);
    control->setMinimumWidth(310);
    layout->addWidget(control);

    auto* remove = new QPushButton(text("Удалить"), row.widget);
    remove->setObjectName(QStringLiteral("formulaDeleteButton"));
    // At least 96 pixels, and wider where the language's word for it needs more.
    remove->setMinimumWidth(96);
    remove->setSizePolicy(QSizePolicy::Fixed, remove->sizePolicy().verticalPolicy());
    // The row is identified by its widget and not by its index, because indexes shift when an
    // earlier row is removed.
    QWidget* widget = row.widget;
    connect(remove, &QPushButton::clicked, this, [this, widget] { remove_formula_row(widget); });
    layout->addWidget(remove);

    const auto* id = value("id");
    // A stored id is kept, so an item has the same id after each save. A missing, empty or
    // non-string id is replaced by "custom_" and the 32 hex digits of a new UUID.
    row.id = id != nullptr && id->is_string() && !id->get<std::string>().empty()
        ? id->get<std::string>()
        : "custom_" + QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    // The vector holds plain pointers, while Qt's parent chain owns the widgets. Vector and layout
    // are both appended to, so their orders agree, and collect_formula_items depends on that.
    m_formula_rows.push_back(row);
    m_formula_rows_layout->addWidget(row.widget);
}

// Takes the row out of the vector first, then off the page. A widget that is no longer listed is
// ignored, so a second call for the same row does nothing.
void SettingsDialog::remove_formula_row(QWidget* row_widget)
{
    const auto found = std::find_if(m_formula_rows.begin(), m_formula_rows.end(),
                                    [row_widget](const FormulaRow& row) { return row.widget == row_widget; });
    if (found == m_formula_rows.end()) {
        return;
    }
    m_formula_rows.erase(found);
    m_formula_rows_layout->removeWidget(row_widget);
    row_widget->hide();
    // The click comes from a button inside this row, so deleting the row at once would destroy the
    // button while its signal is still being handled. deleteLater waits for the event loop, and
    // hide removes the row from view until then.
    row_widget->deleteLater();
}

// Reads the rows as they stand in the widgets, so unsaved edits are included. Rows that are
// switched off are written too, with enabled set to false, and the array keeps the order of the
// rows.
nlohmann::ordered_json SettingsDialog::collect_formula_items() const
{
    auto items = nlohmann::ordered_json::array();
    int position = 0;
    for (const auto& row : m_formula_rows) {
        ++position;
        // A name of nothing but spaces counts as empty and gets a numbered one. The position
        // counts all rows, named or not: a blank third row becomes "Пункт 3" even if the first two
        // have names.
        const QString name = row.name->text().trimmed();
        items.push_back({
            {"id", row.id},
            {"name", name.isEmpty() ? "Пункт " + std::to_string(position) : name.toStdString()},
            {"percent", row.percent->value()},
            {"enabled", row.enabled->isChecked()},
        });
    }
    return items;
}

// ---------------------------------------------------------------- Steam

void SettingsDialog::create_steam_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Источник цены продажи"), tab);
    auto* group_layout = new QVBoxLayout(group);
    m_use_direct_steam_checkbox
        = new QCheckBox(settings_text("Подтверждать до 30 лучших кандидатов напрямую через Steam"), group);
    m_use_direct_steam_checkbox->setObjectName(QStringLiteral("use_direct_steam_checkbox"));
    const auto stored = m_settings.find("use_direct_steam");
    // On unless the file holds a real false, so the direct check is active for settings that do
    // not mention it. This is the opposite default to the full-batch box of the case tab.
    m_use_direct_steam_checkbox->setChecked(stored == m_settings.end() || !stored->is_boolean() || stored->get<bool>());
    group_layout->addWidget(m_use_direct_steam_checkbox);
    group_layout->addWidget(settings_note(
        "warning",
        "Включено: Skinstrack предварительно оценивает весь рынок, затем прямой Steam проверяет до 30 лучших "
        "названий. В результаты попадают только подтверждённые предложения; расхождение больше 7% скрывается.\n"
        "Выключено: запросы в Steam не отправляются. Для массового сравнения используется бесплатный Skinstrack API "
        "(до 50 обновлений в месяц, данные источника могут быть кэшированы до 4 часов, локальный кэш — 16 часов). "
        "Reference-цены старше 24 часов не используются.",
        group));
    layout->addWidget(group);
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Steam"));
}

} // namespace vintrel
