#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/market_helpers.h"

namespace vintrel::fuzzing {

// What the tolerant parsers promise for any value: no exception, and results that are
// finite, positive or non-negative as documented. Returns the first broken promise,
// or an empty text. Exceptions are left to escape so that the caller sees them.
inline std::string json_parser_problem(const nlohmann::json& value)
{
    if (const auto price = parse_euro_price(value); price && !std::isfinite(*price)) {
        return "parse_euro_price(json) gave a non-finite number";
    }
    if (const auto number = parse_positive_number(value); number && !(std::isfinite(*number) && *number > 0.0)) {
        return "parse_positive_number(json) gave " + std::to_string(*number);
    }
    static_cast<void>(parse_int(value));
    if (const auto age = reference_age_minutes(value); age && *age < 0) {
        return "reference_age_minutes(json) gave a negative age";
    }
    return {};
}

// The same for a text, read both as text and, where it is JSON, as a JSON value.
inline std::string parser_problem(std::string_view text)
{
    if (const auto price = parse_euro_price(text); price && !std::isfinite(*price)) {
        return "parse_euro_price gave a non-finite number";
    }
    if (const auto number = parse_positive_number(text); number && !(std::isfinite(*number) && *number > 0.0)) {
        return "parse_positive_number gave " + std::to_string(*number);
    }
    if (parse_int(text) < 0) {
        return "parse_int of a text gave a negative count";
    }
    if (const auto age = reference_age_minutes(text); age && *age < 0) {
        return "reference_age_minutes gave a negative age";
    }
    // A JSON string holds any bytes, valid UTF-8 or not.
    if (auto problem = json_parser_problem(nlohmann::json(std::string(text))); !problem.empty()) {
        return problem;
    }
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_discarded()) {
        return json_parser_problem(document);
    }
    return {};
}

} // namespace vintrel::fuzzing
