#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// How much of a JSON text from outside (a market's answer, a rate service, a cache
// file anyone may have edited) is taken in. A parsed document costs 20 to 30 times
// its text when the text is all empty lists, so the byte cap of an answer alone does
// not bound memory; the count of values does.
struct JsonReadLimits
{
    // Lists and objects nested deeper than this are left out, as if absent: no answer
    // nests its data more than a few levels, and printing, copying or comparing a
    // document recurses once per level.
    int max_depth = 64;
    // Values of any kind (containers, members, list entries) in the whole document;
    // a text with more is refused.
    std::size_t max_values = 1'000'000;
};

// The document, or a discarded value (is_discarded()) when the text is no JSON or holds
// more values than the limit; `too_large`, when given, tells the second case apart.
// Never throws.
nlohmann::json read_json(std::string_view text, const JsonReadLimits& limits = {}, bool* too_large = nullptr);

// The part of a document a reader takes. Where the value is an object and `members`
// is not empty, only the members named there are kept, each shaped by its own shape
// (none keeps the value whole); where it is a list and `entries` is given, every entry
// is shaped by it. Any other value is kept whole. A big list whose entries carry a
// dozen members of which the reader takes four is then held at a fraction of its size.
struct JsonShape
{
    struct Member
    {
        std::string_view name;
        const JsonShape* shape = nullptr;
    };

    std::vector<Member> members;
    const JsonShape* entries = nullptr;
};

// read_json's document with only the part `shape` describes: the same verdicts (no
// JSON, too many values: members left out count as they would), the same values, the
// same members where a name comes twice and the same containers left out below the
// depth limit. A valid text is read with simdjson at several times the speed of the
// JSON library, which reads whatever simdjson refuses.
nlohmann::json read_json(std::string_view text, const JsonShape& shape, const JsonReadLimits& limits = {},
                         bool* too_large = nullptr);

// One member of a shaped list's entry, or of its head: absent, or the value the JSON
// library's reader would hold, kept in 16 bytes: numbers and flags in place, text in
// the list's own store, and a container (a price sent as an object) as a document of
// the list's. A big list is then held at about the size of the members it keeps,
// without a heap block per value.
class ShapedValue
{
public:
    enum class Kind : std::uint8_t { absent, null, boolean, integer, unsigned_integer, floating, text, document };

    Kind kind() const { return m_kind; }
    bool present() const { return m_kind != Kind::absent; }
    bool is_text() const { return m_kind == Kind::text; }
    // A number the library holds as a double, and so reads with its fraction.
    bool is_floating() const { return m_kind == Kind::floating; }

    // Each for its own kind only.
    std::string_view text() const { return {m_value.text, m_size}; }
    double floating() const { return m_value.floating; }
    std::int64_t integer() const { return m_value.integer; }
    std::uint64_t unsigned_integer() const { return m_value.unsigned_integer; }
    bool boolean() const { return m_value.boolean; }

    // The value as the library holds it; null where absent.
    nlohmann::json to_json() const;

    static ShapedValue of_null() { return ShapedValue(Kind::null); }
    static ShapedValue of(bool flag);
    static ShapedValue of(std::int64_t number);
    static ShapedValue of(std::uint64_t number);
    static ShapedValue of(double number);
    // Both must outlive the value: the list's text store and documents do.
    static ShapedValue of(std::string_view kept_text);
    static ShapedValue of(const nlohmann::json& kept_document);

    ShapedValue() = default;

private:
    explicit ShapedValue(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind = Kind::absent;
    std::uint32_t m_size = 0;
    union
    {
        bool boolean;
        std::int64_t integer;
        std::uint64_t unsigned_integer;
        double floating;
        const char* text;
        const nlohmann::json* document;
    } m_value {};
};

// A big list as its adapter reads it, in two forms of shape: a list at the root whose
// entries name their members (`{{}, &entry}`), or an object whose one member with
// entries is the list and whose other members form the head (`{{"success"}, {"items",
// &list}}`); members are kept whole. The list keeps its entries in order, with the
// members of each by their place in the entry's shape, and what it holds is exactly
// what read_json(text, shape) would give: the same verdicts, values, members named
// twice and containers left out below the depth limit.
class ShapedList
{
public:
    enum class Root : std::uint8_t { object, list, other };

    // Nullptr when the text is no JSON or holds more values than the limit
    // (`too_large` tells the second case apart). Never throws for the text.
    static std::shared_ptr<const ShapedList> read(std::string_view text, const JsonShape& shape,
                                                  const JsonReadLimits& limits = {}, bool* too_large = nullptr);
    // The same for the text from `from` to the end of `text`, read where it lies: the
    // string is given room for the parser and has its own length again on return, so
    // a list of megabytes is not copied to be read.
    static std::shared_ptr<const ShapedList> read_in_place(std::string& text, std::size_t from, const JsonShape& shape,
                                                           const JsonReadLimits& limits = {},
                                                           bool* too_large = nullptr);
    // The same list taken from a document the library has read.
    static std::shared_ptr<const ShapedList> of(const nlohmann::json& document, const JsonShape& shape);

    Root root() const { return m_root; }
    // The root object's members the shape names, the list apart, as a document; an
    // empty object for any other root.
    const nlohmann::json& head() const { return m_head; }
    // Whether the list is there and is a list (for a list at the root: the root is one).
    bool has_list() const { return m_has_list; }

    std::size_t size() const { return m_objects.size(); }
    // Entries that are no object hold no members.
    bool is_object(std::size_t entry) const { return m_objects[entry] != 0; }
    const ShapedValue& member(std::size_t entry, std::size_t index) const { return m_cells[entry * m_width + index]; }

    ShapedList(const ShapedList&) = delete;
    ShapedList& operator=(const ShapedList&) = delete;
    ~ShapedList();

private:
    friend class ShapedListBuilder;
    ShapedList();

    // Keeps a copy of `text` for the list's lifetime, in blocks of its own.
    std::string_view keep_text(std::string_view text);

    Root m_root = Root::other;
    bool m_has_list = false;
    std::size_t m_width = 0;
    nlohmann::json m_head;
    std::vector<std::uint8_t> m_objects;
    std::vector<ShapedValue> m_cells;
    std::deque<nlohmann::json> m_documents;
    std::vector<std::unique_ptr<char[]>> m_text_blocks;
    char* m_text_free = nullptr;
    std::size_t m_text_left = 0;
    std::size_t m_text_block_bytes = 64 * 1024;
};

// Reservations made from a count read in an answer: the vector still grows past this
// by itself, but a count an answer merely claims never asks for gigabytes at once.
inline constexpr std::size_t MAX_TRUSTED_RESERVE = 4096;
inline std::size_t bounded_reserve(std::size_t count)
{
    return count < MAX_TRUSTED_RESERVE ? count : MAX_TRUSTED_RESERVE;
}

// Reservations for the records of a big list's entries, parsed already: all of them
// for a list of a real market's size (tens of thousands), so that the records are never
// moved and touched again to grow, yet a list of a million empty entries never reserves
// gigabytes at once. Pages of a reservation that stay unused are never touched.
inline constexpr std::size_t MAX_LIST_RESERVE = std::size_t {1} << 16;
inline std::size_t list_reserve(std::size_t entries)
{
    return entries < MAX_LIST_RESERVE ? entries : MAX_LIST_RESERVE;
}

} // namespace vintrel
