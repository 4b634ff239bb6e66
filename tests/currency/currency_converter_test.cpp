/*
 * Drives a currency converter through its whole life cycle with a loopback server answering for
 * the ECB, a hand-moved clock and a temporary data directory, so no test depends on the network or
 * on real time. A conversion takes its rate from the quote in memory, then from the rate file,
 * then from a fetch, and an outdated quote remains the fallback when the fetch fails. Tests tell
 * these sources apart by counting the requests that reached the server and by giving the file a
 * different rate from the served document. Quotes outlive a single conversion, so loops reset the
 * converter before each case. The free functions work on one shared converter, while the fixture
 * also owns a separate one on the same rate file.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vintrel {
namespace {

// The clock starts here, and stamps in the rate files are given as offsets from it. It is a double
// because the file stores the stamp as a JSON number with a fraction, 1715000000.0.
constexpr double NOW = 1'715'000'000.0;
constexpr const char* ECB_PATH = "/stats/eurofxref/eurofxref-daily.xml";
// Only the message, without the error kind. Tests prepend "RuntimeError: " because failure_of
// returns both together.
constexpr const char* NO_RATE = "Не удалось получить курс USD/EUR от ЕЦБ, и локального кэша курса нет.";

// Dereferences the parse result unchecked, so it may only be given literals known to be valid
// numbers.
Decimal dec(const char* text)
{
    return *Decimal::parse(text);
}

// The text of the error `action` throws, with its kind ("ValueError: ...").
std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return describe_error(error);
    }
    // Returned rather than reported as a failure here, so the caller's EXPECT_EQ shows which
    // message was expected when nothing was thrown.
    return "no error";
}

// The date is fixed at 2024-05-10 and `cubes` goes in as raw XML, so a case can leave out or spoil
// just the currency entry while the rest stays well formed.
std::string ecb_document(const std::string& cubes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
           "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">"
           "<Cube><Cube time='2024-05-10'>"
        + cubes + "</Cube></Cube></gesmes:Envelope>";
}

test::Reply reply(int status, std::string body)
{
    test::Reply answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// `depth` lists nested around `inside`, as a hostile answer or a damaged file may
// hold them; printing or walking such a value one level per call overflows the stack.
std::string nested_lists(int depth, const std::string& inside = "1")
{
    // A depth of 2 gives "[[1]]". The brackets are built as text because a loop of nested json
    // values would cost far more to write and read.
    return std::string(static_cast<std::size_t>(depth), '[') + inside
        + std::string(static_cast<std::size_t>(depth), ']');
}

// The rate is passed as text so that its digits reach the file unchanged. The date 2024-05-08
// differs from the 2024-05-10 of the served documents, which keeps the two origins
// distinguishable.
json cache_payload(const std::string& rate, double updated_at, const std::string& source = "ЕЦБ")
{
    return json {{"usd_to_eur", rate}, {"updated_at", updated_at}, {"source", source}, {"source_date", "2024-05-08"}};
}

// Member order matters: the converter is built from the data directory and the HTTP client, and
// the endpoint from the server, so each must be declared after what it uses. Destruction runs in
// reverse, which closes the client before the server. The shared converter outlives every test, so
// it is reset on both sides: after the members are built, and again while the directory and server
// still exist.
class CurrencyConverterTest : public ::testing::Test
{
protected:
    CurrencyConverterTest() { CurrencyConverter::shared().reset_for_tests(); }
    ~CurrencyConverterTest() override { CurrencyConverter::shared().reset_for_tests(); }

    fs::path cache_path() const { return data.data_dir() / "currency_rates.json"; }
    void write_cache(const json& payload) const { data.write("currency_rates.json", payload.dump(2)); }
    // Needs an existing file holding valid JSON: the read result is dereferenced without a check,
    // and parse throws on damaged text.
    json cache_on_disk() const { return json::parse(*read_file(cache_path())); }
    // Counts since the last clear_requests(), so a loop must clear before each case to expect an
    // absolute number.
    std::size_t ecb_requests() const { return server.requests_to(ECB_PATH).size(); }
    void serve_fixture()
    {
        server.on("GET", ECB_PATH)
            .expect_header("User-Agent", "Vintrel-CS2-Scanner/1.0")
            .respond(200, test::fixture("currency/eurofxref-daily.xml"), {{"Content-Type", "text/xml"}});
    }

    test::TempDataDir data;
    ManualClock clock {NOW};
    test::LoopbackServer server;
    // Redirects the name "ecb" to the loopback server for the lifetime of the fixture. A test may
    // put another ScopedEndpoint on top of it for its own scope.
    test::ScopedEndpoint ecb = server.serve_as("ecb");
    // A client of the test's own, closed before the server stops, so that the
    // server need not wait out an idle kept-alive connection.
    HttpClient http;
    // Uses the same path as cache_path(), so write_cache() prepares the file this converter reads.
    CurrencyConverter converter {data.data_dir() / "currency_rates.json", http};

    // Runs the amount through CurrencyConverter::decimal first, so tests can pass an int, text or
    // a json value. A bad amount therefore throws before the converter looks at the currency or
    // asks for a rate.
    template <typename Amount>
    CurrencyConversion to_eur(const Amount& amount, std::string_view currency)
    {
        return converter.convert_to_eur(CurrencyConverter::decimal(amount), currency);
    }
    template <typename Amount>
    Decimal from_eur(const Amount& amount, std::string_view currency)
    {
        return converter.convert_from_eur(CurrencyConverter::decimal(amount), currency);
    }
};

// Results are compared as text because that also pins the exponent and trailing zeros: "12.50"
// must not become 12.5, and the double 100.0 keeps its ".0" while the integer 12 gains none.
// Surrounding blanks, tabs and line ends are dropped. 18446744073709551615 is the largest unsigned
// 64-bit value and would not survive a detour through a signed integer or a double.
TEST(CurrencyDecimalTest, ReadsNumbersAndNumericTextExactly)
{
    struct Case
    {
        json value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" 12.50 ", "12.50"}, {"\t-3\n", "-3"}, {"1e3", "1E+3"},
        {".5", "0.5"},        {0.1, "0.1"},     {100.0, "100.0"},
        {12, "12"},           {-7, "-7"},       {json(18446744073709551615ULL), "18446744073709551615"},
        {1e16, "1E+16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(CurrencyConverter::decimal(c.value).to_string(), c.expected);
    }
    // The same reading has to hold for plain C++ arguments and for ordered_json, not just for the
    // json values of the table.
    EXPECT_EQ(CurrencyConverter::decimal("1e3"), Decimal(1000));
    EXPECT_EQ(CurrencyConverter::decimal(0.1).to_string(), "0.1");
    EXPECT_EQ(CurrencyConverter::decimal(std::string(" 2.675 ")).to_string(), "2.675");
    EXPECT_EQ(CurrencyConverter::decimal(nlohmann::ordered_json("4.20")).to_string(), "4.20");
    EXPECT_EQ(CurrencyConverter::decimal(7).to_string(), "7");
}

// The message shows the refused value in Python's notation: text in single quotes, or in double
// quotes if it contains an apostrophe, with backslashes and line ends escaped, and null as None.
// The text is quoted as it came, so ' 12,50 ' keeps the blanks that reading would have dropped.
// Booleans have their own message, since they could otherwise pass as 1 and 0.
TEST(CurrencyDecimalTest, RefusesWithTheDiagnosticForm)
{
    struct Case
    {
        json value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {true, "ValueError: Логическое значение нельзя использовать как цену."},
        {false, "ValueError: Логическое значение нельзя использовать как цену."},
        {"abc", "ValueError: Некорректная денежная сумма: 'abc'"},
        {" 12,50 ", "ValueError: Некорректная денежная сумма: ' 12,50 '"},
        {"", "ValueError: Некорректная денежная сумма: ''"},
        {"NaN", "ValueError: Некорректная денежная сумма: 'NaN'"},
        {"-Infinity", "ValueError: Некорректная денежная сумма: '-Infinity'"},
        {"it's", "ValueError: Некорректная денежная сумма: \"it's\""},
        {"a\\b\n", "ValueError: Некорректная денежная сумма: 'a\\\\b\\n'"},
        {nullptr, "ValueError: Некорректная денежная сумма: None"},
        {json::array({1, "a"}), "ValueError: Некорректная денежная сумма: [1, 'a']"},
        {json {{"price", 2.5}}, "ValueError: Некорректная денежная сумма: {'price': 2.5}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(failure_of([&] { CurrencyConverter::decimal(c.value); }), c.message);
    }
    // A double that is not finite is printed bare, as nan or -inf, whereas the text "NaN" in the
    // table above appears in quotes.
    EXPECT_EQ(failure_of([] { CurrencyConverter::decimal(std::nan("")); }),
              "ValueError: Некорректная денежная сумма: nan");
    EXPECT_EQ(failure_of([] { CurrencyConverter::decimal(-HUGE_VAL); }),
              "ValueError: Некорректная денежная сумма: -inf");
    EXPECT_EQ(failure_of([] { CurrencyConverter::decimal(std::string_view("1.2.3")); }),
              "ValueError: Некорректная денежная сумма: '1.2.3'");
}

TEST(CurrencyDecimalTest, RefusesValuesNestedWithoutEndWithAShortDiagnostic)
{
    // Eight levels are written out and the ninth shrinks to [...], so the message length does not
    // depend on the 30,000 levels of the input.
    const json lists = json::parse(nested_lists(30'000));
    EXPECT_EQ(failure_of([&] { CurrencyConverter::decimal(lists); }),
              "ValueError: Некорректная денежная сумма: [[[[[[[[[...]]]]]]]]]");

    // Builds {"price":{"price":...1}} by repeating the opening part and closing it with as many
    // braces. Objects get the same limit as lists: eight keys are printed and the ninth level
    // becomes {...}.
    std::string objects;
    for (int i = 0; i < 30'000; ++i) {
        objects += R"({"price":)";
    }
    objects += "1" + std::string(30'000, '}');
    EXPECT_EQ(failure_of([&] { CurrencyConverter::decimal(json::parse(objects)); }),
              "ValueError: Некорректная денежная сумма: {'price': {'price': {'price': {'price': {'price': {'price': "
              "{'price': {'price': {...}}}}}}}}}");
}

// Goes through the free functions and thus the shared converter. The later calls find the quote in
// memory, which is why one request serves all of them.
TEST_F(CurrencyConverterTest, FetchesTheEcbRateAndConvertsExactlyBothWays)
{
    serve_fixture();

    const auto conversion = convert_to_eur(100, "USD");

    EXPECT_EQ(conversion.original_amount, Decimal(100));
    EXPECT_EQ(conversion.original_currency, "USD");
    // This is 1 / 1.0836 rounded to 28 digits. Multiplying by 100 only shifts the point, so
    // amount_eur repeats the same digits without a second rounding.
    EXPECT_EQ(conversion.rate_to_eur.to_string(), "0.9228497600590623846437799926");
    EXPECT_EQ(conversion.amount_eur.to_string(), "92.28497600590623846437799926");
    EXPECT_EQ(conversion.rate_source, "ЕЦБ");
    EXPECT_EQ(conversion.rate_updated_at, NOW);
    // Compared by value and not as text, because dividing back may yield 1E+2, which equals 100
    // but is written differently.
    EXPECT_EQ(convert_from_eur(conversion.amount_eur, "USD"), Decimal(100));
    EXPECT_NEAR(usd_to_eur_rate(), 0.92284976005906238, 1e-15);
    EXPECT_EQ(CurrencyConverter::shared().usd_quote().source_date, "2024-05-10");
    EXPECT_EQ(ecb_requests(), 1u);
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();

    // The rate file keeps the 28 digits as plain text, written through a temporary
    // file that does not stay behind.
    const auto raw = *read_file(cache_path());
    // Compares the file byte for byte, which also fixes the key order. A plain nlohmann::json
    // object sorts its keys and would put "source" first.
    EXPECT_EQ(raw,
              "{\n"
              "  \"usd_to_eur\": \"0.9228497600590623846437799926\",\n"
              "  \"updated_at\": 1715000000.0,\n"
              "  \"source\": \"ЕЦБ\",\n"
              "  \"source_date\": \"2024-05-10\"\n"
              "}");
    EXPECT_EQ(std::distance(fs::directory_iterator(data.data_dir()), fs::directory_iterator()), 1);
}

// The euro conversions must come before the first dollar one, since the count of 0 proves that
// they do not trigger a fetch.
TEST_F(CurrencyConverterTest, EuroAndCurrencyCodes)
{
    serve_fixture();

    const auto euro = to_eur("12.5", " eur ");
    EXPECT_EQ(euro.amount_eur.to_string(), "12.5");
    EXPECT_EQ(euro.rate_to_eur, Decimal(1));
    EXPECT_EQ(euro.rate_source, "Нативная цена EUR");
    // With no quote involved, the stamp is the current time of the clock.
    EXPECT_EQ(euro.rate_updated_at, NOW);
    EXPECT_EQ(from_eur(json("3.10"), "Eur").to_string(), "3.10");
    EXPECT_EQ(ecb_requests(), 0u) << "euros need no rate";

    // Codes are trimmed and put in upper case before they are looked up, so the result says "USD"
    // and the refusal of "gbp" names GBP. A code that is blank after trimming is reported as not
    // given.
    EXPECT_EQ(to_eur(10, "  usd ").original_currency, "USD");
    EXPECT_EQ(failure_of([&] { to_eur(1, ""); }), "ValueError: Неподдерживаемая валюта: не указана");
    EXPECT_EQ(failure_of([&] { to_eur(1, "  "); }), "ValueError: Неподдерживаемая валюта: не указана");
    EXPECT_EQ(failure_of([&] { to_eur(1, "gbp"); }), "ValueError: Неподдерживаемая валюта: GBP");
    EXPECT_EQ(failure_of([&] { from_eur(1, "UAH"); }), "ValueError: Неподдерживаемая валюта: UAH");
    EXPECT_EQ(failure_of([&] { to_eur(json(true), "USD"); }),
              "ValueError: Логическое значение нельзя использовать как цену.");
}

TEST_F(CurrencyConverterTest, CacheFileIsTrustedForSixHours)
{
    struct Case
    {
        double age_seconds;
        std::size_t expected_requests;
    };
    // The age limit is exclusive: 5 h 59 min is still served from the file, exactly 6 h already
    // leads to a request.
    const std::vector<Case> cases = {
        {5 * 3600 + 59 * 60, 0},
        {0, 0},
        {6 * 3600, 1},
        {2 * 86400, 1},
        // Stamped in the future: the clock was set back since, the stamp proves nothing.
        {-3600, 1},
    };
    serve_fixture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age_seconds);
        // Without the reset the quote of the previous case would answer from memory, and the newly
        // written file would not be read.
        converter.reset_for_tests();
        server.clear_requests();
        write_cache(cache_payload("0.9", NOW - c.age_seconds));

        const auto quote = converter.usd_quote();

        EXPECT_EQ(ecb_requests(), c.expected_requests);
        // The file says 0.9 and the server 0.92284..., so the rate itself shows which of the two
        // was used.
        EXPECT_EQ(quote.rate_to_eur, c.expected_requests == 0 ? dec("0.9") : dec("0.9228497600590623846437799926"));
    }
}

TEST_F(CurrencyConverterTest, QuoteInMemoryServesUntilItIsSixHoursOld)
{
    serve_fixture();
    to_eur(1, "USD");
    // With the file gone, only the quote in memory can explain a conversion without a request.
    fs::remove(cache_path());
    // An age of 21,599 seconds is still fresh. The one second added below makes it 21,600 and
    // forces the second fetch, whose stamp then replaces the old one in the file.
    clock.advance(6 * 3600 - 1);

    to_eur(2, "USD");
    EXPECT_EQ(ecb_requests(), 1u);

    clock.advance(1);
    to_eur(3, "USD");
    EXPECT_EQ(ecb_requests(), 2u);
    EXPECT_EQ(cache_on_disk()["updated_at"], NOW + 6 * 3600);
}

TEST_F(CurrencyConverterTest, CachedSourceIsKeptAndMissingSourceReadsAsCache)
{
    // The failing server and the two-day-old stamp force the fallback, which must carry the source
    // text of the file and not a fixed name.
    server.on("GET", ECB_PATH).respond(503, "down");
    write_cache(cache_payload("0.91", NOW - 2 * 86400, "ЕЦБ (зеркало)"));
    EXPECT_EQ(to_eur(1, "USD").rate_source, "ЕЦБ (зеркало)");

    converter.reset_for_tests();
    // Stamped with the current time, so this file is used as it is, without asking the server.
    write_cache(json {{"usd_to_eur", "0.91"}, {"updated_at", NOW}});
    const auto quote = converter.usd_quote();
    EXPECT_EQ(quote.source, "ЕЦБ (кэш)");
    EXPECT_EQ(quote.source_date, "");
}

// Whatever keeps the ECB from answering with a usable rate, conversions go on with
// the old rate and try the ECB again every time.
TEST_F(CurrencyConverterTest, OfflineWithAnOldCacheUsesItAndAsksAgainAfterAMinute)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
    };
    // The cases stop at different stages: the status, the XML, the search for USD, the number and
    // its inverse. For 1E-999999999 the number parses and is positive, but its inverse would be
    // 1E+999999999, above the largest exponent 999999 that Decimal arithmetic allows.
    const std::vector<Case> cases = {
        {"server error", 503, "unavailable"},
        {"not found", 404, ""},
        {"redirect", 302, ""},
        {"not XML", 200, "<html><body>Maintenance"},
        {"empty body", 200, ""},
        {"binary", 200, std::string("\0\xff\xfe<", 4)},
        {"no USD", 200, ecb_document("<Cube currency='JPY' rate='167.85'/>")},
        {"USD without rate", 200, ecb_document("<Cube currency='USD'/>")},
        {"rate not a number", 200, ecb_document("<Cube currency='USD' rate='n/a'/>")},
        {"rate NaN", 200, ecb_document("<Cube currency='USD' rate='NaN'/>")},
        {"rate zero", 200, ecb_document("<Cube currency='USD' rate='0'/>")},
        {"rate negative", 200, ecb_document("<Cube currency='USD' rate='-1.08'/>")},
        {"rate too small to invert", 200, ecb_document("<Cube currency='USD' rate='1E-999999999'/>")},
        {"JSON instead", 200, R"({"USD": 1.08})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter.reset_for_tests();
        server.clear_requests();
        server.on("GET", ECB_PATH).respond(c.status, c.body);
        write_cache(cache_payload("0.95", NOW - 2 * 86400));

        // The previous case left the clock 60 seconds ahead, so it is set back before ages and
        // pauses are measured again.
        clock.set(NOW);
        const auto first = to_eur(100, "USD");
        clock.advance(59);
        const auto second = to_eur(10, "USD");

        // 100 x 0.95 keeps the two decimals of the rate, hence "95.00" and not "95".
        EXPECT_EQ(first.amount_eur.to_string(), "95.00");
        EXPECT_EQ(second.rate_source, "ЕЦБ");
        EXPECT_EQ(second.rate_updated_at, NOW - 2 * 86400);
        EXPECT_EQ(ecb_requests(), 1u) << "within a minute of a failure the ECB is not asked again";
        // Completes 60 seconds since the failed attempt, which ends the pause: the second request
        // goes out, fails as well, and the old rate serves once more.
        clock.advance(1);
        EXPECT_EQ(to_eur(10, "USD").amount_eur.to_string(), "9.50");
        EXPECT_EQ(ecb_requests(), 2u);
        EXPECT_EQ(cache_on_disk()["usd_to_eur"], "0.95") << "a failed fetch leaves the file alone";
    }
}

TEST_F(CurrencyConverterTest, UnreachableEcbWithOldCacheFile)
{
    // The inner scope destroys the server but keeps its address, which leaves a base URL where
    // nothing is listening any more.
    std::string dead_base;
    {
        test::LoopbackServer gone;
        dead_base = gone.base_url();
    }
    test::ScopedEndpoint dead("ecb", dead_base);
    write_cache(cache_payload("0.95", NOW - 2 * 86400));

    EXPECT_EQ(convert_to_eur(2, "USD").amount_eur.to_string(), "1.90");
    EXPECT_EQ(convert_from_eur(json("1.90"), "USD"), Decimal(2));

    // The old quote could come from the file or from memory, so both have to go before the
    // converter is truly without a rate.
    fs::remove(cache_path());
    CurrencyConverter::shared().reset_for_tests();
    EXPECT_EQ(failure_of([] { convert_to_eur(1, "USD"); }), std::string("RuntimeError: ") + NO_RATE);
    EXPECT_EQ(failure_of([] { usd_to_eur_rate(); }), std::string("RuntimeError: ") + NO_RATE);
    // Euros still convert at this point, because they need no quote.
    EXPECT_EQ(convert_to_eur(1, "EUR").amount_eur, Decimal(1));
}

TEST_F(CurrencyConverterTest, WithoutAnyRateConversionsFail)
{
    server.on("GET", ECB_PATH).respond(500, "");

    EXPECT_EQ(failure_of([&] { to_eur(1, "USD"); }), std::string("RuntimeError: ") + NO_RATE);
    EXPECT_EQ(failure_of([&] { from_eur(1, "USD"); }), std::string("RuntimeError: ") + NO_RATE);
    // The pause after a failure holds even with no rate to fall back on: from_eur fails at once,
    // without a second request.
    EXPECT_EQ(ecb_requests(), 1u);
    clock.advance(60);
    EXPECT_EQ(failure_of([&] { converter.usd_quote(); }), std::string("RuntimeError: ") + NO_RATE);
    EXPECT_EQ(ecb_requests(), 2u);
    EXPECT_FALSE(fs::exists(cache_path()));
}

TEST_F(CurrencyConverterTest, FallbackStaysStaleAndTheNextGoodAnswerIsTakenUp)
{
    // Answers are given in order, one per fetch: 1 / 1.25 = 0.8, then a failure, then 1 / 2 = 0.5.
    server.on("GET", ECB_PATH)
        .respond_sequence({
            reply(200, ecb_document("<Cube currency='USD' rate='1.25'/>")),
            reply(503, ""),
            reply(200, ecb_document("<Cube currency='USD' rate='2'/>")),
        });
    EXPECT_EQ(to_eur(1, "USD").amount_eur, dec("0.8"));

    // Seven hours outdate the first quote, so this conversion fetches, meets the 503 and falls
    // back. The fallback must not count as fresh, or the step of 60 seconds below would not reach
    // the third answer.
    clock.advance(7 * 3600);
    EXPECT_EQ(to_eur(1, "USD").amount_eur, dec("0.8")) << "the memory quote is the fallback";
    clock.advance(60);
    EXPECT_EQ(to_eur(1, "USD").amount_eur, dec("0.5"));
    EXPECT_EQ(ecb_requests(), 3u);
    EXPECT_EQ(cache_on_disk()["usd_to_eur"], "0.5");
}

TEST_F(CurrencyConverterTest, DamagedCacheFilesAreIgnoredAndRewritten)
{
    // Many of these carry the current time as their stamp, so accepting one by mistake would show
    // as zero requests. The unusable rates cover wrong types, unreadable text, zero, negative and
    // infinite values.
    const std::vector<std::string> files = {
        "",
        "not json",
        "{\"usd_to_eur\": \"0.9\",",
        "[]",
        "\"0.9\"",
        json {{"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", "0.9"}}.dump(),
        json {{"usd_to_eur", "zero"}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", true}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", nullptr}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", "0"}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", "-0.9"}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", "Infinity"}, {"updated_at", NOW}}.dump(),
        json {{"usd_to_eur", "0.9"}, {"updated_at", "today"}}.dump(),
        json {{"usd_to_eur", "0.9"}, {"updated_at", nullptr}}.dump(),
        std::string("{\"usd_to_eur\": \"0.9\", \"updated_at\": 1, \"source\": \"\xff\"}"),
        // Nested without end, as a damaged disk or a hostile hand may leave it.
        nested_lists(30'000),
        "{\"usd_to_eur\": " + nested_lists(30'000, "\"0.9\"") + ", \"updated_at\": 1715000000}",
        // Far larger than a rate file can be.
        json {{"usd_to_eur", "0.9"}, {"updated_at", NOW}, {"padding", std::string(100'000, ' ')}}.dump(),
    };
    serve_fixture();
    for (const auto& file : files) {
        // Cut to 80 characters because some of the inputs are tens of thousands of characters
        // long.
        SCOPED_TRACE(file.substr(0, 80));
        converter.reset_for_tests();
        server.clear_requests();
        data.write("currency_rates.json", file);

        EXPECT_EQ(converter.usd_quote().source, "ЕЦБ");
        EXPECT_EQ(ecb_requests(), 1u);
        EXPECT_EQ(cache_on_disk()["usd_to_eur"], "0.9228497600590623846437799926");
    }
}

TEST_F(CurrencyConverterTest, CacheRateMayBeAJsonNumberAndSourceIsOptional)
{
    // A JSON number is read by its shortest text, so 0.9 stays exactly "0.9". An empty source
    // counts as missing, and a source_date that is not text reads as empty instead of spoiling the
    // file.
    write_cache(json {{"usd_to_eur", 0.9}, {"updated_at", NOW - 60}, {"source", ""}, {"source_date", 5}});
    const auto quote = converter.usd_quote();
    EXPECT_EQ(quote.rate_to_eur.to_string(), "0.9");
    EXPECT_EQ(quote.source, "ЕЦБ (кэш)");
    EXPECT_EQ(quote.source_date, "");
    EXPECT_EQ(ecb_requests(), 0u);
}

// The ECB document is read by attributes alone: prefixes, namespaces and element
// names may change without breaking the rate.
TEST_F(CurrencyConverterTest, ReadsTheRateWhateverTheNamespaces)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* rate_to_eur;
        const char* source_date;
    };
    // Expected rates are inverses: 1.25 gives 0.8, 2 gives 0.5 and 4 gives 0.25. Prefixes are
    // ignored on attributes too, as in x:currency. The code must match in case, the rate may have
    // blanks around it, and the date may follow the rate or be absent.
    const std::vector<Case> cases = {
        {"real document", test::fixture("currency/eurofxref-daily.xml"), "0.9228497600590623846437799926",
         "2024-05-10"},
        {"no namespaces", "<a><b time='2024-01-02'><c currency='USD' rate='1.25'/></b></a>", "0.8", "2024-01-02"},
        {"prefixed everything",
         "<x:E xmlns:x='urn:x'><x:Cube x:time='2024-03-04'><x:Cube x:currency='USD' x:rate='2'/></x:Cube></x:E>", "0.5",
         "2024-03-04"},
        {"no date", "<Cube><Cube currency='USD' rate='4'/></Cube>", "0.25", ""},
        {"first USD and first date win",
         "<r><d time='2024-01-01'/><c currency='USD' rate='2'/><d time='2023-12-31'/><c currency='USD' rate='4'/></r>",
         "0.5", "2024-01-01"},
        {"currency in lower case is another code",
         "<r><c currency='usd' rate='8'/><c currency='USD' rate=' 1.25 '/></r>", "0.8", ""},
        {"date after the rate", "<r><c currency='USD' rate='2'/><d time='2024-02-02'/></r>", "0.5", "2024-02-02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter.reset_for_tests();
        // Both the quote in memory and the file written by the previous case are fresh, and either
        // would hide the new document.
        fs::remove(cache_path());
        server.on("GET", ECB_PATH).respond(200, c.body);

        const auto quote = converter.usd_quote();

        EXPECT_EQ(quote.rate_to_eur, dec(c.rate_to_eur));
        EXPECT_EQ(quote.source_date, c.source_date);
        EXPECT_EQ(quote.source, "ЕЦБ");
    }
}

TEST_F(CurrencyConverterTest, TwoThreadsConvertingAtOnceMakeOneFetch)
{
    // The delay keeps the first fetch open long enough for the second thread to arrive while it is
    // still running.
    server.on("GET", ECB_PATH).delay(0.3).respond(200, test::fixture("currency/eurofxref-daily.xml"));

    // Sized before the threads start, so each writes to its own element and nothing is
    // reallocated. The results are read only after both joins.
    std::vector<std::string> results(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [this, &results, i] { results[i] = to_eur(static_cast<int>(i + 1), "USD").rate_to_eur.to_string(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(ecb_requests(), 1u);
    EXPECT_EQ(results[0], "0.9228497600590623846437799926");
    EXPECT_EQ(results[1], results[0]);
}

TEST_F(CurrencyConverterTest, OlderCacheIsTakenOverOnceFromTheLegacyFolder)
{
    const auto legacy = data.home() / "Vintrel CS2 Scanner" / "currency_rates.json";
    fs::create_directories(legacy.parent_path());
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the converter looks for it.
        std::ofstream(legacy) << cache_payload("0.93", NOW - 60).dump();
    }
    // Uses the shared converter, since the fixture's own one was given its path explicitly.
    CurrencyConverter::shared().reset_for_tests();

    EXPECT_EQ(CurrencyConverter::shared().usd_quote().rate_to_eur, dec("0.93"));
    EXPECT_EQ(ecb_requests(), 0u);
    EXPECT_TRUE(fs::exists(cache_path()));

    // Once the data directory has its own file, the legacy one is left alone.
    write_cache(cache_payload("0.94", NOW - 60));
    // Without this reset the 0.93 taken over earlier would still be served from memory.
    CurrencyConverter::shared().reset_for_tests();
    EXPECT_EQ(CurrencyConverter::shared().usd_quote().rate_to_eur, dec("0.94"));
}

TEST_F(CurrencyConverterTest, OwnInstanceKeepsItsOwnFile)
{
    serve_fixture();
    // The test does not create the folder "elsewhere", so saving the rate has to create it.
    const auto file = data.root() / "elsewhere" / "rates.json";
    CurrencyConverter own(file, http);

    EXPECT_EQ(own.convert_to_eur(Decimal(100), "USD").amount_eur.to_string(), "92.28497600590623846437799926");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(cache_path()));
}

} // namespace
} // namespace vintrel
