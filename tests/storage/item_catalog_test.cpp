/*
 * Builds item catalogs from JSON text and checks reading rows, composing market names from an item
 * and a chosen variant, and finding the category of a market name. The parse tests make a new
 * catalog for each table entry through catalog_of, while the naming tests share one static sample
 * catalog and pick items from it with sample. The last group works on the shipped catalog through
 * its global accessors. There, expected_category classifies each listed name by its shape alone,
 * which gives the catalog lookup an independent answer to be compared with.
 */
#include <algorithm>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/errors.h"
#include "storage/item_catalog.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Goes through dump and parse rather than building items directly, so each test covers the same
// text path that a catalog file takes. The rows value is passed on unchecked, which lets tests
// hand in malformed entries.
ItemCatalog catalog_of(const json& rows)
{
    return ItemCatalog::parse(json {{"items", rows}}.dump());
}

// Sets the three fields a row can't do without: the skip test below shows that a row lacking a
// usable name, weapon or category is dropped.
json row(std::string name, std::string weapon, std::string category)
{
    return json {{"name", std::move(name)}, {"weapon", std::move(weapon)}, {"category", std::move(category)}};
}

// Takes the base by value and returns the changed copy, so calls can be nested and a shared row is
// never altered. An existing key is overwritten, which the bad-row table uses to put a wrong type
// in place of a text.
json with(json base, const std::string& key, json value)
{
    base[key] = std::move(value);
    return base;
}

// A small catalog with one item of each shape the naming rules care about.
const ItemCatalog& sample_catalog()
{
    // Built on the first call and kept until the program ends, so the references that sample hands
    // out stay valid across tests. The items differ in star prefix, wears, StatTrak flag, and
    // whether the name has parentheses of its own; changing one can alter the expectations of
    // several naming tests.
    static const ItemCatalog catalog = catalog_of(json::array({
        with(with(row("AK-47 | Redline", "AK-47", "Скины"), "wears",
                  {"Minimal Wear", "Field-Tested", "Well-Worn", "Battle-Scarred"}),
             "stattrak", true),
        with(with(row("★ Karambit | Fade", "Karambit", "Ножи"), "wears", {"Factory New", "Minimal Wear"}), "stattrak",
             true),
        with(row("★ Karambit", "Karambit", "Ножи"), "stattrak", true),
        with(row("★ Sport Gloves | Vice", "Sport Gloves", "Перчатки"), "wears", {"Field-Tested"}),
        with(with(row("M4A4 | 龍王 (Dragon King)", "M4A4", "Скины"), "wears", {"Factory New"}), "stattrak", true),
        row("Atlanta 2017 Legends (Holo-Foil)", "Sticker Capsule", "Капсулы"),
        row("'Two Times' McCoy | USAF TACP", "Counter-Terrorist", "Агенты"),
        row("Paris 2023 Mirage Souvenir Package", "Souvenir Package", "Сувенирные наборы"),
        row("Zeus x27 | Tosai", "Zeus x27", "Скины"),
    }));
    return catalog;
}

const CatalogItem& sample(const std::string& name)
{
    return sample_catalog().by_name().at(name);
}

TEST(ItemCatalogParse, ReadsAWellFormedRowWithTrimming)
{
    // Each text is padded with blanks or a tab that must be gone from the parsed item, and the key
    // "unknown" must be ignored rather than cost the row.
    const auto catalog = catalog_of(json::array({json {
        {"name", "  AK-47 | Redline\t"},
        {"weapon", " AK-47 "},
        {"pattern", " Redline "},
        {"category", " Скины "},
        {"wears", {"Minimal Wear", "Field-Tested"}},
        {"stattrak", true},
        {"image", " https://img.example/ak.png "},
        {"unknown", 1},
    }}));
    // An assertion that ends the test, because the next check indexes the first item and would
    // read past the end of an empty list.
    ASSERT_EQ(catalog.items().size(), 1u);
    EXPECT_EQ(catalog.items()[0],
              (CatalogItem {"AK-47 | Redline",
                            "AK-47",
                            "Redline",
                            "Скины",
                            {"Minimal Wear", "Field-Tested"},
                            true,
                            "https://img.example/ak.png"}));
}

TEST(ItemCatalogParse, SkipsBadRowsOneByOneAndKeepsFileOrder)
{
    const json good_first = row("First", "W", "Скины");
    const json good_last = row("Last", "W", "Агенты");
    // Category names must match in full: "Скин" is refused although "Скины" is accepted. "Кейсы"
    // is refused too, since cases are no part of this catalog. Values of another type aren't
    // converted to text, so a null or false name counts as missing, and a name of blanks is empty
    // after trimming.
    const std::vector<std::pair<std::string, json>> bad_rows {
        {"category Кейсы", row("Case", "W", "Кейсы")},
        {"category Скин", row("Skin", "W", "Скин")},
        {"category not a string", with(row("X", "W", ""), "category", 1)},
        {"no weapon", json {{"name", "AK-47 | Redline"}, {"category", "Скины"}}},
        {"no name", json {{"weapon", "W"}, {"category", "Скины"}}},
        {"null name", with(row("", "W", "Скины"), "name", nullptr)},
        {"false name", with(row("", "W", "Скины"), "name", false)},
        {"blank name", row("   ", "W", "Скины")},
        {"array weapon", with(row("X", "", "Скины"), "weapon", json::array({"W"}))},
        {"not an object", json::array({"X", "W", "Скины"})},
        {"a string entry", "X"},
        {"null entry", nullptr},
    };
    for (const auto& [label, bad] : bad_rows) {
        // The bad row sits between two good ones, so the check fails if a bad entry stops the
        // reading, removes a neighbour or changes the order.
        const auto catalog = catalog_of(json::array({good_first, bad, good_last}));
        std::vector<std::string> names;
        for (const auto& item : catalog.items()) {
            names.push_back(item.name);
        }
        EXPECT_THAT(names, ElementsAre("First", "Last")) << label;
    }
}

TEST(ItemCatalogParse, WearsFollowTheWearOrderWithoutUnknownsOrDuplicates)
{
    // The result follows the fixed wear order, not the file: "Well-Worn", "Factory New", "Shiny",
    // "Factory New" becomes "Factory New", "Well-Worn". Wears are compared exactly, without
    // trimming or case folding, unlike the row's other texts, so "factory new" and " Field-Tested"
    // both vanish. A bare string is not taken as a list of one wear. In none of these cases is the
    // row itself dropped.
    const struct
    {
        json wears;
        std::vector<std::string> expected;
    } cases[] = {
        {{"Well-Worn", "Factory New", "Shiny", "Factory New"}, {"Factory New", "Well-Worn"}},
        {{"Battle-Scarred", 3, nullptr, "Minimal Wear"}, {"Minimal Wear", "Battle-Scarred"}},
        {{"factory new", " Field-Tested"}, {}},
        {"Factory New", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto catalog = catalog_of(json::array({with(row("A", "W", "Скины"), "wears", c.wears)}));
        ASSERT_EQ(catalog.items().size(), 1u);
        EXPECT_EQ(catalog.items()[0].wears, c.expected) << c.wears.dump();
    }
    // A row with no "wears" key at all behaves like one with an empty list.
    EXPECT_THAT(catalog_of(json::array({row("A", "W", "Скины")})).items()[0].wears, IsEmpty());
}

TEST(ItemCatalogParse, OptionalFieldsDefaultAndStattrakIsATruthValue)
{
    // Values of any JSON type are judged by truthiness: zero, empty text, empty containers and
    // null are false, and the rest are true. The text "yes" is therefore true because it isn't
    // empty, not because of what it says.
    const struct
    {
        json stattrak;
        bool expected;
    } cases[] = {
        {true, true},           {false, false},          {1, true},        {0, false},
        {0.0, false},           {"yes", true},           {"", false},      {json::array({1}), true},
        {json::array(), false}, {json::object(), false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        const auto catalog = catalog_of(json::array({with(row("A", "W", "Ножи"), "stattrak", c.stattrak)}));
        EXPECT_EQ(catalog.items().at(0).stattrak, c.expected) << c.stattrak.dump();
    }

    // Null in an optional text field reads as empty text and keeps the item, whereas a null name
    // drops the whole row.
    const auto bare
        = catalog_of(json::array({with(with(row("A", "W", "Агенты"), "pattern", nullptr), "image", nullptr)}));
    EXPECT_EQ(bare.items().at(0), (CatalogItem {"A", "W", "", "Агенты", {}, false, ""}));
}

TEST(ItemCatalogParse, UnusableFilesGiveAnEmptyCatalog)
{
    // A file is used whole or not at all. The truncated text already holds a complete first row,
    // yet nothing is salvaged from it, and one byte that isn't valid UTF-8 empties the catalog
    // rather than skipping its row. The UTF-16 entry gives its length explicitly because the text
    // contains zero bytes, at which a plain C string would end.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"not JSON", "items: []"},
        {"truncated", R"({"items": [{"name": "A", "weapon": "W", "category": "Скины"})"},
        {"top level array", R"([{"name": "A", "weapon": "W", "category": "Скины"}])"},
        {"no items key", R"({"rows": [{"name": "A", "weapon": "W", "category": "Скины"}]})"},
        {"items is an object", R"({"items": {"name": "A", "weapon": "W", "category": "Скины"}})"},
        {"items is null", R"({"items": null})"},
        {"Latin-1 bytes", "{\"items\": [{\"name\": \"Caf\xe9\", \"weapon\": \"W\", \"category\": \"Скины\"}]}"},
        {"lone continuation byte", "{\"items\": [{\"name\": \"A\", \"weapon\": \"\x80\", \"category\": \"Скины\"}]}"},
        {"UTF-16", std::string("\xff\xfe{\0\"\0", 6)},
    };
    for (const auto& [label, bytes] : cases) {
        const auto catalog = ItemCatalog::parse(bytes);
        EXPECT_THAT(catalog.items(), IsEmpty()) << label;
        EXPECT_THAT(catalog.by_name(), IsEmpty()) << label;
    }
}

TEST(ItemCatalogParse, MissingOrUnreadableFileGivesAnEmptyCatalog)
{
    test::TempDataDir dir;
    EXPECT_THAT(ItemCatalog::load(dir.root() / "absent.json").items(), IsEmpty());
    EXPECT_THAT(ItemCatalog::load(dir.root()).items(), IsEmpty()); // a folder, not a file

    // The same load call on a good file returns its item, which shows that the two empty results
    // above come from the paths and not from loading in general.
    const auto file = dir.write("catalog.json", json {{"items", json::array({row("A", "W", "Скины")})}}.dump());
    EXPECT_EQ(ItemCatalog::load(file).items().size(), 1u);
}

TEST(ItemCatalogParse, LookupByNameKeepsTheLastRowOfARepeatedName)
{
    // The item list and the name map treat duplicates differently: all three rows stay in the
    // list, while the map has two names and its "Same" entry comes from the later row. Category
    // lookup agrees with the map, hence "Агенты" rather than "Скины".
    const auto catalog = catalog_of(json::array({
        row("Same", "First", "Скины"),
        row("Other", "W", "Скины"),
        row("Same", "Second", "Агенты"),
    }));
    EXPECT_EQ(catalog.items().size(), 3u);
    EXPECT_EQ(catalog.by_name().size(), 2u);
    EXPECT_EQ(catalog.by_name().at("Same").weapon, "Second");
    EXPECT_EQ(catalog.category_for_market_hash_name("Same"), "Агенты");
}

TEST(ItemCatalogNaming, SectionOfEachKindOfItem)
{
    // Weapon skins are split further by weapon, so two items of category "Скины" can land in
    // different sections: the AK-47 under "Винтовка" and the Zeus under "Другое". Agents,
    // capsules, souvenir packages and gloves use their category name as the section, and knives
    // use the singular "Нож".
    const std::pair<const char*, const char*> cases[] = {
        {"AK-47 | Redline", "Винтовка"},
        {"M4A4 | 龍王 (Dragon King)", "Винтовка"},
        {"Zeus x27 | Tosai", "Другое"},
        {"★ Karambit | Fade", "Нож"},
        {"★ Sport Gloves | Vice", "Перчатки"},
        {"'Two Times' McCoy | USAF TACP", "Агенты"},
        {"Atlanta 2017 Legends (Holo-Foil)", "Капсулы"},
        {"Paris 2023 Mirage Souvenir Package", "Сувенирные наборы"},
    };
    for (const auto& [name, section] : cases) {
        EXPECT_EQ(catalog_section(sample(name)), section) << name;
    }
    // Walks the real weapon table, so a weapon added there is covered at once. Its section must
    // also appear in ITEM_SECTION_ORDER, or this check fails.
    for (const auto& [weapon, section] : WEAPON_SECTIONS) {
        EXPECT_EQ(catalog_section(CatalogItem {"X", std::string(weapon), "", "Скины", {}, false, ""}), section);
        EXPECT_NE(std::find(ITEM_SECTION_ORDER.begin(), ITEM_SECTION_ORDER.end(), section), ITEM_SECTION_ORDER.end());
    }
}

TEST(ItemCatalogNaming, MarketHashNameOfVariants)
{
    // The parts come in a fixed order: star, StatTrak™, the rest of the name, then the wear in
    // parentheses. The StatTrak™ mark goes after the star, as in "★ StatTrak™ Karambit | Fade
    // (Factory New)", not in front of the whole name. An empty wear adds no parentheses, and a
    // name that already ends in some gets a second pair.
    const struct
    {
        const char* item;
        const char* wear;
        bool stattrak;
        const char* expected;
    } cases[] = {
        {"AK-47 | Redline", "", false, "AK-47 | Redline"},
        {"AK-47 | Redline", "Field-Tested", false, "AK-47 | Redline (Field-Tested)"},
        {"AK-47 | Redline", "Field-Tested", true, "StatTrak™ AK-47 | Redline (Field-Tested)"},
        {"★ Karambit | Fade", "Factory New", true, "★ StatTrak™ Karambit | Fade (Factory New)"},
        {"★ Karambit", "", true, "★ StatTrak™ Karambit"},
        {"★ Sport Gloves | Vice", "Field-Tested", false, "★ Sport Gloves | Vice (Field-Tested)"},
        {"M4A4 | 龍王 (Dragon King)", "Factory New", true, "StatTrak™ M4A4 | 龍王 (Dragon King) (Factory New)"},
        {"'Two Times' McCoy | USAF TACP", "", false, "'Two Times' McCoy | USAF TACP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(market_hash_name(sample(c.item), c.wear, c.stattrak), c.expected) << c.item;
    }
}

TEST(ItemCatalogNaming, MarketHashNameRejectsVariantsTheItemDoesNotHave)
{
    const std::string no_stattrak = "Для этого предмета StatTrak недоступен.";
    const std::string no_wear = "Выбранный износ недоступен для этого предмета.";
    // A copy, so that setting the flag below doesn't change the shared sample catalog.
    auto gloves_with_stattrak = sample("★ Sport Gloves | Vice");
    gloves_with_stattrak.stattrak = true; // gloves never have StatTrak™, whatever the file says
    // Each entry breaks one rule, which makes the expected message unambiguous. For example, the
    // AK-47 with "field-tested" and StatTrak has a StatTrak version, so the refusal can only come
    // from the wear, which is compared with its exact case. The message member is a reference to
    // one of the two strings above, which outlive the table.
    const struct
    {
        CatalogItem item;
        const char* wear;
        bool stattrak;
        const std::string& message;
    } cases[] = {
        {sample("★ Sport Gloves | Vice"), "Field-Tested", true, no_stattrak},
        {gloves_with_stattrak, "", true, no_stattrak},
        {sample("'Two Times' McCoy | USAF TACP"), "", true, no_stattrak},
        {sample("AK-47 | Redline"), "Factory New", false, no_wear},
        {sample("AK-47 | Redline"), "field-tested", true, no_wear},
        {sample("'Two Times' McCoy | USAF TACP"), "Field-Tested", false, no_wear},
    };
    for (const auto& c : cases) {
        try {
            market_hash_name(c.item, c.wear, c.stattrak);
            // Reached only when no exception was thrown, meaning that an impossible variant was
            // accepted.
            ADD_FAILURE() << c.item.name << " " << c.wear;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message) << c.item.name;
        }
    }
}

TEST(ItemCatalogNaming, CategoryOfMarketNames)
{
    // The lookup undoes what market_hash_name adds, the StatTrak™ mark and the wear, and then
    // needs an item of the remaining name. "Souvenir " is not removed, so souvenir weapons have no
    // category here, and a wear with its closing parenthesis missing is not recognised as one. A
    // well-formed knife name that the catalog lacks also gives no category.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"StatTrak™ AK-47 | Redline (Field-Tested)", "Скины"},
        {"AK-47 | Redline (Field-Tested)", "Скины"},
        {"  AK-47 | Redline  ", "Скины"},
        {"★ StatTrak™ Karambit | Fade (Factory New)", "Ножи"},
        {"★ StatTrak™ Karambit", "Ножи"},
        {"★ Sport Gloves | Vice (Field-Tested)", "Перчатки"},
        // Names with a parenthesised part of their own are found whole or with a wear.
        {"Atlanta 2017 Legends (Holo-Foil)", "Капсулы"},
        {"M4A4 | 龍王 (Dragon King)", "Скины"},
        {"StatTrak™ M4A4 | 龍王 (Dragon King) (Factory New)", "Скины"},
        {"'Two Times' McCoy | USAF TACP", "Агенты"},
        {"Paris 2023 Mirage Souvenir Package", "Сувенирные наборы"},
        {"Souvenir AK-47 | Redline (Field-Tested)", std::nullopt},
        {"AK-47 | Redline (Factory New", std::nullopt},
        {"★ Butterfly Knife | Fade (Factory New)", std::nullopt},
        {"Kilowatt Case", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, category] : cases) {
        EXPECT_EQ(sample_catalog().category_for_market_hash_name(name), category) << name;
    }
}

TEST(ItemCatalogNaming, SelectedCategoryCount)
{
    const std::vector<std::string> selected {
        "StatTrak™ AK-47 | Redline (Field-Tested)", "AK-47 | Redline (Battle-Scarred)",
        "M4A4 | 龍王 (Dragon King) (Factory New)",  "★ StatTrak™ Karambit | Fade (Factory New)",
        "★ Butterfly Knife | Fade (Minimal Wear)", // not in the catalog
        "★ Sport Gloves | Vice (Field-Tested)",     "Atlanta 2017 Legends (Holo-Foil)",
        "Souvenir AK-47 | Redline (Field-Tested)",
    };
    // Skins count three: two variants of the AK-47 and the M4A4, but not the souvenir AK-47.
    // Knives count two because the Butterfly Knife is included although the catalog doesn't know
    // it, so this count is more lenient than category_for_market_hash_name, which returns nothing
    // for such a name.
    const std::pair<const char*, std::size_t> cases[] = {
        {"Скины", 3}, {"Ножи", 2}, {"Перчатки", 1}, {"Капсулы", 1}, {"Агенты", 0}, {"Кейсы", 0},
    };
    for (const auto& [category, count] : cases) {
        EXPECT_EQ(sample_catalog().selected_category_count(selected, category), count) << category;
    }

    // An unknown name that starts with a star counts as a knife and not also as gloves, so it is
    // never counted under both.
    const std::vector<std::string> unknown_star {"★ Unknown | Thing (Field-Tested)"};
    EXPECT_EQ(sample_catalog().selected_category_count(unknown_star, "Ножи"), 1u);
    EXPECT_EQ(sample_catalog().selected_category_count(unknown_star, "Перчатки"), 0u);
}

TEST(ItemCatalogShipped, LoadsOnceWhenTwoThreadsAskAtTheSameTime)
{
    // Both threads wait here until the other has arrived, so that their first requests overlap as
    // closely as possible. One asks for the items first and the other for the name map, which lets
    // either accessor be the one that triggers loading.
    std::latch start(2);
    const std::vector<CatalogItem>* items_seen[2] = {};
    const CatalogByName* map_seen[2] = {};
    auto ask = [&](int slot) {
        start.arrive_and_wait();
        if (slot == 0) {
            items_seen[0] = &load_item_catalog();
            map_seen[0] = &catalog_by_name();
        } else {
            map_seen[1] = &catalog_by_name();
            items_seen[1] = &load_item_catalog();
        }
    };
    std::thread first(ask, 0);
    std::thread second(ask, 1);
    first.join();
    second.join();

    // Addresses are compared, not contents: two separately loaded copies would be equal in value
    // but would fail here. Each thread wrote only its own slot and both have been joined, so these
    // reads need no lock.
    EXPECT_EQ(items_seen[0], items_seen[1]);
    EXPECT_EQ(map_seen[0], map_seen[1]);
    EXPECT_EQ(items_seen[0], &load_item_catalog());
    EXPECT_EQ(map_seen[0], &item_catalog().by_name());
    EXPECT_FALSE(load_item_catalog().empty());
}

TEST(ItemCatalogShipped, HoldsEveryExactItemCategory)
{
    const auto& items = load_item_catalog();
    std::map<std::string, std::size_t> per_category;
    for (const auto& item : items) {
        ++per_category[item.category];
        // The two sides must agree in both directions: a starred item has to be a knife or gloves,
        // and each knife or pair of gloves has to carry the star.
        EXPECT_EQ(item.name.starts_with("★ "), item.category == "Ножи" || item.category == "Перчатки") << item.name;
        EXPECT_FALSE(item.stattrak && item.category == "Перчатки") << item.name;
    }
    for (const auto category : EXACT_ITEM_CATEGORIES) {
        std::cout << "catalog " << category << ": " << per_category[std::string(category)] << "\n";
        // Indexing the map creates a zero for a category that never occurred, so a missing
        // category shows up as a failed check with its name.
        EXPECT_GT(per_category[std::string(category)], 0u) << category;
    }
    // The map holds one entry per distinct name, so equal sizes mean that the shipped file repeats
    // no name.
    EXPECT_EQ(catalog_by_name().size(), items.size());
    EXPECT_EQ(catalog_by_name().at("AK-47 | Redline").category, "Скины");
}

// The category a market name must get, worked out from the shape of the name alone
// rather than from the catalog: souvenir weapons and cases are not exact items.
std::optional<std::string> expected_category(const std::string& market_name)
{
    // The tests below run from the most specific shape to the most general, and their order
    // matters. Souvenir weapons go first because what follows the prefix looks like an ordinary
    // skin, and cases go before the rule that takes a name without " | " for a capsule.
    static const std::vector<std::string> case_endings {" Case", " Case 2", " Case 3", " Terminal"};
    if (market_name.starts_with("Souvenir ")) {
        return std::nullopt;
    }
    if (std::any_of(case_endings.begin(), case_endings.end(),
                    [&](const auto& end) { return market_name.ends_with(end); })) {
        return std::nullopt;
    }
    if (market_name.starts_with("★ ")) {
        // Hand wraps belong to the gloves although their name lacks that word; any other starred
        // name is taken for a knife.
        const bool gloves
            = market_name.find("Gloves") != std::string::npos || market_name.find("Hand Wraps") != std::string::npos;
        return gloves ? "Перчатки" : "Ножи";
    }
    // Has to come before the capsule rule: "Paris 2023 Mirage Souvenir Package" has no " | " and
    // would otherwise be called a capsule.
    if (market_name.ends_with(" Souvenir Package")) {
        return "Сувенирные наборы";
    }
    const auto bar = market_name.find(" | ");
    if (bar == std::string::npos || market_name.find("Capsule") != std::string::npos) {
        return "Капсулы";
    }
    std::string weapon = market_name.substr(0, bar);
    if (weapon.starts_with("StatTrak™ ")) {
        // The length is taken from the literal because it is counted in bytes: "StatTrak™ " has 10
        // characters, but ™ takes three bytes in UTF-8, which makes 12.
        weapon.erase(0, std::string_view("StatTrak™ ").size());
    }
    // What stands before the bar decides between skin and agent. "AK-47" is a weapon, so the name
    // is a skin; "'Two Times' McCoy" isn't one, so the name is an agent. The Zeus is compared by
    // name in addition to the weapon table.
    const bool is_weapon = weapon == "Zeus x27"
        || std::any_of(WEAPON_SECTIONS.begin(), WEAPON_SECTIONS.end(),
                       [&](const auto& w) { return w.first == weapon; });
    return is_weapon ? "Скины" : "Агенты";
}

TEST(ItemCatalogShipped, RecognisesEveryExactItemMarketName)
{
    std::ifstream list(test::shared_data_file("cs2_market_hash_names.txt"));
    // The list is optional, so its absence skips the test instead of failing it.
    if (!list) {
        GTEST_SKIP() << "no shared market name list";
    }
    std::map<std::string, std::size_t> recognised;
    std::size_t not_exact = 0;
    std::size_t total = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty()) {
            // Blank lines are left out before counting, otherwise they would be added to the names
            // outside the catalog.
            continue;
        }
        ++total;
        const auto expected = expected_category(name);
        const auto category = category_for_market_hash_name(name);
        EXPECT_EQ(category, expected) << name;
        if (category) {
            ++recognised[*category];
        } else {
            ++not_exact;
        }
    }
    std::size_t sum = 0;
    for (const auto category : EXACT_ITEM_CATEGORIES) {
        const auto count = recognised[std::string(category)];
        sum += count;
        std::cout << "market names " << category << ": " << count << "\n";
        EXPECT_GT(count, 0u) << category;
    }
    std::cout << "market names outside the catalog (souvenir weapons, cases): " << not_exact << " of " << total << "\n";
    // Only the exact categories were summed, so the totals match only if no name was given a
    // category outside that list.
    EXPECT_EQ(sum + not_exact, total);
}

} // namespace
} // namespace vintrel
