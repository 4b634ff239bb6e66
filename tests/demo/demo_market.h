#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vintrel::demo {

// A planted bargain: one market sells one case far below its Steam price, so that a
// scan has something worth showing among thousands of ordinary offers.
struct DemoDeal
{
    std::string market;
    std::string name;
    // The market's price level as a share of the Steam price.
    double price_factor = 0.0;
};

// The bargains of the demo data, in no particular order.
const std::vector<DemoDeal>& demo_deals();

// Made-up keys for every service the scan reads keys for (store name, value). The
// DMarket pair is a real Ed25519 pair generated for the demo alone, so the request
// signing runs as it would against the real market.
const std::vector<std::pair<std::string, std::string>>& demo_api_keys();

// The settings of a demo scan: all nine markets, cases priced against Steam.
nlohmann::json demo_settings();

// All nine markets, Steam's price overview, SkinsTrack, the ECB and Coinbase on one
// HTTP server at 127.0.0.1, answering from a background thread until destroyed. The
// data is made from the real item and case names of the catalogs with a fixed seed,
// so every run serves the same prices; times (White.Market's snapshot, SkinsTrack's
// stamps) follow the real clock so that nothing looks stale.
class DemoMarket
{
public:
    // port 0 picks a free port. Throws std::runtime_error when the port cannot be bound
    // or the item catalog cannot be read.
    explicit DemoMarket(int port = 0,
                        const std::filesystem::path& catalog_file = std::filesystem::path(VINTREL_DEMO_CATALOG_FILE));
    ~DemoMarket();
    DemoMarket(const DemoMarket&) = delete;
    DemoMarket& operator=(const DemoMarket&) = delete;

    int port() const;
    // From here on the answers' times (White.Market's snapshot, SkinsTrack's stamps, the
    // ECB's day) are told as if it were `now`; 0 goes back to the real clock.
    void freeze_time(std::time_t now);
    // Service id to base address, for a VINTREL_ENDPOINTS file.
    nlohmann::ordered_json endpoints() const;
    void write_endpoints_file(const std::filesystem::path& path) const;
    // How many distinct item names the market lists.
    std::size_t listed_names(std::string_view market) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vintrel::demo
