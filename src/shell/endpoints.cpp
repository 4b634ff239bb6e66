/*
 * Resolves a service id to a base address through three layers: overrides set in the process,
 * entries of the environment file, then the built-in table. The table also decides which ids
 * exist, so an id missing from it is refused before the other layers are looked at. The file is
 * read lazily, on the first lookup that finds no override, and its entries are kept until a reset.
 * One mutex guards both changeable layers, and addresses are handed out as copies.
 */
#include "shell/endpoints.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "shell/errors.h"

namespace vintrel {

namespace {

struct Default
{
    const char* id;
    const char* base;
};

constexpr Default DEFAULTS[] = {
    {"market_csgo_api", "https://market.csgo.com"},
    {"skinport_api", "https://api.skinport.com"},
    {"csfloat_api", "https://csfloat.com"},
    {"dmarket_api", "https://api.dmarket.com"},
    {"skinbaron_api", "https://api.skinbaron.de"},
    {"waxpeer_api", "https://api.waxpeer.com"},
    {"white_market_api", "https://s3.white.market/export"},
    {"shadowpay_api", "https://api.shadowpay.com"},
    {"sih_api", "https://api.sih.market"},
    {"skinstrack_api", "https://api.skinstrack.com"},
    {"steam_community", "https://steamcommunity.com"},
    {"ecb", "https://www.ecb.europa.eu"},
    {"coinbase", "https://api.coinbase.com"},
    {"skinport_web", "https://skinport.com"},
    {"csfloat_web", "https://csfloat.com"},
    {"market_csgo_web", "https://market.csgo.com"},
    {"dmarket_web", "https://dmarket.com"},
    {"waxpeer_web", "https://waxpeer.com"},
    {"white_market_web", "https://white.market"},
    {"shadowpay_web", "https://shadowpay.com"},
    {"skinbaron_web", "https://skinbaron.de"},
    {"sih_web", "https://sih.market"},
    {"web_search", "https://www.google.com"},
    {"steam_images", "https://community.akamai.steamstatic.com"},
    {"cstrike_images", "https://cdn.cstrike.app"},
};

const Default* find_default(std::string_view id)
{
    // The comparison is by content, since a string_view stands on the left of the C string.
    const auto it
        = std::find_if(std::begin(DEFAULTS), std::end(DEFAULTS), [id](const Default& entry) { return id == entry.id; });
    return it == std::end(DEFAULTS) ? nullptr : it;
}

// Bases are stored without a final slash so that joining one with a path that starts with "/"
// gives a single slash. A text made only of slashes becomes empty, which both callers treat as no
// address at all.
std::string without_trailing_slashes(std::string base)
{
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

// The path and the parser's message may hold line breaks; blanks in their place keep each report
// on a single line.
std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Entries of the VINTREL_ENDPOINTS file for known ids; a file that cannot be read or
// parsed is reported on standard error and contributes nothing.
std::map<std::string, std::string, std::less<>> read_environment_file()
{
    // std::less<> lets find() take a string_view without building a std::string for each lookup.
    std::map<std::string, std::string, std::less<>> entries;
    const char* path = std::getenv("VINTREL_ENDPOINTS");
    // A variable that is set but empty counts as not set and is not reported.
    if (path == nullptr || *path == '\0') {
        return entries;
    }
    nlohmann::json document;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("the file cannot be read");
        }
        // Parse errors derive from std::exception, so they reach the same handler as the two
        // errors thrown here.
        document = nlohmann::json::parse(in);
        if (!document.is_object()) {
            throw std::runtime_error("the file does not hold a JSON object");
        }
    } catch (const std::exception& error) {
        std::cerr << one_line(std::string("VINTREL_ENDPOINTS: ignoring ") + path + ": " + error.what()) << std::endl;
        return entries;
    }
    for (const auto& [id, value] : document.items()) {
        // Entries are judged one by one: an unknown id, a value that is not a string or an empty
        // address is skipped while the rest of the file still counts.
        if (find_default(id) != nullptr && value.is_string()) {
            auto base = without_trailing_slashes(value.get<std::string>());
            if (!base.empty()) {
                entries[id] = std::move(base);
            }
        }
    }
    return entries;
}

struct State
{
    std::mutex mutex;
    // Empty optional means the file has not been read yet; an empty map means it was read and gave
    // nothing. The difference keeps a bad file from being read and reported again on every lookup.
    std::optional<std::map<std::string, std::string, std::less<>>> from_environment;
    std::map<std::string, std::string, std::less<>> overrides;
};

State& state()
{
    // A function-local static is built on first use and its construction is thread-safe, so
    // lookups work even during the start-up of other static objects.
    static State instance;
    return instance;
}

} // namespace

std::string Endpoints::base(std::string_view service_id)
{
    const Default* fallback = find_default(service_id);
    if (fallback == nullptr) {
        throw ValueError("unknown service id: " + std::string(service_id));
    }
    auto& s = state();
    // The lock stays held while the file is read, so threads racing for the first lookup read and
    // report it once.
    std::lock_guard guard(s.mutex);
    if (const auto it = s.overrides.find(service_id); it != s.overrides.end()) {
        return it->second;
    }
    if (!s.from_environment) {
        s.from_environment = read_environment_file();
    }
    if (const auto it = s.from_environment->find(service_id); it != s.from_environment->end()) {
        return it->second;
    }
    return fallback->base;
}

std::string Endpoints::default_base(std::string_view service_id)
{
    const Default* fallback = find_default(service_id);
    if (fallback == nullptr) {
        throw ValueError("unknown service id: " + std::string(service_id));
    }
    return fallback->base;
}

std::string Endpoints::url(std::string_view service_id, std::string_view path)
{
    std::string result = base(service_id);
    // An empty path gives the bare base, "/a" is appended as it is, and "a" gets the missing slash
    // first.
    if (!path.empty() && path.front() != '/') {
        result += '/';
    }
    result += path;
    return result;
}

const std::vector<std::string>& Endpoints::service_ids()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> all;
        for (const auto& entry : DEFAULTS) {
            all.emplace_back(entry.id);
        }
        return all;
    }();
    return ids;
}

void Endpoints::override_base(std::string_view service_id, std::string base)
{
    if (find_default(service_id) == nullptr) {
        throw ValueError("unknown service id: " + std::string(service_id));
    }
    base = without_trailing_slashes(std::move(base));
    auto& s = state();
    std::lock_guard guard(s.mutex);
    if (base.empty()) {
        // The key is turned into a std::string because erase() and operator[] of std::map, unlike
        // find(), do not take a string_view here.
        s.overrides.erase(std::string(service_id));
    } else {
        s.overrides[std::string(service_id)] = std::move(base);
    }
}

void Endpoints::reset()
{
    auto& s = state();
    std::lock_guard guard(s.mutex);
    s.overrides.clear();
    // Dropping the optional, rather than clearing the map in it, is what makes the next lookup
    // read the environment again.
    s.from_environment.reset();
}

} // namespace vintrel
