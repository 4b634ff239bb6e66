/*
 * Keeps the count of remaining monthly price requests beside the key it belongs to, and runs a
 * whole price reload on top of that. A reload fetches references, records the quota, copies case
 * prices into the manual ones and then builds the dialog's texts from the results. The quota
 * status is read after the fetch, so it can reflect what that request learned. Both writers update
 * the settings file first and the caller's copy second, so a failed write leaves the copy as it
 * was.
 */
#include "markets/skinstrack_quota.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include <sodium.h>

#include "engine/market_helpers.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "shell/i18n.h"
#include "shell/text.h"
#include "storage/case_catalog.h"

namespace vintrel {

namespace {

using Json = nlohmann::ordered_json;

// The settings store keeps the quota within these bounds; the bookkeeping writes
// nothing it would change on the next load.
constexpr std::int64_t MAX_QUOTA_VALUE = 1'000'000;
constexpr int KEY_ID_HEX_DIGITS = 16;
// Multiplying by this, rounding and dividing again keeps 8 decimals: 1.234567891 becomes
// 1.23456789.
constexpr double CASE_PRICE_SCALE = 1e8;

constexpr const char* REFRESH_BUTTON_TEXT = "Обновить Steam-цены (-1 запрос) — осталось обновлений на месяц: ";
constexpr const char* UNKNOWN_TEXT = "неизвестно";
constexpr const char* NO_KEY_TEXT = "Сначала вставьте бесплатный API-ключ Skinstrack.";

// The settings' own truthiness: false, 0, null, "" and empty containers are false.
bool truthy(const Json* value)
{
    if (value == nullptr || value->is_null()) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    // The JSON library's empty() reports only null and empty containers as empty, so an empty
    // string needs the second check.
    if (value->is_string() || value->is_structured()) {
        return !value->empty() && !(value->is_string() && value->get_ref<const std::string&>().empty());
    }
    return true;
}

// The pointer refers into `object` and is valid only while that value lives unchanged. nullptr
// means a missing key or a non-object, while a stored null comes back as a pointer to null.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text_member(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A template translated first, then its values put in.
std::string translated(const char* text, const std::vector<std::pair<std::string, std::string>>& values = {})
{
    // The lookup needs the untouched template, since a text with its numbers already in it would
    // match no translation. Only the first occurrence of each placeholder is replaced: "{n}" with
    // 120 gives "120".
    std::string line = tr(text);
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        if (const auto at = line.find(placeholder); at != std::string::npos) {
            line.replace(at, placeholder.size(), value);
        }
    }
    return line;
}

// A reference's price when it is a positive number, rounded to 8 decimals as the
// manual prices keep it.
std::optional<double> case_reference_price(const Json& references, std::string_view name)
{
    if (!references.is_object()) {
        return std::nullopt;
    }
    const auto found = references.find(std::string(name));
    if (found == references.end() || !found->is_object()) {
        return std::nullopt;
    }
    const Json* price = member(*found, "price");
    const auto positive = price != nullptr ? parse_positive_number(nlohmann::json(*price)) : std::nullopt;
    if (!positive) {
        return std::nullopt;
    }
    // A price below half of the last kept decimal rounds to 0: 0.000000004 scales to 0.4 and then
    // to 0. It counts as no price, which keeps zeros out of the manual prices.
    const double rounded = std::round(*positive * CASE_PRICE_SCALE) / CASE_PRICE_SCALE;
    return rounded > 0.0 ? std::optional<double>(rounded) : std::nullopt;
}

} // namespace

std::string skinstrack_quota_month()
{
    // Rounding down keeps the last fraction of a second of a month inside that month.
    const auto seconds = static_cast<std::time_t>(std::floor(clock::now()));
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    std::array<char, 16> text {};
    std::strftime(text.data(), text.size(), "%Y-%m", &utc);
    return text.data();
}

std::string skinstrack_key_id(std::string_view api_key)
{
    const std::string_view key = trim_white_space(api_key);
    if (key.empty()) {
        return {};
    }
    // sodium_init() may be called repeatedly: it returns 1 when the library is already set up, and
    // only a negative value is a failure.
    if (sodium_init() < 0) {
        throw SystemError("sodium_init() не смог инициализировать libsodium");
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    id.reserve(KEY_ID_HEX_DIGITS);
    // Each digest byte gives two digits, high half first, so 8 bytes fill the 16 digits: 0xaf
    // becomes "af".
    for (int i = 0; i < KEY_ID_HEX_DIGITS / 2; ++i) {
        id += HEX[digest[static_cast<std::size_t>(i)] >> 4];
        id += HEX[digest[static_cast<std::size_t>(i)] & 0xfu];
    }
    return id;
}

std::optional<std::int64_t> saved_skinstrack_remaining(const SettingsMap& settings, std::string_view api_key)
{
    // A missing or non-text month reads as "", which cannot equal the current month, so settings
    // without a quota record give nullopt here.
    if (text_member(settings, "skinstrack_quota_month") != skinstrack_quota_month()
        || text_member(settings, "skinstrack_quota_key_id") != skinstrack_key_id(api_key)) {
        return std::nullopt;
    }
    const Json* remaining = member(settings, "skinstrack_quota_remaining");
    if (remaining == nullptr || !remaining->is_number_integer()) {
        return std::nullopt;
    }
    // The cap is applied before the cast, because an unsigned value beyond int64 would otherwise
    // turn negative. The signed branch below only has to lift negative counts to 0.
    if (remaining->is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(remaining->get<std::uint64_t>(), MAX_QUOTA_VALUE));
    }
    return std::max<std::int64_t>(0, remaining->get<std::int64_t>());
}

std::string skinstrack_refresh_button_text(const SettingsMap& settings, std::string_view api_key)
{
    const auto remaining = saved_skinstrack_remaining(settings, api_key);
    return tr(REFRESH_BUTTON_TEXT) + (remaining ? std::to_string(*remaining) : tr(UNKNOWN_TEXT));
}

std::optional<std::int64_t> persist_skinstrack_quota(SettingsMap& settings, std::string_view api_key,
                                                     bool request_succeeded, const SkinstrackQuotaStatus& status)
{
    std::optional<std::int64_t> remaining;
    // The server's own count wins over any estimate. Without it, a successful request takes one
    // off the saved count, so 12 becomes 11 and 0 stays 0. A failed request without a count
    // changes nothing, and neither does a success when the saved count belongs to another month or
    // key.
    if (status.remaining) {
        remaining = std::max<std::int64_t>(0, *status.remaining);
    } else if (request_succeeded) {
        if (const auto saved = saved_skinstrack_remaining(settings, api_key)) {
            remaining = std::max<std::int64_t>(0, *saved - 1);
        }
    }
    if (!remaining) {
        return std::nullopt;
    }
    *remaining = std::min(*remaining, MAX_QUOTA_VALUE);
    const std::int64_t limit = std::clamp<std::int64_t>(status.limit, 1, MAX_QUOTA_VALUE);
    const std::string month = skinstrack_quota_month();
    const std::string key_id = skinstrack_key_id(api_key);
    // One function fills both the file and the copy from values computed beforehand, so the two
    // cannot differ even if the month turns between the writes.
    const auto record = [&](SettingsMap& map) {
        map["skinstrack_quota_remaining"] = *remaining;
        map["skinstrack_quota_limit"] = limit;
        map["skinstrack_quota_month"] = month;
        map["skinstrack_quota_key_id"] = key_id;
    };
    // The file first: a request was spent whether or not the dialog is saved later, and
    // the copy is only changed once the file holds the same.
    update_settings(record);
    record(settings);
    return remaining;
}

int save_skinstrack_case_prices(SettingsMap& settings, const nlohmann::ordered_json& references)
{
    if (!truthy(member(settings, "auto_fill_manual_case_prices"))) {
        return 0;
    }
    // Works on a copy of the map, so entries for names outside the catalog survive and nothing in
    // `settings` changes before the file is written. A missing or non-object value starts an empty
    // map.
    Json prices = settings.contains("manual_case_prices") && settings["manual_case_prices"].is_object()
        ? settings["manual_case_prices"]
        : Json::object();
    int changed = 0;
    for (const auto name : CASE_NAMES) {
        auto price = case_reference_price(references, name);
        // A case without a usable reference keeps the manual price it already has.
        if (!price) {
            continue;
        }
        // The settings keep no manual price above this; one above it would read back
        // lower and count as changed on every reload.
        price = std::min(*price, MAX_MANUAL_CASE_PRICE);
        const std::string key(name);
        const auto current = prices.find(key);
        // Exact comparison works because stored prices went through the same rounding and cap:
        // 1.25 over a stored 1.25 is no change. A missing or non-numeric entry counts as changed.
        if (current == prices.end() || !current->is_number() || current->get<double>() != *price) {
            ++changed;
        }
        prices[key] = *price;
    }
    if (changed == 0) {
        return 0;
    }
    update_settings([&prices](SettingsMap& map) { map["manual_case_prices"] = prices; });
    // The map is moved only after update_settings returns, since the function passed to it reads
    // `prices` by reference.
    settings["manual_case_prices"] = std::move(prices);
    return changed;
}

SkinstrackRefreshOutcome refresh_skinstrack_prices(SettingsMap& settings, std::string_view api_key)
{
    SkinstrackRefreshOutcome outcome;
    // Changes the shared outcome and returns a copy, so a remaining count found before the failure
    // still reaches the dialog. `error` keeps the untranslated text.
    const auto fail = [&outcome](const std::string& error) {
        outcome.succeeded = false;
        outcome.error = error;
        outcome.status_text = "● ОШИБКА";
        outcome.status_state = "error";
        outcome.message = tr(error);
        return outcome;
    };
    const std::string_view key = trim_white_space(api_key);
    if (key.empty()) {
        return fail(NO_KEY_TEXT);
    }

    SkinstrackFetchResult fetched;
    try {
        fetched = fetch_skinstrack_steam_references(true, key);
    } catch (const std::exception& error) {
        // The message ends up in the dialog, so the key is masked first.
        const std::string text = hide_secret(error.what(), key);
        try {
            // A refused reload still tells how many requests are left when the server
            // said so (0 after the monthly limit).
            outcome.remaining = persist_skinstrack_quota(settings, key, false, get_skinstrack_quota_status());
        } catch (const std::exception&) {
            // The reload's own failure is the one to show.
        }
        return fail(text);
    }

    const Json references = skinstrack_references_json(fetched.references);
    try {
        // The quota is recorded before the prices, so the spent request stays counted even if
        // writing the prices fails.
        outcome.remaining = persist_skinstrack_quota(settings, key, true, get_skinstrack_quota_status());
        outcome.changed = save_skinstrack_case_prices(settings, references);
    } catch (const std::exception& error) {
        return fail(hide_secret(error.what(), key));
    }
    outcome.succeeded = true;
    outcome.reference_count = fetched.references.size();
    // Counts catalog cases with a usable reference, whether or not auto-fill is on or a price
    // changed, so it can exceed `changed`.
    for (const auto name : CASE_NAMES) {
        if (case_reference_price(references, name)) {
            ++outcome.case_price_count;
        }
    }
    for (const auto& [name, reference] : fetched.references) {
        const std::string_view time = trim_white_space(reference.updated_at);
        // Times are compared as text, which follows time order only while they share one
        // fixed-width format. Blank times never win, as the starting value is "".
        if (time > outcome.data_time) {
            outcome.data_time = std::string(time);
        }
    }
    // With auto-fill off `changed` is 0, so the status reads as unchanged even when new references
    // arrived.
    outcome.status_text = outcome.changed > 0 ? "● ОБНОВЛЕНО" : "● БЕЗ ИЗМЕНЕНИЙ";
    outcome.status_state = "connected";

    std::vector<std::string> lines;
    lines.push_back(translated("Получено Steam-цен: {n}.", {{"n", std::to_string(outcome.reference_count)}}));
    lines.push_back(translated("Время данных Skinstrack: {time}.",
                               {{"time", outcome.data_time.empty() ? tr("не указано") : outcome.data_time}}));
    lines.push_back(outcome.remaining ? translated("Осталось обновлений на месяц: {remaining}.",
                                                   {{"remaining", std::to_string(*outcome.remaining)}})
                                      : translated("Skinstrack не передал точный остаток запросов."));
    lines.push_back(translated("Следующее обычное сканирование использует этот локальный кэш."));
    const std::string count = std::to_string(outcome.case_price_count);
    // Checked first because `changed` is 0 both when auto-fill is off and when the prices were the
    // same; only the setting tells the two apart.
    if (!truthy(member(settings, "auto_fill_manual_case_prices"))) {
        lines.push_back(translated("Автозаполнение ручных цен выключено в каталоге кейсов."));
    } else if (outcome.changed > 0) {
        lines.push_back(translated("Ручные поля перезаписаны ценами из ответа: {count}. Реально изменились: {changed}.",
                                   {{"count", count}, {"changed", std::to_string(outcome.changed)}}));
    } else {
        lines.push_back(translated(
            "Ручные поля проверены и перезаписаны: {count}. Реально изменились: 0 — Skinstrack вернул те же значения.",
            {{"count", count}}));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        outcome.message += (i == 0 ? "" : "\n") + lines[i];
    }
    return outcome;
}

} // namespace vintrel
