/*
 * Checks where downloaded pictures are cached, how a link becomes a file name, how bytes are saved
 * and read back, and which address is requested for a link. Each cache test works in a temporary
 * folder and sets XDG_CACHE_HOME itself, since the cache path is worked out from that variable at
 * the time of the call.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "storage/picture_cache.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

TEST(PictureCache, FolderFollowsXdgCacheHomeElseTheHomeCache)
{
    test::TempDataDir data;
    {
        test::ScopedEnv cache("XDG_CACHE_HOME", (data.root() / "xdg").string());
        EXPECT_EQ(picture_cache_dir(), data.root() / "xdg" / "vintrel" / "image_cache");
    }
    // An unset, an empty and a relative value are each passed over in favour of the home folder's
    // cache.
    for (const std::optional<std::string>& unusable :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/cache")}) {
        test::ScopedEnv cache("XDG_CACHE_HOME", unusable);
        EXPECT_EQ(picture_cache_dir(), data.home() / ".cache" / "vintrel" / "image_cache")
            << unusable.value_or("unset");
    }
}

TEST(PictureCache, FileIsTheLinksSha256)
{
    test::TempDataDir data;
    test::ScopedEnv cache("XDG_CACHE_HOME", (data.root() / "xdg").string());
    // This is the well-known SHA-256 test value for "abc", in lower-case hex, so the digest is
    // checked against the standard and not against itself.
    EXPECT_EQ(picture_link_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(picture_cache_path("abc"), picture_cache_dir() / (picture_link_digest("abc") + ".img"));
}

TEST(PictureCache, SavesAtomicallyAndReadsBackAndIgnoresFailures)
{
    test::TempDataDir data;
    test::ScopedEnv cache("XDG_CACHE_HOME", (data.root() / "xdg").string());
    const std::string link = "https://community.akamai.steamstatic.com/economy/image/x";
    // Reading before anything was saved finds nothing and doesn't throw.
    EXPECT_FALSE(read_picture_cache(link));
    // The length is given because the bytes include a zero; without it the string would end after
    // "PNG" and the check wouldn't cover binary data.
    save_picture_cache(picture_cache_path(link), std::string("\x89PNG\0bytes", 10));
    EXPECT_EQ(read_picture_cache(link), std::string("\x89PNG\0bytes", 10));
    // Only the cache file is left, no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(picture_cache_dir()), fs::directory_iterator {}), 1);

    // A file where the folder should be: nothing is written and nothing is thrown.
    std::ofstream(data.root() / "blocked") << "file";
    // Overrides the same variable a second time, so the path below is worked out under a plain
    // file, where no folder can be created.
    test::ScopedEnv blocked("XDG_CACHE_HOME", (data.root() / "blocked").string());
    save_picture_cache(picture_cache_path(link), "bytes");
    EXPECT_FALSE(read_picture_cache(link));
}

TEST(PictureCache, LinksOnPictureHostsGoToTheirEndpoints)
{
    test::LoopbackServer server;
    // Both picture hosts are redirected to the one local server, so a matching link keeps its path
    // while its scheme and host are replaced.
    const auto steam = server.serve_as("steam_images");
    const auto cstrike = server.serve_as("cstrike_images");
    const struct
    {
        std::string link;
        std::string url;
    } cases[] = {
        {"https://community.akamai.steamstatic.com/economy/image/abc", server.base_url() + "/economy/image/abc"},
        {"https://cdn.cstrike.app/images/abc.png", server.base_url() + "/images/abc.png"},
        // Another host, or a host that only starts like a known one, is left alone.
        {"https://community.akamai.steamstatic.com.example/x", "https://community.akamai.steamstatic.com.example/x"},
        {"https://example.com/picture.png", "https://example.com/picture.png"},
    };
    for (const auto& [link, url] : cases) {
        EXPECT_EQ(picture_request_url(link), url) << link;
    }
}

} // namespace
} // namespace vintrel
