#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vintrel {

// The containers that can be selected for batch scanning, as Steam market hash names.
inline constexpr std::array<std::string_view, 44> CASE_NAMES {
    "Chroma 2 Case",
    "Chroma 3 Case",
    "Chroma Case",
    "Clutch Case",
    "CS:GO Weapon Case",
    "CS:GO Weapon Case 2",
    "CS:GO Weapon Case 3",
    "CS20 Case",
    "Danger Zone Case",
    "Dreams & Nightmares Case",
    "eSports 2013 Case",
    "eSports 2013 Winter Case",
    "eSports 2014 Summer Case",
    "Falchion Case",
    "Fever Case",
    "Fracture Case",
    "Gallery Case",
    "Gamma 2 Case",
    "Gamma Case",
    "Glove Case",
    "Horizon Case",
    "Huntsman Weapon Case",
    "Kilowatt Case",
    "Operation Bravo Case",
    "Operation Breakout Weapon Case",
    "Operation Broken Fang Case",
    "Operation Hydra Case",
    "Operation Phoenix Weapon Case",
    "Operation Riptide Case",
    "Operation Vanguard Weapon Case",
    "Operation Wildfire Case",
    "Prisma 2 Case",
    "Prisma Case",
    "Recoil Case",
    "Revolution Case",
    "Revolver Case",
    "Sealed Dead Hand Terminal",
    "Sealed Genesis Terminal",
    "Shadow Case",
    "Shattered Web Case",
    "Snakebite Case",
    "Spectrum 2 Case",
    "Spectrum Case",
    "Winter Offensive Weapon Case",
};

inline constexpr std::string_view CASE_GROUP_ACTIVE = "Кейсы активного пула";
inline constexpr std::string_view CASE_GROUP_ARMORY = "Кейсы операций и Арсенала";
inline constexpr std::string_view CASE_GROUP_REMOVED = "Кейсы убранные с активного пула";
inline constexpr std::string_view CASE_GROUP_OLD = "Старые кейсы";

// One tab of the case selection dialog: its title and its cases in display order.
struct CaseGroup
{
    std::string_view title;
    std::span<const std::string_view> cases;
};

namespace case_groups_detail {

inline constexpr std::array<std::string_view, 5> ACTIVE {
    "Dreams & Nightmares Case",  "Kilowatt Case",           "Revolution Case",
    "Sealed Dead Hand Terminal", "Sealed Genesis Terminal",
};

inline constexpr std::array<std::string_view, 5> ARMORY {
    "Fever Case", "Gallery Case", "Operation Broken Fang Case", "Operation Riptide Case", "Shattered Web Case",
};

inline constexpr std::array<std::string_view, 9> REMOVED {
    "Clutch Case",   "CS20 Case",   "Danger Zone Case", "Fracture Case",  "Horizon Case",
    "Prisma 2 Case", "Prisma Case", "Recoil Case",      "Snakebite Case",
};

inline constexpr std::array<std::string_view, 25> OLD {
    "Chroma 2 Case",
    "Chroma 3 Case",
    "Chroma Case",
    "CS:GO Weapon Case",
    "CS:GO Weapon Case 2",
    "CS:GO Weapon Case 3",
    "eSports 2013 Case",
    "eSports 2013 Winter Case",
    "eSports 2014 Summer Case",
    "Falchion Case",
    "Gamma 2 Case",
    "Gamma Case",
    "Glove Case",
    "Huntsman Weapon Case",
    "Operation Bravo Case",
    "Operation Breakout Weapon Case",
    "Operation Hydra Case",
    "Operation Phoenix Weapon Case",
    "Operation Vanguard Weapon Case",
    "Operation Wildfire Case",
    "Revolver Case",
    "Shadow Case",
    "Spectrum 2 Case",
    "Spectrum Case",
    "Winter Offensive Weapon Case",
};

} // namespace case_groups_detail

// The dialog's tabs in display order.
inline constexpr std::array<CaseGroup, 4> CASE_GROUPS {{
    {CASE_GROUP_ACTIVE, case_groups_detail::ACTIVE},
    {CASE_GROUP_ARMORY, case_groups_detail::ARMORY},
    {CASE_GROUP_REMOVED, case_groups_detail::REMOVED},
    {CASE_GROUP_OLD, case_groups_detail::OLD},
}};

// Group title to its short tab label and to its description.
extern const std::map<std::string_view, std::string_view> CASE_GROUP_SHORT_LABELS;
extern const std::map<std::string_view, std::string_view> CASE_GROUP_DESCRIPTIONS;

// Case pictures live in this folder of the program directory.
inline constexpr std::string_view CASE_IMAGES_DIR = "assets/cases";

// Throws RuntimeError when a case appears in two groups (or twice in one), or when
// the grouped cases and `names` are not the same set; the message lists the missing
// and the extra names.
void check_case_groups(std::span<const std::string_view> names, std::span<const CaseGroup> groups);

// The built-in tables through check_case_groups, once per process.
void check_case_catalog();

// "CS:GO Weapon Case 2" -> "cs_go_weapon_case_2.png": lower case, every run of other
// characters than a-z and 0-9 turned into one "_", none at either end.
std::string case_image_filename(std::string_view name);

// A public picture link of a case (on Steam's image host), or empty for a name that
// is not a catalog case.
std::string_view case_image_link(std::string_view name);

// The picture of a case under CASE_IMAGES_DIR in the program directory; the file
// may be missing.
std::filesystem::path case_image_path(std::string_view name);

} // namespace vintrel
