#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel {

// One entry of the language selector: the code stored in the settings and the
// language's name written in that language.
struct LanguageOption
{
    std::string_view code;
    std::string_view display_name;
};

// The language selector's entries in display order; "auto" follows the system locale.
inline constexpr std::array<LanguageOption, 30> LANGUAGE_OPTIONS {{
    {"auto", "Автоматически (система)"},
    {"ru", "Русский"},
    {"en", "English"},
    {"uk", "Українська"},
    {"pl", "Polski"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt", "Português"},
    {"tr", "Türkçe"},
    {"zh", "简体中文"},
    {"ja", "日本語"},
    {"ko", "한국어"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"cs", "Čeština"},
    {"sk", "Slovenčina"},
    {"hu", "Magyar"},
    {"ro", "Română"},
    {"bg", "Български"},
    {"el", "Ελληνικά"},
    {"sv", "Svenska"},
    {"fi", "Suomi"},
    {"da", "Dansk"},
    {"no", "Norsk"},
    {"vi", "Tiếng Việt"},
    {"id", "Bahasa Indonesia"},
    {"th", "ไทย"},
    {"ar", "العربية"},
    {"hi", "हिन्दी"},
}};

// Every code the settings accept for `language`, "auto" included, in selector order.
inline constexpr std::array<std::string_view, 30> SUPPORTED_LANGUAGE_CODES = [] {
    std::array<std::string_view, 30> codes {};
    for (std::size_t i = 0; i < LANGUAGE_OPTIONS.size(); ++i) {
        codes[i] = LANGUAGE_OPTIONS[i].code;
    }
    return codes;
}();

inline constexpr std::string_view DEFAULT_LANGUAGE = "ru";
inline constexpr std::string_view AUTO_LANGUAGE = "auto";
// The language every other translation falls back to.
inline constexpr std::string_view FALLBACK_LANGUAGE = "en";

// The main window's button that opens a found offer: the one row every language has,
// whatever its pack holds.
inline constexpr std::string_view OPEN_LISTING_TEXT = "Открыть предложение";
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 28> OPEN_LISTING_TRANSLATIONS {{
    {"en", "Open listing"},      {"uk", "Відкрити пропозицію"},
    {"pl", "Otwórz ofertę"},     {"de", "Angebot öffnen"},
    {"fr", "Ouvrir l’offre"},    {"es", "Abrir oferta"},
    {"pt", "Abrir oferta"},      {"tr", "Teklifi aç"},
    {"zh", "打开报价"},          {"ja", "オファーを開く"},
    {"ko", "제안 열기"},         {"it", "Apri offerta"},
    {"nl", "Aanbieding openen"}, {"cs", "Otevřít nabídku"},
    {"sk", "Otvoriť ponuku"},    {"hu", "Ajánlat megnyitása"},
    {"ro", "Deschide oferta"},   {"bg", "Отвори офертата"},
    {"el", "Άνοιγμα προσφοράς"}, {"sv", "Öppna erbjudande"},
    {"fi", "Avaa tarjous"},      {"da", "Åbn tilbud"},
    {"no", "Åpne tilbud"},       {"vi", "Mở ưu đãi"},
    {"id", "Buka penawaran"},    {"th", "เปิดข้อเสนอ"},
    {"ar", "فتح العرض"},         {"hi", "ऑफ़र खोलें"},
}};

bool is_supported_language_code(std::string_view code);

// The user's locale as "language_TERRITORY" ("pt_BR"): the first non-empty one of
// LC_ALL, LC_MESSAGES and LANG with the code set and modifier ("pt_BR.UTF-8@euro")
// cut off. Empty when none is set, and for the "C" and "POSIX" locales, which name no
// language.
std::string system_locale_name();

// The language a code stands for: trimmed and lower-cased, empty reads as "ru", an
// unknown code as "ru". "auto" takes the language part of the system locale when that
// is a supported language and "en" otherwise, so the result is never "auto". The
// view refers to static storage.
std::string_view resolve_language(std::string_view code);

// Makes the language `code` resolves to the active one for the whole process and
// returns it.
std::string_view set_language(std::string_view code);

// The active language: "ru" until `set_language` is called; never "auto".
std::string_view current_language();

// `text` in `language` (resolved first), or in the active language when none is given.
// Russian and the empty text come back unchanged. A text with a row of its own in the
// language's pack, or else in the English pack, takes that row; any other text has the
// keys of both packs that occur in it replaced, longest first, so texts assembled from
// fixed fragments and numbers come out translated around the numbers. Keys shorter
// than four characters (blanks aside) translate only as whole texts.
std::string tr(std::string_view text, std::optional<std::string_view> language = std::nullopt);

// The name of the language in itself, or the code when it is none of the selector's.
std::string language_display_name(std::string_view code);

// One language's rows, Russian source text to translation, in the order they were
// added; that order decides between keys of equal length in the substring rule.
class TranslationPack
{
public:
    TranslationPack() = default;
    explicit TranslationPack(std::vector<std::pair<std::string, std::string>> rows);

    // Adds a row at the end, or gives an existing key its new value in its place.
    void set(std::string key, std::string value);

    const std::vector<std::pair<std::string, std::string>>& rows() const { return m_rows; }
    const std::string* find(std::string_view key) const;

    // Replaces, in `text`, every key that the substring rule allows.
    void replace_fragments(std::string& text) const;

private:
    void rebuild_order();

    std::vector<std::pair<std::string, std::string>> m_rows;
    std::map<std::string, std::size_t, std::less<>> m_index;
    // Rows whose key may replace a part of a text: longest key first, ties in row order.
    std::vector<std::size_t> m_fragment_order;
};

// The translation rule over given packs: `target` may be null (a language without a
// pack), `english` is the fallback.
std::string translate_with(std::string_view text, const TranslationPack* target, const TranslationPack& english);

// The pack of a language of the catalogue, or null when it has none (Russian).
const TranslationPack* translation_pack(std::string_view code);

// The packs as the program carries them: language code and the JSON text of its file,
// in the order the catalogue is assembled.
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_translation_files();

} // namespace vintrel
