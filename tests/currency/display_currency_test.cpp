/*
 * Exercises the display-currency code: cleaning up currency codes, choosing decimals, formatting
 * amounts, and converting between euros and USD, UAH or RUB. Rates come from a loopback server
 * that stands in for Coinbase, and are held in memory and in a JSON file inside a temporary data
 * folder. A manual clock drives the ages, so expiry and retry waits are checked without sleeping.
 * The free functions go through one shared converter, while the fixture also has a converter of
 * its own; both use the same cache file. Request counts and deliberately different USD rates show
 * whether an answer came from memory, file or network.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/display_currency.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vintrel {
namespace {

// Start of the manual clock. Cache stamps are written as offsets from it, so NOW - 899 means a
// file 899 seconds old.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* RATES_PATH = "/v2/exchange-rates";
constexpr const char* NO_RATES = "Не удалось получить курсы валют Coinbase, и сохранённого локального курса пока нет.";

// The parse result is dereferenced unchecked, so pass text that is known to be a valid number.
Decimal dec(const char* text)
{
    return *Decimal::parse(text);
}

// Turns a thrown exception into text that can be compared in one line. An action that returns
// normally gives "no error", so an expected message also fails to match when nothing was thrown.
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    return "no error";
}

// Wraps rates in the envelope the converter expects from Coinbase. The base currency can be varied
// because an answer whose base is not exactly "EUR" has to be refused.
json coinbase_body(const json& rates, const json& base = "EUR")
{
    return json {{"data", {{"currency", base}, {"rates", rates}}}};
}

// The default USD rate of 1.5 differs from the 1.08 in the Coinbase fixture, so the rate a lookup
// returns tells which of the two sources was used.
json cache_payload(double updated_at, const json& rates = {{"EUR", "1"}, {"USD", "1.5"}, {"UAH", "40"}, {"RUB", "90"}})
{
    return json {{"rates_per_eur", rates}, {"updated_at", updated_at}, {"source", "Coinbase"}};
}

// Member order matters here: the endpoint is made from the server, and the converter from the data
// folder and the HTTP client, so those must be declared first. Destruction runs in reverse, which
// ends the converter and client before the server and folder they depend on.
class DisplayCurrencyTest : public ::testing::Test
{
protected:
    // The shared converter outlives a single test, so rates or a retry wait left in it would leak
    // into the next one. The destructor body runs before the members are destroyed, so the reset
    // happens while the temporary folder still exists.
    DisplayCurrencyTest() { DisplayCurrencyConverter::shared().reset_for_tests(); }
    ~DisplayCurrencyTest() override { DisplayCurrencyConverter::shared().reset_for_tests(); }

    fs::path cache_path() const { return data.data_dir() / "display_currency_rates.json"; }
    void write_cache(const json& payload) const { data.write("display_currency_rates.json", payload.dump(2)); }
    // Counts requests since the last clear_requests, including those answered with an error
    // status.
    std::size_t coinbase_requests() const { return server.requests_to(RATES_PATH).size(); }
    // Registers the good answer: USD 1.08, UAH 44.5123456789 and RUB 100.0000. The query and
    // header expectations are checked through server.failures().
    void serve_fixture()
    {
        server.on("GET", RATES_PATH)
            .expect_query({{"currency", "EUR"}})
            .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
            .respond(200, test::fixture("currency/coinbase-exchange-rates.json"),
                     {{"Content-Type", "application/json"}});
    }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    test::ScopedEndpoint coinbase = server.serve_as("coinbase");
    // A client of the test's own, closed before the server stops, so that the
    // server need not wait out an idle kept-alive connection.
    HttpClient http;
    // This path is also the one the shared converter reads, so write_cache prepares rates for
    // both.
    DisplayCurrencyConverter converter {data.data_dir() / "display_currency_rates.json", http};
};

TEST(DisplayCurrencyNamesTest, NormalisesAnyValueToASupportedCode)
{
    // Text is trimmed and matched without regard to case, and USDT counts as USD. Unsupported
    // codes, near misses such as "EURO", and values that are not text all fall back to EUR.
    const std::vector<std::pair<json, std::string>> cases = {
        {nullptr, "EUR"}, {"", "EUR"},     {"GBP", "EUR"}, {"usdt", "USD"}, {" rub ", "RUB"},   {"Uah", "UAH"},
        {"usd", "USD"},   {"EURO", "EUR"}, {5, "EUR"},     {true, "EUR"},   {"\tRUB\n", "RUB"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(normalize_display_currency(value), expected);
    }
    // The function also has to accept ordered JSON, a null pointer, a string and a string view,
    // with the same result as for plain JSON.
    EXPECT_EQ(normalize_display_currency(nlohmann::ordered_json(" usdt")), "USD");
    EXPECT_EQ(normalize_display_currency(nullptr), "EUR");
    EXPECT_EQ(normalize_display_currency(std::string("rub")), "RUB");
    EXPECT_EQ(normalize_display_currency(std::string_view("xyz")), "EUR");
}

TEST(DisplayCurrencyNamesTest, SymbolsAndSuffixes)
{
    // Codes are normalised before the symbol is looked up, which is why "GBP" and an empty code
    // give the euro sign. The suffix is the symbol after one space.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"EUR", "€"}, {"usd", "$"}, {"USDT", "$"}, {" uah", "₴"}, {"RUB", "₽"}, {"GBP", "€"}, {"", "€"},
    };
    for (const auto& [code, symbol] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(display_currency_symbol(code), symbol);
        EXPECT_EQ(display_currency_suffix(code), std::string(" ") + symbol);
    }
}

TEST(DisplayCurrencyNamesTest, DecimalsFollowTheSizeOfTheAmount)
{
    struct Case
    {
        const char* value;
        int eur;
        int rub;
    };
    // Decimals depend on the absolute amount. EUR and USD use 2 from 1 upwards, 3 from 0.01, 4
    // from 0.001 and 6 below that, zero included. RUB and UAH use 2 from 0.01 already, then the
    // same 4 and 6. So 0.999 takes 3 places in euros but 2 in roubles, and 0.0099 takes 4 in both.
    const std::vector<Case> cases = {
        {"1234.5", 2, 2}, {"1", 2, 2},     {"-1", 2, 2},       {"0.999", 3, 2}, {"0.01", 3, 2}, {"-0.5", 3, 2},
        {"0.0099", 4, 4}, {"0.001", 4, 4}, {"0.000999", 6, 6}, {"0", 6, 6},     {"-0.0", 6, 6}, {"0.0000001", 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(eur_decimals(dec(c.value)), c.eur);
        EXPECT_EQ(display_decimals(c.value, "EUR"), c.eur);
        EXPECT_EQ(display_decimals(c.value, "USD"), c.eur);
        EXPECT_EQ(display_decimals(c.value, "rub"), c.rub);
        EXPECT_EQ(display_decimals(c.value, "UAH"), c.rub);
    }
}

TEST(DisplayCurrencyNamesTest, FormatsAmountsInTheirOwnCurrency)
{
    struct Case
    {
        json value;
        const char* currency;
        const char* expected;
    };
    // Amounts keep the currency they were given in: an unknown code such as GBP is printed after
    // the number, USDT is not turned into a dollar sign, and a blank code leaves the number alone.
    // Places are chosen before rounding, so 0.9995 takes three and becomes $1.000. Ties go to the
    // even digit: 0.0005 gives 0.000 and 0.0015 gives 0.002. A double counts as its short decimal
    // text, since the exact binary value of 2.675 lies just below the tie and would give 2.67.
    const std::vector<Case> cases = {
        {12.5, "USD", "$12.50"},   {0.1234, "EUR", "0.123 €"}, {12.5, "GBP", "12.50 GBP"},  {12.5, "", "12.50"},
        {12.5, "  ", "12.50"},     {"7", " uah ", "7.00 ₴"},   {-3, "RUB", "-3.00 ₽"},    {0.9995, "usd", "$1.000"},
        {0.0005, "USD", "$0.000"}, {0.0015, "EUR", "0.002 €"}, {1, "USDT", "1.00 USDT"},    {"1e3", "EUR", "1000.00 €"},
        {2.675, "EUR", "2.68 €"},  {-0.0, "EUR", "0.000 €"},   {99.995, "EUR", "100.00 €"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + " " + c.currency);
        EXPECT_EQ(format_source_amount(c.value, c.currency), c.expected);
    }
    EXPECT_EQ(failure_of([] { format_source_amount(json("n/a"), "EUR"); }),
              "ValueError: Некорректная денежная сумма: 'n/a'");
}

TEST_F(DisplayCurrencyTest, FetchesCoinbaseRatesAndWritesThemAsSent)
{
    serve_fixture();

    // Three lookups in different currencies share one request, because a single answer fills the
    // rates for all of them.
    EXPECT_EQ(display_currency_rate("usd"), dec("1.08"));
    EXPECT_EQ(display_currency_rate("UAH"), dec("44.5123456789"));
    EXPECT_EQ(display_currency_rate("RUB"), dec("100"));
    EXPECT_EQ(coinbase_requests(), 1u);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();

    const auto snapshot = DisplayCurrencyConverter::shared().snapshot();
    EXPECT_EQ(snapshot.source, "Coinbase");
    EXPECT_EQ(snapshot.updated_at, NOW);
    EXPECT_EQ(snapshot.rates_per_eur.size(), 4u);

    // Compared byte for byte: rates are stored as the text Coinbase sent, so "100.0000" keeps its
    // zeros although it equals 100 as a number. Key order, indentation and the missing final
    // newline are fixed too.
    EXPECT_EQ(*read_file(cache_path()),
              "{\n"
              "  \"rates_per_eur\": {\n"
              "    \"EUR\": \"1\",\n"
              "    \"USD\": \"1.08\",\n"
              "    \"UAH\": \"44.5123456789\",\n"
              "    \"RUB\": \"100.0000\"\n"
              "  },\n"
              "  \"updated_at\": 1715000000.0,\n"
              "  \"source\": \"Coinbase\"\n"
              "}");
    // The cache must be the sole entry in the folder, so a temporary file left behind by the write
    // would fail here.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.data_dir()), fs::directory_iterator()), 1);
}

TEST_F(DisplayCurrencyTest, EuroNeedsNoRate)
{
    // An error answer is set up so that a euro conversion which did ask for rates would gain
    // nothing from it; the request count at the end must stay at zero.
    server.on("GET", RATES_PATH).respond(503, "");

    EXPECT_EQ(display_currency_rate("EUR"), Decimal(1));
    EXPECT_EQ(display_currency_rate("GBP"), Decimal(1)) << "unknown codes are shown in euros";
    // Euro amounts pass through unchanged, trailing zero included, rather than being multiplied
    // and normalised.
    EXPECT_EQ(convert_eur_to_display(json("2.50"), "eur").to_string(), "2.50");
    EXPECT_EQ(convert_display_to_eur(2.5, "").to_string(), "2.5");
    EXPECT_EQ(format_display_currency(12.345, "EUR"), "12.34 €");
    EXPECT_EQ(coinbase_requests(), 0u);
}

TEST_F(DisplayCurrencyTest, CacheFileIsTrustedForFifteenMinutes)
{
    struct Case
    {
        double age_seconds;
        std::size_t expected_requests;
    };
    // The limit is exclusive: a file aged 899 seconds is used, one aged 900 is not. An age of -60
    // means a stamp in the future, which does not count as fresh either.
    const std::vector<Case> cases = {{899, 0}, {0, 0}, {900, 1}, {86400, 1}, {-60, 1}};
    serve_fixture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age_seconds);
        // Without the reset, rates held in memory from the previous case would answer before the
        // file is read. The file is also rewritten for each case, because a fetch replaces it.
        converter.reset_for_tests();
        server.clear_requests();
        write_cache(cache_payload(NOW - c.age_seconds));

        const auto rate = converter.rate_per_eur("USD");

        EXPECT_EQ(coinbase_requests(), c.expected_requests);
        EXPECT_EQ(rate, c.expected_requests == 0 ? dec("1.5") : dec("1.08"));
    }
}

TEST_F(DisplayCurrencyTest, SnapshotInMemoryServesForFifteenMinutes)
{
    serve_fixture();
    converter.rate_per_eur("USD");
    // With the file gone, memory is the one place left that can answer without a request. The
    // advances of 899 and 1 then land exactly on the 900-second limit, where a new fetch also
    // writes the file again.
    fs::remove(cache_path());

    clock.advance(899);
    converter.rate_per_eur("RUB");
    EXPECT_EQ(coinbase_requests(), 1u);

    clock.advance(1);
    converter.rate_per_eur("RUB");
    EXPECT_EQ(coinbase_requests(), 2u);
    EXPECT_TRUE(fs::exists(cache_path()));
}

TEST_F(DisplayCurrencyTest, ForcedRefreshAlwaysAsksAndFallsBackToKnownRates)
{
    write_cache(cache_payload(NOW - 10));
    serve_fixture();
    // The second argument forces a request even though the file is 10 seconds old and would
    // satisfy a normal lookup.
    EXPECT_EQ(converter.rate_per_eur("USD", true), dec("1.08"));
    EXPECT_EQ(coinbase_requests(), 1u);

    // Clears the 1.08 from memory and puts 1.5 back in the file, so the fallback rate can have
    // come from the file alone. The request count is not cleared and goes on to 2.
    converter.reset_for_tests();
    write_cache(cache_payload(NOW - 10));
    server.on("GET", RATES_PATH).respond(500, "");
    EXPECT_EQ(converter.rate_per_eur("USD", true), dec("1.5")) << "the fresh file is the fallback";
    EXPECT_EQ(coinbase_requests(), 2u);
}

// A bad answer after a good one leaves the earlier rates in use; a conversion asks
// again once a minute has passed.
TEST_F(DisplayCurrencyTest, BadAnswersKeepThePreviousRates)
{
    // These rates differ from the ones in the bad bodies (USD 1.1 against 1, UAH 45 against 41),
    // so taking over even part of a bad answer would show.
    const json good = coinbase_body({{"USD", "1.1"}, {"UAH", "45"}, {"RUB", "99"}});
    struct Case
    {
        const char* name;
        int status;
        std::string body;
    };
    // An answer is accepted whole or not at all: one missing, unreadable, boolean, null, zero,
    // negative or infinite rate rejects it. The base currency is compared exactly, without
    // trimming. The deeply nested bodies must end as an ordinary refusal and not exhaust the
    // stack.
    const std::vector<Case> cases = {
        {"base currency usd", 200, coinbase_body({{"USD", "1"}, {"UAH", "41"}, {"RUB", "91"}}, "usd").dump()},
        {"base currency missing", 200, json {{"data", {{"rates", {{"USD", "1"}}}}}}.dump()},
        {"base currency blank-padded", 200, coinbase_body({{"USD", "1"}, {"UAH", "41"}, {"RUB", "91"}}, " EUR").dump()},
        {"server error", 503, "busy"},
        {"rate limited", 429, "{}"},
        {"not JSON", 200, "<html>"},
        {"empty", 200, ""},
        {"a list", 200, "[]"},
        {"no data", 200, R"({"errors": [{"id": "not_found"}]})"},
        {"data not an object", 200, R"({"data": [1, 2]})"},
        {"no rates", 200, R"({"data": {"currency": "EUR"}})"},
        {"rates not an object", 200, R"({"data": {"currency": "EUR", "rates": "1.08"}})"},
        {"RUB missing", 200, coinbase_body({{"USD", "1"}, {"UAH", "41"}}).dump()},
        {"rate unreadable", 200, coinbase_body({{"USD", "one"}, {"UAH", "41"}, {"RUB", "91"}}).dump()},
        {"rate boolean", 200, coinbase_body({{"USD", true}, {"UAH", "41"}, {"RUB", "91"}}).dump()},
        {"rate null", 200, coinbase_body({{"USD", nullptr}, {"UAH", "41"}, {"RUB", "91"}}).dump()},
        {"rate zero", 200, coinbase_body({{"USD", "1"}, {"UAH", "0"}, {"RUB", "91"}}).dump()},
        {"rate negative", 200, coinbase_body({{"USD", "1"}, {"UAH", "41"}, {"RUB", "-91"}}).dump()},
        {"rate infinite", 200, coinbase_body({{"USD", "Infinity"}, {"UAH", "41"}, {"RUB", "91"}}).dump()},
        {"deep nesting", 200, std::string(100000, '[') + std::string(100000, ']')},
        {"rate nested deep", 200,
         R"({"data": {"currency": "EUR", "rates": {"UAH": "41", "RUB": "91", "USD": )" + std::string(30000, '[') + "1"
             + std::string(30000, ']') + "}}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the rates, the file and the retry wait that the previous case ended with;
        // otherwise the good answer below might not be requested.
        converter.reset_for_tests();
        fs::remove(cache_path());
        server.clear_requests();
        server.on("GET", RATES_PATH).respond(200, good.dump());
        ASSERT_EQ(converter.rate_per_eur("USD"), dec("1.1"));

        server.on("GET", RATES_PATH).respond(c.status, c.body);
        // At 901 seconds the good rates are stale, so the USD lookup sends request 2, which fails.
        // The RUB lookup in the same minute reuses the old rates silently. After 60 more seconds
        // the UAH lookup sends request 3, which fails as well, and 45 is still returned.
        clock.advance(901);
        EXPECT_EQ(converter.rate_per_eur("USD"), dec("1.1"));
        EXPECT_EQ(converter.rate_per_eur("RUB"), Decimal(99));
        EXPECT_EQ(coinbase_requests(), 2u) << "within a minute of a failure Coinbase is not asked again";
        clock.advance(60);
        EXPECT_EQ(converter.rate_per_eur("UAH"), Decimal(45));
        EXPECT_EQ(coinbase_requests(), 3u);
        // A refused answer must not reach the disk either.
        EXPECT_EQ(json::parse(*read_file(cache_path()))["rates_per_eur"]["USD"], "1.1");
    }
}

TEST_F(DisplayCurrencyTest, OfflineWithAnOldCacheUsesItEveryTime)
{
    // A server that has already been destroyed leaves an address where nothing listens, so
    // requests fail to connect instead of getting an error status.
    std::string dead_base;
    {
        test::LoopbackServer gone;
        dead_base = gone.base_url();
    }
    test::ScopedEndpoint dead("coinbase", dead_base);
    // Three days is far beyond the 900-second limit, yet old rates are preferred to none: 10 euros
    // at 40 give 400 hryvnias.
    json payload = cache_payload(NOW - 3 * 86400);
    // A file without a source is still usable; the snapshot then carries the fallback label
    // checked below.
    payload.erase("source");
    write_cache(payload);

    EXPECT_EQ(convert_eur_to_display(10, "UAH"), Decimal(400));
    EXPECT_EQ(DisplayCurrencyConverter::shared().snapshot().source, "Coinbase (кэш)");
}

TEST_F(DisplayCurrencyTest, UnreachableWithoutCacheOnlyEurosWork)
{
    std::string dead_base;
    {
        test::LoopbackServer gone;
        dead_base = gone.base_url();
    }
    test::ScopedEndpoint dead("coinbase", dead_base);

    // Conversion in both directions and formatting must all pass the converter's error on, instead
    // of showing an amount at a made-up rate. Euro amounts keep working, as they need no rate.
    EXPECT_EQ(failure_of([] { convert_eur_to_display(1, "USD"); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(failure_of([] { convert_display_to_eur(1, "rub"); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(failure_of([] { format_display_currency(1, "UAH"); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(format_display_currency(1, "EUR"), "1.00 €");
    EXPECT_EQ(convert_display_to_eur("7.5", "EUR").to_string(), "7.5");
}

TEST_F(DisplayCurrencyTest, WithoutAnyRatesOnlyEurosWork)
{
    server.on("GET", RATES_PATH).respond(502, "");

    // The first lookup sends the one request and fails. The second falls inside the retry wait and
    // must still report the full error, not an empty result. The forced snapshot ignores the wait
    // and brings the count to 2.
    EXPECT_EQ(failure_of([&] { converter.rate_per_eur("USD"); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(failure_of([&] { converter.rate_per_eur("rub"); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(coinbase_requests(), 1u) << "within a minute of a failure Coinbase is not asked again";
    EXPECT_EQ(failure_of([&] { converter.snapshot(true); }), std::string("RuntimeError: ") + NO_RATES);
    EXPECT_EQ(converter.rate_per_eur("EUR"), Decimal(1));
    EXPECT_EQ(coinbase_requests(), 2u) << "a refresh the user asks for is always tried";
    // A failed fetch must not leave a cache file, not even an empty one.
    EXPECT_FALSE(fs::exists(cache_path()));
}

TEST_F(DisplayCurrencyTest, DamagedCacheFilesAreIgnoredAndRewritten)
{
    // Wherever a readable stamp is present it equals NOW, so these files are refused for their
    // content and not for their age. EUR must be present and non-zero, all four currencies are
    // required, and a missing or non-numeric stamp makes the file unusable.
    const std::vector<std::string> files = {
        "",
        "{\"rates_per_eur\":",
        "[]",
        cache_payload(NOW, {{"USD", "1.5"}, {"UAH", "40"}, {"RUB", "90"}}).dump(),
        cache_payload(NOW, {{"EUR", "0"}, {"USD", "1.5"}, {"UAH", "40"}, {"RUB", "90"}}).dump(),
        cache_payload(NOW, {{"EUR", "1"}, {"USD", "1.5"}, {"UAH", "40"}}).dump(),
        cache_payload(NOW, {{"EUR", "1"}, {"USD", "abc"}, {"UAH", "40"}, {"RUB", "90"}}).dump(),
        cache_payload(NOW, {{"EUR", "1"}, {"USD", "1.5"}, {"UAH", "-40"}, {"RUB", "90"}}).dump(),
        cache_payload(NOW, {{"EUR", "1"}, {"USD", false}, {"UAH", "40"}, {"RUB", "90"}}).dump(),
        cache_payload(NOW, json::array({"1", "1.5", "40", "90"})).dump(),
        json {{"rates_per_eur", cache_payload(NOW)["rates_per_eur"]}, {"updated_at", "now"}}.dump(),
        json {{"rates_per_eur", cache_payload(NOW)["rates_per_eur"]}}.dump(),
        json {{"updated_at", NOW}}.dump(),
        // Nested without end, as a damaged disk or a hostile hand may leave it.
        std::string(30000, '[') + std::string(30000, ']'),
        R"({"updated_at": 1715000000, "rates_per_eur": {"EUR": "1", "UAH": "40", "RUB": "90", "USD": )"
            + std::string(30000, '[') + "\"1.5\"" + std::string(30000, ']') + "}}",
        // Far larger than a rate file can be.
        json {{"rates_per_eur", cache_payload(NOW)["rates_per_eur"]},
              {"updated_at", NOW},
              {"pad", std::string(100000, ' ')}}
            .dump(),
    };
    serve_fixture();
    for (const auto& file : files) {
        // Some of these files are tens of thousands of characters long, so the trace shows just
        // the beginning.
        SCOPED_TRACE(file.substr(0, 80));
        converter.reset_for_tests();
        server.clear_requests();
        data.write("display_currency_rates.json", file);

        // 1.08 can come from the server alone, since the damaged files that hold a readable USD
        // rate say 1.5. The RUB text read back afterwards shows that the bad file was replaced.
        EXPECT_EQ(converter.rate_per_eur("USD"), dec("1.08"));
        EXPECT_EQ(coinbase_requests(), 1u);
        EXPECT_EQ(json::parse(*read_file(cache_path()))["rates_per_eur"]["RUB"], "100.0000");
    }
}

TEST_F(DisplayCurrencyTest, ConvertsBothWaysWithAnyMoneyValue)
{
    write_cache(cache_payload(NOW, {{"EUR", "1"}, {"USD", "1.08"}, {"UAH", "44.5123456789"}, {"RUB", "100"}}));

    // Converting from euros multiplies by the rate, 10 * 1.08 = 10.80, and converting back
    // divides, 10.80 / 1.08 = 10. Amounts may be numbers, text with surrounding blanks, or Decimal
    // values.
    EXPECT_EQ(convert_eur_to_display(10, "usd"), dec("10.80"));
    EXPECT_EQ(convert_eur_to_display(json("10"), "USDT"), dec("10.80"));
    EXPECT_EQ(convert_display_to_eur(json(" 10.80 "), "USD"), Decimal(10));
    EXPECT_EQ(convert_display_to_eur(100.0, "RUB"), Decimal(1));
    EXPECT_EQ(convert_display_to_eur(dec("44.5123456789"), "UAH"), Decimal(1));
    // A boolean is refused outright instead of being counted as 0 or 1, and a decimal comma is an
    // error rather than being read as a point.
    EXPECT_EQ(failure_of([] { convert_display_to_eur(json(false), "USD"); }),
              "ValueError: Логическое значение нельзя использовать как цену.");
    EXPECT_EQ(failure_of([] { convert_eur_to_display(json("1,5"), "USD"); }),
              "ValueError: Некорректная денежная сумма: '1,5'");
}

TEST_F(DisplayCurrencyTest, FormatsEuroValuesInTheDisplayCurrency)
{
    write_cache(cache_payload(NOW, {{"EUR", "1"}, {"USD", "1.08"}, {"UAH", "40"}, {"RUB", "100"}}));
    struct Case
    {
        json value;
        const char* currency;
        bool show_sign;
        const char* expected;
    };
    // Places follow the converted amount, not the euro one: 0.0002 EUR at 40 is 0.008 UAH and
    // takes four, while 0.0005 EUR is 0.02 UAH and takes two. Ties go to the even digit, so 12.345
    // gives 12.34 and 9.995 gives 10.00. With show_sign, zero and negative zero get a plus,
    // whereas a tiny negative keeps its minus even when all printed digits are zero. Unlike in
    // format_source_amount, the dollar sign follows the number.
    const std::vector<Case> cases = {
        {12.345, "EUR", false, "12.34 €"},
        {0.5, "EUR", false, "0.500 €"},
        {0.005, "EUR", false, "0.0050 €"},
        {0, "EUR", false, "0.000000 €"},
        {0, "EUR", true, "+0.000000 €"},
        {-0.0, "EUR", true, "+0.000000 €"},
        {-2.5, "EUR", true, "-2.50 €"},
        {3, "EUR", true, "+3.00 €"},
        {-0.0000001, "EUR", false, "-0.000000 €"},
        {2.675, "EUR", false, "2.68 €"},
        {9.995, "EUR", false, "10.00 €"},
        {0.0125, "EUR", false, "0.012 €"},
        {1234567.891, "EUR", false, "1234567.89 €"},
        {"1e30", "EUR", false, "1000000000000000000000000000000.00 €"},
        {"0.1234567", "GBP", false, "0.123 €"},
        {0.005, "RUB", false, "0.50 ₽"},
        {0.00005, "RUB", false, "0.0050 ₽"},
        {1.5, "rub", true, "+150.00 ₽"},
        {10, "USD", false, "10.80 $"},
        {0.5, " usdt ", false, "0.540 $"},
        {-1, "USD", true, "-1.08 $"},
        {0.0002, "UAH", false, "0.0080 ₴"},
        {0.0005, "UAH", false, "0.02 ₴"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + " " + c.currency);
        EXPECT_EQ(format_display_currency(c.value, c.currency, c.show_sign), c.expected);
    }
    EXPECT_EQ(format_display_currency(dec("12.345"), "EUR"), "12.34 €");
    EXPECT_EQ(coinbase_requests(), 0u);
}

TEST_F(DisplayCurrencyTest, TwoThreadsAtOnceMakeOneFetch)
{
    // The delay keeps the first fetch open long enough for the second thread to arrive while it is
    // still running.
    server.on("GET", RATES_PATH).delay(0.3).respond(200, test::fixture("currency/coinbase-exchange-rates.json"));

    std::vector<std::string> results(2);
    std::vector<std::thread> threads;
    // The vector is sized beforehand and each thread writes its own element, so the results need
    // no lock; they are read after both joins.
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [this, &results, i] { results[i] = converter.rate_per_eur(i == 0 ? "USD" : "RUB").to_string(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(coinbase_requests(), 1u);
    EXPECT_EQ(results[0], "1.08");
    EXPECT_EQ(results[1], "100.0000");
}

TEST_F(DisplayCurrencyTest, OlderCacheIsTakenOverFromTheLegacyFolder)
{
    // The older location lies under the home folder, outside the data folder the converter
    // normally reads.
    const auto legacy = data.home() / "Vintrel CS2 Scanner" / "display_currency_rates.json";
    fs::create_directories(legacy.parent_path());
    {
        std::ofstream(legacy) << cache_payload(NOW - 60).dump();
    }
    // The legacy file is created after the fixture has been set up, so the shared converter is
    // reset to make it look for a cache with that file in place.
    DisplayCurrencyConverter::shared().reset_for_tests();

    // 90 is the rate from the legacy file, whose age of 60 seconds is within the limit, so no
    // request is needed. The file must then also exist in the current data folder.
    EXPECT_EQ(display_currency_rate("RUB"), Decimal(90));
    EXPECT_EQ(coinbase_requests(), 0u);
    EXPECT_TRUE(fs::exists(cache_path()));
}

} // namespace
} // namespace vintrel
