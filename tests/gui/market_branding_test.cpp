/*
 * Checks how market names lead to logo files and icons: each default market must have a visible
 * logo in the assets folder, and other names or absent files must give an empty result.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPixmap>

#include "gui/gui_harness.h"
#include "shell/branding.h"
#include "shell/config.h"
#include "ui/market_branding.h"

namespace fs = std::filesystem;

namespace vintrel {
namespace {

// The share of a picture's pixels that are not transparent.
double covered_share(const QImage& image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Half-transparent edge pixels count as full ones.
            covered += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return static_cast<double>(covered) / (image.width() * image.height());
}

TEST(MarketBrandingTest, EveryMarketHasALogoThatDrawsAtTheSizeOfTheFiltersLine)
{
    for (const auto& market : DEFAULT_MARKETS) {
        SCOPED_TRACE(std::string(market));
        const auto path = market_logo_path(market);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->parent_path(), assets_dir());
        const QImage small = market_logo_icon(market).pixmap(17, 17).toImage();
        ASSERT_FALSE(small.isNull());
        // At 17 x 17 this asks for at least 174 of the 289 pixels, so a logo drawn as a thin speck
        // fails although its pixmap is not null.
        EXPECT_GT(covered_share(small), 0.6) << "the logo is nearly empty at 17 x 17";
    }
}

TEST(MarketBrandingTest, UnknownNamesAndMissingFilesGiveNoLogo)
{
    // Wrong case and a trailing space are refused, so names must match exactly.
    for (const char* name : {"skinport", "Steam", "", "Skinport "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(market_logo_path(name), std::nullopt);
        EXPECT_TRUE(market_logo_icon(name).isNull());
    }

    const test::TempDataDir temp;
    // The name is a known one, so the empty result comes from the folder, which does not hold the
    // file yet.
    EXPECT_EQ(market_logo_path("Waxpeer", temp.root()), std::nullopt);
    // Looked up at every call: a file added later is found.
    std::ofstream(temp.root() / "waxpeer-logo.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    // The temporary stream closes at the end of its own statement, so the file is complete when
    // this lookup runs.
    EXPECT_EQ(market_logo_path("Waxpeer", temp.root()), temp.root() / "waxpeer-logo.svg");
    // A folder of that name is no logo.
    fs::create_directories(temp.root() / "skinport-logo.png");
    EXPECT_EQ(market_logo_path("Skinport", temp.root()), std::nullopt);
}

} // namespace
} // namespace vintrel
