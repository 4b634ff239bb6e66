#include "shell/run_scanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>

#include "shell/app_paths.h"
#include "shell/clock.h"
#include "shell/errors.h"
#include "shell/memory.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vintrel {

namespace {

// One line per frame: the module, the function (readable where the program exports
// its names) and the address.
std::string symbolized(std::span<void* const> frames)
{
    std::string text;
    char** symbols = ::backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
    if (symbols == nullptr) {
        return text;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string line = symbols[i];
        // "module(_ZN7vintrel...+0x1c) [0x...]": the mangled name becomes a readable one.
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && line.compare(open + 1, 2, "_Z") == 0) {
            const std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = -1;
            char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && readable != nullptr) {
                line.replace(open + 1, mangled.size(), readable);
            }
            std::free(readable); // NOLINT: __cxa_demangle hands out a malloc'd string
        }
        text += "  " + line + "\n";
    }
    std::free(symbols); // NOLINT: backtrace_symbols hands out one malloc'd block
    return text;
}

// The shared-object names to try, most specific first: a copy in the program's own
// `vendor` folder wins over the system's.
std::vector<std::string> sodium_candidates()
{
    std::vector<std::string> names;
    const auto vendor = project_dir() / "vendor";
    std::error_code error;
    if (fs::is_directory(vendor, error)) {
        for (const char* file : {"libsodium.so.23", "libsodium.so"}) {
            if (fs::exists(vendor / file, error)) {
                names.push_back((vendor / file).string());
            }
        }
    }
    names.emplace_back("libsodium.so.23");
    names.emplace_back("libsodium.so");
    return names;
}

void write_all(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

std::string start_line(double unix_seconds)
{
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string("[") + stamp + "] CS2 Scanner started";
}

std::string failure_report(const std::exception& error)
{
    const auto* own = dynamic_cast<const Error*>(&error);
    if (own == nullptr) {
        // Where a library's own exception was thrown is not recorded anywhere; the
        // stack of this handler would only show where it was caught.
        return describe_error(error) + "\nCall stack: not known (the error was raised outside the program's code)\n";
    }
    return describe_error(error) + "\nCall stack:\n" + symbolized(own->stack());
}

std::string check_signer()
{
    std::string failure;
    for (const auto& name : sodium_candidates()) {
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = ::dlerror();
            continue;
        }
        void* sign = ::dlsym(library, "crypto_sign");
        link_map* map = nullptr;
        if (sign == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            failure = "crypto_sign not found in " + name;
            ::dlclose(library);
            continue;
        }
        // The library stays loaded: DMarket requests use it for the life of the process.
        std::error_code ignored;
        return "DMarket signer ready: " + fs::canonical(map->l_name, ignored).string();
    }
    return "DMarket signer startup check failed\n" + failure_report(SystemError(failure));
}

int run_scanner(const std::function<int()>& application_start)
{
    share_one_heap();
    // The original standard error stays reachable for the one failure that the log
    // cannot take: the log itself not opening.
    const int original_stderr = ::dup(STDERR_FILENO);
    int log_fd = -1;
    try {
        const auto dir = ensure_user_data_dir();
        log_fd = ::open((dir / LOG_FILE_NAME).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            throw SystemError("Не удалось открыть журнал " + (dir / LOG_FILE_NAME).string() + ": "
                              + std::strerror(errno));
        }
    } catch (const std::exception& error) {
        write_all(original_stderr >= 0 ? original_stderr : STDERR_FILENO, describe_error(error) + "\n");
        if (original_stderr >= 0) {
            ::close(original_stderr);
        }
        return 1;
    }

    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::close(log_fd);
    if (original_stderr >= 0) {
        ::close(original_stderr);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);

    std::printf("\n%s\n", start_line(clock::now()).c_str());
    std::printf("%s\n", check_signer().c_str());

    try {
        return application_start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s", failure_report(error).c_str());
        std::fflush(stderr);
        return 1;
    }
}

} // namespace vintrel
