// Bodies a market could send after a bad deploy, a proxy error page or a change of
// format: the fixture answers with random values swapped in, parts removed and bytes
// damaged. Every adapter call must come back with records that keep the adapters'
// promises, or with the adapter's own message; nothing else may escape.
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "engine/response_cache.h"
#include "markets/market_csgo.h"
#include "markets/shadowpay.h"
#include "markets/sih_market.h"
#include "markets/skinport.h"
#include "markets/waxpeer.h"
#include "markets/white_market.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;

namespace vintrel {
namespace {

// Number of rounds for each kind of damage: run makes 1500 structural changes and 1500 byte
// changes, 3000 rounds in all for each call.
constexpr int ROUNDS = 1500;

// Makes broken variants of a JSON document, either by changing its tree or by damaging its text.
// All choices come from one seeded generator, so the order of calls is part of what a seed gives.
class BodyMutator
{
public:
    explicit BodyMutator(unsigned seed)
        : m_random(seed)
    { }

    // The bound must be at least 1, since bound - 1 would wrap round at 0.
    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }

    json any_value()
    {
        // Built once and then copied from. It mixes the edges of double and 64-bit integers,
        // numbers written as text, currencies, containers and one complete entry. The 300 nines
        // still fit a double, while 1 followed by 400 zeros is beyond its range.
        static const std::vector<json> pool = {
            nullptr,
            true,
            false,
            0,
            -1,
            1,
            1000,
            -1000,
            0.5,
            -0.5,
            1e308,
            -1e308,
            5e-324,
            18446744073709551615ULL,
            -9223372036854775807LL - 1,
            "",
            " ",
            "0",
            "-0",
            "1",
            "10.856",
            "1,5",
            "1.234,56",
            "abc",
            "NaN",
            "Infinity",
            "-Infinity",
            "1e400",
            "1e-400",
            "USD",
            "usd",
            "EUR",
            "RUB",
            "\xE2\x98\x85",
            "Kilowatt Case",
            json::array(),
            json::object(),
            json::array({1, "2", nullptr}),
            json::object({{"price", "7"}}),
            json::object({{"amount", -1}}),
            json::object({{"market_hash_name", "Kilowatt Case"}, {"price", "1"}, {"min_price", 1}, {"quantity", 1}}),
            std::string(300, '9'),
            "1" + std::string(400, '0'),
        };
        return pool[below(pool.size())];
    }

    // A copy of `document` with one to four random structural changes.
    json mutate_structure(json document)
    {
        const std::size_t changes = 1 + below(4);
        for (std::size_t change = 0; change < changes; ++change) {
            // The places are gathered anew for each change, because the change before may have
            // removed or replaced what an older path pointed to.
            std::vector<json::json_pointer> places;
            collect(document, json::json_pointer(), places);
            const auto& place = places[below(places.size())];
            // The empty pointer is the root, which has no parent to change, so the whole document
            // is replaced. A later change then works on that new value.
            if (place.empty()) {
                document = any_value();
                continue;
            }
            auto& parent = document[place.parent_pointer()];
            switch (below(3)) {
            case 0:
                document[place] = any_value();
                break;
            case 1:
                if (parent.is_object()) {
                    parent.erase(place.back());
                } else if (parent.is_array()) {
                    // For a list, the last part of the path is the index as text. It was built
                    // from a real index by collect, so the conversion to a number succeeds.
                    parent.erase(static_cast<std::size_t>(std::stoul(place.back())));
                }
                break;
            default:
                if (parent.is_array()) {
                    parent.push_back(any_value());
                } else if (parent.is_object()) {
                    // Copies the chosen value to a sibling named extra0 to extra4. If that name
                    // was given out before, the older value is overwritten.
                    parent["extra" + std::to_string(below(5))] = document[place];
                }
                break;
            }
        }
        return document;
    }

    // The text of `document` with damaged bytes; it may no longer be JSON.
    std::string mutate_bytes(const json& document)
    {
        std::string text = document.dump();
        const std::size_t changes = 1 + below(3);
        for (std::size_t change = 0; change < changes && !text.empty(); ++change) {
            const std::size_t at = below(text.size());
            switch (below(4)) {
            case 0:
                text[at] = static_cast<char>(below(256));
                break;
            case 1:
                text.erase(at, 1 + below(8));
                break;
            case 2:
                // The literal holds 12 characters, the escaped quote and backslash counting as one
                // each, so below(12) reaches all of them but not the closing zero byte. Changing
                // the set means changing the 12.
                text.insert(at, std::string(1, "{}[],:\"0-.e\\"[below(12)]));
                break;
            default:
                text.resize(at);
                break;
            }
        }
        return text;
    }

private:
    static void collect(const json& node, const json::json_pointer& at, std::vector<json::json_pointer>& places)
    {
        // The node is added before its children, so the root comes first and the list of places
        // has at least one element, as below needs.
        places.push_back(at);
        if (node.is_object()) {
            for (const auto& [key, value] : node.items()) {
                collect(value, at / key, places);
            }
        } else if (node.is_array()) {
            for (std::size_t index = 0; index < node.size(); ++index) {
                collect(node[index], at / index, places);
            }
        }
    }

    std::mt19937 m_random;
};

// The promises every record of these adapters keeps. Markets that know a Steam
// price pass it on as a positive benchmark; the others give none.
void expect_sound_records(const std::vector<Candidate>& records, const char* marketplace, const char* depth_mode,
                          double maximum_price, bool steam_prices = false)
{
    // An ASSERT leaves just this function, not the test, so run looks at HasFailure afterwards.
    // The ASSERT checks stand in front of the lines that read the optional value, which must not
    // be read when it is empty.
    for (const auto& record : records) {
        if (steam_prices && record.benchmark) {
            EXPECT_TRUE(std::isfinite(*record.benchmark) && *record.benchmark > 0.0) << *record.benchmark;
        } else {
            // Also covers a market with Steam prices whose record has no benchmark:
            // benchmark_price must then give nothing.
            EXPECT_FALSE(record.benchmark_price());
        }
        ASSERT_TRUE(record.name && !record.name->empty());
        EXPECT_EQ(record.marketplace, marketplace);
        EXPECT_EQ(record.depth_mode, depth_mode);
        ASSERT_TRUE(record.buy_price);
        EXPECT_TRUE(std::isfinite(*record.buy_price));
        EXPECT_GT(*record.buy_price, 0.0);
        // The maximum itself is still allowed.
        EXPECT_LE(*record.buy_price, maximum_price);
        ASSERT_TRUE(record.volume && record.available_quantity);
        EXPECT_GE(*record.available_quantity, 1);
        EXPECT_TRUE(record.market_url && !record.market_url->empty());
        EXPECT_TRUE(record.original_currency == "EUR" || record.original_currency == "USD");
        EXPECT_TRUE(record.original_buy_price && record.currency_rate_to_eur && record.currency_rate_source
                    && record.currency_rate_updated_at);
        // A record must survive the trip through the cache's JSON form.
        EXPECT_NO_THROW((void)json(record).dump());
    }
}

// Keeps the mutation loop and the rate server in one place, so that each test supplies just a
// fixture, a seed, the permitted message and a callback that parses and checks.
class MarketBodyRandomTest : public ::testing::Test
{
protected:
    MarketBodyRandomTest()
    {
        // The cache and the converter are shared by the whole process, so both are emptied before
        // a test to keep out what earlier ones left.
        PublicJsonCache::shared().clear();
        CurrencyConverter::shared().reset_for_tests();
        server.on("GET", "/stats/eurofxref/eurofxref-daily.xml")
            .respond(200, test::fixture("currency/eurofxref-daily.xml"),
                     {{"Content-Type", "text/xml"}, {"Connection", "close"}});
    }
    ~MarketBodyRandomTest() override { CurrencyConverter::shared().reset_for_tests(); }

    // Feeds ROUNDS structural and ROUNDS byte mutations of `base` to `parse`.
    // The parser may fail only with a MarketError whose message begins with
    // `allowed` (empty: with none).
    void run(const json& base, unsigned seed, const std::string& allowed,
             const std::function<std::size_t(const json&, double)>& parse)
    {
        BodyMutator mutator(seed);
        // The low maximum filters on price, and 1e12 lets nearly any price through.
        const std::vector<double> maxima = {0.5, 20.0, 1e12};
        std::size_t parsed = 0;
        std::size_t records = 0;
        for (int round = 0; round < 2 * ROUNDS; ++round) {
            json body;
            if (round < ROUNDS) {
                body = mutator.mutate_structure(base);
            } else {
                // Parsing is done without exceptions. A text that is no longer JSON is skipped,
                // because the callbacks take a document and not a text; it neither counts as
                // parsed nor draws a maximum.
                body = json::parse(mutator.mutate_bytes(base), nullptr, false);
                if (body.is_discarded()) {
                    continue;
                }
            }
            ++parsed;
            const double maximum = maxima[mutator.below(maxima.size())];
            try {
                // The callback returns the number of records after checking them, so failed
                // expectations inside it also show up in HasFailure below.
                records += parse(body, maximum);
            } catch (const MarketError& error) {
                // The match is on the beginning of the message. An empty allowed is tested
                // separately, because every text starts with an empty one and any message would
                // pass.
                EXPECT_TRUE(!allowed.empty() && std::string_view(error.what()).starts_with(allowed))
                    << error.what() << " for " << body.dump(-1, ' ', false, json::error_handler_t::replace);
            } catch (const std::exception& error) {
                ADD_FAILURE() << describe_error(error) << " for "
                              << body.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            // Stops at the first body that fails, so one fault is not reported again for thousands
            // of rounds. A second run in the same test ends after its first parsed body if the
            // first run failed.
            if (HasFailure()) {
                return;
            }
        }
        // The 1500 structural rounds all count as parsed, so going above that number takes at
        // least one readable body from the byte rounds.
        EXPECT_GT(parsed, static_cast<std::size_t>(ROUNDS)) << "the byte damage should leave some bodies readable";
        EXPECT_GT(records, static_cast<std::size_t>(ROUNDS)) << "most mutations should leave some records standing";
    }

    test::TempDataDir data;
    ManualClock clock {1'715'000'000.0};
    test::LoopbackServer server;
    // Declared after server because its initializer uses it, and destroyed before it for the same
    // reason.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
};

// The permitted failure is a whole sentence here, where most other tests give just the market's
// name.
TEST_F(MarketBodyRandomTest, MarketCsgoPriceLists)
{
    run(json::parse(test::fixture("markets/market_csgo/prices_eur.json")), 1001u,
        "Market CSGO вернул ответ неизвестного формата.", [](const json& body, double maximum) {
            const auto found = MarketCsgoProvider::parse_price_list(body, maximum);
            expect_sound_records(found, "Market CSGO", "aggregate_min", maximum);
            return found.size();
        });
}

TEST_F(MarketBodyRandomTest, MarketCsgoOfferLists)
{
    run(json::parse(test::fixture("markets/market_csgo/offers_eur.json")), 2002u,
        "Market CSGO не вернул список офферов.", [](const json& body, double maximum) {
            const auto found = MarketCsgoProvider::parse_offer_list(body, maximum);
            expect_sound_records(found, "Market CSGO", "exact", maximum);
            return found.size();
        });
}

// The empty text permits no MarketError at all: whatever the body, this parser must return a list,
// if need be an empty one.
TEST_F(MarketBodyRandomTest, SkinportItemLists)
{
    run(json::parse(test::fixture("markets/skinport/items.json")), 3003u, "", [](const json& body, double maximum) {
        const auto found = SkinportProvider::parse_item_list(body, maximum);
        expect_sound_records(found, "Skinport", "aggregate_min", maximum);
        return found.size();
    });
}

// Two answer formats of one market, each with its own seed. Their records differ in depth mode,
// and the final true lets both carry a Steam benchmark.
TEST_F(MarketBodyRandomTest, WaxpeerLists)
{
    run(json::parse(test::fixture("markets/waxpeer/prices.json")), 5005u, "Waxpeer",
        [](const json& body, double maximum) {
            const auto found = WaxpeerProvider::parse_price_list(body, maximum);
            expect_sound_records(found, "Waxpeer", "aggregate_min", maximum, true);
            return found.size();
        });
    run(json::parse(test::fixture("markets/waxpeer/mass_info.json")), 6006u, "Waxpeer",
        [](const json& body, double maximum) {
            const auto found = WaxpeerProvider::parse_mass_info(body, maximum);
            expect_sound_records(found, "Waxpeer", "exact", maximum, true);
            return found.size();
        });
}

TEST_F(MarketBodyRandomTest, WhiteMarketSnapshots)
{
    run(json::parse(test::fixture("markets/white_market/snapshot.json")), 7007u, "White.Market",
        [](const json& body, double maximum) {
            const auto found = WhiteMarketProvider::parse_snapshot(body, maximum, 5);
            expect_sound_records(found, "White.Market", "aggregate_min", maximum);
            return found.size();
        });
}

TEST_F(MarketBodyRandomTest, ShadowPayOfferPages)
{
    run(json::parse(test::fixture("markets/shadowpay/offers.json")), 8008u, "ShadowPay",
        [](const json& body, double maximum) {
            const auto found = ShadowPayProvider::parse_offer_page(body, maximum);
            expect_sound_records(found, "ShadowPay", "exact", maximum);
            return found.size();
        });
}

TEST_F(MarketBodyRandomTest, SihMarketFeeds)
{
    // The feed is read from its text as it is parsed.
    run(json::parse(test::fixture("markets/sih_market/items.json")), 4004u, "SIH Market",
        [](const json& body, double maximum) {
            // Fresh for each body, since the checks below compare the counts with the records of
            // this one parse.
            SihMarketStats stats;
            // parse_feed takes text, so the changed document is written out again. Invalid UTF-8
            // is replaced here, because dump would otherwise throw before the parser is reached.
            const auto found = SihMarketProvider::parse_feed(body.dump(-1, ' ', false, json::error_handler_t::replace),
                                                             maximum, stats);
            EXPECT_EQ(stats.candidates, static_cast<std::int64_t>(found.size()));
            // The counts must nest: candidates within priced, priced within items, and references
            // within fields within priced. A step counted twice or in the wrong place would break
            // the chain.
            EXPECT_TRUE(stats.candidates <= stats.priced && stats.priced <= stats.items
                        && stats.steam_references <= stats.steam_fields && stats.steam_fields <= stats.priced);
            expect_sound_records(found, "SIH Market", "aggregate_min", maximum, true);
            return found.size();
        });
}

} // namespace
} // namespace vintrel
