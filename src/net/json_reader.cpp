#include "net/json_reader.h"

namespace vintrel {

namespace {

// Thrown from the parser's callback to stop at once when the value budget is spent;
// the parser lets it pass and frees what it had built.
struct TooManyValues
{ };

} // namespace

nlohmann::json read_json(std::string_view text, const JsonReadLimits& limits, bool* too_large)
{
    if (too_large != nullptr) {
        *too_large = false;
    }
    std::size_t values = 0;
    const auto within_limits = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_end || event == Event::array_end) {
            return true;
        }
        if (++values > limits.max_values) {
            throw TooManyValues {};
        }
        const bool opens = event == Event::object_start || event == Event::array_start;
        return !opens || depth < limits.max_depth;
    };
    try {
        return nlohmann::json::parse(text, within_limits, false);
    } catch (const TooManyValues&) {
        if (too_large != nullptr) {
            *too_large = true;
        }
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

} // namespace vintrel
