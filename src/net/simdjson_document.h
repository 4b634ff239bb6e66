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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Simdjson's padding after `text`, written into its own spare room (a body from the
// HTTP client has that room, so nothing is moved), for as long as this lives; then the
// text as it was.
class PaddedInPlace
{
public:
    explicit PaddedInPlace(std::string& text)
        : m_text(text)
        , m_size(text.size())
    {
        text.append(simdjson::SIMDJSON_PADDING, '\0');
    }
    ~PaddedInPlace() { m_text.resize(m_size); }
    PaddedInPlace(const PaddedInPlace&) = delete;
    PaddedInPlace& operator=(const PaddedInPlace&) = delete;

    const char* data() const { return m_text.data(); }
    // The text's own size, without the padding.
    std::size_t size() const { return m_size; }

private:
    std::string& m_text;
    std::size_t m_size;
};

// Parses `text` into `document`, the parser's padding written into the text's own
// spare room rather than into a padded copy of megabytes: a body from the HTTP client
// has that room, so nothing is moved. The text is given back as it was. The document
// stands alone afterwards; `parser` need not outlive it.
simdjson::error_code parse_in_place(simdjson::dom::parser& parser, simdjson::dom::document& document,
                                    std::string& text);

// What simdjson's on-demand reader finds to be no JSON it reads (damage, numbers beyond
// 64 bits, nesting beyond its depth): the library then decides.
struct Refused
{ };

// The value of a step of the on-demand reader, which reports a fault by its result.
template <typename T>
T checked(simdjson::simdjson_result<T>&& result)
{
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS) {
        throw Refused {};
    }
    return value;
}

// No bound at all: a value read whole, as the library's reader takes it.
inline constexpr JsonReadLimits UNLIMITED_JSON {.max_depth = std::numeric_limits<int>::max(),
                                                .max_values = std::numeric_limits<std::size_t>::max()};

// A text read with simdjson's on-demand reader, which keeps only its index of the
// text: no tape and no copy of the strings, a fraction of the document's memory. The
// reader checks a value only where it is asked for it, so every value is visited
// whole, kept or not, and the whole text is checked as a document parser checks it.
// Values are counted as ShapedDocument counts them, so the verdict on too many
// values is the library's too. The index of the text is made by the library's fastest
// kernel for the processor; the walk over it is built into each unit that walks a
// text, for any x86-64 processor, and even so reads a big list faster than the
// document parser, which writes a tape of every value and copies every string.
class StreamedDocument
{
public:
    using json = nlohmann::json;
    using value = simdjson::ondemand::value;
    using json_type = simdjson::ondemand::json_type;

    StreamedDocument(const JsonReadLimits& limits, const char* end)
        : m_limits(limits)
        , m_end(end)
    { }

    // Throws Refused when anything but blanks follows the root value, which makes the
    // text no JSON. For a document whose root has been walked.
    void check_nothing_after(simdjson::ondemand::document& document) const
    {
        const auto root = checked(document.raw_json());
        if (root.data() + root.size() != m_end) {
            throw Refused {};
        }
    }

    bool too_many() const { return m_values > m_limits.max_values; }
    int max_depth() const { return m_limits.max_depth; }
    void count_scalar() { ++m_values; }

    static bool is_container(json_type type) { return type == json_type::array || type == json_type::object; }

    // A string's text, in the text itself when it holds no escape (its characters were
    // checked with the whole text), else unescaped (and so checked) by the reader. The
    // string is taken either way: one left behind would be skipped by the reader, which
    // takes a string followed by a colon for a member's name.
    static std::string_view text_of(value& item)
    {
        const std::string_view token = item.raw_json_token();
        if (token.empty() || token.front() != '"') {
            throw Refused {};
        }
        if (const auto plain = plain_text(token.data() + 1, token.data() + token.size())) {
            checked(item.get_raw_json_string());
            return *plain;
        }
        return checked(item.get_string());
    }

    // A member's name, in the same way.
    std::string_view name_of(simdjson::ondemand::field& member)
    {
        if (const auto plain = plain_text(member.key().raw(), m_end)) {
            return *plain;
        }
        return checked(member.unescaped_key());
    }

    // A scalar as the library's reader holds it, made by `make` from its text (a view
    // into the text or the reader's own), number (integers without a sign unsigned),
    // flag or nullptr.
    template <typename Make>
    static auto scalar(value& item, json_type type, Make&& make)
    {
        switch (type) {
        case json_type::string:
            return make(text_of(item));
        case json_type::number: {
            auto number = checked(item.get_number());
            switch (number.get_number_type()) {
            case simdjson::ondemand::number_type::signed_integer: {
                const std::int64_t whole = number.get_int64();
                return whole >= 0 ? make(static_cast<std::uint64_t>(whole)) : make(whole);
            }
            case simdjson::ondemand::number_type::unsigned_integer:
                return make(number.get_uint64());
            case simdjson::ondemand::number_type::floating_point_number:
                return make(number.get_double());
            }
            throw Refused {};
        }
        case json_type::boolean:
            return make(checked(item.get_bool()));
        case json_type::null:
            if (!checked(item.is_null())) {
                throw Refused {};
            }
            return make(nullptr);
        default:
            throw Refused {};
        }
    }

    // Checks and counts a value left out, with all it holds.
    void count(value item)
    {
        ++m_values;
        const auto type = checked(item.type());
        switch (type) {
        case json_type::array:
            for (auto entry : checked(item.get_array())) {
                count(checked(std::move(entry)));
            }
            break;
        case json_type::object:
            for (auto found : checked(item.get_object())) {
                auto member = checked(std::move(found));
                ++m_values;
                name_of(member);
                count(member.value());
            }
            break;
        default:
            // Checked as if kept.
            scalar(item, type, [](auto) { return true; });
            break;
        }
    }

    // The value whole as the library's reader keeps it under `enclosing` open
    // containers, or nullopt when it is a container the depth limit leaves out.
    std::optional<json> convert(value item, std::size_t enclosing)
    {
        const auto type = checked(item.type());
        if (!is_container(type)) {
            ++m_values;
            return scalar(item, type, [](auto scalar) {
                if constexpr (std::is_same_v<decltype(scalar), std::string_view>) {
                    return json(std::string(scalar));
                } else {
                    return json(scalar);
                }
            });
        }
        if (enclosing >= static_cast<std::size_t>(m_limits.max_depth)) {
            count(item);
            return std::nullopt;
        }
        ++m_values;
        if (type == json_type::array) {
            json list = json::array();
            for (auto entry : checked(item.get_array())) {
                if (auto kept = convert(checked(std::move(entry)), enclosing + 1)) {
                    list.push_back(std::move(*kept));
                }
            }
            return list;
        }
        json object = json::object();
        for (auto found : checked(item.get_object())) {
            auto member = checked(std::move(found));
            ++m_values;
            std::string name(name_of(member));
            // A name that comes twice keeps its last value, unless that one is left out.
            if (auto kept = convert(member.value(), enclosing + 1)) {
                object[std::move(name)] = std::move(*kept);
            }
        }
        return object;
    }

private:
    // The text from `from` (just after an opening quote) to its closing quote, or
    // nullopt when an escape comes first. The text is known to close every string.
    static std::optional<std::string_view> plain_text(const char* from, const char* end)
    {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (quote == nullptr) {
            throw Refused {};
        }
        const std::size_t size = static_cast<std::size_t>(quote - from);
        if (std::memchr(from, '\\', size) != nullptr) {
            return std::nullopt;
        }
        return std::string_view(from, size);
    }

    const JsonReadLimits& m_limits;
    const char* m_end;
    std::size_t m_values = 0;
};

} // namespace vintrel
