#include "storage/api_key_store.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/app_paths.h"
#include "shell/errors.h"
#include "shell/text.h"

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

ApiKeys read_api_keys()
{
    const auto blob = read_file(api_keys_file());
    if (!blob) {
        return {};
    }
    const SecretString plain = unprotect_for_current_user(*blob);
    const auto document = SecretJson::parse(plain.view(), nullptr, false);
    if (!document.is_object()) {
        return {};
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

} // namespace

ApiKeys load_api_keys()
{
    // Any failure means "no keys": the messages could only confuse, and none of them
    // may reach a log together with key material.
    try {
        return read_api_keys();
    } catch (const std::exception&) {
        return {};
    }
}

void save_api_keys(const ApiKeys& api_keys)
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
    write_file_atomically(api_keys_file(), protect_for_current_user(plain));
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
