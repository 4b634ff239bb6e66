/*
 * Runs read_json over tables of texts and compares the result with JSON built by hand or by
 * json::parse, under small limits on nesting and on the number of values. Too much depth trims the
 * result, while too many values discard it, so the two limits are tested apart. The last test
 * covers the caps on memory reserved from a count that the input merely claims.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/json_reader.h"

using nlohmann::json;

namespace vintrel {
namespace {

std::string repeated(const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

TEST(JsonReaderTest, ContainersBelowTheDepthAreLeftOut)
{
    const JsonReadLimits limits {.max_depth = 3, .max_values = 100'000};
    struct Case
    {
        std::string text;
        json expected;
    };
    const std::vector<Case> cases = {
        {R"({"a": [1, {"b": 2}]})", {{"a", {1, {{"b", 2}}}}}},
        // The fourth level goes; a member whose value went goes with it.
        {R"({"a": [1, {"b": [3], "d": 5}], "c": 4})", {{"a", {1, {{"d", 5}}}}, {"c", 4}}},
        {R"([1, [2, [3, {"e": {}}]], 4])", json::array({1, json::array({2, json::array({3})}), 4})},
        {R"([[[[5]], 6]])", json::array({json::array({json::array(), 6})})},
        // 30,000 levels take no more than the three kept.
        {repeated("[", 30'000) + repeated("]", 30'000), json::array({json::array({json::array()})})},
        {repeated(R"({"a":)", 30'000) + "1" + repeated("}", 30'000), {{"a", {{"a", json::object()}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(read_json(c.text, limits), c.expected);
    }
}

TEST(JsonReaderTest, TextsBeyondTheValueBudgetOrNoJsonAreRefused)
{
    const JsonReadLimits limits {.max_depth = 64, .max_values = 10};
    struct Case
    {
        std::string text;
        bool refused;
        bool too_large;
    };
    // The budget of 10 counts the container itself and, in an object, its keys: nine numbers plus
    // their array make exactly 10 and pass, while five members make 1 + 5 keys + 5 values = 11 and
    // are refused.
    const std::vector<Case> cases = {
        {"[1,2,3,4,5,6,7,8,9]", false, false},
        {"[1,2,3,4,5,6,7,8,9,10]", true, true},
        {"[[],[],[],[],[],[],[],[],[],[]]", true, true},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5})", true, true},
        {"[1,2", true, false},
        {"", true, false},
        {"\xff", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected value, so the check below fails if read_json
        // leaves the flag untouched, for accepted texts as well.
        bool too_large = !c.too_large;
        EXPECT_EQ(read_json(c.text, limits, &too_large).is_discarded(), c.refused);
        EXPECT_EQ(too_large, c.too_large);
    }
}

TEST(JsonReaderTest, ReadsEveryKindOfValue)
{
    // The value of u is the largest 64-bit unsigned integer, which a double cannot hold exactly,
    // and k appears twice, so both readers must settle duplicates alike.
    const std::string text = R"({"n": null, "t": true, "i": -7, "u": 18446744073709551615, "f": 2.5, "s": "é\n",
                                 "l": [], "o": {}, "k": 1, "k": 2})";
    EXPECT_EQ(read_json(text), json::parse(text));
}

TEST(JsonReaderTest, ReservationsFromAClaimedCountAreBounded)
{
    EXPECT_EQ(bounded_reserve(12), 12u);
    EXPECT_EQ(bounded_reserve(67'000'000), MAX_TRUSTED_RESERVE);
    // A real market's list is reserved whole; the most entries a list may hold are not.
    EXPECT_EQ(list_reserve(30'000), 30'000u);
    EXPECT_EQ(list_reserve(1'500'000), MAX_LIST_RESERVE);
}

} // namespace
} // namespace vintrel
