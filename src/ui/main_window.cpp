#include "ui/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "currency/display_currency.h"
#include "dialogs/settings_dialog.h"
#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/manual_dialog.h"
#include "presentation/widget_translation.h"
#include "scan/scan_arguments.h"
#include "shell/branding.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"
#include "ui/deals_details_dialog.h"
#include "ui/market_branding.h"
#include "ui/metric_card.h"
#include "ui/results_table.h"

namespace vintrel {

namespace {

using Json = nlohmann::ordered_json;

constexpr int SAVE_DELAY_MS = 250;
constexpr int MAX_LIVE_PANEL_HEIGHT = 500;
constexpr double MONEY_INPUT_MAXIMUM = 100000000.0;

const QString READY_TEXT = QStringLiteral("●  SYSTEM READY");
const QString SCANNING_TEXT = QStringLiteral("●  SCANNING");
const QString CURRENCY_ERROR_TEXT = QStringLiteral("●  CURRENCY ERROR");
const QString SCAN_ERROR_TEXT = QStringLiteral("●  SCAN ERROR");

// Written in the default theme's colours; the theme unit maps them.
const char* const MAIN_WINDOW_STYLE_SHEET = R"(
QMainWindow, QWidget#centralWidget {
    background: #090b0f;
}
QWidget {
    color: #e8ebef;
    font-family: "Segoe UI";
    font-size: 14px;
}
QWidget#headerPanel {
    background: #0f1217;
    border: 1px solid #2c3139;
    border-left: 3px solid #e4373f;
    border-radius: 10px;
}
QWidget#controlsPanel {
    background: #11151b;
    border: 1px solid #292f38;
    border-radius: 10px;
}
QWidget#controlsPanel QLabel {
    background: transparent;
}
QLabel#panelHeading {
    color: #8d96a3;
    font-size: 10px;
    font-weight: 800;
    letter-spacing: 2px;
    padding-bottom: 6px;
    border-bottom: 1px solid #262c34;
}
QLabel#brandLogo {
    color: #f4f6f8;
    font-size: 30px;
    font-weight: 800;
    background: transparent;
}
QLabel#terminalTitle {
    color: #f1f3f6;
    font-size: 15px;
    font-weight: 800;
    background: transparent;
}
QLabel#terminalSubtitle {
    color: #727c88;
    font-size: 10px;
    font-weight: 700;
    letter-spacing: 2px;
    background: transparent;
}
QLabel#systemBadge {
    color: #8ee0ac;
    background: #101a16;
    border: 1px solid #2d5d42;
    border-radius: 14px;
    padding: 7px 12px;
    font-size: 11px;
    font-weight: 800;
}
QLabel#systemBadge[state="scanning"] {
    color: #f0c56b;
    background: #211b10;
    border: 1px solid #6e5627;
}
QLabel#systemBadge[state="error"] {
    color: #ff8d93;
    background: #251114;
    border: 1px solid #743038;
}
QLabel#subtitle {
    color: #8d96a3;
    font-size: 13px;
}
QWidget#metricCard {
    background: #11151b;
    border: 1px solid #2b323b;
    border-bottom: 2px solid #3b424c;
    border-radius: 9px;
}
QWidget#metricCard:hover {
    background: #151a21;
    border-bottom: 2px solid #d7353d;
}
QWidget#metricCard:focus {
    border: 1px solid #d7353d;
    border-bottom: 2px solid #d7353d;
}
QLabel#metricCaption {
    color: #737d8a;
    font-size: 10px;
    font-weight: 700;
    background: transparent;
    border: none;
}
QLabel#metricValue {
    color: #f1f3f6;
    font-size: 21px;
    font-weight: 800;
    background: transparent;
    border: none;
}
QLabel#sectionHeading {
    color: #f0f2f5;
    font-size: 13px;
    font-weight: 800;
}
QLabel#sectionHint {
    color: #68727f;
    font-size: 10px;
    font-weight: 700;
}
QLabel#status, QLabel#activeFilters {
    color: #aeb6c1;
    background: #0f1217;
    border: 1px solid #272d35;
    border-radius: 8px;
    padding: 8px 10px;
}
QSplitter#resultsSplitter::handle {
    background: #20262e;
    height: 8px;
}
QSplitter#resultsSplitter::handle:hover, QSplitter#resultsSplitter::handle:pressed {
    background: #b62a31;
    border-top: 1px solid #e4373f;
}
QAbstractSpinBox {
    background: #090c10;
    border: 1px solid #3a414b;
    border-radius: 7px;
    padding: 8px;
    min-width: 145px;
    selection-background-color: #b62a31;
}
QCheckBox {
    background: transparent;
    spacing: 8px;
}
QCheckBox::indicator {
    width: 17px;
    height: 17px;
    border: 1px solid #545d69;
    border-radius: 4px;
    background: #0a0d11;
}
QCheckBox::indicator:checked {
    background: #e4373f;
    border: 1px solid #ff6268;
}
QPushButton {
    background: #181d24;
    border: 1px solid #3a424d;
    border-radius: 8px;
    padding: 9px 14px;
    font-weight: 600;
}
QPushButton:hover {
    background: #222831;
}
QPushButton:pressed {
    background: #10141a;
}
QPushButton#topButton, QPushButton#settingsButton {
    min-width: 96px;
    background: #151a20;
    border: 1px solid #555e6a;
}
QPushButton#topButton:hover, QPushButton#settingsButton:hover {
    color: #ffffff;
    border-color: #a82f38;
}
QPushButton#stepButton {
    min-width: 34px;
    max-width: 34px;
    padding: 8px 0px;
    font-size: 17px;
}
QPushButton#scanButton {
    color: #ffffff;
    background: #c92f36;
    border: 1px solid #f04a51;
    padding: 13px;
    font-size: 16px;
    font-weight: 750;
}
QPushButton#scanButton:hover {
    background: #d5363e;
}
QPushButton#scanButton:pressed {
    background: #a82329;
}
QPushButton#scanButton:disabled {
    color: #858d98;
    background: #343941;
    border: 1px solid #343941;
}
QTableWidget {
    background: #0f1217;
    alternate-background-color: #13171d;
    gridline-color: #252b33;
    selection-background-color: #4b1d21;
    selection-color: #ffffff;
    border: 1px solid #252b33;
    border-radius: 9px;
}
QHeaderView::section {
    background: #1a1f26;
    color: #dfe3e8;
    padding: 10px;
    border: none;
    border-bottom: 2px solid #b72b32;
    font-weight: 700;
}
QHeaderView::section:vertical {
    padding: 4px 8px;
    border-bottom: 1px solid #252b33;
}
QTableCornerButton::section {
    background: #1a1f26;
    border: none;
    border-bottom: 2px solid #b72b32;
}
QScrollBar:vertical, QScrollBar:horizontal {
    background: #0d1014;
    border: none;
    margin: 0px;
}
QScrollBar:vertical {
    width: 12px;
}
QScrollBar:horizontal {
    height: 12px;
}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
    background: #3c434d;
    border-radius: 5px;
    margin: 2px;
}
QScrollBar::handle:vertical {
    min-height: 24px;
}
QScrollBar::handle:horizontal {
    min-width: 24px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover {
    background: #59636f;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
)";

bool file_exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString tr_text(const std::string& text)
{
    return qs(tr(text));
}

// A translated template whose {name} placeholders are filled after the translation,
// so that the numbers never stop a row from being found.
QString tr_filled(const std::string& text, const std::vector<std::pair<QString, QString>>& values,
                  std::optional<std::string_view> language = std::nullopt)
{
    QString filled = qs(tr(text, language));
    for (const auto& [name, value] : values) {
        filled.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return filled;
}

bool cases_enabled(const Json& settings)
{
    const auto categories = text_list_setting(settings, "enabled_categories");
    return std::find(categories.begin(), categories.end(), ITEM_CATEGORY_CASES) != categories.end();
}

bool manual_case_mode(const Json& settings)
{
    return flag_setting(settings, "use_manual_case_prices", true) && cases_enabled(settings);
}

// A stats counter as text; a missing or non-numeric one reads as 0.
QString stat_text(const ScanStats& stats, const char* key)
{
    const Json* value = find_setting(stats, key);
    if (value == nullptr || !value->is_number()) {
        return QStringLiteral("0");
    }
    if (value->is_number_integer()) {
        return QString::number(value->get<long long>());
    }
    const double number = value->get<double>();
    return number == std::floor(number) ? QString::number(static_cast<long long>(number)) : QString::number(number);
}

long long stat_count(const ScanStats& stats, const char* key)
{
    const Json* value = find_setting(stats, key);
    return value && value->is_number() ? static_cast<long long>(value->get<double>()) : 0;
}

QString html_escaped(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
}

double eur_to_display(double amount_eur, const std::string& currency)
{
    return convert_eur_to_display(amount_eur, currency).to_double();
}

void log_line(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The error text of `market` among the scan's messages, which name the market first.
std::optional<std::string> market_error(const ScanErrors& errors, const std::string& market)
{
    for (const auto& error : errors) {
        if (error.size() > market.size() && error.compare(0, market.size(), market) == 0
            && (error[market.size()] == ':' || error[market.size()] == ' ')) {
            return error;
        }
    }
    return std::nullopt;
}

} // namespace

MainWindow::MainWindow()
{
    const Json settings = load_settings();
    set_language(text_setting(settings, "language", std::string(DEFAULT_LANGUAGE)));

    m_display_currency = scan_display_currency(settings);
    try {
        display_currency_rate(m_display_currency);
    } catch (const std::exception& error) {
        m_currency_startup_error = describe_error(error);
        m_display_currency = "EUR";
    }

    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vintrel | CS2 Scanner"));
    if (file_exists(app_icon_path())) {
        setWindowIcon(QIcon(qs(app_icon_path().string())));
    }
    resize(1440, 820);

    m_refresh_timer.setSingleShot(false);
    connect(&m_refresh_timer, &QTimer::timeout, this, &MainWindow::start_scan);
    m_scan_settings_save_timer.setSingleShot(true);
    m_scan_settings_save_timer.setInterval(SAVE_DELAY_MS);
    connect(&m_scan_settings_save_timer, &QTimer::timeout, this, &MainWindow::save_scan_controls);
    m_results_splitter_save_timer.setSingleShot(true);
    m_results_splitter_save_timer.setInterval(SAVE_DELAY_MS);
    connect(&m_results_splitter_save_timer, &QTimer::timeout, this, &MainWindow::save_results_splitter_position);

    m_results_live_panel_height = static_cast<int>(
        std::clamp(number_setting(settings, "results_live_panel_height", 88.0), 0.0, double(MAX_LIVE_PANEL_HEIGHT)));

    build_widgets();
    localize_widget_tree(this);
    apply_style();

    if (auto_refresh_checkbox->isChecked()) {
        m_refresh_timer.start(refresh_seconds_input->value() * 1000);
    }

    if (!m_currency_startup_error.empty()) {
        QMessageBox::warning(this, tr_text("Валюта временно недоступна"),
                             tr_text(m_currency_startup_error + "\n\nДо появления курса цены показаны в EUR."));
    }
}

MainWindow::~MainWindow()
{
    stop_scan_thread();
}

void MainWindow::stop_scan_thread()
{
    if (m_scan_thread == nullptr) {
        return;
    }
    // The scan's transfers end within about a second; the window waits for it so that
    // the engine is not torn down under it, and drops its outcome.
    const QPointer<ScanWorker> worker(m_scan_worker);
    if (worker) {
        worker->cancel();
    }
    disconnect(m_scan_worker, nullptr, this, nullptr);
    disconnect(m_scan_thread, nullptr, this, nullptr);
    m_scan_thread->quit();
    m_scan_thread->wait();
    // The thread deletes the worker as it ends, once the worker has started.
    delete worker.data();
    delete m_scan_thread;
    m_scan_worker = nullptr;
    m_scan_thread = nullptr;
}

void MainWindow::build_widgets()
{
    const Json settings = load_settings();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(12);

    layout->addWidget(build_header());

    auto* tagline = new QLabel(QStringLiteral("Мульти-источниковый поиск прибыльных предложений CS2"), central);
    tagline->setObjectName(QStringLiteral("subtitle"));
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);

    layout->addWidget(build_metric_row());
    layout->addWidget(build_controls_panel());

    active_filters_label = new QLabel(central);
    active_filters_label->setObjectName(QStringLiteral("activeFilters"));
    active_filters_label->setWordWrap(true);
    active_filters_label->setTextFormat(Qt::RichText);
    layout->addWidget(active_filters_label);
    update_active_filters_label();

    scan_button = new QPushButton(QStringLiteral("Сканировать рынок"), central);
    scan_button->setObjectName(QStringLiteral("scanButton"));
    connect(scan_button, &QPushButton::clicked, this, &MainWindow::start_scan);
    layout->addWidget(scan_button);

    auto* actions = new QHBoxLayout();
    open_market_button = new QPushButton(QStringLiteral("Открыть предложение"), central);
    open_market_button->setObjectName(QStringLiteral("openMarketButton"));
    open_steam_button = new QPushButton(QStringLiteral("Открыть в Steam"), central);
    open_steam_button->setObjectName(QStringLiteral("openSteamButton"));
    connect(open_market_button, &QPushButton::clicked, this, &MainWindow::open_selected_market);
    connect(open_steam_button, &QPushButton::clicked, this, &MainWindow::open_selected_steam);
    actions->addWidget(open_market_button);
    actions->addWidget(open_steam_button);
    actions->addStretch(1);
    layout->addLayout(actions);

    layout->addWidget(build_results_splitter(), 1);
    setCentralWidget(central);
    m_controls_built = true;
}

QWidget* MainWindow::build_header()
{
    auto* header = new QWidget();
    header->setObjectName(QStringLiteral("headerPanel"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(18, 10, 14, 10);
    header_layout->setSpacing(10);

    auto* brand = new QLabel(QStringLiteral("Vintrel"), header);
    brand->setObjectName(QStringLiteral("brandLogo"));
    if (file_exists(brand_logo_path())) {
        const QPixmap logo(qs(brand_logo_path().string()));
        if (!logo.isNull()) {
            brand->setPixmap(logo.scaledToHeight(64, Qt::SmoothTransformation));
        }
    }
    header_layout->addWidget(brand);

    auto* titles = new QVBoxLayout();
    titles->setContentsMargins(4, 0, 0, 0);
    titles->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("CS2 MARKET INTELLIGENCE"), header);
    title->setObjectName(QStringLiteral("terminalTitle"));
    auto* subtitle = new QLabel(QStringLiteral("ARBITRAGE WORKSTATION"), header);
    subtitle->setObjectName(QStringLiteral("terminalSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header_layout->addLayout(titles);
    header_layout->addStretch(1);

    system_badge = new QLabel(header);
    system_badge->setObjectName(QStringLiteral("systemBadge"));
    set_system_state(READY_TEXT, QStringLiteral("ready"));
    header_layout->addWidget(system_badge);

    manual_button = new QPushButton(QStringLiteral("Руководство"), header);
    manual_button->setObjectName(QStringLiteral("topButton"));
    connect(manual_button, &QPushButton::clicked, this, &MainWindow::open_manual);
    header_layout->addWidget(manual_button);

    settings_button = new QPushButton(QStringLiteral("Настройки"), header);
    settings_button->setObjectName(QStringLiteral("settingsButton"));
    connect(settings_button, &QPushButton::clicked, this, &MainWindow::open_settings);
    header_layout->addWidget(settings_button);
    return header;
}

QWidget* MainWindow::build_metric_row()
{
    const Json settings = load_settings();
    auto* row = new QWidget();
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(10);

    QWidget* card = nullptr;
    std::tie(card, markets_metric) = create_metric_card(
        QStringLiteral("Включено маркетов"), QString::number(text_list_setting(settings, "enabled_markets").size()));
    markets_card = card;
    row_layout->addWidget(card, 1);
    std::tie(card, categories_metric) = create_metric_card(
        QStringLiteral("Категорий"), QString::number(text_list_setting(settings, "enabled_categories").size()));
    row_layout->addWidget(card, 1);
    std::tie(card, steam_metric) = create_metric_card(
        QStringLiteral("Источник цены"),
        flag_setting(settings, "use_direct_steam", true) ? QStringLiteral("STEAM LIVE") : QStringLiteral("API REF"));
    row_layout->addWidget(card, 1);
    std::tie(card, results_metric) = create_metric_card(QStringLiteral("Найдено сделок"), QStringLiteral("0"), true);
    results_card = static_cast<ClickableMetricCard*>(card);
    results_card->setToolTip(QStringLiteral("Нажмите, чтобы открыть подробную сводку найденных сделок."));
    results_card->setAccessibleName(translated(QStringLiteral("Подробности найденных сделок")));
    connect(results_card, &ClickableMetricCard::clicked, this, &MainWindow::open_deals_details);
    row_layout->addWidget(card, 1);
    return row;
}

QWidget* MainWindow::build_controls_panel()
{
    const Json settings = load_settings();
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("controlsPanel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(18, 12, 18, 14);
    panel_layout->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("ПАРАМЕТРЫ СКАНИРОВАНИЯ"), panel);
    heading->setObjectName(QStringLiteral("panelHeading"));
    panel_layout->addWidget(heading);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    panel_layout->addLayout(grid);

    minimum_profit_input = new QDoubleSpinBox(panel);
    minimum_profit_input->setObjectName(QStringLiteral("minimumProfitInput"));
    minimum_profit_input->setRange(-100.0, 100.0);
    minimum_profit_input->setDecimals(2);
    minimum_profit_input->setSingleStep(1.0);
    minimum_profit_input->setSuffix(QStringLiteral(" %"));
    minimum_profit_input->setValue(number_setting(settings, "minimum_profit", 0.0));

    maximum_price_input = new QDoubleSpinBox(panel);
    maximum_price_input->setObjectName(QStringLiteral("maximumPriceInput"));
    configure_money_input(maximum_price_input, m_display_currency);
    maximum_price_input->setSingleStep(1.0);
    maximum_price_input->setValue(eur_to_display(number_setting(settings, "maximum_price", 500.0), m_display_currency));

    case_batch_quantity_input = new QSpinBox(panel);
    case_batch_quantity_input->setObjectName(QStringLiteral("caseBatchQuantityInput"));
    case_batch_quantity_input->setRange(1, 10000);
    case_batch_quantity_input->setSuffix(QStringLiteral(" шт."));
    case_batch_quantity_input->setValue(static_cast<int>(number_setting(settings, "case_batch_quantity", 100)));

    case_batch_budget_input = new QDoubleSpinBox(panel);
    case_batch_budget_input->setObjectName(QStringLiteral("caseBatchBudgetInput"));
    configure_money_input(case_batch_budget_input, m_display_currency);
    case_batch_budget_input->setSingleStep(10.0);
    case_batch_budget_input->setSpecialValueText(QStringLiteral("Без лимита"));
    case_batch_budget_input->setValue(
        eur_to_display(number_setting(settings, "case_batch_budget", 0.0), m_display_currency));

    auto_refresh_checkbox = new QCheckBox(QStringLiteral("Автообновление"), panel);
    auto_refresh_checkbox->setObjectName(QStringLiteral("autoRefreshCheckbox"));
    auto_refresh_checkbox->setChecked(flag_setting(settings, "auto_refresh", false));

    refresh_seconds_input = new QSpinBox(panel);
    refresh_seconds_input->setObjectName(QStringLiteral("refreshSecondsInput"));
    refresh_seconds_input->setRange(15, 3600);
    refresh_seconds_input->setSuffix(QStringLiteral(" сек"));
    refresh_seconds_input->setValue(static_cast<int>(number_setting(settings, "refresh_seconds", 60)));

    case_batch_require_full_checkbox = new QCheckBox(QStringLiteral("Только полная партия"), panel);
    case_batch_require_full_checkbox->setObjectName(QStringLiteral("caseBatchRequireFullCheckbox"));
    case_batch_require_full_checkbox->setChecked(flag_setting(settings, "case_batch_require_full", false));

    const auto label = [panel](const char* text) { return new QLabel(QString::fromUtf8(text), panel); };
    grid->addWidget(label("Мин. доходность (ROI):"), 0, 0);
    grid->addWidget(create_number_control(minimum_profit_input, 1.0), 0, 1);
    grid->addWidget(label("Макс. цена покупки:"), 1, 0);
    grid->addWidget(create_number_control(maximum_price_input, 1.0), 1, 1);
    grid->addWidget(label("Кейсов в партии:"), 0, 2);
    grid->addWidget(create_number_control(case_batch_quantity_input, 10), 0, 3);
    grid->addWidget(label("Бюджет партии:"), 1, 2);
    grid->addWidget(create_number_control(case_batch_budget_input, 10.0), 1, 3);
    grid->addWidget(auto_refresh_checkbox, 2, 0);
    grid->addWidget(create_number_control(refresh_seconds_input, 15), 2, 1);
    grid->addWidget(case_batch_require_full_checkbox, 2, 2, 1, 2);

    // Connected only now that every field holds its stored value: building the window
    // saves nothing and starts nothing.
    const auto queue_save = [this] { queue_scan_controls_save(); };
    connect(minimum_profit_input, &QDoubleSpinBox::valueChanged, this, queue_save);
    connect(maximum_price_input, &QDoubleSpinBox::valueChanged, this, queue_save);
    connect(case_batch_quantity_input, &QSpinBox::valueChanged, this, queue_save);
    connect(case_batch_budget_input, &QDoubleSpinBox::valueChanged, this, queue_save);
    connect(auto_refresh_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        toggle_auto_refresh(checked);
        queue_scan_controls_save();
    });
    connect(refresh_seconds_input, &QSpinBox::valueChanged, this, [this] {
        restart_timer_if_active();
        queue_scan_controls_save();
    });
    connect(case_batch_require_full_checkbox, &QCheckBox::toggled, this, queue_save);
    return panel;
}

QWidget* MainWindow::build_results_splitter()
{
    results_splitter = new QSplitter(Qt::Vertical);
    results_splitter->setObjectName(QStringLiteral("resultsSplitter"));
    results_splitter->setChildrenCollapsible(true);
    results_splitter->setHandleWidth(8);

    status_label = new QLabel(QStringLiteral("Двойной клик по строке открывает найденный оффер."));
    status_label->setObjectName(QStringLiteral("status"));
    status_label->setWordWrap(true);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long LIVE line must not push the results down: the pane keeps the height the
    // user gave it and the text wraps inside it.
    status_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    results_splitter->addWidget(status_label);

    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("resultsPanel"));
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(8);
    auto* heading_row = new QHBoxLayout();
    auto* heading = new QLabel(QStringLiteral("РЕЗУЛЬТАТЫ СКАНИРОВАНИЯ"), panel);
    heading->setObjectName(QStringLiteral("sectionHeading"));
    heading_row->addWidget(heading);
    heading_row->addStretch(1);
    results_hint = new QLabel(panel);
    results_hint->setObjectName(QStringLiteral("sectionHint"));
    set_results_hint();
    heading_row->addWidget(results_hint);
    panel_layout->addLayout(heading_row);

    results_table = new ResultsTable(panel);
    connect(results_table, &ResultsTable::open_url_requested, this, &MainWindow::open_url);
    panel_layout->addWidget(results_table);
    results_splitter->addWidget(panel);

    results_splitter->setCollapsible(0, true);
    results_splitter->setCollapsible(1, false);
    results_splitter->setStretchFactor(0, 0);
    results_splitter->setStretchFactor(1, 1);
    results_splitter->setSizes({m_results_live_panel_height, 600});
    results_splitter->handle(1)->setToolTip(
        QStringLiteral("Потяните вверх, чтобы расширить результаты; вниз — чтобы вернуть строку LIVE."));
    connect(results_splitter, &QSplitter::splitterMoved, this, [this] { queue_results_splitter_save(); });
    return results_splitter;
}

QWidget* MainWindow::wrap_number_control(QWidget* spinbox, QPushButton* minus, QPushButton* plus)
{
    auto* row = new QWidget();
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(4);
    row_layout->addWidget(spinbox, 1);
    for (auto* button : {minus, plus}) {
        button->setObjectName(QStringLiteral("stepButton"));
        button->setFixedWidth(34);
        button->setParent(row);
        row_layout->addWidget(button);
    }
    return row;
}

QWidget* MainWindow::create_number_control(QSpinBox* spinbox, int step)
{
    spinbox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    auto* minus = new QPushButton(QStringLiteral("−"));
    auto* plus = new QPushButton(QStringLiteral("+"));
    connect(minus, &QPushButton::clicked, spinbox, [spinbox, step] { spinbox->setValue(spinbox->value() - step); });
    connect(plus, &QPushButton::clicked, spinbox, [spinbox, step] { spinbox->setValue(spinbox->value() + step); });
    return wrap_number_control(spinbox, minus, plus);
}

QWidget* MainWindow::create_number_control(QDoubleSpinBox* spinbox, double step)
{
    spinbox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    auto* minus = new QPushButton(QStringLiteral("−"));
    auto* plus = new QPushButton(QStringLiteral("+"));
    connect(minus, &QPushButton::clicked, spinbox, [spinbox, step] { spinbox->setValue(spinbox->value() - step); });
    connect(plus, &QPushButton::clicked, spinbox, [spinbox, step] { spinbox->setValue(spinbox->value() + step); });
    return wrap_number_control(spinbox, minus, plus);
}

std::pair<QWidget*, QLabel*> MainWindow::create_metric_card(const QString& caption, const QString& value,
                                                            bool clickable)
{
    QWidget* card = clickable ? new ClickableMetricCard() : new QWidget();
    card->setObjectName(QStringLiteral("metricCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(14, 10, 14, 10);
    card_layout->setSpacing(2);
    auto* caption_label = new QLabel(translated(caption).toUpper(), card);
    caption_label->setObjectName(QStringLiteral("metricCaption"));
    auto* value_label = new QLabel(value, card);
    value_label->setObjectName(QStringLiteral("metricValue"));
    if (clickable) {
        caption_label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        value_label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    card_layout->addWidget(caption_label);
    card_layout->addWidget(value_label);
    return {card, value_label};
}

void MainWindow::configure_money_input(QDoubleSpinBox* field, const std::string& currency)
{
    field->setRange(0.0, MONEY_INPUT_MAXIMUM);
    field->setDecimals(2);
    field->setSuffix(qs(display_currency_suffix(currency)));
}

void MainWindow::set_system_state(const QString& text, const QString& state)
{
    system_badge->setText(text);
    system_badge->setProperty("state", state);
    system_badge->style()->unpolish(system_badge);
    system_badge->style()->polish(system_badge);
    system_badge->update();
}

void MainWindow::set_results_hint()
{
    results_hint->setText(QStringLiteral("LIVE DATA  •  %1  •  DOUBLE CLICK TO OPEN").arg(qs(m_display_currency)));
}

void MainWindow::update_active_filters_label()
{
    const Json settings = load_settings();
    const QString none = tr_text("нет");

    QStringList markets;
    for (const auto& market : text_list_setting(settings, "enabled_markets")) {
        QString entry = html_escaped(qs(market));
        if (const auto logo = market_logo_path(market)) {
            const QString source = html_escaped(QUrl::fromLocalFile(qs(logo->string())).toString());
            entry = QStringLiteral("<img src=\"%1\" width=\"17\" height=\"17\">&nbsp;").arg(source) + entry;
        }
        markets.push_back(entry);
    }
    const QString markets_text
        = markets.isEmpty() ? html_escaped(none) : markets.join(QStringLiteral("&nbsp;&nbsp; • &nbsp;&nbsp;"));

    QStringList categories;
    for (const auto& category : text_list_setting(settings, "enabled_categories")) {
        categories.push_back(tr_text(category));
    }
    QString items_text = categories.isEmpty() ? none : categories.join(QStringLiteral(", "));

    if (cases_enabled(settings)) {
        const auto selected = text_list_setting(settings, "selected_cases");
        const Json* prices = find_setting(settings, "manual_case_prices");
        int priced = 0;
        for (const auto& name : selected) {
            if (prices == nullptr || !prices->is_object()) {
                break;
            }
            const auto found = prices->find(name);
            if (found == prices->end()) {
                continue;
            }
            double price = 0.0;
            if (found->is_number()) {
                price = found->get<double>();
            } else if (found->is_string()) {
                price = QString::fromStdString(found->get<std::string>()).trimmed().toDouble();
            }
            if (price > 0.0) {
                ++priced;
            }
        }
        items_text += tr_filled(" — выбрано {selected}, с ручной ценой {priced}, партия {batch} шт.",
                                {{QStringLiteral("selected"), QString::number(selected.size())},
                                 {QStringLiteral("priced"), QString::number(priced)},
                                 {QStringLiteral("batch"), stat_text(settings, "case_batch_quantity")}});
    }
    const auto exact_items = text_list_setting(settings, "selected_market_items");
    if (!exact_items.empty()) {
        items_text += QStringLiteral(" • ") + tr_text("точных вариантов: ") + QString::number(exact_items.size());
    }

    active_filters_label->setText(QStringLiteral("<b>%1:</b>&nbsp; %2<br><b>%3:</b>&nbsp; %4")
                                      .arg(html_escaped(tr_text("Маркеты")), markets_text,
                                           html_escaped(tr_text("Предметы")), html_escaped(items_text)));
    refresh_metric_cards();
}

void MainWindow::refresh_metric_cards()
{
    if (markets_metric == nullptr) {
        return;
    }
    const Json settings = load_settings();
    markets_metric->setText(QString::number(text_list_setting(settings, "enabled_markets").size()));
    categories_metric->setText(QString::number(text_list_setting(settings, "enabled_categories").size()));
    if (manual_case_mode(settings)) {
        steam_metric->setText(QStringLiteral("MANUAL CASES"));
    } else {
        steam_metric->setText(flag_setting(settings, "use_direct_steam", true) ? QStringLiteral("STEAM LIVE")
                                                                               : QStringLiteral("API REF"));
    }
}

void MainWindow::sync_batch_controls_from_settings()
{
    const Json settings = load_settings();
    if (find_setting(settings, "display_currency") != nullptr) {
        // The window may have kept its currency when the stored one has no rate.
        const std::string stored = scan_display_currency(settings);
        if (stored != m_display_currency) {
            try {
                display_currency_rate(stored);
                m_display_currency = stored;
            } catch (const std::exception&) { }
        }
    }
    case_batch_quantity_input->setValue(static_cast<int>(number_setting(settings, "case_batch_quantity", 100)));
    configure_money_input(case_batch_budget_input, m_display_currency);
    try {
        case_batch_budget_input->setValue(
            eur_to_display(number_setting(settings, "case_batch_budget", 0.0), m_display_currency));
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Бюджет партии не пересчитан: ") + qs(describe_error(error)));
    }
    case_batch_require_full_checkbox->setChecked(flag_setting(settings, "case_batch_require_full", false));
}

void MainWindow::open_settings()
{
    const Json before = load_settings();
    const std::string old_language = text_setting(before, "language", std::string(DEFAULT_LANGUAGE));
    const std::string old_currency = m_display_currency;
    std::optional<double> maximum_price_eur;
    try {
        maximum_price_eur = convert_display_to_eur(maximum_price_input->value(), old_currency).to_double();
    } catch (const std::exception&) { }
    const std::string old_theme = stored_theme(before);

    SettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }

    const Json settings = load_settings();
    std::string new_currency = scan_display_currency(settings);
    // A currency without a rate now keeps the window in the one it shows, as at start.
    try {
        display_currency_rate(new_currency);
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Валюта не применена: ") + qs(describe_error(error)));
        new_currency = old_currency;
    }
    m_display_currency = new_currency;

    configure_money_input(maximum_price_input, m_display_currency);
    if (maximum_price_eur) {
        try {
            maximum_price_input->setValue(eur_to_display(*maximum_price_eur, m_display_currency));
        } catch (const std::exception&) { }
    }
    sync_batch_controls_from_settings();
    set_results_hint();
    if (!m_current_deals.empty()) {
        display_results();
    }
    update_active_filters_label();
    if (stored_theme(settings) != old_theme) {
        apply_style();
    }
    const std::string new_language = text_setting(settings, "language", std::string(DEFAULT_LANGUAGE));
    if (new_language != old_language) {
        QMessageBox::information(
            this, qs(vintrel::tr("Язык сохранён", old_language)),
            qs(vintrel::tr("Перезапустите программу, чтобы применить новый язык ко всем окнам.", old_language)));
    }
}

void MainWindow::open_manual()
{
    UserManualDialog dialog(this);
    dialog.exec();
}

void MainWindow::open_deals_details()
{
    DealsDetailsDialog dialog(
        m_current_deals, m_display_currency, [this](const QString& url) { open_url(url); }, this);
    dialog.exec();
}

void MainWindow::queue_scan_controls_save()
{
    m_scan_settings_save_timer.start();
}

void MainWindow::queue_results_splitter_save()
{
    m_results_splitter_save_timer.start();
}

void MainWindow::save_scan_controls()
{
    if (!m_controls_built) {
        return;
    }
    ScanControls controls;
    controls.minimum_profit = minimum_profit_input->value();
    controls.maximum_price = maximum_price_input->value();
    controls.case_batch_quantity = case_batch_quantity_input->value();
    controls.case_batch_budget = case_batch_budget_input->value();
    controls.case_batch_require_full = case_batch_require_full_checkbox->isChecked();
    controls.currency = m_display_currency;
    ScanControls in_eur;
    try {
        in_eur = scan_controls_in_eur(load_settings(), controls);
    } catch (const std::exception&) {
        // No rate now: the stored amounts stay as they were.
        return;
    }
    const AutoRefreshControls refresh {auto_refresh_checkbox->isChecked(), refresh_seconds_input->value()};
    try {
        update_settings([&](SettingsMap& settings) { store_scan_controls(settings, in_eur, refresh); });
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Параметры сканирования не сохранены: ") + qs(describe_error(error)));
    }
}

void MainWindow::save_results_splitter_position()
{
    if (results_splitter == nullptr) {
        return;
    }
    const QList<int> sizes = results_splitter->sizes();
    if (sizes.size() < 2) {
        return;
    }
    const int height = std::clamp(sizes[0], 0, MAX_LIVE_PANEL_HEIGHT);
    try {
        update_settings([height](SettingsMap& settings) { settings["results_live_panel_height"] = height; });
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Высота строки LIVE не сохранена: ") + qs(describe_error(error)));
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_scan_settings_save_timer.stop();
    m_results_splitter_save_timer.stop();
    save_scan_controls();
    save_results_splitter_position();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The splitter shares out its initial sizes in proportion when it is smaller than
    // their sum; once it has its real height the LIVE pane gets exactly the stored one.
    if (!m_splitter_placed) {
        m_splitter_placed = true;
        QTimer::singleShot(0, this, [this] {
            const int available = results_splitter->height() - results_splitter->handleWidth();
            const int live = std::min(m_results_live_panel_height, std::max(0, available - 1));
            results_splitter->setSizes({live, std::max(1, available - live)});
        });
    }
}

void MainWindow::apply_style()
{
    const std::string theme = stored_theme(load_settings());
    apply_theme_palette(this, theme);
    setStyleSheet(themed_stylesheet(QString::fromUtf8(MAIN_WINDOW_STYLE_SHEET), theme));
    install_button_animations(theme);
    // The table's colours come from code, so a changed theme fills it again.
    results_table->set_theme(theme);
    if (!m_current_deals.empty()) {
        display_results();
    }
}

void MainWindow::adopt_stored_currency(const std::string& stored, double maximum_price_eur, double budget_eur)
{
    // After a start without a rate the fields show euros; once the stored currency has
    // a rate again, they move to it.
    if (stored == m_display_currency) {
        return;
    }
    double maximum_price = 0.0;
    double budget = 0.0;
    try {
        maximum_price = eur_to_display(maximum_price_eur, stored);
        budget = eur_to_display(budget_eur, stored);
    } catch (const std::exception&) {
        return;
    }
    m_display_currency = stored;
    const QSignalBlocker block_price(maximum_price_input);
    const QSignalBlocker block_budget(case_batch_budget_input);
    configure_money_input(maximum_price_input, m_display_currency);
    configure_money_input(case_batch_budget_input, m_display_currency);
    maximum_price_input->setValue(maximum_price);
    case_batch_budget_input->setValue(budget);
    set_results_hint();
}

void MainWindow::start_scan()
{
    if (m_scan_thread != nullptr) {
        return;
    }
    scan_button->setEnabled(false);
    set_system_state(SCANNING_TEXT, QStringLiteral("scanning"));
    results_metric->setText(QStringLiteral("—"));

    Json settings = load_settings();
    ScanControls controls;
    controls.minimum_profit = minimum_profit_input->value();
    controls.maximum_price = maximum_price_input->value();
    controls.case_batch_quantity = case_batch_quantity_input->value();
    controls.case_batch_budget = case_batch_budget_input->value();
    controls.case_batch_require_full = case_batch_require_full_checkbox->isChecked();
    // The fields hold amounts in the currency they show, which after a start without
    // a rate is the euro even when another currency is stored.
    controls.currency = m_display_currency;
    ScanControls in_eur;
    try {
        in_eur = scan_controls_in_eur(settings, controls);
    } catch (const std::exception& error) {
        scan_button->setEnabled(true);
        set_system_state(CURRENCY_ERROR_TEXT, QStringLiteral("error"));
        QMessageBox::critical(this, tr_text("Ошибка курса валют"), tr_text(describe_error(error)));
        return;
    }
    adopt_stored_currency(scan_display_currency(settings), in_eur.maximum_price, in_eur.case_batch_budget);

    const AutoRefreshControls refresh {auto_refresh_checkbox->isChecked(), refresh_seconds_input->value()};
    try {
        update_settings([&](SettingsMap& stored) {
            store_scan_controls(stored, in_eur, refresh);
            settings = stored;
        });
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Параметры сканирования не сохранены: ") + qs(describe_error(error)));
        store_scan_controls(settings, in_eur, refresh);
    }

    const auto markets = text_list_setting(settings, "enabled_markets");
    QStringList market_names;
    for (const auto& market : markets) {
        market_names.push_back(qs(market));
    }
    const QString market_text
        = market_names.isEmpty() ? tr_text("нет включённых маркетов") : market_names.join(QStringLiteral(", "));
    QString source;
    if (manual_case_mode(settings)) {
        source = tr_text("ручные Steam-цены для кейсов");
    } else if (flag_setting(settings, "use_direct_steam", true)) {
        source = QStringLiteral("Steam LIVE");
    } else {
        source = tr_text("Skinstrack/market reference без прямых запросов Steam");
    }
    m_scan_start_text = tr_filled("Загрузка LIVE-цен: {markets}. Источник сравнения: {source}.",
                                  {{QStringLiteral("markets"), market_text}, {QStringLiteral("source"), source}});
    status_label->setText(m_scan_start_text);

    ScanOptions options = build_scan_options(settings, in_eur);

    m_scan_thread = new QThread(this);
    m_scan_worker = new ScanWorker(std::move(options), m_scan_runner);
    m_scan_worker->moveToThread(m_scan_thread);
    connect(m_scan_thread, &QThread::started, m_scan_worker, &ScanWorker::run);
    connect(m_scan_worker, &ScanWorker::finished, this, &MainWindow::scan_finished, Qt::QueuedConnection);
    connect(m_scan_worker, &ScanWorker::failed, this, &MainWindow::scan_failed, Qt::QueuedConnection);
    connect(m_scan_worker, &ScanWorker::progress, this, &MainWindow::show_scan_progress, Qt::QueuedConnection);
    // Quit straight from the scan thread: the window may be waiting for it.
    connect(m_scan_worker, &ScanWorker::finished, m_scan_thread, &QThread::quit, Qt::DirectConnection);
    connect(m_scan_worker, &ScanWorker::failed, m_scan_thread, &QThread::quit, Qt::DirectConnection);
    // The worker lives on the scan thread, so that thread deletes it as it ends.
    connect(m_scan_thread, &QThread::finished, m_scan_worker, &QObject::deleteLater, Qt::DirectConnection);
    connect(m_scan_thread, &QThread::finished, this, &MainWindow::cleanup_scan, Qt::QueuedConnection);
    m_scan_thread->start();
}

void MainWindow::show_scan_progress(const ScanProgress& step)
{
    if (m_scan_thread == nullptr) {
        return;
    }
    const std::vector<std::pair<QString, QString>> values {{QStringLiteral("k"), QString::number(step.index)},
                                                           {QStringLiteral("n"), QString::number(step.total)},
                                                           {QStringLiteral("name"), qs(step.name)}};
    const QString line = step.stage == ScanProgress::Stage::market
        ? tr_filled("Маркет {k} из {n}: {name}", values)
        : tr_filled("Проверка Steam {k} из {n}: {name}", values);
    status_label->setText(m_scan_start_text + QLatin1Char('\n') + line);
}

void MainWindow::scan_finished(const ScanListings& deals, const ScanErrors& errors, const ScanStats& stats)
{
    int written = 0;
    try {
        written = save_scanned_case_prices(stats);
    } catch (const std::exception& error) {
        log_line(QStringLiteral("Цены кейсов не сохранены: ") + qs(describe_error(error)));
    }

    m_current_deals = deals;
    display_results();

    scan_button->setEnabled(true);
    set_system_state(READY_TEXT, QStringLiteral("ready"));
    results_metric->setText(QString::number(deals.size()));

    const Json* mode = find_setting(stats, "price_mode");
    if (mode != nullptr && mode->is_string() && mode->get<std::string>() == "MARKET_COMPARE") {
        steam_metric->setText(QStringLiteral("MARKET LOWEST"));
    } else if (stat_count(stats, "steam_confirmed_names") != 0) {
        steam_metric->setText(QStringLiteral("STEAM VERIFIED"));
    } else if (stat_count(stats, "manual_case_matches") != 0) {
        steam_metric->setText(QStringLiteral("MANUAL CASES"));
    } else if (stat_count(stats, "skinstrack_matches") != 0) {
        steam_metric->setText(QStringLiteral("SKINSTRACK REF"));
    } else {
        steam_metric->setText(QStringLiteral("NO REFERENCE"));
    }

    QString cache;
    if (stat_count(stats, "skinstrack_from_cache") != 0) {
        const long long minutes = std::max(0LL, stat_count(stats, "skinstrack_cache_minutes"));
        cache = tr_filled("кэш {h}ч {m}м",
                          {{QStringLiteral("h"), QString::number(minutes / 60)},
                           {QStringLiteral("m"), QString::number(minutes % 60)}});
    } else {
        cache = tr_text("обновлён сейчас");
    }

    std::vector<std::pair<QString, QString>> values {{QStringLiteral("count"), QString::number(deals.size())},
                                                     {QStringLiteral("cache"), cache}};
    for (const char* key : {"market_candidates",
                            "steam_requested",
                            "steam_received",
                            "steam_confirmed_names",
                            "steam_confirmed_offers",
                            "steam_warning_names",
                            "steam_rejected_names",
                            "steam_unconfirmed_names",
                            "stale_reference_names",
                            "sih_references",
                            "sih_items",
                            "skinstrack_matches",
                            "skinstrack_items",
                            "manual_case_matches",
                            "manual_case_offers",
                            "manual_case_skipped",
                            "batch_complete_offers",
                            "batch_partial_offers",
                            "batch_exact_offers",
                            "batch_estimated_offers",
                            "comparisons",
                            "cheapest_market_results"}) {
        values.emplace_back(QString::fromLatin1(key), stat_text(stats, key));
    }
    QString line = tr_filled(
        "LIVE: найдено: {count}. Офферов маркетов: {market_candidates}; Steam запрошено: {steam_requested}; "
        "Steam ответил: {steam_received}; подтверждено: {steam_confirmed_names} ({steam_confirmed_offers} "
        "офферов); Δ 3–7%: {steam_warning_names}; Δ >7% скрыто: {steam_rejected_names}; без ответа Steam скрыто: "
        "{steam_unconfirmed_names}; устаревших reference скрыто: {stale_reference_names}; SIH Steam-ref: "
        "{sih_references}/{sih_items}; Skinstrack: {skinstrack_matches}/{skinstrack_items} ({cache}); ручные "
        "кейсы: {manual_case_matches} ({manual_case_offers} офферов); без цены: {manual_case_skipped}; полных "
        "партий: {batch_complete_offers}; неполных: {batch_partial_offers}; точная глубина: {batch_exact_offers}; "
        "оценка API: {batch_estimated_offers}; сравнений: {comparisons}; минимальных цен скинов: "
        "{cheapest_market_results}.",
        values);
    if (!errors.empty()) {
        QStringList texts;
        for (const auto& error : errors) {
            texts.push_back(tr_text(error));
        }
        line += tr_text(" Ошибки: ") + texts.join(QStringLiteral(" | "));
    }
    if (written > 0) {
        line += tr_filled(" Ручные Steam-цены кейсов обновлены автоматически: {n}.",
                          {{QStringLiteral("n"), QString::number(written)}});
    }
    status_label->setText(line);
    show_market_health(errors, stats);
}

void MainWindow::show_market_health(const ScanErrors& errors, const ScanStats& stats)
{
    const Json settings = load_settings();
    const Json* offers = find_setting(stats, "provider_candidates");
    const Json* seconds = find_setting(stats, MARKET_SECONDS_STAT);
    QStringList tooltip_lines {tr_text("Маркеты в последнем сканировании:")};
    QStringList live_entries;
    for (const auto& market : text_list_setting(settings, "enabled_markets")) {
        const QString name = qs(market);
        const auto error = market_error(errors, market);
        const bool asked = offers != nullptr && offers->is_object() && offers->contains(market);
        QString took;
        if (seconds != nullptr && seconds->is_object() && seconds->contains(market) && (*seconds)[market].is_number()) {
            took = tr_filled("{s} с",
                             {{QStringLiteral("s"), QString::number((*seconds)[market].get<double>(), 'f', 1)}});
        }
        const long long count
            = asked && (*offers)[market].is_number() ? static_cast<long long>((*offers)[market].get<double>()) : 0;
        if (asked && !error) {
            const QString detail = tr_filled("{n} офферов", {{QStringLiteral("n"), QString::number(count)}})
                + (took.isEmpty() ? QString() : QStringLiteral(", ") + took);
            tooltip_lines.push_back(QStringLiteral("✓ ") + name + QStringLiteral(": ") + detail);
            live_entries.push_back(name + QStringLiteral(" ✓ ") + detail);
        } else if (error) {
            // A market whose list failed gave nothing; one whose extra query failed
            // still gave its offers.
            QString detail = count > 0 ? tr_filled("{n} офферов", {{QStringLiteral("n"), QString::number(count)}})
                                       : tr_text("не ответил");
            if (!took.isEmpty()) {
                detail += QStringLiteral(", ") + took;
            }
            tooltip_lines.push_back(QStringLiteral("✕ ") + name + QStringLiteral(": ") + detail + QStringLiteral(" — ")
                                    + tr_text(*error));
            live_entries.push_back(name + QStringLiteral(" ✕ ") + detail);
        } else {
            tooltip_lines.push_back(QStringLiteral("– ") + name + QStringLiteral(": ") + tr_text("не опрошен"));
            live_entries.push_back(name + QStringLiteral(" – ") + tr_text("не опрошен"));
        }
    }
    if (live_entries.isEmpty()) {
        tooltip_lines.push_back(tr_text("нет включённых маркетов"));
    }
    markets_card->setToolTip(tooltip_lines.join(QLatin1Char('\n')));
    if (!live_entries.isEmpty()) {
        status_label->setText(status_label->text() + QLatin1Char('\n') + tr_text("Маркеты: ")
                              + live_entries.join(QStringLiteral("  •  ")));
    }
}

void MainWindow::scan_failed(const QString& message)
{
    scan_button->setEnabled(true);
    set_system_state(SCAN_ERROR_TEXT, QStringLiteral("error"));
    results_metric->setText(QStringLiteral("!"));
    const QString trimmed = message.trimmed();
    const QString error
        = tr_text(trimmed.isEmpty() ? std::string("Неизвестная ошибка сканирования.") : trimmed.toStdString());
    status_label->setText(tr_text("Ошибка LIVE-сканирования."));
    log_line(QStringLiteral("Ошибка LIVE-сканирования: ") + error);
    QMessageBox::critical(this, tr_text("Ошибка сканирования"), error);
}

void MainWindow::cleanup_scan()
{
    if (m_scan_thread != nullptr) {
        m_scan_thread->deleteLater();
    }
    m_scan_worker = nullptr;
    m_scan_thread = nullptr;
}

void MainWindow::toggle_auto_refresh(bool enabled)
{
    if (enabled) {
        m_refresh_timer.start(refresh_seconds_input->value() * 1000);
        start_scan();
    } else {
        m_refresh_timer.stop();
    }
}

void MainWindow::restart_timer_if_active()
{
    if (auto_refresh_checkbox->isChecked()) {
        m_refresh_timer.start(refresh_seconds_input->value() * 1000);
    }
}

void MainWindow::display_results()
{
    results_table->display_results(m_current_deals, m_display_currency);
}

void MainWindow::open_selected_market()
{
    results_table->open_selected_market();
}

void MainWindow::open_selected_steam()
{
    results_table->open_selected_steam();
}

void MainWindow::open_url(const QString& url)
{
    open_url_with_settings(this, url);
}

} // namespace vintrel
