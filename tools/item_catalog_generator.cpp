// Builds data/cs2_item_catalog.json from the collected item source data.
//
// Usage: vintrel-catalog-generator <cs2_items_source.json> <cs2_item_catalog.json>
//
// The output is a pure function of the source file: rows keep the source order,
// keys keep a fixed order and the text is pretty-printed with a fixed indent, so
// regenerating an unchanged source gives a byte-identical file and the committed
// catalog can be checked against the generator.

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Converts each row of the source's "items" array into a catalog row and writes them all as one
// JSON document. convert_row checks a row and takes its category and star rule from KINDS through
// mapping_for, while run() rejects repeated names and counts rows per category. Problems with the
// data or files are thrown through fail() and reported by main. The output is opened only after
// the last row has been converted, so a bad row leaves an existing catalog as it was.
constexpr std::array<std::string_view, 5> WEAR_ORDER {"Factory New", "Minimal Wear", "Field-Tested", "Well-Worn",
                                                      "Battle-Scarred"};

// The space is part of the prefix: "★ Karambit" matches, "★Karambit" does not.
constexpr std::string_view STAR_PREFIX = "★ ";

struct KindMapping
{
    std::string_view kind;
    std::string_view category;
    bool starred; // knives and gloves carry the star in their market name
};

// A source kind not listed here stops the run. The order is also that of the summary printed by
// run().
constexpr std::array<KindMapping, 6> KINDS {{
    {"skin", "Скины", false},
    {"knife", "Ножи", true},
    {"gloves", "Перчатки", true},
    {"agent", "Агенты", false},
    {"capsule", "Капсулы", false},
    {"souvenir_package", "Сувенирные наборы", false},
}};

// [[noreturn]] lets mapping_for end in a call to this without returning a value.
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

const KindMapping& mapping_for(const std::string& kind, const std::string& row)
{
    for (const auto& mapping : KINDS) {
        if (mapping.kind == kind) {
            return mapping;
        }
    }
    fail("unknown kind \"" + kind + "\" in row " + row);
}

// Missing, non-string and empty values are all rejected; `where` only serves the message.
std::string required_text(const json& row, const char* key, const std::string& where)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        fail(std::string("row ") + where + " has no text \"" + key + "\"");
    }
    return it->get<std::string>();
}

// A missing or non-string value becomes "", so the key still appears in the catalog row.
std::string optional_text(const json& row, const char* key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `index` counts from 0, so "#0" in a message is the first row.
ordered_json convert_row(const json& row, std::size_t index)
{
    const std::string where = "#" + std::to_string(index);
    if (!row.is_object()) {
        fail("row " + where + " is not an object");
    }
    const std::string name = required_text(row, "market_name_base", where);
    const std::string weapon = required_text(row, "weapon", where);
    const KindMapping& mapping = mapping_for(required_text(row, "kind", where), where + " (" + name + ")");

    // The catalog readers decide knife/glove naming by the star, so a source row
    // that disagrees would produce unfindable market names.
    const bool starred = name.starts_with(STAR_PREFIX);
    // "★ Karambit | Doppler" passes as kind "knife" but is rejected as "skin".
    if (starred != mapping.starred) {
        fail("row " + where + " (" + name + "): kind \"" + std::string(mapping.kind) + "\" "
             + (mapping.starred ? "needs" : "must not have") + " the star prefix");
    }

    // The set removes duplicates, and the loop over WEAR_ORDER fixes the order: "Field-Tested",
    // "Factory New", "Field-Tested" becomes "Factory New", "Field-Tested". Names outside
    // WEAR_ORDER are dropped.
    std::set<std::string> source_wears;
    if (const auto it = row.find("wears"); it != row.end() && it->is_array()) {
        for (const auto& wear : *it) {
            if (wear.is_string()) {
                source_wears.insert(wear.get<std::string>());
            }
        }
    }
    ordered_json wears = ordered_json::array();
    for (const auto wear : WEAR_ORDER) {
        if (source_wears.contains(std::string(wear))) {
            wears.push_back(std::string(wear));
        }
    }

    const auto stattrak = row.find("stattrak");
    // ordered_json keeps insertion order, so the assignments below set the key order in the file;
    // plain json would sort the keys.
    ordered_json out = ordered_json::object();
    out["name"] = name;
    out["weapon"] = weapon;
    out["pattern"] = optional_text(row, "pattern");
    out["category"] = std::string(mapping.category);
    out["wears"] = std::move(wears);
    // Only a JSON true gives true. The type check comes first because get<bool>() throws on a
    // string, for example.
    out["stattrak"] = stattrak != row.end() && stattrak->is_boolean() && stattrak->get<bool>();
    out["image"] = optional_text(row, "image");
    return out;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Buffered bytes may fail to reach the disk only now, so the stream is closed before its state
    // is checked. That one check covers opening, writing and closing.
    out.close();
    if (!out) {
        fail("cannot write " + path);
    }
}

int run(const std::string& source_path, const std::string& output_path)
{
    const json source = json::parse(read_all(source_path));
    // find() on a value that is not an object returns end(), so it may run before the is_object()
    // check.
    const auto items = source.find("items");
    if (!source.is_object() || items == source.end() || !items->is_array()) {
        fail(source_path + " has no \"items\" array");
    }

    ordered_json rows = ordered_json::array();
    std::map<std::string, std::size_t> per_category;
    std::set<std::string> names;
    std::size_t index = 0;
    for (const auto& row : *items) {
        ordered_json converted = convert_row(row, index++);
        // This refers into `converted`, so it must not be used once the row has been moved into
        // `rows`.
        const auto& name = converted["name"].get_ref<const std::string&>();
        if (!names.insert(name).second) {
            fail("duplicate name \"" + name + "\"");
        }
        ++per_category[converted["category"].get<std::string>()];
        rows.push_back(std::move(converted));
    }

    ordered_json catalog = ordered_json::object();
    catalog["items"] = std::move(rows);
    write_all(output_path, catalog.dump(1, ' ', false) + "\n");

    std::cout << "wrote " << index << " items to " << output_path << "\n";
    for (const auto& mapping : KINDS) {
        // operator[] adds a zero for a category without rows, so it is printed with 0.
        std::cout << "  " << mapping.category << ": " << per_category[std::string(mapping.category)] << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, a failed run with 1.
    if (argc != 3) {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "vintrel-catalog-generator")
                  << " <cs2_items_source.json> <cs2_item_catalog.json>\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "vintrel-catalog-generator: " << error.what() << "\n";
        return 1;
    }
}
