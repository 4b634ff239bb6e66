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

// One CSV text field as RFC 4180 wants it: quoted, with quotes doubled, when it holds
// a comma, a quote or a line break. A text that a spreadsheet would take for a
// formula (first character = + - @, a tab or a carriage return) gets a leading "'".
std::string csv_field(std::string_view text);

// The result of a scan as one JSON object: "listings" (every field of every listing
// under its own name), "errors" and "stats". Indented by two, non-ASCII unescaped,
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
