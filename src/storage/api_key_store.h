#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/user_secret.h"

namespace vintrel {

// Service name to API key, kept in the order the entries were added: the key file
// stores them in that order.
using ApiKeys = nlohmann::ordered_map<std::string, SecretString>;

// The service names under which the keys are stored.
inline constexpr const char* CSFLOAT_API_KEY = "CSFloat";
inline constexpr const char* MARKET_CSGO_API_KEY = "Market CSGO Private Key";
inline constexpr const char* DMARKET_PUBLIC_API_KEY = "DMarket Public Key";
inline constexpr const char* DMARKET_SECRET_API_KEY = "DMarket Secret Key";
inline constexpr const char* WAXPEER_API_KEY = "Waxpeer";
inline constexpr const char* SHADOWPAY_API_KEY = "ShadowPay";
inline constexpr const char* SKINBARON_API_KEY = "SkinBaron";
inline constexpr const char* SIH_MARKET_API_KEY = "SIH Market";
inline constexpr const char* SKINSTRACK_API_KEY = "Skinstrack";

// Services that are no longer supported; the settings dialog drops their entries.
inline constexpr const char* RETIRED_API_KEY_SERVICES[] = {"CS.MONEY", "BUFF163"};

// Why a key file that exists gives no keys: it cannot be read, the master key it needs
// is missing or refused, it was encrypted for another user or master key, or its
// content is damaged. Never carries key material.
struct ApiKeyFileProblem
{
    std::filesystem::path file;
    // What went wrong, in one sentence (the master key's own complaint, for example).
    std::string reason;

    // The whole text for the user: the file, the reason, that the file is kept as it
    // is, and how to get the keys back or start afresh.
    std::string message() const;
};

struct CheckedApiKeys
{
    ApiKeys keys;
    // Set when a key file exists but gave no keys (keys is then empty).
    std::optional<ApiKeyFileProblem> problem;
};

// All stored keys from the key file (api_keys.dpapi in the data directory). A missing,
// unreadable, damaged or foreign file (another user's or machine's), or content that
// is not a JSON object, gives an empty map without any report; the file is left as it
// is. Entries whose key is empty or only blanks are left out.
ApiKeys load_api_keys();

// The same keys, and why an existing key file could not be used. A missing or empty
// file is no problem: it holds no keys that could be lost.
CheckedApiKeys load_api_keys_checked();

// Why the key file cannot be used, or nullopt when it is missing or reads.
std::optional<ApiKeyFileProblem> api_key_file_problem();

// Trims every key, drops entries left empty, and stores the rest, encrypted for the
// current user, in place of the key file (through a temporary file, so a reader never
// meets half a file). Refuses, with SystemError carrying ApiKeyFileProblem::message(),
// to replace a key file that exists but cannot be read: the map given could only have
// come from an empty load, and saving it would lose every key in that file. Throws
// SystemError when encrypting or writing fails. Holds the key file's lock while it
// checks and writes.
void save_api_keys(const ApiKeys& api_keys);

// Loads the keys, lets `change` edit them, and saves the result, all under the key
// file's lock, so two writers at once (the window and the command line, or two runs
// of it) never lose each other's keys. Refuses an unreadable key file as
// save_api_keys does, before calling `change`. Exceptions of `change` pass through
// and nothing is saved.
void update_api_keys(const std::function<void(ApiKeys&)>& change);

// The key stored under `service`, or an empty text. Reads the file anew on every call,
// so a key saved a moment ago is used at once. Never fails.
SecretString get_api_key(std::string_view service);

} // namespace vintrel
