/*
 * Translates Russian source texts through per-language packs and keeps the active language for the
 * whole process. The packs are built once, on the first translation that needs them, from the
 * embedded JSON files plus the fixed button texts, and are only read afterwards. A text is first
 * looked up whole, in the target pack and then in the English one; failing both, the known
 * fragments inside it are replaced, again target before English. Language codes pass through
 * resolve_language() before they become active or choose a pack, so the rest works with supported
 * codes.
 */
#include "shell/i18n.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/text.h"

namespace vintrel {

namespace {

std::optional<std::string> env_value(const char* name)
{
    if (const char* value = std::getenv(name); value && *value) {
        return std::string(value);
    }
    return std::nullopt;
}

// Returns the view from the table rather than the argument, so the result stays valid after the
// caller's string is gone.
std::optional<std::string_view> known_code(std::string_view candidate)
{
    for (const auto supported : SUPPORTED_LANGUAGE_CODES) {
        if (supported == candidate) {
            return supported;
        }
    }
    return std::nullopt;
}

// Length in characters of well-formed UTF-8: every byte that does not continue a sequence.
std::size_t character_count(std::string_view text)
{
    // "é" is the bytes 0xC3 0xA9: the first masks to 0xC0 and counts, the second masks to 0x80 and
    // does not, giving 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keys this short ("из", "нет", " шт.") would tear words apart inside longer texts.
constexpr std::size_t MIN_FRAGMENT_LENGTH = 4;

struct Catalogue
{
    std::map<std::string, TranslationPack, std::less<>> packs;
};

TranslationPack parse_pack(std::string_view code, std::string_view json_text)
{
    // With exceptions off, malformed text yields a discarded value that is not an object, so it
    // takes the branch below. The ordered variant keeps the keys in file order, which later
    // decides between fragments of equal length.
    const auto document = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (!document.is_object()) {
        // The build checks every file, so this only shows after a broken build step;
        // the language then falls back to English instead of stopping the start.
        std::cerr << "Translations for " << code << " are not a JSON object and were skipped.\n";
        return {};
    }
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(document.size());
    for (const auto& [key, value] : document.items()) {
        if (value.is_string()) {
            rows.emplace_back(key, value.get<std::string>());
        }
    }
    return TranslationPack(std::move(rows));
}

const Catalogue& catalogue()
{
    static Catalogue built;
    static std::once_flag once;
    // After this call the packs never change, so threads read them without a lock and pointers to
    // them stay valid.
    std::call_once(once, [] {
        for (const auto& [code, json_text] : embedded_translation_files()) {
            // A second file for the same code replaces the whole earlier pack instead of merging
            // with it.
            built.packs.insert_or_assign(std::string(code), parse_pack(code, json_text));
        }
        for (const auto& [code, text] : OPEN_LISTING_TRANSLATIONS) {
            // An existing pack is left as it is and a missing one is created empty, so each
            // language in the button table ends up with a pack. The button text set next wins over
            // a row of the same key from the file.
            const auto pack = built.packs.try_emplace(std::string(code)).first;
            pack->second.set(std::string(OPEN_LISTING_TEXT), std::string(text));
        }
    });
    return built;
}

// An unknown code would give the array's size, one past the last valid index, so callers must pass
// a supported code.
std::size_t index_of_code(std::string_view code)
{
    return static_cast<std::size_t>(std::find(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(), code)
                                    - SUPPORTED_LANGUAGE_CODES.begin());
}

// The active language as its place in the selector, so that reading it from any thread is safe.
std::atomic<std::size_t> g_active_language {index_of_code(DEFAULT_LANGUAGE)};

} // namespace

bool is_supported_language_code(std::string_view code)
{
    return known_code(code).has_value();
}

std::string system_locale_name()
{
    // POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env_value(name)) {
            std::string locale = value->substr(0, value->find_first_of(".@"));
            // The first non-empty variable decides alone: LC_ALL=C gives an empty name even when
            // LANG names a language.
            return locale == "C" || locale == "POSIX" ? std::string() : locale;
        }
    }
    return {};
}

std::string_view resolve_language(std::string_view code)
{
    const std::string wanted = ascii_lower(trim_white_space(code.empty() ? DEFAULT_LANGUAGE : code));
    if (wanted != AUTO_LANGUAGE) {
        return known_code(wanted).value_or(DEFAULT_LANGUAGE);
    }
    std::string language = ascii_lower(system_locale_name());
    // "pt_br" and "pt-br" both become "pt"; without a separator the whole name is kept.
    language = language.substr(0, language.find('_'));
    language = language.substr(0, language.find('-'));
    // A locale literally named "auto" must not make "auto" an active language.
    if (language == AUTO_LANGUAGE) {
        return FALLBACK_LANGUAGE;
    }
    return known_code(language).value_or(FALLBACK_LANGUAGE);
}

std::string_view set_language(std::string_view code)
{
    const std::string_view language = resolve_language(code);
    // The index is in range because resolve_language() returns only codes from the table.
    g_active_language.store(index_of_code(language));
    return language;
}

std::string_view current_language()
{
    return SUPPORTED_LANGUAGE_CODES[g_active_language.load()];
}

std::string language_display_name(std::string_view code)
{
    for (const auto& option : LANGUAGE_OPTIONS) {
        if (option.code == code) {
            return std::string(option.display_name);
        }
    }
    return std::string(code);
}

TranslationPack::TranslationPack(std::vector<std::pair<std::string, std::string>> rows)
{
    m_rows.reserve(rows.size());
    for (auto& [key, value] : rows) {
        // A repeated key keeps its first place and takes the later value.
        if (const auto found = m_index.find(key); found != m_index.end()) {
            m_rows[found->second].second = std::move(value);
            continue;
        }
        // The index takes its copy of the key before the next line moves the key into the row.
        m_index.emplace(key, m_rows.size());
        m_rows.emplace_back(std::move(key), std::move(value));
    }
    // The order is built once after all rows are in, where adding them through set() would sort
    // again for each new key.
    rebuild_order();
}

void TranslationPack::set(std::string key, std::string value)
{
    if (const auto found = m_index.find(key); found != m_index.end()) {
        // The fragment order depends on keys alone, so a new value needs no rebuild.
        m_rows[found->second].second = std::move(value);
        return;
    }
    m_index.emplace(key, m_rows.size());
    m_rows.emplace_back(std::move(key), std::move(value));
    rebuild_order();
}

const std::string* TranslationPack::find(std::string_view key) const
{
    const auto found = m_index.find(key);
    // The pointer refers into the row vector and is good only until a row is added or changed.
    return found == m_index.end() ? nullptr : &m_rows[found->second].second;
}

void TranslationPack::rebuild_order()
{
    m_fragment_order.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Blanks around a key do not count towards the minimum: " шт." has four characters but
        // only three after trimming, so it is left out.
        if (character_count(trim_white_space(m_rows[i].first)) >= MIN_FRAGMENT_LENGTH) {
            m_fragment_order.push_back(i);
        }
    }
    // Longest first keeps a phrase whole: "Цена продажи" is replaced before "Цена" could break it
    // up. The stable sort leaves keys of equal length in row order.
    std::stable_sort(m_fragment_order.begin(), m_fragment_order.end(), [this](std::size_t a, std::size_t b) {
        return character_count(m_rows[a].first) > character_count(m_rows[b].first);
    });
}

void TranslationPack::replace_fragments(std::string& text) const
{
    for (const std::size_t row : m_fragment_order) {
        const auto& [key, value] = m_rows[row];
        std::size_t pos = text.find(key);
        if (pos == std::string::npos) {
            continue;
        }
        std::string replaced;
        replaced.reserve(text.size());
        std::size_t copied = 0;
        while (pos != std::string::npos) {
            replaced.append(text, copied, pos - copied).append(value);
            // The search goes on in the old text behind the replaced key, so a translation that
            // contains its own key is not replaced again in this pass. Keys here are never empty,
            // which guarantees that the loop moves forward. Shorter keys later in the order do see
            // the text already changed.
            copied = pos + key.size();
            pos = text.find(key, copied);
        }
        replaced.append(text, copied, std::string::npos);
        text = std::move(replaced);
    }
}

std::string translate_with(std::string_view text, const TranslationPack* target, const TranslationPack& english)
{
    if (target) {
        if (const std::string* value = target->find(text)) {
            return *value;
        }
    }
    // A whole English row is preferred to piecing the text together from target fragments, so a
    // text known only to the English pack comes out fully in English.
    if (const std::string* value = english.find(text)) {
        return *value;
    }
    std::string result(text);
    if (target) {
        target->replace_fragments(result);
    }
    // The English pass works on what the target pass left, filling in fragments for which the
    // target has no key.
    english.replace_fragments(result);
    return result;
}

const TranslationPack* translation_pack(std::string_view code)
{
    const auto& packs = catalogue().packs;
    const auto found = packs.find(code);
    return found == packs.end() ? nullptr : &found->second;
}

std::string tr(std::string_view text, std::optional<std::string_view> language)
{
    const std::string_view target = language ? resolve_language(*language) : current_language();
    if (target == DEFAULT_LANGUAGE || text.empty()) {
        return std::string(text);
    }
    // Stands in when there is no English pack, because translate_with() takes that pack by
    // reference and cannot be given null.
    static const TranslationPack no_rows;
    const TranslationPack* english = translation_pack(FALLBACK_LANGUAGE);
    return translate_with(text, translation_pack(target), english ? *english : no_rows);
}

} // namespace vintrel
