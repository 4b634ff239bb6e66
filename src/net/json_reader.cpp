#include "net/json_reader.h"

#include <utility>
#include <vector>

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

} // namespace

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
