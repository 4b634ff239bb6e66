#include "storage/api_key_store.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/file_lock.h"
#include "shell/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vintrel {

namespace {

// A JSON document whose every string and container wipes its memory when released,
// so parsing and writing the key file leave no plain copies of the keys behind.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretBytes, bool, std::int64_t,
                                        std::uint64_t, double, WipingAllocator>;

// The JSON string literal of `text`, non-ASCII characters written as they are.
SecretBytes json_text(std::string_view text, const std::string& service)
{
    try {
        return SecretJson(SecretBytes(text)).dump(-1, ' ', false, SecretJson::error_handler_t::strict);
    } catch (const SecretJson::type_error&) {
        // The library's message quotes the offending byte; the service name is enough.
        throw ValueError("Ключ API для «" + service + "» содержит недопустимые символы");
    }
}

// The key file's bytes, or nullopt when there is none. Throws SystemError with the
// reason when a file is there but cannot be read.
std::optional<std::string> read_key_file(const std::filesystem::path& path)
{
    // Non-blocking, so a FIFO in the file's place cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw SystemError(std::string("Файл не открывается: ") + std::strerror(errno));
    }
    struct Closer
    {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer {fd};
    struct stat info
    { };
    if (::fstat(fd, &info) != 0) {
        throw SystemError(std::string("Файл не читается: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw SystemError("На месте файла находится не обычный файл");
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw SystemError(std::string("Файл не читается: ") + std::strerror(errno));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

ApiKeys keys_of(const SecretString& plain)
{
    const auto document = SecretJson::parse(plain.view(), nullptr, false);
    if (!document.is_object()) {
        // The parser's own message would quote the text it stumbled over: a key.
        throw SystemError("Расшифрованное содержимое не является объектом JSON");
    }
    ApiKeys keys;
    for (const auto& [service, value] : document.get_ref<const SecretJson::object_t&>()) {
        if (!value.is_string()) {
            continue;
        }
        const std::string_view key = value.get_ref<const SecretBytes&>();
        if (!trim_white_space(key).empty()) {
            keys[std::string(service.data(), service.size())] = SecretString(key);
        }
    }
    return keys;
}

CheckedApiKeys read_api_keys(const std::filesystem::path& file)
{
    CheckedApiKeys result;
    try {
        const auto blob = read_key_file(file);
        // An empty file holds no keys that could be lost; it reads as no file.
        if (!blob || blob->empty()) {
            return result;
        }
        result.keys = keys_of(unprotect_for_current_user(*blob));
    } catch (const std::exception& error) {
        // Every message on this path is the store's or the master key's own fixed text
        // with file names; none quotes the file's content.
        result.keys.clear();
        result.problem = ApiKeyFileProblem {file, error.what()};
    }
    return result;
}

void write_api_keys(const std::filesystem::path& file, const ApiKeys& api_keys)
{
    SecretBytes plain = "{";
    bool first = true;
    for (const auto& [service, key] : api_keys) {
        const auto trimmed = trim_white_space(key.view());
        if (trimmed.empty()) {
            continue;
        }
        if (!first) {
            plain += ", ";
        }
        first = false;
        plain += json_text(service, service);
        plain += ": ";
        plain += json_text(trimmed, service);
    }
    plain += "}";
    write_file_atomically(file, protect_for_current_user(plain));
}

// The keys as stored, refusing a file whose keys could not be read.
ApiKeys load_for_change(const std::filesystem::path& file)
{
    auto checked = read_api_keys(file);
    if (checked.problem) {
        throw SystemError(checked.problem->message());
    }
    return std::move(checked.keys);
}

} // namespace

std::string ApiKeyFileProblem::message() const
{
    std::string why = reason;
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
    }
    std::string text = "Файл ключей API " + file.string() + " есть, но прочитать его не удалось. " + why
        + ". Ключи из него не используются, а сам файл не перезаписывается, чтобы они не пропали. "
          "Чтобы вернуть ключи, восстановите доступ к файлу";
#ifndef _WIN32
    text += " (например, верните прежний ключ шифрования " + master_key_file().string()
        + " или прежнее значение XDG_CONFIG_HOME)";
#endif
    text += "; чтобы начать заново, переименуйте или удалите файл ключей и сохраните ключи ещё раз.";
    return text;
}

ApiKeys load_api_keys()
{
    return read_api_keys(api_keys_file()).keys;
}

CheckedApiKeys load_api_keys_checked()
{
    return read_api_keys(api_keys_file());
}

std::optional<ApiKeyFileProblem> api_key_file_problem()
{
    return read_api_keys(api_keys_file()).problem;
}

void save_api_keys(const ApiKeys& api_keys)
{
    const auto file = api_keys_file();
    FileLock lock(file);
    load_for_change(file);
    write_api_keys(file, api_keys);
}

void update_api_keys(const std::function<void(ApiKeys&)>& change)
{
    const auto file = api_keys_file();
    FileLock lock(file);
    ApiKeys keys = load_for_change(file);
    change(keys);
    write_api_keys(file, keys);
}

SecretString get_api_key(std::string_view service)
{
    try {
        const auto keys = load_api_keys();
        const auto found = keys.find(std::string(service));
        return found != keys.end() ? found->second : SecretString();
    } catch (...) {
        return {};
    }
}

} // namespace vintrel
