#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vintrel {

// One item that can be chosen as an exact search target. `name` is the Steam market
// base name, without the StatTrak™ prefix and the wear suffix ("AK-47 | Redline");
// knives and gloves start with "★ ".
struct CatalogItem
{
    std::string name;
    std::string weapon;
    std::string pattern;
    std::string category;
    std::vector<std::string> wears; // a subset of WEAR_ORDER, in that order
    bool stattrak = false;
    std::string image;

    bool operator==(const CatalogItem&) const = default;
};

inline constexpr std::string_view ITEM_CATEGORY_SKINS = "Скины";
inline constexpr std::string_view ITEM_CATEGORY_KNIVES = "Ножи";
inline constexpr std::string_view ITEM_CATEGORY_GLOVES = "Перчатки";
inline constexpr std::string_view ITEM_CATEGORY_AGENTS = "Агенты";
inline constexpr std::string_view ITEM_CATEGORY_CAPSULES = "Капсулы";
inline constexpr std::string_view ITEM_CATEGORY_SOUVENIR_PACKAGES = "Сувенирные наборы";

inline constexpr std::array<std::string_view, 6> EXACT_ITEM_CATEGORIES {
    ITEM_CATEGORY_SKINS,  ITEM_CATEGORY_KNIVES,   ITEM_CATEGORY_GLOVES,
    ITEM_CATEGORY_AGENTS, ITEM_CATEGORY_CAPSULES, ITEM_CATEGORY_SOUVENIR_PACKAGES,
};

inline constexpr std::array<std::string_view, 5> WEAR_ORDER {
    "Factory New", "Minimal Wear", "Field-Tested", "Well-Worn", "Battle-Scarred",
};

// The top level of the item tree, in display order.
inline constexpr std::array<std::string_view, 12> ITEM_SECTION_ORDER {
    "Пистолет", "Пистолет-пулемёт", "Винтовка", "Снайперская винтовка", "Дробовик", "Пулемёт", "Нож",
    "Перчатки", "Агенты",           "Капсулы",  "Сувенирные наборы",    "Другое",
};

// Weapon name to tree section; skins of weapons not listed go to "Другое".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 34> WEAPON_SECTIONS {{
    {"CZ75-Auto", "Пистолет"},
    {"Desert Eagle", "Пистолет"},
    {"Dual Berettas", "Пистолет"},
    {"Five-SeveN", "Пистолет"},
    {"Glock-18", "Пистолет"},
    {"P2000", "Пистолет"},
    {"P250", "Пистолет"},
    {"R8 Revolver", "Пистолет"},
    {"Tec-9", "Пистолет"},
    {"USP-S", "Пистолет"},
    {"MAC-10", "Пистолет-пулемёт"},
    {"MP5-SD", "Пистолет-пулемёт"},
    {"MP7", "Пистолет-пулемёт"},
    {"MP9", "Пистолет-пулемёт"},
    {"P90", "Пистолет-пулемёт"},
    {"PP-Bizon", "Пистолет-пулемёт"},
    {"UMP-45", "Пистолет-пулемёт"},
    {"AK-47", "Винтовка"},
    {"AUG", "Винтовка"},
    {"FAMAS", "Винтовка"},
    {"Galil AR", "Винтовка"},
    {"M4A1-S", "Винтовка"},
    {"M4A4", "Винтовка"},
    {"SG 553", "Винтовка"},
    {"AWP", "Снайперская винтовка"},
    {"G3SG1", "Снайперская винтовка"},
    {"SCAR-20", "Снайперская винтовка"},
    {"SSG 08", "Снайперская винтовка"},
    {"MAG-7", "Дробовик"},
    {"Nova", "Дробовик"},
    {"Sawed-Off", "Дробовик"},
    {"XM1014", "Дробовик"},
    {"M249", "Пулемёт"},
    {"Negev", "Пулемёт"},
}};

// Looks names up by std::string_view as well as std::string, without a copy.
struct CatalogNameHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view> {}(name); }
};

using CatalogByName = std::unordered_map<std::string, CatalogItem, CatalogNameHash, std::equal_to<>>;

// A parsed catalog: the rows in file order and the lookup by name (the last row of
// a repeated name wins). Immutable once built.
class ItemCatalog
{
public:
    ItemCatalog() = default;
    explicit ItemCatalog(std::vector<CatalogItem> items);

    // Parses the catalog file's bytes. Anything unusable (not UTF-8, not JSON, no
    // `items` array) gives an empty catalog; bad rows are skipped one by one.
    static ItemCatalog parse(std::string_view bytes);
    // The catalog in `path`; empty when the file is missing or unreadable.
    static ItemCatalog load(const std::filesystem::path& path);

    const std::vector<CatalogItem>& items() const { return m_items; }
    const CatalogByName& by_name() const { return m_by_name; }

    std::optional<std::string> category_for_market_hash_name(std::string_view market_name) const;
    std::size_t selected_category_count(std::span<const std::string> selected_names, std::string_view category) const;
    // The row of a full market name (StatTrak™ and wear suffix allowed), or null.
    const CatalogItem* resolve(std::string_view market_name) const;

private:
    std::vector<CatalogItem> m_items;
    CatalogByName m_by_name;
};

inline constexpr const char* ITEM_CATALOG_FILE = "data/cs2_item_catalog.json";

// The process-wide catalog read from ITEM_CATALOG_FILE in the program directory.
// The file is read on the first call only (from whichever thread comes first, even
// when two come at once); every call returns the same read-only data.
const ItemCatalog& item_catalog();
const std::vector<CatalogItem>& load_item_catalog();
const CatalogByName& catalog_by_name();

// The item tree section: "Нож", "Перчатки", "Агенты", "Капсулы", "Сувенирные наборы"
// by category; a skin's section comes from WEAPON_SECTIONS, else "Другое".
std::string catalog_section(const CatalogItem& item);

// The full Steam market name of one variant. Throws ValueError when the item has no
// StatTrak™ version (gloves never do) or does not exist in `wear`.
std::string market_hash_name(const CatalogItem& item, std::string_view wear = "", bool stattrak = false);

// The catalog category of a full market name (StatTrak™ and wear suffix allowed),
// or nullopt. Souvenir names are not catalog names and are not found.
std::optional<std::string> category_for_market_hash_name(std::string_view market_name);

// How many of the full market names belong to `category`. A "★ " name that the
// catalog does not know still counts as a knife.
std::size_t selected_category_count(std::span<const std::string> selected_names, std::string_view category);

} // namespace vintrel
