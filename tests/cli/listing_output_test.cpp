/*
 * Checks how scan results become text for a terminal, a spreadsheet or another program. The first
 * tests take the text helpers alone: width in columns, CSV quoting and replacement of control
 * characters. The later ones build listings with a shared helper, render them as CSV, JSON or a
 * table, and examine the lines or the parsed result. Item and market names count as foreign text
 * throughout, so they must not forge lines, run as formulas or send commands to a terminal.
 */
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/listing_output.h"
#include "support/comma_locale.h"

namespace vintrel::cli {
namespace {

using nlohmann::ordered_json;

// Splits at each terminator and demands that the text ends with one. For "a\nb\n" start moves from
// 0 to 2 to 4, the size, and the result is "a" and "b". Text after the last terminator is dropped
// from the result but fails the calling test. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text, const std::string& end = "\n")
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto found = text.find(end); found != std::string::npos; found = text.find(end, start)) {
        lines.push_back(text.substr(start, found - start));
        start = found + end.size();
    }
    EXPECT_EQ(start, text.size()) << "the last line is ended too";
    return lines;
}

MarketListing listing(std::string name, std::string market, double profit)
{
    MarketListing row;
    row.name = std::move(name);
    row.marketplace = std::move(market);
    row.steam_price = 1.5;
    row.buy_price = 0.9;
    row.batch_average_buy_price = 0.9;
    row.batch_total_cost = 9.0;
    row.batch_quantity = 10;
    row.batch_target_quantity = 10;
    row.batch_net_profit = profit;
    row.net_margin = profit * 10;
    row.source_type = "STEAM LIVE";
    return row;
}

TEST(ListingOutputTest, DisplayWidthCountsTerminalColumns)
{
    struct Case
    {
        const char* text;
        int width;
    };
    // Width is neither bytes nor code points. The two Chinese characters take two columns each, an
    // "e" with a combining accent takes one for both code points, and a byte that is not valid
    // UTF-8 counts as one.
    const Case cases[] = {
        {"", 0},     {"Clutch Case", 11}, {"Кейсы", 5}, {"★ Karambit | Doppler", 20},
        {"漢字", 4}, {"e\u0301", 1},      {"\xff", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    }
    // The limit is in columns: four Cyrillic letters are kept although they take eight bytes.
    EXPECT_EQ(truncate_to_width("Сувенирные наборы", 4), "Суве");
    // The second character would need columns 3 and 4, so the result is one column short of the
    // limit.
    EXPECT_EQ(truncate_to_width("漢字", 3), "漢") << "a wide character is never cut in half";
    EXPECT_EQ(truncate_to_width("abc", 10), "abc");
}

TEST(ListingOutputTest, CsvFieldsAreQuotedOnlyWhenTheyMustBeAndNeverFormulas)
{
    struct Case
    {
        const char* text;
        const char* field;
    };
    // Three steps show in the results: control characters are replaced, a text that starts like a
    // formula gets an apostrophe, and then the field is quoted if it holds a comma or a quote. The
    // apostrophe therefore stands inside the quotes. A leading tab is kept behind an apostrophe,
    // while a leading carriage return has already been replaced and needs none.
    const Case cases[] = {
        {"", ""},
        {"Clutch Case", "Clutch Case"},
        {"Кейсы", "Кейсы"},
        {"AK-47 | Redline, FT", "\"AK-47 | Redline, FT\""},
        {"12\" barrel", "\"12\"\" barrel\""},
        // Line breaks are control characters too: no cell spans lines.
        {"two\nlines", "two\uFFFDlines"},
        {"carriage\rreturn, comma", "\"carriage\uFFFDreturn, comma\""},
        {"'single' ; semicolon", "'single' ; semicolon"},
        // Texts a spreadsheet would run as formulas stay texts.
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1 Case", "'+1 Case"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\rCase", "\uFFFDCase"},
        {"\x1b]52;c;cm0gLXJm\x07=1", "\uFFFD]52;c;cm0gLXJm\uFFFD=1"},
        {"Case =1", "Case =1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_field(c.text), c.field) << c.text;
    }
}

TEST(ListingOutputTest, PrintableTextReplacesControlCharactersAndBadBytes)
{
    // The fields are std::string because one case contains a NUL byte. Its length, 8, is given
    // explicitly, since a plain character pointer would end at "nul".
    struct Case
    {
        std::string text;
        std::string shown;
    };
    // Each control character or bad byte turns into one U+FFFD, and the harmless rest of a control
    // sequence stays readable. A tab is kept here, unlike in the table.
    const Case cases[] = {
        {"Clutch Case", "Clutch Case"},
        {"Кейс «Грёзы» ★ 漢字", "Кейс «Грёзы» ★ 漢字"},
        {"tab\tkept", "tab\tkept"},
        // Window title (OSC), erase line (CSI), a forged second line.
        {"\x1b]0;pwned\x07name", "\uFFFD]0;pwned\uFFFDname"},
        {"err\x1b[2K\rSkinport: ok\nnext", "err\uFFFD[2K\uFFFDSkinport: ok\uFFFDnext"},
        {std::string("nul\0byte", 8), "nul\uFFFDbyte"},
        {"del\x7f", "del\uFFFD"},
        // C1 controls are two bytes in UTF-8 (U+009B is the one-character CSI); the
        // characters around them, whose second bytes are also 0x80..0x9F, stay.
        {"csi\u009B2Jend", "csi\uFFFD2Jend"},
        {"\u0080\u009F\u00A0", "\uFFFD\uFFFD\u00A0"},
        {"Пр\u0085и", "Пр\uFFFDи"},
        // Bytes that are no UTF-8: a lone 0x9B would be CSI to an 8-bit terminal.
        {"bad\x9b[31m", "bad\uFFFD[31m"},
        {"cut \xD0", "cut \uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable_text(c.text), c.shown) << c.text;
    }
}

TEST(ListingOutputTest, CsvHasTheFieldNamesAndOneRowPerListing)
{
    auto row = listing("Sticker | \"Crown\", Foil", "Market CSGO", 0.25);
    row.batch_complete = false;
    // CSV lines end with CR and LF, so the splitter is given that pair; a line ended by LF alone
    // would not be split off and would fail the count.
    const auto lines = lines_of(listings_csv({row, listing("Clutch Case", "Skinport", 1.0)}), "\r\n");

    ASSERT_EQ(lines.size(), 3u);
    const auto& names = market_listing_field_names();
    // The expected header is built from the field names themselves, so a new field needs no change
    // here, but the row prefix below depends on the order of the first seven fields.
    std::string header;
    for (const auto& name : names) {
        header += (header.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(lines[1].rfind("\"Sticker | \"\"Crown\"\", Foil\",,,false,Market CSGO,1.5,0.9,", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(",false,"), std::string::npos) << "booleans as words";
    EXPECT_EQ(lines[2].rfind("Clutch Case,", 0), 0u);
    EXPECT_EQ(lines_of(listings_csv({}), "\r\n").size(), 1u) << "no listings: the header alone";
}

TEST(ListingOutputTest, JsonHoldsListingsErrorsAndStats)
{
    // One byte that is not valid UTF-8, which nlohmann's dump refuses with an exception by
    // default.
    auto broken = listing("Bad \xff byte", "Skinport", 1.0);
    broken.market_url = "https://x/\x1b]0;t\x07\x7f\u009B";
    const ordered_json stats = {{"market_candidates", 3}, {"price_mode", "STEAM"}};

    const auto text = listings_json({listing("Кейс", "DMarket", 0.5), broken}, {"Skinport: HTTP 503"}, stats);
    const auto parsed = ordered_json::parse(text);

    ASSERT_EQ(parsed.size(), 3u);
    // ordered_json keeps the order in which keys appear in the text, so this and the key
    // comparison below check the written order as well as the names.
    EXPECT_EQ(parsed.begin().key(), "listings");
    EXPECT_EQ(parsed["errors"], ordered_json::array({"Skinport: HTTP 503"}));
    EXPECT_EQ(parsed["stats"], stats);
    ASSERT_EQ(parsed["listings"].size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed["listings"][0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, market_listing_field_names());
    EXPECT_EQ(parsed["listings"][0]["name"], "Кейс");
    EXPECT_NE(text.find("Кейс"), std::string::npos) << "non-ASCII text unescaped";
    EXPECT_EQ(parsed["listings"][1]["name"], "Bad \xEF\xBF\xBD byte") << "a bad byte does not cost the output";
    EXPECT_EQ(parsed["listings"][1]["market_url"], broken.market_url) << "control characters are escaped, not lost";
    // JSON itself demands escapes only below U+0020, so a writer may leave DEL and U+009B raw. The
    // raw literal searches for the escapes as they stand in the text, before parsing.
    EXPECT_NE(text.find(R"(\u001b]0;t\u0007\u007f\u009b)"), std::string::npos) << "DEL and C1 escaped like C0";
    for (const char raw : {'\x1b', '\x07', '\x7f'}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << int(raw);
    }
    EXPECT_EQ(text.find("\u009B"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST(ListingOutputTest, TableColumnsLineUpWithCyrillicAndSymbols)
{
    auto comparison = listing("★ Karambit | Doppler (Factory New)", "White.Market", -2.5);
    comparison.batch_complete = false;
    comparison.source_type = "САМАЯ НИЗКАЯ ЦЕНА • СРАВНЕНО МАРКЕТОВ: 3";
    comparison.batch_quantity = 1;
    const auto text = listings_table(
        {listing("Кейс «Грёзы и кошмары»", "Skinport", 1.25), comparison, listing("Clutch Case", "SIH Market", 0.0)},
        "EUR");
    const auto lines = lines_of(text);
    // Two lines stand above the rows, so the three listings are at indexes 2 to 4.
    ASSERT_EQ(lines.size(), 5u);

    // The column after the item name starts at the same terminal column on every line.
    const auto market_column = [](const std::string& line, const std::string& market) {
        const auto at = line.find(market);
        return at == std::string::npos ? -1 : display_width(line.substr(0, at));
    };
    const int expected = market_column(lines[0], "Market");
    // A missing header word would give -1, and rows with missing markets would then agree with it.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(market_column(lines[2], "Skinport"), expected) << text;
    EXPECT_EQ(market_column(lines[3], "White.Market"), expected) << text;
    EXPECT_EQ(market_column(lines[4], "SIH Market"), expected) << text;
    // Numbers are right-aligned: the ROI column ends where the header's does.
    EXPECT_EQ(display_width(lines[2]), display_width(lines[0]));
    EXPECT_EQ(display_width(lines[3]), display_width(lines[0]));

    // Amounts are rounded to two decimals, and gains carry a plus sign. The incomplete row shows
    // how many of the wanted items were found, 1 of 10, with a warning sign.
    EXPECT_NE(lines[2].find("1.50 €"), std::string::npos);
    EXPECT_NE(lines[2].find("+1.25 €"), std::string::npos);
    EXPECT_NE(lines[2].find("+12.50%"), std::string::npos);
    EXPECT_NE(lines[2].find("10/10 ✓"), std::string::npos);
    EXPECT_NE(lines[3].find("1/10 ⚠"), std::string::npos);
    EXPECT_NE(lines[3].find("-25.00%"), std::string::npos);
}

TEST(ListingOutputTest, TableShowsMarketTextsPrintableAndNumbersWithAPoint)
{
    // Must be in force before the table is rendered: number formatting that follows the C or C++
    // locale would then write a decimal comma.
    test::CommaDecimalLocale comma;
    auto row = listing("Case\x1b]0;pwned\x07\tX", "Skin\nport", 1.25);
    row.source_type = "REFERENCE: \u009B31m";
    const auto text = listings_table({row}, "EUR");

    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos) << "a tab would break the columns";
    EXPECT_EQ(text.find("\u009B"), std::string::npos);
    // In the table a tab becomes a space, since its width depends on where it stands, while the
    // escape and bell characters become U+FFFD.
    EXPECT_NE(text.find("Case\uFFFD]0;pwned\uFFFD X"), std::string::npos) << text;
    EXPECT_NE(text.find("Skin\uFFFDport"), std::string::npos) << text;
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << "no forged line";
    EXPECT_EQ(display_width(lines[2]), display_width(lines[0]));
    // The system may have no such locale installed. The percentage is then not checked and a note
    // says why, while the checks above count either way.
    if (comma.available()) {
        EXPECT_NE(lines[2].find("+12.50%"), std::string::npos) << "under a comma locale\n" << text;
    } else {
        std::cout << "[  NOTE    ] ROI under a comma locale not checked: " << comma.why_not() << "\n";
    }
}

TEST(ListingOutputTest, EmptyTableSaysSo)
{
    // Even without rows the two lines at the top are printed, and the message takes the place of
    // the first row.
    const auto lines = lines_of(listings_table({}, "EUR"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "No listings.");
}

} // namespace
} // namespace vintrel::cli
