#include "cli/listing_output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "currency/display_currency.h"
#include "storage/settings_store.h"

namespace vintrel::cli {

namespace {

using Json = nlohmann::ordered_json;

int char_width(UChar32 c)
{
    if (c < 0) {
        return 1;
    }
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
        return 0;
    default:
        break;
    }
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

// Calls `visit(start, end, width)` for every character until it returns false.
template <typename Visit>
void for_each_char(std::string_view text, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(index), char_width(c))) {
            return;
        }
    }
}

std::string money(double value_eur, std::string_view currency, bool show_sign = false)
{
    return format_display_currency(value_eur, currency, show_sign);
}

std::string signed_percent(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%+.2f%%", value);
    return text;
}

std::string batch_text(const MarketListing& listing)
{
    return std::to_string(listing.batch_quantity) + "/" + std::to_string(listing.batch_target_quantity)
        + (listing.batch_complete ? " ✓" : " ⚠");
}

std::string csv_value(const Json& value)
{
    if (value.is_string()) {
        return csv_field(value.get_ref<const std::string&>());
    }
    if (value.is_number_float()) {
        return json_float_text(value.get<double>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    return value.dump();
}

} // namespace

int display_width(std::string_view text)
{
    int width = 0;
    for_each_char(text, [&](std::size_t, std::size_t, int char_columns) {
        width += char_columns;
        return true;
    });
    return width;
}

std::string truncate_to_width(std::string_view text, int width)
{
    std::size_t end = 0;
    int used = 0;
    for_each_char(text, [&](std::size_t, std::size_t char_end, int char_columns) {
        if (used + char_columns > width) {
            return false;
        }
        used += char_columns;
        end = char_end;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string csv_field(std::string_view text)
{
    // A spreadsheet would run a text that begins like a formula; names and links come
    // from the markets, so such a text is kept as text by a leading apostrophe.
    const bool formula_like
        = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const std::string_view prefix = formula_like ? "'" : "";
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(prefix).append(text);
    }
    std::string quoted = "\"";
    quoted += prefix;
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string listings_json(const std::vector<MarketListing>& listings, const std::vector<std::string>& errors,
                          const nlohmann::ordered_json& stats)
{
    Json rows = Json::array();
    for (const auto& listing : listings) {
        Json row;
        to_json(row, listing);
        rows.push_back(std::move(row));
    }
    Json result = Json::object();
    result["listings"] = std::move(rows);
    result["errors"] = errors;
    result["stats"] = stats.is_object() ? stats : Json::object();
    // Market texts are not guaranteed to be UTF-8; one bad byte must not cost the output.
    return result.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string listings_csv(const std::vector<MarketListing>& listings)
{
    const auto& names = market_listing_field_names();
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i ? "," : "";
        text += csv_field(names[i]);
    }
    text += "\r\n";
    for (const auto& listing : listings) {
        Json row;
        to_json(row, listing);
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += i ? "," : "";
            text += csv_value(row[names[i]]);
        }
        text += "\r\n";
    }
    return text;
}

std::string listings_table(const std::vector<MarketListing>& listings, std::string_view currency)
{
    constexpr std::size_t COLUMNS = 9;
    using Row = std::array<std::string, COLUMNS>;
    // Names and texts read from the left, numbers from the right.
    constexpr std::array<bool, COLUMNS> RIGHT_ALIGNED = {false, false, true, false, true, true, true, true, true};

    std::vector<Row> rows;
    rows.push_back({"Item", "Market", "Compared", "Source", "Batch", "Average buy", "Investment", "Net profit", "ROI"});
    for (const auto& listing : listings) {
        rows.push_back({listing.name, listing.marketplace, money(listing.steam_price, currency), listing.source_type,
                        batch_text(listing), money(listing.batch_average_buy_price, currency),
                        money(listing.batch_total_cost, currency), money(listing.batch_net_profit, currency, true),
                        signed_percent(listing.net_margin)});
    }

    std::array<int, COLUMNS> widths {};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < COLUMNS; ++column) {
            widths[column] = std::max(widths[column], display_width(row[column]));
        }
    }

    const auto write_row = [&](std::string& text, const Row& row) {
        std::string line;
        for (std::size_t column = 0; column < COLUMNS; ++column) {
            const std::string padding(static_cast<std::size_t>(widths[column] - display_width(row[column])), ' ');
            if (column > 0) {
                line += "  ";
            }
            line += RIGHT_ALIGNED[column] ? padding + row[column] : row[column] + padding;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    };

    std::string text;
    write_row(text, rows.front());
    Row rule;
    for (std::size_t column = 0; column < COLUMNS; ++column) {
        for (int i = 0; i < widths[column]; ++i) {
            rule[column] += "─";
        }
    }
    write_row(text, rule);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        write_row(text, rows[i]);
    }
    if (listings.empty()) {
        text += "No listings.\n";
    }
    return text;
}

} // namespace vintrel::cli
