#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel {

// The program directory: the one that holds the program's own files (`assets`,
// `data`, `vendor`). It is the directory of the running executable when that holds
// `assets` or `data` (a program unpacked into one folder), else `share/vintrel` beside
// the executable's folder when that holds them (installed under a prefix such as
// /usr); otherwise, for a program run from its build tree, the source tree it was
// built from.
const std::filesystem::path& project_dir();

// The lookup behind project_dir, for a given executable folder and fallback.
std::filesystem::path find_project_dir(const std::filesystem::path& executable_folder,
                                       const std::filesystem::path& fallback);

// The data directory: $VINTREL_DATA_DIR when set (an empty value names the current
// directory), else $LOCALAPPDATA/Vintrel, else ~/Vintrel. A leading "~" is expanded
// to the home directory. Read from the environment on every call; the programs never
// change it while running, tests set it per test.
std::filesystem::path user_data_dir();

// The user's home directory ($HOME, else the password database).
std::filesystem::path home_dir();

// Creates the data directory with all missing parents and returns it.
std::filesystem::path ensure_user_data_dir();

// `name` in the data directory. When that file does not exist yet, an older copy
// (legacy_path, or `name` in the program directory) is copied there once, keeping
// timestamps and permission bits; any failure of the copy is ignored.
std::filesystem::path user_data_file(const std::string& name,
                                     const std::optional<std::filesystem::path>& legacy_path = std::nullopt);

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* API_KEYS_FILE_NAME = "api_keys.dpapi";
inline constexpr const char* SKINSTRACK_CACHE_FILE_NAME = "skinstrack_steam_cache.json";
inline constexpr const char* LOG_FILE_NAME = "scanner.log";

// The data files, each through user_data_file (the log gets no legacy copy).
std::filesystem::path settings_file();
std::filesystem::path api_keys_file();
std::filesystem::path skinstrack_cache_file();
std::filesystem::path log_file();

// Writes `bytes` to `path` through a temporary file in the same folder that is
// flushed and renamed over the old file, so a crash never leaves half a file.
// The folder is created when missing. A replaced file keeps its permission bits; a
// new one gets 0666 less the umask. Without `flush_to_disk` the data is not forced to
// the disk before the rename: for caches, whose readers treat an empty or damaged
// file as absent, so a power cut costs only a fetch. Throws SystemError naming the path.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, bool flush_to_disk = true);
// The same for a file made of several pieces, written one after another (a header and
// a list of megabytes, without joining them in memory first).
void write_file_atomically(const std::filesystem::path& path, std::initializer_list<std::string_view> pieces,
                           bool flush_to_disk = true);

// The whole file, or nullopt when it cannot be read. The string has room for
// `spare_bytes` more after the file's bytes (for a reader that pads the text).
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t spare_bytes = 0);

} // namespace vintrel
