#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/listing_output.h"

namespace vintrel::cli {
namespace {

using nlohmann::ordered_json;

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
    const Case cases[] = {
        {"", 0},     {"Clutch Case", 11}, {"Кейсы", 5}, {"★ Karambit | Doppler", 20},
        {"漢字", 4}, {"e\u0301", 1},      {"\xff", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    }
    EXPECT_EQ(truncate_to_width("Сувенирные наборы", 4), "Суве");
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
    const Case cases[] = {
        {"", ""},
        {"Clutch Case", "Clutch Case"},
        {"Кейсы", "Кейсы"},
        {"AK-47 | Redline, FT", "\"AK-47 | Redline, FT\""},
        {"12\" barrel", "\"12\"\" barrel\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"'single' ; semicolon", "'single' ; semicolon"},
        // Texts a spreadsheet would run as formulas stay texts.
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1 Case", "'+1 Case"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\rCase", "\"'\rCase\""},
        {"Case =1", "Case =1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_field(c.text), c.field) << c.text;
    }
}

TEST(ListingOutputTest, CsvHasTheFieldNamesAndOneRowPerListing)
{
    auto row = listing("Sticker | \"Crown\", Foil", "Market CSGO", 0.25);
    row.batch_complete = false;
    const auto lines = lines_of(listings_csv({row, listing("Clutch Case", "Skinport", 1.0)}), "\r\n");

    ASSERT_EQ(lines.size(), 3u);
    const auto& names = market_listing_field_names();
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
    auto broken = listing("Bad \xff byte", "Skinport", 1.0);
    const ordered_json stats = {{"market_candidates", 3}, {"price_mode", "STEAM"}};

    const auto text = listings_json({listing("Кейс", "DMarket", 0.5), broken}, {"Skinport: HTTP 503"}, stats);
    const auto parsed = ordered_json::parse(text);

    ASSERT_EQ(parsed.size(), 3u);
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
    ASSERT_EQ(lines.size(), 5u);

    // The column after the item name starts at the same terminal column on every line.
    const auto market_column = [](const std::string& line, const std::string& market) {
        const auto at = line.find(market);
        return at == std::string::npos ? -1 : display_width(line.substr(0, at));
    };
    const int expected = market_column(lines[0], "Market");
    EXPECT_GT(expected, 0);
    EXPECT_EQ(market_column(lines[2], "Skinport"), expected) << text;
    EXPECT_EQ(market_column(lines[3], "White.Market"), expected) << text;
    EXPECT_EQ(market_column(lines[4], "SIH Market"), expected) << text;
    // Numbers are right-aligned: the ROI column ends where the header's does.
    EXPECT_EQ(display_width(lines[2]), display_width(lines[0]));
    EXPECT_EQ(display_width(lines[3]), display_width(lines[0]));

    EXPECT_NE(lines[2].find("1.50 €"), std::string::npos);
    EXPECT_NE(lines[2].find("+1.25 €"), std::string::npos);
    EXPECT_NE(lines[2].find("+12.50%"), std::string::npos);
    EXPECT_NE(lines[2].find("10/10 ✓"), std::string::npos);
    EXPECT_NE(lines[3].find("1/10 ⚠"), std::string::npos);
    EXPECT_NE(lines[3].find("-25.00%"), std::string::npos);
}

TEST(ListingOutputTest, EmptyTableSaysSo)
{
    const auto lines = lines_of(listings_table({}, "EUR"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "No listings.");
}

} // namespace
} // namespace vintrel::cli
