/*
 * Checks the way from a language code or the system locale to the active language, and from there
 * to a translated text. Small packs built in the tests pin down the matching rules, while the
 * embedded packs are checked as data, row by row, against the English one. Most of those data
 * checks gather the broken rows per language and report them at the end, so one run shows more
 * than the first fault. The active language and the locale variables are shared by the process, so
 * tests that change them confine the change to themselves.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/i18n.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

TEST(LanguageOptions, ThirtyUniqueCodesInSelectorOrder)
{
    // A repeated code collapses in the set, so the size below counts distinct codes, not entries.
    std::set<std::string_view> codes;
    for (const auto& option : LANGUAGE_OPTIONS) {
        codes.insert(option.code);
        EXPECT_FALSE(option.display_name.empty()) << option.code;
    }
    EXPECT_EQ(codes.size(), 30U);
    EXPECT_EQ(LANGUAGE_OPTIONS.front().code, "auto");
    EXPECT_EQ(LANGUAGE_OPTIONS[1].code, "ru");
    EXPECT_EQ(LANGUAGE_OPTIONS.back().code, "hi");
    // The two tables run in parallel: an index into one must be good for the other.
    for (std::size_t i = 0; i < LANGUAGE_OPTIONS.size(); ++i) {
        EXPECT_EQ(SUPPORTED_LANGUAGE_CODES[i], LANGUAGE_OPTIONS[i].code);
    }
    EXPECT_TRUE(is_supported_language_code("auto"));
    // The check is exact and doesn't fold case. resolve_language() does the folding, so "RU" is
    // accepted there and refused here.
    EXPECT_FALSE(is_supported_language_code("RU"));
}

TEST(LanguageOptions, DisplayNameOrTheCodeItself)
{
    EXPECT_EQ(language_display_name("auto"), "Автоматически (система)");
    EXPECT_EQ(language_display_name("ar"), "العربية");
    EXPECT_EQ(language_display_name("xx"), "xx");
    // No folding here either: "DE" counts as unknown and comes back as given, although "de" is a
    // language.
    EXPECT_EQ(language_display_name("DE"), "DE");
}

// The locale variables as a test sets them; each unset unless given.
struct Locale
{
    // An empty optional unsets the variable, which is not the same as an empty text. The case with
    // LC_ALL set to "" checks that an empty value is passed over and LC_MESSAGES decides.
    std::optional<std::string> lc_all;
    std::optional<std::string> lc_messages;
    std::optional<std::string> lang;
};

struct ResolveCase
{
    std::string code;
    Locale locale;
    std::string expected;
};

// There are two different fallbacks. An explicit code that is empty or unknown gives "ru", while
// "auto" with a locale that names no supported language gives "en".
TEST(ResolveLanguage, CodesAndTheSystemLocale)
{
    // For " Auto " with "pt_BR.UTF-8", the code is trimmed and lower-cased to "auto", the locale
    // loses its code set and region, and "pt" remains. Trimming covers the no-break space too, the
    // bytes C2 A0 before "uk". A locale of "auto" must not be taken for a language, though "auto"
    // is a supported code.
    const std::vector<ResolveCase> cases = {
        {"", {}, "ru"},
        {" DE ", {}, "de"},
        {"RU", {}, "ru"},
        {"xx", {}, "ru"},
        {"\xC2\xA0uk\t", {}, "uk"},
        {"auto", {"pt_BR", {}, {}}, "pt"},
        {" Auto ", {"pt_BR.UTF-8", {}, {}}, "pt"},
        {"auto", {"nb_NO.UTF-8", {}, {}}, "en"},
        {"auto", {}, "en"},
        {"auto", {"C", {}, {}}, "en"},
        // C and POSIX name no language, whatever a weaker variable says.
        {"auto", {"C.UTF-8", {}, "de_DE.UTF-8"}, "en"},
        {"auto", {{}, "POSIX", "de_DE.UTF-8"}, "en"},
        {"auto", {"de_DE@euro", {}, {}}, "de"},
        {"auto", {"zh-Hans", {}, {}}, "zh"},
        {"auto", {"auto", {}, {}}, "en"},
        {"auto", {"", "fr_FR.UTF-8", "de_DE.UTF-8"}, "fr"},
        {"auto", {{}, {}, "uk_UA.UTF-8"}, "uk"},
        {"auto", {"ja_JP", "fr_FR", "de_DE"}, "ja"},
    };
    for (const auto& c : cases) {
        // All three are set for each case, also when the case leaves them out, so the locale of
        // the machine running the test can't decide the result.
        test::ScopedEnv all("LC_ALL", c.locale.lc_all);
        test::ScopedEnv messages("LC_MESSAGES", c.locale.lc_messages);
        test::ScopedEnv lang("LANG", c.locale.lang);
        EXPECT_EQ(resolve_language(c.code), c.expected) << "'" << c.code << "' in " << c.locale.lc_all.value_or("-");
    }
}

TEST(ResolveLanguage, LocaleNameDropsCodeSetAndModifier)
{
    test::ScopedEnv all("LC_ALL", std::nullopt);
    // Wins over LANG because LC_ALL is unset. Only the parts from the dot on are cut; the region
    // stays, so the result is "sr_RS" and not "sr".
    test::ScopedEnv messages("LC_MESSAGES", "sr_RS.UTF-8@latin");
    test::ScopedEnv lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(system_locale_name(), "sr_RS");
}

// Each test that changes the active language leaves "ru" behind.
class ActiveLanguage : public ::testing::Test
{
protected:
    // Needed even after a failed assertion: tr() without a language argument follows this state in
    // whatever test runs next.
    void TearDown() override { set_language("ru"); }
};

TEST_F(ActiveLanguage, SetResolvesAndTrFollowsIt)
{
    // Holds only while no earlier test in the process has left another language active.
    EXPECT_EQ(current_language(), "ru");
    EXPECT_EQ(tr("Настройки"), "Настройки");
    EXPECT_EQ(set_language(" DE "), "de");
    EXPECT_EQ(current_language(), "de");
    EXPECT_EQ(tr("Настройки"), "Einstellungen");
    // An explicit language wins over the active one.
    EXPECT_EQ(tr("Настройки", "en"), "Settings");
    // An unknown code doesn't keep the active "de"; it falls back to Russian, and tr() follows at
    // once.
    EXPECT_EQ(set_language("xx"), "ru");
    EXPECT_EQ(tr("Настройки"), "Настройки");

    test::ScopedEnv all("LC_ALL", "pt_BR.UTF-8");
    // The resolved code is stored, not "auto": current_language() gives "pt" afterwards.
    EXPECT_EQ(set_language("auto"), "pt");
    EXPECT_EQ(current_language(), "pt");
    EXPECT_EQ(tr("Сохранить"), "Salvar");
}

struct TrCase
{
    std::string text;
    std::string language;
    std::string expected;
};

TEST(Tr, TheCataloguesRules)
{
    // How "Выбрано 3 из 10" is handled: no row matches the whole text, so fragments are tried.
    // "Выбрано" is replaced, but "из" has two characters, fewer than the four a fragment needs,
    // and stays. " шт." has a row and matches as a whole, yet inside "5 шт." it counts as three
    // characters without its blank and is left alone.
    const std::vector<TrCase> cases = {
        // Russian is the source: nothing changes, whatever the script.
        {"Настройки", "ru", "Настройки"},
        {"Settings 日本語", "ru", "Settings 日本語"},
        {"", "ru", ""},
        {"", "en", ""},
        {"", "hi", ""},
        // A language's own row; every pack holds every row of the English one.
        {"Настройки", "de", "Einstellungen"},
        {"Формула чистой маржи", "de", "Formel der Nettomarge"},
        {"Настройки", "hi", "सेटिंग्स"},
        {"Настройки маркетов", "hi", "मार्केट सेटिंग्स"},
        {"Открыть предложение", "de", "Angebot öffnen"},
        {"Открыть предложение", "hi", "ऑफ़र खोलें"},
        // Codes are trimmed and lower-cased; unknown ones mean Russian.
        {"Настройки", " DE ", "Einstellungen"},
        {"Настройки", "xx", "Настройки"},
        // Short keys translate only whole texts.
        {"из", "en", "of"},
        {"Выбрано 3 из 10", "en", "Selected 3 из 10"},
        {" шт.", "en", " pcs."},
        {"5 шт.", "en", "5 шт."},
        // Texts assembled at run time are translated around their values.
        {"Курс недоступен: timeout", "en", "Rate unavailable: timeout"},
        {"Skinport: провайдер ещё не подключён к сканированию.", "en",
         "Skinport: the provider is not connected to scanning yet."},
        {"Waxpeer: Waxpeer отклонил API-ключ.", "en", "Waxpeer: Waxpeer rejected the API key."},
        // A fragment without a row of its own comes out partly translated.
        {".\nВремя данных Skinstrack: ", "en", ".\nTime данных Skinstrack: "},
        // Fragments are replaced, longest first.
        {"Настройки → Формула чистой маржи", "de", "Einstellungen → Formel der Nettomarge"},
        {"Настройки → Формула чистой маржи", "en", "Settings → Net margin formula"},
        // English comes back unchanged.
        {"Settings", "en", "Settings"},
        {"VINTREL  /  SETTINGS", "en", "VINTREL  /  SETTINGS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr(c.text, c.language), c.expected) << "'" << c.text << "' in '" << c.language << "'";
    }
}

// Passes the rows on in the given order with repeats intact, so merging repeated keys is left to
// TranslationPack and can be tested.
TranslationPack pack(std::vector<std::pair<std::string, std::string>> rows)
{
    return TranslationPack(std::move(rows));
}

TEST(TranslationPack, SubstringRuleOrder)
{
    // Stands in as the English pack, so only the rows of the case can change the text.
    const TranslationPack none;
    struct Case
    {
        const char* what;
        TranslationPack rows;
        std::string text;
        std::string expected;
    };
    // In the first case both keys fit "абвгде" and overlap in "вг". Replacing "абвг" first leaves
    // "Xде", where "вгде" no longer occurs; with the rows swapped the result is "абY". In the last
    // case the repeated "абвг" keeps place one with value "3", giving "3д"; had it moved behind
    // "бвгд", the result would be "а2".
    const std::vector<Case> cases = {
        {"equal lengths: the earlier row wins", pack({{"абвг", "X"}, {"вгде", "Y"}}), "абвгде", "Xде"},
        {"equal lengths, rows swapped", pack({{"вгде", "Y"}, {"абвг", "X"}}), "абвгде", "абY"},
        {"longest key first", pack({{"абвг", "1"}, {"абвгде", "2"}}), "абвгде", "2"},
        {"later keys see earlier replacements", pack({{"абвгд", "ежзи"}, {"ежзи", "Z"}}), "абвгд!", "Z!"},
        {"three characters are too few", pack({{"абв", "x"}}), "абвгд", "абвгд"},
        {"blanks around a key do not count", pack({{" абв ", "x"}}), "й абв й", "й абв й"},
        {"every occurrence, left to right, no overlaps", pack({{"аааа", "X"}}), "аааааааааа", "XXаа"},
        {"a repeated key keeps its first place and its last value", pack({{"абвг", "1"}, {"бвгд", "2"}, {"абвг", "3"}}),
         "абвгд", "3д"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_with(c.text, &c.rows, none), c.expected) << c.what;
    }
}

TEST(TranslationPack, ExactRowsBeforeFragmentsAndTargetBeforeEnglish)
{
    const TranslationPack target = pack({{"абвг", "T"}, {"абвг эюя", "target whole"}});
    const TranslationPack english = pack({{"абвг эюя", "E"}, {"абвг ёжз", "E2"}, {"ъыьэ", "tail"}});
    EXPECT_EQ(translate_with("абвг эюя", &target, english), "target whole");
    // Only the English pack has this whole text, but a whole row there still beats the target's
    // fragment "абвг", which would have given "T ёжз".
    EXPECT_EQ(translate_with("абвг ёжз", &target, english), "E2");
    // With no whole row in either pack, fragments from both are combined: "абвг" from the target,
    // "ъыьэ" from English.
    EXPECT_EQ(translate_with("абвг ъыьэ", &target, english), "T tail");
    // A null target means English alone, and that pack has no row for "абвг", so the word stays.
    EXPECT_EQ(translate_with("абвг ъыьэ", nullptr, english), "абвг tail");

    TranslationPack grown = pack({{"абвг", "1"}, {"бвгд", "2"}});
    // An existing key gets its new value in place, while a new key adds a row; hence three rows,
    // with "3" still in the first.
    grown.set("абвг", "3");
    grown.set("вгдеж", "4");
    ASSERT_EQ(grown.rows().size(), 3U);
    EXPECT_EQ(grown.rows()[0].second, "3");
    // The key added last is the longest, so it must be tried first: "вгдеж" turns the text into
    // "аб4", and neither "абвг" nor "бвгд" fits any more.
    EXPECT_EQ(translate_with("абвгдеж", &grown, TranslationPack()), "аб4");
}

// Returns a set, so a translation may put its placeholders in another order: "{a} {b}" and "{b}
// {a}" compare equal. Names can't start with a digit, so "{0}" isn't recognised.
std::set<std::string> placeholders(const std::string& text)
{
    static const std::regex name(R"(\{[A-Za-z_][A-Za-z0-9_]*\})");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// A text of blanks alone comes back whole, since a failed search gives npos and substr(0, npos)
// takes everything. The result points into the argument, which must outlive it.
std::string_view leading_blanks(std::string_view text)
{
    return text.substr(0, text.find_first_not_of(" \t\n"));
}

std::string_view trailing_blanks(std::string_view text)
{
    const auto last = text.find_last_not_of(" \t\n");
    return last == std::string_view::npos ? text : text.substr(last + 1);
}

bool has_cyrillic(std::string_view text)
{
    // Cyrillic letters are U+0400..U+04FF: lead bytes 0xD0..0xD3.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, these bytes are negative and would fail the comparison without the
        // cast. Continuation bytes, 0x80..0xBF, lie outside the range, so they can't be mistaken
        // for a Cyrillic lead byte.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xD0 && byte <= 0xD3;
    });
}

TEST(Catalogue, EveryPackParsesInOrderWithoutRepeatedKeys)
{
    std::set<std::string_view> embedded;
    for (const auto& [code, json_text] : embedded_translation_files()) {
        embedded.insert(code);
        std::vector<std::string> keys;
        std::set<std::string> seen;
        // Repeated keys are caught while parsing, because the finished object holds each key once.
        // The ordered variant keeps the file's order, which the comparison by index below relies
        // on.
        const auto document = nlohmann::ordered_json::parse(
            json_text, [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& value) {
                if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key) {
                    const auto key = value.get<std::string>();
                    EXPECT_TRUE(seen.insert(key).second) << code << ": key repeated: " << key;
                }
                // Returning true keeps the value in the document; the callback only watches.
                return true;
            });
        ASSERT_TRUE(document.is_object()) << code;
        for (const auto& [key, value] : document.items()) {
            EXPECT_TRUE(value.is_string()) << code << ": " << key;
            keys.push_back(key);
        }
        const TranslationPack* loaded = translation_pack(code);
        ASSERT_NE(loaded, nullptr) << code;
        // The loaded pack may hold more rows than its file, but the file's rows must come first
        // and in order. The assertion also keeps the indexing below within bounds.
        ASSERT_GE(loaded->rows().size(), keys.size()) << code;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(loaded->rows()[i].first, keys[i]) << code << " row " << i;
        }
    }
    // Every language but Russian has a pack, each with the open-listing row.
    EXPECT_EQ(translation_pack("ru"), nullptr);
    for (const auto& [code, text] : OPEN_LISTING_TRANSLATIONS) {
        EXPECT_TRUE(embedded.count(code)) << code;
        EXPECT_EQ(tr(OPEN_LISTING_TEXT, code), text);
    }
    // With each code of the table already found among the files, equal sizes rule out a file whose
    // language has no open-listing text.
    EXPECT_EQ(embedded.size(), OPEN_LISTING_TRANSLATIONS.size());
}

// Every language with a pack of its own: all but Russian, the source.
std::vector<std::string> translated_languages()
{
    // The codes come from the open-listing table, which the test above compares with the embedded
    // files. English is a translation here like the others.
    std::vector<std::string> codes;
    for (const auto& [code, text] : OPEN_LISTING_TRANSLATIONS) {
        codes.emplace_back(code);
    }
    return codes;
}

// The rows of the packs that break one rule: a failure per language, naming its first
// few offending rows and how many there are in all.
class Offences
{
public:
    // The entry for a language appears with its first offence, so a language without any causes no
    // failure.
    void add(const std::string& code, std::string row) { m_rows[code].push_back(std::move(row)); }

    // Must be called once the rows are collected; offences that are only added fail nothing. With
    // 12 bad rows the message gives the count 12 and lists five.
    void report() const
    {
        constexpr std::size_t SHOWN = 5;
        for (const auto& [code, rows] : m_rows) {
            std::string first;
            for (std::size_t i = 0; i < std::min(rows.size(), SHOWN); ++i) {
                first += "\n    " + rows[i];
            }
            ADD_FAILURE() << code << ": " << rows.size() << " rows" << (rows.size() > SHOWN ? ", the first:" : ":")
                          << first;
        }
    }

private:
    std::map<std::string, std::vector<std::string>> m_rows;
};

// Calls `check(code, key, value, english)` for every row of every translated pack;
// `english` is the English row of the key, or null.
template <typename Check>
void for_each_row(const Check& check)
{
    const TranslationPack* english = translation_pack("en");
    ASSERT_NE(english, nullptr);
    for (const auto& code : translated_languages()) {
        const TranslationPack* pack = translation_pack(code);
        ASSERT_NE(pack, nullptr) << code;
        for (const auto& [key, value] : pack->rows()) {
            check(code, key, value, english->find(key));
        }
    }
}

std::string quoted(const std::string& key, const std::string& value)
{
    return "\"" + key + "\" -> \"" + value + "\"";
}

TEST(Catalogue, EveryPackTranslatesEveryEnglishKey)
{
    const TranslationPack* english = translation_pack("en");
    ASSERT_NE(english, nullptr);
    Offences missing;
    for (const auto& code : translated_languages()) {
        const TranslationPack* pack = translation_pack(code);
        ASSERT_NE(pack, nullptr) << code;
        // Goes through the English rows, so it finds keys a pack lacks. The opposite case, a key
        // English lacks, is caught by the next test.
        for (const auto& [key, value] : english->rows()) {
            if (pack->find(key) == nullptr) {
                missing.add(code, "no row for \"" + key + "\"");
            }
        }
    }
    missing.report();
}

TEST(Catalogue, EveryRowKeepsItsKeysPlaceholdersBlanksAndLineBreaks)
{
    Offences broken;
    // The rules form one chain, so a row is listed once, under the first rule it breaks. Line
    // breaks are compared by number, not by position.
    for_each_row([&](const std::string& code, const std::string& key, const std::string& value, const std::string* en) {
        if (value.empty()) {
            broken.add(code, "empty: \"" + key + "\"");
        } else if (placeholders(key) != placeholders(value)) {
            broken.add(code, "placeholders differ: " + quoted(key, value));
        } else if (leading_blanks(key) != leading_blanks(value) || trailing_blanks(key) != trailing_blanks(value)) {
            broken.add(code, "blanks around the text differ: " + quoted(key, value));
        } else if (std::count(key.begin(), key.end(), '\n') != std::count(value.begin(), value.end(), '\n')) {
            broken.add(code, "line breaks differ: " + quoted(key, value));
        } else if (en == nullptr) {
            broken.add(code, "no English row: \"" + key + "\"");
        }
    });
    broken.report();
}

// Names that stay as they are in every language: markets, services, brands, the
// currency codes and a few abbreviations every trader reads as they are.
bool only_untranslated_names(std::string english)
{
    static const std::vector<std::string> names = {
        "Market CSGO", "Market.CSGO", "White.Market", "WhiteMarket", "Skinport", "CSFloat", "DMarket",
        "Waxpeer",     "ShadowPay",   "SkinBaron",    "SkinsTrack",  "Skinstrack", "StatTrak™", "Steam",
        "SIH",         "Vintrel",     "VINTREL",      "CS2",         "ROI",        "API",       "LIVE",
        "EUR",         "USD",         "UAH",          "RUB",         "ECB",        "Coinbase",  "JSON"};
    for (const auto& name : names) {
        // The search goes on from the same position, as the text after the erased name has moved
        // there.
        for (auto at = english.find(name); at != std::string::npos; at = english.find(name, at)) {
            english.erase(at, name.size());
        }
    }
    // The cast is required: std::isalpha is undefined for negative values, which bytes of UTF-8
    // text are where char is signed.
    return std::none_of(english.begin(), english.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

TEST(Catalogue, NoRowIsLeftInEnglish)
{
    // Words a language writes as English does.
    const std::set<std::pair<std::string, std::string>> same_word = {
        {"id", "Item"}, {"nl", "Item"}, {"pt", "Item"}, {"it", "Formula"}};
    Offences english_left;
    for_each_row([&](const std::string& code, const std::string& key, const std::string& value, const std::string* en) {
        // A value equal to the English one is an offence unless it consists of names or is listed
        // for that very language: "Item" is accepted in Dutch but not in German. Keys without an
        // English row are left to the test of row contents.
        if (code != "en" && en != nullptr && value == *en && !only_untranslated_names(*en)
            && same_word.count({code, value}) == 0) {
            english_left.add(code, quoted(key, value));
        }
    });
    english_left.report();
}

TEST(Catalogue, PacksKeepTheEnglishPacksOrder)
{
    const TranslationPack* english = translation_pack("en");
    ASSERT_NE(english, nullptr);
    std::map<std::string_view, std::size_t> place;
    for (const auto& [key, value] : english->rows()) {
        // The size is read before the insertion, so the rows are numbered 0, 1, 2 and so on.
        place.emplace(key, place.size());
    }
    Offences out_of_order;
    for (const auto& code : translated_languages()) {
        std::size_t last = 0;
        const std::string* last_key = nullptr;
        for (const auto& [key, value] : translation_pack(code)->rows()) {
            const auto found = place.find(key);
            if (found == place.end()) {
                // A key unknown to English has no place to compare and doesn't affect the check of
                // its neighbours.
                continue;
            }
            // Compares with the previous known row, not with the highest place so far. For places
            // 0, 5, 2, 3 only the 2 is reported, so one misplaced row doesn't drag all later ones
            // along.
            if (last_key != nullptr && found->second < last) {
                out_of_order.add(code, "\"" + key + "\" after \"" + *last_key + "\"");
            }
            last = found->second;
            last_key = &key;
        }
    }
    out_of_order.report();
}

TEST(Catalogue, EnglishRowsAreEnglish)
{
    const TranslationPack* english = translation_pack("en");
    ASSERT_NE(english, nullptr);
    Offences odd;
    for (const auto& [key, value] : english->rows()) {
        // These two keys contain no Russian by design of the catalogue and would break the first
        // rule below.
        if (key == "Steam/reference" || key == "VINTREL  /  SETTINGS") {
            continue;
        }
        if (!has_cyrillic(key)) {
            odd.add("en", "key without Russian: \"" + key + "\"");
        } else if (has_cyrillic(value)) {
            odd.add("en", "Russian left: " + quoted(key, value));
        }
    }
    odd.report();
}

TEST(Catalogue, EveryPackHasItsRows)
{
    // A key removed from all packs at once, English included, would pass the comparisons between
    // packs. These fixed lists notice it.
    const std::vector<std::string> core = {
        "Настройки",
        "Язык",
        "Язык интерфейса",
        "Сохранить",
        "Отмена",
        "Включено маркетов",
        "Категорий",
        "Источник цены",
        "Найдено сделок",
        "Мин. доходность (ROI):",
        "Макс. цена покупки:",
        "Кейсов в партии:",
        "Бюджет партии:",
        "Сканировать рынок",
        "Открыть в Steam",
        "Предмет",
        "Площадка",
        "Чистая прибыль",
        "Открыть предложение",
    };
    const std::vector<std::string> scan = {"ПАРАМЕТРЫ СКАНИРОВАНИЯ",
                                           "Автообновление",
                                           "Только полная партия",
                                           "РЕЗУЛЬТАТЫ СКАНИРОВАНИЯ",
                                           "Партия",
                                           "Ср. покупка",
                                           "Вложение",
                                           "Данные / наличие",
                                           "Время"};
    const std::vector<std::string> tabs = {"Настройки маркетов", "Фильтр предметов", "Партия кейсов", "Формула"};
    const std::vector<std::string> language = {"Выберите язык программы:", "Без лимита", "Комиссия Steam"};
    const std::vector<std::string> batch
        = {"Желаемое количество:", "Максимальный бюджет партии:", "Продажа на маркете", "Вывод средств с маркета"};
    const std::vector<std::string> ukrainian = {"Язык сохранён",
                                                "Перезапустите программу, чтобы применить новый язык ко всем окнам.",
                                                "Показывать только полностью доступные партии",
                                                "Поиск кейса...",
                                                "Выбрать все",
                                                "Снять все",
                                                "Только выбранные",
                                                "Без цены",
                                                "Убрать без цен",
                                                "Выбрать кейсы",
                                                "ручные цены",
                                                "с ценой",
                                                "Цена не указана",
                                                "Выбрано",
                                                "из",
                                                "без цены",
                                                "режим",
                                                "Маркеты",
                                                "Предметы",
                                                "Кейсы",
                                                "Скины",
                                                "Агенты"};
    // The groups go from wide to narrow: the core keys are asked of 28 languages, which are the 30
    // options without "auto" and "ru", and the longest list of English and Ukrainian alone.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> wanted = {
        {{"en", "uk", "pl", "de", "fr", "es", "pt", "tr", "zh", "ja", "ko", "it", "nl", "cs",
          "sk", "hu", "ro", "bg", "el", "sv", "fi", "da", "no", "vi", "id", "th", "ar", "hi"},
         core},
        {{"en", "uk", "pl", "de", "fr", "es", "pt", "tr", "zh", "ja", "ko", "it", "nl", "cs"}, scan},
        {{"en", "uk", "pl", "de", "fr", "es", "pt", "tr", "zh", "ja", "ko", "it"}, tabs},
        {{"en", "uk", "pl", "de", "fr", "es", "pt", "tr", "zh", "ja", "ko"}, language},
        {{"en", "uk", "pl", "de"}, {"Расчёт партии кейсов"}},
        {{"en", "uk", "pl"}, batch},
        {{"en", "uk"}, ukrainian},
    };
    for (const auto& [codes, keys] : wanted) {
        for (const auto& code : codes) {
            const TranslationPack* rows = translation_pack(code);
            ASSERT_NE(rows, nullptr) << code;
            for (const auto& key : keys) {
                // Asks for the row itself. Going through tr() could hide a gap, since a text
                // without a row may still be put together from fragments.
                EXPECT_NE(rows->find(key), nullptr) << code << " lacks " << key;
            }
        }
    }
}

} // namespace
} // namespace vintrel
