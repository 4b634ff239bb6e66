/*
 * Checks the helpers that turn item names and raw market values into links, prices, counts, ages,
 * categories and grades. Most tests are tables of inputs and expected results run through one
 * loop, so a new case is usually one more row. What a helper reads besides its arguments is fixed
 * first: web addresses by ScopedEndpoint, the time by ManualClock, the known items by an explicit
 * ItemCatalog. The last test works the other way round: it runs over a list of names from a shared
 * file, derives the expected category of each from other sources and is skipped when the list is
 * absent.
 */
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "currency/currency_converter.h"
#include "engine/market_helpers.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/config.h"
#include "storage/case_catalog.h"
#include "storage/item_catalog.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using std::nullopt;

// JSON text cannot express NaN or infinity, but a json value built in memory can hold both, so the
// number parsers below have to cope with them.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The name is a single path segment here, so a space becomes %20 and a slash %2F; a raw slash
// would split the name in two. Characters outside ASCII are escaped byte by byte in UTF-8, which
// makes the star %E2%98%85, while the marks _ . - ~ stay as they are.
TEST(MarketLinks, SteamPageEncodesEveryReservedCharacter)
{
    test::ScopedEndpoint steam("steam_community", "https://steam.test");
    EXPECT_EQ(steam_market_url("★ Karambit | Doppler (Factory New)"),
              "https://steam.test/market/listings/730/%E2%98%85%20Karambit%20%7C%20Doppler%20%28Factory%20New%29");
    EXPECT_EQ(steam_market_url("a/b+c_d.e-f~g"), "https://steam.test/market/listings/730/a%2Fb%2Bc_d.e-f~g");
}

TEST(MarketLinks, SearchPagePerMarket)
{
    // The overrides are collected in a vector so that they last until the end of the test. A local
    // variable in the loop body would end with its own iteration, before any link is built.
    std::vector<test::ScopedEndpoint> sites;
    for (const auto market : DEFAULT_MARKETS) {
        const auto service = std::string(market_web_service(market));
        // Each service gets a host made of its own name, so a link built from the wrong service
        // shows up in the failed comparison.
        sites.emplace_back(service, "https://" + service + ".test");
    }
    sites.emplace_back("web_search", "https://search.test");

    const std::string name = "StatTrak™ AK-47 | Redline/X (Field-Tested)";
    // In a query a space is written as a plus sign, unlike the %20 of the Steam path above. The
    // trade mark sign becomes its three UTF-8 bytes E2 84 A2.
    const std::string q = "StatTrak%E2%84%A2+AK-47+%7C+Redline%2FX+%28Field-Tested%29";
    // The expected forms differ by market: most take the encoded name in a query, Waxpeer wants a
    // slug in the path, White.Market and ShadowPay get their start page without the name, and
    // Bitskins goes through the general web search with the market's name put before the item's.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CSFloat", "https://csfloat_web.test/search?query=" + q},
        {"Market CSGO", "https://market_csgo_web.test/en/?search=" + q},
        {"Skinport", "https://skinport_web.test/market?search=" + q},
        {"DMarket", "https://dmarket_web.test/ingame-items/item-list/csgo-skins?title=" + q},
        {"Waxpeer", "https://waxpeer_web.test/stattrak-ak-47-redline-x-field-tested/item"},
        {"White.Market", "https://white_market_web.test/"},
        {"ShadowPay", "https://shadowpay_web.test/"},
        {"SkinBaron", "https://skinbaron_web.test/en/csgo?search=" + q},
        {"SIH Market", "https://sih_web.test/market?search=" + q},
        {"Bitskins", "https://search.test/search?q=Bitskins+" + q},
    };
    for (const auto& [market, expected] : cases) {
        EXPECT_EQ(marketplace_search_url(market, name), expected) << market;
    }
}

TEST(MarketLinks, WaxpeerSlug)
{
    // Letters are lowered and a whole run of other characters shrinks to one hyphen, with none
    // left at either end. In the Dragon King row the spaces, the bar, the two Chinese characters
    // and the bracket together give the single hyphen after "m4a4". A name without a usable
    // character gives an empty slug.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"★ Karambit | Doppler (Factory New)", "karambit-doppler-factory-new"},
        {"M4A4 | 龍王 (Dragon King)", "m4a4-dragon-king"},
        {"Sticker | Team Liquid (Holo) | Katowice 2019", "sticker-team-liquid-holo-katowice-2019"},
        {"★ ™ ---", ""},
    };
    for (const auto& [name, slug] : cases) {
        EXPECT_EQ(waxpeer_slug(name), slug) << name;
    }
}

TEST(Parsers, EuroPriceTexts)
{
    // When a text has both marks, the later one is the decimal mark and the earlier one groups
    // thousands, so "1.234,56" and "1,234.56" are the same price. A minus counts only in front,
    // which is why "1-2" is refused. Four hundred nines exceed the range of a double and give no
    // price rather than infinity.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1.234,56€", 1234.56},
        {"1,234.56", 1234.56},
        {"0,03€", 0.03},
        {"1,05€", 1.05},
        {"1\u00a0234,56\u00a0€", 1234.56},
        {"1 234,56 €", 1234.56},
        {"$5.00 USD", 5.0},
        {"-1,50€", -1.5},
        {"12.", 12.0},
        {",5", 0.5},
        // Steam writes a whole-euro price with dashes for the cents.
        {"1,--€", 1.0},
        {"12,-- €", 12.0},
        {"1.234,--€", 1234.0},
        {"7.--", 7.0},
        {"--", nullopt},
        {",--€", nullopt},
        {"1,-€", nullopt},
        {"", nullopt},
        {"€", nullopt},
        {"abc", nullopt},
        {"1.2.3", nullopt},
        {"1-2", nullopt},
        {std::string(400, '9'), nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_euro_price(text);
        // This must stop the test on a mismatch, because the lines below dereference the parsed
        // value whenever a price is expected.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_DOUBLE_EQ(*parsed, *expected) << text;
        }
    }
}

TEST(Parsers, EuroPriceJsonValues)
{
    EXPECT_EQ(parse_euro_price(json("0,03€")), 0.03);
    EXPECT_EQ(parse_euro_price(json(2.5)), 2.5);
    EXPECT_EQ(parse_euro_price(json(3)), 3.0);
    EXPECT_EQ(parse_euro_price(json(NaN)), nullopt);
    EXPECT_EQ(parse_euro_price(json(nullptr)), nullopt);
    // Only text and numbers can be prices: true is not read as 1, and a list is not unwrapped even
    // when it holds a single number.
    EXPECT_EQ(parse_euro_price(json(true)), nullopt);
    EXPECT_EQ(parse_euro_price(json::array({1})), nullopt);
}

TEST(Parsers, IntegerCounts)
{
    // Text is reduced to its digits, so grouping marks, units and also a minus sign disappear:
    // "-5" gives 5, while the JSON integer -7 keeps its sign. A value beyond the signed 64-bit
    // range gives 0 instead of wrapping round or stopping at the limit; the largest that fits and
    // the next one up stand side by side.
    const std::vector<std::pair<json, std::int64_t>> cases = {
        {"1 234 шт.", 1234},
        {"1,234", 1234},
        {"-5", 5},
        {"0009", 9},
        {"abc", 0},
        {"", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        // More digits than a count can have: no count.
        {"9223372036854775808", 0},
        {"1 234 567 890 123 456 789 012", 0},
        {42, 42},
        {-7, -7},
        {std::numeric_limits<std::uint64_t>::max(), 0},
        {12.0, 12},
        {12.5, 125},
        {1e18, 1'000'000'000'000'000'000},
        {1e20, 0},
        {NaN, 0},
        {Inf, 0},
        {nullptr, 0},
        {true, 0},
        {json::array({1, 2}), 0},
        {json::object({{"count", 3}}), 0},
    };
    for (const auto& [value, expected] : cases) {
        // NaN and infinity are dumped as null, so the labels of those rows look the same as that
        // of the real null row.
        EXPECT_EQ(parse_int(value), expected) << value.dump();
    }
}

TEST(Parsers, PositiveNumbers)
{
    // Forty objects are wrapped around the number 5. The table expects no result for it, so the
    // search through nested objects has to give up at some depth, although one level of nesting is
    // followed.
    json deep = 5;
    for (int i = 0; i < 40; ++i) {
        deep = json::object({{"price", deep}});
    }
    // In text the first number counts, so "12.5.7" gives 12.5. A minus directly before the digits
    // makes the number negative and unusable, but a detached one as in "- 3" is ignored. In the
    // object with four members a price of 0 and the text "n/a" are no positive numbers, and amount
    // is taken ahead of steam, hence 3 and not 4. A member called cost is not looked at.
    const std::vector<std::pair<json, std::optional<double>>> cases = {
        {"-3", nullopt},
        {"USD 12.5 approx", 12.5},
        {"2,5", 2.5},
        {"1\u00a0234,5 €", 1234.5},
        {"1.234,56", 1234.56},
        {"1,234.56", 1234.56},
        {"12.5.7", 12.5},
        {"- 3", 3.0},
        {"0", nullopt},
        {"0.00", nullopt},
        {"   ", nullopt},
        {"abc", nullopt},
        {std::string(400, '9'), nullopt},
        {json::object({{"amount", "2,5"}}), 2.5},
        {json::object({{"steam", 4}, {"price", 0}, {"value", "n/a"}, {"amount", 3}}), 3.0},
        {json::object({{"price", json::object({{"value", "4,5"}})}}), 4.5},
        {json::object({{"cost", 4}}), nullopt},
        {deep, nullopt},
        {5, 5.0},
        {7.25, 7.25},
        {-1, nullopt},
        {0, nullopt},
        {NaN, nullopt},
        {Inf, nullopt},
        {true, nullopt},
        {nullptr, nullopt},
        {json::array({12.5}), nullopt},
    };
    for (const auto& [value, expected] : cases) {
        const auto parsed = parse_positive_number(value);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << value.dump();
        if (expected) {
            EXPECT_DOUBLE_EQ(*parsed, *expected) << value.dump();
        }
    }
}

// Both ends of the range belong to it: 0.01 and the maximum itself are usable. An infinite maximum
// means no upper limit, yet an infinite price is still refused. The value 5e-324 is the smallest
// positive double, so a mere test for more than zero would let it through.
TEST(Parsers, UsableBuyPricesStartAtOneCent)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double price;
        double maximum;
        bool usable;
    } cases[] = {
        {0.01, 20.0, true},
        {20.0, 20.0, true},
        {1234.56, inf, true},
        // Near zero a price gives a boundless return: no market sells below a cent.
        {5e-324, 20.0, false},
        {0.0099, 20.0, false},
        {0.0, 20.0, false},
        {-1.0, 20.0, false},
        {20.01, 20.0, false},
        {inf, inf, false},
        {std::nan(""), 20.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_buy_price(c.price, c.maximum), c.usable) << c.price << " up to " << c.maximum;
    }
}

// The difference carries no sign and is divided by the first argument. From 10 to 10.5 it is 0.5 /
// 10, or 5 percent; from 10.5 to 10 it is 0.5 / 10.5, or about 4.76 percent.
TEST(Parsers, PriceDifferencePercentOfTheLivePrice)
{
    EXPECT_DOUBLE_EQ(price_difference_percent(10, 10.5), 5.0);
    EXPECT_NEAR(price_difference_percent(10.5, 10), 4.7619, 1e-4);
    // A price that is zero, negative or not finite gives 0 instead of a division by zero or a NaN
    // that would spread into later sums.
    for (const auto& [live, reference] :
         std::vector<std::pair<double, double>> {{0, 5}, {5, 0}, {-1, 5}, {5, -1}, {NaN, 5}, {5, NaN}, {Inf, 5}}) {
        EXPECT_EQ(price_difference_percent(live, reference), 0.0) << live << " " << reference;
    }
}

// The clock is not handed to the helper, so creating it is what sets the current time. Ages are
// cut down to whole minutes: from 10:00:00 to 10:30:59 is 30, not 31.
TEST(Parsers, ReferenceAgeInWholeMinutes)
{
    // 2024-01-01 10:30:59 UTC
    ManualClock clock(1704105059.0);
    // A time without a zone is read as UTC, and a date alone as its midnight, which makes 10 hours
    // 30 minutes or 630. The two rows with half seconds lie 60.5 and 59.5 seconds back and fall on
    // either side of the first full minute. Times in the future count as age 0, while impossible
    // dates and times give no age at all.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2024-01-01T10:00:00Z", 30},
        {"2024-01-01T10:00:00", 30},
        {"  2024-01-01T10:00:00+00:00\n", 30},
        {"2024-01-01T12:00:00+02:00", 30},
        {"2024-01-01T09:00:00-0100", 30},
        {"2024-01-01 10:00", 30},
        {"2024-01-01T10:00:00.999999Z", 30},
        {"2024-01-01T10:29:58.5Z", 1},
        {"2024-01-01T10:29:59.5Z", 0},
        {"2024-01-01", 630},
        {"2023-12-31T10:30:59Z", 1440},
        {"2024-01-01T10:31:00Z", 0},
        {"2030-01-01T00:00:00Z", 0},
        {"not a date", nullopt},
        {"", nullopt},
        {"   ", nullopt},
        {"2024-02-30T00:00:00Z", nullopt},
        {"2024-01-01T24:00:00Z", nullopt},
        {"2024-01-01T10:00:60Z", nullopt},
        {"2024-01-01T10:00:00ZZ", nullopt},
        // Lower-case "t" and "z" as the internet's profile of ISO 8601 allows.
        {"2024-01-01t10:00:00z", 30},
        {"2024-01-01T10:00:00+25:00", nullopt},
        {"2024-01-01T10", nullopt},
        {"0000-01-01T00:00:00Z", nullopt},
        {"24-01-01T10:00:00Z", nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(reference_age_minutes(text), expected) << text;
    }
    EXPECT_EQ(reference_age_minutes(json("2024-01-01T10:00:00Z")), 30);
    // This number is 10:00:00 of the same day in Unix seconds, the moment of the line above, but
    // only text is accepted as a reference time.
    EXPECT_EQ(reference_age_minutes(json(1704103200)), nullopt);
    EXPECT_EQ(reference_age_minutes(json(nullptr)), nullopt);
}

TEST(Parsers, NamesAndIdsAsTextOrNumber)
{
    const std::vector<std::pair<json, std::string>> cases = {
        {" AK-47 | Redline ", " AK-47 | Redline "}, // trimming is the caller's
        {123456789012, "123456789012"},
        {7.5, "7.5"},
        {"", ""},
        {true, ""},
        {nullptr, ""},
        {json::array({"x"}), ""},
        {json::object({{"name", "x"}}), ""},
    };
    // One buffer serves all rows, so text left behind by the number rows would show in the later
    // rows that expect an empty result.
    std::string scratch;
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(text_or_number(&value, scratch), text) << value.dump();
    }
    // The value may be missing altogether: a null pointer reads as empty text, just like a JSON
    // null.
    EXPECT_EQ(text_or_number(nullptr, scratch), "");
}

TEST(Parsers, ConversionFillsTheCurrencyKeys)
{
    // The figures fit together: 12.50 USD at a rate of 0.92 are 11.50 EUR.
    CurrencyConversion conversion;
    conversion.original_amount = *Decimal::parse("12.50");
    conversion.original_currency = "USD";
    conversion.amount_eur = *Decimal::parse("11.50");
    conversion.rate_to_eur = *Decimal::parse("0.92");
    conversion.rate_source = "ECB";
    conversion.rate_updated_at = 1704105059.0;

    Candidate candidate;
    candidate.buy_price = 11.5;
    conversion_fields(candidate, conversion);
    EXPECT_EQ(candidate.original_buy_price, 12.5);
    EXPECT_EQ(candidate.original_currency, "USD");
    // The comparison is exact, so the decimal rate must become the very double that the literal
    // 0.92 stands for.
    EXPECT_EQ(candidate.currency_rate_to_eur, 0.92);
    EXPECT_EQ(candidate.currency_rate_source, "ECB");
    EXPECT_EQ(candidate.currency_rate_updated_at, 1704105059.0);
    EXPECT_EQ(candidate.buy_price, 11.5) << "only the currency keys change";
}

TEST(Classification, SplitItemName)
{
    struct Case
    {
        std::string name;
        std::string condition;
        bool stattrak;
    };
    // A wear counts only at the very end and after a space, so both the missing space and the
    // trailing space lead to the dash that means no wear. Other brackets such as "(Dragon King)"
    // are part of the name. StatTrak™ counts only at the start or right after the star; a leading
    // space or a place further inside the name does not qualify.
    const std::vector<Case> cases = {
        {"AK-47 | Redline (Field-Tested)", "Field-Tested", false},
        {"StatTrak™ AWP | Asiimov (Battle-Scarred)", "Battle-Scarred", true},
        {"★ StatTrak™ Karambit | Doppler (Factory New)", "Factory New", true},
        {"★ Karambit", "—", false},
        {"M4A4 | 龍王 (Dragon King) (Minimal Wear)", "Minimal Wear", false},
        {"M4A4 | 龍王 (Dragon King)", "—", false},
        {"Souvenir AK-47 | Safari Mesh (Well-Worn)", "Well-Worn", false},
        {"AK-47 | Redline(Field-Tested)", "—", false},
        {"AK-47 | Redline (Field-Tested) ", "—", false},
        {" StatTrak™ AK-47", "—", false},
        {"Sticker | StatTrak™ Fan", "—", false},
    };
    for (const auto& c : cases) {
        const auto parts = split_item_name(c.name);
        // The name comes back whole, with its prefix and its wear; the split only adds what it
        // found.
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.condition, c.condition) << c.name;
        EXPECT_EQ(parts.stattrak, c.stattrak) << c.name;
    }
}

// With an empty catalog only the rules on the name's wording are left. "Скины" is where names end
// up that fit no other rule, for example "Sealed Terminal", which lacks a word between the two
// that "Sealed Genesis Terminal" has. The word Case inside "Case Hardened" does not make a case,
// and a capsule stays one even with a wear suffix. Outer spaces and a StatTrak™ prefix do not
// disturb the result.
TEST(Classification, CategoryByNameWhenTheCatalogDoesNotKnowIt)
{
    const ItemCatalog empty;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"★ Sport Gloves | Vice (Field-Tested)", "Перчатки"},
        {"★ Hand Wraps | Slaughter (Minimal Wear)", "Перчатки"},
        {"★ StatTrak™ Karambit | Doppler (Factory New)", "Ножи"},
        {"★ Karambit", "Ножи"},
        {"Community Sticker Capsule 1", "Капсулы"},
        {"Paris 2023 Legends Sticker Capsule", "Капсулы"},
        {"Half-Life: Alyx Collectible Pins Capsule", "Капсулы"},
        {"Paris 2023 Mirage Souvenir Package", "Сувенирные наборы"},
        {"CS:GO Weapon Case 3", "Кейсы"},
        {"CS:GO Weapon Case 2", "Кейсы"},
        {"Chroma 2 Case", "Кейсы"},
        {"Sealed Genesis Terminal", "Кейсы"},
        {"Sealed Dead Hand Terminal", "Кейсы"},
        {"Sealed Terminal", "Скины"},
        {"Sealed \n Terminal", "Скины"},
        {"Case Hardened Case 4", "Скины"},
        {"Sir Bloody Miami Darryl | The Professionals", "Агенты"},
        {"Cmdr. Mae 'Dead Cold' Jamison | SWAT", "Агенты"},
        {"Lt. Commander Ricksaw | NSWC SEAL", "Агенты"},
        {"AK-47 | Case Hardened (Field-Tested)", "Скины"},
        {"Community Capsule (Factory New)", "Капсулы"},
        {"  StatTrak™ Dreams & Nightmares Case  ", "Кейсы"},
        {"Souvenir AWP | Dragon Lore (Factory New)", "Скины"},
    };
    for (const auto& [name, category] : cases) {
        EXPECT_EQ(detect_category(name, empty), category) << name;
    }
}

TEST(Classification, CatalogCategoryComesFirst)
{
    const ItemCatalog catalog({
        {"Two Times McCoy | TACP Cavalry", "Agent", "", "Агенты", {}, false, ""},
        {"2020 RMR Legends", "Capsule", "", "Капсулы", {}, false, ""},
        {"★ Karambit | Doppler", "Karambit", "Doppler", "Ножи", {"Factory New"}, true, ""},
    });
    EXPECT_EQ(detect_category("Two Times McCoy | TACP Cavalry", catalog), "Агенты");
    EXPECT_EQ(detect_category("2020 RMR Legends", catalog), "Капсулы");
    // The same name without the catalog drops to the fallback category, which shows that the
    // answer above came from the catalog row and not from the wording.
    EXPECT_EQ(detect_category("2020 RMR Legends", ItemCatalog()), "Скины");
    EXPECT_EQ(detect_category("★ StatTrak™ Karambit | Doppler (Factory New)", catalog), "Ножи");
}

TEST(Classification, LiquidityAndRating)
{
    // The grades start at 1, 20, 100 and 500, and the rows hold the last volume before a step and
    // the first one after it. Negative volumes are graded like zero.
    const std::vector<std::pair<std::int64_t, std::string>> grades = {
        {0, "E"}, {-5, "E"}, {1, "D"}, {19, "D"}, {20, "C"}, {99, "C"}, {100, "B"}, {499, "B"}, {500, "A"},
    };
    for (const auto& [volume, grade] : grades) {
        EXPECT_EQ(liquidity_grade(volume), grade) << volume;
    }
    EXPECT_EQ(deal_rating(150, 40), 5);
    EXPECT_EQ(deal_rating(0, -100), 1);
    EXPECT_EQ(deal_rating(20, 19.99), 2);
    EXPECT_EQ(deal_rating(99, 20), 3);
    EXPECT_EQ(deal_rating(100, 35), 5);
    // Comparisons with NaN are false, so the rating must be built in such a way that an unknown
    // value ends at the lowest grade and not at a higher one.
    EXPECT_EQ(deal_rating(5, NaN), 1);
}

// The base name of a market hash name as the catalog stores it: no StatTrak™, no
// wear suffix.
std::string catalog_base_name(std::string name)
{
    // The star stays and only the words after it go, so "★ StatTrak™ Karambit | Doppler (Factory
    // New)" ends as "★ Karambit | Doppler". The star and the trade mark sign take three bytes
    // each, so the length is measured from the same literal instead of being counted by hand.
    if (name.starts_with("★ StatTrak™ ")) {
        name = "★ " + name.substr(std::string_view("★ StatTrak™ ").size());
    } else if (name.starts_with("StatTrak™ ")) {
        name = name.substr(std::string_view("StatTrak™ ").size());
    }
    // At most one wear is cut, and only at the end, so brackets that belong to the name survive.
    // The suffix includes its leading space; otherwise the result would end in a blank and match
    // no catalog name.
    for (const auto wear : WEAR_ORDER) {
        const std::string suffix = " (" + std::string(wear) + ")";
        if (name.ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return name;
}

TEST(Classification, EveryKnownMarketName)
{
    std::map<std::string, std::string> catalog_categories;
    {
        // The catalog is read as plain JSON and not through ItemCatalog, which keeps the expected
        // categories independent of the class that takes part in the detection.
        std::ifstream file(project_dir() / ITEM_CATALOG_FILE);
        ASSERT_TRUE(file) << "the item catalog is delivered with the program";
        const auto catalog = json::parse(file);
        for (const auto& row : catalog.at("items")) {
            catalog_categories[row.at("name").get<std::string>()] = row.at("category").get<std::string>();
        }
    }
    const std::set<std::string_view> cases(CASE_NAMES.begin(), CASE_NAMES.end());

    std::ifstream names(test::shared_data_file("cs2_market_hash_names.txt"));
    if (!names) {
        // The name list is optional, unlike the catalog above, whose absence fails the test. The
        // skip leaves the test function at once.
        GTEST_SKIP() << "no shared market name list";
    }
    std::map<std::string, int> counts;
    int total = 0;
    std::set<std::string_view> cases_seen;
    for (std::string name; std::getline(names, name);) {
        if (name.empty()) {
            continue;
        }
        ++total;
        // No catalog is passed here, so the function works with its default, unlike in the tests
        // above.
        const auto category = detect_category(name);
        ++counts[category];

        // Counts the rules that had something to say about this name. Several may apply to one
        // name, and then they all have to agree with the detected category.
        int derived = 0;
        if (cases.contains(name)) {
            ++derived;
            // The view stored is the one from the case list, not one of the local name: the next
            // line read overwrites that string and would leave the set with a dangling view.
            cases_seen.insert(*cases.find(name));
            EXPECT_EQ(category, "Кейсы") << name;
        }
        if (name.find("Souvenir Package") != std::string::npos) {
            ++derived;
            EXPECT_EQ(category, "Сувенирные наборы") << name;
        }
        if (name.starts_with("★")) {
            ++derived;
            const bool gloves
                = name.find("Gloves") != std::string::npos || name.find("Hand Wraps") != std::string::npos;
            EXPECT_EQ(category, gloves ? "Перчатки" : "Ножи") << name;
        }
        // The match stays in scope for the else branch, so the rule for souvenir skins is tried
        // only for names the catalog lacks.
        if (const auto known = catalog_categories.find(catalog_base_name(name)); known != catalog_categories.end()) {
            ++derived;
            EXPECT_EQ(category, known->second) << name;
        } else if (name.starts_with("Souvenir ") && name.find(" | ") != std::string::npos) {
            // Souvenir weapon skins are no catalog names; they are skins by the name rules.
            ++derived;
            EXPECT_EQ(category, "Скины") << name;
        }
        // A name that no rule covers fails the test, so a new kind of name in the list calls for a
        // new rule here instead of passing unchecked.
        EXPECT_GT(derived, 0) << "no independent expectation for " << name;
    }
    // Compares distinct names, so each entry of the case list has to occur in the shared file, and
    // none may stand in the case list twice.
    EXPECT_EQ(cases_seen.size(), CASE_NAMES.size());
    for (const auto case_name : CASE_NAMES) {
        EXPECT_EQ(detect_category(case_name), "Кейсы") << case_name;
    }

    // The totals are only printed for the reader of the test log; no expectation depends on them.
    std::cout << "categories of " << total << " market names:";
    for (const auto& [category, count] : counts) {
        std::cout << " " << category << " " << count << ";";
    }
    std::cout << std::endl;
}

} // namespace
} // namespace vintrel
