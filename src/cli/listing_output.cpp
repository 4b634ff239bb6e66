/*
 * Turns scan results into JSON, CSV or an aligned table, and keeps market text from disturbing the
 * terminal or shifting a column. Table cells pass through table_text before they are measured, so
 * that padding is counted on exactly what gets printed. CSV text is cleaned by csv_field, whereas
 * JSON keeps its control characters as escapes and loses no information. JSON and CSV both take
 * their values from to_json for a listing, which keeps names and numbers alike in the two. The
 * functions share no state and return the finished text for the caller to write.
 */
#include "cli/listing_output.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "currency/display_currency.h"
#include "shell/number_text.h"
#include "storage/settings_store.h"

namespace vintrel::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Tab is let through here, so callers that need fixed columns have to replace it themselves.
// Negative values, which stand for undecodable bytes, are not controls and are tested separately.
bool is_control(UChar32 c)
{
    return (c >= 0 && c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

int char_width(UChar32 c)
{
    // U8_NEXT reports ill-formed bytes as a negative value; they take one column, like the
    // replacement character printed in their place.
    if (c < 0) {
        return 1;
    }
    // The category is tested before the East Asian width because a mark can be both: U+3099 is
    // classed as wide, yet it combines with the character before it and takes no column.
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
    // ICU indexes with 32-bit integers, so the length is capped at INT32_MAX and bytes beyond that
    // are not visited.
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

// The value is not multiplied by 100, so it must already be a percentage: 12.5 means 12.5 %, not
// 0.125.
std::string signed_percent(double value)
{
    return fixed_point_text(value, 2, true) + "%";
}

// A text cell of the table: printable, and a tab as one space, so that the columns
// the table counts are the columns the terminal shows.
std::string table_text(std::string_view text)
{
    std::string cell = printable_text(text);
    std::replace(cell.begin(), cell.end(), '\t', ' ');
    return cell;
}

// A batch holding 3 of 5 reads "3/5 ⚠". The mark follows batch_complete, not a comparison of the
// two numbers.
std::string batch_text(const MarketListing& listing)
{
    return std::to_string(listing.batch_quantity) + "/" + std::to_string(listing.batch_target_quantity)
        + (listing.batch_complete ? " ✓" : " ⚠");
}

// Only strings go through csv_field. A negative number starts with "-" and would get the formula
// apostrophe there, turning it into text for a spreadsheet. Integers and null take the last line,
// null as the word null.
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
        // With a width of 3 and two wide characters, the first uses 2 columns and the second would
        // make 4, so the cut falls after the first. A combining mark adds 0 and stays with its
        // base even when the width is used up.
        if (used + char_columns > width) {
            return false;
        }
        used += char_columns;
        end = char_end;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string printable_text(std::string_view text)
{
    // Plain ASCII needs no decoding. Bytes from 0x80 up fail this test whether char is signed or
    // not, so such text takes the slow path.
    const bool plain
        = std::all_of(text.begin(), text.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
    if (plain) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        // Each decoding step gives one replacement character, however many ill-formed bytes it
        // consumed.
        if (c < 0 || is_control(c)) {
            out += REPLACEMENT_CHARACTER;
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    return out;
}

std::string csv_field(std::string_view raw)
{
    // Cleaning comes first, so CR and LF are already U+FFFD below and only commas and quotes can
    // call for quoting.
    const std::string text = printable_text(raw);
    // A spreadsheet would run a text that begins like a formula; names and links come
    // from the markets, so such a text is kept as text by a leading apostrophe.
    const bool formula_like = !text.empty() && std::string_view("=+-@\t").find(text.front()) != std::string_view::npos;
    const std::string_view prefix = formula_like ? "'" : "";
    if (text.find_first_of(",\"") == std::string::npos) {
        return std::string(prefix).append(text);
    }
    std::string quoted = "\"";
    // The apostrophe goes inside the quotes so that it belongs to the value: =1,2 becomes "'=1,2".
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

std::string escape_raw_controls(const std::string& json_text)
{
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json_text[i]);
        unsigned code = 0;
        if (byte == 0x7F) {
            code = byte;
        } else if (byte == 0xC2 && i + 1 < json_text.size()) {
            // In UTF-8 the C1 controls are 0xC2 followed by 0x80..0x9F; 0xC2 is never a
            // continuation byte, so this pair cannot be the middle of another character.
            const auto next = static_cast<unsigned char>(json_text[i + 1]);
            code = next >= 0x80 && next <= 0x9F ? next : 0;
        }
        if (code == 0) {
            out += json_text[i];
            continue;
        }
        constexpr std::string_view HEX = "0123456789abcdef";
        out += "\\u00";
        out += HEX[code >> 4];
        out += HEX[code & 0xF];
        // A C1 control took two bytes, so its second one is skipped here; DEL took one.
        i += code == 0x7F ? 0 : 1;
    }
    return out;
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
    // Stats that are not an object, such as null, become {} so that readers find the same shape
    // each time.
    result["stats"] = stats.is_object() ? stats : Json::object();
    // Market texts are not guaranteed to be UTF-8; one bad byte must not cost the output.
    return escape_raw_controls(result.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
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
            // Looking up by the header's names keeps cells under their headings. A name absent
            // from the row is inserted as null, so the row still has its full number of cells.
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
        rows.push_back({table_text(listing.name), table_text(listing.marketplace), money(listing.steam_price, currency),
                        table_text(listing.source_type), batch_text(listing),
                        money(listing.batch_average_buy_price, currency), money(listing.batch_total_cost, currency),
                        money(listing.batch_net_profit, currency, true), signed_percent(listing.net_margin)});
    }

    // The headings are among the rows measured, so a column is at least as wide as its title.
    std::array<int, COLUMNS> widths {};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < COLUMNS; ++column) {
            widths[column] = std::max(widths[column], display_width(row[column]));
        }
    }

    const auto write_row = [&](std::string& text, const Row& row) {
        std::string line;
        for (std::size_t column = 0; column < COLUMNS; ++column) {
            // The widths are the maximum over the rows, so the difference cannot be negative; a
            // negative one would become a huge count in the cast.
            const std::string padding(static_cast<std::size_t>(widths[column] - display_width(row[column])), ' ');
            if (column > 0) {
                line += "  ";
            }
            line += RIGHT_ALIGNED[column] ? padding + row[column] : row[column] + padding;
        }
        // For a line of blanks only, the search gives npos, and adding 1 wraps to 0, which erases
        // the whole line.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    };

    std::string text;
    write_row(text, rows.front());
    // The rule is built from one-column characters up to the full width, so write_row adds no
    // padding to it.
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
