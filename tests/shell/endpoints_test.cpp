/*
 * Checks how a service id becomes a base address through three layers: built-in defaults, a JSON
 * file named by VINTREL_ENDPOINTS, and overrides set in code, where a later layer wins over an
 * earlier one. That state belongs to the process, so the fixture starts with the variable unset
 * and resets the state around each test. A test that changes files resets between the last lookup
 * in one and the first in the next.
 */
#include <filesystem>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string fixture_path(const std::string& name)
{
    return test::fixture_file("net/" + name).string();
}

int line_count(const std::string& text)
{
    // Text after the last newline is not counted: "a\nb" gives 1.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class EndpointsTest : public ::testing::Test
{
protected:
    void SetUp() override { Endpoints::reset(); }
    // Runs even when an assertion ends the test early, so an override or a loaded file can't leak
    // into the next test.
    void TearDown() override { Endpoints::reset(); }

    test::ScopedEnv m_env {"VINTREL_ENDPOINTS", std::nullopt};
};

TEST_F(EndpointsTest, DefaultsAreTheProductionAddresses)
{
    // A vector, not a map: the order is compared with service_ids() below, so a new service must
    // take the same place in both.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"market_csgo_api", "https://market.csgo.com"},
        {"skinport_api", "https://api.skinport.com"},
        {"csfloat_api", "https://csfloat.com"},
        {"dmarket_api", "https://api.dmarket.com"},
        {"skinbaron_api", "https://api.skinbaron.de"},
        {"waxpeer_api", "https://api.waxpeer.com"},
        {"white_market_api", "https://s3.white.market/export"},
        {"shadowpay_api", "https://api.shadowpay.com"},
        {"sih_api", "https://api.sih.market"},
        {"skinstrack_api", "https://api.skinstrack.com"},
        {"steam_community", "https://steamcommunity.com"},
        {"ecb", "https://www.ecb.europa.eu"},
        {"coinbase", "https://api.coinbase.com"},
        {"skinport_web", "https://skinport.com"},
        {"csfloat_web", "https://csfloat.com"},
        {"market_csgo_web", "https://market.csgo.com"},
        {"dmarket_web", "https://dmarket.com"},
        {"waxpeer_web", "https://waxpeer.com"},
        {"white_market_web", "https://white.market"},
        {"shadowpay_web", "https://shadowpay.com"},
        {"skinbaron_web", "https://skinbaron.de"},
        {"sih_web", "https://sih.market"},
        {"web_search", "https://www.google.com"},
        {"steam_images", "https://community.akamai.steamstatic.com"},
        {"cstrike_images", "https://cdn.cstrike.app"},
    };
    std::vector<std::string> ids;
    for (const auto& [id, base] : expected) {
        // The message names the id because an address alone can be ambiguous: csfloat_api and
        // csfloat_web share one.
        EXPECT_EQ(Endpoints::base(id), base) << id;
        ids.push_back(id);
    }
    EXPECT_EQ(Endpoints::service_ids(), ids);
    EXPECT_EQ(Endpoints::url("ecb", "/stats/eurofxref/eurofxref-daily.xml"),
              "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml");
    // This base has a path of its own. The given path must be appended to "/export", not replace
    // it.
    EXPECT_EQ(Endpoints::url("white_market_api", "/json/prices/730.json"),
              "https://s3.white.market/export/json/prices/730.json");
}

TEST_F(EndpointsTest, UnknownIdsAreRejected)
{
    // "steam" begins two real ids, steam_community and steam_images, so a match on the beginning
    // alone would wrongly pass.
    EXPECT_THROW(Endpoints::base("steam"), ValueError);
    EXPECT_THROW(Endpoints::url("", "/x"), ValueError);
    EXPECT_THROW(Endpoints::override_base("steam", "http://127.0.0.1:1"), ValueError);
}

TEST_F(EndpointsTest, FileOverridesKnownIdsWithStringValues)
{
    // Set before the first lookup of the test, so that lookup already sees the fixture file.
    test::ScopedEnv env("VINTREL_ENDPOINTS", fixture_path("endpoints_override.json"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Endpoints::base("skinport_api"), "http://127.0.0.1:8123");
    EXPECT_EQ(Endpoints::url("ecb", "/stats"), "http://127.0.0.1:8124/ecb/stats");
    // A number, a null and an empty text leave the defaults in place.
    EXPECT_EQ(Endpoints::base("coinbase"), "https://api.coinbase.com");
    EXPECT_EQ(Endpoints::base("web_search"), "https://www.google.com");
    EXPECT_EQ(Endpoints::base("dmarket_web"), "https://dmarket.com");
    EXPECT_EQ(Endpoints::base("csfloat_api"), "https://csfloat.com");
    // The capture spans the first lookup. Entries of the wrong kind are skipped silently, unlike a
    // file that can't be used at all.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());

    // An explicit override wins over the file; dropping it brings the file's value back.
    Endpoints::override_base("skinport_api", "http://127.0.0.1:9000/");
    // The closing slash is dropped, so joining with a path such as "/stats" gives no double slash.
    EXPECT_EQ(Endpoints::base("skinport_api"), "http://127.0.0.1:9000");
    // An empty text removes the override; it doesn't become an empty base.
    Endpoints::override_base("skinport_api", "");
    EXPECT_EQ(Endpoints::base("skinport_api"), "http://127.0.0.1:8123");

    // Both steps matter: the reset drops what came from the file, and clearing the variable keeps
    // the next lookup from reading it again.
    Endpoints::reset();
    ::unsetenv("VINTREL_ENDPOINTS");
    EXPECT_EQ(Endpoints::base("skinport_api"), "https://api.skinport.com");
}

TEST_F(EndpointsTest, UnusableFileIsReportedOnceAndIgnored)
{
    const test::TempDataDir temp;
    // Besides the malformed fixture: valid JSON whose top level is an array instead of an object,
    // and a path where no file exists.
    const std::string cases[] = {
        fixture_path("endpoints_malformed.json"),
        temp.write("array.json", R"(["skinport_api", "http://127.0.0.1:1"])").string(),
        (temp.root() / "absent.json").string(),
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        test::ScopedEnv env("VINTREL_ENDPOINTS", path);
        // Gives each path a fresh start; otherwise the state left by the previous path would
        // decide these lookups and their report.
        Endpoints::reset();
        ::testing::internal::CaptureStderr();
        // Three lookups over two ids, one of them repeated, yet one line is expected: the report
        // belongs to the file, not to a lookup or an id.
        EXPECT_EQ(Endpoints::base("skinport_api"), "https://api.skinport.com");
        EXPECT_EQ(Endpoints::base("ecb"), "https://www.ecb.europa.eu");
        EXPECT_EQ(Endpoints::base("skinport_api"), "https://api.skinport.com");
        const std::string report = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(line_count(report), 1) << report;
        EXPECT_THAT(report, HasSubstr("VINTREL_ENDPOINTS"));
        EXPECT_THAT(report, HasSubstr(path));
    }
}

TEST_F(EndpointsTest, ScopedEndpointPointsAServiceAtTheLoopbackServerAndRestores)
{
    test::LoopbackServer server;
    // Set first so that restoring can be told from resetting: afterwards ecb must return to port
    // 7000, not to its default.
    Endpoints::override_base("ecb", "http://127.0.0.1:7000");
    {
        // The redirection lasts as long as the returned object, so the inner block ends both while
        // the server still exists.
        auto ecb = server.serve_as("ecb");
        auto steam = server.serve_as("steam_community");
        EXPECT_EQ(Endpoints::base("ecb"), server.base_url());
        EXPECT_EQ(Endpoints::url("steam_community", "/market/priceoverview/"),
                  server.base_url() + "/market/priceoverview/");
    }
    EXPECT_EQ(Endpoints::base("ecb"), "http://127.0.0.1:7000");
    EXPECT_EQ(Endpoints::base("steam_community"), "https://steamcommunity.com");
}

} // namespace
} // namespace vintrel
