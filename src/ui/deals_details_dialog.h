#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QRect>
#include <QString>

#include "engine/models.h"
#include "ui/results_table.h"

class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace vintrel {

// A modal summary of the last scan: five totals, the best listing and a wide table with
// the cheapest price found per row. It reads its own copy of the listings and changes
// nothing; links go through the opener the main window hands in.
class DealsDetailsDialog
    : public QDialog
    , private ListingTooltipSource
{
    Q_OBJECT

public:
    DealsDetailsDialog(std::vector<MarketListing> deals, std::string display_currency,
                       std::function<void(const QString&)> open_url, QWidget* parent = nullptr);

    // Sizes the dialog from the available area of the parent's screen (the primary one
    // without a parent) and centres it there.
    void resize_for_screen(QWidget* parent);
    // The size and place for a screen's available area: 94 % of its width within
    // 860..1480 and 90 % of its height within 600..880, centred (rounding down).
    static QRect geometry_for_screen(const QRect& available);

    QWidget* create_summary_card(const QString& caption, const QString& value);
    void populate_table();
    static QColor profit_color(double percent);

    // The listing of the selected row, or nothing (no message).
    std::optional<MarketListing> selected_deal() const;
    void open_selected_market();
    void open_market_from_row(int row, int column);

    bool comparison_form() const { return m_comparison; }
    QTableWidget* table() const { return m_table; }

private:
    void build_widgets();
    void apply_style();
    QString money(double amount_eur, bool show_sign = false) const;
    QString listing_tooltip(int listing_index, int column) const override;
    std::optional<MarketListing> listing_of(const QTableWidgetItem* item) const;

    std::vector<MarketListing> m_deals;
    std::string m_display_currency;
    std::function<void(const QString&)> m_open_url;
    std::string m_theme;
    bool m_comparison = false;
    QTableWidget* m_table = nullptr;
};

} // namespace vintrel
