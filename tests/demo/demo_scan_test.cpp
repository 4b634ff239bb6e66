/*
 * Runs the demo markets end to end. The server program is started as a child process and stopped
 * with signals, an in-process DemoMarket is asked for answers directly, and the command-line
 * scanner is run against it. What ties them together is an endpoints file, which maps service ids
 * to local base addresses; the scanner finds it through VINTREL_ENDPOINTS. The scan fixture
 * therefore writes that file, the settings and the keys before a test body launches the scanner.
 * The result is then compared with the planted bargains, so the demo data and the engine have to
 * agree.
 */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo/demo_market.h"
#include "engine/models.h"
#include "shell/endpoints.h"
#include "net/http_client.h"
#include "shell/app_paths.h"
#include "storage/api_key_store.h"
#include "support/test_environment.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn below takes it to hand the child the
// test's own environment.
extern char** environ;

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using demo::DemoMarket;
using nlohmann::json;
using ::testing::ElementsAre;

// Builds the argument array posix_spawn expects. The pointers lead into the strings of words, so
// words must outlive the result and stay unchanged while it is in use. It is taken by non-const
// reference because the array needs writable char pointers.
std::vector<char*> argv_of(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // The array carries no length; the null pointer is what ends it.
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end with the test's environment; output goes through files.
test::ProgramOutcome run(const fs::path& folder, std::vector<std::string> words)
{
    return test::run_program(folder, std::move(words));
}

// Starts a fresh server for each stop signal and talks to it through a pipe on its standard
// output. It is spawned by hand because the test must act while the server is still running,
// whereas run returns only after the program has ended.
TEST(DemoServerProcess, ReportsItsPortWritesTheEndpointsAndStopsOnSignals)
{
    test::TempDataDir data;
    const fs::path endpoints_file = data.root() / "endpoints.json";
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop_signal);
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, so the ready line arrives
        // here instead of on the terminal.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        std::vector<std::string> words = {VINTREL_DEMO_SERVER_PATH, "--endpoints-file", endpoints_file.string()};
        auto argv = argv_of(words);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end. While it stayed open, a child that
        // died before printing would leave fgets waiting forever instead of seeing end of file.
        close(pipe_ends[1]);

        FILE* out = fdopen(pipe_ends[0], "r");
        char line[64] = {};
        const bool got_line = std::fgets(line, sizeof line, out) != nullptr;
        int port = 0;
        // A line such as "ready 40123" fills one field and sets port to 40123. Anything else
        // leaves ready false and skips the endpoint checks, but the child is still stopped and
        // reaped below.
        const bool ready = got_line && std::sscanf(line, "ready %d", &port) == 1;
        EXPECT_TRUE(ready) << line;

        if (ready) {
            // The server writes the file before it prints the ready line, so it is complete by
            // now. An unreadable file is parsed as JSON null and fails the object check rather
            // than throwing.
            const auto endpoints = json::parse(read_file(endpoints_file).value_or("null"));
            ASSERT_TRUE(endpoints.is_object());
            const auto& known = Endpoints::service_ids();
            for (const auto* service : {"market_csgo_api", "skinport_api", "csfloat_api", "dmarket_api",
                                        "skinbaron_api", "waxpeer_api", "white_market_api", "shadowpay_api", "sih_api",
                                        "skinstrack_api", "steam_community", "ecb", "coinbase"}) {
                // An id the application does not know would leave that service on no demo address,
                // so the names are checked against its own list as well as in the file.
                EXPECT_NE(std::find(known.begin(), known.end(), service), known.end()) << service;
                // A missing service reads as an empty string, which fails the prefix check with
                // the service's name in the message.
                EXPECT_THAT(endpoints.value(service, std::string()),
                            ::testing::StartsWith("http://127.0.0.1:" + std::to_string(port) + "/"))
                    << service;
            }
            // The server answers while it runs.
            HttpClient client;
            EXPECT_EQ(client.get(endpoints["ecb"].get<std::string>() + "/stats/eurofxref/eurofxref-daily.xml").status,
                      200);
        }
        // The server blocks both signals and takes them with sigwait, so it leaves main normally.
        kill(pid, stop_signal);
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        std::fclose(out);
        // A process killed by the signal itself would not count as exited, so this tells an
        // orderly stop with status 0 from a sudden death.
        EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
    }
}

// The holder keeps its port bound for the whole test, so the second server's DemoMarket
// constructor throws. That happens before the ready line is printed, hence the empty output and
// status 1.
TEST(DemoServerProcess, BusyPortIsAFailureNotAHang)
{
    test::TempDataDir data;
    const DemoMarket holder;
    const auto outcome = run(data.root(), {VINTREL_DEMO_SERVER_PATH, "--port", std::to_string(holder.port())});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, ::testing::HasSubstr("cannot listen"));
    EXPECT_EQ(outcome.out, "");
}

// Requests without their key, and DMarket's with a signature that does not fit, are
// refused as the real services refuse them.
TEST(DemoMarketTest, KeyedServicesRefuseRequestsWithoutAValidKey)
{
    const DemoMarket market;
    const auto endpoints = market.endpoints();
    const auto url
        = [&](const char* service, const char* path) { return endpoints[service].get<std::string>() + path; };
    HttpClient client;
    // The requests are sent while this list is built. Keys travel differently per service: some
    // are left out, ShadowPay gets a bearer header with no token and SkinBaron an empty key in the
    // body. DMarket gets a signature of the right length, 128 hex digits for 64 bytes, but made of
    // zeros.
    const std::vector<std::pair<std::string, HttpResponse>> answers = {
        {"CSFloat", client.get(url("csfloat_api", "/api/v1/listings"), {{"limit", "50"}})},
        {"Market CSGO depth",
         client.get(url("market_csgo_api", "/api/v2/search-list-items-by-hash-name-all"),
                    {{"list_hash_name[]", "Clutch Case"}})},
        {"DMarket",
         client.get(url("dmarket_api", "/marketplace-api/v2/offers?gameId=a8db"), {},
                    {{"X-Api-Key", "b61c7c30922513cfe299c23ed467127486257e65851f1acb6ff64dda27061782"},
                     {"X-Sign-Date", "1715000000"},
                     {"X-Request-Sign", "dmar ed25519 " + std::string(128, '0')}})},
        {"Waxpeer depth",
         client.post_json(url("waxpeer_api", "/v1/mass-info"), R"({"name":["Clutch Case"]})", {{"game", "csgo"}})},
        {"ShadowPay", client.get(url("shadowpay_api", "/api/v2/merchant/items"), {}, {{"Authorization", "Bearer "}})},
        {"SkinBaron", client.post_json(url("skinbaron_api", "/GetPriceList"), R"({"apikey":"","appId":730})")},
        {"SIH Market", client.get(url("sih_api", "/api/v1/get-items"))},
        {"Skinstrack", client.get(url("skinstrack_api", "/v2/free/items"))},
    };
    for (const auto& [service, answer] : answers) {
        EXPECT_EQ(answer.status, 401) << service;
    }
    // The public lists need no key.
    EXPECT_EQ(client.get(url("market_csgo_api", "/api/v2/prices/EUR.json")).status, 200);
    EXPECT_EQ(client.get(url("skinport_api", "/v1/items"), {}, {{"Accept-Encoding", "br"}}).status, 200);
    // Thousands of real names per market, not a handful.
    for (const auto* name : {"CSFloat", "Market CSGO", "Skinport", "DMarket", "Waxpeer", "White.Market", "ShadowPay",
                             "SkinBaron", "SIH Market"}) {
        EXPECT_GT(market.listed_names(name), 2000U) << name;
    }
}

// The real vintrel-cli scans the demo markets with the demo settings and keys.
class DemoScanTest : public ::testing::Test
{
protected:
    // Members are ready before this body runs, so the market already has its port when the
    // endpoints file is written.
    DemoScanTest()
    {
        market.write_endpoints_file(data.root() / "endpoints.json");
        data.write("settings.json", demo::demo_settings().dump());
        ApiKeys keys;
        for (const auto& [service, key] : demo::demo_api_keys()) {
            keys.emplace(service, SecretString(key));
        }
        save_api_keys(keys);
    }

    // Declared first because the initializer of endpoints below reads its root, and members are
    // initialized in declaration order. It is also destroyed last, after the market has stopped.
    test::TempDataDir data;
    DemoMarket market;
    test::ScopedEnv endpoints {"VINTREL_ENDPOINTS", (data.root() / "endpoints.json").string()};
};

// Slow: the Steam phase pauses a real second between its thirty names.
TEST_F(DemoScanTest, DefaultScanListsThePlantedBargainsInTheEngineOrder)
{
    const auto result = run(data.root(), {VINTREL_CLI_PATH, "scan", "--format", "json", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Neither the result nor the diagnostics may reveal a key, even when the scan succeeds.
    for (const auto& [service, key] : demo::demo_api_keys()) {
        EXPECT_EQ(result.out.find(key), std::string::npos) << service;
        EXPECT_EQ(result.err.find(key), std::string::npos) << service;
    }
    const auto scan = json::parse(result.out);
    ASSERT_TRUE(scan.is_object());
    const auto& listings = scan["listings"];
    ASSERT_TRUE(listings.is_array());
    // An empty list would let the row checks below pass without testing anything.
    ASSERT_FALSE(listings.empty());

    // Pairs of market and item name; several rows for the same pair count once.
    std::set<std::pair<std::string, std::string>> shown;
    // Empty until the first row has been seen, since that row has nothing to be compared with.
    std::optional<std::tuple<double, bool, double>> previous;
    for (const auto& row : listings) {
        for (const auto& field : market_listing_field_names()) {
            EXPECT_TRUE(row.contains(field)) << field;
        }
        const auto name = row.value("name", std::string());
        SCOPED_TRACE(name + " on " + row.value("marketplace", std::string()));
        shown.emplace(row["marketplace"], name);
        // The default minimum ROI is 0 %.
        EXPECT_GE(row["net_margin"].get<double>(), 0.0);
        EXPECT_GT(row["net_profit"].get<double>(), 0.0);
        EXPECT_EQ(row["category"], "Кейсы");
        EXPECT_FALSE(row["market_comparison"].get<bool>());
        EXPECT_TRUE(row["steam_verified"].get<bool>());
        EXPECT_THAT(row["source_type"].get<std::string>(), ::testing::StartsWith("Steam LIVE"));
        EXPECT_EQ(row["batch_target_quantity"], 100);
        EXPECT_LE(row["batch_average_buy_price"].get<double>(), 500.0);
        // Highest ROI first; at equal ROI a complete batch, then the larger batch profit.
        const std::tuple<double, bool, double> key {row["net_margin"], row["batch_complete"], row["batch_net_profit"]};
        if (previous) {
            EXPECT_GE(*previous, key);
        }
        previous = key;
    }
    std::set<std::pair<std::string, std::string>> planted;
    for (const auto& deal : demo::demo_deals()) {
        planted.emplace(deal.market, deal.name);
    }
    // Equality works both ways: a bargain the scan missed fails, and so does an ordinary offer
    // that turned out profitable.
    EXPECT_EQ(shown, planted);

    // Skins, knives and gloves wait for an exact selection; nothing else went wrong.
    EXPECT_THAT(scan["errors"],
                ElementsAre("Для скинов, ножей и перчаток не выбрано ни одного точного варианта. "
                            "Откройте Настройки → Фильтр предметов."));
    const auto& stats = scan["stats"];
    for (const auto* key : {"market_candidates", "unique_market_items", "steam_confirmed_names", "comparisons",
                            "skinstrack_items", "skinstrack_matches", "batch_exact_offers", "batch_estimated_offers"}) {
        // A missing counter reads as 0 and fails like one that stayed at zero.
        EXPECT_GT(stats.value(key, 0), 0) << key;
    }
    for (const auto* name : {"CSFloat", "Market CSGO", "Skinport", "DMarket", "Waxpeer", "White.Market", "ShadowPay",
                             "SkinBaron", "SIH Market"}) {
        // A market without a bargain in the list must still have delivered candidates, which the
        // listings alone would not show.
        EXPECT_GT(stats["provider_candidates"].value(name, 0), 0) << name;
    }
    // Requested and received must match, so no name lost its live price on the way.
    EXPECT_EQ(stats["steam_requested"], 30);
    EXPECT_EQ(stats["steam_received"], 30);
    EXPECT_EQ(stats["steam_rejected_names"], 0);
    EXPECT_EQ(stats["price_mode"], "STEAM_LIVE");
}

} // namespace
} // namespace vintrel
