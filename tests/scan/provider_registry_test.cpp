#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/response_cache.h"
#include "engine/steam_price.h"
#include "scan/provider_registry.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "storage/api_key_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::LoopbackServer;
using test::ReceivedRequest;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 14 November 2023, 22:13:20 UTC. The expected clock texts and reference ages below are worked out
// from this moment, so changing it means recalculating them.
constexpr double NOW = 1'700'000'000.0;
constexpr const char* STEAM_PATH = "/market/priceoverview/";
// Cases, skins, agents, capsules, souvenir packages, knives and gloves, in the spelling the filter
// compares with.
const std::set<std::string> ALL_CATEGORIES
    = {"Кейсы", "Скины", "Агенты", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки"};
const std::set<std::string> ALL_MARKETS = {"CSFloat",      "Market CSGO", "Skinport",  "DMarket",   "Waxpeer",
                                           "White.Market", "ShadowPay",   "SkinBaron", "SIH Market"};
const std::string CHROMA = "Chroma 2 Case";
const std::string CLUTCH = "Clutch Case";
const std::string REDLINE = "AK-47 | Redline (Field-Tested)";

// By default one unit, no reference price and a lowest-price row rather than an exact offer. The
// count goes into both volume and available_quantity, and the link is built from market and name,
// so offers for different items have different links.
Candidate offer(const std::string& market, const std::string& name, double price,
                std::optional<double> benchmark = std::nullopt, std::int64_t count = 1,
                const std::string& depth_mode = "aggregate_min")
{
    Candidate candidate;
    candidate.name = name;
    candidate.marketplace = market;
    candidate.buy_price = price;
    candidate.volume = count;
    candidate.available_quantity = count;
    candidate.depth_mode = depth_mode;
    candidate.market_url = "https://market.test/" + market + "/" + name;
    candidate.benchmark = benchmark;
    return candidate;
}

// A std::set iterates in sorted order, so the log text for a set of names does not depend on the
// order in which a test inserted them.
std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// A market that answers with canned offers and writes down what it was asked. It
// stands in for an adapter; the adapters themselves are tested over HTTP elsewhere.
class StandInMarket : public MarketProvider
{
public:
    // The log is held by reference and shared by the markets of a test, which is what lets one
    // list show the order of calls across them. It has to outlive the market; the fixture declares
    // it before the registry for that reason.
    StandInMarket(const std::string& name, std::vector<std::string>& log)
        : MarketProvider(name)
        , m_log(log)
    { }

    std::vector<Candidate> fetch_candidates(double) override
    {
        // Written before the error is thrown, so a failed call shows up in the log like a
        // successful one.
        m_log.push_back(name() + " general");
        if (general_error) {
            throw MarketError(*general_error);
        }
        return general;
    }

    std::vector<Candidate> general;
    // When set, each general request throws a MarketError with this text until the test clears it.
    std::optional<std::string> general_error;

protected:
    std::vector<std::string>& m_log;
};

// A market that can also be asked for named items. It answers with the offers it
// holds for those names, and fails when asked for a name in `failing`.
class StandInDepthMarket final
    : public StandInMarket
    , public CaseDepthProvider
{
public:
    using StandInMarket::StandInMarket;

    // Logs the names and the quantity asked for, then collects the offers name by name. A failing
    // name throws away what was found for the names before it, since the whole call ends with the
    // exception.
    std::vector<Candidate> fetch_case_depth(double, const std::set<std::string>& names, int target_quantity) override
    {
        m_log.push_back(name() + " depth {" + joined(names) + "} x" + std::to_string(target_quantity));
        std::vector<Candidate> found;
        for (const auto& wanted : names) {
            if (failing.count(wanted) > 0) {
                throw TimeoutError("no answer within 35 s from http://127.0.0.1/" + name());
            }
            // The operator[] adds an empty entry for an unknown name, so asking for an item the
            // market doesn't hold gives an empty answer, not an error. The registry treats the two
            // differently, and tests use both.
            for (const auto& candidate : by_name[wanted]) {
                found.push_back(candidate);
            }
        }
        return found;
    }

    std::map<std::string, std::vector<Candidate>> by_name;
    std::set<std::string> failing;
};

// Writes a price the way the Steam reply has it, with two decimals, a decimal comma and the euro
// sign: 1.2 becomes "1,20€". Prices finer than a cent are rounded here, so a test that needs more
// places has to put its price into the cache directly.
std::string euro_text(double price)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f€", price);
    std::string text = buffer;
    text.replace(text.find('.'), 1, ",");
    return text;
}

class ProviderRegistryTest : public ::testing::Test
{
protected:
    ProviderRegistryTest()
    {
        // These three are process-wide: a cached price would keep Steam from being asked, and a
        // remembered request or 429 would add pauses or refusals that the test did not set up.
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        PublicJsonCache::shared().clear();
        // The timezone member has already set TZ, because members are constructed before this body
        // runs; tzset makes the C library take it up, so the times shown are in UTC.
        tzset();
        server.on("GET", STEAM_PATH).handle([this](const ReceivedRequest& request) { return steam_answer(request); });
    }
    // Clears the same state again, so that prices invented by one test can't reach tests outside
    // this fixture.
    ~ProviderRegistryTest() override
    {
        SteamPriceCache::shared().clear();
        SteamRateLimiter::shared().reset();
        PublicJsonCache::shared().clear();
    }

    // Answers one price request: a 429 beyond the limit, a price if steam_prices holds the name,
    // or a reply without a price. The time of the request is noted in each case, refused ones
    // included.
    Reply steam_answer(const ReceivedRequest& request)
    {
        std::string name;
        for (const auto& [key, value] : request.query) {
            if (key == "market_hash_name") {
                name = value;
            }
        }
        {
            // Requests are handled apart from the test's own code, so the list is guarded while it
            // grows.
            std::lock_guard lock(steam_mutex);
            steam_asked_at.push_back(clock.now());
        }
        // The counter moves only while a limit is set, because the left side is tested first. With
        // a limit of 4, calls one to four are answered and the fifth is the first to get a 429.
        if (rate_limit_at && ++steam_calls > *rate_limit_at) {
            return Reply(429, "Too Many Requests");
        }
        const auto found = steam_prices.find(name);
        if (found == steam_prices.end()) {
            // An unknown name is a successful HTTP reply that says success is false: no price, but
            // also no sign of a rate limit, so the registry goes on with the next name.
            return Reply(200, json {{"success", false}}.dump());
        }
        // The volume is the same for each name; 321 reappears below as sales_24h and feeds the
        // expected ratings.
        return Reply(200,
                     json {{"success", true}, {"lowest_price", euro_text(found->second)}, {"volume", "321"}}.dump());
    }

    // The names Steam was asked for, in order.
    std::vector<std::string> steam_requests() const
    {
        std::vector<std::string> names;
        for (const auto& request : server.requests_to(STEAM_PATH)) {
            for (const auto& [key, value] : request.query) {
                if (key == "market_hash_name") {
                    names.push_back(value);
                }
            }
        }
        return names;
    }

    // Registers a market without a depth query and returns it for filling. The reference is taken
    // before the unique_ptr is moved: ownership passes to the registry, but the object stays where
    // it is, so tests can go on changing its offers between scans.
    StandInMarket& add_market(const std::string& name)
    {
        auto market = std::make_unique<StandInMarket>(name, log);
        auto& added = *market;
        registry.register_provider(std::move(market));
        return added;
    }

    StandInDepthMarket& add_depth_market(const std::string& name)
    {
        auto market = std::make_unique<StandInDepthMarket>(name, log);
        auto& added = *market;
        registry.register_provider(std::move(market));
        return added;
    }

    // The nine markets in the scanner's order; those with a depth query can be asked
    // for named items.
    void add_all_markets()
    {
        // Six of the nine get a depth query. These are entered in both maps, as the same object,
        // so general offers can be set through markets and named offers through depth_markets.
        for (const auto& name : {"CSFloat", "Market CSGO", "Skinport", "DMarket", "Waxpeer", "White.Market",
                                 "ShadowPay", "SkinBaron", "SIH Market"}) {
            const std::string market = name;
            if (market == "Skinport" || market == "White.Market" || market == "SIH Market") {
                markets[market] = &add_market(market);
            } else {
                auto& added = add_depth_market(market);
                depth_markets[market] = &added;
                markets[market] = &added;
            }
        }
    }

    // Starting point for the tests: everything is enabled and the price limit of 1000 lies above
    // the dearest offer used here. Tests narrow it down to what they need.
    LiveFetchOptions options()
    {
        LiveFetchOptions live;
        live.maximum_price = 1000.0;
        live.enabled_markets = ALL_MARKETS;
        live.enabled_categories = ALL_CATEGORIES;
        return live;
    }

    // Writes SkinsTrack's cache file as if it had been saved age_seconds before NOW, which
    // supplies references without a key or a request.
    void write_skinstrack_cache(const json& references, double age_seconds)
    {
        data.write("skinstrack_steam_cache.json",
                   json {{"cached_at", NOW - age_seconds}, {"references", references}}.dump());
    }

    // The order of the members matters, as they are destroyed from the last to the first: the
    // registry goes before the client it was given and before the log its markets write to, and
    // the server outlives both.
    test::TempDataDir data;
    test::ScopedEnv timezone {"TZ", "UTC"};
    ManualClock clock {NOW};
    LoopbackServer server;
    test::ScopedEndpoint steam = server.serve_as("steam_community");
    test::ScopedEndpoint skinstrack = server.serve_as("skinstrack_api");
    std::map<std::string, double> steam_prices;
    // Steam answers 429 once it has been asked this many times.
    std::optional<int> rate_limit_at;
    // Counts across scans and is not reset with the caches, so a test that wants Steam to answer
    // again has to clear rate_limit_at.
    std::atomic<int> steam_calls {0};
    // When Steam was asked, by the clock seam.
    std::mutex steam_mutex;
    std::vector<double> steam_asked_at;
    std::vector<std::string> log;
    std::map<std::string, StandInMarket*> markets;
    std::map<std::string, StandInDepthMarket*> depth_markets;
    // Closed before the server goes, so that it need not wait for idle connections.
    HttpClient client;
    ProviderRegistry registry {client};
};

// Returns a pointer into the vector passed in, valid as long as that vector is, or nullptr when no
// such row exists. Tests for missing rows rely on the nullptr.
const MarketListing* listing_of(const std::vector<MarketListing>& listings, const std::string& market,
                                const std::string& name)
{
    for (const auto& listing : listings) {
        if (listing.marketplace == market && listing.name == name) {
            return &listing;
        }
    }
    return nullptr;
}

// Keeps the order of the listings, so comparing with ElementsAre checks the ranking as well as the
// selection.
std::vector<std::string> names_and_markets(const std::vector<MarketListing>& listings)
{
    std::vector<std::string> rows;
    for (const auto& listing : listings) {
        rows.push_back(listing.marketplace + " " + listing.name);
    }
    return rows;
}

TEST_F(ProviderRegistryTest, ChoosesForEveryMarketWhatItIsAskedFor)
{
    // One scan per row, judged solely by the log. A missing case selection and an empty one both
    // lead to general requests, and the number after x is the quantity each market is asked for.
    struct Case
    {
        const char* label;
        std::optional<std::set<std::string>> cases;
        std::set<std::string> exact_items;
        int quantity;
        bool keys;
        std::vector<std::string> expected;
    };
    // Market CSGO and Waxpeer are asked for depth if their key is stored and the batch is larger
    // than one; otherwise their general list is used. CSFloat, DMarket and SkinBaron are passed
    // the batch quantity, ShadowPay is asked with 1. Exact items are requested with 1 everywhere,
    // in a call of their own after the cases.
    const std::vector<Case> cases = {
        {"nothing selected",
         std::nullopt,
         {},
         5,
         true,
         {"CSFloat general", "Market CSGO general", "Skinport general", "DMarket general", "Waxpeer general",
          "White.Market general", "ShadowPay general", "SkinBaron general", "SIH Market general"}},
        {"an empty case selection asks for no depth",
         std::set<std::string> {},
         {},
         5,
         true,
         {"CSFloat general", "Market CSGO general", "Skinport general", "DMarket general", "Waxpeer general",
          "White.Market general", "ShadowPay general", "SkinBaron general", "SIH Market general"}},
        {"cases one at a time: the key markets keep their public lists",
         std::set<std::string> {CHROMA},
         {},
         1,
         true,
         {"CSFloat depth {Chroma 2 Case} x1", "Market CSGO general", "Skinport general",
          "DMarket depth {Chroma 2 Case} x1", "Waxpeer general", "White.Market general",
          "ShadowPay depth {Chroma 2 Case} x1", "SkinBaron depth {Chroma 2 Case} x1", "SIH Market general"}},
        {"a batch of cases with the private keys stored",
         std::set<std::string> {CHROMA},
         {},
         5,
         true,
         {"CSFloat depth {Chroma 2 Case} x5", "Market CSGO depth {Chroma 2 Case} x1", "Skinport general",
          "DMarket depth {Chroma 2 Case} x5", "Waxpeer depth {Chroma 2 Case} x1", "White.Market general",
          "ShadowPay depth {Chroma 2 Case} x1", "SkinBaron depth {Chroma 2 Case} x5", "SIH Market general"}},
        {"a batch of cases without the private keys",
         std::set<std::string> {CHROMA},
         {},
         5,
         false,
         {"CSFloat depth {Chroma 2 Case} x5", "Market CSGO general", "Skinport general",
          "DMarket depth {Chroma 2 Case} x5", "Waxpeer general", "White.Market general",
          "ShadowPay depth {Chroma 2 Case} x1", "SkinBaron depth {Chroma 2 Case} x5", "SIH Market general"}},
        {"exact items only: the per-item markets are asked for nothing else",
         std::nullopt,
         {REDLINE},
         5,
         true,
         {"CSFloat depth {AK-47 | Redline (Field-Tested)} x1", "Market CSGO general", "Skinport general",
          "DMarket depth {AK-47 | Redline (Field-Tested)} x1", "Waxpeer general", "White.Market general",
          "ShadowPay depth {AK-47 | Redline (Field-Tested)} x1", "SkinBaron depth {AK-47 | Redline (Field-Tested)} x1",
          "SIH Market general"}},
        {"cases and exact items",
         std::set<std::string> {CHROMA},
         {REDLINE},
         3,
         false,
         {"CSFloat depth {Chroma 2 Case} x3", "CSFloat depth {AK-47 | Redline (Field-Tested)} x1",
          "Market CSGO general", "Skinport general", "DMarket depth {Chroma 2 Case} x3",
          "DMarket depth {AK-47 | Redline (Field-Tested)} x1", "Waxpeer general", "White.Market general",
          "ShadowPay depth {Chroma 2 Case} x1", "ShadowPay depth {AK-47 | Redline (Field-Tested)} x1",
          "SkinBaron depth {Chroma 2 Case} x3", "SkinBaron depth {AK-47 | Redline (Field-Tested)} x1",
          "SIH Market general"}},
    };
    add_all_markets();
    // Each depth market holds the case, since an empty depth answer would add a general request to
    // the log. The exact item is left unknown on purpose: an empty answer for it brings no such
    // fallback.
    for (auto& [name, market] : depth_markets) {
        market->by_name[CHROMA] = {offer(name, CHROMA, 0.5, std::nullopt, 1, "exact")};
    }
    for (const auto& c : cases) {
        if (c.keys) {
            save_api_keys({{MARKET_CSGO_API_KEY, SecretString("csgo-key")}, {WAXPEER_API_KEY, SecretString("wax")}});
        } else {
            // Saving an empty set removes the keys of the previous row, which would otherwise
            // still count as stored.
            save_api_keys({});
        }
        log.clear();
        auto live = options();
        live.selected_cases = c.cases;
        live.selected_market_items = c.exact_items;
        live.case_batch_quantity = c.quantity;
        registry.fetch_live(live);
        EXPECT_THAT(log, ElementsAreArray(c.expected)) << c.label;
    }
}

TEST_F(ProviderRegistryTest, AFailingMarketCostsOnlyItsOwnOffers)
{
    add_all_markets();
    save_api_keys({{MARKET_CSGO_API_KEY, SecretString("csgo-key")}, {WAXPEER_API_KEY, SecretString("wax")}});
    // Two offers in each general list, so the candidate counts below tell where a market's offers
    // came from: 2 for the general list, 0 for a failure.
    for (auto& [name, market] : markets) {
        market->general = {offer(name, REDLINE, 4.0), offer(name, "P250 | Sand Dune (Field-Tested)", 0.05)};
    }
    // CSFloat finds no depth and quietly takes its general list.
    // Market CSGO's depth fails: a notice, then its public list.
    depth_markets["Market CSGO"]->failing = {CHROMA};
    // Skinport fails outright.
    markets["Skinport"]->general_error = "Skinport не ответил.";
    // DMarket's depth fails and so does the general list it falls back to.
    depth_markets["DMarket"]->failing = {CHROMA};
    markets["DMarket"]->general_error = "DMarket: неверная подпись.";
    // Waxpeer's depth is empty and the general list after it fails, twice.
    markets["Waxpeer"]->general_error = "Waxpeer вернул ошибку.";
    // ShadowPay's depth answers; SkinBaron's exact items fail after its depth answered.
    depth_markets["ShadowPay"]->by_name[CHROMA] = {offer("ShadowPay", CHROMA, 0.6, std::nullopt, 1, "exact")};
    // These two offers must stay although the later request for exact items throws.
    depth_markets["SkinBaron"]->by_name[CHROMA] = {offer("SkinBaron", CHROMA, 0.55, std::nullopt, 1, "exact"),
                                                   offer("SkinBaron", CHROMA, 0.57, std::nullopt, 1, "exact")};
    depth_markets["SkinBaron"]->failing = {REDLINE};

    // Cases and an exact item together, with a batch of 2, send the depth markets through both
    // kinds of request. Direct Steam is off, so the missing SkinsTrack key is reported as well,
    // after the messages of the markets.
    auto live = options();
    live.selected_cases = std::set<std::string> {CHROMA};
    live.selected_market_items = std::set<std::string> {REDLINE};
    live.case_batch_quantity = 2;
    live.use_manual_case_prices = false;
    live.use_direct_steam = false;
    registry.fetch_live(live);

    // DMarket is not asked for the exact item once its general list has failed too. Waxpeer's
    // general list is asked for twice: first as the fallback of the empty depth answer, then as
    // the market's ordinary public list, and each failure leaves its own message.
    EXPECT_THAT(log,
                ElementsAre("CSFloat depth {Chroma 2 Case} x2", "CSFloat general",
                            "CSFloat depth {AK-47 | Redline (Field-Tested)} x1", "Market CSGO depth {Chroma 2 Case} x1",
                            "Market CSGO general", "Skinport general", "DMarket depth {Chroma 2 Case} x2",
                            "DMarket general", "Waxpeer depth {Chroma 2 Case} x1", "Waxpeer general", "Waxpeer general",
                            "White.Market general", "ShadowPay depth {Chroma 2 Case} x1",
                            "ShadowPay depth {AK-47 | Redline (Field-Tested)} x1", "SkinBaron depth {Chroma 2 Case} x2",
                            "SkinBaron depth {AK-47 | Redline (Field-Tested)} x1", "SIH Market general"));
    EXPECT_THAT(
        registry.errors(),
        ElementsAre("Market CSGO depth: TimeoutError: no answer within 35 s from http://127.0.0.1/Market CSGO. "
                    "Использована публичная минимальная цена.",
                    "Skinport: MarketError: Skinport не ответил.",
                    "DMarket selected cases: TimeoutError: no answer within 35 s from http://127.0.0.1/DMarket. "
                    "Использована общая LIVE-выборка офферов.",
                    "DMarket: MarketError: DMarket: неверная подпись.",
                    "Waxpeer depth: MarketError: Waxpeer вернул ошибку.. Использована публичная минимальная цена.",
                    "Waxpeer: MarketError: Waxpeer вернул ошибку.",
                    "SkinBaron exact items: TimeoutError: no answer within 35 s from http://127.0.0.1/SkinBaron",
                    "Skinstrack: Нужен бесплатный API-ключ Skinstrack. Откройте Настройки → API."));
    EXPECT_EQ(registry.stats()["provider_candidates"].dump(),
              R"({"CSFloat":2,"Market CSGO":2,"Skinport":0,"DMarket":0,"Waxpeer":0,"White.Market":2,)"
              R"("ShadowPay":1,"SkinBaron":2,"SIH Market":2})");
    // 2 + 2 from CSFloat and Market CSGO, 2 from White.Market, 1 from ShadowPay, 2 from SkinBaron
    // and 2 from SIH Market.
    EXPECT_EQ(registry.stats()["market_candidates"], 11);
}

TEST_F(ProviderRegistryTest, SaysWhenTheKeyFileCannotBeRead)
{
    add_market("Skinport");
    auto live = options();
    live.enabled_markets = {"Skinport"};
    // With no key file written yet the scan has nothing to report: an absent file is the normal
    // state of a user without keys.
    registry.fetch_live(live);
    EXPECT_TRUE(registry.errors().empty());

    data.write(API_KEYS_FILE_NAME, "written by something else");
    // A file that is there but can't be read is a problem of its own, reported once, with the same
    // text that api_key_file_problem gives.
    registry.fetch_live(live);
    const auto problem = api_key_file_problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(registry.errors(), ElementsAre(problem->message()));
}

TEST_F(ProviderRegistryTest, QueriesTheFirstThirtyExactItemsAndFiltersByAllOfThem)
{
    add_depth_market("CSFloat");
    auto& skinport = add_market("Skinport");
    std::set<std::string> selected;
    // Counts down so that the general list arrives in the reverse of the order expected in the
    // query; the set puts the names in order again. The 35 names here and the one with the star
    // make 36.
    for (int index = 34; index >= 0; --index) {
        char name[64];
        std::snprintf(name, sizeof name, "P250 | Test %02d (Minimal Wear)", index);
        selected.insert(name);
        skinport.general.push_back(offer("Skinport", name, 1.0 + index));
    }
    // Code-point order puts the star after every ASCII name.
    selected.insert("★ Karambit | Doppler (Factory New)");
    skinport.general.push_back(offer("Skinport", "★ Karambit | Doppler (Factory New)", 800.0));

    auto live = options();
    // Two enabled markets have no provider. Each gets a message, in alphabetical order and not in
    // the order written here, because the names come from a set.
    live.enabled_markets = {"CSFloat", "Skinport", "Bitskins", "Aardvark Market"};
    live.selected_market_items = selected;
    const auto listings = registry.fetch_live(live);

    ASSERT_EQ(log.size(), 2U);
    std::set<std::string> first_thirty;
    for (int index = 0; index < 30; ++index) {
        char name[64];
        std::snprintf(name, sizeof name, "P250 | Test %02d (Minimal Wear)", index);
        first_thirty.insert(name);
    }
    // The 30 lowest names go into a single request. The numbers are padded to two digits so that
    // text order and number order agree.
    EXPECT_EQ(log[0], "CSFloat depth {" + joined(first_thirty) + "} x1");
    EXPECT_EQ(log[1], "Skinport general");
    EXPECT_THAT(registry.errors(),
                ElementsAre("Точечные API: за один проход запрашиваются первые 30 вариантов из 36. Публичные массовые "
                            "прайс-листы всё равно фильтруются по всему выбранному списку.",
                            "Aardvark Market: провайдер ещё не подключён к сканированию.",
                            "Bitskins: провайдер ещё не подключён к сканированию."));
    // Every selected item passes from the general list and is compared across markets,
    // without any reference price.
    ASSERT_EQ(listings.size(), 36U);
    for (const auto& listing : listings) {
        EXPECT_TRUE(listing.market_comparison) << listing.name;
        EXPECT_EQ(listing.source_type, "СРАВНЕНИЕ МАРКЕТОВ");
        // Each item is offered by one market and has no reference, so there is nothing to compare
        // it with: the Steam price stays 0 and the rating 1, but the row is shown all the same.
        EXPECT_EQ(listing.steam_price, 0.0);
        EXPECT_EQ(listing.rating, 1);
    }
    EXPECT_EQ(registry.stats()["selected_exact_items"], 36);
    EXPECT_EQ(registry.stats()["matched_exact_items"], 36);
    EXPECT_EQ(registry.stats()["price_mode"], "MARKET_COMPARE");
    EXPECT_EQ(registry.stats()["steam_requested"], 0);
}

TEST_F(ProviderRegistryTest, FiltersByCategoryStatTrakSelectionAndManualCasePrices)
{
    auto& skinport = add_market("Skinport");
    auto& white = add_market("White.Market");
    const std::string stattrak_awp = "StatTrak™ AWP | Asiimov (Field-Tested)";
    const std::string knife = "★ Karambit | Doppler (Factory New)";
    // Both markets offer the same seven items, so the counters can tell names from offers;
    // Skinport adds two StatTrak items below.
    for (auto* market : {&skinport, &white}) {
        const auto& name = market->name();
        market->general = {
            offer(name, REDLINE, 5.0),
            offer(name, "M4A4 | Howl (Field-Tested)", 900.0),
            offer(name, "Community Sticker Capsule 1", 1.0),
            offer(name, CHROMA, 0.9),
            offer(name, CLUTCH, 0.4),
            offer(name, "Fracture Case", 0.3),
            offer(name, knife, 500.0),
        };
    }
    skinport.general.push_back(offer("Skinport", stattrak_awp, 60.0));
    skinport.general.push_back(offer("Skinport", "StatTrak™ P90 | Asiimov (Field-Tested)", 6.0));

    auto live = options();
    live.enabled_markets = {"Skinport", "White.Market"};
    // Skins and cases. The capsule falls to this filter, and so does the knife, even though it is
    // selected by name.
    live.enabled_categories = std::set<std::string> {"Скины", "Кейсы"};
    // Drops the P90, but not the AWP: an item selected by its exact name passes although StatTrak
    // is switched off.
    live.include_stattrak = false;
    live.selected_cases = std::set<std::string> {CHROMA, CLUTCH};
    live.selected_market_items = std::set<std::string> {REDLINE, stattrak_awp, knife};
    // A price may be text with a decimal comma, read as 1.25. Zero stands for a price not filled
    // in, so Clutch Case is skipped and counted instead of being compared with 0.
    live.manual_case_prices = ordered_json {{CHROMA, "1,25"}, {CLUTCH, 0}};
    const auto listings = registry.fetch_live(live);

    EXPECT_THAT(
        names_and_markets(listings),
        ElementsAre("Skinport Chroma 2 Case", "White.Market Chroma 2 Case", "Skinport AK-47 | Redline (Field-Tested)",
                    "Skinport StatTrak™ AWP | Asiimov (Field-Tested)", "White.Market AK-47 | Redline (Field-Tested)"));
    const auto* chroma = listing_of(listings, "Skinport", CHROMA);
    ASSERT_NE(chroma, nullptr);
    EXPECT_EQ(chroma->steam_price, 1.25);
    EXPECT_EQ(chroma->reference_price, 1.25);
    EXPECT_EQ(chroma->source_type, "РУЧНАЯ ЦЕНА КЕЙСА");
    EXPECT_EQ(chroma->reference_age_minutes, -1);
    const auto& stats = registry.stats();
    EXPECT_EQ(stats["manual_case_matches"], 1);
    EXPECT_EQ(stats["manual_case_offers"], 2);
    // Offered by both markets, skipped once.
    EXPECT_EQ(stats["manual_case_skipped"], 1);
    // The knife's category is off, so it is no active exact item.
    EXPECT_EQ(stats["selected_exact_items"], 2);
    EXPECT_EQ(stats["matched_exact_items"], 2);
    // Counts rows of market and name, not distinct names: Chroma twice, Redline twice and the AWP
    // once. Clutch Case is already gone at this point.
    EXPECT_EQ(stats["unique_market_items"], 5);
    // All offers as received, before any filter: 7 + 7 + 2.
    EXPECT_EQ(stats["market_candidates"], 16);
    EXPECT_EQ(stats["steam_requested"], 0);
    EXPECT_EQ(stats["price_mode"], "MANUAL_CASES");
    EXPECT_THAT(registry.errors(),
                ElementsAre("Кейсы: пропущено без ручной Steam-цены: 1. Заполните цены в Настройки "
                            "→ Фильтр предметов → Выбрать кейсы."));
    EXPECT_TRUE(steam_requests().empty());

    // An empty case selection drops every case, priced or not.
    live.selected_cases = std::set<std::string> {};
    EXPECT_THAT(names_and_markets(registry.fetch_live(live)),
                ElementsAre("Skinport AK-47 | Redline (Field-Tested)",
                            "Skinport StatTrak™ AWP | Asiimov (Field-Tested)",
                            "White.Market AK-47 | Redline (Field-Tested)"));
    EXPECT_EQ(registry.stats()["manual_case_skipped"], 0);

    // Without categories nothing is filtered and nothing is priced by hand: every
    // selected item is compared across markets, Steam is asked for every other name.
    live.enabled_categories = std::nullopt;
    live.selected_cases = std::nullopt;
    steam_prices = {{CHROMA, 1.2}, {"M4A4 | Howl (Field-Tested)", 950.0}};
    const auto unfiltered = registry.fetch_live(live);
    EXPECT_EQ(registry.stats()["unique_market_items"], 16);
    EXPECT_EQ(registry.stats()["selected_exact_items"], 3);
    // Of the nine names three are selected and compared across markets; the other six are the
    // Howl, the capsule, three cases and the P90, which is back although StatTrak is still
    // switched off. Steam knows two of them, each offered by both markets, so four rows join the
    // five of the selected items.
    EXPECT_EQ(registry.stats()["steam_requested"], 6);
    EXPECT_THAT(names_and_markets(unfiltered),
                ::testing::UnorderedElementsAre(
                    "Skinport Chroma 2 Case", "White.Market Chroma 2 Case", "Skinport M4A4 | Howl (Field-Tested)",
                    "White.Market M4A4 | Howl (Field-Tested)", "Skinport AK-47 | Redline (Field-Tested)",
                    "White.Market AK-47 | Redline (Field-Tested)", "Skinport StatTrak™ AWP | Asiimov (Field-Tested)",
                    "Skinport ★ Karambit | Doppler (Factory New)", "White.Market ★ Karambit | Doppler (Factory New)"));
}

TEST_F(ProviderRegistryTest, AsksSteamForTheThirtyMostPromisingNamesWithinItsRateLimit)
{
    auto& skinport = add_market("Skinport");
    std::vector<std::string> names;
    for (int index = 0; index < 40; ++index) {
        char name[64];
        std::snprintf(name, sizeof name, "MP7 | Test %02d (Field-Tested)", index);
        names.push_back(name);
        // A deeper discount against the market's own reference for a higher index.
        skinport.general.push_back(offer("Skinport", name, 1.0, 1.0 + index * 0.01));
        steam_prices[name] = 1.0 + index * 0.01;
    }
    std::vector<std::string> progress;
    auto live = options();
    live.enabled_markets = {"Skinport"};
    // The stage, name and position of each step are noted as text: one step for the market and one
    // for each name Steam is asked for.
    live.on_progress = [&](const ScanProgress& step) {
        progress.push_back((step.stage == ScanProgress::Stage::market ? "market " : "steam ") + step.name + " "
                           + std::to_string(step.index) + "/" + std::to_string(step.total));
    };
    const auto listings = registry.fetch_live(live);

    std::vector<std::string> expected;
    // From 39 down to 10 are 30 names. The remaining ten, with the smallest discounts, are never
    // requested and end up as unconfirmed.
    for (int index = 39; index >= 10; --index) {
        expected.push_back(names[static_cast<std::size_t>(index)]);
    }
    EXPECT_EQ(steam_requests(), expected);
    // One second apart, and the 21st a minute after the first, since Steam allows no
    // more than 20 requests a minute.
    ASSERT_EQ(steam_asked_at.size(), 30U);
    for (std::size_t index = 0; index < 30; ++index) {
        // Requests 0 to 19 go out at seconds 0 to 19. Request 20 has to wait until second 60,
        // which is 40 + 20, and the last one goes out at 40 + 29 = 69, the total slept.
        EXPECT_DOUBLE_EQ(steam_asked_at[index] - NOW, index < 20 ? index : 40.0 + index) << index;
    }
    EXPECT_DOUBLE_EQ(clock.slept(), 69.0);
    ASSERT_EQ(listings.size(), 30U);
    for (std::size_t index = 0; index < listings.size(); ++index) {
        // The listings have the order of the requests, as both are ranked by the same discount
        // here.
        EXPECT_EQ(listings[index].name, expected[index]);
        EXPECT_TRUE(listings[index].steam_verified);
        EXPECT_EQ(listings[index].source_type, "Steam LIVE ✓");
        EXPECT_EQ(listings[index].sales_24h, 321);
        EXPECT_EQ(listings[index].updated_at, "22:14:29") << "after 69 seconds of pauses";
    }
    const auto& stats = registry.stats();
    EXPECT_EQ(stats["steam_requested"], 30);
    EXPECT_EQ(stats["steam_received"], 30);
    EXPECT_EQ(stats["steam_confirmed_names"], 30);
    EXPECT_EQ(stats["steam_unconfirmed_names"], 10);
    EXPECT_EQ(stats["steam_unconfirmed_offers"], 10);
    EXPECT_EQ(stats["price_mode"], "STEAM_LIVE");
    EXPECT_TRUE(registry.errors().empty()) << registry.errors().front();

    ASSERT_EQ(progress.size(), 31U);
    EXPECT_EQ(progress[0], "market Skinport 1/1");
    EXPECT_EQ(progress[1], "steam " + expected[0] + " 1/30");
    EXPECT_EQ(progress[30], "steam " + expected[29] + " 30/30");
}

TEST_F(ProviderRegistryTest, SteamRateLimitEndsTheSteamPhaseButNotTheScan)
{
    auto& skinport = add_market("Skinport");
    for (int index = 0; index < 8; ++index) {
        const std::string name = "Glock-18 | Test " + std::to_string(index) + " (Field-Tested)";
        // The reference falls with the index, from 2.0 to 1.3, so the names are asked for in the
        // order in which they are created.
        skinport.general.push_back(offer("Skinport", name, 1.0, 2.0 - index * 0.1));
        steam_prices[name] = 2.0 - index * 0.1;
    }
    rate_limit_at = 4;
    auto live = options();
    live.enabled_markets = {"Skinport", "DMarket"};
    const auto listings = registry.fetch_live(live);

    // Four answers and the 429. The three names after it are not tried, since further requests
    // would be refused too.
    EXPECT_EQ(steam_requests().size(), 5U);
    // Pauses before the second to the fifth name, none after the limit.
    EXPECT_DOUBLE_EQ(clock.slept(), 4.0);
    EXPECT_EQ(listings.size(), 4U);
    EXPECT_THAT(registry.errors(),
                ElementsAre("DMarket: провайдер ещё не подключён к сканированию.",
                            "Steam временно ограничил запросы. Повторите позже."));
    // The refused request counts as requested but not as received. Unconfirmed are four names: the
    // refused one and the three that were not tried.
    EXPECT_EQ(registry.stats()["steam_requested"], 5);
    EXPECT_EQ(registry.stats()["steam_received"], 4);
    EXPECT_EQ(registry.stats()["steam_unconfirmed_names"], 4);

    // The next scan within a minute asks Steam nothing; when no name gets a price,
    // the user is told Steam may be limiting.
    SteamPriceCache::shared().clear();
    server.clear_requests();
    clock.advance(30.0);
    EXPECT_TRUE(registry.fetch_live(live).empty());
    EXPECT_THAT(steam_requests(), IsEmpty());
    EXPECT_THAT(registry.errors(),
                ElementsAre("DMarket: провайдер ещё не подключён к сканированию.",
                            "Steam временно ограничил запросы. Повторите позже.",
                            "Steam не вернул ни одной цены. Возможен временный лимит Steam."));
    // Counted as requested although the server saw nothing: the limiter refuses the first name
    // before a request goes out, and the phase ends there.
    EXPECT_EQ(registry.stats()["steam_requested"], 1);
    EXPECT_EQ(registry.stats()["steam_received"], 0);
    EXPECT_EQ(registry.stats()["steam_unconfirmed_names"], 8);

    // A minute after the 429 Steam is asked again.
    clock.advance(30.0);
    rate_limit_at.reset();
    EXPECT_EQ(registry.fetch_live(live).size(), 8U);
    EXPECT_EQ(steam_requests().size(), 8U);
    EXPECT_THAT(registry.errors(), ElementsAre("DMarket: провайдер ещё не подключён к сканированию."));
}

TEST_F(ProviderRegistryTest, SteamPriceFarFromTheReferenceIsFlaggedOrRejected)
{
    struct Case
    {
        double steam;
        std::optional<double> reference;
        std::optional<std::string> label;
        double difference;
    };
    // The difference is measured against the Steam price: 10.60 against 10.00 is 6 % and gets a
    // warning, 10.80 is 8 % and the row is rejected, 10.20 is 2 % and passes. At 100 against 103
    // the 3 % still pass. Without a reference there is nothing to differ from, so the difference
    // is 0.
    const std::map<std::string, Case> cases = {
        {"AUG | Test 1 (Field-Tested)", {10.0, 10.60, "Steam LIVE ⚠ Δ6.0%", 6.0}},
        {"AUG | Test 2 (Field-Tested)", {10.0, 10.80, std::nullopt, 8.0}},
        {"AUG | Test 3 (Field-Tested)", {10.0, 10.20, "Steam LIVE ✓", 2.0}},
        {"AUG | Test 4 (Field-Tested)", {100.0, 103.0, "Steam LIVE ✓", 3.0}},
        {"AUG | Test 6 (Field-Tested)", {10.0, std::nullopt, "Steam LIVE ✓", 0.0}},
    };
    auto& skinport = add_market("Skinport");
    for (const auto& [name, c] : cases) {
        // Offered at 80 % of the Steam price, so the gap of 20 % is the same in each row and the
        // rating does not vary with the reference.
        skinport.general.push_back(offer("Skinport", name, c.steam * 0.8, c.reference));
        steam_prices[name] = c.steam;
    }
    auto live = options();
    live.enabled_markets = {"Skinport"};
    const auto listings = registry.fetch_live(live);

    for (const auto& [name, c] : cases) {
        const auto* listing = listing_of(listings, "Skinport", name);
        // A rejected name must give no row at all, not a row with a warning.
        if (!c.label) {
            EXPECT_EQ(listing, nullptr) << name;
            continue;
        }
        ASSERT_NE(listing, nullptr) << name;
        EXPECT_EQ(listing->source_type, *c.label) << name;
        EXPECT_NEAR(listing->reference_difference_percent, c.difference, 1e-9) << name;
        EXPECT_EQ(listing->steam_price, c.steam);
        EXPECT_EQ(listing->rating, 4) << "volume 321 and a 20 % gap";
    }
    const auto& stats = registry.stats();
    // The name with the warning is among the four confirmed ones as well; the rejected one is
    // counted apart.
    EXPECT_EQ(stats["steam_confirmed_names"], 4);
    EXPECT_EQ(stats["steam_warning_names"], 1);
    EXPECT_EQ(stats["steam_rejected_names"], 1);
    EXPECT_EQ(stats["steam_rejected_offers"], 1);
}

TEST_F(ProviderRegistryTest, WithoutDirectSteamTrustsOnlyFreshReferences)
{
    const std::string skinstrack_item = "USP-S | Cortex (Field-Tested)";
    const std::string borrowed_item = "FAMAS | Roll Cage (Field-Tested)";
    const std::string stale_item = "Tec-9 | Fuel Injector (Field-Tested)";
    const std::string undated_item = "MP9 | Hydra (Field-Tested)";
    const std::string unpriced_item = "SG 553 | Cyrex (Field-Tested)";
    // The cache is one hour old. The price of the skin is dated 20:05, which is 128 minutes before
    // 22:13 and is the age expected below; the age of the file is a separate figure, 60 minutes.
    // The case has no date and more decimals than the statistics keep.
    write_skinstrack_cache(
        {{skinstrack_item, {{"price", 5.0}, {"volume", 120}, {"updated_at", "2023-11-14T20:05:00Z"}}},
         {CHROMA, {{"price", 0.123456789}, {"volume", 9000}, {"updated_at", ""}}}},
        3600.0);
    auto& csfloat = add_market("CSFloat");
    auto& skinport = add_market("Skinport");
    auto& white = add_market("White.Market");
    // A market's own reference gives way to SkinsTrack's.
    skinport.general.push_back(offer("Skinport", skinstrack_item, 4.0, 9.0));
    // Skinport has no reference for this item; the other two markets do.
    skinport.general.push_back(offer("Skinport", borrowed_item, 2.0));
    csfloat.general.push_back(offer("CSFloat", borrowed_item, 2.5, 3.0));
    // The second market with a reference for this item. Skinport's offer has none of its own and
    // takes the middle of 3.0 and 5.0, which is 4.0, with both sources named; CSFloat's offer
    // keeps its own 3.0.
    auto white_offer = offer("White.Market", borrowed_item, 2.6, 5.0);
    white_offer.benchmark_source = "White.Market Steam";
    white.general.push_back(white_offer);
    auto stale = offer("Skinport", stale_item, 1.0, 2.0);
    // Read as the same time as "2023-11-13T21:00:00Z": a day and more than an hour old.
    stale.benchmark_updated_at = "2023-11-13t21:00:00z";
    skinport.general.push_back(stale);
    // A reference without a date can't be called stale, so it is used: the age is given as -1 and
    // the time shown is that of the scan.
    skinport.general.push_back(offer("Skinport", undated_item, 1.0, 1.5, 40));
    // No market and no cache has a reference for this one, so it gives no listing, and no error
    // either.
    skinport.general.push_back(offer("Skinport", unpriced_item, 1.0));

    auto live = options();
    live.enabled_markets = {"CSFloat", "Skinport", "White.Market"};
    live.use_direct_steam = false;
    const auto listings = registry.fetch_live(live);

    EXPECT_TRUE(steam_requests().empty());
    EXPECT_THAT(names_and_markets(listings),
                ElementsAre("Skinport " + borrowed_item, "CSFloat " + borrowed_item, "White.Market " + borrowed_item,
                            "Skinport " + undated_item, "Skinport " + skinstrack_item));
    const auto* skinstrack_listing = listing_of(listings, "Skinport", skinstrack_item);
    EXPECT_EQ(skinstrack_listing->steam_price, 5.0);
    EXPECT_EQ(skinstrack_listing->source_type, "REFERENCE: Skinstrack/Steam");
    EXPECT_EQ(skinstrack_listing->sales_24h, 120);
    EXPECT_EQ(skinstrack_listing->liquidity, "B");
    EXPECT_EQ(skinstrack_listing->updated_at, "14.11 20:05");
    EXPECT_EQ(skinstrack_listing->reference_age_minutes, 128);
    EXPECT_FALSE(skinstrack_listing->steam_verified);
    const auto* borrowed = listing_of(listings, "Skinport", borrowed_item);
    EXPECT_EQ(borrowed->steam_price, 4.0);
    EXPECT_EQ(borrowed->source_type, "REFERENCE: CSFloat+White.Market Steam");
    EXPECT_EQ(borrowed->sales_24h, 0);
    EXPECT_EQ(listing_of(listings, "CSFloat", borrowed_item)->source_type, "REFERENCE: CSFloat");
    const auto* undated = listing_of(listings, "Skinport", undated_item);
    EXPECT_EQ(undated->reference_age_minutes, -1);
    EXPECT_EQ(undated->updated_at, "22:13:20");
    EXPECT_EQ(undated->liquidity, "C");

    const auto& stats = registry.stats();
    EXPECT_EQ(stats["stale_reference_names"], 1);
    EXPECT_EQ(stats["stale_reference_offers"], 1);
    // Both entries of the cache are counted, but one matches an offer. The case is offered by no
    // market, and its price is still handed out for filling in by hand, rounded to 8 places.
    EXPECT_EQ(stats["skinstrack_items"], 2);
    EXPECT_EQ(stats["skinstrack_matches"], 1);
    EXPECT_EQ(stats["skinstrack_cache_minutes"], 60);
    EXPECT_EQ(stats["skinstrack_from_cache"], 1);
    EXPECT_EQ(stats["case_prices_for_manual_fill"].dump(), R"({"Chroma 2 Case":0.12345679})");
    EXPECT_EQ(stats["price_mode"], "MARKET_REFERENCE");
    EXPECT_TRUE(registry.errors().empty()) << registry.errors().front();
}

TEST_F(ProviderRegistryTest, WritesEveryStatisticInItsOrder)
{
    auto& skinport = add_market("Skinport");
    // Steam knows the skin but not the case, which gives 2 requested, 1 received and 1
    // unconfirmed. The case was offered without a reference, so it can't become a listing.
    skinport.general = {offer("Skinport", CHROMA, 0.5), offer("Skinport", "AWP | Atheris (Field-Tested)", 3.0, 4.0)};
    steam_prices = {{"AWP | Atheris (Field-Tested)", 4.0}};
    auto live = options();
    live.enabled_markets = {"Skinport"};
    live.use_manual_case_prices = false;
    registry.fetch_live(live);

    // Compared as text because the order of the keys is part of the result; comparing parsed
    // objects might hide a change of order. A new statistic has to be added here at its place.
    EXPECT_EQ(registry.stats().dump(),
              R"({"market_candidates":2,"provider_candidates":{"Skinport":2},"unique_market_items":2,)"
              R"("steam_requested":2,"steam_received":1,"steam_case_prices":{},)"
              R"("case_prices_for_manual_fill":{},"steam_confirmed_names":1,"steam_confirmed_offers":1,)"
              R"("steam_warning_names":0,"steam_rejected_names":0,"steam_rejected_offers":0,)"
              R"("steam_unconfirmed_names":1,"steam_unconfirmed_offers":1,"stale_reference_names":0,)"
              R"("stale_reference_offers":0,"comparisons":1,"sih_items":0,"sih_priced":0,"sih_candidates":0,)"
              R"("sih_steam_fields":0,"sih_references":0,"skinstrack_items":0,"skinstrack_matches":0,)"
              R"("skinstrack_cache_minutes":0,"skinstrack_from_cache":0,"manual_case_matches":0,)"
              R"("manual_case_offers":0,"manual_case_skipped":0,"selected_exact_items":0,)"
              R"("matched_exact_items":0,"market_comparison_offers":0,"batch_complete_offers":1,)"
              R"("batch_partial_offers":0,"batch_exact_offers":0,"batch_estimated_offers":1,)"
              R"("price_mode":"STEAM_LIVE"})");
    EXPECT_TRUE(registry.errors().empty()) << registry.errors().front();

    // A case priced by Steam goes into both case maps, rounded to 8 places.
    steam_prices[CHROMA] = 0.5;
    // The cached price differs from the 0.5 that Steam would now answer, so the result shows which
    // one was used. It goes in through the cache because the Steam reply carries just two
    // decimals.
    SteamPriceCache::shared().put(CHROMA, 0.123456784, 10);
    registry.fetch_live(live);
    EXPECT_EQ(registry.stats()["steam_case_prices"].dump(), R"({"Chroma 2 Case":0.12345678})");
    EXPECT_EQ(registry.stats()["case_prices_for_manual_fill"].dump(), R"({"Chroma 2 Case":0.12345678})");
}

TEST_F(ProviderRegistryTest, ExplainsWhyRowsAreMissing)
{
    auto& skinport = add_market("Skinport");
    skinport.general = {offer("Skinport", "Nova | Candy Apple (Field-Tested)", 0.2)};
    auto live = options();
    live.enabled_markets = {"Skinport"};

    // Selected items that no market offers.
    live.selected_market_items = std::set<std::string> {REDLINE};
    registry.fetch_live(live);
    EXPECT_THAT(registry.errors(),
                ElementsAre("Выбранные точные варианты сейчас не найдены в активных офферах подключённых маркетов."));

    // Only cases enabled: the exact-item advisory does not apply.
    live.enabled_categories = std::set<std::string> {"Кейсы"};
    // An empty selection, not a missing one. With cases as the single category it gives no
    // message; once skins are enabled again below, the same empty selection leads to the advice to
    // choose items.
    live.selected_market_items = std::set<std::string> {};
    registry.fetch_live(live);
    EXPECT_TRUE(registry.errors().empty());

    // Skins enabled but no exact item chosen.
    live.enabled_categories = ALL_CATEGORIES;
    registry.fetch_live(live);
    EXPECT_THAT(registry.errors(),
                ElementsAre("Для скинов, ножей и перчаток не выбрано ни одного точного варианта. "
                            "Откройте Настройки → Фильтр предметов."));

    // No reference at all without direct Steam.
    live.selected_market_items = std::nullopt;
    live.use_direct_steam = false;
    registry.fetch_live(live);
    EXPECT_THAT(registry.errors(),
                ElementsAre("Skinstrack: Нужен бесплатный API-ключ Skinstrack. Откройте Настройки → API.",
                            "Нет подтверждённой Steam/reference-цены. Добавьте бесплатный ключ Skinstrack в "
                            "Настройки → API или включите прямой Steam."));
}

TEST(ReferenceTimeShownTest, ShowsTheReferenceTimeInLocalTime)
{
    {
        // POSIX writes the offset with the sign reversed: MSK-3 is three hours ahead of UTC. The
        // inner block ends the change before the last tzset of the test.
        test::ScopedEnv timezone("TZ", "MSK-3");
        tzset();
        struct Case
        {
            const char* stamp;
            const char* shown;
        };
        // Stamps with a zone are converted: 14:05 UTC is 17:05 here, and 23:30 at -02:00 is 01:30
        // UTC the next day, so 04:30 on the 8th. Stamps without a zone are taken as local time,
        // and a bare date as midnight. Text that is no valid time, such as 30 February, is shown
        // as it stands, cut to 16 characters; the Cyrillic row shows that characters are counted,
        // not bytes.
        const std::vector<Case> cases = {
            {"2024-03-07T14:05:00Z", "07.03 17:05"},
            {"2024-03-07t14:05:00z", "07.03 17:05"},
            {"2024-03-07T14:05:00.123456+00:00", "07.03 17:05"},
            {"2024-03-07T23:30:00-02:00", "08.03 04:30"},
            {"2024-03-07T14:05:00", "07.03 14:05"},
            {"2024-03-07 14:05", "07.03 14:05"},
            {"2024-03-07", "07.03 00:00"},
            {"  2024-12-31T21:00:00Z ", "01.01 00:00"},
            {"2024-02-30T10:00:00Z", "2024-02-30T10:00"},
            {"вчера около полудня по Москве", "вчера около полу"},
            {"1700000000", "1700000000"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(reference_time_shown(c.stamp), c.shown) << c.stamp;
        }
    }
    // Runs after the scoped variable is gone, so that the C library drops the Moscow offset it
    // read above and later tests don't inherit it.
    tzset();
}

} // namespace
} // namespace vintrel
