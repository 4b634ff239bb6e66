/*
 * Feeds thousands of generated texts and JSON values to the parsers and expects the property
 * checks to report no problem. RandomInput produces both kinds, and its JSON values use its text
 * generator for their strings. The checks answer with a description of the broken promise, so an
 * empty string means success. Each test fixes the clock and creates its own generator, which keeps
 * the inputs of one test independent of the other.
 */
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/parser_properties.h"
#include "shell/clock.h"

namespace vintrel {
namespace {

using nlohmann::json;

// Characters the parsers care about, so that random texts reach their branches
// and not only the "no number here" exit.
constexpr std::string_view INTERESTING[] = {
    "0",
    "1",
    "5",
    "9",
    ".",
    ",",
    "-",
    "--",
    " ",
    "\xC2\xA0",
    "€",
    "\xE2\x82",
    "\xC2",
    "e",
    "Z",
    "T",
    ":",
    "+",
    "2024-01-01",
    "T10:00:00",
    "12:",
    "+02:00",
    "шт.",
    "USD ",
    "99999999999999999999",
    "\n",
    std::string_view("\0", 1),
};

// All draws come from one engine, so each value depends on the calls made before it. Adding or
// reordering a draw changes every input that follows.
class RandomInput
{
public:
    std::string bytes()
    {
        std::string text;
        const int length = pick(0, 40);
        // About one text in four consists of arbitrary bytes and is mostly invalid UTF-8. The
        // others are strung together from the fragments above.
        const bool raw = pick(0, 3) == 0;
        for (int i = 0; i < length; ++i) {
            if (raw) {
                text += static_cast<char>(pick(0, 255));
            } else {
                text += INTERESTING[pick(0, std::size(INTERESTING) - 1)];
            }
        }
        return text;
    }

    json value(int depth = 0)
    {
        // Beyond depth 3 the draw stops at 6, which leaves out lists and objects. Containers can
        // therefore sit at depths 0 to 3 and what lies at depth 4 is a plain value, so the
        // recursion always ends.
        switch (pick(0, depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return pick(0, 1) == 1;
        case 2:
            return static_cast<std::int64_t>(m_engine());
        case 3:
            // These are the ten largest unsigned values; none fits into a signed 64-bit integer.
            return std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(pick(0, 9));
        case 4: {
            constexpr double specials[] = {
                0.0,
                -0.0,
                12.5,
                -3.0,
                1e20,
                1e-300,
                5e-324,
                1.7976931348623157e308,
                std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(),
            };
            return pick(0, 1) == 0 ? specials[pick(0, std::size(specials) - 1)]
                                   : std::uniform_real_distribution<double>(-1e6, 1e6)(m_engine);
        }
        case 5:
        case 6:
            return bytes();
        case 7: {
            json list = json::array();
            for (int i = pick(0, 4); i > 0; --i) {
                list.push_back(value(depth + 1));
            }
            return list;
        }
        default: {
            constexpr const char* keys[] = {"price", "value", "amount", "steam", "other"};
            json map = json::object();
            for (int i = pick(0, 4); i > 0; --i) {
                // A key may be drawn twice, and the later value then replaces the earlier one, so
                // the object can end up smaller than the number of rounds.
                map[keys[pick(0, std::size(keys) - 1)]] = value(depth + 1);
            }
            return map;
        }
        }
    }

private:
    // Both ends are included, which is why callers pass the size of an array minus one.
    int pick(int low, std::size_t high)
    {
        return std::uniform_int_distribution<int>(low, static_cast<int>(high))(m_engine);
    }

    // The seed is constant, so a failing input comes up again on the next run with the same
    // library.
    std::mt19937_64 m_engine {20240101};
};

TEST(ParserRandomInput, KeepTheirPromisesForAnyText)
{
    ManualClock clock(1704105059.0);
    RandomInput random;
    for (int i = 0; i < 4000; ++i) {
        const auto text = random.bytes();
        // By default dump throws on invalid UTF-8, which many of these texts contain; replacing
        // the bad bytes keeps the failure message printable.
        EXPECT_EQ(fuzzing::parser_problem(text), "") << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

TEST(ParserRandomInput, KeepTheirPromisesForAnyJsonValue)
{
    ManualClock clock(1704105059.0);
    RandomInput random;
    for (int i = 0; i < 4000; ++i) {
        const auto value = random.value();
        EXPECT_EQ(fuzzing::json_parser_problem(value), "") << value.dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

} // namespace
} // namespace vintrel
