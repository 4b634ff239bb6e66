/*
 * Runs an HTTP server on the loopback interface that answers in the formats of the price services
 * a market scan asks, with invented but repeatable prices. The constructor builds its data in a
 * fixed order: items, then the listings of each market, then the ready-made answer bodies and the
 * routes; after that the server thread starts. From then on the request handlers only read this
 * state, so they take no lock, and the frozen clock, which may still change, is atomic. Prices
 * come from hashing names, so repeated requests agree. They are kept in euros and converted where
 * an answer needs another unit.
 */
#include "demo/demo_market.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <httplib.h>
#include <sodium.h>

#include "shell/app_paths.h"
#include "storage/api_key_store.h"
#include "storage/case_catalog.h"
#include "storage/item_catalog.h"
#include "support/loopback_server.h"

namespace vintrel::demo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Changing it changes every price of the demo.
constexpr std::uint64_t SEED = 0x5eed'2024'0506ULL;
// Dollars per euro, as the ECB file states it.
constexpr double USD_PER_EUR = 1.08;
// A 32-byte Ed25519 public key in hex. The DMarket route verifies signatures, so this has to stay
// the partner of DMARKET_SECRET.
constexpr const char* DMARKET_PUBLIC = "b619b352128959444a0bac491e1f4089f752c1dafad42c07783547d1782c660d";
// libsodium keeps an Ed25519 secret key as 64 bytes, the 32-byte seed followed by the public key.
// The second literal therefore repeats DMARKET_PUBLIC, and the two have to change together.
constexpr const char* DMARKET_SECRET = "1a8a44af5881e9731dccb877b90fd2cb6c0a3aca0cede05891d8c802b9fb3d21"
                                       "b619b352128959444a0bac491e1f4089f752c1dafad42c07783547d1782c660d";

// The markets in the order the scan asks them, with the share of all item names each
// one lists (cases are listed everywhere).
struct MarketShape
{
    // Matched literally by market_index and demo_deals, and hashed into the market's prices, so
    // renaming a market also changes what it sells and for how much.
    const char* name;
    // Compared with a number from unit() in [0, 1): at 0.45 an item is listed when its number is
    // below 0.45, which is about 45 of 100 names.
    double listed_share;
};
// The position in this table indexes the per-market arrays of State and is the first digit of
// every offer id, so reordering the rows changes the ids but not the prices.
constexpr std::array<MarketShape, 9> MARKETS = {{
    {"CSFloat", 0.45},
    {"Market CSGO", 0.85},
    {"Skinport", 0.9},
    {"DMarket", 0.6},
    {"Waxpeer", 0.7},
    {"White.Market", 0.55},
    {"ShadowPay", 0.5},
    {"SkinBaron", 0.4},
    {"SIH Market", 0.3},
}};

// Each entry is both a key of the endpoints() table and the first path segment of that service's
// routes in install_routes, so the two places have to agree.
constexpr std::array<const char*, 13> SERVICES = {
    "market_csgo_api",  "skinport_api",  "csfloat_api", "dmarket_api",    "skinbaron_api",   "waxpeer_api",
    "white_market_api", "shadowpay_api", "sih_api",     "skinstrack_api", "steam_community", "ecb",
    "coinbase",
};

// A fixed pseudo-random number in [0, 1) for a name and a purpose: the same on every
// machine and independent of the order in which prices are asked for.
double unit(std::string_view name, std::uint64_t salt)
{
    // Starting from the seed makes every later value depend on it.
    std::uint64_t hash = 1469598103934665603ULL ^ SEED;
    // The bytes are read as unsigned so that those above 0x7f, as in non-ASCII item names, hash
    // alike whether plain char is signed or not.
    for (const unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    // The multiplier is odd, so different salts give different offsets for the same name. The
    // mixing steps below then spread neighbouring salts, such as 100 and 101, to unrelated
    // results.
    hash += salt * 0x9e3779b97f4a7c15ULL;
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2 to the
    // 53rd. The largest result is therefore still below 1.
    return static_cast<double>(hash >> 11) / 9007199254740992.0;
}

// A value spread log-evenly between low and high.
double log_between(double low, double high, double share)
{
    // Both bounds have to be above zero. A share of 0 gives low, 1 gives high and 0.5 their
    // geometric mean: between 25 and 900 that is 150, not 462.5.
    return low * std::exp(share * std::log(high / low));
}

// Rounds to the nearest multiple of step, halves away from zero. The result is still a binary
// double, so limits given as decimals are compared with a small tolerance further down.
double round_to(double value, double step)
{
    return std::round(value / step) * step;
}

// Euros to whole US cents: 10.00 becomes 1080. It rounds instead of truncating, as the product may
// land just below the whole number.
std::int64_t cents(double euros)
{
    return std::llround(euros * USD_PER_EUR * 100.0);
}

// Euros to thousandths of a dollar, the unit of the Waxpeer answers: 1.50 becomes 1620.
std::int64_t thousandths(double euros)
{
    return std::llround(euros * USD_PER_EUR * 1000.0);
}

// Euros to dollars, rounded to the cent: 1.50 becomes 1.62.
double dollars(double euros)
{
    return round_to(euros * USD_PER_EUR, 0.01);
}

// Formats a time as UTC, which the closing Z states.
std::string iso_time(std::time_t stamp)
{
    std::tm utc {};
    // gmtime_r fills a buffer of the caller. Plain gmtime shares a static one, which handlers
    // running on several worker threads would overwrite for each other.
    gmtime_r(&stamp, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string steam_euro_text(double euros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f€", euros);
    std::string result = text;
    // Relies on snprintf writing a point, as it does in the default "C" locale. Without one, find
    // would return npos and replace would throw.
    result.replace(result.find('.'), 1, ",");
    return result;
}

// Groups the digits in threes with commas. Meant for counts of zero or more; a minus sign would be
// counted as a digit.
std::string count_text(std::int64_t count)
{
    std::string digits = std::to_string(count);
    // Goes from right to left, so an insertion does not move the places still to come. For 1234567
    // the commas go in at 4 and then at 1, giving "1,234,567"; the next position is -2 and ends
    // the loop, which is why it is signed.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Skinport's item pages: lower case, every run of other characters than a-z and 0-9
// as one "-".
std::string skinport_slug(std::string_view name)
{
    // "AK-47 | Redline (Field-Tested)" becomes "ak-47-redline-field-tested". Bytes of non-ASCII
    // characters count as separators too, and the check for an empty slug keeps a leading one from
    // producing a dash.
    std::string slug;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        if (keep || upper) {
            slug += upper ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    // A name ending in a separator, such as a closing bracket, leaves a dash behind that is
    // dropped here.
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    return slug;
}

// One sellable name, that is, a case or one wear and StatTrak variant of a catalogue entry. Its
// position in State::items is its identity everywhere else.
struct Item
{
    std::string name;
    bool is_case = false;
    // What the item sells for on Steam, in euros.
    double steam_price = 0.0;
    // The SkinsTrack answer gives this number whole; the Steam and CSFloat answers give a
    // thirtieth of it.
    std::int64_t steam_volume = 0;
};

// One market's offers of one item: its price level and how many units it holds.
struct Listing
{
    // Index into State::items.
    std::size_t item = 0;
    double level = 0.0;
    std::int64_t count = 0;
};

// One unit for sale, as book() makes it: the index of its item, its price in euros and an id that
// stays the same from request to request.
struct Offer
{
    std::size_t item = 0;
    double price = 0.0;
    std::string id;
};

// Scales a base price by wear. Field-Tested, the empty wear of items without one and any unknown
// text count as 1.0.
double wear_factor(std::string_view wear)
{
    if (wear == "Factory New") {
        return 1.7;
    }
    if (wear == "Minimal Wear") {
        return 1.25;
    }
    if (wear == "Well-Worn") {
        return 0.85;
    }
    if (wear == "Battle-Scarred") {
        return 0.75;
    }
    return 1.0;
}

// A plausible Steam price for an item of a category; `share` places it in its range.
double base_price(std::string_view category, double share)
{
    // The category texts have to equal those of the item catalogue byte for byte. One that matches
    // none of them falls through to the general range at the end.
    if (category == "Ножи") {
        return log_between(85.0, 1400.0, share);
    }
    if (category == "Перчатки") {
        return log_between(65.0, 1100.0, share);
    }
    if (category == "Агенты") {
        return log_between(1.5, 45.0, share);
    }
    if (category == "Капсулы") {
        return log_between(0.12, 6.0, share);
    }
    if (category == "Сувенирные наборы") {
        // Squaring the share moves most items towards the cheap end of the range.
        return log_between(0.4, 80.0, share * share);
    }
    // The power has the same effect here: a share of 0.5 becomes about 0.33 and gives about 0.81,
    // where the unbent share would give about 3.10.
    return log_between(0.06, 160.0, std::pow(share, 1.6));
}

// Makes the cases first and then every valid variant of the catalogue entries. Each property draws
// from unit() with a salt of its own, so changing how one is computed leaves the others as they
// are.
std::vector<Item> build_items(const std::filesystem::path& catalog_file)
{
    std::vector<Item> items;
    for (const auto name : CASE_NAMES) {
        Item item;
        item.name = std::string(name);
        item.is_case = true;
        // The squared share favours cheap cases: 0.5 turns into 0.25 and gives 0.88 euros.
        item.steam_price = round_to(log_between(0.35, 14.0, std::pow(unit(name, 1), 2.0)), 0.01);
        item.steam_volume = std::llround(log_between(300.0, 60000.0, unit(name, 2)));
        items.push_back(std::move(item));
    }
    const auto catalog = ItemCatalog::load(catalog_file);
    for (const auto& entry : catalog.items()) {
        // Drawn once per entry from its plain name, so that all its variants share one base and
        // their prices stay in proportion.
        const double base = base_price(entry.category, unit(entry.name, 3));
        std::vector<std::string> wears = entry.wears;
        // An entry without wears still needs one pass of the loop below, with an empty wear.
        if (wears.empty()) {
            wears.emplace_back();
        }
        for (const auto& wear : wears) {
            for (const bool stattrak : {false, true}) {
                if (stattrak && !entry.stattrak) {
                    continue;
                }
                Item item;
                // market_hash_name may refuse a combination by throwing. That variant is left out
                // and the rest of the entry goes on.
                try {
                    item.name = market_hash_name(entry, wear, stattrak);
                } catch (const std::exception&) {
                    continue;
                }
                // Between 0.9 and 1.1. With a base of 10.00, a Factory New StatTrak variant costs
                // 10 x 1.7 x 2.3 = 39.10 times this, so from 35.19 to 43.01.
                const double jitter = 0.9 + 0.2 * unit(item.name, 4);
                item.steam_price = round_to(base * wear_factor(wear) * (stattrak ? 2.3 : 1.0) * jitter, 0.01);
                // Keeps the cheapest variants above zero. The CSFloat route divides by this price.
                item.steam_price = std::max(item.steam_price, 0.05);
                item.steam_volume = std::llround(log_between(2.0, 4000.0, unit(item.name, 5)));
                items.push_back(std::move(item));
            }
        }
    }
    return items;
}

// Verifies the Ed25519 signature of a request with the public key from its X-Api-Key header.
// `signed_target` is the path with its query as the client signed it, without the prefix this
// server adds. Missing headers, malformed hex and a wrong length all give false.
bool signature_matches(const httplib::Request& request, std::string_view signed_target)
{
    const auto public_hex = request.get_header_value("X-Api-Key");
    const auto sign = request.get_header_value("X-Request-Sign");
    const auto date = request.get_header_value("X-Sign-Date");
    constexpr std::string_view PREFIX = "dmar ed25519 ";
    if (public_hex.empty() || date.empty() || !std::string_view(sign).starts_with(PREFIX)) {
        return false;
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key {};
    std::array<unsigned char, crypto_sign_BYTES> signature {};
    std::size_t length = 0;
    // sodium_hex2bin fails on characters that are not hex and on input too long for the buffer,
    // but short input decodes without an error. The length check catches that; otherwise the rest
    // of the array would stay zero.
    if (sodium_hex2bin(public_key.data(), public_key.size(), public_hex.data(), public_hex.size(), nullptr, &length,
                       nullptr)
            != 0
        || length != public_key.size()) {
        return false;
    }
    const auto signature_hex = std::string_view(sign).substr(PREFIX.size());
    if (sodium_hex2bin(signature.data(), signature.size(), signature_hex.data(), signature_hex.size(), nullptr, &length,
                       nullptr)
            != 0
        || length != signature.size()) {
        return false;
    }
    // The client has to join the same three parts in the same order: method, target, date. The
    // query is part of the target, so changing a parameter breaks the signature.
    const std::string message = request.method + std::string(signed_target) + date;
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data())
        == 0;
}

// Gives an empty string for an absent parameter, so the callers treat absent and empty alike.
std::string query_value(const httplib::Request& request, const char* name)
{
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// Collects every value of a parameter that is repeated in the query, as the routes taking several
// item names need. The result is empty when it is absent.
std::vector<std::string> query_values(const httplib::Request& request, const char* name)
{
    std::vector<std::string> values;
    const auto [first, last] = request.params.equal_range(name);
    for (auto it = first; it != last; ++it) {
        values.push_back(it->second);
    }
    return values;
}

// The status defaults to 200, which also carries Steam's "success": false answer; the error
// branches of the other routes pass 401.
void send_json(httplib::Response& response, const std::string& body, int status = 200)
{
    response.status = status;
    response.set_content(body, "application/json");
}

// Compact output. Some answers echo names from the request, and with the default handler a name
// that is not valid UTF-8 would make dump throw; here the bad bytes are replaced.
std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// The bargains build_listings puts on the markets, one per market. The third value replaces the
// ordinary share of the Steam price: at 0.55, a case worth 2.00 on Steam sells from 1.10, where an
// ordinary offer would start between 1.48 and 1.88. A pair of market and name that matches no item
// has no effect.
const std::vector<DemoDeal>& demo_deals()
{
    static const std::vector<DemoDeal> deals = {
        {"CSFloat", "Kilowatt Case", 0.55},
        {"Market CSGO", "Gallery Case", 0.57},
        {"Skinport", "Revolution Case", 0.56},
        {"DMarket", "Recoil Case", 0.54},
        {"Waxpeer", "Dreams & Nightmares Case", 0.58},
        {"White.Market", "Snakebite Case", 0.57},
        {"ShadowPay", "Fracture Case", 0.55},
        {"SkinBaron", "Clutch Case", 0.56},
        {"SIH Market", "Prisma 2 Case", 0.58},
    };
    return deals;
}

// Pairs of key name and value. The DMarket pair has to be a valid key pair because its route
// verifies signatures; for the others the routes ask for a value that is not empty.
const std::vector<std::pair<std::string, std::string>>& demo_api_keys()
{
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {CSFLOAT_API_KEY, "demo-csfloat-key"},       {MARKET_CSGO_API_KEY, "demo-market-csgo-key"},
        {DMARKET_PUBLIC_API_KEY, DMARKET_PUBLIC},    {DMARKET_SECRET_API_KEY, DMARKET_SECRET},
        {WAXPEER_API_KEY, "demo-waxpeer-key"},       {SHADOWPAY_API_KEY, "demo-shadowpay-key"},
        {SKINBARON_API_KEY, "demo-skinbaron-key"},   {SIH_MARKET_API_KEY, "demo-sih-key"},
        {SKINSTRACK_API_KEY, "demo-skinstrack-key"},
    };
    return keys;
}

// Takes the names from MARKETS, so a market added there is enabled here as well.
json demo_settings()
{
    json markets = json::array();
    for (const auto& market : MARKETS) {
        markets.push_back(market.name);
    }
    return {{"enabled_markets", markets}, {"use_manual_case_prices", false}};
}

// Everything the running server needs. The handlers keep a pointer to this object, so it has to
// stay at one address and outlive the server thread. Indexes tie its tables together: by_name
// leads to an item, listing_of_item from there to a market's listing, and both rely on the vectors
// not changing once the server runs.
struct DemoMarket::State
{
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // 0: the real clock.
    std::atomic<std::time_t> frozen_time {0};

    // The clock of all answers. Worker threads call it while the owner may be setting frozen_time,
    // hence the atomic, and the value is loaded once so that the test and the result agree.
    std::time_t now() const
    {
        const auto frozen = frozen_time.load();
        return frozen != 0 ? frozen : std::time(nullptr);
    }

    std::vector<Item> items;
    // From the market hash name to the index in items.
    std::unordered_map<std::string, std::size_t> by_name;
    // Per market, in MARKETS order.
    std::array<std::vector<Listing>, MARKETS.size()> listings;
    // Per market, from the index in items to the position in that market's listings. Items the
    // market does not list have no entry.
    std::array<std::unordered_map<std::size_t, std::size_t>, MARKETS.size()> listing_of_item;

    // Bodies that do not depend on the request, built once.
    std::string skinport_plain;
    // The same bytes as skinport_plain, compressed ahead of time.
    std::string skinport_brotli;
    std::string market_csgo_prices;
    std::string waxpeer_prices;
    std::string white_market_snapshot;
    std::string skinbaron_price_list;
    std::string sih_items;
    // Every offer of DMarket, cheapest first, for its paged general list.
    std::vector<Offer> dmarket_offers;

    // Throws for a name that is not in MARKETS instead of returning a marker, so a misspelt
    // literal in a route shows up at once. listed_names passes its caller's text on to it.
    static std::size_t market_index(std::string_view market)
    {
        for (std::size_t index = 0; index < MARKETS.size(); ++index) {
            if (market == MARKETS[index].name) {
                return index;
            }
        }
        throw std::logic_error("unknown demo market");
    }

    // Decides for each market which items it lists, at what price and how many. Needs items to be
    // complete, since the listings store indexes into it.
    void build_listings()
    {
        std::map<std::pair<std::string, std::string>, double> deals;
        for (const auto& deal : demo_deals()) {
            deals[{deal.market, deal.name}] = deal.price_factor;
        }
        for (std::size_t market = 0; market < MARKETS.size(); ++market) {
            const std::string market_name = MARKETS[market].name;
            for (std::size_t index = 0; index < items.size(); ++index) {
                const auto& item = items[index];
                // Market and item together form the hashed name, so the same item gets its own
                // price and count on each market.
                const std::string salt_name = market_name + "\n" + item.name;
                // Cases skip the draw, which is why a scan for cases finds each of them on every
                // market.
                if (!item.is_case && unit(salt_name, 10) >= MARKETS[market].listed_share) {
                    continue;
                }
                // Markets sell below Steam, but not by enough to cover Steam's fees and
                // the price spread: an ordinary offer loses money.
                double factor = 0.74 + 0.2 * unit(salt_name, 11);
                if (const auto deal = deals.find({market_name, item.name}); deal != deals.end()) {
                    factor = deal->second;
                }
                Listing listing;
                listing.item = index;
                // The floor of 0.02 keeps very cheap items from rounding down to nothing.
                listing.level = std::max(0.02, round_to(item.steam_price * factor, 0.01));
                // Cases get 25 to 900 offers. Other items get 1 to 60: the second formula rounds a
                // number from 0 to below 59 and adds 1, so a listing has at least one offer and
                // book() returns something for it.
                listing.count = item.is_case ? std::llround(log_between(25.0, 900.0, unit(salt_name, 12)))
                                             : 1 + std::llround(log_between(1.0, 60.0, unit(salt_name, 12)) - 1.0);
                // The size before push_back is the position the new listing is about to take, so
                // this line has to come first.
                listing_of_item[market][index] = listings[market].size();
                listings[market].push_back(listing);
            }
        }
    }

    // A listing's single offers, cheapest first: the level, then slowly rising prices.
    // At most `limit` offers.
    std::vector<Offer> book(std::size_t market, const Listing& listing, std::size_t limit = 400) const
    {
        // Offers are computed anew on each call instead of being stored. Price and id depend on
        // the market, the item and the position alone, so the same offer looks the same in every
        // route and on every page.
        const auto& item = items[listing.item];
        const std::string salt_name = std::string(MARKETS[market].name) + "\n" + item.name;
        // The cut comes before the sort, so a small limit gives the first positions of the book,
        // which are nearly but not exactly the cheapest ones.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(listing.count), limit);
        std::vector<Offer> offers;
        offers.reserve(count);
        for (std::size_t at = 0; at < count; ++at) {
            // Each position adds 0.12 percent and up to 0.4 percent of noise. At a level of 10.00,
            // position 100 costs between 11.20 and 11.24.
            const double rise = 0.0012 * static_cast<double>(at) + 0.004 * unit(salt_name, 100 + at);
            Offer offer;
            offer.item = listing.item;
            // Position 0 gets exactly the level, so the cheapest offer agrees with the price in
            // the market's overall list.
            offer.price = round_to(listing.level * (1.0 + (at == 0 ? 0.0 : rise)), 0.01);
            char id[64];
            // Market, item and position in hex, the last two with a fixed width so that different
            // offers cannot share an id. Market 6, item 26, position 3 gives "600001a0003".
            std::snprintf(id, sizeof id, "%zx%06zx%04zx", market, listing.item, at);
            offer.id = id;
            offers.push_back(std::move(offer));
        }
        // The noise is larger than the step between neighbours, so they can be out of order. The
        // stable sort keeps position 0 in front when rounding makes prices equal.
        std::stable_sort(offers.begin(), offers.end(),
                         [](const Offer& a, const Offer& b) { return a.price < b.price; });
        return offers;
    }

    // Gives nullptr both for an unknown name and for an item this market does not list. The
    // pointer leads into listings and stays valid because that vector is not changed after
    // construction.
    const Listing* listing(std::size_t market, const std::string& name) const
    {
        const auto item = by_name.find(name);
        if (item == by_name.end()) {
            return nullptr;
        }
        const auto found = listing_of_item[market].find(item->second);
        return found == listing_of_item[market].end() ? nullptr : &listings[market][found->second];
    }

    // Renders the overall price lists, each in its service's own format and unit, and needs
    // build_listings to have run. The times in these bodies are those of construction; a later
    // freeze_time does not reach them.
    void build_bodies()
    {
        const auto now = this->now();

        json skinport = json::array();
        for (const auto& listing : listings[market_index("Skinport")]) {
            const auto& item = items[listing.item];
            skinport.push_back({{"market_hash_name", item.name},
                                {"currency", "EUR"},
                                {"suggested_price", item.steam_price},
                                {"item_page", "https://skinport.com/item/" + skinport_slug(item.name)},
                                {"min_price", listing.level},
                                {"max_price", round_to(listing.level * 1.6, 0.01)},
                                {"mean_price", round_to(listing.level * 1.12, 0.01)},
                                {"quantity", listing.count},
                                {"created_at", now - 86400 * 400},
                                {"updated_at", now - 120}});
        }
        // The plain text has to exist before it is compressed, as both forms must carry the same
        // data.
        skinport_plain = dump(skinport);
        skinport_brotli = test::brotli_compress(skinport_plain);

        json market_csgo_items = json::array();
        for (const auto& listing : listings[market_index("Market CSGO")]) {
            // This list gives prices as euro text with three decimals, while the offers by name in
            // the same service are whole thousandths: 1.23 is "1.230" here and 1230 there.
            char price[32];
            std::snprintf(price, sizeof price, "%.3f", listing.level);
            market_csgo_items.push_back({{"market_hash_name", items[listing.item].name},
                                         {"volume", std::to_string(listing.count)},
                                         {"price", price}});
        }
        market_csgo_prices
            = dump({{"success", true}, {"time", now - 30}, {"currency", "EUR"}, {"items", market_csgo_items}});

        // Prices in thousandths of a dollar, the same unit the mass-info route uses.
        json waxpeer_items = json::array();
        for (const auto& listing : listings[market_index("Waxpeer")]) {
            const auto& item = items[listing.item];
            waxpeer_items.push_back({{"name", item.name},
                                     {"count", listing.count},
                                     {"min", thousandths(listing.level)},
                                     {"max", thousandths(listing.level * 1.5)},
                                     {"avg", thousandths(listing.level * 1.1)},
                                     {"steam_price", thousandths(item.steam_price)}});
        }
        waxpeer_prices = dump({{"success", true}, {"items", waxpeer_items}});

        json white_market = json::array();
        for (const auto& listing : listings[market_index("White.Market")]) {
            // A dollar price as text with two decimals.
            char price[32];
            std::snprintf(price, sizeof price, "%.2f", dollars(listing.level));
            white_market.push_back(
                {{"market_hash_name", items[listing.item].name}, {"price", price}, {"count", listing.count}});
        }
        white_market_snapshot = dump(white_market);

        json skinbaron = json::array();
        for (const auto& listing : listings[market_index("SkinBaron")]) {
            skinbaron.push_back({{"marketHashName", items[listing.item].name},
                                 {"lowestPrice", listing.level},
                                 {"numberOfOffers", listing.count}});
        }
        skinbaron_price_list = dump(skinbaron);

        // An object keyed by item name, unlike the arrays above.
        json sih = json::object();
        for (const auto& listing : listings[market_index("SIH Market")]) {
            const auto& item = items[listing.item];
            sih[item.name]
                = {{"price", dollars(listing.level)}, {"count", listing.count}, {"steam", dollars(item.steam_price)}};
        }
        sih_items = dump({{"success", true}, {"items", sih}});

        // The general list holds up to 20 offers of each item, while a search by title goes up to
        // the 400 that book() allows by default.
        const auto dmarket = market_index("DMarket");
        for (const auto& listing : listings[dmarket]) {
            auto offers = book(dmarket, listing, 20);
            dmarket_offers.insert(dmarket_offers.end(), std::make_move_iterator(offers.begin()),
                                  std::make_move_iterator(offers.end()));
        }
        // The pages are cut by position, and the route stops at the first offer above the price
        // limit. Both need the list sorted by price.
        std::stable_sort(dmarket_offers.begin(), dmarket_offers.end(),
                         [](const Offer& a, const Offer& b) { return a.price < b.price; });
    }

    // Built for each request, because its times follow the clock and so respond to freeze_time.
    // The age of a price is one hour plus up to two more, fixed for each item.
    std::string skinstrack_body() const
    {
        const auto now = this->now();
        json entries = json::array();
        for (const auto& item : items) {
            entries.push_back(
                {{"market_hash_name", item.name},
                 {"prices",
                  {{{"provider", "steam"},
                    {"price", dollars(item.steam_price)},
                    {"currency", "USD"},
                    {"volume", item.steam_volume},
                    {"updated_at", iso_time(now - 3600 - static_cast<std::time_t>(unit(item.name, 20) * 7200.0))}}}}});
        }
        return dump({{"items", entries}});
    }

    // Steam's own price moves a little against the reference sites.
    double steam_live_price(const Item& item) const
    {
        // Moves the price by at most one percent: 10.00 becomes something from 9.90 to 10.10, the
        // same on every request.
        return round_to(item.steam_price * (0.99 + 0.02 * unit(item.name, 21)), 0.01);
    }

    void install_routes();
};

// Registers one handler per endpoint. Every path begins with a service name from SERVICES, so that
// a client can put an entry of endpoints() in place of the service's own base address. Handlers
// mostly check the key first, then read limits and names, and answer from the ready bodies or from
// book().
void DemoMarket::State::install_routes()
{
    // httplib would compress answers on its own when the client accepts it; each route
    // decides that here, as the real services do.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // httplib hands the request over as const, but the header has to be gone before it chooses
        // a compression. The value is saved under another name first, because the Skinport route
        // still has to see it.
        auto& headers = const_cast<httplib::Request&>(request).headers;
        if (const auto encoding = headers.find("Accept-Encoding"); encoding != headers.end()) {
            headers.emplace("X-Demo-Accept-Encoding", encoding->second);
            headers.erase("Accept-Encoding");
        }
        // Unhandled lets httplib go on to the route itself.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // ---- ECB and Coinbase ----
    server.Get("/ecb/stats/eurofxref/eurofxref-daily.xml", [this](const httplib::Request&, httplib::Response& response) {
        // The date is the current UTC day of the demo clock, so a frozen time gives a fixed date.
        const auto now = this->now();
        std::tm utc {};
        gmtime_r(&now, &utc);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.4f", USD_PER_EUR);
        const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
            + "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
              "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
              "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
              "\t<gesmes:Sender>\n\t\t<gesmes:name>European Central Bank</gesmes:name>\n\t</gesmes:Sender>\n"
              "\t<Cube>\n\t\t<Cube time='"
            + day + "'>\n\t\t\t<Cube currency='USD' rate='" + rate
            + "'/>\n\t\t\t<Cube currency='JPY' rate='168.12'/>\n\t\t\t<Cube currency='GBP' rate='0.8571'/>\n"
              "\t\t</Cube>\n\t</Cube>\n</gesmes:Envelope>\n";
        response.set_content(xml, "text/xml");
    });
    server.Get("/coinbase/v2/exchange-rates", [](const httplib::Request&, httplib::Response& response) {
        // Uses the same constant as the ECB answer, so a client falling back from one source to
        // the other gets the same dollar rate, here as text.
        char usd[16];
        std::snprintf(usd, sizeof usd, "%.4f", USD_PER_EUR);
        send_json(response,
                  dump({{"data",
                         {{"currency", "EUR"},
                          {"rates",
                           {{"EUR", "1.0"},
                            {"GBP", "0.8571"},
                            {"RUB", "98.4500"},
                            {"UAH", "44.5120"},
                            {"USD", usd},
                            {"USDT", "1.0794"}}}}}}));
    });

    // ---- Steam and SkinsTrack ----
    server.Get("/steam_community/market/priceoverview/",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const auto found = by_name.find(query_value(request, "market_hash_name"));
                   // An unknown name or another appid gets status 200 with "success": false, so
                   // the client has to look into the body.
                   if (query_value(request, "appid") != "730" || found == by_name.end()) {
                       send_json(response, R"({"success":false})");
                       return;
                   }
                   // The volume is a thirtieth of the item's, at least 1: 60000 becomes "2,000",
                   // while 2 / 30 would be 0 in whole numbers and is raised to "1".
                   const auto& item = items[found->second];
                   const double price = steam_live_price(item);
                   send_json(response,
                             dump({{"success", true},
                                   {"lowest_price", steam_euro_text(price)},
                                   {"volume", count_text(std::max<std::int64_t>(1, item.steam_volume / 30))},
                                   {"median_price", steam_euro_text(round_to(price * 0.99, 0.01))}}));
               });
    server.Get("/skinstrack_api/v2/free/items", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("X-API-KEY").empty()) {
            send_json(response, R"({"error":"missing api key"})", 401);
            return;
        }
        send_json(response, skinstrack_body());
    });

    // ---- Market CSGO ----
    server.Get("/market_csgo_api/api/v2/prices/EUR.json", [this](const httplib::Request&, httplib::Response& response) {
        send_json(response, market_csgo_prices);
    });
    // Takes the names as repeated list_hash_name[] parameters and gives up to 300 offers for each
    // of them.
    server.Get("/market_csgo_api/api/v2/search-list-items-by-hash-name-all",
               [this](const httplib::Request& request, httplib::Response& response) {
                   if (query_value(request, "key").empty()) {
                       send_json(response, R"({"success":false,"error":"Bad KEY"})", 401);
                       return;
                   }
                   const auto market = market_index("Market CSGO");
                   json data = json::object();
                   for (const auto& name : query_values(request, "list_hash_name[]")) {
                       json offers = json::array();
                       if (const auto* found = listing(market, name)) {
                           for (const auto& offer : book(market, *found, 300)) {
                               offers.push_back({{"id", offer.id},
                                                 {"price", std::llround(offer.price * 1000.0)},
                                                 {"class", 0},
                                                 {"instance", 0}});
                           }
                       }
                       // Set even when nothing was found, so that each requested name has an
                       // entry, if only an empty array.
                       data[name] = std::move(offers);
                   }
                   send_json(response, dump({{"success", true}, {"currency", "EUR"}, {"data", data}}));
               });

    // ---- Skinport ----
    server.Get("/skinport_api/v1/items", [this](const httplib::Request& request, httplib::Response& response) {
        // Looks at the saved copy of the header, because the pre-routing handler has removed the
        // original.
        if (request.get_header_value("X-Demo-Accept-Encoding").find("br") != std::string::npos) {
            // The body is already compressed, so the route itself has to name the encoding; a
            // client would otherwise read the bytes as JSON.
            response.set_header("Content-Encoding", "br");
            response.set_content(skinport_brotli, "application/json");
        } else {
            send_json(response, skinport_plain);
        }
    });

    // ---- CSFloat ----
    server.Get("/csfloat_api/api/v1/listings", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization").empty()) {
            send_json(response, R"({"code":1,"message":"invalid api key"})", 401);
            return;
        }
        const auto market = market_index("CSFloat");
        // strtoul turns an absent or unreadable limit into 0, which the clamp raises to 1. Values
        // above 50 are cut to 50.
        const std::size_t limit
            = std::clamp<std::size_t>(std::strtoul(query_value(request, "limit").c_str(), nullptr, 10), 1, 50);
        // The limit is in US cents, like the prices of this answer. When it is absent, the largest
        // integer lets every offer through.
        const auto max_cents = request.has_param("max_price")
            ? std::strtoll(query_value(request, "max_price").c_str(), nullptr, 10)
            : INT64_MAX;
        const auto name = query_value(request, "market_hash_name");
        std::vector<Offer> offers;
        if (!name.empty()) {
            if (const auto* found = listing(market, name)) {
                offers = book(market, *found, limit);
            }
        } else {
            // One offer per item, the deepest discounts against Steam first.
            for (const auto& entry : listings[market]) {
                // front() relies on each listing having at least one offer, which build_listings
                // ensures.
                offers.push_back(book(market, entry, 1).front());
            }
            // Orders by the share of the Steam price: 1.10 against 2.00 is 0.55 and comes before
            // 0.80 against 1.00.
            std::stable_sort(offers.begin(), offers.end(), [this](const Offer& a, const Offer& b) {
                return a.price / items[a.item].steam_price < b.price / items[b.item].steam_price;
            });
        }
        json data = json::array();
        for (const auto& offer : offers) {
            if (data.size() >= limit) {
                break;
            }
            // Skips instead of stopping, because the general list is ordered by discount and a
            // cheaper offer may still follow.
            if (cents(offer.price) > max_cents) {
                continue;
            }
            const auto& item = items[offer.item];
            data.push_back({{"id", "7" + offer.id},
                            {"type", "buy_now"},
                            {"price", cents(offer.price)},
                            {"state", "listed"},
                            {"item",
                             {{"market_hash_name", item.name},
                              {"scm", {{"price", cents(item.steam_price)}, {"volume", item.steam_volume / 30}}}}}});
        }
        // The cursor is empty whatever was found: this route serves a single page.
        send_json(response, dump({{"data", data}, {"cursor", ""}}));
    });

    // ---- DMarket ----
    server.Get(
        "/dmarket_api/marketplace-api/v2/offers", [this](const httplib::Request& request, httplib::Response& response) {
            // The client signs the path as the service knows it. The prefix that belongs to this
            // server is cut off before the check, or no signature would match.
            constexpr std::string_view PREFIX = "/dmarket_api";
            if (!signature_matches(request, std::string_view(request.target).substr(PREFIX.size()))) {
                send_json(response, R"({"code":"Unauthorized","message":"signature is not valid"})", 401);
                return;
            }
            const auto market = market_index("DMarket");
            const std::size_t limit
                = std::clamp<std::size_t>(std::strtoul(query_value(request, "limit").c_str(), nullptr, 10), 1, 100);
            const auto max_cents = request.has_param("priceTo")
                ? std::strtoll(query_value(request, "priceTo").c_str(), nullptr, 10)
                : INT64_MAX;
            // The cursor is the number of offers to skip, as text. An absent one reads as 0 and
            // starts at the beginning.
            const std::size_t start = std::strtoul(query_value(request, "cursor").c_str(), nullptr, 10);
            const auto title = query_value(request, "title");
            std::vector<Offer> title_offers;
            if (!title.empty()) {
                if (const auto* found = listing(market, title)) {
                    title_offers = book(market, *found);
                }
            }
            // A title that is not listed leaves title_offers empty and so gives an empty page, not
            // the general list.
            const auto& offers = title.empty() ? dmarket_offers : title_offers;
            json page = json::array();
            std::size_t at = 0;
            std::size_t next = 0;
            for (const auto& offer : offers) {
                // The offers are sorted by price, so the first one above the limit ends the
                // search.
                if (cents(offer.price) > max_cents) {
                    break;
                }
                if (at++ < start) {
                    continue;
                }
                // Checked before adding, so a full page still notices that another offer follows.
                // With start 0 and limit 100, offers 0 to 99 are added; at offer 100 the counter
                // is already 101, so next becomes 100, the first offer not yet sent.
                if (page.size() == limit) {
                    next = at - 1;
                    break;
                }
                page.push_back({{"itemId", offer.id},
                                {"type", "dmarket"},
                                {"attributes", {{"title", items[offer.item].name}, {"gameId", "a8db"}}},
                                {"priceCents", std::to_string(cents(offer.price))},
                                {"locked", false}});
            }
            // A real next is at least 1, as the limit is, so 0 can stand for "no further page" and
            // is sent as an empty cursor.
            send_json(response, dump({{"cursor", next == 0 ? std::string() : std::to_string(next)}, {"items", page}}));
        });

    // ---- Waxpeer ----
    server.Get("/waxpeer_api/v1/prices",
               [this](const httplib::Request&, httplib::Response& response) { send_json(response, waxpeer_prices); });
    server.Post("/waxpeer_api/v1/mass-info", [this](const httplib::Request& request, httplib::Response& response) {
        if (query_value(request, "api").empty()) {
            send_json(response, R"({"success":false,"msg":"wrong api key"})", 401);
            return;
        }
        // Parsing without exceptions gives a discarded value for broken JSON. That is not an
        // object, so the answer has no entries but still reports success.
        const auto body = json::parse(request.body, nullptr, false);
        const auto names = body.is_object() ? body.value("name", json::array()) : json::array();
        const auto market = market_index("Waxpeer");
        json data = json::object();
        for (const auto& name : names) {
            if (!name.is_string()) {
                continue;
            }
            json offers = json::array();
            if (const auto* found = listing(market, name.get<std::string>())) {
                for (const auto& offer : book(market, *found, 150)) {
                    offers.push_back({{"item_id", offer.id}, {"name", name}, {"price", thousandths(offer.price)}});
                }
            }
            // A name this market does not list gets an empty listings array. Orders are empty for
            // all names.
            data[name.get<std::string>()] = {{"listings", offers}, {"orders", json::array()}};
        }
        send_json(response, dump({{"success", true}, {"data", data}}));
    });

    // ---- White.Market ----
    server.Get("/white_market_api/v1/prices/730.json.meta.json",
               [this](const httplib::Request&, httplib::Response& response) {
                   // Stays 240 seconds behind the clock at each request, although the snapshot
                   // itself is built once.
                   const auto snapshot_time = now() - 240;
                   send_json(response,
                             dump({{"data_as_of", iso_time(snapshot_time)},
                                   {"items", listings[market_index("White.Market")].size()}}));
               });
    server.Get("/white_market_api/v1/prices/730.json", [this](const httplib::Request&, httplib::Response& response) {
        send_json(response, white_market_snapshot);
    });

    // ---- ShadowPay ----
    const auto shadowpay_key_missing = [](const httplib::Request& request) {
        const auto authorization = request.get_header_value("Authorization");
        // "Bearer " has seven characters, so a header of exactly that length carries no token.
        return !authorization.starts_with("Bearer ") || authorization.size() == 7;
    };
    server.Get("/shadowpay_api/api/v2/merchant/balance",
               [shadowpay_key_missing](const httplib::Request& request, httplib::Response& response) {
                   if (shadowpay_key_missing(request)) {
                       send_json(response, R"({"status":"error","error_message":"unauthorized"})", 401);
                       return;
                   }
                   send_json(response, R"({"status":"success","data":{"balance":25.40,"currency":"USD"}})");
               });
    server.Get("/shadowpay_api/api/v2/merchant/items",
               [this, shadowpay_key_missing](const httplib::Request& request, httplib::Response& response) {
                   if (shadowpay_key_missing(request)) {
                       send_json(response, R"({"status":"error","error_message":"unauthorized"})", 401);
                       return;
                   }
                   const auto market = market_index("ShadowPay");
                   const std::size_t limit = std::clamp<std::size_t>(
                       std::strtoul(query_value(request, "limit").c_str(), nullptr, 10), 1, 100);
                   const std::size_t offset = std::strtoul(query_value(request, "offset").c_str(), nullptr, 10);
                   // In dollars, like the prices of this answer; the default is high enough to let
                   // every offer through.
                   const double price_to = request.has_param("price_to")
                       ? std::strtod(query_value(request, "price_to").c_str(), nullptr)
                       : 1e12;
                   const auto names = query_values(request, "steam_market_hash_name");
                   std::vector<Offer> offers;
                   // Without names the answer has the first offer of each item, with names up to
                   // 60 offers of each.
                   if (names.empty()) {
                       for (const auto& entry : listings[market]) {
                           offers.push_back(book(market, entry, 1).front());
                       }
                   } else {
                       for (const auto& name : names) {
                           if (const auto* found = listing(market, name)) {
                               auto book_offers = book(market, *found, 60);
                               offers.insert(offers.end(), book_offers.begin(), book_offers.end());
                           }
                       }
                   }
                   // The offers arrive grouped by item, while the price stop and the offset below
                   // need a single order by price.
                   std::stable_sort(offers.begin(), offers.end(),
                                    [](const Offer& a, const Offer& b) { return a.price < b.price; });
                   json data = json::array();
                   std::size_t at = 0;
                   for (const auto& offer : offers) {
                       // The tolerance keeps an offer that costs exactly the limit, as two doubles
                       // for the same decimal price may differ in their last bits.
                       if (dollars(offer.price) > price_to + 1e-9) {
                           break;
                       }
                       if (at++ < offset) {
                           continue;
                       }
                       if (data.size() == limit) {
                           break;
                       }
                       const auto& item = items[offer.item];
                       // The hex id is sent as a number here: "600001a0003" becomes 6597071470595.
                       // Eleven hex digits fit easily into 64 bits.
                       data.push_back(
                           {{"id", std::strtoll(offer.id.c_str(), nullptr, 16)},
                            {"price", dollars(offer.price)},
                            {"steam_item",
                             {{"steam_market_hash_name", item.name}, {"suggested_price", dollars(item.steam_price)}}}});
                   }
                   send_json(response, dump({{"status", "success"}, {"data", data}}));
               });

    // ---- SkinBaron ----
    const auto skinbaron_key_missing = [](const json& body) {
        // A broken body parses to a value that is not an object and so counts as a missing key, as
        // does a key that is not text or is empty.
        const auto key = body.is_object() ? body.find("apikey") : body.end();
        return key == body.end() || !key->is_string() || key->get<std::string>().empty();
    };
    server.Post("/skinbaron_api/GetPriceList",
                [this, skinbaron_key_missing](const httplib::Request& request, httplib::Response& response) {
                    if (skinbaron_key_missing(json::parse(request.body, nullptr, false))) {
                        send_json(response, R"({"message":"wrong or missing apikey"})", 401);
                        return;
                    }
                    send_json(response, skinbaron_price_list);
                });
    server.Post(
        "/skinbaron_api/Search",
        [this, skinbaron_key_missing](const httplib::Request& request, httplib::Response& response) {
            const auto body = json::parse(request.body, nullptr, false);
            if (skinbaron_key_missing(body)) {
                send_json(response, R"({"message":"wrong or missing apikey"})", 401);
                return;
            }
            const auto market = market_index("SkinBaron");
            const auto per_page = std::clamp<std::int64_t>(body.value("items_per_page", 100), 1, 100);
            const double max_price = body.contains("max") && body["max"].is_number() ? body["max"].get<double>() : 1e12;
            // The id of the last sale the client already has; paging continues behind it.
            const auto after = body.value("after_saleid", std::string());
            std::vector<Offer> offers;
            std::string wanted = body.value("search_item", std::string());
            std::size_t begin = 0;
            // Splits the names at ";". For "Clutch Case;Prisma 2 Case" the first piece ends at 11
            // and the second at 25, the size; begin is then 26 and the loop ends. The min turns
            // find's npos into the end of the text.
            while (begin <= wanted.size()) {
                const auto end = std::min(wanted.find(';', begin), wanted.size());
                if (const auto* found = listing(market, wanted.substr(begin, end - begin))) {
                    // Few enough per case that one search of every case fits in its page budget.
                    auto book_offers = book(market, *found, 20);
                    offers.insert(offers.end(), book_offers.begin(), book_offers.end());
                }
                begin = end + 1;
            }
            std::stable_sort(offers.begin(), offers.end(),
                             [](const Offer& a, const Offer& b) { return a.price < b.price; });
            json sales = json::array();
            bool started = after.empty();
            for (const auto& offer : offers) {
                // Skips up to and including the sale named by the client. This works because ids
                // and order are the same on every request for the same names. An id that does not
                // occur leaves the page empty.
                if (!started) {
                    started = offer.id == after;
                    continue;
                }
                if (offer.price > max_price + 1e-9) {
                    break;
                }
                if (static_cast<std::int64_t>(sales.size()) == per_page) {
                    break;
                }
                sales.push_back({{"id", offer.id}, {"market_name", items[offer.item].name}, {"price", offer.price}});
            }
            send_json(response, dump({{"sales", sales}}));
        });

    // ---- SIH Market ----
    server.Get("/sih_api/api/v1/get-items", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("apikey").empty()) {
            send_json(response, R"({"success":false,"error":"invalid api key"})", 401);
            return;
        }
        send_json(response, sih_items);
    });
}

// Builds all data, binds the port and returns once the server is running. Port 0 lets the system
// choose a free one. Throws when libsodium cannot start or the port cannot be bound; the thread
// has not been started by then, so nothing is left to join.
DemoMarket::DemoMarket(int port, const std::filesystem::path& catalog_file)
    : m_state(std::make_unique<State>())
{
    // Has to come before any signature check. It returns 1 when the library is already
    // initialised, so only negative values are failures.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    auto& state = *m_state;
    state.items = build_items(catalog_file);
    for (std::size_t index = 0; index < state.items.size(); ++index) {
        // emplace keeps the first index should a name occur twice.
        state.by_name.emplace(state.items[index].name, index);
    }
    // The order matters: the listings read the items, and the bodies read the listings.
    state.build_listings();
    state.build_bodies();
    state.install_routes();

    auto& server = state.server;
    // A scan asks all nine markets at once, and Steam while the last of them answer.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The head and the body of an answer are written apart; without this, Nagle's
    // algorithm holds a small body back for the client's delayed acknowledgement, 40 ms
    // an answer.
    server.set_tcp_nodelay(true);
    // Idle kept-alive connections hold a worker until this runs out, and stopping
    // waits for every worker.
    server.set_keep_alive_timeout(1);
    // httplib shares ports (SO_REUSEPORT) by default, so a second server on a busy
    // port would bind and split the traffic instead of failing.
    server.set_socket_options([](socket_t sock) {
        // SO_REUSEADDR lets a new server bind a port whose earlier connections are still winding
        // down.
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
        state.port = server.bind_to_any_port("127.0.0.1");
    } else {
        // bind_to_port only reports success or failure, so failure is mapped to -1, which
        // bind_to_any_port also gives. One check below then covers both.
        state.port = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (state.port <= 0) {
        throw std::runtime_error("the demo server cannot listen on 127.0.0.1"
                                 + (port == 0 ? std::string() : ":" + std::to_string(port)));
    }
    // Started last, when everything the handlers read is complete. The reference to the server
    // stays valid because the destructor joins the thread before State is destroyed.
    state.thread = std::thread([&server] { server.listen_after_bind(); });
    // Waits until the server really runs. A stop() coming before that could have no effect, and
    // the join in the destructor might then wait forever.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stop() makes listen_after_bind return, and the join waits for it. Only then may State go, since
// handlers still at work read from it.
DemoMarket::~DemoMarket()
{
    m_state->server.stop();
    m_state->thread.join();
}

// Sets the time used by answers computed per request, such as the ECB date, the SkinsTrack times
// and the White.Market snapshot time. Passing 0 returns to the real clock. May be called while the
// server is answering.
void DemoMarket::freeze_time(std::time_t now)
{
    m_state->frozen_time = now;
}

// The port actually bound, which is how a caller that asked for port 0 learns the number.
int DemoMarket::port() const
{
    return m_state->port;
}

// Maps each service to its base address on this server, in the order of SERVICES. The addresses
// have no slash at the end, as the route paths supply it.
ordered_json DemoMarket::endpoints() const
{
    const std::string base = "http://127.0.0.1:" + std::to_string(m_state->port) + "/";
    ordered_json table = ordered_json::object();
    for (const auto* service : SERVICES) {
        table[service] = base + service;
    }
    return table;
}

// The table contains the bound port, so a file written for one DemoMarket does not fit another
// that listens on a different port.
void DemoMarket::write_endpoints_file(const std::filesystem::path& path) const
{
    write_file_atomically(path, endpoints().dump(2) + "\n");
}

// How many items a market lists, counting names and not single offers. Throws std::logic_error for
// a name that is not in MARKETS.
std::size_t DemoMarket::listed_names(std::string_view market) const
{
    return m_state->listings[State::market_index(market)].size();
}

} // namespace vintrel::demo
