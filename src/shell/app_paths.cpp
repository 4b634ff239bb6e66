#include "shell/app_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/errors.h"
#include "shell/memory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vintrel {

namespace {

std::optional<std::string> env_value(const char* name)
{
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

fs::path expand_tilde(const std::string& text)
{
    if (text == "~") {
        return home_dir();
    }
    if (text.starts_with("~/")) {
        return home_dir() / text.substr(2);
    }
    return fs::path(text);
}

fs::path executable_dir()
{
    std::error_code error;
    const auto exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : exe.parent_path();
}

bool holds_program_files(const fs::path& dir)
{
    std::error_code error;
    return fs::is_directory(dir / "assets", error) || fs::is_directory(dir / "data", error);
}

bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    const auto left = fs::weakly_canonical(fs::absolute(a, error), error);
    const auto right = fs::weakly_canonical(fs::absolute(b, error), error);
    return !error && left == right;
}

// Copies contents, permission bits and timestamps through a temporary file, so an
// interrupted copy never leaves a half file under the target's name.
void copy_legacy_file(const fs::path& source, const fs::path& target)
{
    struct stat info
    { };
    if (::stat(source.c_str(), &info) != 0) {
        return;
    }
    const auto temporary = target.parent_path() / ("." + target.filename().string() + ".copy");
    std::error_code error;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
    if (error) {
        fs::remove(temporary, error);
        return;
    }
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::chmod(temporary.c_str(), info.st_mode & 07777);
    ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
    }
}

} // namespace

fs::path find_project_dir(const fs::path& executable_folder, const fs::path& fallback)
{
    if (holds_program_files(executable_folder)) {
        return executable_folder;
    }
    // Installed on Linux: the program in <prefix>/bin, its files in <prefix>/share/vintrel.
    const auto shared = executable_folder.parent_path() / "share" / "vintrel";
    if (holds_program_files(shared)) {
        return shared;
    }
    return fallback;
}

const fs::path& project_dir()
{
    static const fs::path dir = find_project_dir(executable_dir(), fs::path(VINTREL_SOURCE_DIR));
    return dir;
}

fs::path home_dir()
{
    if (auto home = env_value("HOME"); home && !home->empty()) {
        return fs::path(*home);
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return fs::path(entry->pw_dir);
    }
    return fs::current_path();
}

fs::path user_data_dir()
{
    if (auto configured = env_value("VINTREL_DATA_DIR")) {
        // An empty value names the current directory.
        return configured->empty() ? fs::path(".") : expand_tilde(*configured);
    }
    if (auto local = env_value("LOCALAPPDATA"); local && !local->empty()) {
        return expand_tilde(*local) / "Vintrel";
    }
    return home_dir() / "Vintrel";
}

fs::path ensure_user_data_dir()
{
    const auto dir = user_data_dir();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        throw SystemError("Не удалось создать папку данных " + dir.string() + ": " + error.message());
    }
    return dir;
}

fs::path user_data_file(const std::string& name, const std::optional<fs::path>& legacy_path)
{
    const auto target = user_data_dir() / name;
    const auto source = legacy_path.value_or(project_dir() / name);
    std::error_code error;
    if (fs::exists(target, error) || error) {
        return target;
    }
    if (!fs::is_regular_file(source, error) || same_file(source, target)) {
        return target;
    }
    fs::create_directories(target.parent_path(), error);
    if (!error) {
        copy_legacy_file(source, target);
    }
    return target;
}

fs::path settings_file()
{
    return user_data_file(SETTINGS_FILE_NAME);
}

fs::path api_keys_file()
{
    return user_data_file(API_KEYS_FILE_NAME);
}

fs::path skinstrack_cache_file()
{
    return user_data_file(SKINSTRACK_CACHE_FILE_NAME);
}

fs::path log_file()
{
    return user_data_dir() / LOG_FILE_NAME;
}

namespace {

// A temporary file of its own beside `path`, created with `mode` (the kernel applies
// the umask to it, so the process never has to change the umask to learn it, which
// would race with other threads creating files). Returns the descriptor and fills
// `name`; -1 with errno set on failure.
int create_temporary(const fs::path& folder, const fs::path& path, mode_t mode, std::string& name)
{
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random(std::random_device {}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
    const std::string prefix = (folder / ("." + path.filename().string() + ".")).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += LETTERS[pick(random)];
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes, bool flush_to_disk)
{
    write_file_atomically(path, {bytes}, flush_to_disk);
}

void write_file_atomically(const fs::path& path, std::initializer_list<std::string_view> pieces, bool flush_to_disk)
{
    const auto folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    fs::create_directories(folder, error);
    const auto failure = [&path](int code) {
        return SystemError("Не удалось записать файл " + path.string() + ": " + std::strerror(code));
    };
    // Keep the permission bits of the file being replaced; a new file gets what the
    // umask leaves of read and write for everyone.
    struct stat old
    { };
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    std::string temporary;
    const int fd = create_temporary(folder, path, replacing ? (old.st_mode & 07777) : 0666, temporary);
    if (fd < 0) {
        throw failure(errno);
    }
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw failure(code);
    };
    // The umask may have narrowed the old bits on creation; restore them exactly.
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
        fail(errno);
    }
    for (const auto bytes : pieces) {
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (flush_to_disk && ::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw failure(code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw failure(code);
    }
}

std::optional<std::string> read_file(const fs::path& path, std::size_t spare_bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Read at once into a string of the file's size, not through a stream buffer that
    // grows and is copied out: cache files are lists of megabytes.
    std::string bytes;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error && size < bytes.max_size() - spare_bytes) {
        bytes.reserve(static_cast<std::size_t>(size) + spare_bytes);
        advise_huge_pages(bytes.data(), bytes.capacity());
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Whatever the size did not tell (a file that grew meanwhile, or no size at all).
    if (in.good()) {
        std::ostringstream rest;
        rest << in.rdbuf();
        bytes += std::move(rest).str();
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace vintrel
