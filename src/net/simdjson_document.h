#pragma once

// simdjson's parsed documents, for the units that read big answers with it: the
// library's include with GCC 12's false warnings about its inline code kept off, and
// its values turned into the JSON library's as that library's own reader makes them.
// A unit that walks a document also turns off -Wnull-dereference for itself: at -O3
// GCC sees a null tape behind every element, which simdjson never hands out.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop
#else
#include <simdjson.h>
#endif

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/json_reader.h"

namespace vintrel {

// A list's or an object's view, held by value: the library's result wrapper is a
// temporary that a loop must not borrow from. Each for its own kind of value only.
inline simdjson::dom::array array_of(simdjson::dom::element value)
{
    return value.get_array().value_unsafe();
}
inline simdjson::dom::object object_of(simdjson::dom::element value)
{
    return value.get_object().value_unsafe();
}

// The value whole, as the JSON library's reader makes it: integers without a sign are
// unsigned, and a member named twice keeps its last value. Recurses once per level:
// for documents of a parser's bounded depth.
nlohmann::json whole_value(simdjson::dom::element value);

// A scalar as the readers of kept values take it, of the kind `whole_value` gives it,
// its text in place in the document; nullopt for a list or an object.
std::optional<ShapedValue> scalar_in_place(simdjson::dom::element value);

// Parses `text` into `document`, the parser's padding written into the text's own
// spare room rather than into a padded copy of megabytes: a body from the HTTP client
// has that room, so nothing is moved. The text is given back as it was. The document
// stands alone afterwards; `parser` need not outlive it.
simdjson::error_code parse_in_place(simdjson::dom::parser& parser, simdjson::dom::document& document,
                                    std::string& text);

} // namespace vintrel
