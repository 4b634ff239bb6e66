#include "storage/api_key_store.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/app_paths.h"
#include "shell/errors.h"

namespace vintrel {

namespace {

// A JSON document whose every string and container wipes its memory when released,
// so parsing and writing the key file leave no plain copies of the keys behind.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretBytes, bool, std::int64_t,
                                        std::uint64_t, double, WipingAllocator>;

struct CodePoint
{
    char32_t value;
    std::size_t length;
};

// The UTF-8 sequence starting at `pos`, or nullopt when it is malformed.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return CodePoint {lead, 1};
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xc0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3f);
    }
    return CodePoint {value, length};
}

// The white space a pasted key may carry around it, the no-break and ideographic
// spaces of web pages and office documents included.
bool is_blank(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty()) {
        const auto first = decode_at(text, 0);
        if (!first || !is_blank(first->value)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
            --start;
        }
        const auto last = decode_at(text, start);
        if (!last || start + last->length != text.size() || !is_blank(last->value)) {
            break;
        }
        text.remove_suffix(last->length);
    }
    return text;
}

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
        if (!trim_blanks(key).empty()) {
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
        const auto trimmed = trim_blanks(key.view());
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
