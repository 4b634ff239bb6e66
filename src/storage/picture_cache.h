#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// The per-user folder of downloaded item and case pictures, apart from the data
// directory: $XDG_CACHE_HOME/vintrel/image_cache (~/.cache/vintrel/image_cache when
// that is unset or not absolute) on Linux and macOS, %LOCALAPPDATA%\Vintrel\image_cache
// (the home folder when unset) on Windows. Read from the environment on every call.
std::filesystem::path picture_cache_dir();

// Lower-case hexadecimal SHA-256 of the link's bytes.
std::string picture_link_digest(std::string_view link);

// The cache file of a link: its digest and ".img" in the cache folder. The file holds
// the downloaded bytes unchanged.
std::filesystem::path picture_cache_path(std::string_view link);

// The cached bytes of a link, or nullopt when there are none or they cannot be read.
std::optional<std::string> read_picture_cache(std::string_view link);

// Writes a cache file atomically (a crash never leaves half a picture behind),
// creating the folder; a failure only costs the next opening a download, so it is
// ignored.
void save_picture_cache(const std::filesystem::path& path, std::string_view bytes) noexcept;

// The address a picture link is fetched from: a link on a known picture host
// (service ids "steam_images" and "cstrike_images") goes to that host's configured
// base address, so tests and the demo serve pictures from loopback; any other link is
// used as it is. The cache stays keyed by the link itself.
std::string picture_request_url(std::string_view link);

} // namespace vintrel
