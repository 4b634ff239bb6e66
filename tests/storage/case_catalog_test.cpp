/*
 * Holds the case tables to each other: the flat list of names against the groups, the groups
 * against their titles, labels and descriptions, and each name against its picture link. The real
 * tables must pass check_case_groups, and small invented ones must fail it with an exact message.
 * The remaining tests fix how a case name becomes an image file name and compare the names with a
 * shared list where that list is present.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "storage/case_catalog.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

TEST(CaseCatalog, EveryCaseBelongsToExactlyOneGroup)
{
    std::map<std::string_view, int> seen;
    std::vector<std::size_t> sizes;
    for (const auto& group : CASE_GROUPS) {
        sizes.push_back(group.cases.size());
        for (const auto name : group.cases) {
            // A name met for the first time starts from zero, so the map ends up counting how
            // often each name occurs across all groups.
            ++seen[name];
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t> {5, 5, 9, 25}));
    // Compared before the loop below, because seen[name] would add a missing name and change the
    // size. Equal sizes together with a count of 1 for every catalog name leave no room for
    // strangers in the groups.
    EXPECT_EQ(seen.size(), CASE_NAMES.size());
    for (const auto name : CASE_NAMES) {
        EXPECT_EQ(seen[name], 1) << name;
    }
    EXPECT_NO_THROW(check_case_catalog());
    EXPECT_NO_THROW(check_case_groups(CASE_NAMES, CASE_GROUPS));
}

TEST(CaseCatalog, GroupsAreInDisplayOrderWithLabelsAndDescriptions)
{
    const std::vector<std::string_view> titles {CASE_GROUP_ACTIVE, CASE_GROUP_ARMORY, CASE_GROUP_REMOVED,
                                                CASE_GROUP_OLD};
    const std::vector<std::string_view> labels {"Активный", "Операции", "Убраны", "Старые"};
    for (std::size_t i = 0; i < CASE_GROUPS.size(); ++i) {
        EXPECT_EQ(CASE_GROUPS[i].title, titles[i]);
        EXPECT_EQ(CASE_GROUP_SHORT_LABELS.at(titles[i]), labels[i]);
        EXPECT_FALSE(CASE_GROUP_DESCRIPTIONS.at(titles[i]).empty());
    }
    EXPECT_EQ(CASE_GROUP_DESCRIPTIONS.at(CASE_GROUP_ACTIVE),
              "Кейсы и терминалы, которые сейчас можно получить в еженедельном наборе наград.");

    // The old cases are whatever the other groups leave, in catalog order.
    std::vector<std::string_view> rest;
    for (const auto name : CASE_NAMES) {
        // Stopping at end() - 1 leaves out the last group, the old cases, since membership there
        // is what is being worked out.
        const bool elsewhere = std::any_of(CASE_GROUPS.begin(), CASE_GROUPS.end() - 1, [&](const CaseGroup& group) {
            return std::find(group.cases.begin(), group.cases.end(), name) != group.cases.end();
        });
        if (!elsewhere) {
            rest.push_back(name);
        }
    }
    // The form of std::equal with both ends also compares the lengths, so a missing or surplus old
    // case fails as well as a wrong order.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), CASE_GROUPS[3].cases.begin(), CASE_GROUPS[3].cases.end()));
}

TEST(CaseCatalog, CaseNamesAreKnownSteamNames)
{
    std::ifstream source(test::shared_data_file("cs2_cases_source.json"));
    if (!source) {
        GTEST_SKIP() << "no shared case list";
    }
    std::vector<std::string> known;
    for (const auto& entry : nlohmann::json::parse(source)) {
        // The names are copied out as strings because the parsed document lives only as long as
        // this loop.
        known.push_back(entry.at("market_name").get<std::string>());
    }
    for (const auto name : CASE_NAMES) {
        EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
    }
}

TEST(CaseCatalog, InconsistentGroupsAreReported)
{
    constexpr std::array<std::string_view, 3> names {"Alpha Case", "Beta Case", "Gamma Case"};
    constexpr std::array<std::string_view, 2> alpha_beta {"Alpha Case", "Beta Case"};
    constexpr std::array<std::string_view, 1> gamma {"Gamma Case"};
    constexpr std::array<std::string_view, 1> beta {"Beta Case"};
    constexpr std::array<std::string_view, 2> gamma_zeta {"Gamma Case", "Zeta Case"};
    constexpr std::array<std::string_view, 2> twice {"Gamma Case", "Gamma Case"};
    const std::string duplicate = "В группах каталога кейсов найдены повторяющиеся названия.";

    // Both duplicate cases still contain all three names, so only the repetition can be at fault.
    // In the last case the groups hold Beta, Gamma and Zeta: Alpha is missing and Zeta is extra,
    // and one message must name both.
    const struct
    {
        const char* label;
        std::vector<CaseGroup> groups;
        std::string message;
    } cases[] = {
        {"name in two groups", {{"A", alpha_beta}, {"B", beta}, {"C", gamma}}, duplicate},
        {"name twice in one group", {{"A", alpha_beta}, {"B", twice}}, duplicate},
        {"missing names",
         {{"A", gamma}},
         "Группы каталога кейсов заполнены неверно. Нет: ['Alpha Case', 'Beta Case']; лишние: []"},
        {"extra name",
         {{"A", alpha_beta}, {"B", gamma_zeta}},
         "Группы каталога кейсов заполнены неверно. Нет: []; лишние: ['Zeta Case']"},
        {"both",
         {{"A", beta}, {"B", gamma_zeta}},
         "Группы каталога кейсов заполнены неверно. Нет: ['Alpha Case']; лишние: ['Zeta Case']"},
    };
    for (const auto& c : cases) {
        try {
            check_case_groups(names, c.groups);
            ADD_FAILURE() << c.label;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.what(), c.message) << c.label;
        }
    }
    // The groups come in another order than the names, which must not matter: the check is about
    // membership.
    EXPECT_NO_THROW(check_case_groups(names, std::vector<CaseGroup> {{"A", gamma}, {"B", alpha_beta}}));
}

TEST(CaseCatalog, ImageFileNames)
{
    // Letters are lowered, each run of other characters becomes one underscore, and underscores at
    // the ends are dropped. The two bytes of "ä" form one run, giving "k_se", and
    // "../../etc/passwd" keeps none of its dots or slashes.
    const std::pair<std::string_view, const char*> cases[] = {
        {"CS:GO Weapon Case 2", "cs_go_weapon_case_2.png"},
        {"Dreams & Nightmares Case", "dreams_nightmares_case.png"},
        {"eSports 2013 Winter Case", "esports_2013_winter_case.png"},
        {"Sealed Genesis Terminal", "sealed_genesis_terminal.png"},
        {"  --Odd__Name!! ", "odd_name.png"},
        {"../../etc/passwd", "etc_passwd.png"},
        {"Käse Case", "k_se_case.png"},
        {"", ".png"},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(case_image_filename(name), file) << name;
    }
    EXPECT_EQ(case_image_path("Kilowatt Case"), project_dir() / "assets" / "cases" / "kilowatt_case.png");
}

TEST(CaseCatalog, EveryCaseHasAPictureLinkOnSteamsImageHost)
{
    // A set drops repeats, so its final size equals the number of cases only if no two of them
    // share a link.
    std::set<std::string_view> links;
    for (const auto name : CASE_NAMES) {
        const auto link = case_image_link(name);
        EXPECT_TRUE(link.starts_with("https://community.akamai.steamstatic.com/economy/image/")) << name;
        links.insert(link);
    }
    EXPECT_EQ(links.size(), CASE_NAMES.size());
    // An unknown name gives an empty link instead of an exception.
    EXPECT_EQ(case_image_link("Not A Case"), "");
}

} // namespace
} // namespace vintrel
