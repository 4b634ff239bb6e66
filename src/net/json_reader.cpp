#include "net/json_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/simdjson_document.h"

// See simdjson_document.h.
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace vintrel {

static_assert(BODY_SPARE_BYTES >= simdjson::SIMDJSON_PADDING, "a body's spare room holds the parser's padding");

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

    using element = simdjson::dom::element;
    using element_type = simdjson::dom::element_type;

    // Of a value that is no list or object.
    static json scalar(element value) { return scalar_in_place(value).value_or(ShapedValue::of_null()).to_json(); }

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

private:
    const JsonReadLimits& m_limits;
    std::size_t m_values = 0;
};

// The members of an entry, or of the head, by their place in a shape; nullopt for a
// name it does not hold. Shapes name a handful of members, so a scan beats a map.
std::optional<std::size_t> place_of(const std::vector<std::string_view>& names, std::string_view name)
{
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (names[at] == name) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace

// Fills a ShapedList from simdjson's on-demand reading of the text or from the
// library's document, both as read_json(text, shape) would shape it.
class ShapedListBuilder
{
public:
    explicit ShapedListBuilder(const JsonShape& shape)
    {
        const JsonShape* entry = shape.entries;
        if (entry == nullptr) {
            for (const auto& member : shape.members) {
                if (member.shape != nullptr && member.shape->entries != nullptr && m_list_name.empty()) {
                    m_list_name = member.name;
                    entry = member.shape->entries;
                } else {
                    m_head_names.push_back(member.name);
                }
            }
        }
        if (entry != nullptr) {
            for (const auto& member : entry->members) {
                m_entry_names.push_back(member.name);
            }
        }
        m_list_at_root = shape.entries != nullptr;
        m_list.reset(new ShapedList());
        m_list->m_width = m_entry_names.size();
        m_list->m_head = json::object();
    }

    // The kept texts of a list read from `text_bytes` of text go into blocks of half
    // that, at least 64 KiB. A big list's blocks are then large enough for the
    // allocator to map each on its own: given back whole when the list goes, they
    // leave no holes between a scan's small blocks, and the untouched end of the last
    // one takes no memory. Half the text is room for all a list of names and links
    // keeps, so such a list fills one block or two.
    void size_text_blocks_for(std::size_t text_bytes)
    {
        constexpr std::size_t SMALLEST = 64 * 1024;
        constexpr std::size_t LARGEST = 8 * 1024 * 1024;
        m_list->m_text_block_bytes = std::clamp(text_bytes / 2, SMALLEST, LARGEST);
    }

    // Nullptr when the text holds more values than the limit; throws Refused for a
    // text simdjson's reader does not take, which `end` ends.
    std::shared_ptr<const ShapedList> from(simdjson::ondemand::document& document, const char* end,
                                           const JsonReadLimits& limits)
    {
        StreamedDocument reader(limits, end);
        read_root(document, reader);
        reader.check_nothing_after(document);
        if (reader.too_many()) {
            return nullptr;
        }
        return finish();
    }

    std::shared_ptr<const ShapedList> from(const json& root)
    {
        ShapedList& list = *m_list;
        if (root.is_array()) {
            list.m_root = ShapedList::Root::list;
            if (m_list_at_root) {
                list.m_has_list = true;
                read_entries(root);
            }
        } else if (root.is_object()) {
            list.m_root = ShapedList::Root::object;
            if (!m_list_at_root) {
                for (const auto& [name, value] : root.items()) {
                    if (!m_list_name.empty() && name == m_list_name) {
                        list.m_has_list = value.is_array();
                        if (value.is_array()) {
                            read_entries(value);
                        }
                    } else if (place_of(m_head_names, name)) {
                        list.m_head[name] = value;
                    }
                }
            }
        }
        return finish();
    }

private:
    using StreamedValue = simdjson::ondemand::value;
    using json_type = simdjson::ondemand::json_type;

    // Whether a container under `enclosing` open ones is kept; one left out is counted.
    static bool kept(StreamedValue& item, std::size_t enclosing, StreamedDocument& reader)
    {
        if (enclosing >= static_cast<std::size_t>(std::max(reader.max_depth(), 0))) {
            reader.count(item);
            return false;
        }
        return true;
    }

    void read_root(simdjson::ondemand::document& document, StreamedDocument& reader)
    {
        ShapedList& list = *m_list;
        const auto type = checked(document.type());
        if (!StreamedDocument::is_container(type)) {
            throw Refused {}; // a lone scalar, which the library reads as it always has
        }
        auto root = checked(document.get_value());
        if (!kept(root, 0, reader)) {
            return; // the library's reader leaves the root out: no document at all
        }
        if (type == json_type::array) {
            list.m_root = ShapedList::Root::list;
            if (!m_list_at_root) {
                reader.count(root);
                return;
            }
            list.m_has_list = true;
            read_entries(root, 1, reader);
            return;
        }
        list.m_root = ShapedList::Root::object;
        if (m_list_at_root) {
            reader.count(root);
            return;
        }
        reader.count_scalar(); // the object itself
        for (auto found : checked(root.get_object())) {
            auto member = checked(std::move(found));
            reader.count_scalar(); // its name
            const auto name = reader.name_of(member);
            auto& item = member.value();
            const auto item_type = checked(item.type());
            if (!m_list_name.empty() && name == m_list_name) {
                // A name that comes twice keeps its last value, unless that one is left out.
                if (StreamedDocument::is_container(item_type) && !kept(item, 1, reader)) {
                    continue;
                }
                clear_entries();
                list.m_has_list = item_type == json_type::array;
                if (list.m_has_list) {
                    read_entries(item, 2, reader);
                } else {
                    reader.count(item);
                }
            } else if (place_of(m_head_names, name)) {
                if (auto whole = reader.convert(item, 1)) {
                    list.m_head[std::string(name)] = std::move(*whole);
                }
            } else {
                reader.count(item);
            }
        }
    }

    // The entries of a list whose entries sit under `enclosing` open containers.
    void read_entries(StreamedValue& entries, std::size_t enclosing, StreamedDocument& reader)
    {
        ShapedList& list = *m_list;
        reader.count_scalar(); // the list itself
        for (auto found : checked(entries.get_array())) {
            auto entry = checked(std::move(found));
            const auto type = checked(entry.type());
            if (!StreamedDocument::is_container(type)) {
                reader.count(entry);
                add_entry(false);
                continue;
            }
            if (!kept(entry, enclosing, reader)) {
                continue;
            }
            if (type == json_type::array) {
                reader.count(entry);
                add_entry(false);
                continue;
            }
            reader.count_scalar(); // the entry object
            ShapedValue* cells = add_entry(true);
            for (auto found_member : checked(entry.get_object())) {
                auto member = checked(std::move(found_member));
                reader.count_scalar(); // its name
                const auto at = place_of(m_entry_names, reader.name_of(member));
                auto& item = member.value();
                if (!at) {
                    reader.count(item);
                    continue;
                }
                const auto item_type = checked(item.type());
                if (StreamedDocument::is_container(item_type)) {
                    if (auto document = reader.convert(item, enclosing + 1)) {
                        cells[*at] = ShapedValue::of(list.m_documents.emplace_back(std::move(*document)));
                    }
                } else {
                    reader.count_scalar();
                    cells[*at] = scalar_of(item, item_type);
                }
            }
        }
    }

    // A scalar as the library's reader holds it, its text kept by the list.
    ShapedValue scalar_of(StreamedValue& item, json_type type)
    {
        return StreamedDocument::scalar(item, type, [this](auto scalar) {
            using Scalar = decltype(scalar);
            if constexpr (std::is_same_v<Scalar, std::string_view>) {
                return ShapedValue::of(m_list->keep_text(scalar));
            } else if constexpr (std::is_same_v<Scalar, std::nullptr_t>) {
                return ShapedValue::of_null();
            } else {
                return ShapedValue::of(scalar);
            }
        });
    }

    void read_entries(const json& entries)
    {
        ShapedList& list = *m_list;
        for (const auto& entry : entries) {
            if (!entry.is_object()) {
                add_entry(false);
                continue;
            }
            ShapedValue* cells = add_entry(true);
            for (const auto& [name, value] : entry.items()) {
                const auto at = place_of(m_entry_names, name);
                if (!at) {
                    continue;
                }
                switch (value.type()) {
                case json::value_t::string:
                    cells[*at] = ShapedValue::of(list.keep_text(value.get_ref<const std::string&>()));
                    break;
                case json::value_t::number_integer:
                    cells[*at] = ShapedValue::of(value.get<std::int64_t>());
                    break;
                case json::value_t::number_unsigned:
                    cells[*at] = ShapedValue::of(value.get<std::uint64_t>());
                    break;
                case json::value_t::number_float:
                    cells[*at] = ShapedValue::of(value.get<double>());
                    break;
                case json::value_t::boolean:
                    cells[*at] = ShapedValue::of(value.get<bool>());
                    break;
                case json::value_t::null:
                    cells[*at] = ShapedValue::of_null();
                    break;
                default:
                    cells[*at] = ShapedValue::of(list.m_documents.emplace_back(value));
                    break;
                }
            }
        }
    }

    ShapedValue* add_entry(bool object)
    {
        ShapedList& list = *m_list;
        list.m_objects.push_back(object ? 1 : 0);
        list.m_cells.resize(list.m_cells.size() + list.m_width);
        return list.m_cells.data() + list.m_cells.size() - list.m_width;
    }

    void clear_entries()
    {
        m_list->m_objects.clear();
        m_list->m_cells.clear();
    }

    std::shared_ptr<const ShapedList> finish()
    {
        m_list->m_objects.shrink_to_fit();
        m_list->m_cells.shrink_to_fit();
        return std::shared_ptr<const ShapedList>(m_list.release());
    }

    std::unique_ptr<ShapedList> m_list;
    bool m_list_at_root = false;
    std::string_view m_list_name;
    std::vector<std::string_view> m_head_names;
    std::vector<std::string_view> m_entry_names;
};

ShapedList::ShapedList() = default;
ShapedList::~ShapedList() = default;

std::string_view ShapedList::keep_text(std::string_view text)
{
    if (text.size() > m_text_left) {
        const std::size_t size = std::max(m_text_block_bytes, text.size());
        m_text_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_text_free = m_text_blocks.back().get();
        m_text_left = size;
    }
    char* kept = m_text_free;
    std::copy(text.begin(), text.end(), kept);
    m_text_free += text.size();
    m_text_left -= text.size();
    return {kept, text.size()};
}

ShapedValue ShapedValue::of(bool flag)
{
    ShapedValue value(Kind::boolean);
    value.m_value.boolean = flag;
    return value;
}

ShapedValue ShapedValue::of(std::int64_t number)
{
    ShapedValue value(Kind::integer);
    value.m_value.integer = number;
    return value;
}

ShapedValue ShapedValue::of(std::uint64_t number)
{
    ShapedValue value(Kind::unsigned_integer);
    value.m_value.unsigned_integer = number;
    return value;
}

ShapedValue ShapedValue::of(double number)
{
    ShapedValue value(Kind::floating);
    value.m_value.floating = number;
    return value;
}

ShapedValue ShapedValue::of(std::string_view kept_text)
{
    ShapedValue value(Kind::text);
    value.m_value.text = kept_text.data();
    value.m_size = static_cast<std::uint32_t>(kept_text.size());
    return value;
}

ShapedValue ShapedValue::of(const nlohmann::json& kept_document)
{
    ShapedValue value(Kind::document);
    value.m_value.document = &kept_document;
    return value;
}

nlohmann::json ShapedValue::to_json() const
{
    switch (m_kind) {
    case Kind::absent:
    case Kind::null:
        return nullptr;
    case Kind::boolean:
        return m_value.boolean;
    case Kind::integer:
        return m_value.integer;
    case Kind::unsigned_integer:
        return m_value.unsigned_integer;
    case Kind::floating:
        return m_value.floating;
    case Kind::text:
        return std::string(text());
    case Kind::document:
        return *m_value.document;
    }
    return nullptr;
}

namespace {

// The list from the text at `data`, which is followed by simdjson::SIMDJSON_PADDING bytes the
// parser may read.
std::shared_ptr<const ShapedList> read_padded(const char* data, std::size_t size, const JsonShape& shape,
                                              const JsonReadLimits& limits, bool* too_large)
{
    if (too_large != nullptr) {
        *too_large = false;
    }
    try {
        simdjson::ondemand::parser parser;
        auto document = checked(parser.iterate(data, size, size + simdjson::SIMDJSON_PADDING));
        ShapedListBuilder builder(shape);
        builder.size_text_blocks_for(size);
        auto list = builder.from(document, data + size, limits);
        if (!list && too_large != nullptr) {
            *too_large = true;
        }
        return list;
    } catch (const Refused&) {
        // What simdjson refuses, the library decides, as read_json does.
        const auto document = read_json(std::string_view(data, size), limits, too_large);
        return document.is_discarded() ? nullptr : ShapedList::of(document, shape);
    }
}

} // namespace

std::shared_ptr<const ShapedList> ShapedList::read(std::string_view text, const JsonShape& shape,
                                                   const JsonReadLimits& limits, bool* too_large)
{
    const simdjson::padded_string padded(text);
    return read_padded(padded.data(), padded.size(), shape, limits, too_large);
}

std::shared_ptr<const ShapedList> ShapedList::read_in_place(std::string& text, std::size_t from, const JsonShape& shape,
                                                            const JsonReadLimits& limits, bool* too_large)
{
    from = std::min(from, text.size());
    const PaddedInPlace padded(text);
    return read_padded(padded.data() + from, padded.size() - from, shape, limits, too_large);
}

simdjson::error_code parse_in_place(simdjson::dom::parser& parser, simdjson::dom::document& document, std::string& text)
{
    const PaddedInPlace padded(text);
    return parser.parse_into_document(document, padded.data(), padded.size(), false).error();
}

nlohmann::json whole_value(simdjson::dom::element value)
{
    ShapedDocument document(UNLIMITED_JSON);
    return std::move(*document.convert(value, nullptr, 0));
}

std::optional<ShapedValue> scalar_in_place(simdjson::dom::element value)
{
    using element_type = simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::STRING:
        return ShapedValue::of(value.get_string().value_unsafe());
    case element_type::INT64: {
        // The library holds every integer without a sign as unsigned.
        const std::int64_t number = value.get_int64().value_unsafe();
        return number >= 0 ? ShapedValue::of(static_cast<std::uint64_t>(number)) : ShapedValue::of(number);
    }
    case element_type::UINT64:
        return ShapedValue::of(value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return ShapedValue::of(value.get_double().value_unsafe());
    case element_type::BOOL:
        return ShapedValue::of(value.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        return ShapedValue::of_null();
    default:
        return std::nullopt;
    }
}

std::shared_ptr<const ShapedList> ShapedList::of(const nlohmann::json& document, const JsonShape& shape)
{
    return ShapedListBuilder(shape).from(document);
}

nlohmann::json read_json(std::string_view text, const JsonShape& shape, const JsonReadLimits& limits, bool* too_large)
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
