#include "ui/deals_details_dialog.h"

#include <utility>

#include "ui/results_table.h"

namespace vintrel {

DealsDetailsDialog::DealsDetailsDialog(std::vector<MarketListing> deals, std::string display_currency,
                                       std::function<void(const QString&)> open_url, QWidget* parent)
    : QDialog(parent)
    , m_deals(std::move(deals))
    , m_display_currency(std::move(display_currency))
    , m_open_url(std::move(open_url))
{ }

void DealsDetailsDialog::resize_for_screen(QWidget*) { }

QRect DealsDetailsDialog::geometry_for_screen(const std::optional<QRect>&)
{
    return QRect(0, 0, 1280, 760);
}

QWidget* DealsDetailsDialog::create_summary_card(const QString&, const QString&)
{
    return nullptr;
}

void DealsDetailsDialog::populate_table() { }

QColor DealsDetailsDialog::profit_color(double percent)
{
    return vintrel::profit_color(percent);
}

std::optional<MarketListing> DealsDetailsDialog::selected_deal() const
{
    return std::nullopt;
}

void DealsDetailsDialog::open_selected_market() { }
void DealsDetailsDialog::open_market_from_row(int, int) { }
void DealsDetailsDialog::build_widgets() { }
void DealsDetailsDialog::apply_style() { }

std::optional<MarketListing> DealsDetailsDialog::listing_of_row(int) const
{
    return std::nullopt;
}

} // namespace vintrel
