/*
 * Shows a list of found listings as summary cards, a line for the best one and a sortable table,
 * and passes a chosen listing's link to a callback. The constructor settles the listings,
 * currency, theme and one of two modes, standard or comparison, and that mode then selects the
 * cards, the headers and the cell contents. Table cells carry their listing's index in m_deals, so
 * tooltips and both ways of opening a link still find the right listing after the user has sorted
 * the rows. The widgets are built first, then styled, translated, measured and sized, in that
 * order.
 */
#include "ui/deals_details_dialog.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "currency/display_currency.h"
#include "presentation/button_animations.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/branding.h"
#include "shell/number_text.h"
#include "storage/settings_store.h"
#include "ui/market_branding.h"

namespace vintrel {

namespace {

// Sizes the widths and both header lists. A new column also needs a put call in each branch of
// populate_table. std::array accepts too few initialisers without an error and would leave a null
// header or a zero width.
constexpr int COLUMN_COUNT = 11;
// The 0 for the first column is never applied: that column stretches, and the loop that sets
// widths starts at 1. The other ten widths add up to 1145 pixels.
constexpr std::array<int, COLUMN_COUNT> COLUMN_WIDTHS {0, 135, 130, 115, 135, 90, 125, 145, 90, 90, 90};

const std::array<const char*, COLUMN_COUNT> STANDARD_HEADERS {
    "Предмет",        "Маркет", "Steam / ориентир", "Мин. цена", "Средняя покупка", "Партия", "Вложение",
    "Чистая прибыль", "ROI",    "Доступно",         "Время",
};
// Positions match STANDARD_HEADERS, so code that works by column number serves both modes: column
// 7 is the profit there and the saving here.
const std::array<const char*, COLUMN_COUNT> COMPARISON_HEADERS {
    "Предмет",  "Самый дешёвый маркет", "Steam / ориентир", "Лучшая цена", "2-я цена", "Оффер", "Стоимость",
    "Экономия", "Дешевле на",           "Маркетов",         "Время",
};

// Written in the default theme's colours; the theme unit maps them for the others. The
// header text is the base text colour (#e8ebef rather than #e7ebef, the same to the eye)
// because the white theme turns that one dark; the other stayed white on white.
const char* const DETAILS_STYLE_SHEET = R"(
QDialog#dealsDetailsDialog {
    background: #090b0f;
    color: #e8ebef;
    font-family: "Segoe UI";
    font-size: 14px;
}
QLabel {
    color: #e8ebef;
}
QFrame#detailsHeader {
    background: #0f1217;
    border: 1px solid #2c3139;
    border-left: 3px solid #e4373f;
    border-radius: 9px;
}
QLabel#detailsTitle {
    color: #f5f6f8;
    font-size: 21px;
    font-weight: 800;
    background: transparent;
    border: none;
}
QLabel#detailsSubtitle, QLabel#detailsHint {
    color: #9aa4b1;
    font-size: 13px;
    background: transparent;
    border: none;
}
QFrame#summaryCard {
    background: #11151b;
    border: 1px solid #2b323b;
    border-bottom: 2px solid #d7353d;
    border-radius: 9px;
}
QLabel#summaryCaption {
    color: #7e8996;
    font-size: 10px;
    font-weight: 800;
    letter-spacing: 1px;
    background: transparent;
    border: none;
}
QLabel#summaryValue {
    color: #f2f4f7;
    font-size: 20px;
    font-weight: 800;
    background: transparent;
    border: none;
}
QLabel#bestDeal {
    color: #dce2e8;
    background: #10141a;
    border: 1px solid #272d35;
    border-left: 3px solid #e4373f;
    border-radius: 8px;
    padding: 9px 12px;
    font-size: 14px;
    font-weight: 700;
}
QTableWidget#detailsTable {
    color: #edf0f4;
    background: #0f1217;
    alternate-background-color: #13171d;
    gridline-color: #252b33;
    border: 1px solid #272d35;
    border-radius: 9px;
    selection-background-color: #4b1d21;
    selection-color: #ffffff;
}
QHeaderView::section {
    color: #e8ebef;
    background: #1a1f26;
    border: none;
    border-bottom: 2px solid #b72b32;
    padding: 8px;
    font-size: 13px;
    font-weight: 800;
}
QScrollBar:vertical, QScrollBar:horizontal {
    background: #0d1014;
    border-radius: 5px;
    margin: 0;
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
    min-height: 24px;
    min-width: 24px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover {
    background: #59636f;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QPushButton {
    color: #f4f6f8;
    background: #181d24;
    border: 1px solid #454e5a;
    border-radius: 8px;
    padding: 10px 18px;
    min-width: 120px;
    font-weight: 700;
}
QPushButton:hover {
    background: #222831;
    border-color: #d7353d;
}
)";

// Halves and rounds down for negative values too, where plain integer division would round towards
// zero: -5 gives -((5 + 1) / 2) = -3, while -5 / 2 is -2.
int floor_half(int value)
{
    // A dialog larger than the area sits half a pixel further up and left.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// The display currency when amounts can be shown in it, else euros: the summary
// opens even when no rate has ever been known.
std::string usable_currency(const std::string& currency)
{
    const std::string normalized = normalize_display_currency(currency);
    // Amounts are held in euros, so this case needs no rate lookup.
    if (normalized == "EUR") {
        return normalized;
    }
    try {
        // Called only to see whether it throws; the rate itself is not used here.
        display_currency_rate(normalized);
        return normalized;
    } catch (const std::exception&) {
        return "EUR";
    }
}

QString text_of(const std::string& value)
{
    return QString::fromStdString(value);
}

QString signed_percent(double value)
{
    return QString::fromStdString(fixed_point_text(value, 2, true)) + QStringLiteral(" %");
}

// A price of exactly 0 counts as not filled in and is replaced by the listing's buy price: 0 with
// a buy price of 12.5 gives 12.5.
double price_or_buy(double price, const MarketListing& deal)
{
    return price != 0.0 ? price : deal.buy_price;
}

} // namespace

// The listings and the callback are taken by value and moved in, so the dialog works on its own
// copies and does not depend on the caller's list staying alive.
DealsDetailsDialog::DealsDetailsDialog(std::vector<MarketListing> deals, std::string display_currency,
                                       std::function<void(const QString&)> open_url, QWidget* parent)
    : QDialog(parent)
    , m_deals(std::move(deals))
    , m_display_currency(usable_currency(display_currency))
    , m_open_url(std::move(open_url))
    , m_theme(stored_theme())
{
    // Comparison mode needs every listing to carry the mark; a single ordinary one switches the
    // whole dialog to the standard layout. The empty test comes first because all_of is true for
    // an empty list.
    m_comparison = !m_deals.empty() && std::all_of(m_deals.begin(), m_deals.end(), [](const MarketListing& deal) {
        return deal.market_comparison;
    });
    setObjectName(QStringLiteral("dealsDetailsDialog"));
    setWindowTitle(QStringLiteral("Найденные сделки — Vintrel CS2 Scanner"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    const auto icon = app_icon_path();
    // With an error code, is_regular_file reports a problem as false instead of throwing, so a
    // missing icon file does not stop the dialog from opening.
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }
    // Must run before the steps below: they work on the widget tree and on m_table, which are
    // created here.
    build_widgets();
    apply_style();
    localize_widget_tree(this);
    // Once the headers are translated and styled, so their room is measured as shown.
    widen_columns_to_headers(m_table);
    resize_for_screen(parent);
}

// Takes euros. The currency has already been through usable_currency in the constructor, so its
// rate was found at least once or it is the euro.
QString DealsDetailsDialog::money(double amount_eur, bool show_sign) const
{
    return QString::fromStdString(format_display_currency(amount_eur, m_display_currency, show_sign));
}

void DealsDetailsDialog::build_widgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(13);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("detailsHeader"));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(18, 13, 18, 13);
    header_layout->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("VINTREL  /  НАЙДЕННЫЕ СДЕЛКИ"), header);
    title->setObjectName(QStringLiteral("detailsTitle"));
    auto* subtitle = new QLabel(QStringLiteral("Расширенная сводка последнего сканирования. Двойной клик по строке "
                                               "открывает конкретный оффер."),
                                header);
    subtitle->setObjectName(QStringLiteral("detailsSubtitle"));
    subtitle->setWordWrap(true);
    header_layout->addWidget(title);
    header_layout->addWidget(subtitle);
    layout->addWidget(header);

    // One pass gathers the totals for both modes; the cards below choose which of them to show and
    // under which caption.
    double investment = 0.0;
    double profit = 0.0;
    double margins = 0.0;
    // The largest value, not a sum: listings that compared 3, 5 and 4 markets give 5.
    std::int64_t markets_compared = 0;
    // A set, so a market with several listings is counted once.
    std::set<std::string> markets;
    for (const auto& deal : m_deals) {
        investment += deal.batch_total_cost;
        profit += deal.batch_net_profit;
        margins += deal.net_margin;
        markets_compared = std::max(markets_compared, deal.markets_compared);
        markets.insert(deal.marketplace);
    }
    // A plain mean that ignores batch cost: margins of 10 and 20 give 15 whatever was invested in
    // each. The empty list is handled apart to avoid dividing by zero.
    const double average = m_deals.empty() ? 0.0 : margins / static_cast<double>(m_deals.size());
    const QString count = QString::number(m_deals.size());
    // Both branches spell out the array type because the conditional operator needs one common
    // type, which bare braces do not have.
    const std::array<std::pair<const char*, QString>, 5> cards = m_comparison
        ? std::array<std::pair<const char*, QString>, 5> {{
            {"НАЙДЕНО ВАРИАНТОВ", count},
            {"МАРКЕТОВ СРАВНЕНО", QString::number(markets_compared)},
            {"СУММА ЛУЧШИХ ЦЕН", money(investment)},
            {"ЭКОНОМИЯ КО 2-МУ МАРКЕТУ", money(profit)},
            {"СРЕДНЯЯ РАЗНИЦА", signed_percent(average)},
        }}
        : std::array<std::pair<const char*, QString>, 5> {{
            {"НАЙДЕНО СДЕЛОК", count},
            {"МАРКЕТОВ В РЕЗУЛЬТАТАХ", QString::number(markets.size())},
            {"ВЛОЖЕНИЕ ВО ВСЕ ПАРТИИ", money(investment)},
            {"ОЖИДАЕМАЯ ЧИСТАЯ ПРИБЫЛЬ", money(profit, true)},
            {"СРЕДНИЙ ROI", signed_percent(average)},
        }};
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    for (int column = 0; column < 3; ++column) {
        grid->setColumnStretch(column, 1);
    }
    // Three cards to a row: indexes 0 to 2 fill the first row, and index 4 lands in row 4 / 3 = 1,
    // column 4 % 3 = 1.
    for (int i = 0; i < static_cast<int>(cards.size()); ++i) {
        const auto& [caption, value] = cards[static_cast<std::size_t>(i)];
        grid->addWidget(create_summary_card(QString::fromUtf8(caption), value), i / 3, i % 3);
    }
    layout->addLayout(grid);

    auto* best = new QLabel(this);
    best->setObjectName(QStringLiteral("bestDeal"));
    best->setWordWrap(true);
    // The empty list needs its own branch: max_element would return the end iterator, which must
    // not be dereferenced.
    if (m_deals.empty()) {
        best->setText(QStringLiteral("Сделок пока нет. Запустите сканирование рынка — после этого здесь появится "
                                     "подробная сводка."));
    } else {
        // The first of equal margins wins.
        const auto top = std::max_element(m_deals.begin(), m_deals.end(),
                                          [](const auto& a, const auto& b) { return a.net_margin < b.net_margin; });
        // The template is translated first and filled afterwards, the item name last, so
        // nothing in a name is taken for a placeholder.
        if (m_comparison) {
            best->setText(translated(QStringLiteral("САМАЯ НИЗКАЯ ЦЕНА:  {name}  •  {marketplace}  •  {price}  •  "
                                                    "сравнено маркетов: {markets_compared}"))
                              .replace(QStringLiteral("{marketplace}"), text_of(top->marketplace))
                              .replace(QStringLiteral("{price}"), money(top->buy_price))
                              .replace(QStringLiteral("{markets_compared}"), QString::number(top->markets_compared))
                              .replace(QStringLiteral("{name}"), text_of(top->name)));
        } else {
            best->setText(
                translated(QStringLiteral("ЛУЧШАЯ СДЕЛКА:  {name}  •  {marketplace}  •  ROI {net_margin}%  •  "
                                          "чистая прибыль партии {profit}"))
                    .replace(QStringLiteral("{marketplace}"), text_of(top->marketplace))
                    .replace(QStringLiteral("{net_margin}"),
                             QString::fromStdString(fixed_point_text(top->net_margin, 2, true)))
                    .replace(QStringLiteral("{profit}"), money(top->batch_net_profit, true))
                    .replace(QStringLiteral("{name}"), text_of(top->name)));
        }
    }
    layout->addWidget(best);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("detailsTable"));
    m_table->setColumnCount(COLUMN_COUNT);
    QStringList headers;
    for (const char* text : m_comparison ? COMPARISON_HEADERS : STANDARD_HEADERS) {
        headers << QString::fromUtf8(text);
    }
    m_table->setHorizontalHeaderLabels(headers);
    // With editing off, a double click does not open a cell editor and is left to open the
    // listing.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows, one at a time: the selected cells then all belong to the same listing, which is
    // why selected_deal may take the first of them.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(42);
    // The list keeps the scan's order until the user sorts by a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    auto* table_header = m_table->horizontalHeader();
    // The item name takes whatever width the others leave; those start at fixed widths and can be
    // dragged.
    table_header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < COLUMN_COUNT; ++column) {
        table_header->setSectionResizeMode(column, QHeaderView::Interactive);
        m_table->setColumnWidth(column, COLUMN_WIDTHS[static_cast<std::size_t>(column)]);
    }
    // The signal gives the row as displayed, which differs from the index in m_deals once the
    // table is sorted.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &DealsDetailsDialog::open_market_from_row);
    populate_table();
    // The table is the only entry with a stretch factor, so it gets the extra height when the
    // dialog grows.
    layout->addWidget(m_table, 1);

    auto* actions = new QHBoxLayout();
    auto* hint
        = new QLabel(QStringLiteral("Суммы в сводке показывают результат, если купить все отображённые партии."), this);
    hint->setObjectName(QStringLiteral("detailsHint"));
    hint->setWordWrap(true);
    // The stretch goes to the hint, which keeps the buttons at the far end of the row.
    actions->addWidget(hint, 1);
    auto* open_button = new QPushButton(QStringLiteral("Открыть выбранный оффер"), this);
    open_button->setObjectName(QStringLiteral("openDealButton"));
    connect(open_button, &QPushButton::clicked, this, &DealsDetailsDialog::open_selected_market);
    auto* close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    close_button->setObjectName(QStringLiteral("closeButton"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(open_button);
    actions->addWidget(close_button);
    layout->addLayout(actions);
}

// The card is a child of the dialog, which therefore deletes it; the caller only places it in the
// grid.
QWidget* DealsDetailsDialog::create_summary_card(const QString& caption, const QString& value)
{
    auto* card = new QFrame(this);
    // The object names set here are what the rules in DETAILS_STYLE_SHEET select by, so the two
    // must change together.
    card->setObjectName(QStringLiteral("summaryCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(3);
    auto* caption_label = new QLabel(caption, card);
    caption_label->setObjectName(QStringLiteral("summaryCaption"));
    auto* value_label = new QLabel(value, card);
    value_label->setObjectName(QStringLiteral("summaryValue"));
    value_label->setWordWrap(true);
    layout->addWidget(caption_label);
    layout->addWidget(value_label);
    return card;
}

void DealsDetailsDialog::populate_table()
{
    const QString dash = QStringLiteral("—");
    QFont bold = m_table->font();
    bold.setBold(true);
    // One icon per market name for this fill: 200 rows from 3 markets call market_logo_icon 3
    // times.
    std::map<std::string, QIcon> logos;
    // Gives a cell a sort value only when the number is really there, so a dash is not passed on
    // as a price of 0.
    auto when = [](bool present, double value) { return present ? std::optional<double>(value) : std::nullopt; };

    // Off while the rows are filled. With sorting on, QTableWidget may move a row as soon as its
    // cell in the sorted column is set, and the remaining cells would land in another listing's
    // row.
    m_table->setSortingEnabled(false);
    // Deletes the old cells but keeps the column headers.
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_deals.size()));
    for (int row = 0; row < static_cast<int>(m_deals.size()); ++row) {
        const MarketListing& deal = m_deals[static_cast<std::size_t>(row)];
        // Without a second price, the price, saving and percentage that depend on it are all shown
        // as dashes.
        const bool runner_up = deal.second_market_price > 0.0;
        // Creates one cell and returns it for further styling. The item and market names keep
        // their text and alignment, while columns from 2 on are centred and passed through
        // left_to_right_text.
        auto put = [&](int column, const QString& text, std::optional<double> sort_value = std::nullopt) {
            // Sorting is off, so the row number still equals the index in m_deals; the cell is
            // given that index along with its sort value.
            auto* item = new ListingTableItem(column >= 2 ? left_to_right_text(text) : text, row, this, sort_value);
            if (column >= 2) {
                item->setTextAlignment(Qt::AlignCenter);
            }
            // The table owns the item from here on; the returned pointer is only for styling it.
            m_table->setItem(row, column, item);
            return item;
        };
        put(0, text_of(deal.name));
        auto logo = logos.find(deal.marketplace);
        if (logo == logos.end()) {
            logo = logos.emplace(deal.marketplace, market_logo_icon(deal.marketplace)).first;
        }
        put(1, text_of(deal.marketplace))->setIcon(logo->second);
        // Both branches below must set these two pointers, since the loop at the end of the row
        // uses them without a null test.
        QTableWidgetItem* profit = nullptr;
        QTableWidgetItem* percent = nullptr;
        if (m_comparison) {
            const double best = price_or_buy(deal.batch_average_buy_price, deal);
            // A Steam price may be absent in a comparison and then shows as a dash; the standard
            // branch prints the figure as it is.
            put(2, deal.steam_price > 0.0 ? money(deal.steam_price) : dash,
                when(deal.steam_price > 0.0, deal.steam_price));
            put(3, money(best), best);
            put(4, runner_up ? money(deal.second_market_price) : dash, when(runner_up, deal.second_market_price));
            put(5, translated(QStringLiteral("1 шт.")));
            put(6, money(deal.batch_total_cost), deal.batch_total_cost);
            profit = put(7, runner_up ? money(deal.price_saving, true) : dash, when(runner_up, deal.price_saving));
            percent = put(8, runner_up ? signed_percent(deal.price_saving_percent) : dash,
                          when(runner_up, deal.price_saving_percent));
            put(9, QString::number(deal.markets_compared), static_cast<double>(deal.markets_compared));
        } else {
            // Either price falls back to the listing's buy price when it is 0, so these columns
            // can show the same amount.
            const double cheapest = price_or_buy(deal.cheapest_buy_price, deal);
            const double average = price_or_buy(deal.batch_average_buy_price, deal);
            put(2, money(deal.steam_price), deal.steam_price);
            put(3, money(cheapest), cheapest);
            put(4, money(average), average);
            // Shows bought against wanted: 3 of 5 in an incomplete batch reads "3/5 ⚠", and 5 of 5
            // in a complete one "5/5 ✓". Sorting gets the quantity alone, here 3 or 5, not the
            // share reached.
            put(5,
                QStringLiteral("%1/%2%3")
                    .arg(deal.batch_quantity)
                    .arg(deal.batch_target_quantity)
                    .arg(deal.batch_complete ? QStringLiteral(" ✓") : QStringLiteral(" ⚠")),
                static_cast<double>(deal.batch_quantity));
            put(6, money(deal.batch_total_cost), deal.batch_total_cost);
            profit = put(7, money(deal.batch_net_profit, true), deal.batch_net_profit);
            percent = put(8, signed_percent(deal.net_margin), deal.net_margin);
            put(9, QString::number(deal.available_quantity), static_cast<double>(deal.available_quantity));
        }
        put(10, text_of(deal.updated_at));
        // Both cells take their colour from net_margin in either mode, even where the text is a
        // saving or a dash.
        for (auto* item : {profit, percent}) {
            item->setForeground(themed_color(profit_color(deal.net_margin), m_theme));
            item->setFont(bold);
        }
    }
    // Turning sorting on sorts at once by the header's current indicator. build_widgets set that
    // to -1, meaning no column, before the first fill.
    m_table->setSortingEnabled(true);
}

// The text describes the whole listing, so the column is ignored. An index outside m_deals gives
// an empty string.
QString DealsDetailsDialog::listing_tooltip(int listing_index, int /*column*/) const
{
    if (listing_index < 0 || listing_index >= static_cast<int>(m_deals.size())) {
        return {};
    }
    const MarketListing& deal = m_deals[static_cast<std::size_t>(listing_index)];
    // Words such as the source type are translated by themselves before they go into the
    // translated template; the rating and the sales count go in as digits.
    return QStringList {
        translated_filled("Источник Steam-цены: {source_type}",
                          {{"source_type", translated(text_of(deal.source_type))}}),
        translated_filled("Качество данных партии: {batch_data_quality}",
                          {{"batch_data_quality", translated(text_of(deal.batch_data_quality))}}),
        translated_filled("Ликвидность: {liquidity}", {{"liquidity", translated(text_of(deal.liquidity))}}),
        translated_filled("Рейтинг: {rating}/5", {{"rating", QString::number(deal.rating)}}),
        translated_filled("Продаж за 24 часа: {sales_24h}", {{"sales_24h", QString::number(deal.sales_24h)}}),
    }
        .join('\n');
}

QColor DealsDetailsDialog::profit_color(double percent)
{
    // The qualifier is needed: inside the class the plain name means this method, which would then
    // call itself without end.
    return vintrel::profit_color(percent);
}

// Takes 94 % of the width and 90 % of the height, holds both within fixed limits and centres the
// result. An area of 1920 x 1040 at 0,0 gives 1804 and 936, cut to 1480 x 880, placed at 220,80.
QRect DealsDetailsDialog::geometry_for_screen(const QRect& available)
{
    // Whole per-cent steps in integers, so 94 % of 1000 is 940 and not 939.
    const int width = std::clamp(available.width() * 94 / 100, 860, 1480);
    const int height = std::clamp(available.height() * 90 / 100, 600, 880);
    // On an area smaller than the minimum the offset turns negative and the dialog hangs over both
    // edges: 800 x 500 gives 860 x 600 at -30,-50 from the area's corner.
    return {available.left() + floor_half(available.width() - width),
            available.top() + floor_half(available.height() - height), width, height};
}

void DealsDetailsDialog::resize_for_screen(QWidget* parent)
{
    // Uses the parent's screen, so on a desktop with several monitors the dialog is sized for the
    // one its parent is on.
    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // With no screen to measure, a fixed size is used and the position is left to the window
    // system.
    if (screen == nullptr) {
        resize(1280, 760);
        return;
    }
    const QRect geometry = geometry_for_screen(screen->availableGeometry());
    // In Qt, resize sets the size without the window frame while move places the frame's corner,
    // so the window on screen is slightly larger than the computed rectangle.
    resize(geometry.size());
    move(geometry.topLeft());
}

void DealsDetailsDialog::apply_style()
{
    // The palette, the style sheet and the button animations all take the same m_theme and have to
    // agree, as do the row colours from populate_table.
    apply_theme_palette(this, m_theme);
    setStyleSheet(themed_stylesheet(QString::fromUtf8(DETAILS_STYLE_SHEET), m_theme));
    install_button_animations(m_theme);
}

// Leads from a table cell back to its listing through the index stored under Qt::UserRole, which
// moves with the cell when the table is sorted. The result is a copy, or nothing when the cell or
// its index is unusable.
std::optional<MarketListing> DealsDetailsDialog::listing_of(const QTableWidgetItem* item) const
{
    if (item == nullptr) {
        return std::nullopt;
    }
    bool ok = false;
    // The ok flag matters because toInt gives 0 for data that is not a number, and 0 is the valid
    // index of the first listing.
    const int index = item->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(m_deals.size())) {
        return std::nullopt;
    }
    return m_deals[static_cast<std::size_t>(index)];
}

std::optional<MarketListing> DealsDetailsDialog::selected_deal() const
{
    const auto selected = m_table->selectedItems();
    return selected.isEmpty() ? std::nullopt : listing_of(selected.first());
}

void DealsDetailsDialog::open_selected_market()
{
    // Does nothing without a selection, a link or a callback; calling an empty std::function would
    // throw.
    if (const auto deal = selected_deal(); deal && !deal->market_url.empty() && m_open_url) {
        m_open_url(text_of(deal->market_url));
    }
}

void DealsDetailsDialog::open_market_from_row(int row, int /*column*/)
{
    // Looks up the cell now displayed in that row instead of using the row as an index: if sorting
    // has put listing 7 at the top, a double click on row 0 opens m_deals[7].
    if (const auto deal = listing_of(m_table->item(row, 0)); deal && !deal->market_url.empty() && m_open_url) {
        m_open_url(text_of(deal->market_url));
    }
}

} // namespace vintrel
