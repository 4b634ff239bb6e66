/*
 * Checks how the monthly count of Skinstrack price reloads is kept, shown and updated. The count
 * lives in the settings together with a month and an id derived from the key, and is valid only if
 * both match. Two copies of the settings are in play: the file and the copy held by a dialog, and
 * a reload must update both without carrying the dialog's unsaved changes into the file. The
 * smaller functions are tested first, then refresh_skinstrack_prices, which requests the prices,
 * records the quota and fills in the case prices.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "currency/currency_converter.h"
#include "markets/skinstrack_quota.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/i18n.h"
#include "storage/settings_store.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace vintrel {
namespace {

// 2024-05-06T12:53:20Z.
constexpr double NOW = 1'715'000'000.0;
// The UTC month of NOW. It has to be changed along with NOW, because a saved count is compared
// with the clock's month.
constexpr const char* MONTH = "2024-05";
constexpr const char* KEY = "free-SECRET-0123";
constexpr const char* OTHER_KEY = "free-SECRET-9999";
constexpr const char* ITEMS_PATH = "/v2/free/items";
constexpr const char* BUTTON = "Обновить Steam-цены (-1 запрос) — осталось обновлений на месяц: ";

// A SkinsTrack document with two cases and a skin, priced in euros so no rate is
// needed: Kilowatt Case at 2.123456789, Recoil Case at 1.5.
std::string items_body(double kilowatt = 2.123456789)
{
    const auto item = [](const char* name, double price, const char* updated_at) {
        json row = {{"provider", "steam"}, {"price", price}, {"currency", "EUR"}, {"volume", 10}};
        // Without a time the field is left out entirely, so the skin contributes a price but no
        // time to the result.
        if (updated_at != nullptr) {
            row["updated_at"] = updated_at;
        }
        return json {{"market_hash_name", name}, {"prices", {row}}};
    };
    // The Recoil Case carries the later time, with blanks around it. The reload must report that
    // time trimmed.
    return json {
        {"items",
         {item("Kilowatt Case", kilowatt, "2024-05-06T10:00:00Z"), item("Recoil Case", 1.5, " 2024-05-06T11:00:00Z "),
          item("AK-47 | Redline (Field-Tested)", 9.0, nullptr)}}}
        .dump();
}

// A settings copy as the dialog holds it, with a quota saved for `month` and `key`.
SettingsMap settings_with_quota(const json& remaining, const std::string& month = MONTH, std::string_view key = KEY)
{
    SettingsMap settings = DEFAULT_SETTINGS();
    settings["skinstrack_quota_remaining"] = remaining;
    settings["skinstrack_quota_month"] = month;
    settings["skinstrack_quota_key_id"] = skinstrack_key_id(key);
    return settings;
}

class SkinstrackQuotaTest : public ::testing::Test
{
protected:
    SkinstrackQuotaTest()
    {
        // Written before the converter is reset, so that whenever it loads its rates afterwards it
        // finds this file.
        data.write("currency_rates.json", json({{"usd_to_eur", "0.9"}, {"updated_at", NOW}, {"source", "ЕЦБ"}}).dump());
        CurrencyConverter::shared().reset_for_tests();
    }
    ~SkinstrackQuotaTest() override
    {
        CurrencyConverter::shared().reset_for_tests();
        // One test or another switches to English, and the language outlasts the fixture. Without
        // this, later tests would not get the Russian texts they expect.
        set_language("ru");
    }

    // Stores `settings` as the file and returns what the store reads back.
    static SettingsMap store(const SettingsMap& settings)
    {
        save_settings(settings);
        return load_settings();
    }
    // The raw text shows whether the file was written at all and whether the key got into it,
    // which a comparison of loaded settings would not. A missing file gives an empty text.
    std::string settings_text() const { return read_file(data.data_dir() / "settings.json").value_or(""); }

    ManualClock clock {NOW};
    test::TempDataDir data;
    test::LoopbackServer server;
    test::ScopedEndpoint api = server.serve_as("skinstrack_api");
    test::ScopedEndpoint ecb = server.serve_as("ecb");
};

TEST_F(SkinstrackQuotaTest, KeyIdAndMonthNameTheCountWithoutTheKey)
{
    EXPECT_EQ(skinstrack_quota_month(), MONTH);
    // One second before the new year in UTC. A month taken from local time would already be
    // January in zones ahead of UTC.
    clock.set(1'704'067'199.0); // 2023-12-31T23:59:59Z
    EXPECT_EQ(skinstrack_quota_month(), "2023-12");
    // SHA-256 of "abc" begins ba7816bf8f01cfea; blanks around the key do not count.
    EXPECT_EQ(skinstrack_key_id(" abc\n"), "ba7816bf8f01cfea");
    // Only blanks means no key, so the id is empty and not the hash of an empty text.
    EXPECT_EQ(skinstrack_key_id("   "), "");
}

// A count is either known or unknown, and unknown must not be shown as 0. A negative count,
// however, is known and is raised to 0.
TEST_F(SkinstrackQuotaTest, SavedCountBelongsToTheMonthAndTheKey)
{
    struct Case
    {
        const char* label;
        SettingsMap settings;
        std::string_view key;
        std::optional<std::int64_t> remaining;
    };
    // The count has to be stored as an integer: 12.0 is refused although it equals 12, and so is
    // true. A count for another key or month is ignored because it says nothing about the current
    // one.
    const std::vector<Case> cases = {
        {"this month and key", settings_with_quota(12), KEY, 12},
        {"typed with blanks", settings_with_quota(12), "  free-SECRET-0123 ", 12},
        {"below zero", settings_with_quota(-3), KEY, 0},
        {"another key", settings_with_quota(12), OTHER_KEY, std::nullopt},
        {"last month", settings_with_quota(12, "2024-04"), KEY, std::nullopt},
        {"a boolean", settings_with_quota(true), KEY, std::nullopt},
        {"a fraction", settings_with_quota(12.0), KEY, std::nullopt},
        {"nothing saved", settings_with_quota(nullptr), KEY, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(saved_skinstrack_remaining(c.settings, c.key), c.remaining);
        // The button text is checked from the same settings, so the label and the count cannot
        // disagree.
        EXPECT_EQ(skinstrack_refresh_button_text(c.settings, c.key),
                  BUTTON + (c.remaining ? std::to_string(*c.remaining) : std::string("неизвестно")));
    }
    set_language("en");
    EXPECT_EQ(skinstrack_refresh_button_text(settings_with_quota(12), OTHER_KEY),
              "Refresh Steam prices (-1 request) — refreshes left this month: unknown");
}

// After a success the server's count is taken if there is one, otherwise the saved count less one.
// After a failure only a count from the server is recorded.
TEST_F(SkinstrackQuotaTest, RecordingTheQuotaWritesTheCopyAndOnlyTheQuotaKeysOfTheFile)
{
    struct Case
    {
        const char* label;
        SettingsMap copy;
        bool succeeded;
        std::optional<std::int64_t> server_remaining;
        std::optional<std::int64_t> recorded;
    };
    const SettingsMap fresh = DEFAULT_SETTINGS();
    // 12 becomes 11 and 0 stays 0. The server's 30 is taken as it is, without subtracting the
    // request again. Last month's 12 is no basis for this month, so nothing is recorded.
    const std::vector<Case> cases = {
        {"one spent", settings_with_quota(12), true, std::nullopt, 11},
        {"never below zero", settings_with_quota(0), true, std::nullopt, 0},
        {"the server's count wins", settings_with_quota(12), true, 30, 30},
        {"last month's count is unknown", settings_with_quota(12, "2024-04"), true, std::nullopt, std::nullopt},
        {"a refused reload with the server's 0", fresh, false, 0, 0},
        {"a refused reload without a count", settings_with_quota(12), false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Another writer changed the file since the dialog opened; the dialog's copy
        // holds an unsaved change of its own.
        SettingsMap file = fresh;
        file["language"] = "en";
        // Keeps what the file holds before the call, as read back by the store, for the comparison
        // of the profit setting at the end.
        const SettingsMap stored = store(file);
        const std::string before = settings_text();
        SettingsMap copy = c.copy;
        // This change exists only in the dialog's copy. If the whole copy were saved, it would
        // turn up in the file.
        copy["minimum_profit"] = 42.0;
        SkinstrackQuotaStatus status;
        status.remaining = c.server_remaining;
        status.source = c.server_remaining ? "server" : "";

        const auto recorded = persist_skinstrack_quota(copy, KEY, c.succeeded, status);

        EXPECT_EQ(recorded, c.recorded);
        const SettingsMap after = load_settings();
        // Without a count, neither side may change: the file keeps its exact text and the copy
        // keeps the count it came with, even one from another month.
        if (!c.recorded) {
            EXPECT_EQ(settings_text(), before) << "nothing written";
            EXPECT_EQ(copy["skinstrack_quota_remaining"], c.copy["skinstrack_quota_remaining"]);
            continue;
        }
        // The cast gives both pointers the same type, without which the initializer list could not
        // be deduced. The copy and the file must then hold the same four quota values.
        for (const SettingsMap* map : {static_cast<const SettingsMap*>(&copy), &after}) {
            EXPECT_EQ((*map)["skinstrack_quota_remaining"], *c.recorded);
            EXPECT_EQ((*map)["skinstrack_quota_limit"], 50);
            EXPECT_EQ((*map)["skinstrack_quota_month"], MONTH);
            EXPECT_EQ((*map)["skinstrack_quota_key_id"], skinstrack_key_id(KEY));
        }
        EXPECT_EQ(after["language"], "en") << "the other writer's change stays";
        EXPECT_EQ(after["minimum_profit"], stored["minimum_profit"]) << "the dialog's unsaved change is not saved";
        EXPECT_EQ(settings_text().find(KEY), std::string::npos);
    }
}

TEST_F(SkinstrackQuotaTest, CasePricesAreRoundedCopiedAndWrittenOnlyWhenTheyChange)
{
    SettingsMap copy = store(DEFAULT_SETTINGS());
    copy["auto_fill_manual_case_prices"] = true;
    // The Clutch Case is not among the references and must survive with its price.
    copy["manual_case_prices"] = {{"Recoil Case", 1.5}, {"Clutch Case", 0.4}};
    const ordered_json references = {
        {"Kilowatt Case", {{"price", 2.123456789}, {"volume", 3}, {"updated_at", ""}}},
        {"Recoil Case", {{"price", 1.5}}},
        {"Fever Case", {{"price", 0}}},
        {"Gallery Case", "junk"},
        {"AK-47 | Redline (Field-Tested)", {{"price", 9.0}}},
    };

    // Only the Kilowatt Case counts as changed. The Recoil Case already has its price, a price of
    // 0 and an entry that is no object are skipped, and the skin is not a case.
    EXPECT_EQ(save_skinstrack_case_prices(copy, references), 1);

    // The price is rounded to eight decimals, from 2.123456789 to 2.12345679. The prices already
    // present keep their places and the new one follows them.
    const ordered_json expected = {{"Recoil Case", 1.5}, {"Clutch Case", 0.4}, {"Kilowatt Case", 2.12345679}};
    EXPECT_EQ(copy["manual_case_prices"], expected);
    EXPECT_EQ(load_settings()["manual_case_prices"], expected);

    // The same prices again: nothing changes and nothing is written.
    const std::string before = settings_text();
    // The rounded price has to be compared with the saved one. The unrounded 2.123456789 would
    // differ from 2.12345679 every time and cause a write on each reload.
    EXPECT_EQ(save_skinstrack_case_prices(copy, references), 0);
    EXPECT_EQ(settings_text(), before);

    // Auto-fill off: the prices are left alone.
    copy["auto_fill_manual_case_prices"] = false;
    EXPECT_EQ(save_skinstrack_case_prices(copy, {{"Kilowatt Case", {{"price", 3.0}}}}), 0);
    EXPECT_EQ(copy["manual_case_prices"], expected);
}

TEST_F(SkinstrackQuotaTest, ReloadRecordsTheQuotaCopiesCasePricesAndSaysWhatHappened)
{
    server.on("GET", ITEMS_PATH).expect_header("X-API-KEY", KEY).respond(200, items_body());
    SettingsMap copy = store(settings_with_quota(12));
    copy["auto_fill_manual_case_prices"] = true;

    // The key is passed with blanks around it, while the server expects the header without them.
    const auto first = refresh_skinstrack_prices(copy, std::string(" ") + KEY + " ");

    ASSERT_TRUE(first.succeeded) << first.error;
    // The answer contains no count, so the saved 12 is reduced by one.
    EXPECT_EQ(first.remaining, 11);
    // All three items count as references, but only the two cases go into the manual fields. Both
    // are new there, so both count as changed.
    EXPECT_EQ(first.reference_count, 3u);
    EXPECT_EQ(first.case_price_count, 2);
    EXPECT_EQ(first.changed, 2);
    EXPECT_EQ(first.data_time, "2024-05-06T11:00:00Z");
    EXPECT_EQ(first.status_text, "● ОБНОВЛЕНО");
    EXPECT_EQ(first.status_state, "connected");
    EXPECT_EQ(first.message,
              "Получено Steam-цен: 3.\n"
              "Время данных Skinstrack: 2024-05-06T11:00:00Z.\n"
              "Осталось обновлений на месяц: 11.\n"
              "Следующее обычное сканирование использует этот локальный кэш.\n"
              "Ручные поля перезаписаны ценами из ответа: 2. Реально изменились: 2.");
    const SettingsMap file = load_settings();
    EXPECT_EQ(file["skinstrack_quota_remaining"], 11);
    EXPECT_EQ(file["manual_case_prices"], (ordered_json {{"Kilowatt Case", 2.12345679}, {"Recoil Case", 1.5}}));
    EXPECT_TRUE(server.failures().empty()) << ::testing::PrintToString(server.failures());

    // The same prices again, in English.
    set_language("en");
    // Uses the copy updated by the first reload, so the count goes on from 11 to 10. The prices
    // were received again but are equal, which gives a different status and closing line.
    const auto second = refresh_skinstrack_prices(copy, KEY);

    ASSERT_TRUE(second.succeeded) << second.error;
    EXPECT_EQ(second.changed, 0);
    EXPECT_EQ(second.status_text, "● БЕЗ ИЗМЕНЕНИЙ");
    EXPECT_EQ(second.message,
              "Steam prices received: 3.\n"
              "Skinstrack data time: 2024-05-06T11:00:00Z.\n"
              "Refreshes left this month: 10.\n"
              "The next regular scan uses this local cache.\n"
              "Manual fields checked and overwritten: 2. Actually changed: 0 — Skinstrack returned the same values.");
    EXPECT_EQ(settings_text().find(KEY), std::string::npos);
}

TEST_F(SkinstrackQuotaTest, ReloadOutcomesWithoutACountOrWithoutAutoFill)
{
    // The server's own count in the body; auto-fill off.
    json body = json::parse(items_body());
    // The server reports 30 while 12 is saved. The result has to be 30, not 29 or 11.
    body["usage"] = {{"monthly_remaining", 30}, {"monthly_limit", 50}};
    server.on("GET", ITEMS_PATH).respond(200, body.dump());
    SettingsMap copy = store(settings_with_quota(12));

    auto outcome = refresh_skinstrack_prices(copy, KEY);

    ASSERT_TRUE(outcome.succeeded) << outcome.error;
    EXPECT_EQ(outcome.remaining, 30);
    EXPECT_EQ(outcome.changed, 0);
    EXPECT_TRUE(outcome.message.ends_with("Автозаполнение ручных цен выключено в каталоге кейсов.")) << outcome.message;
    // Auto-fill is off, so the prices arrive but the manual fields in the file stay empty.
    EXPECT_EQ(load_settings()["manual_case_prices"], ordered_json::object());

    // Last month's count and no count from the server: nothing is known or stored.
    server.on("GET", ITEMS_PATH).respond(200, items_body());
    // A successful reload with a count from another month cannot tell what is left. The message
    // says so, and with auto-fill off there is nothing to write at all.
    copy = store(settings_with_quota(12, "2024-04"));
    const std::string before = settings_text();

    outcome = refresh_skinstrack_prices(copy, KEY);

    ASSERT_TRUE(outcome.succeeded) << outcome.error;
    EXPECT_EQ(outcome.remaining, std::nullopt);
    EXPECT_NE(outcome.message.find("\nSkinstrack не передал точный остаток запросов.\n"), std::string::npos)
        << outcome.message;
    EXPECT_EQ(settings_text(), before);
}

TEST_F(SkinstrackQuotaTest, FailedReloadKeepsTheKnownCountUnlessTheServerGaveOne)
{
    // The monthly limit: the server says none is left, and that is stored.
    server.on("GET", ITEMS_PATH).respond(429, "{}");
    SettingsMap copy = store(DEFAULT_SETTINGS());

    auto outcome = refresh_skinstrack_prices(copy, KEY);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error, "Skinstrack: исчерпан месячный лимит 50 запросов.");
    EXPECT_EQ(outcome.message, outcome.error);
    EXPECT_EQ(outcome.status_text, "● ОШИБКА");
    EXPECT_EQ(outcome.status_state, "error");
    EXPECT_EQ(outcome.remaining, 0);
    const SettingsMap file = load_settings();
    EXPECT_EQ(file["skinstrack_quota_remaining"], 0);
    EXPECT_EQ(file["skinstrack_quota_month"], MONTH);
    EXPECT_EQ(file["skinstrack_quota_key_id"], skinstrack_key_id(KEY));

    // A refused key tells no count: the saved one stays.
    server.on("GET", ITEMS_PATH).respond(401, "{}");
    copy = store(settings_with_quota(12));
    const std::string before = settings_text();

    outcome = refresh_skinstrack_prices(copy, KEY);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error, "Skinstrack отклонил API-ключ.");
    EXPECT_EQ(settings_text(), before);
    EXPECT_EQ(saved_skinstrack_remaining(copy, KEY), 12);

    // No key: no request.
    server.clear_requests();
    outcome = refresh_skinstrack_prices(copy, "  ");
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error, "Сначала вставьте бесплатный API-ключ Skinstrack.");
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace vintrel
