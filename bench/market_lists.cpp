/*
 * Builds each market's price list as JSON text, using made-up prices and counts. Each public
 * function starts its own generator from a fixed seed, takes item names from sample_names, draws
 * the values for one entry after another and dumps the finished document. No state passes between
 * the functions, but within one the order of the draws matters: adding, removing or moving a draw
 * changes the values after it. The ordered JSON type keeps fields in the order they are written
 * here.
 */
#include "market_lists.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "bench_support.h"

namespace vintrel::bench {
namespace {

// The comments in market_lists.h and in the benchmarks quote these lengths, so a change here makes
// them out of date.
constexpr std::size_t SKINPORT_ENTRIES = 25'000;
constexpr std::size_t MARKET_CSGO_ENTRIES = 30'000;
constexpr std::size_t WAXPEER_ITEMS = 20'000;
constexpr std::size_t WHITE_MARKET_ENTRIES = 40'000;
constexpr std::size_t SIH_ITEMS = 25'000;

// A run of other bytes becomes one hyphen, written only when a letter or digit follows, so none
// stands at either end: "AK-47 | Redline (Field-Tested)" gives "ak-47-redline-field-tested". The
// bytes of non-ASCII characters count as gaps too.
std::string slug(const std::string& name)
{
    std::string out;
    bool gap = false;
    for (const char raw : name) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) {
                out += '-';
            }
            out += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

// Prices spread as on a real market: most items cost cents to a few euros (or
// dollars), a long tail runs into the thousands.
double random_price(std::mt19937& random)
{
    // The exponent is uniform, not the price, which gives the long tail: -3.5 comes to about 0.03
    // and 8.0 to about 2981. The lowest price therefore never rounds to zero.
    const double price = std::exp(std::uniform_real_distribution<double>(-3.5, 8.0)(random));
    return std::round(price * 100.0) / 100.0;
}

} // namespace

std::string skinport_list()
{
    std::mt19937 random(20240510);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& name : sample_names(SKINPORT_ENTRIES)) {
        const double suggested = random_price(random);
        // One value in twelve, the 0, makes an entry without offers.
        const bool listed = std::uniform_int_distribution<int>(0, 11)(random) != 0;
        // Multiplying by the percentage and dividing by 100 after rounding leaves whole cents:
        // 10.00 gives a low of 8.80, and below a maximum of 31.00, a mean of 12.10 and a median of
        // 10.40.
        const double low = std::round(suggested * 88.0) / 100.0;
        nlohmann::ordered_json entry = {
            {"market_hash_name", name},
            {"currency", "EUR"},
            {"suggested_price", suggested},
            {"item_page", "https://skinport.com/item/" + slug(name)},
            {"market_page", "https://skinport.com/market?item=" + slug(name) + "&cat=Rifle"},
        };
        if (listed) {
            entry["min_price"] = low;
            entry["max_price"] = std::round(suggested * 310.0) / 100.0;
            entry["mean_price"] = std::round(suggested * 121.0) / 100.0;
            entry["median_price"] = std::round(suggested * 104.0) / 100.0;
            entry["quantity"] = std::uniform_int_distribution<int>(1, 900)(random);
        } else {
            // The keys stay, with null values, so a reader has to cope with null prices as well as
            // numbers.
            entry["min_price"] = nullptr;
            entry["max_price"] = nullptr;
            entry["mean_price"] = nullptr;
            entry["median_price"] = nullptr;
            entry["quantity"] = 0;
        }
        // The latest creation time, 1705988253, is still before the earliest update time, and both
        // sums fit a 32-bit int.
        entry["created_at"] = 1535988253 + std::uniform_int_distribution<int>(0, 170'000'000)(random);
        entry["updated_at"] = 1715000000 + std::uniform_int_distribution<int>(0, 86'400)(random);
        items.push_back(std::move(entry));
    }
    return items.dump();
}

std::string market_csgo_list()
{
    std::mt19937 random(20240511);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    char price[32];
    for (const auto& name : sample_names(MARKET_CSGO_ENTRIES)) {
        // The price is sent as text with three decimals: 10.00 becomes "9.701". The JSON string
        // copies the buffer, so it can be reused for the next entry.
        std::snprintf(price, sizeof price, "%.3f", random_price(random) * 0.97 + 0.001);
        items.push_back({{"market_hash_name", name},
                         {"volume", std::to_string(std::uniform_int_distribution<int>(0, 5000)(random))},
                         {"price", price}});
    }
    const nlohmann::ordered_json body
        = {{"success", true}, {"time", 1715000000}, {"currency", "EUR"}, {"items", std::move(items)}};
    return body.dump();
}

std::string waxpeer_list()
{
    std::mt19937 random(20240512);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& name : sample_names(WAXPEER_ITEMS)) {
        // Thousandths with one cent added: 10.00 becomes 10010, then a maximum of 30030, an
        // average of 15015 and a Steam price of "12012". The products are taken before the integer
        // divisions, so less is lost to truncation.
        const auto low = static_cast<long long>(random_price(random) * 1000.0) + 10;
        items.push_back({{"name", name},
                         {"count", std::uniform_int_distribution<int>(1, 400)(random)},
                         {"min", low},
                         {"max", low * 3},
                         {"avg", low * 3 / 2},
                         {"steam_price", std::to_string(low * 6 / 5)},
                         {"img",
                          "https://community.cloudflare.steamstatic.com/economy/image/"
                          "-9a81dlWLwJ2UUGcVs_"
                          "nsVtzdOEdtWwKGZZLQHTxDZ7I56KU0Zwwo4NUX4oFJZEHLbXH5ApeO4YmlhxYQknCRvCo04DEVlxkKgpot7HxfDhjxsz"
                          "JemkV09-5lpKKqPrxN7LEmyVQ7MEpiLuSrYmnjQO3-UdsZGHyd4_Bd1RvNQ7T_FDrw-_ng5Pu75iY1zI97bhLsvQz"},
                         {"type", "Rifle"},
                         {"rarity_color", "d32ce6"}});
    }
    const nlohmann::ordered_json body = {{"success", true}, {"items", std::move(items)}};
    return body.dump();
}

std::string white_market_list()
{
    std::mt19937 random(20240513);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    char price[32];
    const auto names = sample_names(WHITE_MARKET_ENTRIES);
    int paint_index = 1;
    // Counts entries, not names, since one name may give four. The modulo needs at least one name.
    for (std::size_t at = 0; items.size() < WHITE_MARKET_ENTRIES; ++at) {
        const auto& name = names[at % names.size()];
        // Doppler knives come once per phase, each phase its own paint index.
        const int phases = name.find("Doppler") != std::string::npos ? 4 : 1;
        // The second condition cuts a group of phases short if the list fills up in the middle of
        // it.
        for (int phase = 0; phase < phases && items.size() < WHITE_MARKET_ENTRIES; ++phase) {
            std::snprintf(price, sizeof price, "%.3f", random_price(random));
            const bool skin = name.find(" | ") != std::string::npos;
            const int count = std::uniform_int_distribution<int>(1, 250)(random);
            items.push_back({{"market_hash_name", name},
                             {"price", price},
                             {"paint_index", skin ? nlohmann::ordered_json(paint_index + phase) : nullptr},
                             {"count", count},
                             {"market_product_count", count},
                             {"market_product_link", "https://white.market/item/" + std::to_string(1'000'000 + at)},
                             {"currency", "USD"}});
        }
        // Advances for names without a paint index too.
        paint_index += phases;
    }
    return items.dump();
}

std::string sih_list()
{
    std::mt19937 random(20240514);
    nlohmann::ordered_json items = nlohmann::ordered_json::object();
    for (const auto& name : sample_names(SIH_ITEMS)) {
        // The added cent is in the base price, so the Steam price below is derived from it as
        // well.
        const double low = random_price(random) + 0.01;
        nlohmann::ordered_json item = {{"price", low},
                                       {"count", std::uniform_int_distribution<int>(0, 600)(random)},
                                       {"classid", std::to_string(310'000'000 + items.size())},
                                       {"updated", 1715000000}};
        // Most items carry a Steam price; some have none or a null one.
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
            break;
        case 1:
            item["steam"] = nullptr;
            break;
        default:
            // Eight draws in ten end here, with 118 % of the price in whole cents: 10.01 gives
            // 11.81.
            item["steam"] = std::round(low * 118.0) / 100.0;
        }
        // A repeated name would replace the earlier item and shorten the feed. The ordered object
        // looks through its existing keys one by one, so building this list slows down as it
        // grows.
        items[name] = std::move(item);
    }
    const nlohmann::ordered_json body = {{"success", true}, {"items", std::move(items)}};
    return body.dump();
}

} // namespace vintrel::bench
