#include "ui/results_table.h"

namespace vintrel {

QColor profit_color(double percent)
{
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

void open_url_with_settings(QWidget*, const QString&) { }

ResultsTable::ResultsTable(QWidget* parent)
    : QTableWidget(parent)
{
    setObjectName(QStringLiteral("resultsTable"));
}

void ResultsTable::display_results(const std::vector<MarketListing>& deals, const std::string& display_currency)
{
    m_deals = deals;
    m_display_currency = display_currency;
}

std::optional<MarketListing> ResultsTable::get_selected_deal()
{
    return std::nullopt;
}

void ResultsTable::open_selected_market() { }
void ResultsTable::open_selected_steam() { }
void ResultsTable::open_market_from_row(int, int) { }
void ResultsTable::fill_standard_row(int, const MarketListing&) { }
void ResultsTable::fill_comparison_row(int, const MarketListing&) { }

std::optional<MarketListing> ResultsTable::listing_of(const QTableWidgetItem*) const
{
    return std::nullopt;
}

} // namespace vintrel
