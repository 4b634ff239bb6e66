/*
 * Runs normalize_theme over a table of stored texts and checks that each one ends up as one of
 * three theme ids.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/interface_options.h"

namespace vintrel {
namespace {

TEST(NormalizeTheme, IdsLegacyIdsAndAnythingElse)
{
    // Case and outer whitespace don't matter, so " VINTREL_WHITE\n" gives the white theme, while
    // unknown or empty text gives the default.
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
