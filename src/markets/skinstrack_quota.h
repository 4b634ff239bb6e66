#pragma once

// The SkinsTrack free key allows 50 requests a month. The settings keep the last known
// remaining count together with the month and an id of the key it belongs to, so a new
// month or another key starts from "unknown" and the key itself is never stored there.
// These helpers work on the settings dialog's own copy of the settings and write the
// same keys into the settings file at once (the reload spends a request whether the
// dialog is later saved or not). No Qt here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/skinstrack.h"
#include "storage/settings_store.h"

namespace vintrel {

// "YYYY-MM" of the current month in UTC (through the clock seam).
std::string skinstrack_quota_month();

// First 16 lower-case hex digits of the SHA-256 of the trimmed key; "" for an empty key.
std::string skinstrack_key_id(std::string_view api_key);

// The remaining count saved in `settings` for this key and the current month, at
// least 0; nullopt when the month or key differ or the value is not an integer.
std::optional<std::int64_t> saved_skinstrack_remaining(const SettingsMap& settings, std::string_view api_key);

// The refresh button's text, translated into the active language: "Обновить Steam-цены (-1 запрос) — осталось
// обновлений на месяц: " and the saved count or "неизвестно".
std::string skinstrack_refresh_button_text(const SettingsMap& settings, std::string_view api_key);

// Records the quota after a reload attempt into `settings` (the dialog's copy) and into
// the settings file (through update_settings); returns the remaining count or nullopt
// when nothing is known (then nothing is written). Throws SystemError when the file
// cannot be written.
std::optional<std::int64_t> persist_skinstrack_quota(SettingsMap& settings, std::string_view api_key,
                                                     bool request_succeeded, const SkinstrackQuotaStatus& status);

// Copies the catalog cases' positive reference prices (rounded to 8 decimals) into the
// copy's `manual_case_prices` when `auto_fill_manual_case_prices` is on, and, when any
// changed, writes the whole map into the settings file at once. Returns how many
// changed.
int save_skinstrack_case_prices(SettingsMap& settings, const nlohmann::ordered_json& references);

// Outcome of a whole reload, for the dialog's message box.
struct SkinstrackRefreshOutcome
{
    bool succeeded = false;
    // The failure's message when not succeeded.
    std::string error;
    std::optional<std::int64_t> remaining;
    std::size_t reference_count = 0;
    int case_price_count = 0;
    int changed = 0;
    // Greatest `updated_at` among the references, or "".
    std::string data_time;
    // The status text ("● ОБНОВЛЕНО", "● БЕЗ ИЗМЕНЕНИЙ" or "● ОШИБКА") and state.
    std::string status_text;
    std::string status_state;
    // The information box's lines joined by '\n', each translated into the active
    // language before its numbers are put in, or the error for the critical box.
    std::string message;
};

// The forced reload with the typed key, then the quota and case price bookkeeping,
// all without Qt, so the dialog can run it on a worker thread. `settings` is the
// dialog's copy and is updated in place.
SkinstrackRefreshOutcome refresh_skinstrack_prices(SettingsMap& settings, std::string_view api_key);

} // namespace vintrel
