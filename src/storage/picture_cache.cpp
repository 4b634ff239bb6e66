/*
 * Maps a picture link to a file in the per-user cache folder and to the address it is fetched
 * from. The link alone fixes the file name, through its digest, so reading needs just the link,
 * while saving takes a finished path. The folder is worked out from the environment on each call,
 * and no state is kept between calls.
 */
#include "storage/picture_cache.h"

#include <array>
#include <cstdlib>

#include <sodium.h>

#include "shell/app_paths.h"
#include "shell/endpoints.h"

namespace vintrel {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> PICTURE_HOSTS {"steam_images", "cstrike_images"};

std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it cannot yield a path relative to the working
    // directory.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

fs::path picture_cache_dir()
{
#ifdef _WIN32
    if (auto local = env_value("LOCALAPPDATA")) {
        return fs::path(*local) / "Vintrel" / "image_cache";
    }
    return home_dir() / "Vintrel" / "image_cache";
#else
    // The base directory specification asks to ignore a relative XDG_CACHE_HOME.
    if (auto cache = env_value("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
        return fs::path(*cache) / "vintrel" / "image_cache";
    }
    return home_dir() / ".cache" / "vintrel" / "image_cache";
#endif
}

std::string picture_link_digest(std::string_view link)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(link.data()), link.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // High half first: the byte 0xaf adds `a`, then `f`, so 32 bytes give 64 characters.
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0f];
    }
    return text;
}

fs::path picture_cache_path(std::string_view link)
{
    return picture_cache_dir() / (picture_link_digest(link) + ".img");
}

std::optional<std::string> read_picture_cache(std::string_view link)
{
    return read_file(picture_cache_path(link));
}

void save_picture_cache(const fs::path& path, std::string_view bytes) noexcept
{
    try {
        // A cache file: a power cut at worst costs a download, so no flush to disk.
        write_file_atomically(path, bytes, false);
    } catch (...) { }
}

std::string picture_request_url(std::string_view link)
{
    for (const auto id : PICTURE_HOSTS) {
        const std::string production = Endpoints::default_base(id);
        // The slash test keeps a longer host name that merely begins with the base from matching,
        // and the size test keeps that index in range.
        if (link.size() > production.size() && link.starts_with(production) && link[production.size()] == '/') {
            return Endpoints::base(id) + std::string(link.substr(production.size()));
        }
    }
    return std::string(link);
}

} // namespace vintrel
