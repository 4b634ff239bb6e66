/*
 * Runs the built vintrel-cli as a child process and judges it from outside: by exit status,
 * standard output, standard error and the files it leaves behind. The fixture gives each test its
 * own data folder and loopback server. Where requests are expected, a test first points the
 * services at that server, then stores settings and registers answers, and starts the program
 * last. Test and child share one environment, so a key saved by either is visible to the other.
 * Status 0 means the command ran, 1 that it failed, 2 that its arguments were refused, and a stop
 * by signal gives 128 plus the signal number.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/display_currency.h"
#include "shell/app_paths.h"
#include "shell/i18n.h"
#include "storage/api_key_store.h"
#include "storage/user_secret.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

using Outcome = test::ProgramOutcome;

// Runs vintrel-cli with the test's environment, feeding `input` on standard input.
Outcome run_cli(const test::TempDataDir& data, const std::vector<std::string>& arguments, const std::string& input = {})
{
    // The program path comes first, as argv[0], and the arguments follow in the order given. Calls
    // share the one "io" folder, so they must run one after another; a test that starts programs
    // in parallel has to give each its own folder.
    std::vector<std::string> words = {VINTREL_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return test::run_program(data.root() / "io", std::move(words), input);
}

// GoogleTest builds a new fixture object for each test, so stored keys, settings, caches and
// recorded requests do not carry over from one test to the next.
class CliProcessTest : public ::testing::Test
{
protected:
    // Points every service id the scan may use at the loopback server.
    void serve_endpoints()
    {
        // Maps each service id to the same base URL. The services therefore differ at the server
        // only by request path, which is why the tests register and count requests by path.
        json endpoints = json::object();
        for (const auto* service : {"market_csgo_api", "skinport_api", "sih_api", "csfloat_api", "steam_community",
                                    "skinstrack_api", "ecb", "coinbase"}) {
            endpoints[service] = server.base_url();
        }
        // The file sits beside the data directory, not in it, and the child finds it through the
        // environment variable. This must happen before the program starts, because a running
        // process does not see later changes to its parent's environment.
        const auto file = data.root() / "endpoints.json";
        write_file_atomically(file, endpoints.dump());
        endpoints_env.emplace("VINTREL_ENDPOINTS", file.string());
    }

    test::TempDataDir data;
    test::LoopbackServer server;
    // Empty until serve_endpoints fills it. Being declared last it is destroyed first, so the
    // override ends before the server and the folder holding the endpoints file go away.
    std::optional<test::ScopedEnv> endpoints_env;
};

// Two cases priced against the user's manual prices on Market CSGO, while Skinport
// fails: no Steam request, so the real clock costs nothing.
const ordered_json CASE_SETTINGS = {
    {"display_currency", "RUB"},
    {"enabled_markets", {"Market CSGO", "Skinport"}},
    {"enabled_categories", {"Кейсы"}},
    {"selected_cases", {"Clutch Case", "Kilowatt Case"}},
    {"manual_case_prices", {{"Clutch Case", 1.0}, {"Kilowatt Case", 0.5}}},
    {"case_batch_quantity", 5},
    {"minimum_profit", -100.0},
    {"maximum_price", 500.0},
};

// One market answers and the other fails with 503. The scan still counts as a success: status 0,
// two listings and one error, with the failure reported in the JSON and on standard error.
TEST_F(CliProcessTest, JsonScanGivesListingsErrorsAndStats)
{
    serve_endpoints();
    data.write("settings.json", CASE_SETTINGS.dump());
    server.on("GET", "/api/v2/prices/EUR.json").respond(200, test::fixture("scan/market_csgo_prices.json"));
    server.on("GET", "/v1/items").respond(503, "busy");
    // Taken before the run, so the comparison at the end shows whether --batch 1 leaked into the
    // stored file, which holds 5.
    const auto settings_before = read_file(data.data_dir() / "settings.json");

    const auto result = run_cli(data, {"scan", "--format", "json", "--quiet", "--batch", "1"});

    ASSERT_EQ(result.status, 0) << result.err;
    const auto parsed = ordered_json::parse(result.out);
    // The size has to be asserted before indexing: parsed is const, and reading a missing array
    // element of a const json value is undefined behaviour, not a test failure.
    ASSERT_EQ(parsed["listings"].size(), 2u) << result.out;
    EXPECT_EQ(parsed["listings"][0]["name"], "Clutch Case") << "the higher ROI first";
    EXPECT_EQ(parsed["listings"][0]["marketplace"], "Market CSGO");
    EXPECT_EQ(parsed["listings"][0]["steam_price"], 1.0);
    EXPECT_EQ(parsed["listings"][0]["batch_target_quantity"], 1) << "--batch replaces the stored 5";
    EXPECT_EQ(parsed["listings"][1]["name"], "Kilowatt Case");
    ASSERT_EQ(parsed["errors"].size(), 1u);
    // These settings name no language, so the text in the JSON is expected word for word on
    // standard error. With another stored language the two differ, as the next test shows.
    const auto error = parsed["errors"][0].get<std::string>();
    EXPECT_NE(error.find("Skinport"), std::string::npos) << error;
    EXPECT_NE(result.err.find(error), std::string::npos) << "market errors go to standard error too";
    EXPECT_EQ(parsed["stats"]["manual_case_matches"], 2) << parsed["stats"].dump();
    // Both cases have a manual price, which gives the two manual matches above and leaves nothing
    // to ask Steam for.
    EXPECT_TRUE(server.requests_to("/market/priceoverview/").empty());
    EXPECT_EQ(read_file(data.data_dir() / "settings.json"), settings_before) << "overrides are never saved";
}

// The same error is wanted in two forms: the engine's Russian text in the JSON, for programs to
// read, and its English translation on standard error, for the person at the terminal.
TEST_F(CliProcessTest, ErrorLinesFollowTheStoredLanguageWhileJsonKeepsTheEnginesText)
{
    serve_endpoints();
    ordered_json settings = CASE_SETTINGS;
    settings["language"] = "en";
    data.write("settings.json", settings.dump());
    server.on("GET", "/api/v2/prices/EUR.json").respond(200, test::fixture("scan/market_csgo_prices.json"));
    // Status 200 with a body that is not JSON, so the error comes from reading the answer and not
    // from the HTTP status.
    server.on("GET", "/v1/items").respond(200, "<html>busy</html>");

    const auto result = run_cli(data, {"scan", "--format", "json", "--quiet"});

    ASSERT_EQ(result.status, 0) << result.err;
    const auto parsed = ordered_json::parse(result.out);
    ASSERT_EQ(parsed["errors"].size(), 1u) << result.out;
    const auto error = parsed["errors"][0].get<std::string>();
    const auto english = vintrel::tr(error, "en");
    // Stops here if the text has no translation. With both strings equal, the two checks below
    // would demand that the same text be present and absent.
    ASSERT_NE(english, error) << "the engine writes its messages in Russian: " << error;
    EXPECT_NE(result.err.find(english), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(error), std::string::npos) << result.err;
}

// The rate request fails with 502, so the table cannot be shown in the stored RUB. The scan still
// succeeds, prints euro amounts and says so once on standard error.
TEST_F(CliProcessTest, TableFallsBackToEurosWithoutADisplayRate)
{
    serve_endpoints();
    data.write("settings.json", CASE_SETTINGS.dump());
    server.on("GET", "/api/v2/prices/EUR.json").respond(200, test::fixture("scan/market_csgo_prices.json"));
    server.on("GET", "/v1/items").respond(503, "busy");
    server.on("GET", "/v2/exchange-rates").respond(502, "");
    const auto output = data.root() / "result.txt";

    // --min-roi 0 replaces the stored minimum of -100, which had let the loss on Kilowatt Case
    // through. No --format is given, so this also covers the table as the default form.
    const auto result = run_cli(data, {"scan", "--output", output.string(), "--min-roi", "0"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << "the table went to the file";
    const auto table = read_file(output).value_or("");
    EXPECT_NE(table.find("Clutch Case"), std::string::npos) << table;
    EXPECT_EQ(table.find("Kilowatt Case"), std::string::npos) << "a loss is below --min-roi 0";
    EXPECT_NE(table.find(" €"), std::string::npos);
    const auto note = result.err.find("shown in euros");
    EXPECT_NE(note, std::string::npos) << result.err;
    // The second search starts one character after the first hit, so it finds only a repeat. If
    // there was no first hit, npos + 1 wraps to 0 and the whole text is searched again, which
    // finds nothing either, so just the check above fails.
    EXPECT_EQ(result.err.find("shown in euros", note + 1), std::string::npos) << "said once";
}

// Ctrl-C, or a termination signal, while the markets hold their answers: the scan's
// transfers end, the stop is said in one line and nothing is written, neither on
// standard output nor in the output file, and the status is a shell's for the signal.
TEST_F(CliProcessTest, ASignalStopsAScanWithoutWritingAnything)
{
    serve_endpoints();
    data.write("settings.json", CASE_SETTINGS.dump());
    const auto held = test::fixture("scan/market_csgo_prices.json");
    // Both answers must be held longer than the ten seconds allowed to finish below. Otherwise a
    // scan that ignored the signal could complete by itself and look as if it had stopped.
    server.on("GET", "/api/v2/prices/EUR.json").delay(30).respond(200, held);
    server.on("GET", "/v1/items").delay(30).respond_json(json::array());

    // The expected status is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
    // and gives 143. One case writes to standard output and the other to a file, so both ways of
    // output are seen to stay empty.
    struct Case
    {
        int signal_number;
        int status;
        bool to_file;
    };
    for (const auto& c : {Case {SIGINT, 130, false}, Case {SIGTERM, 143, true}}) {
        SCOPED_TRACE(c.signal_number);
        // Without this the second case would find the first one's request still recorded, skip the
        // wait and send its signal before its own scan had started a transfer.
        server.clear_requests();
        const auto output = data.root() / "result.json";
        std::vector<std::string> words = {VINTREL_CLI_PATH, "scan", "--format", "json", "--quiet"};
        if (c.to_file) {
            words.insert(words.end(), {"--output", output.string()});
        }
        test::RunningProgram scan(data.root() / "io", words);
        // Must hold before kill is called: a pid of 0 or below does not name one process but a
        // process group, or every process the user may signal, the test runner included.
        ASSERT_GT(scan.pid(), 0);
        // Liveness bound only: the program starts slowly under the sanitizers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the request has arrived, so that the signal lands during a transfer and not
        // while the program is still starting up.
        while (server.requests_to("/api/v2/prices/EUR.json").empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The loop ends on a request or on the deadline; this tells the two apart.
        ASSERT_FALSE(server.requests_to("/api/v2/prices/EUR.json").empty()) << "the scan never asked Market CSGO";

        ASSERT_EQ(::kill(scan.pid(), c.signal_number), 0);
        // Long before the held answers would come; the bound only keeps a hang from
        // stalling the suite.
        const auto result = scan.finish(10.0);

        ASSERT_TRUE(result.has_value()) << "still running 10 s after the signal";
        EXPECT_EQ(result->status, c.status) << result->err;
        // Compares all of standard error, so a market error or a second message after the
        // interrupted transfers would fail the test too.
        EXPECT_EQ(result->err, "RuntimeError: Сканирование остановлено.\n");
        EXPECT_TRUE(result->out.empty()) << result->out;
        EXPECT_FALSE(fs::exists(output));
        // Looks at the folder the output file would be in, without descending. A temporary file is
        // caught if its name contains "result", whatever is added before or after it.
        for (const auto& entry : fs::directory_iterator(data.root())) {
            EXPECT_EQ(entry.path().filename().string().find("result"), std::string::npos)
                << "no temporary file left: " << entry.path();
        }
    }
}

TEST_F(CliProcessTest, FailedScanAndUnwritableSettingsExitWithOne)
{
    // A file where the data directory should be: the default settings cannot be written.
    data.write("blocker", "");
    // The path leads through "blocker", a regular file, so creating the directory fails for any
    // user. Removing write permission instead would not stop a test run by root.
    test::ScopedEnv data_dir("VINTREL_DATA_DIR", (data.data_dir() / "blocker" / "data").string());

    for (const auto& arguments : std::vector<std::vector<std::string>> {{"scan", "--quiet"}, {"settings", "show"}}) {
        const auto result = run_cli(data, arguments);
        EXPECT_EQ(result.status, 1) << arguments[0];
        // rfind with position 0 can match only at the start, so this reads as "begins with". The
        // same idiom is used for the version text below.
        EXPECT_EQ(result.err.rfind("SystemError: ", 0), 0u) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

// Covers a missing command, an unknown command, a bad choice, numbers out of range, text that is
// no plain finite number, and subcommands with missing parts. All must be refused while the
// arguments are read.
TEST_F(CliProcessTest, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"scan", "--format", "xml"},
        {"scan", "--min-roi", "500"},
        {"scan", "--batch", "0"},
        {"scan", "--budget", "-1"},
        {"scan", "--max-price", "cheap"},
        // NaN passes every comparison: it would switch the filters off.
        {"scan", "--max-price", "nan"},
        {"scan", "--min-roi", "NaN"},
        {"scan", "--min-roi", "-nan"},
        {"scan", "--budget", "nan"},
        {"scan", "--budget", "inf"},
        {"scan", "--max-price", "1e999"},
        {"scan", "--max-price", "0x10"},
        {"keys"},
        {"keys", "set"},
    };
    for (const auto& arguments : cases) {
        const auto result = run_cli(data, arguments);
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // separate label.
        EXPECT_EQ(result.status, 2) << (arguments.empty() ? "no arguments" : arguments.back()) << "\n" << result.err;
        EXPECT_FALSE(result.err.empty());
    }
    // This test stores no settings itself, so a settings.json here would mean that some run went
    // past its arguments and wrote the defaults.
    EXPECT_FALSE(fs::exists(data.data_dir() / "settings.json")) << "nothing runs after a usage error";

    const auto version = run_cli(data, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vintrel-cli ", 0), 0u) << version.out;
}

// Follows one key through set, list, a refused blank input and remove. The outcomes are kept, so
// that both streams of all four can be searched for the secret at the end.
TEST_F(CliProcessTest, KeysAreStoredListedAndRemovedWithoutBeingShown)
{
    const std::string secret = "cli-secret-7f3a9";
    // The key goes in on standard input, with two spaces on each side and a line end. Reading it
    // back in the test process shows that exactly the inner text was stored.
    const auto set = run_cli(data, {"keys", "set", "Market CSGO Private Key"}, "  " + secret + "  \n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(get_api_key(MARKET_CSGO_API_KEY), secret) << "stored trimmed";

    const auto listed = run_cli(data, {"keys", "list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("Market CSGO Private Key: stored"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("CSFloat: not stored"), std::string::npos) << listed.out;

    // Three spaces and a line end trim down to nothing. That is a failure with status 1 and not a
    // request to remove, so the earlier key must still be there.
    const auto empty = run_cli(data, {"keys", "set", "Market CSGO Private Key"}, "   \n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(get_api_key(MARKET_CSGO_API_KEY), secret) << "an empty input removes nothing";

    const auto removed = run_cli(data, {"keys", "remove", "Market CSGO Private Key"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(get_api_key(MARKET_CSGO_API_KEY).empty());
    EXPECT_NE(run_cli(data, {"keys", "list"}).out.find("Market CSGO Private Key: not stored"), std::string::npos);

    for (const auto& outcome : {set, listed, empty, removed}) {
        EXPECT_EQ(outcome.out.find(secret), std::string::npos);
        EXPECT_EQ(outcome.err.find(secret), std::string::npos);
    }
}

// The counterpart of the refused numbers above: a leading plus and an exponent are fine. "+5" is
// 5, "2.5e0" is 2.5 and "1e1" is 10.
TEST_F(CliProcessTest, PlainNumberOptionsAreAccepted)
{
    serve_endpoints();
    data.write("settings.json", CASE_SETTINGS.dump());
    server.on("GET", "/api/v2/prices/EUR.json").respond(200, test::fixture("scan/market_csgo_prices.json"));
    server.on("GET", "/v1/items").respond(503, "busy");

    const auto result = run_cli(
        data, {"scan", "--format", "json", "--quiet", "--min-roi", "+5", "--max-price", "2.5e0", "--budget", "1e1"});

    ASSERT_EQ(result.status, 0) << result.err;
    const auto parsed = ordered_json::parse(result.out);
    ASSERT_EQ(parsed["listings"].size(), 1u) << "the loss is below --min-roi +5\n" << result.out;
    EXPECT_EQ(parsed["listings"][0]["name"], "Clutch Case");
}

TEST_F(CliProcessTest, KeysWithControlCharactersAreRefusedWithoutShowingThem)
{
    // The control character stands before a final "x", so trimming the ends cannot remove it. The
    // "x" also ends the hexadecimal escape, as it is no hex digit. U+0085 takes two bytes in
    // UTF-8, so a check of single bytes below 0x20 would miss it.
    for (const std::string& pasted :
         {std::string("ctl-secret-1\x01x"), std::string("ctl-secret-2\tx"), std::string("ctl-secret-3\x7fx"),
          std::string("ctl-secret-4\u0085x"), std::string("ctl-secret-5\rx")}) {
        const auto result = run_cli(data, {"keys", "set", "SIH Market"}, "  " + pasted + "\n");
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("control characters"), std::string::npos) << result.err;
        // All five keys begin with this text, so even a shortened echo of the key would be found.
        EXPECT_EQ(result.err.find("ctl-secret"), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("ctl-secret"), std::string::npos) << result.out;
    }
    // Checked after the loop: one accepted key out of the five would be enough to fail this.
    EXPECT_TRUE(get_api_key(SIH_MARKET_API_KEY).empty());
}

// A market's answer is foreign text that ends up on a terminal. Here it repeats the user's key and
// carries control sequences; the key must come out as *** and the control characters must not come
// out raw, in both output formats.
TEST_F(CliProcessTest, MarketErrorsReachTheTerminalPrintableAndWithoutTheKey)
{
    serve_endpoints();
    // A key with a quote and a backslash: a JSON writer escapes both.
    save_api_keys({{SIH_MARKET_API_KEY, SecretString("sih\"echo\\secret-9c1")}});
    data.write("settings.json", ordered_json({{"enabled_markets", {"SIH Market"}}}).dump());
    // The literals are raw, so the server sends the backslash escapes as JSON text, and the quote,
    // backslash and control characters first appear when the program parses the answer.
    server.on("GET", "/api/v1/get-items")
        .respond(200,
                 R"({"success": false, "error": {"message": "bad key sih\"echo\\secret-9c1",)"
                 R"( "hint": "\u001b]0;pwned\u0007\n\u001b[2KSkinport: fine\u009b"}})");

    for (const auto* format : {"table", "json"}) {
        const auto result = run_cli(data, {"scan", "--quiet", "--format", format});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("SIH Market"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("bad key ***"), std::string::npos) << result.err;
        for (const auto& text : {result.err, result.out}) {
            // "echo" lies between the quote and the backslash of the key, so it is found whether
            // the key is printed as it is or with both characters escaped by a JSON writer.
            EXPECT_EQ(text.find("echo"), std::string::npos) << format << ": the key in any form\n" << text;
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << format << "\n" << text;
            EXPECT_EQ(text.find('\x07'), std::string::npos) << format;
            EXPECT_EQ(text.find("\u009B"), std::string::npos) << format;
        }
        // The hint holds a line break and then text that looks like a good result from Skinport.
        // It must not start a line of its own.
        EXPECT_EQ(result.err.find("\nSkinport"), std::string::npos) << "no forged line\n" << result.err;
    }
}

// A name outside the known services is a usage error, hence 2 and not 1. The message repeats the
// wrong name in quotes and lists the names that would work.
TEST_F(CliProcessTest, UnknownServicesAreRefusedWithTheKnownNames)
{
    for (const auto* command : {"set", "remove"}) {
        const auto result = run_cli(data, {"keys", command, "Steam"}, "some-key\n");
        EXPECT_EQ(result.status, 2) << command;
        EXPECT_NE(result.err.find("\"Steam\""), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("DMarket Secret Key"), std::string::npos) << result.err;
    }
    // Covers the "set" run: the key waiting on its standard input must not be stored under the
    // unknown name.
    EXPECT_TRUE(load_api_keys().empty());
}

// The stored file holds two values in loose form, and the command shows them normalised: "EN"
// becomes "en" and the string "12" becomes the number 12.
TEST_F(CliProcessTest, SettingsShowPrintsTheFileForm)
{
    data.write("settings.json", R"({"language": "EN", "case_batch_quantity": "12"})");

    const auto result = run_cli(data, {"settings", "show"});

    ASSERT_EQ(result.status, 0) << result.err;
    const auto shown = ordered_json::parse(result.out);
    EXPECT_EQ(shown["language"], "en");
    EXPECT_EQ(shown["case_batch_quantity"], 12);
    // Just two settings are in the file, so the rest are filled in with defaults. The count has to
    // be changed whenever a setting is added or removed.
    EXPECT_EQ(shown.size(), 34u);
    // This text is not in the stored file either; it comes from a default value.
    EXPECT_NE(result.out.find("\"Кейсы\""), std::string::npos) << "Cyrillic unescaped";
}

// Runs from cron a minute apart must share Skinport's five-minute list, or they exceed
// its limit of a few requests per five minutes.
TEST_F(CliProcessTest, ASecondScanTakesThePriceListFromTheFirstOnesCache)
{
    serve_endpoints();
    data.write("settings.json", ordered_json {{"enabled_markets", {"Skinport"}}, {"use_direct_steam", false}}.dump());
    server.on("GET", "/v1/items").respond_json(json::array());

    // Two separate processes, so a price list kept in memory would be gone by the second run and
    // the server would count two requests. The answer is an empty list, and it must be reused like
    // any other.
    for (int run = 0; run < 2; ++run) {
        const auto result = run_cli(data, {"scan", "--format", "json", "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    EXPECT_EQ(server.requests_to("/v1/items").size(), 1u);
}

TEST_F(CliProcessTest, KeysSetRunsAtOnceKeepEveryKey)
{
    // Each run loads, changes and saves the key file; without the file lock one of two
    // runs at the same moment saved a map that lacked the other's key.
    const std::vector<std::string> services = {"CSFloat", "Waxpeer", "ShadowPay", "SkinBaron"};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> runs;
        for (const auto& service : services) {
            // The service is captured by value because the loop variable's reference changes with
            // each pass while the threads are running. The rest is captured by reference, which
            // holds because the threads are joined before the round ends.
            runs.emplace_back([&, service] {
                // A folder of its own for each run's standard streams.
                const auto outcome
                    = test::run_program(data.root() / ("io-" + service), {VINTREL_CLI_PATH, "keys", "set", service},
                                        service + "-key-" + std::to_string(round) + "\n");
                EXPECT_EQ(outcome.status, 0) << outcome.err;
            });
        }
        // The list must be read after all four programs have ended, and destroying a thread that
        // was not joined would terminate the test program.
        for (auto& run : runs) {
            run.join();
        }
        const auto listed = run_cli(data, {"keys", "list"}).out;
        for (const auto& service : services) {
            EXPECT_NE(listed.find(service + ": stored"), std::string::npos) << "round " << round << ":\n" << listed;
        }
    }
}

// With the master key moved away the key file cannot be read. Saving then would replace it with a
// file holding just the new key and lose the old one, so set must refuse, name the file and leave
// its bytes alone.
TEST_F(CliProcessTest, KeysSetNeverReplacesAKeyFileItCannotRead)
{
    const std::string secret = "cli-secret-51c0e";
    ASSERT_EQ(run_cli(data, {"keys", "set", "CSFloat"}, secret + "\n").status, 0);
    const auto blob = read_file(api_keys_file());
    // The master key is gone: another config folder, or a new machine.
    fs::rename(master_key_file(), data.root() / "master.key.aside");

    const auto refused = run_cli(data, {"keys", "set", "Waxpeer"}, "waxpeer-secret-2b\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(api_keys_file().string()), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("stored"), std::string::npos) << refused.out;
    EXPECT_EQ(read_file(api_keys_file()), blob);

    const auto listed = run_cli(data, {"keys", "list"});
    EXPECT_EQ(listed.status, 1) << "the list cannot be told";
    EXPECT_NE(listed.err.find(api_keys_file().string()), std::string::npos) << listed.err;
    EXPECT_NE(listed.out.find("CSFloat: unknown (key file unreadable)"), std::string::npos) << listed.out;
    // "not stored" would be a claim about content that could not be read, and could lead the user
    // to enter keys again.
    EXPECT_EQ(listed.out.find("not stored"), std::string::npos) << listed.out;

    // With the master key back, the old secret reads correctly, which proves more than equal
    // bytes: the file and its key still belong together.
    fs::rename(data.root() / "master.key.aside", master_key_file());
    EXPECT_EQ(get_api_key(CSFLOAT_API_KEY), secret) << "the key survived";
    for (const auto& text : {refused.out, refused.err, listed.err}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(text.find("waxpeer-secret"), std::string::npos);
    }
}

// One run reports a working service and one without a key, the next a refusal by the server. A
// missing key does not count as a failure, so the first run exits with 0 while the 403 gives 1.
TEST_F(CliProcessTest, CheckRunsTheNamedChecksWithTheStoredKeysInTheStoredLanguage)
{
    serve_endpoints();
    const std::string secret = "csf-secret-0d41";
    save_api_keys({{CSFLOAT_API_KEY, SecretString(secret)}});
    data.write("settings.json", ordered_json({{"language", "en"}}).dump());
    server.on("GET", "/api/v1/listings")
        .expect_header("Authorization", secret)
        .respond(200, R"({"data": [{"id": "1"}, {"id": "2"}]})");

    // Names are matched without regard to case.
    const auto passed = run_cli(data, {"check", "csfloat", "SIH Market"});

    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(passed.out, "✓ CSFloat — LIVE, offers in the test: 2\n○ SIH Market — project key not added\n");
    // The server notes a missing or wrong Authorization header as a failure; an empty list here
    // shows that the stored key was sent unchanged.
    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());

    // Registers the same route again with a new answer for the second run, which also runs under
    // another stored language.
    server.on("GET", "/api/v1/listings").respond(403, "denied");
    data.write("settings.json", ordered_json({{"language", "ru"}}).dump());
    const auto failed = run_cli(data, {"check", "CSFloat"});

    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "✕ CSFloat — HTTP 403\n");
    for (const auto& outcome : {passed, failed}) {
        EXPECT_EQ(outcome.out.find(secret), std::string::npos);
        EXPECT_EQ(outcome.err.find(secret), std::string::npos);
    }
}

// The first name is valid and the second is not. All names must be checked before the first
// request, so the valid one is not tried either and nothing is printed as a result.
TEST_F(CliProcessTest, CheckRefusesAnUnknownServiceBeforeAskingAnything)
{
    serve_endpoints();

    const auto result = run_cli(data, {"check", "CSFloat", "Steam"});

    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("\"Steam\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("White.Market"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(server.requests().empty());
}

// Values are given as JSON text, so a string needs its own quotes: "no" in quotes is a string and
// is refused where a boolean is wanted. A value that would have to be bounded or altered is
// refused, not silently adjusted.
TEST_F(CliProcessTest, SettingsSetStoresWhatTheSettingsAcceptAndRefusesTheRest)
{
    data.write("settings.json", ordered_json({{"language", "en"}, {"maximum_price", 80.0}}).dump());

    struct Case
    {
        std::string key;
        std::string value;
        int status;
        // What `settings get` shows afterwards (the file form), for accepted values.
        std::string shown;
    };
    // The cases run in order on one settings file, and accepted values stay for the later ones.
    // Defaults are filled in for parts left out: the formula item gets an id and is enabled, and
    // its percent 5 is shown as 5.0.
    const std::vector<Case> cases = {
        {"minimum_profit", "12.5", 0, "12.5"},
        {"case_batch_quantity", "250", 0, "250"},
        {"include_stattrak", "false", 0, "false"},
        // The markets come back in their fixed order; a page given for one market
        // leaves the others as they were.
        {"enabled_markets", R"(["SIH Market", "Skinport"])", 0, "[\n  \"Skinport\",\n  \"SIH Market\"\n]"},
        {"selected_cases", R"(["Recoil Case"])", 0, "[\n  \"Recoil Case\"\n]"},
        {"formula_items", R"([{"name": "Fee", "percent": 5}])", 0,
         "[\n  {\n    \"id\": \"custom_1\",\n    \"name\": \"Fee\",\n    \"percent\": 5.0,\n    \"enabled\": true\n  "
         "}\n]"},
        // Values the settings would refuse, bound or change.
        {"refresh_seconds", "5", 2, ""},
        {"minimum_profit", "500", 2, ""},
        {"language", R"("xx")", 2, ""},
        {"include_stattrak", R"("no")", 2, ""},
        {"enabled_markets", R"(["Steam"])", 2, ""},
        {"manual_case_prices", R"({"Clutch Case": 0})", 2, ""},
        {"maximum_price", "cheap", 2, ""},
        {"no_such_setting", "1", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        // Read anew for each case, since the accepted ones before it have changed the file.
        const auto before = read_file(data.data_dir() / "settings.json");

        const auto result = run_cli(data, {"settings", "set", c.key, c.value});

        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status != 0) {
            EXPECT_FALSE(result.err.empty());
            EXPECT_TRUE(result.out.empty()) << result.out;
            EXPECT_EQ(read_file(data.data_dir() / "settings.json"), before) << "nothing changed";
            continue;
        }
        // The set command prints the value as stored, and a separate get must print the same,
        // which shows that the value reached the file.
        EXPECT_EQ(result.out, c.shown + "\n");
        const auto got = run_cli(data, {"settings", "get", c.key});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, c.shown + "\n");
    }
    // Without a key, get prints all settings as one object. The profit is still 12.5 although 500
    // was tried later, and the maximum price still 80 although "cheap" was tried.
    const auto settings = ordered_json::parse(run_cli(data, {"settings", "get"}).out);
    EXPECT_EQ(settings["language"], "en") << "the other settings stay";
    EXPECT_EQ(settings["maximum_price"], 80.0);
    EXPECT_EQ(settings["minimum_profit"], 12.5);

    const auto unknown = run_cli(data, {"settings", "get", "no_such_setting"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no_such_setting"), std::string::npos) << unknown.err;
}

} // namespace
} // namespace vintrel
