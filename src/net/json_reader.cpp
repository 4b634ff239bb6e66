#include "net/json_reader.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// GCC 12 warns about the library's own inline code at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop
// At -O3 it also sees a null tape behind every element of a parsed document, which
// simdjson never hands out; the warning stays off for the code that walks one.
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace vintrel {

namespace {

using nlohmann::json;

// Builds the document as the parser reads, without recursion, leaving out containers
// nested deeper than the limit and stopping once the value budget is spent. (The
// library's own parser with a filter callback scans a parent's members each time an
// object ends, which makes a list of many objects quadratic.)
class LimitedDocument
{
public:
    explicit LimitedDocument(const JsonReadLimits& limits)
        : m_limits(limits)
    { }

    bool null() { return value(json(nullptr)); }
    bool boolean(bool flag) { return value(json(flag)); }
    bool number_integer(json::number_integer_t number) { return value(json(number)); }
    bool number_unsigned(json::number_unsigned_t number) { return value(json(number)); }
    bool number_float(json::number_float_t number, const json::string_t&) { return value(json(number)); }
    bool string(json::string_t& text) { return value(json(std::move(text))); }
    bool binary(json::binary_t& bytes) { return value(json::binary(std::move(bytes))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name)
    {
        if (!count()) {
            return false;
        }
        if (m_skipped == 0) {
            m_key = std::move(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    json take() { return std::move(m_root); }
    bool too_large() const { return m_too_large; }

private:
    bool count()
    {
        if (++m_values > m_limits.max_values) {
            m_too_large = true;
            return false;
        }
        return true;
    }

    // Puts a value into the open container, under the last key in an object, or makes
    // it the root; returns where it went. A container's place stays valid while it is
    // open, since nothing is added to its parent meanwhile.
    json* place(json&& item)
    {
        if (m_stack.empty()) {
            m_root = std::move(item);
            return &m_root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(item));
            return &parent.back();
        }
        json& slot = parent[m_key];
        slot = std::move(item);
        return &slot;
    }

    bool value(json&& item)
    {
        if (!count()) {
            return false;
        }
        if (m_skipped == 0) {
            place(std::move(item));
        }
        return true;
    }

    bool open(json::value_t type)
    {
        if (!count()) {
            return false;
        }
        // Below the depth limit the container and all it holds are left out: a list
        // entry is missing, an object member with it.
        if (m_skipped > 0 || m_stack.size() >= static_cast<std::size_t>(m_limits.max_depth)) {
            ++m_skipped;
            return true;
        }
        m_stack.push_back(place(json(type)));
        return true;
    }

    bool close()
    {
        if (m_skipped > 0) {
            --m_skipped;
        } else {
            m_stack.pop_back();
        }
        return true;
    }

    const JsonReadLimits& m_limits;
    json m_root;
    std::vector<json*> m_stack;
    json::string_t m_key;
    std::size_t m_skipped = 0;
    std::size_t m_values = 0;
    bool m_too_large = false;
};

// A document simdjson has read, turned into the JSON library's values as its own parser
// would make them, with only the part the shape describes. Every value is counted, kept
// or not, so the verdict on too many values is the library's.
class ShapedDocument
{
public:
    explicit ShapedDocument(const JsonReadLimits& limits)
        : m_limits(limits)
    { }

    // Nullopt when the text holds more values than the limit.
    std::optional<json> take(simdjson::dom::element root, const JsonShape& shape)
    {
        auto document = convert(root, &shape, 0);
        if (m_values > m_limits.max_values) {
            return std::nullopt;
        }
        // A root container below a depth limit of 0 is left out, as the library's
        // reader leaves it.
        return document ? std::move(*document) : json();
    }

private:
    using element = simdjson::dom::element;
    using element_type = simdjson::dom::element_type;

    static json scalar(element value)
    {
        switch (value.type()) {
        case element_type::STRING:
            return json(std::string(value.get_string().value_unsafe()));
        case element_type::INT64: {
            // The library holds every integer without a sign as unsigned.
            const std::int64_t number = value.get_int64().value_unsafe();
            return number >= 0 ? json(static_cast<std::uint64_t>(number)) : json(number);
        }
        case element_type::UINT64:
            return json(value.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return json(value.get_double().value_unsafe());
        case element_type::BOOL:
            return json(value.get_bool().value_unsafe());
        default:
            return json(nullptr);
        }
    }

    // Held by value: the library's result wrapper is a temporary a loop must not
    // borrow from.
    static simdjson::dom::array array_of(element value) { return value.get_array().value_unsafe(); }
    static simdjson::dom::object object_of(element value) { return value.get_object().value_unsafe(); }

    // Counts a value left out, with all it holds.
    void count(element value)
    {
        ++m_values;
        switch (value.type()) {
        case element_type::ARRAY:
            for (const auto entry : array_of(value)) {
                count(entry);
            }
            break;
        case element_type::OBJECT:
            for (const auto member : object_of(value)) {
                ++m_values;
                count(member.value);
            }
            break;
        default:
            break;
        }
    }

    // The value as the library's reader keeps it under `enclosing` open containers, or
    // nullopt when it is a container the depth limit leaves out. `shape` null keeps
    // the value whole.
    std::optional<json> convert(element value, const JsonShape* shape, std::size_t enclosing)
    {
        const auto type = value.type();
        if (type != element_type::ARRAY && type != element_type::OBJECT) {
            ++m_values;
            return scalar(value);
        }
        if (enclosing >= static_cast<std::size_t>(m_limits.max_depth)) {
            count(value);
            return std::nullopt;
        }
        ++m_values;
        if (type == element_type::ARRAY) {
            const JsonShape* entry_shape = shape != nullptr ? shape->entries : nullptr;
            json list = json::array();
            for (const auto entry : array_of(value)) {
                if (auto kept = convert(entry, entry_shape, enclosing + 1)) {
                    list.push_back(std::move(*kept));
                }
            }
            return list;
        }
        const bool whole = shape == nullptr || shape->members.empty();
        json object = json::object();
        for (const auto member : object_of(value)) {
            ++m_values;
            const JsonShape::Member* wanted = nullptr;
            if (!whole) {
                for (const auto& candidate : shape->members) {
                    if (candidate.name == member.key) {
                        wanted = &candidate;
                        break;
                    }
                }
                if (wanted == nullptr) {
                    count(member.value);
                    continue;
                }
            }
            // A name that comes twice keeps its last value, unless that one is left out.
            if (auto kept = convert(member.value, wanted != nullptr ? wanted->shape : nullptr, enclosing + 1)) {
                object[std::string(member.key)] = std::move(*kept);
            }
        }
        return object;
    }

    const JsonReadLimits& m_limits;
    std::size_t m_values = 0;
};

} // namespace

nlohmann::json read_json(std::string_view text, const JsonShape& shape, const JsonReadLimits& limits,
                         bool* too_large)
{
    if (too_large != nullptr) {
        *too_large = false;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const simdjson::padded_string padded(text);
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
        // Damage, a byte order mark, numbers beyond 64 bits, very deep nesting: the
        // library decides, as it always has, between no JSON, too many values and a
        // document, which it then holds whole.
        return read_json(text, limits, too_large);
    }
    ShapedDocument shaped(limits);
    auto document = shaped.take(root, shape);
    if (!document) {
        if (too_large != nullptr) {
            *too_large = true;
        }
        return json(json::value_t::discarded);
    }
    return std::move(*document);
}

nlohmann::json read_json(std::string_view text, const JsonReadLimits& limits, bool* too_large)
{
    LimitedDocument document(limits);
    const bool read = json::sax_parse(text, &document);
    if (too_large != nullptr) {
        *too_large = document.too_large();
    }
    return read ? document.take() : json(json::value_t::discarded);
}

} // namespace vintrel
