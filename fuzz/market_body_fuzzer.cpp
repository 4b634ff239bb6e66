// libFuzzer entry: every input is read as a SIH Market feed, and every input that is
// JSON as a Market CSGO price list, a Market CSGO offer list and a Skinport item
// list. The adapters may refuse a body with their own message; anything else that
// escapes, and any record that breaks the adapters' promises, is a finding. The two
// big lists are also read as shaped lists straight from the text: a verdict, a record
// or a refusal other than the library's document gives is a finding too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/models.h"
#include "engine/response_cache.h"
#include "markets/market_csgo.h"
#include "markets/sih_market.h"
#include "markets/skinport.h"
#include "net/json_reader.h"
#include "shell/clock.h"
#include "shell/endpoints.h"
#include "shell/errors.h"

namespace {

[[noreturn]] void finding(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

// A data directory of its own with a fresh USD rate, so that dollar bodies are
// converted without the network; the rate service points nowhere in case the rate
// is ever asked for anyway.
bool prepare_once()
{
    char pattern[] = "/tmp/vintrel-market-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        finding("cannot create a data directory");
    }
    setenv("VINTREL_DATA_DIR", pattern, 1);
    const nlohmann::json rate = {{"usd_to_eur", "0.8"},
                                 {"updated_at", static_cast<double>(std::time(nullptr))},
                                 {"source", "ЕЦБ"},
                                 {"source_date", "2024-05-10"}};
    std::ofstream(std::filesystem::path(pattern) / "currency_rates.json") << rate.dump();
    vintrel::Endpoints::override_base("ecb", "http://127.0.0.1:9");
    return true;
}

void check(const std::vector<vintrel::Candidate>& records, const char* depth_mode, double maximum_price)
{
    for (const auto& record : records) {
        if (!record.name || record.name->empty()) {
            finding("a record without a name");
        }
        if (record.depth_mode != depth_mode) {
            finding("a record with the wrong depth mode");
        }
        if (!record.buy_price || !std::isfinite(*record.buy_price) || !(*record.buy_price > 0.0)
            || *record.buy_price > maximum_price) {
            finding("a record priced outside (0, maximum]: " + *record.name);
        }
        if (!record.available_quantity || *record.available_quantity < 1 || !record.volume) {
            finding("a record without a usable quantity: " + *record.name);
        }
        if (!record.market_url || record.market_url->empty()) {
            finding("a record without a page: " + *record.name);
        }
        if (record.original_currency != "EUR" && record.original_currency != "USD") {
            finding("a record in an unknown currency: " + *record.name);
        }
        // Names come from parsed JSON and are valid UTF-8, so the cached form dumps.
        (void)nlohmann::json(record).dump();
    }
}

// The records of a parse written out, or the adapter's refusal.
template <typename Parse>
std::string outcome(Parse&& parse)
{
    try {
        return nlohmann::json(parse()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& error) {
        return std::string("refused: ") + error.what();
    }
}

// The list read from the text with `shape` against the library's document of it.
template <typename Parse>
void compare_with_library(std::string_view text, const nlohmann::json& document, const vintrel::NamedJsonShape& shape,
                          Parse&& parse)
{
    // Records carry the time of their rate, which must not move between the two reads.
    const vintrel::ManualClock clock(static_cast<double>(std::time(nullptr)));
    bool too_large = false;
    const auto list = vintrel::ShapedList::read(text, shape.shape, vintrel::PUBLIC_JSON_LIMITS, &too_large);
    if ((list == nullptr) != document.is_discarded() || too_large) {
        finding(std::string("the shaped list's verdict differs from the library's for ") + std::string(shape.name));
    }
    if (list != nullptr && outcome([&] { return parse(*list); }) != outcome([&] { return parse(document); })) {
        finding(std::string("the shaped list's records differ from the library's for ") + std::string(shape.name));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool prepared = prepare_once();
    (void)prepared;
    // The SIH feed is read from the text itself, valid JSON or not.
    for (const double maximum : {20.0, 1e12}) {
        try {
            vintrel::SihMarketStats stats;
            check(vintrel::SihMarketProvider::parse_feed(std::string_view(reinterpret_cast<const char*>(data), size),
                                                         maximum, stats),
                  "aggregate_min", maximum);
        } catch (const vintrel::InvalidJsonError&) {
            // Not JSON at all.
        } catch (const vintrel::MarketError&) {
            // The adapter's own refusal of a body of the wrong shape.
        } catch (const std::exception& error) {
            finding(std::string("the SIH feed reader threw: ") + error.what());
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        const auto document = vintrel::read_json(text, vintrel::PUBLIC_JSON_LIMITS);
        compare_with_library(text, document, vintrel::SkinportProvider::item_list_shape(),
                             [](const auto& list) { return vintrel::SkinportProvider::parse_item_list(list, 1e12); });
        compare_with_library(text, document, vintrel::MarketCsgoProvider::price_list_shape(),
                             [](const auto& list) { return vintrel::MarketCsgoProvider::parse_price_list(list, 1e12); });
    }
    const auto body = nlohmann::json::parse(data, data + size, nullptr, false);
    if (body.is_discarded()) {
        return 0;
    }
    for (const double maximum : {20.0, 1e12}) {
        try {
            check(vintrel::MarketCsgoProvider::parse_price_list(body, maximum), "aggregate_min", maximum);
        } catch (const vintrel::MarketError&) {
            // The adapter's own refusal of a body of the wrong shape.
        } catch (const std::exception& error) {
            finding(std::string("the price list parser threw: ") + error.what());
        }
        try {
            check(vintrel::MarketCsgoProvider::parse_offer_list(body, maximum), "exact", maximum);
        } catch (const vintrel::MarketError&) {
            // As above.
        } catch (const std::exception& error) {
            finding(std::string("the offer list parser threw: ") + error.what());
        }
        try {
            check(vintrel::SkinportProvider::parse_item_list(body, maximum), "aggregate_min", maximum);
        } catch (const std::exception& error) {
            finding(std::string("the Skinport parser threw: ") + error.what());
        }
    }
    return 0;
}
