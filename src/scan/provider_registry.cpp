#include "scan/provider_registry.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/market_helpers.h"
#include "markets/csfloat.h"
#include "markets/sih_market.h"
#include "scan/batch_builder.h"
#include "shell/config.h"
#include "shell/errors.h"
#include "shell/text.h"
#include "storage/api_key_store.h"
#include "storage/item_catalog.h"

namespace vintrel {

namespace {

constexpr std::string_view CSFLOAT = "CSFloat";
constexpr std::string_view MARKET_CSGO = "Market CSGO";
constexpr std::string_view DMARKET = "DMarket";
constexpr std::string_view WAXPEER = "Waxpeer";
constexpr std::string_view SHADOWPAY = "ShadowPay";
constexpr std::string_view SKINBARON = "SkinBaron";

// Markets whose adapters can be asked for named items one by one.
bool is_per_item_market(std::string_view market)
{
    return market == CSFLOAT || market == DMARKET || market == SKINBARON || market == SHADOWPAY;
}

bool api_key_stored(const char* service)
{
    return !get_api_key(service).empty();
}

// How a market is asked for the depth of the selected cases, and what the user is
// told when that fails.
struct DepthRule
{
    const char* label;
    const char* fallback;
    // The adapter fills its pages up to the batch target.
    bool passes_target;
};

std::optional<DepthRule> depth_rule(std::string_view market, int case_batch_quantity)
{
    if (market == CSFLOAT) {
        return DepthRule {"CSFloat selected cases", "Использована общая выборка лучших скидок.", true};
    }
    // The private-key order books pay off only for more than one case; a single case
    // is priced by the public list.
    if (market == MARKET_CSGO && case_batch_quantity > 1 && api_key_stored(MARKET_CSGO_API_KEY)) {
        return DepthRule {"Market CSGO depth", "Использована публичная минимальная цена.", false};
    }
    if (market == WAXPEER && case_batch_quantity > 1 && api_key_stored(WAXPEER_API_KEY)) {
        return DepthRule {"Waxpeer depth", "Использована публичная минимальная цена.", false};
    }
    if (market == SHADOWPAY) {
        return DepthRule {"ShadowPay selected cases", "Использована общая LIVE-выборка офферов.", false};
    }
    if (market == DMARKET) {
        return DepthRule {"DMarket selected cases", "Использована общая LIVE-выборка офферов.", true};
    }
    if (market == SKINBARON) {
        return DepthRule {"SkinBaron selected cases", "Использован официальный минимальный прайс-лист.", true};
    }
    return std::nullopt;
}

// The user's manual price of a case, when it is a usable price.
std::optional<double> manual_case_price(const nlohmann::ordered_json& prices, const std::string& name)
{
    if (!prices.is_object()) {
        return std::nullopt;
    }
    const auto found = prices.find(name);
    if (found == prices.end()) {
        return std::nullopt;
    }
    return parse_positive_number(nlohmann::json(*found));
}

} // namespace

ProviderRegistry::ProviderRegistry(HttpClient& http)
    : m_http(http)
{ }

ProviderRegistry::~ProviderRegistry() = default;

void ProviderRegistry::register_provider(std::unique_ptr<MarketProvider> provider)
{
    if (provider) {
        m_providers.push_back(std::move(provider));
    }
}

void ProviderRegistry::set_stat(const std::string& key, nlohmann::ordered_json value)
{
    m_stats[key] = std::move(value);
}

std::vector<Candidate> ProviderRegistry::query_items(MarketProvider& provider, double maximum_price,
                                                     const std::set<std::string>& names)
{
    if (names.empty()) {
        return {};
    }
    auto* depth = dynamic_cast<CaseDepthProvider*>(&provider);
    if (depth == nullptr) {
        return {};
    }
    const auto& market = provider.name();
    if (market == CSFLOAT || market == DMARKET || market == SKINBARON) {
        return depth->fetch_case_depth(maximum_price, names, 1);
    }
    if (market == SHADOWPAY) {
        return depth->fetch_case_depth(maximum_price, names);
    }
    return {};
}

// One market's offers. A failing depth query falls back to the general offers with
// a message; a failing general query is thrown to the caller.
std::vector<Candidate> ProviderRegistry::fetch_market(MarketProvider& provider, const LiveFetchOptions& options,
                                                      const std::set<std::string>& exact_query_names,
                                                      std::vector<std::string>& errors)
{
    const auto& market = provider.name();
    const double maximum_price = options.maximum_price;
    static const std::set<std::string> no_cases;
    const auto& cases = options.selected_cases ? *options.selected_cases : no_cases;
    const bool cases_selected = !cases.empty();
    const bool asks_exact_items = is_per_item_market(market) && !exact_query_names.empty();
    auto* depth = dynamic_cast<CaseDepthProvider*>(&provider);

    std::vector<Candidate> offers;
    if (asks_exact_items && !cases_selected) {
        // The exact items are all this market is asked for.
    } else if (const auto rule
               = depth != nullptr && cases_selected ? depth_rule(market, options.case_batch_quantity) : std::nullopt) {
        bool failed = false;
        try {
            const int target = std::max(1, options.case_batch_quantity);
            offers = rule->passes_target ? depth->fetch_case_depth(maximum_price, cases, target)
                                         : depth->fetch_case_depth(maximum_price, cases);
            if (const auto* csfloat = dynamic_cast<const CSFloatProvider*>(&provider)) {
                if (const auto warning = trim_blanks(csfloat->last_depth_warning()); !warning.empty()) {
                    errors.emplace_back(warning);
                }
            }
            if (offers.empty()) {
                offers = provider.fetch_candidates(maximum_price);
            }
        } catch (const std::exception& error) {
            errors.push_back(std::string(rule->label) + ": " + describe_error(error) + ". " + rule->fallback);
            failed = true;
        }
        if (failed) {
            offers = provider.fetch_candidates(maximum_price);
        }
    } else {
        offers = provider.fetch_candidates(maximum_price);
    }

    if (asks_exact_items) {
        try {
            auto items = query_items(provider, maximum_price, exact_query_names);
            offers.insert(offers.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        } catch (const std::exception& error) {
            errors.push_back(market + " exact items: " + describe_error(error));
        }
    }
    return offers;
}

// What asking one market gave: its offers and the messages that arose on the way,
// or its failure.
struct ProviderRegistry::MarketOutcome
{
    std::vector<Candidate> offers;
    std::vector<std::string> errors;
    // "{market}: {kind}: {error}" when the market's general query failed.
    std::optional<std::string> failure;
    std::optional<SihMarketStats> sih;
    // Offers the market's sieve left out; they count as offers all the same.
    std::int64_t left_out = 0;
    // Anything that is no std::exception ends the fetch, as it would have unshared.
    std::exception_ptr escaped;
};

ProviderRegistry::MarketOutcome ProviderRegistry::ask_market(MarketProvider& provider, const LiveFetchOptions& options,
                                                             const std::set<std::string>& exact_query_names,
                                                             const OfferWanted& wanted)
{
    MarketOutcome outcome;
    struct SieveScope
    {
        MarketProvider& provider;
        ~SieveScope() { provider.set_offer_sieve(nullptr); }
    } sieve_scope {provider};
    try {
        std::optional<OfferSieve> sieve;
        if (wanted) {
            sieve.emplace(wanted);
            provider.set_offer_sieve(&*sieve);
        }
        outcome.offers = fetch_market(provider, options, exact_query_names, outcome.errors);
        if (sieve && sieve->may_have_split_a_group(outcome.offers)) {
            // Names that differ only by blanks at their ends: ask again for every
            // offer, which the list's cache answers.
            provider.set_offer_sieve(nullptr);
            sieve.reset();
            outcome.errors.clear();
            outcome.offers = fetch_market(provider, options, exact_query_names, outcome.errors);
        }
        outcome.left_out = sieve ? sieve->left_out() : 0;
        if (const auto* sih = dynamic_cast<const SihMarketProvider*>(&provider)) {
            outcome.sih = sih->last_stats();
        }
    } catch (const std::exception& error) {
        outcome.offers.clear();
        outcome.failure = provider.name() + ": " + describe_error(error);
    } catch (...) {
        outcome.escaped = std::current_exception();
    }
    return outcome;
}

// Asks every market and hands back their outcomes in asking order. The progress
// callback is told about each market on this thread, as its outcome is taken.
std::vector<ProviderRegistry::MarketOutcome>
ProviderRegistry::ask_markets(const std::vector<MarketProvider*>& asked, const LiveFetchOptions& options,
                              const std::set<std::string>& exact_query_names, const OfferWanted& wanted)
{
    const auto tell = [&](std::size_t position) {
        if (options.on_progress) {
            options.on_progress(ScanProgress {ScanProgress::Stage::market, asked[position]->name(),
                                              static_cast<int>(position + 1), static_cast<int>(asked.size())});
        }
    };
    std::vector<MarketOutcome> outcomes;
    outcomes.reserve(asked.size());
    const std::size_t parallelism = options.market_parallelism <= 0
        ? asked.size()
        : std::min(asked.size(), static_cast<std::size_t>(options.market_parallelism));
    if (parallelism <= 1) {
        for (std::size_t position = 0; position < asked.size(); ++position) {
            tell(position);
            outcomes.push_back(ask_market(*asked[position], options, exact_query_names, wanted));
            if (outcomes.back().escaped) {
                break;
            }
        }
        return outcomes;
    }

    // Workers take the next market not yet asked, so at most `parallelism` markets
    // are asked at a time, in registration order.
    std::vector<std::promise<MarketOutcome>> promised(asked.size());
    std::vector<std::future<MarketOutcome>> results;
    results.reserve(asked.size());
    for (auto& promise : promised) {
        results.push_back(promise.get_future());
    }
    std::atomic<std::size_t> next {0};
    const auto work = [&] {
        const TransferCancelScope cancel_scope(options.cancel);
        for (std::size_t position = next++; position < asked.size(); position = next++) {
            promised[position].set_value(ask_market(*asked[position], options, exact_query_names, wanted));
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(parallelism);
        for (std::size_t count = 0; count < parallelism; ++count) {
            workers.emplace_back(work);
        }
        for (std::size_t position = 0; position < asked.size(); ++position) {
            tell(position);
            outcomes.push_back(results[position].get());
            if (outcomes.back().escaped) {
                break;
            }
        }
        // The workers end with their markets; leaving the block waits for them.
    }
    return outcomes;
}

std::vector<MarketListing> ProviderRegistry::fetch_live(const LiveFetchOptions& options)
{
    const TransferCancelScope cancel_scope(options.cancel);
    const auto throw_if_cancelled = [&options] {
        if (options.cancel != nullptr && options.cancel->load()) {
            throw RuntimeError(std::string(SCAN_STOPPED_TEXT));
        }
    };
    m_errors.clear();
    // Markets then say their key is missing; this says why and how to get the keys back.
    if (const auto key_file_problem = api_key_file_problem()) {
        m_errors.push_back(key_file_problem->message());
    }
    const auto& categories = options.enabled_categories;
    const auto category_enabled
        = [&](const std::string& category) { return !categories || categories->count(category) > 0; };

    VerificationInput verification;
    verification.use_direct_steam = options.use_direct_steam;
    verification.use_manual_case_prices = options.use_manual_case_prices;
    verification.exact_selection = options.selected_market_items.has_value();
    verification.exact_category_enabled = categories
        && std::any_of(categories->begin(), categories->end(),
                       [](const std::string& category) { return is_exact_item_category(category); });
    verification.sih_enabled = options.enabled_markets.count("SIH Market") > 0;

    auto& active_exact = verification.active_exact_items;
    if (options.selected_market_items) {
        for (const auto& name : *options.selected_market_items) {
            if (category_enabled(detect_category(name))) {
                active_exact.insert(name);
            }
        }
    }
    // The set is in code-point order already (UTF-8 byte order is code-point order).
    std::set<std::string> exact_query_names;
    for (const auto& name : active_exact) {
        if (exact_query_names.size() >= static_cast<std::size_t>(EXACT_ITEM_QUERY_LIMIT)) {
            break;
        }
        exact_query_names.insert(name);
    }
    if (active_exact.size() > static_cast<std::size_t>(EXACT_ITEM_QUERY_LIMIT)) {
        m_errors.push_back("Точечные API: за один проход запрашиваются первые " + std::to_string(EXACT_ITEM_QUERY_LIMIT)
                           + " вариантов из " + std::to_string(active_exact.size())
                           + ". Публичные массовые прайс-листы всё равно фильтруются по всему выбранному списку.");
    }

    std::set<std::string> registered;
    std::vector<MarketProvider*> asked;
    for (const auto& provider : m_providers) {
        registered.insert(provider->name());
        if (options.enabled_markets.count(provider->name()) > 0) {
            asked.push_back(provider.get());
        }
    }
    for (const auto& market : options.enabled_markets) {
        if (registered.count(market) == 0) {
            m_errors.push_back(market + ": провайдер ещё не подключён к сканированию.");
        }
    }

    // The tests that depend on the item's name alone. They are asked about each group's
    // cheapest offer before the group is priced, so that the many offers of items this
    // scan drops (every skin in a scan of cases, say) cost no batch; the list markets
    // ask them before they make a record at all. Being asked about every offer of every
    // list, they copy no name: the selection is looked up through views of its names,
    // and the enabled categories are a handful of views to compare with.
    const std::unordered_set<std::string_view> active_names(active_exact.begin(), active_exact.end());
    std::vector<std::string_view> enabled_categories;
    if (categories) {
        enabled_categories.assign(categories->begin(), categories->end());
    }
    const auto& catalog = item_catalog();
    const auto wanted = [&](std::string_view name, std::string_view category) {
        if (std::find(enabled_categories.begin(), enabled_categories.end(), category) == enabled_categories.end()) {
            return false;
        }
        const auto active = [&] { return active_names.contains(name); };
        if (verification.exact_selection && is_exact_item_category(category) && !active()) {
            return false;
        }
        if (!options.include_stattrak && is_stattrak_name(name) && !active()) {
            return false;
        }
        return category != ITEM_CATEGORY_CASES || !options.selected_cases
            || options.selected_cases->count(std::string(name)) > 0;
    };
    BatchGroupFilter keep;
    OfferWanted wanted_offer;
    if (categories) {
        keep = [&](const Candidate& cheapest) {
            const std::string_view name = cheapest.name ? std::string_view(*cheapest.name) : std::string_view();
            return wanted(name, category_of(name, catalog));
        };
        if (options.sieve_offers) {
            wanted_offer = [&](std::string_view name) { return wanted(name, category_of(name, catalog)); };
        }
    }

    // Each market's offers stay in their own list: the batch builder takes the lists as
    // one, so a hundred thousand offers are never moved into a joined list.
    std::vector<std::vector<Candidate>> offers_by_market;
    offers_by_market.reserve(asked.size());
    auto outcomes = ask_markets(asked, options, exact_query_names, wanted_offer);
    std::int64_t left_out = 0;
    for (std::size_t position = 0; position < outcomes.size(); ++position) {
        auto& outcome = outcomes[position];
        if (outcome.escaped) {
            std::rethrow_exception(outcome.escaped);
        }
        const auto& market = asked[position]->name();
        m_errors.insert(m_errors.end(), std::make_move_iterator(outcome.errors.begin()),
                        std::make_move_iterator(outcome.errors.end()));
        if (outcome.failure) {
            m_errors.push_back(std::move(*outcome.failure));
            verification.provider_candidates[market] = 0;
            continue;
        }
        verification.provider_candidates[market] = static_cast<std::int64_t>(outcome.offers.size()) + outcome.left_out;
        left_out += outcome.left_out;
        if (outcome.sih) {
            verification.sih = *outcome.sih;
        }
        offers_by_market.push_back(std::move(outcome.offers));
    }
    outcomes.clear();
    throw_if_cancelled();
    std::size_t offer_count = 0;
    for (const auto& market_offers : offers_by_market) {
        offer_count += market_offers.size();
    }
    verification.market_candidates = static_cast<std::int64_t>(offer_count) + left_out;

    auto batched = build_batch_candidates(std::move(offers_by_market), options.case_batch_quantity,
                                          options.case_batch_budget, options.case_batch_price_buffer, keep);

    auto& records = verification.records;
    if (!categories) {
        records = std::move(batched);
    } else {
        records.reserve(batched.size());
        for (auto& record : batched) {
            const auto name = record.name.value_or("");
            if (options.use_manual_case_prices && detect_category(name) == ITEM_CATEGORY_CASES) {
                const auto price = manual_case_price(options.manual_case_prices, name);
                if (!price) {
                    verification.manual_case_skipped.insert(name);
                    continue;
                }
                record.benchmark = *price;
                record.benchmark_source = "Ручная цена кейса";
                record.benchmark_updated_at = "";
                record.benchmark_volume = record.volume.value_or(0);
                record.manual_case_reference = true;
                verification.manual_case_names.insert(name);
                ++verification.manual_case_offers;
            }
            records.push_back(std::move(record));
        }
    }
    for (const auto& record : records) {
        const auto& name = record.name.value_or("");
        if (active_exact.count(name) > 0) {
            verification.matched_exact_items.insert(name);
        }
    }

    auto verified = verify_prices(std::move(verification), options.on_progress, m_http);
    throw_if_cancelled();
    m_stats = std::move(verified.stats);
    m_errors.insert(m_errors.end(), std::make_move_iterator(verified.messages.begin()),
                    std::make_move_iterator(verified.messages.end()));
    return std::move(verified.listings);
}

} // namespace vintrel
