/*
 * Shows a scan's listings in a ten-column table, in a standard or a comparison layout, and turns
 * row choices into link requests. A fill copies the listings, settles the display currency and the
 * view, and then builds the cells with sorting switched off. Each cell carries the index of its
 * listing in that copy, and tool tips, selection and double clicks go back to the listing through
 * this index, so they stay right after the rows are sorted. Cells for numbers also carry the raw
 * value, because the shown text has currency signs and dashes that would not sort by amount. The
 * listings, currency, rate text and view flag of the last fill are shared state: a tool tip built
 * later on hover reads the same values the cells were made from.
 */
#include "ui/results_table.h"

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <utility>

#include <QFont>
#include <QHeaderView>
#include <QMessageBox>

#include "currency/display_currency.h"
#include "presentation/interface_theme.h"
#include "presentation/widget_translation.h"
#include "shell/number_text.h"
#include "storage/settings_store.h"
#include "ui/browser_launcher.h"
#include "ui/market_branding.h"

namespace vintrel {

namespace {

constexpr int COLUMN_COUNT = 10;
// Pixel widths by column number. The 0 for column 0 is a placeholder that is not applied: that
// column stretches, and the constructor's loop starts at 1.
constexpr std::array<int, COLUMN_COUNT> COLUMN_WIDTHS {0, 125, 90, 95, 115, 105, 125, 80, 155, 100};

// The position in this list is the column number that fill_standard_row, listing_tooltip and the
// width list rely on, so moving a header means moving its cell, tool tip case and width too. The
// texts are also the keys handed to translated() on each fill.
const std::array<const char*, COLUMN_COUNT> STANDARD_HEADERS {
    "Предмет",  "Площадка",       "Steam", "Партия",           "Ср. покупка",
    "Вложение", "Чистая прибыль", "ROI",   "Данные / наличие", "Время",
};
// Has the same length as the standard headers, since both views share one set of columns and
// widths. The order must match fill_comparison_row.
const std::array<const char*, COLUMN_COUNT> COMPARISON_HEADERS {
    "Предмет",  "Самый дешёвый маркет", "Steam / ориентир",   "Оффер", "Лучшая цена", "2-я цена",
    "Экономия", "Дешевле на",           "Сравнено / наличие", "Время",
};

// Compared with a listing's source_type as a whole string, so a changed letter would make manually
// priced listings count as automatic reference prices.
const char* const MANUAL_CASE_SOURCE = "РУЧНАЯ ЦЕНА КЕЙСА";

QString text_of(const std::string& value)
{
    return QString::fromStdString(value);
}

QString number_text(double value, int decimals, bool show_plus = false)
{
    return QString::fromStdString(fixed_point_text(value, decimals, show_plus));
}

QString signed_percent(double value)
{
    return number_text(value, 2, true) + QStringLiteral(" %");
}

// Shortens the batch quality to fit the narrow data column. Any value not matched here, an empty
// one included, comes out as the last label; the full text stays readable in the tool tip of
// column 8.
QString quality_label(const std::string& quality)
{
    if (quality == "ТОЧНЫЕ ОФФЕРЫ") {
        return QStringLiteral("ТОЧНО");
    }
    if (quality == "ОЦЕНКА API") {
        return QStringLiteral("ОЦЕНКА");
    }
    if (quality == "ЛУЧШАЯ ЦЕНА") {
        return QStringLiteral("1 ОФФЕР");
    }
    return QStringLiteral("РЕЗЕРВ");
}

// The batch average wins when there is one; an average of exactly 0 counts as absent and the
// single buy price is used. With an average of 0 and a buy price of 4.20 the result is 4.20.
double best_price(const MarketListing& deal)
{
    return deal.batch_average_buy_price != 0.0 ? deal.batch_average_buy_price : deal.buy_price;
}

QString upper(const std::string& text)
{
    return text_of(text).toUpper();
}

// Decodes a UTF-8 literal and translates it. The text is the lookup key, so it has to be passed
// whole, before any amount is appended.
QString line(const char* text)
{
    return translated(QString::fromUtf8(text));
}

// The Steam price's verification lines, shared by the Steam and the data columns.
QStringList verification_lines(const MarketListing& deal, const std::function<QString(double)>& money)
{
    QStringList lines;
    // Direct confirmation is tested first, so a listing that is both verified and manually priced
    // is described as verified.
    if (deal.steam_verified) {
        lines << line("Цена подтверждена прямым запросом Steam в этом сканировании.");
    } else if (deal.source_type == MANUAL_CASE_SOURCE) {
        lines << line("Используется заданная вручную цена кейса.");
    } else {
        lines << line("Используется автоматическая reference-цена без прямого подтверждения Steam.");
    }
    if (deal.reference_price > 0.0) {
        lines << line("Предварительная reference-цена: ") + money(deal.reference_price);
    }
    // Only a positive difference gets a line; zero and negative values are left out.
    if (deal.reference_difference_percent > 0.0) {
        lines << translated_filled("Расхождение Steam/reference: {x}%",
                                   {{"x", number_text(deal.reference_difference_percent, 2)}});
    }
    // A negative age means there is none to show, while 0 is a real age and gives 0 hours 0
    // minutes. An age of 135 minutes splits into 135 / 60 = 2 hours and 135 % 60 = 15 minutes.
    if (deal.reference_age_minutes >= 0) {
        lines << translated_filled("Возраст reference-цены: {h}ч {m}м",
                                   {{"h", QString::number(deal.reference_age_minutes / 60)},
                                    {"m", QString::number(deal.reference_age_minutes % 60)}});
    }
    return lines;
}

} // namespace

void widen_columns_to_headers(QTableWidget* table)
{
    auto* header = table->horizontalHeader();
    // Measured with the style sheet the header will be drawn with.
    header->ensurePolished();
    for (int column = 0; column < table->columnCount(); ++column) {
        // A stretched section takes its size from the space left over, so only interactive
        // sections are resized. Since a section is only ever made wider, widths the user has
        // enlarged survive the next fill.
        if (header->sectionResizeMode(column) == QHeaderView::Interactive
            && header->sectionSize(column) < header->sectionSizeHint(column)) {
            header->resizeSection(column, header->sectionSizeHint(column));
        }
    }
}

QColor profit_color(double percent)
{
    // Tested from the highest bound down, each bound inclusive: 10.0 fails the first test and gets
    // lime, 9.99 drops to amber, and -3 falls through to the last colour.
    if (percent >= 20.0) {
        return QColor(QStringLiteral("#00e676"));
    }
    if (percent >= 10.0) {
        return QColor(QStringLiteral("#76ff03"));
    }
    if (percent >= 5.0) {
        return QColor(QStringLiteral("#ffd54f"));
    }
    return QColor(QStringLiteral("#ffb74d"));
}

void open_url_with_settings(QWidget* parent, const QString& url)
{
    if (url.isEmpty()) {
        return;
    }
    // These defaults stand for each setting on its own: a missing key or a value that is not a
    // string leaves its default, while the other setting is still taken.
    std::string browser = "chrome";
    QString profile = QStringLiteral("Default");
    try {
        const auto settings = load_settings();
        const auto stored_browser = settings.find("market_browser");
        if (stored_browser != settings.end() && stored_browser->is_string()) {
            browser = stored_browser->get<std::string>();
        }
        const auto stored_profile = settings.find("market_browser_profile");
        if (stored_profile != settings.end() && stored_profile->is_string()) {
            profile = text_of(stored_profile->get<std::string>());
        }
    } catch (const std::exception&) {
        // Unreadable settings still leave the default browser and profile to try.
    }
    const BrowserLaunch launch = open_market_url(url, browser, profile);
    // A failure without a message stays silent, as there would be nothing to show in the box.
    if (!launch.success && !launch.message.isEmpty()) {
        QMessageBox::warning(parent, translated(QStringLiteral("Не удалось открыть ссылку")),
                             translated(launch.message));
    }
}

ListingTableItem::ListingTableItem(const QString& text, int listing_index, const ListingTooltipSource* tooltips,
                                   std::optional<double> sort_value)
    : QTableWidgetItem(text)
    , m_tooltips(tooltips)
    , m_sort_value(sort_value)
{
    // Leaves out the editable flag, so the cell can be selected but not changed by the user.
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The index refers to the list of the fill that made this cell. It is the link back to the
    // listing that moves along when sorting moves the row.
    setData(Qt::UserRole, listing_index);
}

QVariant ListingTableItem::data(int role) const
{
    // The column is asked for at hover time and not stored; it is -1 while the item is in no
    // table, and then the source is not asked. An empty answer falls through to the base class,
    // which returns a tool tip set on the item itself, if there is one.
    if (role == Qt::ToolTipRole && m_tooltips != nullptr && column() >= 0) {
        const QVariant index = QTableWidgetItem::data(Qt::UserRole);
        if (index.isValid()) {
            const QString tooltip = m_tooltips->listing_tooltip(index.toInt(), column());
            if (!tooltip.isEmpty()) {
                return tooltip;
            }
        }
    }
    return QTableWidgetItem::data(role);
}

bool ListingTableItem::operator<(const QTableWidgetItem& other) const
{
    // A neighbour of another item class counts as having no number, so it is ordered like a dash
    // cell.
    const auto* listing = dynamic_cast<const ListingTableItem*>(&other);
    const std::optional<double> theirs = listing != nullptr ? listing->m_sort_value : std::nullopt;
    // Compares the raw amounts: 9.5 sorts below 10.0, where the texts "9.50" and "10.00" would
    // sort the other way round. The base comparison at the end is reached only when neither side
    // has a number.
    if (m_sort_value && theirs) {
        return *m_sort_value < *theirs;
    }
    if (m_sort_value.has_value() != theirs.has_value()) {
        // A "—" cell sorts below every number.
        return !m_sort_value.has_value();
    }
    return QTableWidgetItem::operator<(other);
}

ResultsTable::ResultsTable(QWidget* parent)
    : QTableWidget(parent)
{
    setObjectName(QStringLiteral("resultsTable"));
    setColumnCount(COLUMN_COUNT);
    QStringList headers;
    for (const char* header : STANDARD_HEADERS) {
        headers << QString::fromUtf8(header);
    }
    // The sections exist only after setColumnCount, and these untranslated labels stand until the
    // first display_results call replaces them.
    setHorizontalHeaderLabels(headers);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAlternatingRowColors(true);
    // Rows keep the scan's order (best ROI first) until the user picks a column to
    // sort by; Qt would otherwise sort every fill by the first column, descending.
    horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    setSortingEnabled(true);

    auto* header = horizontalHeader();
    // The item name takes the width the other columns leave; those can be dragged by the user.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < COLUMN_COUNT; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        setColumnWidth(column, COLUMN_WIDTHS[static_cast<std::size_t>(column)]);
    }
    connect(this, &QTableWidget::cellDoubleClicked, this, &ResultsTable::open_market_from_row);
}

QString ResultsTable::money(double amount_eur, bool show_sign) const
{
    // Uses the currency of the last fill, so a tool tip shows the same currency as the cells
    // beneath it. Amounts come in as euros.
    return QString::fromStdString(format_display_currency(amount_eur, m_display_currency, show_sign));
}

void ResultsTable::set_theme(std::string theme)
{
    m_theme = std::move(theme);
}

void ResultsTable::display_results(const std::vector<MarketListing>& deals, const std::string& display_currency)
{
    m_deals = deals;
    // Settled before any cell is built, because money() reads it for each amount.
    m_display_currency = normalize_display_currency(display_currency);
    m_display_rate_text.clear();
    if (m_display_currency != "EUR") {
        try {
            // The rate is looked up here once, both for the tool tip text, rounded to 8 places,
            // and to find out before the fill whether there is one. If the lookup throws, the text
            // stays empty and the whole fill goes to euros, so no table mixes two currencies.
            m_display_rate_text
                = QString::fromStdString(display_currency_rate(m_display_currency).round_places(8).to_plain_string());
        } catch (const std::exception&) {
            // Without any known rate the amounts are shown in euros rather than not at all.
            m_display_currency = "EUR";
        }
    }
    // An empty list starts as false and stays in the standard view. Otherwise a single listing
    // that is not a comparison turns the flag off for the whole table: 9 comparisons and 1 trade
    // are shown in the standard layout.
    m_comparison_view = !m_deals.empty();
    for (const auto& deal : m_deals) {
        m_comparison_view = m_comparison_view && deal.market_comparison;
    }

    QStringList headers;
    for (const char* header : m_comparison_view ? COMPARISON_HEADERS : STANDARD_HEADERS) {
        headers << translated(QString::fromUtf8(header));
    }
    setHorizontalHeaderLabels(headers);
    // Runs after the labels are set, since the needed width is measured from them.
    widen_columns_to_headers(this);

    m_logos.clear();
    // Must be off while cells are set. With sorting on, placing a cell in the sorted column can
    // move its row at once, and the remaining cells for the same row number would land on another
    // listing.
    setSortingEnabled(false);
    clearContents();
    setRowCount(static_cast<int>(m_deals.size()));
    for (int index = 0; index < static_cast<int>(m_deals.size()); ++index) {
        if (m_comparison_view) {
            fill_comparison_row(index, index);
        } else {
            fill_standard_row(index, index);
        }
    }
    // Switching sorting back on sorts the finished rows at once by the column the header indicator
    // names, so a user's choice of column carries over to the new results.
    setSortingEnabled(true);
}

void ResultsTable::fill_standard_row(int row, int index)
{
    const MarketListing& deal = m_deals[static_cast<std::size_t>(index)];
    // Builds one cell and gives it to the table, which owns it from setItem on. The returned
    // pointer is for styling during this fill only, as the next fill deletes the cells. Columns
    // from 2 on are centred and wrapped to read left to right, which keeps signs and units in
    // place; names and markets are left as they are.
    auto put = [&](int column, const QString& text, std::optional<double> sort_value = std::nullopt) {
        auto* item = new ListingTableItem(column >= 2 ? left_to_right_text(text) : text, index, this, sort_value);
        if (column >= 2) {
            item->setTextAlignment(Qt::AlignCenter);
        }
        setItem(row, column, item);
        return item;
    };
    put(0, text_of(deal.name));
    put(1, text_of(deal.marketplace))->setIcon(logo(deal.marketplace));
    put(2, money(deal.steam_price), deal.steam_price);
    // Shows reached and wanted amounts, such as "3/5 ⚠" for an incomplete batch, but sorts by the
    // reached amount alone, so 3/5 and 3/10 rank as equal.
    put(3,
        QStringLiteral("%1/%2%3")
            .arg(deal.batch_quantity)
            .arg(deal.batch_target_quantity)
            .arg(deal.batch_complete ? QStringLiteral(" ✓") : QStringLiteral(" ⚠")),
        static_cast<double>(deal.batch_quantity));
    put(4, money(deal.batch_average_buy_price), deal.batch_average_buy_price);
    put(5, money(deal.batch_total_cost), deal.batch_total_cost);
    QFont bold = font();
    bold.setBold(true);
    // Both profit cells take their colour from the net margin, so the amount and its percentage
    // cannot disagree.
    const QColor profit = themed_color(profit_color(deal.net_margin), m_theme);
    for (auto* item : {put(6, money(deal.batch_net_profit, true), deal.batch_net_profit),
                       put(7, signed_percent(deal.net_margin), deal.net_margin)}) {
        item->setForeground(profit);
        item->setFont(bold);
    }
    const QString quality = translated(quality_label(deal.batch_data_quality));
    auto* data_cell = put(8, quality + QStringLiteral(" • ") + QString::number(deal.available_quantity),
                          static_cast<double>(deal.available_quantity));
    // Verified prices are green, or amber when they differ from the reference by more than 3
    // percent; exactly 3 is still green. Unverified ones are grey, except manual case prices,
    // which keep the table's normal text colour.
    if (deal.steam_verified) {
        data_cell->setForeground(themed_color(
            QColor(deal.reference_difference_percent > 3.0 ? QStringLiteral("#ffd54f") : QStringLiteral("#69f0ae")),
            m_theme));
    } else if (deal.source_type != MANUAL_CASE_SOURCE) {
        data_cell->setForeground(themed_color(QColor(QStringLiteral("#90a4ae")), m_theme));
    }
    // Has no sort value, so this column is ordered by its text.
    put(9, text_of(deal.updated_at));
}

void ResultsTable::fill_comparison_row(int row, int index)
{
    const MarketListing& deal = m_deals[static_cast<std::size_t>(index)];
    // Without a second market price there is nothing to save against, so columns 5, 6 and 7 all
    // show a dash and carry no sort value.
    const bool runner_up = deal.second_market_price > 0.0;
    const QString dash = QStringLiteral("—");
    auto put = [&](int column, const QString& text, std::optional<double> sort_value = std::nullopt) {
        auto* item = new ListingTableItem(column >= 2 ? left_to_right_text(text) : text, index, this, sort_value);
        if (column >= 2) {
            item->setTextAlignment(Qt::AlignCenter);
        }
        setItem(row, column, item);
        return item;
    };
    // Pairs with the dash texts: an absent number must give no sort value, since a stored 0 would
    // rank the dash among real amounts, above a negative one.
    auto when = [](bool present, double value) { return present ? std::optional<double>(value) : std::nullopt; };
    put(0, text_of(deal.name));
    put(1, text_of(deal.marketplace))->setIcon(logo(deal.marketplace));
    put(2, deal.steam_price > 0.0 ? money(deal.steam_price) : dash, when(deal.steam_price > 0.0, deal.steam_price));
    put(3, line("1 шт."));
    put(4, money(best_price(deal)), best_price(deal));
    put(5, runner_up ? money(deal.second_market_price) : dash, when(runner_up, deal.second_market_price));
    auto* saving = put(6, runner_up ? money(deal.price_saving, true) : dash, when(runner_up, deal.price_saving));
    auto* percent = put(7, runner_up ? signed_percent(deal.price_saving_percent) : dash,
                        when(runner_up, deal.price_saving_percent));
    if (runner_up) {
        QFont bold = font();
        bold.setBold(true);
        for (auto* item : {saving, percent}) {
            item->setForeground(themed_color(profit_color(deal.price_saving_percent), m_theme));
            item->setFont(bold);
        }
    }
    // The text holds two numbers, but the column sorts by the markets compared, not by the
    // quantity available.
    put(8,
        translated_filled("{markets_compared} маркетов • {available_quantity} шт.",
                          {{"markets_compared", QString::number(deal.markets_compared)},
                           {"available_quantity", QString::number(deal.available_quantity)}}),
        static_cast<double>(deal.markets_compared));
    put(9, text_of(deal.updated_at));
}

const QIcon& ResultsTable::logo(const std::string& market)
{
    // Filled on first use, so a thousand rows from five markets make five lookups. References into
    // a map stay valid while others are added, but not past the clear() at the next fill, so
    // callers use them at once.
    auto found = m_logos.find(market);
    if (found == m_logos.end()) {
        found = m_logos.emplace(market, market_logo_icon(market)).first;
    }
    return found->second;
}

QString ResultsTable::listing_tooltip(int listing_index, int column) const
{
    // Guards against an index outside the current list; the empty text makes the cell fall back to
    // its base tool tip.
    if (listing_index < 0 || listing_index >= static_cast<int>(m_deals.size())) {
        return {};
    }
    const MarketListing& deal = m_deals[static_cast<std::size_t>(listing_index)];
    // Narrows money() to one argument for verification_lines, which leaves the sign option off.
    const auto amount = [this](double value) { return money(value); };

    // In this view the same text serves every column, so the column number is not looked at.
    if (m_comparison_view) {
        QStringList lines {
            translated_filled("Самая низкая цена найдена на {marketplace}.",
                              {{"marketplace", text_of(deal.marketplace)}}),
            translated_filled("Сравнено маркетов: {markets_compared}.",
                              {{"markets_compared", QString::number(deal.markets_compared)}}),
            translated_filled("Доступно по данным этого источника: {available_quantity} шт.",
                              {{"available_quantity", QString::number(deal.available_quantity)}}),
        };
        if (deal.second_market_price > 0.0) {
            lines << line("Экономия относительно следующего по цене маркета: ") + money(deal.price_saving)
                    + QStringLiteral(" (%1%).").arg(number_text(deal.price_saving_percent, 2));
        }
        return lines.join('\n');
    }

    switch (column) {
    case 2:
        return verification_lines(deal, amount).join('\n');
    case 4: {
        QStringList lines {
            line("Минимальная найденная цена: ") + money(deal.cheapest_buy_price),
            line("Средняя цена партии: ") + money(deal.batch_average_buy_price),
            line("Стоимость партии: ") + money(deal.batch_total_cost),
        };
        // The batch is calculated in euros, so the unconverted total and the rate are added only
        // when the cells show another currency. After the fallback to euros in display_results
        // this is skipped, which keeps the empty rate text out of view.
        if (m_display_currency != "EUR") {
            lines << translated_filled("Внутренний расчёт: {batch_total_cost} EUR",
                                       {{"batch_total_cost", number_text(deal.batch_total_cost, 8)}})
                  << translated_filled("Курс отображения: 1 EUR = {rate} {currency}",
                                       {{"rate", m_display_rate_text}, {"currency", text_of(m_display_currency)}});
        }
        // Concerns the currency the source quoted, independent of the display currency: a USD
        // offer shown in euros gets these lines but not the two above. Upper-casing lets "eur"
        // count as EUR.
        if (upper(deal.original_currency) != QStringLiteral("EUR")) {
            lines << line("Исходная цена: ")
                    + QString::fromStdString(format_source_amount(deal.original_buy_price, deal.original_currency))
                  << translated_filled("Курс: 1 {CURRENCY} = {currency_rate_to_eur} EUR",
                                       {{"CURRENCY", upper(deal.original_currency)},
                                        {"currency_rate_to_eur", number_text(deal.currency_rate_to_eur, 8)}});
            if (!deal.currency_rate_source.empty()) {
                lines << translated_filled("Источник курса: {currency_rate_source}",
                                           {{"currency_rate_source", text_of(deal.currency_rate_source)}});
            }
        } else {
            lines << line("Конвертация не требуется: источник отдаёт EUR.");
        }
        return lines.join('\n');
    }
    case 6:
    case 7:
        return translated_filled("Прибыль и ROI рассчитаны для фактически показанного количества: {batch_quantity} шт.",
                                 {{"batch_quantity", QString::number(deal.batch_quantity)}});
    case 8: {
        QStringList lines = verification_lines(deal, amount);
        lines << translated_filled("Метод расчёта партии: {batch_data_quality}.",
                                   {{"batch_data_quality", translated(text_of(deal.batch_data_quality))}})
              << translated_filled("Доступно по данным API: {available_quantity} шт.",
                                   {{"available_quantity", QString::number(deal.available_quantity)}})
              << translated_filled("Расчёт партии: {batch_quantity} из {batch_target_quantity} шт.",
                                   {{"batch_quantity", QString::number(deal.batch_quantity)},
                                    {"batch_target_quantity", QString::number(deal.batch_target_quantity)}});
        if (deal.batch_price_buffer_percent > 0.0) {
            lines << translated_filled("Для API без цен каждого оффера добавлен резерв {x}%.",
                                       {{"x", number_text(deal.batch_price_buffer_percent, 1)}});
        }
        lines << translated_filled("Источник Steam-цены: {source_type}.",
                                   {{"source_type", translated(text_of(deal.source_type))}});
        return lines.join('\n');
    }
    // The remaining columns have no explanation, and the empty text means no tool tip from here.
    default:
        return {};
    }
}

std::optional<MarketListing> ResultsTable::listing_of(const QTableWidgetItem* item) const
{
    if (item == nullptr) {
        return std::nullopt;
    }
    // The index comes from the cell and not from its row number, which stops matching the list
    // once the table is sorted. Anything that is not a number within the list gives no listing.
    // The result is a copy, so it outlives a later fill.
    const QVariant index = item->data(Qt::UserRole);
    bool ok = false;
    const int value = index.toInt(&ok);
    if (!index.isValid() || !ok || value < 0 || value >= static_cast<int>(m_deals.size())) {
        return std::nullopt;
    }
    return m_deals[static_cast<std::size_t>(value)];
}

std::optional<MarketListing> ResultsTable::get_selected_deal()
{
    const auto selected = selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::information(this, translated(QStringLiteral("Оффер не выбран")),
                                 translated(QStringLiteral("Сначала выберите строку в таблице.")));
        return std::nullopt;
    }
    // Whole rows are selected, one at a time, so all selected cells carry the same index and the
    // first will do.
    return listing_of(selected.first());
}

void ResultsTable::open_selected_market()
{
    // Without a selection the user has already been told by get_selected_deal; a listing with an
    // empty link is passed over silently.
    if (const auto deal = get_selected_deal(); deal && !deal->market_url.empty()) {
        emit open_url_requested(text_of(deal->market_url));
    }
}

void ResultsTable::open_selected_steam()
{
    if (const auto deal = get_selected_deal(); deal && !deal->steam_url.empty()) {
        emit open_url_requested(text_of(deal->steam_url));
    }
}

void ResultsTable::open_market_from_row(int row, int /*column*/)
{
    // The row is the one on screen after sorting. Column 0 is read because both fills put a cell
    // there, whichever column was clicked.
    if (const auto deal = listing_of(item(row, 0)); deal && !deal->market_url.empty()) {
        emit open_url_requested(text_of(deal->market_url));
    }
}

} // namespace vintrel
