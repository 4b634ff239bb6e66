#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QString>
#include <QTableWidget>
#include <QVariant>

#include "engine/models.h"

namespace vintrel {

// Foreground of profit cells (net ROI or saving percent): green from 20, lime from 10,
// amber from 5, orange below, losses included. Used by the results table and the
// deals dialog alike.
QColor profit_color(double percent);

// Widens every user-resizable column that is narrower than its header text needs, so a
// longer label (a translation, the comparison view's headers) is never cut; wider
// columns keep their width.
void widen_columns_to_headers(QTableWidget* table);

// Opens a link with the browser and profile stored in the settings (`open_market_url`).
// An empty link does nothing; links that are not http(s) and browser failures are
// reported in a warning box parented to `parent`.
void open_url_with_settings(QWidget* parent, const QString& url);

// Where a listing cell finds its tool tip: built when it is asked for (on hover), not
// for every cell of a fill, since a fill of thousands of rows would spend most of its
// time on texts nobody reads.
class ListingTooltipSource
{
public:
    virtual QString listing_tooltip(int listing_index, int column) const = 0;

protected:
    ~ListingTooltipSource() = default;
};

// A cell of a listing table: its text, its listing's index in the user-data role, and,
// for number columns, the number it sorts by (cells without one sort below every
// number, then by text).
class ListingTableItem : public QTableWidgetItem
{
public:
    ListingTableItem(const QString& text, int listing_index, const ListingTooltipSource* tooltips,
                     std::optional<double> sort_value = std::nullopt);

    QVariant data(int role) const override;
    bool operator<(const QTableWidgetItem& other) const override;

    std::optional<double> sort_value() const { return m_sort_value; }

private:
    const ListingTooltipSource* m_tooltips;
    std::optional<double> m_sort_value;
};

// The main window's results table: one row per listing of the last scan, in a
// standard view (trades against Steam) or a comparison view (cheapest market of exact
// items). Every cell keeps its listing's index in the user-data role, so sorting never
// separates a row from its listing; number columns sort by value.
class ResultsTable
    : public QTableWidget
    , private ListingTooltipSource
{
    Q_OBJECT

public:
    explicit ResultsTable(QWidget* parent = nullptr);

    // Fills from `deals` (a copy is kept); switches to the comparison view when the list
    // is not empty and every listing is a comparison.
    void display_results(const std::vector<MarketListing>& deals, const std::string& display_currency);
    // The theme whose colours the next fill gives profits and data qualities.
    void set_theme(std::string theme);
    const std::vector<MarketListing>& deals() const { return m_deals; }
    bool comparison_view() const { return m_comparison_view; }

    // The listing of the selected row; without a selection an information box says so
    // and nothing is returned.
    std::optional<MarketListing> get_selected_deal();
    void open_selected_market();
    void open_selected_steam();
    // Double-click handler: the market page of the listing shown in `row`.
    void open_market_from_row(int row, int column);

signals:
    // A link the user asked to open; the window connects it to open_url_with_settings.
    void open_url_requested(const QString& url);

private:
    QString listing_tooltip(int listing_index, int column) const override;
    QString money(double amount_eur, bool show_sign = false) const;
    void fill_standard_row(int row, int index);
    void fill_comparison_row(int row, int index);
    std::optional<MarketListing> listing_of(const QTableWidgetItem* item) const;
    // A market's logo, looked up once per fill.
    const QIcon& logo(const std::string& market);

    std::vector<MarketListing> m_deals;
    std::map<std::string, QIcon> m_logos;
    std::string m_display_currency = "EUR";
    std::string m_theme;
    // The display rate of the last fill, for the cost tool tip (empty for EUR).
    QString m_display_rate_text;
    bool m_comparison_view = false;
};

} // namespace vintrel
