#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/interface_options.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

TEST(LanguageOptions, ThirtyUniqueCodesInSelectorOrder)
{
    std::set<std::string_view> codes;
    for (const auto& option : LANGUAGE_OPTIONS) {
        codes.insert(option.code);
        EXPECT_FALSE(option.display_name.empty()) << option.code;
    }
    EXPECT_EQ(codes.size(), 30U);
    EXPECT_EQ(LANGUAGE_OPTIONS.front().code, "auto");
    EXPECT_EQ(LANGUAGE_OPTIONS.front().display_name, "Автоматически (система)");
    EXPECT_EQ(LANGUAGE_OPTIONS[1].code, "ru");
    EXPECT_EQ(LANGUAGE_OPTIONS[28].display_name, "العربية");
    EXPECT_EQ(LANGUAGE_OPTIONS.back().code, "hi");
    for (std::size_t i = 0; i < LANGUAGE_OPTIONS.size(); ++i) {
        EXPECT_EQ(SUPPORTED_LANGUAGE_CODES[i], LANGUAGE_OPTIONS[i].code);
    }
    EXPECT_TRUE(is_supported_language_code("auto"));
    EXPECT_FALSE(is_supported_language_code("RU"));
    EXPECT_EQ(DEFAULT_LANGUAGE, "ru");
}

// The locale variables as a test sets them; each unset unless given.
struct Locale
{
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

TEST(ResolveLanguage, CodesAndTheSystemLocale)
{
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
        {"auto", {"de_DE@euro", {}, {}}, "de"},
        {"auto", {"zh-Hans", {}, {}}, "zh"},
        {"auto", {"auto", {}, {}}, "en"},
        {"auto", {"", "fr_FR.UTF-8", "de_DE.UTF-8"}, "fr"},
        {"auto", {{}, {}, "uk_UA.UTF-8"}, "uk"},
        {"auto", {"ja_JP", "fr_FR", "de_DE"}, "ja"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv all("LC_ALL", c.locale.lc_all);
        test::ScopedEnv messages("LC_MESSAGES", c.locale.lc_messages);
        test::ScopedEnv lang("LANG", c.locale.lang);
        EXPECT_EQ(resolve_language(c.code), c.expected) << "'" << c.code << "' in " << c.locale.lc_all.value_or("-");
    }
}

TEST(ResolveLanguage, LocaleNameDropsCodeSetAndModifier)
{
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", "sr_RS.UTF-8@latin");
    test::ScopedEnv lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(system_locale_name(), "sr_RS");
}

TEST(NormalizeTheme, IdsLegacyIdsAndAnythingElse)
{
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {" Dark ", DARK_THEME},       {"vintra_dark", DEFAULT_THEME},    {"light", WHITE_THEME},
        {"WHITE", WHITE_THEME},       {"vintrel", DEFAULT_THEME},        {"default", DEFAULT_THEME},
        {"vintrel_dark", DARK_THEME}, {" VINTREL_WHITE\n", WHITE_THEME}, {"", DEFAULT_THEME},
        {"solarized", DEFAULT_THEME},
    };
    for (const auto& [value, theme] : cases) {
        EXPECT_EQ(normalize_theme(value), theme) << value;
    }
    EXPECT_EQ(SUPPORTED_THEMES.size(), 3U);
    EXPECT_EQ(THEME_OPTIONS[1].second, "Vintrel Dark");
}

} // namespace
} // namespace vintrel
