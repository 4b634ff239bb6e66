/*
 * Loads the stored settings and API keys into working copies, builds a window of tabs over them
 * and writes the edited values back on Save. The copies are filled first because the tabs read
 * them for their starting values; translation and styling follow once the widgets exist. The
 * budget is kept in EUR while its field shows the display currency, and m_editing_currency records
 * which currency that field is in. Saving checks the rate and converts the budget, then updates
 * the key file, then the settings file, and a reported failure at any step leaves the dialog open.
 * Background workers are stopped on the way out.
 */
#include "dialogs/settings_dialog.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "currency/currency_converter.h"
#include "currency/display_currency.h"
#include "dialogs/settings_dialog_parts.h"
#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "shell/text.h"

namespace vintrel {

namespace {

// Written in the default theme's colours; the theme unit derives the other two.
const char* const SETTINGS_STYLE_SHEET = R"(
QDialog { background: #090b0f; }
QWidget { color: #e8ebef; font-family: "Segoe UI"; font-size: 14px; }
QLabel#sectionTitle {
    color: #f1f3f6; font-size: 18px; font-weight: 800; padding: 8px 12px; background: #0f1217;
    border: 1px solid #2c3139; border-left: 3px solid #e4373f; border-radius: 8px;
}
QLabel#subsectionTitle { color: #9eb0c2; font-size: 11px; font-weight: 800; letter-spacing: 1px; }
QLabel#warning, QLabel#warningNotice {
    color: #d4d8de; background: #17191d; border: 1px solid #51484a; border-left: 3px solid #d39b42;
    border-radius: 7px; padding: 10px;
}
QLabel#apiNotice, QLabel#notice {
    color: #c8d3df; background: #111820; border: 1px solid #344759; border-left: 3px solid #5f8fb7;
    border-radius: 7px; padding: 10px;
}
QLabel#apiDescription { color: #737d8a; font-size: 11px; }
QWidget#apiGuideMarketCard QLabel#apiDescription { color: #aeb5bf; font-size: 13px; }
QLabel#apiStatus { color: #89929d; font-size: 10px; font-weight: 800; min-width: 105px; }
QLabel#apiStatus[state="connected"], QLabel#apiStatus[state="saved"], QLabel#apiStatus[state="public"] { color: #76d69b; }
QLabel#apiStatus[state="checking"] { color: #e2bc68; }
QLabel#apiStatus[state="error"] { color: #ff858c; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox {
    color: #eef1f5; background: #090c10; border: 1px solid #3a414b; border-radius: 7px; padding: 9px 10px;
    selection-background-color: #b62a31;
}
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #d83a42; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
    width: 0; height: 0; border: none;
}
QComboBox QAbstractItemView { color: #eef1f5; background: #090c10; selection-background-color: #b62a31; }
QGroupBox {
    background: #10141a; border: 1px solid #343b45; border-radius: 8px; margin-top: 12px; padding: 14px;
    font-weight: bold;
}
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }
QGroupBox#marketCard { background: #0d1116; border-left: 3px solid #303946; }
QWidget#apiGuidePanel, QWidget#apiGuideMarketCard {
    background: #0d1116; border: 1px solid #343b45; border-left: 3px solid #303946; border-radius: 8px;
}
QWidget#apiGuidePanel QLabel, QWidget#apiGuideMarketCard QLabel { background: transparent; border: none; }
QWidget#apiGuidePanel QLabel#warningNotice {
    background: #17191d; border: 1px solid #51484a; border-left: 3px solid #d39b42;
}
QWidget#apiGuidePanel QLabel#apiNotice {
    background: #111820; border: 1px solid #344759; border-left: 3px solid #5f8fb7;
}
QLabel#apiGuidePanelTitle, QLabel#apiGuideMarketTitle { color: #f1f3f6; font-size: 14px; font-weight: 800; }
QScrollArea, QWidget#marketSettingsContent, QWidget#apiGuideViewport, QWidget#apiGuideContent,
QWidget#apiGuideTab, QWidget#formulaScrollViewport, QWidget#formulaRowsContainer, QWidget#apiGuideMarketsContainer {
    background: #0f1217; border: none;
}
QPushButton {
    background: #181d24; border: 1px solid #454e5a; border-radius: 7px; padding: 9px 14px; font-weight: 600;
}
QPushButton:hover { background: #222831; border-color: #69727e; }
QPushButton:pressed { background: #11151a; }
QPushButton:disabled { color: #737d8a; }
QDialogButtonBox QPushButton { min-width: 110px; }
QPushButton#saveButton { color: #ffffff; background: #c92f36; border-color: #f04a51; }
QPushButton#saveButton:hover { background: #d3343c; border-color: #f45b62; }
QWidget#formulaItemRow { background: #11151b; border: 1px solid #2b333d; border-radius: 7px; }
QPushButton#formulaAddButton {
    color: #f1f3f6; background: #26313c; border: 1px solid #526171; padding: 9px 16px; font-weight: 700;
}
QPushButton#formulaDeleteButton { color: #ffb8bb; background: #241316; border: 1px solid #7c343a; font-weight: 700; }
QPushButton#formulaDeleteButton:hover { color: #ffffff; background: #b62f37; border-color: #e34a53; }
QPushButton#formulaStepButton {
    min-width: 42px; max-width: 42px; min-height: 38px; max-height: 38px; padding: 0; font-size: 17px;
    font-weight: 800;
}
QPushButton#apiKeyRemoveButton { padding: 6px 10px; }
QTabWidget::pane { background: #0f1217; border: 1px solid #343b45; border-radius: 8px; }
QTabBar::tab {
    color: #aeb5bf; background: #13171d; padding: 10px 18px; margin-right: 2px; border: 1px solid #272d35;
    border-bottom: none;
}
QTabBar::tab:selected { color: #f1f3f6; background: #20252d; border-top: 2px solid #e4373f; }
QTabBar QToolButton { color: #e8ebef; background: #20252d; border: 1px solid #3a424d; border-radius: 4px; }
QTabBar QToolButton:hover { background: #272d35; }
QTabBar QToolButton:disabled { color: #58616d; }
QCheckBox { spacing: 8px; background: transparent; }
QCheckBox::indicator {
    width: 17px; height: 17px; border: 1px solid #58616d; border-radius: 4px; background: #090c10;
}
QCheckBox::indicator:checked { background: #e4373f; border-color: #ff6268; }
QScrollBar:vertical { background: #0d1014; width: 12px; margin: 0; }
QScrollBar::handle:vertical { background: #3c434d; border-radius: 5px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background: #59636f; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// A missing key and a key holding another type, such as a number or null, both give the fallback.
// The type is tested before get, so a wrongly typed value in the settings does not turn into an
// exception. An empty stored string counts as a value and is returned as it is.
std::string stored_text(const SettingsMap& settings, const char* key, const std::string& fallback)
{
    const auto found = settings.find(key);
    return found != settings.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The field's value as an exact decimal of the two places it shows.
Decimal field_decimal(const QDoubleSpinBox* field)
{
    // The spin box holds a binary double, so an entered 0.10 is not exactly 0.10 in memory.
    // Rounding to the field's own number of decimals gives back the amount the user sees, so the
    // currency conversion starts from that.
    return CurrencyConverter::decimal(field->value()).round_places(field->decimals());
}

} // namespace

// Returns the Russian text untranslated. The constructor's localize_widget_tree pass translates
// widget texts afterwards, so text put on screen after that pass has to go through translated() or
// tr_text() instead.
QString settings_text(const char* russian)
{
    return QString::fromUtf8(russian);
}

// Looks the text up at once in the language that is active now. It serves messages made while the
// dialog runs, such as the rate line and the error boxes, which cannot wait for the constructor's
// translation pass.
QString tr_text(const std::string& russian)
{
    return QString::fromStdString(tr(russian));
}

// Giving the group to the layout's constructor installs the grid as the group's own layout, so the
// group must not have one yet and will delete the grid with itself. Only column 1 stretches:
// labels in column 0 keep their natural width and the inputs beside them take the spare room.
QGridLayout* settings_grid(QGroupBox* group)
{
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);
    return grid;
}

// The object name picks the rule in the style sheet, for example "notice" for a framed box or
// "apiDescription" for small grey text. A name without a matching QLabel rule gets just the
// general widget style.
QLabel* settings_note(const char* object_name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(settings_text(text), parent);
    label->setObjectName(QString::fromUtf8(object_name));
    label->setWordWrap(true);
    return label;
}

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    try {
        m_settings = load_settings();
    } catch (const Error& error) {
        // A settings file that cannot be written with its defaults: the dialog still
        // opens on the defaults, and the save reports the same failure.
        std::cerr << "settings dialog: " << describe_error(error) << std::endl;
        m_settings = DEFAULT_SETTINGS();
    }
    // Set before create_interface, because building the currency tab already calls tr_text for the
    // rate line. Later on, that line would be looked up in whatever language was active before.
    set_language(stored_text(m_settings, "language", std::string(DEFAULT_LANGUAGE)));

    setWindowTitle(settings_text("Настройки"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    // With an error code the file check returns false on a missing or unreadable path instead of
    // throwing, so a lost icon file costs only the icon and the dialog still opens.
    std::error_code file_error;
    const auto icon = app_icon_path();
    if (std::filesystem::is_regular_file(icon, file_error)) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }
    resize(980, 720);
    setMinimumSize(820, 600);

    auto checked = load_api_keys_checked();
    m_api_keys = std::move(checked.keys);
    // The stored problem also steers the save: while it is set, save_and_close leaves the key file
    // alone unless the user typed or removed a key.
    if (checked.problem) {
        m_api_key_problem = checked.problem->message();
    }
    // Entries are checked one by one, so a stray number or null in the list is skipped and the
    // names around it survive. The set drops duplicates and fixes the order in which the names are
    // written back. The market items below are read the same way.
    if (const auto found = m_settings.find("selected_cases"); found != m_settings.end() && found->is_array()) {
        for (const auto& name : *found) {
            if (name.is_string()) {
                m_selected_cases.insert(name.get<std::string>());
            }
        }
    }
    if (const auto found = m_settings.find("selected_market_items"); found != m_settings.end() && found->is_array()) {
        for (const auto& name : *found) {
            if (name.is_string()) {
                m_selected_market_items.insert(name.get<std::string>());
            }
        }
    }
    // Prices are an object of name to number. Whole and fractional numbers are both taken, while a
    // price stored as text, such as "1.5" in quotes, is skipped without affecting the others.
    if (const auto found = m_settings.find("manual_case_prices"); found != m_settings.end() && found->is_object()) {
        for (const auto& [name, price] : found->items()) {
            if (price.is_number()) {
                m_manual_case_prices[name] = price.get<double>();
            }
        }
    }
    // Only a real boolean counts, so a stored 1 or "true" gives the fallback. With neither key
    // present, manual case prices are on and filling them automatically is off.
    const auto flag = [this](const char* key, bool fallback) {
        const auto found = m_settings.find(key);
        return found != m_settings.end() && found->is_boolean() ? found->get<bool>() : fallback;
    };
    m_use_manual_case_prices = flag("use_manual_case_prices", true);
    m_auto_fill_manual_case_prices = flag("auto_fill_manual_case_prices", false);

    create_interface();
    // No button is the dialog's default, so Return in a field does not press "Сохранить".
    for (auto* button : findChildren<QPushButton*>()) {
        // Qt turns autoDefault on for push buttons inside a dialog and makes such a button the
        // default when it gets the focus, so clearing the default flag alone would not last. The
        // loop reaches only buttons that exist by now, which is why it runs after
        // create_interface.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Runs once, after the tabs are built, so it meets the texts set through settings_text. From
    // here on m_translated tells currency_selection_changed that a suffix it sets anew must be
    // translated by hand.
    localize_widget_tree(this);
    m_translated = true;
    apply_style();
    // Opens wide enough to show every tab title: in many languages the nine titles
    // need more than the usual width, and the ones past the edge would hide behind
    // scroll arrows.
    ensurePolished();
    // The tab bar's size hint depends on the style sheet's padding, hence apply_style and
    // ensurePolished come first. The layout's side margins are 22 each, so a tab bar asking for
    // 1100 makes wanted 1144, which is over 980, and the window grows to 1144 at the same height.
    // One asking for 900 gives 944 and changes nothing.
    const QMargins margins = layout()->contentsMargins();
    if (const int wanted = m_tabs->tabBar()->sizeHint().width() + margins.left() + margins.right(); wanted > width()) {
        resize(wanted, height());
    }
}

SettingsDialog::~SettingsDialog()
{
    // Covers a dialog destroyed without being closed, and stops the workers while the members
    // still exist. After a normal close done() has already made this call, so stop_workers has to
    // bear being called repeatedly.
    stop_workers();
}

void SettingsDialog::create_interface()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("VINTREL  /  SETTINGS"), this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(title);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    layout->addWidget(m_tabs, 1);
    // The language, currency and interface tabs append themselves with addTab, so the order of
    // these calls is the order in which the user sees them. The currency tab comes before the case
    // batch tab, so its construction must not touch the budget field.
    create_language_tab();
    create_currency_tab();
    create_interface_tab();
    create_market_settings_tab();
    create_api_guide_tab();
    create_categories_tab();
    create_case_batch_tab();
    create_formula_tab();
    create_steam_tab();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("settingsButtons"));
    buttons->button(QDialogButtonBox::Save)->setText(settings_text("Сохранить"));
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("saveButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(settings_text("Отмена"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // Save leads to save_and_close and not to accept, so the dialog closes only after both files
    // were handled without an error. Cancel goes to QDialog::reject, which writes nothing and
    // still passes through done() to stop the workers.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::save_and_close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void SettingsDialog::apply_style()
{
    // The theme is read from the loaded settings and not from the theme combo, so choosing another
    // theme does not restyle the open dialog. The style sheet, written for the default theme, is
    // converted by themed_stylesheet before it is set.
    const std::string theme(normalize_theme(stored_text(m_settings, "interface_theme", std::string(DEFAULT_THEME))));
    apply_theme_palette(this, theme);
    setStyleSheet(themed_stylesheet(QString::fromUtf8(SETTINGS_STYLE_SHEET), theme));
    install_button_animations(theme);
}

// ---------------------------------------------------------------- language, currency, theme

void SettingsDialog::create_language_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Язык интерфейса"), tab);
    auto* grid = settings_grid(group);
    grid->addWidget(new QLabel(settings_text("Выберите язык программы:"), group), 0, 0);
    m_language_combo = new QComboBox(group);
    m_language_combo->setObjectName(QStringLiteral("language_combo"));
    m_language_combo->setProperty(I18N_LOCKED_PROPERTY, true);
    for (const auto& option : LANGUAGE_OPTIONS) {
        // Texts are passed with their length, so they need not end in a null byte. The language
        // code goes into the item's data, which findData below and build_settings_map use, so the
        // display name can change without affecting what is stored.
        m_language_combo->addItem(QString::fromUtf8(option.display_name.data(), option.display_name.size()),
                                  QString::fromUtf8(option.code.data(), option.code.size()));
    }
    const int index = m_language_combo->findData(
        QString::fromStdString(stored_text(m_settings, "language", std::string(DEFAULT_LANGUAGE))));
    // findData gives -1 for a code that is not in the list. Raising that to 0 selects the first
    // entry; an index of -1 would leave the combo blank, and the next save would store an empty
    // code. The currency and theme combos do the same.
    m_language_combo->setCurrentIndex(std::max(index, 0));
    grid->addWidget(m_language_combo, 0, 1);
    layout->addWidget(group);
    layout->addWidget(settings_note("notice",
                                    "Язык применяется после сохранения настроек и перезапуска программы. Названия "
                                    "предметов CS2 остаются официальными: это необходимо для точного сопоставления с "
                                    "API маркетов.",
                                    tab));
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Язык"));
}

void SettingsDialog::create_currency_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Валюта сканера"), tab);
    auto* grid = settings_grid(group);
    grid->addWidget(new QLabel(settings_text("Показывать цены в:"), group), 0, 0);
    m_display_currency_combo = new QComboBox(group);
    m_display_currency_combo->setObjectName(QStringLiteral("display_currency_combo"));
    m_display_currency_combo->setProperty(I18N_LOCKED_PROPERTY, true);
    const std::pair<const char*, const char*> entries[] = {
        {"EUR", "EUR — евро (€)"},
        {"USD", "USD — доллар США ($)"},
        {"UAH", "UAH — гривна (₴)"},
        {"RUB", "RUB — рубль (₽)"},
    };
    for (const auto& [code, text] : entries) {
        m_display_currency_combo->addItem(settings_text(text), QString::fromUtf8(code));
    }
    const auto stored = m_settings.find("display_currency");
    const std::string currency = stored != m_settings.end() ? normalize_display_currency(*stored) : "EUR";
    const int index = m_display_currency_combo->findData(QString::fromStdString(currency));
    m_display_currency_combo->setCurrentIndex(std::max(index, 0));
    // Taken from the combo after its index is set, not from the stored value, so the first change
    // of currency converts from the one really selected.
    m_editing_currency = selected_display_currency();
    grid->addWidget(m_display_currency_combo, 0, 1);
    auto* refresh = new QPushButton(settings_text("Обновить курс"), group);
    refresh->setObjectName(QStringLiteral("currencyRefreshButton"));
    grid->addWidget(refresh, 0, 2);
    layout->addWidget(group);

    m_currency_rate_label = new QLabel(tab);
    m_currency_rate_label->setObjectName(QStringLiteral("notice"));
    m_currency_rate_label->setProperty("currencyRate", true);
    m_currency_rate_label->setWordWrap(true);
    layout->addWidget(m_currency_rate_label);
    layout->addWidget(settings_note("apiDescription",
                                    "Маркетплейсы по-прежнему рассчитываются в единой внутренней валюте EUR. Сканер "
                                    "автоматически переводит ввод и все денежные результаты в выбранную валюту. Курсы "
                                    "USD, UAH и RUB берутся у Coinbase и сохраняются локально.",
                                    tab));
    layout->addStretch(1);
    connect(refresh, &QPushButton::clicked, this, [this] { update_currency_preview(true); });
    // Connected after the initial selection, so filling the combo does not run
    // currency_selection_changed, which works on the budget field while later tabs are yet to be
    // built. The first rate line is therefore requested directly at the end of this method.
    connect(m_display_currency_combo, &QComboBox::currentIndexChanged, this,
            &SettingsDialog::currency_selection_changed);
    m_tabs->addTab(tab, settings_text("Валюта"));
    update_currency_preview();
}

std::string SettingsDialog::selected_display_currency() const
{
    return normalize_display_currency(m_display_currency_combo->currentData().toString().toStdString());
}

// Only the rate label changes here: a failed lookup puts the reason in it and leaves the selection
// and the budget as they are. The refresh button passes true, while the other calls leave
// force_refresh at its default.
void SettingsDialog::update_currency_preview(bool force_refresh)
{
    const std::string currency = selected_display_currency();
    try {
        const Decimal rate = display_currency_rate(currency, force_refresh);
        const std::string symbol = display_currency_symbol(currency);
        // Avoids naming the currency twice. A symbol "$" for USD gives "$ (USD)", while a symbol
        // equal to the code is shown alone.
        const std::string unit = symbol == currency ? symbol : symbol + " (" + currency + ")";
        // QString::number writes a point whatever the locale.
        const std::string rate_text = QString::number(rate.to_double(), 'f', 6).toStdString();
        m_currency_rate_label->setText(
            tr_text("1 EUR = " + rate_text + " " + unit + ". Источник: Coinbase; курс кэшируется на этом компьютере."));
    } catch (const Error& error) {
        m_currency_rate_label->setText(tr_text(std::string("Курс недоступен: ") + error.what()));
    }
}

void SettingsDialog::configure_money_input(QDoubleSpinBox* field, const std::string& currency)
{
    // Sets the suffix untranslated; a caller running after the translation pass must translate it.
    // The range rules out negative amounts, and a value above 100000000 set later is cut to that
    // limit by the spin box.
    field->setSuffix(QString::fromStdString(display_currency_suffix(currency)));
    field->setDecimals(2);
    field->setRange(0.0, 100000000.0);
}

void SettingsDialog::set_budget_field(double value)
{
    // setValue emits valueChanged before it returns, so the flag is up for exactly that time and
    // lets a handler tell this write from typing. A converted amount taken for a user edit would
    // replace the exact EUR budget with a rounded one.
    m_suppress_budget_edit = true;
    m_case_batch_budget_input->setValue(value);
    m_suppress_budget_edit = false;
}

void SettingsDialog::currency_selection_changed()
{
    // The combo already shows the new currency while the budget field still holds an amount in the
    // old one, so both are needed until the conversion is done.
    const std::string next = selected_display_currency();
    const std::string previous = m_editing_currency;
    try {
        // Called only to see whether it throws, before the budget is touched. Without a rate the
        // combo goes back to the previous currency.
        display_currency_rate(next);
    } catch (const Error& error) {
        m_currency_rate_label->setText(tr_text(std::string("Курс недоступен: ") + error.what()));
        // Setting the index back would emit currentIndexChanged and enter this method again, and a
        // successful second run would overwrite the error text just shown. The blocker keeps that
        // signal from going out.
        const QSignalBlocker blocker(m_display_currency_combo);
        m_display_currency_combo->setCurrentIndex(
            std::max(m_display_currency_combo->findData(QString::fromStdString(previous)), 0));
        return;
    }
    try {
        // An edited field is the truth and is converted from the previous currency; otherwise the
        // kept EUR amount is used, which avoids drift. At a rate of 1.0837, 10 EUR shows as 10.84,
        // and converting 10.84 back would give about 10.0028 EUR.
        const Decimal budget_eur = m_case_batch_budget_edited
            ? convert_display_to_eur(field_decimal(m_case_batch_budget_input), previous)
            : m_case_batch_budget_eur;
        // Both conversions finish before any widget changes, so an error in either leaves the
        // field with its old amount and its old suffix.
        const Decimal shown = convert_eur_to_display(budget_eur, next);
        configure_money_input(m_case_batch_budget_input, next);
        if (m_translated) {
            m_case_batch_budget_input->setSuffix(translated(m_case_batch_budget_input->suffix()));
        }
        set_budget_field(shown.to_double());
        m_case_batch_budget_eur = budget_eur;
    } catch (const Error& error) {
        m_currency_rate_label->setText(tr_text(std::string("Курс недоступен: ") + error.what()));
        return;
    }
    // Moved on only after the field has been rewritten, since this value says how the next change
    // must read the amount in it.
    m_editing_currency = next;
    update_currency_preview();
}

void SettingsDialog::create_interface_tab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(settings_text("Оформление программы"), tab);
    auto* grid = settings_grid(group);
    grid->addWidget(new QLabel(settings_text("Тема интерфейса:"), group), 0, 0);
    m_interface_theme_combo = new QComboBox(group);
    m_interface_theme_combo->setObjectName(QStringLiteral("interface_theme_combo"));
    m_interface_theme_combo->setProperty(I18N_LOCKED_PROPERTY, true);
    for (const auto& [id, text] : THEME_OPTIONS) {
        m_interface_theme_combo->addItem(QString::fromUtf8(text.data(), text.size()),
                                         QString::fromUtf8(id.data(), id.size()));
    }
    const std::string_view theme = normalize_theme(stored_text(m_settings, "interface_theme", ""));
    const int index = m_interface_theme_combo->findData(QString::fromUtf8(theme.data(), theme.size()));
    m_interface_theme_combo->setCurrentIndex(std::max(index, 0));
    grid->addWidget(m_interface_theme_combo, 0, 1);
    layout->addWidget(group);
    layout->addWidget(settings_note("notice",
                                    "Vintrel Default сохраняет привычный вид программы. Vintrel Dark использует "
                                    "глубокие почти чёрные поверхности и сохраняет нынешний бордово-красный акцент. "
                                    "Vintrel White использует светлые гармоничные поверхности, тёмный текст и "
                                    "фирменные красные элементы.",
                                    tab));
    layout->addStretch(1);
    m_tabs->addTab(tab, settings_text("Интерфейс"));
}

// ---------------------------------------------------------------- saving

SettingsMap SettingsDialog::build_settings_map(const std::string& currency, const Decimal& budget_eur,
                                               const SettingsMap& stored) const
{
    // The items must carry "id", "percent" and "enabled" in the types read below, because the
    // lookups do not check. legacy_percent copies the percent of the first item with the given id
    // into a separate formula key, or the constant if the user deleted that item. It ignores
    // "enabled": a disabled withdrawal_fee of 5 still stores 5, with formula_include_withdrawal
    // false.
    const auto formula_items = collect_formula_items();
    const auto legacy_percent = [&formula_items](const char* id, double fallback) {
        for (const auto& item : formula_items) {
            if (item["id"] == id) {
                return item["percent"].get<double>();
            }
        }
        return fallback;
    };
    bool include_withdrawal = false;
    for (const auto& item : formula_items) {
        if (item["id"] == "withdrawal_fee") {
            include_withdrawal = item["enabled"].get<bool>();
            break;
        }
    }

    // Starts empty and replaces the stored settings as a whole, so a key not written below
    // disappears at the next save. A new setting needs a line here even if this dialog does not
    // edit it.
    SettingsMap map = SettingsMap::object();
    map["language"] = m_language_combo->currentData().toString().toStdString();
    map["display_currency"] = currency;
    map["interface_theme"] = m_interface_theme_combo->currentData().toString().toStdString();
    auto enabled_markets = SettingsMap::array();
    for (const auto& [market, checkbox] : m_market_checkboxes) {
        if (checkbox->isChecked()) {
            enabled_markets.push_back(market);
        }
    }
    map["enabled_markets"] = enabled_markets;
    auto market_urls = SettingsMap::object();
    for (const auto& [market, card] : m_market_cards) {
        (void)card;
        // Relies on each market card having an address input under the same market name. A blank
        // or all-space address is left out of the map instead of being stored as an empty string.
        const QString page = m_market_url_inputs.at(market)->text().trimmed();
        if (!page.isEmpty()) {
            market_urls[market] = page.toStdString();
        }
    }
    map["market_urls"] = market_urls;
    map["market_browser"] = m_market_browser_combo->currentData().toString().toStdString();
    // Reads the visible text, unlike the browser combo above, which stores its item data.
    // Surrounding spaces are dropped and a blank name is saved as "Default".
    const QString profile = m_market_browser_profile_combo->currentText().trimmed();
    map["market_browser_profile"] = profile.isEmpty() ? std::string("Default") : profile.toStdString();
    auto categories = SettingsMap::array();
    for (const auto& [category, checkbox] : m_category_checkboxes) {
        if (checkbox->isChecked()) {
            categories.push_back(category);
        }
    }
    map["enabled_categories"] = categories;
    // Derived from the selection, not from a checkbox: one name such as "StatTrak™ AK-47 | Redline
    // (Field-Tested)" makes it true, and an empty selection gives false.
    map["include_stattrak"] = std::any_of(m_selected_market_items.begin(), m_selected_market_items.end(),
                                          [](const std::string& name) { return name.find("StatTrak™") != name.npos; });
    map["use_direct_steam"] = m_use_direct_steam_checkbox->isChecked();
    map["formula_items"] = formula_items;
    map["formula_steam_fee"] = legacy_percent("steam_fee", STEAM_FEE);
    map["formula_steam_purchase"] = legacy_percent("steam_purchase", AVERAGE_SPREAD);
    map["formula_market_sale_fee"] = legacy_percent("market_sale_fee", MARKET_FEE);
    map["formula_withdrawal_fee"] = legacy_percent("withdrawal_fee", WITHDRAWAL_FEE);
    map["formula_include_withdrawal"] = include_withdrawal;
    // std::set keeps byte order, which for UTF-8 is code point order.
    map["selected_cases"] = SettingsMap(m_selected_cases);
    map["selected_market_items"] = SettingsMap(m_selected_market_items);
    auto prices = SettingsMap::object();
    for (const auto& [name, price] : m_manual_case_prices) {
        prices[name] = price;
    }
    map["manual_case_prices"] = prices;
    map["use_manual_case_prices"] = m_use_manual_case_prices;
    map["auto_fill_manual_case_prices"] = m_auto_fill_manual_case_prices;
    map["case_batch_quantity"] = m_case_batch_quantity_input->value();
    // Stored in EUR whatever the display currency is, so changing the currency later does not
    // change the meaning of the saved number.
    map["case_batch_budget"] = budget_eur.to_double();
    map["case_batch_require_full"] = m_case_batch_require_full_checkbox->isChecked();
    map["case_batch_price_buffer"] = m_case_batch_buffer_input->value();
    // The scan controls belong to the main window; whatever it wrote last stays, so a
    // save here never resets them to their defaults for the command line or a crash.
    for (const char* key : {"minimum_profit", "maximum_price", "auto_refresh", "refresh_seconds"}) {
        // Reads `stored`, the map handed over by update_settings, and not m_settings, which was
        // loaded when the dialog opened. A key absent there stays absent, with no default written.
        if (const auto found = stored.find(key); found != stored.end()) {
            map[key] = *found;
        }
    }
    // These values have no input in this method and are carried over from m_settings, the dialog's
    // own copy. Unlike the scan controls above, a missing one is written with the fallback given
    // here.
    const auto kept = [this](const char* key, const SettingsMap& fallback) {
        const auto found = m_settings.find(key);
        return found != m_settings.end() ? *found : fallback;
    };
    map["skinstrack_quota_remaining"] = kept("skinstrack_quota_remaining", nullptr);
    map["skinstrack_quota_limit"] = kept("skinstrack_quota_limit", 50);
    map["skinstrack_quota_month"] = kept("skinstrack_quota_month", "");
    map["skinstrack_quota_key_id"] = kept("skinstrack_quota_key_id", "");
    map["results_live_panel_height"] = kept("results_live_panel_height", 88);
    return map;
}

void SettingsDialog::save_and_close()
{
    const std::string currency = selected_display_currency();
    Decimal budget_eur;
    try {
        // Asks for the rate even when the budget was not edited, so a currency without a rate
        // cannot be saved. Neither file has been written yet, so returning from here changes
        // nothing on disk.
        display_currency_rate(currency);
        // An edited amount is converted and kept to six places: 100.00 USD at 1.08 becomes
        // 92.592593 EUR. An untouched budget goes back exactly as it was held.
        budget_eur = m_case_batch_budget_edited
            ? convert_display_to_eur(field_decimal(m_case_batch_budget_input), currency).round_places(6)
            : m_case_batch_budget_eur;
    } catch (const Error& error) {
        QMessageBox::critical(this, translated(settings_text("Не удалось применить валюту")), tr_text(error.what()));
        return;
    }

    // Only what the user changed goes to the key file, under its lock, so keys another
    // writer saved meanwhile stay; a key file that cannot be read is never touched
    // unless the user asks for a key change, which the store then refuses.
    std::vector<std::pair<std::string, SecretString>> typed;
    // An empty key field means "no change", not "delete"; deletions come only from
    // m_removed_api_keys. Spaces around a pasted key are dropped.
    for (const auto& [service, field] : m_api_key_inputs) {
        const std::string text = field->text().trimmed().toStdString();
        if (!text.empty()) {
            typed.emplace_back(service, SecretString(text));
        }
    }
    const bool keys_changed = !typed.empty() || !m_removed_api_keys.empty();
    // With a readable key file the update runs even if the user changed no key, which is how
    // retired services get erased. With a read problem it runs only for a typed or removed key.
    if (keys_changed || !m_api_key_problem) {
        try {
            update_api_keys([&](ApiKeys& keys) {
                for (const char* retired : RETIRED_API_KEY_SERVICES) {
                    keys.erase(retired);
                }
                for (const auto& service : m_removed_api_keys) {
                    keys.erase(service);
                }
                // Written after the erasures, so a service that was removed and then given a new
                // key in the same session ends up with the new key.
                for (const auto& [service, key] : typed) {
                    keys[service] = key;
                }
            });
        } catch (const Error& error) {
            QMessageBox::critical(this, translated(settings_text("Не удалось сохранить API-ключи")),
                                  tr_text(std::string("Windows DPAPI вернул ошибку: ") + error.what()));
            return;
        }
    }

    try {
        // The map is built inside the callback because it needs the stored values that
        // update_settings supplies. The key step is already done here, so if this one fails the
        // new keys stay saved and the dialog stays open; another Save applies the same key changes
        // again with the same result.
        update_settings([&](SettingsMap& stored) { stored = build_settings_map(currency, budget_eur, stored); });
    } catch (const Error& error) {
        std::cerr << "settings dialog: " << describe_error(error) << std::endl;
        QMessageBox::critical(this, translated(settings_text("Не удалось сохранить настройки")), tr_text(error.what()));
        return;
    }
    accept();
}

void SettingsDialog::done(int result)
{
    // QDialog's accept and reject both end in done(), so this one override covers Save, Cancel and
    // Escape. The workers stop before the base class hides the dialog and reports its result.
    stop_workers();
    QDialog::done(result);
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // Return never saves the whole dialog from a field: only the save button does.
    // Escape still cancels through QDialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Takes both Return and the keypad's Enter. Accepting the event ends it here; passed on to
        // QDialog, it would click a default button if the dialog had one.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::closeEvent(QCloseEvent* event)
{
    // For a visible dialog QDialog::closeEvent calls reject, which reaches done() and stops the
    // workers again. Stopping them here as well covers a close event that arrives while the dialog
    // is hidden.
    stop_workers();
    QDialog::closeEvent(event);
}

} // namespace vintrel
