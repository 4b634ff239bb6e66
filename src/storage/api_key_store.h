#pragma once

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

// All stored keys from the key file (api_keys.dpapi in the data directory). A missing,
// unreadable, damaged or foreign file (another user's or machine's), or content that
// is not a JSON object, gives an empty map without any report; the file is left as it
// is. Entries whose key is empty or only blanks are left out.
ApiKeys load_api_keys();

// Trims every key, drops entries left empty, and stores the rest, encrypted for the
// current user, in place of the key file (through a temporary file, so a reader never
// meets half a file). Throws SystemError when encrypting or writing fails.
void save_api_keys(const ApiKeys& api_keys);

// The key stored under `service`, or an empty text. Reads the file anew on every call,
// so a key saved a moment ago is used at once. Never fails.
SecretString get_api_key(std::string_view service);

} // namespace vintrel
