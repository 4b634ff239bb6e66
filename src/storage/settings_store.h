#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel {

// The settings map: key order is part of the file format, so it is an ordered object.
using SettingsMap = nlohmann::ordered_json;

inline constexpr int MAX_FORMULA_ITEMS = 50;
inline constexpr int MAX_FORMULA_ITEM_NAME_LENGTH = 80;
inline constexpr int MAX_SELECTED_MARKET_ITEMS = 2000;
inline constexpr int MAX_MARKET_ITEM_NAME_LENGTH = 240;
inline constexpr double MAX_MANUAL_CASE_PRICE = 100000.0;
// A settings file larger than this is treated as damaged without being read.
inline constexpr std::uintmax_t MAX_SETTINGS_FILE_BYTES = 4 * 1024 * 1024;

// The four default fee steps, as the formula_items list of the default map.
// A fresh copy on every call.
nlohmann::ordered_json DEFAULT_FORMULA_ITEMS();

// The default map: every key load_settings returns, in the same order. Built on every
// call because the market pages follow the Endpoints configuration in force.
SettingsMap DEFAULT_SETTINGS();

// The settings of settings.json, validated key by key into exactly the keys of
// DEFAULT_SETTINGS. A missing file gets the defaults written. A file that cannot be
// read, is larger than MAX_SETTINGS_FILE_BYTES, is not JSON, or whose top level is not
// an object is first kept aside as settings.json.bad (settings.json.bad.1, .2, ...
// when that name is taken) and then replaced by the defaults. A usable file is never
// written. Throws SystemError when the defaults cannot be written or the unusable file
// cannot be moved aside. Writing happens under the settings file's lock.
SettingsMap load_settings();

// The map load_settings would return for a stored object: every key of
// DEFAULT_SETTINGS, each value validated and bounded by the rules of load. Writes
// nothing. Lets a writer of one key see what the store makes of a value before saving it.
SettingsMap normalize_settings(const nlohmann::ordered_json& stored);

// Writes the map as it is given as the whole of settings.json (no key added, dropped
// or checked), through a temporary file renamed over the old one, under the settings
// file's lock. Throws SystemError.
void save_settings(const SettingsMap& settings);

// Loads the settings, lets `change` edit the map and saves it, all under the settings
// file's lock, so that two writers at once (the window and the command line) never
// save over each other's change. Exceptions of `change` pass through; nothing is saved
// then. Throws SystemError as load_settings and save_settings do.
void update_settings(const std::function<void(SettingsMap&)>& change);

// The file form of a JSON value: two-space indentation, ", " and ": " as Python's
// json.dumps(indent=2) writes them, non-ASCII characters unescaped, integers as
// integers, floats as formatted by json_float_text, no newline at the end.
std::string settings_json_text(const nlohmann::ordered_json& value);

// A double as Python's repr writes it: the shortest text that reads back as the same
// double, fixed notation with at least one decimal ("13.0", "0.0001") from 1e-4 up to
// below 1e16, exponent notation otherwise ("1e-05", "1.5e+16"). Not-a-number and the
// infinities have no JSON form and come out as "null".
std::string json_float_text(double value);

// The four default items built from the fee keys of settings written before the item
// list existed (formula_steam_fee ... formula_include_withdrawal), each read with the
// rules of its own key.
nlohmann::ordered_json legacy_formula_items(const nlohmann::ordered_json& stored);

// A stored formula_items list made valid: at most the first 50 entries, non-objects
// skipped, names trimmed and cut to 80 characters ("Пункт N" when blank), percents
// clamped to 0..100, ids unique ("custom_N", then "custom_N_2", ...), enabled by the
// truthiness of the stored value (true when missing). N is the entry's 1-based
// position among the first 50, skipped entries included.
nlohmann::ordered_json normalize_formula_items(const nlohmann::ordered_json& items);

// Reading one value of a settings map (or of any JSON object, such as scan statistics)
// whose shape is not guaranteed: a missing key, a value of another type or a map that
// is not an object gives the fallback (`find_setting` gives null), never an exception.
const nlohmann::ordered_json* find_setting(const nlohmann::ordered_json& map, std::string_view key);
bool flag_setting(const nlohmann::ordered_json& settings, std::string_view key, bool fallback);
double number_setting(const nlohmann::ordered_json& settings, std::string_view key, double fallback);
std::string text_setting(const nlohmann::ordered_json& settings, std::string_view key, std::string fallback);
// The texts of a list setting in their stored order; entries that are not texts are skipped.
std::vector<std::string> text_list_setting(const nlohmann::ordered_json& settings, std::string_view key);

} // namespace vintrel
