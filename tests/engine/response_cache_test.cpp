/*
 * Tests the caches for public market data and Steam prices, and the fetch functions built on top
 * of them. An entry lives in memory and, for public JSON, also in a file, so many tests create a
 * fresh PublicJsonCache, whose memory is empty, to force a read from disk. Time moves only through
 * the manual clock, and answers come from a local server that counts its requests, which is how a
 * cache hit is told from a new fetch. The shared caches outlast a single test and are therefore
 * emptied before each one.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/response_cache.h"
#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::LoopbackServer;

// The data folder, clock and server are created before SetUp runs, so the clearing already works
// on this test's own folder.
class ResponseCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PublicJsonCache::shared().clear();
        SteamPriceCache::shared().clear();
    }

    fs::path cache_folder() const { return data.data_dir() / PUBLIC_JSON_CACHE_FOLDER; }
    std::vector<fs::path> cache_files() const
    {
        // The error code variants do not throw, so a cache folder that does not exist simply gives
        // an empty list.
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(cache_folder(), error), end; !error && it != end; it.increment(error)) {
            files.push_back(it->path());
        }
        return files;
    }

    test::TempDataDir data;
    ManualClock clock;
    LoopbackServer server;
};

// The lifetime belongs to the read and not to the entry: at an age of 61 seconds a reader allowing
// 300 gets the value, and one allowing 60 does not.
TEST_F(ResponseCacheTest, JsonLifetimeIsTheReaders)
{
    auto& cache = PublicJsonCache::shared();
    cache.put("k", std::make_shared<const nlohmann::json>(1));
    clock.advance(61);
    EXPECT_TRUE(cache.get("k", 300));
    EXPECT_FALSE(cache.get("k", 60));
    // The expired read removed the entry for every later reader too.
    EXPECT_FALSE(cache.get("k", 300));

    cache.put("exact", std::make_shared<const nlohmann::json>(2));
    clock.advance(60);
    EXPECT_TRUE(cache.get("exact", 60)) << "an entry exactly as old as the lifetime is still returned";

    cache.put("zero", std::make_shared<const nlohmann::json>(3));
    // A negative lifetime acts like zero: the entry is found in the instant it was stored and is
    // gone one second later.
    EXPECT_TRUE(cache.get("zero", -5));
    clock.advance(1);
    EXPECT_FALSE(cache.get("zero", -5));
}

// Another run of the program starts with an empty memory: it finds the list on disk,
// as old as when it was fetched.
TEST_F(ResponseCacheTest, EntriesOutliveTheProcessWithTheirAge)
{
    PublicJsonCache::shared().put("list", std::make_shared<const json>(json {{"items", {1, 2}}}));
    clock.advance(61);

    PublicJsonCache next_run;
    const auto found = next_run.get("list", 300);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (json {{"items", {1, 2}}}));
    // Every temporary cache here starts without memory, so these reads can only be answered from
    // the file.
    EXPECT_FALSE(PublicJsonCache().get("list", 60)) << "the lifetime counts from the fetch";
    EXPECT_FALSE(PublicJsonCache().get("list", 300)) << "the expired read removed the file too";

    next_run.put("other", std::make_shared<const json>(3));
    ASSERT_EQ(cache_files().size(), 1u);
    // The shared cache never held "other" itself, yet clearing it deletes the whole folder,
    // including files written by another instance.
    PublicJsonCache::shared().clear();
    EXPECT_FALSE(fs::exists(cache_folder()));
    EXPECT_FALSE(PublicJsonCache().get("other", 300));
}

TEST_F(ResponseCacheTest, UnusableDiskEntriesCountAsNone)
{
    PublicJsonCache::shared().put("k", std::make_shared<const json>(json::array({"a"})));
    ASSERT_EQ(cache_files().size(), 1u);
    // A valid entry is stored first to learn the name of its file, which the rows below then
    // overwrite with damaged content.
    const fs::path file = cache_files().front();
    // An entry file is one line of JSON with the key and the time of storing, followed by the
    // body.
    const auto header = [&](const json& key, const json& stored_at) {
        return json {{"key", key}, {"stored_at", stored_at}}.dump() + "\n";
    };
    const double now = clock.now();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no header line", R"(["a"])"},
        {"header that is no object", "[1]\n[\"a\"]"},
        {"body cut off", header("k", now) + "[\"a"},
        {"time that is no number", header("k", "now") + R"(["a"])"},
        {"time from the future", header("k", now + 3600) + R"(["a"])"},
        {"older than any reader takes", header("k", now - PUBLIC_JSON_DISK_SECONDS - 1) + R"(["a"])"},
        {"another key's entry", header("other key", now) + R"(["a"])"},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        data.write(fs::relative(file, data.data_dir()).string(), bytes);
        // The huge lifetime rules out the reader's own limit as the reason, so the refusal must
        // come from the content of the file.
        EXPECT_FALSE(PublicJsonCache().get("k", 1e9));
    }
    // The body differs from the one stored at the start, so the value read back must stem from
    // this file.
    data.write(fs::relative(file, data.data_dir()).string(), header("k", now - 10) + R"(["b"])");
    ASSERT_TRUE(PublicJsonCache().get("k", 60)) << "the format the cases above spoil";
    EXPECT_EQ(*PublicJsonCache().get("k", 60), json::array({"b"}));

    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(PublicJsonCache().get("k", 1e9)) << "a folder in the file's place";
}

TEST_F(ResponseCacheTest, DeeplyNestedValuesStayInMemoryOnly)
{
    json deep = json::array();
    for (int level = 0; level < 20000; ++level) {
        // Moving the value inwards avoids copying the whole nest again on each of the 20000
        // rounds.
        deep = json::array({std::move(deep)});
    }
    PublicJsonCache::shared().put("deep", std::make_shared<const json>(std::move(deep)));
    EXPECT_TRUE(PublicJsonCache::shared().get("deep", 60));
    // The nlohmann writer calls itself once per level, so a document this deep could exhaust the
    // stack if it were written out.
    EXPECT_TRUE(cache_files().empty());
}

// This cache has a fixed lifetime instead of one per reader: an age of exactly 300 seconds still
// counts, 301 does not.
TEST_F(ResponseCacheTest, SteamPricesLiveFiveMinutes)
{
    auto& cache = SteamPriceCache::shared();
    cache.put("AK-47 | Redline (Field-Tested)", 12.5, 340);
    clock.advance(300);
    ASSERT_TRUE(cache.get("AK-47 | Redline (Field-Tested)"));
    EXPECT_EQ(cache.get("AK-47 | Redline (Field-Tested)")->volume, 340);
    clock.advance(1);
    EXPECT_FALSE(cache.get("AK-47 | Redline (Field-Tested)"));
}

TEST_F(ResponseCacheTest, CanonicalKeyIgnoresParameterOrderAndEscapesNonAscii)
{
    EXPECT_EQ(public_json_cache_key("Skinport", "https://x/v1/items", {{"tradable", "1"}, {"app_id", "730"}}),
              public_json_cache_key("Skinport", "https://x/v1/items", {{"app_id", "730"}, {"tradable", "1"}}));
    EXPECT_EQ(public_json_cache_key("Market CSGO", "https://x/p", {}),
              R"({"params":{},"service":"Market CSGO","url":"https://x/p"})");
    EXPECT_EQ(public_json_cache_key("S", "u", {{"q", "★ é"}}),
              R"({"params":{"q":"\u2605 \u00e9"},"service":"S","url":"u"})");
    EXPECT_EQ(public_json_cache_key("S", "u", {{"n[]", "a"}, {"n[]", "b"}}),
              R"({"params":{"n[]":["a","b"]},"service":"S","url":"u"})");
}

TEST_F(ResponseCacheTest, FetchSendsHeadersAndServesRepeatsFromCache)
{
    server.on("GET", "/v1/items")
        .expect_header("Accept", "application/json")
        .expect_header("User-Agent", USER_AGENT)
        .expect_header("Accept-Encoding", "br")
        .respond_json({{"a", 1}});
    const auto url = server.base_url() + "/v1/items";
    const auto first = fetch_public_json("Skinport", url, {{"app_id", "730"}, {"currency", "EUR"}},
                                         {{"Accept-Encoding", "br"}}, 5, 300);
    // The parameters come in another order and the extra header is missing, yet this is a hit:
    // request headers are no part of the key.
    const auto second = fetch_public_json("Skinport", url, {{"currency", "EUR"}, {"app_id", "730"}}, {}, 5, 300);
    EXPECT_EQ(*first, (nlohmann::json {{"a", 1}}));
    EXPECT_EQ(first, second) << "readers share one immutable document";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.failures().empty());

    // A caller's header replaces the default of the same name.
    server.on("GET", "/custom").expect_header("Accept", "text/plain").respond_json(nlohmann::json::array());
    // Header names are compared without regard to case, so "accept" takes the place of the default
    // "Accept" instead of being sent beside it.
    fetch_public_json("X", server.base_url() + "/custom", {}, {{"accept", "text/plain"}});
    EXPECT_TRUE(server.failures().empty());
}

// A big list is kept with only the members its reader takes, under a key of its own:
// a reader of the whole answer asks again. On disk it is the answer as it came, which
// another run reads with the same shape.
TEST_F(ResponseCacheTest, ShapedListsKeepTheirOwnEntryAndReadAgainFromDisk)
{
    const std::string answer
        = R"({"items": [{"name": "Clutch Case", "price": 1.5, "picture": "https://p/1"}], "x": 2})";
    server.on("GET", "/list").respond(200, answer, {{"Content-Type", "application/json"}});
    // The shapes point to one another and are built from the inside out, so the inner ones must
    // live as long as the outer ones are used. The picture of an item and the outer "x" are named
    // nowhere and are left out of the list.
    const JsonShape entry {{{"name"}, {"price"}}};
    const JsonShape items {{}, &entry};
    const JsonShape list {{{"items", &items}}};
    const NamedJsonShape shape {"test-list", list};
    const auto url = server.base_url() + "/list";
    // Members are addressed by row and by position in the entry's shape: 0 is the name and 1 the
    // price.
    const auto holds_the_case = [](const PublicJsonCache::ListValue& found) {
        return found && found->has_list() && found->size() == 1 && found->member(0, 0).text() == "Clutch Case"
            && found->member(0, 1).floating() == 1.5;
    };

    const auto first = fetch_public_list("Market", url, {}, {}, 5, 300, HttpClient::shared(), shape);
    EXPECT_TRUE(holds_the_case(first));
    EXPECT_EQ(fetch_public_list("Market", url, {}, {}, 5, 300, HttpClient::shared(), shape), first)
        << "the second reader gets the same list";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(*fetch_public_json("Market", url, {}, {}, 5, 300), json::parse(answer));
    EXPECT_EQ(server.requests().size(), 2u);

    std::string stored;
    for (const auto& file : cache_files()) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("test-list") != std::string::npos) {
            // Only the shaped entry has the shape's name in its file; its body starts after the
            // first line break.
            stored = text.substr(text.find('\n') + 1);
        }
    }
    // The file holds the answer byte for byte, including the picture that the list in memory has
    // dropped.
    EXPECT_EQ(stored, answer);

    clock.advance(61);
    PublicJsonCache next_run;
    // The key of a shaped entry is the ordinary key followed by # and the name of the shape, which
    // keeps it apart from the whole document.
    const auto key = public_json_cache_key("Market", url, {}) + "#test-list";
    EXPECT_TRUE(holds_the_case(next_run.get_list(key, 300, list)));
}

TEST_F(ResponseCacheTest, FailuresCarryTheirKindAndAreNotCached)
{
    const auto url = server.base_url() + "/prices";
    // Returns the described error, or "no error" when the fetch succeeds. Exceptions of other
    // types are not caught and would fail the test.
    const auto failure = [&] {
        try {
            fetch_public_json("Market CSGO", url);
        } catch (const Error& error) {
            return describe_error(error);
        }
        return std::string("no error");
    };
    // Each new answer for the path takes the place of the one before. Status 429 has its own
    // message for the user, while 503 is reported as a general HTTP error with the address.
    server.on("GET", "/prices").respond(429, "slow down");
    EXPECT_EQ(failure(), "RuntimeError: Market CSGO временно ограничил запросы (HTTP 429).");
    server.on("GET", "/prices").respond(503, "down");
    EXPECT_EQ(failure(), "HttpStatusError: HTTP 503 for " + url);
    server.on("GET", "/prices").respond(200, "{not json");
    EXPECT_TRUE(failure().starts_with("InvalidJsonError: "));
    // A few megabytes of empty lists would parse into a document of gigabytes: a list
    // holds far fewer values than this one.
    std::string busy = R"({"items":[)";
    for (std::size_t at = 0; at < PUBLIC_JSON_LIMITS.max_values; ++at) {
        busy += "[],";
    }
    // The last empty list has no comma after it, so the text is valid JSON of about 4.5 million
    // bytes and can be refused only for its number of values.
    busy += "[]]}";
    server.on("GET", "/prices").respond(200, busy);
    EXPECT_EQ(failure(),
              "InvalidJsonError: Market CSGO вернул ответ больше допустимого (более 1500000 значений JSON): " + url);
    server.on("GET", "/prices").respond_json({{"items", nlohmann::json::array()}});
    EXPECT_EQ(failure(), "no error");
    // All five calls reached the server, so none of the four failures was answered from the cache.
    EXPECT_EQ(server.requests().size(), 5u);
}

} // namespace
} // namespace vintrel
