#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"

namespace vintrel::cli {

// The columns a terminal gives the text: wide (East Asian) characters take two,
// combining marks and other zero-width characters none, everything else one.
// Invalid UTF-8 bytes count one each.
int display_width(std::string_view text);

// The text cut to at most `width` columns, whole characters only.
std::string truncate_to_width(std::string_view text, int width);

// The text made harmless for a terminal and a CSV cell: control characters (C0 but
// tab, DEL, and the C1 controls U+0080..U+009F) and bytes that are no well-formed
// UTF-8 become U+FFFD. Names, links and error texts come from the markets, and a
// crafted one could otherwise retitle the window, write the clipboard, erase lines or
// forge a line of output.
std::string printable_text(std::string_view text);

// One CSV text field as RFC 4180 wants it, made printable first: quoted, with quotes
// doubled, when it holds a comma or a quote. A text that a spreadsheet would take for
// a formula (first character = + - @ or a tab) gets a leading "'".
std::string csv_field(std::string_view text);

// JSON text with DEL and the C1 controls written as \u escapes, as the JSON writer
// already writes C0; the value it stands for is unchanged.
std::string escape_raw_controls(const std::string& json_text);

// The result of a scan as one JSON object: "listings" (every field of every listing
// under its own name), "errors" and "stats". Indented by two, non-ASCII unescaped but
// every control character escaped (DEL and C1 too, which a terminal would act on),
// bytes that are no UTF-8 replaced; ends with a line break.

std::string listings_json(const std::vector<MarketListing>& listings, const std::vector<std::string>& errors,
                          const nlohmann::ordered_json& stats);

// A header row of the field names and one row per listing, lines ended by CR LF.
// Numbers are written as in the JSON form, booleans as true and false.
std::string listings_csv(const std::vector<MarketListing>& listings);

// An aligned table for a terminal: item, market, compared price, source, batch,
// average buy, investment, net profit and ROI, the money in `currency` (converted
// through the shared display rates; "EUR" needs none).
std::string listings_table(const std::vector<MarketListing>& listings, std::string_view currency);

} // namespace vintrel::cli
