/*
 * Reads the item catalog from JSON and answers questions about items by their market names. Rows
 * pass through read_row, which drops unusable ones, into a list and a by-name map; resolve then
 * strips StatTrak and wear marks from a market name to reach the map. market_hash_name goes the
 * other way and builds a market name from an item. The free functions share one catalog, loaded on
 * first use and kept until the process ends.
 */
#include "storage/item_catalog.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/text.h"

namespace vintrel {

namespace {

using nlohmann::json;

// The trailing space belongs to each prefix: replacing or cutting a prefix must leave no stray
// space before the item name.
constexpr std::string_view STAR_PREFIX = "★ ";
constexpr std::string_view STAR_STATTRAK_PREFIX = "★ StatTrak™ ";
constexpr std::string_view STATTRAK_PREFIX = "StatTrak™ ";

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// matched again. `from` must not be empty, since an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Market names carry StatTrak™ right after the star of knives and gloves and at the
// front of everything else; the catalog stores names without it.
std::string without_stattrak(std::string_view market_name)
{
    std::string text(trim_blanks(market_name));
    replace_all(text, STAR_STATTRAK_PREFIX, STAR_PREFIX);
    replace_all(text, STATTRAK_PREFIX, "");
    return text;
}

// A scalar JSON value as text; nullopt for null, booleans, arrays and objects.
std::optional<std::string> scalar_text(const json& value)
{
    if (value.is_string()) {
        return std::string(trim_blanks(value.get_ref<const std::string&>()));
    }
    if (value.is_number()) {
        // A number is written as its JSON text, so 7 becomes "7".
        return value.dump();
    }
    return std::nullopt;
}

// A missing key, a non-scalar value and a blank string all count as absent.
std::optional<std::string> required_text(const json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end()) {
        return std::nullopt;
    }
    auto text = scalar_text(*it);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::string optional_text(const json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end()) {
        return {};
    }
    return scalar_text(*it).value_or(std::string());
}

// The flag as a truth value: false, 0, "", [] and {} are false like a missing key.
bool truth_value(const json& row, const char* key)
{
    const auto it = row.find(key);
    if (it == row.end()) {
        return false;
    }
    switch (it->type()) {
    case json::value_t::boolean:
        return it->get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return it->get<double>() != 0.0;
    case json::value_t::string:
        return !it->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
        return !it->empty();
    // Null lands here and counts as false.
    default:
        return false;
    }
}

// Walks WEAR_ORDER rather than the row, so the result has the fixed order, without repeats or
// unknown wears, however the file lists them.
std::vector<std::string> read_wears(const json& row)
{
    std::vector<std::string> wears;
    const auto it = row.find("wears");
    if (it == row.end() || !it->is_array()) {
        return wears;
    }
    for (const auto wear : WEAR_ORDER) {
        const bool present = std::any_of(it->begin(), it->end(), [wear](const json& value) {
            return value.is_string() && value.get_ref<const std::string&>() == wear;
        });
        if (present) {
            wears.emplace_back(wear);
        }
    }
    return wears;
}

// Name, weapon and a known category are mandatory; without them the row is skipped. The other
// fields fall back to empty or false.
std::optional<CatalogItem> read_row(const json& row)
{
    if (!row.is_object()) {
        return std::nullopt;
    }
    auto name = required_text(row, "name");
    auto weapon = required_text(row, "weapon");
    if (!name || !weapon) {
        return std::nullopt;
    }
    const auto category_value = row.find("category");
    if (category_value == row.end() || !category_value->is_string()) {
        return std::nullopt;
    }
    const auto category = trim_blanks(category_value->get_ref<const std::string&>());
    if (std::find(EXACT_ITEM_CATEGORIES.begin(), EXACT_ITEM_CATEGORIES.end(), category)
        == EXACT_ITEM_CATEGORIES.end()) {
        return std::nullopt;
    }
    CatalogItem item;
    item.name = std::move(*name);
    item.weapon = std::move(*weapon);
    item.pattern = optional_text(row, "pattern");
    item.category = std::string(category);
    item.wears = read_wears(row);
    item.stattrak = truth_value(row, "stattrak");
    item.image = optional_text(row, "image");
    return item;
}

} // namespace

ItemCatalog::ItemCatalog(std::vector<CatalogItem> items)
    : m_items(std::move(items))
{
    m_by_name.reserve(m_items.size());
    for (const auto& item : m_items) {
        // For a repeated name the last row wins in the map, while the list keeps every row.
        m_by_name.insert_or_assign(item.name, item);
    }
}

// A malformed document gives an empty catalog instead of an exception, and one bad row does not
// cost the others.
ItemCatalog ItemCatalog::parse(std::string_view bytes)
{
    // The parser rejects ill-formed UTF-8 inside strings, which makes a file that is
    // not UTF-8 a parse failure like any other malformed file.
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return {};
    }
    const auto rows = document.find("items");
    if (rows == document.end() || !rows->is_array()) {
        return {};
    }
    std::vector<CatalogItem> items;
    items.reserve(rows->size());
    for (const auto& row : *rows) {
        if (auto item = read_row(row)) {
            items.push_back(std::move(*item));
        }
    }
    return ItemCatalog(std::move(items));
}

// An unreadable file gives an empty catalog, just like a malformed one.
ItemCatalog ItemCatalog::load(const std::filesystem::path& path)
{
    const auto bytes = read_file(path);
    return bytes ? parse(*bytes) : ItemCatalog();
}

// The pointer refers into the by-name map, so it is valid only as long as this catalog; null means
// the name is unknown.
const CatalogItem* ItemCatalog::resolve(std::string_view market_name) const
{
    // Most names carry no StatTrak mark: those are looked up as they stand, without a
    // copy (a scan asks about every offer of every list).
    std::string stripped;
    std::string_view text = trim_blanks(market_name);
    if (text.find(STATTRAK_PREFIX) != std::string_view::npos) {
        // `text` becomes a view of `stripped`, which is why that string is declared outside this
        // block.
        stripped = without_stattrak(market_name);
        text = stripped;
    }
    // A name may end with a parenthesised part of its own ("M4A4 | 龍王 (Dragon King)"),
    // so the text before the last " (" is only taken when the catalog knows it.
    if (text.ends_with(')')) {
        // Only the last part is cut: "★ StatTrak™ Karambit | Doppler (Factory New)", already
        // stripped of its mark, is looked up as "★ Karambit | Doppler".
        if (const auto open = text.rfind(" ("); open != std::string_view::npos) {
            if (const auto it = m_by_name.find(text.substr(0, open)); it != m_by_name.end()) {
                return &it->second;
            }
        }
    }
    const auto it = m_by_name.find(text);
    return it == m_by_name.end() ? nullptr : &it->second;
}

std::optional<std::string> ItemCatalog::category_for_market_hash_name(std::string_view market_name) const
{
    if (const auto* item = resolve(market_name)) {
        return item->category;
    }
    return std::nullopt;
}

std::size_t ItemCatalog::selected_category_count(std::span<const std::string> selected_names,
                                                 std::string_view category) const
{
    return static_cast<std::size_t>(std::count_if(selected_names.begin(), selected_names.end(), [&](const auto& name) {
        if (const auto* item = resolve(name)) {
            return item->category == category;
        }
        // A name the catalog cannot resolve still counts as a knife when it starts with the star;
        // otherwise it counts in no category.
        return category == ITEM_CATEGORY_KNIVES && trim_blanks(name).starts_with(STAR_PREFIX);
    }));
}

const ItemCatalog& item_catalog()
{
    // Never destroyed, so a scan thread still reading during shutdown is safe.
    static const ItemCatalog* catalog = nullptr;
    static std::once_flag loaded;
    // The file is read once, by the first caller, while others wait; later changes to it are not
    // seen until a restart.
    std::call_once(loaded, [] { catalog = new ItemCatalog(ItemCatalog::load(project_dir() / ITEM_CATALOG_FILE)); });
    return *catalog;
}

const std::vector<CatalogItem>& load_item_catalog()
{
    return item_catalog().items();
}

const CatalogByName& catalog_by_name()
{
    return item_catalog().by_name();
}

// Knives and the four categories below are sections of their own; everything else is placed by
// weapon, with "Другое" for a weapon not in the table.
std::string catalog_section(const CatalogItem& item)
{
    if (item.category == ITEM_CATEGORY_KNIVES) {
        return "Нож";
    }
    if (item.category == ITEM_CATEGORY_GLOVES || item.category == ITEM_CATEGORY_AGENTS
        || item.category == ITEM_CATEGORY_CAPSULES || item.category == ITEM_CATEGORY_SOUVENIR_PACKAGES) {
        return item.category;
    }
    const auto row = std::find_if(WEAPON_SECTIONS.begin(), WEAPON_SECTIONS.end(),
                                  [&](const auto& entry) { return entry.first == item.weapon; });
    return std::string(row == WEAPON_SECTIONS.end() ? std::string_view("Другое") : row->second);
}

std::string market_hash_name(const CatalogItem& item, std::string_view wear, bool stattrak)
{
    std::string name = item.name;
    if (stattrak) {
        // Gloves are refused even when their row has the flag set.
        if (!item.stattrak || item.category == ITEM_CATEGORY_GLOVES) {
            throw ValueError("Для этого предмета StatTrak недоступен.");
        }
        if (name.starts_with(STAR_PREFIX)) {
            // The mark goes behind the star: "★ Karambit | Doppler" loses its first "★ " and
            // becomes "★ StatTrak™ Karambit | Doppler".
            name = std::string(STAR_STATTRAK_PREFIX) + name.substr(STAR_PREFIX.size());
        } else {
            name = std::string(STATTRAK_PREFIX) + name;
        }
    }
    // An empty wear adds no suffix, even for an item that has wears; any other must match one of
    // the item's wears exactly.
    if (!wear.empty()) {
        if (std::find(item.wears.begin(), item.wears.end(), wear) == item.wears.end()) {
            throw ValueError("Выбранный износ недоступен для этого предмета.");
        }
        name += " (";
        name += wear;
        name += ")";
    }
    return name;
}

// Shorthand for the shared catalog; the first call may load the file.
std::optional<std::string> category_for_market_hash_name(std::string_view market_name)
{
    return item_catalog().category_for_market_hash_name(market_name);
}

std::size_t selected_category_count(std::span<const std::string> selected_names, std::string_view category)
{
    return item_catalog().selected_category_count(selected_names, category);
}

} // namespace vintrel
