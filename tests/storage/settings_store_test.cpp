/*
 * Runs the settings store against real files in a temporary data folder and checks what loading,
 * saving and updating leave in memory and on disk. A test usually puts text in place with
 * load_from or saves a map, then looks at the returned map, the file's bytes and the names left in
 * the folder. Loading turns whatever was stored into the full set of keys with the right types and
 * ranges, whereas saving writes the map as given, so what was saved isn't necessarily what loads.
 * The closing tests cover the JSON text writer alone, without a file.
 */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "shell/errors.h"
#include "storage/case_catalog.h"
#include "storage/settings_store.h"
#include "support/test_environment.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vintrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Keys come out in the order they are stored, since ordered_json keeps insertion order. Comparing
// two results therefore checks the order of the keys as well as their presence.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// The files of a folder but the writers' lock files, which stay once made.
std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".lock") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no defined order, so the names are sorted to make comparisons with a
    // fixed list reliable.
    std::sort(names.begin(), names.end());
    return names;
}

// The members are set up before the constructor body and torn down after the destructor body, so
// both endpoint resets run while VINTREL_ENDPOINTS is overridden. Resetting at both ends keeps an
// endpoint changed in one test from reaching the next.
class SettingsStoreTest : public ::testing::Test
{
public:
    SettingsStoreTest() { Endpoints::reset(); }
    ~SettingsStoreTest() override { Endpoints::reset(); }

    fs::path settings_path() const { return data.data_dir() / "settings.json"; }
    // The marker text keeps a file that doesn't exist apart from one that is empty.
    std::string file_bytes() const { return read_file(settings_path()).value_or("<missing>"); }
    // Writes the text as the settings file and then loads it, so any earlier settings file in the
    // test is replaced. Loading may itself rewrite or move the file, which is why tests look at
    // file_bytes afterwards.
    Json load_from(const std::string& text)
    {
        data.write("settings.json", text);
        return load_settings();
    }

    test::ScopedEnv no_endpoint_file {"VINTREL_ENDPOINTS", std::nullopt};
    test::TempDataDir data;
};

TEST_F(SettingsStoreTest, MissingFileGetsTheDefaultFileByteForByte)
{
    // The fixture fixes the exact bytes, including key order, indentation and number format, so a
    // changed default needs the fixture changed too.
    const std::string expected = test::fixture("settings/default_settings.json");
    EXPECT_EQ(settings_json_text(DEFAULT_SETTINGS()), expected);

    // This load is what creates the file, so it has to come before the checks on the bytes and the
    // folder.
    const Json loaded = load_settings();
    EXPECT_EQ(file_bytes(), expected);
    EXPECT_EQ(loaded, DEFAULT_SETTINGS());
    EXPECT_EQ(loaded.size(), 34U);
    EXPECT_THAT(loaded["enabled_markets"], ElementsAre("Market CSGO", "Skinport"));
    EXPECT_EQ(files_in(data.data_dir()), std::vector<std::string> {"settings.json"});
}

TEST_F(SettingsStoreTest, EmptyObjectReadsAsDefaultsInMarketOrderAndIsNotRewritten)
{
    const Json loaded = load_from("{}");

    // The enabled markets are the one difference from the defaults: the default map lists "Market
    // CSGO" first, but loading an existing file puts them in market order, with "Skinport" first.
    Json expected = DEFAULT_SETTINGS();
    expected["enabled_markets"] = Json {"Skinport", "Market CSGO"};
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(keys_of(loaded), keys_of(DEFAULT_SETTINGS()));
    EXPECT_EQ(loaded["formula_items"], DEFAULT_FORMULA_ITEMS());
    // Missing keys are filled in memory only; a readable file is left as it was.
    EXPECT_EQ(file_bytes(), "{}");
}

struct KeyCase
{
    std::string key;
    std::string stored; // JSON text of the stored value
    std::string loaded; // JSON text of the value load returns (13 and 13.0 differ)
};

// GoogleTest finds this function by argument type and uses it to show a failing parameter as key
// and stored text instead of raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.key << "=" << c.stored;
}

class SettingsKeyRuleTest
    : public SettingsStoreTest
    , public ::testing::WithParamInterface<KeyCase>
{ };

TEST_P(SettingsKeyRuleTest, StoredValueLoadsByTheKeysRule)
{
    const KeyCase& c = GetParam();
    // Only the one key is stored, so the remaining keys have to come from the defaults, and the
    // last check confirms that none is missing or out of place.
    const Json loaded = load_from("{\"" + c.key + "\": " + c.stored + "}");
    // Compared as text because Json equality treats 13 and 13.0 as equal, which would hide a value
    // loaded with the wrong number type.
    EXPECT_EQ(settings_json_text(loaded[c.key]), settings_json_text(Json::parse(c.loaded)));
    EXPECT_EQ(keys_of(loaded), keys_of(DEFAULT_SETTINGS()));
}

// Has 26 letters, 10 digits and 4 more letters, so the 32 characters that are kept end with the
// digit 5.
const std::string KEY_ID_40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

// Conversion comes first and clamping second: -0.9 is cut to 0 and then raised to 1, and true
// counts as 1, which refresh_seconds raises to 15. A fraction is cut from a number, but the text
// "120.5" isn't an integer and gives the default 60. Overflow clamps, as in 1e400, while the texts
// "inf" and "NaN" give the default. Length limits count characters, not bytes, as the Cyrillic key
// id shows. Unknown names are dropped from selected_cases but kept in enabled_categories and
// manual_case_prices.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsKeyRuleTest,
    ::testing::Values(
        // integers: fraction cut toward zero, plain integer texts, clamped
        KeyCase {"refresh_seconds", "5", "15"}, KeyCase {"refresh_seconds", "\"120\"", "120"},
        KeyCase {"refresh_seconds", "\" +120 \"", "120"}, KeyCase {"refresh_seconds", "\"120.5\"", "60"},
        KeyCase {"refresh_seconds", "99999999999999999999", "3600"},
        KeyCase {"refresh_seconds", "\"-99999999999999999999999\"", "15"}, KeyCase {"refresh_seconds", "true", "15"},
        KeyCase {"case_batch_quantity", "12.9", "12"}, KeyCase {"case_batch_quantity", "-0.9", "1"},
        KeyCase {"case_batch_quantity", "1e308", "10000"}, KeyCase {"case_batch_quantity", "-1e308", "1"},
        KeyCase {"case_batch_quantity", "1e400", "10000"}, KeyCase {"case_batch_quantity", "null", "100"},
        KeyCase {"case_batch_quantity", "\"nan\"", "100"}, KeyCase {"results_live_panel_height", "[]", "88"},
        KeyCase {"skinstrack_quota_limit", "0", "1"},
        // floats: decimal texts, clamped, the key's default when not convertible
        KeyCase {"maximum_price", "\"no number\"", "500.0"}, KeyCase {"maximum_price", "\" 7.25 \"", "7.25"},
        KeyCase {"maximum_price", "\"12,5\"", "500.0"}, KeyCase {"maximum_price", "250", "250.0"},
        KeyCase {"maximum_price", "\"1e400\"", "100000000.0"}, KeyCase {"maximum_price", "-1e400", "0.0"},
        KeyCase {"maximum_price", "\"NaN\"", "500.0"}, KeyCase {"maximum_price", "\"-Infinity\"", "500.0"},
        KeyCase {"maximum_price", "\"inf\"", "500.0"}, KeyCase {"maximum_price", "\"0x10\"", "500.0"},
        KeyCase {"minimum_profit", "-0.0", "0.0"}, KeyCase {"minimum_profit", "\"-250\"", "-100.0"},
        KeyCase {"formula_steam_fee", "{\"a\": 1}", "13.0"}, KeyCase {"case_batch_price_buffer", "\"1e1\"", "10.0"},
        KeyCase {"case_batch_budget", "1e-400", "0.0"},
        // the quota counter: null for booleans and anything unreadable
        KeyCase {"skinstrack_quota_remaining", "true", "null"}, KeyCase {"skinstrack_quota_remaining", "-4", "0"},
        KeyCase {"skinstrack_quota_remaining", "\"17\"", "17"}, KeyCase {"skinstrack_quota_remaining", "2.9", "2"},
        KeyCase {"skinstrack_quota_remaining", "\"x\"", "null"},
        KeyCase {"skinstrack_quota_remaining", "5000000", "1000000"},
        // truthiness
        KeyCase {"include_stattrak", "\"false\"", "true"}, KeyCase {"include_stattrak", "\"\"", "false"},
        KeyCase {"include_stattrak", "0.0", "false"}, KeyCase {"include_stattrak", "{}", "false"},
        KeyCase {"include_stattrak", "[0]", "true"}, KeyCase {"include_stattrak", "null", "false"},
        KeyCase {"formula_include_withdrawal", "-0.0", "false"}, KeyCase {"auto_refresh", "0.5", "true"},
        // texts
        KeyCase {"language", "\" DE \"", "\"de\""}, KeyCase {"language", "\"AUTO\"", "\"auto\""},
        KeyCase {"language", "\"xx\"", "\"ru\""}, KeyCase {"language", "5", "\"ru\""},
        KeyCase {"display_currency", "\"usdt\"", "\"USD\""}, KeyCase {"display_currency", "\"gbp\"", "\"EUR\""},
        KeyCase {"display_currency", "null", "\"EUR\""}, KeyCase {"interface_theme", "\" Dark \"", "\"vintrel_dark\""},
        KeyCase {"interface_theme", "\"vintra_dark\"", "\"vintrel_default\""},
        KeyCase {"interface_theme", "\"light\"", "\"vintrel_white\""},
        KeyCase {"market_browser", "\"edge\"", "\"edge\""}, KeyCase {"market_browser", "\" edge\"", "\"chrome\""},
        KeyCase {"market_browser", "\"EDGE\"", "\"chrome\""},
        KeyCase {"market_browser_profile", "\"\\u00a0 Profile 2 \"", "\"Profile 2\""},
        KeyCase {"market_browser_profile", "\"   \"", "\"Default\""},
        KeyCase {"market_browser_profile", "[\"x\"]", "\"Default\""},
        KeyCase {"skinstrack_quota_month", "\" 2024-05-17 \"", "\"2024-05\""},
        KeyCase {"skinstrack_quota_month", "202405", "\"202405\""}, KeyCase {"skinstrack_quota_month", "null", "\"\""},
        KeyCase {"skinstrack_quota_key_id", "\"" + KEY_ID_40 + "\"", "\"" + KEY_ID_40.substr(0, 32) + "\""},
        KeyCase {"skinstrack_quota_key_id", "\"ключключключключключключключключключключ\"",
                 "\"ключключключключключключключключ\""},
        // lists and objects
        KeyCase {"enabled_markets", R"(["SIH Market", "Skinport", "Skinport", "Steam", 5])",
                 R"(["Skinport", "SIH Market"])"},
        KeyCase {"enabled_markets", "\"Skinport\"", R"(["Market CSGO", "Skinport"])"},
        KeyCase {"enabled_markets", "[]", "[]"},
        KeyCase {"enabled_categories", R"(["Ножи", "unknown", "Ножи", 5, ["Скины"]])",
                 R"(["Ножи", "unknown", "Ножи"])"},
        KeyCase {"enabled_categories", "\"Ножи\"",
                 R"(["Кейсы", "Скины", "Агенты", "Капсулы", "Сувенирные наборы", "Ножи", "Перчатки"])"},
        KeyCase {"enabled_categories", "[]", "[]"},
        KeyCase {"selected_cases", R"(["Prisma Case", "Chroma Case", "Nope", "Chroma Case", 3])",
                 R"(["Chroma Case", "Prisma Case"])"},
        KeyCase {"selected_cases", "[]", "[]"},
        KeyCase {"selected_market_items",
                 R"j(["  AK-47 | Redline (Field-Tested) ", "AK-47 | Redline (Field-Tested)", "", "  ", 5, "AWP"])j",
                 R"j(["AK-47 | Redline (Field-Tested)", "AWP"])j"},
        KeyCase {"selected_market_items", "{\"AWP\": 1}", "[]"},
        KeyCase {"manual_case_prices",
                 R"({"Prisma Case": "0.75", "Chroma Case": 0, "Clutch Case": 250000, "Fever Case": "x",
                     "Gamma Case": -1, "Glove Case": null, "Not A Case": 3})",
                 R"({"Prisma Case": 0.75, "Clutch Case": 100000.0, "Not A Case": 3.0})"},
        KeyCase {"manual_case_prices", "[1]", "{}"}));

TEST_F(SettingsStoreTest, SelectedCasesWithoutAListAreTheWholeCatalog)
{
    // A missing key, a plain text and null all select the whole catalog. An empty list is
    // different: it is a valid choice of no cases and stays empty, as the rule table shows.
    for (const std::string stored : {"{}", R"({"selected_cases": "Prisma Case"})", R"({"selected_cases": null})"}) {
        const Json loaded = load_from(stored);
        ASSERT_EQ(loaded["selected_cases"].size(), CASE_NAMES.size()) << stored;
        EXPECT_EQ(loaded["selected_cases"].front(), std::string(CASE_NAMES.front())) << stored;
    }
}

TEST_F(SettingsStoreTest, SelectedMarketItemsAreCappedAndCut)
{
    // Goes past both limits at once: 2100 names against a cap of 2000, and a first name of 300
    // characters against a cap of 240. The last name kept is "item 1999", so the surplus is cut
    // from the end and the order is preserved.
    Json names = Json::array();
    for (int i = 0; i < 2100; ++i) {
        names.push_back("item " + std::to_string(i));
    }
    names[0] = std::string(300, 'x');
    const Json loaded = load_from(Json {{"selected_market_items", names}}.dump());
    ASSERT_EQ(loaded["selected_market_items"].size(), 2000U);
    EXPECT_EQ(loaded["selected_market_items"][0], std::string(240, 'x'));
    EXPECT_EQ(loaded["selected_market_items"][1999], "item 1999");
}

TEST_F(SettingsStoreTest, MarketPagesKeepOnlyWebAddressesOfTheNineMarkets)
{
    // Each market is judged separately. The ftp address and the number are replaced by that
    // market's own default, while the upper-case HTTPS address is trimmed and otherwise kept as
    // typed. "Steam" isn't one of the known markets and disappears.
    const Json loaded = load_from(R"({"market_urls": {
        "Skinport": "  ftp://skinport.example/market ",
        "CSFloat": "  HTTPS://csfloat.example/x  ",
        "DMarket": "http://dmarket.example",
        "Waxpeer": 42,
        "Steam": "https://steamcommunity.com"}})");
    const Json& pages = loaded["market_urls"];
    EXPECT_EQ(keys_of(pages), keys_of(DEFAULT_SETTINGS()["market_urls"]));
    EXPECT_EQ(pages["Skinport"], "https://skinport.com/market");
    EXPECT_EQ(pages["CSFloat"], "HTTPS://csfloat.example/x");
    EXPECT_EQ(pages["DMarket"], "http://dmarket.example");
    EXPECT_EQ(pages["Waxpeer"], "https://waxpeer.com/");

    // A list in place of the object makes all pages fall back to their defaults.
    EXPECT_EQ(load_from(R"({"market_urls": ["https://x"]})")["market_urls"], DEFAULT_SETTINGS()["market_urls"]);
}

TEST_F(SettingsStoreTest, DefaultMarketPagesFollowTheEndpoints)
{
    // The defaults must be worked out from the current endpoint at each call; a map kept from an
    // earlier call would still hold the old address. The fixture's destructor undoes the override.
    Endpoints::override_base("skinport_web", "http://127.0.0.1:9");
    EXPECT_EQ(DEFAULT_SETTINGS()["market_urls"]["Skinport"], "http://127.0.0.1:9/market");
}

TEST_F(SettingsStoreTest, FormulaItemsGetNamesPercentsAndUniqueIds)
{
    // Generated names and ids use the entry's position in the stored list, and a skipped entry
    // still uses up its number. The 7 is dropped, so the next item is "Пункт 3" and not "Пункт 2".
    // The fourth entry repeats "steam_fee" and gets "custom_4" instead, and its 150 percent is
    // limited to 100.
    const Json loaded = load_from(R"({"formula_items": [
        {"name": "   "},
        7,
        {"id": "steam_fee"},
        {"id": "steam_fee", "percent": 150}]})");
    const Json expected = Json::parse(R"([
        {"id": "custom_1", "name": "Пункт 1", "percent": 0.0, "enabled": true},
        {"id": "steam_fee", "name": "Пункт 3", "percent": 0.0, "enabled": true},
        {"id": "custom_4", "name": "Пункт 4", "percent": 100.0, "enabled": true}])");
    EXPECT_EQ(settings_json_text(loaded["formula_items"]), settings_json_text(expected));
}

TEST_F(SettingsStoreTest, FormulaItemIdsCountUpUntilFree)
{
    // The third entry has a blank id, so it tries "custom_3" from its position, finds that and
    // "custom_3_2" taken, and settles on "custom_3_3". The fourth is trimmed to "custom_3", a
    // duplicate, and takes the free "custom_4".
    const Json items = normalize_formula_items(Json::parse(R"([
        {"id": "custom_3"}, {"id": "custom_3_2"}, {"id": " "}, {"id": " custom_3 "}])"));
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item["id"]);
    }
    EXPECT_THAT(ids, ElementsAre("custom_3", "custom_3_2", "custom_3_3", "custom_4"));
}

TEST_F(SettingsStoreTest, FormulaItemFieldsAreRead)
{
    // The enabled flag follows truthiness, so the text "no" switches an item on, while 0 and null
    // switch it off. A missing flag means on, as the tests above show. Percents are read from
    // numbers or padded texts, negatives are raised to 0, and anything unreadable becomes 0.
    const Json items = normalize_formula_items(Json::parse(R"([
        {"id": " fee ", "name": "  Комиссия  ", "percent": " 12.5 ", "enabled": false},
        {"percent": -3, "enabled": "no"},
        {"percent": null, "enabled": 0},
        {"percent": "x", "enabled": null}])"));
    const Json expected = Json::parse(R"([
        {"id": "fee", "name": "Комиссия", "percent": 12.5, "enabled": false},
        {"id": "custom_2", "name": "Пункт 2", "percent": 0.0, "enabled": true},
        {"id": "custom_3", "name": "Пункт 3", "percent": 0.0, "enabled": false},
        {"id": "custom_4", "name": "Пункт 4", "percent": 0.0, "enabled": false}])");
    EXPECT_EQ(settings_json_text(items), settings_json_text(expected));

    std::string long_name;
    for (int i = 0; i < 100; ++i) {
        long_name += "ж";
    }
    const Json named = normalize_formula_items(Json::array({Json {{"name", long_name}}}));
    // The limit is 80 characters, and cutting by bytes instead would leave 40 of these letters.
    EXPECT_EQ(named[0]["name"], long_name.substr(0, 80 * 2)); // "ж" is two bytes
}

TEST_F(SettingsStoreTest, FormulaItemListIsCappedAtFiftyEntriesAndMayBeEmpty)
{
    Json stored = Json::array();
    for (int i = 0; i < 60; ++i) {
        // The first of the 60 entries is null and can't become an item.
        stored.push_back(i == 0 ? Json(nullptr) : Json::object());
    }
    const Json items = load_from(Json {{"formula_items", stored}}.dump())["formula_items"];
    // The cap of 50 applies to stored entries before the unusable ones are dropped. Entries 1 to
    // 50 are looked at and the null is left out, which leaves 49 items, numbered from custom_2 to
    // custom_50.
    ASSERT_EQ(items.size(), 49U);
    EXPECT_EQ(items.front()["id"], "custom_2");
    EXPECT_EQ(items.back()["id"], "custom_50");

    // An empty list is the user's own choice and isn't refilled with the default items.
    EXPECT_EQ(load_from(R"({"formula_items": []})")["formula_items"], Json::array());
}

TEST_F(SettingsStoreTest, FilesWithoutTheItemListMigrateTheLegacyFeeKeys)
{
    const std::string legacy = test::fixture("settings/legacy_settings.json");
    const Json loaded = load_from(legacy);

    // These four items are built from the older single-value fee keys, including whether the
    // withdrawal fee is switched on. An out-of-range stored fee would reach the item already
    // limited, as the sale fee of 100.0 matches the limited key checked below.
    const Json expected_items = Json::parse(R"([
        {"id": "steam_fee", "name": "Комиссия Steam", "percent": 12.5, "enabled": true},
        {"id": "steam_purchase", "name": "Потеря при покупке скина в Steam", "percent": 14.0, "enabled": true},
        {"id": "market_sale_fee", "name": "Продажа на маркете", "percent": 100.0, "enabled": true},
        {"id": "withdrawal_fee", "name": "Вывод средств с маркета", "percent": 2.0, "enabled": false}])");
    EXPECT_EQ(settings_json_text(loaded["formula_items"]), settings_json_text(expected_items));
    EXPECT_EQ(loaded["formula_market_sale_fee"], 100.0);
    EXPECT_EQ(loaded["formula_include_withdrawal"], false);
    EXPECT_EQ(loaded["language"], "en");
    EXPECT_EQ(loaded["interface_theme"], "vintrel_dark");
    EXPECT_THAT(loaded["enabled_markets"], ElementsAre("Skinport", "Market CSGO", "DMarket"));
    EXPECT_EQ(settings_json_text(loaded["minimum_profit"]), "3.0");
    EXPECT_EQ(loaded["refresh_seconds"], 30);
    // Migration happens in memory; the old file keeps its bytes until something is saved.
    EXPECT_EQ(file_bytes(), legacy);

    // A non-list item value migrates the same way.
    Json not_a_list = Json::parse(legacy);
    not_a_list["formula_items"] = "steam_fee";
    EXPECT_EQ(load_from(not_a_list.dump())["formula_items"], loaded["formula_items"]);
}

TEST_F(SettingsStoreTest, UnusableFilesAreKeptAsideAndReplacedByTheDefaults)
{
    const std::string defaults = test::fixture("settings/default_settings.json");
    // Two of these, the list and the bare text, are valid JSON but have no object at the top,
    // which makes them as unusable as broken text. NaN isn't a JSON value, so it spoils the whole
    // file.
    const std::vector<std::string> unusable = {
        R"({"language": "en", "refresh_sec)", // cut off while being written
        "{\"language\": \"\xff\xfe\"}", // not UTF-8
        "[{\"language\": \"en\"}]",           "\"settings\"", "", "{\"a\": NaN}",
    };
    for (std::size_t i = 0; i < unusable.size(); ++i) {
        // Each round overwrites the default file that the previous round left behind, then loads
        // it, so the kept copies pile up in one folder and need distinct names.
        const Json loaded = load_from(unusable[i]);
        EXPECT_EQ(loaded, DEFAULT_SETTINGS()) << i;
        EXPECT_EQ(file_bytes(), defaults) << i;
    }
    // Every earlier kept file survives under its own name.
    EXPECT_EQ(read_file(data.data_dir() / "settings.json.bad"), unusable[0]);
    // The first copy has the plain ".bad" name and later ones are numbered from 1, so the index
    // here matches the position in the list.
    for (std::size_t i = 1; i < unusable.size(); ++i) {
        EXPECT_EQ(read_file(data.data_dir() / ("settings.json.bad." + std::to_string(i))), unusable[i]) << i;
    }
    // One kept copy for each unusable text plus the current settings.json; lock files aren't
    // counted by files_in.
    EXPECT_EQ(files_in(data.data_dir()).size(), unusable.size() + 1);
}

TEST_F(SettingsStoreTest, ASettingsPathThatIsAFolderIsMovedAside)
{
    // The folder takes the place of the settings file, and it has to be moved as a whole, with its
    // contents, before the defaults can be written under that name.
    fs::create_directories(settings_path());
    data.write("settings.json/inside.txt", "keep me");

    EXPECT_EQ(load_settings(), DEFAULT_SETTINGS());
    EXPECT_EQ(file_bytes(), test::fixture("settings/default_settings.json"));
    EXPECT_EQ(read_file(data.data_dir() / "settings.json.bad" / "inside.txt"), "keep me");
}

TEST_F(SettingsStoreTest, OversizedFileIsKeptAsideUnread)
{
    // The padding alone reaches the limit, so the quotes, keys and braces around it push the file
    // over. Its text is otherwise a valid settings file, which means that only the size can be the
    // reason for setting it aside.
    Json big = {{"language", "en"}, {"padding", std::string(MAX_SETTINGS_FILE_BYTES, 'x')}};
    const std::string text = big.dump();
    EXPECT_EQ(load_from(text), DEFAULT_SETTINGS());
    EXPECT_EQ(file_bytes(), test::fixture("settings/default_settings.json"));
    EXPECT_EQ(read_file(data.data_dir() / "settings.json.bad"), text);

    // Up to the limit the file is an ordinary one.
    big["padding"] = std::string(MAX_SETTINGS_FILE_BYTES - 100, 'x');
    // The rest of the text needs fewer than the 100 bytes left free, so this file stays within the
    // limit and its language is read normally.
    EXPECT_EQ(load_from(big.dump())["language"], "en");
}

TEST_F(SettingsStoreTest, ByteOrderMarkAndHugeNumbersDoNotCostTheFile)
{
    // 1e400 and -1e999 are valid JSON but don't fit in a double. They must end up at the upper and
    // lower limit of their keys, and neither they nor the byte order mark may lead to the file
    // being set aside.
    const Json loaded
        = load_from("\xEF\xBB\xBF{\"language\": \"de\", \"maximum_price\": 1e400, \"minimum_profit\": -1e999}");
    EXPECT_EQ(loaded["language"], "de");
    EXPECT_EQ(loaded["maximum_price"], 100000000.0);
    EXPECT_EQ(loaded["minimum_profit"], -100.0);
    EXPECT_FALSE(fs::exists(data.data_dir() / "settings.json.bad"));
}

// Loads `text` and checks that load returned the 34 keys with values of each key's
// type, and that what it returned loads back unchanged from the bytes save writes.
void expect_sound_load(SettingsStoreTest& test, const std::string& text, const std::string& where)
{
    const std::vector<std::string> keys = keys_of(DEFAULT_SETTINGS());
    const Json defaults = DEFAULT_SETTINGS();
    Json loaded;
    // A fatal assertion in a helper only leaves the helper, so the calling test goes on with its
    // next value.
    ASSERT_NO_THROW(loaded = test.load_from(text)) << where;
    ASSERT_EQ(keys_of(loaded), keys) << where;
    for (const auto& name : keys) {
        const Json& expected = defaults[name];
        const Json& got = loaded[name];
        // This key needs its own rule because both null and an integer are valid for it, and
        // comparing types with the default would accept just one of them.
        if (name == "skinstrack_quota_remaining") {
            EXPECT_TRUE(got.is_null() || got.is_number_integer()) << where;
        } else if (expected.is_number_float()) {
            // An infinite or NaN value would be written as null and so couldn't load back
            // unchanged.
            EXPECT_TRUE(got.is_number_float() && std::isfinite(got.get<double>())) << where;
        } else {
            EXPECT_EQ(got.type(), expected.type()) << where << " -> " << name;
        }
    }
    // Writes the normalised text over the first file and loads it again, which shows that
    // normalising twice gives the same result as once. It also means that the file no longer holds
    // the original text when the helper returns.
    Json again = test.load_from(settings_json_text(loaded));
    // A non-list enabled_markets gives the default list in its own order, which reads
    // back in market order; every other value reads back unchanged.
    EXPECT_EQ(again["enabled_markets"].size(), loaded["enabled_markets"].size()) << where;
    again.erase("enabled_markets");
    loaded.erase("enabled_markets");
    EXPECT_EQ(again, loaded) << where;
    EXPECT_FALSE(fs::exists(test.data.data_dir() / "settings.json.bad")) << where;
}

TEST_F(SettingsStoreTest, AnyValueUnderAnyKeyLoads)
{
    // The list covers each JSON type along with edge numbers: 18446744073709551616 is one above
    // the largest unsigned 64-bit value, and -9223372036854775809 is one below the smallest signed
    // one. The last entries have the outer shape of real settings but wrong types inside.
    const std::vector<std::string> hostile = {
        "null",
        "true",
        "false",
        "0",
        "-0",
        "-0.0",
        "1",
        "-1",
        "0.5",
        "1e308",
        "-1e308",
        "1e400",
        "-1e400",
        "4e-400",
        "18446744073709551616",
        "-9223372036854775809",
        "\"\"",
        "\"text\"",
        "\"1e400\"",
        "\"-1e400\"",
        "\"NaN\"",
        "\"Infinity\"",
        "\"\\u0000\"",
        "\"ключ\"",
        "[]",
        "{}",
        "[1, [2, [3]], {\"a\": null}]",
        "{\"Skinport\": {\"x\": []}, \"id\": [1]}",
        "[{\"id\": {}, \"name\": [], \"percent\": {}, \"enabled\": []}]",
    };
    for (const auto& key : keys_of(DEFAULT_SETTINGS())) {
        // Each key meets each value, including those meant for another type, so a new key is
        // covered as soon as it has a default.
        for (const auto& value : hostile) {
            expect_sound_load(*this, "{\"" + key + "\": " + value + "}", key + "=" + value);
        }
    }
}

TEST_F(SettingsStoreTest, DeeplyNestedValuesUnderEveryKeyLoad)
{
    // With 50000 levels, code that calls itself once per level could run out of stack, whether it
    // is parsing, copying or freeing the value.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    std::string text = "{";
    for (const auto& key : keys_of(DEFAULT_SETTINGS())) {
        // The text is one character long before the first key, just the opening brace, so the
        // comma is added from the second key on.
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + deep;
    }
    expect_sound_load(*this, text + "}", "deep");
    // Reads the normalised text that the helper left in the file, so these checks show what the
    // deep values were turned into. A list nested in a list is neither a text nor an object, so
    // the categories and formula items end up empty.
    const Json loaded = load_settings();
    EXPECT_EQ(loaded["include_stattrak"], true); // a non-empty list, however deep
    EXPECT_EQ(loaded["enabled_categories"], Json::array());
    EXPECT_EQ(loaded["formula_items"], Json::array());
}

TEST_F(SettingsStoreTest, SavedSettingsLoadBackTheSame)
{
    Json settings = load_settings();
    settings["language"] = "uk";
    settings["display_currency"] = "RUB";
    // Listed in market order on purpose: loading sorts the markets, and another order would make
    // the final comparison fail.
    settings["enabled_markets"] = Json {"Skinport", "CSFloat", "SIH Market"};
    settings["formula_items"].push_back(
        Json {{"id", "custom_5"}, {"name", "Свой пункт \"в кавычках\""}, {"percent", 0.1}, {"enabled", false}});
    settings["selected_market_items"] = Json {"★ Karambit | Fade (Factory New)"};
    settings["manual_case_prices"] = Json {{"Prisma Case", 0.3}, {"Fever Case", 1e-05}};
    // Gives a fraction with many digits, which survives only if the writer emits enough of them to
    // restore the same double.
    settings["case_batch_budget"] = 123456789.125 / 1000;
    settings["maximum_price"] = 1e7;
    settings["minimum_profit"] = -12.5;
    settings["skinstrack_quota_remaining"] = 7;
    settings["skinstrack_quota_month"] = "2024-05";

    save_settings(settings);
    const std::string bytes = file_bytes();
    // The byte checks pin the file's format: quotes are escaped, Cyrillic and the star are written
    // as they are, whole floats keep ".0", and small ones use a two-digit exponent. The final
    // comparison alone would miss a change in any of these.
    EXPECT_THAT(bytes, HasSubstr("\n      \"name\": \"Свой пункт \\\"в кавычках\\\"\",\n"));
    EXPECT_THAT(bytes, HasSubstr("\"percent\": 0.1,"));
    EXPECT_THAT(bytes, HasSubstr("\"Fever Case\": 1e-05\n"));
    EXPECT_THAT(bytes, HasSubstr("\"maximum_price\": 10000000.0,"));
    EXPECT_THAT(bytes, HasSubstr("\"skinstrack_quota_remaining\": 7,"));
    EXPECT_THAT(bytes, HasSubstr("\"★ Karambit | Fade (Factory New)\""));
    // The text ends with the closing brace, without a newline.
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_EQ(load_settings(), settings);
}

TEST_F(SettingsStoreTest, SaveWritesTheMapAsGiven)
{
    // Saving does no checking or filling in: the unknown language, the extra key and the missing
    // keys all go to disk as they are. The load afterwards is what replaces "xx" and drops
    // "extra".
    save_settings(Json {{"language", "xx"}, {"extra", Json {{"nested", Json::array()}}}, {"budget", 5}});
    EXPECT_EQ(file_bytes(), "{\n  \"language\": \"xx\",\n  \"extra\": {\n    \"nested\": []\n  },\n  \"budget\": 5\n}");

    const Json loaded = load_settings();
    EXPECT_EQ(loaded["language"], "ru");
    EXPECT_FALSE(loaded.contains("extra"));
}

TEST_F(SettingsStoreTest, SaveCreatesTheDataFolderAndLeavesNoTemporaryFile)
{
    // Confirms the starting point, since the test would prove nothing about creating the folder if
    // it already existed.
    ASSERT_FALSE(fs::exists(data.data_dir()));
    save_settings(DEFAULT_SETTINGS());
    // The second save replaces an existing file, so both the first write and an overwrite are
    // checked for leftovers.
    save_settings(Json::object());
    EXPECT_EQ(file_bytes(), "{}");
    EXPECT_EQ(files_in(data.data_dir()), std::vector<std::string> {"settings.json"});
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    save_settings(DEFAULT_SETTINGS());
    const std::string before = file_bytes();

    // A full disk: writes beyond 64 bytes fail with EFBIG instead of raising SIGXFSZ.
    rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the process raise
    // the soft one again without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is recorded and checked later, so that the limit and the signal handler are
    // restored before the test reads files and reports.
    bool failed = false;
    try {
        save_settings(Json {{"language", "en"}, {"padding", std::string(1000, 'x')}});
    } catch (const SystemError& error) {
        failed = true;
        EXPECT_THAT(error.what(), HasSubstr("settings.json"));
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(failed);
    // The old bytes survive because the failed write never touched the settings file itself, and
    // no partly written file stays beside it.
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(files_in(data.data_dir()), std::vector<std::string> {"settings.json"});
}

TEST_F(SettingsStoreTest, SaveOverAFolderFailsWithSystemError)
{
    // Load moves such a folder aside, but save must refuse and leave it and its contents where
    // they are.
    data.write("settings.json/inside.txt", "keep me");
    try {
        save_settings(DEFAULT_SETTINGS());
        FAIL() << "saving over a folder succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.kind(), "SystemError");
        // The message has to name the full path, so that a user can tell which file couldn't be
        // written.
        EXPECT_THAT(error.what(), HasSubstr((data.data_dir() / "settings.json").string()));
    }
    EXPECT_EQ(read_file(data.data_dir() / "settings.json" / "inside.txt"), "keep me");
    EXPECT_EQ(files_in(data.data_dir()), std::vector<std::string> {"settings.json"});
}

TEST_F(SettingsStoreTest, UncreatableDataFolderFailsLoadAndSaveWithSystemError)
{
    const auto blocker = data.root() / "blocker";
    std::ofstream(blocker) << "a file, not a folder";
    // No folder can be made below a plain file, so creating the data folder fails whatever rights
    // the test runs with. This overrides the fixture's data folder until the end of the test.
    test::ScopedEnv inside_a_file("VINTREL_DATA_DIR", (blocker / "data").string());
    EXPECT_THROW(save_settings(DEFAULT_SETTINGS()), SystemError);
    EXPECT_THROW(load_settings(), SystemError);
}

// Writers that load, change their own keys and save at the same moment (the window
// and the command line) must not save over each other's change.
TEST_F(SettingsStoreTest, ConcurrentUpdatesInTwoProcessesKeepEveryChange)
{
    // Each writer adds 20 keys, A0 to A19 and B0 to B19, so no two updates touch the same key and
    // a lost one shows in the final count.
    constexpr int rounds = 20;
    std::vector<pid_t> children;
    for (const char* writer : {"A", "B"}) {
        // Separate processes are used because a lock that works only between threads would pass a
        // threaded test and still lose changes here.
        const pid_t child = ::fork();
        // The child must end with _exit and let no exception out. Otherwise it would return into
        // the test runner, go on with the remaining tests and run the destructors of a fixture
        // that the parent is still using.
        if (child == 0) {
            int status = 0;
            try {
                for (int round = 0; round < rounds; ++round) {
                    update_settings([&](SettingsMap& settings) {
                        settings["manual_case_prices"][std::string(writer) + std::to_string(round)] = 1.0;
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        // Waits for both writers before the file is read, and treats a crash or a reported error
        // as a failure.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 40 keys must be there. Loading keeps names that aren't in the case catalog, so the
    // made-up keys are not filtered out.
    EXPECT_EQ(load_settings()["manual_case_prices"].size(), 2u * rounds);
}

TEST_F(SettingsStoreTest, UpdateThatThrowsSavesNothing)
{
    save_settings(Json {{"language", "en"}});
    // The map is changed before the throw, which shows that the change stays in memory only. The
    // exception reaches the caller with its own type, and the file keeps its exact bytes, without
    // even the missing defaults being added.
    EXPECT_THROW(update_settings([](SettingsMap& settings) {
                     settings["language"] = "de";
                     throw ValueError("no");
                 }),
                 ValueError);
    EXPECT_EQ(file_bytes(), "{\n  \"language\": \"en\"\n}");
}

// Pairs a number with the exact text expected for it.
struct FloatCase
{
    double value;
    std::string text;
};

TEST(SettingsJsonText, FloatsAreWrittenAsTheShortestRoundTripWithADecimal)
{
    // Each text is the shortest that reads back as the same double. Plain notation is used from
    // 0.0001 up to just below 1e16, so 9999999999999998.0 is written out while 1e16 becomes 1e+16
    // and 0.00001 becomes 1e-05. Whole numbers in plain notation get ".0", so that they load as
    // floats again, and negative zero keeps its sign. NaN and infinity have no JSON form and
    // become null.
    const std::vector<FloatCase> cases = {
        {13.0, "13.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0, "100.0"},
        {-12.5, "-12.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1e-05"},
        {2.5e-5, "2.5e-05"},
        {1e-7, "1e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e22, "1e+22"},
        {123456789.125, "123456789.125"},
        {1e308, "1e+308"},
        {-1.5e300, "-1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_float_text(c.value), c.text) << c.text;
        // The full writer must give the same text as the number function, so that a float looks
        // the same wherever it is written.
        EXPECT_EQ(settings_json_text(Json(c.value)), c.text) << c.text;
    }
}

TEST(SettingsJsonText, TextsAreEscapedOnlyWhereJsonRequiresIt)
{
    const Json value = {{"q\"b\\", "line\nbreak\ttab\x01 ünï €"}, {"list", Json::array({1, -2, nullptr, false})}};
    EXPECT_EQ(settings_json_text(value),
              "{\n  \"q\\\"b\\\\\": \"line\\nbreak\\ttab\\u0001 ünï €\",\n"
              "  \"list\": [\n    1,\n    -2,\n    null,\n    false\n  ]\n}");
    // An invalid byte is replaced by the three bytes of U+FFFD, so one bad text doesn't make the
    // whole map impossible to write.
    EXPECT_EQ(settings_json_text(Json("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
    // An empty list stays on one line, without the line break that elements would bring.
    EXPECT_EQ(settings_json_text(Json::array()), "[]");
}

} // namespace
} // namespace vintrel
