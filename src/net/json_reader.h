#pragma once

#include <cstddef>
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

// Reservations made from a count read in an answer: the vector still grows past this
// by itself, but a count an answer merely claims never asks for gigabytes at once.
inline constexpr std::size_t MAX_TRUSTED_RESERVE = 4096;
inline std::size_t bounded_reserve(std::size_t count)
{
    return count < MAX_TRUSTED_RESERVE ? count : MAX_TRUSTED_RESERVE;
}

} // namespace vintrel
