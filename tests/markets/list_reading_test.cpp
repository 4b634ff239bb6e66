// The big lists are read with simdjson into compact lists that hold only what each
// adapter reads. Whatever the text, the verdict ("no JSON", "too many values") and the
// records must be exactly what the JSON library's whole document gave; random damage
// to lists full of odd entries shows where the two readers would part.
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "engine/skinstrack.h"
#include "markets/market_csgo.h"
#include "markets/sih_market.h"
#include "markets/skinport.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "net/json_reader.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;

// Damaged texts tried for each list, feed or answer. Other figures derive from it: the limits test
// runs a third of it, 500, for each pairing of shape and limits, and the readable counts must
// exceed a twenty-fifth of it, 60.
constexpr int ROUNDS = 1500;

// Entries with what a market may send besides the fixtures: numbers as text, nulls,
// integers at and beyond 64 bits, exponents, escapes, members twice, lists and deep
// nesting where values belong.
const char* const ODD_ENTRIES = R"(
 {"market_hash_name": "Revolution Case", "name": "Revolution Case", "min_price": 1e1, "min": 1E+4, "price": 2.5E-1,
  "quantity": 18446744073709551615, "count": -0, "volume": 9223372036854775807},
 {"market_hash_name": "Dreams \u0026 Nightmares Case", "name": "\u2605 Karambit", "min_price": 0.2, "min_price": 0.25,
  "quantity": 2, "quantity": "+3", "price": "1", "price": [1], "min": 1200, "min": null},
 {"market_hash_name": "Gamma Case", "min_price": [[[[[[1]]]]]], "quantity": {"n": {"m": [2]}}, "price": {"price": 3},
  "paint_index": [[[[415]]]], "count": "\ud83d\ude00", "steam_price": {"value": [[[1]]]}},
 {"market_hash_name": 5, "name": 7.5, "min_price": "0.70", "quantity": "9223372036854775808", "price": -0.0, "min": 0},
 ["Chroma Case", 1.0, 1, {"market_hash_name": "Chroma 2 Case", "price": "1"}],
 {"market_hash_name": "Prisma Case", "price": "1.5", "paint_index": 0, "product_paint_index": "7", "count": 2,
  "market_product_link": " https://m/p ", "item_page": "https://s/p", "market_page": 5, "steam_price": "2000"}
)";

// Tokens that damage tends to bring in: the edges of what either reader takes.
const std::vector<std::string> TOKENS = {"\"",
                                         "{",
                                         "}",
                                         "[",
                                         "]",
                                         ",",
                                         ":",
                                         "null",
                                         "-",
                                         "0",
                                         "1e400",
                                         "1e-400",
                                         "00",
                                         "\\u0000",
                                         "\\ud800",
                                         "\xef\xbb\xbf",
                                         "\xff",
                                         "\xc3",
                                         "\t",
                                         "\x01",
                                         "18446744073709551616",
                                         "-9223372036854775809",
                                         "[[[[[[[[",
                                         "]]]]",
                                         "\"quantity\": 1",
                                         "\"min_price\": \"0.5\"",
                                         "\"price\": 2",
                                         "\"min\": 3000",
                                         "true",
                                         "NaN",
                                         "1.",
                                         ".5",
                                         "+1",
                                         "\\",
                                         "\\uDC00",
                                         "\\ud83d\\ude00",
                                         "\"\\u00e9\"",
                                         std::string("\0", 1)};

// Works on its own copy and applies one to three random changes in turn, each to the result of the
// one before, so damage can pile up in one place. The generator comes by reference and moves on
// with each draw, so repeated calls on the same base give different damage. Adding or removing a
// draw shifts everything drawn after it.
std::string damaged(std::string text, std::mt19937& random)
{
    // Gives a number from 0 to bound - 1. A bound of 0 would wrap round to the largest
    // std::size_t, so callers must pass at least 1; the loop's test for an empty text keeps
    // text.size() within that rule.
    const auto below
        = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    const std::size_t changes = 1 + below(3);
    for (std::size_t change = 0; change < changes && !text.empty(); ++change) {
        const std::size_t at = below(text.size());
        switch (below(5)) {
        case 0:
            // Any of the 256 byte values can land here, so the text may stop being valid UTF-8 or
            // gain a zero byte. Drawing the byte that already stands there changes nothing.
            text[at] = static_cast<char>(below(256));
            break;
        case 1:
            // Takes out 1 to 12 bytes. Near the end of the text, erase removes just what is left.
            text.erase(at, 1 + below(12));
            break;
        case 2:
            text.insert(at, TOKENS[below(TOKENS.size())]);
            break;
        case 3:
            // Repeats up to 79 bytes in place, which is how members named twice arise: a run of 11
            // bytes at the start of "price": 2, leaves that member standing twice in a row. A run
            // of 0 leaves the text as it was.
            text.insert(at, text.substr(at, below(80)));
            break;
        default:
            // Cuts the text off at this byte. A cut at 0 leaves nothing, and the loop then ends
            // because there is no position left to draw.
            text.resize(at);
            break;
        }
    }
    return text;
}

// The fixture's list with the odd entries added to it.
std::string with_odd_entries(std::string text)
{
    // The last closing bracket must be the one that ends the list, and the list must already hold
    // an entry, because the odd entries go in behind a comma. Without a bracket, insert would
    // throw std::out_of_range.
    const auto list_end = text.rfind(']');
    text.insert(list_end, std::string(",") + ODD_ENTRIES);
    return text;
}

using Parse = std::function<std::vector<Candidate>(const json&, double)>;
using ParseList = std::function<std::vector<Candidate>(const ShapedList&, double)>;

// The records as text, or the failure.
template <typename Body, typename Parser>
std::string records_of(const Body& body, const Parser& parse, double maximum_price)
{
    // Success and failure both become text, so one comparison covers records and error messages
    // alike. An exception that is not an Error passes through and fails the test instead of being
    // compared.
    try {
        return json(parse(body, maximum_price)).dump();
    } catch (const Error& error) {
        return std::string("failed: ") + error.what();
    }
}

// What an adapter makes of a document: its records as text, or its failure.
std::string outcome(const json& document, bool too_large, const Parse& parse, double maximum_price)
{
    // The limit is asked about first, so a text that is over it is reported as such even if the
    // document is discarded as well. through_shape tells the two apart in the same way, and the
    // two texts must match word for word.
    if (too_large) {
        return "too large";
    }
    if (document.is_discarded()) {
        return "no JSON";
    }
    return records_of(document, parse, maximum_price);
}

std::string through_library(std::string_view text, const Parse& parse, double maximum_price)
{
    // The flag starts out false, so it reads as false unless read_json sets it.
    bool too_large = false;
    const auto document = read_json(text, PUBLIC_JSON_LIMITS, &too_large);
    return outcome(document, too_large, parse, maximum_price);
}

std::string through_shape(std::string_view text, const JsonShape& shape, const ParseList& parse, double maximum_price)
{
    bool too_large = false;
    // A null list stands for both kinds of failure; the flag alone tells a text over the limits
    // from one that is no JSON.
    const auto list = ShapedList::read(text, shape, PUBLIC_JSON_LIMITS, &too_large);
    if (!list) {
        return too_large ? "too large" : "no JSON";
    }
    return records_of(*list, parse, maximum_price);
}

// Pairs one fixture with the two parsers that must agree on it, one for the library's document and
// one for the shaped list. The shape is held by reference, so it must outlive the case.
struct ListCase
{
    const char* fixture;
    const NamedJsonShape& shape;
    Parse parse;
    ParseList parse_list;
};

// Gives each test exchange rates from a fixture served on loopback. The members are built before
// the constructor's body runs, so the server already exists when the route is added to it.
class ListReadingTest : public ::testing::Test
{
protected:
    ListReadingTest()
    {
        // The converter is shared by the whole process, so it is reset before each test and again
        // after it; otherwise state from one test could reach the next.
        CurrencyConverter::shared().reset_for_tests();
        server.on("GET", "/stats/eurofxref/eurofxref-daily.xml")
            .respond(200, test::fixture("currency/eurofxref-daily.xml"),
                     {{"Content-Type", "text/xml"}, {"Connection", "close"}});
    }
    // This body runs before the members are destroyed, so the converter is reset while the clock,
    // the server and its endpoint still exist.
    ~ListReadingTest() override { CurrencyConverter::shared().reset_for_tests(); }

    test::TempDataDir data;
    ManualClock clock {1'715'000'000.0};
    test::LoopbackServer server;
    // Its initializer uses server, so it must be declared after it. Members are destroyed in
    // reverse order, which ends the endpoint before the server.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
};

// The library's outcome is the yardstick: each text goes through both readers, and the outcomes
// must be equal as text, failure messages included.
TEST_F(ListReadingTest, EveryListGivesTheLibrarysRecordsUnderAnyDamage)
{
    // The parsers are overloaded on their first argument, so each is wrapped in a lambda that
    // names the type and thereby picks the overload. The snapshot parser's extra argument is 5 in
    // both wrappers, because a difference there could show up as a difference between the readers.
    const std::vector<ListCase> lists = {
        {"markets/skinport/items.json", SkinportProvider::item_list_shape(),
         [](const json& body, double maximum) { return SkinportProvider::parse_item_list(body, maximum); },
         [](const ShapedList& list, double maximum) { return SkinportProvider::parse_item_list(list, maximum); }},
        {"markets/market_csgo/prices_eur.json", MarketCsgoProvider::price_list_shape(),
         [](const json& body, double maximum) { return MarketCsgoProvider::parse_price_list(body, maximum); },
         [](const ShapedList& list, double maximum) { return MarketCsgoProvider::parse_price_list(list, maximum); }},
        {"markets/waxpeer/prices.json", WaxpeerProvider::price_list_shape(),
         [](const json& body, double maximum) { return WaxpeerProvider::parse_price_list(body, maximum); },
         [](const ShapedList& list, double maximum) { return WaxpeerProvider::parse_price_list(list, maximum); }},
        {"markets/white_market/snapshot.json", WhiteMarketProvider::snapshot_shape(),
         [](const json& body, double maximum) { return WhiteMarketProvider::parse_snapshot(body, maximum, 5); },
         [](const ShapedList& list, double maximum) { return WhiteMarketProvider::parse_snapshot(list, maximum, 5); }},
    };
    // One generator serves all the lists in turn, so adding a list, reordering them or changing
    // ROUNDS gives the later lists other damage.
    std::mt19937 random(20);
    for (const auto& list : lists) {
        SCOPED_TRACE(list.fixture);
        const auto base = with_odd_entries(test::fixture(list.fixture));
        // The undamaged text comes first, under a maximum price of 1e12. It must give at least one
        // record, hence the check for "[{": two readers that both refused the base would agree as
        // well and prove nothing.
        const auto whole = through_library(base, list.parse, 1e12);
        ASSERT_TRUE(whole.starts_with("[{")) << whole;
        ASSERT_EQ(through_shape(base, list.shape.shape, list.parse_list, 1e12), whole);

        int readable = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto text = damaged(base, random);
            // Rounds 0, 3, 6 and so on use the low maximum, so the price filter is also compared
            // on damaged lists.
            const double maximum = round % 3 == 0 ? 0.5 : 1e12;
            const auto expected = through_library(text, list.parse, maximum);
            // Counts just the outcomes that hold a record. An empty list "[]", a failure, "no
            // JSON" and "too large" all add 0.
            readable += expected.starts_with("[{") ? 1 : 0;
            ASSERT_EQ(through_shape(text, list.shape.shape, list.parse_list, maximum), expected) << text;
        }
        // Equality alone would hold if nearly all the texts were refused by both readers. More
        // than 60 of the 1500 must still give records.
        EXPECT_GT(readable, ROUNDS / 25) << "the damage should leave some lists readable";
    }
}

// With a shape that keeps everything, the document is the library's own, limits
// included: too many values refused, containers below the depth limit left out, a
// member named twice keeping its last value.
TEST_F(ListReadingTest, WholeShapeGivesTheLibrarysDocumentWithinTheLimits)
{
    // Both limits are set low enough for a short text to reach them. The lists in ODD_ENTRIES
    // nested six deep go past a depth of 3.
    const JsonReadLimits limits {.max_depth = 3, .max_values = 120};
    const JsonShape whole;
    const std::string base = std::string("[") + ODD_ENTRIES + R"(, {"a": {"b": [1, {"c": 2}]}, "a": 3, "d": [[4]]}])";
    std::mt19937 random(21);
    for (int round = 0; round < ROUNDS; ++round) {
        // Round 0 takes the base as it is, so the plain case is checked before the damaged ones.
        const auto text = round == 0 ? base : damaged(base, random);
        bool library_too_large = false;
        bool shaped_too_large = false;
        const auto expected = read_json(text, limits, &library_too_large);
        const auto shaped = read_json(text, whole, limits, &shaped_too_large);
        ASSERT_EQ(shaped_too_large, library_too_large) << text;
        ASSERT_EQ(shaped.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            // The comparison is made on text because the library's own equality takes 1 and 1.0
            // for the same number, while dump writes them differently.
            ASSERT_EQ(shaped.dump(), expected.dump()) << text;
        }
    }

    // The value limit counts members a shape leaves out.
    const auto list_of = [](std::size_t entries) {
        // Builds a list of equal entries, each an object with one member that holds an empty list;
        // zero entries give "[]".
        std::string text = "[";
        for (std::size_t at = 0; at < entries; ++at) {
            text += at == 0 ? R"({"x": []})" : R"(,{"x": []})";
        }
        return text + "]";
    };
    // Names just "y", which the entries do not have, so their one member "x" is left out.
    const JsonShape entry {{{"y"}}};
    const JsonShape pruned {{}, &entry};
    // The two sizes lie on either side of the limit of 120. That fits a count of one for the list
    // and three for each entry: 39 entries make 118 and pass, 40 make 121 and are refused.
    for (const std::size_t entries : {39u, 40u}) {
        bool library_too_large = false;
        bool shaped_too_large = false;
        (void)read_json(list_of(entries), limits, &library_too_large);
        const auto shaped = read_json(list_of(entries), pruned, limits, &shaped_too_large);
        EXPECT_EQ(shaped_too_large, library_too_large) << entries;
        // Fixes the verdict itself; the comparison above would also pass if neither reader ever
        // refused.
        EXPECT_EQ(shaped_too_large, entries == 40u);
        if (!shaped_too_large) {
            // Entries that lose their only member stay in the list as empty objects, so the number
            // of entries does not change.
            EXPECT_EQ(shaped, json(std::vector<json>(entries, json::object())));
        }
    }
}

// The SIH feed is read with simdjson's document, and with the JSON library's event
// parser where simdjson refuses the text: the records, the counts and the failures
// must be the event parser's own whatever the damage.
TEST_F(ListReadingTest, SihFeedReadsAsTheEventParserReadsIt)
{
    // Runs one parser with fresh counts and writes records and counts into a single text. The
    // records are taken first because the parse is what fills the counts. On an Error just the
    // message is compared and the counts are dropped.
    const auto outcome_of = [](auto parse) {
        SihMarketStats stats;
        try {
            const auto records = parse(stats);
            return json {{"records", records},
                         {"stats", stats.items},
                         {"priced", stats.priced},
                         {"candidates", stats.candidates},
                         {"steam_fields", stats.steam_fields},
                         {"steam_references", stats.steam_references}}
                .dump();
        } catch (const Error& error) {
            return std::string("failed: ") + error.what();
        }
    };
    // The new entries go in front of the last "Junk" and end with a comma, so the text runs on
    // into that member. They name one item twice, and its second entry names the price twice.
    std::string base = test::fixture("markets/sih_market/items.json");
    base.insert(base.rfind("\"Junk\""),
                R"("Revolution Case": {"price": 1e1, "count": 18446744073709551615, "steam": -0},
    "Revolution Case": {"price": "0.25", "price": 0.5, "count": "+3", "steam": {"value": [[[1]]]}},
    "Gamma Case": [1, 2], "Chroma Case": {"price": [[[[[[1]]]]]], "count": {"n": 1}, "steam": "2000"},
    "\u2605 Karambit": {"price": 12.5, "count": -0.0, "x": {"y": [null, true]}}, "Fracture Case": null,
    )");
    // A member named twice counts with its last value.
    base.replace(base.find("\"success\": true"), 15, R"("success": false)");
    // Adds a second "success", this one a number instead of a boolean, and an "error" member whose
    // value is an object holding a list.
    base.insert(base.find("\"items\""), R"("error": {"code": [1, "\u00e9"]}, "success": 1, )");
    std::mt19937 random(23);
    int readable = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto text = round == 0 ? base : damaged(base, random);
        const double maximum = round % 3 == 0 ? 0.5 : 1e12;
        // The event parser sets the expectation, and parse_feed is held to it under the same text
        // and maximum.
        const auto expected = outcome_of(
            [&](SihMarketStats& stats) { return SihMarketProvider::parse_feed_by_events(text, maximum, stats); });
        // A feed that was read but gave no records counts here too, since the outcome is an object
        // either way; just the failures start differently.
        readable += expected.starts_with("{") ? 1 : 0;
        ASSERT_EQ(
            outcome_of([&](SihMarketStats& stats) { return SihMarketProvider::parse_feed(text, maximum, stats); }),
            expected)
            << text;
        if (round == 0) {
            ASSERT_TRUE(expected.find("Revolution Case") != std::string::npos) << expected;
        }
    }
    EXPECT_GT(readable, ROUNDS / 25) << "the damage should leave some feeds readable";
}

// SkinsTrack's answer is read from simdjson's document: the references must be those
// of the library's whole document whatever the damage.
TEST_F(ListReadingTest, SkinstrackAnswerGivesTheLibrarysReferences)
{
    // Collects the references into a JSON object, whose keys are kept sorted, so the order in
    // which a reader returns them does not affect the comparison.
    const auto outcome_of = [](const auto& read) {
        try {
            json references = json::object();
            for (const auto& [name, reference] : read()) {
                references[name] = {reference.price, reference.volume, reference.updated_at};
            }
            // Bytes that are not valid UTF-8 are replaced; with the default handler dump would
            // throw on them.
            return references.dump(-1, ' ', false, json::error_handler_t::replace);
        } catch (const InvalidJsonError&) {
            // This failure is reduced to a fixed text, so the two readers need to agree only that
            // the text is no JSON, not on the wording.
            return std::string("no JSON");
        } catch (const Error& error) {
            return std::string("failed: ") + error.what();
        }
    };
    std::string base = test::fixture("skinstrack/free_items.json");
    // The 10 skips the seven characters of "items" with its quotes and the three of a colon, a
    // space and an opening bracket. The fixture must be written just so, or the new entries land
    // outside the start of the list.
    base.insert(base.find("\"items\"") + 10, R"({"market_hash_name": "Gamma Case", "currency": "usd", "prices": [
        {"provider": "steam", "price": 2.5, "price": "3", "volume": 18446744073709551615, "picture": [[[1]]]},
        {"provider": ["steam"], "price": 1}, 5, {"provider": "STEAM", "price": {"amount": 0.7}, "count": -0}]},
        {"market_hash_name": "Gamma Case", "prices": [{"provider": "steam", "price": 1e1, "updated_at": 1715000000}]},
        {"market_hash_name": "Chroma Case", "market_hash_name": "Chroma 2 Case", "prices": [],
         "prices": [{"provider": "steam", "provider": "buff", "price": 4}, {"provider": "steam", "price": 5}]},
        )");
    std::mt19937 random(24);
    int readable = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto text = round == 0 ? base : damaged(base, random);
        const auto expected = outcome_of([&] {
            // With no callback and exceptions turned off, the library marks a broken text as
            // discarded. The lambda turns that into the InvalidJsonError that outcome_of reports
            // as "no JSON".
            const auto payload = json::parse(text, nullptr, false);
            if (payload.is_discarded()) {
                throw InvalidJsonError("no JSON");
            }
            return parse_skinstrack_references(payload, 0.9);
        });
        // The quote after the brace asks for at least one reference; an empty object "{}" does not
        // count.
        readable += expected.starts_with("{\"") ? 1 : 0;
        ASSERT_EQ(outcome_of([&] { return parse_skinstrack_answer(text, 0.9); }), expected) << text;
        if (round == 0) {
            // The added entry names itself "Chroma Case" and then "Chroma 2 Case". Finding the
            // second name shows that the last value of a repeated member is the one used.
            ASSERT_TRUE(expected.find("Chroma 2 Case") != std::string::npos) << expected;
        }
    }
    EXPECT_GT(readable, ROUNDS / 25) << "the damage should leave some answers readable";
}

// What a shaped list holds, written out so that two lists compare as text.
std::string contents(const ShapedList& list)
{
    json entries = json::array();
    for (std::size_t entry = 0; entry < list.size(); ++entry) {
        if (!list.is_object(entry)) {
            // Such an entry keeps its place in the output, so a shift in the numbering shows up,
            // but its value is not written out.
            entries.push_back("not an object");
            continue;
        }
        json members = json::array();
        // The 3 matches the name, price and count that both entry shapes used with this function
        // list. A shape with another number of members needs this bound changed with it.
        for (std::size_t member = 0; member < 3; ++member) {
            const auto& value = list.member(entry, member);
            // A member that is present with null is written as an object with its kind, and one
            // that is missing as the word "absent", so the two cannot be mistaken for each other.
            members.push_back(value.present()
                                  ? json {{"kind", static_cast<int>(value.kind())}, {"value", value.to_json()}}
                                  : json("absent"));
        }
        entries.push_back(std::move(members));
    }
    return json {{"root", static_cast<int>(list.root())},
                 {"head", list.head()},
                 {"has_list", list.has_list()},
                 {"entries", entries}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both forms of list shape, read from simdjson's document and from the library's, hold
// the same under tight limits: lists and members named twice, containers left out
// below the depth limit, entries that are no objects, too many values.
TEST_F(ListReadingTest, ShapedListsHoldWhatTheLibrarysDocumentHoldsWithinTheLimits)
{
    const JsonShape entry {{{"name"}, {"price"}, {"count"}}};
    const JsonShape items {{}, &entry};
    // Finds the list under "items" with a wanted member on either side, while at_root takes the
    // document itself as the list. Both point to the same entry shape, which must outlive them.
    const JsonShape in_object {{{"success"}, {"items", &items}, {"currency"}}};
    const JsonShape at_root {{}, &entry};
    const std::string list = R"([{"name": "A", "price": {"amount": [1]}, "count": 2, "count": "3", "x": [[[1]]]},
        {"name": 5, "price": [[[[2]]]], "price": 7}, 4, [1, 2], "t", null, {"price": -1, "name": "\u00e9"},
        {"name": "B", "price": 18446744073709551615, "count": -9223372036854775808}, {"count": 1.5e300}])";
    // Names "items" three times: an empty list, the full list and finally an object. "success"
    // comes twice as well, as true and then as "yes".
    const std::string base = R"({"success": true, "items": [], "currency": {"code": [["EUR"]]}, "items": )" + list
        + R"(, "items": {"deep": [[[[1]]]]}, "other": [1, 2, 3], "success": "yes"})";
    const JsonReadLimits tight {.max_depth = 4, .max_values = 200};
    std::mt19937 random(22);
    // Each shape also meets the text written for the other, so a root of the wrong type is covered
    // too.
    for (const auto* shape : {&in_object, &at_root}) {
        for (const auto& limits : {tight, JsonReadLimits {.max_depth = 2, .max_values = 200}, PUBLIC_JSON_LIMITS}) {
            for (int round = 0; round < ROUNDS / 3; ++round) {
                // Round 0 is the object and round 1 the bare list, both undamaged; after that even
                // rounds damage the object and odd rounds the list.
                const auto text = round == 0 ? base : round == 1 ? list : damaged(round % 2 == 0 ? base : list, random);
                bool library_too_large = false;
                bool shaped_too_large = false;
                const auto document = read_json(text, limits, &library_too_large);
                const auto shaped = ShapedList::read(text, *shape, limits, &shaped_too_large);
                ASSERT_EQ(shaped_too_large, library_too_large) << text;
                ASSERT_EQ(shaped == nullptr, document.is_discarded()) << text;
                if (shaped) {
                    // ShapedList::of builds the expected list from the library's document. That
                    // temporary lasts to the end of the statement, and contents returns text, so
                    // nothing refers to it later.
                    ASSERT_EQ(contents(*shaped), contents(*ShapedList::of(document, *shape))) << text;
                }
            }
        }
    }
}

// Texts whose fault lies where a lazy reader does not look: after the root value, in a
// member left out, or in a string, number or word no reader asked for. Each is no JSON
// (or JSON) for the shaped list exactly as for the library.
TEST_F(ListReadingTest, FaultsInValuesLeftOutOrAfterTheRootAreFound)
{
    const JsonShape entry {{{"name"}, {"price"}, {"count"}}};
    const JsonShape items {{}, &entry};
    const JsonShape in_object {{{"success"}, {"items", &items}}};
    const JsonShape at_root {{}, &entry};
    // Each text is what follows the opening bracket of a list, and most bring their own closing
    // bracket. Sound ones are mixed in, such as trailing spaces or escaped quotes, because the
    // library's verdict is the expectation and none is written down here.
    const std::vector<std::string> entries = {
        R"({"name": "A"}] x)",           R"({"name": "A"}]])",
        R"({"name": "A"}] [])",          R"({"name": "A"}, "price": 1])",
        R"({"name": "A", "x": "y": 1}])", R"({"x": [1 2]}])",
        R"({"x": {"a" 1}}])",            R"({"x": tru}])",
        R"({"x": nul}])",                R"({"x": nullx}])",
        R"({"x": 01}])",                 R"({"x": 1.}])",
        R"({"x": -}])",                  R"({"x": "\q"}])",
        R"({"x": "\u12"}])",             R"({"x\q": 1}])",
        R"({"x": [1,]}])",               R"({"x": {"a": 1,}}])",
        R"({"x": 1},])",                 R"({"name": "A"})",
        R"({"x": ["a" "b"]}])",          R"({"x": {"a": 1 "b": 2}}])",
        R"({"x": {"a": [}]}])",          R"({"x": {"a": 1]}])",
        R"({"name": "A"}]   )",          R"({"name": "A\"B", "x": ["\u00e9", {"\"": null}]}])",
        R"({"x": 18446744073709551616}])", R"({"x": 1e400}])",
        R"({"name": "A", "x": {"m": [2]}}, "price": {"p": 3}, "count": 1}])",
        R"({"name": "A"}}, "price": 1, {"name": "B"}])",
    };
    for (const auto& tail : entries) {
        // Puts each tail into a bare list and into an object's "items", where a closing brace
        // follows. A fault after the list is thus met both at the root and inside an object.
        for (const auto& text : {"[" + tail, R"({"success": true, "items": [)" + tail + "}"}) {
            for (const auto* shape : {&in_object, &at_root}) {
                const auto document = read_json(text, PUBLIC_JSON_LIMITS);
                const auto shaped = ShapedList::read(text, *shape, PUBLIC_JSON_LIMITS);
                // Checks the verdict first; the contents can be compared only when both readers
                // gave a list.
                ASSERT_EQ(shaped == nullptr, document.is_discarded()) << text;
                if (shaped) {
                    ASSERT_EQ(contents(*shaped), contents(*ShapedList::of(document, *shape))) << text;
                }
            }
        }
    }
}

} // namespace
} // namespace vintrel
